#include "ledger/evidence_ledger.hpp"

#include <array>
#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/store.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::ledger {

namespace fs = std::filesystem;

namespace {

bool stack_rules(const Json& e) {
    return core::text_at(e, "/human_decision/status") == "explicitly_selected_and_confirmed_in_native_ui" &&
           core::text_at(e, "/execution/cost_status") == "declared_observation_with_unknowns_preserved" &&
           core::bool_at(e, "/evidence/claims/subscription_automation") == false &&
           core::bool_at(e, "/evidence/claims/winner_declared") == false;
}

bool zero_cost(const Json& e, std::string_view cost_status) {
    return core::uint_at(e, "/execution/api_cost_eur") == 0u &&
           core::text_at(e, "/execution/cost_status") == cost_status;
}

// Expected value of /execution/started and of the independent verification
// flag, and the rules an event type adds.
struct TypePolicy {
    bool expected = false;
    bool (*rules)(const Json&) = nullptr;
};

TypePolicy policy_of(std::string_view type) {
    if (type == "trialworks_stack_run_verified") return {true, stack_rules};
    if (type == "trialworks_stack_failure_recorded") {
        return {true, [](const Json& e) {
                    return stack_rules(e) && core::bool_at(e, "/evidence/claims/raw_error_stored") == false &&
                           core::bool_at(e, "/evidence/claims/comparison_eligible") == false;
                }};
    }
    if (type == "trialworks_reference_pilot_verified") {
        return {true, [](const Json& e) {
                    return zero_cost(e, "not_incurred") &&
                           core::text_at(e, "/human_decision/status") == "explicitly_confirmed_reference_pilot";
                }};
    }
    if (type == "trialworks_ollama_candidate_verified") {
        return {true, [](const Json& e) {
                    return zero_cost(e, "api_not_incurred_energy_not_measured") &&
                           core::text_at(e, "/human_decision/status") == "explicitly_confirmed_local_candidate";
                }};
    }
    if (type == "workstack_arena_codex_pilot_verified") {
        return {true, [](const Json& e) {
                    return core::json_is_null(core::json_at(e, "/execution/api_cost_eur")) &&
                           core::text_at(e, "/execution/cost_status") == "vendor_cli_quota_or_cost_unknown" &&
                           core::text_at(e, "/human_decision/status") == "explicitly_confirmed_codex_cli_pilot";
                }};
    }
    if (type == "local_action_execution_recorded") {
        return {true, [](const Json& e) {
                    return zero_cost(e, "local_action_no_api_cost") &&
                           core::text_at(e, "/human_decision/status") == "explicitly_approved_in_native_ui" &&
                           core::json_is_one_of(core::json_at(e, "/evidence/claims/action"),
                                                {"install_model", "benchmark_model", "export_report"});
                }};
    }
    if (type == "parlavel_export_recorded" || type == "parlavel_revocation_recorded") {
        return {true, [](const Json& e) {
                    return zero_cost(e, "local_export_no_api_cost") &&
                           core::json_is_one_of(
                               core::json_at(e, "/human_decision/status"),
                               {"explicitly_approved_in_native_ui", "explicitly_revoked_in_native_ui"}) &&
                           core::json_is_one_of(core::json_at(e, "/evidence/claims/action"), {"export", "revoke"}) &&
                           core::bool_at(e, "/evidence/claims/network_sent") == false &&
                           core::bool_at(e, "/evidence/claims/field_test_proof") == false &&
                           core::bool_at(e, "/evidence/claims/community_verified") == false;
                }};
    }
    if (type == "local_action_decision_recorded") {
        return {false, [](const Json& e) {
                    return zero_cost(e, "not_incurred") &&
                           core::text_at(e, "/human_decision/status") == "explicitly_rejected_in_native_ui";
                }};
    }
    if (type == "workstack_human_review_recorded") {
        return {false, [](const Json& e) {
                    return core::json_is_one_of(
                               core::json_at(e, "/human_decision/status"),
                               {"accepted_for_future_comparison", "revision_requested", "rejected_by_human"}) &&
                           zero_cost(e, "not_incurred");
                }};
    }
    if (type == "trialworks_stack_finish_review_recorded") {
        return {false, [](const Json& e) {
                    return core::text_at(e, "/human_decision/status") == "structured_owner_finish_recorded" &&
                           zero_cost(e, "not_incurred") &&
                           core::bool_at(e, "/evidence/claims/objective_score_modified") == false &&
                           core::bool_at(e, "/evidence/claims/pareto_eligible") == false &&
                           core::bool_at(e, "/evidence/claims/winner_declared") == false;
                }};
    }
    return {};
}

// A ledger file's document, checked, and whether it was migrated from the
// former schema.
struct ReadLedger {
    Json document;
    bool migrated = false;
};

// The companions of `name` that earlier versions' saves left.
std::string companion_name(std::string_view name, const char* extension) {
    return fs::path(std::string(name)).replace_extension(extension).string();
}

std::expected<ReadLedger, std::string> migrate(Json document) {
    KVH_TRY(verify_evidence_ledger(document));
    const Json previous = document["integrity"]["digest"];
    const std::size_t preserved = document["entries"].size();
    document["schema"] = kLedgerSchema;
    document["storage_version"] = 2;
    document["contract_version"] = kContractVersion;
    document["migration_history"] = Json::array({Json{{"from_schema", kLedgerSchemaV1},
                                                      {"to_schema", kLedgerSchema},
                                                      {"method", "lossless_chain_preserving_resign"},
                                                      {"entries_preserved", preserved},
                                                      {"previous_document_sha256", previous}}});
    KVH_TRY(seal_evidence_integrity(document));
    KVH_TRY(validate_evidence_ledger_contract(document));
    return ReadLedger{std::move(document), true};
}

core::StoreMutex& ledger_mutex() {
    static core::StoreMutex mutex;
    return mutex;
}

}  // namespace

