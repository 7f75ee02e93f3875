/*
 * Keeps the local registry: one sealed JSON file with the current pseudonym, the exports and the
 * revocations. A change runs in a fixed order: take_parlavel_turn, hold_parlavel_registry,
 * open_parlavel_registry, edits in memory, then save_parlavel_registry. Opening restores a backup,
 * creates a registry or renews an expired pseudonym as needed. Content read from the file or its
 * backup and content about to be saved pass the same check, which compares each export with its
 * contribution document and its receipts.
 */
#include "contributions/registry.hpp"

#include <optional>

#include "contributions/contribution_document.hpp"
#include "contributions/receipts.hpp"
#include "core/app_paths.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::contributions {

using nlohmann::json;

// The name depends on the id alone and is compared with the one stored in each export entry. A
// change of prefix or suffix would make existing registries fail their check.
std::string contribution_export_filename(std::string_view id) {
    return std::string(kContributionFilePrefix) + std::string(id) + ".json";
}

// Revoked entries store this name as revocation_filename, so the same caution applies to changing
// it.
std::string revocation_filename(std::string_view id) {
    return std::string(kRevocationFilePrefix) + std::string(id) + ".json";
}

// Makes a fresh pseudonym with its validity period. It is random and takes nothing from the
// previous one or from the machine.
json new_parlavel_pseudonym(core::u128 now_ms) {
    const std::uint64_t issued = core::to_json_u64(now_ms);
    // The comparison is arranged so that it cannot overflow itself. If the sum would pass
    // UINT64_MAX, the expiry stays at that maximum; a wrapped sum would be a small number and look
    // long expired.
    const std::uint64_t expires =
        issued > UINT64_MAX - kPseudonymLifetimeMs ? UINT64_MAX : issued + kPseudonymLifetimeMs;
    return json{{"value", "anon-" + random_hex_token(12)},
                {"issued_at_ms", issued},
                {"expires_at_ms", expires},
                {"rotation_days", kRotationDays}};
}

// 29 characters are the 5 of "anon-" and 24 hexadecimal digits, so the token length used in
// new_parlavel_pseudonym and this number must change together.
bool check_parlavel_pseudonym_value(std::string_view text) {
    return text.size() == 29 && text.starts_with("anon-") && is_hex_text(text.substr(5));
}

namespace {

using Check = std::expected<void, std::string>;

Check fail(const char* message) { return std::unexpected(std::string(message)); }

// The rules that need several members at once. Precondition: both pseudonym dates are readable and
// both lists are arrays, because the dates are dereferenced and the lists indexed without another
// test. check_parlavel_registry makes sure of that before it calls.
bool registry_values_hold(const json& r) {
    const json& p = r["pseudonym"];
    const auto value = core::json_text(core::json_member(p, "value"));
    const auto issued = core::uint_at(p, "/issued_at_ms");
    const auto expires = core::uint_at(p, "/expires_at_ms");
    return core::json_is_text(core::json_member(r, "contract_version"), kContractVersion) && value &&
           check_parlavel_pseudonym_value(*value) &&
           core::uint_at(p, "/rotation_days") == std::optional<std::uint64_t>(kRotationDays) && *expires > *issued &&
           r["exports"].size() <= kRegistryMaxEntries && r["revocations"].size() <= kRegistryMaxEntries;
}

}  // namespace

// Goes from the seal to the structure, then to the shared values and last to the single entries.
// One bad export or revocation refuses the whole registry.
Check check_parlavel_registry(const json& r) {
    KVH_TRY(check_contribution_integrity(r, kRegistrySchema, "du registre local"));
    const json* pseudonym = core::json_member(r, "pseudonym");
    if (pseudonym == nullptr) return fail("Pseudonyme Parlavel absent.");
    if (!core::uint_at(*pseudonym, "/issued_at_ms")) return fail("Date du pseudonyme Parlavel absente.");
    if (!core::uint_at(*pseudonym, "/expires_at_ms")) return fail("Expiration du pseudonyme Parlavel absente.");
    const json* exports = core::json_member(r, "exports");
    if (exports == nullptr || !exports->is_array()) return fail("Exports Parlavel invalides.");
    const json* revocations = core::json_member(r, "revocations");
    if (revocations == nullptr || !revocations->is_array()) return fail("Revocations Parlavel invalides.");
    if (!registry_values_hold(r)) return fail("Registre Parlavel invalide.");
    for (const json& entry : *exports) {
        KVH_TRY(check_registry_export_entry(entry));
    }
    for (const json& document : *revocations) {
        KVH_TRY(check_registry_revocation(document));
    }
    return {};
}

