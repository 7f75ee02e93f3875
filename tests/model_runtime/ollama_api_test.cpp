#include "model_runtime/ollama_api.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/process_runner.hpp"
#include "core/task_runtime.hpp"
#include "doubles/fake_ollama.hpp"
#include "model_runtime/ollama_answers.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "support/expect_answer.hpp"
#include "support/private_netns.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::testing::FakeOllama;
using Clock = std::chrono::steady_clock;
using korvanta::test::refusal_of;

const std::string kFixtures = std::string(KVH_SOURCE_DIR) + "/tests/fixtures/model_runtime/";
// Started in place of wsl.exe by the endpoints below; it runs the curl script on this machine, so
// the loopback addresses of the fakes stay valid.
const std::string kStandIn = std::string(KVH_BIN_DIR) + "/wsl.exe";

// A file that cannot be opened reads as an empty text, so a missing fixture shows up later, as a
// parse error or an empty model list.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An address where nothing listens: a server's port, once it has stopped.
std::string dead_url() {
    // Built once per process, on first use. The server is gone when the lambda returns, and later
    // calls reuse the same closed port.
    static const std::string url = [] {
        FakeOllama server;
        return server.base_url();
    }();
    return url;
}

// Both addresses are the same, so the flag or label given to a probe is what makes the difference,
// not the server behind it.
Endpoints endpoints_for(const std::string& url) {
    Endpoints endpoints;
    endpoints.api_base_url = url;
    endpoints.wsl_api_base_url = url;
    endpoints.wsl_program = kStandIn;
    // Generous: only a real fault reaches them.
    endpoints.api_timeout = std::chrono::seconds(30);
    // Curl's own limit lies below the 40 s limit of the process, so curl gives up by itself, with
    // an exit status, before it is killed.
    endpoints.wsl_curl_max_time_seconds = 30;
    endpoints.wsl_time_limit = std::chrono::seconds(40);
    return endpoints;
}

// Throws if the fixture is not JSON or has no "models", which fails the calling test at once.
nlohmann::json fixture_models() { return nlohmann::json::parse(read_file(kFixtures + "tags.json")).at("models"); }

// The parameters follow the field order of InstalledModel, since the braces fill the fields by
// position.
InstalledModel model(std::string name, std::optional<std::string> tag, std::optional<double> size, std::string runtime,
                     std::optional<std::string> quantization) {
    return InstalledModel{std::move(name), std::move(tag), size, std::move(runtime), std::move(quantization)};
}

// Nothing is thrown for a bad body: a number, a missing key, an array at the top and text that is
// not JSON give the same empty result. A blank version counts as no version.
TEST(OllamaVersion, ReadsTheTrimmedVersionString) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"version":" 0.5.7 "})", "0.5.7"},
        {R"({"version":"0.6.0-rc1","extra":1})", "0.6.0-rc1"},
        {R"({"version":""})", std::nullopt},
        {R"({"version":"   "})", std::nullopt},
        {R"({"version":0.57})", std::nullopt},
        {R"({"other":"0.5.7"})", std::nullopt},
        {R"(["0.5.7"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(parse_ollama_version(body), expected) << body;
}

TEST(OllamaTags, ReadsModelsInOrderAndSkipsBadElements) {
    const auto models = parse_ollama_tags(read_file(kFixtures + "tags.json"), "ollama-api");
    // The label passed as the second argument comes back as the runtime of the models.
    const std::vector<InstalledModel> expected = {
        model("llama3", "latest", 4.3, "ollama-api", "Q4_0"),
        model("nomic-embed-text", std::nullopt, 0.3, "ollama-api", std::nullopt),
        model("float-size", "1b", std::nullopt, "ollama-api", std::nullopt),
    };
    EXPECT_EQ(models, expected);

    // An error object, a "models" of the wrong type and broken JSON give an empty list, not an
    // exception.
    for (const std::string body : {R"({"error":"boom"})", R"({"models":{}})", "", "[1,2]", "{oops"}) {
        EXPECT_TRUE(parse_ollama_tags(body, "x").empty()) << body;
    }
    // A model with odd fields is kept and loses only those fields. " a:b:c " is trimmed and split
    // at the first colon into "a" and "b:c"; the negative size, the textual details and the
    // numeric quantization level become empty.
    const auto odd = parse_ollama_tags(
        R"({"models":[{"name":" a:b:c ","size":-1,"details":"q"},{"name":"z","details":{"quantization_level":4}}]})",
        "x");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0], model("a", "b:c", std::nullopt, "x", std::nullopt));
    EXPECT_EQ(odd[1], model("z", std::nullopt, std::nullopt, "x", std::nullopt));
}

