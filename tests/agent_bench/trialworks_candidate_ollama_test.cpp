/*
 * Checks how a request to Ollama through curl is built, run and judged, on the WSL path and on the
 * native Linux one. The first test looks at the built command alone; the others go through
 * wsl_curl_ollama, with a real curl against local peers or with a shell script in its place. A
 * call ends as parsed JSON or as a French sentence that depends on the launch, the exit status,
 * the time spent and the output. Tests that need a fixed port or a failing name lookup run
 * themselves again in a private network namespace.
 */
#include "agent_bench/trialworks_candidate_ollama.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/process_runner.hpp"
#include "doubles/fake_ollama.hpp"
#include "doubles/raw_peer.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"
#include "support/private_netns.hpp"

namespace korvanta::agent_bench {
namespace {

using korvanta::testing::FakeOllama;
using nlohmann::json;
using namespace std::chrono_literals;

// The path holds a slash, so the program is taken from KVH_BIN_DIR and not looked up in PATH.
const std::string kStandIn = std::string(KVH_BIN_DIR) + "/wsl.exe";
constexpr std::string_view kLabel = kCandidateGenerationLabel;

// The Windows path through the WSL stand-in, and the Linux one.
std::vector<std::pair<const char*, CandidateOllamaEndpoints>> transports(const std::string& base_url) {
    // Both entries get the same base URL, so a test that loops over them expects the same answer
    // twice; only the shell form and the program launched differ.
    return {{"wsl", {core::ShellForm::wsl, kStandIn, base_url}},
            {"linux", {core::ShellForm::linux_native, "sh", base_url}}};
}

// A JSON object of exactly `bytes` bytes.
std::string sized_object(std::size_t bytes) { return R"({"a":")" + std::string(bytes - 8, 'x') + R"("})"; }

// Compares the built program and arguments word for word, and runs nothing.
TEST(CandidateOllamaCommand, ArgumentsWithAndWithoutABody) {
    const CandidateOllamaEndpoints windows{core::ShellForm::wsl, "wsl.exe"};
    // The flag asks for a body: it adds the JSON header and `--data-binary @-`, which makes curl
    // read the body from its standard input. The body thus stays out of the arguments, where the
    // shell would have to quote it. The 300 s become `--max-time 300`.
    const auto chat = candidate_ollama_command("/api/chat", true, 300s, windows);
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ(chat->program, "wsl.exe");
    // The whole curl line is one argument of `sh -lc`. The quotes around `*` are for that shell,
    // which would otherwise expand it to file names.
    EXPECT_EQ(chat->args, (std::vector<std::string>{"--cd", "/", "-e", "sh", "-lc",
                                                    "curl --noproxy '*' -fsS --max-filesize 1048576 --max-time 300 "
                                                    "-H 'Content-Type: application/json' --data-binary @- "
                                                    "http://127.0.0.1:11434/api/chat"}));
    // Without a body the header and data options go, and curl then sends a GET. Two spaces stay
    // before the address where those options stood; the comparison is exact, so a change of
    // spacing in the builder shows here.
    const auto tags = candidate_ollama_command("/api/tags", false, 15s, windows);
    ASSERT_TRUE(tags) << tags.error();
    EXPECT_EQ(tags->args.back(),
              "curl --noproxy '*' -fsS --max-filesize 1048576 --max-time 15  http://127.0.0.1:11434/api/tags");

    // The native form runs the very same curl line through `sh -c`. The root folder, given to
    // wsl.exe as `--cd /`, becomes the working directory of the process instead.
    const CandidateOllamaEndpoints linux_host{core::ShellForm::linux_native, "sh"};
    const auto native = candidate_ollama_command("/api/tags", false, 15s, linux_host);
    ASSERT_TRUE(native) << native.error();
    EXPECT_EQ(native->program, "sh");
    EXPECT_EQ(native->args, (std::vector<std::string>{"-c", tags->args.back()}));
    EXPECT_EQ(native->working_dir, std::filesystem::path("/"));
}

// Real curl against the fake, for each transport: what is sent, and how
// each kind of reply is judged.
TEST(WslCurlOllama, RepliesOfTheFake) {
    FakeOllama server;
    server.set_models(json::array({{{"name", "qwen3:8b"}, {"model", "qwen3:8b"}}}));
    // The é is there for its two UTF-8 bytes: the body the server got is compared below with
    // body.dump(), so a change of encoding on the way through either shell would show.
    const json body = {{"model", "qwen3:8b"}, {"stream", false}, {"messages", json::array({{{"content", "é"}}})}};
    // sized_object adds 8 bytes of JSON around its filler, so it needs a size of at least 8. These
    // two bodies sit on each side of the cap: the first must be read, the second refused.
    const std::string mib = sized_object(kCandidateOllamaMaxReplyBytes);
    const std::string over = sized_object(kCandidateOllamaMaxReplyBytes + 1);
    const std::string label(kLabel);
    struct Case {
        const char* name;
        FakeOllama::Reply reply;
        std::string error;  // empty: the reply is read; else the message or its start
    };
    const std::vector<Case> cases = {
        {"exactly 1 MiB", {200, mib}, ""},
        // curl stops at its cap (exit 63) and says so in English: the
        // sentence of an output past the cap all the same.
        {"1 MiB + 1 declared, no body",
         {.status = 200, .declared_length = kCandidateOllamaMaxReplyBytes + 1},
         "Sortie " + label + " trop volumineuse."},
        // curl 7 lets a reply of unknown length through (the output cap
        // then refuses it); curl 8 stops it at its cap (exit 63).
        {"1 MiB + 1 of unknown length",
         {.status = 200, .chunks = {over.substr(0, 600'000), over.substr(600'000)}},
         "Sortie " + label + " trop volumineuse."},
        {"404 with a JSON body",
         {404, R"({"error":"model 'qwen3:8b' not found"})"},
         label + " a echoue: « 127.0.0.1 » répond par une erreur HTTP."},
        {"not JSON", {200, "{\"message\": <html>"}, "Reponse " + label + " non JSON."},
        {"empty", {200, ""}, "Reponse " + label + " non JSON."},
    };
    for (const auto& [transport, endpoints] : transports(server.base_url())) {
        SCOPED_TRACE(transport);
        // One server serves both transports and its log keeps growing, so this pass finds its own
        // requests from this index on: the GET at `before`, the POST right after it.
        const auto before = server.requests().size();
        // No body makes this a GET, as the server's log confirms below.
        const auto tags = wsl_curl_ollama("/api/tags", std::nullopt, 15s, kCandidateInventoryLabel, endpoints);
        ASSERT_TRUE(tags) << tags.error();
        EXPECT_EQ(tags->at("models").at(0).at("name"), "qwen3:8b");

        server.reply("POST", "/api/chat", {200, R"({"done":true,"message":{"content":"ok"}})"});
        const auto chat = wsl_curl_ollama("/api/chat", body, 30s, kLabel, endpoints);
        ASSERT_TRUE(chat) << chat.error();
        EXPECT_EQ(chat->at("message").at("content"), "ok");
        const auto requests = server.requests();
        const auto bodies = server.request_bodies();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before], "GET /api/tags");
        EXPECT_EQ(bodies[before], "");
        EXPECT_EQ(requests[before + 1], "POST /api/chat");
        EXPECT_EQ(bodies[before + 1], body.dump());

        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Replaces the answer set for the same route by the case before, so this has to come
            // ahead of the call.
            server.reply("POST", "/api/chat", c.reply);
            const auto reply = wsl_curl_ollama("/api/chat", body, 30s, kLabel, endpoints);
            // An accepted reply is compared as text. This works because the 1 MiB body is already
            // written the way dump() writes JSON, with no spaces.
            if (c.error.empty()) {
                ASSERT_TRUE(reply) << reply.error();
                EXPECT_EQ(reply->dump(), c.reply.body);
            } else {
                ASSERT_FALSE(reply);
                EXPECT_EQ(reply.error(), c.error);
                test::expect_no_curl_text(reply.error(), c.name);
            }
        }
    }
}

