#pragma once
// The long benchmark history's records: the entry and its five nested
// records, their strict readers (a JSON value of the import's argument, or
// one line of the history file), their compact writer and the entry check.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::proofs {

inline constexpr std::string_view kHistoryEntrySchema = "korvanta.brevant_benchmark_history_entry.v1";
// Bytes of one entry's compact JSON, line feed not counted.
inline constexpr std::size_t kHistoryEntryMaxBytes = 32768;

struct BrevantBenchmarkMachine {
    std::string profile_sha256;
    std::string name;
    std::string os;
    std::string cpu;
    std::string gpu;
    double ram_gb = 0;
    double vram_gb = 0;
    bool operator==(const BrevantBenchmarkMachine&) const = default;
};

struct BrevantBenchmarkEnvironment {
    std::string gpu_driver;
    std::string cuda_driver_max;
    std::string rebar_status;
    std::string pcie_link;
    std::string app_version;
    std::string build_id;
    std::string source_commit;
    bool frozen = false;
    bool time_bounded = false;
    bool operator==(const BrevantBenchmarkEnvironment&) const = default;
};

struct BrevantBenchmarkProtocol {
    std::string schema;
    std::string prompt_sha256;
    std::string ollama_version;
    std::string settings_sha256;
    std::string protocol_sha256;
    bool operator==(const BrevantBenchmarkProtocol&) const = default;
};

struct BrevantBenchmarkMetrics {
    double generation_tokens_per_second = 0;
    double prompt_tokens_per_second = 0;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t total_duration_ms = 0;
    std::uint64_t load_duration_ms = 0;
    std::uint64_t eval_duration_ms = 0;
    std::uint64_t eval_count = 0;
    std::optional<double> gpu_offload_percent;  // none: not measured
    std::uint64_t runtime_vram_bytes = 0;
    bool operator==(const BrevantBenchmarkMetrics&) const = default;
};

struct BrevantBenchmarkProvenance {
    std::string measurement_source;
    std::string runtime_evidence_source;
    bool local_only = true;
    bool raw_prompt_stored = false;
    bool raw_output_stored = false;
    bool cause_proven = false;
    bool operator==(const BrevantBenchmarkProvenance&) const = default;
};

struct BrevantBenchmarkHistoryEntry {
    std::string schema;
    std::string id;
    std::uint64_t created_at_ms = 0;
    std::string model;
    std::string runtime;
    std::string execution_mode;
    bool success = false;
    bool timed_out = false;
    BrevantBenchmarkMachine machine;
    BrevantBenchmarkProtocol protocol;
    BrevantBenchmarkMetrics metrics;
    BrevantBenchmarkEnvironment environment;
    BrevantBenchmarkProvenance provenance;
    bool operator==(const BrevantBenchmarkHistoryEntry&) const = default;
};

// One element of the import's argument, already parsed (objects in byte
// order of their keys): object or positional array form, exact keys, the
// first fault in key order decides.
std::expected<BrevantBenchmarkHistoryEntry, std::string> read_history_entry_value(const nlohmann::json& value);
// One line of the history file: exactly one record, blanks around it; a key
// repeated anywhere, trailing text or bytes that are not UTF-8 fail it.
std::expected<BrevantBenchmarkHistoryEntry, std::string> read_history_entry_text(std::string_view line);

// The compact JSON of the entry (no blank, members in declared order,
// floats in shortest round-trip form, a non-finite float as null), appended
// to out. Fails only on text that the JSON writer refuses.
std::expected<void, std::string> write_history_entry(const BrevantBenchmarkHistoryEntry& entry, std::string& out);
// The compact JSON of the entry as a value, for answers.
nlohmann::ordered_json history_entry_json(const BrevantBenchmarkHistoryEntry& entry);
// The float as the history writes it: 12.0, 0.25, 1e16, 2.5e-7; null when
// not finite.
std::string history_float_text(double value);

// Whether the text is empty or only Unicode white space (a trimmed text that
// is empty).
bool history_text_is_blank(std::string_view text);

// The bounds of an entry, in a fixed order; the first broken rule's French
// message.
std::expected<void, std::string> check_brevant_history_entry(const BrevantBenchmarkHistoryEntry& entry);
// The same, reusing a caller's buffer for the size rule.
std::expected<void, std::string> check_brevant_history_entry(const BrevantBenchmarkHistoryEntry& entry,
                                                             std::string& scratch);

}  // namespace korvanta::proofs
