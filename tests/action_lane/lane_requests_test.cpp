/*
 * Follows a lane request from preparation through approval, expiry and cancellation, and checks
 * the listing and the test made before a native dialog opens. Requests are prepared through the
 * real tool, while approve() and set_state() write into the session directly, with the state mutex
 * held by with_session. Time is moved with shift_lane_clock instead of waiting. The session and
 * the clock are shared by the process, so each test starts with a LaneReset, which clears both
 * again at its end.
 */
#include "action_lane/lane_requests.hpp"

#include <gtest/gtest.h>

#include "action_lane/lane_fixture.hpp"
#include "action_lane/lane_tools.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::action_lane {
namespace {

using lane_test::LaneReset;
using nlohmann::json;

// Prepares one request through the tool and answers its id and digest.
std::pair<std::string, std::string> prepare(const std::string& session, std::string_view tool, const json& arguments) {
    // Callers pass arguments the session accepts: the check below reports a refusal but does not
    // stop, and the view is read next.
    auto view = prepare_local_action(session, tool, arguments);
    EXPECT_TRUE(view.has_value()) << view.error();
    return {view->request_id, view->plan_sha256};
}

// The native approval's and the GO's first half, as the record sees them.
core::u128 approve(const std::string& id) {
    // Binds the capability before marking the request approved, then returns its expiry for the
    // clock shifts. An unknown id gives 0, spelled as core::u128 because both returns of the
    // lambda must have the same type.
    return lane_test::with_session([&](LaneSession& s) {
        for (LocalActionRequest& r : s.requests) {
            if (r.request_id != id) continue;
            const core::u128 now = lane_now_ms();
            bind_local_capability(r, now);
            r.state = kStateApproved;
            r.human_decision = "explicitly_approved_in_native_ui";
            r.decision_channel = "os_native_dialog";
            r.updated_at_ms = now;
            return r.capability->expires_at_ms;
        }
        return core::u128{0};
    });
}

// Changes the state alone and leaves a bound capability in place, so a request can be in a state
// it never reached by the normal route.
void set_state(const std::string& id, std::string_view state) {
    lane_test::with_session([&](LaneSession& s) {
        for (LocalActionRequest& r : s.requests) {
            if (r.request_id == id) r.state = state;
        }
        return 0;
    });
}

// Reads the list afresh on each call. The index follows the order of preparation.
json listed(std::size_t i) { return json::parse(list_local_action_requests()->dump())[i]; }

TEST(LaneRequest, ApprovedCapabilityExpiresAtTheNextPassOnly) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    const auto [id, digest] = prepare(session, "korvanta_prepare_benchmark", {{"model", "mistral:7b"}});
    const core::u128 expires = approve(id);

    const json approved = listed(0);
    EXPECT_EQ(approved["state"], "approved");
    EXPECT_EQ(approved["capability_expires_at_ms"], core::to_json_u64(expires));
    EXPECT_EQ(approved["capability_consumed"], false);
    // Searches the text of the whole request, so a hidden member is found at any depth, and "cap-"
    // catches a capability id stored under another name.
    for (const char* hidden : {"capability_id", "binding_sha256", "issued_at_ms", "consumed_at_ms", "cap-"}) {
        EXPECT_EQ(approved.dump().find(hidden), std::string::npos) << hidden;
    }
    lane_test::with_session([&](LaneSession& s) {
        const LocalCapability& cap = *s.requests[0].capability;
        EXPECT_EQ(cap.expires_at_ms - cap.issued_at_ms, kCapabilityTtlMs);
        EXPECT_EQ(cap.capability_id.size(), 28u);
        EXPECT_EQ(cap.binding_sha256.size(), 64u);
        EXPECT_EQ(cap.plan_sha256, digest);
        EXPECT_EQ(cap.session_id, session);
        return 0;
    });

