/*
 * Checks a relay received as JSON against a fixed local contract and reduces it to a small binding
 * for the local plan. validate_public_relay goes from shape to content: exact members, fixed
 * strings, contract, texts, life span, and finally the digest and the identifier derived from it.
 * The first failure ends the check with its message. check_relay_target then compares the binding
 * with the locally chosen target, and serialize_public_handoff_binding writes it out.
 * public_relay_input_schema describes the same members to callers, but more loosely than the
 * checks do.
 */
#include "action_lane/public_handoff.hpp"

#include <array>
#include <limits>

#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::action_lane {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Result = std::expected<void, std::string>;

// Serves both the exact-member check and the "required" list of the schema. A new name also needs
// an entry in the schema's properties, because additional properties are refused there.
constexpr std::array<std::string_view, 18> kRelayMembers = {"schema_version",
                                                            "contract_version",
                                                            "control_plane_contract",
                                                            "handoff_id",
                                                            "source",
                                                            "destination",
                                                            "workflow",
                                                            "objective",
                                                            "target",
                                                            "created_at",
                                                            "expires_at",
                                                            "ttl_seconds",
                                                            "local_mapping",
                                                            "required_evidence",
                                                            "execution",
                                                            "canonicalization",
                                                            "plan_sha256",
                                                            "limits"};
constexpr std::array<std::string_view, 4> kMappingMembers = {"observation_tool", "preparation_tool", "control_tool",
                                                             "authorization_channel"};
// The order carries meaning: relay_execution_boundary expects false for the first five and true
// for the last two.
constexpr std::array<std::string_view, 7> kExecutionMembers = {
    "authorized",          "commands_included",           "endpoint_included",     "token_included",
    "human_only_attested", "local_revalidation_required", "exact_plan_go_required"};
constexpr std::string_view kControlTool = "korvanta_action_go";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string invalid_member(std::string_view name) {
    return "Champ " + std::string(name) + " du relais public invalide.";
}
// Also used for a member that is present but not a string.
std::string missing_member(std::string_view name) {
    return "Champ " + std::string(name) + " du relais public manquant.";
}

// An equal count plus the presence of each listed name rules out extras, since object keys are
// unique and the lists hold no duplicates. With one name missing and a foreign one in its place
// the count still fits, but the lookup fails.
template <std::size_t N>
bool has_exactly(const json& object, const std::array<std::string_view, N>& names) {
    if (object.size() != N) return false;
    for (std::string_view name : names) {
        if (!object.contains(name)) return false;
    }
    return true;
}

std::string unknown_members(std::string_view label) {
    return "Champs du " + std::string(label) + " inconnus ou manquants.";
}

// The type is tested before the text is read, because get_ref throws on a value of another type.
// Absent, mistyped and different values share one message.
Result require_relay_string(const json& object, std::string_view name, std::string_view expected) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>() != expected) {
        return fail(invalid_member(name));
    }
    return {};
}

// When nothing is expected the member must still be there and hold null; leaving it out is an
// error.
Result require_relay_optional_string(const json& object, std::string_view name,
                                     const std::optional<std::string_view>& expected) {
    const auto found = object.find(name);
    if (found == object.end()) return fail(invalid_member(name));
    if (!expected) return found->is_null() ? Result{} : fail(invalid_member(name));
    return require_relay_string(object, name, *expected);
}

// Only real JSON booleans pass: 1 or "true" is refused even where true is expected.
Result require_relay_bool(const json& object, std::string_view name, bool expected) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_boolean() || found->get<bool>() != expected) {
        return fail(invalid_member(name));
    }
    return {};
}

// The code points of valid UTF-8 (JSON strings always are).
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, and the mask below strips its length bits. For
        // "é", bytes C3 A9: length 2, C3 & 1F = 3, then 3 << 6 | 29 (hex) = E9, the code point
        // U+00E9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        // The second condition keeps a sequence cut off at the end from reading past the text.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

