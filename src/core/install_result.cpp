#include "core/install_result.hpp"

#include <nlohmann/json.hpp>

namespace korvanta::core {

nlohmann::ordered_json to_json(const InstallModelResult& result) {
    nlohmann::ordered_json out;
    out["model"] = result.model;
    out["success"] = result.success;
    out["elapsed_ms"] = to_json_u64(result.elapsed_ms);
    out["output_preview"] = result.output_preview;
    out["error"] = result.error ? nlohmann::ordered_json(*result.error) : nlohmann::ordered_json(nullptr);
    out["created_at_ms"] = to_json_u64(result.created_at_ms);
    return out;
}

}  // namespace korvanta::core
