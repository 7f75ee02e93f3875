/*
 * Measures one model and folds the passes into a single result. run_ollama_benchmark turns the
 * call into a RunSettings and a deadline, then takes one of three ways: a single pass, the Docker
 * estimate, or a warm-up with measured passes. The same PassSettings goes down to each pass, so
 * the deadline and the drop flag bound them together. The long-context passes come last, and their
 * failure is written into the result instead of replacing it.
 */
#include "model_runtime/benchmark_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include "core/french_figures.hpp"
#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/ollama_answers.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

// Output bound shared by the measured passes, the long-context pass and the long-answer protocols
// other than the recommendation one.
constexpr std::uint32_t kMeasuredPassOutput = 192;

// What stays the same for all passes of a run. context_size is filled when long context was asked
// for, and num_predict serves the single pass alone.
struct RunSettings {
    std::string model;
    std::string prompt;
    BenchmarkTimeRules times;
    bool via_wsl = false;
    std::optional<std::uint32_t> num_predict;
    std::optional<std::uint64_t> context_size;
};

ChatPassRequest benchmark_pass(const RunSettings& run, const PassSettings& settings, std::string prompt,
                               std::uint64_t timeout_seconds, std::optional<std::uint32_t> num_predict) {
    ChatPassRequest pass;
    pass.model = run.model;
    pass.prompt = std::move(prompt);
    pass.timeout = settings.seconds(timeout_seconds);
    pass.num_predict = num_predict;
    // Set for each benchmark pass, so that repeated passes can be compared.
    pass.deterministic = true;
    pass.via_wsl = run.via_wsl;
    return pass;
}

// The Docker estimate when an Ollama container answers; nothing otherwise
// (a failed task counts as nothing).
std::optional<std::expected<BenchmarkResult, OllamaFailure>> docker_outcome(const RunSettings& run,
                                                                            const PassSettings& settings) {
    // Rounded up and kept at 1 ms or more, so a deadline nearly or wholly spent still gives a
    // positive limit: 0.4 ms becomes 1 ms.
    const auto limit =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(
                     settings.within_deadline(settings.seconds(run.times.limit_seconds))),
                 std::chrono::milliseconds(1));
    // Model, prompt and endpoints are copied into the task, since it may go on running after this
    // function has returned on a drop.
    auto task = core::TaskRuntime::instance().run_blocking(
        [model = run.model, prompt = run.prompt, limit, endpoints = settings.endpoints] {
            return measure_ollama_in_docker(model, prompt, limit, endpoints);
        });
    // A drop leaves the task to end alone: its outcome is not read.
    while (task.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        // Looked at about every 20 ms while the task is pending; the flag is optional, hence the
        // null check.
        if (settings.dropped != nullptr && settings.dropped->raised()) {
            return std::unexpected(std::string(kPassDropped));
        }
    }
    try {
        // get() rethrows what the task threw; the catch turns that into nothing, and the caller
        // goes on with the standard measurement.
        return task.get();
    } catch (...) {
        return std::nullopt;
    }
}

// Milliseconds of the clock and the process number, as in "1700000000000-4242", so that two runs
// get different ids.
std::string long_context_session_id() {
    return std::to_string(static_cast<std::uint64_t>(core::now_ms())) + "-" + std::to_string(::getpid());
}

// Carries the failure as data: the benchmark measured before it remains valid and is still
// returned.
LongContextResult failed_long_context(std::uint64_t context_size, std::string error) {
    LongContextResult out;
    out.context_tokens = context_size;
    out.error = std::move(error);
    return out;
}

LongContextResult measure_long_context(const RunSettings& run, const PassSettings& settings) {
    // Needs context_size to be set; run_ollama_benchmark checks that before calling.
    const std::uint64_t size = *run.context_size;
    OllamaTuningRequest tuning;
    tuning.num_ctx = static_cast<std::uint32_t>(size);
    // The preparation loads the model with the long context and asks for at most 8 tokens, so that
    // the loading is not part of the pass that counts. Both passes must carry the same num_ctx for
    // this to hold.
    ChatPassRequest preparation =
        benchmark_pass(run, settings, std::string(kLongContextPreparationPrompt), run.times.long_context_pass_seconds, 8);
    preparation.tuning = tuning;
    if (auto prepared = run_ollama_chat(preparation, settings); !prepared) {
        return failed_long_context(size, "Chargement du contexte long impossible : " + prepared.error().message);
    }
    ChatPassRequest long_pass =
        benchmark_pass(run, settings, long_context_prompt(long_context_session_id(), long_context_target_bytes(size)),
                       run.times.long_context_pass_seconds, kMeasuredPassOutput);
    long_pass.tuning = tuning;
    auto measured = run_ollama_chat(long_pass, settings);
    if (!measured) {
        const std::string tokens = core::french_integer(size);
        return failed_long_context(size, "Contexte long " + tokens + " impossible : " + measured.error().message);
    }
    return long_context_result(size, *measured);
}

