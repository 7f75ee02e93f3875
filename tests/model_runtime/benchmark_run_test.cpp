#include "model_runtime/benchmark_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "doubles/fake_ollama.hpp"
#include "model_runtime/pass_settings.hpp"
#include "support/expect_answer.hpp"
#include "support/loopback_connections.hpp"
#include "support/test_support.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::testing::FakeOllama;
using nlohmann::json;
using namespace std::chrono_literals;
using korvanta::test::refusal_of;

const std::string kRefused =
    "Ollama a refusé la génération : vérifie le modèle et la version du runtime. Aucune relance automatique.";
const std::string kNoAnswer =
    "Le modèle n'a donné aucune réponse finale : son raisonnement seul n'est pas un résultat.";

// A measured answer at `rate` tokens per second (ten seconds of evaluation).
json rated(double rate, std::string text) {
    return json{{"message", {{"role", "assistant"}, {"content", std::move(text)}}},
                {"done", true},
                {"eval_count", static_cast<int>(rate * 10 + 0.5)},
                {"eval_duration", 10'000'000'000LL},
                {"prompt_eval_count", 400},
                {"prompt_eval_duration", 1'000'000'000LL}};
}
json empty_answer() { return json{{"message", {{"content", ""}}}, {"done", true}}; }
json refused() { return json{{"error", "boom"}}; }

// The server answers each /api/chat with the next reply (the last one again
// when they run out).
void chat_replies(FakeOllama& server, std::vector<json> replies, std::chrono::milliseconds delay = 0ms) {
    auto queue = std::make_shared<std::deque<json>>(replies.begin(), replies.end());
    auto mutex = std::make_shared<std::mutex>();
    server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
    server.route("POST", "/api/chat", [queue, mutex, delay](const httplib::Request&) {
        json next;
        {
            std::lock_guard lock(*mutex);
            next = queue->front();
            if (queue->size() > 1) queue->pop_front();
        }
        std::this_thread::sleep_for(delay);
        return FakeOllama::Reply{200, next.dump()};
    });
}

std::vector<json> chat_bodies(const FakeOllama& server) {
    std::vector<json> out;
    const auto requests = server.requests();
    const auto bodies = server.request_bodies();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i] == "POST /api/chat") out.push_back(json::parse(bodies[i]));
    }
    return out;
}

BenchmarkRequest benchmark_request() {
    BenchmarkRequest request;
    request.model = " qwen3:8b ";
    return request;
}

