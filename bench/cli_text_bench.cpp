// The process-output strippers on large hostile output: replacement
// characters, terminal codes and progress bars, 256 KiB at a time.
#include <benchmark/benchmark.h>

#include <string>

#include "model_runtime/cli_text.hpp"

namespace {

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

void BM_StripThinkingReplacementChars(benchmark::State& state) {
    const std::string text = repeated(
        "\xEF\xBF\xBD"
        "a",
        static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(korvanta::model_runtime::strip_thinking_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StripThinkingReplacementChars)->Arg(16 << 10)->Arg(256 << 10);

void BM_PullProgressLine(benchmark::State& state) {
    const std::string line =
        repeated("\x1b[K\xE2\x96\x95\xE2\x96\x88\xE2\x96\x8F 45% ", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(korvanta::model_runtime::parse_pull_progress_text(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_PullProgressLine)->Arg(16 << 10)->Arg(256 << 10);

}  // namespace