// Whether a word is followed, within 8 characters, by ":" or "=".
bool word_then_assignment(const std::vector<char32_t>& text, std::u32string_view word) {
    // No word boundary is needed: in "tokenization:" the word "token" is followed by seven letters
    // and the colon is the eighth character, so it matches. One letter more and it would not.
    std::size_t from = 0;
    while (from + word.size() <= text.size()) {
        std::size_t at = from;
        for (; at + word.size() <= text.size(); ++at) {
            if (std::equal(word.begin(), word.end(), text.begin() + static_cast<std::ptrdiff_t>(at))) break;
        }
        if (at + word.size() > text.size()) return false;
        const std::size_t end = at + word.size();
        for (std::size_t k = end; k < end + 8 && k < text.size(); ++k) {
            if (text[k] == U':' || text[k] == U'=') return true;
        }
        // This occurrence had no assignment nearby, so the search resumes behind it; a later one
        // may still have one.
        from = end;
    }
    return false;
}

// Compares code points exactly, so the caller passes text already lower-cased to match the
// lower-case markers.
bool contains(const std::vector<char32_t>& text, std::u32string_view needle) {
    if (needle.size() > text.size()) return false;
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (std::equal(needle.begin(), needle.end(), text.begin() + static_cast<std::ptrdiff_t>(at))) return true;
    }
    return false;
}

Result relay_mapping(const json& relay, const PublicWorkflowContract& contract) {
    // operator[] on a const object requires the key to exist. The has_exactly check at the start
    // of validate_public_relay guarantees it, so this helper and the ones like it must run after
    // that check.
    const json& mapping = relay["local_mapping"];
    if (!mapping.is_object()) return fail("Mapping local du relais invalide.");
    if (!has_exactly(mapping, kMappingMembers)) return fail(unknown_members("mapping local"));
    KVH_TRY(require_relay_string(mapping, "observation_tool", contract.observation_tool));
    KVH_TRY(require_relay_optional_string(mapping, "preparation_tool", contract.preparation_tool));
    KVH_TRY(require_relay_optional_string(mapping, "control_tool", contract.control_tool));
    return require_relay_string(mapping, "authorization_channel", contract.authorization_channel);
}

Result relay_execution_boundary(const json& relay) {
    const json& execution = relay["execution"];
    if (!execution.is_object()) return fail("Frontiere d'execution du relais invalide.");
    if (!has_exactly(execution, kExecutionMembers)) return fail(unknown_members("frontiere d'execution"));
    for (std::size_t i = 0; i < kExecutionMembers.size(); ++i) {
        // True is expected from index 5 on, that is for local_revalidation_required and
        // exact_plan_go_required. A relay that claims to be authorized or to include commands, an
        // endpoint or a token is refused.
        KVH_TRY(require_relay_bool(execution, kExecutionMembers[i], i >= 5));
    }
    return {};
}

// The list must equal the contract's in length, content and order; the same kinds in another order
// are refused.
Result check_relay_evidence(const json& relay, const PublicWorkflowContract& contract) {
    const std::string label = "preuves requises";
    const json& evidence = relay["required_evidence"];
    if (!evidence.is_array()) return fail("Liste " + label + " invalide.");
    bool same = evidence.size() == contract.evidence_kinds.size();
    // Testing "same" first stops the loop before it starts when the lengths differ, so the
    // contract's list is never indexed past its end.
    for (std::size_t i = 0; same && i < evidence.size(); ++i) {
        same = evidence[i].is_string() && evidence[i].get_ref<const std::string&>() == contract.evidence_kinds[i];
    }
    if (!same) return fail("Liste " + label + " differente du contrat local.");
    return {};
}

Result check_relay_limits(const json& relay) {
    const json& limits = relay["limits"];
    if (!limits.is_array()) return fail("Limites du relais public invalides.");
    // Between one and eight entries are accepted. The schema states only the upper bound.
    if (limits.empty() || limits.size() > 8) return fail("Nombre de limites du relais public invalide.");
    for (const json& item : limits) {
        if (!item.is_string()) return fail("Limite du relais public non textuelle.");
        KVH_TRY(reject_sensitive_relay_text(item.get_ref<const std::string&>(), 3, 240, "limite"));
    }
    return {};
}

