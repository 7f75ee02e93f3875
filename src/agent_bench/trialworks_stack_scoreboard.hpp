#pragma once
// The stack arena's scoreboard: one row per arrangement (plan digest) from
// its recorded attempts, the rows in label order with their Pareto frontier
// and the smallest sufficient subscription, sealed and checked by its own
// validator.
//
// Everything here is pure: no file, no lock, no state; the clock is read
// only by compile_stack_scoreboard.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_bench/trialworks_stack_documents.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kStackScoreboardSchema = "korvanta.trialworks_stack_scoreboard.v2";

// ---- Messages ----
inline constexpr std::string_view kScoreboardContractInvalid = "Contrat de classement TrialWorks invalide.";
inline constexpr std::string_view kScoreboardAttemptCount = "Le ring doit contenir entre 1 et 100 tentatives.";
inline constexpr std::string_view kScoreboardAttemptKind = "Type de tentative TrialWorks inconnu.";
inline constexpr std::string_view kScoreboardAttemptIdMissing = "Identifiant de tentative absent.";
inline constexpr std::string_view kScoreboardAttemptDuplicated = "Tentative TrialWorks dupliquee.";
inline constexpr std::string_view kScoreboardAttemptTaskMissing = "Tache de tentative TrialWorks absente.";
inline constexpr std::string_view kScoreboardTasksMixed =
    "Les pistes greenfield et maintenance exigent des tableaux separes.";
inline constexpr std::string_view kScoreboardPlanDigestMissing = "Empreinte de stack absente.";
inline constexpr std::string_view kScoreboardFamilyMissing = "Famille de tache du tableau absente.";

inline constexpr std::string_view kArrangementGroupEmpty = "Groupe de tentatives vide.";
inline constexpr std::string_view kArrangementTaskMissing = "Tache de l'arrangement absente.";
inline constexpr std::string_view kArrangementAttemptsIncoherent = "Tentatives d'une meme stack incoherentes.";
inline constexpr std::string_view kArrangementVersionsIncoherent = "Versions d'une meme stack incoherentes.";

inline constexpr std::string_view kBoardTaskMissing = "Tache du tableau TrialWorks absente.";
inline constexpr std::string_view kBoardMisleading = "Tableau TrialWorks Stack Arena trompeur.";
inline constexpr std::string_view kBoardRowsMissing = "Arrangements du tableau TrialWorks absents.";
inline constexpr std::string_view kBoardRowDigestInvalid = "Empreinte d'arrangement invalide.";
inline constexpr std::string_view kBoardRowAttemptsInvalid = "Nombre de tentatives d'arrangement invalide.";
inline constexpr std::string_view kBoardRowRunsInvalid = "Nombre de runs d'arrangement invalide.";
inline constexpr std::string_view kBoardRowReceiptsInvalid = "Nombre de recus d'echec invalide.";
inline constexpr std::string_view kBoardRowTargetInvalid = "Cible de runs d'arrangement invalide.";
inline constexpr std::string_view kBoardRowConclusiveFailuresMissing = "Echecs conclusifs TrialWorks absents.";
inline constexpr std::string_view kBoardRowConclusiveAttemptsMissing = "Tentatives conclusives TrialWorks absentes.";
inline constexpr std::string_view kBoardRowInconclusiveMissing = "Tentatives inconclusives TrialWorks absentes.";
inline constexpr std::string_view kBoardRowIncoherent = "Agr\xC3\xA9gat TrialWorks Stack Arena incoherent.";
inline constexpr std::string_view kBoardTotalsIncoherent = "Totaux de tentatives TrialWorks incoherents.";

// ---- Medians ----

// Sorts in place; the middle value, or for an even count the two middle
// values summed (saturating at 2^64 - 1) and halved, rounded down. The list
// is never empty.
std::uint64_t median_of_counts(std::vector<std::uint64_t>& values);
// Sorts in place; the middle value, or the mean of the two middle values,
// rounded to four decimals half away from zero. The list is never empty.
double median_of_amounts(std::vector<double>& values);

// ---- Rows ----

// The row of one plan digest from its attempts (run results and failure
// receipts, in request order, already checked one by one), or the first
// refusal: "Groupe de tentatives vide.", "Tache de l'arrangement absente.",
// the task check's message, "Tentatives d'une meme stack incoherentes.",
// "Versions d'une meme stack incoherentes.".
std::expected<nlohmann::json, std::string> aggregate_arrangement_runs(std::string_view plan_digest,
                                                                      std::span<const nlohmann::json> attempts);

// Whether row a dominates row b on quality, speed and human help, and on the
// monthly subscription and marginal cost when include_costs is set: at
// least as good on all, strictly better on one. A missing metric ranks
// worst (quality 0, everything else the largest value).
bool scoreboard_row_dominates(const nlohmann::json& a, const nlohmann::json& b, bool include_costs);

// ---- The scoreboard ----

// The sealed, validated "korvanta.trialworks_stack_scoreboard.v2" of 1 to
// 100 attempts of one task, compiled at the given instant, or the first
// refusal.
std::expected<nlohmann::json, std::string> compile_stack_scoreboard_at(std::span<const nlohmann::json> runs,
                                                                       std::uint64_t compiled_at_ms);
// The same at now_ms.
std::expected<nlohmann::json, std::string> compile_stack_scoreboard(std::span<const nlohmann::json> runs);

// Nothing for a sound, intact scoreboard, else the first failing step's
// message (task, contract, rows, totals, integrity). Medians, frontier,
// status and the smallest subscription are left to the digest.
std::expected<void, std::string> validate_stack_scoreboard(const nlohmann::json& board);

// Whether a row's `arrangement` is a canonical arrangement (bounded label,
// 1 to 5 canonical stages, the lane they imply) with the row's label and
// lane.
bool validate_scoreboard_arrangement(const nlohmann::json& row, const nlohmann::json& arrangement);

// The command's body: "Contrat de classement TrialWorks invalide." for
// another request schema, else compile_stack_scoreboard of its runs.
std::expected<nlohmann::json, std::string> compile_trialworks_stack_scoreboard(
    const CompileTrialWorksStackScoreboardRequest& request);

}  // namespace korvanta::agent_bench
