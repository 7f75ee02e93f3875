#pragma once
// Small stateless helpers for building and validating documents: hex text,
// SHA-256, digest format, exact member sets, and the shared sort orders.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::core {

// Appends two lower-case hex digits per byte, high nibble first.
void push_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out);
void push_hex_bytes(std::string_view bytes, std::string& out);

// SHA-256 as 64 lower-case hex characters (empty only if OpenSSL fails).
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Which letters a digest's hex text may use: a-f only, or a-f and A-F.
enum class HexCase { lower, any };

// Whether the text is present, 64 bytes long and all of 0-9 and the letters
// `letters` allows (a-f A-F by default): a SHA-256 digest's hex form.
bool is_hex_digest(std::optional<std::string_view> text, HexCase letters = HexCase::any);
// The text itself when it is a digest's hex form (is_hex_digest), else
// nothing. The result views the caller's text.
std::optional<std::string_view> hex_digest_of(std::optional<std::string_view> text, HexCase letters = HexCase::any);
// The same rule for a JSON string (nullptr and other values fail).
bool json_is_hex_digest(const nlohmann::json* value, HexCase letters = HexCase::any);

// Whether the two texts are the same bytes; when their lengths are equal the
// time taken does not depend on where they differ (OpenSSL's CRYPTO_memcmp).
bool equal_constant_time(std::string_view a, std::string_view b);

// Success when `value` is an object whose key set equals the set of `names`
// (order and repetition in `names` do not matter; values are not looked at).
// Errors: "Objet {label} absent." (not an object), "Champs {label} inattendus.".
std::expected<void, std::string> require_exact_fields(const nlohmann::json& value,
                                                      std::span<const std::string_view> names, std::string_view label);
std::expected<void, std::string> require_exact_fields(const nlohmann::json& value,
                                                      std::initializer_list<std::string_view> names,
                                                      std::string_view label);
std::expected<void, std::string> require_exact_fields(const nlohmann::ordered_json& value,
                                                      std::span<const std::string_view> names, std::string_view label);
std::expected<void, std::string> require_exact_fields(const nlohmann::ordered_json& value,
                                                      std::initializer_list<std::string_view> names,
                                                      std::string_view label);

// One object of a document and the exact member set it must have.
struct ExactFields {
    std::string_view pointer;  // JSON pointer from the document; "" for the document itself
    std::span<const std::string_view> names;
    std::string_view label;
};
// require_exact_fields on each object in turn, the first refusal answered;
// a pointer that reaches nothing gives "Objet {label} absent.".
std::expected<void, std::string> require_exact_fields_at(const nlohmann::json& document,
                                                         std::span<const ExactFields> objects);

// True when `array` is an array holding a string equal to `text` byte for
// byte; other element kinds never match.
bool json_array_contains_str(const nlohmann::json& array, std::string_view text);
bool json_array_contains_str(const nlohmann::ordered_json& array, std::string_view text);

// ---- Sort orders (all stable: equal elements keep their input order) ----
// Byte comparisons are of unsigned bytes; a prefix comes first. "Caseless"
// lower-cases only ASCII A-Z.

// Higher score first, then id ascending as bytes.
bool score_then_id_before(std::int64_t score_a, std::string_view id_a, std::int64_t score_b, std::string_view id_b);
// Caseless name ascending.
bool caseless_name_before(std::string_view a, std::string_view b);
// Folder ascending as bytes, then caseless name ascending.
bool folder_then_caseless_name_before(std::string_view folder_a, std::string_view name_a, std::string_view folder_b,
                                      std::string_view name_b);

struct ScoredId {
    std::int64_t score = 0;
    std::string id;
};

struct FolderFile {
    std::string folder;
    std::string name;
};

void sort_by_score_then_id(std::vector<ScoredId>& items);
void sort_by_caseless_name(std::vector<std::string>& names);
void sort_by_folder_then_caseless_name(std::vector<FolderFile>& files);

// The same orders over a feature's own records, through accessors:
//   sort_by_score_then_id(candidates, [](const C& c) { return c.score; },
//                         [](const C& c) -> std::string_view { return c.id; });
template <class T, class ScoreOf, class IdOf>
void sort_by_score_then_id(std::vector<T>& items, ScoreOf score_of, IdOf id_of) {
    std::ranges::stable_sort(items, [&](const T& a, const T& b) {
        return score_then_id_before(score_of(a), id_of(a), score_of(b), id_of(b));
    });
}

template <class T, class NameOf>
void sort_by_caseless_name(std::vector<T>& items, NameOf name_of) {
    std::ranges::stable_sort(items,
                             [&](const T& a, const T& b) { return caseless_name_before(name_of(a), name_of(b)); });
}

template <class T, class FolderOf, class NameOf>
void sort_by_folder_then_caseless_name(std::vector<T>& items, FolderOf folder_of, NameOf name_of) {
    std::ranges::stable_sort(items, [&](const T& a, const T& b) {
        return folder_then_caseless_name_before(folder_of(a), name_of(a), folder_of(b), name_of(b));
    });
}

}  // namespace korvanta::core
