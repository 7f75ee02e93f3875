#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doubles/fake_ollama.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/ollama_answers.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::testing::FakeOllama;
using nlohmann::json;
using namespace std::chrono_literals;

Endpoints wsl_endpoints(const FakeOllama& server) {
    Endpoints e;
    e.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    e.wsl_api_base_url = server.base_url();
    e.wsl_is_host = false;
    return e;
}

// One chat through curl inside the WSL stand-in, for each kind of reply.
TEST(OllamaWslRequest, RepliesOfTheServer) {
    FakeOllama server;
    server.set_models(json::parse(R"([{"name":"qwen3:8b","size":1000}])"));
    server.set_loaded(json::parse(R"([{"name":"qwen3:8b","size":800,"size_vram":800}])"));
    const json body = build_ollama_chat_request("qwen3:8b", "Salut", false, true, std::nullopt, std::nullopt);
    struct Case {
        const char* name;
        FakeOllama::Reply reply;
        std::optional<std::string> error;  // the request's failure
        bool success;
    };
    const std::string streamed = R"({"message":{"content":"Bon"},"done":false})"
                                 "\n"
                                 R"({"message":{"content":"jour"},"done":true})";
    const std::vector<Case> cases = {
        {"answer",
         {200, R"({"message":{"content":" Bonjour "},"done":true,"eval_count":20,"eval_duration":2000000000})"},
         std::nullopt,
         true},
        {"thinking only",
         {200, R"({"message":{"content":"","thinking":"Let me think"},"done":true})"},
         std::nullopt,
         false},
        {"refused",
         {200, R"({"error":"model requires more system memory"})"},
         "OLLAMA_GENERATION_REFUSED : verifiez le modele et la version du runtime. Aucune relance automatique.",
         false},
        {"http error",
         {500, R"({"error":"boom"})"},
         "OLLAMA_WSL_GENERATION : verifiez le modele et le runtime WSL. Aucune relance automatique.",
         false},
        {"streamed", {200, streamed}, "OLLAMA_WSL_RESPONSE_JSON : reponse incomplete ou invalide.", false},
        {"oversized",
         {200, R"({"response":")" + std::string(300000, 'a') + R"(","done":true})"},
         "OLLAMA_WSL_GENERATION : verifiez le modele et le runtime WSL. Aucune relance automatique.",
         false},
        {"not utf-8", {200, "{\"response\":\"\xff\",\"done\":true}"}, "OLLAMA_RESPONSE_UTF8", false},
    };
    for (const Case& c : cases) {
        server.reply("POST", "/api/chat", c.reply);
        auto pass = ollama_wsl_request("qwen3:8b", "Salut", body, 20s, "wsl", wsl_endpoints(server));
        if (c.error) {
            ASSERT_FALSE(pass) << c.name;
            EXPECT_EQ(pass.error(), *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(pass) << c.name << ": " << pass.error();
        EXPECT_EQ(pass->success, c.success) << c.name;
        EXPECT_EQ(pass->execution_mode, "wsl");
        // The placement of /api/ps against the size of /api/tags.
        EXPECT_EQ(pass->runtime_processor, "hybrid") << c.name;
        EXPECT_EQ(pass->gpu_share_percent, 80) << c.name;
        EXPECT_EQ(pass->runtime_evidence_source, "ollama_api_ps");
    }
    // The body went through standard input unchanged.
    const auto bodies = server.request_bodies();
    const auto requests = server.requests();
    bool sent = false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i] == "POST /api/chat") sent = sent || bodies[i] == body.dump();
    }
    EXPECT_TRUE(sent);
}

TEST(OllamaWslRequest, TimeLimitAndCurlLine) {
    EXPECT_EQ(wsl_chat_curl_script(45s),
              "curl --noproxy '*' -fsS --max-filesize 262144 --max-time 45 -H 'Content-Type: application/json' "
              "--data-binary @- http://127.0.0.1:11434/api/chat");
    FakeOllama server;
    server.set_mode(FakeOllama::Mode::slow, 10s);
    const json body = build_ollama_chat_request("m", "p", false, true, std::nullopt, std::nullopt);
    auto pass = ollama_wsl_request("m", "p", body, 2s, "wsl", wsl_endpoints(server));
    ASSERT_FALSE(pass);
    // curl's own limit or the runner's, whichever comes first.
    EXPECT_TRUE(pass.error() == "API Ollama WSL stoppée après 2 secondes." ||
                pass.error().starts_with("OLLAMA_WSL_GENERATION"))
        << pass.error();
}

}  // namespace