// A program standing for wsl.exe and curl: the script, whatever its arguments.
std::string script_program(const test::TempDir& dir, const std::string& name, const std::string& script) {
    const auto path = dir.path() / name;
    {
        // The inner block closes the stream before the script is used: its text is then on file,
        // and Linux refuses to execute a file that is still open for writing.
        std::ofstream out(path, std::ios::binary);
        out << "#!/bin/sh\n" << script << "\n";
    }
    ::chmod(path.c_str(), 0700);
    // The script stays in the caller's folder, so that folder must outlive the runs of the
    // program.
    return path.string();
}

// The script is given as the shell itself: it gets `-c` and the curl line as arguments and ignores
// them. Its output and exit status are then what the call takes for curl's, which allows ends that
// a real curl gives only rarely.
TEST(WslCurlOllama, EndsOfTheProcess) {
    test::TempDir dir;
    const std::string label(kLabel);
    std::string accents;
    for (int i = 0; i < 500; ++i) accents += "é";
    struct Case {
        const char* name;
        std::string script;
        std::string error;
    };
    // What curl writes on its error stream is never read: its exit status
    // tells why, naming the host of the address.
    const std::vector<Case> cases = {
        {"an HTTP error, 500 characters on the error stream", "printf '" + accents + "\\n' >&2; exit 22",
         label + " a echoue: « 127.0.0.1 » répond par une erreur HTTP."},
        {"refused, white space only", "printf ' \\t\\n\\r\\n' >&2; exit 7",
         label + " a echoue: « 127.0.0.1 » refuse la connexion ou reste hors d'atteinte."},
        {"name not found, invalid UTF-8", "printf ' curl: \\377x\\300\\n' >&2; exit 6",
         label + " a echoue: « 127.0.0.1 » est introuvable : son nom ne donne aucune adresse."},
        {"a status of no transfer, error past 16 KiB",
         "head -c 16384 /dev/zero | tr '\\0' ' ' >&2; printf 'late' >&2; exit 2",
         label + " a echoue: l'échange avec « 127.0.0.1 » échoue (code de sortie 2)."},
        {"curl not found", "printf 'sh: 1: curl: not found\\n' >&2; exit 127",
         label + " a echoue: le programme curl est introuvable ou ne peut pas être lancé."},
        {"curl's own time-out", "printf 'curl: (28) Operation timed out\\n' >&2; exit 28",
         label + " stoppe apres 30 secondes."},
        // Debian 13's curl on a chunked reply past the cap.
        {"curl 8 at its cap",
         "head -c 1048576 /dev/zero | tr '\\0' ' '; printf 'curl: (63) Exceeded the maximum "
         "allowed file size (1048576) with 1048576 bytes\\n' >&2; exit 63",
         "Sortie " + label + " trop volumineuse."},
        {"invalid JSON, exit 0", "printf '{\"done\":tru'", "Reponse " + label + " non JSON."},
        {"JSON then more", "printf '{\"done\":true} {}'", "Reponse " + label + " non JSON."},
    };
    // Numbers the script files case0, case1 and so on: the names of the cases hold spaces and
    // commas, and a file of its own keeps each script apart from the one before.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CandidateOllamaEndpoints endpoints{core::ShellForm::linux_native,
                                                 script_program(dir, "case" + std::to_string(index++), c.script)};
        // The scripts of these cases leave the body on their standard input unread; the sentence
        // must still come from their exit status and output.
        const auto reply = wsl_curl_ollama("/api/chat", json{{"model", "m"}}, 30s, kLabel, endpoints);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
        test::expect_no_curl_text(reply.error(), c.name);
    }

    // This script drains its input and succeeds. White space around the JSON is accepted, whereas
    // a second value after it, as in the last case above, is not.
    const CandidateOllamaEndpoints fine{core::ShellForm::linux_native,
                                        script_program(dir, "fine", "cat >/dev/null; printf ' {\"done\":true}\\n'")};
    const auto read = wsl_curl_ollama("/api/chat", json{{"model", "m"}}, 30s, kLabel, fine);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (json{{"done", true}}));

    // Here the program itself cannot be started, which has its own sentence, unlike a shell that
    // starts and ends with 127. Only the start is compared, as the reason follows it.
    const CandidateOllamaEndpoints missing{core::ShellForm::wsl, "/nonexistent/wsl.exe"};
    const auto absent = wsl_curl_ollama("/api/tags", std::nullopt, 15s, kCandidateInventoryLabel, missing);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().starts_with("Impossible de lancer inventaire Ollama WSL: ")) << absent.error();

    // The byte 0xff is never valid in UTF-8, so the request cannot be written as JSON. The script
    // would answer this call with success, so the refusal can only come from the request.
    const auto invalid = wsl_curl_ollama("/api/chat", json{{"model", "\xff"}}, 30s, kLabel, fine);
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("Requete " + label + " invalide: ")) << invalid.error();
}