TEST(OllamaApiNative, ProbeCombinesVersionAndTags) {
    FakeOllama server;
    server.set_version(" 0.5.7 ");
    server.set_models(fixture_models());
    const auto probe = probe_ollama_api(false, "ollama-api", endpoints_for(server.base_url()));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->source, "ollama-api");
    // The 11434 is part of a fixed label: the fake listens on another port here, and the text does
    // not follow the URL.
    EXPECT_EQ(probe->version, "Ollama 0.5.7 (API 11434)");
    EXPECT_TRUE(probe->installed);
    EXPECT_TRUE(probe->reachable);
    ASSERT_EQ(probe->models.size(), 3u);
    EXPECT_EQ(probe->models[0], model("llama3", "latest", 4.3, "ollama-api", "Q4_0"));
    // The version is asked first and the list second, once each. The version decides whether there
    // is a probe at all.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /api/version", "GET /api/tags"}));
}

TEST(OllamaApiNative, NonSuccessAnswersGiveNothing) {
    struct Case {
        std::string path;
        FakeOllama::Reply reply;
        bool probe_answers;
    };
    // An instance that answers its version is installed; a list that does
    // not answer or does not read leaves a note instead of models.
    const std::vector<Case> cases = {
        {"/api/version", {404, R"({"error":"not found"})"}, false},
        {"/api/version", {301, ""}, false},
        {"/api/version", {500, R"({"version":"0.5.7"})"}, false},
        {"/api/version", {200, R"({"version":5})"}, false},
        {"/api/tags", {503, "{}"}, true},
        {"/api/tags", {200, R"({"error":"no models"})"}, true},
        {"/api/tags", {200, ""}, true},
    };
    for (const auto& c : cases) {
        FakeOllama server;
        // Replaces the reply for this path alone; the other path keeps the fake's built-in answer.
        server.reply("GET", c.path, c.reply);
        const auto endpoints = endpoints_for(server.base_url());
        const auto probe = probe_ollama_api(false, "ollama-api", endpoints);
        // The 500 carries a perfectly readable version and still gives nothing, so the status is
        // judged before the body.
        EXPECT_EQ(probe.has_value(), c.probe_answers) << c.path << " " << c.reply.status;
        if (probe) {
            EXPECT_TRUE(probe->models.empty());
            EXPECT_TRUE(probe->installed && probe->reachable);
            EXPECT_EQ(probe->models_note, std::string(kModelListUnreadableNote)) << c.reply.status;
        }
        // With a 200 the plain GET hands over the body whatever it says; rejecting bad content is
        // the work of the probe.
        if (c.reply.status != 200) {
            EXPECT_FALSE(ollama_api_get(c.path, false, endpoints)) << c.reply.status;
        }
    }
}

TEST(OllamaApiNative, RedirectIsNotFollowed) {
    FakeOllama target;
    FakeOllama server;
    // The target would give a valid version, so following the redirect would produce a value and a
    // recorded request.
    server.reply("GET", "/api/version", {301, "", "text/plain", {{"Location", target.base_url() + "/api/version"}}});
    EXPECT_FALSE(ollama_api_get("/api/version", false, endpoints_for(server.base_url())));
    EXPECT_TRUE(target.requests().empty());
}

