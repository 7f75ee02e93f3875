/*
 * Turns bytes into hex and SHA-256 text, checks digest text and the exact member sets of JSON
 * objects, and defines the orders in which records are sorted. The public functions are thin: both
 * hash overloads end in sha256_of, the overloads for the two JSON types share one template per
 * check, and each sort hands a "before" comparison to a stable sort template in the header.
 * Refused member sets come back as French texts in std::expected. Nothing is remembered between
 * calls; the one static is a constant null JSON value.
 */
#include "core/document_checks.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json_records.hpp"
#include "platform/system.hpp"

namespace korvanta::core {
namespace {

// Hashes in one call and returns 64 hex characters. Failure is an empty string, which
// is_hex_digest refuses, so it cannot pass for a digest.
std::string sha256_of(const void* data, std::size_t size) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    // EVP_Digest stores the real length in len; the buffer is sized for OpenSSL's largest digest,
    // so only the first len bytes are turned into hex.
    if (EVP_Digest(data, size, md.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32) return {};
    std::string hex;
    push_hex_bytes(std::span<const std::uint8_t>(md.data(), len), hex);
    return hex;
}

// Explicit ranges keep the answer independent of the locale, and a byte outside ASCII falls in
// none of them, whether char is signed or not.
bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_hex_digit(char c) { return is_lower_hex_digit(c) || (c >= 'A' && c <= 'F'); }

// Works on unsigned values so that UTF-8 bytes sort after ASCII even where char is signed. 'A'
// (65) becomes 'a' (97); bytes from 0x80 up are unchanged, so "É" and "é" stay different.
unsigned char lower_ascii_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Three-way comparison of the ASCII-lower-cased bytes.
int caseless_compare(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = lower_ascii_byte(a[i]);
        const unsigned char y = lower_ascii_byte(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // The common part is equal here, so length decides: "Ab" against "abC" compares two bytes,
    // then 2 < 3 gives -1. Zero means equal apart from ASCII case.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A template because json and ordered_json are distinct types that offer the same members used
// here.
template <class J>
std::expected<void, std::string> exact_fields(const J& value, std::span<const std::string_view> names,
                                              std::string_view label) {
    if (!value.is_object()) return std::unexpected("Objet " + std::string(label) + " absent.");
    // Keys are unique, so "every key is expected" plus "as many keys as
    // distinct names" means the two sets are equal.
    std::size_t distinct = 0;
    // A name counts only at its first position: {"a", "b", "a"} gives 2. Counting repeats would
    // refuse an object that holds exactly a and b.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) ==
            names.begin() + static_cast<std::ptrdiff_t>(i)) {
            ++distinct;
        }
    }
    // Both tests are needed: with names a and b, {"a"} fails on the count, while {"a", "x"} passes
    // it and fails on the key x.
    bool same = value.size() == distinct;
    for (auto it = value.begin(); same && it != value.end(); ++it) {
        same = std::find(names.begin(), names.end(), std::string_view(it.key())) != names.end();
    }
    if (!same) return std::unexpected("Champs " + std::string(label) + " inattendus.");
    return {};
}

template <class J>
bool array_contains(const J& array, std::string_view text) {
    if (!array.is_array()) return false;
    for (const J& e : array) {
        // is_string has to come first, since get_ref throws on an element of another type. The
        // reference avoids copying each string.
        if (e.is_string() && e.template get_ref<const std::string&>() == text) return true;
    }
    return false;
}

}  // namespace

void push_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out) {
    platform::append_hex(bytes.data(), bytes.size(), out);
}

// The length comes from the view, so NUL bytes inside the text are converted like the others.
void push_hex_bytes(std::string_view bytes, std::string& out) {
    push_hex_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out);
}

std::string sha256_hex(std::string_view bytes) { return sha256_of(bytes.data(), bytes.size()); }
std::string sha256_hex(std::span<const std::uint8_t> bytes) { return sha256_of(bytes.data(), bytes.size()); }

// The length test comes before the letters: 64 digits stand for 32 bytes. A digest containing 'A'
// passes with HexCase::any and fails with HexCase::lower.
bool is_hex_digest(std::optional<std::string_view> text, HexCase letters) {
    if (!text || text->size() != 64) return false;
    return letters == HexCase::lower ? std::ranges::all_of(*text, is_lower_hex_digit)
                                     : std::ranges::all_of(*text, is_hex_digit);
}

