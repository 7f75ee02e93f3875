/*
 * Runs one measured chat pass after another against fake servers and checks the record, the
 * refusals and the exact requests sent. A pass asks for the model's details, sends the chat, then
 * reads the loaded models and the installed list to work out where the model sits; a failure in
 * the first two steps ends it, while one in the last two only weakens the record. FakeOllama plays
 * the ordinary answers, and LoopbackPeer the broken or silent connections. The later tests cover
 * time limits, cancellation and the WSL route, where a dropped pass returns early but its task
 * carries on.
 */
#include "model_runtime/measured_chat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "doubles/fake_ollama.hpp"
#include "model_runtime/pass_settings.hpp"
#include "model_runtime/loopback_peer.hpp"
#include "model_runtime/thinking_policy.hpp"
#include "support/test_support.hpp"
#include "support/expect_answer.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::core::CancelFlag;
using korvanta::testing::FakeOllama;
using korvanta::testing::LoopbackPeer;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvanta::test::refusal_of;

// The smallest details that let a pass go on to the chat: a local GGUF model with no reasoning
// capability listed. The raw-peer tests send the same text.
const json kShowDetails =
    json::parse(R"({"details":{"format":"gguf","family":"qwen3"},"capabilities":["completion"]})");
// Fits the deterministic pass only: the 2048 context and 96 output tokens quoted here must match
// num_ctx and num_predict in the body sent.
const std::string kThinkingNote =
    "Profil local v1 ; raisonnement demande : desactive ; contexte demande : 2048 ; sortie maximale : 96 tokens. Le "
    "debit inclut les tokens de raisonnement comptes par Ollama.";

// A model that is installed and partly loaded in graphics memory.
void serve_model(FakeOllama& server) {
    server.reply("POST", "/api/show", {200, kShowDetails.dump()});
    // The two sizes differ on purpose: 1000 installed against 800 in graphics memory gives the 80%
    // share and the "hybrid" processor. With equal sizes the tests could not tell which one the
    // share was computed from.
    server.set_models(json::parse(R"([{"name":"qwen3:8b","size":1000}])"));
    server.set_loaded(json::parse(R"([{"name":"qwen3:8b","size":800,"size_vram":800}])"));
    // Durations are in nanoseconds. 20 tokens over 2000000000 ns make 10 tokens per second, and 40
    // prompt tokens over 200000000 ns make 200. The spaces around the text are there to be
    // trimmed, leaving 7 characters.
    server.set_chat_reply(json::parse(R"({"model":"qwen3:8b","message":{"role":"assistant","content":" Bonjour "},
        "done":true,"done_reason":"stop","total_duration":3500000000,"load_duration":500000000,
        "prompt_eval_count":40,"prompt_eval_duration":200000000,"eval_count":20,"eval_duration":2000000000})"));
}

ChatPassRequest pass_request(bool deterministic = true) {
    ChatPassRequest request;
    request.model = "qwen3:8b";
    request.prompt = "Salut";
    request.timeout = 5s;
    request.deterministic = deterministic;
    return request;
}

// Finds the first chat request by its position, relying on the server keeping requests and bodies
// in the same order. Gives a JSON null when no chat was sent.
json sent_chat_body(const FakeOllama& server) {
    const auto requests = server.requests();
    const auto bodies = server.request_bodies();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i] == "POST /api/chat") return json::parse(bodies[i]);
    }
    return nullptr;
}

