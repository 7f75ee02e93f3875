/*
 * Supplies valid inputs and drives the contribution commands in their required order. Preparing
 * returns a view whose request_id and plan_sha256 go into the approval and then the export, and
 * the receipt in the export answer feeds a revocation. One state object carries the previews and
 * approvals from step to step, so these calls must go to the same ParlavelEnv. Its folder
 * overrides are global to the process, so two of them must not be alive at once.
 */
#pragma once
// What the contribution suites share: fresh application data and Downloads
// folders, a clock the test moves, an exactly measured standard benchmark on
// a native scan, and the steps that take it to an approved or exported
// contribution.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "contributions/contribution_commands.hpp"
#include "contributions/contribution_document.hpp"
#include "contributions/contribution_preview.hpp"
#include "contributions/registry.hpp"
#include "contributions/held_registry.hpp"
#include "core/app_paths.hpp"
#include "model_runtime/measurement.hpp"
#include "support/test_support.hpp"

namespace korvanta::contributions::test_env {

using nlohmann::json;

// In milliseconds. Times are unsigned, and this is large enough that going back 30 days does not
// wrap around.
inline constexpr core::u128 kStart = 1'780'000'000'000;

// Binary mode keeps the bytes exact for comparisons. A file that cannot be opened gives an empty
// string, not an error.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline inspection::MachineScan native_scan() {
    inspection::MachineScan scan;
    // The name and the machine key identify the computer and must not reach a document; tests
    // search the serialised text for both.
    scan.name = "poste-atelier";
    scan.machine_key = "mk-secret";
    scan.source = std::string(inspection::kMachineScanSource);
    scan.os_name = "Microsoft Windows 11 Pro";
    // Uneven blanks on purpose, so the built document shows whether the text was normalised.
    scan.cpu_name = "  AMD   Ryzen 7\t7800X3D ";
    scan.cpu_cores = 8;
    scan.ram_gb = 32;
    scan.gpu_name = "NVIDIA GeForce RTX 4070";
    scan.gpu_vendor = "NVIDIA";
    scan.vram_gb = 12;
    // The two versions differ, so a test can tell which runtime entry was read.
    scan.runtimes = json{{"ollama", {{"version", "0.6.5"}}}, {"ollama_wsl", {{"version", "0.6.4"}}}};
    return scan;
}

// Passes the builder's checks as it stands when measured_at is recent. Tests move one field at a
// time to a limit or past it.
inline model_runtime::BenchmarkResult standard_benchmark(core::u128 measured_at) {
    model_runtime::BenchmarkResult b;
    b.model = " qwen3:0.6b ";
    // The prompt is compared exactly. Passing true here gives the long-answer variant, which the
    // builder refuses as a custom prompt.
    b.prompt = model_runtime::benchmark_chat_prompt(kStandardQuestion, false);
    b.measurement_source = "ollama_api";
    b.success = true;
    b.estimated_tokens_per_second = 35.5;
    b.prompt_tokens_per_second = 120.0;
    // The highest accepted value, and a whole number held as a float, which the write and
    // read-back test relies on.
    b.runtime_gpu_offload_percent = 100.0;
    b.total_duration_ms = 2400;
    b.load_duration_ms = 300;
    b.prompt_eval_count = 24;
    b.prompt_eval_duration_ms = 200;
    b.eval_count = 42;
    b.eval_duration_ms = 1200;
    b.runtime_model_size_bytes = 523'000'000;
    b.runtime_vram_bytes = 600'000'000;
    b.execution_mode = "gpu";
    b.runtime_processor = "100% GPU";
    b.runtime_evidence_source = "ollama_ps";
    // The model's answer is private content: tests check that it does not appear in the document.
    b.output_text = "La VRAM garde le modele.";
    b.created_at_ms = measured_at;
    return b;
}

