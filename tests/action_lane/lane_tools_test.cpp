/*
 * Calls the lane's tools directly, without a server, against a session placed in the shared state.
 * A prepare call checks the session, the queue and the arguments, resolves the target in the
 * frozen snapshot and queues a request that waits for a human; it executes nothing. The plan's
 * digest is taken over its compact JSON with sorted keys, so the tests compare that text byte by
 * byte. Later tests bind a public relay into a plan and read a request back by its id. Sessions,
 * queue and clock are shared state, which is why tests that touch them begin with a LaneReset.
 */
#include "action_lane/lane_tools.hpp"

#include <gtest/gtest.h>

#include <iterator>

#include "action_lane/lane_fixture.hpp"
#include "core/document_checks.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::action_lane {
namespace {

using lane_test::LaneReset;
using nlohmann::json;

// The part that the three plans have in common. It can be spliced in as one piece because
// "consent" and "contract_version" are neighbours in byte order, after "action" and before
// "effects". The closing comma belongs to it.
constexpr std::string_view kConsent =
    R"("consent":{"capability_ttl_seconds":120,"client_cannot_approve":true,"human_required":true,"one_use":true},)"
    R"("contract_version":"2026-07-28-native-consent-v1",)";

// Gives either the structured view or an object with code and message. A view has no "code"
// member, so the tests take its absence as success.
json call(std::string_view session, std::string_view tool, const json& arguments) {
    const json params = {{"name", tool}, {"arguments", arguments}};
    // Passed by address because the tool accepts a null pointer for a call without params;
    // `params` must live until the call returns.
    auto out = call_lane_tool(&params, session);
    if (!out) return {{"code", out.error().code}, {"message", out.error().message}};
    return out->at("structuredContent");
}

// Counts the stored requests whatever their state, cancelled ones included.
std::size_t queued() {
    return lane_test::with_session([](LaneSession& s) { return s.requests.size(); });
}

TEST(LanePreparation, PlansAreFixedAndTheirDigestIsTheCanonicalText) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    struct Row {
        std::string_view tool;
        json arguments;
        std::string canonical;
    };
    // The install row asks for QWEN3:0.6B, and the plan names the snapshot's qwen3:0.6b. The
    // benchmark row gives no runtime and gets wsl from the snapshot. In the export row, bytes is
    // 17: 9 for the title, 2 newlines, 5 for the word with its dot and 1 last newline.
    const Row rows[] = {
        {"korvanta_prepare_model_install",
         {{"model", "QWEN3:0.6B"}},
         R"({"action":"install_model",)" + std::string(kConsent) +
             R"("effects":["download_model_layers","write_ollama_model_store"],)"
             R"("limits":{"arbitrary_path_exposed":false,"arbitrary_url_exposed":false,"shell_exposed":false,"timeout_seconds":1800},)"
             R"("preflight":{"estimated_download_gb":0.6,"estimated_upper_gb":1.1,"live_probes_run_during_prepare":false,)"
             R"("model_already_installed":null,"native_preflight_required_before_execution":true,"required_free_gb":4.1,)"
             R"("runtime_ready":null,"snapshot_model_installed":false,"snapshot_source":"frozen_at_lane_start",)"
             R"("storage_free_gb":null,"storage_path_exposed":false,"storage_scope":null,"storage_source":null,"storage_warning":true},)"
             R"("schema":"korvanta.local_action_plan.v0","target":{"model":"qwen3:0.6b","runtime":"native"}})"},
        {"korvanta_prepare_benchmark",
         {{"model", "llama3.1:8b"}},
         R"({"action":"benchmark_model",)" + std::string(kConsent) +
             R"("effects":["load_model","run_fixed_benchmark","measure_generation"],)"
             R"("limits":{"downloads":0,"prompt_from_client":false,"raw_output_returned_to_client":false,"timeout_seconds":90},)"
             R"("preflight":{"live_probes_run_during_prepare":false,"native_installed_check_required_before_execution":true,)"
             R"("snapshot_model_installed":true,"snapshot_source":"frozen_at_lane_start"},)"
             R"("schema":"korvanta.local_action_plan.v0","target":{"model":"llama3.1:8b",)"
             R"("prompt_profile":"fixed_short_french_v1","protocol":"korvanta.local_action_benchmark.v1","runtime":"wsl"}})"},
        {"korvanta_prepare_report_export", json::object(),
         R"({"action":"export_report",)" + std::string(kConsent) +
             R"("effects":["write_one_markdown_file"],)"
             R"("limits":{"bytes":17,"content_from_client":false,"destination_chosen_in_app":true,"path_from_client":false},)"
             R"("schema":"korvanta.local_action_plan.v0","target":{"content_sha256":")" +
             core::sha256_hex("# Rapport\n\nPret.\n") +
             R"(","destination":"downloads","filename":"korvanta-pc-20261218.md","format":"markdown"}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tool));
        const json view = call(session, row.tool, row.arguments);
        ASSERT_FALSE(view.contains("code")) << view.dump();
        // The view is plain json, so dump() writes sorted keys without spaces, which is the
        // canonical form. A member added to a plan, or a number written differently, changes this
        // text and with it the digest.
        EXPECT_EQ(view["plan"].dump(), row.canonical);
        EXPECT_EQ(view["plan_sha256"], core::sha256_hex(row.canonical));
        // A prepared request carries no decision yet, and so no expiry for a capability either.
        EXPECT_EQ(view["state"], "awaiting_human");
        EXPECT_EQ(view["human_decision"], "not_recorded");
        EXPECT_EQ(view["decision_channel"], "none");
        EXPECT_EQ(view["session_id"], session);
        EXPECT_EQ(view["client_id"], "codex-windows");
        EXPECT_EQ(view["capability_expires_at_ms"], nullptr);
        EXPECT_EQ(view["created_at_ms"], view["updated_at_ms"]);
        EXPECT_TRUE(view["request_id"].get<std::string>().starts_with("larq-"));
        // 29 is the 5 characters of the prefix plus 24 more.
        EXPECT_EQ(view["request_id"].get<std::string>().size(), 29u);
        EXPECT_EQ(view.dump().find("Rapport"), std::string::npos) << "no report content in a view";
    }
    EXPECT_EQ(queued(), 3u);
}

