/*
 * Decides whether a model may generate locally and shapes its chat request to match.
 * check_ollama_model_capabilities turns the model's details into a refusal text or a
 * ThinkingProfile. That profile then drives apply_thinking_options, which edits the request body
 * in place, and thinking_profile_note, which describes it. The note reads the body as it stands,
 * so it shows a raised output cap only when built after apply_thinking_options.
 */
#include "model_runtime/thinking_policy.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/json_records.hpp"
#include "core/text.hpp"

namespace korvanta::model_runtime {
namespace {

using nlohmann::json;

// A member that is present and neither null nor the empty string.
bool remote_member_set(const json& details, std::string_view key) {
    if (!details.is_object()) return false;
    auto it = details.find(key);
    if (it == details.end() || it->is_null()) return false;
    // Other types count as set whatever their value, so false or 0 also leads to a refusal.
    return !(it->is_string() && it->get_ref<const std::string&>().empty());
}

}  // namespace

std::expected<ThinkingProfile, std::string> check_ollama_model_capabilities(std::string_view model,
                                                                            const json& details) {
    if (remote_member_set(details, "remote_host") || remote_member_set(details, "remote_model")) {
        return std::unexpected(std::string(kLocalOnlyRefusal));
    }
    const std::string lowered = core::ascii_lower(model);
    // Lowercasing first lets the suffix test catch "x:Cloud" as well as "x-cloud".
    if (lowered.size() >= 5 && lowered.ends_with("cloud")) return std::unexpected(std::string(kLocalOnlyRefusal));

    if (core::text_at(details, "/details/format") != "gguf") return std::unexpected(std::string(kCapabilityRefusal));
    // details is const, and operator[] on a const object requires the key to exist, so contains
    // must come first.
    const json* capabilities =
        details.is_object() && details.contains("capabilities") ? &details["capabilities"] : nullptr;
    const bool completion = capabilities != nullptr && capabilities->is_array() &&
                            std::ranges::any_of(*capabilities, [](const json& c) { return c == "completion"; });
    if (!completion) return std::unexpected(std::string(kCapabilityRefusal));

    std::optional<std::string> family =
        std::optional<std::string>(core::text_at(details, "/model_info/general.architecture"));
    if (!family) family = std::optional<std::string>(core::text_at(details, "/details/family"));
    if (family == "gpt-oss" || family == "gptoss") return ThinkingProfile::low_only;
    return ThinkingProfile::switchable;
}

void apply_thinking_options(ThinkingProfile profile, json& body) {
    if (profile == ThinkingProfile::switchable) {
        body["think"] = false;
        return;
    }
    body["think"] = "low";
    // contains is tested first because operator[] on a mutable body would insert a null "options".
    if (!body.contains("options") || !body["options"].is_object()) return;
    json& options = body["options"];
    auto it = options.find("num_predict");
    if (it == options.end()) return;
    // A cap of 128 becomes 512, while 2048 stays; a value uint_at cannot read is left alone.
    if (auto n = core::uint_at(*it, "")) *it = std::max(*n, kLowOnlyMinimumOutput);
}

std::string thinking_profile_note(ThinkingProfile profile, const json& body) {
    const json* num_predict = core::json_at(body, "/options/num_predict");
    std::string out = "Profil local v1 ; raisonnement demande : ";
    out += profile == ThinkingProfile::low_only ? "low (non desactivable)" : "desactive";
    out += " ; contexte demande : ";
    out += std::to_string(core::uint_at(body, "/options/num_ctx").value_or(0));
    out += " ; sortie maximale : ";
    // The replace handler keeps dump from throwing on a string with invalid UTF-8.
    out += num_predict != nullptr ? num_predict->dump(-1, ' ', false, json::error_handler_t::replace) : "runtime";
    out += " tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.";
    return out;
}

}  // namespace korvanta::model_runtime
