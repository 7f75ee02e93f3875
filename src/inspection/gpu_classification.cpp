/*
 * Turns the text of one Win32_VideoController query into a record of the machine's main graphics
 * card. classify_gpu_adapters runs the query, gpu_probe_from_adapter_output splits its text into
 * lines, and parse_adapter_row turns a line into a scored row or drops it. The highest score wins,
 * and vendor and category are then worked out from the winner's name alone. Rows copy what they
 * keep out of the text, while lines and fields are views that need the output string to stay alive
 * during parsing. An AMD winner leads to a second round of tools that supplies the ROCm version.
 */
#include "inspection/gpu_classification.hpp"

#include <array>
#include <cctype>
#include <cmath>

#include "core/process_runner.hpp"
#include "core/text.hpp"
#include "inspection/reported_values.hpp"

namespace korvanta::inspection {
namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The needles are written in lower case and compared byte for byte, so callers must lower the text
// first.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
    return std::ranges::any_of(needles, [&](std::string_view n) { return contains(text, n); });
}

// Trimmed, U+FEFF stripped from both ends, trimmed again.
std::string_view strip_line(std::string_view line) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    line = core::trim_unicode_white_space(line);
    // A byte order mark can stand ahead of the first row's name. Left in place it would become
    // part of the name, and exact comparisons such as the one with "name" would miss.
    while (line.starts_with(bom)) {
        line.remove_prefix(bom.size());
    }
    while (line.ends_with(bom)) {
        line.remove_suffix(bom.size());
    }
    return core::trim_unicode_white_space(line);
}

// A row may end early: an index past the last field gives nothing, so callers need not check the
// field count.
std::optional<std::string> cleaned_field(const std::vector<std::string_view>& fields, std::size_t index) {
    return index < fields.size() ? clean_reported_value(fields[index]) : std::nullopt;
}

// The next tool runs only when the one before gave no text at all. Text that holds no version ends
// the search with nothing.
std::optional<std::string> rocm_version_from_tools() {
    std::optional<std::string> text = core::run_program_text("rocminfo", {});
    if (!text) {
        text = core::run_program_text("rocm-smi", {"--showdriverversion"});
    }
    if (!text) {
        text = core::run_program_text("amd-smi", {"version"});
    }
    return text ? parse_rocm_version(*text) : std::nullopt;
}

}  // namespace

// The confidence word tells a reader how far to believe the number, or why there is none. For
// example 2147483648 gives 2 GiB as "estimated_win32_adapter_ram", 4293918720 gives no size, and
// 8589934592 gives 8 GiB as "reported_nonstandard_64bit".
AdapterVram estimate_adapter_vram(std::string_view adapter_ram) {
    std::optional<std::uint64_t> bytes = parse_unsigned_text(adapter_ram);
    if (!bytes || *bytes == 0) {
        return {std::nullopt, "not_reported"};
    }
    if (*bytes < 4'000'000'000ULL) {
        return {bytes_to_whole_gib(*bytes), "estimated_win32_adapter_ram"};
    }
    // 4294967295 is the largest 32-bit value. A larger card can be reported just under it, so a
    // number in this band does not tell a 4 GiB card from a 24 GiB one and no size is given.
    if (*bytes <= 4'294'967'295ULL) {
        return {std::nullopt, "unknown_win32_32bit_limit"};
    }
    return {bytes_to_whole_gib(*bytes), "reported_nonstandard_64bit"};
}

// Software, remote and virtual displays are matched anywhere in the name. The word "name" must
// match the whole text, which drops a column heading without touching real cards.
bool is_excluded_adapter(std::string_view name) {
    static constexpr std::array<std::string_view, 9> excluded = {"microsoft basic", "basic render", "remote display",
                                                                 "remote desktop",  "virtual",      "vmware",
                                                                 "virtualbox",      "citrix",       "parsec"};
    std::string lower = core::ascii_lower(name);
    return lower == "name" || contains_any(lower, excluded);
}

