#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench_support.hpp"
#include "decision_quality/ollama_calls.hpp"
#include "support/test_support.hpp"
#include "doubles/raw_peer.hpp"
#include "support/french_text.hpp"

namespace {

using namespace korvanta::decision_quality;
using dq_test::FakeOllama;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a call came back with, as one comparable text.
std::string outcome_of(const std::expected<json, OllamaCallError>& result) {
    // Cut at 40 characters so that a reply at the size cap stays short enough for a table: the
    // opening of the padded object takes 6, which leaves 34 x.
    if (result) return "reply " + result->dump().substr(0, 40);
    switch (result.error().kind) {
        case OllamaCallFailure::timed_out: return "timed out";
        case OllamaCallFailure::cancelled: return "cancelled";
        case OllamaCallFailure::failed: return "failed " + result.error().text;
    }
    return "";
}

// The text around the filler is 8 bytes, 6 before and 2 after, so the result is exactly
// total_bytes long: 10 gives two x. total_bytes must be at least 8, as the unsigned subtraction
// would wrap to a huge count.
std::string padded_object(std::size_t total_bytes) { return R"({"p":")" + std::string(total_bytes - 8, 'x') + R"("})"; }

// One row drives both routes. The method decides whether a body is sent, and a delay above zero
// also shortens the limit of the call to 1 s.
struct CallCase {
    const char* name;
    const char* method;
    FakeOllama::Reply reply;
    std::chrono::milliseconds delay;
    std::string native;  // outcome natively
    std::string wsl;     // outcome through curl inside WSL ("" when not checked there)
};

// Each kind of answer, natively and through the WSL stand-in.
TEST(BenchOllamaCall, OutcomesNativelyAndInWsl) {
    // A refusal reads differently on the two routes: the native text carries the status 404, while
    // curl -f reduces an HTTP error to exit status 22, so the WSL text says only that there was
    // one. The two size rows show that a reply of exactly kBenchReplyMaxBytes is still accepted.
    const std::vector<CallCase> cases = {
        {"reply", "GET", {200, R"({"models":[]})"}, 0ms, R"(reply {"models":[]})", R"(reply {"models":[]})"},
        {"refused status",
         "GET",
         {404, R"({"error":"not found"})"},
         0ms,
         "failed OLLAMA_HTTP_404 : requête refusée ; vérifiez le modèle installé.",
         "failed OLLAMA_WSL_UNAVAILABLE : « 127.0.0.1 » répond par une erreur HTTP."},
        {"not json",
         "POST",
         {200, "<html>"},
         0ms,
         "failed " + std::string(kOllamaResponseJson),
         "failed " + std::string(kOllamaResponseJson)},
        {"at the cap",
         "POST",
         {200, padded_object(kBenchReplyMaxBytes)},
         0ms,
         R"(reply {"p":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx)",
         R"(reply {"p":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx)"},
        {"one byte over",
         "POST",
         {200, padded_object(kBenchReplyMaxBytes + 1)},
         0ms,
         "failed " + std::string(kOllamaResponseLimit),
         // curl stops at its cap (exit 63): the words of an output past it.
         "failed OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse."},
        // In WSL curl's own --max-time (1 s) fires: the process limit (3 s)
        // alone would let the answer in.
        {"too slow", "POST", {200, "{}"}, 1500ms, "timed out", "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama server;
        // Starts at a value that the check below does not expect, so a handler that never ran is
        // noticed.
        std::string content_type = "unset";
        server.route(c.method, "/api/probe", [&c, &content_type](const httplib::Request& request) {
            // Recorded before the sleep, so the value is there when a call has timed out and the
            // handler is still waiting.
            content_type = request.has_header("Content-Type") ? request.get_header_value("Content-Type") : "";
            if (c.delay.count() > 0) std::this_thread::sleep_for(c.delay);
            return c.reply;
        });
        const json body = {{"model", "qwen3:8b"}};
        const json* sent = std::string_view(c.method) == "POST" ? &body : nullptr;
        BenchEndpoints endpoints{.api_base_url = server.base_url(), .wsl_program = dq_test::wsl_standin()};
        korvanta::core::CancelFlag cancel;

        // The two extra slashes must be trimmed, or joining the base with /api/probe would give
        // three in a row.
        auto client = build_bench_http_client(server.base_url() + "//");
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ(client->base_url(), server.base_url());
        // A short limit only where the answer comes too late.
        const auto limit = c.delay.count() > 0 ? 1000ms : 30000ms;
        const auto native = call_ollama_cancellable({limit, &*client, "/api/probe", sent}, cancel, endpoints);
        EXPECT_EQ(outcome_of(native), c.native);
        EXPECT_EQ(content_type, sent ? "application/json" : "");
        // The client serves the next call after a failure.
        EXPECT_TRUE(call_ollama_cancellable({30s, &*client, "/api/version", nullptr}, cancel, endpoints).has_value());

        const auto wsl = call_ollama_cancellable({limit, nullptr, "/api/probe", sent}, cancel, endpoints);
        EXPECT_EQ(outcome_of(wsl), c.wsl);
        if (sent) {
            // The last body received is that of the WSL call, so this checks that the JSON went
            // through curl's standard input unchanged.
            EXPECT_EQ(server.request_bodies().back(), body.dump());
        }
    }
}

TEST(BenchOllamaCall, UnreachableRuntime) {
    int port = 0;
    {
        // The server lives only in this block. Once it is destroyed its port has no listener, so
        // connections are refused instead of left hanging.
        FakeOllama gone;
        port = gone.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto client = build_bench_http_client(url);
    ASSERT_TRUE(client.has_value());
    korvanta::core::CancelFlag cancel;
    BenchEndpoints endpoints{.api_base_url = url, .wsl_program = dq_test::wsl_standin()};
    EXPECT_EQ(outcome_of(call_ollama_cancellable({30s, &*client, "/api/tags", nullptr}, cancel, endpoints)),
              "failed " + std::string(kOllamaUnavailable));
    EXPECT_EQ(outcome_of(call_ollama_cancellable({30s, nullptr, "/api/tags", nullptr}, cancel, endpoints)),
              "failed OLLAMA_WSL_UNAVAILABLE : « 127.0.0.1 » refuse la connexion ou reste hors d'atteinte.");
    BenchEndpoints no_wsl{.api_base_url = url, .wsl_program = "/nonexistent/wsl.exe"};
    // rfind from position 0 is a prefix test: the rest of the message after the colon is left
    // open.
    EXPECT_EQ(outcome_of(call_ollama_cancellable({30s, nullptr, "/api/tags", nullptr}, cancel, no_wsl))
                  .rfind("failed Impossible de lancer API Ollama WSL: ", 0),
              0u);
}

// A cancel ends a call that would wait for minutes; a flag already raised
// ends it too.
TEST(BenchOllamaCall, CancelAbandonsTheCall) {
    // Shared, because the handler holds its own copy and runs on another thread than the test.
    auto released = std::make_shared<std::atomic<bool>>(false);
    FakeOllama server;
    server.route("POST", "/api/chat", [released](const httplib::Request&) {
        korvanta::test::wait_until([&] { return released->load(); });
        return FakeOllama::Reply{200, "{}"};
    });
    // Declared after the server and so destroyed before it: the flag goes up and blocked handlers
    // can return before the server is torn down, even when an ASSERT leaves the test early.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release{*released};
    const json body = {{"model", "qwen3:8b"}};
    BenchEndpoints endpoints{.api_base_url = server.base_url(), .wsl_program = dq_test::wsl_standin()};
    auto client = build_bench_http_client(server.base_url());
    ASSERT_TRUE(client.has_value());
    for (BenchHttpClient* runtime : {&*client, static_cast<BenchHttpClient*>(nullptr)}) {
        SCOPED_TRACE(runtime ? "native" : "wsl");
        korvanta::core::CancelFlag cancel;
        // Counted before the call. The canceller waits for one request more than this, so the
        // cancel lands on a call in flight and not before it starts.
        const auto asked = server.requests().size();
        Clock::time_point raised_at;
        std::jthread canceller([&] {
            // After 60 s the flag is raised even if no request came, so the thread cannot keep the
            // test waiting forever.
            const auto ceiling = Clock::now() + 60s;
            while (server.requests().size() == asked && Clock::now() < ceiling) std::this_thread::sleep_for(5ms);
            raised_at = Clock::now();
            cancel.raise();
        });
        EXPECT_EQ(outcome_of(call_ollama_cancellable({120s, runtime, "/api/chat", &body}, cancel, endpoints)),
                  "cancelled");
        // Read before the join, so only the call is timed. raised_at is a plain variable written
        // by the other thread and may be read only after the join.
        const auto returned_at = Clock::now();
        canceller.join();
        EXPECT_FALSE(*released);
        EXPECT_LT(returned_at - raised_at, 20s);  // the answer would take a minute

        const auto again = Clock::now();
        EXPECT_EQ(outcome_of(call_ollama_cancellable({120s, runtime, "/api/chat", &body}, cancel, endpoints)),
                  "cancelled");
        EXPECT_LT(Clock::now() - again, 20s);
    }
}

// Limits become whole seconds: 2500 ms gives 2, and 500 ms gives 1 rather than 0, which curl takes
// as no limit. Without a body, the place of the header and data options shows as two spaces, and
// the exact comparison counts that gap. The last call also trims the slashes at the end of a given
// base address.
TEST(BenchOllamaCall, WslCommandLine) {
    EXPECT_EQ(wsl_bench_curl_command(30s, "/api/tags", false),
              "curl --noproxy '*' -fsS --max-filesize 262144 --max-time 30  http://127.0.0.1:11434/api/tags");
    EXPECT_EQ(wsl_bench_curl_command(500ms, "/api/chat", true),
              "curl --noproxy '*' -fsS --max-filesize 262144 --max-time 1 -H 'Content-Type: application/json' "
              "--data-binary @- http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(wsl_bench_curl_command(2500ms, "/api/show", true, "http://127.0.0.1:9//"),
              "curl --noproxy '*' -fsS --max-filesize 262144 --max-time 2 -H 'Content-Type: application/json' "
              "--data-binary @- http://127.0.0.1:9/api/show");
}

// A failing exit status decides before the output is read as JSON: 63 with a cut-off object is a
// size error, not a JSON error. A stopped process reads as timed out, the same as curl's own 28.
// Status 2 has no sentence of its own, so its number goes into the text.
TEST(BenchOllamaCall, WslProcessOutcome) {
    struct Case {
        bool stopped;
        int exit;
        const char* out;
        std::string outcome;
    } cases[] = {
        {false, 0, R"({"a":1})", R"(reply {"a":1})"},
        {false, 0, "oops", "failed " + std::string(kOllamaResponseJson)},
        {false, 28, "", "timed out"},
        {true, 1, "", "timed out"},
        {false, 22, "", "failed OLLAMA_WSL_UNAVAILABLE : « ollama.lan » répond par une erreur HTTP."},
        {false, 7, "", "failed OLLAMA_WSL_UNAVAILABLE : « ollama.lan » refuse la connexion ou reste hors d'atteinte."},
        // curl 8 on a reply of unknown length past its cap, as curl 7's
        // reply past the output cap.
        {false, 63, R"({"a":)", "failed OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse."},
        {false, 2, "", "failed OLLAMA_WSL_UNAVAILABLE : l'échange avec « ollama.lan » échoue (code de sortie 2)."},
    };
    for (const auto& c : cases) {
        const auto outcome = outcome_of(wsl_call_outcome(c.stopped, c.exit, c.out, "ollama.lan"));
        EXPECT_EQ(outcome, c.outcome) << c.exit;
        korvanta::test::expect_no_curl_text(outcome, std::to_string(c.exit));
    }
    EXPECT_EQ(outcome_of(wsl_call_outcome(false, 7, "")),
              "failed OLLAMA_WSL_UNAVAILABLE : le serveur refuse la connexion ou reste hors d'atteinte.");
}

// The call through the real curl in the WSL stand-in, against peers that
// fail in each way curl can: why, in French, after the call's own code.
TEST(BenchOllamaCall, CurlFailuresOfTheLoopback) {
    korvanta::core::CancelFlag cancel;
    for (const korvanta::testing::CurlFaultScene& scene : korvanta::testing::curl_fault_scenes()) {
        SCOPED_TRACE(scene.name);
        std::string expected;
        // Three statuses share one sentence: 18 is a partial transfer, 52 an empty reply and 56 a
        // receive error. 28 and 63 leave the text empty because their whole outcome is written
        // below.
        switch (scene.exit_status) {
            case 7: expected = "« 127.0.0.1 » refuse la connexion ou reste hors d'atteinte"; break;
            case 18:
            case 52:
            case 56: expected = "la connexion avec « 127.0.0.1 » est coupée avant la fin de la réponse"; break;
            case 35:
                expected = "la connexion sécurisée avec « 127.0.0.1 » échoue : certificat ou négociation refusés";
                break;
            case 22: expected = "« 127.0.0.1 » répond par une erreur HTTP"; break;
            case 28:
            case 63: break;
            // FAIL returns from the test, so a new scene whose status is not listed here stops it
            // until a sentence is added.
            default: FAIL() << scene.exit_status;
        }
        expected = scene.exit_status == 28   ? "timed out"
                   : scene.exit_status == 63 ? "failed OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse."
                                             : "failed OLLAMA_WSL_UNAVAILABLE : " + expected + ".";
        const korvanta::testing::CurlFaultPeer peer(scene, kBenchReplyMaxBytes);
        BenchEndpoints endpoints{.api_base_url = peer.base_url(), .wsl_program = dq_test::wsl_standin()};
        const auto outcome =
            outcome_of(call_ollama_cancellable({1500ms, nullptr, "/api/tags", nullptr}, cancel, endpoints));
        EXPECT_EQ(outcome, expected);
        korvanta::test::expect_no_curl_text(outcome, scene.name);
    }
}

}  // namespace
