#include "core/build_info.hpp"

namespace korvanta::core {

AppBuildInfo app_build_info() {
    return AppBuildInfo{
        .app_version = "0.2.1",
        .channel = "beta",
        .build_id = "20261108000201",
        .source_commit = "",
        .target_os = "windows",
        .target_arch = "x86_64",
    };
}

nlohmann::ordered_json to_json(const AppBuildInfo& info) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["app_version"] = info.app_version;
    out["channel"] = info.channel;
    out["build_id"] = info.build_id;
    out["source_commit"] = info.source_commit;
    out["target_os"] = info.target_os;
    out["target_arch"] = info.target_arch;
    return out;
}

}  // namespace korvanta::core
