// The readers of the machine probes' output (nvidia-smi, vulkaninfo, the
// memory and drive queries, SMBIOS structures) and of the runtime watch's
// cache file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "inspection/gpu_probes.hpp"
#include "inspection/hardware_probes.hpp"
#include "inspection/reported_values.hpp"
#include "inspection/runtime_watch_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace insp = korvanta::inspection;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)insp::clean_reported_value(text);
    (void)insp::parse_reported_u32(text);
    (void)insp::parse_reported_f64(text);
    (void)insp::parse_unsigned_text(text);
    (void)insp::parse_vulkan_instance_version(text);
    (void)insp::parse_nvidia_smi_devices(text);
    (void)insp::parse_cuda_version(text);
    (void)insp::parse_rebar_status(text);
    (void)insp::parse_memory_module_line(text);
    std::optional<std::string> output(text);
    (void)insp::memory_probe_from_output(output, 32);
    (void)insp::motherboard_probe_from_output(output);
    (void)insp::free_drive_gb_from_output(output);
    (void)insp::parse_smbios_memory_device(text);
    (void)insp::parse_smbios_memory_array(text);
    if (auto cache = insp::parse_runtime_watch_cache(text)) {
        // A cache read back from its own text is the same cache.
        auto again = insp::parse_runtime_watch_cache(insp::runtime_watch_cache_text(*cache));
        if (!again) __builtin_trap();
    }
    return 0;
}
