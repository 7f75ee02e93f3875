/*
 * Collects memory modules, motherboard, free disk space, processor and operating system facts.
 * Memory, board and disk are asked through PowerShell where it is present and otherwise read from
 * SMBIOS entries, DMI files and statvfs, while the system information is read from /proc,
 * os-release and uname. The parsers take text or raw bytes and are kept apart from the reading.
 * Both memory routes end in the same summary function, so their records have the same shape, and
 * values that cannot be read stay empty.
 */
#include "inspection/hardware_probes.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <array>
#include <cmath>
#include <set>

#include "core/process_runner.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "inspection/reported_values.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace korvanta::inspection {
namespace {

// powershell.exe first, then powershell, both with the same arguments.
std::optional<std::string> run_cim_query(std::string_view query) {
    std::vector<std::string> args = {"-NoProfile", "-Command", std::string(query)};
    if (std::optional<std::string> text = core::run_program_text("powershell.exe", args)) {
        return text;
    }
    return core::run_program_text("powershell", args);
}

// "key<sep>value" with both sides trimmed; nothing without the separator.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view line, char sep) {
    // Splits at the first separator, so later ones stay in the value. Both halves are views into
    // `line`.
    std::size_t at = line.find(sep);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{core::trim_unicode_white_space(line.substr(0, at)),
                     core::trim_unicode_white_space(line.substr(at + 1))};
}

// Single quotes keep their content as written; inside double quotes a backslash is dropped and the
// character after it kept, so "a\"b" becomes a"b. The size checks stop a lone quote from counting
// as both its start and its end.
std::string unquote_os_release(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        value = value.substr(1, value.size() - 2);
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

}  // namespace

// Used by both the Windows and the SMBIOS route. A code outside the table gives nothing, so the
// module is kept without a type.
std::optional<std::string> memory_type_for_smbios_code(std::uint32_t code) {
    switch (code) {
        case 20: return "DDR";
        case 21: return "DDR2";
        case 24: return "DDR3";
        case 26: return "DDR4";
        case 27: return "LPDDR";
        case 28: return "LPDDR2";
        case 29: return "LPDDR3";
        case 30: return "LPDDR4";
        case 34: return "DDR5";
        case 35: return "LPDDR5";
        default: return std::nullopt;
    }
}

// The fields are bytes, configured clock, speed, manufacturer, part number, slot and type code.
// Only the first is required: "17179869184|3200|3200|Maker|Part|Slot|26" is a 16 GB DDR4 module,
// and a shorter line leaves the rest empty.
std::optional<MemoryModule> parse_memory_module_line(std::string_view line) {
    line = core::trim_unicode_white_space(line);
    if (line.empty()) {
        return std::nullopt;
    }
    std::vector<std::string_view> f = core::split_fields(line, '|');
    std::optional<std::uint64_t> bytes = parse_unsigned_text(f[0]);
    if (!bytes || bytes_to_whole_gib(*bytes) < 1) {
        return std::nullopt;
    }
    MemoryModule module;
    module.size_gb = bytes_to_whole_gib(*bytes);
    if (f.size() >= 2) module.configured_clock_mhz = parse_reported_u32(f[1]);
    if (f.size() >= 3) module.speed_mhz = parse_reported_u32(f[2]);
    if (f.size() >= 4) module.manufacturer = clean_reported_value(f[3]);
    if (f.size() >= 5) module.part_number = clean_reported_value(f[4]);
    if (f.size() >= 6) module.slot = clean_reported_value(f[5]);
    if (f.size() >= 7) {
        std::optional<std::uint64_t> code = parse_unsigned_text(f[6]);
        // Checked before narrowing, since 4294967322 cut to 32 bits would be 26 and read as DDR4.
        if (code && *code <= UINT32_MAX) {
            module.memory_type = memory_type_for_smbios_code(static_cast<std::uint32_t>(*code));
        }
    }
    return module;
}

