/*
 * Builds one GPU record from three sources: the text of vulkaninfo and nvidia-smi, the Windows
 * adapter list, and the files under /sys/class/drm. The text parsers start no program; the probe
 * at the end runs the tools, hands them the output and merges the results. A record from
 * nvidia-smi outranks an adapter record, which then only adds a few details or takes its place
 * when there is none. A value that cannot be read stays empty and does not fail the probe.
 */
#include "inspection/gpu_probes.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/process_runner.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "inspection/gpu_classification.hpp"
#include "inspection/reported_values.hpp"

namespace korvanta::inspection {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The comma-separated fields of a line, each trimmed.
std::vector<std::string_view> split_commas(std::string_view line) {
    // The fields are views into `line`, not copies, so the text behind it must outlive them.
    std::vector<std::string_view> out = core::split_fields(line, ',');
    for (std::string_view& field : out) field = core::trim_unicode_white_space(field);
    return out;
}

// An unreadable file gives nothing, while an empty one gives empty text. The trim removes the
// newline that sysfs files end with, which would otherwise make the number parser below refuse the
// value.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& path) {
    std::optional<std::string> text = core::read_small_file(path);
    if (!text) {
        return std::nullopt;
    }
    return std::string(core::trim_unicode_white_space(*text));
}

// The whole text must be one number: "0x10de" gives 4318, while "0x", "12 MB" and a value beyond
// 64 bits give nothing.
std::optional<std::uint64_t> parse_hex_or_decimal(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    // from_chars knows no "0x" prefix and would stop at the x, hence the removal above. The `end`
    // check refuses trailing characters.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

struct DrmVendor {
    std::uint64_t pci_id;
    std::string_view label;     // leads the composed name, so the name rules see it
    std::string_view provider;  // as Windows reports the adapter's compatibility
};
constexpr std::array<DrmVendor, 3> kDrmVendors = {{
    {0x10de, "NVIDIA", "NVIDIA"},
    {0x1002, "AMD", "Advanced Micro Devices, Inc."},
    {0x8086, "Intel", "Intel Corporation"},
}};

struct DrmCandidate {
    GpuProbe probe;
    unsigned score = 0;
};

// Turns one card directory into a record with a score. Only an unreadable or unlisted vendor, or a
// known class that is no display controller, rejects the card; each file read after that is
// optional and just leaves its value out.
std::optional<DrmCandidate> read_drm_card(const std::filesystem::path& card, const DrmRoots& roots) {
    std::filesystem::path device = card / "device";
    std::optional<std::string> vendor_text = read_trimmed_file(device / "vendor");
    std::optional<std::uint64_t> vendor_id = vendor_text ? parse_hex_or_decimal(*vendor_text) : std::nullopt;
    if (!vendor_id) {
        return std::nullopt;
    }
    auto vendor = std::ranges::find(kDrmVendors, *vendor_id, &DrmVendor::pci_id);
    if (vendor == kDrmVendors.end()) {
        return std::nullopt;
    }
    // Display controllers only (PCI class 0x03xxxx) when the class is known.
    if (std::optional<std::string> cls = read_trimmed_file(device / "class")) {
        // The class file holds class, subclass and interface in one byte each, so the shift leaves
        // the class: 0x030000 gives 0x03 and stays, 0x020000 gives 0x02 and is rejected. Text that
        // is no number keeps the card.
        std::optional<std::uint64_t> code = parse_hex_or_decimal(*cls);
        if (code && (*code >> 16) != 0x03) {
            return std::nullopt;
        }
    }
    std::optional<std::uint64_t> device_id;
    if (std::optional<std::string> text = read_trimmed_file(device / "device")) {
        device_id = parse_hex_or_decimal(*text);
    }

    std::error_code ec;
    // `device` is a link to the PCI device's directory, whose last part is the bus address, such
    // as 0000:01:00.0. The NVIDIA driver names its information directories the same way. On
    // failure the path is empty, and the check on `slot` below skips that lookup.
    std::string slot = std::filesystem::canonical(device, ec).filename().string();
    // The bound driver's module gives the driver version; the record keeps
    // no kernel driver name.
    std::optional<std::string> kernel_driver;
    // A successful call clears `ec`, so a failed canonical() above does not spoil this test.
    if (std::filesystem::path target = std::filesystem::read_symlink(device / "driver", ec); !ec) {
        kernel_driver = clean_reported_value(target.filename().string());
    }

    // The model name: the NVIDIA driver's information file, the amdgpu
    // product name, else the vendor with the PCI ids.
    std::optional<std::string> model;
    if (vendor->pci_id == 0x10de && !slot.empty()) {
        if (std::optional<std::string> info = read_trimmed_file(roots.nvidia_gpus / slot / "information")) {
            for (std::string_view line : core::split_lines(*info)) {
                std::string_view t = core::trim_unicode_white_space(line);
                if (t.starts_with("Model:")) {
                    // The 6 skips "Model:". The search ends at the first such line even if its
                    // value is unusable, and the product name is tried next.
                    model = clean_reported_value(t.substr(6));
                    break;
                }
            }
        }
    }
    if (!model) {
        if (std::optional<std::string> product = read_trimmed_file(device / "product_name")) {
            model = clean_reported_value(*product);
        }
    }
    std::string name;
    if (model) {
        // A model name that does not reveal its vendor gets the label in front, because the
        // category and the score are both worked out from this text.
        name = gpu_vendor_for_name(*model) == "Unknown" ? std::string(vendor->label) + " " + *model : *model;
    } else {
        // For ids 0x8086 and 0x9a49 the name becomes "Intel [8086:9a49]"; without a device id it
        // is the bare label.
        char ids[32];
        std::snprintf(ids, sizeof ids, " [%04llx:%04llx]", static_cast<unsigned long long>(*vendor_id),
                      static_cast<unsigned long long>(device_id.value_or(0)));
        name = std::string(vendor->label) + (device_id ? ids : "");
    }

    DrmCandidate candidate;
    GpuProbe& probe = candidate.probe;
    probe.vendor = std::string(vendor->label);
    probe.category = gpu_category_for_name(name);
    probe.vram_confidence = std::string(kLinuxVramNotMeasured);
    if (std::optional<std::string> vram = read_trimmed_file(device / "mem_info_vram_total")) {
        // A reported size of 0 counts as no figure, so the record keeps the "not measured"
        // confidence set above.
        if (std::optional<std::uint64_t> bytes = parse_hex_or_decimal(*vram); bytes && *bytes > 0) {
            probe.vram_gb = bytes_to_whole_gib(*bytes);
            probe.vram_confidence = std::string(kLinuxGpuSource);
        }
    }
    probe.source = std::string(kLinuxGpuSource);
    probe.driver_provider = std::string(vendor->provider);
    if (kernel_driver) {
        if (std::optional<std::string> version = read_trimmed_file(roots.modules / *kernel_driver / "version")) {
            probe.driver_version = clean_reported_value(*version);
        }
    }
    // Memory adds one point per GiB up to 32, so a 48 GiB card gains 32 and a card without a
    // figure gains 0.
    candidate.score = score_gpu_adapter(name) + (probe.vram_gb ? std::min<std::uint32_t>(*probe.vram_gb, 32) : 0);
    // Moved only now, since the category and the score above still read `name`.
    probe.name = std::move(name);
    return candidate;
}

}  // namespace