std::expected<LedgerLockGuard, std::string> lock_evidence_ledger(core::LockUse use) {
    const fs::path dir = core::app_data_dir();
    if (dir.empty()) return fail("Dossier app data indisponible: dossier inconnu");
    // Made when missing, and opened once for the whole turn.
    auto store =
        KVH_TRY_PREFIXED("Impossible de creer le dossier app data: ", core::Store::open(dir, kLedgerFileName));
    KVH_TRY(store.take_turn(ledger_mutex(), use, kLedgerLockUnavailable));
    return LedgerLockGuard(std::move(store));
}

fs::path ledger_temp_path(const fs::path& path) {
    fs::path out = path;
    return out.replace_extension(".json.tmp");
}

fs::path ledger_backup_path(const fs::path& path) {
    fs::path out = path;
    return out.replace_extension(".json.bak");
}

Json new_evidence_ledger(std::uint64_t now_ms) {
    Json doc = {
        {"schema", kLedgerSchema},
        {"storage_version", 2},
        {"contract_version", kContractVersion},
        {"ledger_id", nullptr},
        {"created_at_ms", nullptr},
        {"updated_at_ms", nullptr},
        {"head_digest", nullptr},
        {"entries", Json::array()},
        {"verification", {{"chain_valid", true}, {"entries_verified", 0}, {"last_verified_at_ms", now_ms}}},
        {"policy",
         {{"local_only", true},
          {"append_only_between_resets", true},
          {"raw_source_documents_stored", false},
          {"raw_prompts_stored", false},
          {"raw_model_outputs_stored", false},
          {"credentials_stored", false},
          {"human_decision_required_for_execution", true}}},
        {"migration_history", Json::array()},
    };
    (void)seal_evidence_integrity(doc);
    return doc;
}

// No file holds it: its verification time is none (0), so that every read of
// a ledger that does not exist gives the same document and digest.
Json new_evidence_ledger() { return new_evidence_ledger(0); }

std::expected<void, std::string> seal_evidence_integrity(Json& value) {
    if (!core::seal_integrity(value, /*normalize=*/false)) return fail("Document Evidence Ledger invalide.");
    return {};
}

std::expected<std::string, std::string> check_evidence_integrity(const Json& value, std::string_view label) {
    const Json* digest = core::json_at(value, "/integrity/digest");
    if (!core::json_is_hex_digest(digest)) return fail("Empreinte " + std::string(label) + " absente ou invalide.");
    if (!core::integrity_matches(value, /*normalize=*/false)) {
        return fail("Empreinte " + std::string(label) + " incoherente.");
    }
    return digest->get<std::string>();
}

