#include "core/external_links.hpp"

#include "core/atomic_file.hpp"
#include "core/json_records.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace korvanta::core {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence at text[i]; len 0 when malformed.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    len = 0;
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) {
        return 0;
    }
    char32_t c = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    len = n;
    return c;
}

// Valid UTF-8 is kept; each malformed byte becomes U+FFFD.
std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        char32_t c = decode_at(text, i, len);
        bool valid = len > 0 && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF &&
                     !(len == 2 && c < 0x80) && !(len == 3 && c < 0x800) && !(len == 4 && c < 0x10000);
        if (valid) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool starts_with_after(std::string_view url, std::string_view origin, std::string_view rest) {
    return url.size() >= origin.size() + rest.size() && url.starts_with(origin) &&
           url.substr(origin.size()).starts_with(rest);
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t len = 0;
        char32_t c = decode_at(text, 0, len);
        if (len == 0 || !is_white_space(c)) {
            break;
        }
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               text.size() - start < 4) {
            --start;
        }
        std::size_t len = 0;
        char32_t c = decode_at(text, start, len);
        if (len != text.size() - start || !is_white_space(c)) {
            break;
        }
        text.remove_suffix(len);
    }
    return text;
}

bool is_runtime_release_url(std::string_view url) {
    for (std::string_view page : {kOllamaReleasesPage, kLlamaCppReleasesPage}) {
        if (url == page) {
            return true;
        }
        if (!starts_with_after(url, page, "/tag/")) {
            continue;
        }
        std::string_view tag = url.substr(page.size() + 5);
        if (tag.empty() || tag.size() > 120 || tag.find("..") != std::string_view::npos) {
            return false;
        }
        return std::all_of(tag.begin(), tag.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '-' || c == '.' || c == '_';
        });
    }
    return false;
}

bool is_external_url_allowed(std::string_view url) {
    if (url == kMakerSiteOrigin || starts_with_after(url, kMakerSiteOrigin, "/")) {
        return true;
    }
    if (url == kOllamaDownloadPage || starts_with_after(url, kOllamaDownloadPage, "?")) {
        return true;
    }
    if (starts_with_after(url, kComfyDocsOrigin, "/installation/")) {
        return true;
    }
    for (std::string_view origin : {kNvidiaOrigin, kAmdOrigin, kIntelOrigin}) {
        if (starts_with_after(url, origin, "/")) {
            return true;
        }
    }
    return is_runtime_release_url(url);
}

std::expected<void, std::string> open_url(const std::string& url) {
    platform::ProcessCommand command;
    command.program = "rundll32";
    command.args = {"url.dll,FileProtocolHandler", url};
    if (auto started = platform::start_detached(command); !started) {
        return std::unexpected("Impossible d'ouvrir le navigateur: " + started.error());
    }
    return {};
}

std::expected<void, std::string> open_external_url(std::string_view url) {
    std::string_view trimmed = trim_unicode_white_space(url);
    if (!is_external_url_allowed(trimmed)) {
        return std::unexpected(std::string("URL externe refusee."));
    }
    return open_url(std::string(trimmed));
}

std::expected<std::string, std::string> write_windows_recipe_file(
    std::string_view content, const std::optional<std::filesystem::path>& folder) {
    if (trim_unicode_white_space(content).empty()) {
        return std::unexpected(std::string("Recette vide."));
    }
    if (auto parsed = parse_json_value(content); !parsed) {
        return std::unexpected("Recette JSON invalide: " + parsed.error());
    }
    std::filesystem::path dir;
    if (folder) {
        dir = *folder;
    } else {
        auto exe = platform::executable_path();
        if (!exe) {
            return std::unexpected("Impossible de localiser l'executable: " + exe.error());
        }
        dir = exe->parent_path();
    }
    if (dir.empty()) {
        return std::unexpected(std::string("Dossier executable introuvable."));
    }
    auto path = dir / std::string(kRecipeFileName);
    if (auto written = write_file_atomic(path, content); !written) {
        return std::unexpected("Impossible d'ecrire RECETTE-RESULTAT.json: " + written.error());
    }
    return utf8_lossy(path.string());
}

}  // namespace korvanta::core