TEST(MeasuredChatPass, NativePassRecord) {
    FakeOllama server;
    serve_model(server);
    auto pass = run_ollama_chat(pass_request(), korvanta::testing::pass_settings(server.base_url()));
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_GT(pass->created_at_ms, 0u);
    // These two depend on the clock, so they are zeroed once checked; the rest of the record can
    // then be compared exactly.
    pass->elapsed_ms = 0;
    pass->created_at_ms = 0;
    // Compared as text rather than as parsed JSON, so the key order, the null fields and the
    // number format (10.0, not 10) are fixed as well.
    EXPECT_EQ(to_json(*pass).dump(),
              R"({"model":"qwen3:8b","prompt":"Salut","elapsed_ms":0,"output_chars":7,"estimated_tokens":20,)"
              R"("estimated_tokens_per_second":10.0,"measurement_source":"ollama_api","measurement_note":")" +
                  kThinkingNote +
                  R"(","total_duration_ms":3500,"load_duration_ms":500,"prompt_eval_count":40,)"
                  R"("prompt_eval_duration_ms":200,"prompt_tokens_per_second":200.0,"prompt_eval_cached_count":0,)"
                  R"("measured_runs":[],"warmup_ms":0,"gpu_share_percent":80.0,"long_context":null,"eval_count":20,)"
                  R"("eval_duration_ms":2000,"success":true,"timed_out":false,"output_preview":"Bonjour",)"
                  R"("output_text":"Bonjour","output_truncated":false,"done_reason":"stop","error":null,)"
                  R"("execution_mode":"auto","runtime_model_size_bytes":1000,"runtime_vram_bytes":800,)"
                  R"("runtime_gpu_offload_percent":80.0,"runtime_processor":"hybrid",)"
                  R"("runtime_evidence_source":"ollama_api_ps","created_at_ms":0})");
    // The order matters: details come before the chat so that an unsuitable model is refused
    // before it generates, and the memory is read after it, once the model is loaded.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"POST /api/show", "POST /api/chat", "GET /api/ps", "GET /api/tags"}));
    EXPECT_EQ(server.request_bodies()[0], R"({"model":"qwen3:8b","verbose":false})");
    // A deterministic pass fixes the seed, the temperature and both token limits, so that repeated
    // runs are comparable.
    EXPECT_EQ(sent_chat_body(server).dump(),
              R"({"keep_alive":"2m","messages":[{"content":"Salut","role":"user"}],"model":"qwen3:8b",)"
              R"("options":{"num_ctx":2048,"num_predict":96,"seed":42,"temperature":0},"stream":false,"think":false})");
}

