/*
 * Walks a JSON value with an explicit stack and writes its text with sorted keys, either whole
 * into the caller's string or in chunks into a SHA-256 stream. Sealing and checking share that
 * walk through digest_with. seal_impl removes the old block and normalises the document itself
 * before digesting, while matches_impl leaves the document alone and has the writer skip the block
 * and normalise numbers as they are written. Both routes must give the same bytes, so a change to
 * number text on one side has to be made on the other.
 */
#include "core/canonical_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "core/sha256_stream.hpp"

namespace korvanta::core {
namespace {

// Above this bound a whole double no longer stands for one integer: 2^53 + 1 is rounded to 2^53.
constexpr double kMaxExactInteger = 9007199254740991.0;  // 2^53 - 1
// A threshold looked at between values, not a cap: one long string can take the buffer well past
// it.
constexpr std::size_t kHashChunk = 64 * 1024;

// 3.0 and -0.0 pass; 12.5 has a fraction and 1e16 is over the bound, so both stay floats.
bool normalizes_to_integer(double d) {
    return std::isfinite(d) && std::fabs(d) <= kMaxExactInteger && std::trunc(d) == d;
}

template <class Int>
void append_integer(std::string& out, Int v) {
    // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Whole floats within 2^53 - 1 written as the integer they normalise to.
void append_normalized(std::string& out, double d) {
    // Must match what append_integer gives for the value normalize_impl would store: -3.0 is
    // written "-" then "3", as the stored integer -3 would be. The comparison is false for -0.0,
    // which therefore gets no sign.
    if (d < 0) {
        out.push_back('-');
        append_integer(out, static_cast<std::uint64_t>(-d));
    } else {
        append_integer(out, static_cast<std::uint64_t>(d));  // -0.0 gives 0
    }
}

// Shortest round-trip digits from to_chars' scientific form ("d.ddde+XX"),
// laid out positionally for exponents -5..15 and as "de+X" otherwise.
void append_float(std::string& out, double d, int exponent_digits = 1) {
    // JSON has no text for NaN or the infinities.
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    // Zero is handled apart because -0.0 equals 0 and only signbit tells them apart.
    if (d == 0) {
        out.append(std::signbit(d) ? "-0.0" : "0.0");
        return;
    }
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    // Shortest round-trip digits of a double number at most 17, so 24 places are enough.
    char digits[24];
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[n++] = *p++;
    }
    while (n > 1 && digits[n - 1] == '0') --n;  // shortest form has none; cheap guard
    ++p;                                        // 'e'
    // The sign is read by hand because from_chars does not accept a leading "+".
    const bool negative_exp = *p == '-';
    ++p;
    int e = 0;
    std::from_chars(p, end, e);
    if (negative_exp) e = -e;

    // e is the decimal place of the first digit, so e + 1 digits stand before the point when e is
    // not negative.
    if (e >= -5 && e <= 15) {
        // No digit falls after the point: 1500 has digits "15" and e = 3, so two zeros and ".0"
        // follow, giving "1500.0".
        if (n <= e + 1) {
            out.append(digits, n);
            out.append(static_cast<std::size_t>(e + 1 - n), '0');
            out.append(".0");
        } else if (e >= 0) {
            // 12.5 has digits "125" and e = 1: two digits, the point, then the one left over.
            out.append(digits, e + 1);
            out.push_back('.');
            out.append(digits + e + 1, n - e - 1);
        } else {
            // 0.00001 has the digit "1" and e = -5: four zeros after the point, then the digit.
            out.append("0.");
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out.append(digits, n);
        }
        return;
    }
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    out.push_back(negative_exp ? '-' : '+');
    const int magnitude = negative_exp ? -e : e;
    // Adds one zero for each missing digit: with exponent_digits 3, magnitude 16 is not below 10
    // but is below 100, so it becomes "016". With 1 the loop does not run.
    for (int bound = 10, digits_left = exponent_digits - 1; digits_left > 0; --digits_left, bound *= 10) {
        if (magnitude < bound) out.push_back('0');
    }
    append_integer(out, magnitude);
}


// These change the written text only, never the value being walked.
struct WriteOptions {
    bool normalize = false;
    bool skip_top_integrity = false;
    Sha256Stream* hash = nullptr;  // when set, output is fed to it in chunks
    const JsonTextStyle* style = nullptr;  // null: the canonical text
};

// Iterative writer (no recursion, so any depth is fine). Object members are
// gathered as pointers in one shared vector and sorted by key bytes; the
// frames keep index ranges into it.
template <class J>
class CanonicalWriter {
public:
    // Keeps references to both arguments, which must outlive the writer.
    CanonicalWriter(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

    // False only when feeding the hash failed.
    bool write(const J& root) {
        // A root that is not a container is written whole here and pushes no frame, so the loop is
        // skipped.
        open(root, true);
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            if (f.next == f.end) {
                out_.push_back(f.array ? ']' : '}');
                // members_ works as a stack: nested objects have already dropped their own ranges,
                // so cutting back to begin leaves just the pointers of the enclosing objects.
                if (!f.array) members_.resize(f.begin);
                frames_.pop_back();
                continue;
            }
            if (f.next != f.begin) separate(',', &JsonTextStyle::item_separator);
            const J* child;
            if (f.array) {
                child = &(*f.array)[f.next];
            } else {
                const Member* m = members_[f.next];
                write_string(m->first);
                separate(':', &JsonTextStyle::key_separator);
                child = &m->second;
            }
            // Advanced before open, since a push there may move the frames and leave f dangling.
            // child stays good because it points into the JSON value.
            ++f.next;
            open(*child, false);  // may push: `f` is not used after this
            // Only a hashing run empties the buffer; otherwise out_ keeps the whole text.
            if (options_.hash && out_.size() >= kHashChunk && !flush()) return false;
        }
        return !options_.hash || flush();
    }

private:
    using Array = typename J::array_t;
    using Object = typename J::object_t;
    using Member = typename Object::value_type;
    // std::map with std::less<> iterates in byte order already.
    static constexpr bool kKeysSorted = std::is_same_v<J, nlohmann::json>;
    static_assert(!kKeysSorted || std::is_same_v<typename J::object_comparator_t, std::less<>>);

