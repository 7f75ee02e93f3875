/*
 * Builds the built-in catalogue of four agent policies, seals it with a digest, checks it and
 * turns it into typed records. The path runs from the builder to the seal, then the check, then
 * the readers, and a failure comes back as a message instead of a catalogue. The name tables below
 * are shared between these stages: they drive the built blocks, the checks and the field positions
 * used by the readers. The check restates the expected policy values on its own, so a change to a
 * built-in policy usually has to be made in both places. Separate writers turn the records back
 * into JSON.
 */
#include "agent_policy/agent_adapter_policy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/try.hpp"

namespace korvanta::agent_policy {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The order is part of the format: read_adapter_policy switches on these positions, and a policy
// given as an array is read in this order. Moving a name means moving its case too.
constexpr std::array<std::string_view, 11> kPolicyFields = {
    "adapter_id", "provider", "label",  "kind",       "current_state", "detection",
    "execution",  "consent",  "budget", "boundaries", "limitations",
};
// Positions here match the cases in read_adapter_policy_catalog, so 2 is the timestamp and 4 the
// list of policies.
constexpr std::array<std::string_view, 7> kCatalogFields = {
    "schema", "contract_version", "generated_at_ms", "catalog_kind", "policies", "guarantees", "integrity",
};

// boundaries_block writes these names as false and policy_is_too_broad demands false for them, so
// one new entry here changes both the built catalogue and the check.
constexpr std::array<std::string_view, 11> kBoundaryNames = {
    "original_repository_read_authorized",
    "original_repository_write_authorized",
    "board_write_authorized",
    "hidden_suite_access_authorized",
    "credential_access_authorized",
    "merge_authorized",
    "publish_authorized",
    "delivery_authorized",
    "winner_declaration_authorized",
    "raw_worker_output_persisted",
    "personal_paths_returned",
};
// Read by the check alone. detection_block spells the same flags out by hand, so a name added here
// must be added there too, or the built-in catalogue is refused as too broad.
constexpr std::array<std::string_view, 5> kDetectionFlags = {
    "account_status_inspected",    "quota_inspected", "credentials_read_by_korvanta", "command_path_returned",
    "network_request_by_korvanta",
};
// The builder writes these as false and the check requires false, both from this one table.
constexpr std::array<std::string_view, 10> kFalseGuarantees = {
    "execution_started",     "machine_probe_started",
    "credentials_read",      "account_status_inspected",
    "quota_or_cost_queried", "network_called",
    "repository_scanned",    "repository_modified",
    "board_modified",        "policy_is_execution_authorization",
};
// Kept apart from kFalseGuarantees because it is the one guarantee that has to be true.
constexpr std::string_view kHumanApproval = "human_approval_required_before_every_run";
constexpr std::string_view kCodexAdapter = "codex-cli";

using FieldError = std::optional<std::string>;

// Reads the fields of one record: `convert(index, value)` converts the
// field at `index` of `names` and gives its error. An object's members come
// in name order and unknown ones are skipped; an array holds the fields by
// position.
template <class Convert>
std::expected<void, std::string> read_fields(const json& value, std::string_view record_name,
                                             std::span<const std::string_view> names, Convert convert) {
    const std::string record = "struct " + std::string(record_name);
    if (value.is_array()) {
        // Fields are converted before the length is known to be right, so a bad early field is
        // reported ahead of a short array. With 11 names and 3 valid elements, positions 0 to 2
        // convert, then position 3 gives "invalid length 3, expected struct ... with 11 elements".
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i >= value.size()) {
                return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + record +
                                       " with " + std::to_string(names.size()) + " elements");
            }
            if (FieldError error = convert(i, value[i])) return std::unexpected(std::move(*error));
        }
        // Reached once every named position has converted, so surplus elements are reported last:
        // 12 elements for 11 names fail here.
        if (value.size() > names.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected fewer elements in array");
        }
        return {};
    }
    if (!value.is_object()) return std::unexpected(core::invalid_type_text(value, record));
    // One mark per entry of `names`, so that absent fields can be told from those converted.
    std::vector<bool> met(names.size(), false);
    for (const auto& item : value.items()) {
        const auto found = std::ranges::find(names, item.key());
        if (found == names.end()) continue;
        // Turns the member's name into its position in `names`, which gives `convert` the same
        // index whether the record came as an object or as an array.
        const auto index = static_cast<std::size_t>(found - names.begin());
        if (FieldError error = convert(index, item.value())) return std::unexpected(std::move(*error));
        met[index] = true;
    }
    // Missing fields are looked for in the order of `names`, not of the document. If both "label"
    // and "budget" are absent from a policy, "label" is the one reported.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!met[i]) return std::unexpected(core::missing_field_text(names[i]));
    }
    return {};
}

