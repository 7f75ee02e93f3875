/*
 * Checks the diagnostic that tells how much of a loaded model sits in GPU memory. A request names
 * a runtime and perhaps a model; the probe reads the list of loaded models, over HTTP for the
 * native runtime or through curl for WSL, and the reading becomes a status, with a percentage
 * where the sizes allow one. The pure steps are tested first, then whole probes against a fake
 * server and faulty peers. Probes share one permit and one cancel flag across the process, so a
 * probe left running would disturb the next.
 */
#include "inspection/gpu_diagnostic.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "doubles/fake_ollama.hpp"
#include "doubles/raw_peer.hpp"
#include "support/expect_answer.hpp"

namespace {

namespace ki = korvanta::inspection;
using korvanta::test::refusal_of;
using korvanta::testing::FakeOllama;
using nlohmann::json;
using namespace std::chrono_literals;

ki::GpuDiagnosticRequest native_request(std::string model = {}) { return {ki::GpuRuntime::native, std::move(model)}; }

// Limits that only a fault reaches; a test shortens one where the outcome is
// out of time.
ki::GpuDiagnosticEndpoints endpoints_of(const FakeOllama& ollama) {
    ki::GpuDiagnosticEndpoints endpoints;
    endpoints.ps_url = ollama.base_url() + "/api/ps";
    endpoints.wsl_ps_url = endpoints.ps_url;
    endpoints.connect_timeout = 30s;
    endpoints.total_timeout = 60s;
    endpoints.wsl_time_limit = 60s;
    return endpoints;
}

// A null size or vram leaves the member out, so the cases named missing test absence and not a
// JSON null. The model member has a fixed text unlike the names used here, which shows that
// selection goes by name.
json loaded(std::string name, json size, json vram) {
    json entry = {{"name", std::move(name)}, {"model", "x"}};
    if (!size.is_null()) entry["size"] = std::move(size);
    if (!vram.is_null()) entry["size_vram"] = std::move(vram);
    return entry;
}

std::string ps_body(json models) { return json{{"models", std::move(models)}}.dump(); }
// A braced list is always the array of its entries (a one-entry list would
// otherwise be copied as that entry by some compilers).
std::string ps_body(std::initializer_list<json> entries) {
    json models = json::array();
    for (const json& entry : entries) models.push_back(entry);
    return ps_body(std::move(models));
}

// Waits until the fake has received `count` requests.
void wait_for_requests(const FakeOllama& ollama, std::size_t count) {
    // Polls against a deadline, so a request that does not come fails the test instead of hanging
    // it.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (ollama.requests().size() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(ollama.requests().size(), count);
}

TEST(GpuDiagnosticReading, placementTable) {
    struct Case {
        const char* label;
        std::string body;
        std::string model;
        std::string status;
        std::optional<double> percent;
        std::string selection;
    };
    // One byte over the longest name accepted; the probe test below shows that 128 bytes pass.
    const std::string name129(129, 'a');
    json many = json::array();
    for (int i = 0; i < 65; ++i) many.push_back(loaded("m" + std::to_string(i), 1000, 0));
    json two = {loaded("qwen3:latest", 1000, 500), loaded("llama3:8b", 2000, 2000)};
    json empty_host = loaded("local", 1000, 500);
    empty_host["remote_host"] = "";
    json remote_host = loaded("remote", 1000, 500);
    remote_host["remote_host"] = "https://ollama.com:443";
    json remote_model = loaded("remote", 1000, 500);
    remote_model["remote_model"] = "gpt-oss:120b";
    json odd_remote = loaded("remote", 1000, 500);
    // A remote_host that is not a text still makes the entry cloud, where an empty text leaves it
    // local. The sizes would give 50 percent, yet a cloud entry gets no percentage.
    odd_remote["remote_host"] = false;
    // The percentage is size_vram over size, kept to one decimal: 1751 / 2000 is 87.55 and gives
    // 87.6. At 95 the status is gpu, so 950 of 1000 qualifies and 949 is hybrid; 0 is cpu.
    // Unusable sizes in a well-formed entry give unknown, whereas a broken name, entry or list
    // makes the response invalid. In the last case the trailing spaces keep the JSON valid, 13 +
    // 131072 bytes long, so the size cap alone refuses it.
    const std::vector<Case> cases = {
        {"empty list", ps_body(json::array()), "", "empty", std::nullopt, "none"},
        {"gpu at 95", ps_body({loaded("a", 1000, 950)}), "", "gpu", 95.0, "only_loaded"},
        {"hybrid below 95", ps_body({loaded("a", 1000, 949)}), "", "hybrid", 94.9, "only_loaded"},
        {"cpu", ps_body({loaded("a", 1000, 0)}), "", "cpu", 0.0, "only_loaded"},
        {"all in vram", ps_body({loaded("a", 1000, 1000)}), "", "gpu", 100.0, "only_loaded"},
        {"rounded half away", ps_body({loaded("a", 2000, 1751)}), "", "hybrid", 87.6, "only_loaded"},
        {"vram above size", ps_body({loaded("a", 1000, 1001)}), "", "unknown", std::nullopt, "none"},
        {"size zero", ps_body({loaded("a", 0, 0)}), "", "unknown", std::nullopt, "none"},
        {"size missing", ps_body({loaded("a", nullptr, 0)}), "", "unknown", std::nullopt, "none"},
        {"vram missing", ps_body({loaded("a", 1000, nullptr)}), "", "unknown", std::nullopt, "none"},
        {"vram negative", ps_body({loaded("a", 1000, -1)}), "", "unknown", std::nullopt, "none"},
        {"size a float", ps_body({loaded("a", 1000.5, 0)}), "", "unknown", std::nullopt, "none"},
        {"size a text", ps_body({loaded("a", "1000", 0)}), "", "unknown", std::nullopt, "none"},
        {"two, none asked", ps_body(two), "", "selection_required", std::nullopt, "none"},
        {"two, one asked", ps_body(two), "llama3:8b", "gpu", 100.0, "exact_name"},
        {"exact name only", ps_body(two), "qwen3", "model_not_loaded", std::nullopt, "none"},
        {"same name twice", ps_body({loaded("a", 1000, 0), loaded("a", 1000, 0)}), "a", "invalid_response",
         std::nullopt, "none"},
        {"name of 129 bytes", ps_body({loaded(name129, 1000, 0)}), "", "invalid_response", std::nullopt, "none"},
        {"name with a space", ps_body({loaded("a b", 1000, 0)}), "", "invalid_response", std::nullopt, "none"},
        {"name missing", ps_body({json{{"size", 1000}, {"size_vram", 0}}}), "", "invalid_response", std::nullopt,
         "none"},
        {"entry not an object", ps_body({1}), "", "invalid_response", std::nullopt, "none"},
        {"65 entries", ps_body(many), "", "invalid_response", std::nullopt, "none"},
        {"empty remote host is local", ps_body({empty_host}), "", "hybrid", 50.0, "only_loaded"},
        {"remote host", ps_body({remote_host}), "", "cloud", std::nullopt, "none"},
        {"remote model", ps_body({remote_model}), "", "cloud", std::nullopt, "none"},
        {"remote host not a text", ps_body({odd_remote}), "", "cloud", std::nullopt, "none"},
        {"not JSON", "{\"models\": [", "", "invalid_response", std::nullopt, "none"},
        {"not an object", "[]", "", "invalid_response", std::nullopt, "none"},
        {"no models", "{}", "", "invalid_response", std::nullopt, "none"},
        {"models not an array", R"({"models":{}})", "", "invalid_response", std::nullopt, "none"},
        {"body over 128 KiB", ps_body(json::array()) + std::string(131072, ' '), "", "invalid_response", std::nullopt,
         "none"},
    };
    for (const Case& c : cases) {
        const ki::GpuDiagnostic out = ki::read_gpu_placement(c.body, native_request(c.model));
        EXPECT_EQ(out.status, c.status) << c.label;
        EXPECT_EQ(out.gpu_placement_percent, c.percent) << c.label;
        EXPECT_EQ(out.model_selection, c.selection) << c.label;
        // A source is named only together with a percentage; statuses such as empty or cloud have
        // none, though they were read from the same kind of answer.
        EXPECT_EQ(out.source, c.percent ? "ollama_api_ps" : "none") << c.label;
        EXPECT_EQ(out.runtime, "native") << c.label;
        EXPECT_GT(out.observed_at_ms, 0u) << c.label;
    }
}

TEST(GpuDiagnosticReading, documentMembersInOrder) {
    ki::GpuDiagnostic out = ki::read_gpu_placement(ps_body({loaded("a", 1000, 950)}), {ki::GpuRuntime::wsl, ""});
    // The reading stamps the current time, so a fixed value replaces it before the text is
    // compared.
    out.observed_at_ms = 1700000000000;
    // Comparing the dump fixes the order of the members as well as their values, and the
    // percentage must stay a floating-point number to print as 95.0.
    EXPECT_EQ(ki::to_json(out).dump(),
              R"({"schema":"korvanta.gpu_diagnostic.v1","status":"gpu","runtime":"wsl","observed_at_ms":1700000000000,)"
              R"("gpu_placement_percent":95.0,"source":"ollama_api_ps","model_selection":"only_loaded",)"
              R"("generation_started":false,"model_downloaded":false,"performance_measured":false,)"
              R"("raw_response_persisted":false})");
    ki::GpuDiagnostic none = ki::gpu_diagnostic_without_placement("timeout", ki::GpuRuntime::native);
    EXPECT_TRUE(ki::to_json(none)["gpu_placement_percent"].is_null());
    EXPECT_EQ(ki::to_json(none)["source"], "none");
}

TEST(GpuDiagnosticRequest, readerIsStrict) {
    struct Case {
        json value;
        bool ok;
        std::string model;
    };
    // runtime is required, model is optional and an extra member is refused. This is stricter than
    // the workflow export reader, which ignores an unknown member and takes an array.
    const std::vector<Case> cases = {
        {{{"runtime", "native"}}, true, ""},
        {{{"runtime", "wsl"}, {"model", "qwen3:latest"}}, true, "qwen3:latest"},
        {{{"runtime", "linux"}}, false, ""},
        {{{"model", "a"}}, false, ""},
        {{{"runtime", "native"}, {"model", "a"}, {"extra", 1}}, false, ""},
        {{{"runtime", 1}}, false, ""},
        {json::array({"native"}), false, ""},
        {nullptr, false, ""},
    };
    for (const Case& c : cases) {
        const auto read = ki::read_gpu_diagnostic_request(c.value);
        EXPECT_EQ(read.has_value(), c.ok) << c.value.dump();
        if (read) {
            EXPECT_EQ(read->model, c.model);
        }
    }
    EXPECT_EQ(ki::read_gpu_diagnostic_request(json{{"runtime", "wsl"}})->runtime, ki::GpuRuntime::wsl);
    EXPECT_EQ(refusal_of(ki::read_gpu_diagnostic_request(json{{"runtime", "linux"}})),
              "unknown variant `linux`, expected `native` or `wsl`");
}

TEST(GpuDiagnosticWsl, argumentsAndOutcomes) {
    // --exec runs curl without a shell, so the * for --noproxy reaches it unexpanded. --fail turns
    // an HTTP error into a failing exit status, --max-filesize repeats the 128 KiB cap of the
    // reading, and --write-out puts the three-digit HTTP code right after the body, where
    // wsl_ps_outcome looks for it.
    EXPECT_EQ(ki::wsl_curl_ps_arguments("http://127.0.0.1:11434/api/ps"),
              (std::vector<std::string>{"--cd", "/", "--exec", "curl", "--noproxy", "*", "--connect-timeout", "2",
                                        "--max-time", "5", "--max-filesize", "131072", "--silent", "--show-error",
                                        "--fail", "--write-out", "%{http_code}", "http://127.0.0.1:11434/api/ps"}));
    struct Case {
        bool timed_out;
        int exit_code;
        std::string out;
        std::optional<std::string> body;
        std::string status;
    };
    // The last three characters are the HTTP code and the rest is the body: a bare 200 means an
    // empty body, and 20 is too short to be a code. A time-out of the runner outranks a zero exit
    // status. Exit status 63, curl's file size limit, gives invalid_response, but with code 503
    // the server's error comes first and the result is unavailable. The cap applies once the code
    // is cut off: 131072 + 3 bytes pass, 131073 + 3 do not.
    const std::vector<Case> cases = {
        {false, 0,
         R"({"models":[]})"
         "200",
         R"({"models":[]})", ""},
        {false, 0, "200", "", ""},
        {true, 0, R"({"models":[]}200)", std::nullopt, "timeout"},
        {false, 22, "", std::nullopt, "unavailable"},
        // curl's exit status read as the native read's faults.
        {false, 7, "000", std::nullopt, "unavailable"},
        {false, 28, "000", std::nullopt, "timeout"},
        {false, 63, "200", std::nullopt, "invalid_response"},
        {false, 63,
         R"({"models":)"
         "200",
         std::nullopt, "invalid_response"},
        {false, 63, "000", std::nullopt, "invalid_response"},
        {false, 63, "503", std::nullopt, "unavailable"},
        {false, 56, "200", std::nullopt, "unavailable"},
        {false, 127, "", std::nullopt, "unavailable"},
        {false, 0, R"({"models":[]}404)", std::nullopt, "unavailable"},
        {false, 0, "20", std::nullopt, "unavailable"},
        {false, 0, std::string(131072, ' ') + "200", std::string(131072, ' '), ""},
        {false, 0, std::string(131073, ' ') + "200", std::nullopt, "invalid_response"},
    };
    for (const Case& c : cases) {
        const ki::PsRead read = ki::wsl_ps_outcome(c.timed_out, c.exit_code, c.out);
        if (c.body) {
            ASSERT_TRUE(read.has_value()) << c.out.size();
            EXPECT_EQ(*read, *c.body);
        } else {
            ASSERT_FALSE(read.has_value()) << c.out.size();
            EXPECT_EQ(read.error(), c.status);
        }
    }
}

// Through the stand-in wsl.exe and the host's curl, against the fake.
TEST(GpuDiagnosticWsl, readsThroughCurl) {
    FakeOllama ollama;
    const auto endpoints = endpoints_of(ollama);
    const auto empty = ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, endpoints);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(empty->status, "empty");
    EXPECT_EQ(empty->runtime, "wsl");
    // 875 / 1000 gives 87.5, below 95 and so hybrid. Naming the model makes the selection
    // exact_name although it is the only one loaded.
    ollama.set_loaded(json::array({loaded("qwen3:8b", 1000, 875)}));
    const auto hybrid = ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, "qwen3:8b"}, endpoints);
    ASSERT_TRUE(hybrid.has_value()) << hybrid.error();
    EXPECT_EQ(hybrid->status, "hybrid");
    EXPECT_EQ(hybrid->gpu_placement_percent, 87.5);
    EXPECT_EQ(hybrid->model_selection, "exact_name");
    ollama.reply("GET", "/api/ps", {500, R"({"error":"boom"})"});
    EXPECT_EQ(ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, endpoints)->status, "unavailable");
    // Past curl's --max-filesize (exit 63), as past the native read's cap.
    ollama.set_mode(FakeOllama::Mode::oversized);
    ollama.reply("GET", "/api/ps", {200, ps_body(json::array())});
    EXPECT_EQ(ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, endpoints)->status, "invalid_response");
    // Of unknown length: curl 7 lets it through, curl 8 stops at its cap.
    ollama.set_mode(FakeOllama::Mode::normal);
    // A chunked answer announces no length up front, so where curl does not stop at the cap, the
    // size check on its output has to.
    ollama.reply("GET", "/api/ps", {.status = 200, .chunks = {ps_body(json::array()) + std::string(131073, ' ')}});
    EXPECT_EQ(ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, endpoints)->status, "invalid_response");
    // curl's own time limit (5 s), before the runner's.
    ollama.set_mode(FakeOllama::Mode::slow, 120s);
    EXPECT_EQ(ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, endpoints)->status, "timeout");
    ollama.release_slow();
    ollama.set_mode(FakeOllama::Mode::normal);
    auto missing = endpoints;
    // A program that cannot be started is a status of the diagnostic and not an error of the call,
    // so a value is still returned.
    missing.wsl_program = "/nonexistent/wsl.exe";
    EXPECT_EQ(ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, missing)->status, "unavailable");
}

