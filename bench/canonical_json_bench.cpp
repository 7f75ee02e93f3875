// Throughput of the canonical digest and of plain SHA-256.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"

namespace {

using korvanta::core::canonical_json_digest;
using korvanta::core::sha256_hex;
using korvanta::core::write_canonical_json;

// About 10 MB of canonical text: records with nested objects, arrays,
// strings (some needing escapes) and floats, keys in unsorted order.
template <class J>
const J& big_document() {
    static const J doc = [] {
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        J runs = J::array();
        for (int i = 0; i < 26000; ++i) {
            J samples = J::array();
            for (int k = 0; k < 16; ++k) samples.push_back(static_cast<double>(next() % 1000000) / 1024.0);
            J run;
            run["status"] = (i % 3 == 0) ? "pass" : "fail";
            run["id"] = "run-" + std::to_string(i);
            run["notes"] = "ligne \"" + std::to_string(next() % 1000) + "\"\n\tdétail é/ü";
            run["metrics"] = {{"tokens_per_second", static_cast<double>(next() % 100000) / 7.0},
                              {"latency_ms", static_cast<std::int64_t>(next() % 5000)},
                              {"samples", std::move(samples)},
                              {"nested", {{"z", nullptr}, {"b", true}, {"a", -1.5e-7}}}};
            runs.push_back(std::move(run));
        }
        J doc;
        doc["schema"] = "bench.v1";
        doc["runs"] = std::move(runs);
        return doc;
    }();
    return doc;
}

template <class J>
void BM_CanonicalJsonDigest(benchmark::State& state) {
    const J& doc = big_document<J>();
    std::string text;
    write_canonical_json(doc, text);
    for (auto _ : state) {
        std::string digest = canonical_json_digest(doc);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["canonical_bytes"] = static_cast<double>(text.size());
}
BENCHMARK_TEMPLATE(BM_CanonicalJsonDigest, nlohmann::json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CanonicalJsonDigest, nlohmann::ordered_json)->Unit(benchmark::kMillisecond);

template <class J>
void BM_WriteCanonicalJson(benchmark::State& state) {
    const J& doc = big_document<J>();
    std::string text;
    for (auto _ : state) {
        text.clear();
        write_canonical_json(doc, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_TEMPLATE(BM_WriteCanonicalJson, nlohmann::ordered_json)->Unit(benchmark::kMillisecond);

void BM_Sha256Hex(benchmark::State& state) {
    static const std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> b(256u << 20);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
        return b;
    }();
    for (auto _ : state) {
        std::string digest = sha256_hex(buffer);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_Sha256Hex)->Unit(benchmark::kMillisecond);

}  // namespace
