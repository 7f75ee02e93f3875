/*
 * Checks the probes for memory, mainboard, drive space, processor and operating system. Most tests
 * pass text or raw bytes to the parsers, which return an absent value or a fallback record when
 * the input is unusable. Others write small trees in the shape of the kernel's DMI folders and
 * remove them at the end. One test compares the probes with independent readings of the running
 * machine, taken through system calls and shell commands.
 */
#include "inspection/hardware_probes.hpp"
#include "inspection/reported_values.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ki = korvanta::inspection;
namespace fs = std::filesystem;

namespace {

// A fixture that can't be opened comes back as an empty string, so a wrong name appears as a
// failed expectation, not as an error here.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KVH_SOURCE_DIR) + "/tests/fixtures/inspection/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Standard output of a shell command, trailing line feed removed.
std::string shell(const std::string& command) {
    std::string out;
    // If the shell can't be started the result is an empty string, the same as for a command that
    // prints nothing.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // fread returns 0 at the end of the output, which ends the loop; shorter reads before that
        // are appended with their real length.
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    // Strips every line feed at the end, not just one, but leaves blanks alone because the
    // comparisons below are exact.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

TEST(HardwareValues, WholeGibAndUnsignedText) {
    EXPECT_EQ(ki::bytes_to_whole_gib(0), 0u);
    // 536870912 is half a GiB, so this value, one byte less, is the largest that still rounds to
    // 0.
    EXPECT_EQ(ki::bytes_to_whole_gib(536870911), 0u);
    EXPECT_EQ(ki::bytes_to_whole_gib(536870912), 1u);  // halves away from zero
    EXPECT_EQ(ki::bytes_to_whole_gib(17179869184), 16u);
    // The largest input is about 17179869184 GiB, more than 32 bits can hold, so the result stops
    // at the upper limit instead of wrapping.
    EXPECT_EQ(ki::bytes_to_whole_gib(UINT64_MAX), 4294967295u);

    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // The limit is exact: 18446744073709551615 is accepted and one more is refused. One plus sign
    // is allowed, but a minus or a second sign is not.
    for (const Case& c :
         {Case{" +42 ", 42}, Case{"18446744073709551615", UINT64_MAX}, Case{"18446744073709551616", {}}, Case{"+", {}},
          Case{"-", {}}, Case{"-1", {}}, Case{"", {}}, Case{"1.0", {}}, Case{"++1", {}}}) {
        EXPECT_EQ(ki::parse_unsigned_text(c.text), c.value) << c.text;
    }

    const std::pair<std::uint32_t, const char*> types[] = {
        {20, "DDR"},    {21, "DDR2"},   {24, "DDR3"},   {26, "DDR4"}, {27, "LPDDR"},
        {28, "LPDDR2"}, {29, "LPDDR3"}, {30, "LPDDR4"}, {34, "DDR5"}, {35, "LPDDR5"}};
    for (auto [code, name] : types) {
        EXPECT_EQ(ki::memory_type_for_smbios_code(code), name);
    }
    // Codes next to and between the known ones give no value, so an unlisted type is never
    // reported as its neighbour.
    for (std::uint32_t code : {0u, 1u, 25u, 33u, 36u}) {
        EXPECT_EQ(ki::memory_type_for_smbios_code(code), std::nullopt) << code;
    }
}

TEST(MemoryProbe, ModuleLines) {
    // Fields in order: bytes, configured clock, rated speed, manufacturer, part number, slot, type
    // code. 17179869184 bytes are 16 GiB and code 26 is DDR4. The blanks around fields are
    // trimmed.
    std::optional<ki::MemoryModule> m =
        ki::parse_memory_module_line(" 17179869184|3200|3600|Kingston|KF432| DIMM 1 |26 ");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (ki::MemoryModule{16, "DDR4", 3200, 3600, "Kingston", "KF432", "DIMM 1"}));

    // Fields missing at the end of a line are absent, just like empty ones.
    m = ki::parse_memory_module_line("8589934592|2400|+2666");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (ki::MemoryModule{8, std::nullopt, 2400, 2666, std::nullopt, std::nullopt, std::nullopt}));