TEST(BenchmarkRun, PassesAndTheirFolding) {
    struct Case {
        const char* name;
        std::function<void(BenchmarkRequest&)> setup;
        std::vector<json> replies;  // the warm-up's first in the standard mode
        std::optional<std::string> error;
        std::vector<std::optional<int>> num_predict;  // of each /api/chat body, in order
        std::function<void(const BenchmarkResult&, const std::vector<json>& bodies)> check;
    };
    const auto standard_prompt =
        "Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en "
        "français.";
    const std::vector<Case> cases = {
        {"median of three",
         nullptr,
         {rated(50, "chauffe"), rated(20, "passe 1"), rated(30, "passe 2"), rated(25, "passe 3")},
         std::nullopt,
         {1, 192, 192, 192},
         [&](const BenchmarkResult& r, const std::vector<json>& bodies) {
             EXPECT_EQ(r.model, "qwen3:8b");
             EXPECT_EQ(r.prompt, standard_prompt);
             EXPECT_EQ(r.estimated_tokens_per_second, 25);
             EXPECT_EQ(r.measured_runs, (std::vector<double>{20, 30, 25}));
             EXPECT_EQ(r.output_text, "passe 3");
             EXPECT_EQ(r.prompt_tokens_per_second, 400);
             EXPECT_EQ(bodies[1]["options"]["seed"], 42);
             EXPECT_EQ(bodies[1]["messages"][0]["content"], standard_prompt);
         }},
        {"slow model measured once",
         nullptr,
         {rated(50, "chauffe"), rated(11.9, "passe 1"), rated(30, "jamais")},
         std::nullopt,
         {1, 192},
         [](const BenchmarkResult& r, const std::vector<json>&) {
             EXPECT_EQ(r.measured_runs, (std::vector<double>{11.9}));
             EXPECT_EQ(r.estimated_tokens_per_second, 11.9);
         }},
        {"error after one kept pass",
         nullptr,
         {rated(50, "chauffe"), rated(20, "passe 1"), refused()},
         std::nullopt,
         {1, 192, 192},
         [](const BenchmarkResult& r, const std::vector<json>&) {
             EXPECT_EQ(r.measured_runs, (std::vector<double>{20}));
             EXPECT_EQ(r.output_text, "passe 1");
         }},
        {"warm-up without answer is ignored",
         nullptr,
         {empty_answer(), rated(20, "passe 1"), rated(30, "passe 2"), rated(25, "passe 3")},
         std::nullopt,
         {1, 192, 192, 192},
         [](const BenchmarkResult& r, const std::vector<json>&) {
             EXPECT_TRUE(r.success);
             EXPECT_EQ(r.estimated_tokens_per_second, 25);
         }},
        {"two kept passes tie on the median",
         nullptr,
         {rated(50, "chauffe"), rated(20, "passe 1"), rated(23, "passe 2"), empty_answer()},
         std::nullopt,
         {1, 192, 192, 192},
         [](const BenchmarkResult& r, const std::vector<json>&) {
             EXPECT_EQ(r.estimated_tokens_per_second, 21.5);
             EXPECT_EQ(r.measured_runs, (std::vector<double>{20, 23}));
             EXPECT_EQ(r.output_text, "passe 1");
         }},
        {"first measured pass without answer",
         nullptr,
         {rated(50, "chauffe"), empty_answer(), rated(30, "jamais")},
         std::nullopt,
         {1, 192},
         [](const BenchmarkResult& r, const std::vector<json>&) {
             EXPECT_FALSE(r.success);
             EXPECT_EQ(r.error, kNoAnswer);
             EXPECT_TRUE(r.measured_runs.empty());
             EXPECT_EQ(r.warmup_ms, 0u);
         }},
        {"first measured pass refused", nullptr, {rated(50, "chauffe"), refused()}, kRefused, {1, 192}, nullptr},
        {"warm-up refused", nullptr, {refused()}, kRefused, {1}, nullptr},
        {"invalid name",
         [](BenchmarkRequest& r) { r.model = "qwen3 8b"; },
         {},
         "Nom de modèle Ollama invalide.",
         {},
         nullptr},
        {"recommendation protocol",
         [](BenchmarkRequest& r) { r.protocol = "korvanta.recommendation.v2"; },
         {rated(30, "seule")},
         std::nullopt,
         {224},
         [](const BenchmarkResult& r, const std::vector<json>&) {
             EXPECT_TRUE(r.measured_runs.empty());
             EXPECT_EQ(r.prompt, "Pourquoi la VRAM est importante pour un LLM local ?");
         }},
        {"protocol in upper case is standard",
         [](BenchmarkRequest& r) { r.protocol = "KORVANTA.RECOMMENDATION.V2"; },
         {rated(50, "chauffe"), rated(20, "passe")},
         std::nullopt,
         {1, 192, 192, 192},
         nullptr},
        {"protocol with a trailing blank is standard",
         [](BenchmarkRequest& r) { r.protocol = "korvanta.autopilot.v1 "; },
         {rated(50, "chauffe"), rated(20, "passe")},
         std::nullopt,
         {1, 192, 192, 192},
         nullptr},
        {"processor forced with a long-answer protocol",
         [](BenchmarkRequest& r) {
             r.protocol = "arena_objective_v1";
             r.force_cpu = true;
             r.prompt = "  Explique la quantification.  ";
         },
         {rated(30, "seule")},
         std::nullopt,
         {192},
         [](const BenchmarkResult& r, const std::vector<json>& bodies) {
             EXPECT_EQ(r.execution_mode, "cpu");
             EXPECT_EQ(bodies[0]["options"]["num_gpu"], 0);
             EXPECT_EQ(bodies[0]["messages"][0]["content"], "Explique la quantification.");
         }},
        {"tuned",
         [](BenchmarkRequest& r) {
             r.tuning = OllamaTuningRequest{1024, 4096, 0};
         },
         {rated(30, "seule")},
         std::nullopt,
         {96},
         [](const BenchmarkResult& r, const std::vector<json>& bodies) {
             EXPECT_EQ(
                 bodies[0]["options"].dump(),
                 R"({"num_batch":1024,"num_ctx":1024,"num_predict":96,"num_thread":1,"seed":42,"temperature":0})");
             EXPECT_EQ(r.execution_mode, "auto");
         }},
    };
    for (const Case& c : cases) {
        FakeOllama server;
        chat_replies(server, c.replies.empty() ? std::vector<json>{refused()} : c.replies);
        BenchmarkRequest request = benchmark_request();
        if (c.setup) c.setup(request);
        auto result = run_ollama_benchmark(request, korvanta::testing::pass_settings(server.base_url()));
        const auto bodies = chat_bodies(server);
        std::vector<std::optional<int>> num_predict;
        for (const json& body : bodies) {
            const auto it = body["options"].find("num_predict");
            num_predict.push_back(it == body["options"].end() ? std::nullopt : std::optional<int>(it->get<int>()));
        }
        EXPECT_EQ(num_predict, c.num_predict) << c.name;
        if (c.error) {
            EXPECT_EQ(result ? std::string("a result") : result.error().message, *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_FALSE(result->long_context) << c.name;
        if (c.check) c.check(*result, bodies);
    }
}

TEST(BenchmarkRun, LongContextStage) {
    json long_answer = rated(20, "Un paragraphe.");
    long_answer["prompt_eval_count"] = 8000;
    json cached_answer = rated(20, "court");
    cached_answer["prompt_eval_count"] = 10;  // too few to rate the prompt's reading
    struct Case {
        const char* name;
        std::optional<std::uint64_t> size;
        std::vector<json> replies;  // single pass, preparation, long pass
        std::uint64_t context;
        std::uint64_t prompt_bytes;
        bool success;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"default size", std::nullopt, {rated(30, "seule"), rated(30, "prêt"), long_answer}, 8192, 21299, true, {}},
        {"just below the large size",
         16383,
         {rated(30, "seule"), rated(30, "prêt"), long_answer},
         8192,
         21299,
         true,
         {}},
        {"large size", 16384, {rated(30, "seule"), rated(30, "prêt"), long_answer}, 32768, 85196, true, {}},
        {"preparation refused",
         std::nullopt,
         {rated(30, "seule"), refused()},
         8192,
         0,
         false,
         "Chargement du contexte long impossible : " + kRefused},
        {"long pass refused",
         std::nullopt,
         {rated(30, "seule"), empty_answer(), refused()},
         8192,
         21299,
         false,
         "Contexte long 8\u202f192 impossible : " + kRefused},
        {"prompt served from the cache",
         std::nullopt,
         {rated(30, "seule"), rated(30, "prêt"), cached_answer},
         8192,
         21299,
         false,
         "Lecture du long prompt non mesurée : le prompt a peut-être été servi par le cache Ollama."},
    };
    for (const Case& c : cases) {
        FakeOllama server;
        chat_replies(server, c.replies);
        BenchmarkRequest request = benchmark_request();
        request.force_cpu = true;
        request.long_context = true;
        request.long_context_size = c.size;
        auto result = run_ollama_benchmark(request, korvanta::testing::pass_settings(server.base_url()));
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(result->output_text, "seule") << c.name;
        ASSERT_TRUE(result->long_context) << c.name;
        const LongContextResult& lc = *result->long_context;
        EXPECT_EQ(lc.context_tokens, c.context) << c.name;
        EXPECT_EQ(lc.success, c.success) << c.name;
        EXPECT_EQ(lc.error, c.error) << c.name;
        const auto bodies = chat_bodies(server);
        ASSERT_GE(bodies.size(), 2u) << c.name;
        EXPECT_EQ(bodies[1]["messages"][0]["content"], "Préparation du contexte long.") << c.name;
        EXPECT_EQ(bodies[1]["options"].dump(),
                  R"({"num_ctx":)" + std::to_string(c.context) + R"(,"num_predict":8,"seed":42,"temperature":0})")
            << c.name;
        if (c.prompt_bytes == 0) continue;
        ASSERT_EQ(bodies.size(), 3u) << c.name;
        const std::string prompt = bodies[2]["messages"][0]["content"];
        EXPECT_TRUE(prompt.starts_with("Mesure de contexte long, session ")) << c.name;
        EXPECT_GE(prompt.size(), c.prompt_bytes) << c.name;
        EXPECT_LT(prompt.size(), c.prompt_bytes + 700) << c.name;
        EXPECT_EQ(bodies[2]["options"]["num_predict"], 192) << c.name;
        EXPECT_EQ(bodies[2]["options"]["num_ctx"], c.context) << c.name;
        if (c.success) {
            EXPECT_EQ(lc.prefill_tokens_per_second, 8000) << c.name;
            EXPECT_EQ(lc.generate_tokens_per_second, 20) << c.name;
        }
    }

    // An unsuccessful short result measures no long context.
    FakeOllama server;
    chat_replies(server, {empty_answer(), rated(30, "jamais")});
    BenchmarkRequest request = benchmark_request();
    request.force_cpu = true;
    request.long_context = true;
    auto result = run_ollama_benchmark(request, korvanta::testing::pass_settings(server.base_url()));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->long_context);
    EXPECT_EQ(chat_bodies(server).size(), 1u);
}

