#include "model_runtime/model_removal.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/http_client.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "doubles/fake_ollama.hpp"
#include "doubles/raw_peer.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/french_text.hpp"

namespace {

using namespace korvanta::model_runtime;
using namespace std::chrono_literals;
using korvanta::test::FakeApp;
using korvanta::test::refusal_of;
using korvanta::testing::FakeOllama;
using nlohmann::json;

const std::string kRemovalBin = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin";

// One progress event as a plain value, so that whole sequences compare with ==. The false defaults
// let a step that is not the last be written with its first two fields.
struct Step {
    std::string stream;
    std::string message;
    bool done = false;
    bool success = false;
    bool operator==(const Step&) const = default;
};

// Keeps the order in which the events were recorded; the tests rely on it when they compare whole
// sequences or look at the last step.
std::vector<Step> removal_steps(FakeApp& app) {
    std::vector<Step> out;
    for (const auto& [name, payload] : app.recorded().events()) {
        // EXPECT and not ASSERT: a fatal assertion needs a function returning void.
        EXPECT_EQ(name, "ollama-install-progress");
        out.push_back({payload["stream"], payload["message"], payload["done"], payload["success"]});
    }
    return out;
}

// The URL is copied out before the fake is destroyed, so the caller gets a well-formed address
// whose port has just stopped listening.
std::string no_server_base() {
    FakeOllama stopped;
    return stopped.base_url();
}

// The order of the bases matters: the deletion goes to the second when the first refuses the
// connection.
PullRoutes removal_routes(std::vector<std::string> bases) {
    PullRoutes routes;
    routes.api_bases = std::move(bases);
    routes.endpoints.ollama_program = kRemovalBin + "/ollama";
    routes.endpoints.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    routes.endpoints.wsl_is_host = false;
    return routes;
}

// The fake's PATH for the command line inside the WSL stand-in.
class RemovalPath {
public:
    // The old value is copied in the initializer, before setenv runs, because setenv may
    // invalidate the pointer that getenv returned.
    RemovalPath() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
        ::setenv("PATH", (kRemovalBin + ":" + saved_).c_str(), 1);
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT;
    // PATH belongs to the whole process, later tests included.
    ~RemovalPath() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// A given limit is clamped to 10 to 600 seconds, and the default of 120 applies only when none is
// given. So 0 counts as given and becomes 10, 300 passes unchanged, and 601 becomes 600.
TEST(ModelRemoval, TimeLimitAndStatusTexts) {
    EXPECT_EQ(removal_time_limit(std::nullopt), 120s);
    for (std::uint64_t given : {0u, 5u, 10u}) EXPECT_EQ(removal_time_limit(given), 10s);
    EXPECT_EQ(removal_time_limit(300), 300s);
    for (std::uint64_t given : {601ull, 100000ull}) EXPECT_EQ(removal_time_limit(given), 600s);
    EXPECT_EQ(korvanta::core::http_status_text(500), "500 Internal Server Error");
    EXPECT_EQ(korvanta::core::http_status_text(409), "409 Conflict");
    // A code without a registered reason phrase still yields a text, which the "odd status" case
    // below depends on.
    EXPECT_EQ(korvanta::core::http_status_text(599), "599 <unknown status code>");
}

// Natively over the API, for each answer of the server.
TEST(ModelRemoval, ApiAnswers) {
    const std::vector<Step> removed = {{"cmd", "API Ollama : suppression"}, {"ok", "Modèle supprimé.", true, true}};
    // The last step says only that the removal failed; the reason travels in the result's error
    // and output_preview.
    const std::vector<Step> refused = {{"cmd", "API Ollama : suppression"},
                                       {"erreur", "Suppression incomplète.", true, false}};
    struct Case {
        const char* name;
        std::optional<FakeOllama::Reply> reply;  // in place of the built-in /api/delete
        bool success;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"listed model", std::nullopt, true, "qwen3:8b supprimé via API Ollama."},
        {"absent model", FakeOllama::Reply{404, R"({"error":"model not found"})"}, false,
         "qwen3:8b est absent de ce serveur Ollama."},
        {"server error", FakeOllama::Reply{500, R"({"error":"boom"})"}, false,
         "Suppression refusée par Ollama: HTTP 500 Internal Server Error"},
        {"odd status", FakeOllama::Reply{599, ""}, false,
         "Suppression refusée par Ollama: HTTP 599 <unknown status code>"},
    };
    for (const auto& c : cases) {
        // A new server and a new app per case, so that the recorded requests and events belong to
        // this one call.
        FakeOllama server;
        server.set_models(json::parse(R"([{"name":"qwen3:8b","size":1000}])"));
        if (c.reply) server.reply("DELETE", "/api/delete", *c.reply);
        FakeApp app;
        // The spaces around the name are deliberate: the result and the request body below must
        // both hold the trimmed name.
        auto result =
            delete_ollama_model(app, InstallModelRequest{" qwen3:8b ", 0, {}}, removal_routes({server.base_url()}));
        // A refusal by the server is still a result, with success false. The error side is left to
        // calls such as those with an invalid name.
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(result->model, "qwen3:8b");
        EXPECT_EQ(result->success, c.success) << c.name;
        EXPECT_EQ(result->output_preview, c.text) << c.name;
        EXPECT_EQ(result->error, c.success ? std::nullopt : std::optional<std::string>(c.text)) << c.name;
        EXPECT_EQ(removal_steps(app), c.success ? removed : refused) << c.name;
        // Exactly one request, whatever the status: no listing beforehand, no retry after a
        // failure.
        EXPECT_EQ(server.requests(), std::vector<std::string>{"DELETE /api/delete"}) << c.name;
        EXPECT_EQ(server.request_bodies(), std::vector<std::string>{R"({"model":"qwen3:8b"})"}) << c.name;
    }
}

// The IPv6 loopback when 127.0.0.1 refuses; the command line when neither
// answers, or at once for the Ollama inside WSL; a slow server is no
// reason to fall back.
TEST(ModelRemoval, RoutesAndFallbacks) {
    RemovalPath path;
    // This server stays up to the end of the test, and its request count is checked again there.
    FakeOllama v6(0, "::1");
    v6.set_models(json::parse(R"([{"name":"qwen3:8b"}])"));
    FakeApp app;
    auto via_v6 = delete_ollama_model(app, InstallModelRequest{"qwen3:8b", {}, {}},
                                      removal_routes({no_server_base(), v6.base_url()}));
    ASSERT_TRUE(via_v6) << via_v6.error();
    EXPECT_TRUE(via_v6->success);
    // at(0) throws if no request arrived, which the test framework reports as a failure.
    EXPECT_EQ(json::parse(v6.request_bodies().at(0)), json({{"model", "qwen3:8b"}}));

    struct Case {
        const char* runtime;
        std::string command_line;
    };
    // The null runtime reaches the command line because both addresses are dead. " WSL " reaches
    // it by choice, and its spaces and capitals must not matter.
    for (const Case& c : {Case{nullptr, "ollama rm qwen3:8b"}, Case{" WSL ", "ollama-wsl rm qwen3:8b"}}) {
        FakeOllama listening;
        FakeApp cli_app;
        // The WSL case is given a server that would answer, so the absence of requests further
        // down proves that the API was not tried.
        const auto bases = c.runtime ? std::vector<std::string>{listening.base_url()}
                                     : std::vector<std::string>{no_server_base(), no_server_base()};
        auto cli = delete_ollama_model(
            cli_app,
            InstallModelRequest{"qwen3:8b", {}, c.runtime ? std::optional<std::string>(c.runtime) : std::nullopt},
            removal_routes(bases));
        ASSERT_TRUE(cli) << cli.error();
        EXPECT_TRUE(cli->success) << c.command_line << ": " << cli->error.value_or("");
        const auto steps = removal_steps(cli_app);
        // A search, not a full comparison, since other steps may come before the command line.
        EXPECT_NE(std::find(steps.begin(), steps.end(), Step{"cmd", c.command_line}), steps.end()) << c.command_line;
        EXPECT_EQ(steps.back(), (Step{"ok", "Modèle supprimé.", true, true}));
        EXPECT_TRUE(listening.requests().empty());
    }

    // A server that accepts the connection and closes it unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the thread and the call, so a connection is queued even if accept
    // has not run yet.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread closer([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer >= 0) ::close(peer);
    });
    FakeApp dropped_app;
    // The second address would answer. Success here would mean that the deletion moved on after a
    // connection that was accepted and then dropped.
    auto dropped = delete_ollama_model(
        dropped_app, InstallModelRequest{"qwen3:8b", {}, {}},
        removal_routes({"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), v6.base_url()}));
    // Joined before the close, because the thread still uses the listening descriptor in accept.
    closer.join();
    ::close(listener);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->success);
    // Only the start is fixed; what follows depends on how the connection broke.
    EXPECT_TRUE(dropped->error->starts_with("Suppression Ollama indisponible: ")) << *dropped->error;
    EXPECT_EQ(removal_steps(dropped_app).back(), (Step{"erreur", "Suppression incomplète.", true, false}));

    FakeApp refused_app;
    // An inner space and a quote, which trimming cannot remove: the name is refused before an
    // event is emitted or a request is sent.
    for (const char* name : {"qwen3 8b", "qwen'3"}) {
        EXPECT_EQ(refusal_of(delete_ollama_model(refused_app, InstallModelRequest{name, {}, {}},
                                                 removal_routes({v6.base_url()}))),
                  "Nom de modèle Ollama invalide.");
    }
    EXPECT_TRUE(refused_app.recorded().events().empty());
    // The one request is the first deletion of this test, so neither the dropped call nor the
    // refused names reached this server.
    EXPECT_EQ(v6.requests().size(), 1u);
}

// The unload natively and through curl in the WSL stand-in.
TEST(ModelUnload, AnswersNativelyAndInWsl) {
    struct Case {
        const char* name;
        std::optional<FakeOllama::Reply> reply;  // in place of the built-in /api/generate
        std::string native;                      // the failure, empty for success
        std::string wsl;
    };
    // On a 404 the native path can quote the status, while the WSL message knows only that there
    // was an HTTP error. With a 200, both paths read the body and can repeat Ollama's own error.
    const std::vector<Case> cases = {
        {"unloaded", std::nullopt, "", ""},
        {"status 404", FakeOllama::Reply{404, R"({"error":"model not found"})"},
         "ollama a refusé le déchargement (HTTP 404).",
         "Ollama WSL a refusé le déchargement: « 127.0.0.1 » répond par une erreur HTTP."},
        {"refused in the answer", FakeOllama::Reply{200, R"({"error":"busy"})"},
         "Ollama a refusé le déchargement: busy", "Ollama WSL a refusé le déchargement: busy"},
        {"not JSON", FakeOllama::Reply{200, "oops"},
         "Réponse de déchargement illisible: ", "Réponse de déchargement WSL illisible: "},
    };
    // An empty prompt with keep_alive 0 is how Ollama's API is asked to unload a model without
    // generating text.
    const json body = {{"model", "qwen3:8b"}, {"prompt", ""}, {"stream", false}, {"keep_alive", 0}};
    for (const auto& c : cases) {
        FakeOllama server;
        if (c.reply) server.reply("POST", "/api/generate", *c.reply);
        Endpoints endpoints;
        // Both addresses lead to the same server, which therefore collects the native request and
        // the one sent by curl.
        endpoints.api_base_url = endpoints.wsl_api_base_url = server.base_url();
        endpoints.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
        for (const std::optional<std::string>& runtime :
             {std::optional<std::string>(), std::optional<std::string>("wsl")}) {
            const std::string& expected = runtime ? c.wsl : c.native;
            auto unloaded = unload_ollama_model(" qwen3:8b ", runtime, endpoints);
            // Success needs its own branch: starts_with is true for an empty prefix and would
            // accept any error.
            if (expected.empty()) {
                ASSERT_TRUE(unloaded) << c.name << ": " << unloaded.error();
                EXPECT_EQ(unloaded->dump(), R"({"model":"qwen3:8b","unloaded":true})");
            } else {
                ASSERT_FALSE(unloaded) << c.name;
                // A prefix is enough, because the unreadable cases end with the details of the
                // parse error.
                EXPECT_TRUE(unloaded.error().starts_with(expected)) << c.name << ": " << unloaded.error();
            }
        }
        const auto bodies = server.request_bodies();
        // One request per path; a third would mean a retry.
        ASSERT_EQ(bodies.size(), 2u) << c.name;
        for (const auto& sent : bodies) EXPECT_TRUE(json::parse(sent) == body) << sent;
    }

    Endpoints nothing;
    nothing.api_base_url = nothing.wsl_api_base_url = no_server_base();
    nothing.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    EXPECT_EQ(refusal_of(unload_ollama_model("qwen3:8b", std::nullopt, nothing)),
              "ollama ne répond pas au déchargement.");
    // The runtime " Ubuntu " takes the WSL path too, as the wording of the answer shows.
    EXPECT_EQ(refusal_of(unload_ollama_model("qwen3:8b", " Ubuntu ", nothing)),
              "Ollama WSL ne répond pas au déchargement: « 127.0.0.1 » refuse la connexion ou reste hors d'atteinte.");
    auto no_wsl = nothing;
    // Here the program itself cannot start, so there is no curl exit status to explain and the
    // sentence ends without a cause.
    no_wsl.wsl_program = "/nonexistent/wsl.exe";
    EXPECT_EQ(refusal_of(unload_ollama_model("qwen3:8b", "wsl", no_wsl)), "Ollama WSL ne répond pas au déchargement.");
    // The address is dead as well, so getting the message about the name shows that the name is
    // checked first.
    EXPECT_EQ(refusal_of(unload_ollama_model("qwen'3", "wsl", nothing)), "Nom de modèle Ollama invalide.");
    EXPECT_EQ(refusal_of(unload_ollama_model("", std::nullopt, nothing)), "Modèle Ollama requis.");
}

// The unload through the real curl in the WSL stand-in, against peers that
// fail in each way curl can (no size cap on this call): why, in French,
// after the call's own words, and none of curl's.
TEST(ModelUnload, CurlFailuresOfTheLoopback) {
    for (const korvanta::testing::CurlFaultScene& scene : korvanta::testing::curl_fault_scenes(false)) {
        // The runner's 12 s limit comes before curl's 30 s: no exit status.
        if (scene.kind == korvanta::testing::CurlFaultScene::Kind::silent) continue;
        SCOPED_TRACE(scene.name);
        std::string expected;
        // Curl's exit codes: 7 is no connection, 18 a partial body, 52 an empty reply, 56 a
        // receive error, 35 a failed TLS handshake, 22 an HTTP error under -f. The three kinds of
        // cut connection share one sentence.
        switch (scene.exit_status) {
            case 7: expected = ": « 127.0.0.1 » refuse la connexion ou reste hors d'atteinte."; break;
            case 18:
            case 52:
            case 56: expected = ": la connexion avec « 127.0.0.1 » est coupée avant la fin de la réponse."; break;
            case 35:
                expected = ": la connexion sécurisée avec « 127.0.0.1 » échoue : certificat ou négociation refusés.";
                break;
            case 22: break;
            // A scene with another exit status stops the test here until its French text is added.
            default: FAIL() << scene.exit_status;
        }
        // Status 22 means that the server did answer, so the whole sentence changes from "does not
        // answer" to "refused".
        expected = scene.exit_status == 22
                       ? "Ollama WSL a refusé le déchargement: « 127.0.0.1 » répond par une erreur HTTP."
                       : "Ollama WSL ne répond pas au déchargement" + expected;
        // The peer must outlive the call, so it is declared in the loop body ahead of the
        // endpoints that hold its address.
        const korvanta::testing::CurlFaultPeer peer(scene);
        Endpoints endpoints;
        endpoints.wsl_api_base_url = peer.base_url();
        endpoints.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
        const auto unloaded = unload_ollama_model("qwen3:8b", "wsl", endpoints);
        ASSERT_FALSE(unloaded);
        EXPECT_EQ(unloaded.error(), expected);
        korvanta::test::expect_no_curl_text(unloaded.error(), scene.name);
    }
}

}  // namespace