// The member name doubles as the label in the messages of the text check.
Result relay_text_field(const json& relay, std::string_view name, std::size_t min_chars) {
    const json& value = relay[std::string(name)];
    if (!value.is_string()) return fail(missing_member(name));
    return reject_sensitive_relay_text(value.get_ref<const std::string&>(), min_chars, 500, name);
}

// Tests the type only; the content of the two timestamps is judged later by parse_relay_timestamp.
Result relay_string_field(const json& relay, std::string_view name) {
    if (!relay[std::string(name)].is_string()) return fail(missing_member(name));
    return {};
}

// Century years are leap only when divisible by 400: 2000 is, 2100 is not.
bool leap_year(std::uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table after subtracting one. parse_relay_timestamp
// checks that range before it calls this.
std::uint64_t days_in_month(std::uint64_t year, std::uint64_t month) {
    static constexpr std::array<std::uint64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Does no bounds check of its own. The caller has fixed the text at 24 bytes, and its last group,
// the milliseconds, covers positions 20 to 22.
std::optional<std::uint64_t> parse_relay_digits(std::string_view text, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return value;
}

json string_schema(std::initializer_list<std::pair<const std::string, json>> members) {
    json schema = {{"type", "string"}};
    for (const auto& [key, value] : members) schema[key] = value;
    return schema;
}

}  // namespace

// The expected side of each relay comparison. The two read-only workflows leave the preparation
// and control tools empty, which means null in the mapping. The evidence lists are compared in the
// order given here.
std::optional<PublicWorkflowContract> public_workflow_contract(std::string_view workflow) {
    if (workflow == "scan_machine") {
        return PublicWorkflowContract{"korvanta_get_machine_profile", "read_only", {"local_hardware_snapshot"}, {}, {}};
    }
    if (workflow == "verify_runtime") {
        return PublicWorkflowContract{"korvanta_get_hardware_doctor", "read_only", {"local_runtime_status"}, {}, {}};
    }
    if (workflow == "install_model") {
        return PublicWorkflowContract{"korvanta_list_installed_models",
                                      "conversation_go",
                                      {"catalog_model_match", "runtime_preflight", "storage_preflight"},
                                      "korvanta_prepare_model_install",
                                      kControlTool};
    }
    if (workflow == "run_benchmark") {
        return PublicWorkflowContract{"korvanta_list_installed_models",
                                      "conversation_go",
                                      {"installed_model_exact_ref", "fixed_benchmark_protocol"},
                                      "korvanta_prepare_benchmark",
                                      kControlTool};
    }
    if (workflow == "export_report") {
        return PublicWorkflowContract{"korvanta_get_benchmark_proofs",
                                      "conversation_go",
                                      {"frozen_report_digest", "bounded_export_target"},
                                      "korvanta_prepare_report_export",
                                      kControlTool};
    }
    // An unknown name gives an empty result, which validate_public_relay turns into its own
    // message.
    return std::nullopt;
}

// A first filter for callers and not a replacement for the checks: local_mapping and execution are
// described just as objects, and the timestamps by length alone.
json public_relay_input_schema() {
    json required = json::array();
    for (std::string_view name : kRelayMembers) required.push_back(name);
    const json string_items = {{"type", "array"}, {"maxItems", 8}, {"items", {{"type", "string"}}}};
    // The handoff_id length of 32 is the 8 characters of "handoff-" plus the 24 digest characters
    // that validate_public_relay expects after it.
    json properties = {
        {"schema_version", string_schema({{"const", kRelaySchema}})},
        {"contract_version", string_schema({{"const", kRelayContractVersion}})},
        {"control_plane_contract", string_schema({{"const", "korvanta.control-plane.v1"}})},
        {"handoff_id", string_schema({{"minLength", 32}, {"maxLength", 32}})},
        {"source", string_schema({{"const", "public_site_mcp"}})},
        {"destination", string_schema({{"const", "local_helmora"}})},
        {"workflow", string_schema({{"enum", json::array({"scan_machine", "verify_runtime", "install_model",
                                                          "run_benchmark", "export_report"})}})},
        {"objective", string_schema({{"minLength", 3}, {"maxLength", 500}})},
        {"target", string_schema({{"minLength", 1}, {"maxLength", 500}})},
        {"created_at", string_schema({{"minLength", 24}, {"maxLength", 24}})},
        {"expires_at", string_schema({{"minLength", 24}, {"maxLength", 24}})},
        {"ttl_seconds", {{"type", "integer"}, {"minimum", 300}, {"maximum", 3600}}},
        {"local_mapping", {{"type", "object"}}},
        {"required_evidence", string_items},
        {"execution", {{"type", "object"}}},
        {"canonicalization", string_schema({{"const", "sorted-json-utf8-v1"}})},
        {"plan_sha256", string_schema({{"pattern", "^[a-f0-9]{64}$"}})},
        {"limits", string_items},
    };
    return {{"type", "object"},
            {"description",
             "Relais public Korvanta non autorisant. Helmora recalcule son SHA, revalide sa semantique et reconstruit "
             "un plan local distinct."},
            {"properties", std::move(properties)},
            {"required", std::move(required)},
            {"additionalProperties", false}};
}

// Two kinds of refusal: malformed text (padding, length, control characters) and text that looks
// private. The label names the field in both messages.
std::expected<void, std::string> reject_sensitive_relay_text(std::string_view text, std::size_t min_chars,
                                                             std::size_t max_chars, std::string_view label) {
    const std::string invalid = "Texte " + std::string(label) + " du relais public invalide.";
    // Surrounding white space is refused and not trimmed away, so the text that is later hashed is
    // the very text checked here.
    if (core::trim_unicode_white_space(text) != text) return fail(invalid);
    const std::vector<char32_t> points = code_points(text);
    // Lengths count code points, not bytes, so an "é" counts once although it takes two bytes.
    if (points.size() < min_chars || points.size() > max_chars) return fail(invalid);
    for (char32_t cp : points) {
        // Covers the control ranges up to 1F and from 7F to 9F, so line breaks and tabs are
        // refused as well.
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return fail(invalid);
    }
    std::vector<char32_t> lower = points;
    for (char32_t& cp : lower) {
        // Lowers ASCII letters only, which is enough because the markers and words below are pure
        // ASCII.
        if (cp >= U'A' && cp <= U'Z') cp += U'a' - U'A';
    }
    const std::string sensitive = "Texte " + std::string(label) + " prive ou sensible refuse.";
    // These markers are refused wherever they occur. The words of the next loop are refused only
    // close to ":" or "=", so "token budget" passes and "token: abc" does not.
    for (std::u32string_view marker : {std::u32string_view(U"-----begin"), std::u32string_view(U"\\users\\"),
                                       std::u32string_view(U"/users/"), std::u32string_view(U"/home/")}) {
        if (contains(lower, marker)) return fail(sensitive);
    }
    for (std::u32string_view word :
         {std::u32string_view(U"bearer"), std::u32string_view(U"api_key"), std::u32string_view(U"api-key"),
          std::u32string_view(U"password"), std::u32string_view(U"secret"), std::u32string_view(U"token")}) {
        if (word_then_assignment(lower, word)) return fail(sensitive);
    }
    return {};
}

std::expected<core::u128, std::string> parse_relay_timestamp(std::string_view text) {
    const std::string invalid = "Horodatage du relais public invalide.";
    // The length is tested first, so the fixed positions that follow, and the digit groups read
    // afterwards, all lie inside the text.
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
        return fail(invalid);
    }
    const auto year = parse_relay_digits(text, 0, 4);
    const auto month = parse_relay_digits(text, 5, 2);
    const auto day = parse_relay_digits(text, 8, 2);
    const auto hour = parse_relay_digits(text, 11, 2);
    const auto minute = parse_relay_digits(text, 14, 2);
    const auto second = parse_relay_digits(text, 17, 2);
    const auto millis = parse_relay_digits(text, 20, 3);
    if (!year || !month || !day || !hour || !minute || !second || !millis) return fail(invalid);
    // Years before 1970 are refused because the day count below starts there. A seconds value of
    // 60 is out of range too, so leap seconds are not accepted.
    if (*year < 1970 || *month < 1 || *month > 12 || *hour >= 24 || *minute >= 60 || *second >= 60) {
        return fail("Horodatage du relais public hors limites.");
    }
    // Must follow the month check, because days_in_month indexes its table by month.
    if (*day < 1 || *day > days_in_month(*year, *month)) return fail("Date du relais public invalide.");
    // Counts whole years, then whole months, then the days before this one. The second day of 1970
    // at 00:00:01.500 gives 1 day, 86401 seconds and 86401500 milliseconds.
    std::uint64_t days = 0;
    for (std::uint64_t y = 1970; y < *year; ++y) days += leap_year(y) ? 366 : 365;
    for (std::uint64_t m = 1; m < *month; ++m) days += days_in_month(*year, m);
    days += *day - 1;
    const std::uint64_t seconds = ((days * 24 + *hour) * 60 + *minute) * 60 + *second;
    return static_cast<core::u128>(seconds) * 1000 + *millis;
}