// Warm-up (the model's loading, within its own bound), then up to three
// measured passes, all within the time limit from the warm-up's end, folded
// into their median.
std::expected<BenchmarkResult, OllamaFailure> standard_measurement(const RunSettings& run,
                                                                   const PassSettings& settings) {
    const auto warmup_start = std::chrono::steady_clock::now();
    // One token is enough to load the model. If this pass fails, its failure is the answer and no
    // measured pass starts.
    auto warmup =
        KVH_TRY(run_ollama_chat(benchmark_pass(run, settings, run.prompt, run.times.load_seconds, 1), settings));
    const auto warmup_end = std::chrono::steady_clock::now();
    const auto warmup_ms = static_cast<core::u128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(warmup_end - warmup_start).count());
    PassSettings measuring = settings;
    const auto measured_end = warmup_end + settings.seconds(run.times.limit_seconds);
    // The earlier deadline wins: with 60 s allowed for measuring but 40 s left for the run, the
    // passes get 40 s.
    measuring.deadline = settings.deadline ? std::min(*settings.deadline, measured_end) : measured_end;
    std::vector<BenchmarkResult> kept;
    for (int number = 1; number <= 3; ++number) {
        auto pass = run_ollama_chat(
            benchmark_pass(run, measuring, run.prompt, run.times.limit_seconds, kMeasuredPassOutput), measuring);
        if (!pass) {
            // A failure is reported when it hits the first pass; after that, the passes already
            // kept are enough and the loop just ends.
            if (kept.empty()) return std::unexpected(std::move(pass).error());
            break;
        }
        if (!pass->success) {
            if (kept.empty()) return std::move(*pass);
            break;
        }
        // Read before the move below, which leaves the pass without its contents.
        const double rate = pass->estimated_tokens_per_second;
        kept.push_back(std::move(*pass));
        // The slow pass itself is kept. At 11.9 tokens per second the loop stops after it; at
        // exactly 12.0 it goes on.
        if (rate < kSlowModelTokensPerSecond) break;
    }
    return aggregate_benchmark_runs(std::move(kept), warmup_ms);
}

}  // namespace

std::uint64_t long_context_size(std::optional<std::uint64_t> requested) {
    // 16384 gives 32768, 16383 gives 8192.
    return requested && *requested >= 16384 ? 32768 : 8192;
}

std::optional<std::uint32_t> benchmark_num_predict(std::optional<std::string_view> protocol) {
    // Must come before the general test, which would give this protocol 192.
    if (protocol && *protocol == "korvanta.recommendation.v2") return 224;
    if (benchmark_protocol_wants_long_answer(protocol)) return kMeasuredPassOutput;
    return std::nullopt;
}

std::expected<BenchmarkResult, OllamaFailure> run_ollama_benchmark(const BenchmarkCall& call,
                                                                   const PassSettings& given) {
    std::string model = KVH_TRY(call.model).str();
    const BenchmarkRequest& request = call.request;
    PassSettings settings = given;
    const BenchmarkTimeRules times = benchmark_time_rules(request);
    const auto deadline = std::chrono::steady_clock::now() + given.seconds(times.run_seconds());
    // A caller's deadline can shorten the run but not extend it.
    settings.deadline = given.deadline ? std::min(*given.deadline, deadline) : deadline;
    const std::optional<std::string_view> protocol =
        request.protocol ? std::optional<std::string_view>(*request.protocol) : std::nullopt;
    const bool long_answer = benchmark_protocol_wants_long_answer(protocol);
    RunSettings run;
    run.model = std::move(model);
    run.prompt = benchmark_chat_prompt(request.prompt, long_answer);
    run.times = times;
    run.via_wsl = call.runtime.in_wsl();
    run.num_predict = benchmark_num_predict(protocol);
    if (request.long_context.value_or(false)) run.context_size = long_context_size(request.long_context_size);

    const bool force_cpu = request.force_cpu.value_or(false);
    std::expected<BenchmarkResult, OllamaFailure> result;
    if (benchmark_runs_single_pass(request)) {
        ChatPassRequest single = benchmark_pass(run, settings, run.prompt, run.times.limit_seconds, run.num_predict);
        single.tuning = request.tuning;
        single.force_cpu = force_cpu;
        result = run_ollama_chat(single, settings);
    } else {
        // Docker is tried when the run is outside WSL and the native API is silent. Its outcome,
        // even a failure, ends the run here, before any long-context pass; nothing at all leads to
        // the standard measurement.
        if (!run.via_wsl && !ollama_api_get("/api/version", false, settings.endpoints)) {
            if (auto docker = docker_outcome(run, settings)) return std::move(*docker);
        }
        result = standard_measurement(run, settings);
    }
    auto measured = KVH_TRY(std::move(result));
    const bool dropped = settings.dropped != nullptr && settings.dropped->raised();
    // Skipped after an unsuccessful or dropped run. These passes still count against the deadline
    // set above.
    if (run.context_size && measured.success && !dropped) measured.long_context = measure_long_context(run, settings);
    return measured;
}

}  // namespace korvanta::model_runtime
