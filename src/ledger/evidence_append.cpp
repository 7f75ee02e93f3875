/*
 * Appends entries to a digest-chained evidence ledger and serves the commands that read and clear
 * it. The recording calls check their input and then go through append_locked, which locks, loads,
 * appends in memory and writes back when something was added. append_to_loaded_ledger does the
 * append: it projects the source through build_evidence_entry, turns away repeats, links the new
 * entry to the old head digest, seals the entry, then the ledger, and checks the tail. That order
 * matters, because the ledger's head is the digest the entry's seal gives. An entry holds the
 * source's digest and claims, not the source itself.
 */
#include "ledger/evidence_append.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "contributions/receipts.hpp"
#include "core/canonical_json.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "ledger/evidence_entry.hpp"

namespace korvanta::ledger {

namespace fs = std::filesystem;

namespace {

// The fallback stands in for an absent member only; a member present with null comes back as null.
// The presence test comes first because the const operator[] of the JSON library requires the key
// to exist.
Json member_or(const Json& projection, const char* key, Json fallback) {
    if (projection.is_object() && projection.contains(key)) return projection[key];
    return fallback;
}

Json append_result(bool appended, Json ledger) {
    return Json{{"schema", kAppendResultSchema},
                {"contract_version", kContractVersion},
                {"appended", appended},
                {"duplicate", !appended},
                {"ledger", std::move(ledger)}};
}

// Load, append and save under the lock, as the command and the appenders do.
std::expected<Json, std::string> append_locked(std::string_view event_type, const Json& source) {
    // Declared before the ledger, so the lock is held over the load, the append and the write.
    // Without it two writers could start from the same head, and the later write would lose the
    // other's entry.
    const auto guard = KVH_TRY(lock_evidence_ledger());
    auto ledger = KVH_TRY(load_evidence_ledger_for_append(guard));
    // Read once the lock is held, so the wait for it does not make the recorded time stale, and
    // one value serves every time member.
    const std::uint64_t now = core::to_json_u64(core::now_ms());
    auto outcome = KVH_TRY(append_to_loaded_ledger(ledger, event_type, source, now));
    if (outcome == AppendOutcome::appended) {
        // The append has just checked the document it leaves.
        KVH_TRY(write_appended_evidence_ledger(guard, ledger));
    }
    // A duplicate is a success too: the ledger comes back as loaded and nothing was written.
    return append_result(outcome == AppendOutcome::appended, std::move(ledger));
}

constexpr std::array kRequestFields = {
    core::field<&AppendEvidenceRequest::schema>("schema"),
    core::field<&AppendEvidenceRequest::event_type>("event_type"),
    core::json_field<&AppendEvidenceRequest::source_document>("source_document"),
};
constexpr core::RecordFields<AppendEvidenceRequest> kRequest{"AppendEvidenceRequest", kRequestFields};

class LedgerRecorder final : public contributions::EvidenceRecorder {
public:
    // Answers true without trying the lock or the file; a ledger that cannot be written shows up
    // as the error of the recording call.
    bool available() const override { return true; }
    std::expected<Json, std::string> record_parlavel_evidence(const Json& receipt) override {
        // The namespace qualifier is needed: unqualified, the name would find this member function
        // and call it again without end.
        return ledger::record_parlavel_evidence(receipt);
    }
};

}  // namespace

std::expected<AppendOutcome, std::string> append_evidence_source(Json& ledger, std::string_view event_type,
                                                                 const Json& source, std::uint64_t now_ms) {
    // For a ledger of unknown state: the whole contract is checked first, because the append below
    // checks only the tail it adds.
    KVH_TRY(validate_evidence_ledger_contract(ledger));
    return append_to_loaded_ledger(ledger, event_type, source, now_ms);
}

std::expected<AppendOutcome, std::string> append_to_loaded_ledger(Json& ledger, std::string_view event_type,
                                                                  const Json& source, std::uint64_t now_ms) {
    std::size_t compact_size = 0;
    try {
        // dump() throws on text that is not UTF-8, so measuring the size also proves that the
        // source can be serialised before its digest is taken.
        compact_size = source.dump().size();
    } catch (const Json::exception&) {
        return fail("Source Evidence Ledger non serialisable: " + std::string(kNotUtf8Text));
    }
    // The limit is inclusive: 10485760 compact bytes pass and 10485761 are refused, before any
    // projection work.
    if (compact_size > kSourceMaxBytes) return fail("Source Evidence Ledger trop volumineuse.");
    auto projection = KVH_TRY(build_evidence_entry(event_type, source));
    const std::string source_digest = core::canonical_json_digest(source);
    if (!ledger.contains("entries") || !ledger["entries"].is_array()) return fail("Entrees Evidence Ledger absentes.");
    Json& entries = ledger["entries"];
    // Tested before the duplicate search, so sending the same finish review twice gives this error
    // rather than the duplicate outcome. A run keeps its first review even when the second one
    // differs.
    if (event_type == "trialworks_stack_finish_review_recorded" &&
        find_finish_review_evidence(entries,
                                    core::text_at(projection, "/claims/source_run_integrity_sha256").value_or(""))) {
        return fail("Une revue de finition existe deja pour ce run TrialWorks.");
    }
    // The same rule for human decisions, keyed by the integrity digest of the arena run.
    if (event_type == "workstack_human_review_recorded" &&
        find_human_review_evidence(entries,
                                   core::text_at(projection, "/claims/source_arena_integrity_sha256").value_or(""))) {
        return fail("Une decision humaine existe deja pour ce run Vodavarur Arena.");
    }
    // The ledger is still untouched here, so a duplicate leaves it as it was. Standing ahead of
    // the limit test, it also lets a full ledger recognise a repeat.
    if (find_duplicate_evidence(entries, event_type, source_digest)) return AppendOutcome::duplicate;
    const std::size_t n = entries.size();
    if (n >= kLedgerMaxEntries) return fail("Evidence Ledger a atteint sa limite locale.");
    // A copy, because head_digest is overwritten below while the tail check still needs the old
    // value.
    const Json previous = ledger.contains("head_digest") ? ledger["head_digest"] : Json(nullptr);
    // The first entry gives the ledger its identity, from the time and the source digest; later
    // appends keep it.
    if (n == 0) {
        const Json basis = {{"recorded_at_ms", now_ms}, {"source_document_sha256", source_digest}};
        ledger["ledger_id"] = "ledger-" + core::canonical_json_digest(basis).substr(0, 24);
        ledger["created_at_ms"] = now_ms;
    }
    // Sequences count from 1: with two entries present the new one gets 3 and lands at index 2.
    const std::uint64_t sequence = n + 1;
    const Json chain_input = {{"sequence", sequence},
                              {"event_type", event_type},
                              {"source_document_sha256", source_digest},
                              {"previous_digest", previous}};
    // The entry_id comes from the chain input, which has no time in it, so the same source at the
    // same place in the same chain gets the same id. Members the projection leaves out take the
    // fallbacks given here, such as an execution that was not started.
    Json entry = {
        {"schema", kEntrySchema},
        {"contract_version", kContractVersion},
        {"entry_id", "ev-" + core::canonical_json_digest(chain_input).substr(0, 24)},
        {"sequence", sequence},
        {"recorded_at_ms", now_ms},
        {"event_type", event_type},
        {"workstack_id", member_or(projection, "workstack_id", nullptr)},
        {"actor", member_or(projection, "actor", nullptr)},
        {"evidence",
         {{"source_schema", source.is_object() && source.contains("schema") ? source["schema"] : Json(nullptr)},
          {"source_document_sha256", source_digest},
          {"source_integrity_sha256", member_or(projection, "source_integrity_sha256", nullptr)},
          {"proof_level", member_or(projection, "proof_level", nullptr)},
          {"claims", member_or(projection, "claims", Json::object())},
          {"source_contract_valid", true}}},
        {"critique", {{"status", "not_performed"}}},
        {"validation", member_or(projection, "validation",
                                 Json{{"source_contract_valid", true}, {"independent_run_verification", false}})},
        {"execution",
         member_or(
             projection, "execution",
             Json{{"started", false}, {"latency_ms", nullptr}, {"api_cost_eur", 0}, {"cost_status", "not_incurred"}})},
        {"human_decision", member_or(projection, "human_decision", Json{{"status", "not_recorded"}})},
        {"privacy",
         {{"raw_source_stored", false},
          {"raw_prompt_stored", false},
          {"raw_model_output_stored", false},
          {"credentials_stored", false}}},
        {"previous_digest", previous},
    };
    KVH_TRY(seal_evidence_integrity(entry));
    // Taken before the entry is moved into the array, as the moved-from value no longer holds it.
    const Json digest = entry["integrity"]["digest"];
    entries.push_back(std::move(entry));
    ledger["head_digest"] = digest;
    ledger["updated_at_ms"] = now_ms;
    // Written ahead of the tail check so that the ledger's seal is made after its last change. If
    // that check fails, the caller drops the document with this statement in it.
    ledger["verification"] = Json{{"chain_valid", true}, {"entries_verified", n + 1}, {"last_verified_at_ms", now_ms}};
    KVH_TRY(seal_evidence_integrity(ledger));
    // The entries before the new one are unchanged since the check before.
    std::optional<std::string> head;
    // Stays empty when there was no earlier head, as for a first entry whose head_digest is null.
    if (previous.is_string()) head = previous.get<std::string>();
    KVH_TRY(validate_evidence_ledger_tail(ledger, n, std::move(head)));
    return AppendOutcome::appended;
}

std::expected<AppendEvidenceRequest, std::string> read_append_evidence_request(const Json& value) {
    return core::read_fields_whole(value, kRequest);
}

std::expected<Json, std::string> append_evidence_entry(const AppendEvidenceRequest& request) {
    if (request.schema != kAppendRequestSchema) return fail("Contrat d'ajout Evidence Ledger invalide.");
    // Trimmed because the dispatch compares event types exactly: " board_observed " would
    // otherwise be unknown.
    return append_locked(core::trim_unicode_white_space(request.event_type), request.source_document);
}

std::expected<Json, std::string> get_evidence_ledger() { return load_evidence_ledger(); }

std::expected<Json, std::string> clear_evidence_ledger() {
    const auto guard = KVH_TRY(lock_evidence_ledger());
    const fs::path path = guard.folder() / kLedgerFileName;
    for (const fs::path& file : {path, ledger_backup_path(path), ledger_temp_path(path)}) {
        // Removal goes through the descriptor of the locked folder, so it acts on that folder even
        // if its path changes meanwhile. A file that does not exist counts as removed; another
        // failure ends the loop, and files already removed stay removed.
        if (::unlinkat(guard.folder().fd(), file.filename().c_str(), 0) != 0 && errno != ENOENT)
            return fail("Reinitialisation Evidence Ledger impossible: " + core::file_fault_text(file, errno));
    }
    return new_evidence_ledger();
}

std::expected<Json, std::string> record_local_action_evidence(const Json& receipt) {
    // Must come first: it proves that the started flag exists and is a boolean, which the
    // unguarded read below relies on.
    KVH_TRY(check_local_action_receipt_evidence(receipt));
    const bool started = receipt.at(Json::json_pointer("/execution/started")).get<bool>();
    return append_locked(started ? "local_action_execution_recorded" : "local_action_decision_recorded", receipt);
}

std::expected<Json, std::string> record_parlavel_evidence(const Json& receipt) {
    KVH_TRY(contributions::validate_parlavel_receipt(receipt));
    // The action inside the validated receipt picks the event type, so a caller cannot file a
    // revocation as an export through this function.
    const std::string action(core::text_at(receipt, "/action").value_or(""));
    if (action == "export") return append_locked("parlavel_export_recorded", receipt);
    if (action == "revoke") return append_locked("parlavel_revocation_recorded", receipt);
    return fail("Action Parlavel inconnue.");
}

std::shared_ptr<contributions::EvidenceRecorder> make_parlavel_evidence_recorder() {
    return std::make_shared<LedgerRecorder>();
}

}  // namespace korvanta::ledger
