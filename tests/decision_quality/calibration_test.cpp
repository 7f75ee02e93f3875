/*
 * Checks the calibration figures from the bottom up: rounding, the Wilson interval, the choice of
 * bin, then the full result of compute_calibration and its JSON members. Samples pair a confidence
 * with a success, and the function compares mean confidence with observed rate bin by bin. Some
 * figures exist for a single sample while optional ones need more data, so the tests look at
 * absence as well as at values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "decision_quality/calibration.hpp"
#include "fixture.hpp"

namespace dq = korvanta::decision_quality;
using Samples = std::vector<dq::ConfidenceSample>;

TEST(Round4, HalvesAwayFromZero) {
    EXPECT_EQ(dq::round4(0.00005), 0.0001);
    EXPECT_EQ(dq::round4(-0.00005), -0.0001);
    EXPECT_EQ(dq::round4(0.123449), 0.1234);
    EXPECT_EQ(dq::round4(2.0 / 3.0), 0.6667);
    EXPECT_EQ(dq::round4(0.055), 0.055);
    // -0.00001 rounds to -0.0, which equals 0.0 under ==, so the sign bit is read instead. The
    // sign can reach the JSON text.
    EXPECT_TRUE(std::signbit(dq::round4(-0.00001)));
    EXPECT_EQ(dq::round4(-0.00021), -0.0002);
}

// For 1 of 1 the lower bound is 1 / (1 + 1.96^2) = 1 / 4.8416 = 0.2065, and for 0 of 5 the upper
// one is 3.8416 / 8.8416 = 0.4345. The bounds stay inside 0 to 1 even at these extremes.
TEST(WilsonInterval, KnownCases) {
    struct Case {
        std::uint32_t k, n;
        double low, high;
    };
    for (const Case c : {Case{1, 1, 0.2065, 1.0}, Case{3, 10, 0.1078, 0.6032}, Case{2, 3, 0.2077, 0.9385},
                         Case{2, 4, 0.15, 0.85}, Case{0, 5, 0.0, 0.4345}}) {
        const auto w = dq::wilson_interval(c.k, c.n);
        EXPECT_EQ(dq::round4(w.low), c.low) << c.k << "/" << c.n;
        EXPECT_EQ(dq::round4(w.high), c.high) << c.k << "/" << c.n;
    }
}

TEST(Calibration, BinEdges) {
    struct Case {
        double confidence;
        std::size_t bin;
    };
    // A bin owns its lower edge: 0.3 goes to 3, not 2. 1.0 would give 10 and is kept in bin 9;
    // values outside 0 to 1 go to the nearest end, and NaN goes to 0.
    for (const Case c : {Case{0.3, 3}, Case{1.0, 9}, Case{0.29, 2}, Case{0.9999, 9}, Case{0.0, 0}, Case{0.1, 1},
                         Case{0.7, 7}, Case{-0.5, 0}, Case{1.5, 9}, Case{std::nan(""), 0}}) {
        EXPECT_EQ(dq::calibration_bin_index(c.confidence), c.bin) << c.confidence;
    }
}

TEST(Calibration, EmptyGivesNothing) { EXPECT_FALSE(dq::compute_calibration({})); }

TEST(Calibration, OneSample) {
    const Samples s{{0.8, true}};
    const auto r = dq::compute_calibration(s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->reliability_bins.size(), 1u);
    const auto& b = r->reliability_bins[0];
    EXPECT_EQ(b.lower, 0.8);
    EXPECT_EQ(b.upper, 0.9);
    EXPECT_EQ(b.samples, 1u);
    EXPECT_EQ(b.mean_confidence, 0.8);
    EXPECT_EQ(b.observed_rate, 1.0);
    EXPECT_EQ(b.observed_rate_ci95_low, 0.2065);
    EXPECT_EQ(b.observed_rate_ci95_high, 1.0);
    // The gap is mean confidence less observed rate, 0.8 - 1.0, so a negative one means the model
    // did better than it claimed. ECE takes its absolute value.
    EXPECT_EQ(b.gap, -0.2);
    EXPECT_FALSE(b.sufficient);
    EXPECT_EQ(r->ece, 0.2);
    EXPECT_FALSE(r->ece_ci95_low);
    EXPECT_FALSE(r->ece_ci95_high);
    EXPECT_FALSE(r->mce);
    EXPECT_FALSE(r->sample_sufficient);
    EXPECT_EQ(r->plain_language_fr,
              "Échantillon insuffisant : 1 coup(s) avec une confiance, il en faut au moins 30 pour juger la "
              "calibration. En moyenne, le modèle se dit sûr à 80\u00a0% et réussit 100\u00a0% de ses déplacements.");
}

TEST(Calibration, HandComputedFourSamples) {
    // Bin 9: 0.9 x3, 2 successes; bin 2: 0.2, a failure. Base 0.5, mean confidence 0.725,
    // Brier (0.01 + 0.01 + 0.81 + 0.04) / 4 = 0.2175, ECE 0.75 * 0.2333 + 0.25 * 0.2 = 0.225,
    // reliability 0.75 * 0.2333^2 + 0.25 * 0.04 = 0.0508, resolution 0.75 * 0.1667^2 + 0.25 * 0.25 = 0.0833.
    const Samples s{{0.9, true}, {0.9, true}, {0.9, false}, {0.2, false}};
    const auto r = dq::compute_calibration(s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->reliability_bins.size(), 2u);
    EXPECT_EQ(r->reliability_bins[0].lower, 0.2);
    EXPECT_EQ(r->reliability_bins[0].gap, 0.2);
    EXPECT_EQ(r->reliability_bins[1].lower, 0.9);
    EXPECT_EQ(r->reliability_bins[1].upper, 1.0);
    EXPECT_EQ(r->reliability_bins[1].observed_rate, 0.6667);
    EXPECT_EQ(r->reliability_bins[1].observed_rate_ci95_low, 0.2077);
    EXPECT_EQ(r->reliability_bins[1].observed_rate_ci95_high, 0.9385);
    EXPECT_EQ(r->reliability_bins[1].gap, 0.2333);
    EXPECT_EQ(r->observed_rate_ci95_low, 0.15);
    EXPECT_EQ(r->observed_rate_ci95_high, 0.85);
    EXPECT_EQ(r->ece, 0.225);
    EXPECT_EQ(r->murphy.reliability, 0.0508);
    EXPECT_EQ(r->murphy.resolution, 0.0833);
    EXPECT_EQ(r->murphy.uncertainty, 0.25);
    // Confidences within a bin are equal here, so the three terms give the Brier score alone:
    // 0.0508 - 0.0833 + 0.25 = 0.2175.
    EXPECT_EQ(std::fabs(r->murphy.within_bin_residual), 0.0);
    EXPECT_FALSE(r->mce);
    // The mean of 0.725 is 72.5 %, and the half goes up to 73.
    EXPECT_TRUE(r->plain_language_fr.ends_with("se dit sûr à 73\u00a0% et réussit 50\u00a0% de ses déplacements."));
    EXPECT_TRUE(r->plain_language_fr.starts_with("Échantillon insuffisant : 4 coup(s)"));
}

TEST(Calibration, BootstrapMatchesPythonsDraws) {
    const auto doc = dq_test::read_fixture("calibration_vectors.json");
    for (const auto& c : doc["cases"]) {
        Samples s;
        for (const auto& item : c["samples"]) s.push_back({item[0].get<double>(), item[1].get<bool>()});
        SCOPED_TRACE(s.size());
        const auto r = dq::compute_calibration(s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ece, c["ece"].get<double>());
        // An optional compared with a double is unequal when empty, so a missing bound fails here
        // as well.
        EXPECT_EQ(r->ece_ci95_low, c["ece_ci95_low"].get<double>());
        EXPECT_EQ(r->ece_ci95_high, c["ece_ci95_high"].get<double>());
        // Same samples, same bounds.
        EXPECT_EQ(dq::compute_calibration(s)->ece_ci95_low, r->ece_ci95_low);
    }
}

TEST(Calibration, Verdicts) {
    Samples same(30, {0.55, true});
    // 20 of 30 succeed, so the rate is 0.6667 and the gap 0.55 - 0.6667 = -0.1167. Thirty samples
    // are just enough for a verdict.
    for (int i = 0; i < 10; ++i) same[i].success = false;
    auto r = dq::compute_calibration(same);
    ASSERT_EQ(r->reliability_bins.size(), 1u);
    EXPECT_EQ(r->reliability_bins[0].lower, 0.5);
    EXPECT_EQ(r->reliability_bins[0].upper, 0.6);
    EXPECT_TRUE(r->sample_sufficient);
    EXPECT_EQ(r->mce, std::fabs(r->reliability_bins[0].gap));
    EXPECT_EQ(r->plain_language_fr,
              "Quand le modèle se dit sûr à environ 55\u00a0%, il a raison 67\u00a0% du temps (sur 30 coups ; plage "
              "plausible 49\u00a0% à 81\u00a0%). En moyenne, il annonce 55\u00a0% et réussit 67\u00a0% de ses "
              "déplacements.");

    // Thirty samples over ten bins, three each.
    Samples spread;
    // i and i + 10 have the same parity, so a bin holds three successes or three failures, and the
    // overall rate is 50 %. The total reaches 30 but no bin reaches 5, which leaves mce empty.
    for (int i = 0; i < 30; ++i) spread.push_back({0.05 + 0.1 * (i % 10), i % 2 == 0});
    r = dq::compute_calibration(spread);
    EXPECT_EQ(r->reliability_bins.size(), 10u);
    EXPECT_FALSE(r->mce);
    EXPECT_TRUE(r->plain_language_fr.starts_with(
        "Confiances trop dispersées : aucune classe n'atteint 5 coups. En "
        "moyenne, le modèle annonce 50\u00a0% et réussit 50\u00a0% de ses déplacements."));

    // Two sufficient bins of the same size: the higher one is described.
    Samples two;
    for (int i = 0; i < 15; ++i) two.push_back({0.35, true});
    for (int i = 0; i < 15; ++i) two.push_back({0.85, false});
    r = dq::compute_calibration(two);
    EXPECT_TRUE(r->plain_language_fr.starts_with(
        "Quand le modèle se dit sûr à environ 85\u00a0%, il a raison 0\u00a0% du temps "
        "(sur 15 coups"));
    // The larger of the two gaps: |0.35 - 1| = 0.65 and |0.85 - 0| = 0.85.
    EXPECT_EQ(r->mce, 0.85);

    // Order matters to the bootstrap only.
    Samples mixed;
    for (int i = 0; i < 40; ++i) mixed.push_back({0.1 * (i % 10) + 0.05, (i * 7) % 3 != 0});
    auto reversed = mixed;
    std::reverse(reversed.begin(), reversed.end());
    const auto a = dq::compute_calibration(mixed);
    const auto b = dq::compute_calibration(reversed);
    EXPECT_EQ(a->ece, b->ece);
    // One bound may agree by chance after rounding, so a difference in either is enough.
    EXPECT_TRUE(a->ece_ci95_low != b->ece_ci95_low || a->ece_ci95_high != b->ece_ci95_high);
}

TEST(Calibration, MembersInOrder) {
    const Samples s{{0.8, true}, {0.3, false}};
    nlohmann::ordered_json out;
    dq::append_calibration_members(*dq::compute_calibration(s), out);
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"method", "bins", "min_samples_for_verdict", "min_samples_per_bin",
                                              "sample_sufficient", "observed_rate_ci95_low", "observed_rate_ci95_high",
                                              "reliability_bins", "ece", "ece_ci95_low", "ece_ci95_high", "mce",
                                              "murphy", "plain_language_fr"}));
    // Reliability is 0.5 * 0.2^2 + 0.5 * 0.3^2 = 0.065. The residual is a tiny negative leftover
    // of floating-point sums that rounding turns into -0.0, and dump() keeps the sign.
    EXPECT_EQ(out["murphy"].dump(),
              R"({"reliability":0.065,"resolution":0.25,"uncertainty":0.25,"within_bin_residual":-0.0})");
    EXPECT_EQ(out["reliability_bins"][0].begin().key(), "lower");
    EXPECT_TRUE(out["mce"].is_null());
}
