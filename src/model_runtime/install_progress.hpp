#pragma once
// The install-progress event the page follows during installs and pulls.
#include <string_view>

#include "core/events.hpp"
#include "core/wsl.hpp"

namespace korvanta::model_runtime {

inline constexpr std::string_view kInstallProgressEvent = "ollama-install-progress";

// "ollama-install-progress" with {model, stream, message, done, success}; a
// failed delivery is ignored.
void emit_install_progress(core::EventEmitter& events, std::string_view model, std::string_view stream,
                           std::string_view message, bool done, bool success);

// Each step as an install-progress event on events (which must outlive the
// install).
core::InstallProgress install_progress_events(core::EventEmitter& events);

}  // namespace korvanta::model_runtime
