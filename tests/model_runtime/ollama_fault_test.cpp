/*
 * Checks how a failure met while talking to Ollama is sorted into a kind, and how that kind
 * travels beside the French message. The first test hands bare facts to the classifier; the next
 * ones provoke causes through the client functions, against a fake server or a dead address, and
 * read the kind on the returned error. The last ones follow the kind into written records and
 * through a refused pull line. Having no kind is an ordinary outcome: the message then stands
 * alone and the records leave the member out.
 */
#include "model_runtime/ollama_fault.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doubles/fake_ollama.hpp"
#include "model_runtime/measured_chat.hpp"
#include "model_runtime/ollama_answers.hpp"
#include "model_runtime/pass_settings.hpp"
#include "model_runtime/pull_stream.hpp"
#include "model_runtime/records.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::core::HttpFault;
using korvanta::core::ProcessRunFault;
using korvanta::testing::FakeOllama;
using nlohmann::json;
using nlohmann::ordered_json;
using Kind = OllamaFaultKind;
using namespace std::chrono_literals;

// Flattens the optional kind to its written name, with "none" for an empty one, so that the table
// compares plain strings and a mismatch prints readable words.
std::string kind_of_facts(const OllamaFaultFacts& facts) {
    const auto kind = ollama_fault_kind(facts);
    return kind ? std::string(ollama_fault_kind_name(*kind)) : "none";
}

