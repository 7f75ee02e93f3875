#include "decision_quality/json_text.hpp"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"

namespace korvanta::decision_quality {

// Where the reference text departs from the canonical one (same key order,
// integers and float digits): ", " and ": " when spaced; strings in ASCII
// alone, every other code point as \u escapes (a malformed byte as U+FFFD);
// NaN, Infinity and -Infinity written as such; an exponent of two digits at
// least ("1e-06").
constexpr int kReferenceExponentDigits = 2;
constexpr core::JsonTextStyle kReferenceCompactStyle{.item_separator = ",",
                                            .key_separator = ":",
                                            .write_string = write_reference_json_string,
                                            .write_float = write_reference_json_float};
constexpr core::JsonTextStyle kReferenceSpacedStyle{.item_separator = ", ",
                                           .key_separator = ": ",
                                           .write_string = write_reference_json_string,
                                           .write_float = write_reference_json_float};

void write_reference_json_string(std::string_view text, std::string& out) {
    core::append_json_string(text, out, core::JsonStringForm::ascii);
}

void write_reference_json_float(double value, std::string& out) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    core::write_canonical_float(value, out, kReferenceExponentDigits);
}

std::string reference_json_text(const nlohmann::json& value, bool compact) {
    std::string out;
    core::write_sorted_json(value, compact ? kReferenceCompactStyle : kReferenceSpacedStyle, out);
    return out;
}

std::string reference_json_text(const nlohmann::ordered_json& value, bool compact) {
    std::string out;
    core::write_sorted_json(value, compact ? kReferenceCompactStyle : kReferenceSpacedStyle, out);
    return out;
}

}  // namespace korvanta::decision_quality
