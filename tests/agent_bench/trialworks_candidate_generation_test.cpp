/*
 * Checks how a candidate generation is asked for and read back, first through the functions that
 * need no network and then end to end against a local fake server. A generation sends GET
 * /api/tags, looks for the wanted model in that list, and goes on to POST /api/chat when it finds
 * it; the request logs of the fake pin that order. The native call and the call through a shell
 * are held to the same request bodies and the same canned reply. That reply and the function that
 * checks its counters form a pair, so a number changed in one must change in the other.
 */
#include "agent_bench/trialworks_candidate_generation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_stack_starters.hpp"
#include "doubles/fake_ollama.hpp"

namespace korvanta::agent_bench {
namespace {

using korvanta::testing::FakeOllama;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kGenerationStandIn = std::string(KVH_BIN_DIR) + "/wsl.exe";

// The chat body of model "qwen3:8b" and prompt "Bonjour \"é\"\n", as sent.
constexpr std::string_view kGenerationShortChatBody =
    R"({"format":{"additionalProperties":false,"properties":{"game_js":{"type":"string"},)"
    R"("index_html":{"type":"string"},"styles_css":{"type":"string"}},)"
    R"("required":["index_html","styles_css","game_js"],"type":"object"},"keep_alive":"2m",)"
    R"("messages":[{"content":"Bonjour \"é\"\n","role":"user"}],"model":"qwen3:8b",)"
    R"("options":{"num_ctx":16384,"num_predict":8192,"seed":42,"temperature":0},"stream":false,"think":false})";

TEST(CandidateChatRequest, BodyByteForByte) {
    EXPECT_EQ(build_candidate_chat_request("qwen3:8b", "Bonjour \"é\"\n").dump(), kGenerationShortChatBody);
    // The model name goes as given, untrimmed, and nowhere else.
    const json body = build_candidate_chat_request(" Qwen3:8B ", "p");
    EXPECT_EQ(body.at("model"), " Qwen3:8B ");
    // The first and the last match are at the same place, so the name occurs once. The check
    // before it proves that there is a match at all, since two failed searches would also compare
    // equal.
    EXPECT_EQ(body.dump().find("Qwen3"), body.dump().rfind("Qwen3"));
}

