/*
 * Turns one board card into a sealed workstack document that describes work but starts none. A
 * request is read through the field table, then compile_workstack checks it rule by rule and stops
 * at the first broken one, returning that rule's message. What passes feeds a list of blockers,
 * which decides the status, then an id derived from the inputs, then the document itself, sealed
 * as the last step. A card that is merely unfinished is no error: it yields a document with status
 * "blocked". compile_work_card adds the clock and the result envelope.
 */
#include "workstacks/workstack_composer.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/canonical_json.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::workstacks {

using nlohmann::json;

namespace {

// A JSON integer (never a float such as 3.0) above, or at least, zero.
bool is_positive_integer(const json* value) {
    // The two integer kinds are read apart because an unsigned value above the int64_t range, read
    // as signed, would come out negative and fail the test.
    if (value == nullptr || !value->is_number_integer()) return false;
    return value->is_number_unsigned() ? value->get<std::uint64_t>() > 0 : value->get<std::int64_t>() > 0;
}
bool is_non_negative_integer(const json* value) {
    return value != nullptr && value->is_number_integer() &&
           (value->is_number_unsigned() || value->get<std::int64_t>() >= 0);
}

// ---- The request ----

nlohmann::ordered_json write_work_card(const json& card) { return nlohmann::ordered_json(card); }
json read_work_card(core::RecordReader& r, std::string_view key) { return *r.raw(key); }

using CW = CompileWorkCardRequest;
// The order of the rows is also the order of the array form of the request, so moving a row
// changes which value lands in which field.
constexpr std::array kCompileWorkCardFields = {
    core::field<&CW::schema>("schema"),
    core::field_with<&CW::card, write_work_card, read_work_card>("card"),
    core::field<&CW::local_context>("local_context"),
    core::field<&CW::priority>("priority"),
};
constexpr core::RecordFields<CW> kCompileWorkCard{"CompileWorkCardRequest", kCompileWorkCardFields};

// ---- The card ----

struct PriorityWeights {
    std::string_view priority;
    int quality, reliability, speed, cost, privacy;
};
// Each row adds up to 100, as the document publishes the numbers as percentages: "cost" is 20 + 20
// + 10 + 40 + 10, with the 40 in the cost column. Keep the sum when changing a weight. The names
// here are the full set of accepted priorities.
constexpr std::array<PriorityWeights, 5> kPriorityWeights = {{
    {"balanced", 25, 25, 20, 15, 15},
    {"cost", 20, 20, 10, 40, 10},
    {"speed", 20, 20, 40, 10, 10},
    {"quality", 45, 25, 10, 10, 10},
    {"privacy", 20, 20, 10, 10, 40},
}};

// Text without white space splits into exactly one field as long as the text itself. " ab" also
// gives one field, but of 2 bytes against 3, so the length comparison is what catches white space
// at either end.
bool has_unicode_white_space(std::string_view text) {
    const auto fields = core::split_unicode_white_space(text);
    return fields.size() != 1 || fields.front().size() != text.size();
}

// U+0000-U+001F and U+007F-U+009F, on well-formed UTF-8.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // In UTF-8, U+0080-U+009F are the byte 0xC2 followed by 0x80-0x9F. A lower bound for the
        // second byte is not needed on well-formed text, which is why source_adapter checks the
        // encoding first.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

bool is_adapter_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The adapter part of a valid source key ("adapter:reference").
std::optional<std::string_view> source_adapter(const json* key) {
    if (key == nullptr || !key->is_string()) return std::nullopt;
    // The view, and the adapter cut from it, point into the card's own string, so the result is
    // valid only while the card lives unchanged.
    const std::string_view text = key->get_ref<const std::string&>();
    if (text.empty() || text.size() > kSourceKeyMaxBytes || !core::is_strict_utf8(text)) return std::nullopt;
    if (has_unicode_white_space(text)) return std::nullopt;
    // Only the first colon separates: "board:a:b" has the adapter "board" and the reference "a:b".
    // A colon at either end would leave one part empty and is refused.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    const std::string_view adapter = text.substr(0, colon);
    for (char c : adapter) {
        if (!is_adapter_char(c)) return std::nullopt;
    }
    if (has_control_character(text.substr(colon + 1))) return std::nullopt;
    return adapter;
}

// The contract's own missing items, then the composer's blockers; byte
// order, each once.
std::vector<std::string> blockers_of(const json* contract, bool has_context, bool ready_for_agent) {
    // The set gives both the byte order and the uniqueness. The order matters because the blockers
    // enter the digest behind the workstack id. With no contract, a local context and a ready
    // card, the result is "acceptance_checks", "permission_boundary".
    std::set<std::string> set;
    if (const json* missing = contract == nullptr ? nullptr : core::json_member(*contract, "missing");
        missing != nullptr && missing->is_array()) {
        for (const json& item : *missing) {
            if (item.is_string()) set.insert(item.get<std::string>());
        }
    }
    const auto in_contract = [&](std::string_view key) {
        return contract == nullptr ? nullptr : core::json_member(*contract, key);
    };
    // A context sent with the request outweighs what the contract says about it. Without one,
    // "context" stays if the contract lists it as missing, even where context_present is true.
    if (has_context) {
        set.erase("context");
    } else if (!core::json_is_bool(in_contract("context_present"), true)) {
        set.insert("context");
    }
    // A count of 0, -1 or 3.0 blocks just like an absent one.
    if (!is_positive_integer(in_contract("acceptance_checks_total"))) set.insert("acceptance_checks");
    const json* boundaries = in_contract("permission_boundaries");
    if (boundaries == nullptr || !boundaries->is_array() || boundaries->empty()) set.insert("permission_boundary");
    if (!ready_for_agent) set.insert("card_not_ready_for_agent");
    return {set.begin(), set.end()};
}

// The same five stages for any card. Only "scope" is enabled and so "required"; the others are
// written as "not_started".
json fixed_stages() {
    const auto stage = [](std::string_view id, std::string_view role, std::string_view action, bool enabled) {
        return json{{"id", id},
                    {"role", role},
                    {"action", action},
                    {"enabled", enabled},
                    {"status", enabled ? "required" : "not_started"}};
    };
    return json::array({
        stage("scope", "human_owner", "confirm_scope", true),
        stage("plan", "planner", "produce_bounded_plan", false),
        stage("execute", "worker", "produce_isolated_patch_or_artifact", false),
        stage("verify", "independent_verifier", "rerun_acceptance_checks", false),
        stage("approve", "human_owner", "approve_merge_or_delivery", false),
    });
}

json plan_only_policy() {
    json policy = json::object();
    // The flags come from the table shared with the agent suite, so a change there changes this
    // document too.
    for (const auto& flag : kWorkstackPolicy) policy[std::string(flag.name)] = flag.required;
    return policy;
}

}  // namespace