TEST(LanePreparation, RefusalsQueueNothing) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    struct Row {
        std::string_view tool;
        json arguments;
        std::string message;
    };
    const std::string_view install = "korvanta_prepare_model_install";
    const std::string_view bench = "korvanta_prepare_benchmark";
    const std::string_view report = "korvanta_prepare_report_export";
    // Some rows fix the order of checks or the meaning of "absent". With a null relay and an
    // unknown path together, the relay is reported first. A benchmark treats a model that is not
    // installed as absent, as qwen3:0.6b shows, while an install refuses mistral:7b on native
    // because it is installed. The last row names a control tool, which is unknown on this side.
    const Row rows[] = {
        {install, json::array(), "Arguments d'action requis."},
        {install, json::object(), "Modele requis."},
        {install, {{"model", 7}}, "Modele requis."},
        {install, {{"model", "bad name"}}, "Nom de modèle Ollama invalide."},
        {install, {{"model", "phi4:14b"}}, "Modele absent du snapshot autorise par l'application."},
        {install, {{"model", "qwen3:0.6b"}, {"prompt", "x"}}, "Argument non autorise dans le plan Action Lane."},
        {install, {{"model", "qwen3:0.6b"}, {"path", "/tmp"}}, "Argument non autorise dans le plan Action Lane."},
        {install, {{"model", "qwen3:0.6b"}, {"runtime", "docker"}}, "Runtime local non autorise."},
        {install, {{"model", "mistral:7b"}}, "Runtime requis car ce modele existe dans plusieurs runtimes."},
        {install,
         {{"model", "mistral:7b"}, {"runtime", "native"}},
         "Ce modele etait deja installe dans le snapshot fige au demarrage."},
        {install,
         {{"model", "qwen3:0.6b"}, {"public_handoff", nullptr}, {"path", "x"}},
         "Le relais public doit etre un objet JSON."},
        {bench, {{"model", "qwen3:0.6b"}}, "Modele absent du snapshot autorise par l'application."},
        {bench, {{"model", "mistral:7b"}, {"runtime", "wsl"}}, "Modele absent du snapshot autorise par l'application."},
        {report, {{"format", "Markdown"}}, "Seul le format markdown est autorise en v0."},
        {report, {{"model", "qwen3:0.6b"}}, "Argument non autorise dans le plan Action Lane."},
        {report,
         {{"public_handoff", {{"workflow", "export_report"}}}},
         "Champs du relais public inconnus ou manquants."},
        {"korvanta_action_go", json::object(), "Unknown Action Lane tool: korvanta_action_go"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.dump());
        // Compares the whole object, so the code is checked with the text; -32602 is the JSON-RPC
        // code for invalid params.
        EXPECT_EQ(call(session, row.tool, row.arguments), json({{"code", -32602}, {"message", row.message}}));
    }
    EXPECT_EQ(queued(), 0u);
}