bool entry_follows_policy(const Json& entry) {
    if (core::bool_at(entry, "/privacy/raw_source_stored") != false) return false;
    const Json* type = core::json_at(entry, "/event_type");
    const TypePolicy policy =
        policy_of(type != nullptr && type->is_string() ? type->get_ref<const std::string&>() : "");
    if (core::bool_at(entry, "/execution/started") != policy.expected ||
        core::bool_at(entry, "/validation/independent_run_verification") != policy.expected) {
        return false;
    }
    return policy.rules == nullptr || policy.rules(entry);
}

namespace {

// The verification count is the number of entries, and the last append's
// time the last entry's; a ledger without entries has no such time.
bool record_follows_entries(const Json& document, const Json& entries) {
    if (core::uint_at(document, "/verification/entries_verified") != entries.size()) return false;
    if (entries.empty()) return core::json_is_null(core::json_at(document, "/updated_at_ms"));
    const auto updated = core::uint_at(document, "/updated_at_ms");
    return updated && updated == core::uint_at(entries.back(), "/recorded_at_ms");
}

std::expected<void, std::string> verify_from(const Json& document, std::size_t from, std::optional<std::string> prev,
                                             bool seal_computed = true) {
    const Json* entries = core::json_at(document, "/entries");
    if (entries == nullptr || !entries->is_array()) return fail("Entrees Evidence Ledger absentes.");
    if (entries->size() > kLedgerMaxEntries) return fail("Evidence Ledger trop volumineux.");
    for (std::size_t index = from; index < entries->size(); ++index) {
        const Json& entry = (*entries)[index];
        const std::uint64_t n = index + 1;
        if (core::text_at(entry, "/schema") != kEntrySchema || core::uint_at(entry, "/sequence") != n) {
            return fail("Sequence Evidence Ledger invalide.");
        }
        const Json* previous = core::json_at(entry, "/previous_digest");
        const bool previous_is_text = previous != nullptr && previous->is_string();
        if (prev ? !previous_is_text || previous->get_ref<const std::string&>() != *prev : previous_is_text) {
            return fail("Chaine Evidence Ledger rompue.");
        }
        const Json* type = core::json_at(entry, "/event_type");
        if (type == nullptr || !type->is_string()) return fail("Type d'entree Evidence Ledger absent.");
        if (!entry_follows_policy(entry)) return fail("Entree Evidence Ledger non conforme a la politique locale.");
        auto digest = KVH_TRY(check_evidence_integrity(entry, "d'entree"));
        prev = std::move(digest);
    }
    const Json* head = core::json_at(document, "/head_digest");
    const bool head_is_text = head != nullptr && head->is_string();
    if (prev ? !head_is_text || head->get_ref<const std::string&>() != *prev : head_is_text) {
        return fail("Tete Evidence Ledger incoherente.");
    }
    if (core::bool_at(document, "/policy/raw_source_documents_stored") != false ||
        core::bool_at(document, "/policy/append_only_between_resets") != true) {
        return fail("Politique de confidentialite Evidence Ledger invalide.");
    }
    if (!seal_computed) {
        if (!core::json_is_hex_digest(core::json_at(document, "/integrity/digest"))) {
            return fail("Empreinte du Ledger absente ou invalide.");
        }
    } else {
        KVH_TRY(check_evidence_integrity(document, "du Ledger"));
    }
    // Every append sets the count and the time from its entry: a ledger cut
    // short and sealed again still tells the entries it held.
    if (!record_follows_entries(document, *entries)) return fail("Chaine Evidence Ledger rompue.");
    return {};
}

bool contract_members_hold(const Json& document) {
    const Json* history = core::json_at(document, "/migration_history");
    return core::text_at(document, "/schema") == kLedgerSchema && core::uint_at(document, "/storage_version") == 2u &&
           history != nullptr && history->is_array();
}

}  // namespace

std::expected<void, std::string> verify_evidence_ledger(const Json& document) {
    return verify_from(document, 0, std::nullopt);
}

