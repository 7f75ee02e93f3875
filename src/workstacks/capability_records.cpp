/*
 * Converts the capability router's records between JSON and C++ structs through constant field
 * tables. A table pairs each member with its key, and the shared record functions walk it: the
 * same candidate and result tables serve reading and writing, so the two directions cannot drift
 * apart. Lists of records go through one generic reader, which the table rules reuse for nested
 * lists. The first bad element refuses the whole list, and the refusal travels up as text. The
 * role record has no table, being written by hand and not read back.
 */
#include "workstacks/capability_records.hpp"

#include <array>

#include "core/record_fields.hpp"
#include "core/try.hpp"

namespace korvanta::workstacks {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Field rule for a list of strings. A refusal is handed to the record reader through fail, so the
// empty vector returned with it is only a filler; an empty array gives the same vector without a
// failure.
std::vector<std::string> read_texts(core::RecordReader& r, std::string_view key) {
    const json& value = *r.raw(key);
    if (!value.is_array()) {
        r.fail(core::invalid_type_text(value, "a sequence"));
        return {};
    }
    std::vector<std::string> out;
    for (const json& item : value) {
        auto text = core::json_as_string(item);
        if (!text) {
            r.fail(std::move(text).error());
            // Drops the texts already read: for ["code", 3] the result is a failure, not a list
            // holding "code".
            return {};
        }
        out.push_back(std::move(*text));
    }
    return out;
}

// The element reader is a template argument, which lets the rules below be named as plain
// functions in the constant tables. Reading stops at the first element refused, with that
// element's text and not its position.
template <class T, auto Reader>
std::expected<std::vector<T>, std::string> read_list(const json& value) {
    if (!value.is_array()) return std::unexpected(core::invalid_type_text(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const json& item : value) {
        out.push_back(KVH_TRY(Reader(item)));
    }
    return out;
}

// Adapts read_list to the form a field rule needs: the error goes to the record reader instead of
// into the return value.
template <class T, auto Reader>
std::vector<T> list_rule(core::RecordReader& r, std::string_view key) {
    auto list = read_list<T, Reader>(*r.raw(key));
    if (!list) {
        r.fail(std::move(list).error());
        return {};
    }
    return std::move(*list);
}

template <class T, auto Reader>
std::optional<std::vector<T>> optional_list_rule(core::RecordReader& r, std::string_view key) {
    // Keeps null apart from an empty array: null gives nullopt, while [] gives a list that is
    // present and has no entries.
    if (r.raw(key)->is_null()) return std::nullopt;
    return list_rule<T, Reader>(r, key);
}

using LM = LocalModelCapabilityInput;
// The order of the entries is part of the format, because the array form is read by position.
// Moving a line here changes which value lands in which member.
constexpr std::array kLocalModelFields = {
    core::field<&LM::model_ref>("model_ref"),
    core::field<&LM::runtime>("runtime"),
    core::field<&LM::size_gb>("size_gb"),
};
constexpr core::RecordFields<LM> kLocalModel{"LocalModelCapabilityInput", kLocalModelFields};

// Has to stand before the request table, which names it as a template argument.
std::expected<LM, std::string> read_local_model(const json& value) {
    return core::read_fields_whole(value, kLocalModel);
}

using RQ = RouteWorkstackCapabilitiesRequest;
// The table settles shape and presence, not meaning: the schema text is not compared with
// kRouterRequestSchema in this code, nor is the timeout given a range. A caller that depends on
// either has to check it.
constexpr std::array kRequestFields = {
    core::field<&RQ::schema>("schema"),
    core::json_field<&RQ::workstack>("workstack"),
    core::field<&RQ::objective_kind>("objective_kind"),
    core::field_with_rule<&RQ::installed_models, optional_list_rule<LM, read_local_model>>("installed_models",
                                                                                           core::Presence::optional),
    core::field<&RQ::include_wsl>("include_wsl"),
    core::field<&RQ::timeout_seconds>("timeout_seconds"),
};
constexpr core::RecordFields<RQ> kRequest{"RouteWorkstackCapabilitiesRequest", kRequestFields};

using CC = CapabilityCandidate;
// Used for reading and for writing, so renaming a key or moving an entry changes what is accepted
// and what is produced together. Stored or exchanged records in the old form are affected as well.
constexpr std::array kCandidateFields = {
    core::field<&CC::id>("id"),
    core::field<&CC::provider>("provider"),
    core::field<&CC::label>("label"),
    core::field<&CC::kind>("kind"),
    core::field<&CC::environment>("environment"),
    core::field<&CC::available>("available"),
    core::field<&CC::version>("version"),
    core::field<&CC::executable>("executable"),
    core::field_with_rule<&CC::capabilities, read_texts>("capabilities"),
    core::field<&CC::access_mode>("access_mode"),
    core::field<&CC::cost_mode>("cost_mode"),
    core::json_field<&CC::auth>("auth"),
    core::json_field<&CC::evidence>("evidence"),
};
constexpr core::RecordFields<CC> kCandidate{"CapabilityCandidate", kCandidateFields};

// Serves as the element reader both for the result's candidates and for a bare candidate list, so
// the two accept the same forms.
std::expected<CC, std::string> read_one_candidate(const json& value) {
    return core::read_fields_whole(value, kCandidate);
}

using RR = CapabilityRouterResult;
// The candidates entry nests the candidate table: one malformed candidate makes the whole result
// unreadable. The JSON documents below it, such as routing and policy, are not taken apart by this
// table.
constexpr std::array kResultFields = {
    core::field<&RR::schema>("schema"),
    core::field<&RR::contract_version>("contract_version"),
    core::field<&RR::router>("router"),
    core::field<&RR::generated_at_ms>("generated_at_ms"),
    core::field<&RR::dry_run>("dry_run"),
    core::field<&RR::execution_started>("execution_started"),
    core::field<&RR::credentials_read>("credentials_read"),
    core::field<&RR::repository_scanned>("repository_scanned"),
    core::field<&RR::repository_modified>("repository_modified"),
    core::field<&RR::network_called>("network_called"),
    core::json_field<&RR::workstack_ref>("workstack_ref"),
    core::field<&RR::objective_kind>("objective_kind"),
    core::field_with_rule<&RR::candidates, list_rule<CC, read_one_candidate>>("candidates"),
    core::json_field<&RR::routing>("routing"),
    core::json_field<&RR::policy>("policy"),
    core::json_field<&RR::privacy>("privacy"),
    core::json_field<&RR::integrity>("integrity"),
};
constexpr core::RecordFields<RR> kResult{"CapabilityRouterResult", kResultFields};

}  // namespace

std::expected<RouteWorkstackCapabilitiesRequest, std::string> read_route_request(const json& value) {
    return core::read_fields_whole(value, kRequest);
}

std::expected<LocalModelCapabilityInput, std::string> read_local_model_input(const json& value) {
    return read_local_model(value);
}

std::expected<CapabilityCandidate, std::string> read_candidate(const json& value) { return read_one_candidate(value); }

std::expected<CapabilityRouterResult, std::string> read_router_result(const json& value) {
    return core::read_fields_whole(value, kResult);
}

std::expected<std::vector<CapabilityCandidate>, std::string> read_candidate_list(const json& value) {
    return read_list<CC, read_one_candidate>(value);
}

// The ordered JSON type keeps the order of the table, so the text starts with "id", then
// "provider".
ordered_json to_json(const CapabilityCandidate& candidate) { return core::write_fields(candidate, kCandidate); }

ordered_json to_json(const CapabilityRouterResult& result) { return core::write_fields(result, kResult); }

// Converting to the plain JSON type sorts the keys again, so "access_mode" comes first here
// instead of "id". Texts made from the two forms differ even though their members are equal.
json candidate_value(const CapabilityCandidate& candidate) { return json(to_json(candidate)); }

// The keys are written out by hand, so a member added to RoleAssignment does not appear in the
// document until it is added here too.
json role_assignment_value(const RoleAssignment& assignment) {
    return json{{"role", assignment.role},
                {"candidate_id", assignment.candidate_id},
                {"candidate_label", assignment.candidate_label},
                {"score", assignment.score},
                {"confidence", assignment.confidence},
                {"reasons", assignment.reasons},
                {"task_execution_started", assignment.task_execution_started}};
}

// Order and duplicates are kept: "code", "tests" gives "capability:code", "capability:tests", and
// an empty list gives an empty one.
std::vector<std::string> capability_reason_texts(const std::vector<std::string>& capabilities) {
    std::vector<std::string> out;
    out.reserve(capabilities.size());
    for (const std::string& name : capabilities) out.push_back("capability:" + name);
    return out;
}

}  // namespace korvanta::workstacks
