/*
 * Runs the export and the verification of proof bundles. An export checks its request, passport
 * and ledger, asks the person to confirm and to pick a folder, and only then takes the
 * process-wide lock to load the key, build the bundle and write it. A dialog the person declines
 * is a successful result holding a cancelled receipt, while a failure is an error text.
 * Verification validates the given document and adds whether this installation's key signed it; it
 * writes nothing.
 */
#include "proofs/proof_export.hpp"

#include <exception>
#include <mutex>

#include "core/json_records.hpp"
#include "core/store.hpp"
#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "ledger/evidence_append.hpp"
#include "proofs/proof_bundle.hpp"
#include "proofs/proof_checks.hpp"
#include "proofs/proof_signing_key.hpp"

namespace korvanta::proofs {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Names the new file and also selects which leftovers are swept, so both uses must keep the same
// prefix.
constexpr std::string_view kBundlePrefix = "korvanta-proof-bundle-";

std::unexpected<std::string> failure(std::string_view message) { return std::unexpected(std::string(message)); }

// The export lock: a holder that leaves by an exception breaks it, and every
// later export is refused.
core::StoreMutex& export_mutex() {
    // One mutex for the whole process, built on first use; the language makes that first use
    // thread-safe.
    static core::StoreMutex mutex;
    return mutex;
}

// The turn lasts as long as the returned guard, so the caller must keep it in a named variable.
std::expected<core::StoreGuard, std::string> take_export_lock() {
    return core::Store::process_turn(export_mutex(), "Verrou d'export de preuve indisponible.");
}

// Shared by both requests: the member pointer says which field receives the value. The schema is
// only read here, and the commands compare it with their contract.
template <class Request, class Member>
std::expected<Request, std::string> read_schema_and_value(const json& value, std::string_view record,
                                                          std::string_view member, Member Request::*field) {
    auto object = KVH_TRY(core::record_object_form(value, record, {"schema", member}, 2));
    core::RecordReader r(object, record);
    r.exact_keys({"schema", member});
    Request out;
    out.schema = r.string("schema");
    if (r.ok()) {
        // Copied whole without looking inside; the content is judged by the command that receives
        // the request.
        if (const json* found = r.raw(member)) out.*field = *found;
        else r.fail(core::missing_field_text(member));
    }
    return r.finish(std::move(out));
}

// True or false is the person's answer; an error means the dialog itself failed.
std::expected<bool, std::string> ask_confirmation(core::AppHandle& app, std::size_t entries) {
    core::ConfirmationRequest request{
        .title = "Exporter le dossier de preuve Brevant",
        .message = "Le fichier contiendra l'instantané machine et " + std::to_string(entries) +
                   " entrée(s) Evidence Ledger.\n\nIl exclut prompts, sorties brutes, jetons, fichiers personnels et "
                   "clé privée.\n\nLa signature Ed25519 prouve l'intégrité et la continuité de cette installation, "
                   "pas l'identité du propriétaire ni l'authenticité du matériel.",
        .ok_label = "Choisir le dossier",
        .cancel_label = "Annuler",
    };
    core::DialogService& dialogs = app.dialogs();
    // The thread that owns the dialogs calls them directly, and any other one goes through the
    // task runtime and waits. The outer expected holds the runtime's failure, the inner one the
    // dialog's.
    std::expected<std::expected<bool, core::DialogFault>, std::string> outcome =
        dialogs.owns_calling_thread()
            ? dialogs.confirm(request)
            : core::TaskRuntime::instance().block_on([&dialogs, request] { return dialogs.confirm(request); });
    // `!*outcome` asks whether the inner expected holds an answer, not what the answer is: a "no"
    // passes this line and is returned as false.
    if (!outcome || !*outcome) return failure("Confirmation native du dossier interrompue.");
    return **outcome;
}

// Same two layers as the confirmation. An empty optional means that no folder was chosen, which
// the export turns into a cancelled receipt.
std::expected<std::optional<fs::path>, std::string> ask_folder(core::AppHandle& app) {
    constexpr std::string_view title = "Choisir le dossier du dossier de preuve Korvanta";
    core::DialogService& dialogs = app.dialogs();
    std::expected<std::expected<std::optional<fs::path>, core::DialogFault>, std::string> outcome =
        dialogs.owns_calling_thread()
            ? dialogs.pick_folder(title)
            : core::TaskRuntime::instance().block_on([&dialogs, title] { return dialogs.pick_folder(title); });
    if (!outcome || !*outcome) return failure("Dialogue de selection interrompu.");
    return **outcome;
}

}  // namespace