bool is_workstack_priority(std::string_view priority) {
    return std::ranges::any_of(kPriorityWeights, [&](const PriorityWeights& row) { return row.priority == priority; });
}

std::expected<CompileWorkCardRequest, std::string> read_compile_work_card_request(const json& value) {
    return core::read_fields_whole(value, kCompileWorkCard);
}

std::expected<json, std::string> compile_workstack(const CompileWorkCardRequest& request, std::uint64_t now_ms) {
    if (request.schema != kCompileRequestSchema) return std::unexpected(std::string(msg::kComposerContract));
    const json& card = request.card;
    const json* source_key = core::json_member(card, "source_key");
    const std::optional<std::string_view> adapter = source_adapter(source_key);
    // Past this point source_key is known to be a string, which is what allows the unchecked
    // dereference further down.
    if (!adapter) return std::unexpected(std::string(msg::kSourceKey));

    const json* name = core::json_member(card, "name");
    // A name that is absent or not a string becomes empty text and is refused by the next test.
    // The byte limit applies after trimming, so outer white space does not count towards it.
    const std::string_view title = core::trim_unicode_white_space_strict(
        name != nullptr && name->is_string() ? name->get_ref<const std::string&>() : std::string_view{});
    if (title.empty() || title.size() > kTitleMaxBytes) return std::unexpected(std::string(msg::kObjective));

    const json* work_state = core::json_member(card, "work_state");
    const bool ready_for_agent = work_state != nullptr && work_state->is_string() &&
                                 work_state->get_ref<const std::string&>() == "ready_for_agent";

    // Only an absent priority means "balanced"; an empty string matches no row and is refused.
    const std::string_view priority = request.priority ? std::string_view(*request.priority) : "balanced";
    const PriorityWeights* weights = nullptr;
    for (const PriorityWeights& row : kPriorityWeights) {
        if (row.priority == priority) weights = &row;
    }
    if (weights == nullptr) return std::unexpected(std::string(msg::kPriority));

    const std::string_view context =
        core::trim_unicode_white_space_strict(request.local_context ? std::string_view(*request.local_context) : "");
    if (context.size() > kLocalContextMaxBytes) return std::unexpected(std::string(msg::kContextTooLarge));

    // The digest is taken over the trimmed text, so outer white space does not change it. A
    // context of nothing but white space counts as none and gives null.
    const json context_digest = context.empty() ? json(nullptr) : json(core::canonical_json_digest(json(context)));
    const json* contract = core::json_member(card, "contract");
    // A contract that is not an object is treated as no contract, so the reads below need to test
    // only for null.
    if (contract != nullptr && !contract->is_object()) contract = nullptr;
    const std::vector<std::string> blockers = blockers_of(contract, !context.empty(), ready_for_agent);
    const bool ready = blockers.empty();

    const json* checks = contract == nullptr ? nullptr : core::json_member(*contract, "acceptance_checks_total");
    // A count that is negative, fractional or no number is written as 0; blockers_of has already
    // listed "acceptance_checks" for it.
    const json checks_total = is_non_negative_integer(checks) ? *checks : json(0);
    const json* boundaries = contract == nullptr ? nullptr : core::json_member(*contract, "permission_boundaries");

    const std::string& key = source_key->get_ref<const std::string&>();
    // The time is left out on purpose of a stable id: the same input compiled twice gives the same
    // id with two values of created_at_ms. The priority enters as resolved, so leaving it out and
    // sending "balanced" also give one id. Adding a member here changes the ids of all workstacks.
    const json seed{{"source_key", key},
                    {"title", title},
                    {"priority", priority},
                    {"context_digest", context_digest},
                    {"blockers", blockers}};
    const std::string workstack_id = "ws-" + core::canonical_json_digest(seed).substr(0, 24);

    json document{
        {"schema", kWorkstackSchema},
        {"contract_version", kWorkstackContractVersion},
        {"workstack_id", workstack_id},
        {"created_at_ms", now_ms},
        {"status", ready ? "ready_for_human_review" : "blocked"},
        {"execution_enabled", false},
        {"source", {{"type", "board_card"}, {"source_key", key}, {"adapter", *adapter}}},
        {"objective",
         {{"title", title},
          {"context_mode", context.empty() ? "source_reference" : "local_digest"},
          {"context_digest", context_digest},
          {"raw_context_included", false},
          {"acceptance_checks_total", checks_total},
          {"permission_boundaries", boundaries == nullptr ? json::array() : *boundaries}}},
        {"readiness", {{"ready", ready}, {"blockers", blockers}, {"human_review_required", true}}},
        {"routing",
         {{"priority", priority},
          {"capability_weights_percent",
           {{"quality", weights->quality},
            {"reliability", weights->reliability},
            {"speed", weights->speed},
            {"cost", weights->cost},
            {"privacy", weights->privacy}}},
          {"worker_assignment", "unassigned"},
          {"brand_locked", false}}},
        {"budget",
         {{"max_workers", 2},
          {"max_attempts_per_stage", 1},
          {"max_duration_seconds", 1800},
          {"max_api_cost_eur", 0},
          {"cloud_allowed", false}}},
        {"stages", fixed_stages()},
        {"policy", plan_only_policy()},
        {"privacy",
         {{"raw_context_included", false},
          {"raw_board_description_included", false},
          {"credentials_included", false},
          {"persisted", false}}},
    };
    // The page's JSON round trip writes 8.0 as 8: seal the integers it keeps.
    core::seal_integrity(document, /*normalize=*/true);
    // Change nothing after the seal, or the digest no longer fits the content.
    return document;
}

std::expected<nlohmann::ordered_json, std::string> compile_work_card(CompileWorkCardRequest request) {
    // The plan is a plain json value, which keeps its members sorted by key. Converting it to
    // ordered_json keeps that sorted order; only the outer members follow the order written here.
    const auto plan = KVH_TRY(compile_workstack(request, core::to_json_u64(core::now_ms())));
    return nlohmann::ordered_json{
        {"schema", kCompileResultSchema}, {"contract_version", kWorkstackContractVersion},
        {"compiler", kComposerId},        {"execution_started", false},
        {"raw_context_returned", false},  {"plan", nlohmann::ordered_json(plan)},
    };
}

}  // namespace korvanta::workstacks
