/*
 * Keeps the state through which running jobs are cancelled. An install registers its key, shares
 * the returned entry with the cancelling side, and learns on unregistering whether it was
 * cancelled. Benchmarks are listed for the lifetime of a Listing instead, and stop raises their
 * flags. Each registry guards its map with its own mutex.
 */
#include "model_runtime/install_registry.hpp"

namespace korvanta::model_runtime {

void ActiveInstallEntry::wake() {
    {
        // pending_ is set under the lock, so a waiter cannot miss it between testing and sleeping;
        // several wakes before a wait merge into one.
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    signal_.notify_one();
}

bool ActiveInstallEntry::wait_for_wake(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!signal_.wait_for(lock, limit, [this] { return pending_; })) return false;
    pending_ = false;
    return true;
}

std::string_view runtime_tag(bool in_wsl) { return in_wsl ? "ollama-wsl" : "ollama"; }

std::string active_install_key(bool in_wsl, std::string_view model) {
    return std::string(runtime_tag(in_wsl)) + "::" + std::string(model);
}

std::expected<std::shared_ptr<ActiveInstallEntry>, std::string> register_active_install(ActiveInstalls& registry,
                                                                                        std::string_view key) {
    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return std::unexpected(std::string(kInstallRegistryUnavailable));
    // Check and insert share one lock, so two callers cannot both claim a key.
    if (registry.installs.contains(std::string(key))) {
        return std::unexpected(std::string("Téléchargement déjà en cours pour ce modèle."));
    }
    auto entry = std::make_shared<ActiveInstallEntry>();
    registry.installs.emplace(std::string(key), entry);
    return entry;
}

std::expected<bool, std::string> unregister_active_install(ActiveInstalls& registry, std::string_view key) {
    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return std::unexpected(std::string(kInstallRegistryUnavailable));
    const auto it = registry.installs.find(std::string(key));
    if (it == registry.installs.end()) return true;
    // Read before the erase, which invalidates the iterator and may destroy the entry.
    const bool cancelled = it->second->cancelled.raised();
    registry.installs.erase(it);
    return cancelled;
}

RunningBenchmarks::Listing::Listing(RunningBenchmarks& owner, std::string model)
    : owner_(owner), stop_(std::make_shared<core::CancelFlag>()) {
    std::lock_guard lock(owner_.mutex_);
    owner_.runs_.emplace(std::move(model), stop_);
}

RunningBenchmarks::Listing::~Listing() {
    std::lock_guard lock(owner_.mutex_);
    for (auto it = owner_.runs_.begin(); it != owner_.runs_.end(); ++it) {
        // Matched by flag pointer, because several runs may share a model name.
        if (it->second == stop_) {
            owner_.runs_.erase(it);
            return;
        }
    }
}

bool RunningBenchmarks::stop(std::string_view model) {
    std::lock_guard lock(mutex_);
    const auto [first, last] = runs_.equal_range(model);
    // Entries stay listed; each Listing removes its own when it ends.
    for (auto it = first; it != last; ++it) it->second->raise();
    return first != last;
}

RunningBenchmarks& running_benchmarks() {
    static RunningBenchmarks runs;
    return runs;
}

}  // namespace korvanta::model_runtime
