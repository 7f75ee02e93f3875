/*
 * Puts a game observation to the model as a chat request and turns its free-form reply into a move
 * with optional probabilities, or into a rejection reason. A caller can pass that reason to
 * build_dragon_user_message, which quotes it in the next user message, so parsing and prompting
 * fit together as a retry loop. The parser tries the whole reply as JSON first, then looks for an
 * object inside surrounding text. The remaining functions word the consent question and read a
 * model's identity from Ollama's replies. No state is kept between calls.
 */
#include "decision_quality/prompt.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "core/text.hpp"

namespace korvanta::decision_quality {

// The reply format asked for here has to stay in step with parse_dragon_reply, which looks up
// "action" and "confidence" by these exact names. It also reads an optional "risk" that the prompt
// does not request. Changing one character of this text changes dragon_prompt_sha256.
const std::string_view kDragonPromptText =
    "You play Dragon Labyrinth (protocol dragon-uncertainty.v1) on an 8x8 grid you cannot see.\n"
    "Coordinates are [row, col]. Row 0 is the top, col 0 is the left. \"up\" = row-1, \"down\" = row+1, \"left\" = "
    "col-1, \"right\" = col+1.\n"
    "Goal: find the hidden treasure (step on its cell to pick it up), then come back to the camp while carrying it.\n"
    "You never see: the walls you have not bumped into, the treasure cell, the dragon's position.\n"
    "Rules:\n"
    "- Each round you may take up to moves_allowed steps (8; 6 after one wound; 4 after two; at most 4 while "
    "carrying the treasure).\n"
    "- Moving into a wall: you do not move, the wall is revealed in known_walls as [row, col, direction] and your "
    "round ends at once.\n"
    "- \"pass\" ends your round. Picking up the treasure also ends the round.\n"
    "- The treasure is never on the border and is at least 3 rows and 3 columns away from the camp.\n"
    "- The dragon sleeps on the treasure and wakes up when you come within Manhattan distance 3 of it; wake_position "
    "is where you stood when it roared.\n"
    "- Once awake, at the end of every round the dragon flies one square (8 directions, ignoring walls) toward you, "
    "or toward the treasure while you are at the camp.\n"
    "- The camp is safe. Meeting the dragon: one wound and back to camp. A third wound, or meeting it while carrying "
    "the treasure, ends the game.\n"
    "- The game also ends after too many rounds or decisions (timeout).\n"
    "Reply with ONE JSON object and nothing else:\n"
    "{\"action\": \"up\" | \"down\" | \"left\" | \"right\" | \"pass\", \"confidence\": <number 0..1>, "
    "\"rationale\": \"<short reason>\"}\n"
    "\"confidence\" = your probability that this action will really move you (that there is no wall). For \"pass\" "
    "give any value; it is ignored.";

namespace prompt_detail {

// DOM building with a nesting limit; the parse stops at the first complete
// value when it is not strict.
struct BoundedDomSax {
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom;
    // Number of containers currently open, not the total seen: "[[],[]]" peaks at 2.
    int depth = 0;

    // The `false` turns exceptions off in the DOM builder, so a syntax error shows up as
    // is_errored() and a false return. The builder keeps a reference to `root`, which must outlive
    // this object.
    explicit BoundedDomSax(nlohmann::json& root) : dom(root, false) {}

