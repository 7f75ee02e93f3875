// The work-card composer on its largest input (65,536 bytes of local
// context), beside plain SHA-256 of the same bytes as the anchor. Each
// iteration times one of each; the counters give both medians and the
// median per-iteration ratio. The figure to keep: a compile median of 2 ms
// or less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "core/document_checks.hpp"
#include "workstacks/workstack_composer.hpp"

namespace {

namespace ws = korvanta::workstacks;
namespace core = korvanta::core;
using kvh_bench::elapsed_ms;
using kvh_bench::median;

// 65,536 bytes of French-looking text with quotes, tabs and accents, so the
// context digest escapes as the page's would.
std::string largest_context() {
    const std::string line = "Ligne \"\xC3\xA9t\xC3\xA9\"\tdu contexte local : rien ne part.\n";
    std::string text;
    while (text.size() + line.size() <= ws::kLocalContextMaxBytes) text += line;
    text.append(ws::kLocalContextMaxBytes - text.size(), 'x');
    return text;
}

ws::CompileWorkCardRequest largest_request(const std::string& context) {
    const nlohmann::json card = {{"source_key", "planka:" + std::string(249, 'c')},
                                 {"name", std::string(512, 'n')},
                                 {"work_state", "ready_for_agent"},
                                 {"contract",
                                  {{"missing", {"tests", "context", "design"}},
                                   {"acceptance_checks_total", 3},
                                   {"permission_boundaries", {"workspace_only", "no_network", 8.0}}}}};
    return {std::string(ws::kCompileRequestSchema), card, context, "quality"};
}

void BM_CompileWorkCardAgainstSha256(benchmark::State& state) {
    const std::string context = largest_context();
    const ws::CompileWorkCardRequest request = largest_request(context);
    std::vector<double> compile;
    std::vector<double> sha;
    std::vector<double> ratio;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto result = ws::compile_work_card(request);
        const double compile_ms = elapsed_ms(started);
        started = std::chrono::steady_clock::now();
        std::string digest = core::sha256_hex(context);
        const double sha_ms = elapsed_ms(started);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(digest);
        compile.push_back(compile_ms);
        sha.push_back(sha_ms);
        ratio.push_back(compile_ms / sha_ms);
    }
    state.counters["compile_median_ms"] = median(compile);
    state.counters["sha256_median_ms"] = median(sha);
    state.counters["ratio_median"] = median(ratio);
}
BENCHMARK(BM_CompileWorkCardAgainstSha256)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
