// The long benchmark history's list at 20,000 lines: the newest 200 entries
// of a file read, parsed, read as records, checked and deduplicated line by
// line, against one pass of reading the same file and parsing each line as
// plain JSON.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_paths.hpp"
#include "proofs/benchmark_history.hpp"
#include "benchmark_history_fixtures.hpp"  // tests/proofs
#include "support/test_support.hpp"

namespace {

namespace proofs = korvanta::proofs;
constexpr int kLines = 20000;

class HistoryFolder {
public:
    HistoryFolder() {
        korvanta::core::set_app_data_dir_override(dir_.path());
        std::ofstream out(file(), std::ios::binary);
        std::string line;
        for (int i = 0; i < kLines; ++i) {
            auto entry = proofs::read_history_entry_value(
                             korvanta::test::history_entry_json("bench-" + std::to_string(1765000000000LL + i)))
                             .value();
            entry.metrics.generation_tokens_per_second = 20.0 + (i % 37) * 0.37;
            line.clear();
            (void)proofs::write_history_entry(entry, line);
            bytes_ += line.size() + 1;
            out << line << '\n';
        }
    }
    ~HistoryFolder() { korvanta::core::set_app_data_dir_override(std::nullopt); }
    std::filesystem::path file() const { return dir_.path() / std::string(proofs::kHistoryFileName); }
    std::size_t bytes() const { return bytes_; }

private:
    korvanta::test::TempDir dir_{"kvh-history-bench"};
    std::size_t bytes_ = 0;
};

HistoryFolder& folder() {
    static HistoryFolder made;
    return made;
}

void BM_ListBenchmarkHistory200Of20000(benchmark::State& state) {
    HistoryFolder& f = folder();
    for (auto _ : state) {
        auto page = proofs::list_brevant_benchmark_history(200);
        if (!page || page->entries.size() != 200) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}
BENCHMARK(BM_ListBenchmarkHistory200Of20000)->Unit(benchmark::kMillisecond);

// The anchor: each line read and parsed as plain JSON, nothing kept.
void BM_ParseHistoryLinesAsPlainJson(benchmark::State& state) {
    HistoryFolder& f = folder();
    for (auto _ : state) {
        std::ifstream in(f.file(), std::ios::binary);
        std::string line;
        std::size_t parsed = 0;
        while (std::getline(in, line)) {
            auto value = nlohmann::json::parse(line);
            parsed += value.size();
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}
BENCHMARK(BM_ParseHistoryLinesAsPlainJson)->Unit(benchmark::kMillisecond);

}  // namespace