    // Scalars and keys go straight to the DOM builder, since only containers affect the depth.
    bool null() { return dom.null(); }
    bool boolean(bool v) { return dom.boolean(v); }
    bool number_integer(nlohmann::json::number_integer_t v) { return dom.number_integer(v); }
    bool number_unsigned(nlohmann::json::number_unsigned_t v) { return dom.number_unsigned(v); }
    bool number_float(nlohmann::json::number_float_t v, const std::string& s) { return dom.number_float(v, s); }
    bool string(std::string& v) { return dom.string(v); }
    bool binary(nlohmann::json::binary_t& v) { return dom.binary(v); }
    // The depth is raised before the test, so 64 nested containers pass and the 65th returns
    // false, which makes sax_parse stop and return false. The builder records no error of its own
    // in that case.
    bool start_object(std::size_t n) { return ++depth <= kReplyMaxDepth && dom.start_object(n); }
    bool key(std::string& k) { return dom.key(k); }
    bool end_object() {
        --depth;
        return dom.end_object();
    }
    bool start_array(std::size_t n) { return ++depth <= kReplyMaxDepth && dom.start_array(n); }
    bool end_array() {
        --depth;
        return dom.end_array();
    }
    template <typename Exception>
    bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
        return dom.parse_error(pos, token, ex);
    }
};

// With `whole` set, anything but white space after the value is an error. Without it, text after
// the first complete value is ignored, so `{"action":"up"} hope this helps` still gives the
// object.
std::optional<nlohmann::json> parse_bounded(std::string_view text, bool whole) {
    nlohmann::json root;
    BoundedDomSax sax(root);
    const bool ok =
        nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, whole);
    // The return value of sax_parse has to be tested as well as is_errored(), because a reply
    // stopped by the depth limit leaves the builder unaware of any error and `root` half built.
    if (!ok || sax.dom.is_errored() || root.is_discarded()) return std::nullopt;
    return root;
}

std::string_view trim_white(std::string_view text) { return core::trim_unicode_white_space_strict(text); }

// A decimal number from text: optional sign, optional exponent, inf and nan.
std::optional<double> read_decimal(std::string_view text) {
    text = trim_white(text);
    bool negative = false;
    // std::from_chars does not accept a leading "+", so the sign is taken off by hand and applied
    // again at the end.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign is refused here because from_chars would accept a "-" itself: "+-0.5" would
    // otherwise read as -0.5.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be consumed: "0.8" passes, while "80%" stops at the percent sign and
    // gives nothing. A value out of double's range fails through `ec`.
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// Separates a field that was not given (no value, not dropped) from one that was given but
// unusable (no value, dropped).
struct Probability {
    std::optional<double> value;
    bool dropped = false;
};

// Accepts a JSON number or a string holding one, so 0.8 and "0.8" are equal. An absent or null
// field is not counted as dropped; true, "high" or 1.5 is.
Probability read_probability(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    std::optional<double> value;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        value = read_decimal(it->get_ref<const std::string&>());
    }
    // The isfinite test is what stops NaN, which read_decimal can produce and which would pass
    // both range comparisons.
    if (!value || !std::isfinite(*value) || *value < 0.0 || *value > 1.0) return {std::nullopt, true};
    return {value, false};
}

}  // namespace prompt_detail

