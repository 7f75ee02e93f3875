/*
 * Drives the Parlavel contribution commands from preview to revocation, on a registry file on disk
 * and a clock the tests move by hand. A prepared preview sits in the shared state under its
 * request id, approval opens a short window, export writes the document and a registry entry, and
 * revocation deletes the file and records a receipt. The calls must come in that order, with the
 * plan hash passed along unchanged. The tests compare the answers with the previews in memory and
 * the files on disk, so a refusal must also leave the right things behind. The last tests cover
 * the evidence ledger and writers racing on one registry.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "contributions/contribution_commands.hpp"
#include "contributions/receipts.hpp"
#include "contributions/registry.hpp"
#include "parlavel_env.hpp"
#include "receipt_fixtures.hpp"
#include "support/expect_answer.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"
#include "support/store_busy.hpp"

namespace korvanta::contributions {
namespace {

using nlohmann::json;
using test_env::ParlavelEnv;

// GoogleTest builds a new fixture for each test, so previews, clock and registry do not carry over
// from one test to the next.
class Commands : public ::testing::Test {
protected:
    // Folds both outcomes into one string, "accepted" or the refusal message, so a single
    // comparison tells a wrong refusal from an unexpected success.
    std::string approve_error(const ApproveContributionRequest& request) {
        auto out = approve_benchmark_contribution(env.state, request, env.settings);
        return out ? std::string("accepted") : out.error();
    }
    // The view needs only request_id and plan_sha256: one test passes an object holding just those
    // two.
    std::string export_error(const json& view) {
        auto out = export_benchmark_contribution(env.state, env.export_of(view), env.settings);
        return out ? std::string("accepted") : out.error();
    }
    // The name comes from the contribution id alone, so an export made again after a revocation
    // lands on the same path.
    std::filesystem::path app_data_export(const std::string& id) {
        return env.parlavel_dir() / "exports" / contribution_export_filename(id);
    }
    ParlavelEnv env;
};

TEST_F(Commands, PreviewAndApprovalLifetimesOnTheClock) {
    const json view = env.prepare();
    EXPECT_EQ(view["state"], "awaiting_human");
    // 900'000 ms is fifteen minutes, counted from the moment of preparation.
    EXPECT_EQ(view["expires_at_ms"], core::to_json_u64(env.now() + 900'000));
    EXPECT_TRUE(view["request_id"].get<std::string>().starts_with("pvr-"));
    ApproveContributionRequest request = env.approval_of(view);
    request.privacy_acknowledged = false;
    // The request is wrong twice, with consent missing and an unknown id. The consent message must
    // win, which fixes the order of the checks.
    request.request_id = "inconnu";
    EXPECT_EQ(approve_error(request), "Consentement Parlavel incomplet.");
    request = env.approval_of(view);
    // The plan hash is compared exactly, so the same digits in upper case are refused. That
    // refusal does not use up the preview: the same view is approved further down.
    for (char& c : request.plan_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(approve_error(request), "Apercu Parlavel expire, modifie ou deja utilise.");
    request = env.approval_of(view);
    // Spaces and line breaks around the request id are trimmed, unlike those around the plan hash.
    request.request_id = "  " + request.request_id + "\n";
    // One millisecond before the preview's end it is approved; at the end it is not.
    env.advance(900'000 - 1);
    EXPECT_EQ(approve_error(request), "accepted");
    // The clock has not moved since the approval, so this refusal comes from the preview being
    // used already, not from its age.
    EXPECT_EQ(approve_error(request), "Apercu Parlavel expire, modifie ou deja utilise.");
    env.advance(1);
    const json late = env.prepare();
    // The end is exclusive: at prepare time + 900'000 the preview is already expired, while at +
    // 899'999 it was still good.
    env.advance(900'000);
    EXPECT_EQ(approve_error(env.approval_of(late)), "Apercu Parlavel expire, modifie ou deja utilise.");
}

TEST_F(Commands, ExportWithinTheTwoMinutesOnly) {
    const json first = env.prepare();
    env.approve(first);
    // The approval window is shorter than the preview's: 120'000 ms from approval, end excluded.
    // Exactly two minutes later the export is refused.
    env.advance(120'000);
    EXPECT_EQ(export_error(first), "Autorisation Parlavel expiree, modifiee ou deja consommee.");
    const json second = env.prepare();
    const json approved = env.approve(second);
    EXPECT_EQ(approved["state"], "approved");
    EXPECT_EQ(approved["approval_expires_at_ms"], core::to_json_u64(env.now() + 120'000));
    env.advance(120'000 - 1);
    ExportContributionRequest spaced = env.export_of(second);
    // The hash is not trimmed: a trailing space no longer matches the approved plan. The refusal
    // leaves the approval usable, as the next export in the same millisecond succeeds.
    spaced.plan_sha256 += " ";
    EXPECT_EQ(export_error(json{{"request_id", second["request_id"]}, {"plan_sha256", spaced.plan_sha256}}),
              "Autorisation Parlavel expiree, modifiee ou deja consommee.");
    EXPECT_EQ(export_error(second), "accepted");
    // An approval is good for one export. This second call differs from the accepted one only in
    // coming after it.
    EXPECT_EQ(export_error(second), "Autorisation Parlavel expiree, modifiee ou deja consommee.");
}

// The document written is the one approved: a preview changed in memory
// after consent is refused, sealed again or not.
TEST_F(Commands, AChangedPreviewIsNotExported) {
    const json view = env.prepare();
    env.approve(view);
    // A reference into the stored preview, so the edit below changes what the export will read,
    // not a copy.
    PendingPreview& stored = env.state.previews.at(view["request_id"].get<std::string>());
    // The metric changes but the sealed digest does not, so the document no longer agrees with
    // itself and the integrity check stops it first.
    stored.contribution["observation"]["metrics"]["generation_tokens_per_second"] = 99.0;
    EXPECT_EQ(export_error(view), "Empreinte de contribution incoherente.");
    // Sealing again makes the document coherent, so only the comparison with what was approved can
    // still catch the change. Without that second check a resealed document would go out.
    ASSERT_TRUE(seal_contribution_integrity(stored.contribution).has_value());
    EXPECT_EQ(export_error(view), "Contribution Parlavel modifiee apres consentement.");
    // Both refusals come before the exports folder is created.
    EXPECT_FALSE(std::filesystem::exists(env.parlavel_dir() / "exports"));
    // A refused export does not consume the approval; the preview keeps its approved status.
    EXPECT_EQ(env.state.previews.at(view["request_id"].get<std::string>()).status, PreviewStatus::approved);
}

TEST_F(Commands, ExpiredApprovalsAreShownThenPrunedAndSixteenPreviewsStay) {
    const json approved = env.prepare();
    env.approve(approved);
    env.advance(120'000);
    auto status = get_parlavel_status(env.state, env.settings);
    ASSERT_TRUE(status.has_value()) << status.error();
    // Once its two minutes are over, the approved preview is no longer listed among the prepared
    // ones.
    EXPECT_TRUE((*status)["prepared"].empty());
    std::vector<std::string> ids;
    // Seventeen previews are one more than the limit. The clock moves 1 ms after each, so they all
    // have distinct times and their age order is certain.
    for (int i = 0; i < 17; ++i) {
        ids.push_back(env.prepare()["request_id"]);
        env.advance(1);
    }
    status = get_parlavel_status(env.state, env.settings);
    ASSERT_TRUE(status.has_value());
    const json& prepared = (*status)["prepared"];
    ASSERT_EQ(prepared.size(), 16u);
    // Newest first: prepared[0] is ids[16] and prepared[15] is ids[1]. The oldest, ids[0], was
    // dropped to make room.
    EXPECT_EQ(prepared[0]["request_id"], ids.back());
    EXPECT_EQ(prepared[15]["request_id"], ids[1]);
    // The dropped id is "introuvable", not "expire": the entry itself is gone, so the plan hash
    // borrowed from another preview does not decide the answer.
    EXPECT_EQ(approve_error(env.approval_of(json{{"request_id", ids[0]}, {"plan_sha256", prepared[0]["plan_sha256"]}})),
              "Apercu Parlavel introuvable.");
}

TEST_F(Commands, ExportWritesTheApprovedDocumentIntoDownloads) {
    // The destination is trimmed too; the view answers with the plain "downloads".
    const json view = env.prepare(" downloads ");
    EXPECT_EQ(view["destination"], "downloads");
    env.approve(view);
    auto out = export_benchmark_contribution(env.state, env.export_of(view), env.settings);
    ASSERT_TRUE(out.has_value()) << out.error();
    const std::string filename = (*out)["filename"];
    EXPECT_EQ(filename.size(), 64u);
    const auto file = env.downloads() / "Korvanta" / filename;
    const std::string text = test_env::read_text(file);
    // bytes_written must equal the size read back from disk, so it counts the bytes of the whole
    // document.
    EXPECT_EQ((*out)["bytes_written"], text.size());
    EXPECT_NE(text.back(), '\n');
    // The file is exactly the approved document dumped with an indent of two and no final newline.
    // Any other formatting would change the bytes the person was shown.
    EXPECT_EQ(text, view["contribution"].dump(2));
    EXPECT_EQ((*out)["request"]["state"], "exported");
    EXPECT_TRUE((*out)["request"]["approval_expires_at_ms"].is_null());
    EXPECT_EQ((*out)["network_sent"], false);
    // With no recorder set, the export still succeeds and the ledger part only reports that
    // nothing was recorded. The ledger is not a condition for exporting.
    EXPECT_EQ((*out)["ledger"], (json{{"appended", false}, {"duplicate", false}, {"error", "evidence_ledger_unavailable"}}));
    const json registry = env.registry();
    ASSERT_EQ(registry["exports"].size(), 1u);
    // The registry keeps the whole document beside its receipt, so the entry can be compared with
    // the file.
    EXPECT_EQ(json::parse(text), registry["exports"][0]["contribution"]);
    EXPECT_EQ(registry["exports"][0]["export_receipt"], (*out)["receipt"]);
    // The observation now has an active export: preparing it again makes no preview.
    auto again = prepare_benchmark_contribution(env.state, test_env::prepare_request(test_env::kStart - 1000), env.settings);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["already_exported"], true);
    EXPECT_EQ((*again)["existing"], registry["exports"][0]);
    auto status = get_parlavel_status(env.state, env.settings);
    ASSERT_TRUE(status.has_value());
    // The single entry is the preview already exported, still listed. Preparing the same
    // observation again added none.
    EXPECT_EQ((*status)["prepared"].size(), 1u);
    EXPECT_EQ((*status)["evidence_ledger"]["recording"], false);
}

// Without the page host's folder, exports go to the person's Downloads
// folder as the desktop names it (the XDG download folder).
TEST_F(Commands, DesktopExportsGoToTheXdgDownloadFolder) {
    // Both variables belong to the whole process, so their values are saved before the test
    // changes them.
    test::SavedEnv home("HOME");
    test::SavedEnv config("XDG_CONFIG_HOME");
    const auto home_dir = env.root() / "home";
    std::filesystem::create_directories(home_dir / ".config");
    ::setenv("HOME", home_dir.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME unset, the XDG rule falls back to $HOME/.config. The entry uses $HOME
    // and an accented name, so both the expansion and the UTF-8 path are exercised.
    std::ofstream(home_dir / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
    // The override has to go, or the export would use the test's folder and never consult the
    // desktop's setting.
    set_parlavel_downloads_folder_override(std::nullopt);
    const json out = env.exported("downloads");
    ASSERT_TRUE(out.contains("filename"));
    EXPECT_TRUE(std::filesystem::exists(home_dir / "Téléchargements" / "Korvanta" / out["filename"].get<std::string>()));
}

TEST_F(Commands, AnExistingFileOrAFailedSaveLeavesNoExportBehind) {
    const json view = env.prepare("downloads");
    env.approve(view);
    // The export's name is known in advance because it derives from the contribution id, which
    // lets the test occupy it first.
    const auto target = env.downloads() / "Korvanta" / contribution_export_filename(view["contribution_id"].get<std::string>());
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "copie remise a la main";
    EXPECT_EQ(export_error(view), "Un fichier Parlavel portant ce nom existe deja.");
    // The file already there keeps its content: an export never writes over a file it finds under
    // its name.
    EXPECT_EQ(test_env::read_text(target), "copie remise a la main");
    std::filesystem::remove(target);
    // The registry's folder refuses the save: the new file goes again.
    const std::string registry_before = test_env::read_text(env.registry_file());
    {
        // Only the registry's folder refuses new files. Downloads stays writable, so the export
        // gets as far as its own file and fails at the registry save, which must then undo it.
        test::FolderRefusingNewFiles refusing(env.parlavel_dir());
        if (!refusing.ok()) GTEST_SKIP() << "no way to make a folder refuse new files here";
        const std::string message = export_error(view);
        EXPECT_TRUE(message.starts_with("Finalisation du registre Parlavel impossible: ")) << message;
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(test_env::read_text(env.registry_file()), registry_before);
    // The approval survived both failures, so the same view can be exported once the obstacle is
    // gone.
    EXPECT_EQ(export_error(view), "accepted");
    EXPECT_TRUE(std::filesystem::exists(target));
}

// The folder an export goes to, swapped for a link right after its check
// (the Parlavel folder for "app_data", Downloads' "Korvanta" for
// "downloads"): the export is refused in French, recorded nowhere, and
// nothing reaches the folder outside, not even a temporary file.
TEST(ContributionExportSwap, AnExportFolderSwappedForALinkAfterItsCheckGetsNothing) {
    // Each row gives the destination, how to find the folder to swap, and the folder name the
    // refusal must quote.
    struct Case {
        const char* destination;
        std::filesystem::path (*swapped)(const ParlavelEnv&);
        const char* named;
    };
    // For "app_data" the swapped folder is the parent of the one named in the message: the
    // Parlavel folder is replaced, and opening "exports" under it is what fails. For "downloads"
    // the two are the same folder.
    const Case cases[] = {
        {"app_data", [](const ParlavelEnv& env) { return env.parlavel_dir(); }, "« exports »"},
        {"downloads", [](const ParlavelEnv& env) { return env.downloads() / "Korvanta"; }, "« Korvanta »"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        ParlavelEnv env;
        const json view = env.prepare(c.destination);
        env.approve(view);
        const auto outside = env.root() / "outside";
        std::filesystem::create_directories(outside);
        const auto folder = c.swapped(env);
        // The folder must exist before the export, or there would be nothing to check and then
        // swap.
        std::filesystem::create_directories(folder);
        std::expected<json, std::string> out;
        bool swapped = false;
        {
            test::SwapFolderAfterCheck swap(folder, outside);
            out = export_benchmark_contribution(env.state, env.export_of(view), env.settings);
            // Read while the swap object is still alive; the block ends right after.
            swapped = swap.swapped();
        }
        // Guards the test itself: if the swap never happened, the refusal below would prove
        // nothing about it.
        EXPECT_TRUE(swapped);
        ASSERT_FALSE(out.has_value());
        EXPECT_NE(out.error().find(c.named), std::string::npos) << out.error();
        test::expect_no_english_system_text(out.error());
        EXPECT_EQ(test::entries_under(outside), std::vector<std::string>{});
        EXPECT_EQ(test::temporaries_under(env.root()), std::vector<std::string>{});
        // Walks everything under the root, including the folder moved aside, so an export written
        // to the original after the swap would be found as well.
        for (const std::string& entry : test::entries_under(env.root()))
            EXPECT_EQ(entry.find(kContributionFilePrefix), std::string::npos) << entry;
        // After the swap the real Parlavel folder, registry included, lies under the same path
        // with ".swapped" added. In the "downloads" case the registry was never moved.
        const auto registry_file = std::string(c.destination) == "app_data"
                                       ? folder.string() + ".swapped/" + std::string(kRegistryFileName)
                                       : env.registry_file().string();
        EXPECT_EQ(json::parse(test_env::read_text(registry_file))["exports"], json::array());
    }
}

// What the system refuses while an export is written is said in French.
TEST_F(Commands, ARefusedExportSaysWhyInFrench) {
    const json view = env.prepare("downloads");
    env.approve(view);
    const auto folder = env.downloads() / "Korvanta";
    std::filesystem::create_directories(folder);
    {
        test::FolderRefusingNewFiles refusing(folder);
        if (!refusing.ok()) GTEST_SKIP() << "no way to make a folder refuse new files here";
        const std::string message = export_error(view);
        // The message quotes the file name alone, without its full path, and gives the system's
        // reason in French.
        EXPECT_EQ(message, "Finalisation de l'export Parlavel impossible: « " +
                               contribution_export_filename(view["contribution_id"].get<std::string>()) +
                               " » n'est pas accessible : permission refusée");
        test::expect_no_english_system_text(message);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // filesystem::remove deletes a directory only when it is empty, so the line also depends on
    // the failed export leaving nothing. A plain file then takes the folder's name.
    std::filesystem::remove(folder);
    std::ofstream(folder) << "un fichier";
    // Same view and same approval as before: a system refusal does not consume it, so this call
    // reaches the folder check.
    const std::string message = export_error(view);
    EXPECT_EQ(message, "Creation du dossier export Parlavel impossible. « Korvanta » n'est pas un dossier ordinaire "
                       "(lien, fichier ou périphérique).");
    test::expect_no_english_system_text(message);
    EXPECT_EQ(env.registry()["exports"], json::array());
}

TEST_F(Commands, LocalRevocationDeletesRecordsAndRepeats) {
    const json exported = env.exported();
    const std::string id = exported["receipt"]["contribution_id"];
    const auto file = app_data_export(id);
    ASSERT_TRUE(std::filesystem::exists(file));
    RevokeContributionRequest request = env.revocation_of(exported);
    // Each row spoils one field of a copy of a valid request and gives the message expected, so
    // the original stays good for the real revocation.
    struct Refusal {
        std::function<void(RevokeContributionRequest&)> mutate;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {[](auto& r) { r.confirmed_in_native_ui = false; }, "Confirmation native de revocation requise."},
        {[](auto& r) { r.schema += "x"; }, "Confirmation native de revocation requise."},
        {[](auto& r) { r.document_sha256.pop_back(); }, "Empreinte de contribution invalide."},
        {[](auto& r) { r.document_sha256 += " "; }, "Empreinte de contribution invalide."},
        {[](auto& r) {
             // In upper case the hash keeps its length and still passes the form check, but it
             // matches no stored export. That is why the answer here is "introuvable" rather than
             // "invalide".
             for (char& c : r.document_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         "Contribution exportee introuvable."},
    };
    for (const Refusal& r : refusals) {
        RevokeContributionRequest changed = request;
        r.mutate(changed);
        EXPECT_EQ(test::refusal_of(revoke_benchmark_contribution(env.state, changed, env.settings)), r.message);
    }
    // An id in network_operations marks a network call in progress for that contribution and
    // blocks its revocation until it is taken out.
    env.state.network_operations.insert(id);
    EXPECT_EQ(test::refusal_of(revoke_benchmark_contribution(env.state, request, env.settings)),
              "Une operation reseau Parlavel est en cours.");
    env.state.network_operations.clear();

    // The contribution id is trimmed, while a space after the document hash was refused above.
    request.contribution_id = " " + request.contribution_id + "\t";
    auto out = revoke_benchmark_contribution(env.state, request, env.settings);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ((*out)["duplicate"], false);
    EXPECT_EQ((*out)["file_deleted"], true);
    EXPECT_EQ((*out)["receipt"]["file"]["deleted"], true);
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto revocation_file = env.parlavel_dir() / "revocations" / revocation_filename(id);
    ASSERT_TRUE(std::filesystem::exists(revocation_file));
    const json registry = env.registry();
    EXPECT_EQ(registry["exports"][0]["revocation_receipt"], (*out)["receipt"]);
    // The receipt is kept twice, in its own file and in the registry, and the two must be equal.
    EXPECT_EQ(json::parse(test_env::read_text(revocation_file)), registry["revocations"][0]);

    // Revoking again is not an error: it returns the first receipt marked as a duplicate, leaves
    // out file_deleted and does not touch the registry.
    auto repeated = revoke_benchmark_contribution(env.state, request, env.settings);
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ((*repeated)["duplicate"], true);
    EXPECT_FALSE(repeated->contains("file_deleted"));
    EXPECT_EQ((*repeated)["receipt"], (*out)["receipt"]);
    EXPECT_EQ(env.registry(), registry);

    // Revoked, the observation can be exported again under the same file name.
    env.advance(1);
    const json again = env.exported();
    EXPECT_EQ(again["filename"], exported["filename"]);
    // A file deleted by hand: revoked with file_deleted false.
    std::filesystem::remove(app_data_export(id));
    // A missing file does not block the revocation. The receipt records what really happened, so
    // deleted is false.
    auto second = revoke_benchmark_contribution(env.state, env.revocation_of(again), env.settings);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ((*second)["file_deleted"], false);
    EXPECT_EQ((*second)["receipt"]["file"]["deleted"], false);
    // Both revocations stay, although they concern the same contribution id: a later one does not
    // replace an earlier one.
    EXPECT_EQ(env.registry()["revocations"].size(), 2u);
}

TEST_F(Commands, RevocationRefusedWhileSubmittedAndUndoneWhenTheSaveFails) {
    const json exported = env.exported();
    const std::string id = exported["receipt"]["contribution_id"];
    json registry = env.registry();
    // A reference into the local registry copy, so edits through it reach the disk only with the
    // next save.
    json& entry = registry["exports"][0];
    entry["server_submission_receipt"] =
        test_env::server_submission_receipt(id, entry["observation_sha256"], entry["document_sha256"], 1000);
    entry["server_submitted_at_ms"] = 1000;
    ASSERT_TRUE(test_env::save_held_registry(registry, env.now()).has_value());
    // While a server receipt is present, the local export cannot be deleted: the contribution must
    // first be withdrawn from the server.
    EXPECT_EQ(test::refusal_of(revoke_benchmark_contribution(env.state, env.revocation_of(exported), env.settings)),
              "Retire d'abord cette contribution du Parlavel avant de supprimer l'export local.");
    auto status = get_parlavel_status(env.state, env.settings);
    ASSERT_TRUE(status.has_value());
    // network_sent comes from the registry: one stored server receipt is enough to turn it true.
    EXPECT_EQ((*status)["network_sent"], true);
    EXPECT_EQ((*status)["registry"]["exports"][0]["server"]["status"], "accepted");
    EXPECT_EQ((*status)["registry"]["exports"][0]["server"]["receipt_declared_digest"], test_env::kServerDigest);

    entry.erase("server_submission_receipt");
    entry.erase("server_submitted_at_ms");
    ASSERT_TRUE(test_env::save_held_registry(registry, env.now()).has_value());
    const auto file = app_data_export(id);
    const std::string bytes = test_env::read_text(file);
    const std::string registry_before = test_env::read_text(env.registry_file());
    // Created in advance so that the revocation receipt has a place to go. What fails is then the
    // registry save, the last step, with the earlier ones to undo.
    std::filesystem::create_directories(env.parlavel_dir() / "revocations");
    {
        test::FolderRefusingNewFiles refusing(env.parlavel_dir());
        if (!refusing.ok()) GTEST_SKIP() << "no way to make a folder refuse new files here";
        auto out = revoke_benchmark_contribution(env.state, env.revocation_of(exported), env.settings);
        ASSERT_FALSE(out.has_value());
        EXPECT_TRUE(out.error().starts_with("Finalisation du registre Parlavel impossible: ")) << out.error();
    }
    // A failed save undoes everything: the export has its bytes back, the revocation receipt is
    // gone and the registry is unchanged. Otherwise the file could vanish while the registry still
    // lists it as active.
    EXPECT_EQ(test_env::read_text(file), bytes);
    EXPECT_FALSE(std::filesystem::exists(env.parlavel_dir() / "revocations" / revocation_filename(id)));
    EXPECT_EQ(test_env::read_text(env.registry_file()), registry_before);
}

TEST_F(Commands, RotationDropsPreviewsAndKeepsExports) {
    const json exported = env.exported();
    // Another observation time is needed here, since the first observation has an active export
    // and would give no new preview.
    const json pending = env.prepare("app_data", test_env::kStart - 2000);
    const json before = env.registry();
    RotatePseudonymRequest request{.schema = std::string(kRotateSchema), .confirmed_in_native_ui = false};
    EXPECT_EQ(test::refusal_of(rotate_parlavel_pseudonym(env.state, request, env.settings)),
              "Confirmation native requise pour changer le pseudonyme.");
    // Refused without confirmation, the rotation drops nothing: the exported preview and the
    // pending one are both still there.
    EXPECT_EQ(env.state.previews.size(), 2u);
    request.confirmed_in_native_ui = true;
    env.advance(5);
    auto out = rotate_parlavel_pseudonym(env.state, request, env.settings);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(env.state.previews.empty());
    EXPECT_EQ(approve_error(env.approval_of(pending)), "Apercu Parlavel introuvable.");
    const json after = env.registry();
    EXPECT_EQ((*out)["pseudonym"], after["pseudonym"]);
    EXPECT_NE(after["pseudonym"]["value"], before["pseudonym"]["value"]);
    EXPECT_EQ(after["pseudonym"]["issued_at_ms"], core::to_json_u64(env.now()));
    // Exports keep the pseudonym they were made with; rotation affects only what comes later.
    EXPECT_EQ(after["exports"], before["exports"]);
    auto twice = rotate_parlavel_pseudonym(env.state, request, env.settings);
    ASSERT_TRUE(twice.has_value());
    // The clock has not moved between the two rotations, so the new value cannot depend on the
    // time alone.
    EXPECT_NE((*twice)["pseudonym"]["value"], (*out)["pseudonym"]["value"]);
    // A damaged registry: the loader's message, and the previews are gone all the same.
    env.prepare("app_data", test_env::kStart - 3000);
    std::ofstream(env.registry_file(), std::ios::trunc) << "[";
    EXPECT_EQ(test::refusal_of(rotate_parlavel_pseudonym(env.state, request, env.settings)),
              "Registre Parlavel illisible. « registry-v1.json » n'est pas du JSON valide (invalid JSON at line 1 "
              "column 2).");
    // Previews are cleared even when the registry cannot be read, so no preview made under the old
    // pseudonym can still be approved.
    EXPECT_TRUE(env.state.previews.empty());
}

TEST_F(Commands, StatusListsTheLastTwentyExportsNewestFirst) {
    auto first = get_parlavel_status(env.state, env.settings);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ((*first)["mode"], "local_export_only");
    EXPECT_EQ((*first)["upload_available"], false);
    EXPECT_EQ((*first)["network_sent"], false);
    EXPECT_TRUE((*first)["registry"]["exports"].empty());
    // The first status call on a new registry already shows a pseudonym, before any export.
    EXPECT_TRUE((*first)["registry"]["pseudonym"]["value"].get<std::string>().starts_with("anon-"));
    env.exported();
    json registry = env.registry();
    json entries = json::array();
    // Twenty-five copies of one real export, so each has the shape the registry check accepts,
    // with five more than the status will list.
    for (int i = 0; i < 25; ++i) {
        json e = registry["exports"][0];
        e["index"] = i;
        entries.push_back(e);
    }
    registry["exports"] = entries;
    ASSERT_TRUE(test_env::save_held_registry(registry, env.now()).has_value());
    auto status = get_parlavel_status(env.state, env.settings);
    ASSERT_TRUE(status.has_value());
    const json& listed = (*status)["registry"]["exports"];
    ASSERT_EQ(listed.size(), 20u);
    EXPECT_EQ(listed[0]["filename"], entries[24]["filename"]);
    EXPECT_EQ(listed[0]["server"]["status"], "not_submitted");
    EXPECT_EQ(listed[0]["server"]["network_received"], false);
    // The listing picks its own fields: the extra key stored in each entry does not come through.
    EXPECT_FALSE(listed[0].contains("index"));
}

// Records receipts, and checks from another thread that the Parlavel lock
// is free while it does.
class LockProbingRecorder final : public EvidenceRecorder {
public:
    explicit LockProbingRecorder(ParlavelState& state) : state_(state) {}
    bool available() const override { return true; }
    std::expected<json, std::string> record_parlavel_evidence(const json& receipt) override {
        // The probe needs a thread of its own: a thread that already holds a std::mutex may not
        // try it again. The lock is given back at once, and get() waits for the answer before
        // going on.
        const bool free = std::async(std::launch::async, [this] {
                              if (!state_.mutex.mutex.try_lock()) return false;
                              state_.mutex.mutex.unlock();
                              return true;
                          }).get();
        lock_was_free.push_back(free);
        if (auto ok = validate_parlavel_receipt(receipt); !ok) return std::unexpected(ok.error());
        // A receipt counts as a duplicate when the whole json is equal, not just its id.
        const bool seen = std::find(recorded.begin(), recorded.end(), receipt) != recorded.end();
        if (!seen) recorded.push_back(receipt);
        // The failure comes after the receipt was noted, and carries the recorder's own text,
        // which the caller is not meant to pass on.
        if (fail) return std::unexpected(std::string("Evidence Ledger a atteint sa limite locale."));
        return json{{"appended", !seen}, {"duplicate", seen}};
    }
    std::vector<bool> lock_was_free;
    std::vector<json> recorded;
    bool fail = false;

private:
    // A plain reference, because the state itself holds the recorder by shared pointer; an owning
    // link back would keep both alive.
    ParlavelState& state_;
};

TEST_F(Commands, TheLedgerIsCalledAfterTheParlavelLockIsReleased) {
    auto recorder = std::make_shared<LockProbingRecorder>(env.state);
    env.state.recorder = recorder;
    const json exported = env.exported();
    EXPECT_EQ(exported["ledger"], (json{{"appended", true}, {"duplicate", false}, {"error", nullptr}}));
    auto revoked = revoke_benchmark_contribution(env.state, env.revocation_of(exported), env.settings);
    ASSERT_TRUE(revoked.has_value());
    EXPECT_EQ((*revoked)["ledger"]["appended"], true);
    // A repeated revocation sends its receipt to the ledger again and the ledger recognises it. A
    // receipt missed the first time can therefore still be recorded by repeating the call.
    auto repeated = revoke_benchmark_contribution(env.state, env.revocation_of(exported), env.settings);
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ((*repeated)["ledger"], (json{{"appended", false}, {"duplicate", true}, {"error", nullptr}}));
    recorder->fail = true;
    env.advance(1);
    const json failed = env.exported();
    // The export stands although the ledger failed. The answer holds a fixed code, not the
    // recorder's message.
    EXPECT_EQ(failed["ledger"], (json{{"appended", false}, {"duplicate", false}, {"error", "receipt_persistence_failed"}}));
    // Four calls reached the recorder: the export, the revocation, its repeat and the failed
    // recording. The count makes sure the loop below has something to check.
    ASSERT_EQ(recorder->lock_was_free.size(), 4u);
    for (bool free : recorder->lock_was_free) EXPECT_TRUE(free);
}

// Writers racing on one registry: every acknowledged export is in it, and
// it always reads whole. A call refused as busy is an answer; any other
// refusal is a fault.
TEST_F(Commands, RacingWritersLoseNothing) {
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    std::mutex acknowledged_mutex;
    std::vector<std::string> acknowledged;
    // Tells a busy store from a real fault: busy is allowed and the caller just skips the rest of
    // that round, while any other error fails the test with the name of the call.
    const auto answered = [](const auto& answer, const char* call) {
        if (!answer) EXPECT_TRUE(test::store_busy(answer.error(), kRegistryFileName)) << call << ": " << answer.error();
        return answer.has_value();
    };
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                // Each round uses an observation time of its own: t * 10 + i gives 0 to 3, 10 to
                // 13 and 20 to 23, so the twelve never collide between threads.
                PrepareContributionRequest request = test_env::prepare_request(env.now() - 1000 - (t * 10 + i));
                auto prepared = prepare_benchmark_contribution(env.state, request, env.settings);
                if (!answered(prepared, "prepare") || !prepared->contains("request")) continue;
                const json view = (*prepared)["request"];
                auto approved = approve_benchmark_contribution(env.state, env.approval_of(view), env.settings);
                if (!answered(approved, "approve")) continue;
                auto out = export_benchmark_contribution(env.state, env.export_of(view), env.settings);
                if (!answered(out, "export")) continue;
                // Only an export that answered with success is noted, under the test's own mutex,
                // because three threads share the vector.
                std::lock_guard lock(acknowledged_mutex);
                acknowledged.push_back((*out)["receipt"]["receipt_id"]);
            }
        });
    }
    std::thread other([&] {
        RotatePseudonymRequest rotate{.schema = std::string(kRotateSchema), .confirmed_in_native_ui = true};
        for (int i = 0; !done; ++i) {
            answered(get_parlavel_status(env.state, env.settings), "status");
            if (i % 50 == 49) answered(rotate_parlavel_pseudonym(env.state, rotate, env.settings), "rotate");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The order matters: the writers finish first, then the flag stops the status loop. Joining
    // that thread before setting the flag would wait for ever.
    for (auto& w : writers) w.join();
    done = true;
    other.join();
    const json registry = env.registry();
    ASSERT_TRUE(check_parlavel_registry(registry).has_value());
    // Busy refusals may thin out the exports, but with none at all the comparisons below would
    // hold without proving anything.
    EXPECT_GE(acknowledged.size(), 1u);
    std::vector<std::string> stored;
    for (const json& e : registry["exports"]) stored.push_back(e["export_receipt"]["receipt_id"]);
    for (const std::string& id : acknowledged)
        EXPECT_NE(std::find(stored.begin(), stored.end(), id), stored.end()) << id;
    // The other direction: the registry holds no export whose caller was told it failed.
    EXPECT_EQ(stored.size(), acknowledged.size());
}

}  // namespace
}  // namespace korvanta::contributions