// Checks one export by itself: its fields, the embedded contribution, the export receipt, the
// server state and the local revocation. Later steps rely on earlier ones, for instance on the
// hashes being texts, so the order matters.
Check check_registry_export_entry(const json& e) {
    const auto id = core::json_text(core::json_member(e, "contribution_id"));
    if (!id || !is_contribution_id(*id)) return fail("Identifiant d'export Parlavel invalide.");
    const json* observation = core::json_member(e, "observation_sha256");
    if (observation == nullptr || !core::json_is_hex_digest(observation))
        return fail("Empreinte d'observation exportee invalide.");
    const json* document = core::json_member(e, "document_sha256");
    if (document == nullptr || !core::json_is_hex_digest(document))
        return fail("Empreinte de contribution exportee invalide.");
    const auto destination = core::json_text(core::json_member(e, "destination"));
    if (!destination) return fail("Destination d'export Parlavel absente.");
    // Trimming serves the comparison with the two allowed names and nothing else. The receipt is
    // compared with the stored text as it stands, so " downloads" passes here but needs the same
    // leading space in its receipt.
    const std::string_view trimmed = core::trim_unicode_white_space(*destination);
    if (trimmed != "app_data" && trimmed != "downloads") return fail("Destination Parlavel non autorisee.");
    const auto filename = core::json_text(core::json_member(e, "filename"));
    if (!filename) return fail("Nom d'export Parlavel absent.");
    const json* deleted = core::json_member(e, "file_deleted");
    // The stored name must be the one derived from the id, which keeps an entry from pointing at
    // some other file.
    if (*filename != contribution_export_filename(*id) || !core::uint_at(e, "/exported_at_ms") || deleted == nullptr ||
        !deleted->is_boolean())
        return fail("Metadonnees d'export Parlavel invalides.");
    const json* contribution = core::json_member(e, "contribution");
    if (contribution == nullptr) return fail("Contribution absente du registre Parlavel.");
    auto digest = KVH_TRY(check_contribution_document(*contribution));
    // Both values passed the hexadecimal test above, so they are strings and get_ref does not
    // throw.
    const std::string& observation_text = observation->get_ref<const std::string&>();
    const std::string& document_text = document->get_ref<const std::string&>();
    // Three ties between the entry and its document: the digest that the document check returns,
    // the contribution id, and the observation hash in the proof block. The pointer is looked up
    // with contains first, because at would throw on a missing path.
    if (digest != document_text || core::json_text(core::json_member(*contribution, "contribution_id")) != *id ||
        !core::json_is_text(contribution->contains(json::json_pointer("/proof/observation_sha256"))
                                ? &contribution->at(json::json_pointer("/proof/observation_sha256"))
                                : nullptr,
                            observation_text))
        return fail("Contribution detachee de son enregistrement local.");
    const json* export_receipt = core::json_member(e, "export_receipt");
    if (export_receipt == nullptr) return fail("Recu d'export Parlavel absent.");
    KVH_TRY(check_registry_receipt_binding(*export_receipt, "export", *id, observation_text, document_text,
                                           *destination, *filename));

    // Three server states are allowed: no submission and no other server member present, a
    // submission with its receipt and date, or a submission that is also revoked with its own
    // receipt and date. The flag marks the middle one for the test of the local revocation.
    bool submitted_not_revoked = false;
    if (!core::json_is_present(core::json_member(e, "server_submission_receipt"))) {
        if (core::json_is_present(core::json_member(e, "server_revocation_receipt")) ||
            core::json_is_present(core::json_member(e, "server_submitted_at_ms")) ||
            core::json_is_present(core::json_member(e, "server_revoked_at_ms")))
            return fail("Etat serveur Parlavel incomplet.");
    } else {
        const json& s = e["server_submission_receipt"];
        KVH_TRY(check_server_submission_receipt(s, *id, observation_text, document_text));
        // The receipt check has shown that its date is there, so an entry without a date fails as
        // well: 1000 against 999 is refused, and so is 1000 against nothing.
        if (core::uint_at(s, "/accepted_at_ms") != core::uint_at(e, "/server_submitted_at_ms"))
            return fail("Date de soumission serveur incoherente.");
        if (core::json_is_present(core::json_member(e, "server_revocation_receipt"))) {
            const json& r = e["server_revocation_receipt"];
            KVH_TRY(check_server_revocation_receipt(r, *id, observation_text, document_text));
            // The same rule as for the submission date; record_server_revocation meets it by
            // copying the date from the receipt.
            if (core::uint_at(r, "/revoked_at_ms") != core::uint_at(e, "/server_revoked_at_ms"))
                return fail("Date de revocation serveur incoherente.");
        } else {
            if (core::json_is_present(core::json_member(e, "server_revoked_at_ms")))
                return fail("Revocation serveur sans recu.");
            submitted_not_revoked = true;
        }
    }

    if (core::json_is_present(core::json_member(e, "revoked_at_ms"))) {
        // Order of withdrawal: as long as the service holds an unrevoked submission, the export
        // may not be marked as revoked locally. The server revocation has to be recorded first.
        if (submitted_not_revoked)
            return fail("Un export soumis au serveur doit etre revoque a distance avant retrait local.");
        if (!core::uint_at(e, "/revoked_at_ms") ||
            core::json_text(core::json_member(e, "revocation_filename")) != revocation_filename(*id))
            return fail("Metadonnees de revocation Parlavel invalides.");
        const json* revocation_receipt = core::json_member(e, "revocation_receipt");
        if (revocation_receipt == nullptr) return fail("Recu de revocation Parlavel absent.");
        // A revoked entry ends here, so its file_deleted may be true or false. The rule below
        // concerns active exports.
        return check_registry_receipt_binding(*revocation_receipt, "revoke", *id, observation_text, document_text,
                                              *destination, *filename);
    }
    // Without a local revocation the file counts as still present, so a true flag would contradict
    // the entry.
    if (!core::json_is_false(deleted)) return fail("Un export actif ne peut pas etre marque supprime.");
    return {};
}

