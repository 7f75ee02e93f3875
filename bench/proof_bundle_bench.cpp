// The proof bundle at its working size: build (sign and validate), validate,
// write as a new file, read back and validate again, for a passport of about
// 2 MiB and a ledger of 500 entries, against one canonical digest of the
// same bundle.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/canonical_json.hpp"
#include "ledger_fixtures.hpp"  // tests/ledger
#include "proofs/proof_bundle.hpp"
#include "proofs/proof_export.hpp"
#include "proofs/proof_fixtures.hpp"  // tests/proofs
#include "support/test_support.hpp"

namespace {

namespace proofs = korvanta::proofs;
using nlohmann::json;

const json& big_passport() {
    static const json passport = [] {
        json p = proofs::fixtures::passport();
        const std::size_t base = p.dump().size();
        p["models"]["notes"] = std::string(2'097'152 - base - 64, 'n');
        return proofs::fixtures::sealed_passport(p);
    }();
    return passport;
}

const json& full_ledger() {
    static const json ledger = korvanta::ledger::fixtures::chained_ledger(500);
    return ledger;
}

void BM_ProofBundleRoundTrip(benchmark::State& state) {
    const proofs::ProofSigningKey key = proofs::fixtures::key_from(7);
    korvanta::test::TempDir dir("kvh-proof-bench");
    std::uint64_t at = 1'780'000'000'000;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto bundle = proofs::build_proof_bundle(big_passport(), full_ledger(), key, ++at);
        if (!bundle) return state.SkipWithError(bundle.error().c_str());
        auto report = proofs::validate_proof_bundle(*bundle);
        if (!report) return state.SkipWithError(report.error().c_str());
        auto written = proofs::write_proof_bundle_file(dir.path(), *bundle);
        if (!written) return state.SkipWithError(written.error().c_str());
        bytes = written->bytes;
        state.PauseTiming();
        std::filesystem::remove(dir.path() / written->filename);
        state.ResumeTiming();
    }
    state.counters["bundle_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProofBundleRoundTrip)->Unit(benchmark::kMillisecond);

// The anchor: one canonical digest of the bundle.
void BM_ProofBundleOneDigest(benchmark::State& state) {
    const json bundle =
        proofs::build_proof_bundle(big_passport(), full_ledger(), proofs::fixtures::key_from(7), 1).value();
    for (auto _ : state) benchmark::DoNotOptimize(korvanta::core::canonical_json_digest(bundle));
}
BENCHMARK(BM_ProofBundleOneDigest)->Unit(benchmark::kMillisecond);

}  // namespace
