#pragma once
// The stack compass: five separate readings (lenses) of the eligible
// arrangements of one greenfield scoreboard, compiled, sealed and checked by
// recompiling it from the scoreboard it embeds.
//
// Everything here is pure but the command, which reads the wall clock once.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace korvanta::agent_bench {

// ---- Schema ids ----
inline constexpr std::string_view kStackCompassSchema = "korvanta.trialworks_stack_compass.v1";
inline constexpr std::string_view kStackCompassRequestSchema = "korvanta.trialworks_stack_compass_request.v1";

// ---- Lens reasons ----
inline constexpr std::string_view kCompassTwoArrangementsRequired = "two_monthly_arrangements_required";
inline constexpr std::string_view kCompassMetricMissing = "metric_missing";
inline constexpr std::string_view kCompassUnknownMonthlyCommitment = "unknown_declared_monthly_commitment";
inline constexpr std::string_view kCompassReliabilityMissing = "observed_reliability_missing";

// Two floating-point lens values closer than this share the place.
inline constexpr double kCompassFloatTie = 0.000001;

// ---- Messages ----
inline constexpr std::string_view kCompassGreenfieldOnly =
    "La Boussole v1 reste limitee a la piste greenfield; les pistes ne sont jamais fondues.";
inline constexpr std::string_view kCompassArrangementsMissing = "Arrangements TrialWorks absents.";
inline constexpr std::string_view kCompassInvalid = "Boussole TrialWorks invalide.";
inline constexpr std::string_view kCompassMisleading = "Boussole TrialWorks trompeuse.";
inline constexpr std::string_view kCompassDateMissing = "Date de compilation de la Boussole absente.";
inline constexpr std::string_view kCompassSourceMissing = "Tableau source de la Boussole absent.";
inline constexpr std::string_view kCompassSourceRefIncoherent = "Reference du tableau source incoherente.";
inline constexpr std::string_view kCompassAltered = "Decision de la Boussole non deterministe ou alteree.";
inline constexpr std::string_view kCompassDigestMissing = "Empreinte de la Boussole absente.";
inline constexpr std::string_view kCompassPresentedAsSignature =
    "La Boussole ne doit pas presenter son empreinte comme une signature.";
inline constexpr std::string_view kCompassDigestIncoherent = "Empreinte de la Boussole incoherente.";
inline constexpr std::string_view kCompassContractInvalid = "Contrat de Boussole TrialWorks invalide.";

// ---- Lenses ----
// `eligible` is the ordered list of eligible arrangement entries, `enough`
// true when it holds at least two, `pointer` a JSON pointer into an entry.

using CompassDigestSet = std::set<std::string, std::less<>>;

// The integer lens: the best non-negative JSON integer at the pointer and
// the arrangements that reach it exactly; unavailable with
// "two_monthly_arrangements_required" or "metric_missing".
nlohmann::json build_compass_lens(std::span<const nlohmann::json> eligible, bool enough, std::string_view axis,
                                  std::string_view metric, std::string_view pointer, bool minimize);
// The floating-point lens: computed only when every eligible arrangement has
// a string plan digest and a number at the pointer (else `missing_reason`);
// values within kCompassFloatTie of the best share it.
nlohmann::json build_compass_float_lens(std::span<const nlohmann::json> eligible, bool enough, std::string_view axis,
                                        std::string_view metric, std::string_view pointer, bool minimize,
                                        std::string_view missing_reason);
nlohmann::json unavailable_compass_lens(std::string_view axis, std::string_view metric, std::string_view direction,
                                        std::string_view reason);
// The six-member summaries of the eligible entries whose string plan digest
// is in `digests`, in the list's order, `value` taken at the pointer.
nlohmann::json compass_arrangement_rows(std::span<const nlohmann::json> eligible, const CompassDigestSet& digests,
                                        std::string_view pointer);
// The monthly Pareto shortlist over speed, autonomy, reliability and, when
// every eligible arrangement declares them, the monthly and marginal costs.
nlohmann::json build_compass_pareto_lens(std::span<const nlohmann::json> eligible, bool enough);
// True when `a` is no worse than `b` on every compared dimension and better
// on one; a missing or ill-typed value counts as the worst.
bool arrangement_dominates(const nlohmann::json& a, const nlohmann::json& b, bool include_monthly,
                           bool include_marginal);

// ---- The compass ----

// The blocker codes of one scoreboard arrangement entry, in their fixed
// order (all seven for a value that is not an object); none: eligible.
nlohmann::json compass_arrangement_blockers(const nlohmann::json& entry);

// The unsealed compass "korvanta.trialworks_stack_compass.v1" of a valid
// greenfield scoreboard at the given instant, or the first refusal
// (validate_stack_scoreboard's message, the greenfield-only message,
// "Arrangements TrialWorks absents.").
std::expected<nlohmann::json, std::string> compile_stack_compass(const nlohmann::json& scoreboard,
                                                                 std::uint64_t compiled_at_ms);

// Nothing when the compass keeps its promises, recompiles from its embedded
// scoreboard and its own instant to the same canonical form, and carries an
// intact integrity block; else the first failing step's message.
std::expected<void, std::string> validate_stack_compass(const nlohmann::json& compass);

// The integrity block's digest form, its "not a signature" members, then the
// digest byte for byte against the normalised canonical compass.
std::expected<void, std::string> check_compass_integrity(const nlohmann::json& compass);

// ---- The command ----

struct CompileTrialWorksStackCompassRequest {
    std::string schema;
    core::JsonValue scoreboard;  // any JSON value, checked by the compiler
};

// By member name (unknown members ignored) or as an array of the two fields
// in this order: schema, scoreboard.
std::expected<CompileTrialWorksStackCompassRequest, std::string> read_stack_compass_request(
    const nlohmann::json& value);

// The sealed and validated compass of the request's scoreboard, compiled at
// the current wall-clock instant, or the first refusal.
std::expected<nlohmann::json, std::string> compile_trialworks_stack_compass(
    const CompileTrialWorksStackCompassRequest& request);
// The same at a given instant.
std::expected<nlohmann::json, std::string> compile_trialworks_stack_compass_at(
    const CompileTrialWorksStackCompassRequest& request, std::uint64_t now_ms);

}  // namespace korvanta::agent_bench