// The vendor sets the base and the later groups adjust it, with one match at most counted per
// group. "NVIDIA GeForce RTX 4070 Ti SUPER" gets 80 + 12 + 2 = 94, "Intel(R) Arc(TM) A770
// Graphics" 30 + 8 = 38 and "Intel(R) UHD Graphics 770" 30 - 8 = 22.
std::uint8_t score_gpu_adapter(std::string_view name) {
    std::string n = core::ascii_lower(name);
    std::uint8_t score = 0;
    if (contains_any(n, std::array<std::string_view, 6>{"nvidia", "geforce", "rtx", "gtx", "quadro", "tesla"})) {
        score = 80;
    } else if (contains_any(n, std::array<std::string_view, 2>{"amd", "radeon"})) {
        score = 60;
    } else if (contains_any(n, std::array<std::string_view, 2>{"intel", "arc"})) {
        score = 30;
    }
    if (contains_any(n, std::array<std::string_view, 3>{"rtx 50", "rtx 40", "rx 79"})) {
        score += 12;
    } else if (contains_any(n, std::array<std::string_view, 3>{"rtx 30", "rx 78", "rx 77"})) {
        score += 10;
    } else if (contains_any(n, std::array<std::string_view, 3>{"rtx 20", "gtx", "rx 6"})) {
        score += 6;
    }
    if (contains_any(n, std::array<std::string_view, 3>{" arc ", "arc(tm)", "arc graphics"})) {
        score += 8;
    }
    if (contains_any(n, std::array<std::string_view, 3>{"uhd graphics", "iris", "radeon(tm) graphics"})) {
        // The score is unsigned, so a name with an integrated-graphics word but no known vendor
        // must stay at 0 instead of wrapping round to 248.
        score = score >= 8 ? static_cast<std::uint8_t>(score - 8) : 0;
    }
    if (contains_any(n, std::array<std::string_view, 3>{"laptop gpu", "super", " ti"})) {
        score += 2;
    }
    return score;
}

// The first matching group wins and only the name is read, not the memory size. A name outside the
// lists, such as "Radeon RX 7900 XTX", stays "unknown".
std::string gpu_category_for_name(std::string_view name) {
    std::string n = core::ascii_match_lower(name);
    if (contains_any(n, std::array<std::string_view, 3>{"4090", "5090", "3090"})) {
        return "high-end";
    }
    if (contains_any(n, std::array<std::string_view, 4>{"4070", "4080", "5070", "5080"})) {
        return "performance";
    }
    if (contains_any(n, std::array<std::string_view, 3>{"3060", "4060", "5060"})) {
        return "entry-local-ai";
    }
    if (contains_any(n,
                     std::array<std::string_view, 10>{"apple", "m4", "m3", "strix halo", "ryzen ai max", "radeon 8060s",
                                                      "radeon 8050s", "gb10", "dgx spark", "grace blackwell"})) {
        return "unified-memory";
    }
    return "unknown";
}

// Tests run in order and the first hit decides. classify_gpu_adapters compares the result with
// "AMD" letter for letter, so that spelling must change in both places.
std::string gpu_vendor_for_name(std::string_view name) {
    std::string n = core::ascii_match_lower(name);
    if (contains_any(n, std::array<std::string_view, 3>{"nvidia", "rtx", "gtx"})) {
        return "NVIDIA";
    }
    if (contains_any(n, std::array<std::string_view, 2>{"amd", "radeon"})) {
        return "AMD";
    }
    if (contains_any(n, std::array<std::string_view, 5>{"apple", "m1", "m2", "m3", "m4"})) {
        return "Apple";
    }
    if (contains_any(n, std::array<std::string_view, 2>{"intel", "arc"})) {
        return "Intel";
    }
    return "Unknown";
}

std::optional<AdapterRow> parse_adapter_row(std::string_view line) {
    line = strip_line(line);
    if (line.empty()) {
        return std::nullopt;
    }
    // Field order is fixed by kVideoControllerQuery: name, memory, driver version, driver date,
    // device id, compatibility. A change to the query has to be matched by the indexes below.
    std::vector<std::string_view> fields = core::split_fields(line, '|');
    std::string name(strip_line(fields[0]));
    if (name.empty() || is_excluded_adapter(name)) {
        return std::nullopt;
    }
    AdapterRow row;
    row.vram = estimate_adapter_vram(fields.size() > 1 ? fields[1] : std::string_view{});
    row.driver_version = cleaned_field(fields, 2);
    row.driver_date = cleaned_field(fields, 3);
    row.pnp_device_id = cleaned_field(fields, 4);
    row.adapter_compatibility = cleaned_field(fields, 5);
    // Memory adds one point per GiB up to 32, and an unknown size adds nothing. An RTX 4090 whose
    // size falls in the 32-bit band still scores 92 against 23 for a UHD Graphics 770 with 1 GiB.
    row.score = score_gpu_adapter(name) + (row.vram.vram_gb ? std::min<std::uint32_t>(*row.vram.vram_gb, 32) : 0);
    row.name = std::move(name);
    return row;
}