// Each cause the core meets, and the kind it gives.
TEST(OllamaFaultKind, EachCauseGivesItsKind) {
    // The facts are filled by designated initializers: a row names what is known, and the other
    // members keep their defaults.
    struct Case {
        const char* name;
        OllamaFaultFacts facts;
        const char* kind;
    };
    // Some rows pin precedence and source. A refused connection alone gives unreachable, but with
    // "CUDA error" in peer_text the crash wins and gives gpu_runtime. A "not found" in peer_text
    // gives model_not_found, while the same sort of words in refusal_words gives none; a crash is
    // recognised in both members.
    const std::vector<Case> cases = {
        {"nothing known", {}, "none"},
        {"ollama not started", {.process = ProcessRunFault::Kind::not_started}, "command_missing"},
        {"its output unreadable", {.process = ProcessRunFault::Kind::read}, "none"},
        {"connection refused", {.http = HttpFault::refused}, "unreachable"},
        {"name without address", {.http = HttpFault::name_not_found}, "unreachable"},
        {"client time-out", {.http = HttpFault::timed_out}, "interrupted"},
        {"answer cut", {.http = HttpFault::interrupted}, "interrupted"},
        {"answer too large", {.http = HttpFault::too_large}, "none"},
        {"stopped by the person", {.http = HttpFault::stopped}, "none"},
        {"core time limit", {.time_limit = true}, "interrupted"},
        {"container road", {.docker = true}, "unreachable"},
        {"CUDA crash",
         {.peer_text = "llama runner process has terminated: CUDA error: out of memory"},
         "gpu_runtime"},
        {"runner crash code",
         {.peer_text = "llama-server process has terminated: exit status 0xc0000409"},
         "gpu_runtime"},
        {"old toolchain", {.peer_text = "CUDA driver: unsupported toolchain"}, "gpu_runtime"},
        {"PTX mismatch", {.peer_text = "the provided PTX was compiled with an unsupported toolchain."}, "gpu_runtime"},
        {"CLI without server",
         {.peer_text = "Error: dial tcp 127.0.0.1:11434: connect: connection refused"},
         "unreachable"},
        {"CLI without its program", {.peer_text = "fork/exec ollama: no such file or directory"}, "command_missing"},
        {"peer time-out", {.peer_text = "context deadline exceeded (Client.Timeout exceeded)"}, "interrupted"},
        {"manifest missing", {.peer_text = "Error: pull model manifest: file does not exist"}, "model_not_found"},
        {"model missing", {.peer_text = "model \"qwen3:9b\" not found, try pulling it first"}, "model_not_found"},
        {"crash in a refusal", {.refusal_words = "llama runner process has terminated: CUDA error"}, "gpu_runtime"},
        {"missing model in a refusal", {.refusal_words = "model \"x\" not found"}, "none"},
        {"crash outweighs the client", {.http = HttpFault::refused, .peer_text = "CUDA error: invalid device"},
         "gpu_runtime"},
        {"other words", {.peer_text = "invalid options"}, "none"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the row's name
    // tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(kind_of_facts(c.facts), c.kind) << c.name;
}

TEST(OllamaFailure, RejectionGivesItsKindBesideTheMessage) {
    // Without a kind the failure value is a bare JSON string, not an object with an empty member.
    EXPECT_EQ(OllamaFailure("Sans genre.").failure_value(), ordered_json("Sans genre."));
    const OllamaFailure typed("Ollama a planté.", Kind::gpu_runtime);
    // The dump is compared as text, which fixes the member order too: ordered_json keeps insertion
    // order, message before error_kind.
    EXPECT_EQ(typed.failure_value().dump(), R"({"message":"Ollama a planté.","error_kind":"gpu_runtime"})");
    // Used as a string, a typed failure gives its message and leaves the kind out.
    EXPECT_EQ(std::string(typed), "Ollama a planté.");
    // A process fault converts directly: not_started becomes command_missing, and the fault's own
    // words become the message.
    const OllamaFailure started(ProcessRunFault{ProcessRunFault::Kind::not_started, "Impossible de lancer x"});
    EXPECT_EQ(started.kind, Kind::command_missing);
    EXPECT_EQ(started, "Impossible de lancer x");
}

// The loopback API's refusals, through the real client and the fake Ollama:
// the French text stays the core's, the kind comes from Ollama's words.
TEST(OllamaFailure, KindsOfTheApiReplies) {
    // Shared by three rows: the sentence depends on the HTTP status, not on the body, so Ollama's
    // words can change the kind without reaching the reader.
    const std::string refused500 =
        "Ollama a refusé la requête (HTTP 500) : vérifie que le modèle est installé et que le runtime est à jour. "
        "Aucune relance automatique.";
    struct Case {
        const char* name;
        FakeOllama::Reply reply;
        // Left empty, the text is not compared for that row and the kind alone is checked.
        std::string message;
        std::optional<Kind> kind;
    };
    // A 200 whose body begins with an unfinished JSON object before the connection is dropped, so
    // the fault comes from the transport and not from a status.
    FakeOllama::Reply cut{200, ""};
    cut.chunks = {R"({"a":)"};
    cut.drop = true;
    // The kind is drawn from the error member of a JSON body: "CUDA error" inside it gives
    // gpu_runtime, while the same words as a plain body give no kind. The 404 row also stays
    // without a kind, although "not found" in peer_text would give model_not_found.
    const std::vector<Case> cases = {
        {"CUDA crash",
         {500, R"({"error":"llama runner process has terminated: CUDA error: unsupported toolchain"})"},
         refused500,
         Kind::gpu_runtime},
        {"model missing: the core's text says it",
         {404, R"({"error":"model \"x\" not found, try pulling it first"})"},
         "",
         std::nullopt},
        {"server error", {500, R"({"error":"invalid options"})"}, refused500, std::nullopt},
        {"refusal not JSON", {500, "CUDA error"}, refused500, std::nullopt},
        {"cut answer", cut, "Réponse d'Ollama interrompue avant sa fin (connexion coupée ou délai dépassé).",
         Kind::interrupted},
    };
    for (const Case& c : cases) {
        // A new server for each row, so no reply set for one row can answer the next.
        FakeOllama server;
        server.reply("POST", "/api/chat", c.reply);
        const auto answer = ollama_json_request(server.base_url() + "/api/chat", "{}", 5s, 10s, "INDISPONIBLE");
        // ASSERT, because the lines below read error(), which has no meaning on an answer that
        // succeeded.
        ASSERT_FALSE(answer) << c.name;
        if (!c.message.empty()) EXPECT_EQ(answer.error().message, c.message) << c.name;
        EXPECT_EQ(answer.error().kind, c.kind) << c.name;
    }
    // With nobody listening there is no reply to describe, so the caller's own last argument comes
    // back as the message. The rows above pass the same word and get other sentences where their
    // text is compared.
    const auto dead =
        ollama_json_request(korvanta::testing::dead_ollama_url() + "/api/chat", "{}", 5s, 10s, "INDISPONIBLE");
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error().message, "INDISPONIBLE");
    EXPECT_EQ(dead.error().kind, Kind::unreachable);
}

