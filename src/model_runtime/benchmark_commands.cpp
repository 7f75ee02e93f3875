/*
 * Takes the page's two measuring commands from checked call to result. A benchmark passes its
 * gates in a fixed order: model name, listing as running, installed check, the person's agreement,
 * then the measurement, with the stop flag read on both sides of that last step. A chat asks for
 * no agreement: a forced or tuned question goes straight to a measured pass, while a plain one
 * first tries a probe that may find Docker.
 */
#include "model_runtime/benchmark_commands.hpp"

#include <algorithm>

#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "model_runtime/benchmark_run.hpp"
#include "model_runtime/install_preflight.hpp"
#include "model_runtime/install_registry.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/ollama_answers.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {

std::uint64_t chat_time_limit_seconds(std::optional<std::uint64_t> timeout_seconds) {
    if (!timeout_seconds) return 90;
    // 2 becomes 5, 120 stays 120 and 1000 becomes 300.
    return std::clamp<std::uint64_t>(*timeout_seconds, 5, 300);
}

std::expected<BenchmarkResult, OllamaFailure> benchmark_ollama(core::AppHandle& app, const BenchmarkCall& call,
                                                               const PassSettings& settings) {
    auto consent = KVH_TRY(benchmark_consent_text(call));
    const ModelName& model = *call.model;  // checked by the consent text
    const RunningBenchmarks::Listing listed(running_benchmarks(), model.str());
    // The listing starts the command line: a task of the blocking pool.
    const auto installed = core::TaskRuntime::instance().block_on([&model, &call, &settings] {
        return is_ollama_model_installed(model, call.runtime, settings.endpoints);
    });
    // A check that failed and a model that is absent get the same answer, so nothing runs on a
    // doubtful state.
    if (!installed || !*installed) {
        return std::unexpected(std::string(kModelNotConfirmed));
    }
    const auto asked =
        core::ask_native_confirmation(app, consent.title, consent.text, consent.confirm_label, consent.cancel_label);
    if (!asked) return std::unexpected(OllamaFailure(asked.error().message));
    if (!*asked) return std::unexpected(std::string(kBenchmarkRefusedText));
    PassSettings stoppable = settings;
    // The passes poll this flag through a pointer, so listed must outlive the run below.
    stoppable.dropped = &listed.stop();
    const auto stopped = [&listed] { return listed.stop().raised(); };
    // Catches a stop raised during the installed check or while the dialog was open, before any
    // pass starts.
    if (stopped()) return std::unexpected(std::string(kBenchmarkStoppedText));
    auto result = run_ollama_benchmark(call, stoppable);
    if (stopped()) return std::unexpected(std::string(kBenchmarkStoppedText));
    return result;
}

std::expected<BenchmarkResult, OllamaFailure> chat_ollama(const BenchmarkCall& call, const PassSettings& settings) {
    std::string model = KVH_TRY(call.model).str();
    const BenchmarkRequest& request = call.request;
    const std::string raw = request.prompt.value_or("");
    // Trimming comes before the cut, so leading blanks do not use up the 2000 code points; a
    // question of blanks alone ends up empty and is refused.
    const std::string_view question = core::utf8_prefix(core::trim_unicode_white_space(raw), kChatQuestionMaxScalars);
    if (question.empty()) return std::unexpected(std::string(kChatQuestionRequired));
    std::string prompt = std::string(kChatPromptFrame) + std::string(question);
    const auto timeout = settings.seconds(chat_time_limit_seconds(request.timeout_seconds));
    const bool via_wsl = call.runtime.in_wsl();
    const bool force_cpu = request.force_cpu.value_or(false);

    if (force_cpu || request.tuning) {
        ChatPassRequest pass;
        pass.model = std::move(model);
        pass.prompt = std::move(prompt);
        pass.timeout = timeout;
        pass.tuning = request.tuning;
        pass.force_cpu = force_cpu;
        pass.via_wsl = via_wsl;
        return run_ollama_chat(pass, settings);
    }
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    // The task gets copies of model and prompt, because the fallback pass below still needs both.
    auto docker =
        core::TaskRuntime::instance().block_on([model, prompt, limit, via_wsl, endpoints = settings.endpoints] {
            return probe_ollama_or_docker(model, prompt, limit, via_wsl, endpoints);
        });
    // A failed task and a probe that found nothing both fall through to the ordinary pass.
    if (docker && *docker) return std::move(**docker);
    return ollama_chat_pass(std::move(model), std::move(prompt), timeout, std::nullopt, false, via_wsl, settings);
}

}  // namespace korvanta::model_runtime
