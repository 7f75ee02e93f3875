#pragma once
// The fixed description of this build.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace korvanta::core {

struct AppBuildInfo {
    std::string app_version;
    std::string channel;
    std::string build_id;
    std::string source_commit;  // empty: no commit recorded in this build
    std::string target_os;
    std::string target_arch;
};

// A fresh copy of the build's constants.
AppBuildInfo app_build_info();
// The six members in declared order; source_commit is always a string.
nlohmann::ordered_json to_json(const AppBuildInfo& info);

}  // namespace korvanta::core