// The real curl, for each transport, against peers that fail in each way
// it can: every failure in French, the status's reason or the special
// sentence, and none of curl's English.
TEST(WslCurlOllama, CurlFailuresOfTheLoopback) {
    const std::string label(kLabel);
    const json body = {{"model", "qwen3:8b"}};
    // A scene carries the exit status expected of curl. The sentence follows from that status
    // alone, so it is worked out once and then held against both transports.
    for (const korvanta::testing::CurlFaultScene& scene : korvanta::testing::curl_fault_scenes()) {
        SCOPED_TRACE(scene.name);
        std::string expected;
        switch (scene.exit_status) {
            // The 2 seconds are the limit given to the call below; the two must change together.
            case 28: expected = label + " stoppe apres 2 secondes."; break;
            case 63: expected = "Sortie " + label + " trop volumineuse."; break;
            case 7: expected = label + " a echoue: « 127.0.0.1 » refuse la connexion ou reste hors d'atteinte."; break;
            // A transfer cut short (18), an empty reply (52) and a failed receive (56) share one
            // sentence.
            case 18:
            case 52:
            case 56:
                expected = label + " a echoue: la connexion avec « 127.0.0.1 » est coupée avant la fin de la réponse.";
                break;
            case 35:
                expected = label +
                           " a echoue: la connexion sécurisée avec « 127.0.0.1 » échoue : certificat ou négociation "
                           "refusés.";
                break;
            case 22: expected = label + " a echoue: « 127.0.0.1 » répond par une erreur HTTP."; break;
            // FAIL() leaves the test, so a new scene with another status needs its own sentence
            // here first.
            default: FAIL() << scene.exit_status;
        }
        // The base URL is left empty because the address is known only once the peer exists; it is
        // filled in on a copy, the endpoints of the loop being const.
        for (const auto& [transport, endpoints] : transports("")) {
            SCOPED_TRACE(transport);
            // A new peer for each transport, alive until the end of the pass, so that the second
            // call meets the same fault from the start.
            const korvanta::testing::CurlFaultPeer peer(scene, kCandidateOllamaMaxReplyBytes);
            CandidateOllamaEndpoints to_peer = endpoints;
            to_peer.base_url = peer.base_url();
            const auto reply = wsl_curl_ollama("/api/chat", body, 2s, kLabel, to_peer);
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), expected);
            // The two special sentences keep their unaccented words.
            if (scene.exit_status != 28 && scene.exit_status != 63) test::expect_french_text(reply.error(), scene.name);
            test::expect_no_curl_text(reply.error(), scene.name);
        }
    }
}