// On error `out` keeps its former value, since it is assigned after the type test.
FieldError read_text(const json& value, std::string& out) {
    if (!value.is_string()) return core::invalid_type_text(value, "a string");
    out = value.get<std::string>();
    return std::nullopt;
}

// Accepts JSON integers from 0 up to the 64-bit unsigned maximum, though the target is wider.
// Floats are refused even when whole, unlike in whole_number.
FieldError read_u128(const json& value, core::u128& out) {
    // Must precede the signed branch: is_number_integer is also true for unsigned values, and
    // reading one above the int64_t maximum as signed would turn it negative.
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        if (number < 0) return "invalid value: " + core::describe_json_value_type(value) + ", expected u128";
        out = static_cast<std::uint64_t>(number);
        return std::nullopt;
    }
    return core::invalid_type_text(value, "u128");
}

// Stops at the first element that is not a string; `out` then holds the elements before it, so
// callers should drop it on error.
FieldError read_texts(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return core::invalid_type_text(value, "a sequence");
    out.clear();
    for (const json& item : value) {
        std::string text;
        if (FieldError error = read_text(item, text)) return error;
        out.push_back(std::move(text));
    }
    return std::nullopt;
}

// ---- Self-check helpers ----

// The member `key` of the object `block` of `value`, by pointer.
std::string pointer_to(std::string_view block, std::string_view key) {
    // Neither part is escaped for JSON Pointer, where '/' and '~' have a special meaning. The
    // names passed in this file contain neither.
    return std::string("/").append(block).append("/").append(key);
}

// An absent member and a null are both refused; the array has to be there and hold nothing.
bool is_empty_array(const json* value) { return value != nullptr && value->is_array() && value->empty(); }

// A whole non-negative number (a whole float up to 2^53 - 1 counts).
std::optional<std::uint64_t> whole_number(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        if (number >= 0) return static_cast<std::uint64_t>(number);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range is tested before the cast because converting a double that does not fit the
        // integer type is undefined. So 300.0 gives 300, while 300.5, -1.0 and infinity give
        // nothing.
        if (std::isfinite(number) && number >= 0 && number <= 9007199254740991.0 && std::trunc(number) == number) {
            return static_cast<std::uint64_t>(number);
        }
    }
    return std::nullopt;
}

// Goes through whole_number, so 1 and 1.0 both match an expected 1, while true or "1" do not.
bool is_count(const json* value, std::uint64_t expected) {
    if (value == nullptr) return false;
    const auto number = whole_number(*value);
    return number && *number == expected;
}

bool string_list_equals(const json& policy, std::string_view block, std::string_view key,
                        std::initializer_list<std::string_view> expected) {
    const json* list = core::json_at(policy, pointer_to(block, key));
    // Equal sizes are required before the loop, which keeps `want` from running past the end of
    // `expected`.
    if (list == nullptr || !list->is_array() || list->size() != expected.size()) return false;
    auto want = expected.begin();
    // Elements are compared pairwise, so the order counts: the same environments listed in another
    // order do not match.
    for (const json& item : *list) {
        if (core::text_at(item, "") != *want++) return false;
    }
    return true;
}

// The order counts here as well: 300, 180, 600 does not equal 180, 300, 600.
bool durations_are(const json& policy, std::initializer_list<std::uint64_t> expected) {
    const json* list = core::json_at(policy, "/budget/duration_options_seconds");
    if (list == nullptr || !list->is_array()) return false;
    std::vector<std::uint64_t> found;
    for (const json& item : *list) {
        if (auto number = whole_number(item)) found.push_back(*number);
    }
    return std::ranges::equal(found, expected);
}

