#pragma once
// The projection of a source proof into a ledger entry's content: the
// dispatch over the event types, each type's re-check of its source with the
// producer's validator, and the shared checks and scans. Pure functions.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/evidence_ledger.hpp"

namespace korvanta::ledger {

// The EvidenceProjection of the source for that event type, or the message
// of the dispatch, the producer's validator or the arm.
std::expected<Json, std::string> build_evidence_entry(std::string_view event_type, const Json& source);

std::expected<std::string, std::string> check_evidence_enum(const Json& source, const char* pointer,
                                                            std::initializer_list<std::string_view> allowed,
                                                            std::string_view label);
std::expected<Json, std::string> check_evidence_workstack_id(const Json& source, const char* pointer);
std::expected<std::string, std::string> check_evidence_candidate_id(std::string_view text);
bool is_trialworks_experiment_id(std::string_view text);
std::size_t count_available_entries(const Json& array);
std::vector<std::string> collect_role_names(const Json* value);
Json collect_plan_digests(const Json& array);
Json collect_lens_plan_digests(const Json& document, std::string_view lens);

bool find_duplicate_evidence(const Json& entries, std::string_view event_type, std::string_view digest);
bool find_finish_review_evidence(const Json& entries, std::string_view run_digest);
bool find_human_review_evidence(const Json& entries, std::string_view arena_digest);

// The gate a local action lane receipt passes before it may become evidence.
std::expected<void, std::string> check_local_action_receipt_evidence(const Json& receipt);

}  // namespace korvanta::ledger
