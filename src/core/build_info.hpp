#pragma once
// The description of this build: version, channel and release build id
// fixed; source commit and target taken from the build
// (cmake/build_identity.cmake).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::core {

// The release's build id, its 14 digits as the published release metadata
// give them. The first eight are the release's date (YYYYMMDD): the
// package's changelog, AppStream record and manual page take it from here
// (cmake/package.cmake reads this line).
inline constexpr std::string_view kReleaseBuildId = "20261108000201";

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
