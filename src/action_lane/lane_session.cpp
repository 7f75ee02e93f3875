/*
 * Runs the life of the single action lane session, from consent to shutdown. Starting checks the
 * request, asks the user, binds a listener, retires the previous session, publishes the new one
 * and only then starts the server thread. The session lives in one shared state guarded by a
 * mutex, while the server is steered through two shared atomic flags that outlive the session
 * record. Status, list and plan lookup run the expiry pass under that lock before they report on
 * requests. Dialogs and waits for a port to close happen outside it.
 */
#include "action_lane/lane_session.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "action_lane/lane_clock.hpp"
#include "action_lane/lane_gate.hpp"
#include "action_lane/lane_protocol.hpp"
#include "action_lane/lane_state.hpp"
#include "core/build_info.hpp"
#include "core/document_checks.hpp"
#include "core/random_token.hpp"
#include "core/task_runtime.hpp"
#include "core/try.hpp"

namespace korvanta::action_lane {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Put before the dialog's own failure text and before a failure to run the dialog on the pool, so
// both read alike to the caller.
constexpr std::string_view kDialogInterrupted = "Dialogue systeme Korvanta interrompu: ";

std::unexpected<std::string> lane_error(std::string_view text) { return std::unexpected(std::string(text)); }

template <std::size_t N>
ordered_json names(const std::array<std::string_view, N>& list) {
    ordered_json out = ordered_json::array();
    for (std::string_view name : list) out.push_back(name);
    return out;
}

// The members both forms open with, up to the lane tools.
ordered_json status_head(bool running, const std::string& base_url) {
    // The base_url argument is ignored when the lane is not running: both URLs become empty
    // strings, so the members stay present in either form.
    return {{"schema", kLaneSchema},
            {"contract_version", kLaneContractVersion},
            {"running", running},
            {"base_url", running ? base_url : ""},
            {"mcp_url", running ? base_url + "/mcp" : ""},
            {"mcp_protocol_version", kLaneProtocolVersion},
            {"mcp_server_version", kLaneServerVersion},
            {"mcp_tools", names(kLaneToolNames)}};
}

// A null session gives the stopped form, with the same members but empty or zero values. For a
// live session the caller must hold the state lock, since the request list is read through the
// pointer.
ordered_json status_form(const LaneSession* session) {
    const bool running = session != nullptr;
    const std::string base_url = running ? session->base_url : "";
    ordered_json out = status_head(running, base_url);
    out["control_mcp_url"] = running ? base_url + "/control/mcp" : "";
    out["control_mcp_tools"] = names(kControlToolNames);
    out["control_contract_version"] = kControlContractVersion;
    out["control_token_exposed"] = false;
    out["control_token_persisted"] = false;
    out["control_actions_execute_over_mcp"] = true;
    out["control_authorization_channel"] = "conversation_go";
    out["control_human_only_attested"] = false;
    out["session_id"] = running ? session->session_id : "";
    out["client_id"] = running ? session->client_id : "";
    out["client_label"] = running ? session->client_label : "";
    out["expires_at_ms"] = running ? core::to_json_u64(session->expires_at_ms) : 0;
    out["bind"] = "127.0.0.1";
    out["enabled_by_default"] = false;
    out["token_exposed"] = false;
    out["token_persisted"] = false;
    out["queue_persisted"] = false;
    out["actions_execute_over_mcp"] = false;
    std::uint64_t pending = 0;
    if (running) {
        // Counts each request that is not final, so approved and executing ones are included:
        // awaiting_human, approved and completed together give 2.
        for (const LocalActionRequest& request : session->requests) pending += is_final_state(request.state) ? 0 : 1;
    }
    out["pending_requests"] = pending;
    // Null when nothing executes, so a reader can tell that apart from an id.
    out["executing_request_id"] =
        running && session->executing_request_id ? ordered_json(*session->executing_request_id) : nullptr;
    return out;
}

// Waits, outside the lock, for the server of an ended session to close its port.
void await_closed(const std::optional<LaneSession>& ended) {
    if (!ended) return;
    // The steady clock keeps the one-second limit true if the system time is changed. When it runs
    // out the wait simply ends without an error, so the old port may still be open afterwards.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (ended->flags.server_running->load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Takes the session unless an action executes; its server is told to stop.
std::expected<std::optional<LaneSession>, std::string> take_idle_session() {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    // No session is a success with an empty value, which makes stopping an already stopped lane
    // harmless.
    if (!state.session) return std::optional<LaneSession>{};
    // An executing action blocks the takeover, and the session is left exactly as it was.
    if (state.session->executing_request_id) return lane_error(kLaneExecuting);
    std::optional<LaneSession> ended = std::move(state.session);
    // Moving from an optional leaves it engaged with a moved-from value, so without this reset the
    // state would still seem to hold a session.
    state.session.reset();
    ended->flags.stop_requested->store(true);
    return ended;
}

// The lock is released when take_idle_session returns, so the wait below does not hold up status
// or list calls.
std::expected<void, std::string> stop_operation() {
    const std::optional<LaneSession> ended = KVH_TRY(take_idle_session());
    await_closed(ended);
    return {};
}

// Reads the state and also tidies it: a session that has ended is dropped here, and the stopped
// form is returned in its place.
ordered_json status_operation() {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    const core::u128 now = lane_now_ms();
    if (!state.session) return status_form(nullptr);
    LaneSession& session = *state.session;
    // An executing action keeps the session visible even past its expiry or after a stop request.
    // Otherwise the server must be running, not told to stop, and the time strictly before the
    // expiry; at the expiry instant itself the session is over.
    const bool remains =
        session.executing_request_id.has_value() ||
        (session.flags.server_running->load() && !session.flags.stop_requested->load() && now < session.expires_at_ms);
    if (!remains) {
        // Set before the session is dropped, because a session that merely expired may still have
        // a running server that has not been told to stop.
        session.flags.stop_requested->store(true);
        state.session.reset();
        return status_form(nullptr);
    }
    // Runs before the form is built, so approvals that have just lapsed no longer count as
    // pending.
    expire_lapsed_capabilities(session.requests, now);
    return status_form(&session);
}

// An empty result means the action is unknown; find_request_for_plan turns it into a refusal.
std::string action_label(std::string_view action) {
    if (action == "install_model") return "Installer un modèle Ollama";
    if (action == "benchmark_model") return "Benchmarker un modèle installé";
    if (action == "export_report") return "Exporter le rapport figé";
    return "";
}

// Builds the part of the dialog that describes the target, reading it from the stored plan. A
// missing or malformed member gives an error, so no dialog text is made with a gap in it.
std::expected<std::string, std::string> dialog_details(const LocalActionRequest& request) {
    const ordered_json& plan = request.plan;
    if (!plan.is_object() || !plan.contains("target")) return lane_error("Cible d'action absente.");
    const ordered_json& target = plan["target"];
    // A target that is not an object, a missing key and a value that is not a string all give the
    // same empty result, which each use below has to handle.
    const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
        if (!target.is_object()) return std::nullopt;
        const auto found = target.find(key);
        if (found == target.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    if (request.action == "export_report") {
        const auto filename = text_of("filename");
        if (!filename) return lane_error("Nom du rapport absent.");
        const auto destination = text_of("destination");
        // An empty optional equals neither literal, so a missing destination ends in the same
        // error as an unknown one.
        const std::string label = destination == "app_data"    ? "Dossier securise Korvanta"
                                  : destination == "downloads" ? "Telechargements / Korvanta"
                                                               : "";
        if (label.empty()) return lane_error("Destination export invalide.");
        const auto digest = text_of("content_sha256");
        if (!digest || !core::is_hex_digest(*digest)) return lane_error("Empreinte du rapport invalide.");
        return "Fichier : " + *filename + "\nDestination : " + label + "\nContenu SHA-256 : " + *digest;
    }
    // Any action other than export_report is described by model and runtime here;
    // find_request_for_plan has already refused unknown actions through action_label.
    const auto model = text_of("model");
    if (!model) return lane_error("Modele du plan absent.");
    const auto runtime = text_of("runtime");
    // The native runtime named as what this build runs on.
    const std::string native = core::app_build_info().target_os == "linux" ? "Ollama Linux natif" : "Ollama Windows/Linux natif";
    // Expects the two spellings normalize_lane_runtime produces; an alias such as "ollama" would
    // be refused at this point.
    const std::string label = runtime == "native" ? native : runtime == "wsl" ? "Ollama WSL" : "";
    if (label.empty()) return lane_error("Runtime du plan invalide.");
    return "Modèle : " + *model + "\nRuntime : " + label;
}

}  // namespace

LaneDialogText lane_consent_message(const CheckedLaneStart& start) {
    // Rounds up to whole minutes, so the user is never told less time than is granted: 60 s gives
    // 119 / 60 = 1, and 61 s gives 120 / 60 = 2.
    const std::uint64_t minutes = (start.ttl_seconds + 59) / 60;
    const std::size_t models = start.allowed_models.size();
    const std::string message =
        "Autoriser " + start.client_label + " à préparer des demandes locales pendant " + std::to_string(minutes) +
        (minutes == 1 ? " minute ?\n" : " minutes ?\n") +
        "\n"
        "Périmètre figé : " +
        std::to_string(models) + " modèle" + (models == 1 ? "" : "s") + " et " +
        (start.export_snapshot ? "un rapport figé" : "aucun rapport") + ".\n" + std::to_string(kLaneToolNames.size()) +
        " outils MCP peuvent uniquement préparer, lire ou annuler une demande.\n" +
        std::to_string(kControlToolNames.size()) +
        " outils de contrôle séparés peuvent consommer un GO conversationnel lié au SHA-256 exact et lancer une "
        "seule action.\n"
        "Le GO est une déclaration du client MCP, pas la preuve qu'une personne l'a donné elle-même. Le parcours "
        "natif reste disponible en repli.\n"
        "\n"
        "Aucun port ne sera ouvert avant votre confirmation dans cette boîte de dialogue système.";
    return {"Ouvrir la voie d'action MCP Brevant", message, "Ouvrir la voie Brevant", "Annuler"};
}

// Returns true or false for the user's answer and an error when the dialog could not be completed,
// so a refusal is not mixed up with a failure.
std::expected<bool, std::string> confirm_local_action_dialog(core::AppHandle& app, const LaneDialogText& text) {
    if (!app.has_main_window()) return lane_error(core::kNativeWindowUnavailable);
    core::ConfirmationRequest request{text.title, text.message, text.confirm_label, text.cancel_label};
    core::DialogService& dialogs = app.dialogs();
    // Maps a window lost in the meantime to the same error as the check above, and puts the common
    // prefix before any other fault.
    const auto answer_of = [](std::expected<bool, core::DialogFault> answer) -> std::expected<bool, std::string> {
        if (answer) return *answer;
        if (answer.error().kind == core::DialogFault::Kind::no_window) return lane_error(core::kNativeWindowUnavailable);
        return lane_error(std::string(kDialogInterrupted) + answer.error().message);
    };
    // On the dialog thread itself, waiting on the pool would block the loop the dialog needs.
    if (dialogs.owns_calling_thread()) return answer_of(dialogs.confirm(request));
    // The request is copied into the task while the dialog service is only referenced; block_on
    // waits for the answer before this function goes on.
    const auto confirm = [&dialogs, request] { return dialogs.confirm(request); };
    return answer_of(KVH_TRY_PREFIXED(kDialogInterrupted, core::TaskRuntime::instance().block_on(confirm)));
}

// Unlike take_idle_session, this ignores an executing action and does not wait for the port to
// close. It suits the failed start below, where the new session has to go at once.
bool force_stop_lane() {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) return false;
    state.session->flags.stop_requested->store(true);
    state.session.reset();
    return true;
}

// Asks for no consent itself; start_local_action_lane does that first. The steps are ordered so
// that a failed bind or a refused stop leaves the earlier session in place.
std::expected<ordered_json, std::string> open_action_lane(CheckedLaneStart start, core::AppHandle* app) {
    LaneServerContext context;
    context.app = app;
    context.lane_token = core::random_hex(32);
    // Drawn separately from the lane token, so holding one of the two tokens does not reveal the
    // other.
    context.control_token = core::random_hex(32);
    context.session_id = "als-" + core::random_hex(12);
    // Widened before the multiplication, so seconds become milliseconds in 128-bit arithmetic: 60
    // s adds 60000.
    context.expires_at_ms = lane_now_ms() + static_cast<core::u128>(start.ttl_seconds) * 1000;
    context.flags = {std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    // These copies are taken because the context is moved into the server below. The copy in
    // shared points to the same two flags, so a change made through it reaches the server and the
    // session alike.
    const std::string lane_token = context.lane_token;
    const std::string control_token = context.control_token;
    const LaneServerContext shared = context;

    // Bound while the old session still runs, so a failure here returns without having stopped
    // anything.
    std::unique_ptr<LaneServer> server =
        KVH_TRY_PREFIXED("Ouverture Action Lane impossible: ", bind_lane_server(std::move(context)));
    const std::string base_url = "http://127.0.0.1:" + std::to_string(server->transport->port());
    // The listener is open from here: a status read before the thread runs
    // must not take the new session for an ended one.
    shared.flags.server_running->store(true);

    // A refused stop drops the new server, and with it its listener.
    KVH_TRY(stop_operation());
    {
        LaneState& state = action_lane_state();
        std::lock_guard lock(state.mutex);
        LaneSession session;
        session.expires_at_ms = shared.expires_at_ms;
        session.allowed_models = std::move(start.allowed_models);
        session.flags = shared.flags;
        session.export_snapshot = std::move(start.export_snapshot);
        session.base_url = base_url;
        session.session_id = shared.session_id;
        session.client_id = start.client_id;
        session.client_label = start.client_label;
        // Published before the thread starts, so the session is already in the state when the
        // server begins its work.
        state.session = std::move(session);
    }

    // Shared with the thread because this function may give up after a second and return; the
    // promise must still exist if the thread signals later.
    auto ready = std::make_shared<std::promise<void>>();
    std::future<void> ready_seen = ready->get_future();
    bool started = true;
    try {
        // The thread takes ownership of the server and is detached, so nothing joins it; later
        // stops reach it through the flags alone.
        std::thread([server = std::move(server), ready]() mutable {
            lane_server_thread(std::move(server), [&ready] { ready->set_value(); });
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws when the system cannot create a thread. No server will run then, so
        // the running flag set earlier is taken back.
        started = false;
        shared.flags.server_running->store(false);
    }
    // The wait is skipped if the thread never started. On a timeout the forced stop raises the
    // stop flag and drops the session, so a thread that comes up late finds the request to end.
    if (!started || ready_seen.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        force_stop_lane();
        return lane_error("Demarrage Action Lane non confirme.");
    }

    ordered_json out = status_head(true, base_url);
    // Both tokens are handed out in this reply. The session record is not given them and
    // status_form has no member for them, so a later status call cannot return them.
    out["token"] = lane_token;
    out["control_mcp_url"] = base_url + "/control/mcp";
    out["control_mcp_tools"] = names(kControlToolNames);
    out["control_token"] = control_token;
    out["control_contract_version"] = kControlContractVersion;
    out["control_token_persisted"] = false;
    out["control_actions_execute_over_mcp"] = true;
    out["control_authorization_channel"] = "conversation_go";
    out["control_human_only_attested"] = false;
    out["session_id"] = shared.session_id;
    out["client_id"] = start.client_id;
    out["client_label"] = start.client_label;
    out["expires_at_ms"] = core::to_json_u64(shared.expires_at_ms);
    // The duration after defaults and limits were applied, which can differ from the one
    // requested.
    out["ttl_seconds"] = start.ttl_seconds;
    out["bind"] = "127.0.0.1";
    out["enabled_by_default"] = false;
    out["token_persisted"] = false;
    out["queue_persisted"] = false;
    out["actions_execute_over_mcp"] = false;
    return out;
}

std::expected<ordered_json, std::string> start_local_action_lane(core::AppHandle& app,
                                                                 StartLocalActionLaneRequest request) {
    CheckedLaneStart checked = KVH_TRY(parse_lane_start_request(request));
    // Runs on the checked values, so the text shows the trimmed label and the limited duration
    // that will be used. The dialog comes before open_action_lane, and with it before any port is
    // opened.
    const bool consent = KVH_TRY(confirm_local_action_dialog(app, lane_consent_message(checked)));
    // Starts with a fixed code, so a caller can tell a user's refusal from other errors.
    if (!consent) return lane_error(std::string(kLaneCancelled) + ": voie d'action locale non ouverte");
    return open_action_lane(std::move(checked), &app);
}

std::expected<ordered_json, std::string> get_local_action_lane_status() { return status_operation(); }

// Reports the state read afresh after the stop, not a fixed stopped form; a refused stop returns
// its error instead.
std::expected<ordered_json, std::string> stop_local_action_lane() {
    KVH_TRY(stop_operation());
    return status_operation();
}

std::expected<ordered_json, std::string> list_local_action_requests() {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) return lane_error(kLaneStopped);
    // The views below are built under the same lock, so they all show one moment of the list.
    expire_lapsed_capabilities(state.session->requests, lane_now_ms());
    ordered_json out = ordered_json::array();
    for (const LocalActionRequest& request : state.session->requests) {
        out.push_back(serialize_local_action_request_view(build_local_action_request(request)));
    }
    return out;
}

// The lock ends with this call, before the dialog is shown. The state may change while the user
// reads, so the result holds only for the moment of the check.
std::expected<LaneDialogText, std::string> find_request_for_plan(std::string_view request_id,
                                                                 std::string_view plan_sha256,
                                                                 NativeDecisionKind kind) {
    if (!core::is_hex_digest(plan_sha256)) return lane_error("Empreinte de plan invalide.");
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) return lane_error(kLaneStopped);
    // Has to come before the state checks: an approval past its time becomes "expired" here and is
    // then refused for execution.
    expire_lapsed_capabilities(state.session->requests, lane_now_ms());
    // Points into the session's list and stays valid because the lock is held until the return.
    const LocalActionRequest* found = nullptr;
    for (const LocalActionRequest& request : state.session->requests) {
        if (request.request_id == request_id) found = &request;
    }
    if (found == nullptr) return lane_error("Demande Action Lane introuvable.");
    // Ties the decision to the plan the caller displayed: the right id with another digest is
    // refused.
    if (found->plan_sha256 != plan_sha256) return lane_error("Le plan affiche a ete modifie ou remplace.");
    const std::string& current = found->state;
    if (kind == NativeDecisionKind::approve && current != kStateAwaitingHuman) {
        return lane_error("Demande non approuvable dans l'etat " + current + ".");
    }
    if (kind == NativeDecisionKind::execute && current != kStateApproved) {
        return lane_error("Demande non executable dans l'etat " + current + ".");
    }
    // Rejecting is also open for an approved request, so an approval can be withdrawn before it
    // executes.
    if (kind == NativeDecisionKind::reject && current != kStateAwaitingHuman && current != kStateApproved) {
        return lane_error("Demande non refusable dans l'etat " + current + ".");
    }
    const std::string label = action_label(found->action);
    if (label.empty()) return lane_error("Action locale non autorisee.");
    const std::string details = KVH_TRY(dialog_details(*found));
    struct KindText {
        std::string_view title, sentence, confirm;
    };
    const KindText text =
        kind == NativeDecisionKind::approve
            ? KindText{"Autorisation système Korvanta",
                       "Ce plan exact sera autorisé pendant 2 minutes. Il ne sera pas encore exécuté.",
                       "Autoriser 2 min"}
        : kind == NativeDecisionKind::execute
            ? KindText{"Dernière confirmation système",
                       "La capacité sera consommée une seule fois et l'action démarrera immédiatement.",
                       "Exécuter maintenant"}
            : KindText{"Refus système Korvanta", "La demande sera refusée et toute capacité associée sera révoquée.",
                       "Refuser et révoquer"};
    LaneDialogText dialog;
    dialog.title = std::string(text.title);
    // Label, target and digest come from the stored request, not from the caller, so the text
    // describes the plan that was matched.
    dialog.message = label + "\n\n" + details + "\n\nPlan SHA-256 :\n" + found->plan_sha256 + "\n\n" +
                     std::string(text.sentence) +
                     "\n\nCette décision est reçue par une boîte de dialogue du système, hors de la page web.";
    dialog.confirm_label = std::string(text.confirm);
    dialog.cancel_label = "Annuler";
    return dialog;
}

}  // namespace korvanta::action_lane