    // For an array the three indices count its elements from 0; for an object they are places in
    // members_, which stay right when that vector grows, as pointers into it would not.
    struct Frame {
        const Array* array;  // null for an object
        std::size_t begin;
        std::size_t next;
        std::size_t end;
    };

    void separate(char canonical, std::string_view JsonTextStyle::*styled) {
        if (options_.style == nullptr) {
            out_.push_back(canonical);
        } else {
            out_.append(options_.style->*styled);
        }
    }

    void write_string(const std::string& s) {
        if (options_.style != nullptr && options_.style->write_string != nullptr) {
            options_.style->write_string(s, out_);
        } else {
            append_json_string(s, out_);
        }
    }

    // Scalars are written whole; a container writes only its opening bracket and pushes a frame,
    // and write does the rest.
    void open(const J& v, bool top) {
        switch (v.type()) {
            case nlohmann::json::value_t::null: out_.append("null"); return;
            case nlohmann::json::value_t::boolean:
                out_.append(v.template get_ref<const typename J::boolean_t&>() ? "true" : "false");
                return;
            case nlohmann::json::value_t::number_unsigned:
                append_integer(out_, v.template get_ref<const typename J::number_unsigned_t&>());
                return;
            case nlohmann::json::value_t::number_integer:
                append_integer(out_, v.template get_ref<const typename J::number_integer_t&>());
                return;
            case nlohmann::json::value_t::number_float: {
                const double d = v.template get_ref<const typename J::number_float_t&>();
                // Tested before the style's own float writer, so a normalised whole number is
                // written as an integer under any style.
                if (options_.normalize && normalizes_to_integer(d)) {
                    append_normalized(out_, d);
                } else if (options_.style != nullptr && options_.style->write_float != nullptr) {
                    options_.style->write_float(d, out_);
                } else {
                    append_float(out_, d);
                }
                return;
            }
            case nlohmann::json::value_t::string: write_string(v.template get_ref<const typename J::string_t&>()); return;
            case nlohmann::json::value_t::array: {
                const auto& a = v.template get_ref<const Array&>();
                out_.push_back('[');
                frames_.push_back({&a, 0, 0, a.size()});
                return;
            }
            case nlohmann::json::value_t::object: {
                const auto& o = v.template get_ref<const Object&>();
                out_.push_back('{');
                const std::size_t begin = members_.size();
                for (const Member& m : o) {
                    // Left out while gathering, so no stray comma appears. Only the root is
                    // affected: a nested "integrity" is written and digested like other members.
                    if (top && options_.skip_top_integrity && m.first == "integrity") continue;
                    members_.push_back(&m);
                }
                if constexpr (!kKeysSorted) {
                    // Sorts only this object's range; the pointers before begin belong to
                    // enclosing objects still being written. std::string compares its characters
                    // as unsigned bytes, which gives the UTF-8 byte order.
                    std::sort(members_.begin() + static_cast<std::ptrdiff_t>(begin), members_.end(),
                              [](const Member* a, const Member* b) { return a->first < b->first; });
                }
                frames_.push_back({nullptr, begin, begin, members_.size()});
                return;
            }
            default: out_.append("null"); return;  // binary, discarded
        }
    }