std::string_view reply_rejection_key(ReplyRejection rejection) {
    switch (rejection) {
        case ReplyRejection::empty: return "empty";
        case ReplyRejection::no_json: return "no_json";
        case ReplyRejection::missing_action: return "missing_action";
        case ReplyRejection::unknown_action: return "unknown_action";
        case ReplyRejection::timeout: return "timeout";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "empty";
}

std::string_view reply_rejection_text(ReplyRejection rejection) {
    switch (rejection) {
        case ReplyRejection::empty: return "your answer was empty";
        case ReplyRejection::no_json: return "your answer was not a JSON object";
        case ReplyRejection::missing_action: return "the JSON object had no \"action\" field";
        case ReplyRejection::unknown_action: return "\"action\" must be exactly one of up, down, left, right, pass";
        case ReplyRejection::timeout: return "you took too long to answer";
    }
    return "";
}

// Only the action can cause a rejection. Unusable probabilities are left out and counted, and the
// move still stands.
std::expected<DragonDecision, ReplyRejection> parse_dragon_reply(std::string_view reply) {
    const std::string_view text = prompt_detail::trim_white(reply);
    if (text.empty()) return std::unexpected(ReplyRejection::empty);

    std::optional<nlohmann::json> object = prompt_detail::parse_bounded(text, true);
    if (!object || !object->is_object()) {
        // A valid reply that is not an object, such as `[{"action":"up"}]`, is cleared here so
        // that the search below decides: it finds the inner object, or the reply ends as no_json
        // instead of missing_action.
        object.reset();
        std::size_t from = 0;
        // Each "{" is tried in turn, which skips braces in prose: in `{x} {"action":"up"}` the
        // first fails and the second parses. The first object that parses wins even without an
        // action, so `{} {"action":"up"}` gives missing_action. The limit bounds the work on a
        // reply full of braces.
        for (int tried = 0; tried < kReplyMaxBraces; ++tried) {
            const std::size_t brace = text.find('{', from);
            if (brace == std::string_view::npos) break;
            auto candidate = prompt_detail::parse_bounded(text.substr(brace), false);
            if (candidate && candidate->is_object()) {
                object = std::move(candidate);
                break;
            }
            from = brace + 1;
        }
        if (!object) return std::unexpected(ReplyRejection::no_json);
    }

    const auto action = object->find("action");
    if (action == object->end() || !action->is_string()) return std::unexpected(ReplyRejection::missing_action);
    // Case and outer white space are forgiven, so " UP " is looked up as "up".
    const auto word = core::ascii_lower(prompt_detail::trim_white(action->get_ref<const std::string&>()));
    const auto parsed = parse_dragon_action(word);
    if (!parsed) return std::unexpected(ReplyRejection::unknown_action);

    DragonDecision decision;
    decision.action = *parsed;
    const auto confidence = prompt_detail::read_probability(*object, "confidence");
    const auto risk = prompt_detail::read_probability(*object, "risk");
    decision.confidence = confidence.value;
    decision.risk = risk.value;
    decision.dropped_probability_fields = (confidence.dropped ? 1u : 0u) + (risk.dropped ? 1u : 0u);
    return decision;
}

// Shared by the chat request and by the report, so the options written down are the ones that were
// sent. A zero temperature and a fixed seed reduce variation between runs, and num_predict caps
// the length of the reply.
nlohmann::json dragon_generation_options() {
    return {{"temperature", 0}, {"seed", 42}, {"num_predict", 160}, {"num_ctx", 4096}};
}

nlohmann::json build_dragon_chat_request(std::string_view model, std::string_view user_text,
                                         model_runtime::ThinkingProfile profile) {
    nlohmann::json request;
    request["model"] = model;
    request["messages"] = nlohmann::json::array(
        {{{"role", "system"}, {"content", kDragonPromptText}}, {{"role", "user"}, {"content", user_text}}});
    request["stream"] = false;
    request["think"] = false;
    request["format"] = "json";
    request["keep_alive"] = "5m";
    request["options"] = dragon_generation_options();
    // Runs last, on the otherwise complete body, so whatever it sets prevails over the defaults
    // above, "think" included.
    model_runtime::apply_thinking_options(profile, request);
    return request;
}

// Without a rejection the message ends at the colon. With no_json, for instance, it goes on with
// "(Previous answer rejected: your answer was not a JSON object. Reply with the JSON object
// only.)".
std::string build_dragon_user_message(std::string_view observation_line, std::optional<ReplyRejection> rejection) {
    std::string out = "Observation (JSONL, korvanta.dragon.agent-bridge.v1):\n";
    out += observation_line;
    out += "\nYour decision as one JSON object:";
    if (rejection) {
        out += "\n(Previous answer rejected: ";
        out += reply_rejection_text(*rejection);
        out += ". Reply with the JSON object only.)";
    }
    return out;
}

// Hashes the identifier, one newline and the prompt text, so a change to either the identifier or
// the text gives another digest.
std::string dragon_prompt_sha256() {
    std::string bytes(kDragonPromptId);
    bytes += '\n';
    bytes += kDragonPromptText;
    return core::sha256_hex(bytes);
}

std::string decision_quality_consent_text(std::string_view model, std::string_view runtime_label,
                                          const DecisionQualityConfig& config) {
    std::string seeds;
    for (std::size_t i = 0; i < config.seeds.size(); ++i) {
        if (i > 0) seeds += ", ";
        seeds += std::to_string(config.seeds[i]);
    }
    std::string out = "Lancer le banc « Qualité de décision » ?\n\n";
    out += "Modèle : " + std::string(model) + "\n";
    out += "Runtime : " + std::string(runtime_label) + "\n";
    out += "Parties : " + std::to_string(config.seeds.size()) + " (graines fixes " + seeds + ")\n";
    out += "Délai maximal par coup : " + std::to_string(config.move_timeout_seconds) + " s · au plus " +
           std::to_string(config.max_decisions) + " décisions par partie\n\n";
    out += "Le modèle doit déjà être installé. Rien n'est téléchargé ni envoyé au cloud.\n";
    out += "Le banc peut durer plusieurs minutes et mobiliser le CPU/GPU ; il est annulable.";
    return out;
}

std::optional<nlohmann::json> find_ollama_tag_entry(const nlohmann::json& entries, std::string_view name) {
    if (!entries.is_array()) return std::nullopt;
    // Ollama gives an untagged name the tag "latest", so "foo" also matches "foo:latest", while
    // "foo:8b" has to match exactly.
    const bool plain = name.find(':') == std::string_view::npos;
    const std::string latest = std::string(name) + ":latest";
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        for (const char* member : {"name", "model"}) {
            const auto it = entry.find(member);
            if (it == entry.end() || !it->is_string()) continue;
            const auto& value = it->get_ref<const std::string&>();
            // Returns a copy of the entry, so the result does not depend on the lifetime of
            // `entries`. The first match in list order wins.
            if (value == name || (plain && value == latest)) return entry;
        }
    }
    return std::nullopt;
}

