#pragma once
// Calibration of the stated move confidences: ten-bin reliability with Wilson
// intervals, ECE with a seeded bootstrap, MCE, Murphy's decomposition of the
// Brier score and a French verdict.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvanta::decision_quality {

inline constexpr std::string_view kCalibrationMethod =
    "brier+reliability_10_bins+murphy_1973+ece(bootstrap_1000_mt19937_seed42)+wilson_per_bin.v2";
inline constexpr std::uint32_t kMinSamplesForVerdict = 30;
inline constexpr std::uint32_t kMinSamplesPerBin = 5;

// round(x * 10000) / 10000, halves away from zero; zero is never negative.
double round4(double x);

struct WilsonInterval {
    double low = 0.0;
    double high = 0.0;
};
// z = 1.96; n >= 1.
WilsonInterval wilson_interval(std::uint32_t successes, std::uint32_t trials);

struct ConfidenceSample {
    double confidence = 0.0;
    bool success = false;
};

struct BinAccumulator {
    double confidence_sum = 0.0;
    std::uint32_t count = 0;
    std::uint32_t successes = 0;
};
using BinAccumulators = std::array<BinAccumulator, 10>;

// Floats as written: rounded with round4.
struct CalibrationBin {
    double lower = 0.0;
    double upper = 0.0;
    std::uint32_t samples = 0;
    double mean_confidence = 0.0;
    double observed_rate = 0.0;
    double observed_rate_ci95_low = 0.0;
    double observed_rate_ci95_high = 0.0;
    double gap = 0.0;
    bool sufficient = false;
};

struct MurphyDecomposition {
    double reliability = 0.0;
    double resolution = 0.0;
    double uncertainty = 0.0;
    double within_bin_residual = 0.0;
};

struct CalibrationReport {
    std::string method{kCalibrationMethod};
    std::uint32_t bins = 10;
    std::uint32_t min_samples_for_verdict = kMinSamplesForVerdict;
    std::uint32_t min_samples_per_bin = kMinSamplesPerBin;
    bool sample_sufficient = false;
    double observed_rate_ci95_low = 0.0;
    double observed_rate_ci95_high = 0.0;
    std::vector<CalibrationBin> reliability_bins;
    double ece = 0.0;
    std::optional<double> ece_ci95_low;
    std::optional<double> ece_ci95_high;
    std::optional<double> mce;
    MurphyDecomposition murphy;
    std::string plain_language_fr;
};

// Index floor(c * 10) of the clamped confidence, at most 9.
std::size_t calibration_bin_index(double confidence);
double expected_calibration_error(const BinAccumulators& bins, std::uint32_t n);
// None for an empty list.
std::optional<CalibrationReport> compute_calibration(std::span<const ConfidenceSample> samples);

// The report's members in order, for the summary's calibration object.
void append_calibration_members(const CalibrationReport& report, nlohmann::ordered_json& out);

}  // namespace korvanta::decision_quality
