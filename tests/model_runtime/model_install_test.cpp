/*
 * Runs whole model installs against a fake Ollama server and command-line doubles, and checks the
 * result, the progress events and the registry of running installs. pull_ollama_model probes the
 * API addresses in order, streams the download from the one that answers or falls back to the
 * command line, and closes with one "ok" or "erreur" event. The registry is shared by installs and
 * cancels: it refuses a second install on the same route, lets a cancel find the running one, and
 * must be empty afterwards. A cancel comes from inside an event hook or from another thread, so
 * events also set the timing of the tests.
 */
#include "model_runtime/model_install.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "doubles/fake_ollama.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_connections.hpp"
#include "support/test_support.hpp"

namespace {

using namespace korvanta::model_runtime;
using namespace std::chrono_literals;
using korvanta::test::FakeApp;
using korvanta::test::refusal_of;
using korvanta::testing::FakeOllama;

const std::string kInstallBin = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin";

// The payload without its model name. The defaults describe a progress event, so expected lists
// spell out the two flags only for the closing one, and the defaulted comparison lets whole lists
// be compared.
struct Event {
    std::string stream;
    std::string message;
    bool done = false;
    bool success = false;
    bool operator==(const Event&) const = default;
};

// Checks the event name and the model of every record while converting it, so it only suits tests
// that install qwen3:8b. The order of emission is kept.
std::vector<Event> install_events(FakeApp& app) {
    std::vector<Event> out;
    for (const auto& [name, payload] : app.recorded().events()) {
        EXPECT_EQ(name, "ollama-install-progress");
        EXPECT_EQ(payload["model"], "qwen3:8b");
        out.push_back({payload["stream"], payload["message"], payload["done"], payload["success"]});
    }
    return out;
}

// An application whose events also go to a hook (called outside any lock
// of the install).
class HookedApp : public FakeApp {
public:
    // Stands between the install and the recorder. The hook runs on the thread that emits, before
    // emit returns, so a test can act at an exact point of the install.
    class Events : public korvanta::core::EventEmitter {
    public:
        explicit Events(korvanta::core::EventEmitter& inner) : inner_(inner) {}
        void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
            // Recording comes first: events that the hook causes, such as the alert of a cancel,
            // then stand after the message that set it off.
            inner_.emit(event, payload);
            // Calling an empty std::function throws, and tests may leave the hook unset.
            if (hook) hook(payload["message"].get<std::string>());
        }
        std::function<void(const std::string&)> hook;

    private:
        korvanta::core::EventEmitter& inner_;
    };
    // The base class is built before this member, so the recorder already exists when its
    // reference is taken.
    Events hooked{recorded()};
    korvanta::core::EventEmitter& events() override { return hooked; }
};

// An address where nothing listens.
std::string closed_base() {
    // The server takes a free port and is destroyed on return, after its address has been copied.
    // A connection to that port is then refused at once, which is what moves an install on to the
    // next route.
    FakeOllama stopped;
    return stopped.base_url();
}