// Returns the first usable value; a matching line whose value is cleaned away does not end the
// search.
std::optional<std::string> parse_vulkan_instance_version(std::string_view text) {
    constexpr std::string_view with_colon = "Vulkan Instance Version:";
    constexpr std::string_view without = "Vulkan Instance Version";
    for (std::string_view line : core::split_lines(text)) {
        std::string_view t = core::trim_unicode_white_space(line);
        std::string_view rest;
        if (t.starts_with(with_colon)) {
            rest = t.substr(with_colon.size());
        } else if (t.starts_with(without)) {
            rest = t.substr(without.size());
        } else {
            continue;
        }
        rest = core::trim_unicode_white_space(rest);
        // Handles a space before the colon: "Vulkan Instance Version : 1.3.0" fails the first
        // test, matches the second and arrives here as ": 1.3.0".
        while (rest.starts_with(':')) {
            rest.remove_prefix(1);
        }
        if (std::optional<std::string> value = clean_reported_value(rest)) {
            return value;
        }
    }
    return std::nullopt;
}

// Folds one line per GPU into a single record; the field numbers follow the order of the names in
// kNvidiaSmiQuery, so both must change together. Memory and power are summed, temperature and
// utilization take the highest value, and the driver version, performance state and PCIe link come
// from the first named device.
std::optional<GpuProbe> parse_nvidia_smi_devices(std::string_view text) {
    std::optional<GpuProbe> probe;
    std::vector<std::string> names;
    std::uint64_t total_mib = 0;
    std::uint64_t used_mib = 0;
    // One device without a figure leaves the whole sum out, because a partial sum would pass for
    // the memory of all devices.
    bool every_total = true;
    bool every_used = true;
    std::optional<double> temperature;
    std::optional<double> utilization;
    std::optional<double> power_draw;
    std::optional<double> power_limit;

    for (std::string_view raw : core::split_lines(text)) {
        std::string_view line = core::trim_unicode_white_space(raw);
        if (line.empty()) {
            continue;
        }
        std::vector<std::string_view> f = split_commas(line);
        // A short line reads as empty fields past its end, so older or cut output never indexes
        // outside `f`.
        auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string_view{}; };
        std::optional<std::string> name = clean_reported_value(field(0));
        if (!name) {
            continue;
        }
        std::optional<std::uint32_t> total = parse_reported_u32(field(1));
        if (total) {
            total_mib += *total;
        } else {
            every_total = false;
        }
        if (std::optional<std::uint32_t> used = parse_reported_u32(field(2))) {
            used_mib += *used;
        } else {
            every_used = false;
        }
        std::optional<std::string> driver = clean_reported_value(field(3));
        auto keep_max = [](std::optional<double>& acc, std::optional<double> v) {
            if (v) {
                acc = acc ? std::fmax(*acc, *v) : *v;
            }
        };
        // Unlike the memory sums, a device without a power figure is skipped here and the others
        // still count.
        auto add = [](std::optional<double>& acc, std::optional<double> v) {
            if (v) {
                acc = acc ? *acc + *v : *v;
            }
        };
        keep_max(temperature, parse_reported_f64(field(5)));
        keep_max(utilization, parse_reported_f64(field(6)));
        add(power_draw, parse_reported_f64(field(7)));
        add(power_limit, parse_reported_f64(field(8)));

        // Runs for the first line with a usable name only; later devices add to the totals and to
        // the device list.
        if (!probe) {
            probe.emplace();
            probe->vendor = "NVIDIA";
            probe->category = gpu_category_for_name(*name);
            probe->vram_confidence = "measured_nvidia_smi";
            probe->source = "nvidia-smi";
            probe->driver_version = driver;
            probe->performance_state = clean_reported_value(field(4));
            probe->driver_provider = "NVIDIA";
            probe->pcie_link_width_current = parse_reported_u32(field(9));
            probe->pcie_link_width_max = parse_reported_u32(field(10));
            probe->pcie_link_gen_current = parse_reported_u32(field(11));
            probe->pcie_link_gen_max = parse_reported_u32(field(12));
        }
        // The name is copied here and moved on the next line, so these two steps cannot be
        // swapped.
        probe->devices.push_back(GpuDevice{*name, total ? std::optional<std::uint64_t>(*total) : std::nullopt, driver});
        names.push_back(std::move(*name));
    }
    if (!probe) {
        return std::nullopt;
    }
    // `names` has at least one entry here, because `probe` is set in the same pass that adds the
    // first name. Two equal cards give "2x <name>", two different ones "<first> + <second>".
    if (names.size() == 1) {
        probe->name = names.front();
    } else if (std::ranges::all_of(names, [&](const std::string& n) { return n == names.front(); })) {
        probe->name = std::to_string(names.size()) + "x " + names.front();
    } else {
        std::string joined;
        for (const std::string& n : names) {
            joined += joined.empty() ? n : " + " + n;
        }
        probe->name = std::move(joined);
    }
    if (every_total) {
        // Rounded once, after summing: 24564 MiB is 23.99 GiB and reads as 24. The limit keeps the
        // conversion to 32 bits in range.
        double gib = std::round(static_cast<double>(total_mib) / 1024.0);
        probe->vram_gb = gib >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(gib);
    }
    if (every_used) {
        probe->memory_used_mb = static_cast<std::uint32_t>(std::min<std::uint64_t>(used_mib, UINT32_MAX));
    }
    probe->temperature_c = temperature;
    probe->utilization_percent = utilization;
    probe->power_draw_w = power_draw;
    probe->power_limit_w = power_limit;
    return probe;
}

