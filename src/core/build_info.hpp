#pragma once
// The description of this build: version, channel and release build id
// fixed; source commit and target taken from the build
// (cmake/build_identity.cmake).
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace korvanta::core {

struct AppBuildInfo {
    std::string app_version;
    std::string channel;
    std::string build_id;       // the release's 14 digits
    std::string source_commit;  // empty outside a git checkout
    std::string target_os;
    std::string target_arch;
};

// A fresh copy of the build's constants.
AppBuildInfo app_build_info();
// The six members in declared order; source_commit is always a string.
nlohmann::ordered_json to_json(const AppBuildInfo& info);

}  // namespace korvanta::core