namespace {

// The total is the caller's `ram_gb`, not the sum of the modules. Without modules the record holds
// that total alone, and its source and confidence keep their defaults.
MemoryProbe memory_probe_from_modules(std::vector<MemoryModule> modules, std::uint32_t ram_gb,
                                      std::string_view source) {
    MemoryProbe probe;
    probe.total_gb = ram_gb;
    if (modules.empty()) {
        return probe;
    }
    probe.modules = std::move(modules);
    std::set<std::string> types;
    for (const MemoryModule& m : probe.modules) {
        if (m.memory_type) {
            types.insert(*m.memory_type);
        }
        if (m.configured_clock_mhz) {
            // Keeps the lowest clock, so modules of 3600 and 3200 report 3200. UINT32_MAX stands
            // in until the first value arrives.
            probe.configured_clock_mhz =
                std::min(probe.configured_clock_mhz.value_or(UINT32_MAX), *m.configured_clock_mhz);
        }
        if (m.speed_mhz) {
            probe.speed_mhz = std::min(probe.speed_mhz.value_or(UINT32_MAX), *m.speed_mhz);
        }
    }
    // Mixed types leave the type empty; modules without a type do not count as a difference.
    if (types.size() == 1) {
        probe.memory_type = *types.begin();
    }
    probe.module_count = static_cast<std::uint32_t>(probe.modules.size());
    // Tells only whether there is one module or more; the channels themselves are not read, as the
    // confidence word below says.
    probe.channel_mode = probe.modules.size() == 1 ? "single_module_detected" : "multiple_modules_detected";
    probe.confidence = "module_layout_only";
    probe.source = std::string(source);
    return probe;
}

// The SMBIOS entries of one type, in the kernel's numbering order.
std::vector<std::string> smbios_entries(const std::filesystem::path& entries, int type) {
    std::vector<std::pair<unsigned long, std::filesystem::path>> found;
    // The dash belongs to the prefix, so type 1 does not match "17-0".
    std::string prefix = std::to_string(type) + "-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(entries, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) {
            if (std::optional<std::uint64_t> n = parse_unsigned_text(std::string_view(name).substr(prefix.size()))) {
                found.emplace_back(static_cast<unsigned long>(*n), it->path() / "raw");
            }
        }
    }
    // Sorts by the parsed number, which puts 17-2 before 17-10.
    std::ranges::sort(found);
    std::vector<std::string> raws;
    for (const auto& [n, path] : found) {
        // An entry that cannot be read, for example for lack of permission, is left out and the
        // others are kept.
        if (std::optional<std::string> raw = core::read_small_file(path)) {
            raws.push_back(std::move(*raw));
        }
    }
    return raws;
}

// Puts the lowest byte first: 00 40 gives 0x4000. The caller must have checked that offset + width
// lies within `raw`, and width may be at most 8. The cast to unsigned char keeps bytes from 0x80
// up from being sign-extended.
std::uint64_t read_le(std::string_view raw, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(raw[offset + i])) << (8 * i);
    }
    return value;
}

// String number `index` (1-based) of the structure's string set.
std::optional<std::string> smbios_string(std::string_view raw, std::size_t formatted_length, std::size_t index) {
    // Index 0 means the structure names no string. The strings begin right after the formatted
    // part.
    if (index == 0 || formatted_length >= raw.size()) {
        return std::nullopt;
    }
    std::string_view strings = raw.substr(formatted_length);
    // The strings follow one another, each ended by a NUL, and an empty one closes the set: in
    // "A\0B\0\0" index 2 gives "B" and index 3 nothing.
    for (std::size_t n = 1; !strings.empty() && strings.front() != '\0'; ++n) {
        std::size_t nul = strings.find('\0');
        std::string_view s = strings.substr(0, nul);
        if (n == index) {
            return clean_reported_value(s);
        }
        if (nul == std::string_view::npos) {
            break;
        }
        strings.remove_prefix(nul + 1);
    }
    return std::nullopt;
}

}  // namespace

MemoryProbe memory_probe_from_output(const std::optional<std::string>& output, std::uint32_t ram_gb) {
    std::vector<MemoryModule> modules;
    if (output) {
        for (std::string_view line : core::split_lines(*output)) {
            if (std::optional<MemoryModule> module = parse_memory_module_line(line)) {
                modules.push_back(std::move(*module));
            }
        }
    }
    return memory_probe_from_modules(std::move(modules), ram_gb, "win32_physical_memory");
}

