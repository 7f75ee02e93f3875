#pragma once
// The embedded front end: every file of the front-end folder, Brotli-
// compressed at build time, with the CSP hash source of each script.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::shell {

struct AssetEntry {
    const char* key;  // "/index.html", "/vendor/qrcode-generator.js"
    std::size_t offset;
    std::size_t packed_size;
    std::size_t raw_size;
};

struct AssetTable {
    const unsigned char* blob;
    const AssetEntry* entries;
    std::size_t count;
    const char* const* script_hashes;  // "'sha256-...'" in key order
    std::size_t script_hash_count;
    std::size_t raw_total;
};

// The table generated from the front-end folder by kvh_embed.
const AssetTable& embedded_assets();

// Brotli-decodes one stored entry, streaming through 4096-byte work buffers;
// nullopt on any decoding error, a truncated stream or trailing bytes.
std::optional<std::string> brotli_decode(std::span<const unsigned char> packed);

// The decoded bytes of the entry with this exact key; nullopt when the key
// is absent or its bytes do not decode to the recorded size. Nothing is
// cached: each call decodes afresh.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key);
std::optional<std::string> read_asset(std::string_view key);

// The script-src hash sources for an HTML page: every script file's hash,
// then the page's own inline-script hashes (our page has none).
std::vector<std::string> page_hashes(const AssetTable& table, std::string_view key);
std::vector<std::string> page_hashes(std::string_view key);

// Text with every invalid UTF-8 sequence replaced by U+FFFD (maximal
// subparts, as browsers decode).
std::string utf8_lossy(std::string_view bytes);

// %XX escapes decoded (a malformed escape stays as written), then made
// valid UTF-8 with utf8_lossy.
std::string percent_decode_lossy(std::string_view text);

// Content type from the bytes' signature (PNG, JPEG, GIF, WebP, ICO), else
// from the extension of `path`; "application/octet-stream" when unknown.
std::string content_type_for(std::string_view bytes, std::string_view path);

struct AssetResponse {
    std::string body;
    std::string content_type;
    std::optional<std::string> csp;  // only for HTML pages
};

// Answers a request path of the page's origin: one trailing "/" removed,
// percent-decoded, then the first entry of path, path + ".html",
// path + "/index.html", "index.html". nullopt when none exists. The
// content type follows the entry served, so a missing script answered with
// the page document is typed text/html.
std::optional<AssetResponse> serve_asset_request(const AssetTable& table, std::string_view request_path);
std::optional<AssetResponse> serve_asset_request(std::string_view request_path);

}  // namespace korvanta::shell
