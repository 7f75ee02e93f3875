/*
 * Parses version texts and release tags into comparable values, orders them and prints them in one
 * normal form. parse_release_tag chooses between a build number and a dotted version; dotted text
 * goes to parse_runtime_version, which hands each pre-release field to append_pre_field. The
 * comparisons rely on what parsing normalises: lower-case letters, a missing patch read as 0, and
 * short digit runs stored as numbers. version_token_after stands apart and cuts one token out of a
 * longer line, which its caller then has to parse. No state is kept between calls.
 */
#include "inspection/runtime_versions.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace korvanta::inspection {

namespace {

constexpr std::size_t kVersionMaxBytes = 120;
constexpr std::size_t kVersionMaxDigits = 18;

bool version_all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool version_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool version_is_alnum(char c) { return version_is_letter(c) || (c >= '0' && c <= '9'); }

// At most 18 digits always fit in 64 bits.
std::uint64_t version_digits_value(std::string_view digits) {
    // Nothing is checked here: callers must have verified that the text is all digits and within
    // kVersionMaxDigits.
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// Appends the identifiers of one pre-release field; false when the field
// makes the whole text unparseable.
bool append_pre_field(std::string_view field, std::vector<VersionIdentifier>& out) {
    // An empty field is refused, so "1.0-", "1.0-rc..1" and "1.0-a--b" all fail as a whole.
    if (field.empty() || !std::all_of(field.begin(), field.end(), version_is_alnum)) return false;
    if (version_all_digits(field)) {
        if (field.size() <= kVersionMaxDigits) {
            out.emplace_back(version_digits_value(field));
        } else {
            // A longer digit run stays text instead of failing the version, and therefore sorts
            // after every numeric identifier.
            out.emplace_back(std::string(field));
        }
        return true;
    }
    std::size_t letters = 0;
    while (letters < field.size() && version_is_letter(field[letters])) ++letters;
    std::string_view rest = field.substr(letters);
    // "rc10" becomes "rc" and 10, so it ranks above "rc9"; compared as plain text, "rc10" would
    // come first.
    if (letters > 0 && version_all_digits(rest)) {
        if (rest.size() > kVersionMaxDigits) return false;
        out.emplace_back(core::ascii_lower(field.substr(0, letters)));
        out.emplace_back(version_digits_value(rest));
        return true;
    }
    // Letters alone ("beta") and mixtures such as "rc1x" or "0a1b" stay one text identifier.
    out.emplace_back(core::ascii_lower(field));
    return true;
}

// Decodes one UTF-8 sequence at text[i] (a malformed byte is itself).
char32_t version_scalar_at(std::string_view text, std::size_t i, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    length = 1;
    if (lead < 0x80) return lead;
    // length is still 1 here, so after a stray continuation byte or a cut sequence the caller
    // moves on by one byte and its loop keeps advancing.
    if (lead < 0xC0 || i + extra >= text.size()) return 0xFFFD;
    // The mask keeps the payload bits of the lead byte. E2 80 AF starts as 2, becomes 0x80 after
    // the second byte and 0x202F after the third.
    char32_t cp = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (next & 0x3F);
    }
    length = extra + 1;
    return cp;
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::string_view text) {
    std::string_view rest = core::trim_unicode_white_space(text);
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    // The limit applies after trimming and after dropping one "v", but still includes any "+"
    // suffix.
    if (rest.empty() || rest.size() > kVersionMaxBytes) return std::nullopt;
    // The "+" suffix has to go before the search for a dash; otherwise "1.2.3+a-b" would be read
    // as having a pre-release part.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) rest = rest.substr(0, plus);
    std::string_view core_text = rest;
    std::optional<std::string_view> pre_text;
    // Only the first dash separates the numbers from the pre-release part; later dashes split
    // fields just as dots do.
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        core_text = rest.substr(0, dash);
        pre_text = rest.substr(dash + 1);
    }
    std::vector<std::string_view> numbers = core::split_fields(core_text, '.');
    if (numbers.size() != 2 && numbers.size() != 3) return std::nullopt;
    for (std::string_view number : numbers) {
        if (!version_all_digits(number) || number.size() > kVersionMaxDigits) return std::nullopt;
    }
    RuntimeVersion version;
    version.major = version_digits_value(numbers[0]);
    version.minor = version_digits_value(numbers[1]);
    version.patch = numbers.size() == 3 ? version_digits_value(numbers[2]) : 0;
    if (pre_text) {
        std::size_t start = 0;
        // The loop goes one past the last character so that the final field is added too. "rc1"
        // and "rc.1" both yield "rc" then 1 and so compare equal.
        for (std::size_t i = 0; i <= pre_text->size(); ++i) {
            if (i == pre_text->size() || (*pre_text)[i] == '.' || (*pre_text)[i] == '-') {
                if (!append_pre_field(pre_text->substr(start, i - start), version.pre)) return std::nullopt;
                start = i + 1;
            }
        }
    }
    return version;
}

