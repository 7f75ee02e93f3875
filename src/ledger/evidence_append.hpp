#pragma once
// Appending to the evidence ledger, the three commands and the two
// appenders other features call with their receipts.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "contributions/parlavel_state.hpp"
#include "core/app_handle.hpp"
#include "ledger/evidence_ledger.hpp"

namespace korvanta::ledger {

inline constexpr std::size_t kSourceMaxBytes = 10'485'760;
inline constexpr std::string_view kAppendRequestSchema = "korvanta.evidence_append_request.v1";
inline constexpr std::string_view kAppendResultSchema = "korvanta.evidence_append_result.v1";

enum class AppendOutcome { appended, duplicate };

// Adds the entry of `source` to `ledger` (changed in place; on an error the
// caller discards it), every time member taking `now_ms`.
std::expected<AppendOutcome, std::string> append_evidence_source(Json& ledger, std::string_view event_type,
                                                                 const Json& source, std::uint64_t now_ms);
// The same for a ledger its caller has just loaded (and so checked): the
// check before the append is not repeated.
std::expected<AppendOutcome, std::string> append_to_loaded_ledger(Json& ledger, std::string_view event_type,
                                                                  const Json& source, std::uint64_t now_ms);

struct AppendEvidenceRequest {
    std::string schema;
    std::string event_type;
    Json source_document;
};
std::expected<AppendEvidenceRequest, std::string> read_append_evidence_request(const Json& value);

// Each under the ledger lock.
// {schema, contract_version, appended, duplicate, ledger}
std::expected<Json, std::string> append_evidence_entry(const AppendEvidenceRequest& request);
std::expected<Json, std::string> get_evidence_ledger();
// Removes the file and its backup and temporary companions (the lock file
// stays, for its waiters); answers a fresh document, not written.
std::expected<Json, std::string> clear_evidence_ledger();

// The local action lane's receipt, under the event type its started flag gives.
std::expected<Json, std::string> record_local_action_evidence(const Json& receipt);
// A Parlavel export or revocation receipt.
std::expected<Json, std::string> record_parlavel_evidence(const Json& receipt);

// The contributions feature's recorder backed by this ledger.
std::shared_ptr<contributions::EvidenceRecorder> make_parlavel_evidence_recorder();

}  // namespace korvanta::ledger
