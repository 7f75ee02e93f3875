/*
 * Drives the whole bench command against a scripted Ollama server and an application handle that
 * records events and consent requests. The answer is compared with the report, the consent text,
 * the events or the exact refusal. The running lock and the cancel flag are globals shared by the
 * tests, so a run that kept the lock would make the next one answer busy. That is why the lock is
 * read again after a run, whichever way it ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "bench_support.hpp"
#include "decision_quality/bench_command.hpp"
#include "decision_quality/prompt.hpp"
#include "decision_quality/quality_bench.hpp"
#include "support/expect_answer.hpp"

namespace {

using namespace korvanta::decision_quality;
using dq_test::move;
using dq_test::ScriptedOllama;
using dq_test::ScriptedReply;
using korvanta::test::refusal_of;
using nlohmann::json;
using namespace std::chrono_literals;

// The native and the WSL addresses both lead to the one fake server, so a test can switch runtime
// and still get the same scripted replies. The server must outlive a run that uses these settings.
BenchSettings settings_for(const ScriptedOllama& ollama) {
    BenchSettings settings;
    settings.endpoints = {.api_base_url = ollama.server.base_url(), .wsl_program = dq_test::wsl_standin()};
    // Limits that only a fault reaches.
    settings.limits = {.show = 30s, .tags = 30s, .version = 30s, .warmup = 30s, .move = 30s};
    // No Ollama command line here: the installed models come from /api/tags.
    settings.runtime.ollama_program = "/nonexistent/ollama";
    settings.runtime.api_base_url = ollama.server.base_url();
    settings.runtime.wsl_api_base_url = ollama.server.base_url();
    settings.runtime.wsl_program = dq_test::wsl_standin();
    settings.runtime.wsl_is_host = false;
    return settings;
}

// Without seeds, two games play seeds 0 and 1. Twenty decisions and five rounds are the lowest
// values that normalisation lets through, so the games stay short and the numbers reach the config
// unchanged.
DecisionQualityRequest request_for(std::string model, std::optional<std::string> runtime = "native") {
    DecisionQualityRequest request;
    request.model = std::move(model);
    request.runtime = std::move(runtime);
    request.games = 2;
    request.max_decisions = 20;
    request.max_rounds = 5;
    return request;
}

TEST(DecisionQualityBench, RunsAfterConsentAndAnswersTheReportText) {
    for (const char* runtime : {"native", "wsl"}) {
        SCOPED_TRACE(runtime);
        ScriptedOllama ollama({move("up", 0.8), move("right", 0.6)});
        dq_test::BenchApp app;
        DECISION_QUALITY_CANCEL.raise();  // a cancel sent before the run is forgotten
        const auto answer = run_decision_quality_bench(app, request_for("  qwen3:8b ", runtime), settings_for(ollama));
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // An ordered parse keeps the members as they were written, so the dump can equal the
        // answer only if the text is compact, and begin() is the first member written. A plain
        // json object would sort its keys.
        const auto report = nlohmann::ordered_json::parse(*answer);
        EXPECT_EQ(report.dump(), *answer);
        EXPECT_EQ(report.begin().key(), "schema");
        EXPECT_EQ(report["schema"], "korvanta.decision_quality.report.v1");
        EXPECT_EQ(report["status"], "completed");
        EXPECT_EQ(report["runtime"], std::string(runtime) == "wsl" ? "ollama-wsl" : "ollama");
        EXPECT_EQ(report["app_version"], "0.2.1");
        EXPECT_EQ(report["games"].size(), 2u);
        EXPECT_EQ(report["config"]["seeds"], json::array({0, 1}));
        EXPECT_FALSE(DECISION_QUALITY_RUNNING.load());

        const auto asked = app.dialogs_.asked_requests();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "Autoriser le banc Qualité de décision");
        EXPECT_EQ(asked[0].ok_label, "Lancer le banc");
        EXPECT_EQ(asked[0].cancel_label, "Annuler");
        // Built from the native request in both passes: the runtime may show in the consent text
        // through the label alone.
        const DecisionQualityConfig config = normalize_decision_quality_config(request_for("qwen3:8b"));
        EXPECT_EQ(asked[0].message,
                  decision_quality_consent_text(
                      "qwen3:8b", std::string(runtime) == "wsl" ? "Ollama WSL" : "Ollama Linux", config));

        const auto events = app.events_.events();
        ASSERT_GE(events.size(), 5u);
        for (const auto& [name, payload] : events) EXPECT_EQ(name, "decision-quality-progress");
        // The recorder stores payloads as plain json, which sorts keys, so this text is
        // alphabetical whatever order was emitted.
        EXPECT_EQ(events.front().second.dump(), R"({"decisions":0,"game_index":0,"games":2,"status":"warmup"})");
        EXPECT_EQ(events.back().second["status"], "game_finished");
        EXPECT_EQ(events.back().second["game_index"], 1);
    }
}

// Every way out after the lock is taken gives it back.
TEST(DecisionQualityBench, RefusalsReleaseTheLock) {
    // setup may be empty and is tested before the call. dialogs tells how far the run got: 0 when
    // it is refused before the consent, 1 when the person was asked first.
    struct Case {
        const char* name;
        std::string model;
        std::function<void(ScriptedOllama&, dq_test::ConsentDialogs&)> setup;
        std::string error;
        std::size_t dialogs;
    } cases[] = {
        {"model not installed", "mistral:7b", {}, std::string(kModelNotConfirmed), 0},
        {"person refuses", "qwen3:8b",
         [](ScriptedOllama&, dq_test::ConsentDialogs& d) { d.answer = [] { return false; }; },
         "benchmark_cancelled_by_user: banc annulé dans la boîte de dialogue système", 1},
        {"dialog fails", "qwen3:8b",
         [](ScriptedOllama&, dq_test::ConsentDialogs& d) {
             d.answer = [] { return std::expected<bool, korvanta::core::DialogFault>(std::unexpected(std::string("fermé"))); };
         },
         "Dialogue système Korvanta interrompu : fermé", 1},
        {"cancel while the dialog is open", "qwen3:8b",
         [](ScriptedOllama&, dq_test::ConsentDialogs& d) {
             d.answer = [] {
                 // Raised after the run has started, so unlike an earlier cancel it must count,
                 // even though the person then agrees.
                 DECISION_QUALITY_CANCEL.raise();
                 return true;
             };
         },
         std::string(kDecisionQualityCancelled), 1},
        {"runner failure", "qwen3:8b",
         [](ScriptedOllama& o, dq_test::ConsentDialogs&) {
             o.server.reply("POST", "/api/show", {500, "{}"});
         },
         "OLLAMA_HTTP_500 : requête refusée ; vérifiez le modèle installé.", 1},
        {"invalid name", "qwen3 8b", {}, "Nom de modèle Ollama invalide.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOllama ollama({move("up", 0.8)});
        dq_test::BenchApp app;
        if (c.setup) c.setup(ollama, app.dialogs_);
        const auto answer = run_decision_quality_bench(app, request_for(c.model), settings_for(ollama));
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(app.dialogs_.asked_requests().size(), c.dialogs);
        EXPECT_FALSE(DECISION_QUALITY_RUNNING.load());
    }
    // A body that throws (a dropped task) gives the lock back too.
    ScriptedOllama ollama({move("up", 0.8)});
    dq_test::BenchApp app;
    app.dialogs_.on_calling_thread = true;
    // The return type has to be written out: a body that only throws deduces void, which does not
    // convert to the expected that answer must return.
    app.dialogs_.answer = []() -> std::expected<bool, korvanta::core::DialogFault> { throw std::runtime_error("boom"); };
    EXPECT_THROW((void)run_decision_quality_bench(app, request_for("qwen3:8b"), settings_for(ollama)),
                 std::runtime_error);
    EXPECT_FALSE(DECISION_QUALITY_RUNNING.load());
}

TEST(DecisionQualityBench, SecondRunIsRefusedWhileOneRuns) {
    ScriptedOllama ollama({move("up", 0.8)});
    // The hold is 120 s but settings_for allows the warm-up 30 s, so the first run relies on
    // release_held coming long before that.
    ollama.set_warmup({"{}", dq_test::kHeld});  // until the second run is refused
    dq_test::BenchApp first_app;
    // Written by the thread and read after join(), so it needs no lock. Declared before the
    // thread, it also outlives it.
    std::expected<std::string, std::string> first;
    std::jthread running(
        [&] { first = run_decision_quality_bench(first_app, request_for("qwen3:8b"), settings_for(ollama)); });
    const auto ceiling = std::chrono::steady_clock::now() + 60s;
    // An event from the first run shows that it is past the lock. The ceiling ends the wait if the
    // run fails before it emits one.
    while (first_app.events_.events().empty() && std::chrono::steady_clock::now() < ceiling) {
        std::this_thread::sleep_for(5ms);
    }

    dq_test::BenchApp second_app;
    const auto busy = run_decision_quality_bench(second_app, request_for("qwen3:8b"), settings_for(ollama));
    EXPECT_EQ(refusal_of(busy), kDecisionQualityBusy);
    // The earlier checks still answer first.
    EXPECT_EQ(refusal_of(run_decision_quality_bench(second_app, request_for(""), settings_for(ollama))),
              "Modèle Ollama requis.");
    EXPECT_TRUE(second_app.dialogs_.asked_requests().empty());
    ollama.release_held();
    running.join();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(json::parse(*first)["status"], "completed");
    EXPECT_FALSE(DECISION_QUALITY_RUNNING.load());
}

}  // namespace