    // One millisecond before: still approved. At the expiry: the get tool marks it.
    testing::shift_lane_clock(static_cast<std::int64_t>(expires - lane_now_ms()) - 1000);
    // The shift stops 1000 ms short of the expiry, so this read has up to a second before the
    // capability lapses.
    EXPECT_EQ(listed(0)["state"], "approved");
    // The offset is counted from the real clock and replaces the earlier one. 130 seconds is past
    // the two minutes an approval lasts.
    testing::shift_lane_clock(130000);
    const auto read = get_local_action_request(session, id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->state, "expired");
    EXPECT_EQ(read->human_decision, "capability_expired");
    EXPECT_EQ(read->decision_channel, "system_timeout");
    EXPECT_EQ(read->execution_confirmation_channel, "none");
    // Expiry keeps the old deadline on the request, whereas cancellation clears it.
    EXPECT_EQ(read->capability_expires_at_ms, expires);
    // Comes last because put_session leaves the server flag false: a status read then reports a
    // stopped lane and tears the session down.
    EXPECT_EQ(json::parse(get_local_action_lane_status().value().dump())["running"], false);
}

TEST(LaneRequest, CancellationFromEachState) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    struct Row {
        std::string_view state;
        std::string outcome;
    };
    // The outcome is the new state when cancelling works and the refusal text otherwise, so one
    // comparison serves both. Only the first two states can be cancelled.
    const Row rows[] = {
        {"awaiting_human", "cancelled"},
        {"approved", "cancelled"},
        {"executing", "Demande non annulable dans l'etat executing."},
        {"completed", "Demande non annulable dans l'etat completed."},
        {"failed", "Demande non annulable dans l'etat failed."},
        {"rejected", "Demande non annulable dans l'etat rejected."},
        {"expired", "Demande non annulable dans l'etat expired."},
        {"cancelled", "Demande non annulable dans l'etat cancelled."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.state));
        const auto [id, digest] = prepare(session, "korvanta_prepare_report_export", json::object());
        // Gives the later states a capability first, since approve() also sets the state, which
        // the next line then overwrites. The approved row thus holds a live capability that
        // cancelling has to remove.
        if (row.state != "awaiting_human") approve(id);
        set_state(id, row.state);
        auto cancelled = cancel_local_action_request(session, id);
        EXPECT_EQ(cancelled ? cancelled->state : cancelled.error(), row.outcome);
        if (cancelled) {
            EXPECT_EQ(cancelled->human_decision, "cancelled_by_requesting_client");
            EXPECT_EQ(cancelled->decision_channel, "mcp_requesting_client");
            EXPECT_FALSE(cancelled->capability_expires_at_ms.has_value());
            EXPECT_FALSE(cancelled->capability_consumed);
            EXPECT_EQ(cancelled->plan_sha256, digest);
        }
    }
}

TEST(LaneRequest, LapsedButUnmarkedApprovalCanStillBeCancelled) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    const auto [id, digest] = prepare(session, "korvanta_prepare_report_export", json::object());
    approve(id);
    // One second past the two minutes, with no read in between to mark the request expired. Its
    // stored state is still approved, and that is what the cancellation goes by.
    testing::shift_lane_clock(121000);
    EXPECT_EQ(cancel_local_action_request(session, id)->state, "cancelled");
}

TEST(LaneRequest, ListAndPendingCount) {
    LaneReset reset;
    // A stopped lane is an error, while a session without requests gives an empty list.
    EXPECT_EQ(test::refusal_of(list_local_action_requests()), "Action Lane arretee.");
    const std::string session = lane_test::put_session();
    EXPECT_EQ(list_local_action_requests()->dump(), "[]");
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(prepare(session, "korvanta_prepare_report_export", json::object()).first);
    set_state(ids[1], "completed");
    const json list = json::parse(list_local_action_requests()->dump());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["request_id"], ids[0]);
    EXPECT_EQ(list[2]["request_id"], ids[2]);
    // Kept as ordered_json so that the members stay in the order they were written; the plain json
    // type would sort them by name.
    const nlohmann::ordered_json first = list_local_action_requests().value()[0];
    std::vector<std::string> keys;
    for (const auto& item : first.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "request_id", "session_id", "client_id",
                                              "client_label", "action", "state", "created_at_ms", "updated_at_ms",
                                              "plan", "plan_sha256", "human_decision", "decision_channel",
                                              "execution_confirmation_channel", "capability_expires_at_ms",
                                              "capability_consumed", "result", "privacy"}));
    // Without this flag the status read below would see a stopped lane and could not give a count.
    lane_test::with_session([](LaneSession& s) {
        s.flags.server_running->store(true);
        return 0;
    });
    // Three requests were prepared and one is completed; that one stays in the list but is no
    // longer pending.
    EXPECT_EQ(get_local_action_lane_status().value()["pending_requests"], 2);
}

