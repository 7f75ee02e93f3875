/*
 * Parses JSON text into nlohmann values and reads typed fields from them, with failures told as
 * short sentences. parse_impl lets CheckedSax build the tree and refuse deep nesting or repeated
 * keys; the place of such a fault is found by a second scan of the text. Fields are then read in
 * three ways: the read_* functions return std::expected, RecordReader keeps its first error until
 * finish(), and the pointer and json_* helpers answer null, nullopt or false without a message.
 * Pointers and views handed out borrow from the parsed value, which must outlive them.
 */
#include "core/json_records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::core {

// A shorter prefix means something was cut, so a text exactly at the limit comes back whole and
// without the ellipsis.
std::string echoed_text(std::string_view text) {
    std::string_view head = utf8_prefix(text, kEchoedScalars);
    if (head.size() == text.size()) return std::string(text);
    return std::string(head) + "…";
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Counts containers open at the same time: open() compares before it pushes, so 128 nested levels
// pass and the 129th is refused.
constexpr int kMaxNesting = 128;

// Thrown from inside the SAX handler to leave the parser at once. The handler's key and open
// events carry no byte position, so an ordinal is kept instead and locate() turns it into a place.
struct ParseAbort {
    enum class Kind { duplicate_key, too_deep } kind;
    std::string key;
    std::size_t ordinal;  // 1-based count of keys, or of opened containers
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index of the closing quote of the string whose opening quote is at i.
std::size_t string_end(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        // The byte after a backslash is passed over whatever it is, so an escaped quote does not
        // end the string and an escaped backslash does not hide the real closing quote.
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    // An unclosed string gives the size of the text, so callers must check bounds before reading
    // at or after the result.
    return text.size();
}

std::string at_line_column(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(pos - line_start + 1);
}

// The byte index of the ordinal-th object key (its closing quote) or of the
// ordinal-th opening bracket, in text that parsed up to there.
std::size_t locate(std::string_view text, ParseAbort::Kind kind, std::size_t ordinal) {
    std::size_t keys = 0;
    std::size_t opens = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            std::size_t close = string_end(text, i);
            std::size_t j = close + 1;
            while (j < text.size() && is_ws(text[j])) {
                ++j;
            }
            // A string is a key only when a colon follows it, blanks aside. In {"a":1,"a":2} the
            // second key is ordinal 2 and its closing quote is at index 9, reported as column 10.
            if (j < text.size() && text[j] == ':' && kind == ParseAbort::Kind::duplicate_key && ++keys == ordinal) {
                return close;
            }
            // Jumping over the whole string keeps brackets inside it out of the count, so the
            // ordinals agree with those CheckedSax counted.
            i = close;
        } else if ((c == '{' || c == '[') && kind == ParseAbort::Kind::too_deep && ++opens == ordinal) {
            return i;
        }
    }
    return text.size();
}

