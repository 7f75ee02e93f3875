/*
 * Runs the network revocation of a contribution against a local HTTPS service and checks what was
 * sent, what was answered and what was written to the registry file. The fixture first brings an
 * export into the submitted state, since revocation is refused without a submission receipt. A
 * revocation passes the token and request checks, then the exchange, then the recording of the
 * server's receipt. The set env.state.network_operations ties these steps together: an id in it
 * blocks a second exchange, and recording a receipt requires it. The tests also confirm that a
 * failed exchange frees the id and leaves the registry bytes as they were.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "account/desktop_auth.hpp"
#include "contributions/network_revocation.hpp"
#include "contributions/registry.hpp"
#include "doubles/fake_maker_service.hpp"
#include "parlavel_env.hpp"
#include "receipt_fixtures.hpp"
#include "support/expect_answer.hpp"
#include "support/test_ca.hpp"

namespace korvanta::contributions {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;

// An export that the service accepted, a stored desktop token, and the
// HTTPS stand-in of the service.
class NetworkRevocation : public ::testing::Test {
protected:
    // The order matters: the certificate files must exist before the service starts, and its port
    // must be known before the endpoints are filled in.
    void SetUp() override {
        // Names a socket that is never created under the test's own folder, so code looking for a
        // D-Bus session bus finds none and the user's real session is left alone.
        const std::string no_bus = "unix:path=" + (env.root() / "no-bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
        ca_.emplace(ca_dir_.path(), testing::FakeMakerService::kHost);
        // A skip in SetUp also keeps the test body from running, so a machine that cannot create
        // certificates reports a skip and not a failure.
        if (!ca_->ok()) GTEST_SKIP() << "no test certificate authority";
        service_ = std::make_unique<testing::FakeMakerService>(
            testing::FakeMakerService::Tls{ca_->cert_file().string(), ca_->key_file().string()});
        if (service_->port() <= 0) GTEST_SKIP() << "the HTTPS stand-in could not start";
        settings.endpoints.base_url = service_->base_url();
        settings.endpoints.ca_file = ca_->ca_file().string();
        settings.endpoints.resolve = {service_->resolve_entry()};
        // The network settings carry the local ones too, so both kinds of command run on the
        // test's clock.
        settings.local = env.settings;

        const json exported = env.exported();
        id = exported["receipt"]["contribution_id"];
        document = exported["receipt"]["document_sha256"];
        observation = exported["receipt"]["observation_sha256"];
        // Submission is switched off, as the last test shows, so the submitted state is written
        // into the registry directly. The receipt and the entry beside it carry the same time,
        // 1000.
        json registry = env.registry();
        registry["exports"][0]["server_submission_receipt"] =
            test_env::server_submission_receipt(id, observation, document, 1000);
        registry["exports"][0]["server_submitted_at_ms"] = 1000;
        ASSERT_TRUE(test_env::save_held_registry(registry, env.now()).has_value());
        // Read back after the save, so it holds the exact bytes on disk. Tests compare against it
        // to prove that nothing was written, or put it back to start over.
        submitted = test_env::read_text(env.registry_file());
        ASSERT_TRUE(account::save_desktop_auth({.desktop_token = "dt-parlavel", .saved_at_ms = 1}).has_value());
    }
    // A request that passes all checks; tests alter single fields of the returned copy.
    RevokeContributionNetworkRequest request() const {
        return {.schema = std::string(kNetworkRevokeSchema),
                .contribution_id = id,
                .document_sha256 = document,
                .confirmed_in_native_ui = true};
    }
    // The last argument is the server's revocation time, which the registry entry later shows as
    // server_revoked_at_ms.
    json receipt() const { return test_env::server_revocation_receipt(id, observation, document, 2000); }
    std::string path() const { return "/api/desktop/parlavel/" + id + "/revoke"; }
    JsonResult revoke(const RevokeContributionNetworkRequest& r) {
        return revoke_benchmark_contribution_with_token(env.state, r, settings);
    }

    // Declared first and so destroyed last: the clock function held in settings reads from env.
    test_env::ParlavelEnv env;
    // Constructed before SetUp changes the variable, so it sees the value from before the test.
    test::SavedEnv bus_{"DBUS_SESSION_BUS_ADDRESS"};
    test::TempDir ca_dir_{"kvh-parlavel-ca"};
    std::optional<test::TestCertificateAuthority> ca_;
    std::unique_ptr<testing::FakeMakerService> service_;
    ParlavelNetworkSettings settings;
    std::string id, document, observation, submitted;
};

TEST_F(NetworkRevocation, AcceptedReceiptIsRecordedOnce) {
    service_->script(path(), Reply{.body = json{{"revoked", true}, {"receipt", receipt()}}.dump()});
    RevokeContributionNetworkRequest spaced = request();
    // The reply is scripted for the path with the bare id, so the call succeeds only if the blanks
    // and the newline are trimmed before the path is built.
    spaced.contribution_id = "\n " + id + " ";
    auto out = revoke(spaced);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ((*out)["contribution_id"], id);
    EXPECT_EQ((*out)["server_duplicate"], false);
    EXPECT_EQ((*out)["local_registry"],
              (json{{"recorded", true}, {"duplicate", false}, {"server_receipt_digest", test_env::kServerDigest}}));
    const auto seen = service_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, path());
    // Only the confirmation travels in the body. The id is in the path, and the schema and
    // document digest are checked locally without being sent.
    EXPECT_EQ(seen[0].body, R"({"confirmed_in_native_ui":true})");
    bool bearer = false;
    for (const auto& [name, value] : seen[0].headers) bearer = bearer || (name == "Authorization" && value == "Bearer dt-parlavel");
    EXPECT_TRUE(bearer);
    const json entry = env.registry()["exports"][0];
    EXPECT_EQ(entry["server_revocation_receipt"], receipt());
    // The time comes from the server's receipt, not from the local clock, which stands near
    // kStart.
    EXPECT_EQ(entry["server_revoked_at_ms"], 2000);
    // The id must be released after success as well, or later network operations on this
    // contribution would be refused as already running.
    EXPECT_TRUE(env.state.network_operations.empty());
    auto status = get_parlavel_status(env.state, env.settings);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["registry"]["exports"][0]["server"]["status"], "revoked");
    // Again: refused before any request.
    EXPECT_EQ(test::refusal_of(revoke(request())), "Cette contribution possede deja un recu de revocation serveur.");
    // The count is still one, which proves that the second refusal came from the local registry.
    EXPECT_EQ(service_->requests().size(), 1u);
    // Once revoked on the server, the export can be withdrawn locally.
    auto local = revoke_benchmark_contribution(
        env.state, {.schema = std::string(kRevokeSchema), .contribution_id = id, .document_sha256 = document,
                    .confirmed_in_native_ui = true},
        env.settings);
    EXPECT_TRUE(local.has_value()) << local.error();
}

TEST_F(NetworkRevocation, RepliesTable) {
    // Takes a good receipt and changes only the reason, so that field alone must cause the
    // refusal.
    json wrong_reason = receipt();
    wrong_reason["reason"] = "owner_request";
    struct Case {
        const char* name;
        Reply reply;
        std::string message;  // empty: accepted; else the message's beginning
        bool duplicate = false;
    };
    // The string "true" does not count as confirmation. A missing receipt and a null one get
    // different messages. The redirect is reported as a refusal and not followed. The oversized
    // body, with 102,400 bytes of padding, is refused whether or not it comes in chunks, so the
    // limit cannot rest on an announced length alone.
    const std::vector<Case> cases = {
        {"duplicate", Reply{.body = json{{"revoked", true}, {"duplicate", true}, {"receipt", receipt()}}.dump()}, "",
         true},
        {"refused", Reply{.status = 409, .body = R"({"error":"deja retire"})"},
         R"(Korvanta a refuse la requete (409 Conflict): {"error":"deja retire"})"},
        {"not confirmed", Reply{.body = R"({"revoked":"true"})"}, "Le serveur n'a pas confirme la revocation."},
        {"no receipt", Reply{.body = R"({"revoked":true})"}, "Recu de revocation serveur absent."},
        {"null receipt", Reply{.body = R"({"revoked":true,"receipt":null})"},
         "Recu de revocation serveur detache de la contribution."},
        {"malformed receipt", Reply{.body = json{{"revoked", true}, {"receipt", wrong_reason}}.dump()},
         "Recu de revocation serveur detache de la contribution."},
        {"not JSON", Reply{.body = "<html/>", .content_type = "text/html"}, "Reponse Korvanta illisible: "},
        {"redirect elsewhere", Reply{.status = 302, .body = "{}", .location = "https://ailleurs.example/revoke"},
         "Korvanta a refuse la requete (302 Found): {}"},
        {"oversized", Reply{.body = R"({"revoked":true,"pad":")" + std::string(100 * 1024, 'x') + R"("})"},
         "Reponse Korvanta illisible: "},
        {"oversized chunked",
         Reply{.body = R"({"revoked":true,"pad":")" + std::string(100 * 1024, 'x') + R"("})", .chunked = true},
         "Reponse Korvanta illisible: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The duplicate case leaves a revocation receipt behind, and with it the next call would
        // be refused before sending anything. The temporary stream closes at the end of this
        // statement, so the bytes are on disk before the command reads them.
        std::ofstream(env.registry_file(), std::ios::binary | std::ios::trunc) << submitted;
        service_->clear_requests();
        service_->script(path(), c.reply);
        auto out = revoke(request());
        // Exactly one request even when the reply is bad, so there is no automatic retry.
        EXPECT_EQ(service_->requests().size(), 1u);
        EXPECT_TRUE(env.state.network_operations.empty());
        if (c.message.empty()) {
            ASSERT_TRUE(out.has_value()) << out.error();
            EXPECT_EQ((*out)["server_duplicate"], c.duplicate);
            // An accepted reply has changed the registry, so the comparison with the earlier bytes
            // applies only to refusals.
            continue;
        }
        ASSERT_FALSE(out.has_value());
        // Only the beginning is compared, because some messages end in details of the parse error.
        EXPECT_TRUE(out.error().starts_with(c.message)) << out.error();
        EXPECT_EQ(test_env::read_text(env.registry_file()), submitted);
    }
}

// A reply slower than the exchange's time-out (shortened here) fails and
// frees the contribution for a retry.
TEST_F(NetworkRevocation, ASlowReplyRunsOutOfTime) {
    // Pins the normal limit of 20 seconds first, then shortens it to one second for this test
    // only.
    EXPECT_EQ(parlavel_service_endpoints().total_timeout, std::chrono::milliseconds(20'000));
    settings.endpoints.total_timeout = std::chrono::milliseconds(1'000);
    // The reply trickles out with pauses of 50 ms. Data keeps arriving, so a limit on silence
    // alone would not end it; the limit has to cover the whole exchange.
    service_->script(path(), Reply{.body = json{{"revoked", true}, {"receipt", receipt()}}.dump(),
                                   .drip = std::chrono::milliseconds(50)});
    auto out = revoke(request());
    ASSERT_FALSE(out.has_value());
    // Either wording will do, so the test does not depend on the phase in which the time runs out.
    EXPECT_TRUE(out.error().starts_with("Reponse Korvanta illisible: ") ||
                out.error().starts_with("Revocation Parlavel impossible: "))
        << out.error();
    EXPECT_TRUE(env.state.network_operations.empty());
    EXPECT_EQ(test_env::read_text(env.registry_file()), submitted);
}

TEST_F(NetworkRevocation, ChecksBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::function<void(RevokeContributionNetworkRequest&)> mutate;
        std::string message;
    };
    // An upper-case digest has a valid form but matches no entry, so it is refused as not found
    // and not as malformed.
    std::string upper = document;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Removing one character gives 23 digits in the id and 63 in the digest, the nearest wrong
    // lengths.
    const std::vector<Case> cases = {
        {"schema case", [](auto& r) { r.schema = "korvanta.parlavel.Network_revoke_request.v1"; },
         "Confirmation de revocation reseau requise."},
        {"not confirmed", [](auto& r) { r.confirmed_in_native_ui = false; }, "Confirmation de revocation reseau requise."},
        {"23 digits", [](auto& r) { r.contribution_id.pop_back(); }, "Identite de contribution reseau invalide."},
        {"63 digits", [](auto& r) { r.document_sha256.pop_back(); }, "Identite de contribution reseau invalide."},
        {"upper digest", [&](auto& r) { r.document_sha256 = upper; }, "Contribution locale Parlavel introuvable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RevokeContributionNetworkRequest r = request();
        c.mutate(r);
        EXPECT_EQ(test::refusal_of(revoke(r)), c.message);
    }
    // Inserting the id by hand imitates an exchange in progress. The refused call must leave it
    // there, because the recording just below needs it.
    env.state.network_operations.insert(id);
    EXPECT_EQ(test::refusal_of(revoke(request())), "Une operation reseau Parlavel est deja en cours.");
    EXPECT_EQ(record_server_revocation(env.state, id, document, receipt(), env.settings).value()["duplicate"], false);
    // Recording uses up the id. That is why the next attempt is refused, and why the id is
    // inserted again before each later one.
    EXPECT_TRUE(env.state.network_operations.empty());
    EXPECT_EQ(test::refusal_of(record_server_revocation(env.state, id, document, receipt(), env.settings)),
              "Revocation serveur non initiee par l'interface native.");
    env.state.network_operations.insert(id);
    // The same receipt a second time is accepted and reported as a duplicate, so repeating a
    // recording does no harm.
    EXPECT_EQ(record_server_revocation(env.state, id, document, receipt(), env.settings).value()["duplicate"], true);
    env.state.network_operations.insert(id);
    json other = receipt();
    // A different receipt for the same contribution is a conflict: the one already stored is not
    // replaced.
    other["server_digest_declaration"]["digest"] = std::string(64, 'f');
    EXPECT_EQ(test::refusal_of(record_server_revocation(env.state, id, document, other, env.settings)),
              "Le recu de revocation serveur existant est en conflit.");
    EXPECT_TRUE(service_->requests().empty());
    // Without a token nothing else is looked at.
    ASSERT_TRUE(account::clear_desktop_auth().has_value());
    // The schema and the id are both wrong, yet the message is about the token, which shows that
    // the token is checked first.
    RevokeContributionNetworkRequest wrong = request();
    wrong.schema.clear();
    wrong.contribution_id = "x";
    EXPECT_EQ(test::refusal_of(revoke(wrong)), "Token desktop absent. Connecte le compte Korvanta.");
}

TEST_F(NetworkRevocation, AnExportNotSubmittedIsRefusedAndSubmissionIsSwitchedOff) {
    std::ofstream(env.registry_file(), std::ios::binary | std::ios::trunc) << submitted;
    json registry = env.registry();
    // A null receipt means not submitted. The entry is otherwise a normal export, so only the
    // missing submission can cause the refusal.
    registry["exports"][0]["server_submission_receipt"] = nullptr;
    registry["exports"][0]["server_submitted_at_ms"] = nullptr;
    ASSERT_TRUE(test_env::save_held_registry(registry, env.now()).has_value());
    EXPECT_EQ(test::refusal_of(revoke(request())), "Aucune soumission serveur active pour cette contribution.");
    auto before = get_parlavel_status(env.state, env.settings);
    // The empty schema and the id "?" are both invalid, so this message shows that the switch is
    // tested before the request is read.
    EXPECT_EQ(
        test::refusal_of(submit_benchmark_contribution_with_token(env.state, {.schema = "", .contribution_id = "?"})),
        "Le partage Parlavel est desactive dans ce build candidat.");
    // The status is the same before and after, so the refused submission leaves no trace in what
    // the user is shown.
    EXPECT_EQ(get_parlavel_status(env.state, env.settings).value(), before.value());
    EXPECT_TRUE(service_->requests().empty());
}

}  // namespace
}  // namespace korvanta::contributions