// The real curl against peers that fail in each way it can: the status
// word of the native read's fault (curl's own time limit is read above).
TEST(GpuDiagnosticWsl, curlFailuresOfTheLoopback) {
    using Kind = korvanta::testing::CurlFaultScene::Kind;
    for (const korvanta::testing::CurlFaultScene& scene : korvanta::testing::curl_fault_scenes()) {
        // The silent peer would run into curl's time limit and give timeout, which is neither of
        // the two statuses compared below.
        if (scene.kind == Kind::silent) continue;
        SCOPED_TRACE(scene.name);
        const korvanta::testing::CurlFaultPeer peer(scene, ki::kGpuDiagnosticMaxBodyBytes);
        ki::GpuDiagnosticEndpoints endpoints;
        endpoints.wsl_ps_url = peer.base_url() + "/api/ps";
        endpoints.wsl_time_limit = 60s;
        const auto out = ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, endpoints);
        ASSERT_TRUE(out.has_value()) << out.error();
        // An answer over the cap did arrive but cannot be used, hence invalid_response. The other
        // faults here mean that no complete answer was obtained.
        EXPECT_EQ(out->status, scene.kind == Kind::over_cap ? "invalid_response" : "unavailable");
    }
}

TEST(GpuDiagnosticNative, answersOfTheFake) {
    FakeOllama ollama;
    const auto endpoints = endpoints_of(ollama);
    ollama.set_loaded(json::array({loaded("qwen3:8b", 1000, 950)}));
    const auto gpu = ki::probe_gpu_diagnostic(native_request(), endpoints);
    ASSERT_TRUE(gpu.has_value()) << gpu.error();
    EXPECT_EQ(gpu->status, "gpu");
    EXPECT_EQ(gpu->gpu_placement_percent, 95.0);
    EXPECT_EQ(ollama.requests().back(), "GET /api/ps");

    ollama.reply("GET", "/api/ps", {503, R"({"error":"busy"})"});
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(), endpoints)->status, "unavailable");
    // The body is valid JSON followed by spaces, so its size is what is refused; the next reply is
    // short but not JSON. Both end in the same status, unlike the HTTP error before them.
    ollama.reply("GET", "/api/ps", {200, ps_body(json::array()) + std::string(131073, ' ')});
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(), endpoints)->status, "invalid_response");
    ollama.reply("GET", "/api/ps", {200, "<html>"});
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(), endpoints)->status, "invalid_response");

    auto slow = endpoints;
    // Far shorter than the 120 s hold, so the total limit ends the read. The connect limit plays
    // no part, since the fake accepts the connection.
    slow.total_timeout = 300ms;
    ollama.set_mode(FakeOllama::Mode::slow, 120s);
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(), slow)->status, "timeout");
}

