/*
 * Turns install steps into progress events for the page: install_progress_events wraps an emitter
 * in a callback, and each step passed to it goes through emit_install_progress as one JSON
 * payload.
 */
#include "model_runtime/install_progress.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

namespace korvanta::model_runtime {

void emit_install_progress(core::EventEmitter& events, std::string_view model, std::string_view stream,
                           std::string_view message, bool done, bool success) {
    // ordered_json keeps keys in insertion order, so the assignments below fix their order in the
    // payload.
    nlohmann::ordered_json payload;
    payload["model"] = std::string(model);
    payload["stream"] = std::string(stream);
    payload["message"] = std::string(message);
    payload["done"] = done;
    payload["success"] = success;
    try {
        events.emit(kInstallProgressEvent, payload);
    } catch (const std::exception&) {
        // A failed delivery is not the sender's concern.
    }
}

core::InstallProgress install_progress_events(core::EventEmitter& events) {
    return [&events](const core::InstallStep& step) {
        emit_install_progress(events, step.model, step.stream, step.message, step.done, step.success);
    };
}

}  // namespace korvanta::model_runtime
