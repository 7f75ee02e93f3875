#pragma once
// The GPU placement diagnostic (`probe_gpu_diagnostic`): reads Ollama's list
// of loaded models (/api/ps) once, natively or inside WSL, and turns the
// memory figures declared for one model into a status word and a GPU share.
// It starts no model, measures no speed and keeps nothing of the answer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.hpp"

namespace korvanta::inspection {

// `cancel_gpu_diagnostic` raises it; each probe lowers it when it starts and
// watches it while it reads.
inline core::CancelFlag GPU_DIAGNOSTIC_CANCEL;

inline constexpr std::string_view kGpuDiagnosticSchema = "korvanta.gpu_diagnostic.v1";
inline constexpr std::size_t kGpuDiagnosticMaxBodyBytes = 131072;
inline constexpr std::size_t kGpuDiagnosticMaxModels = 64;
inline constexpr std::size_t kGpuDiagnosticMaxNameBytes = 128;
inline constexpr std::chrono::milliseconds kGpuDiagnosticWatchInterval{40};

inline constexpr std::string_view kGpuInvalidModel = "SOS_GPU_INVALID_MODEL";
inline constexpr std::string_view kGpuBusy = "SOS_GPU_BUSY";
inline constexpr std::string_view kGpuClient = "SOS_GPU_CLIENT";

enum class GpuRuntime { native, wsl };
std::string_view runtime_word(GpuRuntime runtime);

struct GpuDiagnosticRequest {
    GpuRuntime runtime = GpuRuntime::native;
    std::string model;  // empty: the only loaded model
};
// Strict: exactly `runtime` ("native" or "wsl", required) and `model`
// (optional text).
std::expected<GpuDiagnosticRequest, std::string> read_gpu_diagnostic_request(const nlohmann::json& value);

struct GpuDiagnostic {
    std::string schema = std::string(kGpuDiagnosticSchema);
    std::string status;
    std::string runtime;
    std::uint64_t observed_at_ms = 0;
    std::optional<double> gpu_placement_percent;
    std::string source = "none";
    std::string model_selection = "none";
    bool generation_started = false;
    bool model_downloaded = false;
    bool performance_measured = false;
    bool raw_response_persisted = false;
};
nlohmann::ordered_json to_json(const GpuDiagnostic& diagnostic);

// Where the diagnostic reads. The defaults are the product's; only tests
// pass other values.
struct GpuDiagnosticEndpoints {
    std::string ps_url = "http://127.0.0.1:11434/api/ps";
    // The same address as curl sees it inside WSL.
    std::string wsl_ps_url = "http://127.0.0.1:11434/api/ps";
    std::string wsl_program = "wsl.exe";
    std::chrono::milliseconds connect_timeout{2'000};
    std::chrono::milliseconds total_timeout{6'000};
    std::chrono::milliseconds wsl_time_limit{8'000};
};

// Whether a model name is 1 to 128 bytes of ASCII letters, digits and
// '.', '_', ':', '/', '-'.
bool is_gpu_diagnostic_model_name(std::string_view name);

// A document that carries only its status word.
GpuDiagnostic gpu_diagnostic_without_placement(std::string_view status, GpuRuntime runtime);
// The reading of a /api/ps body for the request.
GpuDiagnostic read_gpu_placement(std::string_view body, const GpuDiagnosticRequest& request);

// The body of /api/ps, or the status word of the failed read.
using PsRead = std::expected<std::string, std::string>;
// wsl.exe --cd / --exec curl ... <url>, limited to 8 s; the caller's thread.
PsRead wsl_curl_ollama_ps(const GpuDiagnosticEndpoints& endpoints = {});
// The wsl.exe arguments of that read.
std::vector<std::string> wsl_curl_ps_arguments(std::string_view url);
// What the captured run of that read gives: curl's exit status read as the
// native read's faults (its time limit "timeout", its size cap
// "invalid_response" unless the written status refused the answer, any
// other "unavailable"), never its standard error.
PsRead wsl_ps_outcome(bool timed_out, int exit_code, std::string_view stdout_bytes);

// One probe; only one runs at a time in the process.
std::expected<GpuDiagnostic, std::string> probe_gpu_diagnostic(const GpuDiagnosticRequest& request,
                                                               const GpuDiagnosticEndpoints& endpoints = {});

}  // namespace korvanta::inspection
