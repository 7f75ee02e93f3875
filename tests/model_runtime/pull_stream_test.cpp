/*
 * Checks how an Ollama model pull is read, first one progress line at a time and then as a whole
 * HTTP exchange with a local fake server. An attempt probes GET /api/version, reports that it is
 * connected, then posts to /api/pull and turns the streamed JSON lines into progress events. Each
 * tested attempt yields a stop, an install, a failure text or "unreachable"; outcome_text flattens
 * these into one string so that tables can compare them, and messages does the same for the events
 * recorded by the fake app. The last test runs a second thread that raises a stop flag while the
 * stream is silent.
 */
#include "model_runtime/pull_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "doubles/fake_ollama.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_connections.hpp"
#include "support/test_support.hpp"

namespace {

using namespace korvanta::model_runtime;
using namespace std::chrono_literals;
using korvanta::test::FakeApp;
using korvanta::testing::FakeOllama;

// Returns the progress texts in the order they were emitted. The field checks use EXPECT, so a
// wrong event is reported and the list is still built. An event must carry done=false even for the
// "success" line: the attempt itself does not announce the end of the install.
std::vector<std::string> messages(FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : app.recorded().events()) {
        EXPECT_EQ(name, "ollama-install-progress");
        EXPECT_EQ(payload["stream"], "ollama");
        EXPECT_EQ(payload["done"], false);
        out.push_back(payload["message"]);
    }
    return out;
}

// The failure text of an attempt, "installed", "unreachable" or "stopped".
std::string outcome_text(const PullAttemptResult& result) {
    // The stop has to be ruled out first, because std::get on the next line throws if the variant
    // holds a PullStop.
    if (std::holds_alternative<PullStop>(result)) return "stopped";
    const auto& ended = std::get<PullAttemptOutcome>(result);
    // The prefix keeps an install apart from a failure, whose message is returned bare.
    if (const auto* installed = std::get_if<PullInstalled>(&ended)) return "installed: " + installed->message;
    if (const auto* failed = std::get_if<PullFailed>(&ended)) return failed->message;
    return "unreachable";
}

// For attempts meant to run to their own end.
const PullStopCheck kNeverStop = [] { return PullStop::none; };

// Feeds the parser single lines with no server. The message emitted last is passed in and out,
// which is how a repeated status is kept from being emitted twice.
TEST(PullLine, StatusPercentAndFailures) {
    struct Case {
        std::string line;
        std::string last;    // the last emitted message before the line
        std::string answer;  // "not yet", "installed" or the failure
        std::vector<std::string> emitted;
    };
    // Three times the 200 characters that a refusal keeps of the peer's text, so the expected
    // failure ends in an ellipsis.
    const std::string long_error(600, 'e');
    const std::string refused = "Ollama a refusé le téléchargement : ";
    // A percentage needs integer, non-negative counts and a total above zero; otherwise the status
    // is shown alone. It is capped, so 9 of 4 gives 100, and halves go to the even number: 1 of 8
    // is 12.5 and shows 12, while 3 of 8 is 37.5 and shows 38. Texts are cut at 200 characters,
    // not bytes: 150 x, 3 two-byte letters and 47 y make 200. A cut status gets no ellipsis, a cut
    // error does. An error wins over a status in the same line, and "success" must match exactly,
    // without a trailing space.
    const std::vector<Case> cases = {
        {"", "", "not yet", {}},
        {" \t\f\r", "", "not yet", {}},
        {R"({"status":"pulling manifest","completed":42,"total":100})", "", "not yet",
         {"pulling manifest · 42\u00a0%"}},
        {R"( {"status":"pulling 1","completed":5,"total":0})", "", "not yet", {"pulling 1"}},
        {R"({"status":"pulling 1","completed":9,"total":4})", "", "not yet", {"pulling 1 · 100\u00a0%"}},
        {R"({"status":"pulling 1","completed":5.0,"total":10})", "", "not yet", {"pulling 1"}},
        {R"({"status":"pulling 1","completed":-5,"total":10})", "", "not yet", {"pulling 1"}},
        {R"({"status":"pulling 1","completed":1,"total":8})", "", "not yet", {"pulling 1 · 12\u00a0%"}},
        {R"({"status":"pulling 1","completed":3,"total":8})", "", "not yet", {"pulling 1 · 38\u00a0%"}},
        {R"({"status":"pulling 1","completed":41,"total":100})", "pulling 1 · 41\u00a0%", "not yet", {}},
        {R"({"status":"pulling 1","completed":42,"total":100})", "pulling 1 · 41\u00a0%", "not yet",
         {"pulling 1 · 42\u00a0%"}},
        {"{\"status\":\"writing manifest\"}\r", "", "not yet", {"writing manifest"}},
        {R"({"status":"success"})", "", "installed", {"success"}},
        {R"({"status":"success "})", "", "not yet", {"success "}},
        {R"({"status":")" + std::string(250, 'a') + R"("})", "", "not yet", {std::string(200, 'a')}},
        {R"({"status":")" + std::string(250, 'a') + R"("})", std::string(200, 'a'), "not yet", {}},
        {R"({"status":"pulling","error":"disk full"})", "", refused + "disk full", {}},
        {R"({"error":")" + long_error + R"("})", "", refused + std::string(200, 'e') + "\u2026", {}},
        {"{\"error\":\"" + std::string(150, 'x') + "\u00e9\u00e9\u00e9" + std::string(300, 'y') + "\"}",
         "",
         refused + std::string(150, 'x') + "\u00e9\u00e9\u00e9" + std::string(47, 'y') + "\u2026",
         {}},
        {R"({"status":"pulling)", "", "Progression Ollama illisible (JSON invalide).", {}},
        {"not json", "", "Progression Ollama illisible (JSON invalide).", {}},
        {R"({"digest":"sha256:1"})", "", "Progression Ollama sans statut.", {}},
        {R"({"status":5,"error":null})", "", "Progression Ollama sans statut.", {}},
        {R"(["status"])", "", "Progression Ollama sans statut.", {}},
    };
    for (const auto& c : cases) {
        // A copy, since the parser updates it and the table is const.
        std::string last = c.last;
        std::vector<std::string> emitted;
        const auto read = parse_ollama_pull_line(c.line, last, [&](const std::string& m) { emitted.push_back(m); });
        // Three answers share one string: the two line states, or the error text when the parser
        // refuses the line.
        const std::string answer = read ? (*read == PullLineState::installed ? "installed" : "not yet") : read.error();
        EXPECT_EQ(answer, c.answer) << c.line;
        EXPECT_EQ(emitted, c.emitted) << c.line;
        // After an emission the parser must have stored that very text, or the next identical line
        // would be emitted again.
        if (!c.emitted.empty()) {
            EXPECT_EQ(last, c.emitted.back());
        }
    }
}