    bool flush() {
        const bool ok = options_.hash->update(out_);
        out_.clear();
        return ok;
    }

    std::string& out_;
    const WriteOptions& options_;
    std::vector<Frame> frames_;
    std::vector<const Member*> members_;
};

template <class J>
std::string digest_with(const J& value, const WriteOptions& base) {
    Sha256Stream digest;
    WriteOptions options = base;
    options.hash = &digest;
    std::string buffer;
    // The margin lets the text run a little past the threshold before a flush without growing the
    // buffer.
    buffer.reserve(kHashChunk + 4096);
    // A failed hash gives an empty text, which matches_impl cannot take for a match because it
    // demands 64 characters.
    if (!CanonicalWriter<J>(buffer, options).write(value)) return {};
    return digest.finish_hex();
}

template <class J>
void normalize_impl(J& root) {
    // The stacked pointers stay valid because numbers are replaced in place and no container
    // changes size.
    std::vector<J*> pending{&root};
    while (!pending.empty()) {
        J* v = pending.back();
        pending.pop_back();
        if (v->is_number_float()) {
            const double d = v->template get<double>();
            if (!normalizes_to_integer(d)) continue;
            if (d < 0) {
                *v = static_cast<std::int64_t>(d);
            } else {
                *v = static_cast<std::uint64_t>(d);
            }
        } else if (v->is_array()) {
            for (J& e : *v) pending.push_back(&e);
        } else if (v->is_object()) {
            for (auto& m : v->template get_ref<typename J::object_t&>()) pending.push_back(&m.second);
        }
    }
}

template <class J>
bool seal_impl(J& doc, bool normalize, const J* extra) {
    if (!doc.is_object()) return false;
    // Removed before digesting, so sealing again does not digest the old block. In an ordered
    // document this also moves the new block to the end.
    doc.erase("integrity");
    if (normalize) normalize_impl(doc);
    // Taken after normalising, so the digest covers the numbers the document keeps.
    std::string digest = digest_with(doc, {});
    J block = J::object();
    block["algorithm"] = kIntegrityAlgorithm;
    block["canonicalization"] = kIntegrityCanonicalization;
    block["scope"] = kIntegrityScope;
    block["digest"] = std::move(digest);
    if (extra && extra->is_object()) {
        for (const auto& [key, value] : extra->items()) {
            // The fixed names are already in the block and win over extras of the same name.
            // Extras lie outside the digest, so changing them later does not break the match.
            if (!block.contains(key)) block[key] = value;
        }
    }
    doc["integrity"] = std::move(block);
    return true;
}

template <class J>
bool matches_impl(const J& doc, bool normalize) {
    if (!doc.is_object()) return false;
    const auto block = doc.find("integrity");
    if (block == doc.end() || !block->is_object()) return false;
    const auto stored = block->find("digest");
    if (stored == block->end() || !stored->is_string()) return false;
    const auto& text = stored->template get_ref<const std::string&>();
    if (text.size() != 64) return false;
    // normalize must be what the seal used: a 3.0 in the document is digested as "3" with it and
    // as "3.0" without it.
    return digest_with(doc, {.normalize = normalize, .skip_top_integrity = true}) == text;
}

}  // namespace

void write_canonical_json(const nlohmann::json& value, std::string& out) {
    WriteOptions options;
    // The result can be ignored, since write fails only when feeding a hash.
    CanonicalWriter<nlohmann::json>(out, options).write(value);
}

void write_canonical_json(const nlohmann::ordered_json& value, std::string& out) {
    WriteOptions options;
    CanonicalWriter<nlohmann::ordered_json>(out, options).write(value);
}

void write_sorted_json(const nlohmann::json& value, const JsonTextStyle& style, std::string& out) {
    const WriteOptions options{.style = &style};
    CanonicalWriter<nlohmann::json>(out, options).write(value);
}

void write_sorted_json(const nlohmann::ordered_json& value, const JsonTextStyle& style, std::string& out) {
    const WriteOptions options{.style = &style};
    CanonicalWriter<nlohmann::ordered_json>(out, options).write(value);
}

void write_canonical_float(double value, std::string& out, int exponent_digits) {
    append_float(out, value, exponent_digits);
}

std::string canonical_json_digest(const nlohmann::json& value) { return digest_with(value, {}); }
std::string canonical_json_digest(const nlohmann::ordered_json& value) { return digest_with(value, {}); }

void normalize_json_integers(nlohmann::json& value) { normalize_impl(value); }
void normalize_json_integers(nlohmann::ordered_json& value) { normalize_impl(value); }

bool seal_integrity(nlohmann::ordered_json& doc, bool normalize) {
    return seal_impl<nlohmann::ordered_json>(doc, normalize, nullptr);
}
bool seal_integrity(nlohmann::json& doc, bool normalize) { return seal_impl<nlohmann::json>(doc, normalize, nullptr); }
bool seal_integrity(nlohmann::ordered_json& doc, bool normalize, const nlohmann::ordered_json& extra_members) {
    return seal_impl(doc, normalize, &extra_members);
}

bool integrity_matches(const nlohmann::json& doc, bool normalize) { return matches_impl(doc, normalize); }
bool integrity_matches(const nlohmann::ordered_json& doc, bool normalize) { return matches_impl(doc, normalize); }

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_u16_escape(std::uint32_t unit, std::string& out) {
    out += "\\u";
    // Takes four bits at a time from the top, so there are always four digits: 0xE9 gives "00e9".
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

// The escape of a code point that JSON names, else nothing.
std::string_view short_escape_of(char32_t c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case 0x08: return "\\b";
        case 0x09: return "\\t";
        case 0x0A: return "\\n";
        case 0x0C: return "\\f";
        case 0x0D: return "\\r";
        default: return {};
    }
}

// One code point from UTF-8 at `i`; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a continuation byte or another byte that cannot
    // start a sequence.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        // Steps over one byte only, so the bytes after it are read afresh: E2 82 at the end of the
        // text gives U+FFFD twice.
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3, and 3 << 6 | 0x29 gives U+00E9.
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    // Four-byte forms can hold values past the last Unicode code point.
    return cp > 0x10FFFF ? 0xFFFD : cp;
}

void append_ascii_json_string(std::string_view text, std::string& out) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = next_code_point(text, i);
        if (const std::string_view escape = short_escape_of(cp); !escape.empty()) {
            out += escape;
        } else if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            const std::uint32_t v = cp - 0x10000;
            append_u16_escape(0xD800 + (v >> 10), out);
            append_u16_escape(0xDC00 + (v & 0x3FF), out);
        } else {
            append_u16_escape(cp, out);
        }
    }
    out += '"';
}

}  // namespace

void append_json_string(std::string_view text, std::string& out, JsonStringForm form) {
    if (form == JsonStringForm::ascii) return append_ascii_json_string(text, out);
    out.push_back('"');
    // Start of the bytes not yet copied. Plain stretches are appended in one go: in a"b the quote
    // at index 1 copies "a", sets run to 2, and the last append takes "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass too, so multi-byte characters go through without being decoded.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        if (const std::string_view escape = short_escape_of(c); !escape.empty()) {
            out += escape;
        } else {
            append_u16_escape(c, out);
        }
    }
    // run may equal the size when the last byte was escaped; substr then gives an empty view.
    out.append(text.substr(run));
    out.push_back('"');
}

}  // namespace korvanta::core
