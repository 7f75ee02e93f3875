#pragma once
// Events from the core to the page. Features emit through this interface
// without knowing the shell that delivers them.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::core {

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // Sends the event to every window; a failure to deliver is ignored.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

inline constexpr std::string_view kInstallProgressEvent = "ollama-install-progress";
inline constexpr std::string_view kDecisionQualityProgressEvent = "decision-quality-progress";

// "ollama-install-progress" with {model, stream, message, done, success}.
void emit_install_progress(EventEmitter& events, std::string_view model, std::string_view stream,
                           std::string_view message, bool done, bool success);

}  // namespace korvanta::core
