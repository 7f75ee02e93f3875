#pragma once
// The four states the application registers at start-up, each empty then and
// kept for the process's life. Their owners lock them; the shapes are the
// owners' to complete.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvanta::core {

// Installs and pulls under way, one per model, with the shared cancel flag.
struct ActiveInstalls {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> installs;
};

// Pending contribution previews and approvals, keyed by contribution id
// (JSON texts until the contributions feature owns them).
struct ParlavelState {
    std::mutex mutex;
    std::map<std::string, std::string> previews;
    std::map<std::string, std::string> approvals;
};

// A mutex-guarded slot that background tasks share with the registry.
template <class T>
struct SharedSlot {
    std::mutex mutex;
    std::optional<T> value;
};

struct ImageBenchmarkState {
    std::shared_ptr<SharedSlot<std::string>> slot = std::make_shared<SharedSlot<std::string>>();
};

struct ImageModelLibraryState {
    std::shared_ptr<SharedSlot<std::string>> slot = std::make_shared<SharedSlot<std::string>>();
};

// Registered in this order at start-up.
struct ManagedStates {
    ActiveInstalls active_installs;
    ParlavelState parlavel;
    ImageBenchmarkState image_benchmark;
    ImageModelLibraryState image_model_library;
};

}  // namespace korvanta::core
