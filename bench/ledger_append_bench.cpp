// The evidence ledger near its limits: one append to a ledger of 499 entries
// (load, verify, append, verify, save of about 2 MiB) and one read of 500
// entries, against one canonical digest of the same document. Each comes
// twice: on a file this process did not read or write last ("Changed": an
// edit from outside, the first call after start), and on the file as this
// process last saved it ("Held": every later call of a session).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "ledger/evidence_append.hpp"
#include "ledger/evidence_ledger.hpp"
#include "ledger_fixtures.hpp"  // tests/ledger
#include "support/test_support.hpp"

namespace {

namespace ledger = korvanta::ledger;
namespace fixtures = korvanta::ledger::fixtures;
using nlohmann::json;

std::size_t saved_size(const json& doc) { return ledger::serialize_evidence_ledger(doc).value().size(); }

// The receipt padding that brings 500 entries close to the 2 MiB file limit.
std::size_t padding_for_full_file() {
    const std::size_t per_entry = saved_size(fixtures::chained_ledger(3)) - saved_size(fixtures::chained_ledger(2));
    const std::size_t per_byte =
        saved_size(fixtures::chained_ledger(3, 1000)) - saved_size(fixtures::chained_ledger(2, 1000));
    const std::size_t target = (ledger::kLedgerMaxBytes - 40'000) / 500;
    return (target - per_entry) * 1000 / (per_byte - per_entry);
}

const json& ledger_of(std::size_t entries) {
    static const std::size_t padding = padding_for_full_file();
    static const json of_499 = fixtures::chained_ledger(499, padding);
    static const json of_500 = fixtures::chained_ledger(500, padding);
    return entries == 499 ? of_499 : of_500;
}

class Folder {
public:
    Folder() { korvanta::core::set_app_data_dir_override(dir_.path()); }
    ~Folder() { korvanta::core::set_app_data_dir_override(std::nullopt); }
    std::filesystem::path file() const { return dir_.path() / "evidence-ledger-v1.json"; }

private:
    korvanta::test::TempDir dir_{"kvh-ledger-bench"};
};

void BM_LedgerAppendAt499Changed(benchmark::State& state) {
    Folder folder;
    const std::string bytes = ledger::serialize_evidence_ledger(ledger_of(499)).value();
    const ledger::AppendEvidenceRequest request{std::string(ledger::kAppendRequestSchema),
                                                "local_action_decision_recorded", fixtures::lane_receipt(false, 1)};
    for (auto _ : state) {
        state.PauseTiming();
        fixtures::write_bytes(folder.file(), bytes);
        state.ResumeTiming();
        auto out = ledger::append_evidence_entry(request);
        if (!out || !(*out)["appended"].get<bool>()) state.SkipWithError(out ? "not appended" : out.error().c_str());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_LedgerAppendAt499Changed)->Unit(benchmark::kMillisecond);

void BM_LedgerAppendAt499Held(benchmark::State& state) {
    Folder folder;
    const ledger::AppendEvidenceRequest request{std::string(ledger::kAppendRequestSchema),
                                                "local_action_decision_recorded", fixtures::lane_receipt(false, 1)};
    for (auto _ : state) {
        state.PauseTiming();
        if (!ledger::store_evidence_ledger(ledger_of(499))) state.SkipWithError("not stored");
        state.ResumeTiming();
        auto out = ledger::append_evidence_entry(request);
        if (!out || !(*out)["appended"].get<bool>()) state.SkipWithError(out ? "not appended" : out.error().c_str());
    }
}
BENCHMARK(BM_LedgerAppendAt499Held)->Unit(benchmark::kMillisecond);

void BM_GetEvidenceLedgerAt500Changed(benchmark::State& state) {
    Folder folder;
    const std::string bytes = ledger::serialize_evidence_ledger(ledger_of(500)).value();
    // The same document in two texts, one with a trailing space, so that
    // each read finds bytes other than the last ones.
    const std::string texts[] = {bytes, bytes + " "};
    std::size_t turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixtures::write_bytes(folder.file(), texts[turn++ % 2]);
        state.ResumeTiming();
        auto out = ledger::get_evidence_ledger();
        if (!out) state.SkipWithError(out.error().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_GetEvidenceLedgerAt500Changed)->Unit(benchmark::kMillisecond);

void BM_GetEvidenceLedgerAt500Held(benchmark::State& state) {
    Folder folder;
    if (!ledger::store_evidence_ledger(ledger_of(500))) state.SkipWithError("not stored");
    for (auto _ : state) {
        auto out = ledger::get_evidence_ledger();
        if (!out) state.SkipWithError(out.error().c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_GetEvidenceLedgerAt500Held)->Unit(benchmark::kMillisecond);

// The anchor: one canonical digest of the 499-entry document.
void BM_CanonicalDigestOfLedger499(benchmark::State& state) {
    const json& doc = ledger_of(499);
    for (auto _ : state) {
        std::string digest = korvanta::core::canonical_json_digest(doc);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_CanonicalDigestOfLedger499)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Parts of the append, on the same document.
void BM_LedgerParts(benchmark::State& state) {
    const json& doc = ledger_of(499);
    const std::string bytes = ledger::serialize_evidence_ledger(doc).value();
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0: benchmark::DoNotOptimize(json::parse(bytes)); break;
            case 1: benchmark::DoNotOptimize(ledger::validate_evidence_ledger_contract(doc)); break;
            case 2: benchmark::DoNotOptimize(ledger::serialize_evidence_ledger(doc)); break;
            default: benchmark::DoNotOptimize(json(doc)); break;
        }
    }
}
BENCHMARK(BM_LedgerParts)->ArgName("parse_verify_dump_copy")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
