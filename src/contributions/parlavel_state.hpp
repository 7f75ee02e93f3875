#pragma once
// Pending contribution previews and approvals, keyed by contribution id (JSON
// texts until the contributions feature gives them records). Registered at
// start-up as "ParlavelState".
#include <map>
#include <mutex>
#include <string>

namespace korvanta::contributions {

struct ParlavelState {
    std::mutex mutex;
    std::map<std::string, std::string> previews;
    std::map<std::string, std::string> approvals;
};

}  // namespace korvanta::contributions