TEST(LanePreparation, AcceptedSpellingsResolveToTheSnapshotEntry) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    struct Row {
        std::string_view tool;
        json arguments;
        std::string model, runtime;
    };
    // A runtime that is not a string, such as 5, counts as not given. mistral:7b is in the
    // snapshot for two runtimes, so an install must name one, but a benchmark considers installed
    // entries and finds just the native one.
    const Row rows[] = {
        {"korvanta_prepare_model_install", {{"model", " Qwen3:0.6b "}, {"runtime", 5}}, "qwen3:0.6b", "native"},
        {"korvanta_prepare_model_install", {{"model", "mistral:7b"}, {"runtime", "WSL"}}, "mistral:7b", "wsl"},
        {"korvanta_prepare_model_install", {{"model", "mistral:7b"}, {"runtime", "ollama-wsl"}}, "mistral:7b", "wsl"},
        {"korvanta_prepare_benchmark", {{"model", "mistral:7b"}}, "mistral:7b", "native"},
        {"korvanta_prepare_benchmark", {{"model", "llama3.1:8b"}}, "llama3.1:8b", "wsl"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.dump());
        const json view = call(session, row.tool, row.arguments);
        EXPECT_EQ(view["plan"]["target"]["model"], row.model) << view.dump();
        EXPECT_EQ(view["plan"]["target"]["runtime"], row.runtime);
    }
    // A format of another type is ignored in the same way, although a wrong string such as
    // "Markdown" is refused.
    EXPECT_FALSE(call(session, "korvanta_prepare_report_export", {{"format", 3}}).contains("code"));
    const json first = call(session, "korvanta_prepare_report_export", json::object());
    const json second = call(session, "korvanta_prepare_report_export", json::object());
    // Equal arguments make two requests with one digest: it covers the plan and not the request id
    // or the time. A digest alone therefore doesn't identify a request.
    EXPECT_NE(first["request_id"], second["request_id"]);
    EXPECT_EQ(first["plan_sha256"], second["plan_sha256"]);
}

TEST(LanePreparation, TheQueueHoldsFortyEightInTheSessionsLife) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    for (int i = 0; i < 48; ++i) {
        const json view = call(session, "korvanta_prepare_report_export", json::object());
        ASSERT_FALSE(view.contains("code")) << view.dump();
        // Cancels every second request, 24 of the 48. A cancelled request keeps its place, so none
        // of this makes room for a 49th.
        if (i % 2 == 0) {
            ASSERT_TRUE(cancel_local_action_request(session, view["request_id"].get<std::string>()).has_value());
        }
    }
    // An unknown argument and a malformed relay get the same answer as a correct call, so the full
    // queue is noticed before the arguments are read.
    for (const json& arguments : {json::object(), json{{"path", "x"}}, json{{"public_handoff", 1}}}) {
        EXPECT_EQ(call(session, "korvanta_prepare_report_export", arguments)["message"], "File Action Lane pleine.");
    }
    EXPECT_EQ(queued(), 48u);
}

TEST(LanePreparation, SessionChecks) {
    LaneReset reset;
    // Runs before a session is placed: with no lane the message says it has stopped, while a wrong
    // id on a live lane gets a different one below.
    EXPECT_EQ(call("als-x", "korvanta_prepare_report_export", json::object())["message"], "Action Lane arretee.");
    json request = lane_test::start_request();
    // A lane may be opened without a report. It then refuses report exports but still prepares the
    // other plans.
    request["export_snapshot"] = nullptr;
    const std::string session = lane_test::put_session(lane_test::checked_start(request));
    EXPECT_EQ(call(session, "korvanta_prepare_report_export", json::object())["message"],
              "Aucun rapport fige dans l'application.");
    // Well formed, but not the id of the session held.
    EXPECT_EQ(call("als-000000000000000000000000", "korvanta_prepare_benchmark", {{"model", "mistral:7b"}})["message"],
              "Session Action Lane invalide ou expiree.");
    // The full 900 second lifetime has passed, so even the right id is refused.
    testing::shift_lane_clock(900000);
    EXPECT_EQ(call(session, "korvanta_prepare_benchmark", {{"model", "mistral:7b"}})["message"],
              "Session Action Lane invalide ou expiree.");
    // The shift sets the offset and doesn't add to the last one, so this goes back to one second
    // before expiry. The call succeeds again, which shows that the refusal above left the session
    // in place.
    testing::shift_lane_clock(899000);
    EXPECT_FALSE(call(session, "korvanta_prepare_benchmark", {{"model", "mistral:7b"}}).contains("code"));
}

