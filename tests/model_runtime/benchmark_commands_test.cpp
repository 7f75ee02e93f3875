/*
 * Runs benchmark_ollama, cancel_ollama_install and chat_ollama against a FakeOllama server, then
 * checks both the answer returned and the requests the server recorded. A server is primed by
 * installed_model before the call, and a test that needs a slow or stalled answer replaces the
 * chat route afterwards. The benchmark also goes through a FakeApp, whose dialog answers must be
 * queued before the call because it asks for consent while running; the chat takes no app and asks
 * nothing. The stop test runs the benchmark on a second thread so that the cancel can reach it
 * midway.
 */
#include "model_runtime/benchmark_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "doubles/fake_ollama.hpp"
#include "model_runtime/pass_settings.hpp"
#include "model_runtime/install_operations.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_connections.hpp"
#include "support/test_support.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::test::FakeApp;
using korvanta::testing::FakeOllama;
using nlohmann::json;
using namespace std::chrono_literals;
using korvanta::test::refusal_of;

// Given as docker_program in the settings, so the Docker route runs this test program in place of
// the real docker command.
const std::string kDockerDouble = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin/docker";

// An Ollama with the model installed that answers at 11 tokens per second.
void installed_model(FakeOllama& server) {
    // The name must match the one requested: cases that ask for another model, such as llama3:8b,
    // rely on its absence from this list to be refused.
    server.set_models(json::parse(R"([{"name":"qwen3:8b","size":1000}])"));
    server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
    // The rate comes from the last two fields, the duration being in nanoseconds: 110 tokens over
    // 10,000,000,000 ns, or 10 s, gives 11 tokens per second.
    server.set_chat_reply(
        json::parse(R"({"message":{"content":"Réponse"},"done":true,"eval_count":110,"eval_duration":10000000000})"));
}

// Looks for the show and chat requests alone. Other requests, such as one listing the installed
// models, do not count, so a refusal may follow a look at the server as long as no model was put
// to work.
bool asked_ollama_to_generate(const FakeOllama& server) {
    for (const std::string& request : server.requests()) {
        if (request == "POST /api/show" || request == "POST /api/chat") return true;
    }
    return false;
}

