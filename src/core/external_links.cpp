/*
 * Decides which outside addresses may be opened, passes the accepted ones to the system's URL
 * handler, and stores the page's recipe as a file. open_external_url trims the text, tests it
 * against the allow-list and gives that same trimmed text to open_url, which checks nothing
 * itself. write_windows_recipe_file validates the whole content before it touches the disk.
 * Failures are returned as texts, with a French prefix saying which step failed.
 */
#include "core/external_links.hpp"

#include <algorithm>

#include "core/app_paths.hpp"
#include "core/atomic_file.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace korvanta::core {
namespace {

// True when url begins with origin directly followed by rest. With "/" as rest, an origin followed
// by ".example/" fails, so a longer host name that merely begins like an allowed one is not
// accepted. The size test also keeps substr within range.
bool starts_with_after(std::string_view url, std::string_view origin, std::string_view rest) {
    return url.size() >= origin.size() + rest.size() && url.starts_with(origin) &&
           url.substr(origin.size()).starts_with(rest);
}

// The members of the page's beta recipe, in the order it writes them.
const std::vector<std::string_view> kRecipeKeys = {
    "ok",          "tested_at",      "tester",        "machine",          "app_version",        "release_channel",
    "platform",    "build_id",       "release_freshness_ok", "native_flow", "second_model",      "report",
    "public_release", "machine_evidence", "benchmark_evidence", "notes"};

// The recipe is one object of exactly those members, `ok` a boolean.
std::expected<void, std::string> check_recipe_shape(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type_text(value, "the recipe object"));
    for (const auto& [key, member] : value.items()) {
        // Unknown members are looked for before missing ones, so a misspelled member is reported
        // under the name it was given.
        if (std::find(kRecipeKeys.begin(), kRecipeKeys.end(), key) == kRecipeKeys.end()) {
            return std::unexpected(unknown_field_text(key, kRecipeKeys));
        }
    }
    for (std::string_view key : kRecipeKeys) {
        if (!value.contains(key)) return std::unexpected(missing_field_text(key));
    }
    // Reading a const JSON object with [] requires the key to exist; the loop above has
    // established that.
    if (!value["ok"].is_boolean()) return std::unexpected(invalid_type_text(value["ok"], "a boolean"));
    return {};
}

}  // namespace

bool is_runtime_release_url(std::string_view url) {
    for (std::string_view page : {kOllamaReleasesPage, kLlamaCppReleasesPage}) {
        if (url == page) {
            return true;
        }
        if (!starts_with_after(url, page, "/tag/")) {
            continue;
        }
        // 5 is the length of "/tag/", already matched above, so substr stays in range and gives an
        // empty tag when nothing follows.
        std::string_view tag = url.substr(page.size() + 5);
        if (tag.empty() || tag.size() > 120 || tag.find("..") != std::string_view::npos) {
            return false;
        }
        // Leaving out '/', '?', '#' and '%' keeps the tag a single path segment, with no query,
        // fragment or escaped character.
        return std::all_of(tag.begin(), tag.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                   c == '.' || c == '_';
        });
    }
    return false;
}

bool is_external_url_allowed(std::string_view url) {
    // A control character would let the opened text differ from the one
    // checked here (a line break or NUL cut by the handler).
    if (std::any_of(url.begin(), url.end(), [](char c) {
            // Without the cast, a signed char would make UTF-8 bytes negative, and they would be
            // taken for control characters.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        })) {
        return false;
    }
    if (url == kMakerSiteOrigin || starts_with_after(url, kMakerSiteOrigin, "/")) {
        return true;
    }
    // Only a query may follow this page; a further path such as "/x" is refused.
    if (url == kOllamaDownloadPage || starts_with_after(url, kOllamaDownloadPage, "?")) {
        return true;
    }
    if (starts_with_after(url, kComfyDocsOrigin, "/installation/")) {
        return true;
    }
    // These origins need at least the "/" after the host; the bare origin is refused.
    for (std::string_view origin : {kNvidiaOrigin, kAmdOrigin, kIntelOrigin}) {
        if (starts_with_after(url, origin, "/")) {
            return true;
        }
    }
    return is_runtime_release_url(url);
}

// Starts rundll32, which calls the handler in url.dll. Success means that the program started, not
// that a page was shown. Text from outside has to go through open_external_url, where the
// allow-list is applied.
std::expected<void, std::string> open_url(const std::string& url) {
    platform::ProcessCommand command;
    command.program = "rundll32";
    command.args = {"url.dll,FileProtocolHandler", url};
    KVH_TRY_PREFIXED("Impossible d'ouvrir le navigateur: ", start_detached_program(command));
    return {};
}

std::expected<void, std::string> open_external_url(std::string_view url) {
    std::string_view trimmed = trim_unicode_white_space(url);
    if (!is_external_url_allowed(trimmed)) {
        return std::unexpected(std::string("URL externe refusee."));
    }
    return open_url(std::string(trimmed));
}

std::expected<std::string, std::string> write_windows_recipe_file(std::string_view content,
                                                                  const std::optional<std::filesystem::path>& folder) {
    // Blank content gets its own message instead of a JSON parser error.
    if (trim_unicode_white_space(content).empty()) {
        return std::unexpected(std::string("Recette vide."));
    }
    auto parsed = KVH_TRY_PREFIXED("Recette JSON invalide: ", parse_json_strict(content));
    KVH_TRY_PREFIXED("Recette JSON invalide: ", check_recipe_shape(parsed));
    // On Linux the program's folder is not the person's to write: the
    // recipe goes to the application data folder.
    const std::filesystem::path dir = folder ? *folder : app_data_dir();
    // Joining an empty folder with the file name would give a relative path, and the recipe would
    // land in the current directory.
    if (dir.empty()) {
        return std::unexpected(std::string("Dossier executable introuvable."));
    }
    // Only the default folder is created here, not one chosen by the caller.
    if (!folder) {
        KVH_TRY_PREFIXED("Impossible d'ecrire RECETTE-RESULTAT.json: ", ensure_dir(dir));
    }
    auto path = dir / std::string(kRecipeFileName);
    // A crash during an earlier write may have left its temporary file here.
    remove_stale_temp_files(path);
    // Writes content rather than a dump of parsed, which keeps the spacing and member order the
    // page sent.
    KVH_TRY_PREFIXED("Impossible d'ecrire RECETTE-RESULTAT.json: ",
                     write_file_atomic(path, content, {.in_place_when_folder_refuses = true}));
    return utf8_lossy_per_byte(path.string());
}

}  // namespace korvanta::core