// One pull attempt against the fake server, for each kind of answer.
TEST(PullStream, AnswersOfTheServer) {
    // Expected first wherever the version probe passed; its absence from a case's events means
    // that the probe failed.
    const std::string connected = "Serveur Ollama local connecté · téléchargement via API";
    const std::string success = R"({"status":"success"})";
    // A JSON line of exactly `bytes` bytes.
    const auto line_of = [](std::size_t bytes) {
        // The frame is the line with an empty pad, 25 bytes, so a request for 65536 adds 65511
        // letters. Asking for less than the frame would wrap the unsigned subtraction and make the
        // string constructor throw.
        const std::string frame = R"({"status":"big","pad":""})";
        return R"({"status":"big","pad":")" + std::string(bytes - frame.size(), 'p') + R"("})";
    };
    const auto version_of = [](std::size_t bytes) {
        // Same scheme with a 28-byte frame: 4096 bytes take 4068 letters of padding. The version
        // stays valid, so just the size can get the probe refused.
        const std::string frame = R"({"version":"0.5.7","pad":""})";
        return R"({"version":"0.5.7","pad":")" + std::string(bytes - frame.size(), 'p') + R"("})";
    };
    // The setup changes the fake server before the attempt starts; an empty one leaves its default
    // answers, which make up a full pull.
    struct Case {
        const char* name;
        std::function<void(FakeOllama&)> setup;
        std::string outcome;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"full pull",
         [](FakeOllama&) {},
         "installed: Installation terminée via API Ollama.",
         {connected, "pulling manifest", "pulling 2bada8a7 · 45\u00a0%", "verifying sha256 digest", "writing manifest",
          "success"}},
        {"success without a final line feed",
         [&](FakeOllama& s) {
             // The last line has no line feed, so it must be parsed when the body ends rather than
             // dropped as incomplete.
             s.reply("POST", "/api/pull",
                     {200,
                      "",
                      "application/x-ndjson",
                      {},
                      {R"({"status":"pulling manifest"})"
                       "\n",
                       success}});
         },
         "installed: Installation terminée via API Ollama.",
         {connected, "pulling manifest", "success"}},
        {"blank lines and CRLF, repeated status once, reading stops at success",
         [&](FakeOllama& s) {
             // The text after "success" would fail as invalid JSON if it were parsed, so an
             // installed outcome shows that reading ended there.
             s.reply("POST", "/api/pull",
                     {200,
                      "",
                      "application/x-ndjson",
                      {},
                      {"\r\n",
                       R"({"status":"pulling manifest"})"
                       "\r\n\n",
                       R"({"status":"pulling manifest"})"
                       "\n",
                       success + "\n" + "not json\n"}});
         },
         "installed: Installation terminée via API Ollama.",
         {connected, "pulling manifest", "success"}},
        {"ends at writing manifest",
         [](FakeOllama& s) {
             // A stream that ends normally but without "success" is a failure, and its message
             // quotes the last status to say how far the pull got.
             s.set_pull_lines({R"({"status":"pulling manifest"})", R"({"status":"writing manifest"})"});
         },
         "Flux Ollama terminé sans confirmation d'installation ; dernier statut d'Ollama : writing manifest",
         {connected, "pulling manifest", "writing manifest"}},
        {"error line mid-stream",
         [&](FakeOllama& s) {
             // The success line after the error must not turn the refusal into an install.
             s.set_pull_lines({R"({"status":"pulling manifest"})",
                               R"({"error":"pull model manifest: file does not exist"})", success});
         },
         "Ollama a refusé le téléchargement : pull model manifest: file does not exist",
         {connected, "pulling manifest"}},
        {"line without status",
         [&](FakeOllama& s) {
             s.set_pull_lines({R"({"digest":"x"})", success});
         },
         "Progression Ollama sans statut.",
         {connected}},
        {"pull refused, with the peer's reason",
         [](FakeOllama& s) {
             // The probe has passed, so the connected event is out before the refusal. The reason
             // is taken from the JSON "error" member; a plain text body is used as it is, less its
             // final line feed, and an empty one is reported as "sans message".
             s.reply("POST", "/api/pull", {500, R"({"error":"pull model manifest: file does not exist"})"});
         },
         "Ollama a refusé le téléchargement (HTTP 500) : pull model manifest: file does not exist",
         {connected}},
        {"pull refused, a text body",
         [](FakeOllama& s) {
             s.reply("POST", "/api/pull", {404, "404 page not found\n", "text/plain"});
         },
         "Ollama a refusé le téléchargement (HTTP 404) : 404 page not found",
         {connected}},
        {"pull refused, an empty body",
         [](FakeOllama& s) {
             s.reply("POST", "/api/pull", {503, ""});
         },
         "Ollama a refusé le téléchargement (HTTP 503) sans message.",
         {connected}},
        {"line of 65536 bytes",
         [&](FakeOllama& s) {
             // The limit is inclusive: 65536 bytes pass and one more ends the attempt, with no
             // event for the oversized line.
             s.set_pull_lines({line_of(65536), success});
         },
         "installed: Installation terminée via API Ollama.",
         {connected, "big", "success"}},
        {"line of 65537 bytes",
         [&](FakeOllama& s) {
             s.set_pull_lines({line_of(65537), success});
         },
         "Événement Ollama trop volumineux.",
         {connected}},
        {"probe refused",
         [](FakeOllama& s) {
             s.reply("GET", "/api/version", {404, "{}"});
         },
         "Sonde Ollama refusée (HTTP 404) sans message.",
         {}},
        {"probe of 4096 bytes",
         [&](FakeOllama& s) {
             s.reply("GET", "/api/version", {200, version_of(4096)});
         },
         "installed: Installation terminée via API Ollama.",
         {connected, "pulling manifest", "pulling 2bada8a7 · 45\u00a0%", "verifying sha256 digest", "writing manifest",
          "success"}},
        {"probe of 4097 bytes",
         [&](FakeOllama& s) {
             s.reply("GET", "/api/version", {200, version_of(4097)});
         },
         "Sonde Ollama illisible ou trop volumineuse.",
         {}},
        {"probe streamed past 4096 bytes",
         [&](FakeOllama& s) {
             // The first chunk is complete JSON of 4000 bytes and the 200 spaces would not spoil
             // it, so the refusal comes from the total of 4200 bytes.
             s.reply("GET", "/api/version",
                     {200, "", "application/json", {}, {version_of(4000), std::string(200, ' ')}});
         },
         "Sonde Ollama illisible ou trop volumineuse.",
         {}},
        {"blank version",
         [](FakeOllama& s) { s.set_version("   "); },
         "Le service local ne fournit pas une version Ollama valide.",
         {}},
        {"probe not JSON",
         [](FakeOllama& s) {
             // An HTTP 200 alone is not enough: something other than Ollama may be listening on
             // the port. The message is the same as for a blank version.
             s.reply("GET", "/api/version", {200, "ollama is running"});
         },
         "Le service local ne fournit pas une version Ollama valide.",
         {}},
    };
    for (const auto& c : cases) {
        // A new server and app for each case, so request logs and events start empty.
        FakeOllama server;
        c.setup(server);
        FakeApp app;
        const auto result = read_ollama_pull_stream(server.base_url(), "qwen3:8b", app, kNeverStop);
        EXPECT_EQ(outcome_text(result), c.outcome) << c.name;
        EXPECT_EQ(messages(app), c.events) << c.name;
        const auto bodies = server.request_bodies();
        // No events means the probe failed, and then the pull must not have been posted. Otherwise
        // there are two bodies, the probe's and the pull's, and the size is asserted before the
        // second is indexed.
        if (c.events.empty()) {
            EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /api/version"}) << c.name;
        } else {
            ASSERT_EQ(bodies.size(), 2u) << c.name;
            EXPECT_EQ(bodies[1], R"({"model":"qwen3:8b","stream":true})") << c.name;
        }
    }
}