// Checks a stored revocation document on its own. It is not compared with the export entry of the
// same contribution.
Check check_registry_revocation(const json& d) {
    KVH_TRY(check_contribution_integrity(d, kRevocationSchema, "de revocation"));
    const auto id = core::json_text(core::json_member(d, "contribution_id"));
    const json* observation = core::json_member(d, "observation_sha256");
    const json* document = core::json_member(d, "document_sha256");
    if (!core::json_is_text(core::json_member(d, "contract_version"), kContractVersion) || !id ||
        !is_contribution_id(*id) || observation == nullptr || !core::json_is_hex_digest(observation) ||
        document == nullptr || !core::json_is_hex_digest(document) || !core::uint_at(d, "/revoked_at_ms") ||
        !core::json_is_text(core::json_member(d, "reason"), "local_owner_request") ||
        !core::json_is_false(core::json_member(d, "network_sent")))
        return fail("Revocation Parlavel non conforme.");
    return {};
}

// Ties a valid local receipt to one entry. Beside the id and hashes, the action must fit, so an
// export receipt cannot stand in for the revocation receipt, and the destination and file name
// must equal those of the entry.
Check check_registry_receipt_binding(const json& receipt, std::string_view action, std::string_view id,
                                     std::string_view observation, std::string_view document,
                                     std::string_view destination, std::string_view filename) {
    KVH_TRY(validate_parlavel_receipt(receipt));
    const json* file = core::json_member(receipt, "file");
    const bool bound = core::json_is_text(core::json_member(receipt, "action"), action) &&
                       core::json_is_text(core::json_member(receipt, "contribution_id"), id) &&
                       core::json_is_text(core::json_member(receipt, "observation_sha256"), observation) &&
                       core::json_is_text(core::json_member(receipt, "document_sha256"), document) && file != nullptr &&
                       core::json_is_text(core::json_member(*file, "destination"), destination) &&
                       core::json_is_text(core::json_member(*file, "filename"), filename);
    if (!bound) return fail("Recu Parlavel detache de son export.");
    return {};
}

