#pragma once
// The machine scan (`scan_machine`), its machine key and the compatibility
// check against the maker's web service.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/maker_service.hpp"
#include "inspection/machine_records.hpp"

namespace korvanta::inspection {

inline constexpr std::string_view kOllamaEndpoint = "http://127.0.0.1:11434";
inline constexpr std::string_view kWslOllamaInstallCommand =
    "wsl.exe sh -lc \"curl -fsSL https://ollama.com/install.sh | sh\"";

// SipHash-1-3 of the bytes under the key (k0, k1).
std::uint64_t siphash_1_3(std::span<const unsigned char> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

struct MachineKeyFacts {
    std::optional<std::string> os_name;
    std::optional<std::string> os_version;
    std::optional<std::string> cpu_name;
    std::optional<std::string> gpu_name;
    std::uint32_t ram_gb = 0;
    std::optional<std::uint32_t> vram_gb;
};
// The hashed message of the six facts, and "local-" + 16 hex digits of it.
std::vector<unsigned char> machine_key_message(const MachineKeyFacts& facts);
std::string machine_key(const MachineKeyFacts& facts);

// "GPU / CPU", either alone, or "Machine IA locale".
std::string machine_display_name(const std::optional<std::string>& gpu_name,
                                 const std::optional<std::string>& cpu_name);
bool unified_memory_flag(const std::optional<std::string>& cpu_name, const std::optional<std::string>& gpu_name,
                         std::uint32_t ram_gb, std::optional<std::uint32_t> vram_gb);

// What the WSL commands printed (nothing: no answer).
struct WslAnswers {
    std::optional<std::string> version;
    std::optional<std::string> distributions;  // `-l -q` output
    std::optional<std::string> gpu_bridge;     // the /dev/dxg test output
};
// The "wsl" entry of `runtimes` from those answers and the Ollama probes.
nlohmann::json wsl_runtime_entry(const WslAnswers& answers, bool wsl_ollama_installed, bool native_ollama_installed);
// NULs dropped, lines trimmed, empty lines dropped.
std::vector<std::string> parse_wsl_distributions(std::string_view text);
// Runs wsl.exe / wsl for the version and the list, and the bridge test
// only when WSL was detected.
WslAnswers ask_wsl();

// Every probe, one after another, on the calling thread.
MachineScan build_machine_scan();
// build_machine_scan on the blocking pool; "Scan materiel interrompu: ..."
// when that task ends without a record.
std::expected<MachineScan, std::string> scan_machine();

struct Endpoints {
    std::string base_url = core::maker_service_base_url();
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    std::uint64_t max_response_bytes = 1024 * 1024;
};
inline constexpr std::string_view kCompatibilityPath = "/api/compatibility/check";

// POSTs the scan's compact text and returns the service's JSON verdict.
std::expected<nlohmann::json, std::string> check_compatibility(const MachineScan& scan,
                                                               const Endpoints& endpoints = {});

}  // namespace korvanta::inspection