// The marker stands in the middle of a banner row, so it is searched for anywhere in the line and
// the value ends at the next white space: "CUDA Version: 12.4     |" gives "12.4".
std::optional<std::string> parse_cuda_version(std::string_view banner) {
    constexpr std::string_view marker = "CUDA Version:";
    for (std::string_view line : core::split_lines(banner)) {
        std::size_t at = line.find(marker);
        if (at == std::string_view::npos) {
            continue;
        }
        std::string_view rest = line.substr(at + marker.size());
        std::size_t start = 0;
        while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start]))) {
            ++start;
        }
        std::size_t end = start;
        while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) {
            ++end;
        }
        if (std::optional<std::string> value = clean_reported_value(rest.substr(start, end - start))) {
            return value;
        }
    }
    return std::nullopt;
}

// The first line that mentions resizable BAR decides the result, and later mentions are not looked
// at. The verdict is sought on that line, then on the lines after it.
std::optional<std::string> parse_rebar_status(std::string_view query_output) {
    std::vector<std::string_view> lines = core::split_lines(query_output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string lower = core::ascii_lower(core::trim_unicode_white_space(lines[i]));
        if (lower.find("resizable bar") == std::string::npos && lower.find("resizeable bar") == std::string::npos) {
            continue;
        }
        if (std::size_t colon = lower.find(':'); colon != std::string::npos) {
            std::string value(core::trim_unicode_white_space(std::string_view(lower).substr(colon + 1)));
            // "disabled" does not contain "enabled", so a disabled value cannot match this test.
            if (value.find("enabled") != std::string::npos || value == "yes") {
                return "enabled";
            }
            if (value.find("disabled") != std::string::npos || value == "no") {
                return "disabled";
            }
        }
        // Looks at no more than six following lines, so for a mention at index 10 it reads 11 to
        // 16. This covers output that puts the state below a heading while keeping most unrelated
        // settings out.
        for (std::size_t j = i + 1; j < lines.size() && j <= i + 6; ++j) {
            std::string next = core::ascii_lower(core::trim_unicode_white_space(lines[j]));
            if (next.find("enabled") != std::string::npos || next.ends_with(": yes")) {
                return "enabled";
            }
            if (next.find("disabled") != std::string::npos || next.ends_with(": no")) {
                return "disabled";
            }
        }
        return "reported_unconfirmed";
    }
    return std::nullopt;
}