// Searches from the back and so returns the last matching entry that has no local revocation. A
// server revocation alone does not exclude an entry. The pointer leads into the given registry and
// is null when nothing matches or there is no list.
const json* find_active_export(const json& registry, std::string_view observation_sha256) {
    const json* exports = core::json_member(registry, "exports");
    if (exports == nullptr || !exports->is_array()) return nullptr;
    for (auto it = exports->rbegin(); it != exports->rend(); ++it) {
        if (core::json_is_text(core::json_member(*it, "observation_sha256"), observation_sha256) &&
            !core::json_is_present(core::json_member(*it, "revoked_at_ms")))
            return &*it;
    }
    return nullptr;
}

json* registry_list(json& registry, std::string_view key) {
    if (!registry.is_object()) return nullptr;
    // A lookup with find leaves the registry as it is, whereas the index operator of a mutable
    // object would insert a null under a missing key.
    const auto found = registry.find(key);
    return found != registry.end() && found->is_array() ? &*found : nullptr;
}

// Id and digest must both match, so a known id with the hash of another document finds nothing.
// Entries that were revoked are found too; callers have to look at the state themselves.
json* find_export_record(json& registry, std::string_view contribution_id, std::string_view document_sha256) {
    json* exports = registry_list(registry, "exports");
    if (exports == nullptr) return nullptr;
    for (auto it = exports->rbegin(); it != exports->rend(); ++it) {
        if (core::json_is_text(core::json_member(*it, "contribution_id"), contribution_id) &&
            core::json_is_text(core::json_member(*it, "document_sha256"), document_sha256))
            return &*it;
    }
    return nullptr;
}

// ---- Storage ----

namespace {

namespace fs = std::filesystem;

// The words of a refused read of the registry or of its backup.
struct ReadTexts {
    // Used for read failures other than a missing file or one over the size limit. These texts
    // open the message, and the store's own reason follows.
    const char* unreadable;
    const char* too_large;
    const char* not_json;
};
constexpr ReadTexts kRegistryTexts{"Lecture du registre Parlavel impossible.", "Registre Parlavel trop volumineux.",
                                   "Registre Parlavel illisible."};
constexpr ReadTexts kBackupTexts{"Lecture de la sauvegarde Parlavel impossible.",
                                 "Sauvegarde Parlavel trop volumineuse.", "Sauvegarde Parlavel illisible."};

constexpr std::string_view kLockUnavailable = "Verrou Parlavel indisponible.";

// The checked registry in the store's file, or in its backup; nothing when
// no file is there.
std::expected<std::optional<json>, std::string> read_registry_file(const core::Store& store, const ReadTexts& texts,
                                                                   bool backup = false) {
    const fs::path path = backup ? store.folder() / store.backup_name() : store.path();
    // Both reads have the limit that save_parlavel_registry applies before writing, so a file it
    // wrote can be read back.
    auto bytes = backup ? store.read_backup(kRegistryMaxBytes) : store.read(kRegistryMaxBytes);
    if (!bytes) {
        // A missing file is an empty result rather than an error, which lets the caller go on to
        // the backup or to a new registry. Other failures stop the load, so a file that cannot be
        // read is not replaced by an empty registry.
        if (bytes.error().kind == core::StoreError::Kind::missing) return std::nullopt;
        const bool over = bytes.error().kind == core::StoreError::Kind::too_large;
        return std::unexpected(core::with_reason(over ? texts.too_large : texts.unreadable, bytes.error().message));
    }
    auto parsed = core::parse_json_value(*bytes);
    if (!parsed)
        return std::unexpected(core::with_reason(texts.not_json, core::quoted_file_name(path) +
                                                                     " n'est pas du JSON valide (" +
                                                                     core::stored_file_fault(parsed.error()) + ")"));
    // Valid JSON is not enough: a registry whose seal or entries do not hold is refused here,
    // before any caller sees it.
    KVH_TRY(check_parlavel_registry(*parsed));
    return std::move(*parsed);
}

// Builds an empty sealed registry in memory. Nothing reaches the disk until the caller saves it,
// and load_parlavel_registry reports it as changed for that reason.
std::expected<json, std::string> new_registry(core::u128 now_ms) {
    json registry{{"schema", kRegistrySchema},
                  {"contract_version", kContractVersion},
                  {"pseudonym", new_parlavel_pseudonym(now_ms)},
                  {"exports", json::array()},
                  {"revocations", json::array()},
                  {"updated_at_ms", core::to_json_u64(now_ms)}};
    KVH_TRY(seal_contribution_integrity(registry));
    return registry;
}

void keep_last(json& registry, const char* key) {
    json* list = registry_list(registry, key);
    if (list == nullptr || list->size() <= kRegistryMaxEntries) return;
    // Entries go from the front and the last ones stay. A list three longer than the limit loses
    // its first three; at or below the limit nothing is touched.
    list->erase(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(list->size() - kRegistryMaxEntries));
}

// The store lock's refusal after the Parlavel words: a refused lock file
// by its reason alone, since its first sentence says what they say.
std::string lock_refusal(const core::StoreError& fault) {
    if (fault.kind == core::StoreError::Kind::lock_refused && !fault.reason.empty())
        return core::with_reason(kLockUnavailable, fault.reason);
    return std::string(kLockUnavailable) + " " + fault.message;
}

}  // namespace

