#pragma once
// Installs and pulls under way, one per runtime and model, each with the
// cancel flag and the wake-up its job and the cancel command share.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.hpp"

namespace korvanta::model_runtime {

// One job under way. `cancelled` is raised once by a cancel and never
// lowered. The wake-up has notify-one semantics: a wake with no waiter is
// kept for the next wait.
class ActiveInstallEntry {
public:
    core::CancelFlag cancelled;

    void wake();
    // Waits for a wake-up (a stored one is consumed at once); false when the
    // time ran out first.
    bool wait_for_wake(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool pending_ = false;
};

struct ActiveInstalls {
    static constexpr std::string_view kStateName = "ActiveInstalls";
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<ActiveInstallEntry>> installs;
    // Set when a holder of the lock failed while holding it; every later
    // operation is refused.
    bool poisoned = false;
};

inline constexpr std::string_view kInstallRegistryUnavailable = "Registre d'installation indisponible.";

// "ollama::MODEL" or "ollama-wsl::MODEL".
std::string active_install_key(bool in_wsl, std::string_view model);
std::string_view runtime_tag(bool in_wsl);

// The new entry, or "Téléchargement déjà en cours pour ce modèle." when the
// key is taken.
std::expected<std::shared_ptr<ActiveInstallEntry>, std::string> register_active_install(ActiveInstalls& registry,
                                                                                        std::string_view key);
// Whether the removed entry was cancelled; true when there was none.
std::expected<bool, std::string> unregister_active_install(ActiveInstalls& registry, std::string_view key);

// Benchmarks under way, by validated model name, each with its stop flag:
// the install cancel of a model stops its benchmarks too. One per process,
// beside the installs' managed state.
class RunningBenchmarks {
public:
    // Lists a run of `model` until the listing ends.
    class Listing {
    public:
        Listing(RunningBenchmarks& owner, std::string model);
        ~Listing();
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;
        const core::CancelFlag& stop() const { return *stop_; }

    private:
        RunningBenchmarks& owner_;
        std::shared_ptr<core::CancelFlag> stop_;
    };

    // Raises the stop flag of every run of `model`; whether there was one.
    bool stop(std::string_view model);

private:
    std::mutex mutex_;
    std::multimap<std::string, std::shared_ptr<core::CancelFlag>, std::less<>> runs_;
};

RunningBenchmarks& running_benchmarks();

}  // namespace korvanta::model_runtime