// Sets or replaces an environment variable for one test.
class EnvValue {
public:
    EnvValue(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. An
        // unset variable leaves saved_ empty, so the destructor can tell it from one set to an
        // empty string and remove it again.
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvValue() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// The order of the addresses is the order in which they are tried. The programs point to the
// doubles even in tests of the API, so that an unexpected fallback does not start a real Ollama.
PullRoutes routes_to(std::vector<std::string> bases) {
    PullRoutes routes;
    routes.api_bases = std::move(bases);
    routes.endpoints.ollama_program = kInstallBin + "/ollama";
    routes.endpoints.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    routes.endpoints.wsl_is_host = false;
    return routes;
}

// The third field chooses the runtime; left empty, it means the API first and then the local
// command line.
const InstallModelRequest kRequest{"qwen3:8b", {}, {}};
// First event of the API route, sent after the version probe and before the pull request.
// CancelAndTimeLimit relies on that moment to cancel before the download begins.
const std::string kConnected = "Serveur Ollama local connecté · téléchargement via API";

TEST(ModelInstall, ApiRouteEventsAndRecord) {
    korvanta::test::TempDir dir;
    // The command-line doubles write their log here. Its absence at the end of the test proves
    // that no command was run while the API answered.
    EnvValue log("KVH_FAKE_LOG", dir.file("cli.log").string());
    FakeOllama server;
    FakeApp app;
    ActiveInstalls registry;
    auto result =
        pull_ollama_model(app, registry, InstallModelRequest{" qwen3:8b ", 30, {}}, routes_to({server.base_url(), closed_base()}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->model, "qwen3:8b");
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->output_preview, "Installation terminée via API Ollama.");
    EXPECT_EQ(result->error, std::nullopt);
    EXPECT_GT(result->created_at_ms, 0u);
    // The full list is compared, so an extra, missing or repeated event fails. The percentage is
    // written with a no-break space, and only the last event carries the two flags.
    EXPECT_EQ(install_events(app), (std::vector<Event>{{"ollama", kConnected},
                                                       {"ollama", "pulling manifest"},
                                                       {"ollama", "pulling 2bada8a7 · 45\u00a0%"},
                                                       {"ollama", "verifying sha256 digest"},
                                                       {"ollama", "writing manifest"},
                                                       {"ollama", "success"},
                                                       {"ok", "Installation terminée.", true, true}}));
    EXPECT_TRUE(registry.installs.empty());
    EXPECT_EQ(server.pulled(), std::vector<std::string>{"qwen3:8b"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("cli.log")));
}

// Which endpoint answers decides the route: the next one only when the
// version probe could not connect, the command line when none could.
TEST(ModelInstall, EndpointOrderAndFallback) {
    FakeOllama v6(0, "::1");
    FakeApp app;
    ActiveInstalls registry;
    auto via_v6 = pull_ollama_model(app, registry, kRequest, routes_to({closed_base(), v6.base_url()}));
    ASSERT_TRUE(via_v6) << via_v6.error();
    EXPECT_TRUE(via_v6->success);
    EXPECT_EQ(v6.pulled(), std::vector<std::string>{"qwen3:8b"});
    EXPECT_EQ(install_events(app).front(), (Event{"ollama", kConnected}));

    // An HTTP 500 is an answer, so the server was reached and the install ends there. The second
    // server must receive no request, and since the probe failed, the closing event is the only
    // one, without the "connected" line.
    FakeOllama refusing;
    refusing.reply("GET", "/api/version", {500, R"({"error":"server busy"})"});
    FakeOllama second(0, "::1");
    FakeApp failed_app;
    auto failed =
        pull_ollama_model(failed_app, registry, kRequest, routes_to({refusing.base_url(), second.base_url()}));
    // An install that started and failed is still a value, with success at false. The error side
    // of the expected is kept for requests refused before they start, as in RefusalsSendNothing.
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_FALSE(failed->success);
    EXPECT_EQ(failed->error, "Sonde Ollama refusée (HTTP 500) : server busy");
    EXPECT_EQ(failed->output_preview, "");
    EXPECT_EQ(install_events(failed_app), (std::vector<Event>{{"erreur", "Sonde Ollama refusée (HTTP 500) : server busy", true, false}}));
    EXPECT_TRUE(second.requests().empty());

    FakeApp cli_app;
    auto cli = pull_ollama_model(cli_app, registry, kRequest, routes_to({closed_base(), closed_base()}));
    ASSERT_TRUE(cli) << cli.error();
    EXPECT_TRUE(cli->success);
    const auto events = install_events(cli_app);
    EXPECT_EQ(events.front(), (Event{"cmd", "ollama pull qwen3:8b"}));
    EXPECT_EQ(events.back(), (Event{"ok", "Installation terminée.", true, true}));
    EXPECT_TRUE(registry.installs.empty());
}

// A failed install says why in its result and its closing event: a French
// sentence, then the peer's own message; by the command line too, and when
// the command says nothing the sentence says so.
TEST(ModelInstall, FailuresSayWhyWithThePeersMessage) {
    // The error arrives as a line within the stream, after a normal status line, so it must be
    // caught while reading and not from the HTTP status.
    FakeOllama server;
    server.set_pull_lines({R"({"status":"pulling manifest"})",
                           R"({"error":"pull model manifest: file does not exist"})"});
    FakeApp app;
    ActiveInstalls registry;
    auto api = pull_ollama_model(app, registry, kRequest, routes_to({server.base_url()}));
    ASSERT_TRUE(api) << api.error();
    EXPECT_FALSE(api->success);
    const std::string refused = "Ollama a refusé le téléchargement : pull model manifest: file does not exist";
    EXPECT_EQ(api->error, refused);
    EXPECT_EQ(install_events(app).back(), (Event{"erreur", refused, true, false}));

    for (const auto& [mode, reason] : std::vector<std::pair<std::string, std::string>>{
             {"fail", "La commande ollama pull a échoué (code 1) : Error: pull model manifest: file does not exist"},
             {"quiet-fail", "La commande ollama pull a échoué (code 1) sans message."}}) {
        // Scoped to the loop body, so each round gets its own mode and the variable is restored
        // before the next one. The new FakeApp keeps the last event of one round apart from the
        // other's.
        EnvValue pull("KVH_FAKE_PULL", mode);
        FakeApp cli_app;
        auto cli = pull_ollama_model(cli_app, registry, kRequest, routes_to({closed_base()}));
        ASSERT_TRUE(cli) << cli.error();
        EXPECT_FALSE(cli->success) << mode;
        EXPECT_EQ(cli->error, reason) << mode;
        EXPECT_EQ(install_events(cli_app).back(), (Event{"erreur", reason, true, false})) << mode;
    }
}

TEST(ModelInstall, RefusalsSendNothing) {
    FakeApp app;
    ActiveInstalls registry;
    // The name is checked before any address is tried: all of them are closed here, and an
    // accepted name would go on to the command line and emit events. The names are a blank one,
    // one with an inner space and one of 181 characters.
    for (const auto& [name, message] :
         std::vector<std::pair<std::string, std::string>>{{"  ", "Modèle Ollama requis."},
                                                          {"qwen3 8b", "Nom de modèle Ollama invalide."},
                                                          {std::string(181, 'a'), "Nom de modèle trop long."}}) {
        auto refused = pull_ollama_model(app, registry, InstallModelRequest{name, {}, {}}, routes_to({closed_base()}));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), message);
    }
    // With a poisoned registry even a valid request is refused, since the registry can no longer
    // tell whether the model is already being installed.
    registry.poisoned = true;
    EXPECT_EQ(refusal_of(pull_ollama_model(app, registry, kRequest, routes_to({closed_base()}))),
              "Registre d'installation indisponible.");
    EXPECT_TRUE(app.recorded().events().empty());
}