TEST(LaneRequest, PreDialogCheck) {
    LaneReset reset;
    EXPECT_EQ(test::refusal_of(find_request_for_plan("larq-x", std::string(64, 'a'), NativeDecisionKind::approve)),
              "Action Lane arretee.");
    const std::string session = lane_test::put_session();
    const auto [bench, bench_digest] = prepare(session, "korvanta_prepare_benchmark", {{"model", "llama3.1:8b"}});
    const auto [report, report_digest] = prepare(session, "korvanta_prepare_report_export", json::object());
    std::string upper = bench_digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        std::string id, digest;
        NativeDecisionKind kind;
        std::string outcome;
    };
    // A digest of 63 characters or with a "g" is malformed. The upper-case one passes that test
    // but matches no plan, since the comparison respects case. The digest must also belong to the
    // named request, not just to some request in the session. Last comes the state, judged by the
    // kind of decision: execute needs an approval first.
    const Row rows[] = {
        {bench, bench_digest.substr(1), NativeDecisionKind::approve, "Empreinte de plan invalide."},
        {bench, "g" + bench_digest.substr(1), NativeDecisionKind::approve, "Empreinte de plan invalide."},
        {bench, upper, NativeDecisionKind::approve, "Le plan affiche a ete modifie ou remplace."},
        {"larq-000000000000000000000000", bench_digest, NativeDecisionKind::approve,
         "Demande Action Lane introuvable."},
        {bench, report_digest, NativeDecisionKind::approve, "Le plan affiche a ete modifie ou remplace."},
        {bench, bench_digest, NativeDecisionKind::execute, "Demande non executable dans l'etat awaiting_human."},
        {bench, bench_digest, NativeDecisionKind::approve, "Autorisation système Korvanta"},
        {report, report_digest, NativeDecisionKind::reject, "Refus système Korvanta"},
    };
    for (const Row& row : rows) {
        auto text = find_request_for_plan(row.id, row.digest, row.kind);
        EXPECT_EQ(text ? text->title : text.error(), row.outcome);
    }
    // The rows above already asked for this approval; asking does not change the request, so the
    // same dialog can be built again.
    const auto dialog = find_request_for_plan(bench, bench_digest, NativeDecisionKind::approve).value();
    EXPECT_EQ(dialog.message,
              "Benchmarker un modèle installé\n\nModèle : llama3.1:8b\nRuntime : Ollama WSL\n\nPlan SHA-256 :\n" +
                  bench_digest +
                  "\n\nCe plan exact sera autorisé pendant 2 minutes. Il ne sera pas encore exécuté.\n\n"
                  "Cette décision est reçue par une boîte de dialogue du système, hors de la page web.");
    EXPECT_EQ(dialog.confirm_label, "Autoriser 2 min");
    // The native runtime as this build runs it.
    const auto [native, native_digest] =
        prepare(session, "korvanta_prepare_benchmark", {{"model", "mistral:7b"}, {"runtime", "native"}});
    // The model is allowed under both runtimes, and the argument picks the native entry. The line
    // breaks on both sides make the search match a whole line.
    const std::string native_text = find_request_for_plan(native, native_digest, NativeDecisionKind::approve)->message;
    EXPECT_NE(native_text.find("\nRuntime : Ollama Linux natif\n"), std::string::npos) << native_text;
    EXPECT_EQ(dialog.cancel_label, "Annuler");
    // After approval the same id and digest are refused for a second approve and accepted for
    // execute.
    approve(bench);
    EXPECT_EQ(test::refusal_of(find_request_for_plan(bench, bench_digest, NativeDecisionKind::approve)),
              "Demande non approuvable dans l'etat approved.");
    EXPECT_EQ(find_request_for_plan(bench, bench_digest, NativeDecisionKind::execute)->confirm_label,
              "Exécuter maintenant");
    set_state(report, "completed");
    EXPECT_EQ(test::refusal_of(find_request_for_plan(report, report_digest, NativeDecisionKind::reject)),
              "Demande non refusable dans l'etat completed.");
    const auto export_text = find_request_for_plan(report, report_digest, NativeDecisionKind::execute);
    EXPECT_EQ(test::refusal_of(export_text), "Demande non executable dans l'etat completed.");
}

}  // namespace
}  // namespace korvanta::action_lane
