/*
 * Checks a request to start the lane and freezes it into the form the session uses. JSON is read
 * through field tables into plain structs, and parse_lane_start_request then trims, normalises and
 * limits their values. Models end up under a key of name and runtime, which is how duplicates are
 * found, and an export keeps its content together with the digest. The first failed check ends the
 * whole parse, so no partly checked start reaches the caller.
 */
#include "action_lane/lane_start.hpp"

#include <algorithm>
#include <array>

#include "core/document_checks.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "model_runtime/model_names.hpp"

namespace korvanta::action_lane {

namespace {

using nlohmann::json;

// Declared ahead because the tables below take these readers as template arguments, while the
// readers' bodies in turn need the tables.
std::expected<ActionLaneClient, std::string> read_client(const json& value);
std::expected<ActionModelSnapshot, std::string> read_model(const json& value);
std::expected<ActionExportSnapshot, std::string> read_export(const json& value);

constexpr std::array kClientFields = {
    core::field<&ActionLaneClient::id>("id"),
    core::field<&ActionLaneClient::label>("label"),
};
constexpr core::RecordFields<ActionLaneClient> kClient{"ActionLaneClient", kClientFields};

using MS = ActionModelSnapshot;
constexpr std::array kModelFields = {
    core::field<&MS::model>("model"),
    core::field<&MS::runtime>("runtime"),
    core::field<&MS::installed>("installed"),
    core::field<&MS::estimated_download_gb>("estimated_download_gb"),
    core::field<&MS::estimated_upper_gb>("estimated_upper_gb"),
    core::field<&MS::required_free_gb>("required_free_gb"),
    core::field<&MS::benchmark_timeout_seconds>("benchmark_timeout_seconds"),
};
constexpr core::RecordFields<MS> kModel{"ActionModelSnapshot", kModelFields};

using ES = ActionExportSnapshot;
constexpr std::array kExportFields = {
    core::field<&ES::format>("format"),
    core::field<&ES::filename>("filename"),
    core::field<&ES::destination>("destination"),
    core::field<&ES::content>("content"),
};
constexpr core::RecordFields<ES> kExport{"ActionExportSnapshot", kExportFields};

using SR = StartLocalActionLaneRequest;
// The nested entries name the reader for their element type, so client, models and export go
// through their own tables.
constexpr std::array kStartFields = {
    core::field<&SR::schema>("schema"),
    core::nested_field<&SR::client, read_client>("client"),
    core::nested_field<&SR::allowed_models, read_model>("allowed_models"),
    core::nested_field<&SR::export_snapshot, read_export>("export_snapshot"),
    core::field<&SR::ttl_seconds>("ttl_seconds"),
};
constexpr core::RecordFields<SR> kStart{"StartLocalActionLaneRequest", kStartFields};

std::expected<ActionLaneClient, std::string> read_client(const json& value) {
    return core::read_fields_whole(value, kClient);
}
std::expected<ActionModelSnapshot, std::string> read_model(const json& value) {
    return core::read_fields_whole(value, kModel);
}
std::expected<ActionExportSnapshot, std::string> read_export(const json& value) {
    return core::read_fields_whole(value, kExport);
}

std::string trimmed(std::string_view text) { return std::string(core::trim_unicode_white_space(text)); }

// A missing size passes and both bounds are included. NaN fails, since every comparison with it is
// false.
bool size_within(const std::optional<double>& value, double bound) {
    return !value || (*value >= 0 && *value <= bound);
}

// Accepts ASCII only: the bytes of an accented letter in UTF-8 fall outside these ranges, so such
// an identifier is refused.
bool is_identifier_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

std::expected<StartLocalActionLaneRequest, std::string> read_start_local_action_lane_request(const json& value) {
    return core::read_fields_whole(value, kStart);
}

// Lower-cases the name alone, so the runtime must be normalised beforehand: "Llama3" with "native"
// gives "llama3::native". Names that differ only in ASCII case share a key.
std::string lane_model_key(std::string_view model, std::string_view runtime) {
    return core::ascii_lower(model) + "::" + std::string(runtime);
}

// Folds the accepted spellings into two values: " Ollama " is trimmed and lower-cased to "ollama",
// then becomes "native". Anything else is an error, not a default.
std::expected<std::string, std::string> normalize_lane_runtime(std::string_view runtime) {
    const std::string lower = core::ascii_lower(core::trim_unicode_white_space(runtime));
    if (lower == "native" || lower == "ollama" || lower == "linux" || lower == "windows") return std::string("native");
    if (lower == "wsl" || lower == "ollama-wsl") return std::string("wsl");
    return std::unexpected(std::string("Runtime local non autorise."));
}

// The length is measured after trimming, 1 to 80 bytes, and the trimmed text is what the caller
// gets back. The label serves only to name the field in the error.
std::expected<std::string, std::string> check_lane_identifier(std::string_view text, std::string_view label) {
    const std::string_view value = core::trim_unicode_white_space(text);
    if (value.empty() || value.size() > 80 || !std::all_of(value.begin(), value.end(), is_identifier_byte)) {
        return std::unexpected(std::string(label) + " invalide.");
    }
    return std::string(value);
}

std::expected<FrozenExportSnapshot, std::string> check_export_snapshot(const ActionExportSnapshot& snapshot) {
    // The comparison is case-sensitive, so " markdown " passes and "Markdown" is refused.
    if (trimmed(snapshot.format) != "markdown") {
        return std::unexpected(std::string("Seul l'export Markdown est autorise en v0."));
    }
    const std::string filename = trimmed(snapshot.filename);
    // The allowed characters exclude slashes, backslashes and colons, so the name cannot carry a
    // path; the ".." test also refuses names such as "a..md".
    const bool name_ok = filename.size() >= 3 && filename.size() <= 120 && filename.ends_with(".md") &&
                         filename.find("..") == std::string::npos &&
                         std::all_of(filename.begin(), filename.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                    c == '-' || c == '.' || c == '_';
                         });
    if (!name_ok) return std::unexpected(std::string("Nom de fichier export invalide."));
    const std::string destination = trimmed(snapshot.destination);
    if (destination != "downloads" && destination != "app_data") {
        return std::unexpected(std::string("Destination export non autorisee."));
    }
    // The limit counts bytes, not characters, and content of exactly kMaxExportBytes is accepted.
    if (snapshot.content.empty() || snapshot.content.size() > kMaxExportBytes) {
        return std::unexpected(std::string("Contenu export absent ou trop volumineux."));
    }
    // Content is kept and hashed as received, without trimming, so the digest matches the stored
    // bytes exactly.
    return FrozenExportSnapshot{"markdown", filename, destination, snapshot.content,
                                core::sha256_hex(snapshot.content)};
}

// Out-of-range sizes are errors, whereas times are pulled into their range. An empty model list
// and a missing export are both accepted.
std::expected<CheckedLaneStart, std::string> parse_lane_start_request(const StartLocalActionLaneRequest& request) {
    if (request.schema != kLaneStartSchema) {
        return std::unexpected(std::string("Contrat de demarrage Action Lane invalide."));
    }
    CheckedLaneStart checked;
    checked.client_id = KVH_TRY(check_lane_identifier(request.client.id, "Identifiant client"));
    // Trimmed before it is cut, so leading blanks do not use up the character limit. A label of
    // blanks alone becomes empty and is refused below.
    checked.client_label =
        std::string(core::utf8_prefix(core::trim_unicode_white_space(request.client.label), kMaxClientLabelChars));
    if (checked.client_label.empty()) return std::unexpected(std::string("Libelle client requis."));
    if (request.allowed_models.size() > kMaxLaneModels) {
        return std::unexpected(std::string("Trop de modeles dans le snapshot Action Lane."));
    }
    for (const ActionModelSnapshot& entry : request.allowed_models) {
        std::string model = KVH_TRY(model_runtime::validate_ollama_model_name(entry.model));
        std::string runtime = KVH_TRY(normalize_lane_runtime(entry.runtime));
        if (!size_within(entry.estimated_download_gb, 2048))
            return std::unexpected(std::string("Taille estimee invalide."));
        if (!size_within(entry.estimated_upper_gb, 2048)) return std::unexpected(std::string("Taille haute invalide."));
        if (!size_within(entry.required_free_gb, 4096)) return std::unexpected(std::string("Espace requis invalide."));
        // Starts from a copy of the entry, so the members not replaced below, such as installed
        // and the sizes, pass through unchanged.
        ActionModelSnapshot kept = entry;
        kept.model = std::move(model);
        kept.runtime = std::move(runtime);
        // A given value is held between 5 and 180 seconds, so 1 becomes 5 and 600 becomes 180;
        // only a missing one takes the default.
        kept.benchmark_timeout_seconds = entry.benchmark_timeout_seconds
                                             ? std::clamp<std::uint64_t>(*entry.benchmark_timeout_seconds, 5, 180)
                                             : kDefaultBenchmarkTimeoutSeconds;
        std::string key = lane_model_key(kept.model, kept.runtime);
        // Tested before the insert so that a repeat is reported, not quietly ignored. Since
        // runtimes are already folded, one model listed under "linux" and "ollama" is a duplicate,
        // while "native" and "wsl" make two entries.
        if (checked.allowed_models.contains(key)) {
            return std::unexpected(std::string("Modele duplique dans le snapshot Action Lane."));
        }
        checked.allowed_models.emplace(std::move(key), std::move(kept));
    }
    if (request.export_snapshot) {
        checked.export_snapshot = KVH_TRY(check_export_snapshot(*request.export_snapshot));
    }
    // A given zero is raised to the minimum, not treated as missing.
    checked.ttl_seconds = request.ttl_seconds ? std::clamp(*request.ttl_seconds, kMinLaneTtlSeconds, kMaxLaneTtlSeconds)
                                              : kDefaultLaneTtlSeconds;
    return checked;
}

}  // namespace korvanta::action_lane