// Two installs of one model: the second on the same route is refused, the
// one on the other route runs.
TEST(ModelInstall, TwoInstallsOfOneModel) {
    // The doubles come first in PATH, so a program looked up by name resolves to them, while the
    // system's own commands stay within reach.
    EnvValue path("PATH", kInstallBin + ":" + std::getenv("PATH"));
    FakeOllama server;
    // Streams for a minute: still under way when the test cancels it.
    server.set_pull_lines(std::vector<std::string>(100, R"({"status":"pulling 1"})"), 600ms);
    HookedApp app;
    ActiveInstalls registry;
    // Atomic because the hook sets it on the install's thread while the test's thread polls it.
    // Waiting for a line of the stream guarantees that the first install is registered before the
    // second one starts.
    std::atomic<bool> streaming{false};
    app.hooked.hook = [&](const std::string& message) {
        if (message == "pulling 1") streaming = true;
    };
    std::optional<std::expected<InstallModelResult, std::string>> first;
    // The thread writes "first" and the test reads it only after join(), which makes the access
    // ordered without a lock.
    std::thread running([&] { first = pull_ollama_model(app, registry, kRequest, routes_to({server.base_url()})); });
    while (!streaming) std::this_thread::sleep_for(10ms);

    FakeApp other;
    auto twice = pull_ollama_model(other, registry, kRequest, routes_to({server.base_url()}));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Téléchargement déjà en cours pour ce modèle.");
    EXPECT_TRUE(other.recorded().events().empty());

    // " WSL " is trimmed and its case ignored. This install runs to its end while the first still
    // streams, so the registry must tell entries apart by route as well as by model.
    FakeApp wsl_app;
    auto in_wsl = pull_ollama_model(wsl_app, registry, InstallModelRequest{"qwen3:8b", {}, " WSL "}, routes_to({server.base_url()}));
    ASSERT_TRUE(in_wsl) << in_wsl.error();
    EXPECT_TRUE(in_wsl->success) << in_wsl->error.value_or("");
    EXPECT_EQ(install_events(wsl_app).front(), (Event{"cmd", "ollama-wsl pull qwen3:8b"}));

    // Ends the stream, which would otherwise go on for the rest of its minute. Only the API
    // install is left under this name, as the WSL one has finished.
    ASSERT_TRUE(cancel_ollama_install(app, registry, "qwen3:8b")->cancelled);
    running.join();
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->error, "Installation annulée. État du serveur à vérifier.");
    EXPECT_TRUE(registry.installs.empty());
}