TEST(GpuDiagnosticNative, nothingListening) {
    int port = 0;
    {
        // The fake takes a port and gives it back at the end of the block, so a connection to that
        // port should be refused at once rather than time out.
        FakeOllama gone;
        port = gone.port();
    }
    ki::GpuDiagnosticEndpoints endpoints;
    endpoints.ps_url = "http://127.0.0.1:" + std::to_string(port) + "/api/ps";
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(), endpoints)->status, "unavailable");
}

TEST(GpuDiagnosticProbe, refusesBadModelNamesBeforeReading) {
    FakeOllama ollama;
    // The name is checked as given: outer spaces are refused and not trimmed, and so are an inner
    // space, 129 bytes and a non-ASCII letter. No request may go out for them.
    for (const std::string& model : std::vector<std::string>{" qwen3", "qwen3 ", "a b", std::string(129, 'a'), "é"}) {
        const auto out = ki::probe_gpu_diagnostic(native_request(model), endpoints_of(ollama));
        ASSERT_FALSE(out.has_value()) << model;
        EXPECT_EQ(out.error(), "SOS_GPU_INVALID_MODEL");
    }
    EXPECT_TRUE(ollama.requests().empty());
    // 128 bytes is the longest name let through. model_not_loaded shows that the read took place,
    // as the status needs the list that holds only b.
    ollama.set_loaded(json::array({loaded("b", 1000, 0)}));
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(std::string(128, 'a')), endpoints_of(ollama))->status,
              "model_not_loaded");
}

