/*
 * Checks what the install preflight reports about the runtime, the model and the free space of the
 * model store. Two plain tests feed fixed text and volume lists to the parsing and path-matching
 * helpers. The fixture tests run the whole preflight against fake programs, with the process
 * environment deciding which store is seen, so they rely on SetUp replacing the environment and
 * TearDown putting it back. The last test goes through the command itself, which trims and
 * validates the name before it builds the document.
 */
#include "model_runtime/install_preflight.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doubles/fake_ollama.hpp"
#include "support/expect_answer.hpp"
#include "support/test_support.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::testing::FakeOllama;
namespace fs = std::filesystem;
using korvanta::test::refusal_of;

// Directory of the fake programs; it leads PATH in the fixture, so a lookup by name finds a fake
// before a real install.
const std::string kPreflightBin = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin";

// The fakes on PATH, the store variables unset, nothing on the API port.
class Preflight : public ::testing::Test {
protected:
    // Saves each variable before changing it. PATH must stay first in the list, because
    // saved_.front() is read below to append the old search path after the fakes.
    void SetUp() override {
        for (const char* name : {"PATH", "OLLAMA_MODELS", "USERPROFILE", "KVH_FAKE_OLLAMA"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            if (std::string(name) != "PATH") ::unsetenv(name);
        }
        ::setenv("PATH",
                 (kPreflightBin + ":" + KVH_BIN_DIR + ":" + saved_.front().second.value_or("/usr/bin:/bin")).c_str(),
                 1);
        {
            // The server lives only for this block: it supplies a well-formed loopback address,
            // then stops, so both API addresses lead to a port it no longer serves. A test that
            // wants an API starts its own server and replaces the address.
            FakeOllama stopped;
            endpoints_.api_base_url = endpoints_.wsl_api_base_url = stopped.base_url();
        }
        endpoints_.api_timeout = std::chrono::seconds(30);
        endpoints_.ollama_program = kPreflightBin + "/ollama";
        endpoints_.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    }
    void TearDown() override {
        // A variable that was absent is removed rather than set to an empty string, so later tests
        // in the process see the same environment as before.
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    Endpoints endpoints_;
    // Null value means the variable was not set. The names are string literals, so keeping bare
    // pointers to them is fine.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(PreflightStore, WslScriptOutput) {
    struct Case {
        std::string output;
        WslStoreReading reading;
    };
    // Sizes come in KiB and are read as GiB: 1572864 / 1048576 = 1.5, and a leading plus is
    // accepted. An empty value, trailing letters (12x) or a number beyond 64 bits gives no size
    // but leaves the scope usable. A missing or unfamiliar scope is unknown, and the last of two
    // scope lines wins.
    const std::vector<Case> cases = {
        {"scope=default\nfree_kib=10485760\n", {"default_model_store", 10.0}},
        {"scope=custom\nfree_kib=+1572864", {"custom_model_store", 1.5}},
        {"scope=custom\nfree_kib=\n", {"custom_model_store", std::nullopt}},
        {"scope=other\nfree_kib=12x", {"unknown_model_store", std::nullopt}},
        {"free_kib=1048576", {"unknown_model_store", 1.0}},
        {"scope=default\nscope=custom\nfree_kib=99999999999999999999", {"custom_model_store", std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_wsl_store_output(c.output), c.reading) << c.output;
}

TEST(PreflightStore, DeepestMountPointLeadingThePath) {
    // The duplicate /mnt/d is deliberate: of two equal mount points the later entry wins, hence 5
    // and not 2 below.
    const std::vector<StoreVolume> volumes = {
        {"/", 1}, {"/mnt/d", 2}, {"/mnt/d/models", 3}, {"/mnt/data", 4}, {"/mnt/d", 5}};
    EXPECT_EQ(volume_of_path("/mnt/d/models/blobs", volumes)->available_bytes, 3u);
    EXPECT_EQ(volume_of_path("/mnt/d/other", volumes)->available_bytes, 5u);
    // /mnt/d is a textual prefix of /mnt/dx but not a parent directory, so only the root matches.
    EXPECT_EQ(volume_of_path("/mnt/dx", volumes)->available_bytes, 1u);
    // Without a root entry a path may have no volume at all, so callers must handle an empty
    // answer.
    EXPECT_FALSE(volume_of_path("/x", {{"/mnt", 1}}));
    EXPECT_FALSE(mounted_volumes().empty());
}

TEST_F(Preflight, NativeStoreFromTheVariableOrTheHome) {
    // A real directory, so the free space can be measured. The spaces put around its path must be
    // trimmed before use.
    korvanta::test::TempDir dir;
    ::setenv("OLLAMA_MODELS", (" " + dir.path().string() + " ").c_str(), 1);
    auto custom = build_install_preflight("llama3:8b", false, endpoints_);
    EXPECT_EQ(custom.schema, "korvanta.install_safety_preflight.v1");
    EXPECT_EQ(custom.runtime, "ollama");
    EXPECT_TRUE(custom.runtime_ready);
    EXPECT_TRUE(custom.model_already_installed);
    EXPECT_EQ(custom.storage_scope, "custom_model_store");
    EXPECT_EQ(custom.storage_source, "native_model_store_volume");
    EXPECT_TRUE(custom.storage_free_gb);
    EXPECT_FALSE(custom.storage_path_exposed);
    EXPECT_GT(custom.checked_at_ms, 0u);

    ::setenv("OLLAMA_MODELS", "   ", 1);
    // A value of spaces only counts as unset, so the scope falls back to the default store.
    auto home = build_install_preflight("phi3:mini", false, endpoints_);
    EXPECT_EQ(home.storage_scope, "default_model_store");
    EXPECT_FALSE(home.model_already_installed);
}

TEST_F(Preflight, OnlyTheApiAnswers) {
    ::setenv("KVH_FAKE_OLLAMA", "fail", 1);
    // The fake program is told to fail, so readiness and the installed model can only come from
    // this server.
    FakeOllama server;
    server.set_models(nlohmann::json::parse(R"([{"name":"qwen3:8b","size":5368709120}])"));
    endpoints_.api_base_url = server.base_url();
    auto result = build_install_preflight("qwen3:8b", false, endpoints_);
    EXPECT_TRUE(result.runtime_ready);
    EXPECT_TRUE(result.model_already_installed);
    // The API tells which models exist but not where they are stored, so the scope stays unknown
    // and no free space is given.
    EXPECT_EQ(result.storage_scope, "unknown_model_store");
    EXPECT_EQ(result.storage_source, "ollama_api_no_local_store");
    EXPECT_FALSE(result.storage_free_gb);
    EXPECT_TRUE(is_ollama_model_installed("QWEN3:8b", std::nullopt, endpoints_));

    // The WSL address still holds the stopped server's URL from SetUp; borrowing it cuts off the
    // API while the server object is still alive.
    endpoints_.api_base_url = endpoints_.wsl_api_base_url;
    auto nothing = build_install_preflight("qwen3:8b", false, endpoints_);
    EXPECT_FALSE(nothing.runtime_ready);
    EXPECT_FALSE(nothing.model_already_installed);
    EXPECT_FALSE(is_ollama_model_installed("qwen3:8b", std::nullopt, endpoints_));
}

TEST_F(Preflight, WslStoreMeasuredOnTheNearestParent) {
    korvanta::test::TempDir dir;
    ::setenv("OLLAMA_MODELS", (dir.path() / "not" / "yet").c_str(), 1);
    // The configured directory does not exist yet, as before a first download. The free space is
    // still found, since the measure climbs to the nearest parent that exists, here the temporary
    // directory.
    auto result = build_install_preflight("llama3:8b", true, endpoints_);
    EXPECT_EQ(result.runtime, "ollama-wsl");
    EXPECT_TRUE(result.runtime_ready);
    EXPECT_EQ(result.storage_scope, "custom_model_store");
    EXPECT_EQ(result.storage_source, "wsl_df_model_store");
    EXPECT_TRUE(result.storage_free_gb);

    // OLLAMA_MODELS is still set, yet the scope turns unknown: in this mode it comes from what the
    // WSL side reports, not from this process.
    endpoints_.wsl_program = "/nonexistent/wsl.exe";
    auto unavailable = build_install_preflight("llama3:8b", true, endpoints_);
    EXPECT_FALSE(unavailable.runtime_ready);
    EXPECT_EQ(unavailable.storage_scope, "unknown_model_store");
    EXPECT_EQ(unavailable.storage_source, "wsl_storage_unavailable");
}

TEST_F(Preflight, InstalledModelTest) {
    // Names compare without regard to case, but the tag counts: 8b does not stand for 70b. An
    // invalid name is simply not installed, with no error raised.
    EXPECT_TRUE(is_ollama_model_installed("Llama3:8B", std::nullopt, endpoints_));
    EXPECT_FALSE(is_ollama_model_installed("llama3:70b", std::nullopt, endpoints_));
    EXPECT_FALSE(is_ollama_model_installed("bad name", std::nullopt, endpoints_));
}

}  // namespace

namespace {

// The command: the name checked first, the runtime from the request, the
// document with no path.
TEST_F(Preflight, CommandValidatesAndNamesTheRuntime) {
    // Blank and malformed names get different messages: three spaces trim to nothing and are
    // "required", while a quote makes the name invalid.
    for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
             {"   ", "Modèle Ollama requis."}, {"qwen'3", "Nom de modèle Ollama invalide."}}) {
        EXPECT_EQ(refusal_of(preflight_ollama_install(InstallPreflightRequest{name, std::nullopt}, endpoints_)),
                  message);
    }
    struct Case {
        std::optional<std::string> runtime;
        std::string label;
    };
    // The runtime is trimmed and compared without case, so " UBUNTU " selects WSL. An unrecognised
    // one such as docker falls back to the native runtime instead of being refused.
    for (const Case& c : {Case{std::nullopt, "ollama"}, Case{" UBUNTU ", "ollama-wsl"}, Case{"docker", "ollama"},
                          Case{"wsl-ubuntu", "ollama-wsl"}}) {
        auto result = preflight_ollama_install(InstallPreflightRequest{" llama3:8b ", c.runtime}, endpoints_);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->model, "llama3:8b");
        EXPECT_EQ(result->runtime, c.label) << c.runtime.value_or("none");
        EXPECT_TRUE(result->runtime_ready);
        const std::string text = to_json(*result).dump();
        // The prefix is compared as text to fix the order of the first keys, and it shows the name
        // already trimmed.
        EXPECT_TRUE(text.starts_with(R"({"schema":"korvanta.install_safety_preflight.v1","model":"llama3:8b",)"))
            << text;
        // No slash anywhere means no path leaked into the document; this works because neither the
        // model name nor the schema contains one.
        EXPECT_EQ(text.find('/'), std::string::npos) << text;
    }
}

}  // namespace