// A cancel before the pull request, during the stream and after the
// success; the time limit of an attempt.
TEST(ModelInstall, CancelAndTimeLimit) {
    const std::string cancelled = "Installation annulée. État du serveur à vérifier.";
    const std::string alert = "Annulation demandée ; arrêt en cours, état du serveur à vérifier.";
    struct Case {
        const char* name;
        std::string cancel_on;  // the progress message that triggers the cancel
        bool slow;
        std::optional<std::chrono::milliseconds> limit;
        bool success;
        std::optional<std::string> error;
    };
    // The third case cancels on the last line of the stream: the cancel is accepted and its alert
    // is sent, but the model is already there, so the install still ends as a success with no
    // error.
    const std::vector<Case> cases = {
        {"before the pull request", kConnected, false, std::nullopt, false, cancelled},
        {"during the stream", "pulling 1", true, std::nullopt, false, cancelled},
        {"after the success", "success", false, std::nullopt, true, std::nullopt},
        {"time limit", "", true, 1s, false, "Temps limite du téléchargement Ollama atteint."},
    };
    for (const auto& c : cases) {
        FakeOllama server;
        if (c.slow) {
            // Read to its end, the stream would take 30 s.
            std::vector<std::string> lines(100, R"({"status":"pulling 1"})");
            lines.push_back(R"({"status":"success"})");
            server.set_pull_lines(lines, 300ms);
        }
        FakeOllama second(0, "::1");
        HookedApp app;
        ActiveInstalls registry;
        std::optional<std::chrono::steady_clock::time_point> cancelled_at;
        app.hooked.hook = [&](const std::string& message) {
            // "pulling 1" comes many times, so the time of the first cancel also serves as a
            // guard. It is set before the call, so an event sent by the cancel itself cannot start
            // another one.
            if (c.cancel_on.empty() || message != c.cancel_on || cancelled_at) return;
            cancelled_at = std::chrono::steady_clock::now();
            ASSERT_TRUE(cancel_ollama_install(app, registry, "qwen3:8b")->cancelled);
        };
        auto routes = routes_to({server.base_url(), second.base_url()});
        routes.api_limit = c.limit;
        const auto started = std::chrono::steady_clock::now();
        auto result = pull_ollama_model(app, registry, kRequest, routes);
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(result->success, c.success) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
        if (!c.success) {
            EXPECT_EQ(result->output_preview, "") << c.name;
        }
        const auto events = install_events(app);
        if (c.success) {
            EXPECT_EQ(events.back(), (Event{"ok", "Installation terminée.", true, true})) << c.name;
        } else {
            EXPECT_EQ(events.back(), (Event{"erreur", *c.error, true, false})) << c.name;
        }
        if (!c.cancel_on.empty()) {
            // The place of the alert among the progress events is not fixed, so it is searched for
            // in the whole list.
            EXPECT_NE(std::find(events.begin(), events.end(), Event{"alerte", alert}), events.end()) << c.name;
            ASSERT_TRUE(cancelled_at) << c.name;
            // 20 seconds lie well below the 30 that the slow stream lasts, so the install must
            // have stopped reading early; the margin leaves room for a loaded machine.
            EXPECT_LT(std::chrono::steady_clock::now() - *cancelled_at, 20s) << c.name;
        } else {
            EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
        }
        if (c.slow) {
            // The stream's connection was closed, not read to its end (which
            // takes 30 s): seen where the install acts, its own connection
            // closing, since the runtime may not notice a client gone.
            EXPECT_TRUE(korvanta::test::wait_until([&] { return korvanta::test::connections_to(server.port()) == 0; }))
                << c.name << ": waited for the install to close its connection to the runtime; still open: "
                << korvanta::test::connections_to(server.port())
                << ", streams the runtime saw abandoned: " << server.abandoned_streams();
            // At most one stream may be left behind: a second would mean that the pull was sent
            // again after the cancel or the time limit.
            EXPECT_LT(server.abandoned_streams(), 2) << c.name;
        }
        // Neither a cancel nor the time limit counts as an unreachable server, so the install must
        // not move on to the second address and start the download over.
        EXPECT_TRUE(second.requests().empty()) << c.name;
        EXPECT_TRUE(registry.installs.empty()) << c.name;
    }
}

}  // namespace