TEST(BenchmarkCommand, ChecksAndConsentBeforeMeasuring) {
    // `dialogs` is the number of confirmations asked for, whatever came of them; an empty `error`
    // means the benchmark must run and return a result.
    struct Case {
        const char* name;
        std::function<void(BenchmarkRequest&, FakeApp&)> setup;
        std::optional<std::string> error;
        std::size_t dialogs;
    };
    // The rows follow the order of the checks: name, installed model and main window are refused
    // with no dialog shown, while a refusal or a failed dialog counts as one. The "dialog failed"
    // row queues no answer, which is what makes the dialog fail. The "wsl" row fails although the
    // model is listed, because the settings point the native address at this server.
    const std::vector<Case> cases = {
        {"invalid name", [](BenchmarkRequest& r, FakeApp&) { r.model = "-rm"; }, "Nom de modèle Ollama invalide.", 0},
        {"not installed", [](BenchmarkRequest& r, FakeApp&) { r.model = "llama3:8b"; }, std::string(kModelNotConfirmed),
         0},
        {"installed natively only", [](BenchmarkRequest& r, FakeApp&) { r.runtime = "wsl"; },
         std::string(kModelNotConfirmed), 0},
        {"refused", [](BenchmarkRequest&, FakeApp& app) { app.scripted().confirms.push_back(false); },
         "benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système", 1},
        {"no main window", [](BenchmarkRequest&, FakeApp& app) { app.main_window = false; },
         "Fenêtre native Korvanta indisponible.", 0},
        {"dialog failed", [](BenchmarkRequest&, FakeApp&) {},
         "Dialogue système Korvanta interrompu : no scripted answer", 1},
        {"confirmed", [](BenchmarkRequest&, FakeApp& app) { app.scripted().confirms.push_back(true); }, std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        FakeOllama server;
        installed_model(server);
        FakeApp app;
        BenchmarkRequest request;
        request.model = "qwen3:8b";
        // Below the floor of 5 seconds, so the dialog text checked further down must announce 5
        // and not 3.
        request.timeout_seconds = 3;
        // Runs after the defaults are set, so a row changes just the members it names.
        c.setup(request, app);
        auto result = benchmark_ollama(app, request, korvanta::testing::pass_settings(server.base_url()));
        EXPECT_EQ(app.scripted().asked.size(), c.dialogs) << c.name;
        if (c.error) {
            // Reading error() on a result that holds a value is not allowed; an unexpected success
            // becomes the text "a result" and fails the comparison with a readable message.
            EXPECT_EQ(result ? std::string("a result") : result.error().message, *c.error) << c.name;
            EXPECT_FALSE(asked_ollama_to_generate(server)) << c.name;
            continue;
        }
        // The streamed part is evaluated on failure alone, so error() is not read when there is a
        // result.
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        // One run and not three: at 11 tokens per second the model counts as slow and is measured
        // a single time after its warm-up.
        EXPECT_EQ(result->measured_runs, (std::vector<double>{11})) << c.name;
        const korvanta::core::ConfirmationRequest& asked = app.scripted().asked.at(0);
        EXPECT_EQ(asked.title, "Autoriser le benchmark local");
        // The whole text is compared, since it is what the user consents to: it must show the
        // raised time limit and warn that loading may add up to 900 seconds.
        EXPECT_EQ(asked.message,
                  "Lancer maintenant ce benchmark local ?\n\nModèle : qwen3:8b\nRuntime : Ollama Linux\nMode : "
                  "automatique, accélération GPU si disponible\nDurée maximale : 5 secondes\nChargement du modèle : "
                  "jusqu'à 900 secondes avant la mesure, en plus de la durée maximale\nPrompt : court standard "
                  "Korvanta\n\nLe modèle doit déjà être installé. Cette commande ne télécharge rien et n'envoie rien "
                  "au cloud.\nLe test peut mobiliser fortement le CPU, le GPU et la mémoire pendant la mesure.");
        EXPECT_EQ(asked.ok_label, "Lancer le test");
        EXPECT_EQ(asked.cancel_label, "Annuler");
    }
}

// A stalled runtime: the page's stop (the model's install cancel) ends the
// benchmark under way, closes its stream and answers the stopped text; once
// it has ended, nothing is left to stop. Natively the stop is seen where it
// acts, the benchmark's connection to the runtime closing, whether the
// runtime drips its answer or has not begun it (a runtime that answers only
// later finds no one to write to, and no write of its fails).
TEST(BenchmarkCommand, AStopEndsTheRunUnderWay) {
    const struct {
        const char* name;
        bool in_wsl;
        bool answer_begun;
    } rows[] = {{"native", false, true}, {"native, answer not begun", false, false}, {"WSL", true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeOllama server;
        installed_model(server);
        std::mutex answer_mutex;
        std::condition_variable answer_wake;
        // Guarded by answer_mutex, as the server's handler reads it while the test thread sets it.
        // Where the answer has begun it starts true, so the handler goes straight to the drip.
        bool answer_released = row.answer_begun;
        const auto release_answer = [&] {
            {
                std::lock_guard lock(answer_mutex);
                answer_released = true;
            }
            answer_wake.notify_all();
        };
        server.route("POST", "/api/chat", [&](const httplib::Request&) {
            std::unique_lock lock(answer_mutex);
            // The 120 s bound exceeds the 60 s allowed for the stop below, so a stalled answer
            // cannot begin by itself and be mistaken for the effect of the stop.
            answer_wake.wait_for(lock, 120s, [&] { return answer_released; });
            return FakeOllama::dripped("{}", 6000, 100ms);  // ten minutes
        });
        FakeApp app;
        app.scripted().confirms.push_back(true);
        BenchmarkRequest request;
        request.model = "qwen3:8b";
        if (row.in_wsl) request.runtime = "wsl";
        // For WSL the native address is dead and the server sits in the second place, so a chat
        // request seen here must have come through the WSL route.
        auto settings = row.in_wsl ? korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url(),
                                                                      server.base_url())
                                   : korvanta::testing::pass_settings(server.base_url());
        // The task holds app, request and settings by reference. They are declared before the
        // future, whose destructor waits for the task, so they outlive it even when an assertion
        // leaves the loop body early.
        auto run = std::async(std::launch::async, [&] { return benchmark_ollama(app, request, settings); });
        // Stopping earlier could catch the benchmark in its checks or its dialog; the chat request
        // proves that generation is under way.
        ASSERT_TRUE(korvanta::test::wait_until([&] {
            const auto seen = server.requests();
            return std::find(seen.begin(), seen.end(), "POST /api/chat") != seen.end();
        })) << "waited for the benchmark's chat request";
        // The benchmark waits for its answer on its own connection.
        if (!row.in_wsl) ASSERT_EQ(korvanta::test::connections_to(server.port()), 1) << "the benchmark's connection to the runtime";

        // Empty, and not passed to the benchmark: a cancel that reports success must therefore
        // have found the running benchmark and not an install.
        ActiveInstalls registry;
        const auto asked = std::chrono::steady_clock::now();
        // The blanks around the name check that it is trimmed before being matched with the
        // running model.
        auto stop = cancel_ollama_install(app, registry, " qwen3:8b ");
        ASSERT_TRUE(stop) << stop.error();
        EXPECT_TRUE(stop->cancelled);
        EXPECT_EQ(stop->message, "Annulation demandée ; arrêt en cours, état du serveur à vérifier.");
        // Noted before the answer is released, so that the released answer cannot be what ended
        // the run. The release then comes before the assertion, so that a failure does not leave
        // the handler waiting.
        const bool answered_in_time = run.wait_for(60s) == std::future_status::ready;
        release_answer();
        ASSERT_TRUE(answered_in_time) << "waited 60 s for the stopped benchmark to answer";
        const auto answered = std::chrono::steady_clock::now() - asked;
        auto result = run.get();
        EXPECT_EQ(result ? std::string("a result") : result.error().message, kBenchmarkStoppedText);
        // Natively the transfer is aborted; inside WSL the curl child runs on
        // to its own limit, its outcome discarded.
        if (!row.in_wsl)
            EXPECT_TRUE(korvanta::test::wait_until([&] { return korvanta::test::connections_to(server.port()) == 0; }))
                << "waited for the stopped benchmark to close its connection to the runtime; still open: "
                << korvanta::test::connections_to(server.port())
                << ", streams the runtime saw abandoned: " << server.abandoned_streams();
        // No pass started after the stop.
        EXPECT_EQ(std::ranges::count(server.requests(), std::string("POST /api/chat")), 1);
        std::cerr << row.name << ": stop answered after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count() << " ms\n";

        // run.get() has returned, so the benchmark is over: the call still succeeds but reports
        // that nothing was cancelled.
        auto after = cancel_ollama_install(app, registry, "qwen3:8b");
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->cancelled);
    }
}

