/*
 * Builds a complete benchmark history entry that tests can alter one member at a time:
 * history_entry_json returns a fresh object and history_member gives a writable reference into it.
 * The limits come from a JSON file in the source tree, and are available only where KVH_SOURCE_DIR
 * is defined.
 */
#pragma once
// A valid history entry as the page sends it, a dotted-path setter, and the
// limits shared with the page's tests.
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvanta::test {

inline nlohmann::json history_entry_json(std::string id = "bench-1765000000000") {
    // 64 characters is the length of a SHA-256 digest in hex; the same filler serves all four
    // digest members.
    const std::string hex(64, 'a');
    return {
        {"schema", "korvanta.brevant_benchmark_history_entry.v1"},
        {"id", std::move(id)},
        {"created_at_ms", 1765000000000ULL},
        {"model", "llama3.2:3b"},
        {"runtime", "native"},
        {"execution_mode", "auto"},
        {"success", true},
        {"timed_out", false},
        {"machine",
         {{"profile_sha256", hex},
          {"name", "Machine locale"},
          {"os", "Debian 12"},
          {"cpu", "AMD Ryzen 7"},
          {"gpu", "NVIDIA RTX 4070"},
          {"ram_gb", 32.0},
          {"vram_gb", 12.0}}},
        {"protocol",
         {{"schema", "korvanta.benchmark_protocol.v2"},
          {"prompt_sha256", hex},
          {"ollama_version", "0.5.7"},
          {"settings_sha256", hex},
          {"protocol_sha256", hex}}},
        {"metrics",
         {{"generation_tokens_per_second", 42.5},
          {"prompt_tokens_per_second", 310.25},
          {"elapsed_ms", 1500},
          {"total_duration_ms", 1490},
          {"load_duration_ms", 120},
          {"eval_duration_ms", 1200},
          {"eval_count", 64},
          {"gpu_offload_percent", 100.0},
          {"runtime_vram_bytes", 4000000000ULL}}},
        {"environment",
         {{"gpu_driver", "550.54"},
          {"cuda_driver_max", "12.4"},
          {"rebar_status", "enabled"},
          {"pcie_link", "x16/x16"},
          {"app_version", "0.1.1"},
          {"build_id", "build-1"},
          {"source_commit", ""},
          {"frozen", true},
          {"time_bounded", true}}},
        {"provenance",
         {{"measurement_source", "ollama_api"},
          {"runtime_evidence_source", "ollama_api_ps"},
          {"local_only", true},
          {"raw_prompt_stored", false},
          {"raw_output_stored", false},
          {"cause_proven", false}}},
    };
}

// The member at a dotted path ("machine.cpu").
inline nlohmann::json& history_member(nlohmann::json& entry, std::string_view path) {
    // A pointer is used because a reference could not be moved on to the next level.
    nlohmann::json* at = &entry;
    while (true) {
        const std::size_t dot = path.find('.');
        // For "machine.cpu" the first pass finds the dot at 7 and steps into machine; the second
        // finds none, so substr takes the rest and cpu is returned. A missing key is created as
        // null, so a misspelt path adds a member instead of failing, while stepping into a string
        // or number throws.
        at = &(*at)[std::string(path.substr(0, dot))];
        if (dot == std::string_view::npos) return *at;
        path.remove_prefix(dot + 1);
    }
}

#ifdef KVH_SOURCE_DIR
inline const nlohmann::json& history_limits() {
    // Parsed once, on the first call, and shared afterwards. A missing or malformed file makes
    // parse throw, and the next call then tries again.
    static const nlohmann::json limits = [] {
        std::ifstream in(std::string(KVH_SOURCE_DIR) + "/tests/fixtures/benchmark-history-limits.json");
        return nlohmann::json::parse(in);
    }();
    return limits;
}
#endif

}  // namespace korvanta::test