    // Placeholders, text in number fields and the unlisted code 25 each cost their own field only.
    // The module still counts because its size is valid.
    m = ki::parse_memory_module_line("8589934592|N/A|x|unknown|To Be Filled By O.E.M.||25");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->configured_clock_mhz || m->speed_mhz || m->manufacturer || m->part_number || m->slot ||
                 m->memory_type);

    // The size alone decides whether a line is a module. It must parse and round to at least one
    // GiB, so 536870911 is refused, while one byte more is accepted below.
    for (const char* line : {"", "   ", "0|3200", "|3200", "536870911|3200", "abc|1", "-8589934592|1"}) {
        EXPECT_EQ(ki::parse_memory_module_line(line), std::nullopt) << line;
    }
    EXPECT_EQ(ki::parse_memory_module_line("536870912")->size_gb, 1u);
}

TEST(MemoryProbe, RecordFromQueryOutput) {
    // The total is the caller's figure and is not added up from the modules.
    ki::MemoryProbe p = ki::memory_probe_from_output(fixture("win32-physicalmemory.txt"), 32);
    EXPECT_EQ(p.total_gb, 32u);
    EXPECT_EQ(p.module_count, 2u);
    EXPECT_EQ(p.memory_type, "DDR4");
    EXPECT_EQ(p.configured_clock_mhz, 2933u);
    EXPECT_EQ(p.speed_mhz, 3200u);
    EXPECT_EQ(p.channel_mode, "multiple_modules_detected");
    EXPECT_EQ(p.confidence, "module_layout_only");
    EXPECT_EQ(p.source, "win32_physical_memory");
    ASSERT_EQ(p.modules.size(), 2u);
    // Placeholder text in the second module turns into absent values, while its slot name is kept.
    EXPECT_EQ(p.modules[1].manufacturer, std::nullopt);
    EXPECT_EQ(p.modules[1].part_number, std::nullopt);
    EXPECT_EQ(p.modules[1].slot, "DIMM 2");

    // Two different types leave the record without one, yet each module keeps its own. The empty
    // clock of the second module is skipped, so 3200 from the first stands.
    p = ki::memory_probe_from_output("8589934592|3200|4800|A|B|C|26\n8589934592||4800|A|B|C|34\n", 16);
    EXPECT_EQ(p.memory_type, std::nullopt);
    EXPECT_EQ(p.modules[0].memory_type, "DDR4");
    EXPECT_EQ(p.modules[1].memory_type, "DDR5");
    EXPECT_EQ(p.configured_clock_mhz, 3200u);

    // A size with nothing else is still a module, and the channel mode then follows from the count
    // of one.
    p = ki::memory_probe_from_output("8589934592|||||", 8);
    EXPECT_EQ(p.channel_mode, "single_module_detected");
    EXPECT_EQ(p.configured_clock_mhz, std::nullopt);
    EXPECT_EQ(p.speed_mhz, std::nullopt);

    // A default record plus the total is what the probe returns when it has no modules. Output
    // whose only line is unusable must give the same result as no output.
    ki::MemoryProbe fallback;
    fallback.total_gb = 64;
    EXPECT_EQ(ki::memory_probe_from_output(std::string("0|3200|3200|x|y|z|26"), 64), fallback);
    EXPECT_EQ(ki::memory_probe_from_output(std::nullopt, 64), fallback);
    EXPECT_EQ(fallback.source, ki::kMemoryProbeSystemSource);
    EXPECT_EQ(fallback.channel_mode, "unknown");
    EXPECT_EQ(fallback.confidence, "capacity_only");
}

