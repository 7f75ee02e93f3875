/*
 * Checks how local model runtimes are found and described, first through parsing rules fed with
 * plain strings, then through whole probes run against fake tools and a fake HTTP server. The
 * fixture puts the fakes first on PATH, clears the variables that steer them and aims both API
 * addresses at a server that has already stopped, so a test starts with working command lines and
 * a dead API. Tests then break or replace one source at a time to see which fallback answers:
 * command line, API, then Docker for the native side. The log the fakes write and the request list
 * of the server show which route was taken and how often.
 */
#include "model_runtime/runtime_detection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "doubles/fake_ollama.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::testing::FakeOllama;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kFakeBin = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin";
const std::string kFixtures = std::string(KVH_SOURCE_DIR) + "/tests/fixtures/model_runtime/";

// The native Ollama's name on the system the build runs on.
#if defined(_WIN32)
const std::string kNativeOllama = "Ollama Windows";
#elif defined(__linux__)
const std::string kNativeOllama = "Ollama Linux";
#else
const std::string kNativeOllama = "Ollama (ce PC)";
#endif

// Builds an expected entry; size is in units of 1024 MB and the last member stays empty.
InstalledModel model(std::string name, std::optional<std::string> tag, std::optional<double> size,
                     std::string runtime) {
    return InstalledModel{std::move(name), std::move(tag), size, std::move(runtime), std::nullopt};
}

// ---- Pure rules -----------------------------------------------------------

