// The image benchmark monitor's own cost per round: one history read
// against a fake ComfyUI on the loopback that answers at once (the request,
// the capped read, the parse and the classification), and the same answer
// parsed and classified without the network; and the fixed workflow's bytes
// and digest.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "doubles/fake_comfyui.hpp"
#include "image/image_benchmark.hpp"
#include "image/image_benchmark_run.hpp"

namespace {

namespace img = korvanta::image;

const std::string kPromptId = "5d3c1a7e-0000-4000-8000-000000000001";
const std::string kCompleted =
    R"({"5d3c1a7e-0000-4000-8000-000000000001":{"prompt":[0,"5d3c1a7e-0000-4000-8000-000000000001",{},{},["9"]],)"
    R"("outputs":{"9":{"images":[{"filename":"ComfyUI_temp_0001.png","subfolder":"","type":"temp"}]}},)"
    R"("status":{"status_str":"success","completed":true,"messages":[]}}})";

void BM_MonitorHistoryReadAgainstInstantComfyui(benchmark::State& state) {
    korvanta::testing::FakeComfyui server;
    server.reply("GET", "/history/" + kPromptId, {200, kCompleted});
    const auto port = static_cast<std::uint16_t>(server.port());
    for (auto _ : state) {
        auto outcome = img::read_history_outcome({}, port, kPromptId);
        if (!outcome || *outcome != img::HistoryOutcome::succeeded) state.SkipWithError("the read did not succeed");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_MonitorHistoryReadAgainstInstantComfyui)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HistoryAnswerWithoutNetwork(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = korvanta::core::parse_json_value(kCompleted);
        auto outcome = img::comfyui_history_outcome(*parsed, kPromptId);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_HistoryAnswerWithoutNetwork)->Unit(benchmark::kMicrosecond);

void BM_FixedWorkflowBytesAndDigest(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text =
            img::workflow_text(img::build_txt2img_benchmark_workflow("sd15/v1-5-pruned-emaonly.safetensors"));
        bytes = text.size();
        benchmark::DoNotOptimize(korvanta::core::sha256_hex(text));
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FixedWorkflowBytesAndDigest)->Unit(benchmark::kMicrosecond);

}  // namespace