TEST(OllamaApiNative, SpoiledAnswersGiveNothingInBoundedTime) {
    struct Case {
        FakeOllama::Mode mode;
        const char* name;
    };
    for (const auto& c : {Case{FakeOllama::Mode::slow, "slow"}, Case{FakeOllama::Mode::oversized, "oversized"},
                          Case{FakeOllama::Mode::malformed, "malformed"}}) {
        FakeOllama server;
        // The 60 s delay is for the slow mode; the oversized and malformed answers fail by their
        // content.
        server.set_mode(c.mode, std::chrono::seconds(60));
        auto endpoints = endpoints_for(server.base_url());
        // Shortened from 30 s, so that the slow case ends well inside the 20 s checked below.
        endpoints.api_timeout = std::chrono::seconds(1);
        const auto start = Clock::now();
        EXPECT_FALSE(probe_ollama_api(false, "ollama-api", endpoints)) << c.name;
        // The slow answer would take a minute.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << c.name;
    }
    // The cap alone refuses a large but otherwise valid answer.
    FakeOllama server;
    server.set_mode(FakeOllama::Mode::oversized);
    auto endpoints = endpoints_for(server.base_url());
    // Refused under the default cap. The same server is then read with the cap raised to 4 MiB,
    // which shows that size was the only obstacle.
    EXPECT_FALSE(ollama_api_get("/api/version", false, endpoints));
    endpoints.api_max_body_bytes = 4 * 1024 * 1024;
    const auto body = ollama_api_get("/api/version", false, endpoints);
    ASSERT_TRUE(body);
    EXPECT_EQ(parse_ollama_version(*body), "0.5.7");
}

TEST(OllamaApiNative, InvalidUtf8IsReplaced) {
    FakeOllama server;
    // The dot after \xff also ends the hex escape; a digit placed there would be read as part of
    // it.
    server.reply("GET", "/api/version", {200, "{\"version\":\"0.5\xff.7\"}"});
    const auto body = ollama_api_get("/api/version", false, endpoints_for(server.base_url()));
    ASSERT_TRUE(body);
    // EF BF BD is U+FFFD, the replacement character. Only the bad byte changes, and the JSON
    // around it still parses.
    EXPECT_EQ(parse_ollama_version(*body), "0.5\xEF\xBF\xBD.7");
}

TEST(OllamaApiNative, NoListenerGivesNothingAtOnce) {
    const auto start = Clock::now();
    // The refused connection must be reported directly, without waiting for the time limit to run
    // out.
    EXPECT_FALSE(ollama_api_get("/api/version", false, endpoints_for(dead_url())));
    EXPECT_FALSE(probe_ollama_api(false, "ollama-api", endpoints_for(dead_url())));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // the limits are 30 s each
}

TEST(OllamaApiNative, AsyncGetCanBeAwaitedFromTheBlockingPool) {
    FakeOllama server;
    const auto endpoints = endpoints_for(server.base_url());
    // The GET is called from inside a task of the runtime; if it needed the thread it is blocking,
    // this would hang instead of returning.
    auto nested = korvanta::core::TaskRuntime::instance().block_on(
        [&] { return ollama_api_get("/api/version", false, endpoints); });
    // Two layers to open: the outcome of block_on, then the optional body returned by the GET.
    ASSERT_TRUE(nested);
    ASSERT_TRUE(*nested);
    EXPECT_EQ(parse_ollama_version(**nested), "0.5.7");
    EXPECT_TRUE(ollama_get_async("/api/tags", false, endpoints).get());
}

TEST(OllamaApiWsl, CurlScriptText) {
    // The path arrives as the positional parameter $1 inside double quotes, so the shell does not
    // parse its content as commands. The -f option turns an HTTP error into a failing exit status,
    // and 10 is the default limit in seconds.
    EXPECT_EQ(wsl_curl_script(), R"(curl -fsS --max-time 10 "http://127.0.0.1:11434$1")");
}

TEST(OllamaApiWsl, ProbeThroughTheStandIn) {
    FakeOllama server;
    server.set_models(fixture_models());
    const auto endpoints = endpoints_for(server.base_url());
    // The body comes back as curl printed it, still unparsed; the probe does the reading.
    EXPECT_EQ(wsl_ollama_reachable("/api/version", endpoints), R"({"version":"0.5.7"})");
    const auto probe = probe_ollama_api(true, "ollama-api-wsl", endpoints);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->source, "ollama-api-wsl");
    EXPECT_EQ(probe->version, "Ollama 0.5.7 (API 11434)");
    ASSERT_EQ(probe->models.size(), 3u);
    // The WSL label, not the native one, must reach the models, since their runtime tells the two
    // sources apart.
    EXPECT_EQ(probe->models[1], model("nomic-embed-text", std::nullopt, 0.3, "ollama-api-wsl", std::nullopt));
}

