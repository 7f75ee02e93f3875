/*
 * Fills an AppBuildInfo from fixed texts and the generated build_identity constants, and writes it
 * as JSON through a field table.
 */
#include "core/build_info.hpp"

#include <array>

#include "core/build_identity.hpp"
#include "core/record_fields.hpp"

namespace korvanta::core {
namespace {

// Pairs each member with its JSON name, in the order declared in AppBuildInfo; a new member needs
// an entry here as well as a value in app_build_info.
constexpr std::array kBuildInfoFields = {
    field<&AppBuildInfo::app_version>("app_version"), field<&AppBuildInfo::channel>("channel"),
    field<&AppBuildInfo::build_id>("build_id"),       field<&AppBuildInfo::source_commit>("source_commit"),
    field<&AppBuildInfo::target_os>("target_os"),     field<&AppBuildInfo::target_arch>("target_arch"),
};
constexpr RecordFields<AppBuildInfo> kBuildInfo{"AppBuildInfo", kBuildInfoFields};

}  // namespace

AppBuildInfo app_build_info() {
    return AppBuildInfo{
        .app_version = "0.2.1",
        .channel = "beta",
        .build_id = std::string(kReleaseBuildId),
        .source_commit = build_identity::kSourceCommit,
        .target_os = build_identity::kTargetOs,
        .target_arch = build_identity::kTargetArch,
    };
}

nlohmann::ordered_json to_json(const AppBuildInfo& info) { return write_fields(info, kBuildInfo); }

}  // namespace korvanta::core