AdapterRow pick_primary_adapter(AdapterRow first, const std::vector<std::string_view>& remaining_lines) {
    for (std::string_view line : remaining_lines) {
        // On a tie the later row replaces the earlier one, so of two identical cards the last
        // listed is reported.
        if (std::optional<AdapterRow> row = parse_adapter_row(line); row && row->score >= first.score) {
            first = std::move(*row);
        }
    }
    return first;
}

std::optional<GpuProbe> gpu_probe_from_adapter_output(std::string_view output) {
    std::vector<std::string_view> lines = core::split_lines(output);
    auto it = lines.begin();
    std::optional<AdapterRow> first;
    // The step runs once more after a row is found, so the iterator then stands on the line after
    // it and that row is not scored again against itself.
    for (; it != lines.end() && !first; ++it) {
        first = parse_adapter_row(*it);
    }
    if (!first) {
        return std::nullopt;
    }
    AdapterRow primary = pick_primary_adapter(std::move(*first), std::vector<std::string_view>(it, lines.end()));
    GpuProbe probe;
    probe.vendor = gpu_vendor_for_name(primary.name);
    probe.category = gpu_category_for_name(primary.name);
    probe.vram_gb = primary.vram.vram_gb;
    probe.vram_confidence = primary.vram.confidence;
    probe.source = "powershell-win32-videocontroller";
    probe.driver_version = std::move(primary.driver_version);
    probe.driver_date = std::move(primary.driver_date);
    probe.driver_provider = std::move(primary.adapter_compatibility);
    probe.pnp_device_id = std::move(primary.pnp_device_id);
    // The name is moved out last because vendor and category above still read it.
    probe.name = std::move(primary.name);
    return probe;
}

std::optional<std::string> parse_rocm_version(std::string_view text) {
    for (std::string_view line : core::split_lines(text)) {
        // amd-smi prints its tool, library and ROCm versions on one line
        // separated by "|": each part is read on its own.
        for (std::string_view part : core::split_fields(line, '|')) {
            std::string lower = core::ascii_match_lower(part);
            // The keyword has to stand in the same part as the number. In "AMDSMI Tool: 24.6.2 |
            // ROCm version: 6.2.2" the first part is passed over and 6.2.2 is returned.
            if (!contains(lower, "rocm") && !contains(lower, "driver")) {
                continue;
            }
            std::size_t pos = 0;
            while (pos < part.size()) {
                while (pos < part.size() && std::isspace(static_cast<unsigned char>(part[pos]))) {
                    ++pos;
                }
                std::size_t end = pos;
                while (end < part.size() && !std::isspace(static_cast<unsigned char>(part[end]))) {
                    ++end;
                }
                std::string_view token = part.substr(pos, end - pos);
                // Moving past the token before testing it guarantees progress. Trailing white
                // space yields an empty token and ends the loop.
                pos = end;
                // A leading digit and a dot make a version, so "version:" and a bare "6" are
                // passed over while "6.2.4" is taken.
                if (!token.empty() && token.front() >= '0' && token.front() <= '9' && contains(token, ".")) {
                    if (std::optional<std::string> value = clean_reported_value(token)) {
                        return value;
                    }
                    // When the cleaner rejects the token, the rest of this part is given up and
                    // the search goes on with the next part.
                    break;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<GpuProbe> classify_gpu_adapters() {
    std::optional<std::string> output =
        core::run_program_text("powershell", {"-NoProfile", "-Command", std::string(kVideoControllerQuery)});
    if (!output) {
        return std::nullopt;
    }
    std::optional<GpuProbe> probe = gpu_probe_from_adapter_output(*output);
    // The ROCm tools are extra child processes, so they are started only for an AMD primary
    // adapter.
    if (probe && probe->vendor == "AMD") {
        probe->rocm_version = rocm_version_from_tools();
    }
    return probe;
}

}  // namespace korvanta::inspection