// One probe at a time; a cancel ends a native read within the watcher's
// interval, and the permit is free again afterwards.
TEST(GpuDiagnosticProbe, oneAtATimeAndCancel) {
    FakeOllama ollama;
    ollama.set_loaded(json::array({loaded("a", 1000, 950)}));
    ollama.set_mode(FakeOllama::Mode::slow, 120s);
    const auto endpoints = [&] {
        auto e = endpoints_of(ollama);
        // The time limit is as long as the hold, so it does not end the read ahead of the cancel.
        e.total_timeout = 120s;
        return e;
    }();
    auto first = std::async(std::launch::async, [&] { return ki::probe_gpu_diagnostic(native_request(), endpoints); });
    // Once its request has arrived, the first probe holds the permit. Without this wait a second
    // probe could get it instead, or the start of the first could clear the cancel raised below.
    wait_for_requests(ollama, 1);
    // The permit is shared by both runtimes: a native read also keeps a WSL probe out.
    for (auto runtime : {ki::GpuRuntime::native, ki::GpuRuntime::wsl}) {
        const auto second = ki::probe_gpu_diagnostic({runtime, ""}, endpoints);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), "SOS_GPU_BUSY");
    }
    const auto cancelled_at = std::chrono::steady_clock::now();
    ki::GPU_DIAGNOSTIC_CANCEL.raise();
    // The answer and the time-out are two minutes away.
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready) << "the cancel did not end the read";
    // The wide margin allows for a busy machine; it only has to stay far below the 120 s that the
    // answer would take.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 20s);
    const auto out = first.get();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status, "cancelled");
    EXPECT_EQ(out->gpu_placement_percent, std::nullopt);
    EXPECT_EQ(out->source, "none");

    ollama.set_mode(FakeOllama::Mode::normal);
    // The flag stays raised until a probe starts; this one clears it.
    const auto next = ki::probe_gpu_diagnostic(native_request(), endpoints);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->status, "gpu");
    EXPECT_FALSE(ki::GPU_DIAGNOSTIC_CANCEL.raised());
}