// Budgets in short seconds: a single pass gets the time limit, 5 to 180 of
// them, its loading included; the measured passes get it too, from the end
// of a warm-up (the loading, 900 of its own) that answers at once. A reply
// later than the budget ends out of time; one well inside it is measured.
// An out-of-time pass cannot end before its budget: that bounds it below.
// The budget is the end of its stage, which names the end.
// A late reply waits its delay or the end of its run, whichever comes first.
TEST(BenchmarkRun, TimeBudgets) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        bool single;
        std::optional<std::uint64_t> timeout;
        std::chrono::milliseconds second;
        std::uint64_t delay;  // of the timed pass's reply, in budget seconds
        bool in_time;
        std::uint64_t at_least;  // budget seconds before an out-of-time end
    };
    const std::vector<Case> cases = {
        {"single pass, none asked", true, std::nullopt, 200ms, 10, true, 0},     // 45
        {"single pass, below the floor", true, 0, 200ms, 10, false, 5},          // 5
        {"single pass, above the ceiling", true, 1000, 10ms, 500, false, 150},   // 180
        {"measured pass, none asked", false, std::nullopt, 200ms, 10, true, 0},  // 45
        {"measured pass, below the floor", false, 0, 200ms, 10, false, 5},       // 5
        {"measured pass, above the ceiling", false, 1000, 10ms, 500, false, 150},  // 180
    };
    std::vector<std::thread> runs;
    std::vector<std::string> outcomes(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        runs.emplace_back([&, i] {
            const Case& c = cases[i];
            FakeOllama server;
            const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(c.second * c.delay);
            struct Ended {
                std::mutex mutex;
                std::condition_variable cv;
                bool ended = false;
            };
            auto ended = std::make_shared<Ended>();
            auto calls = std::make_shared<std::atomic<int>>(0);
            server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
            server.route("POST", "/api/chat", [calls, delay, ended, single = c.single](const httplib::Request&) {
                if (single || ++*calls > 1) {
                    std::unique_lock lock(ended->mutex);
                    ended->cv.wait_for(lock, delay, [&] { return ended->ended; });
                }
                return FakeOllama::Reply{200, rated(10, "lent").dump()};
            });
            BenchmarkRequest request = benchmark_request();
            request.force_cpu = c.single;
            request.timeout_seconds = c.timeout;
            auto settings = korvanta::testing::pass_settings(server.base_url());
            settings.second = c.second;
            const auto start = Clock::now();
            auto result = run_ollama_benchmark(request, settings);
            const auto took = Clock::now() - start;
            {
                std::lock_guard lock(ended->mutex);
                ended->ended = true;
            }
            ended->cv.notify_all();
            if (c.in_time) {
                outcomes[i] = result ? "" : "no result: " + result.error().message;
            } else if (result) {
                outcomes[i] = "a result";
            } else if (result.error() != kRunDeadlineReached) {
                outcomes[i] = result.error();
            } else if (took < c.second * c.at_least) {
                outcomes[i] = "out of time too early";
            }
        });
    }
    for (auto& run : runs) run.join();
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(outcomes[i], "") << cases[i].name;
}