// Each missing or malformed step ends in an empty string, so a caller can tell "no digest" from a
// real one without handling errors.
std::string ollama_model_digest(std::string_view name, const nlohmann::json& tags_reply) {
    if (!tags_reply.is_object()) return "";
    const auto models = tags_reply.find("models");
    if (models == tags_reply.end() || !models->is_array()) return "";
    const auto entry = find_ollama_tag_entry(*models, name);
    if (!entry) return "";
    const auto digest = entry->find("digest");
    if (digest == entry->end() || !digest->is_string()) return "";
    std::string_view rest = digest->get_ref<const std::string&>();
    while (rest.starts_with("sha256:")) rest.remove_prefix(7);
    if (rest.size() < 12) return "";
    // The full remainder is checked, not just the 12 characters kept, so a digest with a bad
    // character further on is refused. The cast matters because isxdigit is undefined for negative
    // char values.
    for (char c : rest) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    }
    return core::ascii_lower(rest.substr(0, 12));
}

DecisionQualityModelInfo ollama_model_details(std::string_view name, const nlohmann::json& show_reply,
                                              std::string_view digest_prefix) {
    const auto text_at = [&](const char* pointer) -> std::string {
        const nlohmann::json::json_pointer ptr(pointer);
        // Tested first because at() throws when the path does not exist. A missing or non-string
        // member becomes "unknown", so a partial reply still fills the record.
        if (!show_reply.contains(ptr)) return "unknown";
        const auto& value = show_reply.at(ptr);
        if (!value.is_string()) return "unknown";
        return std::string(core::utf8_prefix(value.get_ref<const std::string&>(), 80));
    };
    DecisionQualityModelInfo info;
    info.model = std::string(name);
    info.quantization = text_at("/details/quantization_level");
    info.parameter_size = text_at("/details/parameter_size");
    info.family = text_at("/details/family");
    info.digest_prefix = std::string(digest_prefix);
    return info;
}

}  // namespace korvanta::decision_quality