TEST(ChatCommand, OneFramedQuestion) {
    const std::string frame(kChatPromptFrame);
    std::string long_question;
    // Each "é" takes two bytes in UTF-8, which makes 5000 bytes. The expected cut at 4000 bytes
    // keeps 2000 whole letters and splits none, so the prompt remains valid text for JSON.
    for (int i = 0; i < 2500; ++i) long_question += "é";
    struct Case {
        const char* name;
        std::function<void(BenchmarkRequest&)> setup;
        std::optional<std::string> error;
        std::string sent_prompt;
    };
    const std::vector<Case> cases = {
        {"no question", [](BenchmarkRequest&) {}, std::string(kChatQuestionRequired), ""},
        {"blank question", [](BenchmarkRequest& r) { r.prompt = " \n\t "; }, std::string(kChatQuestionRequired), ""},
        {"invalid name", [](BenchmarkRequest& r) { r.model = ""; }, "Modèle Ollama requis.", ""},
        {"question trimmed", [](BenchmarkRequest& r) { r.prompt = "  Bonjour ?  "; }, std::nullopt,
         frame + "Bonjour ?"},
        {"long question cut", [&](BenchmarkRequest& r) { r.prompt = long_question; }, std::nullopt,
         frame + long_question.substr(0, 4000)},
        {"benchmark members ignored",
         [](BenchmarkRequest& r) {
             r.prompt = "Bonjour ?";
             // In a benchmark this protocol changes the answer length and long_context adds a
             // stage; here the request sent must be the same as without them.
             r.protocol = "korvanta.recommendation.v2";
             r.long_context = true;
         },
         std::nullopt, frame + "Bonjour ?"},
    };
    for (const Case& c : cases) {
        FakeOllama server;
        installed_model(server);
        BenchmarkRequest request;
        request.model = "qwen3:8b";
        c.setup(request);
        auto result = chat_ollama(request, korvanta::testing::pass_settings(server.base_url()));
        if (c.error) {
            EXPECT_EQ(result ? std::string("a result") : result.error().message, *c.error) << c.name;
            EXPECT_FALSE(asked_ollama_to_generate(server)) << c.name;
            continue;
        }
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(result->prompt, c.sent_prompt) << c.name;
        // No measured run, no warm-up time and a single chat request: the question is answered in
        // one pass, with nothing sent ahead to load the model.
        EXPECT_TRUE(result->measured_runs.empty()) << c.name;
        EXPECT_EQ(result->warmup_ms, 0u) << c.name;
        EXPECT_FALSE(result->long_context) << c.name;
        const auto requests = server.requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /api/chat"), 1) << c.name;
        // Requests and bodies are parallel lists, so the position of the chat request gives its
        // body.
        const json body = json::parse(
            server.request_bodies()[std::find(requests.begin(), requests.end(), "POST /api/chat") - requests.begin()]);
        EXPECT_EQ(body["messages"][0]["content"], c.sent_prompt) << c.name;
        // Comparing the whole object also proves that no answer length, seed or temperature is
        // sent, unlike in a benchmark.
        EXPECT_EQ(body["options"].dump(), R"({"num_ctx":4096})") << c.name;
    }
}