TEST(OllamaListLines, ParsesNameTagAndSize) {
    // An empty expected value means that the line gives no model at all, which differs from a
    // model whose tag or size is unknown.
    struct Case {
        std::string line;
        std::optional<InstalledModel> expected;
    };
    // Fields are split on blanks: name, id, number, unit. A decimal comma is accepted, MB is
    // divided by 1024 (274 MB gives about 0.268) and TB multiplied by 1024 (1.5 gives 1536), while
    // a number without a unit counts as GB. "4.7GB" written as one word is no number, so the model
    // is kept without a size. The name ends at the first colon: "a:b:c" gives the tag "b:c", and
    // "name:" gives an empty tag, not a missing one.
    const std::vector<Case> cases = {
        {"llama3:8b f00d 4,7 GB 2 weeks ago", model("llama3", "8b", 4.7, "lbl")},
        {"nomic:latest id 274 MB 3 months ago", model("nomic", "latest", 274.0 / 1024.0, "lbl")},
        {"big id 1.5 TB now", model("big", std::nullopt, 1.5 * 1024.0, "lbl")},
        {"llama3:8b id 4.7GB 2 weeks ago", model("llama3", "8b", std::nullopt, "lbl")},
        {"phi3 abc 2", model("phi3", std::nullopt, 2.0, "lbl")},
        {"phi3", model("phi3", std::nullopt, std::nullopt, "lbl")},
        {"phi3 id huge GB", model("phi3", std::nullopt, std::nullopt, "lbl")},
        {": id", model("", "", std::nullopt, "lbl")},
        {"name: id", model("name", "", std::nullopt, "lbl")},
        {"a:b:c id", model("a", "b:c", std::nullopt, "lbl")},
        {"", std::nullopt},
        {"   \t ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ollama_list_line("lbl", c.line), c.expected) << c.line;
}

TEST(OllamaListLines, SkipsTheHeaderLine) {
    // The fixture goes through the same text path as real output, so the expected list also fixes
    // the order of the models.
    std::ifstream in(kFixtures + "ollama_list.txt");
    std::stringstream text;
    text << in.rdbuf();
    const auto models = ollama_list_lines("ollama", text.str());
    const std::vector<InstalledModel> expected = {
        model("llama3", "8b", 4.7, "ollama"),
        model("nomic-embed-text", "latest", 274.0 / 1024.0, "ollama"),
        model("phi3", std::nullopt, 2.0, "ollama"),
    };
    EXPECT_EQ(models, expected);
    EXPECT_TRUE(ollama_list_lines("ollama", "NAME ID SIZE MODIFIED").empty());
    // Two lines with CRLF ends give one model, since the first line is dropped by position,
    // whatever it contains.
    EXPECT_EQ(ollama_list_lines("x", "llama3 id 1 GB\r\nphi3 id 2 GB\r\n").size(), 1u);  // first line is the header
}

TEST(VersionLine, PicksTheVersionLine) {
    // A line with "version" wins even when it comes later: the second case passes over "llama.cpp
    // b4589" for "version: 1". Without one, the first line that is neither blank nor a "built
    // with" line is taken, trimmed. "Built With" is skipped in any case, and a lone "unknown"
    // counts as no version.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"version: 4589 (3f5c1b)\nbuilt with MSVC for x64", "version: 4589 (3f5c1b)"},
        {"built with gcc\r\n  llama.cpp b4589  \r\nversion: 1", "version: 1"},
        {"\n  llama.cpp b4589\nother", "llama.cpp b4589"},
        {"Built With clang\n\n", std::nullopt},
        {"unknown", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(version_line(text), expected) << text;
}

TEST(DockerPs, FindsTheFirstOllamaContainer) {
    // The expected container holds id, name and whether port 11434 is published.
    struct Case {
        std::string output;
        std::optional<OllamaDockerContainer> expected;
    };
    // Each line reads id|image|name|ports. Either the image or the name may carry "ollama", in any
    // case, and an empty name is replaced by the id. An id with a blank or a semicolon, or one of
    // 129 characters, is refused, because the id later becomes an argument of docker exec. Port
    // 8080 does not count as published. The first match wins even if a later one is better placed:
    // id5 is taken although id6 publishes 11434.
    const std::vector<Case> cases = {
        {"abc123|ollama/ollama:latest|ollama|0.0.0.0:11434->11434/tcp",
         OllamaDockerContainer{"abc123", "ollama", true}},
        {"abc123|ollama/ollama|ollama|", OllamaDockerContainer{"abc123", "ollama", false}},
        {"abc123|ollama/ollama|", OllamaDockerContainer{"abc123", "abc123", false}},
        {"abc 123|ollama/ollama|x|", std::nullopt},
        {"abc;rm|ollama/ollama|x|", std::nullopt},
        {std::string(129, 'a') + "|ollama|x|", std::nullopt},
        {"id1|OLLAMA/ollama|x|", OllamaDockerContainer{"id1", "x", false}},
        {"id2|custom:1|my-ollama|0.0.0.0:8080->8080/tcp", OllamaDockerContainer{"id2", "my-ollama", false}},
        {"id3|ollama|a|b|11434", OllamaDockerContainer{"id3", "a", true}},
        {"id4|postgres|db|5432/tcp\nid5|ollama/ollama|o|\nid6|ollama/ollama|p|11434",
         OllamaDockerContainer{"id5", "o", false}},
        {"only-one-part", std::nullopt},
        {"id7|postgres|db|", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_docker_ps(c.output), c.expected) << c.output;
}

TEST(WslRuntime, OnlyTheWslIdsSelectWsl) {
    // Blanks around the id and its case are ignored, but the rest must match whole: "ubuntu-22.04"
    // and "wsl2" below are not taken for WSL.
    for (const char* id : {" WSL ", "Ubuntu", "ollama-wsl", "wsl-ubuntu", "OLLAMA-WSL"})
        EXPECT_TRUE(is_wsl_runtime(id)) << id;
    for (const char* id : {"wsl2", "ollama", "native", "", "ubuntu-22.04"}) EXPECT_FALSE(is_wsl_runtime(id)) << id;
    EXPECT_FALSE(is_wsl_runtime(std::nullopt));
}

TEST(NativeOllamaLabel, NamesTheSystemTheBuildRunsOn) { EXPECT_EQ(native_ollama_label(), kNativeOllama); }

// A wanted name without a tag accepts whichever tag is installed; with a tag, both parts must
// agree. A model without a tag is not assumed to be "latest", and "llama" does not match "llama3"
// as a prefix.
TEST(InstalledModelMatches, NameAloneOrFullName) {
    const auto latest = model("llama3", "latest", std::nullopt, "ollama");
    const auto upper = model("LLAMA3", "Latest", std::nullopt, "ollama");
    const auto bare = model("llama3", std::nullopt, std::nullopt, "ollama");
    EXPECT_TRUE(installed_model_matches(latest, " Llama3 "));
    EXPECT_TRUE(installed_model_matches(upper, "llama3:latest"));
    EXPECT_TRUE(installed_model_matches(model("llama3", "8b", std::nullopt, "x"), "llama3"));
    EXPECT_FALSE(installed_model_matches(latest, "llama3:8b"));
    EXPECT_FALSE(installed_model_matches(bare, "llama3:latest"));
    EXPECT_TRUE(installed_model_matches(bare, "llama3"));
    EXPECT_FALSE(installed_model_matches(latest, "llama"));
}

// ---- With the fake executables and the fake server ------------------------

// Puts the fake tools and the WSL stand-in first on PATH and restores the
// environment afterwards.
class RuntimeDetection : public ::testing::Test {
protected:
    void SetUp() override {
        // The old values are copied into strings before each variable is cleared, since the
        // pointer from getenv may not outlive the change.
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        // The front entry is PATH because kVariables lists it first. The old path is kept behind
        // the fakes so that the shell and the usual tools are still found.
        const auto& old_path = saved_.front().second;
        ::setenv("PATH", (kFakeBin + ":" + KVH_BIN_DIR + ":" + old_path.value_or("/usr/bin:/bin")).c_str(), 1);
        // The process id keeps test programs running side by side from sharing a log; a leftover
        // of an earlier run is removed next, so that counts start at zero.
        log_ = fs::temp_directory_path() / ("kvh-fake-log-" + std::to_string(::getpid()));
        fs::remove(log_);
        ::setenv("KVH_FAKE_LOG", log_.c_str(), 1);
        {
            FakeOllama stopped;  // nothing listens there once it is gone
            // The address is read while the server still lives. After the block a connection to it
            // should be refused at once, which makes the API look absent without waiting for a
            // timeout.
            endpoints_.api_base_url = endpoints_.wsl_api_base_url = stopped.base_url();
        }
        // Limits that only a fault reaches.
        endpoints_.api_timeout = std::chrono::seconds(30);
        // Ten seconds below wsl_time_limit, so curl's own limit runs out before the one around the
        // whole WSL command.
        endpoints_.wsl_curl_max_time_seconds = 30;
        endpoints_.wsl_time_limit = std::chrono::seconds(40);
        endpoints_.tool_time_limit = std::chrono::seconds(30);
        // As on Windows: the Ollama inside WSL is an instance of its own
        // (answered here by the stand-in), unless a test says otherwise.
        endpoints_.wsl_is_host = false;
    }
    // A variable that was unset before is unset again, not set to an empty string, as programs can
    // tell the two apart.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        fs::remove(log_);
    }
    // Reads the log afresh at each call. A log that does not exist, because no tool has written
    // yet, gives an empty string.
    std::string log_text() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Counts occurrences anywhere in the text, not whole lines. Callers end the pattern with a
    // newline to fix the end of the command, and "ollama list\n" would therefore also count a
    // "docker exec abc123 ollama list" line.
    std::size_t log_count(std::string_view line) const {
        const std::string text = log_text();
        std::size_t count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    }

    // PATH must stay first, as SetUp reads it from the front of saved_. A variable that a test
    // sets has to be listed here, or its value leaks into the tests that follow.
    static constexpr const char* kVariables[] = {
        "PATH",           "KVH_FAKE_OLLAMA", "KVH_FAKE_OLLAMA_LIST", "KVH_FAKE_DOCKER", "KVH_FAKE_DOCKER_PS",
        "KVH_FAKE_LLAMA", "KVH_FAKE_LOG",    "LOCALAPPDATA",         "ProgramFiles",    "KVH_FAKE_OLLAMA_VERSION"};
    // Names with their former values, in the order of kVariables; an empty optional stands for a
    // variable that was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    fs::path log_;
    // Handed to the functions under test; a test changes single fields after SetUp, and the
    // fixture is built anew for the next one.
    Endpoints endpoints_;
};

// The candidates are created from the least to the most preferred, so each new file must take over
// from the one before: the plain name, ProgramFiles, LOCALAPPDATA/Ollama, then
// LOCALAPPDATA/Programs/Ollama.
TEST_F(RuntimeDetection, OllamaCommandPrefersInstalledPaths) {
    EXPECT_EQ(ollama_command(false, endpoints_).program, "ollama");
    EXPECT_TRUE(ollama_command(false, endpoints_).args.empty());
    const auto wsl = ollama_command(true, endpoints_);
    EXPECT_EQ(wsl.program, "wsl.exe");
    EXPECT_EQ(wsl.args, std::vector<std::string>{"ollama"});

    const fs::path root = fs::temp_directory_path() / ("kvh-ollama-paths-" + std::to_string(::getpid()));
    fs::create_directories(root / "pf" / "Ollama");
    // This folder exists without its program during the first check below, which shows that the
    // file itself is looked for.
    fs::create_directories(root / "local" / "Ollama");
    // An empty file is enough, because ollama_command picks the path without running it.
    std::ofstream(root / "pf" / "Ollama" / "ollama.exe") << "";
    ::setenv("ProgramFiles", (root / "pf").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    EXPECT_EQ(ollama_command(false, endpoints_).program, (root / "pf" / "Ollama" / "ollama.exe").string());
    std::ofstream(root / "local" / "Ollama" / "ollama.exe") << "";
    EXPECT_EQ(ollama_command(false, endpoints_).program, (root / "local" / "Ollama" / "ollama.exe").string());
    fs::create_directories(root / "local" / "Programs" / "Ollama");
    std::ofstream(root / "local" / "Programs" / "Ollama" / "ollama.exe") << "";
    EXPECT_EQ(ollama_command(false, endpoints_).program,
              (root / "local" / "Programs" / "Ollama" / "ollama.exe").string());
    fs::remove_all(root);
}

TEST_F(RuntimeDetection, DetectsEveryRuntimeFromTheFakes) {
    endpoints_.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    // The order is part of the result: native, WSL, then llama.cpp. Docker has no entry in this
    // list, although the scan reports it.
    const std::vector<DetectedRuntime> expected = {
        {kNativeOllama, "ollama version is 0.5.7", "ollama_native", "ollama"},
        {"Ollama WSL", "ollama version is 0.5.7", "ollama_wsl", "ollama"},
        {"llama.cpp", "version: 4589 (3f5c1b)", "llama_cpp", "llama_cpp"},
    };
    EXPECT_EQ(detect_local_runtimes(endpoints_), expected);
    // The raw output comes back unparsed, with the header line that ollama_list_lines would drop.
    EXPECT_EQ(run_ollama_cli(false, "list", endpoints_)->substr(0, 4), "NAME");
}

TEST_F(RuntimeDetection, NativeVersionFallsBackToTheApi) {
    ::setenv("KVH_FAKE_OLLAMA", "fail", 1);
    FakeOllama server;
    // Just the native address is revived. The WSL side still points at the stopped server and its
    // command line fails too, hence two runtimes and not three.
    endpoints_.api_base_url = server.base_url();
    const auto runtimes = detect_local_runtimes(endpoints_);
    ASSERT_EQ(runtimes.size(), 2u);
    // The API gives the bare number, without the "ollama version is" that the command line prints.
    EXPECT_EQ(runtimes[0], (DetectedRuntime{kNativeOllama, "0.5.7", "ollama_native", "ollama"}));
    EXPECT_EQ(runtimes[1].id, "llama_cpp");
}

TEST_F(RuntimeDetection, LlamaFallsBackToTheSecondProgram) {
    // The programs are tried in order, so a missing first name must not end the search. The
    // llama.cpp entry is the last of the list, which is why back() is read.
    endpoints_.llama_programs = {"no-such-llama-cli", "llama-cli"};
    EXPECT_EQ(detect_local_runtimes(endpoints_).back().version, "version: 4589 (3f5c1b)");
    ::setenv("KVH_FAKE_LLAMA", "unknown", 1);
    // Neither a run in "unknown" mode nor a failing one yields a version, so such a program does
    // not count as found.
    EXPECT_EQ(program_version("llama-cli", endpoints_), std::nullopt);
    ::setenv("KVH_FAKE_LLAMA", "fail", 1);
    EXPECT_EQ(program_version("llama-cli", endpoints_), std::nullopt);
}

TEST_F(RuntimeDetection, NothingInstalledGivesNothingInBoundedTime) {
    // Each program gets a name that does not exist, since the fakes on PATH would otherwise
    // answer.
    endpoints_.ollama_program = "no-such-ollama";
    endpoints_.wsl_program = "no-such-wsl.exe";
    endpoints_.docker_program = "no-such-docker";
    endpoints_.llama_programs = {"no-such-llama-cli", "no-such-llama"};
    // The clock spans both the detection and the scan. One wait that ran to its 30 s limit would
    // already break the 20 s bound.
    const auto start = Clock::now();
    EXPECT_TRUE(detect_local_runtimes(endpoints_).empty());
    const auto runtimes = probe_scan_runtimes(endpoints_);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // the limits are 30 s
    // The dump can be compared as text because the default nlohmann object keeps its keys sorted.
    // Entries for absent runtimes are written too, with a null version, and the endpoint is given
    // even though nothing answers there.
    const auto json = scan_runtimes_json(runtimes);
    EXPECT_EQ(
        json.dump(),
        R"({"docker":{"installed":false,"version":null},"llama_cpp":{"installed":false,"version":null},)"
        R"("ollama":{"endpoint":"http://127.0.0.1:11434","installed":false,"reachable":false,"source":"ollama-cli","version":null},)"
        R"("ollama_wsl":{"installed":false,"source":"ollama-wsl","version":null}})");
    EXPECT_TRUE(scan_installed_models(runtimes).empty());
}

TEST_F(RuntimeDetection, HangingToolIsCutAtItsLimit) {
    ::setenv("KVH_FAKE_OLLAMA", "slow", 1);
    // One second for the tool against a bound of 20 s leaves room for a slow machine, yet stays
    // below the 30 s the tool would take by itself.
    endpoints_.tool_time_limit = std::chrono::seconds(1);
    const auto start = Clock::now();
    EXPECT_EQ(run_ollama_cli(false, "--version", endpoints_), std::nullopt);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // the tool hangs for 30 s
}

TEST_F(RuntimeDetection, NativeProbeFromTheCommandLine) {
    const auto probe = probe_native_ollama(endpoints_);
    EXPECT_EQ(probe.source, "ollama-cli");
    EXPECT_EQ(probe.version, "ollama version is 0.5.7");
    EXPECT_TRUE(probe.installed);
    // The API address is dead here, so an answer from the command line alone is enough to count as
    // reachable.
    EXPECT_TRUE(probe.reachable);
    ASSERT_EQ(probe.models.size(), 3u);
    EXPECT_EQ(probe.models[0], model("llama3", "8b", 4.7, "ollama"));
}

TEST_F(RuntimeDetection, NativeProbeTakesTheApiModelsWhenTheListIsEmpty) {
    ::setenv("KVH_FAKE_OLLAMA_LIST", "ollama_list_empty.txt", 1);
    FakeOllama server;
    // 5368709120 bytes are 5 x 1024^3, expected below as 5.0.
    server.set_models(nlohmann::json::parse(R"([{"name":"qwen3:8b","size":5368709120}])"));
    endpoints_.api_base_url = server.base_url();
    const auto probe = probe_native_ollama(endpoints_);
    // Source and version stay those of the command line; the models alone come from the API and
    // say so in their own runtime field.
    EXPECT_EQ(probe.source, "ollama-cli");
    EXPECT_EQ(probe.version, "ollama version is 0.5.7");
    EXPECT_TRUE(probe.installed && probe.reachable);
    EXPECT_EQ(probe.models, (std::vector<InstalledModel>{model("qwen3", "8b", 5.0, "ollama-api")}));

    // Without any command line the API probe stands whole.
    ::setenv("KVH_FAKE_OLLAMA", "fail", 1);
    const auto api_only = probe_native_ollama(endpoints_);
    EXPECT_EQ(api_only.source, "ollama-api");
    EXPECT_EQ(api_only.version, "Ollama 0.5.7 (API 11434)");
}

TEST_F(RuntimeDetection, NativeProbeFallsBackToDocker) {
    ::setenv("KVH_FAKE_OLLAMA", "fail", 1);
    // Command line and API both fail at this point, which leaves the container from docker ps as
    // the last source.
    auto probe = probe_native_ollama(endpoints_);
    EXPECT_EQ(probe.source, "ollama-docker");
    EXPECT_EQ(probe.version, "Ollama Docker (ollama) sur le port 11434");
    EXPECT_TRUE(probe.installed && probe.reachable);
    ASSERT_EQ(probe.models.size(), 3u);
    EXPECT_EQ(probe.models[2].runtime, "ollama-docker");
    // The models are read by running ollama inside the container, addressed by its id and not by
    // its name.
    EXPECT_NE(log_text().find("docker exec abc123 ollama list\n"), std::string::npos) << log_text();
    // The id with a blank, which parse_docker_ps refuses, must not turn up in a logged command.
    EXPECT_EQ(log_text().find("abc 123"), std::string::npos);

    ::setenv("KVH_FAKE_DOCKER_PS", "docker_ps_unpublished.txt", 1);
    probe = probe_native_ollama(endpoints_);
    EXPECT_EQ(probe.version, "Ollama Docker (abc123), port 11434 non publié vers l'hôte");
    EXPECT_TRUE(probe.installed);
    // Installed and reachable part ways here: the container exists, but its port is not published
    // to the host.
    EXPECT_FALSE(probe.reachable);

    ::setenv("KVH_FAKE_DOCKER", "fail", 1);
    probe = probe_native_ollama(endpoints_);
    // With nothing found, the probe keeps the source "ollama-cli" and has no models, version or
    // note.
    EXPECT_EQ(probe, (OllamaRuntimeProbe{{}, "ollama-cli", std::nullopt, false, false, std::nullopt}));
}

TEST_F(RuntimeDetection, WslProbeThroughTheStandIn) {
    endpoints_.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    // The native address stays dead throughout this test, so the answers below cannot come from
    // the native side.
    auto probe = probe_wsl_ollama(endpoints_);
    EXPECT_EQ(probe.source, "ollama-wsl");
    EXPECT_EQ(probe.version, "ollama version is 0.5.7");
    ASSERT_EQ(probe.models.size(), 3u);
    EXPECT_EQ(probe.models[1].runtime, "ollama-wsl");

    // No command line inside WSL: the API through curl.
    ::setenv("KVH_FAKE_OLLAMA", "fail", 1);
    FakeOllama server;
    server.set_models(nlohmann::json::parse(R"([{"name":"phi3","size":2147483648}])"));
    endpoints_.wsl_api_base_url = server.base_url();
    probe = probe_wsl_ollama(endpoints_);
    EXPECT_EQ(probe.source, "ollama-api-wsl");
    // The name has no colon, so the tag is missing rather than "latest"; 2147483648 bytes give
    // 2.0.
    EXPECT_EQ(probe.models, (std::vector<InstalledModel>{model("phi3", std::nullopt, 2.0, "ollama-api-wsl")}));
}

TEST_F(RuntimeDetection, ScanEntriesAndModels) {
    endpoints_.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    const auto runtimes = probe_scan_runtimes(endpoints_);
    const auto json = scan_runtimes_json(runtimes);
    EXPECT_EQ(json["docker"].dump(), R"({"installed":true,"version":"Docker version 24.0.7, build afdd53b"})");
    // The delimiter j is needed because the text holds a parenthesis followed by a quote, which
    // would end a plain raw string too early.
    EXPECT_EQ(json["llama_cpp"].dump(), R"j({"installed":true,"version":"version: 4589 (3f5c1b)"})j");
    EXPECT_EQ(json["ollama"]["source"], "ollama-cli");
    EXPECT_EQ(json["ollama"]["reachable"], true);
    // Without a note there is no models_note key at all, not even a null one.
    EXPECT_EQ(json["ollama_wsl"].dump(),
              R"({"installed":true,"source":"ollama-wsl","version":"ollama version is 0.5.7"})");
    const auto models = scan_installed_models(runtimes);
    // Three native models come first, then three from WSL, so index 3 is the first WSL one. The
    // same names appear twice because the two sides count as separate instances here.
    ASSERT_EQ(models.size(), 6u);
    EXPECT_EQ(models[0].runtime, "ollama");
    EXPECT_EQ(models[3].runtime, "ollama-wsl");
}

TEST(RuntimeEndpoints, WslSideIsTheHostOnThisPlatform) {
    // A default Endpoints takes this flag from the platform; the fixture turns it off, so the
    // tests that need it on must set it themselves.
    EXPECT_EQ(Endpoints{}.wsl_is_host, korvanta::platform::wsl_is_host());
    EXPECT_TRUE(Endpoints{}.wsl_is_host);
}

// When "inside WSL" is this host, its Ollama is the native one: one runtime
// entry, its models listed once, the WSL entry telling the same instance.
TEST_F(RuntimeDetection, OllamaOfTheHostIsListedOnce) {
    endpoints_.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    endpoints_.wsl_is_host = true;
    const std::vector<DetectedRuntime> expected = {
        {kNativeOllama, "ollama version is 0.5.7", "ollama_native", "ollama"},
        {"llama.cpp", "version: 4589 (3f5c1b)", "llama_cpp", "llama_cpp"},
    };
    EXPECT_EQ(detect_local_runtimes(endpoints_), expected);
    // A second call would mean that the WSL side had been asked again, although it is the same
    // instance.
    EXPECT_EQ(log_count("ollama --version\n"), 1u) << log_text();

    // Starts the count again, so that the calls of the detection above do not mix with those of
    // the scan.
    fs::remove(log_);
    auto runtimes = probe_scan_runtimes(endpoints_);
    EXPECT_EQ(log_count("ollama list\n"), 1u) << log_text();
    auto models = scan_installed_models(runtimes);
    ASSERT_EQ(models.size(), 3u);
    for (const auto& m : models) EXPECT_EQ(m.runtime, "ollama");
    // The source is the native "ollama-cli" and not "ollama-wsl", as the WSL entry repeats the
    // result of the native probe.
    EXPECT_EQ(scan_runtimes_json(runtimes)["ollama_wsl"].dump(),
              R"({"installed":true,"source":"ollama-cli","version":"ollama version is 0.5.7"})");

    // Found through the API only: the same, once.
    ::setenv("KVH_FAKE_OLLAMA", "fail", 1);
    FakeOllama server;
    server.set_models(nlohmann::json::parse(R"([{"name":"qwen2.5:7b","size":4683087332},{"name":"mistral"}])"));
    // Both sides share one server, so a repeated probe would show up in its request list.
    endpoints_.api_base_url = endpoints_.wsl_api_base_url = server.base_url();
    runtimes = probe_scan_runtimes(endpoints_);
    models = scan_installed_models(runtimes);
    ASSERT_EQ(models.size(), 2u);
    // 4683087332 bytes are about 4.36 x 1024^3, expected as 4.4, to one decimal.
    EXPECT_EQ(models[0], model("qwen2.5", "7b", 4.4, "ollama-api"));
    EXPECT_EQ(models[1].runtime, "ollama-api");
    // The WSL entry repeats source, version and state but leaves the models empty; otherwise the
    // scan would list them twice.
    EXPECT_EQ(runtimes.ollama_wsl,
              (OllamaRuntimeProbe{{}, "ollama-api", "Ollama 0.5.7 (API 11434)", true, true, std::nullopt}));
    // One version request and one list request serve both entries.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /api/version", "GET /api/tags"}));

    // No Ollama on the host: no Ollama inside WSL either.
    endpoints_.ollama_program = "no-such-ollama";
    endpoints_.docker_program = "no-such-docker";
    // The fake server is still alive in this scope, so both addresses have to move to a port where
    // nothing is expected to listen.
    endpoints_.api_base_url = endpoints_.wsl_api_base_url = "http://127.0.0.1:1";
    runtimes = probe_scan_runtimes(endpoints_);
    // With no native result to repeat, the entry goes back to its own source, "ollama-wsl".
    EXPECT_EQ(scan_runtimes_json(runtimes)["ollama_wsl"].dump(),
              R"({"installed":false,"source":"ollama-wsl","version":null})");
    EXPECT_TRUE(scan_installed_models(runtimes).empty());
}

// A version output of 900 KB enters the scan and the runtime list bounded
// to 120 bytes, natively and inside WSL.
TEST_F(RuntimeDetection, HugeVersionOutputIsBounded) {
    const fs::path huge = fs::temp_directory_path() / ("kvh-huge-version-" + std::to_string(::getpid()));
    std::ofstream(huge) << "ollama version is " << std::string(900 * 1024, '9') << "\n";
    ::setenv("KVH_FAKE_OLLAMA_VERSION", huge.c_str(), 1);
    endpoints_.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    // The prefix takes 18 bytes, so 102 nines remain of the 200; the cut falls inside the number,
    // without an ellipsis.
    const std::string bounded = ("ollama version is " + std::string(200, '9')).substr(0, 120);
    const auto runtimes = probe_scan_runtimes(endpoints_);
    EXPECT_EQ(runtimes.ollama.version, bounded);
    EXPECT_EQ(runtimes.ollama_wsl.version, bounded);
    EXPECT_TRUE(runtimes.ollama.installed && runtimes.ollama_wsl.installed);
    const auto detected = detect_local_runtimes(endpoints_);
    // Stops the test before the two indexed reads if either Ollama entry is missing.
    ASSERT_GE(detected.size(), 2u);
    EXPECT_EQ(detected[0].version, bounded);
    EXPECT_EQ(detected[1].version, bounded);
    fs::remove(huge);
}

// A model list past the read cap: the native Ollama reads as installed, as
// the WSL one does, both without models and with the note.
TEST_F(RuntimeDetection, ListPastTheCapStillReadsAsInstalled) {
    ::setenv("KVH_FAKE_OLLAMA", "fail", 1);
    endpoints_.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    FakeOllama server;
    // A single model whose family field alone holds 1100 KB. The version answer stays small, so
    // the server is still recognised while its list cannot be read.
    server.set_models(nlohmann::json::array(
        {{{"name", "big:1b"}, {"size", 1}, {"details", {{"family", std::string(1100 * 1024, 'x')}}}}}));
    endpoints_.api_base_url = endpoints_.wsl_api_base_url = server.base_url();
    const auto runtimes = probe_scan_runtimes(endpoints_);
    const std::string note(kModelListUnreadableNote);
    // Installed and reachable stay true: an unreadable list shows in the note, and not as an
    // absent runtime. The two probes differ in their source alone.
    EXPECT_EQ(runtimes.ollama, (OllamaRuntimeProbe{{}, "ollama-api", "Ollama 0.5.7 (API 11434)", true, true, note}));
    EXPECT_EQ(runtimes.ollama_wsl,
              (OllamaRuntimeProbe{{}, "ollama-api-wsl", "Ollama 0.5.7 (API 11434)", true, true, note}));
    const auto json = scan_runtimes_json(runtimes);
    EXPECT_EQ(json["ollama"]["installed"], true);
    EXPECT_EQ(json["ollama"]["models_note"], note);
    EXPECT_EQ(json["ollama_wsl"]["models_note"], note);
    EXPECT_TRUE(scan_installed_models(runtimes).empty());
    // The Docker fallback is not sought: the API answered.
    EXPECT_EQ(log_text().find("docker ps"), std::string::npos) << log_text();
}

}  // namespace