std::expected<ExportBrevantProofRequest, std::string> read_export_proof_request(const json& value) {
    return read_schema_and_value<ExportBrevantProofRequest>(value, "ExportBrevantProofRequest", "passport",
                                                            &ExportBrevantProofRequest::passport);
}

std::expected<VerifyBrevantProofRequest, std::string> read_verify_proof_request(const json& value) {
    return read_schema_and_value<VerifyBrevantProofRequest>(value, "VerifyBrevantProofRequest", "document",
                                                            &VerifyBrevantProofRequest::document);
}

ordered_json build_cancelled_proof_receipt(std::string_view reason) {
    ordered_json out = ordered_json::object();
    out["schema"] = kExportReceiptSchema;
    out["status"] = "cancelled";
    out["reason"] = reason;
    out["file_created"] = false;
    out["network_used"] = false;
    out["private_key_exported"] = false;
    return out;
}

// The folder, the identifier, the text and its size are settled before the store is opened, so a
// refusal there leaves the folder untouched.
std::expected<WrittenBundle, std::string> write_proof_bundle_file(const fs::path& folder, const json& bundle) {
    std::error_code ec;
    // With an error code, a path that cannot be examined is refused like a missing one instead of
    // throwing.
    if (!fs::is_directory(folder, ec)) return failure("Le dossier de destination n'existe pas.");
    const json* export_id = core::json_at(bundle, "/export_id");
    if (export_id == nullptr || !export_id->is_string()) return failure("Identifiant du dossier de preuve absent.");
    const std::string filename = std::string(kBundlePrefix) + export_id->get<std::string>() + ".json";
    std::string text;
    try {
        // dump throws on a string that is not valid UTF-8. The indentation counts towards the size
        // limit below.
        text = bundle.dump(2);
    } catch (const json::exception&) {
        return failure("Dossier de preuve non serialisable.");
    }
    if (text.size() > kBundleMaxBytes) return failure("Dossier de preuve trop volumineux.");
    auto store = core::Store::open(folder, filename, core::FolderMode::existing);
    if (!store) return failure("Le dossier de destination n'existe pas.");
    // What exports killed while writing left: their names never come again.
    // The folder is the person's: only temporaries of bundles are taken.
    store->sweep_starting(kBundlePrefix);
    if (auto placed = store->place_new(text); !placed) {
        // Returned without removing anything: the file under that name belongs to an earlier
        // export.
        if (placed.error().kind == core::StoreError::Kind::exists)
            return failure("Un dossier de preuve du meme nom existe deja.");
        return failure("Ecriture du dossier de preuve impossible: " + placed.error().message);
    }
    // From here on the file is ours: any failure removes it.
    auto drop = [&](std::string message) -> std::unexpected<std::string> {
        (void)store->remove();
        // The removal's own result is ignored so that the caller gets the reason that led to it.
        return std::unexpected(std::move(message));
    };
    // The check works on what the disk gives back, not on the text in memory, and through the same
    // validator as the verify command.
    auto back = store->read(text.size());
    if (!back) return drop("Relecture du dossier de preuve impossible.");
    auto parsed = core::parse_json_value(*back);
    if (!parsed) return drop("Dossier de preuve ecrit illisible.");
    if (auto report = validate_proof_bundle(*parsed); !report) return drop(report.error());
    return WrittenBundle{filename, text.size()};
}