std::optional<std::string_view> hex_digest_of(std::optional<std::string_view> text, HexCase letters) {
    if (!is_hex_digest(text, letters)) return std::nullopt;
    return text;
}

// The order of the tests matters: the pointer is checked before it is followed, and the type
// before get_ref, which would throw on a number or null.
bool json_is_hex_digest(const nlohmann::json* value, HexCase letters) {
    return value != nullptr && value->is_string() && is_hex_digest(value->get_ref<const std::string&>(), letters);
}

// CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be refused
// first. Two empty texts are equal without calling it, as their data pointers may be null.
bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<void, std::string> require_exact_fields(const nlohmann::json& value,
                                                      std::span<const std::string_view> names, std::string_view label) {
    return exact_fields(value, names, label);
}
std::expected<void, std::string> require_exact_fields(const nlohmann::json& value,
                                                      std::initializer_list<std::string_view> names,
                                                      std::string_view label) {
    // The span only borrows the caller's list, which lives until the call ends; it must not be
    // kept beyond that.
    return exact_fields(value, std::span(names.begin(), names.size()), label);
}
std::expected<void, std::string> require_exact_fields(const nlohmann::ordered_json& value,
                                                      std::span<const std::string_view> names, std::string_view label) {
    return exact_fields(value, names, label);
}
std::expected<void, std::string> require_exact_fields(const nlohmann::ordered_json& value,
                                                      std::initializer_list<std::string_view> names,
                                                      std::string_view label) {
    return exact_fields(value, std::span(names.begin(), names.size()), label);
}

std::expected<void, std::string> require_exact_fields_at(const nlohmann::json& document,
                                                         std::span<const ExactFields> objects) {
    // Stands in for an object the pointer does not reach. A null is not an object, so exact_fields
    // answers with its "absent" text and no separate case is needed.
    static const nlohmann::json absent;
    for (const ExactFields& object : objects) {
        const nlohmann::json* value = json_at(document, object.pointer);
        if (auto held = exact_fields(value != nullptr ? *value : absent, object.names, object.label); !held) {
            // Later entries are not checked after a refusal, so the order of objects decides which
            // error is reported.
            return held;
        }
    }
    return {};
}

bool json_array_contains_str(const nlohmann::json& array, std::string_view text) { return array_contains(array, text); }
bool json_array_contains_str(const nlohmann::ordered_json& array, std::string_view text) {
    return array_contains(array, text);
}

// Score 5 with id "b" comes before score 3 with id "a"; at equal scores, "a" comes before "b". Two
// equal pairs give false both ways, as std::stable_sort requires of a comparison.
bool score_then_id_before(std::int64_t score_a, std::string_view id_a, std::int64_t score_b, std::string_view id_b) {
    if (score_a != score_b) return score_a > score_b;
    return id_a < id_b;  // char_traits<char> compares as unsigned bytes
}

bool caseless_name_before(std::string_view a, std::string_view b) { return caseless_compare(a, b) < 0; }

// Only the name ignores case. Folder "B" comes before folder "a" (66 < 97), but within one folder
// the name "a" comes before "B".
bool folder_then_caseless_name_before(std::string_view folder_a, std::string_view name_a, std::string_view folder_b,
                                      std::string_view name_b) {
    if (folder_a != folder_b) return folder_a < folder_b;
    return caseless_compare(name_a, name_b) < 0;
}

// The three-argument call picks the header's template, not this function again. Without the
// explicit string_view return type, the id accessor would copy the string at each comparison.
void sort_by_score_then_id(std::vector<ScoredId>& items) {
    sort_by_score_then_id(
        items, [](const ScoredId& c) { return c.score; }, [](const ScoredId& c) -> std::string_view { return c.id; });
}

void sort_by_caseless_name(std::vector<std::string>& names) {
    sort_by_caseless_name(names, [](const std::string& s) -> std::string_view { return s; });
}

void sort_by_folder_then_caseless_name(std::vector<FolderFile>& files) {
    sort_by_folder_then_caseless_name(
        files, [](const FolderFile& f) -> std::string_view { return f.folder; },
        [](const FolderFile& f) -> std::string_view { return f.name; });
}

}  // namespace korvanta::core