// End of the first JSON value of text, which is known to be well formed.
std::size_t value_end(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_ws(text[i])) {
        ++i;
    }
    if (i >= text.size()) {
        return i;
    }
    char c = text[i];
    if (c == '{' || c == '[') {
        // One counter serves both kinds of bracket, which is enough only because the value is
        // known to be well formed.
        int depth = 0;
        for (; i < text.size(); ++i) {
            char d = text[i];
            if (d == '"') {
                i = string_end(text, i);
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if ((d == '}' || d == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    if (c == '"') {
        return string_end(text, i) + 1;
    }
    // The literals are measured by their first letter alone: four bytes for true and null, five
    // for false.
    if (c == 't' || c == 'n') {
        return i + 4;
    }
    if (c == 'f') {
        return i + 5;
    }
    // Takes any run of characters a number can contain without checking their order, as the parser
    // has already accepted the number.
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '+' ||
                               text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
        ++i;
    }
    return i;
}

// Builds the value as the library's own reader does and checks, on the
// way, the nesting depth and (when asked) repeated keys. The library's
// callback reader would look through the whole parent array at the end of
// every object, so that a long array of objects took quadratic time.
class CheckedSax {
public:
    CheckedSax(json& root, bool refuse_duplicates) : root_(root), refuse_duplicates_(refuse_duplicates) {}

    // The value events return true to let the parser go on; a refusal leaves by an exception
    // instead.
    bool null() { return put(json(nullptr)); }
    bool boolean(bool value) { return put(json(value)); }
    bool number_integer(json::number_integer_t value) { return put(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(json(value)); }
    bool string(json::string_t& value) { return put(json(std::move(value))); }
    bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool key(json::string_t& name) {
        // Counted over the whole document and before the duplicate check, so that the refused
        // key's own ordinal is the one reported.
        ++key_count_;
        // The set belongs to the innermost open object, so only a repeat within one object is
        // refused: {"a":{"a":1}} passes.
        if (refuse_duplicates_ && !keys_.back().insert(name).second) {
            throw ParseAbort{ParseAbort::Kind::duplicate_key, name, key_count_};
        }
        // Creates the member as null, or finds the one already there, so when duplicates are
        // allowed the last value wins: {"a":1,"a":2} yields 2. A nested object overwrites member_,
        // which does no harm because its parent's next event is another key or its end.
        member_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() {
        open_.pop_back();
        // Paired with the emplace_back in open(). Arrays never add a set, so end_array leaves
        // keys_ alone.
        if (refuse_duplicates_) keys_.pop_back();
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    // The library's own error, thrown as its own type.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    // Stores a value where the parse currently stands (the root, the end of an array or the
    // pending member) and returns its address there, which open() keeps for containers.
    json* place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            // Growing an array may move its elements, but only the innermost open container
            // receives values. An element that is itself still open is therefore never moved while
            // open_ points at it.
            container.push_back(std::move(value));
            return &container.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json::value_t type) {
        // Raised before the depth check so that the refused bracket is included, as locate()
        // counts it too.
        ++open_count_;
        if (open_.size() >= static_cast<std::size_t>(kMaxNesting)) {
            throw ParseAbort{ParseAbort::Kind::too_deep, {}, open_count_};
        }
        // The empty container is put in its final place first and then filled through the pointer,
        // so nothing has to be moved or searched when it closes.
        open_.push_back(place(json(type)));
        if (type == json::value_t::object && refuse_duplicates_) keys_.emplace_back();
        return true;
    }

    json& root_;
    bool refuse_duplicates_;
    std::vector<json*> open_;  // the containers not yet closed, innermost last
    json* member_ = nullptr;   // the member the next value of an object goes to
    // One set for each open object, innermost last, and filled only when duplicates are refused.
    // With arrays open it is shorter than open_, so the two must not be indexed alike.
    std::vector<std::set<std::string, std::less<>>> keys_;
    std::size_t key_count_ = 0;
    std::size_t open_count_ = 0;
};

std::expected<json, std::string> parse_impl(std::string_view text, bool refuse_duplicates) {
    json parsed;
    CheckedSax sax(parsed, refuse_duplicates);
    try {
        // The returned flag is not read, because the handler either returns true or throws.
        json::sax_parse(text.begin(), text.end(), &sax);
        return parsed;
    } catch (const ParseAbort& abort) {
        std::size_t pos = locate(text, abort.kind, abort.ordinal);
        if (abort.kind == ParseAbort::Kind::duplicate_key) {
            return std::unexpected("duplicate field `" + echoed_text(abort.key) + "`" + at_line_column(text, pos));
        }
        return std::unexpected("recursion limit exceeded" + at_line_column(text, pos));
    } catch (const json::parse_error& error) {
        std::string_view what = error.what();
        // The library reports this when a complete value is followed by something else, which is
        // what lets value_end assume a well-formed value. For "{} x" the value ends at 2, the
        // blank is skipped, and the fault is at column 4.
        if (error.id == 101 && what.ends_with("expected end of input")) {
            std::size_t pos = value_end(text);
            while (pos < text.size() && is_ws(text[pos])) {
                ++pos;
            }
            return std::unexpected("trailing characters" + at_line_column(text, pos));
        }
        return std::unexpected(json_parse_error_text(error));
    } catch (const json::exception& error) {
        // Reached by library errors other than syntax errors, such as a number too large for a
        // double.
        return std::unexpected(json_parse_error_text(error));
    }
}

std::string format_float(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, ec == std::errc() ? end : buf);
    // to_chars gives the shortest text that reads back as the same double, so 2.0 comes out as "2"
    // and gets ".0" to still look like a float. 0.5 and 1e+30 stay as they are, and the "n" leaves
    // inf and nan alone.
    if (out.find_first_of(".eEn") == std::string::npos) {
        out += ".0";
    }
    return out;
}

// Null means that the key is missing or that obj is no object; a member whose value is null still
// gives a pointer to it.
const json* find_field(const json& obj, std::string_view key) {
    if (!obj.is_object()) {
        return nullptr;
    }
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

template <class T, class Convert>
std::expected<T, std::string> read_required(const json& obj, std::string_view key, Convert convert) {
    if (!obj.is_object()) {
        return std::unexpected(invalid_type_text(obj, "a map"));
    }
    const json* v = find_field(obj, key);
    // Only a missing key is caught here. A member that is null goes on to convert, whose message
    // then says null was found.
    if (v == nullptr) {
        return std::unexpected(missing_field_text(key));
    }
    return convert(*v);
}

template <class T, class Convert>
std::expected<std::optional<T>, std::string> read_optional(const json& obj, std::string_view key, Convert convert) {
    if (!obj.is_object()) {
        return std::unexpected(invalid_type_text(obj, "a map"));
    }
    const json* v = find_field(obj, key);
    // Missing and null both count as not given, but a member of the wrong type is still an error
    // and not an empty result.
    if (v == nullptr || v->is_null()) {
        return std::optional<T>{};
    }
    auto out = KVH_TRY(convert(*v));
    return std::optional<T>{std::move(out)};
}

std::expected<const json*, std::string> as_object(const json& v) {
    if (!v.is_object()) {
        return std::unexpected(invalid_type_text(v, "a map"));
    }
    return &v;
}

std::expected<const json*, std::string> as_array(const json& v) {
    if (!v.is_array()) {
        return std::unexpected(invalid_type_text(v, "a sequence"));
    }
    return &v;
}

// One shared null that lives as long as the program, so RecordReader::object and array can return
// a reference even when they have failed.
const json& null_json() {
    static const json value;
    return value;
}

}  // namespace

// Refuses a key repeated within one object, where parse_json_value keeps the last value. The
// nesting limit holds for both.
std::expected<json, std::string> parse_json_strict(std::string_view text) { return parse_impl(text, true); }

std::expected<json, std::string> parse_json_value(std::string_view text) { return parse_impl(text, false); }

std::string json_parse_error_text(const std::exception& error) {
    std::string_view what = error.what();
    if (what.starts_with("[json.exception.")) {
        // Drops the library's "[json.exception.NAME.ID] " tag and keeps the sentence after it. A
        // message without the tag is used whole.
        if (auto close = what.find("] "); close != std::string_view::npos) {
            what.remove_prefix(close + 2);
        }
    }
    // The parser quotes the token it stopped in, whatever its length.
    constexpr std::string_view kLastRead = "last read: '";
    const std::size_t start = what.find(kLastRead);
    if (start == std::string_view::npos) return std::string(what);
    const std::size_t token = start + kLastRead.size();
    // The quoted token may itself contain a quote, so the longer mark after it is looked for first
    // and the last quote in the message is only the fallback.
    std::size_t end = what.find("'; expected ", token);
    if (end == std::string_view::npos) end = what.rfind('\'');
    // The fallback can land on the quote that opens the token, one byte before `token`. There is
    // then no closing quote, and the message stays as it is.
    if (end == std::string_view::npos || end < token) return std::string(what);
    return std::string(what.substr(0, token)) + echoed_text(what.substr(token, end - token)) +
           std::string(what.substr(end));
}

namespace {

// " at line L column C" read from `text` at `from` ("at line L, column C" or
// "at line L column C"); empty when there is none.
std::string place_at(std::string_view text, std::size_t from) {
    // Accepts the npos of a failed search, so callers can pass the result of find or rfind
    // unchecked.
    if (from == std::string_view::npos) return {};
    text.remove_prefix(from);
    // Takes the leading digits off `text` and returns them, empty when there are none. The digits
    // are copied as text, so a number of any length is fine.
    auto number = [&text]() -> std::string_view {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
        std::string_view digits = text.substr(0, n);
        text.remove_prefix(n);
        return digits;
    };
    if (!text.starts_with("at line ")) return {};
    text.remove_prefix(8);
    const std::string_view line = number();
    if (text.starts_with(",")) text.remove_prefix(1);
    if (line.empty() || !text.starts_with(" column ")) return {};
    text.remove_prefix(8);
    const std::string_view column = number();
    if (column.empty()) return {};
    return " at line " + std::string(line) + " column " + std::string(column);
}

}  // namespace

// Reduces a reader's error to what can be said without repeating the stored file's values: the
// kind of fault, the expected type and the place. The tests go by how the message begins, so a
// change of wording in the functions that build these messages must be made here too.
std::string stored_file_fault(std::string_view error) {
    // These name only the reader's own fields, counts and places.
    for (std::string_view own : {"missing field `", "invalid length ", "trailing characters at ",
                                 "recursion limit exceeded at "})
        if (error.starts_with(own)) return std::string(error);
    for (std::string_view head : {"invalid type: ", "invalid value: "}) {
        if (!error.starts_with(head)) continue;
        // Keeps the kind of the value and drops the value: invalid type: string "abc", expected
        // u64 becomes invalid type: string, expected u64. The expectation is searched from the end
        // because a string value may contain ", expected " itself.
        const std::string_view value = error.substr(head.size());
        std::string out(head);
        for (std::string_view kind : {"null", "boolean", "integer", "floating point", "string", "sequence", "map",
                                      "byte array"})
            if (value.starts_with(kind)) {
                out += kind;
                break;
            }
        // What was expected is the reader's; it follows the value.
        if (const std::size_t expected = error.rfind(", expected "); expected != std::string_view::npos)
            out += error.substr(expected);
        return out;
    }
    if (error.starts_with("unknown field `")) return "unknown field";
    // The place stands at the end of a duplicate-field message, after a key that could itself
    // contain "at line ", hence rfind. In a parse error it comes before the quoted token, hence
    // find on the line below.
    if (error.starts_with("duplicate field `")) return "duplicate field" + place_at(error, error.rfind("at line "));
    if (error.starts_with("parse error ")) return "invalid JSON" + place_at(error, error.find("at line "));
    // A message of unknown form is replaced altogether, since it might quote the file.
    return "invalid content";
}

std::string describe_json_value_type(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
        case json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // A text has at most as many scalars as bytes, so one this short needs no cut. dump
            // adds the quotes and escapes, and the replace handler puts U+FFFD for invalid UTF-8
            // where the default would throw.
            if (text.size() <= kEchoedScalars) return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
            return "string " + json(echoed_text(text)).dump(-1, ' ', false, json::error_handler_t::replace);
        }
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::null:
        case json::value_t::discarded:
        default: return "null";
    }
}

std::string invalid_type_text(const json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value_type(value) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// The wording follows the number of allowed names: expected `a`, then expected `a` or `b`, then
// expected one of `a`, `b`, `c`. The refused key is shortened by echoed_text, the allowed names
// are not.
std::string unknown_field_text(std::string_view key, const std::vector<std::string_view>& allowed) {
    std::string out = "unknown field `" + echoed_text(key) + "`, ";
    if (allowed.empty()) {
        return out + "there are no fields";
    }
    out += "expected ";
    if (allowed.size() == 1) {
        return out + "`" + std::string(allowed[0]) + "`";
    }
    if (allowed.size() == 2) {
        return out + "`" + std::string(allowed[0]) + "` or `" + std::string(allowed[1]) + "`";
    }
    out += "one of ";
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        out += (i == 0 ? "`" : ", `") + std::string(allowed[i]) + "`";
    }
    return out;
}

std::expected<std::string, std::string> json_as_string(const json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type_text(value, "a string"));
    }
    return value.get<std::string>();
}

