#pragma once
// GPU probe: the vendor tools (vulkaninfo, nvidia-smi) and the display
// adapters (PowerShell on Windows, /sys/class/drm on Linux).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/machine_records.hpp"

namespace korvanta::inspection {

inline constexpr std::string_view kNvidiaSmiQuery =
    "--query-gpu=name,memory.total,memory.used,driver_version,pstate,temperature.gpu,utilization.gpu,"
    "power.draw,power.limit,pcie.link.width.current,pcie.link.width.max,pcie.link.gen.current,"
    "pcie.link.gen.max";
inline constexpr std::string_view kNvidiaSmiFormat = "--format=csv,noheader,nounits";

// "Vulkan Instance Version" of `vulkaninfo --summary`.
std::optional<std::string> parse_vulkan_instance_version(std::string_view text);
// The device query's lines; nothing when no line names a device.
std::optional<GpuProbe> parse_nvidia_smi_devices(std::string_view text);
// "CUDA Version:" of the nvidia-smi banner.
std::optional<std::string> parse_cuda_version(std::string_view banner);
// "enabled", "disabled" or "reported_unconfirmed" from `nvidia-smi -q`;
// nothing when resizable BAR is not mentioned.
std::optional<std::string> parse_rebar_status(std::string_view query_output);

// The record for nothing detected.
GpuProbe not_detected_gpu_probe();
// The NVIDIA probe, if any, takes the adapter record's driver date, provider
// and PNP id when that adapter is an NVIDIA one; else the adapter record;
// else nothing detected (the Vulkan version is then dropped).
GpuProbe combine_gpu_probes(std::optional<GpuProbe> nvidia, std::optional<std::string> vulkan_version,
                            std::optional<GpuProbe> adapter);

// Where the Linux adapter probe looks.
struct DrmRoots {
    std::filesystem::path drm = "/sys/class/drm";
    std::filesystem::path modules = "/sys/module";
    std::filesystem::path nvidia_gpus = "/proc/driver/nvidia/gpus";
};
// `source` of a record from the Linux display adapters, and its
// `vram_confidence` when the amdgpu driver reports the card's memory;
// without that figure the VRAM reads as not measured.
inline constexpr std::string_view kLinuxGpuSource = "lspci";
inline constexpr std::string_view kLinuxVramNotMeasured = "lspci_no_memory";
// Display adapters of vendor NVIDIA (0x10de), AMD (0x1002) or Intel
// (0x8086) under drm/card<N>/device, scored as the Windows adapters are;
// nothing when there is none. `kernel_driver` stays null.
std::optional<GpuProbe> probe_drm_adapters(const DrmRoots& roots = {});

// The whole GPU probe: vulkaninfo, nvidia-smi (device query, banner, -q),
// then the display adapters (PowerShell, else /sys/class/drm). Always a
// record.
GpuProbe probe_gpu_tools();

}  // namespace korvanta::inspection