GpuProbe not_detected_gpu_probe() {
    GpuProbe probe;
    probe.category = "unknown";
    probe.vram_confidence = "unknown";
    probe.source = "not_detected";
    return probe;
}

GpuProbe combine_gpu_probes(std::optional<GpuProbe> nvidia, std::optional<std::string> vulkan_version,
                            std::optional<GpuProbe> adapter) {
    if (nvidia) {
        if (adapter && adapter->vendor == "NVIDIA") {
            // These three replace what the parser set, including its "NVIDIA" provider; the name,
            // memory and driver version stay those of nvidia-smi.
            nvidia->driver_date = std::move(adapter->driver_date);
            nvidia->driver_provider = std::move(adapter->driver_provider);
            nvidia->pnp_device_id = std::move(adapter->pnp_device_id);
        }
        nvidia->vulkan_version = std::move(vulkan_version);
        return std::move(*nvidia);
    }
    if (adapter) {
        adapter->vulkan_version = std::move(vulkan_version);
        return std::move(*adapter);
    }
    return not_detected_gpu_probe();
}

// A missing directory sets `ec`, the loop does not run and the result is nothing, as on a machine
// without these cards.
std::optional<GpuProbe> probe_drm_adapters(const DrmRoots& roots) {
    std::error_code ec;
    std::vector<std::filesystem::path> cards;
    for (std::filesystem::directory_iterator it(roots.drm, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Keeps "card0" and leaves out connector entries such as "card0-HDMI-A-1", which sit in
        // the same directory.
        if (name.size() > 4 && name.starts_with("card") &&
            std::ranges::all_of(std::string_view(name).substr(4), is_digit)) {
            cards.push_back(it->path());
        }
    }
    // Card order, as the kernel numbers them.
    std::ranges::sort(cards, [](const auto& a, const auto& b) {
        // A shorter name has the smaller number, so card2 comes before card10; plain text order
        // would reverse them.
        std::string x = a.filename().string();
        std::string y = b.filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::optional<DrmCandidate> best;
    for (const std::filesystem::path& card : cards) {
        std::optional<DrmCandidate> candidate = read_drm_card(card, roots);
        // With equal scores the later card wins, so the sort above also settles ties, whatever
        // order the directory lists its entries in.
        if (candidate && (!best || candidate->score >= best->score)) {
            best = std::move(candidate);
        }
    }
    return best ? std::optional<GpuProbe>(std::move(best->probe)) : std::nullopt;
}

// Each tool may be absent: no text from it just leaves its values empty, and the merge at the end
// still gives a record.
GpuProbe probe_gpu_tools() {
    std::optional<std::string> vulkan;
    if (std::optional<std::string> text = core::run_program_text("vulkaninfo", {"--summary"})) {
        vulkan = parse_vulkan_instance_version(*text);
    }
    std::optional<GpuProbe> nvidia;
    if (std::optional<std::string> devices =
            core::run_program_text("nvidia-smi", {std::string(kNvidiaSmiQuery), std::string(kNvidiaSmiFormat)})) {
        nvidia = parse_nvidia_smi_devices(*devices);
        // The two extra runs are made only once the device query has given text, and they are used
        // only if that text named a device.
        std::optional<std::string> banner = core::run_program_text("nvidia-smi", {});
        std::optional<std::string> details = core::run_program_text("nvidia-smi", {"-q"});
        if (nvidia) {
            nvidia->cuda_version = banner ? parse_cuda_version(*banner) : std::nullopt;
            nvidia->rebar_status = details ? parse_rebar_status(*details) : std::nullopt;
        }
    }
    // Windows lists its adapters through PowerShell; Linux has none, its
    // adapters are under /sys/class/drm.
    std::optional<GpuProbe> adapter = classify_gpu_adapters();
    if (!adapter) {
        adapter = probe_drm_adapters();
    }
    return combine_gpu_probes(std::move(nvidia), std::move(vulkan), std::move(adapter));
}

}  // namespace korvanta::inspection