std::expected<bool, std::string> json_as_bool(const json& value) {
    if (!value.is_boolean()) {
        return std::unexpected(invalid_type_text(value, "a boolean"));
    }
    return value.get<bool>();
}

std::expected<std::uint64_t, std::string> json_as_u64(const json& value) {
    // Tested first because is_number_integer is true for unsigned numbers as well. The second
    // branch is for signed storage: 5 stored as signed is accepted, while -1 gives invalid value:
    // integer `-1`, expected u64. A float is refused even when whole, such as 1.0.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < 0) {
            return std::unexpected("invalid value: " + describe_json_value_type(value) + ", expected u64");
        }
        return static_cast<std::uint64_t>(v);
    }
    return std::unexpected(invalid_type_text(value, "u64"));
}

std::expected<std::int64_t, std::string> json_as_i64(const json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // Compared as unsigned, before the cast: 9223372036854775807 still fits, and one more is
        // refused instead of turning negative.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected("invalid value: " + describe_json_value_type(value) + ", expected i64");
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::unexpected(invalid_type_text(value, "i64"));
}

// Integers are accepted and converted, so one beyond 2^53 may lose its last digits.
std::expected<double, std::string> json_as_f64(const json& value) {
    if (!value.is_number()) {
        return std::unexpected(invalid_type_text(value, "f64"));
    }
    return value.get<double>();
}