// Holds the limits common to the four policies, whether or not execution is enabled. Comparing
// with the exact value wanted, instead of negating, means a lookup that yields neither true nor
// false also counts as too broad.
bool policy_is_too_broad(const json& policy) {
    if (core::text_at(policy, "/kind") != "official_cli") return true;
    if (core::bool_at(policy, "/detection/version_probe_only") != true) return true;
    for (std::string_view flag : kDetectionFlags) {
        if (core::bool_at(policy, pointer_to("detection", flag)) != false) return true;
    }
    for (std::string_view flag : kBoundaryNames) {
        if (core::bool_at(policy, pointer_to("boundaries", flag)) != false) return true;
    }
    return core::text_at(policy, "/budget/vendor_cost_mode") != "unknown" ||
           core::bool_at(policy, "/budget/unknown_cost_converted_to_zero") != false;
}

// One policy that is too broad is enough to refuse the whole list.
bool policy_too_broad(const json& policies) { return std::ranges::any_of(policies, policy_is_too_broad); }

// Gives the first match as a pointer into `policies`, so it must not outlive that document. Null
// means no policy has this id, and callers test for it before dereferencing.
const json* find_policy(const json& policies, std::string_view adapter_id) {
    for (const json& policy : policies) {
        if (core::text_at(policy, "/adapter_id") == adapter_id) return &policy;
    }
    return nullptr;
}

// Shared by the pilot and the detect-only checks, so consent and the two closed execution options
// are held to the same rule in both.
bool single_run_consent_without_holdout(const json& policy) {
    return core::bool_at(policy, "/consent/required") == true &&
           core::bool_at(policy, "/consent/scope_is_single_run") == true &&
           core::bool_at(policy, "/consent/consent_reused_across_runs") == false &&
           core::bool_at(policy, "/execution/hidden_holdout_enabled") == false &&
           core::bool_at(policy, "/execution/arbitrary_project_enabled") == false;
}

// Restates the values that build_agent_adapter_policies writes for the pilot. Changing a duration,
// scope or limit in one place alone makes get_agent_adapter_policy_catalog return an error.
bool codex_pilot_policy_matches(const json& policy) {
    return core::text_at(policy, "/provider") == "openai" &&
           core::text_at(policy, "/current_state") == "bounded_public_pilot" &&
           core::bool_at(policy, "/execution/enabled") == true &&
           string_list_equals(policy, "execution", "allowed_scopes", {"codex_cli_dezize_dara_pilot_v1"}) &&
           core::text_at(policy, "/execution/benchmark_id") == "dezize-dara-v1" &&
           core::text_at(policy, "/execution/stack_key") == "codex-solo" &&
           string_list_equals(policy, "execution", "environments", {"windows_native", "linux_native", "wsl_default"}) &&
           is_count(core::json_at(policy, "/budget/max_attempts"), 1) &&
           is_count(core::json_at(policy, "/budget/max_output_bytes"), 524288) &&
           durations_are(policy, {180, 300, 600}) && single_run_consent_without_holdout(policy);
}

// The counterpart of detect_only_policy: execution off, no scopes or environments, zero attempts
// and zero output. `provider` comes from the caller, which ties each adapter id to its expected
// provider.
bool detect_only_policy_matches(const json& policy, std::string_view provider) {
    // Fetched up front so that the null test in the last conditions can guard the dereference. The
    // array needs to contain the named limitation; others may stand beside it.
    const json* limitations = core::json_at(policy, "/limitations");
    return core::text_at(policy, "/provider") == provider && core::text_at(policy, "/current_state") == "detect_only" &&
           core::bool_at(policy, "/execution/enabled") == false &&
           is_empty_array(core::json_at(policy, "/execution/allowed_scopes")) &&
           is_empty_array(core::json_at(policy, "/execution/environments")) &&
           core::json_is_null(core::json_at(policy, "/execution/benchmark_id")) &&
           core::json_is_null(core::json_at(policy, "/execution/stack_key")) &&
           is_count(core::json_at(policy, "/budget/max_attempts"), 0) &&
           is_count(core::json_at(policy, "/budget/max_output_bytes"), 0) &&
           is_empty_array(core::json_at(policy, "/budget/duration_options_seconds")) &&
           single_run_consent_without_holdout(policy) && limitations != nullptr &&
           core::json_array_contains_str(*limitations, "adapter_execution_contract_missing");
}

