/*
 * Reads the JSON of seven Parlavel requests into their typed records. Each request has a table
 * pairing JSON names with struct members, and a descriptor joining that table to the record's
 * name; its reader hands the descriptor to core::read_fields and returns the record or an error
 * text. The tables are constants fixed at compile time, so the readers share no changing state.
 * Supporting a new member means adding it to the struct and to its table.
 */
#include "contributions/contribution_records.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "core/record_fields.hpp"

namespace korvanta::contributions {

namespace {

using Prepare = PrepareContributionRequest;
// The quoted names are the JSON contract: renaming a C++ member leaves it alone, while changing a
// string changes what callers must send. The array's length and type are deduced, so a new line
// needs no count. The schema's expected value is not given here; build_contribution_preview
// compares it with kPrepareSchema.
constexpr std::array kPrepareFields = {
    core::field<&Prepare::schema>("schema"),
    core::nested_field<&Prepare::scan, inspection::read_machine_scan_value>("scan"),
    core::nested_field<&Prepare::benchmark, model_runtime::read_benchmark_result>("benchmark"),
    core::field<&Prepare::runtime>("runtime"),
    core::field<&Prepare::destination>("destination"),
};
constexpr core::RecordFields<Prepare> kPrepare{"PrepareContributionRequest", kPrepareFields};

using Approve = ApproveContributionRequest;
// The two acknowledgements are separate members, so that one can't stand for the other.
constexpr std::array kApproveFields = {
    core::field<&Approve::schema>("schema"),
    core::field<&Approve::request_id>("request_id"),
    core::field<&Approve::plan_sha256>("plan_sha256"),
    core::field<&Approve::privacy_acknowledged>("privacy_acknowledged"),
    core::field<&Approve::not_field_proof_acknowledged>("not_field_proof_acknowledged"),
};
constexpr core::RecordFields<Approve> kApprove{"ApproveContributionRequest", kApproveFields};

using Export = ExportContributionRequest;
// Shares request_id and plan_sha256 with the approval but carries no acknowledgement of its own.
constexpr std::array kExportFields = {
    core::field<&Export::schema>("schema"),
    core::field<&Export::request_id>("request_id"),
    core::field<&Export::plan_sha256>("plan_sha256"),
};
constexpr core::RecordFields<Export> kExport{"ExportContributionRequest", kExportFields};

using Revoke = RevokeContributionRequest;
constexpr std::array kRevokeFields = {
    core::field<&Revoke::schema>("schema"),
    core::field<&Revoke::contribution_id>("contribution_id"),
    core::field<&Revoke::document_sha256>("document_sha256"),
    core::field<&Revoke::confirmed_in_native_ui>("confirmed_in_native_ui"),
};
constexpr core::RecordFields<Revoke> kRevoke{"RevokeContributionRequest", kRevokeFields};

using Rotate = RotatePseudonymRequest;
constexpr std::array kRotateFields = {
    core::field<&Rotate::schema>("schema"),
    core::field<&Rotate::confirmed_in_native_ui>("confirmed_in_native_ui"),
};
constexpr core::RecordFields<Rotate> kRotate{"RotatePseudonymRequest", kRotateFields};

using Submit = SubmitContributionNetworkRequest;
// The one table with a machine_id. Its privacy member is privacy_reviewed, whereas the approval
// uses privacy_acknowledged; the two names are not interchangeable.
constexpr std::array kSubmitFields = {
    core::field<&Submit::schema>("schema"),
    core::field<&Submit::machine_id>("machine_id"),
    core::field<&Submit::contribution_id>("contribution_id"),
    core::field<&Submit::document_sha256>("document_sha256"),
    core::field<&Submit::confirmed_in_native_ui>("confirmed_in_native_ui"),
    core::field<&Submit::privacy_reviewed>("privacy_reviewed"),
    core::field<&Submit::not_field_proof_acknowledged>("not_field_proof_acknowledged"),
};
constexpr core::RecordFields<Submit> kSubmit{"SubmitContributionNetworkRequest", kSubmitFields};

using NetworkRevoke = RevokeContributionNetworkRequest;
// Same four JSON names as the local revocation, but a distinct C++ type, so one request can't be
// passed where the other is expected. In the JSON itself, the schema text is what can tell them
// apart.
constexpr std::array kNetworkRevokeFields = {
    core::field<&NetworkRevoke::schema>("schema"),
    core::field<&NetworkRevoke::contribution_id>("contribution_id"),
    core::field<&NetworkRevoke::document_sha256>("document_sha256"),
    core::field<&NetworkRevoke::confirmed_in_native_ui>("confirmed_in_native_ui"),
};
constexpr core::RecordFields<NetworkRevoke> kNetworkRevoke{"RevokeContributionNetworkRequest", kNetworkRevokeFields};

}  // namespace

// The short return types are aliases of the request records, not new types. Each reader must be
// paired with the descriptor of its own record.
std::expected<Prepare, std::string> read_prepare_request(const nlohmann::json& v) { return core::read_fields(v, kPrepare); }
std::expected<Approve, std::string> read_approve_request(const nlohmann::json& v) { return core::read_fields(v, kApprove); }
std::expected<Export, std::string> read_export_request(const nlohmann::json& v) { return core::read_fields(v, kExport); }
std::expected<Revoke, std::string> read_revoke_request(const nlohmann::json& v) { return core::read_fields(v, kRevoke); }
std::expected<Rotate, std::string> read_rotate_request(const nlohmann::json& v) { return core::read_fields(v, kRotate); }
std::expected<Submit, std::string> read_network_submit_request(const nlohmann::json& v) {
    return core::read_fields(v, kSubmit);
}
std::expected<NetworkRevoke, std::string> read_network_revoke_request(const nlohmann::json& v) {
    return core::read_fields(v, kNetworkRevoke);
}

}  // namespace korvanta::contributions