std::expected<std::optional<PublicHandoffBinding>, std::string> validate_public_relay(const json* relay,
                                                                                      std::string_view workflow,
                                                                                      std::string_view tool,
                                                                                      core::u128 now_ms) {
    using Out = std::optional<PublicHandoffBinding>;
    // No relay is a success with an empty optional, which callers must tell apart from an error.
    if (relay == nullptr) return Out{};
    if (!relay->is_object()) return fail("Le relais public doit etre un objet JSON.");
    // Later lines read members with operator[] without looking for them first, so this check has
    // to stay ahead of them.
    if (!has_exactly(*relay, kRelayMembers)) return fail(unknown_members("relais public"));
    const json& r = *relay;
    // The expected workflow comes from the local tool being called and not from the relay, so a
    // relay written for another workflow fails here.
    for (auto [name, expected] : {std::pair<std::string_view, std::string_view>{"schema_version", kRelaySchema},
                                  {"contract_version", kRelayContractVersion},
                                  {"control_plane_contract", "korvanta.control-plane.v1"},
                                  {"source", "public_site_mcp"},
                                  {"destination", "local_helmora"},
                                  {"workflow", workflow},
                                  {"canonicalization", "sorted-json-utf8-v1"}}) {
        KVH_TRY(require_relay_string(r, name, expected));
    }
    const auto contract = public_workflow_contract(workflow);
    if (!contract) return fail("Workflow public Helmora inconnu.");
    // An empty optional compares unequal to a real name, so scan_machine and verify_runtime, which
    // have no preparation tool, are refused here.
    if (contract->preparation_tool != tool || contract->control_tool != kControlTool) {
        return fail("Le workflow public ne correspond pas a cet outil local.");
    }
    KVH_TRY(relay_mapping(r, *contract));
    KVH_TRY(relay_execution_boundary(r));
    KVH_TRY(check_relay_evidence(r, *contract));
    KVH_TRY(check_relay_limits(r));
    KVH_TRY(relay_text_field(r, "objective", 3));
    KVH_TRY(relay_text_field(r, "target", 1));

    const json& ttl = r["ttl_seconds"];
    // Accepts a non-negative integer in either of the library's integer forms. A floating-point
    // 300.0 is refused.
    const bool whole = ttl.is_number_unsigned() || (ttl.is_number_integer() && ttl.get<std::int64_t>() >= 0);
    if (!whole) return fail("Duree du relais public invalide.");
    const std::uint64_t ttl_seconds = ttl.get<std::uint64_t>();
    if (ttl_seconds < 300 || ttl_seconds > 3600) return fail("Duree du relais public hors limites.");

    // Both must be texts before either is parsed.
    KVH_TRY(relay_string_field(r, "created_at"));
    KVH_TRY(relay_string_field(r, "expires_at"));
    const core::u128 created = KVH_TRY(parse_relay_timestamp(r["created_at"].get_ref<const std::string&>()));
    const core::u128 expires = KVH_TRY(parse_relay_timestamp(r["expires_at"].get_ref<const std::string&>()));
    // The three values must agree to the millisecond: with a ttl_seconds of 300, expires_at has to
    // be exactly 300000 ms after created_at.
    if (created + static_cast<core::u128>(ttl_seconds) * 1000 != expires) {
        return fail("Chronologie du relais public incoherente.");
    }
    // A creation time slightly ahead of the local clock is tolerated up to the skew constant.
    // Expiry gets no such margin: at the instant of expires_at the relay is already refused.
    if (created > now_ms + kRelayFutureSkewMs) return fail("Relais public date dans le futur.");
    if (now_ms >= expires) return fail("Relais public expire.");

    const json& claimed = r["plan_sha256"];
    if (!claimed.is_string()) return fail(missing_member("plan_sha256"));
    const std::string& claimed_text = claimed.get_ref<const std::string&>();
    // Only lower-case hex passes, because the digest is later compared as text.
    if (!core::is_hex_digest(claimed_text, core::HexCase::lower)) return fail("SHA du relais public invalide.");
    // Works on a copy without the two members that depend on the digest: plan_sha256 cannot cover
    // itself, and handoff_id is built from its first characters. Every other member is covered, so
    // changing one changes the digest.
    json body = r;
    body.erase("handoff_id");
    body.erase("plan_sha256");
    const std::string digest = core::canonical_json_digest(body);
    if (!core::equal_constant_time(digest, claimed_text))
        return fail("Empreinte canonique du relais public incoherente.");
    const json& handoff_id = r["handoff_id"];
    if (!handoff_id.is_string()) return fail(missing_member("handoff_id"));
    // The identifier is recomputed and not merely checked for form: "handoff-" followed by the
    // first 24 characters of the digest.
    if (handoff_id.get_ref<const std::string&>() != "handoff-" + digest.substr(0, 24)) {
        return fail("Identifiant du relais public incoherent.");
    }

    // Filled only once all checks have passed. The objective is kept as a hash alone, while the
    // target also stays as text because check_relay_target needs it.
    PublicHandoffBinding binding;
    binding.handoff_id = handoff_id.get<std::string>();
    binding.public_plan_sha256 = digest;
    binding.workflow = std::string(workflow);
    binding.objective_sha256 = core::sha256_hex(r["objective"].get_ref<const std::string&>());
    binding.target_text = r["target"].get<std::string>();
    binding.target_sha256 = core::sha256_hex(binding.target_text);
    binding.expires_at = r["expires_at"].get<std::string>();
    return Out{std::move(binding)};
}

