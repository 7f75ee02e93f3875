/*
 * Pulls one Ollama model and turns whatever happened into a single InstallModelResult. The pull is
 * first registered under a key made from the runtime and the name. Outside WSL the API bases are
 * then tried in order until one settles the outcome, and a base that could not be reached passes
 * the turn to the next. When no base has settled it, or for WSL, the command-line pull runs on the
 * blocking pool. Both roads end in finish_model_install, which gets the registry, the key and the
 * start time with the outcome.
 */
#include "model_runtime/model_install.hpp"

#include <variant>

#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/pull_stream.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

using InstallOutcome = std::expected<InstallModelResult, std::string>;

core::u128 install_elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<core::u128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The message goes to output_preview on success and to error otherwise. The kind is stored beside
// an error only, so one passed with a success is dropped.
InstallModelResult api_install_record(const std::string& model, std::chrono::steady_clock::time_point start,
                                      bool installed, std::string message,
                                      std::optional<OllamaFaultKind> kind = std::nullopt) {
    InstallModelResult result;
    result.model = model;
    result.success = installed;
    result.elapsed_ms = install_elapsed_ms(start);
    if (installed) {
        result.output_preview = std::move(message);
    } else {
        result.error = std::move(message);
        if (kind) result.error_kind = std::string(ollama_fault_kind_name(*kind));
    }
    result.created_at_ms = core::now_ms();
    return result;
}

// The command-line pull on the blocking pool; a task that fails gives
// "Worker Ollama interrompu: ...".
InstallOutcome cli_pull_on_pool(core::AppHandle& app, const InstallCall& call,
                                const std::shared_ptr<ActiveInstallEntry>& entry, const PullRoutes& routes) {
    // The task captures `entry` by value, so its shared_ptr keeps the registry entry alive while
    // the pull runs. `app` is captured by reference, which holds because this call waits for the
    // task's result.
    return KVH_TRY_PREFIXED(
        "Worker Ollama interrompu: ",
        core::TaskRuntime::instance().block_on([&app, call, entry, endpoints = routes.endpoints, timing = routes.cli] {
            return pull_model_via_cli(app, call, *entry, endpoints, timing);
        }));
}

}  // namespace

std::expected<InstallModelResult, std::string> pull_ollama_model(core::AppHandle& app, ActiveInstalls& registry,
                                                                 const InstallCall& call,
                                                                 const PullRoutes& routes) {
    const std::string model = KVH_TRY(call.model).str();
    const InstallModelRequest& request = call.request;
    const bool in_wsl = call.runtime.in_wsl();
    const std::string key = active_install_key(in_wsl, model);
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds limit = routes.api_limit.value_or(cli_pull_time_limit(request.timeout_seconds));
    auto entry = KVH_TRY(register_active_install(registry, key));
    const std::shared_ptr<ActiveInstallEntry> handle = entry;

    // Stays empty until an API attempt settles the pull; still empty after the loop, it sends the
    // pull to the command line.
    std::optional<InstallOutcome> outcome;
    if (!in_wsl) {
        for (const std::string& base : routes.api_bases) {
            // A cancel before this attempt: the finish turns it into the
            // cancelled record.
            if (handle->cancelled.raised()) {
                outcome = api_install_record(model, start, false, std::string(kInstallCancelledText));
                break;
            }
            // The deadline starts afresh for each base: with a limit of 60 s, time lost on the
            // first base leaves the second its full 60 s.
            const auto deadline = std::chrono::steady_clock::now() + limit;
            const auto stop = [&handle, deadline] {
                // Cancellation is tested before the deadline, so a pull that is both cancelled and
                // late is reported as cancelled.
                if (handle->cancelled.raised()) return PullStop::cancelled;
                if (std::chrono::steady_clock::now() >= deadline) return PullStop::timed_out;
                return PullStop::none;
            };
            const PullAttemptResult attempt = read_ollama_pull_stream(base, model, app, stop);
            if (const auto* stopped = std::get_if<PullStop>(&attempt)) {
                if (*stopped == PullStop::cancelled) {
                    outcome = api_install_record(model, start, false, std::string(kInstallCancelledText));
                } else {
                    outcome = api_install_record(model, start, false, "Temps limite du téléchargement Ollama atteint.",
                                                 ollama_fault_kind({.time_limit = true}));
                }
                break;
            }
            const auto& ended = std::get<PullAttemptOutcome>(attempt);
            // Leaves `outcome` empty, so after the last base the command line takes over. A
            // PullFailed is a final answer instead and is not retried elsewhere.
            if (std::holds_alternative<PullUnreachable>(ended)) continue;
            if (const auto* installed = std::get_if<PullInstalled>(&ended)) {
                outcome = api_install_record(model, start, true, installed->message);
            } else {
                const PullFailed& failure = std::get<PullFailed>(ended);
                outcome = api_install_record(model, start, false, failure.message, failure.kind);
            }
            break;
        }
    }
    if (!outcome) outcome = cli_pull_on_pool(app, call, handle, routes);
    return finish_model_install(app, registry, key, model, std::move(*outcome), start);
}

}  // namespace korvanta::model_runtime
