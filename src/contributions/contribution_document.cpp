/*
 * Seals Parlavel documents with a digest over their own content and decides whether a contribution
 * is acceptable. Sealing adds the `integrity` block last; the check takes that block out again,
 * recomputes the digest and compares the two. A contribution must then hold its expected shape,
 * its privacy flags and a search of its text for forbidden names, and the first refusal goes back
 * to the caller as French text. Other functions reduce the free text of a scan to short values for
 * such a document. No state is kept between calls, but one document has to be filled, then sealed,
 * then checked.
 */
#include "contributions/contribution_document.hpp"

#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/random_token.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::contributions {

using nlohmann::json;

// Empty words are skipped, so runs of white space collapse: "  Intel   Core i7 " becomes "Intel
// Core i7". The cut comes after the joining, so the inserted spaces count towards max_chars. Null,
// empty and all-blank text give the fallback, which is returned whole, without the cut.
std::string normalize_public_text(std::optional<std::string_view> text, std::string_view fallback,
                                  std::size_t max_chars) {
    std::string joined;
    for (std::string_view word : core::split_unicode_white_space(text.value_or(""))) {
        if (word.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    std::string out(core::utf8_prefix(joined, max_chars));
    if (out.empty()) return std::string(fallback);
    return out;
}

// The first match wins, so "Windows Subsystem for Linux" gives "windows". "Darwin" contains "win"
// but not "windows": shortening the first word tested would file it under Windows. A null name
// counts as empty and gives "other".
std::string classify_os_family(std::optional<std::string_view> os_name) {
    const std::string name = core::ascii_lower(os_name.value_or(""));
    const auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
    if (has("windows")) return "windows";
    if (has("linux") || has("ubuntu")) return "linux";
    if (has("mac") || has("darwin")) return "macos";
    return "other";
}

std::string scan_ollama_version(const json& runtimes, std::string_view kind) {
    const json::json_pointer pointer(kind == "wsl" ? "/ollama_wsl/version" : "/ollama/version");
    // at() throws on a missing entry, so contains() has to come first; a scan without this runtime
    // ends here.
    if (!runtimes.is_object() || !runtimes.contains(pointer)) return "unknown";
    const json& version = runtimes.at(pointer);
    if (!version.is_string()) return "unknown";
    return normalize_public_text(version.get_ref<const std::string&>(), "unknown", 80);
}

std::expected<std::string, std::string> seal_contribution_integrity(json& value) {
    if (!value.is_object()) return std::unexpected(std::string("Document Parlavel invalide."));
    // An earlier seal must go before hashing: the check hashes the document without its block, so
    // a digest that covered the old one would not match. It also makes sealing twice give the same
    // digest. Any later change to the value needs a new seal.
    value.erase("integrity");
    std::string digest = core::canonical_json_digest(value);
    value["integrity"] = json{{"algorithm", core::kIntegrityAlgorithm},
                              {"canonicalization", core::kIntegrityCanonicalization},
                              {"scope", core::kIntegrityScope},
                              {"digest", digest}};
    return digest;
}

std::expected<std::string, std::string> check_contribution_integrity(const json& value, std::string_view schema,
                                                                     std::string_view label) {
    const std::string suffix = std::string(label);
    const json* declared = core::json_member(value, "schema");
    if (declared == nullptr || !declared->is_string() || declared->get_ref<const std::string&>() != schema)
        return std::unexpected("Schema " + suffix + " invalide.");
    const json* block = core::json_member(value, "integrity");
    const json* digest = block ? core::json_member(*block, "digest") : nullptr;
    // This test also protects the comparison below, where get_ref throws if the digest is not a
    // string.
    if (digest == nullptr || !core::json_is_hex_digest(digest))
        return std::unexpected("Empreinte " + suffix + " absente.");
    // The block is removed from a copy, because the caller's document must keep its seal.
    json copy = value;
    copy.erase("integrity");
    if (core::canonical_json_digest(copy) != digest->get_ref<const std::string&>())
        return std::unexpected("Empreinte " + suffix + " incoherente.");
    return digest->get<std::string>();
}

std::expected<void, std::string> check_contribution_privacy(const json& value) {
    const json* privacy = core::json_member(value, "privacy");
    if (privacy == nullptr) return std::unexpected(std::string("Bloc confidentialite Parlavel absent."));
    // privacy_block in the preview builder writes its flags from this same list, so a flag added
    // there is both written and demanded. The first one that fails is named in the message.
    for (std::string_view flag : kPrivacyFlags) {
        if (!core::json_is_false(core::json_member(*privacy, flag)))
            return std::unexpected("Garantie de confidentialite " + std::string(flag) + " invalide.");
    }
    return {};
}

namespace {

// The length is in bytes and includes the prefix. A missing member arrives as null and fails.
bool text_of_length_with_prefix(const json* value, std::size_t length, std::string_view prefix) {
    if (value == nullptr || !value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    return text.size() == length && text.starts_with(prefix);
}

bool contribution_shape_holds(const json& doc) {
    if (!core::json_is_text(core::json_member(doc, "contract_version"), kContractVersion)) return false;
    // 27 is "pv-" plus 24 characters, as contribution_id_for builds it; 29 below is "anon-" plus
    // 24.
    if (!text_of_length_with_prefix(core::json_member(doc, "contribution_id"), 27, "pv-")) return false;
    if (!text_of_length_with_prefix(core::json_at(doc, "/contributor/pseudonym"), 29, "anon-")) return false;
    const json* observation_digest = core::json_at(doc, "/proof/observation_sha256");
    if (observation_digest == nullptr || !core::json_is_hex_digest(observation_digest)) return false;
    // The digest shows just that the content agrees with itself, so a document that sets one of
    // these claims to true is refused here even when its seal matches.
    for (const char* flag : {"/proof/field_test_proof", "/proof/community_verified", "/proof/leaderboard_eligible",
                             "/observation/protocol/prompt_included"}) {
        if (!core::json_is_false(core::json_at(doc, flag))) return false;
    }
    const json* prompt_digest = core::json_at(doc, "/observation/protocol/standard_prompt_sha256");
    return prompt_digest != nullptr && core::json_is_hex_digest(prompt_digest);
}

}  // namespace

// The digest returned is the one of the whole document, not the observation's. The text search
// comes last, on a document whose seal, shape and flags already hold.
std::expected<std::string, std::string> check_contribution_document(const json& value) {
    auto digest = KVH_TRY(check_contribution_integrity(value, kContributionSchema, kContributionLabel));
    if (!contribution_shape_holds(value)) return std::unexpected(std::string("Contribution Parlavel non conforme."));
    KVH_TRY(check_contribution_privacy(value));
    std::string text;
    try {
        // dump() throws on text that is not valid UTF-8; the catch turns that into an ordinary
        // refusal.
        text = value.dump();
    } catch (const std::exception&) {
        return std::unexpected(std::string("Contribution Parlavel illisible."));
    }
    for (std::string_view name : kForbiddenNames) {
        // The quotes make this a match on a whole JSON string, either a key or a value. The key
        // "prompt" is refused while "prompt_included" and "prompt_tokens_per_second" pass, and a
        // hardware name that is exactly "path" is refused too.
        const std::string quoted = "\"" + std::string(name) + "\"";
        if (text.find(quoted) != std::string::npos)
            return std::unexpected("Champ interdit dans la contribution: " + quoted + ".");
    }
    return digest;
}

std::string random_hex_token(std::size_t n_bytes) { return core::random_hex(n_bytes); }

// Accepts both letter cases, and empty text gives true, so callers have to check the length
// themselves.
bool is_hex_text(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool is_contribution_id(std::string_view text) {
    // The length is tested first, which keeps substr(3) within the text and leaves exactly 24
    // characters for the hexadecimal test.
    return text.size() == 27 && text.starts_with("pv-") && is_hex_text(text.substr(3));
}

std::expected<std::string, std::string> pretty_json(const json& value) {
    try {
        return value.dump(2);
    } catch (const std::exception&) {
        // The library's text is English: the French reason stands for it.
        return std::unexpected(std::string("Document Parlavel non serialisable (texte hors UTF-8)."));
    }
}

}  // namespace korvanta::contributions