// Anything other than an exact false counts against the document, so a guarantee set to true is
// caught here.
bool any_guarantee_not_false(const json& document, std::span<const std::string_view> flags) {
    return std::ranges::any_of(
        flags, [&](std::string_view flag) { return core::bool_at(document, pointer_to("guarantees", flag)) != false; });
}

json strings(const std::vector<std::string>& texts) { return json(texts); }

// The digest's shape, then its match with the rest of the document.
std::expected<void, std::string> check_digest(const json& sealed) {
    // The shape is tested first, so a missing or malformed digest gets its own message instead of
    // being reported as a mismatch.
    if (!core::is_hex_digest(core::text_at(sealed, "/integrity/digest"))) {
        return std::unexpected("Empreinte du catalogue agents absente.");
    }
    if (!sealed.is_object()) return std::unexpected("Catalogue agents invalide.");
    // Passes the same `true` as seal_adapter_policy_catalog, so that both sides compute the digest
    // over the same form of the document.
    if (!core::integrity_matches(sealed, true)) return std::unexpected("Empreinte du catalogue agents incohérente.");
    return {};
}

}  // namespace

// ---- Records ----

std::expected<AgentAdapterPolicy, std::string> read_adapter_policy(const json& value) {
    AgentAdapterPolicy policy;
    KVH_TRY(
        read_fields(value, "AgentAdapterPolicy", kPolicyFields, [&](std::size_t index, const json& v) -> FieldError {
            // Case numbers are positions in kPolicyFields; `default` stands for the last one, 10,
            // the limitations.
            switch (index) {
                case 0: return read_text(v, policy.adapter_id);
                case 1: return read_text(v, policy.provider);
                case 2: return read_text(v, policy.label);
                case 3: return read_text(v, policy.kind);
                case 4: return read_text(v, policy.current_state);
                // The five blocks from here to case 9 are stored as they come, whatever their JSON
                // type. Their contents are judged by check_adapter_policy_catalog, so a record
                // read without that check carries unchecked blocks.
                case 5: policy.detection = v; return std::nullopt;
                case 6: policy.execution = v; return std::nullopt;
                case 7: policy.consent = v; return std::nullopt;
                case 8: policy.budget = v; return std::nullopt;
                case 9: policy.boundaries = v; return std::nullopt;
                default: return read_texts(v, policy.limitations);
            }
        }));
    return policy;
}

std::expected<AgentAdapterPolicyCatalog, std::string> read_adapter_policy_catalog(const json& value) {
    AgentAdapterPolicyCatalog catalog;
    KVH_TRY(read_fields(value, "AgentAdapterPolicyCatalog", kCatalogFields,
                        [&](std::size_t index, const json& v) -> FieldError {
                            // Case numbers are positions in kCatalogFields, with `default` taking
                            // 6, the integrity block.
                            switch (index) {
                                case 0: return read_text(v, catalog.schema);
                                case 1: return read_text(v, catalog.contract_version);
                                case 2: return read_u128(v, catalog.generated_at_ms);
                                case 3: return read_text(v, catalog.catalog_kind);
                                case 4: {
                                    if (!v.is_array()) return core::invalid_type_text(v, "a sequence");
                                    catalog.policies.clear();
                                    for (const json& item : v) {
                                        auto policy = read_adapter_policy(item);
                                        // The first policy that cannot be read ends the whole
                                        // catalogue, with that policy's message passed on
                                        // unchanged and without its position in the list.
                                        if (!policy) return std::move(policy).error();
                                        catalog.policies.push_back(std::move(*policy));
                                    }
                                    return std::nullopt;
                                }
                                case 5: catalog.guarantees = v; return std::nullopt;
                                default: catalog.integrity = v; return std::nullopt;
                            }
                        }));
    return catalog;
}

// Uses ordered_json so that the fields are written in the order of the assignments, which is also
// that of kPolicyFields. The nested blocks were held as plain json, whose objects sort their keys,
// so inside them the order is by name.
ordered_json to_json(const AgentAdapterPolicy& policy) {
    ordered_json out = ordered_json::object();
    out["adapter_id"] = policy.adapter_id;
    out["provider"] = policy.provider;
    out["label"] = policy.label;
    out["kind"] = policy.kind;
    out["current_state"] = policy.current_state;
    out["detection"] = ordered_json(policy.detection);
    out["execution"] = ordered_json(policy.execution);
    out["consent"] = ordered_json(policy.consent);
    out["budget"] = ordered_json(policy.budget);
    out["boundaries"] = ordered_json(policy.boundaries);
    out["limitations"] = policy.limitations;
    return out;
}