std::expected<void, std::string> validate_evidence_ledger_contract(const Json& document) {
    if (!contract_members_hold(document)) return fail("Contrat Evidence Ledger invalide.");
    return verify_from(document, 0, std::nullopt);
}

std::expected<void, std::string> validate_evidence_ledger_tail(const Json& document, std::size_t from,
                                                               std::optional<std::string> previous_digest) {
    if (!contract_members_hold(document)) return fail("Contrat Evidence Ledger invalide.");
    return verify_from(document, from, std::move(previous_digest), /*seal_computed=*/false);
}

namespace {

// Why a ledger file was not read: nothing at its name, or the message.
struct LedgerReadFault {
    bool missing = false;
    std::string message;
};

std::expected<std::string, LedgerReadFault> ledger_bytes(std::expected<std::string, core::StoreError> bytes) {
    if (!bytes) {
        using Kind = core::StoreError::Kind;
        if (bytes.error().kind == Kind::too_large)
            return std::unexpected(LedgerReadFault{false, "Evidence Ledger local trop volumineux."});
        return std::unexpected(LedgerReadFault{bytes.error().kind == Kind::missing,
                                               "Impossible de lire Evidence Ledger: " + bytes.error().message});
    }
    return std::move(*bytes);
}

std::expected<std::string, LedgerReadFault> read_ledger_bytes(const core::Store& store, bool backup = false) {
    return ledger_bytes(backup ? store.read_backup(kLedgerMaxBytes) : store.read(kLedgerMaxBytes));
}

std::expected<ReadLedger, std::string> read_ledger_text(const std::string& bytes) {
    Json document;
    try {
        document = Json::parse(bytes);
    } catch (const Json::exception& e) {
        return fail("Evidence Ledger local corrompu: " + core::stored_file_fault(core::json_parse_error_text(e)));
    }
    const Json* schema = core::json_at(document, "/schema");
    if (schema == nullptr || !schema->is_string()) {
        return fail("Version Evidence Ledger absente. Le fichier local est conserve sans modification.");
    }
    const std::string& name = schema->get_ref<const std::string&>();
    if (name == kLedgerSchema) {
        KVH_TRY(validate_evidence_ledger_contract(document));
        return ReadLedger{std::move(document), false};
    }
    if (name == kLedgerSchemaV1) return migrate(std::move(document));
    // A schema id is named; any other text of the file is not repeated.
    const bool id_shaped = !name.empty() && name.size() <= 100 && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
    if (!id_shaped)
        return fail("Version Evidence Ledger non prise en charge. Le fichier local est conserve sans modification.");
    return fail("Version Evidence Ledger non prise en charge (" + name +
                "). Le fichier local est conserve sans modification.");
}

// The last ledger file this process read or wrote: its path, its exact bytes
// and the document they hold, verified. A read that finds the same bytes
// answers that document without parsing and verifying them again; every
// read takes the file's whole bytes under the ledger lock, so a save by
// another process is never answered from here. When the
// bytes are this process's own pretty text, `items` is the text of the
// entries inside the array's brackets, so that a save after an append writes
// only the new entries' text.
struct LedgerMemo {
    fs::path path;
    std::string bytes;
    Json document;
    std::optional<std::string> items;
    // Set while the document is handed over to an append: its entry count.
    std::optional<std::size_t> lent;
};

std::mutex& memo_mutex() {
    static std::mutex mutex;
    return mutex;
}

LedgerMemo& memo() {
    static LedgerMemo held;
    return held;
}

void forget_memo() {
    std::lock_guard lock(memo_mutex());
    memo() = LedgerMemo{};
}

// A document handed over and not saved back is the memo's no more.
void forget_lent() {
    std::lock_guard lock(memo_mutex());
    if (memo().lent) memo() = LedgerMemo{};
}

constexpr std::string_view kEntriesKey = "\n  \"entries\": [";
constexpr std::string_view kEntriesClose = "\n  ]";

// The entries' text inside the brackets of a two-space pretty text of a
// document, "" for an empty array. Top-level members start at indent 2 and
// a string's line breaks are escaped, so these markers are the array's own.
std::optional<std::string> entries_items(const std::string& text) {
    const std::size_t key = text.find(kEntriesKey);
    if (key == std::string::npos) return std::nullopt;
    const std::size_t open = key + kEntriesKey.size();
    if (text.compare(open, 1, "]") == 0) return std::string();
    const std::size_t close = text.find(kEntriesClose, open);
    if (close == std::string::npos || text.compare(open, 1, "\n") != 0) return std::nullopt;
    return text.substr(open + 1, close - open - 1);
}

// An entry's pretty text at the depth of the ledger's entries array.
void append_entry_text(std::string& out, const Json& entry) {
    const std::string text = entry.dump(2);
    out.reserve(out.size() + text.size() + text.size() / 8);
    out += "    ";
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
}

// The pretty text of `document`, whose entries begin with the `count` entries
// whose text is `items`: the members but the entries written afresh, the
// known entries' text copied, the new ones written. The same bytes as dump(2).
std::string spliced_text(const Json& document, std::size_t count, const std::string& items) {
    Json shell = Json::object();
    for (const auto& [key, value] : document.items()) {
        if (key != "entries") shell[key] = value;
    }
    shell["entries"] = Json::array();
    const std::string outer = shell.dump(2);
    const std::size_t slot = outer.find(kEntriesKey.substr(0, kEntriesKey.size() - 1));
    const std::size_t at_brackets = slot + kEntriesKey.size() - 1;
    const Json& entries = document["entries"];
    if (entries.empty()) return outer;
    std::string body = "[\n";
    body.reserve(items.size() + 4096 * (entries.size() - count) + 8);
    body += items;
    for (std::size_t index = count; index < entries.size(); ++index) {
        if (index > 0) body += ",\n";
        append_entry_text(body, entries[index]);
    }
    body += "\n  ]";
    std::string out;
    out.reserve(outer.size() + body.size());
    out.append(outer, 0, at_brackets);
    out += body;
    out.append(outer, at_brackets + 2);
    return out;
}

std::expected<void, std::string> write_ledger_text(const core::Store& store, const Json& document,
                                                   std::expected<std::string, std::string> text);

// The entries text of the document handed over for an append at `path`, and
// its entry count, once: the append adds entries after them and changes none.
std::optional<std::pair<std::size_t, std::string>> handed_over_entries(const fs::path& path, const Json& document) {
    std::lock_guard lock(memo_mutex());
    LedgerMemo& held = memo();
    if (!held.lent || !held.items || held.path != path) return std::nullopt;
    const Json* entries = core::json_at(document, "/entries");
    if (entries == nullptr || !entries->is_array() || entries->size() < *held.lent) return std::nullopt;
    return std::pair{*held.lent, *held.items};
}

}  // namespace

