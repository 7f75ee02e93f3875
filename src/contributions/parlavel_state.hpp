#pragma once
// Pending contribution previews and approvals, keyed by contribution id (JSON
// texts until the contributions feature gives them records).
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace korvanta::contributions {

struct ParlavelState {
    static constexpr std::string_view kStateName = "ParlavelState";
    std::mutex mutex;
    std::map<std::string, std::string> previews;
    std::map<std::string, std::string> approvals;
};

}  // namespace korvanta::contributions