ordered_json to_json(const AgentAdapterPolicyCatalog& catalog) {
    ordered_json out = ordered_json::object();
    out["schema"] = catalog.schema;
    out["contract_version"] = catalog.contract_version;
    // read_u128 fills this field from 64-bit integers, so a timestamp that was read from JSON fits
    // the 64-bit form written here.
    out["generated_at_ms"] = core::to_json_u64(catalog.generated_at_ms);
    out["catalog_kind"] = catalog.catalog_kind;
    ordered_json policies = ordered_json::array();
    // Appends in stored order, so writing a catalogue does not rearrange its policies.
    for (const AgentAdapterPolicy& policy : catalog.policies) policies.push_back(to_json(policy));
    out["policies"] = std::move(policies);
    out["guarantees"] = ordered_json(catalog.guarantees);
    out["integrity"] = ordered_json(catalog.integrity);
    return out;
}

// Gives compact text on a single line. The library's dump throws if a string is not valid UTF-8.
std::string write_adapter_policy_catalog(const AgentAdapterPolicyCatalog& catalog) { return to_json(catalog).dump(); }

// Gives plain json, unlike to_json, because the result becomes part of the document that is sealed
// and checked. Its keys come out sorted by name, not in the order listed here.
json adapter_policy_to_json(const AgentAdapterPolicy& policy) {
    return json{
        {"adapter_id", policy.adapter_id},
        {"provider", policy.provider},
        {"label", policy.label},
        {"kind", policy.kind},
        {"current_state", policy.current_state},
        {"detection", policy.detection},
        {"execution", policy.execution},
        {"consent", policy.consent},
        {"budget", policy.budget},
        {"boundaries", policy.boundaries},
        {"limitations", strings(policy.limitations)},
    };
}

// Returns the distinct ids in sorted order. Anything but an array gives an empty list, and entries
// without a string id are skipped, so the caller sees them as ids that are absent from the result.
std::vector<std::string> collect_adapter_ids(const json& policies) {
    std::vector<std::string> ids;
    if (!policies.is_array()) return ids;
    for (const json& policy : policies) {
        const json* id = core::json_at(policy, "/adapter_id");
        if (id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());
    }
    // Sorting must come first because unique drops equal neighbours only. For example kimi-code,
    // codex-cli, kimi-code becomes codex-cli, kimi-code.
    std::ranges::sort(ids);
    const auto repeats = std::ranges::unique(ids);
    // unique moves the kept ids to the front and returns the leftover tail, which still has to be
    // erased.
    ids.erase(repeats.begin(), repeats.end());
    return ids;
}

// ---- Built-in policies ----

json detection_block(const std::vector<std::string>& executables) {
    // The executables are the one part that differs between adapters; the flags carry the fixed
    // values that policy_is_too_broad requires.
    return json{
        {"executables", strings(executables)},   {"version_probe_only", true},
        {"account_status_inspected", false},     {"quota_inspected", false},
        {"credentials_read_by_korvanta", false}, {"command_path_returned", false},
        {"network_request_by_korvanta", false},
    };
}

// Creates a fresh object with all the names in kBoundaryNames set to false, the one value the
// check accepts for them.
json boundaries_block() {
    json out = json::object();
    for (std::string_view name : kBoundaryNames) out[std::string(name)] = false;
    return out;
}