std::expected<fs::path, std::string> parlavel_registry_dir() {
    const fs::path dir = core::app_data_dir();
    // An empty folder path is refused, since joining the folder name to it would give a path
    // relative to the current directory.
    if (dir.empty()) return std::unexpected(std::string("Dossier Korvanta indisponible."));
    return dir / kParlavelFolderName;
}

std::expected<core::OpenFolder, std::string> open_parlavel_folder() {
    const fs::path dir = KVH_TRY(parlavel_registry_dir());
    auto folder = core::open_folder(dir);
    if (!folder) return std::unexpected(core::with_reason("Creation du dossier Parlavel impossible.", folder.error()));
    return folder;
}

// Gives a valid registry with an unexpired pseudonym, plus a flag that says whether it differs
// from the file. It may restore the backup on disk, so the store must be held with the change
// lock, not the shared one.
std::expected<LoadedRegistry, std::string> load_parlavel_registry(const core::Store& store, core::u128 now_ms) {
    auto registry = KVH_TRY(read_registry_file(store, kRegistryTexts));
    if (!registry) {
        // A save that crashed between its two renames left only the backup.
        registry = KVH_TRY(read_registry_file(store, kBackupTexts, true));
        if (!registry) {
            auto created = KVH_TRY(new_registry(now_ms));
            return LoadedRegistry{std::move(created), true};
        }
        // The backup is put back as the registry file before it is used. That is why a restored
        // registry whose pseudonym still holds is reported as unchanged.
        if (auto restored = store.restore_backup(); !restored)
            return std::unexpected(
                core::with_reason("Restauration du registre Parlavel impossible.", restored.error().message));
    }
    const auto expires = core::uint_at(*registry, "/pseudonym/expires_at_ms");
    // The expiry instant itself counts as expired: with an expiry of 1000, the pseudonym is kept
    // at 999 and renewed at 1000. The cast widens the stored 64-bit value to the type of the
    // clock.
    if (expires && static_cast<core::u128>(*expires) > now_ms) return LoadedRegistry{std::move(*registry), false};
    (*registry)["pseudonym"] = new_parlavel_pseudonym(now_ms);
    (*registry)["updated_at_ms"] = core::to_json_u64(now_ms);
    // The new pseudonym and date no longer match the old seal, and without a new one the next
    // integrity check would refuse the registry.
    KVH_TRY(seal_contribution_integrity(*registry));
    return LoadedRegistry{std::move(*registry), true};
}