TEST(OllamaApiWsl, FailuresGiveNothing) {
    FakeOllama server;
    server.reply("GET", "/api/tags", {404, "{}"});
    server.reply("GET", "/api/ps", {200, "  \n "});
    const auto endpoints = endpoints_for(server.base_url());
    EXPECT_FALSE(wsl_ollama_reachable("/api/tags", endpoints));  // curl -f on 404
    EXPECT_FALSE(wsl_ollama_reachable("/api/ps", endpoints));    // blank body
    EXPECT_FALSE(wsl_ollama_reachable("/api/version", endpoints_for(dead_url())));
    // The path is data for curl, never shell text: nothing of it runs.
    const auto marker = std::filesystem::temp_directory_path() / ("kvh-wsl-path-" + std::to_string(::getpid()));
    // Clears a marker left by an earlier process with the same id, which would otherwise look like
    // a command that ran. Removing a file that is not there is no error.
    std::filesystem::remove(marker);
    EXPECT_FALSE(wsl_ollama_reachable("/api/version; touch " + marker.string(), endpoints));
    EXPECT_FALSE(wsl_ollama_reachable("/api/version$(touch " + marker.string() + ")", endpoints));
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The script appends the path right after the port, so a path without its leading slash does
    // not form a usable URL.
    EXPECT_FALSE(wsl_ollama_reachable("api/version", endpoints));
    auto missing = endpoints;
    // The program cannot be started at all, and this too must come back as an empty result.
    missing.wsl_program = "/nonexistent/wsl.exe";
    EXPECT_FALSE(wsl_ollama_reachable("/api/version", missing));
}

TEST(OllamaApiWsl, SlowAndOversizedAnswers) {
    FakeOllama slow;
    slow.set_mode(FakeOllama::Mode::slow, std::chrono::seconds(60));
    auto endpoints = endpoints_for(slow.base_url());
    // Curl's limit is the one under test here; the 40 s process limit stays in place and must not
    // be what ends the call.
    endpoints.wsl_curl_max_time_seconds = 1;
    const auto start = Clock::now();
    EXPECT_FALSE(probe_ollama_api(true, "ollama-api-wsl", endpoints));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // the process limit is 40 s, the answer 60 s

    // A tags answer past 1 MiB is cut by the process runner: no models.
    FakeOllama big;
    nlohmann::json models = fixture_models();
    // The padding is 1100 * 1024 = 1,126,400 bytes, past the 1,048,576 of 1 MiB. It is the last
    // element, so the cut falls after the three real models and leaves JSON that does not close.
    models.push_back({{"name", "padding"}, {"size", 1}, {"details", {{"family", std::string(1100 * 1024, 'x')}}}});
    big.set_models(models);
    const auto probe = probe_ollama_api(true, "ollama-api-wsl", endpoints_for(big.base_url()));
    // The version answer is short and passes, so the probe exists. The real models ahead of the
    // cut are not salvaged.
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->models.empty());
}

// A model list past the read cap: on both paths the instance that answered
// its version is installed and reachable, with no models and the note.
TEST(OllamaApi, ListPastTheCapReadsTheSameOnBothPaths) {
    FakeOllama big;
    nlohmann::json models = fixture_models();
    // The same padding as in the WSL test above; it exceeds the default cap of the native read as
    // well.
    models.push_back({{"name", "padding"}, {"size", 1}, {"details", {{"family", std::string(1100 * 1024, 'x')}}}});
    big.set_models(models);
    const auto endpoints = endpoints_for(big.base_url());
    for (const bool in_wsl : {false, true}) {
        const auto probe = probe_ollama_api(in_wsl, "lbl", endpoints);
        ASSERT_TRUE(probe) << in_wsl;
        // The whole struct is compared, so a difference between the two paths in any field fails
        // here.
        EXPECT_EQ(*probe,
                  (OllamaRuntimeProbe{
                      {}, "lbl", "Ollama 0.5.7 (API 11434)", true, true, std::string(kModelListUnreadableNote)}))
            << in_wsl;
    }
    // A list that reads carries no note.
    big.set_models(fixture_models());
    for (const bool in_wsl : {false, true}) {
        const auto probe = probe_ollama_api(in_wsl, "lbl", endpoints);
        ASSERT_TRUE(probe) << in_wsl;
        EXPECT_EQ(probe->models.size(), 3u);
        EXPECT_EQ(probe->models_note, std::nullopt);
    }
}