// A WSL read is not interrupted: it runs to its end and is then reported
// as cancelled. The answer is held until the cancel is raised.
TEST(GpuDiagnosticProbe, cancelDuringWslRead) {
    FakeOllama ollama;
    ollama.set_loaded(json::array({loaded("a", 1000, 950)}));
    ollama.set_mode(FakeOllama::Mode::slow, 120s);
    const auto endpoints = endpoints_of(ollama);
    auto run = std::async(std::launch::async, [&] {
        return ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, endpoints);
    });
    wait_for_requests(ollama, 1);
    // The order matters: released first, the read could finish before the flag is raised and
    // report gpu with 95 percent.
    ki::GPU_DIAGNOSTIC_CANCEL.raise();
    ollama.release_slow();
    const auto out = run.get();
    ASSERT_TRUE(out.has_value());
    // The answer was usable, but the cancel outranks it and the placement is dropped.
    EXPECT_EQ(out->status, "cancelled");
    EXPECT_EQ(out->runtime, "wsl");
    EXPECT_EQ(out->gpu_placement_percent, std::nullopt);
}

// Every way a probe ends gives the permit back.
TEST(GpuDiagnosticProbe, permitFreedOnEveryPath) {
    FakeOllama ollama;
    const auto endpoints = endpoints_of(ollama);
    auto quick_timeout = endpoints;
    quick_timeout.total_timeout = 200ms;
    auto nowhere = endpoints;
    // Nothing is expected to listen on port 1, and the program path does not exist, so these
    // endpoints fail for either runtime.
    nowhere.ps_url = "http://127.0.0.1:1/api/ps";
    nowhere.wsl_program = "/nonexistent/wsl.exe";
    // Run after each kind of ending: a permit still held would make this probe fail with
    // SOS_GPU_BUSY. It sets normal mode first, as the step before may have left the fake slow; no
    // model is loaded, hence empty.
    const auto probe_ok = [&] {
        ollama.set_mode(FakeOllama::Mode::normal);
        const auto out = ki::probe_gpu_diagnostic(native_request(), endpoints);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(out->status, "empty");
    };
    EXPECT_FALSE(ki::probe_gpu_diagnostic(native_request("bad name"), endpoints).has_value());
    probe_ok();
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(), nowhere)->status, "unavailable");
    probe_ok();
    EXPECT_EQ(ki::probe_gpu_diagnostic({ki::GpuRuntime::wsl, ""}, nowhere)->status, "unavailable");
    probe_ok();
    ollama.set_mode(FakeOllama::Mode::slow, 120s);
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(), quick_timeout)->status, "timeout");
    probe_ok();
    ollama.set_mode(FakeOllama::Mode::malformed);
    EXPECT_EQ(ki::probe_gpu_diagnostic(native_request(), endpoints)->status, "invalid_response");
    probe_ok();
}

}  // namespace
