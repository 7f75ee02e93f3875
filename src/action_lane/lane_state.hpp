#pragma once
// The one lane of the process: a mutex over an optional session. Every
// reader and writer of the session takes the mutex, and holds it only for
// its own reads and writes: never across a dialog, a bind, the readiness
// wait or an action.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "action_lane/lane_requests.hpp"
#include "action_lane/lane_start.hpp"
#include "core/time.hpp"

namespace korvanta::action_lane {

inline constexpr std::string_view kLaneStateUnavailable = "Etat Action Lane indisponible.";
inline constexpr std::string_view kLaneStopped = "Action Lane arretee.";

struct LaneFlags {
    std::shared_ptr<std::atomic<bool>> stop_requested;
    std::shared_ptr<std::atomic<bool>> server_running;
};

struct LaneSession {
    core::u128 expires_at_ms = 0;
    std::map<std::string, ActionModelSnapshot> allowed_models;
    LaneFlags flags;
    std::optional<FrozenExportSnapshot> export_snapshot;
    std::optional<std::string> executing_request_id;
    std::string base_url;
    std::string session_id;
    std::string client_id;
    std::string client_label;
    std::vector<LocalActionRequest> requests;
};

struct LaneState {
    std::mutex mutex;
    std::optional<LaneSession> session;
};

// Created on first use.
LaneState& action_lane_state();

}  // namespace korvanta::action_lane