TEST(PullStream, ConnectionFailures) {
    int closed_port;
    {
        // The scope ends the server and frees its port, so the connection below is refused at once
        // instead of timing out.
        FakeOllama stopped;
        closed_port = stopped.port();
    }
    FakeApp app;
    EXPECT_EQ(outcome_text(read_ollama_pull_stream("http://127.0.0.1:" + std::to_string(closed_port), "qwen3:8b", app,
                                                   kNeverStop)),
              "unreachable");

    // A stream cut before its end.
    FakeOllama dropped;
    dropped.set_pull_lines({R"({"status":"pulling manifest"})"}, 0ms, true);
    const auto cut = outcome_text(read_ollama_pull_stream(dropped.base_url(), "qwen3:8b", app, kNeverStop));
    // Just the prefix is compared, as the rest describes the transport error.
    EXPECT_TRUE(cut.starts_with("Flux Ollama interrompu : ")) << cut;

    // A probe that answers after its 3 seconds.
    FakeOllama slow;
    // A server that accepts but answers too late gives a failure with a text, unlike the refused
    // connection above, which gives "unreachable". The 60 s delay is far beyond the probe's limit.
    slow.set_mode(FakeOllama::Mode::slow, 60s);
    // A separate app, because the first one already holds the events of the cut stream and could
    // not show that none were sent.
    FakeApp waited;
    const auto late = outcome_text(read_ollama_pull_stream(slow.base_url(), "qwen3:8b", waited, kNeverStop));
    EXPECT_TRUE(late.starts_with("Serveur Ollama inaccessible: ")) << late;
    EXPECT_TRUE(waited.recorded().events().empty());
}

