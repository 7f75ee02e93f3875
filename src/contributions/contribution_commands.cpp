/*
 * Takes a benchmark contribution from preview to a local file and, on request, to a local
 * revocation, answering in JSON. Preparation stores a PendingPreview in state.previews, approval
 * opens a limited time window, and export uses up that approval, writes the file and appends a
 * record to the registry. Revocation works from that registry record, not from the preview. The
 * turn on state.mutex is taken before previews are touched, and the registry store is held after
 * it. The two wrappers add the evidence ledger's outcome once the inner function has returned.
 * Server members of a record start as null here and are otherwise only read.
 */
#include "contributions/contribution_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "contributions/contribution_document.hpp"
#include "contributions/contribution_preview.hpp"
#include "contributions/receipts.hpp"
#include "contributions/registry.hpp"
#include "core/app_paths.hpp"
#include "core/atomic_file.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/folder_write.hpp"
#include "core/json_records.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"

namespace korvanta::contributions {

namespace {

// Guards g_downloads_override alone; previews and the registry are covered by the turn on
// state.mutex.
std::mutex g_downloads_mutex;
// While empty, the platform's downloads folder is used.
std::optional<std::filesystem::path> g_downloads_override;

JsonResult failure(std::string message) { return std::unexpected(std::move(message)); }

// An unset time becomes an explicit null, so the key stays in the answer whatever state the
// preview is in.
Json time_or_null(const std::optional<core::u128>& value) {
    return value ? Json(core::to_json_u64(*value)) : Json(nullptr);
}

// The order of the tests matters. An exported preview stays "exported" however late it is, then
// the preview's own lifetime is checked, then the approval's. With expires_at_ms 1000 and an
// approval ending at 600, now 500 gives "approved" and now 600 gives "expired", since both limits
// are exclusive. An approved preview without an approval end also reads as expired.
std::string state_name(const PendingPreview& p, core::u128 now) {
    if (p.status == PreviewStatus::exported) return "exported";
    if (now >= p.expires_at_ms) return "expired";
    if (p.status == PreviewStatus::approved)
        return p.approval_expires_at_ms && now < *p.approval_expires_at_ms ? "approved" : "expired";
    return "awaiting_human";
}

// Used both to build the path in parlavel_export_dir and to open the child folder in
// open_parlavel_export_folder; the two must agree, or revocation would look for an export in
// another place than the one it was written to.
constexpr std::string_view kExportsFolderName = "exports";
constexpr std::string_view kRevocationsFolderName = "revocations";

// Whether anything, a link included, is at `name` in the folder.
bool entry_present(const core::OpenFolder& folder, std::string_view name) {
    // The name is copied into a std::string because a string_view need not end in a null byte.
    // AT_SYMLINK_NOFOLLOW makes a link count as present even when its target is gone.
    struct stat st {};
    return ::fstatat(folder.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the file `name` of the folder; why not, naming it, when it could not.
std::optional<std::string> remove_file(const core::OpenFolder& folder, std::string_view name) {
    // A file that is already gone counts as removed, since its absence is what callers want. If
    // the name is a link, unlinkat removes the link and not its target; flag 0 means it does not
    // remove a directory.
    if (::unlinkat(folder.fd(), std::string(name).c_str(), 0) != 0 && errno != ENOENT)
        return core::file_fault_text(folder / name, errno);
    return std::nullopt;
}

std::unexpected<std::string> export_folder_refused(std::string_view reason) {
    return std::unexpected(core::with_reason("Creation du dossier export Parlavel impossible.", reason));
}

// The export folder of a destination when something is at its path; nothing
// is made.
std::expected<std::optional<core::OpenFolder>, std::string> export_folder_if_any(const core::OpenFolder& parlavel,
                                                                               std::string_view destination) {
    const std::filesystem::path dir = KVH_TRY(parlavel_export_dir(destination));
    std::error_code ec;
    // symlink_status looks at the path itself, so a dangling link counts as something there and
    // goes on to the open below. An absent folder gives an empty optional, which revocation takes
    // as "no file to delete" and not as an error.
    if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return std::nullopt;
    auto folder = KVH_TRY(open_parlavel_export_folder(parlavel, destination, core::FolderMode::existing));
    return folder;
}

Json privacy_not_sent() { return Json{{"network_sent", false}}; }

// A successful answer with the ledger's outcome on its receipt as its
// `ledger` member; `no_receipt` answers for one whose receipt is absent or null.
template <class F>
JsonResult with_ledger_status(EvidenceRecorder& recorder, JsonResult answer, F&& no_receipt) {
    // A failed action leaves here with its own error, so the ledger is not called for an export or
    // revocation that did not happen.
    Json value = KVH_TRY(std::move(answer));
    const Json* receipt = core::json_member(value, "receipt");
    if (receipt == nullptr || receipt->is_null()) return no_receipt(value);
    // A ledger failure is reported inside the answer and does not turn it into an error: the file
    // and registry changes are already done by now, and an error would suggest that they were not.
    value["ledger"] = ledger_status(recorder, *receipt);
    return value;
}

}  // namespace

// Passing an empty optional removes the override and brings back the platform's folder.
void set_parlavel_downloads_folder_override(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(g_downloads_mutex);
    g_downloads_override = std::move(folder);
}

std::filesystem::path parlavel_downloads_folder() {
    {
        // The inner block returns a copy made under the lock and frees the lock before the
        // platform is asked.
        std::lock_guard lock(g_downloads_mutex);
        if (g_downloads_override) return *g_downloads_override;
    }
    return platform::downloads_root();
}

// The state is worked out from now at each call and is not stored, so the same preview can read
// "awaiting_human" in one answer and "expired" in a later one. get_parlavel_status sorts on the
// created_at_ms written here, so that key must stay.
Json contribution_preview_state(const PendingPreview& p, core::u128 now) {
    return Json{{"request_id", p.request_id},
                {"state", state_name(p, now)},
                {"contribution_id", p.contribution_id},
                {"document_sha256", p.document_sha256},
                {"observation_sha256", p.observation_sha256},
                {"plan_sha256", p.plan_sha256},
                {"destination", p.destination},
                {"created_at_ms", core::to_json_u64(p.created_at_ms)},
                {"expires_at_ms", core::to_json_u64(p.expires_at_ms)},
                {"approved_at_ms", time_or_null(p.approved_at_ms)},
                {"approval_expires_at_ms", time_or_null(p.approval_expires_at_ms)},
                {"contribution", p.contribution}};
}

// Works in two passes, first by time and then by number. Exported previews are spared by the first
// pass but still count towards kMaxPreviews, so the second can drop them. Callers hold the turn,
// because the map is changed in place.
void prune_contribution_previews(std::unordered_map<std::string, PendingPreview>& previews, core::u128 now) {
    std::erase_if(previews, [now](const auto& item) {
        const PendingPreview& p = item.second;
        if (p.status == PreviewStatus::exported) return false;
        if (now >= p.expires_at_ms) return true;
        // An approved preview can go before its own lifetime ends, as soon as its approval has run
        // out; it cannot be approved again, so keeping it would serve nothing.
        return p.status == PreviewStatus::approved &&
               (!p.approval_expires_at_ms || now >= *p.approval_expires_at_ms);
    });
    if (previews.size() <= kMaxPreviews) return;
    // Pairs compare by time and then by id, which makes the choice definite when two previews were
    // created in the same millisecond.
    std::vector<std::pair<core::u128, std::string>> by_age;
    for (const auto& [id, p] : previews) by_age.emplace_back(p.created_at_ms, id);
    std::ranges::sort(by_age);
    // Erases the oldest surplus. With a cap of 3 and five previews, i takes 0 and 1, leaving the
    // three newest. Adding the cap to i, instead of subtracting it from the size, avoids unsigned
    // wrap-around.
    for (std::size_t i = 0; i + kMaxPreviews < by_age.size(); ++i) previews.erase(by_age[i].second);
}

// Only two destination words are accepted, and the caller's text never becomes part of the path.
// The match is exact, which is why preparation trims the destination first.
std::expected<std::filesystem::path, std::string> parlavel_export_dir(std::string_view destination) {
    if (destination == "app_data") {
        auto dir = KVH_TRY(parlavel_registry_dir());
        return dir / kExportsFolderName;
    }
    if (destination == "downloads") {
        const std::filesystem::path downloads = parlavel_downloads_folder();
        // Without this check an empty base would yield a relative path, and the export would land
        // under the process's current directory.
        if (downloads.empty()) return std::unexpected(std::string("Dossier Telechargements indisponible."));
        return downloads / kDownloadsSubfolder;
    }
    return std::unexpected(std::string("Destination Parlavel non autorisee."));
}

std::expected<core::OpenFolder, std::string> open_parlavel_export_folder(const core::OpenFolder& parlavel,
                                                                         std::string_view destination,
                                                                         core::FolderMode mode) {
    // The exports folder is opened as a child of the registry folder the caller already holds, not
    // by looking up its full path again. Downloads lies outside that folder and is opened by path
    // below.
    if (destination == "app_data") {
        auto folder = core::open_child_folder(parlavel, kExportsFolderName, mode);
        if (!folder) return export_folder_refused(folder.error());
        return folder;
    }
    const std::filesystem::path dir = KVH_TRY(parlavel_export_dir(destination));
    auto folder = core::open_folder(dir, mode);
    if (!folder) return export_folder_refused(folder.error());
    return folder;
}

std::expected<std::uint64_t, std::string> write_parlavel_file(const core::OpenFolder& folder, std::string_view name,
                                                              const Json& document) {
    // The text is produced before the folder is touched, so a document that cannot be serialized
    // leaves nothing behind.
    auto text = pretty_json(document);
    if (!text) return std::unexpected(std::string("Export Parlavel illisible."));
    // What exports killed while writing left in this folder of ours: their
    // names never come again.
    core::remove_every_stale_temp_file_in(folder);
    // A name already in use is a refusal, not an overwrite, and has its own message; other
    // failures carry the underlying reason.
    if (auto placed = core::place_new_file_in(folder, name, *text, 0644); !placed) {
        if (placed.error().exists) return std::unexpected(std::string("Un fichier Parlavel portant ce nom existe deja."));
        return std::unexpected("Finalisation de l'export Parlavel impossible: " + placed.error().message);
    }
    // Counts the bytes of the pretty-printed text placed on disk; the export answer passes it on
    // as bytes_written.
    return text->size();
}

std::expected<std::uint64_t, std::string> write_parlavel_file(const std::filesystem::path& target,
                                                              const Json& document) {
    const std::filesystem::path dir = target.parent_path();
    // A bare name such as "a.json" has an empty parent and is refused, whereas "out/a.json" gives
    // "out".
    if (dir.empty()) return std::unexpected(std::string("Dossier export Parlavel absent."));
    auto folder = core::open_folder(dir);
    if (!folder) return export_folder_refused(folder.error());
    return write_parlavel_file(*folder, target.filename().string(), document);
}

Json ledger_status(EvidenceRecorder& recorder, const Json& receipt) {
    // The error member tells the outcomes apart: a fixed text when the ledger is unavailable,
    // another when recording failed, null when it answered. With null, appended and duplicate are
    // taken from that answer; the recorder's own error text is not passed on.
    if (!recorder.available()) return Json{{"appended", false}, {"duplicate", false}, {"error", kLedgerUnavailable}};
    auto result = recorder.record_parlavel_evidence(receipt);
    if (!result) return Json{{"appended", false}, {"duplicate", false}, {"error", kLedgerFailed}};
    const auto flag = [&](const char* key) { return core::json_is_true(core::json_member(*result, key)); };
    return Json{{"appended", flag("appended")}, {"duplicate", flag("duplicate")}, {"error", nullptr}};
}

// ---- Preparation and approval ----

JsonResult prepare_benchmark_contribution(ParlavelState& state, const PrepareContributionRequest& request,
                                          const ParlavelSettings& settings) {
    const core::u128 now = settings.now();
    // The turn comes first and the registry store second, and hold_parlavel_registry takes the
    // turn as its argument. Keep this order in new code, as the other functions here follow it.
    auto turn = KVH_TRY(take_parlavel_turn(state.mutex));
    const auto registry_store = KVH_TRY(hold_parlavel_registry(turn));
    auto registry = KVH_TRY(open_parlavel_registry(registry_store, now));
    // The trimmed word is the one checked, stored in the preview and hashed into the plan, so
    // surrounding spaces cannot give a different plan digest.
    const std::string destination(core::trim_unicode_white_space(request.destination));
    if (destination != "app_data" && destination != "downloads") return failure("Destination Parlavel non autorisee.");
    const auto value = core::text_at(registry, "/pseudonym/value");
    if (!value) return failure("Pseudonyme local Parlavel absent.");
    const auto expires_at = core::uint_at(registry, "/pseudonym/expires_at_ms");
    if (!expires_at) return failure("Expiration du pseudonyme local absente.");
    auto preview = KVH_TRY(build_contribution_preview(request, *value, *expires_at, now));
    const auto digest = core::text_at(preview.document, "/integrity/digest");
    if (!digest) return failure("Empreinte de contribution absente.");
    // An observation with an active export is answered as a success with duplicate set. No preview
    // is stored and no request is returned, so there is nothing to approve.
    if (const Json* existing = find_active_export(registry, preview.observation_sha256)) {
        return Json{{"schema", "korvanta.parlavel.prepare_result.v1"},
                    {"contract_version", kContractVersion},
                    {"duplicate", true},
                    {"already_exported", true},
                    {"existing", *existing},
                    {"contribution", preview.document},
                    {"privacy", privacy_not_sent()}};
    }
    PendingPreview p;
    p.contribution_id = core::text_at(preview.document, "/contribution_id").value_or("");
    p.document_sha256 = std::string(*digest);
    p.observation_sha256 = preview.observation_sha256;
    p.destination = destination;
    // The plan digest binds contribution, document and destination together. Approval and export
    // must both quote it, so consent given for one destination cannot serve for another.
    p.plan_sha256 = core::canonical_json_digest(Json{
        {"contribution_id", p.contribution_id}, {"document_sha256", p.document_sha256}, {"destination", destination}});
    // The nonce gives each preparation its own id. Without it, preparing the same plan twice would
    // produce the same request_id and the second preview would overwrite the first. The id is
    // "pvr-" plus 24 characters of the digest, 28 in all.
    const std::string nonce = random_hex_token(16);
    p.request_id = "pvr-" + core::canonical_json_digest(Json{{"nonce", nonce}, {"plan_sha256", p.plan_sha256}})
                                .substr(0, 24);
    // Moved only now, after the id and the digest have been read out of the document.
    p.contribution = std::move(preview.document);
    p.created_at_ms = now;
    p.expires_at_ms = now + kPreviewLifetimeMs;
    // Built before p is moved into the map on the next line; afterwards p could no longer be read.
    Json view = contribution_preview_state(p, now);
    state.previews[p.request_id] = std::move(p);
    // Pruning follows the insertion so that the new preview counts towards the cap. Being normally
    // the newest, it is the last one the age rule would drop.
    prune_contribution_previews(state.previews, now);
    return Json{{"schema", "korvanta.parlavel.prepare_result.v1"},
                {"contract_version", kContractVersion},
                {"duplicate", false},
                {"already_exported", false},
                {"request", std::move(view)},
                {"privacy", privacy_not_sent()}};
}

JsonResult approve_benchmark_contribution(ParlavelState& state, const ApproveContributionRequest& request,
                                          const ParlavelSettings& settings) {
    auto turn = KVH_TRY(take_parlavel_turn(state.mutex));
    // Read after the turn is obtained, so time spent waiting for it counts against the preview's
    // lifetime.
    const core::u128 now = settings.now();
    if (request.schema != kApproveSchema || !request.privacy_acknowledged || !request.not_field_proof_acknowledged)
        return failure("Consentement Parlavel incomplet.");
    auto found = state.previews.find(std::string(core::trim_unicode_white_space(request.request_id)));
    if (found == state.previews.end()) return failure("Apercu Parlavel introuvable.");
    PendingPreview& p = found->second;
    // Approval works once: the plan must match, the lifetime must still run and nobody may have
    // approved or exported the preview before. A second call with the same request fails because
    // the status is no longer awaiting_human.
    if (request.plan_sha256 != p.plan_sha256 || now >= p.expires_at_ms || p.status != PreviewStatus::awaiting_human)
        return failure("Apercu Parlavel expire, modifie ou deja utilise.");
    // The stored document is checked before the status changes, so a document that fails leaves
    // the preview unapproved.
    KVH_TRY(check_contribution_document(p.contribution));
    p.status = PreviewStatus::approved;
    p.approved_at_ms = now;
    const core::u128 max = ~core::u128{0};
    // Saturates instead of wrapping. With now 10 below the maximum and a lifetime of 50, a plain
    // sum would wrap to 39 and the approval would be over at once; here it ends at the maximum.
    p.approval_expires_at_ms = now > max - kApprovalLifetimeMs ? max : now + kApprovalLifetimeMs;
    return contribution_preview_state(p, now);
}

// ---- Export ----

JsonResult export_contribution_file(ParlavelState& state, const ExportContributionRequest& request,
                                    const ParlavelSettings& settings) {
    if (request.schema != kExportSchema) return failure("Contrat export Parlavel invalide.");
    const core::u128 now = settings.now();
    auto turn = KVH_TRY(take_parlavel_turn(state.mutex));
    auto found = state.previews.find(std::string(core::trim_unicode_white_space(request.request_id)));
    if (found == state.previews.end()) return failure("Apercu Parlavel introuvable.");
    PendingPreview& p = found->second;
    // The approval window must still be open and the plan must be the approved one. An exported
    // preview fails on its status, so an approval yields one export at most.
    if (request.plan_sha256 != p.plan_sha256 || p.status != PreviewStatus::approved || !p.approval_expires_at_ms ||
        now >= *p.approval_expires_at_ms)
        return failure("Autorisation Parlavel expiree, modifiee ou deja consommee.");
    auto digest = KVH_TRY(check_contribution_document(p.contribution));
    // Compares the digest found now with the one recorded at preparation, which is also the one
    // hashed into the approved plan.
    if (digest != p.document_sha256) return failure("Contribution Parlavel modifiee apres consentement.");
    const auto registry_store = KVH_TRY(hold_parlavel_registry(turn));
    auto registry = KVH_TRY(open_parlavel_registry(registry_store, now));
    // Preparation made the same test, but things may have changed since. If two previews of one
    // observation are both approved, the first export adds its record and the second stops here,
    // before any file is written.
    if (find_active_export(registry, p.observation_sha256)) return failure("Cette observation a deja ete exportee.");
    const std::string filename = contribution_export_filename(p.contribution_id);
    auto folder = KVH_TRY(open_parlavel_export_folder(registry_store.folder(), p.destination));
    // The exact document checked above is the one written and recorded.
    auto bytes = KVH_TRY(write_parlavel_file(folder, filename, p.contribution));
    // Any failure from here removes the new file, so a retry finds its name free.
    const auto undo = [&](std::string message) -> JsonResult {
        // The original error stays first in the message; a failed clean-up is appended to it, so
        // the caller learns that a file remains.
        if (auto error = remove_file(folder, filename))
            message += "; nettoyage de l'export incomplet impossible: " + *error;
        return failure(std::move(message));
    };
    auto receipt = build_parlavel_receipt({.action = "export",
                                           .contribution_id = p.contribution_id,
                                           .observation_sha256 = p.observation_sha256,
                                           .document_sha256 = p.document_sha256,
                                           .destination = p.destination,
                                           .filename = filename,
                                           .recorded_at_ms = now,
                                           .file_deleted = false});
    // The file already exists at this point, so the failures below go through undo and not
    // straight to failure.
    if (!receipt) return undo(receipt.error());
    Json* exports = registry_list(registry, "exports");
    if (exports == nullptr) return undo("Registre Parlavel invalide.");
    // Revocation later finds the export through this record. It needs destination and filename to
    // locate the file, and the full contribution to rewrite the file if its own save fails. The
    // server members start as null, meaning nothing was submitted.
    exports->push_back(Json{{"contribution_id", p.contribution_id},
                            {"observation_sha256", p.observation_sha256},
                            {"document_sha256", p.document_sha256},
                            {"destination", p.destination},
                            {"filename", filename},
                            {"exported_at_ms", core::to_json_u64(now)},
                            {"revoked_at_ms", nullptr},
                            {"file_deleted", false},
                            {"server_submitted_at_ms", nullptr},
                            {"server_revoked_at_ms", nullptr},
                            {"server_submission_receipt", nullptr},
                            {"server_revocation_receipt", nullptr},
                            {"contribution", p.contribution},
                            {"export_receipt", *receipt}});
    // Saving the registry is what makes the export count. Until it succeeds the preview stays
    // approved, so after a failure the same request can be tried again while the approval lasts.
    if (auto saved = save_parlavel_registry(registry_store, registry, now); !saved) return undo(saved.error());
    // The approval is used up here. The preview remains in the map as "exported", and the cleared
    // end time shows as null in the answer.
    p.status = PreviewStatus::exported;
    p.approval_expires_at_ms.reset();
    return Json{{"schema", "korvanta.parlavel.export_result.v1"},
                {"contract_version", kContractVersion},
                {"success", true},
                {"request", contribution_preview_state(p, now)},
                {"filename", filename},
                {"destination", p.destination},
                {"bytes_written", bytes},
                {"network_sent", false},
                {"receipt", std::move(*receipt)}};
}

JsonResult export_benchmark_contribution(ParlavelState& state, const ExportContributionRequest& request,
                                         const ParlavelSettings& settings) {
    // The inner call has finished before with_ledger_status starts, so its local turn and registry
    // store are released before the ledger is called.
    return with_ledger_status(*state.recorder, export_contribution_file(state, request, settings),
                              [](Json&) { return failure("Recu d'export Parlavel absent."); });
}

// ---- Local revocation ----

JsonResult build_revocation_document(std::string_view contribution_id, std::string_view observation_sha256,
                                     std::string_view document_sha256, core::u128 revoked_at_ms) {
    Json document{{"schema", kRevocationSchema},
                  {"contract_version", kContractVersion},
                  {"contribution_id", contribution_id},
                  {"observation_sha256", observation_sha256},
                  {"document_sha256", document_sha256},
                  {"revoked_at_ms", core::to_json_u64(revoked_at_ms)},
                  {"reason", "local_owner_request"},
                  {"network_sent", false},
                  {"limits", Json::array({"Cette revocation est locale tant qu'aucun service communautaire n'existe.",
                                          "Elle ne prouve pas qu'une copie partagee manuellement a ete supprimee."})}};
    // Sealed last, when the other members are in place, so that the integrity data describes the
    // finished document.
    KVH_TRY(seal_contribution_integrity(document));
    return document;
}

JsonResult revoke_contribution_locally(ParlavelState& state, const RevokeContributionRequest& request,
                                       const ParlavelSettings& settings) {
    if (request.schema != kRevokeSchema || !request.confirmed_in_native_ui)
        return failure("Confirmation native de revocation requise.");
    if (!core::is_hex_digest(request.document_sha256)) return failure("Empreinte de contribution invalide.");
    auto turn = KVH_TRY(take_parlavel_turn(state.mutex));
    const std::string id(core::trim_unicode_white_space(request.contribution_id));
    // network_operations is keyed by the trimmed contribution id. Refusing here keeps the record
    // and file from changing while an operation on the same contribution is under way.
    if (state.network_operations.contains(id)) return failure("Une operation reseau Parlavel est en cours.");
    const core::u128 now = settings.now();
    const auto registry_store = KVH_TRY(hold_parlavel_registry(turn));
    auto registry = KVH_TRY(open_parlavel_registry(registry_store, now));
    if (registry_list(registry, "exports") == nullptr) return failure("Registre Parlavel invalide.");
    // Points into the loaded registry, so the edits made through it further down are what
    // save_parlavel_registry writes. Both the id and the document digest are given to the search.
    Json* record = find_export_record(registry, id, request.document_sha256);
    if (record == nullptr) return failure("Contribution exportee introuvable.");
    // Revoking again succeeds with duplicate set and changes nothing on disk. The receipt of the
    // first revocation is returned, or null when the record holds none, a case
    // revoke_benchmark_contribution handles.
    if (core::json_is_present(core::json_member(*record, "revoked_at_ms"))) {
        const Json* stored = core::json_member(*record, "revocation_receipt");
        return Json{{"schema", "korvanta.parlavel.revoke_result.v1"},
                    {"contract_version", kContractVersion},
                    {"success", true},
                    {"duplicate", true},
                    {"network_sent", false},
                    {"receipt", stored ? *stored : Json(nullptr)}};
    }
    // A contribution with a submission receipt and no server revocation receipt must be withdrawn
    // from the server first. With neither receipt, or with both, the local revocation goes ahead.
    if (core::json_is_present(core::json_member(*record, "server_submission_receipt")) &&
        !core::json_is_present(core::json_member(*record, "server_revocation_receipt")))
        return failure("Retire d'abord cette contribution du Parlavel avant de supprimer l'export local.");
    // The members needed from the record are read before the disk is touched, so an incomplete
    // record is refused with nothing changed.
    const std::optional<std::string> destination(core::json_text(core::json_member(*record, "destination")));
    if (!destination) return failure("Destination de contribution absente.");
    const std::optional<std::string> filename(core::json_text(core::json_member(*record, "filename")));
    if (!filename) return failure("Nom de contribution absent.");
    const std::optional<std::string> observation(core::json_text(core::json_member(*record, "observation_sha256")));
    if (!observation) return failure("Empreinte d'observation absente.");
    const Json* contribution = core::json_member(*record, "contribution");
    if (contribution == nullptr) return failure("Contribution exportee absente du registre.");
    auto export_folder = KVH_TRY(export_folder_if_any(registry_store.folder(), *destination));
    // A missing export file does not stop the revocation, as the owner may have moved or deleted
    // it. The receipt and the record then say file_deleted false.
    const bool file_present = export_folder && entry_present(*export_folder, *filename);
    auto document = KVH_TRY(build_revocation_document(id, *observation, request.document_sha256, now));
    // The receipt states file_deleted before the deletion takes place. That holds because a failed
    // deletion returns an error below and this receipt is dropped.
    auto receipt = KVH_TRY(build_parlavel_receipt({.action = "revoke",
                                                   .contribution_id = id,
                                                   .observation_sha256 = *observation,
                                                   .document_sha256 = request.document_sha256,
                                                   .destination = *destination,
                                                   .filename = *filename,
                                                   .recorded_at_ms = now,
                                                   .file_deleted = file_present}));
    auto revocation_folder = core::open_child_folder(registry_store.folder(), kRevocationsFolderName);
    if (!revocation_folder) return export_folder_refused(revocation_folder.error());
    const std::string revocation_name = revocation_filename(id);
    // Remembers whether this call made the revocation file. One that was there already is left as
    // it is, and the roll-back steps must not remove it.
    bool wrote_revocation = false;
    if (!entry_present(*revocation_folder, revocation_name)) {
        (void)KVH_TRY(write_parlavel_file(*revocation_folder, revocation_name, document));
        wrote_revocation = true;
    }
    // The revocation file is written before the export is deleted, because this order is easy to
    // undo: if the deletion fails, removing the new revocation file restores the earlier state.
    if (file_present) {
        if (auto error = remove_file(*export_folder, *filename)) {
            if (wrote_revocation) remove_file(*revocation_folder, revocation_name);
            return failure("Suppression du fichier de contribution impossible: " + *error);
        }
    }
    // A copy taken before the record gains members, so it does not depend on the pointer staying
    // valid; it is the content used to restore the file if the save fails.
    const Json saved_contribution = *contribution;
    (*record)["revoked_at_ms"] = core::to_json_u64(now);
    (*record)["file_deleted"] = file_present;
    (*record)["revocation_filename"] = revocation_name;
    (*record)["revocation_receipt"] = receipt;
    Json* revocations = registry_list(registry, "revocations");
    if (revocations == nullptr) return failure("Registre de revocations invalide.");
    revocations->push_back(document);
    // With the save failed, the stored registry still has to match the disk, so the deleted export
    // is written back and this call's revocation file is removed.
    if (auto saved = save_parlavel_registry(registry_store, registry, now); !saved) {
        std::string message = saved.error();
        // Restores only a file that was there at the start and whose name is free now. A failed
        // restore is added to the message and does not hide the save error.
        if (file_present && !entry_present(*export_folder, *filename)) {
            if (auto restored = write_parlavel_file(*export_folder, *filename, saved_contribution); !restored)
                message += " restauration export: " + restored.error();
        }
        if (wrote_revocation) remove_file(*revocation_folder, revocation_name);
        return failure(std::move(message));
    }
    return Json{{"schema", "korvanta.parlavel.revoke_result.v1"},
                {"contract_version", kContractVersion},
                {"success", true},
                {"duplicate", false},
                {"file_deleted", file_present},
                {"network_sent", false},
                {"receipt", std::move(receipt)}};
}

JsonResult revoke_benchmark_contribution(ParlavelState& state, const RevokeContributionRequest& request,
                                         const ParlavelSettings& settings) {
    // A repeated revocation may hold no receipt: nothing new to record.
    return with_ledger_status(*state.recorder, revoke_contribution_locally(state, request, settings),
                              [](Json& answer) -> JsonResult {
                                  // Reports the entry as a duplicate without calling the ledger,
                                  // and the answer stays a success.
                                  answer["ledger"] = Json{{"appended", false}, {"duplicate", true}, {"error", nullptr}};
                                  return std::move(answer);
                              });
}

// ---- Rotation and status ----

JsonResult rotate_parlavel_pseudonym(ParlavelState& state, const RotatePseudonymRequest& request,
                                     const ParlavelSettings& settings) {
    if (request.schema != kRotateSchema || !request.confirmed_in_native_ui)
        return failure("Confirmation native requise pour changer le pseudonyme.");
    const core::u128 now = settings.now();
    auto turn = KVH_TRY(take_parlavel_turn(state.mutex));
    // Previews were built with the pseudonym in force at the time, so none may be approved or
    // exported after a rotation. This drops approved ones too, and their request ids are no longer
    // found.
    state.previews.clear();
    const auto registry_store = KVH_TRY(hold_parlavel_registry(turn));
    auto loaded = KVH_TRY(load_parlavel_registry(registry_store, now));
    // Only this member of the registry is replaced. Export records, and the contributions stored
    // in them, keep the pseudonym they were made with.
    loaded.registry["pseudonym"] = new_parlavel_pseudonym(now);
    KVH_TRY(save_parlavel_registry(registry_store, loaded.registry, now));
    return Json{{"schema", "korvanta.parlavel.rotate_result.v1"},
                {"contract_version", kContractVersion},
                {"pseudonym", loaded.registry["pseudonym"]},
                {"pending_previews_revoked", true},
                {"existing_exports_unchanged", true},
                {"network_sent", false}};
}

namespace {

// Gives the view of one export record shown by the status. Missing members become null, and
// file_deleted becomes false, so older or partial records still produce the full set of keys.
Json export_summary(const Json& e) {
    std::string status = "not_submitted";
    // Revocation is tested first because a withdrawn contribution normally still has its
    // submission time; with both times present the status is "revoked", not "accepted".
    if (core::json_is_present(core::json_member(e, "server_revoked_at_ms"))) status = "revoked";
    else if (core::json_is_present(core::json_member(e, "server_submitted_at_ms"))) status = "accepted";
    const Json::json_pointer declared("/server_submission_receipt/server_digest_declaration/digest");
    Json summary = Json::object();
    for (const char* key : {"contribution_id", "observation_sha256", "document_sha256", "destination", "filename",
                            "exported_at_ms", "revoked_at_ms", "contribution"})
        summary[key] = core::json_copy_or_null(core::json_member(e, key));
    const Json* deleted = core::json_member(e, "file_deleted");
    summary["file_deleted"] = deleted ? *deleted : Json(false);
    summary["server"] =
        Json{{"status", status},
             {"submitted_at_ms", core::json_copy_or_null(core::json_member(e, "server_submitted_at_ms"))},
             {"revoked_at_ms", core::json_copy_or_null(core::json_member(e, "server_revoked_at_ms"))},
             {"receipt_declared_digest", e.contains(declared) ? e.at(declared) : Json(nullptr)},
             {"network_received", status != "not_submitted"},
             {"field_test_proof", false},
             {"community_verified", false},
             {"leaderboard_eligible", false}};
    return summary;
}

}  // namespace

JsonResult get_parlavel_status(ParlavelState& state, const ParlavelSettings& settings) {
    const core::u128 now = settings.now();
    auto turn = KVH_TRY(take_parlavel_turn(state.mutex));
    auto registry = KVH_TRY(read_parlavel_registry(turn, now));
    // Pruning first keeps expired previews out of the list below; exported ones that are still in
    // the map do appear.
    prune_contribution_previews(state.previews, now);
    std::vector<Json> views;
    for (const auto& [id, p] : state.previews) views.push_back(contribution_preview_state(p, now));
    // The map has no useful order, so the views are sorted oldest first and then reversed.
    // Creation times 10, 30, 20 become 10, 20, 30 and are returned as 30, 20, 10.
    std::ranges::stable_sort(views, [](const Json& a, const Json& b) {
        return core::uint_at(a, "/created_at_ms").value_or(0) < core::uint_at(b, "/created_at_ms").value_or(0);
    });
    std::ranges::reverse(views);
    bool network_sent = false;
    Json summaries = Json::array();
    if (const Json* exports = core::json_member(registry, "exports"); exports && exports->is_array()) {
        // Looks at every export record, not just the summarized ones, so a submission too old for
        // the list still sets network_sent.
        for (const Json& e : *exports)
            network_sent = network_sent || core::json_is_present(core::json_member(e, "server_submission_receipt"));
        // New exports are appended at the end, so walking backwards lists the latest first. With a
        // limit of 2, records A, B, C give C and B.
        for (auto it = exports->rbegin(); it != exports->rend() && summaries.size() < kStatusExports; ++it)
            summaries.push_back(export_summary(*it));
    }
    // Asks only whether the ledger is available and records nothing; the reason member is null
    // when it is.
    const bool ledger = state.recorder->available();
    return Json{{"schema", "korvanta.parlavel.status.v1"},
                {"contract_version", kContractVersion},
                {"mode", "local_export_only"},
                {"upload_available", false},
                {"network_sent", network_sent},
                {"network_operation_in_progress", !state.network_operations.empty()},
                {"field_test_proof", false},
                {"community_verified", false},
                {"leaderboard_available", false},
                {"registry", Json{{"pseudonym", core::json_copy_or_null(core::json_member(registry, "pseudonym"))},
                                  {"exports", std::move(summaries)}}},
                {"prepared", Json(std::move(views))},
                {"evidence_ledger",
                 Json{{"recording", ledger}, {"reason", ledger ? Json(nullptr) : Json(kLedgerUnavailable)}}}};
}

}  // namespace korvanta::contributions