std::expected<std::string, std::string> read_string(const json& obj, std::string_view key) {
    return read_required<std::string>(obj, key, json_as_string);
}
std::expected<std::optional<std::string>, std::string> read_optional_string(const json& obj, std::string_view key) {
    return read_optional<std::string>(obj, key, json_as_string);
}
std::expected<bool, std::string> read_bool(const json& obj, std::string_view key) {
    return read_required<bool>(obj, key, json_as_bool);
}
std::expected<std::optional<bool>, std::string> read_optional_bool(const json& obj, std::string_view key) {
    return read_optional<bool>(obj, key, json_as_bool);
}
std::expected<std::uint64_t, std::string> read_u64(const json& obj, std::string_view key) {
    return read_required<std::uint64_t>(obj, key, json_as_u64);
}
std::expected<std::optional<std::uint64_t>, std::string> read_optional_u64(const json& obj, std::string_view key) {
    return read_optional<std::uint64_t>(obj, key, json_as_u64);
}
std::expected<std::int64_t, std::string> read_i64(const json& obj, std::string_view key) {
    return read_required<std::int64_t>(obj, key, json_as_i64);
}
std::expected<std::optional<std::int64_t>, std::string> read_optional_i64(const json& obj, std::string_view key) {
    return read_optional<std::int64_t>(obj, key, json_as_i64);
}
std::expected<double, std::string> read_f64(const json& obj, std::string_view key) {
    return read_required<double>(obj, key, json_as_f64);
}
std::expected<std::optional<double>, std::string> read_optional_f64(const json& obj, std::string_view key) {
    return read_optional<double>(obj, key, json_as_f64);
}
// The pointer leads into obj and is not null on success; it lasts only as long as obj stays alive
// and unchanged.
std::expected<const json*, std::string> read_object(const json& obj, std::string_view key) {
    return read_required<const json*>(obj, key, as_object);
}
std::expected<const json*, std::string> read_optional_object(const json& obj, std::string_view key) {
    auto out = KVH_TRY(read_optional<const json*>(obj, key, as_object));
    // Success with a null pointer means the key is missing or null; a member of another type has
    // already been returned as an error.
    return out.value_or(nullptr);
}
std::expected<const json*, std::string> read_array(const json& obj, std::string_view key) {
    return read_required<const json*>(obj, key, as_array);
}
std::expected<const json*, std::string> read_optional_array(const json& obj, std::string_view key) {
    auto out = KVH_TRY(read_optional<const json*>(obj, key, as_array));
    return out.value_or(nullptr);
}

