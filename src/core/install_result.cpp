/*
 * Turns an InstallModelResult into an ordered JSON object by running a compile-time table, which
 * ties each JSON name to its struct member, through write_fields; error_kind is kept out of that
 * table because it is appended afterwards and omitted when unset.
 */
#include "core/install_result.hpp"

#include <array>

#include "core/record_fields.hpp"

namespace korvanta::core {
namespace {

using IR = InstallModelResult;
constexpr std::array kInstallResultFields = {
    field<&IR::model>("model"),           field<&IR::success>("success"),
    field<&IR::elapsed_ms>("elapsed_ms"), field<&IR::output_preview>("output_preview"),
    field<&IR::error>("error"),           field<&IR::created_at_ms>("created_at_ms"),
};
constexpr RecordFields<IR> kInstallResult{"InstallModelResult", kInstallResultFields};

}  // namespace

nlohmann::ordered_json to_json(const InstallModelResult& result) {
    nlohmann::ordered_json out = write_fields(result, kInstallResult);
    // After the declared members, and only when known.
    if (result.error_kind) out["error_kind"] = *result.error_kind;
    return out;
}

}  // namespace korvanta::core