// Reads one SMBIOS type 17 structure. The minimum of 0x15 bytes covers each field read without a
// check; those further on exist only in longer structures and are tested with `has`.
std::optional<MemoryModule> parse_smbios_memory_device(std::string_view raw) {
    if (raw.size() < 0x15 || static_cast<unsigned char>(raw[0]) != 17) {
        return std::nullopt;
    }
    std::size_t length = static_cast<unsigned char>(raw[1]);
    if (length < 0x15 || length > raw.size()) {
        return std::nullopt;
    }
    // Measured against the formatted length and not raw.size(), because the string set follows and
    // its bytes would otherwise be read as fields.
    auto has = [&](std::size_t offset, std::size_t width) { return offset + width <= length; };
    std::uint64_t size = read_le(raw, 0x0C, 2);
    std::uint64_t bytes = 0;
    if (size == 0 || size == 0xFFFF) {
        return std::nullopt;  // empty slot, or a size the table does not know
    }
    // 0x7FFF says that the size did not fit and stands in the 31-bit field at 0x1C, in MiB: 32768
    // there means 32 GiB.
    if (size == 0x7FFF) {
        if (!has(0x1C, 4)) {
            return std::nullopt;
        }
        bytes = (read_le(raw, 0x1C, 4) & 0x7FFFFFFF) * 1048576;
    } else {
        // Bit 15 selects KiB instead of MiB for the lower 15 bits: 0x4000 is 16384 MiB, so 16 GiB.
        bytes = (size & 0x7FFF) * ((size & 0x8000) ? 1024 : 1048576);
    }
    if (bytes_to_whole_gib(bytes) < 1) {
        return std::nullopt;
    }
    MemoryModule module;
    module.size_gb = bytes_to_whole_gib(bytes);
    module.memory_type = memory_type_for_smbios_code(static_cast<unsigned char>(raw[0x12]));
    // 0 means unknown and gives nothing. 0xFFFF points to the 32-bit field at `extended`, and if
    // the structure is too short to have it, the speed is unknown as well.
    auto speed = [&](std::size_t offset, std::size_t extended) -> std::optional<std::uint32_t> {
        if (!has(offset, 2)) {
            return std::nullopt;
        }
        std::uint64_t v = read_le(raw, offset, 2);
        if (v == 0xFFFF) {
            v = has(extended, 4) ? read_le(raw, extended, 4) & 0x7FFFFFFF : 0;
        }
        return v == 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(v));
    };
    module.speed_mhz = speed(0x15, 0x54);
    module.configured_clock_mhz = speed(0x20, 0x58);
    module.slot = smbios_string(raw, length, static_cast<unsigned char>(raw[0x10]));
    if (has(0x17, 1)) {
        module.manufacturer = smbios_string(raw, length, static_cast<unsigned char>(raw[0x17]));
    }
    if (has(0x1A, 1)) {
        module.part_number = smbios_string(raw, length, static_cast<unsigned char>(raw[0x1A]));
    }
    return module;
}

// Reads one SMBIOS type 16 structure, which describes the board's memory limits and not the
// modules in it. The minimum of 0x0F bytes covers the slot count at 0x0D.
std::optional<SmbiosMemoryArray> parse_smbios_memory_array(std::string_view raw) {
    if (raw.size() < 0x0F || static_cast<unsigned char>(raw[0]) != 16) {
        return std::nullopt;
    }
    std::size_t length = static_cast<unsigned char>(raw[1]);
    if (length < 0x0F || length > raw.size()) {
        return std::nullopt;
    }
    SmbiosMemoryArray array;
    // The limit is in KiB: 0x04000000 is 64 GiB. The value 0x80000000 refers to an 8-byte field at
    // 0x0F that counts bytes and needs a length of 0x17; 0 leaves the limit empty.
    std::uint64_t kib = read_le(raw, 0x07, 4);
    if (kib == 0x80000000) {
        if (length >= 0x17) {
            array.max_memory_gb = bytes_to_whole_gib(read_le(raw, 0x0F, 8));
        }
    } else if (kib != 0) {
        array.max_memory_gb = bytes_to_whole_gib(kib * 1024);
    }
    array.memory_slots = static_cast<std::uint32_t>(read_le(raw, 0x0D, 2));
    return array;
}

MemoryProbe memory_probe_from_smbios(const std::filesystem::path& entries, std::uint32_t ram_gb) {
    std::vector<MemoryModule> modules;
    for (const std::string& raw : smbios_entries(entries, 17)) {
        if (std::optional<MemoryModule> module = parse_smbios_memory_device(raw)) {
            modules.push_back(std::move(*module));
        }
    }
    return memory_probe_from_modules(std::move(modules), ram_gb, kMemorySmbiosSource);
}