// A measured pass ends with the kind of what stopped it: a CUDA crash of the
// chat, no server natively or inside WSL; a generation Ollama refused for
// another reason keeps the core's text alone.
TEST(OllamaFailure, KindsOfAMeasuredPass) {
    ChatPassRequest request;
    request.model = "qwen3:8b";
    request.prompt = "Salut";
    request.timeout = 5s;
    {
        FakeOllama server;
        // The model details must succeed here: a native pass asks for them before the chat, and a
        // failure there would end it with kShowUnavailable before the crash could be met.
        server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
        server.reply("POST", "/api/chat", {500, R"({"error":"llama runner process has terminated: CUDA error"})"});
        const auto pass = run_ollama_chat(request, korvanta::testing::pass_settings(server.base_url()));
        ASSERT_FALSE(pass);
        EXPECT_EQ(pass.error().kind, Kind::gpu_runtime);
    }
    {
        FakeOllama server;
        // A refusal can also come as HTTP 200 with an error member. It still ends the pass, but
        // the "not found" words give no kind, so the French sentence is the whole answer.
        server.reply("POST", "/api/chat", {200, R"({"error":"model \"qwen3:8b\" not found"})"});
        server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
        const auto pass = run_ollama_chat(request, korvanta::testing::pass_settings(server.base_url()));
        ASSERT_FALSE(pass);
        EXPECT_EQ(pass.error().message,
                  "Ollama a refusé la génération : vérifie le modèle et la version du runtime. Aucune relance "
                  "automatique.");
        EXPECT_EQ(pass.error().kind, std::nullopt);
    }
    const auto native =
        run_ollama_chat(request, korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url()));
    ASSERT_FALSE(native);
    // The details call fails first, so its sentence is the one returned, and no chat result is
    // involved.
    EXPECT_EQ(native.error(), kShowUnavailable);
    EXPECT_EQ(native.error().kind, Kind::unreachable);
    const auto settings = korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url());
    // The WSL call takes the endpoints directly instead of whole settings. Its sentence is not
    // compared here, just printed if the kind is wrong.
    const auto in_wsl =
        ollama_wsl_request("qwen3:8b", "Salut", json{{"model", "qwen3:8b"}}, 5s, "auto", settings.endpoints);
    ASSERT_FALSE(in_wsl);
    EXPECT_EQ(in_wsl.error().kind, Kind::unreachable) << in_wsl.error();
}

// A record's kind is written after its declared members when known, read
// back from the object form; a record of no kind keeps its former form.
TEST(OllamaFailure, RecordsGiveTheKindBesideTheirError) {
    BenchmarkResult failed;
    failed.error = "Ollama Docker stoppé après 5 secondes.";
    failed.error_kind = "unreachable";
    const ordered_json written = to_json(failed);
    // back() is the member inserted last, which holds because the record is written to an
    // ordered_json; a sorted json would not show the writing order.
    EXPECT_EQ(written.back(), "unreachable");
    EXPECT_EQ(written["error_kind"], "unreachable");
    // Converting to plain json sorts the members, so reading back is shown not to depend on their
    // order.
    const auto read = read_benchmark_result(json(written));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->error_kind, "unreachable");
    failed.error_kind.reset();
    // The member is absent, not null, once the kind is reset: a reader that tests for its presence
    // sees a record without a kind.
    EXPECT_FALSE(to_json(failed).contains("error_kind"));
    // The install record follows the same rule, checked in the opposite order: first without a
    // kind, then with one.
    korvanta::core::InstallModelResult install;
    install.error = "Installation stoppée après 60 secondes.";
    EXPECT_FALSE(korvanta::core::to_json(install).contains("error_kind"));
    install.error_kind = "interrupted";
    EXPECT_EQ(korvanta::core::to_json(install)["error_kind"], "interrupted");
}

// A pull reports its refusal inside a line of the stream, so the kind has to come from parsing
// that line.
TEST(OllamaFailure, KindOfAPullLineRefusal) {
    std::string last;
    const auto manifest = parse_ollama_pull_line(R"({"error":"pull model manifest: file does not exist"})", last, {});
    ASSERT_FALSE(manifest);
    // Unlike the chat refusals, this message keeps Ollama's words, placed after a fixed prefix.
    EXPECT_EQ(manifest.error(), std::string(kPullRefusedByPeer) + "pull model manifest: file does not exist");
    EXPECT_EQ(manifest.error().kind, Kind::model_not_found);
    // A lone brace is not valid JSON: the line fails, but there are no words to sort, hence no
    // kind.
    const auto unreadable = parse_ollama_pull_line("{", last, {});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, std::nullopt);
}

}  // namespace