// Pins the wording around the seed, the order of the sections and the number of rules, without
// repeating the whole prompt here.
TEST(CandidatePrompt, PublicTextsInPlace) {
    const std::string prompt = build_candidate_prompt(17011);
    EXPECT_TRUE(
        prompt.starts_with("Tu es le worker local d'un test exploratoire Korvanta TrialWorks.\n\n"
                           "MISSION PUBLIQUE\n"));
    EXPECT_NE(prompt.find("issue du seed entier 17011. Le joueur doit relier"), std::string::npos);
    // The seed is written once; nothing else in the prompt follows it.
    std::string other = build_candidate_prompt(4'000'000'001);
    // The 18 is the length of "entier 4000000001.": 7 characters, 10 digits and the full stop. The
    // seed is above 2,147,483,647, so passing it through a signed 32-bit integer would change it.
    // If the text were not found, replace() would throw and the test would fail.
    other.replace(other.find("entier 4000000001."), 18, "entier 17011.");
    EXPECT_EQ(other, prompt);

    const StackStarterFiles starter = greenfield_starter_files();
    // The tail is built from the same public texts and starter files that the test can read, so an
    // edit to their content needs no change here. What is fixed is the headings, the blank lines
    // and the order: specification, gameplay contract, then HTML, CSS and JS.
    const std::string tail = "SPECIFICATION PUBLIQUE\n" + std::string(dezize_dara_benchmark_json()) +
                             "\n\nCONTRAT DE GAMEPLAY VISIBLE PUBLIC\n" + std::string(visible_contract_text()) +
                             "\n\nSTARTER index.html\n" + starter[0].content + "\n\nSTARTER styles.css\n" +
                             starter[1].content + "\n\nSTARTER game.js\n" + starter[2].content + "\n";
    EXPECT_TRUE(prompt.ends_with("vainqueur.\n\n" + tail));
    // The script brings its own final newline and the prompt adds another, so the prompt ends in
    // two. Trimming the starter would break this.
    EXPECT_TRUE(starter[2].content.ends_with("});\n"));

    // Eleven rules between the heading and the empty line.
    const auto rules = prompt.find("CONTRAT DE SORTIE STRICT\n");
    // Stops here when the heading is gone, because substr() throws on a start of npos.
    ASSERT_NE(rules, std::string::npos);
    // The block stops before the empty line, so the dashes of later sections are not counted. The
    // newline that ends the heading is the one that introduces the first rule.
    const std::string block = prompt.substr(rules, prompt.find("\n\nSPECIFICATION PUBLIQUE") - rules);
    std::size_t count = 0;
    for (auto at = block.find("\n- "); at != std::string::npos; at = block.find("\n- ", at + 1)) ++count;
    EXPECT_EQ(count, 11u);

    EXPECT_NE(build_candidate_prompt(0).find("issue du seed entier 0. Le joueur"), std::string::npos);
    // This is the largest 64-bit unsigned value; a signed conversion on the way to the text would
    // print -1.
    EXPECT_NE(build_candidate_prompt(18446744073709551615ull).find("entier 18446744073709551615. Le"),
              std::string::npos);
}

// Fixes when a listed model counts as the wanted one. Without a wanted tag, whatever tag is listed
// will do, but the part before the colon must be equal: "qwen3" takes "qwen3:4b" and not
// "qwen3-coder:8b". With a tag, the tag must be equal too, and "latest" does not stand in for
// "8b".
TEST(CandidateInstalledModel, Table) {
    struct Case {
        const char* name;
        json tags;
        std::string model;
        bool installed;
    };
    // json::array() is spelled out because a braced list of pairs that start with a string becomes
    // an object. The row "no models array" relies on just that: its "models" is an object.
    const json qwen_latest = {{"models", json::array({{{"name", "qwen3:latest"}}})}};
    const std::vector<Case> cases = {
        {"exact name and tag",
         {{"models", json::array({{{"name", "qwen3:8b"}, {"model", "qwen3:8b"}}})}},
         "qwen3:8b",
         true},
        {"name only under model", {{"models", json::array({{{"model", "qwen3:8b"}}})}}, "qwen3:8b", true},
        {"number as name, model not consulted",
         {{"models", json::array({{{"name", 7}, {"model", "qwen3:8b"}}})}},
         "qwen3:8b",
         false},
        {"no tag wanted, latest listed", qwen_latest, "qwen3", true},
        {"no tag wanted, another tag listed", {{"models", json::array({{{"name", "qwen3:4b"}}})}}, "qwen3", true},
        {"tag wanted, latest listed", qwen_latest, "qwen3:8b", false},
        {"tag mismatch", {{"models", json::array({{{"name", "qwen3:4b"}}})}}, "qwen3:8b", false},
        {"longer name with the same start", {{"models", json::array({{{"name", "qwen3-coder:8b"}}})}}, "qwen3", false},
        {"capitals and white space", {{"models", json::array({{{"name", " qwen3:8b\t"}}})}}, "  QWEN3:8B\n", true},
        {"second entry matches",
         {{"models", json::array({"x", {{"name", "llama3"}}, {{"name", "qwen3:8b"}}})}},
         "qwen3:8b",
         true},
        {"no models array", {{"models", {{"name", "qwen3:8b"}}}}, "qwen3:8b", false},
        {"no models member", json::object(), "qwen3:8b", false},
        {"not an object", json::array({{{"name", "qwen3:8b"}}}), "qwen3:8b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_candidate_model_installed(c.tags, c.model), c.installed) << c.name;
    }
    // The listed name is lowered here but the wanted one is not, so a direct caller must lower it
    // first. is_candidate_model_installed spares its callers this, as the row with capitals and
    // white space shows.
    EXPECT_TRUE(tags_entry_matches_model({{"name", "Qwen3:8B"}}, "qwen3"));
    EXPECT_FALSE(tags_entry_matches_model({{"name", "qwen3:8b"}}, "QWEN3"));  // the wanted name comes lowered
}

// Fixes which field of the reply decides. A string under "error" refuses even a complete message,
// and a "done" that is the boolean false makes the reply incomplete; other types in these two
// fields are ignored. A string in message.content comes before "response", and an answer of white
// space alone is no answer.
TEST(CandidateChatReply, Table) {
    // An answer of just this size is still accepted; the last row adds one byte to go over the
    // limit.
    const std::string max(kCandidateAnswerMaxBytes, 'x');
    struct Case {
        const char* name;
        json reply;
        std::string error;          // empty: accepted
        std::string response = {};  // when accepted
    };
    // The content has white space at both ends, and the accepted rows want it back untrimmed:
    // blankness is tested, but the answer is not altered.
    const json message = {{"role", "assistant"}, {"content", " {\"a\":1}\n"}};
    const std::vector<Case> cases = {
        {"message and done", {{"message", message}, {"done", true}}, "", " {\"a\":1}\n"},
        {"error beside a valid message",
         {{"error", "boom"}, {"message", message}, {"done", true}},
         std::string(generation_msg::kRefused)},
        {"error not a string", {{"error", 1}, {"message", message}}, "", " {\"a\":1}\n"},
        {"done false", {{"message", message}, {"done", false}}, std::string(generation_msg::kIncomplete)},
        {"done not a boolean", {{"message", message}, {"done", "no"}}, "", " {\"a\":1}\n"},
        {"only response, done absent", {{"response", "r"}}, "", "r"},
        {"content not a string falls back to response", {{"message", {{"content", 3}}}, {"response", "r"}}, "", "r"},
        {"content wins over response", {{"message", message}, {"response", "r"}}, "", " {\"a\":1}\n"},
        {"blank content", {{"message", {{"content", " \n\t "}}}}, std::string(generation_msg::kNoAnswer)},
        {"empty response", {{"response", ""}}, std::string(generation_msg::kNoAnswer)},
        {"no answer", {{"done", true}}, std::string(generation_msg::kNoAnswer)},
        {"not an object", json::array({"x"}), std::string(generation_msg::kNoAnswer)},
        {"exactly 524,288 bytes", {{"response", max}}, "", max},
        {"524,289 bytes", {{"response", max + "x"}}, std::string(generation_msg::kOverBudget)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser does not measure time: the caller passes the elapsed time, which comes back
        // as duration_ms.
        const auto parsed = parse_candidate_chat_response(c.reply, 1500ms);
        if (c.error.empty()) {
            // A failed ASSERT leaves the whole test, so the rows after it do not run; going on
            // would read a value that is not there.
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->response, c.response);
            EXPECT_EQ(parsed->duration_ms, 1500u);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(CandidateChatReply, Counters) {
    struct Case {
        json value;
        std::uint64_t count;  // as a count
        std::uint64_t ms;     // as a duration in nanoseconds
    };
    // json::parse gives each number the type it would have in a real reply: 12 is unsigned, 12.0
    // is floating and -3 is signed. A plain C++ int would be stored as signed instead. What is not
    // an unsigned integer counts as 0 and does not fail the reply. Durations are cut, not rounded:
    // 2,500,000 ns gives 2 ms and 999,999 ns gives 0.
    const std::vector<Case> cases = {
        {json::parse("12"), 12, 0},
        {json::parse("12.0"), 0, 0},
        {json::parse("-3"), 0, 0},
        {"7", 0, 0},
        {json::parse("2500000"), 2'500'000, 2},
        {json::parse("999999"), 999'999, 0},
        {json::parse("18446744073709551615"), 18'446'744'073'709'551'615ull, 18'446'744'073'709ull},
        {nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // One value goes into four fields: the first two are read as plain counts, the last two as
        // nanoseconds turned into milliseconds.
        const json reply = {{"response", "r"},
                            {"prompt_eval_count", c.value},
                            {"eval_count", c.value},
                            {"eval_duration", c.value},
                            {"total_duration", c.value}};
        // One nanosecond short of a millisecond, so the measured time is cut to 0 as well.
        const auto parsed = parse_candidate_chat_response(reply, 999'999ns);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->prompt_eval_count, c.count) << c.value.dump();
        EXPECT_EQ(parsed->eval_count, c.count) << c.value.dump();
        EXPECT_EQ(parsed->eval_duration_ms, c.ms) << c.value.dump();
        EXPECT_EQ(parsed->total_duration_ms, c.ms) << c.value.dump();
        EXPECT_EQ(parsed->duration_ms, 0u);
    }
    const auto absent = parse_candidate_chat_response({{"response", "r"}}, 61'234'567'891ns);
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->duration_ms, 61'234u);
    // Missing counters read as 0; the fields are unsigned, so a negative one cannot cancel another
    // in the sum.
    EXPECT_EQ(absent->prompt_eval_count + absent->eval_count + absent->eval_duration_ms + absent->total_duration_ms,
              0u);
}

// ---- The transports against the fake ----

constexpr std::string_view kGenerationModel = "qwen3:8b";
// The answer is JSON carried as a string inside the JSON reply, so its quotes are escaped once
// more on the wire. It must come back as this exact text, not as a parsed object.
const std::string kGenerationAnswer =
    R"({"index_html":"<!doctype html>","styles_css":"body{}","game_js":"\"use strict\";"})";

// The total is 1 ns short of 4 seconds, so it must read as 3999 ms; a 4000 would show rounding in
// place of cutting.
json generation_chat_reply() {
    return {{"model", kGenerationModel},
            {"message", {{"role", "assistant"}, {"content", kGenerationAnswer}}},
            {"done", true},
            {"prompt_eval_count", 4100},
            {"eval_count", 950},
            {"eval_duration", 2'500'000'000ull},
            {"total_duration", 3'999'999'999ull}};
}

// duration_ms is left out because it is measured on each run and is not part of the reply.
void expect_generation_counters(const CandidateGeneration& generation) {
    EXPECT_EQ(generation.response, kGenerationAnswer);
    EXPECT_EQ(generation.prompt_eval_count, 4100u);
    EXPECT_EQ(generation.eval_count, 950u);
    EXPECT_EQ(generation.eval_duration_ms, 2500u);
    EXPECT_EQ(generation.total_duration_ms, 3999u);
}

// An address where nothing listens: a server's port, once it has stopped.
std::string generation_dead_url() {
    FakeOllama server;
    // The returned string is made before the server is destroyed, so the address is read while the
    // server still has its port.
    return server.base_url();
}

TEST(CandidateNativeGeneration, PassingAnswer) {
    FakeOllama server;
    server.set_models(json::array({{{"name", "qwen3:8b"}, {"model", "qwen3:8b"}}}));
    std::mutex seen;
    std::string content_type;
    // The answer comes after three waits of 40 ms: the measured time holds them.
    server.route("POST", "/api/chat", [&seen, &content_type](const httplib::Request& request) {
        // The handler runs on a thread of the server, so it and the test share content_type under
        // this mutex.
        std::lock_guard lock(seen);
        content_type = request.get_header_value("Content-Type");
        return FakeOllama::dripped(generation_chat_reply().dump(), 2, 40ms);
    });
    const std::string prompt = build_candidate_prompt(17011);
    const auto generation = generate_ollama_candidate_native(kGenerationModel, prompt, 30s, {server.base_url()});
    ASSERT_TRUE(generation) << generation.error();
    expect_generation_counters(*generation);
    // Only a lower bound is checked, since a slow machine can take longer. It proves that the time
    // covers reading the body and not just the arrival of the head.
    EXPECT_GE(generation->duration_ms, 120u);

    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /api/tags", "POST /api/chat"}));
    const auto bodies = server.request_bodies();
    // Requests and bodies are logged at the same index, and the GET leaves an empty body there.
    EXPECT_EQ(bodies[0], "");
    EXPECT_EQ(bodies[1], build_candidate_chat_request(kGenerationModel, prompt).dump());
    std::lock_guard lock(seen);
    EXPECT_EQ(content_type, "application/json");
}

// Each row breaks one step of the call and fixes both the message and how far the call got. A
// failure in the inventory must end it before the chat request is sent.
TEST(CandidateNativeGeneration, FailuresOfTheRuntime) {
    FakeOllama server;
    // The padding alone is as long as the limit and the JSON around it adds 15 bytes, so the reply
    // is over the limit although it is well formed.
    const std::string large = R"({"response":")" + std::string(kCandidateOllamaMaxReplyBytes, 'x') + R"("})";
    struct Case {
        const char* name;
        std::optional<FakeOllama::Reply> tags;  // a list naming qwen3:8b when absent
        FakeOllama::Reply chat;
        std::string error;  // the message, or its start when it ends with ": "
        // Two requests mean that the chat was reached; the inventory rows set 1.
        std::size_t requests = 2;
    };
    // The two oversized rows reach the limit in different ways. One only declares 1,048,577 bytes,
    // so the header must be enough to refuse it. The other sends chunks with no declared length,
    // the first of 600,000 bytes, so the excess shows only by counting while reading.
    const std::vector<Case> cases = {
        {"404 with a JSON body",
         std::nullopt,
         {404, R"({"error":"model 'qwen3:8b' not found"})"},
         "Ollama local a refuse generation candidate (404 Not Found)."},
        {"1,048,577 declared",
         std::nullopt,
         {.status = 200, .declared_length = 1'048'577},
         "Reponse generation candidate trop volumineuse."},
        {"past 1 MiB, chunked",
         std::nullopt,
         {.status = 200, .chunks = {large.substr(0, 600'000), large.substr(600'000)}},
         "Reponse generation candidate trop volumineuse."},
        {"body cut after the head",
         std::nullopt,
         {.status = 200, .chunks = {R"({"response":)"}, .drop = true},
         "Reponse generation candidate illisible: "},
        {"chat not JSON", std::nullopt, {200, "<html>"}, "Reponse generation candidate non JSON."},
        {"reply refused", std::nullopt, {200, R"({"error":"out of memory"})"}, std::string(generation_msg::kRefused)},
        {"inventory refused",
         FakeOllama::Reply{500, R"({"error":"x"})"},
         {200, "{}"},
         "Ollama local a refuse inventaire (500 Internal Server Error).",
         1},
        {"inventory not JSON", FakeOllama::Reply{200, "models"}, {200, "{}"}, "Reponse inventaire non JSON.", 1},
        {"model not installed",
         FakeOllama::Reply{200, R"({"models":[{"name":"qwen3:4b"}]})"},
         {200, "{}"},
         std::string(generation_msg::kNotInstalledNative),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes are set again for each row, because the server is shared and would otherwise
        // keep the replies of the row before.
        server.reply("GET", "/api/tags",
                     c.tags.value_or(FakeOllama::Reply{200, R"({"models":[{"name":"qwen3:8b"}]})"}));
        server.reply("POST", "/api/chat", c.chat);
        // The log grows over the rows, so a row is judged by the difference.
        const auto before = server.requests().size();
        const auto generation = generate_ollama_candidate_native(kGenerationModel, "p", 30s, {server.base_url()});
        ASSERT_FALSE(generation);
        // A message that ends in ": " carries a detail this test does not fix; it only requires
        // that some detail follows.
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(generation.error().starts_with(c.error)) << generation.error();
            EXPECT_GT(generation.error().size(), c.error.size());
        } else {
            EXPECT_EQ(generation.error(), c.error);
        }
        EXPECT_EQ(server.requests().size() - before, c.requests);
    }

    // With nothing listening, the first request already fails, so the message is the one for the
    // inventory and not for the chat.
    const auto unreachable = generate_ollama_candidate_native(kGenerationModel, "p", 30s, {generation_dead_url()});
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with(generation_msg::kInventoryUnreachable)) << unreachable.error();
    EXPECT_GT(unreachable.error().size(), generation_msg::kInventoryUnreachable.size());
}

// 127.0.0.2 is loopback but not on the client's list of direct addresses:
// with a proxy in the environment, only the transport's own choice keeps
// the calls off it.
TEST(CandidateNativeGeneration, NeverThroughAProxy) {
    FakeOllama proxy;  // logs whatever reaches it, answers 404
    FakeOllama server(0, "127.0.0.2");
    server.set_models(json::array({{{"name", "qwen3:8b"}}}));
    server.set_chat_reply(generation_chat_reply());
    // An entry left in no_proxy could keep the calls off the proxy by itself, and the test would
    // pass without proving anything; both spellings are therefore removed.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::setenv(name, proxy.base_url().c_str(), 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    const auto generation = generate_ollama_candidate_native(kGenerationModel, "p", 30s, {server.base_url()});
    // The environment belongs to the whole process. The variables go before the first ASSERT,
    // which could leave the test early and let later tests run with a proxy that has stopped.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    ASSERT_TRUE(generation) << generation.error();
    expect_generation_counters(*generation);
    // An empty log here and two requests on the real server show together that both calls went
    // direct.
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_EQ(server.requests().size(), 2u);
}

// The Windows path through the WSL stand-in, and the Linux one.
std::vector<std::pair<const char*, CandidateOllamaEndpoints>> generation_wsl_transports(const std::string& base_url) {
    // The order matters to callers: index 1 is the Linux form, which the failure checks below pick
    // by position. The first member is the label for the trace.
    return {{"wsl", {core::ShellForm::wsl, kGenerationStandIn, base_url}},
            {"linux", {core::ShellForm::linux_native, "sh", base_url}}};
}

// Runs the same checks over both shell forms against one server, so a difference between them
// shows up under the label of the form.
TEST(CandidateWslGeneration, PassingAnswerAndMissingModel) {
    FakeOllama server;
    server.set_models(json::array({{{"name", "qwen3:8b"}}, {{"name", "llama3.2:latest"}}}));
    server.set_chat_reply(generation_chat_reply());
    const std::string prompt = build_candidate_prompt(17011);
    for (const auto& [transport, endpoints] : generation_wsl_transports(server.base_url())) {
        SCOPED_TRACE(transport);
        const auto before = server.requests().size();
        const auto generation = generate_ollama_candidate(kGenerationModel, prompt, 30s, endpoints);
        ASSERT_TRUE(generation) << generation.error();
        expect_generation_counters(*generation);
        const auto requests = server.requests();
        const auto bodies = server.request_bodies();
        // The entries below are read by index, so the test must stop here if one is missing.
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before], "GET /api/tags");
        EXPECT_EQ(requests[before + 1], "POST /api/chat");
        EXPECT_EQ(bodies[before + 1], build_candidate_chat_request(kGenerationModel, prompt).dump());

        // Quotes, a newline and a non-ASCII letter are what a command line would most easily
        // change; the body must arrive with the same bytes as the one built directly.
        const auto short_body = generate_ollama_candidate("qwen3:8b", "Bonjour \"é\"\n", 30s, endpoints);
        ASSERT_TRUE(short_body) << short_body.error();
        EXPECT_EQ(server.request_bodies().back(), kGenerationShortChatBody);

        // Both names are listed under another tag: 8b in place of 4b, and latest in place of 1b.
        // One more request, not two, shows that the prompt was not sent.
        for (const std::string model : {"qwen3:4b", "llama3.2:1b"}) {
            const auto count = server.requests().size();
            const auto missing = generate_ollama_candidate(model, prompt, 30s, endpoints);
            ASSERT_FALSE(missing);
            EXPECT_EQ(missing.error(), generation_msg::kNotInstalledWsl);
            EXPECT_EQ(server.requests().size(), count + 1);
        }
        // Capitals and a missing tag still find "llama3.2:latest" on this path too.
        EXPECT_TRUE(generate_ollama_candidate("LLAMA3.2", "p", 30s, endpoints));
    }

    // Only the chat route changes; the model list stays valid, so the failure falls on the second
    // step and the message names the generation. The dead address below fails on the first step
    // and names the inventory.
    server.reply("POST", "/api/chat", {404, R"({"error":"not found"})"});
    // The list of transports is a temporary, but it lives until the end of the full expression and
    // so outlasts the call that uses its element.
    const auto refused =
        generate_ollama_candidate(kGenerationModel, "p", 30s, generation_wsl_transports(server.base_url())[1].second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "generation Ollama WSL a echoue: « 127.0.0.1 » répond par une erreur HTTP.");
    const auto unreachable = generate_ollama_candidate(kGenerationModel, "p", 30s,
                                                       generation_wsl_transports(generation_dead_url())[1].second);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(),
              "inventaire Ollama WSL a echoue: « 127.0.0.1 » refuse la connexion ou reste hors d'atteinte.");
}

}  // namespace
}  // namespace korvanta::agent_bench
