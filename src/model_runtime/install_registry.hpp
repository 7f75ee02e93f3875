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

}  // namespace korvanta::model_runtime