// The relay may name either the any-machine value or the local target, and ASCII case is ignored
// in both comparisons.
std::expected<void, std::string> check_relay_target(const PublicHandoffBinding& binding,
                                                    std::string_view local_target) {
    if (core::iequals_ascii(binding.target_text, kRelayTargetAnyMachine) ||
        core::iequals_ascii(binding.target_text, local_target)) {
        return {};
    }
    return fail("La cible du relais public differe de la cible locale selectionnee.");
}

// The target text is left out and only its hash is written. The closing flags are constants: they
// say that the relay itself authorizes nothing, and that the local checks and the local plan were
// done before the binding is attached.
ordered_json serialize_public_handoff_binding(const PublicHandoffBinding& binding) {
    return {{"schema", "korvanta.local_handoff_binding.v1"},
            {"source_schema", kRelaySchema},
            {"public_contract_version", kRelayContractVersion},
            {"handoff_id", binding.handoff_id},
            {"public_plan_sha256", binding.public_plan_sha256},
            {"workflow", binding.workflow},
            {"objective_sha256", binding.objective_sha256},
            {"target_sha256", binding.target_sha256},
            {"expires_at", binding.expires_at},
            {"source_identity_attested", false},
            {"public_execution_authorized", false},
            {"local_revalidation_completed", true},
            {"local_plan_rebuilt", true}};
}

}  // namespace korvanta::action_lane
