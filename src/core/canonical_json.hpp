#pragma once
// Canonical JSON text, its SHA-256 digest, and the integrity block that seals
// a document with that digest.
//
// The canonical text: no whitespace; object keys in ascending UTF-8 byte
// order at every depth; integers as decimal digits; floats in the shortest
// round-trip form ("3.0", "12.5", "0.00001", "1e-6", "1e+16", "-0.0");
// strings with only \" \\ \b \t \n \f \r and \u00xx (below 0x20) escaped.
// Every function here is reentrant and keeps no state.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::core {

inline constexpr std::string_view kIntegrityAlgorithm = "SHA-256";
inline constexpr std::string_view kIntegrityCanonicalization = "recursive-key-sort-json-v1";
inline constexpr std::string_view kIntegrityScope = "canonical_document_without_integrity";

// Appends the canonical text of `value` to `out`. Non-finite floats (never
// read from text) and binary values are written "null".
void write_canonical_json(const nlohmann::json& value, std::string& out);
void write_canonical_json(const nlohmann::ordered_json& value, std::string& out);

// A JSON string: the quote, the backslash and the controls below U+0020
// escaped (\b \t \n \f \r by name, the others as \u00XX). utf8: every other
// byte as it is (the canonical form; the caller checks UTF-8 where it must).
// ascii: every code point outside U+0020-U+007E as \u escapes (surrogate
// pairs past U+FFFF), a malformed byte read as U+FFFD.
enum class JsonStringForm { utf8, ascii };
void append_json_string(std::string_view text, std::string& out, JsonStringForm form = JsonStringForm::utf8);

// Another text on the same walk (keys in byte order at every depth, integers
// as digits): its own separators, and its own string and float forms where
// given (null: the canonical ones).
struct JsonTextStyle {
    std::string_view item_separator = ",";
    std::string_view key_separator = ":";
    void (*write_string)(std::string_view text, std::string& out) = nullptr;
    void (*write_float)(double value, std::string& out) = nullptr;
};
void write_sorted_json(const nlohmann::json& value, const JsonTextStyle& style, std::string& out);
void write_sorted_json(const nlohmann::ordered_json& value, const JsonTextStyle& style, std::string& out);

// The canonical form of a finite float, its exponent (when there is one)
// written with at least `exponent_digits` digits.
void write_canonical_float(double value, std::string& out, int exponent_digits = 1);

// SHA-256 of the canonical text, 64 lower-case hex characters. It digests the
// value as given: no member is removed and no number normalised. (Empty only
// if OpenSSL itself fails, which a check then treats as a mismatch.)
std::string canonical_json_digest(const nlohmann::json& value);
std::string canonical_json_digest(const nlohmann::ordered_json& value);

// Rewrites, at every depth, each whole float of magnitude at most 2^53 - 1 as
// an integer: unsigned when >= 0 (-0.0 gives 0), signed otherwise.
void normalize_json_integers(nlohmann::json& value);
void normalize_json_integers(nlohmann::ordered_json& value);

// Seals a document: removes its top-level `integrity`, normalises it when
// asked (the document keeps the normalised numbers), then appends
// `integrity` = {algorithm, canonicalization, scope, digest} followed by the
// members of `extra_members` (an object; fixed names in it are ignored).
// False, with the document untouched, when it is not an object.
bool seal_integrity(nlohmann::ordered_json& doc, bool normalize);
bool seal_integrity(nlohmann::json& doc, bool normalize);
bool seal_integrity(nlohmann::ordered_json& doc, bool normalize, const nlohmann::ordered_json& extra_members);

// True when `doc` is an object whose /integrity/digest is a 64-character
// string equal byte for byte to the digest of the document without its
// top-level `integrity` (normalised first when asked). The document itself
// is not copied nor changed. Other members of the block are not looked at.
bool integrity_matches(const nlohmann::json& doc, bool normalize);
bool integrity_matches(const nlohmann::ordered_json& doc, bool normalize);

}  // namespace korvanta::core