// Fills in what the detect-only adapters have in common, leaving identity, executables and
// limitations to the caller. The limitations must include "adapter_execution_contract_missing", or
// detect_only_policy_matches refuses the result.
AgentAdapterPolicy detect_only_policy(std::string adapter_id, std::string provider, std::string label,
                                      const std::vector<std::string>& executables,
                                      std::vector<std::string> limitations) {
    // Designated initializers have to follow the order in which the struct declares its members,
    // so reordering that struct means reordering these lines.
    return AgentAdapterPolicy{
        .adapter_id = std::move(adapter_id),
        .provider = std::move(provider),
        .label = std::move(label),
        .kind = "official_cli",
        .current_state = "detect_only",
        .detection = detection_block(executables),
        .execution =
            json{
                {"enabled", false},
                {"allowed_scopes", json::array()},
                {"benchmark_id", nullptr},
                {"stack_key", nullptr},
                {"environments", json::array()},
                {"workspace_mode", "not_authorized"},
                {"network_mode", "not_authorized"},
                {"hidden_holdout_enabled", false},
                {"arbitrary_project_enabled", false},
            },
        .consent =
            json{
                {"required", true},
                {"requirements", json::array()},
                {"scope_is_single_run", true},
                {"consent_reused_across_runs", false},
            },
        .budget =
            json{
                {"max_attempts", 0u},
                {"duration_options_seconds", json::array()},
                {"max_output_bytes", 0u},
                {"vendor_cost_mode", "unknown"},
                {"unknown_cost_converted_to_zero", false},
            },
        .boundaries = boundaries_block(),
        .limitations = std::move(limitations),
    };
}

// Returns the catalogue without an integrity block, so it does not pass the check until
// seal_adapter_policy_catalog has run on it.
json build_agent_adapter_policies() {
    const AgentAdapterPolicy codex{
        .adapter_id = std::string(kCodexAdapter),
        .provider = "openai",
        .label = "Codex CLI",
        .kind = "official_cli",
        .current_state = "bounded_public_pilot",
        .detection = detection_block({"codex"}),
        .execution =
            json{
                {"enabled", true},
                {"allowed_scopes", json::array({"codex_cli_dezize_dara_pilot_v1"})},
                {"benchmark_id", "dezize-dara-v1"},
                {"stack_key", "codex-solo"},
                {"environments", json::array({"windows_native", "linux_native", "wsl_default"})},
                {"workspace_mode", "verified_disposable_workspace_only"},
                {"network_mode", "vendor_cli_only_after_explicit_consent"},
                {"hidden_holdout_enabled", false},
                {"arbitrary_project_enabled", false},
            },
        .consent =
            json{
                {"required", true},
                {"requirements", json::array({"vendor_cli_quota_or_cost_unknown_accepted",
                                              "disposable_workspace_write_and_generated_code_execution_allowed"})},
                {"scope_is_single_run", true},
                {"consent_reused_across_runs", false},
            },
        .budget =
            json{
                {"max_attempts", 1u},
                {"duration_options_seconds", json::array({180u, 300u, 600u})},
                {"max_output_bytes", 524288u},
                {"vendor_cost_mode", "unknown"},
                {"unknown_cost_converted_to_zero", false},
            },
        .boundaries = boundaries_block(),
        .limitations = {"dezize_dara_public_only", "private_holdout_unavailable", "human_review_required",
                        "delivery_forbidden", "winner_forbidden"},
    };
    // This order is the one seen in the catalogue. The check finds policies by id, so rearranging
    // them does not break it, but adding or removing one does, because it expects exactly four
    // known ids.
    const std::vector<AgentAdapterPolicy> policies = {
        codex,
        detect_only_policy(
            "claude-code", "anthropic", "Claude Code", {"claude"},
            {"adapter_execution_contract_missing", "budget_contract_missing", "workspace_boundary_unverified"}),
        detect_only_policy("hermes-agent", "nous-research", "Hermes Agent", {"hermes", "hermes-agent"},
                           {"adapter_execution_contract_missing", "budget_contract_missing",
                            "workspace_boundary_unverified", "orchestration_handoff_contract_missing"}),
        detect_only_policy("kimi-code", "moonshot-ai", "Kimi Code", {"kimi"},
                           {"adapter_execution_contract_missing", "budget_contract_missing",
                            "workspace_boundary_unverified", "subscription_or_api_cost_unverified"}),
    };
    json listed = json::array();
    for (const AgentAdapterPolicy& policy : policies) listed.push_back(adapter_policy_to_json(policy));

    json guarantees = json::object();
    for (std::string_view flag : kFalseGuarantees) guarantees[std::string(flag)] = false;
    // Set after the loop because it takes the opposite value to the guarantees written there.
    guarantees[std::string(kHumanApproval)] = true;

    // The timestamp is read from the clock on each call, so catalogues built at different times
    // differ even though their policies are the same.
    return json{
        {"schema", kCatalogSchema},
        {"contract_version", kCatalogContractVersion},
        {"generated_at_ms", core::to_json_u64(core::now_ms())},
        {"catalog_kind", kCatalogKind},
        {"policies", std::move(listed)},
        {"guarantees", std::move(guarantees)},
    };
}