// Only the first line that is not blank is read: manufacturer, product, version, BIOS version,
// maximum memory in KiB and slot count. Without such a line the record keeps its defaults,
// including its source.
MotherboardProbe motherboard_probe_from_output(const std::optional<std::string>& output) {
    MotherboardProbe probe;
    if (!output) {
        return probe;
    }
    std::string_view line;
    for (std::string_view candidate : core::split_lines(*output)) {
        if (!core::trim_unicode_white_space(candidate).empty()) {
            line = core::trim_unicode_white_space(candidate);
            break;
        }
    }
    if (line.empty()) {
        return probe;
    }
    std::vector<std::string_view> f = core::split_fields(line, '|');
    auto field = [&](std::size_t i) { return i < f.size() ? clean_reported_value(f[i]) : std::nullopt; };
    probe.manufacturer = field(0);
    probe.product = field(1);
    probe.version = field(2);
    probe.bios_version = field(3);
    if (f.size() >= 5) {
        if (std::optional<std::uint64_t> kib = parse_unsigned_text(f[4])) {
            // Stops at the largest 64-bit value, since a wrapped product would report a small
            // limit for a huge figure.
            std::uint64_t bytes = *kib > UINT64_MAX / 1024 ? UINT64_MAX : *kib * 1024;
            probe.max_memory_gb = bytes_to_whole_gib(bytes);
        }
    }
    if (f.size() >= 6) {
        probe.memory_slots = parse_reported_u32(f[5]);
    }
    probe.source = "win32_baseboard";
    return probe;
}

std::optional<std::uint32_t> free_drive_gb_from_output(const std::optional<std::string>& output) {
    if (!output) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> bytes = parse_unsigned_text(*output);
    return bytes ? std::optional<std::uint32_t>(bytes_to_whole_gib(*bytes)) : std::nullopt;
}

// The presence of PowerShell picks the route, not the success of the query: if the query gives
// nothing, the SMBIOS entries are not tried.
MemoryProbe probe_memory_modules(std::uint32_t ram_gb) {
    if (platform::powershell_present()) {
        return memory_probe_from_output(run_cim_query(kMemoryModuleQuery), ram_gb);
    }
    return memory_probe_from_smbios(kSmbiosEntries, ram_gb);
}

MotherboardProbe probe_motherboard() {
    if (platform::powershell_present()) {
        return motherboard_probe_from_output(run_cim_query(kBoardQuery));
    }
    return motherboard_from_dmi_id();
}

std::optional<std::uint32_t> free_system_drive_gb() {
    if (platform::powershell_present()) {
        return free_drive_gb_from_output(
            core::run_program_text("powershell", {"-NoProfile", "-Command", std::string(kFreeDriveQuery)}));
    }
    return free_space_gb("/");
}

MotherboardProbe motherboard_from_dmi_id(const std::filesystem::path& dmi_id, const std::filesystem::path& entries) {
    auto value = [&](const char* name) -> std::optional<std::string> {
        std::optional<std::string> text = core::read_small_file(dmi_id / name);
        return text ? clean_reported_value(*text) : std::nullopt;
    };
    MotherboardProbe probe;
    probe.manufacturer = value("board_vendor");
    probe.product = value("board_name");
    probe.version = value("board_version");
    probe.bios_version = value("bios_version");
    // With none of the four names readable the source keeps its default and the memory arrays are
    // not read.
    if (!probe.manufacturer && !probe.product && !probe.version && !probe.bios_version) {
        return probe;
    }
    probe.source = std::string(kBoardSysfsSource);
    for (const std::string& raw : smbios_entries(entries, 16)) {
        if (std::optional<SmbiosMemoryArray> array = parse_smbios_memory_array(raw)) {
            probe.max_memory_gb = array->max_memory_gb;
            probe.memory_slots = array->memory_slots;
            // Takes the first array that parses; further arrays are not added to it.
            break;
        }
    }
    return probe;
}

std::optional<std::uint32_t> free_space_gb(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // Block counts are in units of f_frsize; f_bsize serves only when that is 0.
    std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    // The 128-bit product cannot wrap. f_bavail counts the blocks open to ordinary users, without
    // the reserve for root: 26214400 blocks of 4096 bytes are 100 GiB.
    unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * unit;
    return bytes_to_whole_gib(bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes));
}

