/*
 * Looks up model identities, Ollama places and versions in an Ollama answer or a machine scan, and
 * writes JSON values and instants as text. The lookups share one path walk that turns a missing or
 * non-text member into "nothing", so a caller gets an empty optional or a fallback label instead
 * of an error. The text writers append to one shared string and return false at the first value
 * they cannot write, and the caller then drops the partial text. Nothing is kept between calls.
 */
#include "measurements/measurement_record_readers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/build_info.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "inspection/machine_records.hpp"
#include "model_runtime/model_names.hpp"

namespace korvanta::measurements {

namespace {

using nlohmann::json;

// The text at a path of object members, or nothing.
const std::string* record_text_at(const json& value, std::initializer_list<std::string_view> path) {
    // Walks by pointer, without copying. The result points into the caller's JSON, so it must not
    // outlive that value. An empty path tests the value itself.
    const json* at = &value;
    for (std::string_view key : path) {
        at = core::json_member(*at, key);
        if (at == nullptr) return nullptr;
    }
    return at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

// Reads the digest with or without its algorithm prefix: "sha256:" plus 64 hex characters becomes
// the 64 characters alone, letter case untouched. Text that fails the hex check after trimming
// gives nothing, so a malformed digest counts as an absent one.
std::optional<std::string> tags_digest(const json& entry) {
    const std::string* text = record_text_at(entry, {"digest"});
    if (text == nullptr) return std::nullopt;
    std::string_view digest = core::trim_unicode_white_space(*text);
    if (digest.size() > 6 && digest.starts_with("sha256:")) digest.remove_prefix(7);
    if (!core::is_hex_digest(digest)) return std::nullopt;
    return std::string(digest);
}

std::optional<std::uint64_t> tags_size(const json& entry) {
    auto it = entry.find("size");
    if (it == entry.end()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, so this is the usual branch. Zero is
    // taken as an unknown size.
    if (it->is_number_unsigned()) {
        const auto size = it->get<std::uint64_t>();
        return size > 0 ? std::optional(size) : std::nullopt;
    }
    // Signed values come here, for instance from JSON built in C++ with an int. The check for a
    // positive value comes before the unsigned read, which would turn -1 into a huge size. Floats
    // fall through to nothing.
    if (it->is_number_integer() && it->get<std::int64_t>() > 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

// size_gb × 2^30, halves away from zero, saturated to the u64 range.
std::uint64_t gib_to_bytes(double size_gb) {
    // A size of 1.5 gives 1610612736 bytes.
    const double bytes = std::round(size_gb * 1073741824.0);
    // Written as a negation so that NaN, for which every comparison is false, also ends as 0.
    if (!(bytes > 0)) return 0;
    // The bound is 2^64 as a double. Converting a double at or above it to a 64-bit integer is
    // undefined, so the test must come before the cast.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

// The shortest decimal form that reads back to the same double: positional
// with ".0" for integral values in [1e-5, 1e16), else d.ddd "e" exponent.
bool append_record_double(double value, std::string& out) {
    if (!std::isfinite(value)) return false;
    // The sign of a negative zero is kept in the text.
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return true;
    }
    char buffer[64];
    // Without a precision argument, to_chars gives the shortest digits that read back to the same
    // double, whatever the locale. The longest such text has 24 characters, well inside the
    // buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // Splits the text into bare digits and an exponent, from which the layout is rebuilt: 1234.5
    // arrives as "1.2345e+03" and becomes digits "12345" with exponent 3.
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    // from_chars does not accept a leading plus; with it left in, the exponent would stay 0.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    const int n = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // Integral value: 1500 has digits "15" and point 4, so two zeros are added, giving "1500.0".
    // At 1e16 point reaches 17 and the exponent form takes over.
    if (point >= n && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        // The decimal point falls inside the digits: "12345" with point 4 gives "1234.5".
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // Value below 1: 0.00015 has digits "15" and point -3, so three zeros follow "0.". The
        // smallest power of ten written this way is 1e-5, with point -4.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // Writing the parsed number drops the plus and the zero padding of to_chars: "1.5e-07"
        // becomes "1.5e-7".
        out += std::to_string(exponent);
    }
    return true;
}

// The UTF-8 check comes before anything is appended, and it covers object keys as well as values.
bool append_record_string(const std::string& text, std::string& out) {
    if (!core::is_strict_utf8(text)) return false;
    core::append_json_string(text, out);
    return true;
}

// indent < 0: compact; otherwise members on their own lines, `indent`
// spaces deep.
bool append_record_value(const json& value, int indent, int depth, std::string& out) {
    // Does nothing in compact mode, so arrays and objects need one code path for both layouts.
    const auto line_break = [&](int level) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    switch (value.type()) {
        case json::value_t::null: out += "null"; return true;
        case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
        // Unsigned and signed integers are read through their own types, so values above the
        // signed 64-bit maximum keep their digits.
        case json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return true;
        case json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return true;
        case json::value_t::number_float: return append_record_double(value.get<double>(), out);
        case json::value_t::string: return append_record_string(value.get_ref<const std::string&>(), out);
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const json& item : value) {
                if (!first) out += ',';
                first = false;
                line_break(depth + 1);
                if (!append_record_value(item, indent, depth + 1, out)) return false;
            }
            // The closing bracket gets its own line only when there were items, so an empty array
            // stays "[]" even when indented.
            if (!value.empty()) line_break(depth);
            out += ']';
            return true;
        }
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ',';
                first = false;
                line_break(depth + 1);
                if (!append_record_string(key, out)) return false;
                out += indent < 0 ? ":" : ": ";
                if (!append_record_value(item, indent, depth + 1, out)) return false;
            }
            if (!value.empty()) line_break(depth);
            out += '}';
            return true;
        }
        default: return false;  // binary and discarded values
    }
}

std::string record_text(const json& value, int indent) {
    std::string out;
    // A failure may leave half a document in the string, so an empty one is returned instead.
    // Empty is unambiguous, since every writable value gives at least one character.
    if (!append_record_value(sorted_json_copy(value), indent, 0, out)) return {};
    return out;
}

}  // namespace

std::optional<MeasurementModelIdentity> tags_model_identity(const json& tags, std::string_view model) {
    if (!tags.is_object()) return std::nullopt;
    auto models = tags.find("models");
    if (models == tags.end() || !models->is_array()) return std::nullopt;
    // Both sides go through same_ollama_model rather than plain text equality. An entry that is
    // not an object, or has no text under the key, does not match.
    const auto names = [&](const json& entry, std::string_view key) {
        const std::string* text = record_text_at(entry, {key});
        return text != nullptr && model_runtime::same_ollama_model(*text, model);
    };
    for (const json& entry : *models) {
        // The search ends at the first match even if its digest, size or quantization is missing;
        // later entries are not used to fill the gaps.
        if (!names(entry, "name") && !names(entry, "model")) continue;
        MeasurementModelIdentity identity;
        identity.digest = tags_digest(entry);
        if (const std::string* level = record_text_at(entry, {"details", "quantization_level"})) {
            identity.quantization = *level;
        }
        identity.size_bytes = tags_size(entry);
        identity.origin = std::string(kIdentityFromTags);
        return identity;
    }
    return std::nullopt;
}

std::optional<MeasurementModelIdentity> scan_model_identity(const inspection::MachineScan& scan,
                                                            std::string_view model) {
    for (const model_runtime::InstalledModel& installed : scan.installed_models) {
        // Joins name and tag as "name:tag", the form handed to the comparison; without a tag the
        // name stands alone.
        const std::string name =
            installed.model_tag ? installed.model_name + ":" + *installed.model_tag : installed.model_name;
        if (!model_runtime::same_ollama_model(name, model)) continue;
        MeasurementModelIdentity identity;
        // The digest is not set here, so a model known just from the scan is still listed by
        // models_without_digest.
        if (installed.size_gb) identity.size_bytes = gib_to_bytes(*installed.size_gb);
        identity.quantization = installed.quantization;
        identity.origin = std::string(kIdentityFromScan);
        return identity;
    }
    return std::nullopt;
}

std::string native_location_label(std::string_view target_os) {
    if (target_os == "windows") return "Windows (natif)";
    if (target_os == "linux") return "Linux (natif)";
    if (target_os == "macos" || target_os == "darwin") return "macOS (natif)";
    return "Ce PC (natif)";
}

std::string ollama_location_label(const inspection::MachineScan& scan, std::string_view runtime, bool docker) {
    // WSL is decided first, so it wins over the docker flag and over the source text of the scan.
    if (runtime == "wsl") return "WSL (Windows)";
    const std::string* source = record_text_at(scan.runtimes.get(), {"ollama", "source"});
    if (docker || (source != nullptr && source->find("docker") != std::string::npos)) return "Docker";
    return native_location_label(core::app_build_info().target_os);
}

std::optional<std::string> scan_ollama_version(const inspection::MachineScan& scan, std::string_view runtime) {
    // The two runtimes have separate members in the scan, so a WSL version is not reported for the
    // native one.
    const std::string* version =
        record_text_at(scan.runtimes.get(), {runtime == "wsl" ? "ollama_wsl" : "ollama", "version"});
    if (version == nullptr) return std::nullopt;
    return *version;
}

std::vector<std::string> models_without_digest(const MeasurementExportRequest& request,
                                               const MeasurementIdentityMap& identities) {
    // The set both sorts the names and removes duplicates when several benchmarks used one model.
    std::set<std::string> missing;
    for (const MeasurementBenchmark& benchmark : request.benchmarks) {
        // The map is keyed by normalised names, so the raw benchmark name must be normalised
        // before the lookup.
        std::string key = model_runtime::normalize_ollama_model_tag(benchmark.model);
        auto it = identities.find(key);
        // No identity, no digest and a digest of white space are treated alike.
        if (it == identities.end() || !it->second.digest ||
            core::trim_unicode_white_space(*it->second.digest).empty()) {
            missing.insert(std::move(key));
        }
    }
    return {missing.begin(), missing.end()};
}

json sorted_json_copy(const json& value) { return value; }

std::string measurement_canonical_text(const json& value) { return record_text(value, -1); }

std::string measurement_indented_text(const json& value) { return record_text(value, 2); }

std::string utc_timestamp_text(std::uint64_t instant_ms) {
    const std::uint64_t seconds = instant_ms / 1000;
    const unsigned millis = static_cast<unsigned>(instant_ms % 1000);
    const std::int64_t days = static_cast<std::int64_t>(seconds / 86400);
    const unsigned second_of_day = static_cast<unsigned>(seconds % 86400);
    // Days since 1970-01-01 to a proleptic Gregorian date.
    const std::int64_t z = days + 719468;
    // The shift by 719468 days moves the origin to 1 March of year 0, and 146097 days make one
    // 400-year cycle. The input is unsigned, so the divisions meet no negative values. Instant 0
    // gives era 4 and day 135080 of that cycle.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days to find the year within the cycle. Years start in March here, so a
    // leap day is the last day of its year and does not shift the months. For instant 0 this gives
    // year 369 and day 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 306 gives 10, which becomes January, day 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next calendar year: 369 + 1600 + 1 is 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // The largest 64-bit instant has a nine-digit year, which still fits.
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(year), month, day,
                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, millis);
    return text;
}

}  // namespace korvanta::measurements
