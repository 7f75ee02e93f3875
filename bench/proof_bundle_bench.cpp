// The proof bundle at its working size: build (sign and validate, the
// validation's report kept), write as a new file, read back and validate again, for a passport of about
// 2 MiB and a ledger of 500 entries, against one canonical digest of the
// same bundle.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/canonical_json.hpp"
#include "ledger_fixtures.hpp"  // tests/ledger
#include "proofs/proof_bundle.hpp"
#include "proofs/proof_checks.hpp"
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
        // As the export does: the build's own validation gives the report.
        auto built = proofs::build_and_validate_proof_bundle(big_passport(), full_ledger(), key, ++at);
        if (!built) return state.SkipWithError(built.error().c_str());
        benchmark::DoNotOptimize(built->report);
        auto written = proofs::write_proof_bundle_file(dir.path(), built->bundle);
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

namespace {
void BM_ProofBundleValidateOnly(benchmark::State& state) {
    const json bundle =
        proofs::build_proof_bundle(big_passport(), full_ledger(), proofs::fixtures::key_from(7), 1).value();
    for (auto _ : state) benchmark::DoNotOptimize(proofs::validate_proof_bundle(bundle));
}
BENCHMARK(BM_ProofBundleValidateOnly)->Unit(benchmark::kMillisecond);
void BM_ProofLedgerCheckOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(proofs::check_ledger_for_proof_export(full_ledger()));
}
BENCHMARK(BM_ProofLedgerCheckOnly)->Unit(benchmark::kMillisecond);
void BM_ProofPassportCheckOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(proofs::check_passport_for_proof_export(big_passport()));
}
BENCHMARK(BM_ProofPassportCheckOnly)->Unit(benchmark::kMillisecond);
void BM_ProofBundleParseOnly(benchmark::State& state) {
    const std::string text =
        proofs::build_proof_bundle(big_passport(), full_ledger(), proofs::fixtures::key_from(7), 1).value().dump(2);
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
}
BENCHMARK(BM_ProofBundleParseOnly)->Unit(benchmark::kMillisecond);
}  // namespace