// The measured passes end within the time limit from the warm-up's end
// (180 short seconds here, for 300 asked), though the whole run's deadline
// (180 + 900) is further: the warm-up answers after 400 of its 900 in one
// wait, and the first measured pass, which would answer after 600 (at 1000,
// inside the run's deadline), is cut at 580. A busy machine only makes the
// warm-up's wait and the pass's drops longer: the warm-up keeps 500 of room
// before its own bound, and the pass cannot answer before its cut.
TEST(BenchmarkRun, MeasuredPassesEndWithinTheLimitAfterTheLoading) {
    using Clock = std::chrono::steady_clock;
    constexpr auto second = 10ms;
    FakeOllama server;
    server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto warmup_end = std::make_shared<std::atomic<Clock::time_point>>(Clock::time_point{});
    server.route("POST", "/api/chat", [calls, warmup_end](const httplib::Request&) {
        if (++*calls == 1) {
            std::this_thread::sleep_for(4000ms);  // 400 short seconds
            warmup_end->store(Clock::now());
            return FakeOllama::Reply{200, rated(40, "rapide").dump()};
        }
        return FakeOllama::dripped(rated(40, "rapide").dump(), 60, 100ms);  // 10 short seconds each
    });
    BenchmarkRequest request = benchmark_request();
    request.timeout_seconds = 300;
    auto settings = korvanta::testing::pass_settings(server.base_url());
    settings.second = second;
    auto result = run_ollama_benchmark(request, settings);
    const auto ended = Clock::now();
    EXPECT_EQ(result ? std::string("a result") : result.error().message, kRunDeadlineReached);
    EXPECT_EQ(chat_bodies(server).size(), 2u);  // the warm-up answered, the measured pass was cut
    // Not before the limit from the warm-up's end; the pass's own answer,
    // which a cut at the run's deadline would have let through, is the
    // verdict's above.
    EXPECT_GE(ended - warmup_end->load(), second * 180 - 5ms);
    // The cut stream is closed, seen where the run cuts it (the fake may not
    // notice its client gone).
    EXPECT_TRUE(korvanta::test::wait_until([&] { return korvanta::test::connections_to(server.port()) == 0; }))
        << "waited for the cut pass to close its connection; still open: "
        << korvanta::test::connections_to(server.port()) << ", streams the fake saw abandoned: "
        << server.abandoned_streams();
    EXPECT_LT(server.abandoned_streams(), 2);
}

