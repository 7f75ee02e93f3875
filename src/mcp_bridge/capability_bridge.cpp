/*
 * Opens, reports and stops the process's current bridge. A start validates the payload, asks the
 * user, prepares the served texts, binds a port, ends the previous session and hands the new
 * server to a detached thread. bridge_state, guarded by bridge_state_mutex, describes the current
 * session; it shares two atomic flags with that thread, one asking it to stop and one telling
 * whether it still runs. Waiting for a server to close is done without the lock.
 */
#include "mcp_bridge/capability_bridge.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/canonical_json.hpp"
#include "core/json_records.hpp"
#include "core/random_token.hpp"
#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "mcp_bridge/bridge_payload.hpp"
#include "mcp_bridge/bridge_server.hpp"

namespace korvanta::mcp_bridge {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using RQ = LocalCapabilityBridgeRequest;
// Only the lifetime may be left out; bridge_ttl_seconds then supplies the default.
constexpr std::array kRequestFields = {
    core::json_field<&RQ::payload>("payload"),
    core::field<&RQ::ttl_seconds>("ttl_seconds", core::Presence::optional),
};
constexpr core::RecordFields<RQ> kRequest{"LocalCapabilityBridgeRequest", kRequestFields};

// Holds neither the server, which its thread owns, nor the token. Copies share the same two flags,
// so setting stop through any copy reaches the thread.
struct BridgeSession {
    std::uint64_t expires_at_ms = 0;
    std::string base_url;
    BridgeFlags flags;
};

std::mutex bridge_state_mutex;
std::optional<BridgeSession> bridge_state;
// Runs between storing a session and creating its thread, which lets a test look at that moment.
std::function<void()> after_session_stored;

const std::array<std::string_view, 6> kEndpoints = {"/mcp",         "/v1/health", "/v1/capabilities",
                                                    "/v1/passport", "/v1/models", "/v1/vantrel"};

ordered_json string_list(auto const& items) {
    ordered_json list = ordered_json::array();
    for (std::string_view item : items) list.push_back(item);
    return list;
}

// The members the status and the start answers share, up to the tools.
ordered_json status_head(bool running, const std::string& base_url) {
    return {{"schema", kBridgeSchema},
            {"contract_version", kBridgeContractVersion},
            {"running", running},
            {"base_url", running ? base_url : ""},
            {"mcp_url", running ? base_url + "/mcp" : ""},
            {"mcp_protocol_version", kMcpProtocolVersion},
            {"mcp_server_version", kMcpServerVersion},
            {"mcp_tools", string_list(kToolNames)}};
}

// Without a session the answer keeps the same members, with running false, empty URLs and an
// expiry of 0.
ordered_json bridge_status(const std::optional<BridgeSession>& active) {
    ordered_json status = status_head(active.has_value(), active ? active->base_url : "");
    status["expires_at_ms"] = active ? active->expires_at_ms : 0;
    status["bind"] = "127.0.0.1";
    status["read_only"] = true;
    status["token_exposed"] = false;
    return status;
}

// Waits, outside the lock, for the server of an ended session to close its port.
void await_closed(const std::optional<BridgeSession>& ended) {
    if (!ended) return;
    // The serving thread looks at its stop flag every 10 ms, so the wait is normally short; it is
    // cut off after one second. The steady clock keeps the limit unaffected by changes to the
    // system time.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (ended->flags.running->load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// From here on a status reports no session, even while the old server is still closing.
std::optional<BridgeSession> take_session() {
    std::lock_guard lock(bridge_state_mutex);
    std::optional<BridgeSession> ended = std::move(bridge_state);
    // A moved-from optional still counts as holding a value, so it must be emptied explicitly.
    bridge_state.reset();
    if (ended) ended->flags.stop->store(true);
    return ended;
}

// Succeeds when no session is open, so it can be called at any time.
std::expected<void, std::string> stop_operation() {
    await_closed(take_session());
    return {};
}

ordered_json status_operation() {
    std::optional<BridgeSession> active;
    std::optional<BridgeSession> ended;
    {
        std::lock_guard lock(bridge_state_mutex);
        if (bridge_state) {
            const BridgeSession& session = *bridge_state;
            // A session is live only if its thread runs, nobody asked it to stop and its time is
            // not up. Otherwise this read retires it, without waiting for the port to close.
            if (session.flags.running->load() && !session.flags.stop->load() &&
                bridge_now_ms() < session.expires_at_ms) {
                active = session;
            } else {
                // Has to come before the move below: session refers into bridge_state, whose flag
                // pointers are null once moved from.
                session.flags.stop->store(true);
                ended = std::move(bridge_state);
                bridge_state.reset();
            }
        }
    }
    return bridge_status(active);
}

std::expected<std::string, std::string> compact(const json& value) {
    std::string text;
    core::write_canonical_json(value, text);
    return text;
}

json member_or(const json& payload, std::string_view key, json fallback) {
    const json* found = core::json_member(payload, key);
    return found == nullptr ? std::move(fallback) : *found;
}

}  // namespace

namespace testing {
void set_after_session_stored(std::function<void()> hook) { after_session_stored = std::move(hook); }
}  // namespace testing

std::expected<LocalCapabilityBridgeRequest, std::string> read_local_capability_bridge_request(const json& value) {
    return core::read_fields_whole(value, kRequest);
}

// A lifetime out of range is brought to the nearest bound, not refused; 0 becomes the minimum.
std::uint64_t bridge_ttl_seconds(const std::optional<std::uint64_t>& asked) {
    if (!asked) return kDefaultTtlSeconds;
    return std::clamp(*asked, kMinTtlSeconds, kMaxTtlSeconds);
}

std::expected<BridgeConsent, std::string> bridge_consent_message(const LocalCapabilityBridgeRequest& request) {
    // Validated before any dialog is built, so the user is never asked about a payload that would
    // be refused.
    KVH_TRY(validate_bridge_payload(request.payload));
    const std::uint64_t ttl = bridge_ttl_seconds(request.ttl_seconds);
    // Rounds up so the dialog does not understate the duration: 90 seconds give 1 + 1 = 2 minutes,
    // 120 give exactly 2.
    const std::uint64_t minutes = ttl / 60 + (ttl % 60 != 0 ? 1 : 0);
    BridgeConsent consent;
    consent.title = "Ouvrir le serveur MCP local";
    consent.text = "Ouvrir pendant " + std::to_string(minutes) +
                   " minutes un serveur MCP temporaire sur 127.0.0.1 ?\n"
                   "\n"
                   "8 outils de lecture exposeront uniquement l'instantané Korvanta préparé.\n"
                   "Aucune installation, suppression, analyse, conversation, benchmark ou autre action ne pourra être "
                   "déclenchée.\n"
                   "Le jeton restera uniquement en mémoire et sera révoqué à l'arrêt ou à l'expiration.\n"
                   "\n"
                   "Aucun port ne sera ouvert avant votre confirmation dans cette boîte de dialogue système.";
    consent.accept_label = "Ouvrir en lecture seule";
    consent.cancel_label = "Annuler";
    return consent;
}

// Asks for no consent itself; start_local_capability_bridge does that first. The payload is
// validated here again because its canonical text is needed as the capabilities document.
std::expected<ordered_json, std::string> start_capability_bridge(const LocalCapabilityBridgeRequest& request) {
    BridgeDocuments documents;
    documents.capabilities_json = KVH_TRY(validate_bridge_payload(request.payload));
    const json& payload = request.payload;
    documents.passport_json =
        KVH_TRY_PREFIXED("Instantane local illisible: ", compact(member_or(payload, "passport", nullptr)));
    // Members absent from the payload still appear in the served text, as an empty array or null,
    // so its shape stays the same.
    const json models{{"schema", "korvanta.local_capability_models.v1"},
                      {"read_only", true},
                      {"installed_models", member_or(payload, "installed_models", json::array())},
                      {"recommendation", member_or(payload, "recommendation", nullptr)}};
    documents.models_json = KVH_TRY_PREFIXED("Liste de modeles locale illisible: ", compact(models));
    const json handoff{{"schema", "korvanta.local_vantrel_handoff.v1"},
                       {"read_only", true},
                       {"handoff", member_or(payload, "vantrel", nullptr)}};
    documents.handoff_json = KVH_TRY_PREFIXED("Pont Vantrel local illisible: ", compact(handoff));
    documents.payload = payload;

    const std::uint64_t ttl = bridge_ttl_seconds(request.ttl_seconds);
    std::string token = core::random_token_hex();
    // Seconds become milliseconds, so 600 add 600000. The clock is the one the serving thread
    // compares with, and the time starts before the port is bound.
    const std::uint64_t expires_at_ms = bridge_now_ms() + ttl * 1000;
    // Binding comes before the previous session is stopped, so a failure here returns with that
    // session still serving.
    std::unique_ptr<BridgeServer> server =
        KVH_TRY_PREFIXED("Ouverture de la passerelle locale impossible: ",
                         bind_bridge_server(token, std::move(documents), expires_at_ms));
    // The port has to be read now, as the server is moved into its thread below.
    const std::string base_url = "http://127.0.0.1:" + std::to_string(server->transport->port());

    // Raised now, so a status read before the thread runs sees the new bridge as live.
    BridgeFlags flags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(true)};
    // Closes the previous bridge before its record is replaced; afterwards nothing here could
    // reach its stop flag.
    KVH_TRY(stop_operation());
    {
        std::lock_guard lock(bridge_state_mutex);
        bridge_state = BridgeSession{expires_at_ms, base_url, flags};
    }
    if (after_session_stored) after_session_stored();

