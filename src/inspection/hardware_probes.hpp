#pragma once
// Memory modules, base board, free space of the system drive and the
// system-information probe. Windows asks PowerShell CIM queries; Linux,
// where PowerShell is absent, reads /proc, /sys, statvfs, uname and
// /etc/os-release.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/machine_records.hpp"

namespace korvanta::inspection {

inline constexpr std::string_view kMemoryModuleQuery =
    "Get-CimInstance Win32_PhysicalMemory | ForEach-Object { [string]::Join('|', "
    "@($_.Capacity,$_.ConfiguredClockSpeed,$_.Speed,$_.Manufacturer,$_.PartNumber,$_.DeviceLocator,"
    "$_.SMBIOSMemoryType)) }";
inline constexpr std::string_view kBoardQuery =
    "$bb=Get-CimInstance Win32_BaseBoard | Select-Object -First 1; $bios=Get-CimInstance Win32_BIOS | "
    "Select-Object -First 1; $arr=Get-CimInstance Win32_PhysicalMemoryArray | Select-Object -First 1; "
    "[string]::Join('|', @($bb.Manufacturer,$bb.Product,$bb.Version,$bios.SMBIOSBIOSVersion,$arr.MaxCapacity,"
    "$arr.MemoryDevices))";
inline constexpr std::string_view kFreeDriveQuery = "(Get-PSDrive -Name C).Free";

// `source` of the Linux board record (/sys/class/dmi/id) and of the Linux
// module list (SMBIOS tables under /sys/firmware/dmi/entries).
inline constexpr std::string_view kBoardSysfsSource = "linux_sysfs_dmi";
inline constexpr std::string_view kMemorySmbiosSource = "linux_sysfs_smbios";

// SMBIOS memory type code to "DDR4" and the like.
std::optional<std::string> memory_type_for_smbios_code(std::uint32_t code);

std::optional<MemoryModule> parse_memory_module_line(std::string_view line);
// The probe record of the memory query output (nothing: the fallback).
MemoryProbe memory_probe_from_output(const std::optional<std::string>& output, std::uint32_t ram_gb);
MotherboardProbe motherboard_probe_from_output(const std::optional<std::string>& output);
std::optional<std::uint32_t> free_drive_gb_from_output(const std::optional<std::string>& output);

MemoryProbe probe_memory_modules(std::uint32_t ram_gb);
MotherboardProbe probe_motherboard();
std::optional<std::uint32_t> free_system_drive_gb();

// SMBIOS structures as the kernel exposes them (entries/<type>-<n>/raw):
// a memory device (type 17; nothing when no module is installed) and the
// memory array (type 16).
std::optional<MemoryModule> parse_smbios_memory_device(std::string_view raw);
struct SmbiosMemoryArray {
    std::optional<std::uint32_t> max_memory_gb;
    std::optional<std::uint32_t> memory_slots;
};
std::optional<SmbiosMemoryArray> parse_smbios_memory_array(std::string_view raw);

inline constexpr std::string_view kSmbiosEntries = "/sys/firmware/dmi/entries";
// Linux: the modules of the SMBIOS tables, readable by root only; the
// fallback record when there are none.
MemoryProbe memory_probe_from_smbios(const std::filesystem::path& entries, std::uint32_t ram_gb);
// Linux: the board files under `dmi_id` (unreadable files stay absent) and
// the memory array of the SMBIOS tables when readable.
MotherboardProbe motherboard_from_dmi_id(const std::filesystem::path& dmi_id = "/sys/class/dmi/id",
                                         const std::filesystem::path& entries = kSmbiosEntries);
// Free space for an unprivileged user under `path`, in whole GiB.
std::optional<std::uint32_t> free_space_gb(const std::filesystem::path& path);

// The system-information probe.
struct CpuInfo {
    std::optional<std::string> first_brand;       // "model name" of the first processor, trimmed
    std::uint32_t logical_processors = 0;         // "processor" entries
    std::optional<std::uint32_t> physical_cores;  // distinct (physical id, core id) pairs
};
struct MemInfo {
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> available_bytes;
};
struct OsRelease {
    std::optional<std::string> name;     // NAME
    std::optional<std::string> version;  // VERSION, else VERSION_ID
};
CpuInfo parse_cpuinfo(std::string_view text);
MemInfo parse_meminfo(std::string_view text);
OsRelease parse_os_release(std::string_view text);

struct SystemInformation {
    std::optional<std::string> os_name;
    std::optional<std::string> os_version;
    std::optional<std::string> kernel_release;
    std::optional<std::string> cpu_name;
    std::uint32_t logical_processors = 0;
    std::optional<std::uint32_t> physical_cores;
    std::uint64_t total_memory_bytes = 0;
    std::optional<std::uint64_t> available_memory_bytes;
};
// /proc/cpuinfo, /proc/meminfo, /etc/os-release (else /usr/lib/os-release)
// and uname (the OS name and version when os-release says nothing).
SystemInformation probe_system_information();

}  // namespace korvanta::inspection
