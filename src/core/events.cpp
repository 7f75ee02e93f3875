/*
 * Packs one step of a model's installation into a JSON payload and emits it, without letting a
 * delivery error reach the caller.
 */
#include "core/events.hpp"

#include <exception>
#include <nlohmann/json.hpp>

namespace korvanta::core {

void emit_install_progress(EventEmitter& events, std::string_view model, std::string_view stream,
                           std::string_view message, bool done, bool success) {
    nlohmann::ordered_json payload;
    payload["model"] = std::string(model);
    payload["stream"] = std::string(stream);
    payload["message"] = std::string(message);
    payload["done"] = done;
    payload["success"] = success;
    try {
        // Only what emit throws is dropped; the payload is built before the try block.
        events.emit(kInstallProgressEvent, payload);
    } catch (const std::exception&) {
        // A failed delivery is not the sender's concern.
    }
}

}  // namespace korvanta::core
