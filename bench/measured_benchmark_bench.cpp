// The measured benchmark's own cost beside the model's time: a whole run
// (version probe, warm-up, three measured passes, each with its details,
// generation and placement requests) against a fake Ollama on the loopback
// that answers at once, and the same pass bookkeeping without the network.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "doubles/fake_ollama.hpp"
#include "model_runtime/benchmark_run.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/ollama_answers.hpp"
#include "model_runtime/thinking_policy.hpp"

namespace {

namespace mr = korvanta::model_runtime;
using nlohmann::json;

const json kInstantAnswer = json::parse(R"({"model":"qwen3:8b","message":{"role":"assistant",
    "content":"La VRAM garde le modele pres du GPU."},"done":true,"done_reason":"stop","total_duration":3500000000,"load_duration":500000000,
    "prompt_eval_count":40,"prompt_eval_duration":200000000,"eval_count":20,"eval_duration":1000000000})");

// Warm-up and three measured passes at 20 tokens per second.
constexpr int kPassesPerRun = 4;

void BM_MeasuredBenchmarkRunAgainstInstantOllama(benchmark::State& state) {
    korvanta::testing::FakeOllama server;
    server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
    server.set_models(json::parse(R"([{"name":"qwen3:8b","size":1000}])"));
    server.set_loaded(json::parse(R"([{"name":"qwen3:8b","size":800,"size_vram":800}])"));
    server.set_chat_reply(kInstantAnswer);
    mr::PassSettings settings;
    settings.endpoints.api_base_url = server.base_url();
    mr::BenchmarkRequest request;
    request.model = "qwen3:8b";
    for (auto _ : state) {
        auto result = mr::run_ollama_benchmark(request, settings);
        if (!result || result->measured_runs.size() != 3) state.SkipWithError("the run did not measure three passes");
        benchmark::DoNotOptimize(result);
    }
    state.counters["per_pass"] = benchmark::Counter(static_cast<double>(state.iterations() * kPassesPerRun),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeasuredBenchmarkRunAgainstInstantOllama)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One pass's work on the core's side alone: the policy, the body and its
// text, the answer's parse and reading, the placement, then the folding of
// three passes.
void BM_PassBookkeepingWithoutNetwork(benchmark::State& state) {
    const json details = json::parse(R"({"details":{"format":"gguf"},"capabilities":["completion"]})");
    const json ps = json::parse(R"({"models":[{"name":"qwen3:8b","size":800,"size_vram":800}]})");
    const std::string answer_text = kInstantAnswer.dump();
    for (auto _ : state) {
        std::vector<mr::BenchmarkResult> passes;
        for (int i = 0; i < 3; ++i) {
            auto profile = mr::check_ollama_model_capabilities("qwen3:8b", details);
            json body = mr::build_ollama_chat_request("qwen3:8b", "Pourquoi ?", false, true, 192, std::nullopt);
            mr::apply_thinking_options(*profile, body);
            auto note = mr::thinking_profile_note(*profile, body);
            auto text = body.dump();
            benchmark::DoNotOptimize(text);
            auto pass = mr::parse_ollama_generation("qwen3:8b", "Pourquoi ?", json::parse(answer_text),
                                                    std::chrono::milliseconds(1), "auto");
            pass->measurement_note = note;
            if (auto placement = mr::read_ollama_ps_models(ps, "qwen3:8b", 1000)) {
                mr::apply_ollama_placement(*pass, *placement);
            }
            passes.push_back(std::move(*pass));
        }
        auto folded = mr::aggregate_benchmark_runs(std::move(passes), 0);
        benchmark::DoNotOptimize(folded);
    }
    state.counters["per_pass"] = benchmark::Counter(static_cast<double>(state.iterations() * 3),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PassBookkeepingWithoutNetwork)->Unit(benchmark::kMicrosecond);

}  // namespace