TEST(ChatCommand, TimeBudgetAndRoutes) {
    // Without a value the limit is 90; otherwise it is held between 5 and 300, so 0 and 3 become
    // 5, 6 stays and 1000 becomes 300.
    for (const auto& [given, seconds] : std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>>{
             {std::nullopt, 90}, {0, 5}, {3, 5}, {6, 6}, {300, 300}, {1000, 300}}) {
        EXPECT_EQ(chat_time_limit_seconds(given), seconds);
    }
    BenchmarkRequest request;
    request.model = "qwen3:8b";
    request.prompt = "Bonjour ?";
    request.timeout_seconds = 3;  // 5 short seconds of 200 ms: 1 s
    FakeOllama server;
    installed_model(server);
    server.route("POST", "/api/chat", [](const httplib::Request&) {
        // Two real seconds fall between the two budgets tried below, 1 s and 12 s, so the same
        // reply is too late for the first and in time for the second.
        std::this_thread::sleep_for(2s);
        return FakeOllama::Reply{200, R"({"message":{"content":"Tard"},"done":true})"};
    });
    auto settings = korvanta::testing::pass_settings(server.base_url());
    // Shortens the unit in which limits are counted, not the server's delay.
    settings.second = 200ms;
    EXPECT_EQ(refusal_of(chat_ollama(request, settings)), kGenerationUnavailable);
    request.timeout_seconds = 60;  // 12 s
    auto in_time = chat_ollama(request, settings);
    EXPECT_TRUE(in_time) << in_time.error();

    // The native API down: the Docker estimate, except for a forced processor.
    request.timeout_seconds = std::nullopt;
    auto down = korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url());
    down.endpoints.docker_program = kDockerDouble;
    auto docker = chat_ollama(request, down);
    ASSERT_TRUE(docker) << docker.error();
    EXPECT_EQ(docker->measurement_source, "docker_cli_estimate");
    // The request is reused, so this is the one change from the call that Docker answered: with
    // the processor forced, the failure of the native API is returned instead.
    request.force_cpu = true;
    EXPECT_EQ(refusal_of(chat_ollama(request, down)), kShowUnavailable);

    // Inside WSL.
    FakeOllama wsl;
    installed_model(wsl);
    // Cleared because the request still carries it from the Docker check.
    request.force_cpu = std::nullopt;
    request.runtime = "ollama-wsl";
    auto inside =
        chat_ollama(request, korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url(), wsl.base_url()));
    ASSERT_TRUE(inside) << inside.error();
    // This is the content set by installed_model; with the native address dead, it can only have
    // come from the WSL server.
    EXPECT_EQ(inside->output_text, "Réponse");
}

}  // namespace