// The text is cut to 120 bytes first and trimmed afterwards. That is why 200 spaces before "0.5.7"
// leave nothing, and why 110 letters, 20 spaces and "tail" leave the 110 letters: the cut keeps 10
// of the spaces and the trim drops them.
TEST(OllamaVersion, TextIsBoundedTo120Bytes) {
    // Two bytes in UTF-8. After 119 letters it would span bytes 120 and 121, so it is dropped
    // whole; after 118 it ends exactly at 120 and stays. As a separate constant, its last hex
    // escape cannot swallow the "b" that follows in one case.
    const std::string e_acute = "\xC3\xA9";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"0.5.7", "0.5.7"},
        {"  0.5.7 \n", "0.5.7"},
        {std::string(120, '9'), std::string(120, '9')},
        {std::string(121, '9'), std::string(120, '9')},
        {std::string(900 * 1024, '9'), std::string(120, '9')},
        // The bound never cuts a UTF-8 sequence.
        {std::string(119, 'a') + e_acute, std::string(119, 'a')},
        {std::string(118, 'a') + e_acute + "b", std::string(118, 'a') + e_acute},
        {std::string(110, 'a') + std::string(20, ' ') + "tail", std::string(110, 'a')},
        {std::string(200, ' ') + "0.5.7", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The message shows the first 40 bytes and the length, which keeps the 900 KB case out of
        // the log.
        EXPECT_EQ(bounded_version_text(text), expected) << text.substr(0, 40) << " (" << text.size() << " bytes)";
    }
}

// A 900 KB version answer enters the probe bounded, on both paths.
TEST(OllamaApi, HugeVersionIsBounded) {
    FakeOllama server;
    // 900 * 1024 = 921,600 bytes is below 1 MiB, so the answer is read in full and the shortening
    // comes from the bound on the version text, not from a cut body.
    server.set_version(std::string(900 * 1024, '7'));
    const auto endpoints = endpoints_for(server.base_url());
    for (const bool in_wsl : {false, true}) {
        const auto probe = probe_ollama_api(in_wsl, "lbl", endpoints);
        ASSERT_TRUE(probe) << in_wsl;
        // The bound applies to the version alone; the words around it are added afterwards, giving
        // 7 + 120 + 12 = 139 bytes.
        EXPECT_EQ(probe->version, "Ollama " + std::string(120, '7') + " (API 11434)") << in_wsl;
        EXPECT_EQ(probe->models.size(), 0u);
    }
}

// The real port 11434 only inside a private network namespace: the test
// runs itself again under `unshare -rn` with the loopback up.
TEST(OllamaApiDefaultPort, InPrivateNetworkNamespace) {
    // The first run ends in this branch with the outcome of the second; the second, inside the
    // namespace, skips it and carries out the test.
    if (!korvanta::test::in_private_netns()) {
        // The second run finds the doubles first on PATH, and the variable makes the fake command
        // line fail, so detection has to use the API.
        return korvanta::test::rerun_in_private_netns(
            {{"PATH", korvanta::test::path_with_doubles()}, {"KVH_FAKE_OLLAMA", "fail"}});
    }
    // The one fake given a fixed port. Outside the namespace it could collide with an Ollama
    // already running on the machine.
    FakeOllama server(11434);
    server.set_models(fixture_models());
    // No endpoints are passed, here and in the WSL call below: the built-in default addresses are
    // what is being tested.
    const auto native = probe_ollama_api(false, "ollama-api");
    ASSERT_TRUE(native);
    EXPECT_EQ(native->models.size(), 3u);
    const auto wsl = probe_ollama_api(true, "ollama-api-wsl");
    ASSERT_TRUE(wsl);
    EXPECT_EQ(wsl->models.size(), 3u);
    // The command line fails: detection falls back to the API version.
    const auto runtimes = detect_local_runtimes();
    ASSERT_FALSE(runtimes.empty());
    // Detection reports the bare "0.5.7", without the "Ollama" and "(API 11434)" that the probe
    // puts around it.
    EXPECT_EQ(runtimes[0], (DetectedRuntime{"Ollama Linux", "0.5.7", "ollama_native", "ollama"}));
}