// A stop seen while the server sends nothing ends the attempt at once and
// closes its connection.
TEST(PullStream, StopClosesTheConnection) {
    FakeOllama server;
    // The first line at once, the next 5 s later: far past a stop's reading
    // on a busy machine.
    constexpr auto gap = 5s;
    server.set_pull_lines(std::vector<std::string>(2, R"({"status":"pulling 1"})"), gap, false, 0ms);
    FakeApp app;
    // Written by the helper thread and read by the stop check during the pull, hence atomic.
    std::atomic<bool> stop{false};
    // Stops once the first line is in.
    std::thread later([&] {
        // The emptiness test comes first because back() on an empty vector is undefined. The
        // result of the wait is not looked at, so the stop is raised even if the message does not
        // arrive and the pull is not left running.
        korvanta::test::wait_until([&] { return !messages(app).empty() && messages(app).back() == "pulling 1"; });
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const auto result = read_ollama_pull_stream(server.base_url(), "qwen3:8b", app,
                                                [&] { return stop ? PullStop::cancelled : PullStop::none; });
    // Taken before the join, so the helper thread's own ending is not counted.
    const auto took = std::chrono::steady_clock::now() - start;
    const auto read = messages(app);
    // Must come before the first ASSERT: a failed one returns from the test, and destroying a
    // thread that is still joinable terminates the program.
    later.join();
    ASSERT_TRUE(std::holds_alternative<PullStop>(result));
    EXPECT_EQ(std::get<PullStop>(result), PullStop::cancelled);
    EXPECT_EQ(std::count(read.begin(), read.end(), "pulling 1"), 1);  // not waiting for the next line
    EXPECT_EQ(read.back(), "pulling 1");
    EXPECT_LT(took, gap);
    // The stream's connection is closed where the read stops it, whatever
    // the server notices of a client gone.
    EXPECT_TRUE(korvanta::test::wait_until([&] { return korvanta::test::connections_to(server.port()) == 0; }))
        << "waited for the stopped read to close its connection; still open: "
        << korvanta::test::connections_to(server.port()) << ", streams the server saw abandoned: "
        << server.abandoned_streams();
    // Zero and one both pass, since the server may not have noticed the closed connection; a
    // single attempt has no second stream to abandon.
    EXPECT_LT(server.abandoned_streams(), 2);
}

}  // namespace