std::expected<std::string, std::string> serialize_evidence_ledger(const Json& document) {
    try {
        return document.dump(2);
    } catch (const Json::exception&) {
        return fail("Evidence Ledger non serialisable: " + std::string(kNotUtf8Text));
    }
}

std::expected<std::string, std::string> serialize_evidence_ledger_after(const Json& document, std::size_t count,
                                                                        const std::string& items) {
    const Json* entries = core::json_at(document, "/entries");
    if (!document.is_object() || entries == nullptr || !entries->is_array() || count > entries->size()) {
        return fail("Evidence Ledger non serialisable: entrees absentes");
    }
    try {
        return spliced_text(document, count, items);
    } catch (const Json::exception&) {
        return fail("Evidence Ledger non serialisable: " + std::string(kNotUtf8Text));
    }
}

namespace {

std::expected<void, std::string> save_in(const core::Store& store, const Json& document) {
    KVH_TRY(validate_evidence_ledger_contract(document));
    return write_ledger_text(store, document, serialize_evidence_ledger(document));
}

std::expected<void, std::string> write_appended_in(const core::Store& store, const Json& document) {
    const auto known = handed_over_entries(store.path(), document);
    return write_ledger_text(store, document,
                             known ? serialize_evidence_ledger_after(document, known->first, known->second)
                                   : serialize_evidence_ledger(document));
}

}  // namespace

std::expected<void, std::string> write_appended_evidence_ledger(const LedgerLockGuard& guard, const Json& document) {
    return write_appended_in(guard.store(), document);
}

