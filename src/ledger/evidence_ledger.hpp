#pragma once
// The evidence ledger document: a hash chain of sealed entries kept in one
// file of the application data folder, its verification, its reading (with
// the migration of the former schema), its load with restore from a backup
// an earlier save left, its save through core's replacing writer, and the
// ledger lock. The functions of the data folder's ledger take the lock, and
// those given its guard work under it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/store.hpp"

namespace korvanta::ledger {

using Json = nlohmann::json;

// A refusal with its French message, as the ledger's checks return it.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

inline constexpr std::string_view kLedgerSchema = "korvanta.evidence_ledger.v2";
inline constexpr std::string_view kLedgerSchemaV1 = "korvanta.evidence_ledger.v1";
inline constexpr std::string_view kEntrySchema = "korvanta.evidence_entry.v1";
inline constexpr std::string_view kContractVersion = "2026-07-28";
inline constexpr std::string_view kLedgerFileName = "evidence-ledger-v1.json";
inline constexpr std::size_t kLedgerMaxBytes = 2'097'152;
inline constexpr std::size_t kLedgerMaxEntries = 500;
inline constexpr std::string_view kLedgerLockUnavailable = "Verrou Evidence Ledger indisponible.";

// The ".json.tmp" and ".json.bak" companions of the ledger file, which
// saves of earlier versions left on an interruption.
std::filesystem::path ledger_temp_path(const std::filesystem::path& path);
std::filesystem::path ledger_backup_path(const std::filesystem::path& path);

// A fresh sealed document whose verification block carries `now_ms`.
Json new_evidence_ledger(std::uint64_t now_ms);
// The fresh document of a ledger no file holds: verified at 0, the same
// document, and digest, at every call.
Json new_evidence_ledger();

// Replaces the object's integrity block by a fresh seal over the rest.
std::expected<void, std::string> seal_evidence_integrity(Json& value);

// The stored digest when it is 64 hex characters equal byte for byte to the
// lower-case digest of the object without its integrity block; the messages
// read "Empreinte " + label + " absente ou invalide." / " incoherente.".
std::expected<std::string, std::string> check_evidence_integrity(const Json& value, std::string_view label);

// Whether an entry holds the privacy flag and the rules of its event type.
bool entry_follows_policy(const Json& entry);

// Chain, sequence, head, per-entry policy, seals, then the document's own
// record of its entries (their count, the last one's time); first failure
// wins.
std::expected<void, std::string> verify_evidence_ledger(const Json& document);
// Schema, storage version and migration history, then the verification.
std::expected<void, std::string> validate_evidence_ledger_contract(const Json& document);
// The same for a document whose entries before `from` passed it already
// unchanged, the last of them sealed with `previous_digest`, and that was
// sealed just before: only the later entries, the head, the policy, the
// form of the document's seal and its record are checked again.
std::expected<void, std::string> validate_evidence_ledger_tail(const Json& document, std::size_t from,
                                                               std::optional<std::string> previous_digest);

// The one ledger lock: the process's mutex, then the store lock on the
// ledger's file, so that threads and other processes on the same data
// folder take their turn for a whole read, change and write. A holder that
// leaves by an exception marks the mutex broken: every later taker gets
// kLedgerLockUnavailable. Never taken together with the proof export or
// history locks.
class LedgerLockGuard {
public:
    explicit LedgerLockGuard(core::Store store) : store_(std::move(store)) {}

    // The ledger's store in the data folder, opened once and holding its
    // turn: the ledger is read, restored, swept and replaced through it.
    const core::Store& store() const { return store_; }
    const core::OpenFolder& folder() const { return store_.folder(); }

private:
    core::Store store_;
};
// A reader takes it shared (LockUse::read): readers of other processes go
// on together, and a read-only data folder still reads.
std::expected<LedgerLockGuard, std::string> lock_evidence_ledger(core::LockUse use = core::LockUse::change);

// Why a document has no text: nlohmann's writer refuses only a string that
// is not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "texte non UTF-8";

// The pretty-printed text, two spaces, no final line break, or its message.
std::expected<std::string, std::string> serialize_evidence_ledger(const Json& document);
// The same text for a document whose first `count` entries are those whose
// text in a former save, inside the array's brackets, was `items`.
std::expected<std::string, std::string> serialize_evidence_ledger_after(const Json& document, std::size_t count,
                                                                        const std::string& items);

// Checks the document, then replaces the data folder's ledger whole, under
// the ledger lock: a reader finds the former ledger or this one, never none.
std::expected<void, std::string> store_evidence_ledger(const Json& document);

// The data folder's ledger (the main file, else its backup restored), or a
// fresh one when neither file exists; a migrated document is saved back.
// Read under the ledger lock, taken shared unless the load must write.
std::expected<Json, std::string> load_evidence_ledger();

// The ledger for an append, through the folder its guard holds, as
// load_evidence_ledger gives it; when it is the one this process last read
// or wrote, it is handed over rather than copied. The append that follows
// adds entries after those it holds and changes none of them; its save
// writes only the added entries' text when their former text is known.
std::expected<Json, std::string> load_evidence_ledger_for_append(const LedgerLockGuard& guard);
std::expected<void, std::string> write_appended_evidence_ledger(const LedgerLockGuard& guard, const Json& document);

}  // namespace korvanta::ledger