// /proc/cpuinfo has one block per logical processor, and a "processor" line opens each. The parser
// relies on that order to tie the ids to the right block.
CpuInfo parse_cpuinfo(std::string_view text) {
    CpuInfo info;
    // Pairs of physical id and core id: two threads of a core fall together, while core 0 of a
    // second socket stays separate. Two sockets with cores 0 to 3 give 8.
    std::set<std::pair<std::string, std::string>> cores;
    std::string physical_id;
    bool any_core_id = false;
    for (std::string_view line : core::split_lines(text)) {
        std::optional<std::pair<std::string_view, std::string_view>> kv = split_key(line, ':');
        if (!kv) {
            continue;
        }
        auto [key, value] = *kv;
        if (key == "processor") {
            ++info.logical_processors;
            // Cleared so that a block without a physical id does not take over the one before it.
            physical_id.clear();
        } else if (key == "model name" && !info.first_brand && info.logical_processors == 1 && !value.empty()) {
            info.first_brand = std::string(value);
        } else if (key == "physical id") {
            physical_id = std::string(value);
        } else if (key == "core id") {
            cores.emplace(physical_id, std::string(value));
            any_core_id = true;
        }
    }
    // Without any core id the physical count is left alone, as an empty set would claim 0 cores.
    if (any_core_id) {
        info.physical_cores = static_cast<std::uint32_t>(cores.size());
    }
    return info;
}

MemInfo parse_meminfo(std::string_view text) {
    MemInfo info;
    for (std::string_view line : core::split_lines(text)) {
        std::optional<std::pair<std::string_view, std::string_view>> kv = split_key(line, ':');
        if (!kv || (kv->first != "MemTotal" && kv->first != "MemAvailable")) {
            continue;
        }
        std::string_view value = kv->second;
        // The kernel's "kB" means 1024 bytes, so 16777216 kB is 16 GiB. A number without the unit
        // is taken as bytes.
        std::uint64_t scale = 1;
        if (value.ends_with("kB")) {
            value = core::trim_unicode_white_space(value.substr(0, value.size() - 2));
            scale = 1024;
        }
        std::optional<std::uint64_t> number = parse_unsigned_text(value);
        // Dividing the limit by the scale tests for overflow before multiplying; such a line is
        // skipped.
        if (!number || *number > UINT64_MAX / scale) {
            continue;
        }
        (kv->first == "MemTotal" ? info.total_bytes : info.available_bytes) = *number * scale;
    }
    return info;
}

OsRelease parse_os_release(std::string_view text) {
    OsRelease release;
    std::optional<std::string> version_id;
    for (std::string_view line : core::split_lines(text)) {
        std::string_view t = core::trim_unicode_white_space(line);
        if (t.empty() || t.starts_with('#')) {
            continue;
        }
        std::optional<std::pair<std::string_view, std::string_view>> kv = split_key(t, '=');
        if (!kv) {
            continue;
        }
        // The quotes come off first, so that the cleaning judges the value itself.
        std::optional<std::string> value = clean_reported_value(unquote_os_release(kv->second));
        if (kv->first == "NAME") {
            release.name = value;
        } else if (kv->first == "VERSION") {
            release.version = value;
        } else if (kv->first == "VERSION_ID") {
            version_id = value;
        }
    }
    // Decided after the loop, because VERSION_ID may come before or after VERSION in the file.
    if (!release.version) {
        release.version = version_id;
    }
    return release;
}

SystemInformation probe_system_information() {
    SystemInformation info;
    if (std::optional<std::string> text = core::read_small_file("/proc/cpuinfo")) {
        CpuInfo cpu = parse_cpuinfo(*text);
        info.cpu_name = cpu.first_brand;
        info.logical_processors = cpu.logical_processors;
        info.physical_cores = cpu.physical_cores;
    }
    if (std::optional<std::string> text = core::read_small_file("/proc/meminfo")) {
        MemInfo mem = parse_meminfo(*text);
        // An unknown total is stored as 0, whereas the available memory can stay empty.
        info.total_memory_bytes = mem.total_bytes.value_or(0);
        info.available_memory_bytes = mem.available_bytes;
    }
    std::optional<std::string> os_release = core::read_small_file("/etc/os-release");
    // The second path is the standard fallback for os-release, tried only if the first cannot be
    // read.
    if (!os_release) {
        os_release = core::read_small_file("/usr/lib/os-release");
    }
    OsRelease release = os_release ? parse_os_release(*os_release) : OsRelease{};
    struct utsname uts {};
    bool have_uname = ::uname(&uts) == 0;
    if (have_uname) {
        info.kernel_release = clean_reported_value(uts.release);
    }
    // Without a NAME the system name from uname is used, "Linux" on Linux; the version falls back
    // to the kernel release, which must therefore be set first.
    info.os_name = release.name ? release.name : (have_uname ? clean_reported_value(uts.sysname) : std::nullopt);
    info.os_version = release.version ? release.version : info.kernel_release;
    return info;
}

}  // namespace korvanta::inspection