// A relay made a minute ago for one preparation tool.
json sealed_relay(std::string_view workflow, std::string_view tool, std::string_view observation, json evidence,
                  std::string_view target) {
    // The fields go in by position, and the target comes third although it is this helper's last
    // parameter. Several are strings side by side, so a swap would still compile.
    return lane_test::sealed_relay({std::string(workflow), "Preparer une action locale bornee", std::string(target),
                                    std::string(observation), std::string(tool), std::move(evidence),
                                    json::array({"Une seule action locale"})},
                                   lane_now_ms() - 60000);
}

// Varies the target alone; the workflow, tool, observation and evidence stay those of an install.
json install_relay(std::string_view target) {
    return sealed_relay("install_model", "korvanta_prepare_model_install", "korvanta_list_installed_models",
                        json::array({"catalog_model_match", "runtime_preflight", "storage_preflight"}), target);
}

TEST(LanePreparation, AnAcceptedRelayIsBoundIntoThePlanAndCoveredByItsDigest) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    const std::string_view install = "korvanta_prepare_model_install";
    // Written in another case than the local model, and still accepted: targets are compared
    // without regard to case.
    const json relay = install_relay("QWEN3:0.6B");
    const json bound = call(session, install, {{"model", "qwen3:0.6b"}, {"public_handoff", relay}});
    ASSERT_FALSE(bound.contains("code")) << bound.dump();
    const json& binding = bound["plan"]["public_handoff"];
    EXPECT_EQ(binding["handoff_id"], relay["handoff_id"]);
    EXPECT_EQ(binding["public_plan_sha256"], relay["plan_sha256"]);
    EXPECT_EQ(binding["workflow"], "install_model");
    // Hashes the target as the relay wrote it, in capitals, and not the lowercased name used for
    // the comparison.
    EXPECT_EQ(binding["target_sha256"], core::sha256_hex("QWEN3:0.6B"));
    EXPECT_EQ(binding["source_identity_attested"], false);
    EXPECT_EQ(bound["plan_sha256"], core::sha256_hex(bound["plan"].dump()));
    // Two checks from one copy: without the binding, the digest no longer matches the bound plan,
    // but it does match a plan prepared without a relay.
    json stripped = bound["plan"];
    stripped.erase("public_handoff");
    EXPECT_NE(json(core::sha256_hex(stripped.dump())), bound["plan_sha256"]) << "the digest covers the binding";
    const json plain = call(session, install, {{"model", "qwen3:0.6b"}});
    EXPECT_EQ(plain["plan_sha256"], core::sha256_hex(stripped.dump())) << "the plan is otherwise the same";

    // The listed plan: members in byte order, the binding in its own order.
    const nlohmann::ordered_json listed = list_local_action_requests().value()[0]["plan"];
    std::vector<std::string> keys;
    for (const auto& item : listed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "consent", "contract_version", "effects", "limits", "preflight",
                                              "public_handoff", "schema", "target"}));
    // "schema" comes first although "handoff_id" sorts before it, so the binding keeps an order of
    // its own here. The digest above was taken over sorted keys, so hashing the listed text as it
    // stands would give another value.
    EXPECT_EQ(listed["public_handoff"].begin().key(), "schema");
    EXPECT_EQ(std::prev(listed["public_handoff"].end()).key(), "local_plan_rebuilt");

    // Another target is refused for a model; a report export never compares it.
    EXPECT_EQ(call(session, install, {{"model", "qwen3:0.6b"}, {"public_handoff", install_relay("phi4:14b")}}),
              json({{"code", -32602}, {"message", "La cible du relais public differe de la cible locale selectionnee."}}));
    // The bound plan and the plain one; the refused call added nothing.
    EXPECT_EQ(queued(), 2u);
    // This target matches nothing in the snapshot, and the export accepts it all the same.
    const json report_relay =
        sealed_relay("export_report", "korvanta_prepare_report_export", "korvanta_get_benchmark_proofs",
                     json::array({"frozen_report_digest", "bounded_export_target"}), "un autre rapport");
    const json exported = call(session, "korvanta_prepare_report_export", {{"public_handoff", report_relay}});
    EXPECT_EQ(exported["plan"]["public_handoff"]["workflow"], "export_report") << exported.dump();
    EXPECT_EQ(queued(), 3u);
}

