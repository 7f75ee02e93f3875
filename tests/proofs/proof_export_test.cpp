/*
 * Takes proof bundle export from the request to the file on disk, with a scripted application
 * answering the native dialogs from queues filled beforehand. ProofEnv points the application data
 * folder at a temporary place, so the commands find the ledger and key that the test put there, or
 * none. Exported files are read back from disk and handed to the verification command, whose
 * report is compared with the export receipt. Other tests call the file writer directly with
 * bundles built from a fixed seed and time, which makes name clashes and unsound content
 * repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/base64.hpp"
#include "core/time.hpp"
#include "ledger/evidence_append.hpp"

#include "core/json_records.hpp"
#include "proofs/proof_bundle.hpp"
#include "proofs/proof_export.hpp"
#include "proofs/proof_fixtures.hpp"
#include "proofs/verify_link.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/private_mount_ns.hpp"

namespace korvanta::proofs {
namespace {

using fixtures::key_from;
using fixtures::passport;
using fixtures::ProofEnv;
using nlohmann::json;
using nlohmann::ordered_json;

// Names come in the unspecified order of the directory iterator, so a folder with several files
// must be sorted before it is compared. The folder has to exist, because the iterator throws
// otherwise.
std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// The default passport is freshly sealed. A caller that passes an edited one keeps the right
// schema, so the refusal it sees comes from the passport and not from the contract check.
ExportBrevantProofRequest export_request(json p = passport()) {
    return {.schema = "korvanta.proof_export_request.v1", .passport = std::move(p)};
}

// Verification starts from the bytes on disk, not from a bundle in memory, so it also covers how
// the file was serialized. A refusal is recorded with its error and yields a null value, as EXPECT
// does not leave the function.
json verify_file(const std::filesystem::path& file) {
    auto parsed = core::parse_json_value(ledger::fixtures::read_bytes(file));
    EXPECT_TRUE(parsed.has_value());
    auto report =
        verify_brevant_proof_bundle({.schema = "korvanta.proof_export_verify_request.v1", .document = *parsed});
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(json());
}

TEST(ProofExport, AnAcceptedExportWritesAFileItsVerificationAgreesWith) {
    ProofEnv env;
    // Four entries, a number that must come back in the dialog text and in the receipt.
    env.store_ledger(ledger::fixtures::chained_ledger(4));
    test::FakeApp app;
    // The answers are queued before the call, because the export asks for them while it runs:
    // first the confirmation, then the folder.
    app.scripted().confirms.push_back(true);
    app.scripted().folders.push_back(env.out_dir());
    auto receipt = export_brevant_proof_bundle(app, export_request());
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    // Pins the number of receipt members, so one added or dropped shows up here even if no line
    // below reads it.
    ASSERT_EQ(receipt->size(), 22u);
    // Stops the test here if no dialog was asked, since the next line takes the first element.
    ASSERT_EQ(app.scripted().asked.size(), 1u);
    const core::ConfirmationRequest& asked = app.scripted().asked[0];
    EXPECT_EQ(asked.title, "Exporter le dossier de preuve Brevant");
    EXPECT_EQ(
        asked.message,
        "Le fichier contiendra l'instantané machine et 4 entrée(s) Evidence Ledger.\n\nIl exclut prompts, sorties "
        "brutes, jetons, fichiers personnels et clé privée.\n\nLa signature Ed25519 prouve l'intégrité et la "
        "continuité de cette installation, pas l'identité du propriétaire ni l'authenticité du matériel.");
    EXPECT_EQ(asked.ok_label, "Choisir le dossier");
    EXPECT_EQ(asked.cancel_label, "Annuler");

    const ordered_json& r = *receipt;
    EXPECT_EQ(r["status"], "exported");
    EXPECT_EQ(r["ledger_entries"], 4);
    EXPECT_EQ(r["path_returned"], false);
    // The name is rebuilt from the receipt's own export id, which ties the file on disk to the id
    // that the user is shown.
    const std::string filename = r["filename"];
    EXPECT_EQ(filename, "korvanta-proof-bundle-" + r["export_id"].get<std::string>() + ".json");
    // One entry and no more: the temporary file used for writing must be gone once the export has
    // succeeded.
    EXPECT_EQ(listing(env.out_dir()), std::vector<std::string>{filename});
    const std::filesystem::path file = env.out_dir() / filename;
    EXPECT_EQ(r["bytes_written"], std::filesystem::file_size(file));
    EXPECT_NE(ledger::fixtures::read_bytes(file).back(), '\n');
    // passport() returns the same content on each call, so a second call gives the digest of the
    // passport that was exported.
    EXPECT_EQ(r["passport_sha256"], passport()["integrity"]["digest"]);

    const json report = verify_file(file);
    EXPECT_EQ(report["document_sha256"], r["document_sha256"]);
    EXPECT_EQ(report["key_id"], r["key_id"]);
    EXPECT_EQ(report["local_key_available"], true);
    // The export made its key in this data folder and the key is still there, so the bundle counts
    // as made by this installation.
    EXPECT_EQ(report["same_local_installation"], true);

    // Without the key file the bundle is still sound, no longer ours, and
    // the verification makes no key.
    std::filesystem::remove(env.key_file());
    const json keyless = verify_file(file);
    EXPECT_EQ(keyless["valid"], true);
    EXPECT_EQ(keyless["local_key_available"], false);
    EXPECT_EQ(keyless["same_local_installation"], false);
    EXPECT_FALSE(std::filesystem::exists(env.key_file()));
}

// On a fresh installation (no ledger file), the receipt, a later read of the
// ledger and a verify link made later all name one ledger digest.
TEST(ProofExport, AFreshInstallationsProofsNameOneLedgerDigest) {
    ProofEnv env;
    test::FakeApp app;
    app.scripted().confirms.push_back(true);
    app.scripted().folders.push_back(env.out_dir());
    auto receipt = export_brevant_proof_bundle(app, export_request());
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    EXPECT_EQ((*receipt)["ledger_entries"], 0);
    // The digest must not depend on when the empty ledger is made up. Waiting until the
    // millisecond clock has moved on (exported at 1000, going on at 1001 or later) makes a digest
    // that includes the current time differ below instead of matching by luck.
    const core::u128 exported_at = core::now_ms();
    while (core::now_ms() <= exported_at) std::this_thread::yield();

    auto ledger = ledger::get_evidence_ledger();
    ASSERT_TRUE(ledger.has_value()) << ledger.error();
    EXPECT_EQ((*receipt)["ledger_sha256"], (*ledger)["integrity"]["digest"]);
    auto link = export_brevant_verify_link({.schema = "korvanta.verify_link_build_request.v1", .passport = passport()});
    ASSERT_TRUE(link.has_value()) << link.error();
    auto envelope = decode_verify_link((*link)["link"].get<std::string>());
    ASSERT_TRUE(envelope.has_value()) << envelope.error();
    // The link carries the ledger digest inside its payload, so it has to be decoded before it can
    // be compared with the receipt.
    EXPECT_EQ((*envelope)["payload"]["digests"]["ledger_sha256"], (*receipt)["ledger_sha256"]);
    // Export, ledger read and link all worked from an empty ledger without storing one.
    EXPECT_FALSE(std::filesystem::exists(env.data_dir() / ledger::kLedgerFileName));
}

TEST(ProofExport, ARefusedDialogWritesNothing) {
    // One case for each dialog that can be turned down: the confirmation itself, or the folder
    // choice after an accepted confirmation.
    struct Case {
        bool confirm;
        const char* reason;
    };
    for (const Case c : {Case{false, "native_confirmation_cancelled"}, Case{true, "folder_selection_cancelled"}}) {
        // A new environment in each round, so files left by one case cannot show up in the
        // listings of the next.
        ProofEnv env;
        env.store_ledger(ledger::fixtures::chained_ledger(1));
        test::FakeApp app;
        app.scripted().confirms.push_back(c.confirm);
        // An empty optional is the user closing the folder dialog without a choice. An empty queue
        // is something else: RefusalsBeforeAnyDialog shows that it ends in an error, not in a
        // cancelled receipt.
        app.scripted().folders.push_back(std::optional<std::filesystem::path>());
        auto receipt = export_brevant_proof_bundle(app, export_request());
        ASSERT_TRUE(receipt.has_value()) << receipt.error();
        // The receipt is compared whole, so a cancelled export cannot gain a member unnoticed.
        // Cancelling is a normal answer here and not an error.
        EXPECT_EQ(*receipt, (ordered_json{{"schema", "korvanta.proof_export_receipt.v1"},
                                          {"status", "cancelled"},
                                          {"reason", c.reason},
                                          {"file_created", false},
                                          {"network_used", false},
                                          {"private_key_exported", false}}));
        // The folder answer is still queued after a refused confirmation (1 left), which proves
        // that the second dialog was not opened. After an accepted one it has been used up (0
        // left).
        EXPECT_EQ(app.scripted().folders.size(), c.confirm ? 0u : 1u);
        // No key, no sealing key, no lock file of a read (only the ledger), nothing in the chosen folder.
        auto kept = listing(env.data_dir());
        std::ranges::sort(kept);
        EXPECT_EQ(kept, (std::vector<std::string>{std::string(ledger::kLedgerFileName)}));
        EXPECT_TRUE(listing(env.out_dir()).empty());
    }
}

// Follows the order of the checks: contract, passport, main window, then the two dialogs and the
// chosen folder. Each call gets one step further than the one before.
TEST(ProofExport, RefusalsBeforeAnyDialog) {
    ProofEnv env;
    env.store_ledger(ledger::fixtures::chained_ledger(1));
    test::FakeApp app;
    auto wrong =
        export_brevant_proof_bundle(app, {.schema = "korvanta.proof_export_verify_request.v1", .passport = passport()});
    EXPECT_EQ(test::refusal_of(wrong), "Contrat d'export de preuve invalide.");
    // Edited after sealing, so the digest stored in the passport no longer matches its content.
    json edited = passport();
    edited["machine"]["cpu"] = "other";
    EXPECT_EQ(test::refusal_of(export_brevant_proof_bundle(app, export_request(edited))),
              "Checksum de l'instantane incoherent.");
    app.main_window = false;
    EXPECT_EQ(test::refusal_of(export_brevant_proof_bundle(app, export_request())),
              "Fenêtre native Korvanta indisponible.");
    // None of the three refusals above had reached the user with a question.
    EXPECT_TRUE(app.scripted().asked.empty());
    app.main_window = true;
    // A dialog that cannot be shown.
    EXPECT_EQ(test::refusal_of(export_brevant_proof_bundle(app, export_request())),
              "Confirmation native du dossier interrompue.");
    // The confirmation is now answered but no folder is queued, so it is the second dialog that
    // fails, with a message of its own.
    app.scripted().confirms.push_back(true);
    EXPECT_EQ(test::refusal_of(export_brevant_proof_bundle(app, export_request())),
              "Dialogue de selection interrompu.");
    // A confirmation is queued again for this call, which must get past that dialog to reach the
    // missing folder.
    app.scripted().confirms.push_back(true);
    app.scripted().folders.push_back(env.root() / "gone");
    EXPECT_EQ(test::refusal_of(export_brevant_proof_bundle(app, export_request())),
              "Le dossier de destination n'existe pas.");
    // The export refuses a missing destination and does not create it.
    EXPECT_FALSE(std::filesystem::exists(env.root() / "gone"));
}

TEST(ProofExport, TheFileIsNewAndAFileThatFailsItsCheckIsRemoved) {
    ProofEnv env;
    // Fixed seed and time, with no use of the installation's key, so the same bundle can be
    // written twice below.
    const json bundle = build_proof_bundle(passport(), ledger::fixtures::chained_ledger(1), key_from(7), 5).value();
    auto first = write_proof_bundle_file(env.out_dir(), bundle);
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::string before = ledger::fixtures::read_bytes(env.out_dir() / first->filename);
    // The file holds exactly the two-space indented dump, with nothing added before or after it.
    EXPECT_EQ(before, bundle.dump(2));
    // The name comes from the export id, so the same bundle asks for the same name. The first file
    // must win, and its bytes are compared again to show that it was not rewritten.
    EXPECT_EQ(test::refusal_of(write_proof_bundle_file(env.out_dir(), bundle)),
              "Un dossier de preuve du meme nom existe deja.");
    EXPECT_EQ(ledger::fixtures::read_bytes(env.out_dir() / first->filename), before);

    // Without an export id no file name can be made.
    json no_id = bundle;
    no_id.erase("export_id");
    EXPECT_EQ(test::refusal_of(write_proof_bundle_file(env.out_dir(), no_id)),
              "Identifiant du dossier de preuve absent.");
    // Written, read back, refused: not left behind.
    json unsound = bundle;
    // The new id gives a name that is still free, so the write gets past the name check. The id no
    // longer fits the rest of the bundle, and the check after writing refuses it.
    unsound["export_id"] = "proof-other";
    EXPECT_EQ(test::refusal_of(write_proof_bundle_file(env.out_dir(), unsound)),
              "Integrite du dossier de preuve invalide.");
    EXPECT_EQ(listing(env.out_dir()), std::vector<std::string>{first->filename});
}

// A folder that refuses the bundle's temporary file (here a read-only
// disk) says why, and is not taken for one holding a bundle of that name.
TEST(ProofExport, AFolderThatRefusesTheFileSaysWhy) {
    // The mount below must not touch the rest of the machine, so outside a private mount namespace
    // the test hands over to a rerun inside one and returns.
    if (!test::in_private_mount_ns()) return test::rerun_in_private_mount_ns();
    ProofEnv env;
    const json bundle = build_proof_bundle(passport(), ledger::fixtures::chained_ledger(1), key_from(7), 5).value();
    // Taken once, before the mount, because out_dir() creates the folder when it is called.
    const std::filesystem::path out = env.out_dir();
    ASSERT_TRUE(test::mount_read_only(out));
    const std::string filename = "korvanta-proof-bundle-" + bundle["export_id"].get<std::string>() + ".json";
    // The message names the file the user would have got, not the temporary one that could not be
    // made.
    EXPECT_EQ(test::refusal_of(write_proof_bundle_file(out, bundle)),
              "Ecriture du dossier de preuve impossible: « " + filename + " » est sur un disque en lecture seule");
    EXPECT_EQ(listing(out), std::vector<std::string>{});
    // Unmounted while env is still alive, so its folder is no longer a mount point when env is
    // destroyed.
    EXPECT_EQ(::umount(out.c_str()), 0);
}

TEST(ProofExport, VerificationOfAnotherInstallationsBundle) {
    ProofEnv env;
    const json bundle = build_proof_bundle(passport(), ledger::fixtures::chained_ledger(1), key_from(7), 5).value();
    const VerifyBrevantProofRequest request{.schema = "korvanta.proof_export_verify_request.v1", .document = bundle};
    // Verification needs no local key: the bundle brings its own public key. The call must make
    // neither a key nor the data folder.
    auto before_key = verify_brevant_proof_bundle(request);
    ASSERT_TRUE(before_key.has_value());
    EXPECT_EQ((*before_key)["local_key_available"], false);
    EXPECT_FALSE(std::filesystem::exists(env.data_dir()));
    (void)load_or_create_proof_signing_key(*prepare_proof_signing_key_path());
    // This installation now has a key, but not the one made from seed 7, so the key is available
    // and the bundle is still foreign.
    auto report = verify_brevant_proof_bundle(request);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ((*report)["local_key_available"], true);
    EXPECT_EQ((*report)["same_local_installation"], false);
    // The export schema sent to the verification command: the two contracts are not
    // interchangeable.
    EXPECT_EQ(test::refusal_of(
                  verify_brevant_proof_bundle({.schema = "korvanta.proof_export_request.v1", .document = bundle})),
              "Contrat de verification de preuve invalide.");
    json altered = bundle;
    // 64 bytes is the length of an Ed25519 signature, so this one decodes and has the right size,
    // and fails only when it is checked against the key.
    altered["signature"]["signature_base64"] = core::base64_encode(std::string(64, 'x'));
    EXPECT_EQ(test::refusal_of(verify_brevant_proof_bundle({.schema = request.schema, .document = altered})),
              "Signature locale du dossier non reconnue.");
}

TEST(ProofExport, RequestReaders) {
    // A request may also come as an array, its members taken by position: schema first, then
    // passport.
    auto array_form = read_export_proof_request(json::array({"korvanta.proof_export_request.v1", {{"a", 1}}}));
    ASSERT_TRUE(array_form.has_value()) << array_form.error();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(array_form->passport, (json{{"a", 1}}));
    // The readers check shape, not meaning: a missing member, an unknown one or a schema that is
    // not a string is refused, while the schema text "x" passes and is left to the command.
    EXPECT_FALSE(read_export_proof_request({{"schema", "x"}}).has_value());
    EXPECT_FALSE(read_export_proof_request({{"schema", "x"}, {"passport", 1}, {"link", ""}}).has_value());
    EXPECT_FALSE(read_export_proof_request({{"schema", 1}, {"passport", 1}}).has_value());
    // The document has to be present but may be any JSON value, even null.
    EXPECT_TRUE(read_verify_proof_request({{"schema", "x"}, {"document", nullptr}}).has_value());
    EXPECT_FALSE(read_verify_proof_request({{"schema", "x"}, {"passport", nullptr}}).has_value());
}

}  // namespace
}  // namespace korvanta::proofs
