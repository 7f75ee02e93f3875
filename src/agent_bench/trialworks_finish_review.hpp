#pragma once
// The owner's finish review of one accepted stack arena run: the request and
// its three strict records, the sealed review record, its validator, the
// native confirmation and the command body.
//
// Nothing is kept: the record is returned to the page, which stores it.
// Everything but the command and its dialog is a pure function.
#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/json_value.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kFinishReviewRequestSchema = "korvanta.trialworks_stack_finish_review_request.v1";
inline constexpr std::string_view kFinishReviewSchema = "korvanta.trialworks_stack_finish_review.v1";
inline constexpr std::string_view kFinishReviewIdPrefix = "twsfr-";
inline constexpr std::size_t kFinishReviewIdLength = 30;
inline constexpr std::uint8_t kFinishAxisMax = 4;

// The rubric's members, in contract order.
inline constexpr std::array<std::string_view, 5> kFinishAxes = {
    "visual_coherence", "interaction_clarity", "desktop_finish", "mobile_finish", "perceived_responsiveness"};

namespace finish_msg {
inline constexpr std::string_view kRequestContractInvalid = "Contrat de revue de finition TrialWorks invalide.";
inline constexpr std::string_view kAxisOutOfScale = "Chaque axe de finition doit etre note de 0 a 4.";
inline constexpr std::string_view kAcknowledgementsRequired = "Tous les accuses de revue de finition sont requis.";
inline constexpr std::string_view kRunDigestMissing = "Empreinte du run TrialWorks absente.";
inline constexpr std::string_view kReceiptMisleading = "Recu de finition TrialWorks trompeur.";
inline constexpr std::string_view kDialogInterrupted = "Dialogue natif de finition interrompu.";
inline constexpr std::string_view kReviewCancelled = "Revue de finition annulee.";
}  // namespace finish_msg

// ---- The request ----

struct FinishRubricInput {
    std::uint8_t visual_coherence = 0;
    std::uint8_t interaction_clarity = 0;
    std::uint8_t desktop_finish = 0;
    std::uint8_t mobile_finish = 0;
    std::uint8_t perceived_responsiveness = 0;
};

struct FinishAcknowledgementsInput {
    bool artifact_opened_by_owner = false;
    bool desktop_view_checked = false;
    bool mobile_view_checked = false;
    bool subjective_non_blind_review_understood = false;
    bool objective_score_unchanged = false;
};

struct RecordTrialWorksFinishReviewRequest {
    std::string schema;
    core::JsonValue run_result;  // any JSON value, checked by the request check
    FinishRubricInput rubric;
    FinishAcknowledgementsInput acknowledgements;
};

// Each reads an object whose members are exactly the record's (an unknown
// one is refused: "unknown field ..."), or an array of exactly its fields in
// contract order; a rubric value must be an integer 0..255 ("expected u8").
std::expected<FinishRubricInput, std::string> read_finish_rubric_input(const nlohmann::json& value);
std::expected<FinishAcknowledgementsInput, std::string> read_finish_acknowledgements_input(const nlohmann::json& value);
std::expected<RecordTrialWorksFinishReviewRequest, std::string> read_finish_review_request(const nlohmann::json& value);

// ---- The record ----

// Twice the sum of the five axes: the mean in tenths.
std::uint64_t finish_mean_tenths(const FinishRubricInput& rubric);
// "not_usable" below 10, "rough" below 20, "acceptable" below 30, "polished"
// below 36, else "excellent".
std::string_view finish_band(std::uint64_t mean_tenths);
// The mean in tenths written with one decimal, as the page writes it: 34 gives "3,4".
std::string finish_mean_text(std::uint64_t mean_tenths);

// "twsfr-" and the first 24 digits of the canonical digest of
// {run_integrity_digest, rubric, recorded_at_ms}.
std::string finish_review_id(std::string_view run_integrity_digest, const FinishRubricInput& rubric,
                             std::uint64_t recorded_at_ms);

// The schema, the run result (validate_stack_run_result's message), every
// axis at most 4, every acknowledgement true; the first failure's message.
std::expected<void, std::string> validate_finish_review_request(const RecordTrialWorksFinishReviewRequest& request);

// The sealed "korvanta.trialworks_stack_finish_review.v1", checked by
// validate_finish_review_receipt before it is returned, or the first
// refusal.
std::expected<nlohmann::json, std::string> record_finish_review(const RecordTrialWorksFinishReviewRequest& request,
                                                                std::uint64_t recorded_at_ms);

// Nothing for a genuine, unaltered record; else "Objet <label> absent.",
// "Champs <label> inattendus.", "Recu de finition TrialWorks trompeur.",
// "Empreinte de finition absente." or "Empreinte de finition incoherente.".
std::expected<void, std::string> validate_finish_review_receipt(const nlohmann::json& document);

// ---- The command ----

// The confirmation over the main window, naming the arrangement and the
// mean; it blocks its thread. true only for "Enregistrer localement"; the
// dialog service's own failure otherwise.
std::expected<bool, core::DialogFault> confirm_finish_review_dialog(core::AppHandle& app, std::string_view label,
                                                              std::uint64_t mean_tenths);

// The request check (no dialog for a refused request), the confirmation
// ("Revue de finition annulee."), then the record stamped with the clock.
std::expected<nlohmann::json, std::string> record_trialworks_stack_finish_review(
    core::AppHandle& app, const RecordTrialWorksFinishReviewRequest& request);

}  // namespace korvanta::agent_bench
