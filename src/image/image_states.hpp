#pragma once
// The image benchmark's and the image model library's states. Each holds a
// slot that background tasks share with the registry.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "image/image_benchmark_records.hpp"
#include "image/model_download_run.hpp"

namespace korvanta::image {

// A mutex-guarded slot. `poisoned` is set when an update failed half-way;
// the slot is then refused for the rest of the process.
template <class T>
struct SharedSlot {
    std::mutex mutex;
    std::optional<T> value;
    bool poisoned = false;
};

struct ImageBenchmarkState {
    static constexpr std::string_view kStateName = "ImageBenchmarkState";
    std::shared_ptr<SharedSlot<ImageBenchmarkSlot>> slot = std::make_shared<SharedSlot<ImageBenchmarkSlot>>();
};

// The current or last model download run with its cancel flag.
struct ImageModelLibraryState {
    static constexpr std::string_view kStateName = "ImageModelLibraryState";
    std::shared_ptr<SharedSlot<DownloadSlot>> slot = std::make_shared<SharedSlot<DownloadSlot>>();
};

}  // namespace korvanta::image