TEST(BoardAndDriveProbes, QueryOutputs) {
    ki::MotherboardProbe b = ki::motherboard_probe_from_output(fixture("win32-baseboard.txt"));
    EXPECT_EQ(b, (ki::MotherboardProbe{"ASUSTeK COMPUTER INC.", "ROG STRIX B550-F GAMING", "Rev X.0x", "2803", 128, 4,
                                       "win32_baseboard"}));

    // Four fields are enough; the memory limit and the slot count are then absent.
    b = ki::motherboard_probe_from_output(std::string("MSI|B650|1.0|7E26v1A"));
    EXPECT_EQ(b,
              (ki::MotherboardProbe{"MSI", "B650", "1.0", "7E26v1A", std::nullopt, std::nullopt, "win32_baseboard"}));
    // The manufacturer placeholder is dropped, but "Default string" is kept as a version. "lots"
    // and "N/A" are no numbers, and the second line is not read.
    b = ki::motherboard_probe_from_output(
        std::string("To be filled by O.E.M.|X|Default string|1|lots|N/A\nignored|line"));
    EXPECT_EQ(b, (ki::MotherboardProbe{std::nullopt, "X", "Default string", "1", std::nullopt, std::nullopt,
                                       "win32_baseboard"}));
    // KiB times 1024 saturates before the conversion.
    EXPECT_EQ(ki::motherboard_probe_from_output(std::string("a|b|c|d|18446744073709551615")).max_memory_gb,
              4294967295u);
    EXPECT_EQ(ki::motherboard_probe_from_output(std::nullopt), ki::MotherboardProbe{});
    // Output made of blank lines counts as no output, so the source stays "not_detected".
    EXPECT_EQ(ki::motherboard_probe_from_output(std::string("\r\n  \r\n")).source, "not_detected");

    // Zero is a real answer, a full drive, and must stay distinct from an absent value.
    EXPECT_EQ(ki::free_drive_gb_from_output(std::string("0")), 0u);
    EXPECT_EQ(ki::free_drive_gb_from_output(std::string("536870912")), 1u);
    EXPECT_EQ(ki::free_drive_gb_from_output(std::string("  107374182400 ")), 100u);
    // A decimal comma makes the text unusable; it is not cut off at the comma.
    EXPECT_EQ(ki::free_drive_gb_from_output(std::string("1,5")), std::nullopt);
    EXPECT_EQ(ki::free_drive_gb_from_output(std::nullopt), std::nullopt);
}

TEST(LinuxProbeParsers, ProcAndOsRelease) {
    // Logical processors are counted by block, cores by distinct pairs of physical and core id.
    // The pairs are (0,0), (0,0) and (0,1), so three processors share two cores. The brand is the
    // first one found, trimmed; the later "other" is ignored.
    ki::CpuInfo cpu = ki::parse_cpuinfo(
        "processor\t: 0\nmodel name\t:  Ryzen 9 7950X  \nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 1\nmodel name\t: other\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 1\n");
    EXPECT_EQ(cpu.first_brand, "Ryzen 9 7950X");
    EXPECT_EQ(cpu.logical_processors, 3u);
    EXPECT_EQ(cpu.physical_cores, 2u);
    // Without ids the core count can't be known, so it is absent and not set to the number of
    // processors.
    cpu = ki::parse_cpuinfo("processor : 0\nprocessor : 1\n");  // no brand, no topology
    EXPECT_EQ(cpu.first_brand, std::nullopt);
    EXPECT_EQ(cpu.physical_cores, std::nullopt);

    // The kB figures count units of 1024 bytes, so both expectations multiply by 1024.
    ki::MemInfo mem = ki::parse_meminfo("MemTotal:       16318384 kB\nMemFree: 1 kB\nMemAvailable:    8000000 kB\n");
    EXPECT_EQ(mem.total_bytes, 16318384ull * 1024);
    EXPECT_EQ(mem.available_bytes, 8000000ull * 1024);
    EXPECT_EQ(ki::parse_meminfo("MemTotal: lots kB\n").total_bytes, std::nullopt);

    // VERSION is preferred over VERSION_ID even though it comes second; the next case shows
    // VERSION_ID as the fallback.
    ki::OsRelease os =
        ki::parse_os_release("# c\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n");
    EXPECT_EQ(os.name, "Debian GNU/Linux");
    EXPECT_EQ(os.version, "12 (bookworm)");
    os = ki::parse_os_release("NAME='Arch Linux'\nVERSION_ID=rolling\n");
    EXPECT_EQ(os.name, "Arch Linux");
    EXPECT_EQ(os.version, "rolling");
    // Escaped quotes inside a quoted value are unescaped, and a last line without a line feed is
    // still read.
    EXPECT_EQ(ki::parse_os_release("NAME=\"A \\\"B\\\"\"").name, "A \"B\"");
}

