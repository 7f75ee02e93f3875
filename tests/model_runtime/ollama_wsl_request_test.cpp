#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doubles/fake_ollama.hpp"
#include "doubles/raw_peer.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/ollama_answers.hpp"
#include "support/expect_answer.hpp"
#include "support/french_text.hpp"
#include "support/private_netns.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::testing::FakeOllama;
using nlohmann::json;
using namespace std::chrono_literals;
using korvanta::test::refusal_of;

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
    // The sizes are chosen to tell two computations apart: 800 in VRAM against the 1000 of
    // /api/tags gives 80 % and "hybrid", whereas against the loaded size of 800 it would give 100
    // %.
    server.set_loaded(json::parse(R"([{"name":"qwen3:8b","size":800,"size_vram":800}])"));
    const json body = build_ollama_chat_request("qwen3:8b", "Salut", false, true, std::nullopt, std::nullopt);
    // A row with an error expects the call itself to fail, and its success value is then not read.
    // Without an error the call returns a pass, whose success may still be false.
    struct Case {
        const char* name;
        FakeOllama::Reply reply;
        std::optional<std::string> error;  // the request's failure
        bool success;
    };
    // Two JSON objects on two lines, as a streaming server sends them. Together they are not one
    // JSON document, so the reply is refused even though its last part says done.
    const std::string streamed = R"({"message":{"content":"Bon"},"done":false})"
                                 "\n"
                                 R"({"message":{"content":"jour"},"done":true})";
    // The thinking-only row returns a pass without success, since the content is empty. The
    // oversized rows exceed the 262144 bytes that the curl line allows: 300000 in one body, or
    // chunks of about 200000 and 100000 that pass the limit together but not separately. In the
    // last row, the byte 0xff cannot occur in valid UTF-8.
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
         "Ollama a refusé la génération : vérifie le modèle et la version du runtime. Aucune relance automatique.",
         false},
        {"http error",
         {500, R"({"error":"boom"})"},
         "La génération dans WSL a échoué : « 127.0.0.1 » répond par une erreur HTTP ; vérifie le modèle et le "
         "runtime WSL. Aucune relance automatique.",
         false},
        {"streamed", {200, streamed}, "Réponse d'Ollama dans WSL incomplète ou invalide.", false},
        // curl stops at its cap (exit 63): the sentence of the runner's cap.
        {"oversized",
         {200, R"({"response":")" + std::string(300000, 'a') + R"(","done":true})"},
         "OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse.",
         false},
        // curl 7 lets a reply of unknown length through to the runner's cap;
        // curl 8 stops at its own (exit 63).
        {"oversized, unknown length",
         {.status = 200, .chunks = {R"({"response":")" + std::string(200000, 'a'), std::string(100000, 'a') + R"("})"}},
         "OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse.",
         false},
        {"not utf-8", {200, "{\"response\":\"\xff\",\"done\":true}"}, "OLLAMA_RESPONSE_UTF8", false},
    };
    for (const Case& c : cases) {
        // The same server serves the whole table, so this replaces the chat reply of the row
        // before; the model lists set above stay in place.
        server.reply("POST", "/api/chat", c.reply);
        auto pass = ollama_wsl_request("qwen3:8b", "Salut", body, 20s, "wsl", wsl_endpoints(server));
        if (c.error) {
            ASSERT_FALSE(pass) << c.name;
            EXPECT_EQ(pass.error(), *c.error) << c.name;
            // The sentence must be the core's own: curl's -S option still prints its errors, and
            // those words must not slip into the message.
            korvanta::test::expect_no_curl_text(pass.error().message, c.name);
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
    // A body that is not UTF-8: refused in French, nothing sent.
    json unreadable = body;
    // nlohmann's dump() throws on invalid UTF-8 by default, so such a body has to be turned into a
    // refusal instead of an exception.
    unreadable["messages"][0]["content"] = "\xff";
    EXPECT_EQ(refusal_of(ollama_wsl_request("qwen3:8b", "Salut", unreadable, 20s, "wsl", wsl_endpoints(server))),
              "Requête API Ollama WSL illisible : texte qui n'est pas de l'UTF-8 valide.");
    // The body went through standard input unchanged.
    const auto bodies = server.request_bodies();
    const auto requests = server.requests();
    bool sent = false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // One exact match is enough. Comparing with body.dump() byte for byte shows that no shell
        // quoting or newline handling altered the JSON on its way.
        if (requests[i] == "POST /api/chat") sent = sent || bodies[i] == body.dump();
    }
    EXPECT_TRUE(sent);
}