// Works on the caller's object: after the call it is shortened, dated and sealed, as in the file.
// A failure before the replacement leaves the file as it was, but the object may already have
// changed.
std::expected<void, std::string> save_parlavel_registry(const core::Store& store, json& registry, core::u128 now_ms) {
    // Shortening comes before the check, which refuses lists over the limit. Otherwise the entry
    // that exceeds the limit would make the save fail.
    keep_last(registry, "exports");
    keep_last(registry, "revocations");
    if (registry.is_object()) registry["updated_at_ms"] = core::to_json_u64(now_ms);
    // Sealed after the date is set, since the date belongs to the sealed content, and before the
    // check, which starts with the seal.
    KVH_TRY(seal_contribution_integrity(registry));
    KVH_TRY(check_parlavel_registry(registry));
    auto text = pretty_json(registry);
    if (!text) return std::unexpected(std::string("Serialisation du registre Parlavel impossible."));
    // A larger file would be refused by the next read, so the limit is applied while the previous
    // file is still in place.
    if (text->size() > kRegistryMaxBytes) return std::unexpected(std::string("Registre Parlavel trop volumineux."));
    // A unique temporary file, synced, renamed over the registry: the file is
    // whole at every instant, so no backup needs to stand in for it.
    KVH_TRY_PREFIXED("Finalisation du registre Parlavel impossible: ", store.replace(*text));
    // Left by a crash of an earlier save: the registry just written supersedes it.
    store.drop_backup();
    store.sweep();
    return {};
}

std::expected<core::StoreGuard, std::string> take_parlavel_turn(core::StoreMutex& mutex) {
    return core::StoreGuard::take(mutex, kLockUnavailable);
}

// The second lock of the fixed order; passing the guard shows that the turn was taken first. The
// returned store carries the lock, so the caller keeps it until the change is finished.
std::expected<core::Store, std::string> hold_parlavel_registry(core::StoreGuard& turn) {
    auto store = core::Store::in(KVH_TRY(open_parlavel_folder()), kRegistryFileName);
    if (auto locked = store.lock_in(turn); !locked) return std::unexpected(lock_refusal(locked.error()));
    return store;
}

// Loads and, if that created a registry or renewed the pseudonym, saves at once. The caller thus
// starts from a registry whose pseudonym is already on disk, even if its own change is refused
// later.
std::expected<json, std::string> open_parlavel_registry(const core::Store& store, core::u128 now_ms) {
    auto loaded = KVH_TRY(load_parlavel_registry(store, now_ms));
    if (loaded.changed) {
        KVH_TRY(save_parlavel_registry(store, loaded.registry, now_ms));
    }
    return std::move(loaded.registry);
}

// Returns a registry for reading and falls back to the writing path when there is none or its
// pseudonym has expired. A damaged file is returned as an error from the first read, without a
// second try.
std::expected<json, std::string> read_parlavel_registry(core::StoreGuard& turn, core::u128 now_ms) {
    {
        // A whole registry whose pseudonym holds is read under a shared
        // lock, which a read-only data folder grants.
        const auto store = core::Store::in(KVH_TRY(open_parlavel_folder()), kRegistryFileName);
        if (auto locked = store.lock_in(turn, core::LockUse::read); !locked)
            return std::unexpected(lock_refusal(locked.error()));
        auto registry = KVH_TRY(read_registry_file(store, kRegistryTexts));
        // With no file there is no expiry, so this case takes the same way as an expired
        // pseudonym.
        const auto expires = registry ? core::uint_at(*registry, "/pseudonym/expires_at_ms") : std::nullopt;
        if (expires && static_cast<core::u128>(*expires) > now_ms) return std::move(*registry);
    }
    // Any other load writes: the shared lock gives way to the change's.
    const auto store = KVH_TRY(hold_parlavel_registry(turn));
    return open_parlavel_registry(store, now_ms);
}

}  // namespace korvanta::contributions