TEST(LinuxProbes, BoardFilesAndFreeSpace) {
    fs::path dir = fs::temp_directory_path() / ("kvh-dmi-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    EXPECT_EQ(ki::motherboard_from_dmi_id(dir), ki::MotherboardProbe{});  // nothing readable: not detected
    fs::create_directories(dir);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the probe reads them.
    std::ofstream(dir / "board_vendor") << "Micro-Star International Co., Ltd.\n";
    std::ofstream(dir / "board_name") << "MAG B550 TOMAHAWK (MS-7C91)\n";
    std::ofstream(dir / "board_version") << "To be filled by O.E.M.\n";
    std::ofstream(dir / "bios_version") << "A.I0\n";
    // The version file exists but holds a placeholder, so the field is absent. These four files
    // don't tell the memory limit or slot count.
    EXPECT_EQ(ki::motherboard_from_dmi_id(dir),
              (ki::MotherboardProbe{"Micro-Star International Co., Ltd.", "MAG B550 TOMAHAWK (MS-7C91)", std::nullopt,
                                    "A.I0", std::nullopt, std::nullopt, std::string(ki::kBoardSysfsSource)}));
    fs::remove_all(dir);

    struct statvfs st {};
    ASSERT_EQ(::statvfs("/", &st), 0);
    // Free space is counted for ordinary users (f_bavail) in units of f_frsize. The cast comes
    // first so that the product is computed in 64 bits.
    std::uint64_t expected = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    std::optional<std::uint32_t> free_gb = ki::free_system_drive_gb();
    ASSERT_TRUE(free_gb);
    // Within one GiB of an independent reading (other processes write meanwhile).
    EXPECT_LE(std::abs(static_cast<long long>(*free_gb) - static_cast<long long>(ki::bytes_to_whole_gib(expected))), 1);
    // A path that doesn't exist gives no value, which a caller can tell apart from 0 GiB free.
    EXPECT_EQ(ki::free_space_gb("/nonexistent/kvh"), std::nullopt);
}

TEST(LinuxProbes, ThisMachineAsItIs) {
    // The expectations below describe the probes on a machine without PowerShell, so the test
    // stops here if it is present.
    ASSERT_FALSE(korvanta::platform::powershell_present());
    ki::SystemInformation info = ki::probe_system_information();

    // An absent name is compared as an empty string, which is also what the shell pipeline prints
    // when the file has no such line.
    EXPECT_EQ(info.cpu_name.value_or(""),
              shell("grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*:[ \\t]*//;s/[ \\t]*$//'"));
    EXPECT_EQ(std::to_string(info.logical_processors), shell("grep -c '^processor' /proc/cpuinfo"));
    EXPECT_EQ(info.logical_processors, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    struct sysinfo si {};
    ASSERT_EQ(::sysinfo(&si), 0);
    // totalram is counted in units of mem_unit, so both are needed to get bytes; the cast keeps
    // the product in 64 bits.
    std::uint64_t total = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
    EXPECT_EQ(info.total_memory_bytes, total);
    ASSERT_TRUE(info.available_memory_bytes);
    EXPECT_LE(*info.available_memory_bytes, total);

    // The shell reads the file as a script and so removes the quotes by its own rules, independent
    // of the parser under test.
    EXPECT_EQ(info.os_name.value_or(""), shell(". /etc/os-release; printf %s \"$NAME\""));
    // The :- form falls back to VERSION_ID when VERSION is unset or empty, matching the order of
    // preference in the parser.
    EXPECT_EQ(info.os_version.value_or(""), shell(". /etc/os-release; printf %s \"${VERSION:-$VERSION_ID}\""));
    EXPECT_EQ(info.kernel_release.value_or(""), shell("uname -r"));

    // No module list here and nothing invented: the total alone.
    std::uint32_t ram_gb = ki::bytes_to_whole_gib(info.total_memory_bytes);
    ki::MemoryProbe memory = ki::probe_memory_modules(ram_gb);
    ki::MemoryProbe expected;
    expected.total_gb = ram_gb;
    EXPECT_EQ(memory, expected);

    // The board as /sys tells it: unreadable or missing files stay absent.
    ki::MotherboardProbe board = ki::probe_motherboard();
    if (fs::exists("/sys/class/dmi/id/board_vendor")) {
        // A file that exists but can't be read makes cat print nothing, which agrees with an
        // absent manufacturer.
        EXPECT_EQ(board.manufacturer.value_or(""), shell("cat /sys/class/dmi/id/board_vendor 2>/dev/null"));
    } else {
        EXPECT_EQ(board, ki::MotherboardProbe{});
    }
}

}  // namespace

namespace {

// A memory device structure (type 17, SMBIOS 2.8 length) with its strings.
std::string smbios_device(std::uint16_t size, std::uint8_t type, std::uint16_t speed, std::uint16_t configured,
                          std::uint32_t extended_size = 0) {
    // Starts from zeros, so every field not set below reads as zero, and string number 0 means
    // that there is no string.
    std::string raw(0x28, '\0');
    // Writes a number with its lowest byte first, as SMBIOS tables store it: 16384 is 0x4000 and
    // becomes the bytes 00 40.
    auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            raw[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    put(0x00, 17, 1);
    put(0x01, 0x28, 1);
    // The size is in MiB unless bit 15 is set. 0x7FFF is a marker that sends the reader to the
    // extended size at 0x1C.
    put(0x0C, size, 2);
    put(0x10, 1, 1);  // device locator: string 1
    put(0x11, 2, 1);
    put(0x12, type, 1);
    put(0x15, speed, 2);
    put(0x17, 3, 1);  // manufacturer
    put(0x18, 4, 1);
    put(0x1A, 5, 1);  // part number
    put(0x1C, extended_size, 4);
    put(0x20, configured, 2);
    using namespace std::string_literals;
    // The strings are numbered from 1 in this order, and the double zero ends the set. The s
    // suffix is needed to keep the embedded zeros. A string starting with a digit from 0 to 7 must
    // not directly follow \0, as it would be read as part of the escape.
    raw += "DIMM_A1\0BANK 0\0Unknown\0SN1\0F5-6000J3038F16G    \0\0"s;
    return raw;
}

TEST(LinuxProbes, SmbiosTables) {
    // The helper takes the rated speed before the configured one, but MemoryModule lists the
    // configured one first, hence 6000 before 4800. 16384 MiB are 16 GiB, "Unknown" becomes absent
    // and the blanks after the part number are trimmed.
    std::optional<ki::MemoryModule> m = ki::parse_smbios_memory_device(smbios_device(16384, 34, 4800, 6000));
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (ki::MemoryModule{16, "DDR5", 6000, 4800, std::nullopt, "F5-6000J3038F16G", "DIMM_A1"}));
    // With the marker in the size field the extended size applies: 65536 MiB / 1024 = 64 GiB.
    EXPECT_EQ(ki::parse_smbios_memory_device(smbios_device(0x7FFF, 26, 3200, 0, 65536))->size_gb, 64u);
    // Bit 15 counts KiB: 1024 KiB is below one GiB; 1024 MiB is one.
    EXPECT_EQ(ki::parse_smbios_memory_device(smbios_device(0x8000 | 1024, 26, 0, 0)), std::nullopt);
    EXPECT_EQ(ki::parse_smbios_memory_device(smbios_device(1024, 26, 0, 0))->size_gb, 1u);
    EXPECT_EQ(ki::parse_smbios_memory_device(smbios_device(0, 26, 0, 0)), std::nullopt);  // empty slot
    // All bits set means that the size is unknown, so it must not be read as a KiB count.
    EXPECT_EQ(ki::parse_smbios_memory_device(smbios_device(0xFFFF, 26, 0, 0)), std::nullopt);
    m = ki::parse_smbios_memory_device(smbios_device(8192, 2, 0xFFFF, 0));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->speed_mhz, std::nullopt);  // extended speed beyond this structure's length
    EXPECT_EQ(m->memory_type, std::nullopt);
    EXPECT_EQ(ki::parse_smbios_memory_device(std::string("\x11\x05\0\0\0", 5)), std::nullopt);  // truncated
    // The header still claims 0x28 bytes but only 0x20 are there; the declared length is checked
    // against the real one before any field is read.
    EXPECT_EQ(ki::parse_smbios_memory_device(smbios_device(8192, 26, 0, 0).substr(0, 0x20)), std::nullopt);

    // A memory array structure (type 16, length 0x17) built by hand. The capacity takes four bytes
    // from 0x07, lowest first, so the one at 0x0A is the highest.
    std::string array(0x17, '\0');
    array[0] = 16;
    array[1] = 0x17;
    array[0x07] = 0;
    array[0x08] = 0;
    array[0x09] = 0;
    array[0x0A] = static_cast<char>(0x08);  // 0x08000000 KiB = 128 GiB
    // Low byte of the slot count; the high byte stays zero from the initial fill.
    array[0x0D] = 4;
    // Two zeros stand for an empty string set. The length is given because a plain literal would
    // end at the first zero.
    array += std::string("\0\0", 2);
    std::optional<ki::SmbiosMemoryArray> a = ki::parse_smbios_memory_array(array);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->max_memory_gb, 128u);
    EXPECT_EQ(a->memory_slots, 4u);

    // A tree as the kernel lays it out: modules in entry order, the board's
    // array from type 16.
    fs::path dir = fs::temp_directory_path() / ("kvh-smbios-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto entry = [&](const std::string& name, const std::string& raw) {
        fs::create_directories(dir / "entries" / name);
        std::ofstream(dir / "entries" / name / "raw", std::ios::binary) << raw;
    };
    // Entries must be ordered by number: as text, "17-10" would come before "17-2", and the check
    // on modules[0] below would fail.
    entry("17-10", smbios_device(16384, 26, 3200, 2933));
    entry("17-2", smbios_device(16384, 26, 3600, 3200));
    // An empty slot, which must not raise the module count above two.
    entry("17-3", smbios_device(0, 2, 0, 0));
    entry("16-0", array);
    // The total passed in, 31, differs from the 32 GiB of the modules on purpose: the record must
    // keep the caller's figure.
    ki::MemoryProbe probe = ki::memory_probe_from_smbios(dir / "entries", 31);
    EXPECT_EQ(probe.total_gb, 31u);
    EXPECT_EQ(probe.module_count, 2u);
    EXPECT_EQ(probe.memory_type, "DDR4");
    // The slower module sets the pace: of 3200 and 2933 the lower one is reported, and likewise
    // 3200 of 3600 and 3200 for the rated speed.
    EXPECT_EQ(probe.configured_clock_mhz, 2933u);
    EXPECT_EQ(probe.speed_mhz, 3200u);
    EXPECT_EQ(probe.source, ki::kMemorySmbiosSource);
    EXPECT_EQ(probe.modules[0].speed_mhz, 3600u);  // 17-2 before 17-10
    EXPECT_EQ(ki::memory_probe_from_smbios(dir / "missing", 31).source, ki::kMemoryProbeSystemSource);

    fs::create_directories(dir / "id");
    std::ofstream(dir / "id" / "board_name") << "PRIME X670-P\n";
    // Text fields come from the id folder, the memory limit and slot count from entry 16-0. Only
    // board_name exists here, so the other text fields are absent.
    ki::MotherboardProbe board = ki::motherboard_from_dmi_id(dir / "id", dir / "entries");
    EXPECT_EQ(board, (ki::MotherboardProbe{std::nullopt, "PRIME X670-P", std::nullopt, std::nullopt, 128, 4,
                                           std::string(ki::kBoardSysfsSource)}));
    fs::remove_all(dir);
}

}  // namespace
