#pragma once
// The install result record shared by the runtime, model and WSL installs.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/time.hpp"

namespace korvanta::core {

struct InstallModelResult {
    std::string model;
    bool success = false;
    u128 elapsed_ms = 0;
    std::string output_preview;
    std::optional<std::string> error;
    u128 created_at_ms = 0;
    // The kind of the failure `error` says, when its feature knows it;
    // written only when set.
    std::optional<std::string> error_kind;
};

nlohmann::ordered_json to_json(const InstallModelResult& result);

}  // namespace korvanta::core