TEST(OllamaWslRequest, TimeLimitAndCurlLine) {
    // 45s becomes --max-time 45. With -f an HTTP error becomes a failing exit status, -sS hides
    // the progress but keeps the errors, --noproxy '*' keeps a configured proxy out of a loopback
    // call, and --data-binary @- sends standard input without stripping newlines.
    EXPECT_EQ(wsl_chat_curl_script(45s),
              "curl --noproxy '*' -fsS --max-filesize 262144 --max-time 45 -H 'Content-Type: application/json' "
              "--data-binary @- http://127.0.0.1:11434/api/chat");
    FakeOllama server;
    // The delay must stay well above the 2 seconds given to the request below, or the reply could
    // arrive before the limit.
    server.set_mode(FakeOllama::Mode::slow, 10s);
    const json body = build_ollama_chat_request("m", "p", false, true, std::nullopt, std::nullopt);
    auto pass = ollama_wsl_request("m", "p", body, 2s, "wsl", wsl_endpoints(server));
    ASSERT_FALSE(pass);
    // curl's own limit or the runner's, whichever comes first: the same words.
    EXPECT_EQ(pass.error(), "API Ollama WSL stoppée après 2 secondes.");
}

}  // namespace

namespace {

using korvanta::model_runtime::kWslShowMaxBodyBytes;

// /api/show through curl in the WSL stand-in, for each kind of answer.
TEST(OllamaWslShow, AnswersOfTheServer) {
    // The general sentence, expected when there is no more precise reason to give: an unexpected
    // success status, or a program that cannot be started.
    const std::string unavailable = "Détails du modèle indisponibles : vérifie Ollama et le modèle dans WSL.";
    const std::string show_json = "Détails du modèle illisibles : la réponse d'Ollama n'est pas un JSON valide.";
    // A JSON text of exactly `bytes` bytes.
    const auto sized = [](std::size_t bytes) { return R"({"a":")" + std::string(bytes - 8, 'x') + R"("})"; };
    struct Case {
        const char* name;
        FakeOllama::Reply reply;
        std::string error;  // empty: the answer is read
    };
    // The size limit is inclusive: a body of exactly kWslShowMaxBodyBytes is read, one byte more
    // is refused, whether the length is announced or the body comes in chunks. The 201 row carries
    // the same readable {} as the first row and is still refused, so the status counts as well as
    // the JSON.
    const std::vector<Case> cases = {
        {"empty object", {200, "{}"}, ""},
        {"largest", {200, sized(kWslShowMaxBodyBytes)}, ""},
        {"one byte more",
         {200, sized(kWslShowMaxBodyBytes + 1)},
         "Détails du modèle indisponibles : la réponse de « 127.0.0.1 » dépasse la taille permise ; vérifie Ollama "
         "et le modèle dans WSL."},
        {"one byte more, unknown length",
         {.status = 200, .chunks = {sized(kWslShowMaxBodyBytes + 1)}},
         "Détails du modèle indisponibles : la réponse de « 127.0.0.1 » dépasse la taille permise ; vérifie Ollama "
         "et le modèle dans WSL."},
        {"empty body", {200, ""}, show_json},
        {"not json", {200, "{"}, show_json},
        {"created", {201, "{}"}, unavailable},
        {"no content", {204, ""}, unavailable},
        {"missing model",
         {404, R"({"error":"not found"})"},
         "Détails du modèle indisponibles : « 127.0.0.1 » répond par une erreur HTTP 404 ; vérifie Ollama et le "
         "modèle dans WSL."},
    };
    for (const Case& c : cases) {
        FakeOllama server;
        std::string body_seen;
        // The handler keeps its own copy of the reply and stores the body it receives in
        // body_seen, which is compared after the call returns.
        server.route("POST", "/api/show", [&, reply = c.reply](const httplib::Request& req) {
            body_seen = req.body;
            return reply;
        });
        // The space, semicolon and $(x) would be split or expanded if the JSON were pasted into a
        // shell command, so they show that it travels as data.
        auto answer = wsl_curl_ollama_show(json{{"model", "qwen3:8b"}, {"note", "a b; $(x)"}}, wsl_endpoints(server));
        // A read answer is turned into an empty string, which matches the table's convention for a
        // row without an error.
        EXPECT_EQ(answer ? std::string() : answer.error().message, c.error) << c.name;
        if (!answer) korvanta::test::expect_no_curl_text(answer.error().message, c.name);
        // The raw string needs the j delimiter because the text itself contains a parenthesis
        // followed by a quote, which would end a plain one.
        EXPECT_EQ(body_seen, R"j({"model":"qwen3:8b","note":"a b; $(x)"})j") << c.name;
        // The value is compared for this row alone; for the largest body, being read without an
        // error is the whole check.
        if (answer && std::string(c.name) == "empty object") {
            EXPECT_EQ(*answer, json::object());
        }
    }
    auto missing = wsl_endpoints(FakeOllama{});
    // A program that cannot be started gives the general sentence, with no system error text
    // added.
    missing.wsl_program = "/nonexistent/wsl.exe";
    EXPECT_EQ(refusal_of(wsl_curl_ollama_show(json::object(), missing)), unavailable);
    // A request that is not UTF-8 is refused before any process starts.
    EXPECT_EQ(refusal_of(wsl_curl_ollama_show(json{{"model", "\xff"}}, missing)),
              "Demande des détails du modèle illisible : texte qui n'est pas de l'UTF-8 valide.");
}

TEST(OllamaWslRequest, ThinkingNoteFollowsTheMetricsWarning) {
    const std::string warning =
        "Métriques Ollama incomplètes ou nulles : compteur ou durée estimés, débit non qualifié comme mesure exacte.";
    // reply and note are borrowed pointers; the two reply strings below are declared before the
    // table so that they outlive it.
    struct Case {
        const char* reply;
        const char* note;
        std::string expected;
    };
    // Counters and durations are present and above zero, so nothing is estimated and no warning is
    // due.
    const std::string exact =
        R"({"message":{"content":"Bonjour"},"done":true,"eval_count":20,"eval_duration":2000000000,)"
        R"("prompt_eval_count":5,"prompt_eval_duration":100000000,"total_duration":2500000000})";
    // The same answer without any counter: the pass still succeeds, but its figures are estimates
    // and the warning appears.
    const std::string estimated = R"({"message":{"content":"Bonjour"},"done":true})";
    // When both texts exist the warning comes first, then one space, then the caller's note. When
    // one is empty, no stray space is left.
    const std::vector<Case> cases = {
        {exact.c_str(), "", ""},
        {exact.c_str(), "Réflexion coupée.", "Réflexion coupée."},
        {estimated.c_str(), "Réflexion coupée.", warning + " Réflexion coupée."},
        {estimated.c_str(), "", warning},
    };
    for (const Case& c : cases) {
        FakeOllama server;
        server.reply("POST", "/api/chat", {200, c.reply});
        const json body = build_ollama_chat_request("qwen3:8b", "Salut", false, true, std::nullopt, std::nullopt);
        auto pass = wsl_ollama_api_request("qwen3:8b", "Salut", "auto", c.note, 20s, body, wsl_endpoints(server));
        ASSERT_TRUE(pass) << pass.error();
        // The note is expected to be present even when it is empty: the first row wants an empty
        // string, not an absent value.
        ASSERT_TRUE(pass->measurement_note);
        EXPECT_EQ(*pass->measurement_note, c.expected) << c.reply << " / " << c.note;
    }
}

TEST(OllamaWslScript, BodyOnStandardInputAndStreamLimits) {
    // The server is gone once this line ends, which does no harm here: the scripts below contact
    // none.
    Endpoints endpoints = wsl_endpoints(FakeOllama{});
    // cat returns its standard input, so an unchanged $(x) shows that the body is not read by the
    // shell.
    auto echoed = run_wsl_ollama_script("cat", R"j({"a":"$(x)"})j", 5s, endpoints);
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_TRUE(echoed->success);
    EXPECT_EQ(echoed->stdout_text, R"j({"a":"$(x)"})j");
    // The flood of 300000 bytes goes to the error stream while standard output gets a short "ok":
    // the limit therefore covers stderr too, and a script that would otherwise succeed is refused.
    auto noisy = run_wsl_ollama_script("head -c 300000 /dev/zero | tr '\\0' e >&2; echo ok", "", 10s, endpoints);
    ASSERT_FALSE(noisy);
    EXPECT_EQ(noisy.error(), "OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse.");
}

// The chat and the model details through the real curl in the WSL
// stand-in, against peers that fail in each way curl can: the status's
// French reason after each call's own words, or its special sentence.
TEST(OllamaWslRequest, CurlFailuresOfTheLoopback) {
    const json body = build_ollama_chat_request("m", "p", false, true, std::nullopt, std::nullopt);
    for (const korvanta::testing::CurlFaultScene& scene : korvanta::testing::curl_fault_scenes()) {
        SCOPED_TRACE(scene.name);
        std::string reason;
        // Translates curl's exit status into the reason expected in French. Statuses 18, 52 and 56
        // share one, since a partial body, an empty reply and a failed receive all mean a
        // connection cut early.
        switch (scene.exit_status) {
            case 7: reason = "« 127.0.0.1 » refuse la connexion ou reste hors d'atteinte"; break;
            case 18:
            case 52:
            case 56: reason = "la connexion avec « 127.0.0.1 » est coupée avant la fin de la réponse"; break;
            case 28: reason = "l'échange avec « 127.0.0.1 » dépasse le délai"; break;
            case 35:
                reason = "la connexion sécurisée avec « 127.0.0.1 » échoue : certificat ou négociation refusés";
                break;
            case 22: reason = "« 127.0.0.1 » répond par une erreur HTTP"; break;
            case 63: reason = "la réponse de « 127.0.0.1 » dépasse la taille permise"; break;
            // A scene with a status not listed here fails the test, so a new one cannot go through
            // without an expected sentence.
            default: FAIL() << scene.exit_status;
        }
        Endpoints endpoints;
        endpoints.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
        endpoints.wsl_is_host = false;
        {
            // The peer is built with the size limit of the call under test, and the details below
            // use another one. Each peer therefore lives in its own block, and the base URL is set
            // again for it.
            const korvanta::testing::CurlFaultPeer peer(scene, korvanta::core::kPipedReplyCapBytes);
            endpoints.wsl_api_base_url = peer.base_url();
            // curl's limit and the runner's: the same words.
            const auto pass = ollama_wsl_request("m", "p", body, 2s, "wsl", endpoints);
            ASSERT_FALSE(pass);
            std::string expected = "La génération dans WSL a échoué : " + reason +
                                   " ; vérifie le modèle et le runtime WSL. Aucune relance automatique.";
            // In the chat, the time limit and the size limit replace the whole sentence instead of
            // filling in the reason. The details call below keeps its usual frame for both.
            if (scene.exit_status == 28) expected = "API Ollama WSL stoppée après 2 secondes.";
            if (scene.exit_status == 63) expected = "OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse.";
            EXPECT_EQ(pass.error(), expected);
            korvanta::test::expect_no_curl_text(pass.error().message, scene.name);
        }
        {
            const korvanta::testing::CurlFaultPeer peer(scene, kWslShowMaxBodyBytes);
            endpoints.wsl_api_base_url = peer.base_url();
            const auto details = wsl_curl_ollama_show(json{{"model", "m"}}, endpoints);
            ASSERT_FALSE(details);
            // The status form writes the HTTP status after the body.
            const std::string told = scene.exit_status == 22 ? reason + " 404" : reason;
            EXPECT_EQ(details.error(),
                      "Détails du modèle indisponibles : " + told + " ; vérifie Ollama et le modèle dans WSL.");
            korvanta::test::expect_french_text(details.error().message, scene.name);
            korvanta::test::expect_no_curl_text(details.error().message, scene.name);
        }
    }
}

// A name that does not resolve, inside a private network namespace with
// only the loopback; the calls' own --noproxy.
TEST(OllamaWslRequestName, InPrivateNetworkNamespace) {
    // Outside the namespace the test hands over to a rerun of itself inside one and returns; the
    // checks below belong to that inner run.
    if (!korvanta::test::in_private_netns()) return korvanta::test::rerun_in_private_netns();
    Endpoints endpoints;
    endpoints.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    endpoints.wsl_is_host = false;
    // The .invalid domain is reserved and resolves to no address, so the lookup fails whatever the
    // machine's own names are.
    endpoints.wsl_api_base_url = "http://kvh-absent.invalid:11434";
    const std::string reason = "« kvh-absent.invalid » est introuvable : son nom ne donne aucune adresse";
    const json body = build_ollama_chat_request("m", "p", false, true, std::nullopt, std::nullopt);
    // Both calls give the same reason within their own wording, and the 20 seconds leave room for
    // the lookup to fail before the time limit does.
    EXPECT_EQ(refusal_of(ollama_wsl_request("m", "p", body, 20s, "wsl", endpoints)),
              "La génération dans WSL a échoué : " + reason +
                  " ; vérifie le modèle et le runtime WSL. Aucune relance automatique.");
    EXPECT_EQ(refusal_of(wsl_curl_ollama_show(json{{"model", "m"}}, endpoints)),
              "Détails du modèle indisponibles : " + reason + " ; vérifie Ollama et le modèle dans WSL.");
}

}  // namespace