namespace {

// One step of a pointer: the member or element its token names.
const json* pointer_step(const json& node, std::string_view token) {
    if (node.is_object()) {
        // Without an escape the token is the name itself and can be looked up without building a
        // string.
        if (token.find('~') == std::string_view::npos) {
            const auto found = node.find(token);
            return found == node.end() ? nullptr : &*found;
        }
        std::string name;
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (token[i] != '~') {
                name.push_back(token[i]);
                continue;
            }
            // Only ~0 and ~1 are valid escapes; any other use of "~" finds nothing. Decoding in a
            // single pass matters: "a~1b" names "a/b", while "~01" names "~1" and not "/".
            if (i + 1 == token.size() || (token[i + 1] != '0' && token[i + 1] != '1')) return nullptr;
            name.push_back(token[++i] == '0' ? '~' : '/');
        }
        const auto found = node.find(name);
        return found == node.end() ? nullptr : &*found;
    }
    if (node.is_array()) {
        // An index has one spelling only: "0" and "10" are accepted, "01" and the empty token are
        // not.
        if (token.empty() || (token.size() > 1 && token.front() == '0')) return nullptr;
        std::size_t index = 0;
        const auto [end, fault] = std::from_chars(token.data(), token.data() + token.size(), index);
        // The whole token must be digits, so "1x" and "-" find nothing, as do an index that
        // overflows and one at or past the array's size.
        if (fault != std::errc() || end != token.data() + token.size() || index >= node.size()) return nullptr;
        return &node[index];
    }
    return nullptr;
}

}  // namespace

