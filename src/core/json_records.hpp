#pragma once
// Shared JSON helpers for records: a strict text parser, typed field readers
// with fixed English messages, the writers of absent and non-finite values
// (null), and RecordReader for strict record shapes.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <exception>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"

namespace korvanta::core {

// One JSON value, white space around it allowed; refuses duplicate keys at
// any depth ("duplicate field `x` at line L column C"), trailing characters
// ("trailing characters at line L column C") and nesting deeper than 128
// ("recursion limit exceeded at line L column C"). Other errors are the
// parser's message with its line and column.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);
// The same, but a repeated key is accepted (the last value wins).
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text);
// A nlohmann exception's message without its "[json.exception...] " prefix.
std::string json_parse_error_text(const std::exception& error);

// A parse or record error of a stored file as a message may repeat it: the
// fault and its place, never the file's bytes. Values, keys and the parser's
// "last read" go ("invalid type: string, expected u64", "invalid JSON at line
// 1 column 9"); a text of any other shape becomes "invalid content".
std::string stored_file_fault(std::string_view error);

// A value of the input as an error text shows it: its first 200 code points,
// then "…" when it was longer.
inline constexpr std::size_t kEchoedScalars = 200;
std::string echoed_text(std::string_view text);

// Strings longer than kEchoedScalars are cut as echoed_text cuts them.
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe_json_value_type(const nlohmann::json& value);
// "invalid type: <described value>, expected <expected>".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);
std::string missing_field_text(std::string_view key);
// "unknown field `k`, expected one of `a`, `b`, `c`" (the wording for
// one and two names: "expected `a`", "expected `a` or `b`").
std::string unknown_field_text(std::string_view key, const std::vector<std::string_view>& allowed);

// Value conversions. u64 refuses negatives ("invalid value: integer `-1`,
// expected u64") and fractions; f64 accepts every number kind.
std::expected<std::string, std::string> json_as_string(const nlohmann::json& value);
std::expected<bool, std::string> json_as_bool(const nlohmann::json& value);
std::expected<std::uint64_t, std::string> json_as_u64(const nlohmann::json& value);
std::expected<std::int64_t, std::string> json_as_i64(const nlohmann::json& value);
std::expected<double, std::string> json_as_f64(const nlohmann::json& value);

// Field readers on an object. A required field that is absent gives
// "missing field `key`"; an optional field that is absent or null is none.
// Object and array readers point into obj.
std::expected<std::string, std::string> read_string(const nlohmann::json& obj, std::string_view key);
std::expected<std::optional<std::string>, std::string> read_optional_string(const nlohmann::json& obj,
                                                                            std::string_view key);