TEST(LanePreparation, ArgumentKeysAreCheckedInByteOrder) {
    // The list names what is allowed, not what is required: an empty object passes.
    EXPECT_TRUE(check_plan_arguments(json::object(), {"model"}).has_value());
    EXPECT_TRUE(check_plan_arguments({{"model", 1}, {"runtime", 2}}, {"model", "runtime"}).has_value());
    // Keys are matched exactly, so "Model" is not "model", although model names themselves ignore
    // case.
    EXPECT_EQ(test::refusal_of(check_plan_arguments({{"Model", 1}}, {"model"})),
              "Argument non autorise dans le plan Action Lane.");
}

TEST(LaneTools, CallShapeAndRequestIdReading) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    // One real request, so the refusals below come from the call and not from an empty queue.
    const json prepared = call(session, "korvanta_prepare_benchmark", {{"model", "mistral:7b"}});
    const std::string id = prepared["request_id"];
    struct Row {
        json params;  // null: no params at all
        std::string message;
    };
    // Follows a call inward: the params object, the name, the arguments, their keys, the form of
    // the id, and last the lookup. Absent arguments are read as an empty object and so fail on the
    // missing id, while a string in their place is refused as such. The last id has the right form
    // but was not issued.
    const Row rows[] = {
        {nullptr, "tools/call params object required"},
        {json::array(), "tools/call params object required"},
        {json::object(), "tools/call name required"},
        {{{"name", 4}}, "tools/call name required"},
        {{{"name", "korvanta_get_action_request"}}, "Identifiant de demande invalide."},
        {{{"name", "korvanta_get_action_request"}, {"arguments", "x"}}, "Arguments requis."},
        {{{"name", "korvanta_get_action_request"}, {"arguments", {{"request_id", id}, {"x", 1}}}},
         "Argument non autorise dans le plan Action Lane."},
        {{{"name", "korvanta_get_action_request"}, {"arguments", {{"request_id", std::string(81, 'a')}}}},
         "Identifiant de demande invalide."},
        {{{"name", "korvanta_get_action_request"}, {"arguments", {{"request_id", "larq-a/b"}}}},
         "Identifiant de demande invalide."},
        {{{"name", "korvanta_get_action_request"}, {"arguments", {{"request_id", "larq-000000000000000000000000"}}}},
         "Demande Action Lane introuvable."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params.dump());
        // A null row becomes a null pointer, meaning no params at all, rather than a pointer to a
        // JSON null.
        auto out = call_lane_tool(row.params.is_null() ? nullptr : &row.params, session);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().code, -32602);
        EXPECT_EQ(out.error().message, row.message);
    }

    // Outer spaces around the id are trimmed before the lookup.
    const json params = {{"name", "korvanta_get_action_request"}, {"arguments", {{"request_id", "  " + id + " "}}}};
    auto result = call_lane_tool(&params, session);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["isError"], false);
    EXPECT_EQ((*result)["content"].size(), 1u);
    EXPECT_EQ((*result)["content"][0]["type"], "text");
    const std::string text = (*result)["content"][0]["text"];
    // The same view is sent twice, as text and as structured data. Parsing proves that the values
    // agree; the comparison with dump(2) also fixes the indent and the member order.
    EXPECT_EQ(json::parse(text), (*result)["structuredContent"]);
    EXPECT_EQ(text, (*result)["structuredContent"].dump(2));
    // Compared as a whole, so a flag added, dropped or turned to true fails here.
    EXPECT_EQ((*result)["structuredContent"]["privacy"], json({{"capability_secret_exposed", false},
                                                               {"credentials_exposed", false},
                                                               {"export_content_exposed", false},
                                                               {"queue_persisted", false},
                                                               {"raw_model_output_exposed", false},
                                                               {"raw_prompt_exposed", false}}));
    // The id exists, yet another session can't read it: knowing a request id is not enough.
    EXPECT_EQ(test::refusal_of(get_local_action_request("als-other", id)), "Session Action Lane invalide.");
}

}  // namespace
}  // namespace korvanta::action_lane
