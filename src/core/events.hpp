#pragma once
// Events from the core to the page. Features emit through this interface
// without knowing the shell that delivers them; each feature names its own
// events.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace korvanta::core {

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // Sends the event to every window; a failure to deliver is ignored.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace korvanta::core