std::expected<bool, std::string> read_bool(const nlohmann::json& obj, std::string_view key);
std::expected<std::optional<bool>, std::string> read_optional_bool(const nlohmann::json& obj, std::string_view key);
std::expected<std::uint64_t, std::string> read_u64(const nlohmann::json& obj, std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> read_optional_u64(const nlohmann::json& obj,
                                                                           std::string_view key);
std::expected<std::int64_t, std::string> read_i64(const nlohmann::json& obj, std::string_view key);
std::expected<std::optional<std::int64_t>, std::string> read_optional_i64(const nlohmann::json& obj,
                                                                          std::string_view key);
std::expected<double, std::string> read_f64(const nlohmann::json& obj, std::string_view key);
std::expected<std::optional<double>, std::string> read_optional_f64(const nlohmann::json& obj, std::string_view key);
std::expected<const nlohmann::json*, std::string> read_object(const nlohmann::json& obj, std::string_view key);
std::expected<const nlohmann::json*, std::string> read_optional_object(const nlohmann::json& obj, std::string_view key);
std::expected<const nlohmann::json*, std::string> read_array(const nlohmann::json& obj, std::string_view key);
std::expected<const nlohmann::json*, std::string> read_optional_array(const nlohmann::json& obj, std::string_view key);

// Readers by JSON pointer ("/a/b/0"; "" is the value itself; "~1" and "~0"
// stand for "/" and "~"; an array step is a decimal index without leading
// zeros). Nothing when the pointer is malformed or reaches no value, or
// when the value there is not of the kind asked. They never throw; pointer
// and view results point into `value`.
const nlohmann::json* json_at(const nlohmann::json& value, std::string_view pointer);
// The member named `key` of an object (no pointer syntax), else nullptr.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);
std::optional<std::string_view> text_at(const nlohmann::json& value, std::string_view pointer);
// An integer written without fraction or exponent: 0 or more for uint_at,
// within the 64-bit signed range for int_at. 8.0 is not an integer.
std::optional<std::uint64_t> uint_at(const nlohmann::json& value, std::string_view pointer);
std::optional<std::int64_t> int_at(const nlohmann::json& value, std::string_view pointer);
std::optional<bool> bool_at(const nlohmann::json& value, std::string_view pointer);

// Readers of a value that may be absent (nullptr, as json_at and json_member
// give it). They never throw; an absent value reads like a wrong one.
// The member named `key`, or nullptr (also when `object` is null or not an
// object).
const nlohmann::json* json_member_of(const nlohmann::json* object, std::string_view key);
// A copy of the value, or null (or `fallback`) when there is none.
nlohmann::json json_copy_or_null(const nlohmann::json* value);
nlohmann::json json_copy_or(const nlohmann::json* value, const nlohmann::json& fallback);
// The JSON booleans true and false, and the one that is `expected`.
bool json_is_true(const nlohmann::json* value);
bool json_is_false(const nlohmann::json* value);
bool json_is_bool(const nlohmann::json* value, bool expected);
// The text, when the value is a string.
std::optional<std::string_view> json_text(const nlohmann::json* value);
// A string equal byte for byte to `expected`, or to one of `allowed`.
bool json_is_text(const nlohmann::json* value, std::string_view expected);
bool json_is_one_of(const nlohmann::json* value, std::initializer_list<std::string_view> allowed);
// An integer of 0 or more written without fraction or exponent (8.0 is not).
std::optional<std::uint64_t> json_unsigned(const nlohmann::json* value);
// Such an integer equal to `expected`, or from `low` to `high`.
bool json_unsigned_is(const nlohmann::json* value, std::uint64_t expected);
bool json_unsigned_within(const nlohmann::json* value, std::uint64_t low, std::uint64_t high);
// Every member of `object` named in `names` is the JSON boolean `expected`.
bool json_flags_are(const nlohmann::json* object, std::span<const std::string_view> names, bool expected);
bool json_flags_are(const nlohmann::json* object, std::initializer_list<std::string_view> names, bool expected);
// Present and not null; present and null.
bool json_is_present(const nlohmann::json* value);
bool json_is_null(const nlohmann::json* value);

// A u128 instant or duration as a JSON number (saturating at 64 bits).
std::uint64_t write_u128(u128 value);
// A float as a JSON number, null when it is not finite.
nlohmann::ordered_json write_f64(double value);
// The value, or null when there is none (floats: null when not finite too).
nlohmann::ordered_json write_optional_f64(const std::optional<double>& value);
nlohmann::ordered_json write_optional_string(const std::optional<std::string>& value);
nlohmann::ordered_json write_optional_u32(const std::optional<std::uint32_t>& value);
nlohmann::ordered_json write_optional_u64(const std::optional<std::uint64_t>& value);

// The object of a record given as an object or as an array holding its
// fields in declared order, `required_prefix` of them at least ("invalid
// length N, expected struct NAME with K elements"; more than the fields:
// "invalid length N, expected fewer elements in array"). Anything else:
// "invalid type: ..., expected struct NAME".
std::expected<nlohmann::json, std::string> record_object_form(const nlohmann::json& value, std::string_view record_name,
                                                              const std::vector<std::string_view>& keys,
                                                              std::size_t required_prefix);

// Reads one record: wraps the value, keeps the first error, and returns
// defaults once an error is recorded, so a reader is a flat list of calls:
//
//   RecordReader r(value, "LedgerEntry");
//   r.exact_keys({"schema", "id", "note"});
//   r.schema("schema", "korvanta.evidence_ledger.v2");
//   LedgerEntry e{.id = r.string("id"), .note = r.optional_string("note")};
//   return r.finish(std::move(e));
class RecordReader {
public:
    // A value that is not an object is refused with "invalid type: ...,
    // expected struct NAME" ("expected a map" without a name).
    explicit RecordReader(const nlohmann::json& value, std::string_view record_name = {});

    // Refuses any key outside the list ("unknown field ...").
    RecordReader& exact_keys(std::initializer_list<std::string_view> keys);
    RecordReader& exact_keys(const std::vector<std::string_view>& keys);
    // The field must be the text expected_id; message replaces the default
    // "invalid value: string \"x\", expected `id`" text when given.
    RecordReader& schema(std::string_view key, std::string_view expected_id, std::string_view message = {});

    std::string string(std::string_view key);
    std::optional<std::string> optional_string(std::string_view key);
    bool boolean(std::string_view key);
    std::optional<bool> optional_boolean(std::string_view key);
    std::uint64_t u64(std::string_view key);
    std::optional<std::uint64_t> optional_u64(std::string_view key);
    std::int64_t i64(std::string_view key);
    std::optional<std::int64_t> optional_i64(std::string_view key);
    double f64(std::string_view key);
    std::optional<double> optional_f64(std::string_view key);
    // Never null: a null JSON value after an error.
    const nlohmann::json& object(std::string_view key);
    const nlohmann::json* optional_object(std::string_view key);
    const nlohmann::json& array(std::string_view key);
    const nlohmann::json* optional_array(std::string_view key);
    // Any value, present or not (nullptr when absent).
    const nlohmann::json* raw(std::string_view key) const;
    bool has(std::string_view key) const;

    // A nested record read by its own reader function.
    template <class Reader, class T = typename std::invoke_result_t<Reader&, const nlohmann::json&>::value_type>
    T record(std::string_view key, Reader&& reader) {
        const nlohmann::json* v = require(key);
        if (v == nullptr) {
            return T{};
        }
        auto out = reader(*v);
        if (!out) {
            fail(std::move(out).error());
            return T{};
        }
        return std::move(*out);
    }

    // A nested record that may be absent or null.
    template <class Reader, class T = typename std::invoke_result_t<Reader&, const nlohmann::json&>::value_type>
    std::optional<T> optional_record(std::string_view key, Reader&& reader) {
        const nlohmann::json* v = present(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        auto out = reader(*v);
        if (!out) {
            fail(std::move(out).error());
            return std::nullopt;
        }
        return std::move(*out);
    }

    // An array of records; one unreadable element refuses the field.
    template <class Reader, class T = typename std::invoke_result_t<Reader&, const nlohmann::json&>::value_type>
    std::vector<T> records(std::string_view key, Reader&& reader) {
        std::vector<T> out;
        for (const nlohmann::json* item : array_items(key)) {
            auto one = reader(*item);
            if (!one) {
                fail(std::move(one).error());
                return {};
            }
            out.push_back(std::move(*one));
        }
        return out;
    }

    // Records a custom check's failure (only the first one is kept).
    void fail(std::string message);
    bool ok() const { return !error_.has_value(); }
    const std::optional<std::string>& error() const { return error_; }

    std::expected<void, std::string> finish() const;
    template <class T>
    std::expected<T, std::string> finish(T value) const {
        if (error_) {
            return std::unexpected(*error_);
        }
        return value;
    }

private:
    // The field's value, or nullptr after recording "missing field" (or
    // once an error is recorded).
    const nlohmann::json* require(std::string_view key);
    // The field's value when present and not null, else nullptr.
    const nlohmann::json* present(std::string_view key) const;
    // The elements of a required array field (empty after an error).
    std::vector<const nlohmann::json*> array_items(std::string_view key);
    template <class T>
    T take(std::expected<T, std::string> result);

    const nlohmann::json* value_;
    std::optional<std::string> error_;
};

}  // namespace korvanta::core
