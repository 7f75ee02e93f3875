/*
 * Covers the way from a requested path to an answer: percent-decoding, lookup in an asset table,
 * Brotli decoding, the content type and, for pages, the policy header. The Assets tests use small
 * tables that TestTable packs in memory, some with an entry whose bytes do not decode. The
 * EmbeddedAssets tests use the built-in table, compare it with the staged front-end folder and
 * recompute the script digests with OpenSSL. The helpers at the top make inputs and expected
 * values without going through the code under test.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app_context.hpp"

namespace korvanta::shell {
namespace {

namespace fs = std::filesystem;

// Packs one text for a table entry. The size variable works both ways: it gives the encoder the
// room available and comes back as the number of bytes written, to which the buffer is then cut.
std::string brotli(const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// Only a view: the string must outlive its use. A temporary passed here lasts until the end of the
// full expression, which is enough for a decode call written on the same line.
std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Builds a policy source from the digest. The 32 bytes of SHA-256 become 44 Base64 characters;
// with the 8 characters before them and the closing quote the result has 53, the length checked
// further down.
std::string sha256_source(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Deterministic bytes that Brotli cannot shrink much.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    // The start value of this xorshift generator must not be zero, because zero would be followed
    // by zeros for ever.
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";

// A table built in the test, with a corrupt entry among good ones.
class TestTable {
public:
    // Packs the files one after another into a single blob, and each entry records where its
    // packed bytes start, how many there are and the size of the raw text. Keys and hashes are
    // kept as plain pointers, so callers pass string literals.
    TestTable(std::vector<std::pair<const char*, std::string>> files, std::vector<const char*> hashes,
              const char* corrupt_key = nullptr)
        : hashes_(std::move(hashes)) {
        for (auto& [key, raw] : files) {
            std::string packed = brotli(raw);
            // The offset is the blob's length before the append, so the entry has to be made
            // first.
            entries_.push_back({key, blob_.size(), packed.size(), raw.size()});
            blob_ += packed;
        }
        // This entry has a valid place in the blob, but its bytes are no Brotli stream; lookup
        // finds the key and only decoding fails.
        if (corrupt_key != nullptr) {
            const std::string garbage = "\xff\xff\xff\xff not brotli at all";
            entries_.push_back({corrupt_key, blob_.size(), garbage.size(), 10});
            blob_ += garbage;
        }
        // The pointers are taken last, once the blob and the entries have stopped growing; an
        // earlier pointer would dangle after a reallocation.
        table_ = {reinterpret_cast<const unsigned char*>(blob_.data()),
                  entries_.data(),
                  entries_.size(),
                  hashes_.data(),
                  hashes_.size(),
                  0};
    }
    const AssetTable& table() const { return table_; }

private:
    std::string blob_;
    std::vector<AssetEntry> entries_;
    std::vector<const char*> hashes_;
    // Points into the members above, so a TestTable has to stay where it was built. Returning one
    // from sample_table keeps to this, since C++17 constructs the returned object directly in the
    // caller's variable.
    AssetTable table_{};
};

const char* const kHashA = "'sha256-AAAA'";
const char* const kHashB = "'sha256-BBBB'";

// The keys are chosen for the lookup rules: a folder with its own index page, a space and an
// accent that arrive escaped, and the same image bytes under a known and an unknown extension.
TestTable sample_table() {
    return TestTable({{"/index.html", "<!doctype html><p>page</p>"},
                      {"/app.js", "console.log('app');"},
                      {"/docs/index.html", "<p>docs</p>"},
                      {"/a b.js", "space"},
                      {"/caf\xC3\xA9.css", "accent"},
                      {"/assets/pic.png", kPng},
                      {"/assets/pic.bin", kPng},
                      {"/data.json", "{}"},
                      {"/logo.svg", "<svg/>"}},
                     {kHashA, kHashB}, "/broken.js");
}

// A trailing slash is ignored and a missing leading one is supplied. A path may also match with an
// ending added: "/docs/index" finds "/docs/index.html", and so does "/docs". When nothing matches,
// the page document is the answer, with its own type and policy.
TEST(Assets, RequestResolutionTable) {
    TestTable fixture = sample_table();
    const std::string page = "<!doctype html><p>page</p>";
    struct Case {
        const char* path;
        std::string body;
        const char* type;
        bool csp;
    };
    const Case cases[] = {
        {"", page, "text/html", true},
        {"/", page, "text/html", true},
        {"/index", page, "text/html", true},
        {"/index.html", page, "text/html", true},
        {"/index.html/", page, "text/html", true},
        {"/docs", "<p>docs</p>", "text/html", true},
        {"/docs/", "<p>docs</p>", "text/html", true},
        {"/docs/index", "<p>docs</p>", "text/html", true},
        {"/no-such-folder", page, "text/html", true},
        {"/missing.js", page, "text/html", true},  // the page document, typed as what is served
        {"/broken.js", page, "text/html", true},   // corrupt entry counts as absent
        {"/app.js", "console.log('app');", "text/javascript", false},
        {"/app.js/", "console.log('app');", "text/javascript", false},
        {"app.js", "console.log('app');", "text/javascript", false},
        {"/%61pp.js", "console.log('app');", "text/javascript", false},
        {"/a%20b.js", "space", "text/javascript", false},
        {"/caf%C3%A9.css", "accent", "text/css", false},
        {"/caf%c3%a9.css", "accent", "text/css", false},
        {"/caf%E9.css", page, "text/html", true},  // invalid UTF-8 becomes U+FFFD: no such key
        {"/assets/pic.png", kPng, "image/png", false},
        {"/assets/pic.bin", kPng, "image/png", false},  // by signature
        {"/data.json", "{}", "application/json", false},
        {"/logo.svg", "<svg/>", "image/svg+xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = serve_asset_request(fixture.table(), c.path);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->content_type, c.type);
        // Only the HTML answers carry a policy; scripts, styles, images and data come without one.
        EXPECT_EQ(response->csp.has_value(), c.csp);
        if (c.csp) {
            EXPECT_EQ(*response->csp, std::string(kContentSecurityPolicy) + " " + kHashA + " " + kHashB);
        }
    }
}

TEST(Assets, WithoutPageDocumentUnknownPathFails) {
    // The page document itself is the corrupt entry here, so the fallback for unknown paths has
    // nothing to serve.
    TestTable fixture({{"/app.js", "x"}}, {}, "/index.html");
    EXPECT_FALSE(serve_asset_request(fixture.table(), "/nope").has_value());
    EXPECT_FALSE(serve_asset_request(fixture.table(), "/").has_value());  // corrupt page counts as absent
    EXPECT_TRUE(serve_asset_request(fixture.table(), "/app.js").has_value());
}

// read_asset takes the key as it stands: no slash is added, letter case counts, and a key that is
// not found gives nullopt instead of the page document.
TEST(Assets, ReadAssetExactKeyOnly) {
    TestTable fixture = sample_table();
    EXPECT_EQ(read_asset(fixture.table(), "/app.js"), "console.log('app');");
    EXPECT_FALSE(read_asset(fixture.table(), "app.js").has_value());
    EXPECT_FALSE(read_asset(fixture.table(), "/APP.JS").has_value());
    EXPECT_FALSE(read_asset(fixture.table(), "/broken.js").has_value());
    EXPECT_EQ(page_hashes(fixture.table(), "/index.html"), (std::vector<std::string>{kHashA, kHashB}));
    // A key that is not in the table gets the same list, as the hashes are held for the table and
    // not for each page.
    EXPECT_EQ(page_hashes(fixture.table(), "/unknown.html"), (std::vector<std::string>{kHashA, kHashB}));
}

TEST(Assets, BrotliDecodeStreamsAndRejectsBadInput) {
    // Larger than the work buffers in both directions.
    const std::string big = noise(50000) + std::string(200000, 'z');
    const std::string packed = brotli(big);
    // The noise keeps the packed form above 12288 bytes, while the long run of one letter packs to
    // very little and makes the output far longer than the input.
    ASSERT_GT(packed.size(), 3 * 4096u);
    EXPECT_EQ(brotli_decode(bytes_of(packed)), big);
    // An empty text still packs to a few bytes and decodes to an empty string, a success that
    // differs from the nullopt for no input at all.
    EXPECT_EQ(brotli_decode(bytes_of(brotli(""))), "");

    EXPECT_FALSE(brotli_decode(bytes_of("\xff\xff\xff\xff garbage")).has_value());
    EXPECT_FALSE(brotli_decode({}).has_value());
    EXPECT_FALSE(brotli_decode(bytes_of(packed.substr(0, packed.size() - 7))).has_value());  // truncated
    EXPECT_FALSE(brotli_decode(bytes_of(packed + "tail")).has_value());                      // trailing bytes
}

// Escapes are turned into bytes first and the result is then checked as UTF-8. A sequence that
// began well but was cut short gives one U+FFFD: E2 82 is a valid start. In ED A0 80 the second
// byte may not follow ED, so each of the three bytes is replaced on its own.
TEST(Assets, PercentDecodingReplacesInvalidUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<const char*, std::string> cases[] = {
        {"/a%20b", "/a b"},
        {"%C3%A9", "\xC3\xA9"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%FF", fffd},
        {"%C3", fffd},
        {"%E2%82", fffd},  // truncated sequence: one replacement
        {"%E2%82x", fffd + "x"},
        {"%ED%A0%80", fffd + fffd + fffd},            // surrogate
        {"%C0%AF", fffd + fffd},                      // overlong
        {"%F4%90%80%80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"%zz%4", "%zz%4"},                           // malformed escapes stay
        {"100%", "100%"},
        {"%2F", "/"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(percent_decode_lossy(in), out);
    }
}

TEST(Assets, ContentTypeSignaturesBeforeExtension) {
    // Two samples contain zero bytes, so their lengths (16 and 6) are given; built from the
    // pointer alone, the strings would stop at the first zero. All are asked for under a .css key,
    // which the signature must override.
    const std::pair<std::string, std::string> by_bytes[] = {
        {kPng, "image/png"},
        {"\xFF\xD8\xFF\xE0xx", "image/jpeg"},
        {"GIF89a..", "image/gif"},
        {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
        {std::string("\x00\x00\x01\x00\x01\x00", 6), "image/x-icon"},
    };
    for (const auto& [bytes, type] : by_bytes) EXPECT_EQ(content_type_for(bytes, "/x.css"), type);
    // The extension is compared without regard to case. In the last check the only dot belongs to
    // the folder name, so the file has no extension and gets the general binary type.
    EXPECT_EQ(content_type_for("body{}", "/x.CSS"), "text/css");
    EXPECT_EQ(content_type_for("x", "/x.mjs"), "text/javascript");
    EXPECT_EQ(content_type_for("x", "/dir.d/file"), "application/octet-stream");
}

// The table generated from ui/: the same files as the staged front end,
// each script hash the digest of the bytes served.
TEST(EmbeddedAssets, MatchesStagedFrontEndAndHashesServedBytes) {
    const AssetTable& table = embedded_assets();
    const fs::path staged = fs::path(KVH_BIN_DIR).parent_path() / "frontend";
    ASSERT_TRUE(fs::is_directory(staged)) << staged;

    // Collecting both sides as sets lets one comparison catch a file missing from the table as
    // well as a key with no file behind it.
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(staged)) {
        if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), staged).generic_string());
    }
    std::set<std::string> in_table;
    std::vector<std::string> script_keys;
    for (std::size_t i = 0; i < table.count; ++i) {
        const std::string key = table.entries[i].key;
        in_table.insert(key);
        if (key.ends_with(".js")) script_keys.push_back(key);
        auto bytes = read_asset(key);
        ASSERT_TRUE(bytes.has_value()) << key;
        // The leading slash is removed because joining a path with an absolute one would discard
        // the staged folder.
        EXPECT_EQ(*bytes, read_file(staged / key.substr(1))) << key;
    }
    EXPECT_EQ(in_table, on_disk);
    EXPECT_TRUE(in_table.contains("/index.html"));
    EXPECT_TRUE(in_table.contains("/app.js"));
    EXPECT_TRUE(in_table.contains("/styles.css"));

    // The table stores its script hashes in the sorted order of the keys; sorting here lets index
    // i mean the same script on both sides.
    std::sort(script_keys.begin(), script_keys.end());
    // Fatal on purpose, as the loop below reads script_hashes by the index of script_keys.
    ASSERT_EQ(table.script_hash_count, script_keys.size());
    auto page = serve_asset_request("/");
    ASSERT_TRUE(page.has_value());
    ASSERT_TRUE(page->csp.has_value());
    EXPECT_EQ(*page->csp, csp_header_for_page("/index.html"));
    for (std::size_t i = 0; i < script_keys.size(); ++i) {
        auto served = serve_asset_request(script_keys[i]);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->content_type, "text/javascript");
        EXPECT_FALSE(served->csp.has_value());
        // The digest is taken over the body as served, since a browser hashes the bytes it
        // receives and refuses a script whose hash is not listed.
        const std::string source = sha256_source(served->body);
        EXPECT_EQ(table.script_hashes[i], source) << script_keys[i];
        EXPECT_EQ(source.size(), 53u);
        EXPECT_NE(page->csp->find(source), std::string::npos) << script_keys[i];
    }
    const std::string script_src = page->csp->substr(page->csp->find("script-src"));
    EXPECT_EQ(script_src.find(';'), std::string::npos);  // hashes sit in the last directive
}

TEST(EmbeddedAssets, PageHasNoInlineScriptOrHandler) {
    auto page = read_asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->find("<html lang=\"fr\""), std::string::npos);
    EXPECT_NE(page->find("src=\"./app.js\""), std::string::npos);
    // Every script element has a src; no tag carries an event-handler attribute.
    for (std::size_t open = page->find('<'); open != std::string::npos; open = page->find('<', open + 1)) {
        // A tag is taken to end at the next '>', so markup with that character inside an attribute
        // value would be cut short here.
        std::size_t close = page->find('>', open);
        ASSERT_NE(close, std::string::npos);
        std::string tag = page->substr(open, close - open);
        // Tag and attribute names ignore case in HTML. The cast to unsigned char is needed because
        // tolower is undefined for negative values.
        for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tag.starts_with("<script")) {
            EXPECT_NE(tag.find(" src="), std::string::npos) << tag;
        }
        // An event handler is a space, "on", at least one letter and then '='. For " onclick=" the
        // scan starts at the c and stops at the '='; the word "on" followed by a space has no
        // letter after it and passes.
        for (std::size_t at = tag.find(" on"); at != std::string::npos; at = tag.find(" on", at + 1)) {
            std::size_t end = at + 3;
            while (end < tag.size() && std::isalpha(static_cast<unsigned char>(tag[end]))) ++end;
            EXPECT_FALSE(end > at + 3 && end < tag.size() && tag[end] == '=') << tag;
        }
    }
}

}  // namespace
}  // namespace korvanta::shell