// Fast passes share the time limit: three would take longer than it, so
// the third is cut and the passes kept before it are folded.
TEST(BenchmarkRun, MeasuredPassesShareTheTimeLimit) {
    using Clock = std::chrono::steady_clock;
    // The limit of 45 is 4.5 s; each measured pass takes 2 s. A third pass
    // run on a limit of its own would end at 6 s. A busy machine can only
    // push the second pass past the limit too (one kept), never add one.
    constexpr auto second = 100ms;
    FakeOllama server;
    server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.route("POST", "/api/chat", [calls](const httplib::Request&) {
        if (++*calls > 1) std::this_thread::sleep_for(2s);  // each measured pass
        return FakeOllama::Reply{200, rated(40, "rapide").dump()};
    });
    auto settings = korvanta::testing::pass_settings(server.base_url());
    settings.second = second;
    const auto start = Clock::now();
    auto result = run_ollama_benchmark(benchmark_request(), settings);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_GE(result->measured_runs.size(), 1u);
    EXPECT_LT(result->measured_runs.size(), 3u);
    EXPECT_LT(took, second * 45 + 1500ms);  // a third pass run whole is caught by the count above
}

TEST(BenchmarkRun, RoutesWithoutTheNativeApi) {
    FakeOllama wsl;
    chat_replies(wsl, {rated(50, "chauffe"), rated(11, "wsl")});
    auto settings = korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url(), wsl.base_url());
    settings.endpoints.docker_program = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin/docker";

    BenchmarkRequest request = benchmark_request();
    request.runtime = "Ubuntu";
    request.long_context = true;
    auto through_wsl = run_ollama_benchmark(request, settings);
    ASSERT_TRUE(through_wsl) << through_wsl.error();
    EXPECT_EQ(through_wsl->measurement_source, "ollama_api");
    EXPECT_EQ(through_wsl->measured_runs, (std::vector<double>{11}));
    EXPECT_EQ(chat_bodies(wsl).size(), 4u);  // warm-up, one measured pass, the long-context pair
    ASSERT_TRUE(through_wsl->long_context);

    // Natively, a dead API and an Ollama container: the Docker estimate alone.
    request.runtime = std::nullopt;
    auto docker = run_ollama_benchmark(request, settings);
    ASSERT_TRUE(docker) << docker.error();
    EXPECT_EQ(docker->measurement_source, "docker_cli_estimate");
    EXPECT_EQ(docker->output_text, "La VRAM garde le modele pres du GPU.");
    EXPECT_FALSE(docker->long_context);

    // No container either: the warm-up's failure is the run's.
    settings.endpoints.docker_program = "/nonexistent/docker";
    EXPECT_EQ(refusal_of(run_ollama_benchmark(request, settings)),
              "OLLAMA_SHOW_UNAVAILABLE : verifiez Ollama et le modele installe. Aucune relance CLI.");
}

}  // namespace