// A name that does not resolve, inside a private network namespace with
// only the loopback (the call's own --noproxy: no proxy either).
TEST(WslCurlOllamaName, InPrivateNetworkNamespace) {
    // The outer run only starts the inner one and returns; what follows runs inside the namespace.
    if (!test::in_private_netns()) return test::rerun_in_private_netns();
    // The .invalid domain is reserved and names no host. The sentence expected below gives the
    // host without its port.
    for (const auto& [transport, endpoints] : transports("http://kvh-absent.invalid:11434")) {
        SCOPED_TRACE(transport);
        const auto tags = wsl_curl_ollama("/api/tags", std::nullopt, 15s, kCandidateInventoryLabel, endpoints);
        ASSERT_FALSE(tags);
        EXPECT_EQ(tags.error(),
                  "inventaire Ollama WSL a echoue: « kvh-absent.invalid » est introuvable : son nom ne donne aucune "
                  "adresse.");
        test::expect_no_curl_text(tags.error(), transport);
    }
}

// Past curl's limit plus 5 s the whole tree goes, and the time-out is told
// before the oversized output.
TEST(WslCurlOllama, DeadlineFiveSecondsAfterCurls) {
    test::TempDir dir;
    const auto pid_file = dir.path() / "sleeper";
    // Both faults at once: the script writes one byte more than 1 MiB, then hangs on a child that
    // sleeps for 60 s. It notes the child's pid, so that the test can tell whether the child went
    // with its parent.
    const CandidateOllamaEndpoints hung{
        core::ShellForm::linux_native,
        script_program(dir, "hung",
                       "head -c 1048577 /dev/zero; sleep 60 & echo $! > '" + pid_file.string() + "'; wait")};
    const auto start = std::chrono::steady_clock::now();
    // A limit of 1 s plus the 5 s of grace gives the 6 seconds of the message. When curl itself
    // reports the time-out, the message gives the bare limit instead.
    const auto reply = wsl_curl_ollama("/api/tags", std::nullopt, 1s, kCandidateInventoryLabel, hung);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "inventaire Ollama WSL stoppe apres 6 secondes.");
    // The lower bound shows that the grace was left in full; the upper one, well under the child's
    // 60 s, that the call did not wait for the child to end.
    EXPECT_GE(elapsed, 6s);
    EXPECT_LT(elapsed, 30s);
    // Gone, or a zombie waiting for its reaper.
    const std::string sleeper = std::to_string(std::stoi(test::file_text(pid_file)));
    // The text is empty once the process is gone; a zombie still has its entry, with state Z.
    const std::string state = test::file_text("/proc/" + sleeper + "/status");
    EXPECT_TRUE(state.empty() || state.find("State:\tZ") != std::string::npos) << state;
}

// Ollama's own address only inside a private network namespace: the test
// runs itself again under `unshare -rn` with the loopback up.
TEST(WslCurlOllamaDefaultPort, InPrivateNetworkNamespace) {
    if (!test::in_private_netns()) return test::rerun_in_private_netns();
    // The fixed port can be taken here because the namespace has ports of its own, apart from an
    // Ollama running on the machine.
    FakeOllama server(11434);
    server.set_models(json::array({{{"name", "qwen3:8b"}}}));
    for (const auto& [transport, endpoints] : transports(std::string(kCandidateOllamaBaseUrl))) {
        SCOPED_TRACE(transport);
        const auto tags = wsl_curl_ollama("/api/tags", std::nullopt, 15s, kCandidateInventoryLabel, endpoints);
        ASSERT_TRUE(tags) << tags.error();
        EXPECT_EQ(tags->at("models").size(), 1u);
    }
    // With no endpoints given, the call uses its own defaults, which must reach the same server.
    const auto platform_default = wsl_curl_ollama("/api/tags", std::nullopt, 15s, kCandidateInventoryLabel);
    ASSERT_TRUE(platform_default) << platform_default.error();
}

}  // namespace
}  // namespace korvanta::agent_bench