inline PrepareContributionRequest prepare_request(core::u128 measured_at, std::string destination = "app_data") {
    return PrepareContributionRequest{.schema = std::string(kPrepareSchema),
                                      .scan = native_scan(),
                                      .benchmark = standard_benchmark(measured_at),
                                      .runtime = "native",
                                      .destination = std::move(destination)};
}

// Folders and clock of one test.
class ParlavelEnv {
public:
    ParlavelEnv() {
        core::set_app_data_dir_override(dir_.path() / "data");
        set_parlavel_downloads_folder_override(dir_.path() / "Downloads");
        // Reads the clock at each call, so advance takes effect at once. It captures this, which
        // is why the class cannot be copied.
        settings.now = [this] { return static_cast<core::u128>(clock.load()); };
    }
    // This body runs before dir_ is destroyed, so the overrides are gone before the folders they
    // point to.
    ~ParlavelEnv() {
        core::set_app_data_dir_override(std::nullopt);
        set_parlavel_downloads_folder_override(std::nullopt);
    }
    ParlavelEnv(const ParlavelEnv&) = delete;
    ParlavelEnv& operator=(const ParlavelEnv&) = delete;

    std::filesystem::path parlavel_dir() const { return dir_.path() / "data" / "parlavel"; }
    std::filesystem::path registry_file() const { return parlavel_dir() / "registry-v1.json"; }
    std::filesystem::path downloads() const { return dir_.path() / "Downloads"; }
    const std::filesystem::path& root() const { return dir_.path(); }
    core::u128 now() const { return clock.load(); }
    void advance(core::u128 ms) { clock += static_cast<std::uint64_t>(ms); }

    // Parses the file anew on each call, so it shows what is on disk. It throws if nothing has
    // been saved yet.
    json registry() const { return json::parse(read_text(registry_file())); }

    // A prepared preview's view (state awaiting_human).
    // The same observation every time unless another measuring time is given.
    json prepare(const std::string& destination = "app_data", core::u128 measured_at = kStart - 1000) {
        // Returns only the "request" part of the answer, or a null json after a reported failure.
        auto out = prepare_benchmark_contribution(state, prepare_request(measured_at, destination), settings);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out ? (*out)["request"] : json();
    }
    // The id and the plan digest are copied from the view, which ties the approval to exactly the
    // plan that was shown.
    ApproveContributionRequest approval_of(const json& view) const {
        return {.schema = std::string(kApproveSchema),
                .request_id = view["request_id"].get<std::string>(),
                .plan_sha256 = view["plan_sha256"].get<std::string>(),
                .privacy_acknowledged = true,
                .not_field_proof_acknowledged = true};
    }
    ExportContributionRequest export_of(const json& view) const {
        return {.schema = std::string(kExportSchema),
                .request_id = view["request_id"].get<std::string>(),
                .plan_sha256 = view["plan_sha256"].get<std::string>()};
    }
    json approve(const json& view) {
        auto out = approve_benchmark_contribution(state, approval_of(view), settings);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out ? *out : json();
    }
    // A prepared, approved and exported contribution: the export answer.
    json exported(const std::string& destination = "app_data") {
        const json view = prepare(destination);
        // The answer is not needed: approval is remembered in state, and the export below goes by
        // the same view.
        approve(view);
        auto out = export_benchmark_contribution(state, export_of(view), settings);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out ? *out : json();
    }
    RevokeContributionRequest revocation_of(const json& exported_answer) const {
        return {.schema = std::string(kRevokeSchema),
                .contribution_id = exported_answer["receipt"]["contribution_id"].get<std::string>(),
                .document_sha256 = exported_answer["receipt"]["document_sha256"].get<std::string>(),
                .confirmed_in_native_ui = true};
    }

    ParlavelState state;
    ParlavelSettings settings;
    // Atomic, so code on another thread can read the time while the test moves it.
    std::atomic<std::uint64_t> clock{static_cast<std::uint64_t>(kStart)};

private:
    test::TempDir dir_{"kvh-parlavel"};
};

}  // namespace korvanta::contributions::test_env