// The JSON POST of the loopback API, for each kind of reply.
TEST(OllamaJsonRequest, RepliesOfTheServer) {
    using nlohmann::json;
    // The caller supplies this text, and it must come back unchanged when no reply arrives.
    const std::string unavailable = "INDISPONIBLE";
    // Statuses 302, 404 and 500 share this one sentence; only the number changes.
    const auto http = [](int status) {
        return "Ollama a refusé la requête (HTTP " + std::to_string(status) +
               ") : vérifie que le modèle est installé et que le runtime est à jour. Aucune relance automatique.";
    };
    // Builds a valid JSON object of exactly the given length. The frame {"a":""} takes 8 bytes, so
    // 100 gives 92 times x. The argument must be at least 8, or the unsigned subtraction wraps
    // around.
    const auto sized = [](std::size_t bytes) { return R"({"a":")" + std::string(bytes - 8, 'x') + R"("})"; };
    struct Case {
        const char* name;
        FakeOllama::Reply reply;
        std::string error;  // empty: the value is read
    };
    // The cap is inclusive: a body of kOllamaJsonReplyMaxBytes is read and one byte more is
    // refused. The 404 has a body four times the cap and still reports its status, so the status
    // comes before the size.
    const std::vector<Case> cases = {
        {"object", {200, R"({"ok":true})"}, ""},
        {"largest", {200, sized(kOllamaJsonReplyMaxBytes)}, ""},
        {"one byte more", {200, sized(kOllamaJsonReplyMaxBytes + 1)}, "Réponse d'Ollama trop volumineuse."},
        {"empty", {200, ""}, "Réponse d'Ollama illisible : ce n'est pas un JSON valide."},
        {"missing", {404, sized(kOllamaJsonReplyMaxBytes * 4)}, http(404)},
        {"server error", {500, "{}"}, http(500)},
        {"redirect", {302, ""}, http(302)},
    };
    for (const Case& c : cases) {
        FakeOllama server;
        server.reply("POST", "/api/show", c.reply);
        auto value = ollama_json_request(server.base_url() + "/api/show", R"({"model":"m"})", std::chrono::seconds(30),
                                         std::chrono::seconds(60), unavailable);
        // A value that was read is turned into an empty text, which lets one comparison serve
        // successes and failures.
        EXPECT_EQ(value ? std::string() : value.error().message, c.error) << c.name;
    }
    const auto start = Clock::now();
    EXPECT_EQ(refusal_of(ollama_json_request(dead_url() + "/api/show", "{}", std::chrono::seconds(30),
                                             std::chrono::seconds(60), unavailable)),
              unavailable);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    // The parser called on its own gives the same message as the empty HTTP reply above.
    EXPECT_EQ(refusal_of(ollama_json_response("{")), "Réponse d'Ollama illisible : ce n'est pas un JSON valide.");
    // The top level need not be an object; callers that expect one have to check it themselves.
    EXPECT_EQ(*ollama_json_response("[1]"), json::array({1}));
}

TEST(OllamaJsonRequest, NoHeadersInTimeIsUnavailable) {
    FakeOllama server;
    // The reply itself is valid, so the delay is the only reason for the call to fail.
    server.reply("POST", "/api/chat", {200, R"({"message":{"content":"x"}})"});
    server.set_mode(FakeOllama::Mode::slow, std::chrono::seconds(60));
    // Both limits are one second against a delay of 60, and the caller's text is returned instead
    // of a timeout message.
    auto value = ollama_json_request(server.base_url() + "/api/chat", "{}", std::chrono::seconds(1),
                                     std::chrono::seconds(1), "INDISPONIBLE");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "INDISPONIBLE");
}

TEST(OllamaDockerProbe, NothingWhenTheApiAnswersOrRunsInWsl) {
    FakeOllama server;
    // The server answers, but with a body that does not parse as a version.
    server.reply("GET", "/api/version", {200, "pas du JSON"});
    auto endpoints = endpoints_for(server.base_url());
    // No Docker can be started from this path, so a probe result could not come from a real Docker
    // on the machine.
    endpoints.docker_program = "/nonexistent/docker";
    EXPECT_FALSE(probe_ollama_or_docker("m", "p", std::chrono::seconds(5), false, endpoints));
    auto dead = endpoints_for(dead_url());
    dead.docker_program = "/nonexistent/docker";
    // With the API address dead and both programs missing there is nothing left to ask. The WSL
    // call and the native one must both end empty, without an exception.
    dead.wsl_program = "/nonexistent/wsl.exe";
    EXPECT_FALSE(probe_ollama_or_docker("m", "p", std::chrono::seconds(5), true, dead));
    EXPECT_FALSE(probe_ollama_or_docker("m", "p", std::chrono::seconds(5), false, dead));
}

}  // namespace