    // Shared with the thread because this function may time out and return before the thread
    // fulfils the promise.
    auto ready = std::make_shared<std::promise<void>>();
    std::future<void> ready_seen = ready->get_future();
    bool started = true;
    try {
        // The lambda is mutable so that it can move the server out of its capture. The thread is
        // detached, so its end is seen only through the running flag.
        std::thread([server = std::move(server), flags, ready]() mutable {
            bridge_server_thread(std::move(server), flags, [&ready] { ready->set_value(); });
        }).detach();
    } catch (const std::system_error&) {
        started = false;
        // No thread exists to lower the flag raised in advance; left up, it would make the stop
        // below wait its full second.
        flags.running->store(false);
    }
    if (!started || ready_seen.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        // Also sets the stop flag, so a thread that starts late ends its serving at its first
        // look.
        KVH_TRY(stop_operation());
        return std::unexpected(std::string("Demarrage du serveur MCP local non confirme."));
    }

    ordered_json status = status_head(true, base_url);
    // The start answer is the only one that carries the token; the status has no copy to give.
    status["token"] = std::move(token);
    status["expires_at_ms"] = expires_at_ms;
    status["ttl_seconds"] = ttl;
    status["bind"] = "127.0.0.1";
    status["read_only"] = true;
    status["token_persisted"] = false;
    status["endpoints"] = string_list(kEndpoints);
    status["allowed_origins"] = ordered_json::array({"http://localhost:<port>", "http://127.0.0.1:<port>"});
    return status;
}

std::expected<ordered_json, std::string> start_local_capability_bridge(core::AppHandle& app,
                                                                       LocalCapabilityBridgeRequest request) {
    // The dialog and the start read the same request, so the duration shown comes from the
    // lifetime that will be used.
    const BridgeConsent consent = KVH_TRY(bridge_consent_message(request));
    const bool accepted = KVH_TRY(
        core::ask_native_confirmation(app, consent.title, consent.text, consent.accept_label, consent.cancel_label));
    // A refusal returns before anything is bound and leaves an already open bridge running.
    if (!accepted) return std::unexpected(std::string(kBridgeCancelled));
    return start_capability_bridge(request);
}

std::expected<ordered_json, std::string> get_local_capability_bridge_status() { return status_operation(); }

// The status is read after the stop, so unless another start came in between it describes no open
// bridge.
std::expected<ordered_json, std::string> stop_local_capability_bridge() {
    KVH_TRY(stop_operation());
    return status_operation();
}

}  // namespace korvanta::mcp_bridge
