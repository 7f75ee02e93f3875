#pragma once
// What the page sends to export a measurement record: the session's
// benchmarks, each a loose copy of a saved benchmark result.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model_runtime/records.hpp"

namespace korvanta::measurements {

// One benchmark of the session. Every member is optional; unknown members
// are ignored. Also read from an array of at most 14 values in this order,
// missing trailing values taking their defaults.
struct MeasurementBenchmark {
    std::string model;  // null refused
    std::optional<std::string> prompt;
    std::optional<std::string> runtime;
    std::optional<std::uint64_t> created_at_ms;
    std::optional<std::uint64_t> elapsed_ms;
    std::vector<double> measured_runs;  // null refused, every element a number
    std::optional<double> estimated_tokens_per_second;
    std::optional<std::uint64_t> warmup_ms;
    std::optional<double> prompt_tokens_per_second;
    std::optional<double> gpu_share_percent;
    std::optional<model_runtime::LongContextResult> long_context;
    std::optional<bool> success;
    std::optional<std::string> error;
    std::optional<std::string> execution_mode;

    bool operator==(const MeasurementBenchmark&) const = default;
};

// Also read from an array of at most 3 values in this order.
struct MeasurementExportRequest {
    std::optional<std::string> session_id;
    std::optional<std::uint64_t> session_started_at_ms;
    std::vector<MeasurementBenchmark> benchmarks;  // null refused

    bool operator==(const MeasurementExportRequest&) const = default;
};

// Instants above 64 bits cannot be read: JSON gives them as floats, which
// the unsigned members refuse.
std::expected<MeasurementBenchmark, std::string> read_measurement_benchmark(const nlohmann::json& value);
std::expected<MeasurementExportRequest, std::string> read_measurement_export_request(const nlohmann::json& value);

// "native", or "wsl" when the runtime names the Ollama inside WSL.
std::string measurement_runtime_id(const MeasurementBenchmark& benchmark);

}  // namespace korvanta::measurements
