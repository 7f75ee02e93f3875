#pragma once
// The image benchmark run: the start (second preflight, native
// confirmation, the fixed workflow queued on ComfyUI), the monitor that
// follows that one prompt's history, the targeted withdrawal, and the
// operations of ImageBenchmarkState, each under its lock once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "image/image_benchmark.hpp"
#include "image/image_states.hpp"

namespace korvanta::image {

inline constexpr std::string_view kBenchmarkStateUnavailable = "État du benchmark IA Image indisponible.";
inline constexpr std::string_view kBenchmarkNotFound = "Benchmark IA Image introuvable.";
inline constexpr std::string_view kBenchmarkAlreadyActive = "Un benchmark IA Image est déjà actif.";
inline constexpr std::string_view kBenchmarkCancelledByUser =
    "image_benchmark_cancelled_by_user: rendu standard annulé dans la boîte de dialogue système";
inline constexpr std::string_view kBenchmarkPreflightChanged =
    "Le préflight IA Image a changé ; préparez de nouveau le benchmark.";
inline constexpr std::string_view kNoPromptIdYet = "Le rendu n'a pas encore reçu son identifiant ComfyUI.";

enum class HistoryOutcome { pending, succeeded, failed };

bool is_final_benchmark_status(std::string_view status);
// "img-" + milliseconds + "-" + 16 hexadecimal digits of 8 random bytes.
std::string new_image_benchmark_run_id();
// The trimmed id when it is 1 to 96 ASCII letters, digits and "-".
std::optional<std::string> validate_comfyui_prompt_id(std::string_view text);
HistoryOutcome comfyui_history_outcome(const nlohmann::json& answer, const std::string& prompt_id);

// The state's operations; copies out, never a reference into the slot.
std::expected<void, std::string> ensure_no_active_image_benchmark(ImageBenchmarkState& state);
std::expected<ImageBenchmarkRun, std::string> store_image_benchmark_run(ImageBenchmarkState& state,
                                                                        ImageBenchmarkRun run, std::uint16_t port);
std::expected<ImageBenchmarkSlot, std::string> get_image_benchmark_slot(ImageBenchmarkState& state,
                                                                        std::string_view run_id);
std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_running(ImageBenchmarkState& state,
                                                                           std::string_view run_id,
                                                                           const std::string& prompt_id);
std::expected<ImageBenchmarkRun, std::string> record_image_benchmark_history_poll(ImageBenchmarkState& state,
                                                                                  std::string_view run_id);
std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_completed(ImageBenchmarkState& state,
                                                                             std::string_view run_id);
std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_failed(ImageBenchmarkState& state,
                                                                          std::string_view run_id,
                                                                          std::string failure_class,
                                                                          std::string summary);
std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_timed_out(ImageBenchmarkState& state,
                                                                             std::string_view run_id);
std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_cancel_requested(ImageBenchmarkState& state,
                                                                                    std::string_view run_id);

// The clock and client of the run; tests shorten them.
struct BenchmarkRunSettings {
    BenchmarkSettings preflight;
    ComfyuiClientSettings client;
    std::chrono::milliseconds poll_interval{750};
    // Timed out once more than this many whole seconds have passed.
    std::chrono::seconds time_limit{179};
};

// One round of the monitor's reading: the history answer, or its failure.
std::expected<HistoryOutcome, std::string> read_history_outcome(const ComfyuiClientSettings& client, std::uint16_t port,
                                                                const std::string& prompt_id);

// Follows one prompt until its run ends or is replaced (a detached task).
void monitor_image_benchmark(ImageBenchmarkState state, std::string run_id, std::string prompt_id, std::uint16_t port,
                             BenchmarkRunSettings settings);

std::expected<ImageBenchmarkRun, std::string> start_comfyui_image_benchmark(core::AppHandle& app,
                                                                            ImageBenchmarkState& state,
                                                                            const ImageBenchmarkRequest& request,
                                                                            const BenchmarkRunSettings& settings = {});
std::expected<std::optional<ImageBenchmarkRun>, std::string> get_comfyui_image_benchmark(
    ImageBenchmarkState& state, const std::optional<std::string>& run_id);
std::expected<ImageBenchmarkRun, std::string> cancel_pending_comfyui_image_benchmark(
    ImageBenchmarkState& state, const std::string& run_id, const ComfyuiClientSettings& client = {});

}  // namespace korvanta::image