TEST(MeasuredChatPass, AnswersOfTheServer) {
    const std::string http404 =
        "Ollama a refusé la requête (HTTP 404) : vérifie que le modèle est installé et que le runtime est à jour. "
        "Aucune relance automatique.";
    const std::vector<std::string> all = {"POST /api/show", "POST /api/chat", "GET /api/ps", "GET /api/tags"};
    // An error means the pass must be refused with exactly that message, and check is then not
    // called, so it may be null. Without an error the pass must give a result, even an
    // unsuccessful one. The request list is compared in both situations.
    struct Case {
        const char* name;
        std::function<void(FakeOllama&, ChatPassRequest&)> setup;
        std::optional<std::string> error;
        std::vector<std::string> requests;
        std::function<void(const BenchmarkResult&, const json& body)> check;
    };
    const std::vector<Case> cases = {
        {"details refused",
         [](FakeOllama& s, ChatPassRequest&) {
             // The request list stops at the details: a refusal there sends no chat and is not
             // retried.
             s.reply("POST", "/api/show", {404, R"({"error":"not found"})"});
         },
         http404,
         {"POST /api/show"},
         nullptr},
        {"remote model",
         [](FakeOllama& s, ChatPassRequest&) {
             // A remote_host in the details marks a model that runs elsewhere. The refusal comes
             // before the chat, so the prompt is not sent.
             s.reply("POST", "/api/show", {200, R"({"remote_host":"https://ollama.com","details":{"format":"gguf"}})"});
         },
         std::string(kLocalOnlyRefusal),
         {"POST /api/show"},
         nullptr},
        {"generation refused",
         [](FakeOllama& s, ChatPassRequest&) {
             // An error inside the chat answer also ends the pass, and the memory is not read
             // afterwards.
             s.set_chat_reply(json{{"error", "model requires more memory"}});
         },
         "Ollama a refusé la génération : vérifie le modèle et la version du runtime. Aucune relance automatique.",
         {"POST /api/show", "POST /api/chat"},
         nullptr},
        {"empty answer",
         [](FakeOllama& s, ChatPassRequest&) {
             // Blank text is a finished pass with success false, not a refusal, so the record and
             // its memory reading are kept. The answer also lacks counters and durations, which
             // turns the source into an estimate and puts a warning before the usual note.
             s.set_chat_reply(json::parse(R"({"message":{"content":"  "},"done":true})"));
         },
         std::nullopt, all,
         [](const BenchmarkResult& r, const json&) {
             EXPECT_FALSE(r.success);
             EXPECT_EQ(r.error,
                       "Le modèle n'a donné aucune réponse finale : son raisonnement seul n'est pas un résultat.");
             EXPECT_EQ(r.measurement_source, "ollama_api_estimate");
             EXPECT_EQ(r.measurement_note,
                       "Métriques Ollama incomplètes ou nulles : compteur ou durée estimés, débit non qualifié comme "
                       "mesure exacte. " +
                           kThinkingNote);
         }},
        {"loaded models unreadable",
         [](FakeOllama& s, ChatPassRequest&) {
             // Without the loaded models there is nothing to compare, so the installed list is not
             // requested and the share stays empty. The generation itself still counts as a
             // success.
             s.reply("GET", "/api/ps", {500, "{}"});
         },
         std::nullopt,
         {"POST /api/show", "POST /api/chat", "GET /api/ps"},
         [](const BenchmarkResult& r, const json&) {
             EXPECT_TRUE(r.success);
             EXPECT_FALSE(r.gpu_share_percent);
             EXPECT_EQ(r.runtime_processor, "unknown");
             EXPECT_EQ(r.runtime_evidence_source, "");
         }},
        {"model list failing",
         [](FakeOllama& s, ChatPassRequest&) {
             // Without the installed size, the size from the loaded entry is used instead: 800 of
             // 800 gives 100% and "gpu", where the full data gives 80% and "hybrid".
             s.reply("GET", "/api/tags", {500, "{}"});
         },
         std::nullopt, all,
         [](const BenchmarkResult& r, const json&) {
             EXPECT_EQ(r.gpu_share_percent, 100.0);
             EXPECT_EQ(r.runtime_processor, "gpu");
             EXPECT_EQ(r.runtime_model_size_bytes, 800u);
         }},
        {"always reasoning model",
         [](FakeOllama& s, ChatPassRequest& r) {
             // The capabilities list no reasoning, yet the pass treats this model as one that
             // cannot switch it off: it asks for "low" and raises the output limit from 96 to 512,
             // since the reasoning uses up tokens too.
             s.reply("POST", "/api/show",
                     {200, R"({"details":{"format":"gguf","family":"gpt-oss"},"capabilities":["completion"]})"});
             r.model = "gpt-oss:20b";
         },
         std::nullopt, all,
         [](const BenchmarkResult& r, const json& body) {
             EXPECT_EQ(body["think"], "low");
             EXPECT_EQ(body["options"]["num_predict"], 512);
             EXPECT_NE(r.measurement_note->find("low (non desactivable)"), std::string::npos);
             EXPECT_NE(r.measurement_note->find("sortie maximale : 512 tokens"), std::string::npos);
         }},
        {"processor forced",
         [](FakeOllama&, ChatPassRequest& r) {
             // Two settings change at once: num_gpu 0 comes from forcing the processor, while the
             // 4096 context and the absence of seed, temperature and output limit come from
             // dropping the deterministic mode.
             r.force_cpu = true;
             r.deterministic = false;
         },
         std::nullopt, all,
         [](const BenchmarkResult& r, const json& body) {
             EXPECT_EQ(r.execution_mode, "cpu");
             EXPECT_EQ(body["options"].dump(), R"({"num_ctx":4096,"num_gpu":0})");
         }},
    };
    for (const Case& c : cases) {
        // A new server for each case keeps the request lists separate. The setup runs after
        // serve_model, so its answers replace the usual ones.
        FakeOllama server;
        serve_model(server);
        ChatPassRequest request = pass_request();
        c.setup(server, request);
        auto pass = run_ollama_chat(request, korvanta::testing::pass_settings(server.base_url()));
        EXPECT_EQ(server.requests(), c.requests) << c.name;
        if (c.error) {
            // If the pass succeeds by mistake, the placeholder text makes the comparison fail with
            // a readable message instead of reading an error that is not there.
            EXPECT_EQ(pass ? std::string("a result") : pass.error().message, *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(pass) << c.name << ": " << pass.error();
        c.check(*pass, sent_chat_body(server));
    }
}

TEST(MeasuredChatPass, NothingListeningEndsAtTheDetails) {
    auto settings = korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url());
    settings.details_second = 30s;  // waiting out the limits would take a minute
    const auto start = Clock::now();
    auto pass = run_ollama_chat(pass_request(), settings);
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error(), kShowUnavailable);
    // The bound lies well under the enlarged limit, so it holds only if a refused connection ends
    // the pass at once.
    EXPECT_LT(Clock::now() - start, 20s);
}

// Short limits only where the outcome is out of time; the pass in time gets
// a generous one.
TEST(MeasuredChatPass, TimeBudgets) {
    FakeOllama server;
    serve_model(server);
    auto settings = korvanta::testing::pass_settings(server.base_url());
    // Replaces one route by an answer that comes late. The delay and the reply are captured by
    // value, because the handler runs long after this call has returned.
    const auto slow = [&server](const char* method, const char* path, std::chrono::milliseconds delay,
                                std::string reply) {
        server.route(method, path, [delay, reply](const httplib::Request&) {
            std::this_thread::sleep_for(delay);
            return FakeOllama::Reply{200, reply};
        });
    };
    // Shortened on a copy: the chat passes below need the normal limit for their details.
    auto short_details = settings;
    short_details.details_second = 20ms;  // the details get 120 ms in all
    slow("POST", "/api/show", 1s, kShowDetails.dump());
    EXPECT_EQ(refusal_of(run_ollama_chat(pass_request(), short_details)), kShowUnavailable);

    // Brings back the quick details, otherwise the next passes would wait on the slow route above
    // and never test the chat limit.
    serve_model(server);
    slow("POST", "/api/chat", 1s, R"({"message":{"content":"Tard"},"done":true})");
    ChatPassRequest request = pass_request();
    // 150 ms against an answer that takes 1 s: the details succeed and only the generation runs
    // out of time, hence a different refusal from the one above.
    request.timeout = 150ms;
    EXPECT_EQ(refusal_of(run_ollama_chat(request, settings)), kGenerationUnavailable);
    request.timeout = 30s;
    auto late = run_ollama_chat(request, settings);
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ(late->output_text, "Tard");
    // The measured time includes the wait for the server, so it cannot be less than the 1 s delay.
    EXPECT_GE(late->elapsed_ms, 1000u);
}

TEST(MeasuredChatPass, ConnectionLostMidBody) {
    LoopbackPeer peer;
    const std::string show = kShowDetails.dump();
    // The peer serves one request per connection and then closes, so the header announces it; the
    // client must open a new connection for the chat.
    peer.on("/api/show", {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(show.size()) + "\r\nConnection: close\r\n\r\n" + show});
    // Promises 500 bytes but sends 26 before closing. The cut text must be reported as an
    // interrupted answer, not as invalid JSON or a short reply.
    peer.on("/api/chat", {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n"
                          R"({"message":{"content":"Bon)"});
    auto pass = run_ollama_chat(pass_request(), korvanta::testing::pass_settings(peer.base_url()));
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error(), "Réponse d'Ollama interrompue avant sa fin (connexion coupée ou délai dépassé).");
}

TEST(MeasuredChatPass, DroppedPassClosesItsConnection) {
    LoopbackPeer peer;
    const std::string show = kShowDetails.dump();
    peer.on("/api/show", {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(show.size()) +
                          "\r\nConnection: close\r\n\r\n" + show});
    // Holds the chat open without sending a byte, so the pass can end only by being dropped or by
    // reaching its limit.
    peer.on("/api/chat", {"", true});
    CancelFlag dropped;
    auto settings = korvanta::testing::pass_settings(peer.base_url());
    settings.dropped = &dropped;
    ChatPassRequest request = pass_request();
    request.timeout = 60s;
    // Written by the runner thread and read only after join, so it needs no lock.
    std::expected<BenchmarkResult, std::string> pass;
    std::thread runner([&] { pass = run_ollama_chat(request, settings); });
    // The flag must go up while the chat is waiting for its answer; raised earlier, it could stop
    // the pass before there was a connection to close.
    ASSERT_TRUE(peer.wait_held(30s));
    const auto raised_at = Clock::now();
    dropped.raise();
    runner.join();
    const auto returned_at = Clock::now();
    // The peer notices the closing in its own thread, perhaps just after the pass has returned, so
    // this waits instead of reading the time directly.
    const auto closed_at = peer.wait_closed(30s);
    ASSERT_TRUE(closed_at);
    EXPECT_EQ(refusal_of(pass), kPassDropped);
    // Waiting out the pass's limit would take a minute.
    EXPECT_LT(returned_at - raised_at, 20s);
    // Returning early is not enough: the connection must be closed as well, or the server could go
    // on generating for nobody.
    EXPECT_LT(*closed_at - raised_at, 20s);
}

// The same pass through the WSL address must give the same note, processor and options as the
// native one. The native server has no model set up and must receive no request at all.
TEST(MeasuredChatPass, ThroughWsl) {
    FakeOllama native;
    FakeOllama wsl;
    serve_model(wsl);
    ChatPassRequest request = pass_request();
    request.via_wsl = true;
    auto pass = run_ollama_chat(request, korvanta::testing::pass_settings(native.base_url(), wsl.base_url()));
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_TRUE(native.requests().empty());
    EXPECT_EQ(wsl.requests(),
              (std::vector<std::string>{"POST /api/show", "POST /api/chat", "GET /api/ps", "GET /api/tags"}));
    EXPECT_EQ(pass->measurement_note, kThinkingNote);
    EXPECT_EQ(pass->runtime_processor, "hybrid");
    EXPECT_EQ(sent_chat_body(wsl)["options"]["seed"], 42);

    // The same 404 gives another message than on the native route: it names the host that answered
    // and points to the model inside WSL.
    wsl.reply("POST", "/api/show", {404, "{}"});
    EXPECT_EQ(refusal_of(run_ollama_chat(request, korvanta::testing::pass_settings(native.base_url(), wsl.base_url()))),
              "Détails du modèle indisponibles : « 127.0.0.1 » répond par une erreur HTTP 404 ; vérifie Ollama et le "
              "modèle dans WSL.");
}

TEST(MeasuredChatPass, DroppedWslTaskRunsToItsEnd) {
    FakeOllama wsl;
    serve_model(wsl);
    // The answer waits until the test lets it go (at most a minute).
    auto released = std::make_shared<std::atomic<bool>>(false);
    wsl.route("POST", "/api/chat", [released](const httplib::Request&) {
        korvanta::test::wait_until([&] { return released->load(); });
        return FakeOllama::Reply{200, R"({"message":{"content":"Fini"},"done":true})"};
    });
    CancelFlag dropped;
    // The native address is dead, so whatever answers can only have come through the WSL one.
    auto settings = korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url(), wsl.base_url());
    settings.dropped = &dropped;
    ChatPassRequest request = pass_request();
    request.via_wsl = true;
    std::thread dropper([&] {
        // Two requests mean the details are done and the chat has reached the server, where its
        // answer is being held; the drop therefore falls in the middle of the generation.
        korvanta::test::wait_until([&] { return wsl.requests().size() >= 2; });
        dropped.raise();
    });
    auto pass = run_ollama_chat(request, settings);
    const bool answered_before = *released;
    dropper.join();
    // The caller gets the same refusal as on the native route, although here the work behind it is
    // not cut off.
    EXPECT_EQ(refusal_of(pass), kPassDropped);
    EXPECT_FALSE(answered_before);  // the pass did not wait for the answer
    // The task goes on: it reads where the model sits once the answer is in.
    *released = true;
    // The remaining requests come from a task nobody joins, so the test polls for them, with a
    // deadline that turns a stuck task into a failure rather than a hang.
    const auto deadline = Clock::now() + 60s;
    while (wsl.requests().size() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // Details, chat, loaded models and installed list: all four steps were made even though the
    // pass had been dropped after the second.
    EXPECT_EQ(wsl.requests().size(), 4u);
}

}  // namespace
