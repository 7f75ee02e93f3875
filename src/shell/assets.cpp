/*
 * Finds embedded files by key, unpacks them with Brotli and answers page requests with a body, a
 * content type and, for HTML, a security policy. A request path is decoded and turned into
 * candidate keys, and the first that read_asset can unpack is served. The overloads without a
 * table argument use the embedded one.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/text.hpp"
#include "shell/content_policy.hpp"

namespace korvanta::shell {

namespace {

constexpr std::size_t kWorkBufferSize = 4096;

// Compares keys exactly, case and leading slash included, and returns the first match.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
    for (std::size_t i = 0; i < table.count; ++i) {
        if (key == table.entries[i].key) return &table.entries[i];
    }
    return nullptr;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The folder part is cut off first, so a dot in "/v1.2/readme" does not count. A name that only
// starts with a dot, such as ".config", has no extension.
std::string_view extension_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace

// Accepts exactly one complete stream: damaged, cut-off or over-long input gives nullopt, never
// partial output.
std::optional<std::string> brotli_decode(std::span<const unsigned char> packed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(packed.size());
    std::uint8_t out_buffer[kWorkBufferSize];
    std::size_t consumed = 0;
    const std::uint8_t* next_in = nullptr;
    std::size_t avail_in = 0;
    for (;;) {
        // New input is handed over only when the decoder has used up the last piece, since it
        // moves next_in and avail_in itself. For 10,000 packed bytes the pieces are 4096, 4096 and
        // 1808.
        if (avail_in == 0 && consumed < packed.size()) {
            avail_in = std::min(kWorkBufferSize, packed.size() - consumed);
            next_in = packed.data() + consumed;
            consumed += avail_in;
        }
        std::uint8_t* next_out = out_buffer;
        std::size_t avail_out = sizeof out_buffer;
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Output is saved before the result is looked at, because the final call can both produce
        // bytes and report success. What was written is the buffer size less what is left.
        out.append(reinterpret_cast<const char*>(out_buffer), sizeof out_buffer - avail_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (avail_in != 0 || consumed != packed.size()) return std::nullopt;  // trailing bytes
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (avail_in == 0 && consumed == packed.size()) return std::nullopt;  // truncated
                break;
            // The next turn offers an emptied buffer and keeps the input position.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
            default: return std::nullopt;
        }
    }
}

// An unknown key, a damaged entry and a size that differs from the recorded one all give nullopt,
// so a caller cannot tell them apart.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key) {
    const AssetEntry* entry = find_entry(table, key);
    if (entry == nullptr) return std::nullopt;
    auto decoded = brotli_decode({table.blob + entry->offset, entry->packed_size});
    if (!decoded || decoded->size() != entry->raw_size) return std::nullopt;
    return decoded;
}

std::optional<std::string> read_asset(std::string_view key) { return read_asset(embedded_assets(), key); }

std::vector<std::string> page_hashes(const AssetTable& table, std::string_view /*key*/) {
    // No page of ours carries inline scripts: only the global hashes.
    std::vector<std::string> hashes;
    hashes.reserve(table.script_hash_count);
    for (std::size_t i = 0; i < table.script_hash_count; ++i) hashes.emplace_back(table.script_hashes[i]);
    return hashes;
}

std::vector<std::string> page_hashes(std::string_view key) { return page_hashes(embedded_assets(), key); }

std::string utf8_lossy(std::string_view bytes) { return core::utf8_lossy(bytes); }

// Decodes once, from left to right: "%41" becomes "A" and "%2541" becomes "%41". An incomplete or
// non-hex escape such as "%4" or "%zz" stays as written.
std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    // The UTF-8 repair waits until all bytes are joined, because a character such as "%C3%A9" is
    // spread over several escapes.
    return utf8_lossy(bytes);
}

// Leading bytes outrank the name, so PNG data stored under a ".svg" key is still sent as
// image/png. The extension decides only when no signature matches.
std::string content_type_for(std::string_view bytes, std::string_view path) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    // RIFF is a container shared with other formats, so the name at bytes 8 to 11 must match too.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    // The explicit length is needed: the literal starts with a zero byte, so without it the view
    // would be empty and match everything.
    if (bytes.starts_with(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    const std::string ext = core::ascii_lower(extension_of(path));
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "css") return "text/css";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "txt") return "text/plain";
    return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset_request(const AssetTable& table, std::string_view request_path) {
    // Removes one slash at most, so "/docs/" and "/docs" lead to the same keys, and "/" becomes
    // empty and then the index page.
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode_lossy(request_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // The order sets priority: for "docs", the exact file, then "/docs.html", then
    // "/docs/index.html". The last entry means an unknown path receives the main page, so nullopt
    // is left for when that cannot be read either.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const std::string& key : candidates) {
        auto bytes = read_asset(table, key);
        if (!bytes) continue;
        AssetResponse response;
        response.content_type = content_type_for(*bytes, key);
        // Only HTML carries a policy, and its body is made valid UTF-8; other content is passed on
        // byte for byte.
        if (key.ends_with(".html")) {
            response.body = utf8_lossy(*bytes);
            response.csp = csp_with_script_hashes(kContentSecurityPolicy, page_hashes(table, key));
        } else {
            response.body = std::move(*bytes);
        }
        return response;
    }
    return std::nullopt;
}

std::optional<AssetResponse> serve_asset_request(std::string_view request_path) {
    return serve_asset_request(embedded_assets(), request_path);
}

}  // namespace korvanta::shell