std::strong_ordering compare_runtime_versions(const RuntimeVersion& a, const RuntimeVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without a pre-release part ranks above one that has it: 1.0.0 is greater than
    // 1.0.0-rc1. The vector comparison below would say the opposite, because an empty vector is
    // the smallest.
    if (a.pre.empty() || b.pre.empty()) {
        if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Numbers before texts, numbers by value, texts bytewise; a prefix is less.
    return a.pre <=> b.pre;
}

// Prints the normalised form, not the source text: "v1.2-RC1" comes out as "1.2.0-rc.1".
std::string format_runtime_version(const RuntimeVersion& version) {
    std::string out =
        std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    for (std::size_t i = 0; i < version.pre.size(); ++i) {
        out += i == 0 ? "-" : ".";
        if (const auto* number = std::get_if<std::uint64_t>(&version.pre[i])) {
            out += std::to_string(*number);
        } else {
            out += std::get<std::string>(version.pre[i]);
        }
    }
    return out;
}

std::optional<ReleaseVersion> parse_release_tag(bool numbered_builds, std::string_view tag) {
    if (!numbered_builds) {
        auto version = parse_runtime_version(tag);
        if (!version) return std::nullopt;
        return ReleaseVersion{std::nullopt, std::move(*version)};
    }
    std::string_view trimmed = core::trim_unicode_white_space(tag);
    // Only a lower-case "b" starts a build tag, and at least one character must follow it.
    if (trimmed.size() < 2 || trimmed.front() != 'b') return std::nullopt;
    std::string_view digits = trimmed.substr(1);
    if (!version_all_digits(digits) || digits.size() > kVersionMaxDigits) return std::nullopt;
    std::uint64_t build = version_digits_value(digits);
    // "b0" is refused, which keeps the rule that a stored build number is never 0.
    if (build == 0) return std::nullopt;
    return ReleaseVersion{build, {}};
}

std::strong_ordering compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (a.build && b.build) return *a.build <=> *b.build;
    // A mixed pair still gets a fixed order, with the build number ranked above the semantic
    // version.
    if (a.build || b.build) return a.build ? std::strong_ordering::greater : std::strong_ordering::less;
    return compare_runtime_versions(a.semantic, b.semantic);
}

std::string format_release_version(const ReleaseVersion& version) {
    if (version.build) return "b" + std::to_string(*version.build);
    return format_runtime_version(version.semantic);
}

bool is_stable_release(const Release& release, bool numbered_builds) {
    auto version = parse_release_tag(numbered_builds, release.tag);
    if (!version) return false;
    // For numbered builds a readable tag is enough; the pre-release flag set on GitHub is not
    // consulted.
    if (numbered_builds) return true;
    // Both the tag and the GitHub flag must agree: "0.6.0" flagged as a pre-release is not stable,
    // nor is an unflagged "0.6.0-rc1".
    return version->semantic.pre.empty() && !release.github_prerelease;
}

std::optional<std::string> version_token_after(std::string_view text, std::string_view marker) {
    std::size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t length = 1;
        // Whole characters are decoded because some white space takes several bytes in UTF-8; a
        // bytewise scan would miss it.
        char32_t cp = version_scalar_at(rest, i, length);
        if (cp == ',' || cp == ')' || core::is_unicode_white_space(cp)) {
            // Separators right after the marker only move start forward. For " 4567 (abc)" the
            // first blank is skipped and the second ends the token "4567".
            if (i > start) return std::string(rest.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    // The last token may run to the end of the text with no separator after it.
    if (rest.size() > start) return std::string(rest.substr(start));
    return std::nullopt;
}

}  // namespace korvanta::inspection