std::expected<ordered_json, std::string> export_brevant_proof_bundle(core::AppHandle& app,
                                                                     const ExportBrevantProofRequest& request) {
    if (request.schema != kExportRequestSchema) return failure("Contrat d'export de preuve invalide.");
    auto passport_digest = KVH_TRY(check_passport_for_proof_export(request.passport));
    // Read once: this one value gives the digest, the count shown to the person and the bundle's
    // content, so they agree even if the ledger grows while the dialogs are open.
    auto ledger = KVH_TRY(ledger::get_evidence_ledger());
    auto ledger_digest = KVH_TRY(check_ledger_for_proof_export(ledger));
    const std::size_t entries = ledger_entry_count(ledger);

    if (!app.has_main_window()) return failure(core::kNativeWindowUnavailable);
    auto confirmed = KVH_TRY(ask_confirmation(app, entries));
    if (!confirmed) return build_cancelled_proof_receipt("native_confirmation_cancelled");
    // Asked again because the window may have closed while the confirmation was showing.
    if (!app.has_main_window()) return failure(core::kNativeWindowUnavailable);
    auto folder = KVH_TRY(ask_folder(app));
    if (!folder) return build_cancelled_proof_receipt("folder_selection_cancelled");
    if (folder->empty()) return failure("Dossier selectionne illisible.");

    // Taken after the dialogs, so a person who lingers in the picker holds up no other export. It
    // is held until the return.
    auto guard = KVH_TRY(take_export_lock());
    // Must come before the key is loaded: this step makes the data folder when it is missing, and
    // the loader opens only an existing one.
    auto key_path = KVH_TRY(prepare_proof_signing_key_path());
    auto key = KVH_TRY(load_or_create_proof_signing_key(key_path));
    // The build ends with the validation of the bundle: its report is the
    // receipt's.
    auto built = KVH_TRY(
        build_and_validate_proof_bundle(request.passport, ledger, key, static_cast<std::uint64_t>(core::now_ms())));
    // Both point into `built`, which has to outlive the receipt's construction.
    const json* bundle = &built.bundle;
    const json* report = &built.report;
    auto written = KVH_TRY(write_proof_bundle_file(*folder, *bundle));

    ordered_json out = ordered_json::object();
    out["schema"] = kExportReceiptSchema;
    out["status"] = "exported";
    out["file_created"] = true;
    out["filename"] = written.filename;
    out["path_returned"] = false;
    out["bytes_written"] = written.bytes;
    // On a const object, operator[] needs the key to be present; the writer has already refused a
    // bundle without a string export_id.
    out["export_id"] = (*bundle)["export_id"];
    out["document_sha256"] = (*report)["document_sha256"];
    out["signature_algorithm"] = "Ed25519";
    out["key_id"] = (*report)["key_id"];
    out["assurance"] = "local_installation_continuity";
    out["passport_sha256"] = passport_digest;
    out["ledger_sha256"] = ledger_digest;
    out["ledger_entries"] = entries;
    // A constant is enough: the writer returns a value only after the file was read back and
    // validated.
    out["verified_after_write"] = true;
    out["network_used"] = false;
    out["private_key_exported"] = false;
    out["local_key_available"] = true;
    out["same_local_installation"] = true;
    out["hardware_attested"] = false;
    out["owner_identity_verified"] = false;
    out["korvanta_server_notarized"] = false;
    return out;
}

std::expected<json, std::string> verify_brevant_proof_bundle(const VerifyBrevantProofRequest& request) {
    if (request.schema != kVerifyRequestSchema) return failure("Contrat de verification de preuve invalide.");
    auto report = KVH_TRY(validate_proof_bundle(request.document));
    // Gives nullopt when there is no readable key and never creates one, so verifying on a fresh
    // installation leaves no key behind.
    const std::optional<std::string> local = read_local_proof_key_id();
    // Points into `report` and survives the insertion below because a json object is a std::map;
    // with ordered_json, which stores members in a vector, it could dangle.
    const json* key_id = core::json_at(report, "/key_id");
    report["local_key_available"] = local.has_value();
    // Without a local key this is false, yet the report is still returned: a valid bundle from
    // another installation is not an error.
    report["same_local_installation"] =
        local.has_value() && key_id != nullptr && key_id->is_string() && key_id->get<std::string>() == *local;
    return report;
}

}  // namespace korvanta::proofs
