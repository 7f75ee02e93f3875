#pragma once
// The lane's life: the start command (checks, consent dialog, then
// listener, tokens, session and server thread), the status, stop and list
// commands, and the check every native decision runs before its dialog.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "action_lane/lane_start.hpp"
#include "core/app_handle.hpp"

namespace korvanta::action_lane {

inline constexpr std::string_view kLaneSchema = "korvanta.local_action_lane.v0";
inline constexpr std::string_view kControlContractVersion = "2026-08-15-conversation-go-v1";
inline constexpr std::string_view kLaneCancelled = "local_action_lane_cancelled_by_user";
inline constexpr std::string_view kLaneExecuting =
    "Une action locale est en cours. Attends son recu final avant d'arreter la session.";

struct LaneDialogText {
    std::string title;
    std::string message;
    std::string confirm_label;
    std::string cancel_label;
};

LaneDialogText lane_consent_message(const CheckedLaneStart& start);

// The lane's blocking native yes/no dialog over the main window.
std::expected<bool, std::string> confirm_local_action_dialog(core::AppHandle& app, const LaneDialogText& text);

// Without the dialog: listener, tokens, session, server thread; the start form.
std::expected<nlohmann::ordered_json, std::string> open_action_lane(CheckedLaneStart start, core::AppHandle* app);
// Drops the session whatever it runs; whether there was one.
bool force_stop_lane();

std::expected<nlohmann::ordered_json, std::string> start_local_action_lane(core::AppHandle& app,
                                                                           StartLocalActionLaneRequest request);
std::expected<nlohmann::ordered_json, std::string> get_local_action_lane_status();
std::expected<nlohmann::ordered_json, std::string> stop_local_action_lane();
std::expected<nlohmann::ordered_json, std::string> list_local_action_requests();

enum class NativeDecisionKind { approve, execute, reject };
// The request found by id and exact plan digest in a state the decision
// accepts, and the dialog's texts; changes nothing but the expiry pass.
std::expected<LaneDialogText, std::string> find_request_for_plan(std::string_view request_id,
                                                                 std::string_view plan_sha256, NativeDecisionKind kind);

}  // namespace korvanta::action_lane