// ---- Seal and self-check ----

json seal_adapter_policy_catalog(json document) {
    // Works on its own copy, since `document` is taken by value; the caller has to use the
    // returned document to get the seal. Later edits to the content call for sealing again.
    core::seal_integrity(document, true);
    return document;
}

// Goes from the outside in: header fields, number of policies, ids and common limits, execution
// state, guarantees, then the digest. The first failure decides the message, so an altered policy
// may be reported as too broad before its digest is looked at.
std::expected<void, std::string> check_adapter_policy_catalog(const json& sealed) {
    const json* generated = core::json_at(sealed, "/generated_at_ms");
    if (core::text_at(sealed, "/schema") != kCatalogSchema ||
        core::text_at(sealed, "/contract_version") != kCatalogContractVersion ||
        core::text_at(sealed, "/catalog_kind") != kCatalogKind || generated == nullptr ||
        !whole_number(*generated).has_value()) {
        return std::unexpected("Catalogue de politiques agents invalide.");
    }
    const json* policies = core::json_at(sealed, "/policies");
    // The array test has to pass before the helpers below, which loop over the policies as a list.
    if (policies == nullptr || !policies->is_array() || policies->size() != 4) {
        return std::unexpected("Quatre politiques agents exactes sont requises.");
    }
    // Must stay sorted, because collect_adapter_ids returns sorted ids and the vectors are
    // compared element by element.
    const std::vector<std::string> known = {"claude-code", "codex-cli", "hermes-agent", "kimi-code"};
    // Together with the size of 4 this rules out repeats and strangers. Four entries with
    // kimi-code twice and hermes-agent missing collapse to three ids, which do not equal the four
    // known ones.
    if (collect_adapter_ids(*policies) != known || policy_too_broad(*policies)) {
        return std::unexpected("Politique agent trop large ou trompeuse.");
    }
    const json* codex = find_policy(*policies, kCodexAdapter);
    // The null test shields the dereference; a failure here also skips the three detect-only
    // checks in the loop below.
    bool execution_ok = codex != nullptr && codex_pilot_policy_matches(*codex);
    for (const auto& [adapter_id, provider] :
         {std::pair<std::string_view, std::string_view>{"claude-code", "anthropic"},
          {"hermes-agent", "nous-research"},
          {"kimi-code", "moonshot-ai"}}) {
        // Leaving at the first failure keeps a later matching adapter from setting `execution_ok`
        // back to true.
        if (!execution_ok) break;
        const json* policy = find_policy(*policies, adapter_id);
        execution_ok = policy != nullptr && detect_only_policy_matches(*policy, provider);
    }
    if (!execution_ok) return std::unexpected("État d'exécution des adaptateurs incohérent.");
    if (any_guarantee_not_false(sealed, kFalseGuarantees) ||
        core::bool_at(sealed, pointer_to("guarantees", kHumanApproval)) != true) {
        return std::unexpected("Garanties du catalogue agents non conformes.");
    }
    // Comes last, so success means that both the expected content and the digest over it were
    // confirmed.
    return check_digest(sealed);
}

// The check runs before the read, so no record is built from a refused document.
std::expected<AgentAdapterPolicyCatalog, std::string> checked_adapter_policy_catalog(const json& sealed) {
    KVH_TRY(check_adapter_policy_catalog(sealed));
    // Reading can still fail after the check. A generated_at_ms of 5.0 is whole for whole_number,
    // but read_u128 takes no floats, so the result is an error that begins with this prefix.
    return KVH_TRY_PREFIXED("Catalogue de politiques agents non sérialisable: ", read_adapter_policy_catalog(sealed));
}

// The built-in catalogue passes through the same check as one handed in from elsewhere. If the
// builder and the check drift apart, callers get an error here and not a catalogue. Nothing is
// cached, so each call builds and seals again.
std::expected<AgentAdapterPolicyCatalog, std::string> get_agent_adapter_policy_catalog() {
    return checked_adapter_policy_catalog(seal_adapter_policy_catalog(build_agent_adapter_policies()));
}

}  // namespace korvanta::agent_policy
