/*
 * Turns pairs of stated confidence and success into a calibration report, and writes that report
 * out as JSON members. One pass over the samples fills ten confidence bins and the running sums;
 * the bin rates, the Murphy terms and the calibration error are then derived from those totals.
 * The same binning is repeated on seeded resamples to put an interval around the error. Figures
 * are rounded as they enter the report, and the French verdict comes last because it reads the
 * finished bins.
 */
#include "decision_quality/calibration.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/french_figures.hpp"
#include "decision_quality/rng.hpp"

namespace korvanta::decision_quality {

namespace calibration_detail {

// Two-sided 95% quantile of the normal distribution, which is why the resulting bounds carry the
// ci95 names.
constexpr double kZ = 1.96;
constexpr double kZ2 = kZ * kZ;
// The method string in the header also states this count, so the two have to change together.
constexpr std::uint32_t kResamples = 1000;

// Not-a-number counts as 0.
double clamp01(double c) { return c >= 0.0 ? std::min(c, 1.0) : 0.0; }

// The index and the sum both use the clamped confidence, so an out-of-range value stays
// consistent: 1.3 lands in bin 9 and adds 1.0 to its sum.
void add_sample(BinAccumulators& bins, const ConfidenceSample& s) {
    auto& bin = bins[calibration_bin_index(s.confidence)];
    bin.confidence_sum += clamp01(s.confidence);
    ++bin.count;
    if (s.success) ++bin.successes;
}

// Whole percent, halves away from zero.
std::string percent(double x) { return core::french_percent(x * 100.0, 0); }

std::string whole_count(std::uint32_t n) { return core::french_figure(n, 0); }

// Picks one of three texts: too few samples overall, no bin large enough to quote, or the fullest
// sufficient bin with its interval. The bins in r must already be filled.
std::string verdict(const CalibrationReport& r, std::uint32_t n, double mean_confidence, double base_rate) {
    const std::string m = percent(mean_confidence);
    const std::string rate = percent(base_rate);
    if (n < kMinSamplesForVerdict) {
        return "Échantillon insuffisant : " + whole_count(n) + " coup(s) avec une confiance, il en faut au moins " +
               whole_count(kMinSamplesForVerdict) +
               " pour juger la calibration. En moyenne, le modèle se dit sûr à " + m + " et réussit " + rate +
               " de ses déplacements.";
    }
    const CalibrationBin* best = nullptr;
    for (const auto& bin : r.reliability_bins) {
        // Bins arrive in ascending order of confidence, so >= settles a tie for the higher one:
        // with 12 samples each in 0.6-0.7 and 0.8-0.9, the second is quoted.
        if (bin.sufficient && (best == nullptr || bin.samples >= best->samples)) best = &bin;
    }
    // Reachable even above the overall minimum: 40 samples spread as four per bin leave every bin
    // below five. From 41 samples on, some bin must reach five.
    if (best == nullptr) {
        return "Confiances trop dispersées : aucune classe n'atteint " + whole_count(kMinSamplesPerBin) +
               " coups. En moyenne, le modèle annonce " + m + " et réussit " + rate + " de ses déplacements.";
    }
    return "Quand le modèle se dit sûr à environ " + percent(best->mean_confidence) + ", il a raison " +
           percent(best->observed_rate) + " du temps (sur " + whole_count(best->samples) +
           " coups ; plage plausible " + percent(best->observed_rate_ci95_low) + " à " +
           percent(best->observed_rate_ci95_high) + "). En moyenne, il annonce " + m + " et réussit " + rate +
           " de ses déplacements.";
}

// An absent value becomes JSON null, so the key is still written.
nlohmann::ordered_json optional_float(const std::optional<double>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace calibration_detail

// A tiny negative value rounds to -0.0, which the reference text writes "-0.0".
double round4(double x) { return std::round(x * 10000.0) / 10000.0; }

// Wilson score interval, whose centre is pulled from the observed rate towards one half. For 0 of
// 10, centre and half-width are both about 0.1388, giving 0 to about 0.2775 instead of a
// zero-width interval.
WilsonInterval wilson_interval(std::uint32_t successes, std::uint32_t trials) {
    using calibration_detail::kZ;
    using calibration_detail::kZ2;
    // Avoids dividing by zero; the result is the default 0 to 0.
    if (trials == 0) return {};
    const double n = trials;
    const double p = successes / n;
    const double denominator = 1.0 + kZ2 / n;
    const double centre = (p + kZ2 / (2.0 * n)) / denominator;
    const double half = kZ * std::sqrt(kZ2 / (4.0 * n * n) + p * (1.0 - p) / n) / denominator;
    // With no success or no failure the exact bound is 0 or 1, and floating-point error could put
    // it just outside.
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

// Clamping comes before the cast because converting a negative or not-a-number value to an
// unsigned integer is undefined. 0.73 gives 7; 1.0 scales to 10 and is held at 9, so the top bin
// includes its upper edge.
std::size_t calibration_bin_index(double confidence) {
    const double scaled = std::floor(calibration_detail::clamp01(confidence) * 10.0);
    return std::min<std::size_t>(9, static_cast<std::size_t>(scaled));
}

// Mean distance between stated confidence and observed rate, weighted by bin size. With n = 10,
// four samples at mean 0.9 and half right add 0.4 * 0.4 = 0.16; six at mean 0.3 and a third right
// add 0.02, for 0.18 in total. n must equal the sum of the bin counts, or the weights don't add up
// to 1.
double expected_calibration_error(const BinAccumulators& bins, std::uint32_t n) {
    if (n == 0) return 0.0;
    double ece = 0.0;
    for (const auto& bin : bins) {
        if (bin.count == 0) continue;
        const double m = bin.confidence_sum / bin.count;
        const double o = static_cast<double>(bin.successes) / bin.count;
        ece += (static_cast<double>(bin.count) / n) * std::fabs(m - o);
    }
    return ece;
}

std::optional<CalibrationReport> compute_calibration(std::span<const ConfidenceSample> samples) {
    if (samples.empty()) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(samples.size());
    BinAccumulators bins{};
    std::uint32_t successes = 0;
    double confidence_sum = 0.0;
    double squared_errors = 0.0;
    for (const auto& s : samples) {
        calibration_detail::add_sample(bins, s);
        const double c = calibration_detail::clamp01(s.confidence);
        const double outcome = s.success ? 1.0 : 0.0;
        confidence_sum += c;
        squared_errors += (c - outcome) * (c - outcome);
        if (s.success) ++successes;
    }
    const double base = static_cast<double>(successes) / n;
    const double mean_confidence = confidence_sum / n;
    const double brier = squared_errors / n;

    CalibrationReport r;
    r.sample_sufficient = n >= kMinSamplesForVerdict;
    const auto overall = wilson_interval(successes, n);
    r.observed_rate_ci95_low = round4(overall.low);
    r.observed_rate_ci95_high = round4(overall.high);

    MurphyDecomposition murphy;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const auto& acc = bins[i];
        // Empty bins are left out, so the report can hold fewer than ten; a reader has to identify
        // a bin by its edges, not by its position.
        if (acc.count == 0) continue;
        const double m = acc.confidence_sum / acc.count;
        const double o = static_cast<double>(acc.successes) / acc.count;
        const double w = static_cast<double>(acc.count) / n;
        murphy.reliability += w * (m - o) * (m - o);
        murphy.resolution += w * (o - base) * (o - base);
        const auto interval = wilson_interval(acc.successes, acc.count);
        CalibrationBin bin;
        bin.lower = round4(static_cast<double>(i) / 10.0);
        bin.upper = round4(static_cast<double>(i + 1) / 10.0);
        bin.samples = acc.count;
        bin.mean_confidence = round4(m);
        bin.observed_rate = round4(o);
        bin.observed_rate_ci95_low = round4(interval.low);
        bin.observed_rate_ci95_high = round4(interval.high);
        bin.gap = round4(m - o);
        bin.sufficient = acc.count >= kMinSamplesPerBin;
        // Small bins don't count towards the maximum, and without a sufficient bin it stays empty.
        // It is taken from the already rounded gap, so it matches a gap shown in the report.
        if (bin.sufficient) r.mce = std::max(r.mce.value_or(0.0), std::fabs(bin.gap));
        r.reliability_bins.push_back(bin);
    }
    murphy.uncertainty = base * (1.0 - base);
    // The three terms treat a bin's samples as if all stated its mean; this remainder makes the
    // sum equal the Brier score again. For 0.62 failed and 0.68 succeeded, the score is 0.2434,
    // the terms give 0.0225 - 0 + 0.25 = 0.2725, and the residual is -0.0291.
    murphy.within_bin_residual = brier - (murphy.reliability - murphy.resolution + murphy.uncertainty);
    r.murphy = {round4(murphy.reliability), round4(murphy.resolution), round4(murphy.uncertainty),
                round4(murphy.within_bin_residual)};
    r.ece = round4(expected_calibration_error(bins, n));

    // Resampling a single sample can only reproduce it, so the interval stays empty for n = 1.
    if (n >= 2) {
        // The fixed seed makes the interval repeatable for the same samples in the same order.
        Mt19937 gen = seed_mt19937(42);
        std::vector<double> values;
        values.reserve(calibration_detail::kResamples);
        for (std::uint32_t round = 0; round < calibration_detail::kResamples; ++round) {
            BinAccumulators resample{};
            // Draws n samples with repetition, the size of the original set, so each resample's
            // error is comparable with the real one.
            for (std::uint32_t k = 0; k < n; ++k) calibration_detail::add_sample(resample, samples[draw_below(gen, n)]);
            values.push_back(expected_calibration_error(resample, n));
        }
        std::sort(values.begin(), values.end());
        const auto at = [&](double q) {
            // Nearest-rank percentile in the sorted values: 0.025 * 999 = 24.975 picks index 25,
            // and 0.975 * 999 = 974.025 picks index 974.
            const auto pos = static_cast<std::size_t>(std::round(q * (calibration_detail::kResamples - 1)));
            return values[std::min<std::size_t>(calibration_detail::kResamples - 1, pos)];
        };
        r.ece_ci95_low = round4(at(0.025));
        r.ece_ci95_high = round4(at(0.975));
    }
    r.plain_language_fr = calibration_detail::verdict(r, n, mean_confidence, base);
    return r;
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the written text; moving a line changes the output.
void append_calibration_members(const CalibrationReport& r, nlohmann::ordered_json& out) {
    out["method"] = r.method;
    out["bins"] = r.bins;
    out["min_samples_for_verdict"] = r.min_samples_for_verdict;
    out["min_samples_per_bin"] = r.min_samples_per_bin;
    out["sample_sufficient"] = r.sample_sufficient;
    out["observed_rate_ci95_low"] = r.observed_rate_ci95_low;
    out["observed_rate_ci95_high"] = r.observed_rate_ci95_high;
    auto bins = nlohmann::ordered_json::array();
    for (const auto& b : r.reliability_bins) {
        nlohmann::ordered_json bin;
        bin["lower"] = b.lower;
        bin["upper"] = b.upper;
        bin["samples"] = b.samples;
        bin["mean_confidence"] = b.mean_confidence;
        bin["observed_rate"] = b.observed_rate;
        bin["observed_rate_ci95_low"] = b.observed_rate_ci95_low;
        bin["observed_rate_ci95_high"] = b.observed_rate_ci95_high;
        bin["gap"] = b.gap;
        bin["sufficient"] = b.sufficient;
        bins.push_back(std::move(bin));
    }
    out["reliability_bins"] = std::move(bins);
    out["ece"] = r.ece;
    out["ece_ci95_low"] = calibration_detail::optional_float(r.ece_ci95_low);
    out["ece_ci95_high"] = calibration_detail::optional_float(r.ece_ci95_high);
    out["mce"] = calibration_detail::optional_float(r.mce);
    out["murphy"] = {{"reliability", r.murphy.reliability},
                     {"resolution", r.murphy.resolution},
                     {"uncertainty", r.murphy.uncertainty},
                     {"within_bin_residual", r.murphy.within_bin_residual}};
    out["plain_language_fr"] = r.plain_language_fr;
}

}  // namespace korvanta::decision_quality
