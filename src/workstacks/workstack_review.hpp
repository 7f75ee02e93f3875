#pragma once
// A person's bounded verdict on one arena receipt
// ("korvanta.workstack_human_review_result.v1"): it qualifies the receipt for
// a later comparison, a new manual run or rejection, and authorises nothing.
// Nothing is stored; the evidence ledger checks a review with the same
// validator before it records it.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "workstacks/workstack_requests.hpp"

namespace korvanta::workstacks {

inline constexpr std::string_view kHumanReviewResultSchema = "korvanta.workstack_human_review_result.v1";
inline constexpr std::string_view kReviewIdPrefix = "wsr-";

namespace review_msg {
inline constexpr std::string_view kContract = "Contrat de revue humaine invalide.";
inline constexpr std::string_view kAcknowledgements = "Tous les accuses de revue humaine sont requis.";
inline constexpr std::string_view kDecisionUnknown = "Decision de revue humaine inconnue.";
inline constexpr std::string_view kNonCompliant = "Resultat de revue humaine non conforme.";
inline constexpr std::string_view kDigestMissing = "Empreinte de revue humaine absente.";
inline constexpr std::string_view kDigestMismatch = "Empreinte de revue humaine incoherente.";
}  // namespace review_msg

// One row of the decision table.
struct ReviewDecision {
    std::string_view status;
    bool comparison_eligible = false;
    bool rerun_recommended = false;
    bool run_rejected = false;
};

// The row of that decision with its own reason code, byte for byte; none
// for any other pair.
std::optional<ReviewDecision> classify_review_decision(std::string_view decision, std::string_view reason_code);

// The sealed review of the request's receipt, recorded at `now_ms`, or the
// message of the first check that refuses. The decision and reason code are
// classified trimmed but stored as sent.
std::expected<nlohmann::json, std::string> record_human_review_at(const RecordWorkstackHumanReviewRequest& request,
                                                                  core::u128 now_ms);

// The command: the same, recorded at the wall clock's time.
std::expected<nlohmann::json, std::string> record_workstack_human_review(RecordWorkstackHumanReviewRequest request);

// Nothing when the document is a well-formed, sealed review; else the message
// of the first rule broken. Reads only.
std::expected<void, std::string> validate_human_review_result(const nlohmann::json& document);

}  // namespace korvanta::workstacks
