#pragma once
// Installs and pulls under way, one per model, each with the cancel flag its
// run and its cancel command share.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/cancel_flag.hpp"

namespace korvanta::model_runtime {

struct ActiveInstalls {
    static constexpr std::string_view kStateName = "ActiveInstalls";
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<core::CancelFlag>> installs;
};

}  // namespace korvanta::model_runtime