namespace {

// The file replaced whole by core's writer: a reader, in this process or
// another, finds the former ledger or this one. What an interrupted save
// left goes once the new file is in place: the writer's own temporary files,
// and the temporary and backup companions of earlier versions' saves, whose
// backup would otherwise be restored over a later ledger.
std::expected<void, std::string> write_ledger_text(const core::Store& store, const Json& document,
                                                   std::expected<std::string, std::string> text) {
    const std::string body = KVH_TRY(std::move(text));
    forget_memo();
    if (body.size() > kLedgerMaxBytes) return fail("Evidence Ledger local trop volumineux.");
    KVH_TRY_PREFIXED("Ecriture temporaire Evidence Ledger impossible: ", store.replace(body));
    store.sweep();
    ::unlinkat(store.folder().fd(), companion_name(store.name(), ".json.tmp").c_str(), 0);
    store.drop_backup();
    std::lock_guard lock(memo_mutex());
    memo() = LedgerMemo{store.path(), body, document, entries_items(body), std::nullopt};
    return {};
}

}  // namespace

std::expected<void, std::string> store_evidence_ledger(const Json& document) {
    auto guard = KVH_TRY(lock_evidence_ledger());
    return save_in(guard.store(), document);
}

namespace {

// The document the memo holds for these bytes: a copy, or, for an append,
// the document itself, the memo keeping its entry count and text.
std::optional<Json> remembered(const fs::path& path, const std::string& bytes, bool hand_over) {
    std::lock_guard lock(memo_mutex());
    LedgerMemo& held = memo();
    if (held.lent || held.path != path || held.bytes != bytes) return std::nullopt;
    if (!hand_over) return held.document;
    held.lent = held.document["entries"].size();
    held.bytes.clear();
    return std::move(held.document);
}

// The store's ledger; nullopt when its load must write (a migration, a
// restore) and `may_write` is false.
std::expected<std::optional<Json>, std::string> load_in(const core::Store& store, bool hand_over, bool may_write) {
    const fs::path path = store.path();
    auto found = read_ledger_bytes(store);
    if (found) {
        std::string bytes = std::move(*found);
        forget_lent();
        if (auto held = remembered(path, bytes, hand_over)) return std::move(*held);
        auto read = read_ledger_text(bytes);
        if (!read) {
            forget_memo();
            return fail(read.error());
        }
        if (read->migrated) {
            if (!may_write) return std::nullopt;
            KVH_TRY(save_in(store, read->document));
            return std::move(read->document);
        }
        // An append saves what it makes of the document, which the memo then holds.
        if (hand_over) return std::move(read->document);
        LedgerMemo fresh{path, std::move(bytes), read->document, std::nullopt, std::nullopt};
        {
            std::lock_guard lock(memo_mutex());
            std::swap(memo(), fresh);
        }
        return std::move(read->document);
    }
    if (!found.error().missing) return fail(std::move(found.error().message));
    // A save of an earlier version stopped between its renames left only the
    // backup.
    auto kept = read_ledger_bytes(store, true);
    if (!kept) {
        if (kept.error().missing) return new_evidence_ledger();
        return fail(std::move(kept.error().message));
    }
    auto read = KVH_TRY(read_ledger_text(*kept));
    if (!may_write) return std::nullopt;
    KVH_TRY_PREFIXED("Restauration Evidence Ledger impossible: ", store.restore_backup());
    if (read.migrated) {
        KVH_TRY(save_in(store, read.document));
    }
    return std::move(read.document);
}

}  // namespace

std::expected<Json, std::string> load_evidence_ledger_for_append(const LedgerLockGuard& guard) {
    return std::move(*KVH_TRY(load_in(guard.store(), true, true)));
}

std::expected<Json, std::string> load_evidence_ledger() {
    {
        // Read under a shared lock, which a read-only data folder grants.
        auto guard = KVH_TRY(lock_evidence_ledger(core::LockUse::read));
        if (auto read = KVH_TRY(load_in(guard.store(), false, false))) return std::move(*read);
    }
    // A migration or a restore writes: under the lock of a change.
    auto guard = KVH_TRY(lock_evidence_ledger());
    return std::move(*KVH_TRY(load_in(guard.store(), false, true)));
}

}  // namespace korvanta::ledger