// Follows the pointer one token at a time and gives null at the first step that finds nothing. An
// empty pointer gives the value itself, which json_text and json_unsigned rely on; a non-empty one
// must start with "/".
const json* json_at(const json& value, std::string_view pointer) {
    const json* node = &value;
    while (node != nullptr && !pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        // min turns the npos of the last token into the end of the pointer. Two slashes in a row
        // make an empty token, which names the member "" of an object.
        const std::size_t end = std::min(pointer.find('/'), pointer.size());
        node = pointer_step(*node, pointer.substr(0, end));
        pointer.remove_prefix(end);
    }
    return node;
}

const json* json_member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// The view points into the string held by `value` and is no longer valid once that is changed or
// destroyed.
std::optional<std::string_view> text_at(const json& value, std::string_view pointer) {
    const json* found = json_at(value, pointer);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

std::optional<std::uint64_t> uint_at(const json& value, std::string_view pointer) {
    const json* found = json_at(value, pointer);
    if (found == nullptr) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    // Covers non-negative numbers held as signed, which values built in code can have. Negative
    // numbers and floats give nothing.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> int_at(const json& value, std::string_view pointer) {
    const json* found = json_at(value, pointer);
    if (found == nullptr) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto u = found->get<std::uint64_t>();
        // A number above the signed maximum counts as absent here, where json_as_i64 reports an
        // error for it.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

std::optional<bool> bool_at(const json& value, std::string_view pointer) {
    const json* found = json_at(value, pointer);
    if (found == nullptr || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// Takes a null object, so lookups can be nested without a check at each level.
const json* json_member_of(const json* object, std::string_view key) {
    return object == nullptr ? nullptr : json_member(*object, key);
}

json json_copy_or_null(const json* value) { return value == nullptr ? json(nullptr) : *value; }
// The fallback is for a missing value only: a member that is present but null is copied as null.
json json_copy_or(const json* value, const json& fallback) { return value == nullptr ? fallback : *value; }

bool json_is_true(const json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }
// Not the opposite of json_is_true: a missing value and one that is no boolean fail both tests.
bool json_is_false(const json* value) { return value != nullptr && value->is_boolean() && !value->get<bool>(); }
bool json_is_bool(const json* value, bool expected) { return expected ? json_is_true(value) : json_is_false(value); }

std::optional<std::string_view> json_text(const json* value) {
    return value == nullptr ? std::nullopt : text_at(*value, "");
}

bool json_is_text(const json* value, std::string_view expected) {
    const auto text = json_text(value);
    return text && *text == expected;
}

bool json_is_one_of(const json* value, std::initializer_list<std::string_view> allowed) {
    const auto text = json_text(value);
    return text && std::find(allowed.begin(), allowed.end(), *text) != allowed.end();
}

std::optional<std::uint64_t> json_unsigned(const json* value) {
    return value == nullptr ? std::nullopt : uint_at(*value, "");
}

bool json_unsigned_is(const json* value, std::uint64_t expected) {
    const auto number = json_unsigned(value);
    return number && *number == expected;
}

// Both limits are included, so 1 and 5 are within 1 to 5. A missing, negative or non-integer value
// is outside any range.
bool json_unsigned_within(const json* value, std::uint64_t low, std::uint64_t high) {
    const auto number = json_unsigned(value);
    return number && *number >= low && *number <= high;
}

// With no names the answer is true, even for a null object. With at least one, a flag that is
// missing or no boolean makes it false whatever `expected` is.
bool json_flags_are(const json* object, std::span<const std::string_view> names, bool expected) {
    return std::ranges::all_of(
        names, [&](std::string_view name) { return json_is_bool(json_member_of(object, name), expected); });
}

bool json_flags_are(const json* object, std::initializer_list<std::string_view> names, bool expected) {
    return json_flags_are(object, std::span<const std::string_view>(names.begin(), names.size()), expected);
}

// A null pointer stands for a missing member and fails both this test and json_is_null, which tell
// only present values apart.
bool json_is_present(const json* value) { return value != nullptr && !value->is_null(); }
bool json_is_null(const json* value) { return value != nullptr && value->is_null(); }

std::uint64_t write_u128(u128 value) { return to_json_u64(value); }

// JSON has no NaN and no infinity, so these are written as null and cannot be told from an unset
// value when read back.
ordered_json write_f64(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }
ordered_json write_optional_f64(const std::optional<double>& value) {
    return value ? write_f64(*value) : ordered_json(nullptr);
}
// An unset value becomes an explicit null; leaving the member out is up to the caller.
ordered_json write_optional_string(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}
ordered_json write_optional_u32(const std::optional<std::uint32_t>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}
ordered_json write_optional_u64(const std::optional<std::uint64_t>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Lets a record be given as an array in the order of `keys` as well as an object. With keys a, b,
// c and a required prefix of 2, [1,2] becomes {"a":1,"b":2}, while one element or four are
// refused.
std::expected<json, std::string> record_object_form(const json& value, std::string_view record_name,
                                                    const std::vector<std::string_view>& keys,
                                                    std::size_t required_prefix) {
    if (value.is_object()) {
        // An object is copied as it is: its keys are not checked here.
        return value;
    }
    if (!value.is_array()) {
        return std::unexpected(invalid_type_text(value, "struct " + std::string(record_name)));
    }
    if (value.size() > keys.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    if (value.size() < required_prefix) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " +
                               std::string(record_name) + " with " + std::to_string(keys.size()) + " elements");
    }
    json out = json::object();
    // Keys beyond the array's length are left out and not set to null, so a later reader sees them
    // as missing.
    for (std::size_t i = 0; i < value.size(); ++i) {
        out[std::string(keys[i])] = value[i];
    }
    return out;
}

// RecordReader

RecordReader::RecordReader(const json& value, std::string_view record_name) : value_(&value) {
    // The reader keeps only the address of the value, which must outlive it. For anything but an
    // object the error is set from the start, so the typed reads that follow give defaults.
    if (!value.is_object()) {
        error_ =
            invalid_type_text(value, record_name.empty() ? std::string("a map") : "struct " + std::string(record_name));
    }
}

RecordReader& RecordReader::exact_keys(std::initializer_list<std::string_view> keys) {
    return exact_keys(std::vector<std::string_view>(keys));
}

RecordReader& RecordReader::exact_keys(const std::vector<std::string_view>& allowed) {
    if (error_) {
        return *this;
    }
    // Stops at the first unknown key. The library's default object is sorted by key, so with
    // several unknown ones the first in that order is named, not the first in the text.
    for (const auto& item : value_->items()) {
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
            fail(unknown_field_text(item.key(), allowed));
            break;
        }
    }
    return *this;
}

// Requires a string member equal to expected_id. A non-empty message replaces all three possible
// faults (missing, not a string, another value) by one text.
RecordReader& RecordReader::schema(std::string_view key, std::string_view expected_id, std::string_view message) {
    if (error_) {
        return *this;
    }
    const json* v = find_field(*value_, key);
    if (v != nullptr && v->is_string() && v->get_ref<const std::string&>() == expected_id) {
        return *this;
    }
    if (!message.empty()) {
        fail(std::string(message));
    } else if (v == nullptr) {
        fail(missing_field_text(key));
    } else if (!v->is_string()) {
        fail(invalid_type_text(*v, "a string"));
    } else {
        fail("invalid value: " + describe_json_value_type(*v) + ", expected `" + std::string(expected_id) + "`");
    }
    return *this;
}

void RecordReader::fail(std::string message) {
    // The first error stays, since later ones may only be its consequences.
    if (!error_) {
        error_ = std::move(message);
    }
}

// To be called after the last read: the reads return defaults on failure, so their results mean
// nothing until this has succeeded.
std::expected<void, std::string> RecordReader::finish() const {
    if (error_) {
        return std::unexpected(*error_);
    }
    return {};
}

// Ignores an earlier error and records none, so it can be used to look at a member without making
// it required.
const json* RecordReader::raw(std::string_view key) const { return find_field(*value_, key); }

// True for a member that is null as well, unlike present().
bool RecordReader::has(std::string_view key) const { return raw(key) != nullptr; }

// A null member is returned like any other, so the conversion that follows refuses it. After an
// error nothing is looked up and the result is null.
const json* RecordReader::require(std::string_view key) {
    if (error_) {
        return nullptr;
    }
    const json* v = find_field(*value_, key);
    if (v == nullptr) {
        fail(missing_field_text(key));
    }
    return v;
}

// Missing and null are the same here, and neither is recorded as an error.
const json* RecordReader::present(std::string_view key) const {
    if (error_) {
        return nullptr;
    }
    const json* v = find_field(*value_, key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

template <class T>
T RecordReader::take(std::expected<T, std::string> result) {
    if (!result) {
        fail(std::move(result).error());
        // The default value is zero, false, an empty string or a null pointer, according to T. It
        // only lets the caller carry on to finish().
        return T{};
    }
    return std::move(*result);
}

std::string RecordReader::string(std::string_view key) {
    const json* v = require(key);
    return v ? take(json_as_string(*v)) : std::string();
}
std::optional<std::string> RecordReader::optional_string(std::string_view key) {
    const json* v = present(key);
    // A member of the wrong type gives a set optional holding the default, not an empty one; only
    // the recorded error tells it from a real value.
    return v ? std::optional(take(json_as_string(*v))) : std::nullopt;
}
bool RecordReader::boolean(std::string_view key) {
    const json* v = require(key);
    return v ? take(json_as_bool(*v)) : false;
}
std::optional<bool> RecordReader::optional_boolean(std::string_view key) {
    const json* v = present(key);
    return v ? std::optional(take(json_as_bool(*v))) : std::nullopt;
}
std::uint64_t RecordReader::u64(std::string_view key) {
    const json* v = require(key);
    // The zero stands for a missing key or an earlier error, so a real 0 is known as such only
    // when finish() succeeds.
    return v ? take(json_as_u64(*v)) : 0;
}
std::optional<std::uint64_t> RecordReader::optional_u64(std::string_view key) {
    const json* v = present(key);
    return v ? std::optional(take(json_as_u64(*v))) : std::nullopt;
}
std::int64_t RecordReader::i64(std::string_view key) {
    const json* v = require(key);
    return v ? take(json_as_i64(*v)) : 0;
}
std::optional<std::int64_t> RecordReader::optional_i64(std::string_view key) {
    const json* v = present(key);
    return v ? std::optional(take(json_as_i64(*v))) : std::nullopt;
}
double RecordReader::f64(std::string_view key) {
    const json* v = require(key);
    return v ? take(json_as_f64(*v)) : 0.0;
}
std::optional<double> RecordReader::optional_f64(std::string_view key) {
    const json* v = present(key);
    return v ? std::optional(take(json_as_f64(*v))) : std::nullopt;
}
const json& RecordReader::object(std::string_view key) {
    const json* v = require(key);
    const json* out = v ? take(as_object(*v)) : nullptr;
    // On failure the reference is to the shared null and not to an empty object, so a caller has
    // to check before treating it as one.
    return out ? *out : null_json();
}
const json* RecordReader::optional_object(std::string_view key) {
    const json* v = present(key);
    // Null covers three cases: missing, null and wrong type. The last one also records an error.
    return v ? take(as_object(*v)) : nullptr;
}
const json& RecordReader::array(std::string_view key) {
    const json* v = require(key);
    const json* out = v ? take(as_array(*v)) : nullptr;
    return out ? *out : null_json();
}
const json* RecordReader::optional_array(std::string_view key) {
    const json* v = present(key);
    return v ? take(as_array(*v)) : nullptr;
}

std::vector<const json*> RecordReader::array_items(std::string_view key) {
    const json& items = array(key);
    std::vector<const json*> out;
    // After a failure array() returns the shared null, so the list is empty, as it is for an empty
    // array; finish() tells the two apart. The pointers lead into the value being read.
    if (items.is_array()) {
        out.reserve(items.size());
        for (const auto& item : items) {
            out.push_back(&item);
        }
    }
    return out;
}

}  // namespace korvanta::core
