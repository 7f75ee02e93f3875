/*
 * Runs one decision quality bench from request to report text, with at most one run at a time in
 * the process. The request is checked and normalised first, then the lock is taken and held
 * through the installed-model check, the consent dialog and the games. A second request during any
 * of these gets the busy error, even while the dialog is still open. Early returns free the lock
 * through its destructor.
 */
#include "decision_quality/bench_command.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/build_info.hpp"
#include "core/task_runtime.hpp"
#include "decision_quality/prompt.hpp"
#include "decision_quality/quality_bench.hpp"
#include "model_runtime/install_preflight.hpp"
#include "model_runtime/model_names.hpp"
#include "core/try.hpp"

namespace korvanta::decision_quality {

namespace {

// Releases the lock on every way out once it is taken.
class RunningLock {
public:
    // The exchange tests and sets the flag in one step, so of two simultaneous callers just one
    // sees false and gets a lock.
    static std::optional<RunningLock> take() {
        bool expected = false;
        if (!DECISION_QUALITY_RUNNING.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) {
            return std::nullopt;
        }
        return RunningLock();
    }
    // The source gives up its hold, so destroying the moved-from object does not clear the flag
    // while the new one still owns it.
    RunningLock(RunningLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    RunningLock& operator=(RunningLock&&) = delete;
    ~RunningLock() { release(); }
    // Safe to repeat: the first call clears held_, so the destructor after an explicit release
    // leaves alone a flag that another run may have taken.
    void release() {
        if (std::exchange(held_, false)) DECISION_QUALITY_RUNNING.exchange(false, std::memory_order_seq_cst);
    }

private:
    RunningLock() = default;
    bool held_ = true;
};

}  // namespace

std::expected<std::string, std::string> run_decision_quality_bench(core::AppHandle& app,
                                                                   const DecisionQualityRequest& request,
                                                                   const BenchSettings& settings) {
    auto name = KVH_TRY(model_runtime::validate_ollama_model_name(request.model));
    const std::string model = name;
    const BenchRuntime runtime = bench_runtime(request.runtime);
    const DecisionQualityConfig config = normalize_decision_quality_config(request);

    auto lock = RunningLock::take();
    if (!lock) return std::unexpected(std::string(kDecisionQualityBusy));
    // Lowered only once the lock is held, so a refused request cannot wipe the cancel signal of
    // the run under way.
    DECISION_QUALITY_CANCEL.lower();

    const std::string runtime_id(runtime.id);
    auto installed = core::TaskRuntime::instance().block_on([&model, &runtime_id, &settings] {
        return model_runtime::is_ollama_model_installed(model, runtime_id, settings.runtime);
    });
    // A failed check and a clear "not installed" give the same message; the check's own error is
    // dropped.
    if (!installed || !*installed) return std::unexpected(std::string(kModelNotConfirmed));

    auto agreed = KVH_TRY(core::ask_native_confirmation(app, std::string(kBenchConsentTitle),
                                                        decision_quality_consent_text(model, runtime.label, config),
                                                        "Lancer le banc", "Annuler"));
    if (!agreed) return std::unexpected(std::string(kBenchCancelledByUser));

    std::optional<BenchHttpClient> client;
    if (!runtime.wsl) {
        auto built = KVH_TRY(build_bench_http_client(settings.endpoints.api_base_url));
        client.emplace(std::move(built));
    }
    const core::AppBuildInfo build = core::app_build_info();
    // The client is passed as a pointer into the local optional, which outlives the run; it is
    // null for WSL.
    GameRunInputs inputs{model, config, client ? &*client : nullptr, build.app_version, build.build_id};
    const DecisionQualityProgress progress = [&app](const nlohmann::json& payload) {
        // A lost event does not stop the run.
        try {
            app.events().emit(kDecisionQualityProgressEvent, nlohmann::ordered_json(payload));
        } catch (...) {
        }
    };
    auto report =
        run_decision_quality_games(progress, inputs, DECISION_QUALITY_CANCEL, settings.endpoints, settings.limits);
    // The report is unwrapped after this, so a failed run also frees the lock before its error is
    // returned.
    lock->release();
    return write_decision_quality_report(KVH_TRY(std::move(report)));
}

}  // namespace korvanta::decision_quality
