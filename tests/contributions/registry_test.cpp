/*
 * Tests the local registry of exported contributions, from the rules on its content to its
 * behaviour on disk. The first tests change a valid entry or registry and compare the refusal
 * message. The next ones put odd, missing, damaged or oversized files at the registry's paths and
 * check both the answer and what is left on disk. The last ones use forked processes and a swapped
 * folder to check locking, whole writes and confinement to the real folder. Changes to the file
 * follow one order: take the lock, load, change, save.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "contributions/contribution_document.hpp"
#include "contributions/receipts.hpp"
#include "contributions/registry.hpp"
#include "parlavel_env.hpp"
#include "receipt_fixtures.hpp"
#include "support/expect_answer.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"
#include "core/store_lock.hpp"

namespace korvanta::contributions {
namespace {

using nlohmann::json;
using test_env::ParlavelEnv;

// gtest builds a new fixture for each test, so each one starts with its own environment and no
// registry from another test.
class Registry : public ::testing::Test {
protected:
    // A registry holding one exported contribution, and that entry.
    json registry_with_export() {
        env.exported();
        return env.registry();
    }
    // Takes the registry by value and returns it with a fresh digest, so that a changed registry
    // is judged on its content and not refused for a stale digest.
    static json resealed(json registry) {
        EXPECT_TRUE(seal_contribution_integrity(registry).has_value());
        return registry;
    }
    void write_registry(const json& registry) {
        std::filesystem::create_directories(env.parlavel_dir());
        std::ofstream(env.registry_file(), std::ios::binary | std::ios::trunc) << registry.dump(2);
    }
    ParlavelEnv env;
};

// Runs the entry check on one real export with one state changed at a time. The entry itself has
// no seal, so only the receipt nested in it ever needs resealing.
TEST_F(Registry, ExportEntryMessages) {
    const json registry = registry_with_export();
    // Copied from a real export, so its ids, digests and receipt already agree with one another.
    const json entry = registry["exports"][0];
    const std::string id = entry["contribution_id"];
    const std::string observation = entry["observation_sha256"];
    const std::string document = entry["document_sha256"];
    std::string upper = document;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Both server receipts are bound to this entry, with the times 1000 and 2000. The cases below
    // must repeat these times in the entry's own fields to be consistent.
    const json submission = test_env::server_submission_receipt(id, observation, document, 1000);
    const json revocation = test_env::server_revocation_receipt(id, observation, document, 2000);
    struct Case {
        const char* name;
        std::function<void(json&)> mutate;
        std::string message;  // empty: valid
    };
    // The cases run from the entry's own fields to the receipts and then to the server and local
    // revocation states. The destination with blanks around it gets past the list of allowed
    // destinations and is refused only against the receipt, while the capital letter in
    // "Downloads" is refused by the list itself.
    const std::vector<Case> cases = {
        {"id", [](json& e) { e["contribution_id"] = "pv-123"; }, "Identifiant d'export Parlavel invalide."},
        {"observation", [](json& e) { e["observation_sha256"] = "x"; }, "Empreinte d'observation exportee invalide."},
        {"document", [](json& e) { e["document_sha256"] = 5; }, "Empreinte de contribution exportee invalide."},
        {"upper document", [&](json& e) { e["document_sha256"] = upper; },
         "Contribution detachee de son enregistrement local."},
        {"no destination", [](json& e) { e.erase("destination"); }, "Destination d'export Parlavel absente."},
        {"capital destination", [](json& e) { e["destination"] = "Downloads"; }, "Destination Parlavel non autorisee."},
        {"blanks around destination", [](json& e) { e["destination"] = " app_data "; },
         "Recu Parlavel detache de son export."},
        {"no filename", [](json& e) { e.erase("filename"); }, "Nom d'export Parlavel absent."},
        {"other filename", [](json& e) { e["filename"] = "x.json"; }, "Metadonnees d'export Parlavel invalides."},
        {"fraction time", [](json& e) { e["exported_at_ms"] = 1.5; }, "Metadonnees d'export Parlavel invalides."},
        {"no contribution", [](json& e) { e.erase("contribution"); }, "Contribution absente du registre Parlavel."},
        {"contribution schema", [](json& e) { e["contribution"]["schema"] = "x"; }, "Schema de contribution invalide."},
        {"no export receipt", [](json& e) { e.erase("export_receipt"); }, "Recu d'export Parlavel absent."},
        {"receipt of another file",
         [](json& e) {
             // The nested receipt is resealed after the change, so it is valid alone and fails
             // only because it names another file than the entry.
             e["export_receipt"]["file"]["filename"] = "autre.json";
             (void)seal_contribution_integrity(e["export_receipt"]);
         },
         "Recu Parlavel detache de son export."},
        {"revocation without submission", [&](json& e) { e["server_revocation_receipt"] = revocation; },
         "Etat serveur Parlavel incomplet."},
        {"submitted time without receipt", [](json& e) { e["server_submitted_at_ms"] = 5; },
         "Etat serveur Parlavel incomplet."},
        {"submission time mismatch", [&](json& e) { e["server_submission_receipt"] = submission; },
         "Date de soumission serveur incoherente."},
        {"submitted, then revoked locally",
         [&](json& e) {
             // The server part is complete and consistent here. The refusal comes from the local
             // revocation time, set while no server revocation is recorded.
             e["server_submission_receipt"] = submission;
             e["server_submitted_at_ms"] = 1000;
             e["revoked_at_ms"] = 7;
         },
         "Un export soumis au serveur doit etre revoque a distance avant retrait local."},
        {"server revoked time without receipt",
         [&](json& e) {
             // A server revocation time without its receipt is refused, even after a complete
             // submission.
             e["server_submission_receipt"] = submission;
             e["server_submitted_at_ms"] = 1000;
             e["server_revoked_at_ms"] = 2000;
         },
         "Revocation serveur sans recu."},
        {"revocation time mismatch",
         [&](json& e) {
             // One millisecond apart, 2001 against the receipt's 2000: the times must be equal,
             // not just close.
             e["server_submission_receipt"] = submission;
             e["server_submitted_at_ms"] = 1000;
             e["server_revocation_receipt"] = revocation;
             e["server_revoked_at_ms"] = 2001;
         },
         "Date de revocation serveur incoherente."},
        {"submitted and revoked on the server",
         [&](json& e) {
             // The full server sequence is valid without any local revocation, so withdrawing from
             // the server does not force the local entry to be revoked too.
             e["server_submission_receipt"] = submission;
             e["server_submitted_at_ms"] = 1000;
             e["server_revocation_receipt"] = revocation;
             e["server_revoked_at_ms"] = 2000;
         },
         ""},
        {"active but deleted", [](json& e) { e["file_deleted"] = true; },
         "Un export actif ne peut pas etre marque supprime."},
        {"revoked without name", [](json& e) { e["revoked_at_ms"] = 9; },
         "Metadonnees de revocation Parlavel invalides."},
        {"revoked without receipt",
         [&](json& e) {
             // With the time and the expected filename both present, the check goes on to the next
             // requirement, the revocation receipt.
             e["revoked_at_ms"] = 9;
             e["revocation_filename"] = revocation_filename(id);
         },
         "Recu de revocation Parlavel absent."},
    };
    // The unchanged entry must pass first; otherwise a refusal below could come from the export
    // and not from the change.
    ASSERT_TRUE(check_registry_export_entry(entry).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json e = entry;
        c.mutate(e);
        auto out = check_registry_export_entry(e);
        if (c.message.empty()) {
            EXPECT_TRUE(out.has_value()) << out.error();
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), c.message);
        }
    }
}

// Same pattern one level up, on the whole registry: its schema, its pseudonym, the two lists and
// the entries in them.
TEST_F(Registry, RegistryMessages) {
    const json registry = registry_with_export();
    struct Case {
        const char* name;
        std::function<void(json&)> mutate;
        std::string message;  // empty: valid
    };
    // The pseudonym is "anon-" plus exactly 24 hex digits in either case: 23 and 25 are refused.
    // Its expiry must come after its issue, and 30.0 rotation days are refused where the integer
    // is expected. The list holds up to 200 exports; the copies used to reach that number share
    // one contribution id, so repeated ids are accepted. Values of the wrong JSON type must give a
    // message, not an exception.
    const std::vector<Case> cases = {
        {"schema", [](json& r) { r["schema"] = "korvanta.parlavel.local_registry.v2"; },
         "Schema du registre local invalide."},
        {"no pseudonym", [](json& r) { r.erase("pseudonym"); }, "Pseudonyme Parlavel absent."},
        {"pseudonym text", [](json& r) { r["pseudonym"] = "anon"; }, "Date du pseudonyme Parlavel absente."},
        {"issued fraction", [](json& r) { r["pseudonym"]["issued_at_ms"] = 1.5; }, "Date du pseudonyme Parlavel absente."},
        {"no expiry", [](json& r) { r["pseudonym"].erase("expires_at_ms"); }, "Expiration du pseudonyme Parlavel absente."},
        {"exports object", [](json& r) { r["exports"] = json::object(); }, "Exports Parlavel invalides."},
        {"revocations null", [](json& r) { r["revocations"] = nullptr; }, "Revocations Parlavel invalides."},
        {"23 digits", [](json& r) { r["pseudonym"]["value"] = "anon-" + std::string(23, 'a'); }, "Registre Parlavel invalide."},
        {"25 digits", [](json& r) { r["pseudonym"]["value"] = "anon-" + std::string(25, 'a'); }, "Registre Parlavel invalide."},
        {"other prefix", [](json& r) { r["pseudonym"]["value"] = "anom-" + std::string(24, 'a'); }, "Registre Parlavel invalide."},
        {"upper pseudonym", [](json& r) { r["pseudonym"]["value"] = "anon-" + std::string(24, 'A'); }, ""},
        {"30.0 days", [](json& r) { r["pseudonym"]["rotation_days"] = 30.0; }, "Registre Parlavel invalide."},
        {"expiry equals issue",
         [](json& r) { r["pseudonym"]["expires_at_ms"] = r["pseudonym"]["issued_at_ms"]; }, "Registre Parlavel invalide."},
        {"200 exports", [](json& r) { r["exports"] = json(std::vector<json>(200, r["exports"][0])); }, ""},
        {"201 exports", [](json& r) { r["exports"] = json(std::vector<json>(201, r["exports"][0])); },
         "Registre Parlavel invalide."},
        {"extra member", [](json& r) { r["note"] = "kept"; }, ""},
        {"pseudonym array", [](json& r) { r["pseudonym"] = json::array({1}); }, "Date du pseudonyme Parlavel absente."},
        {"export entry text", [](json& r) { r["exports"][0] = "x"; }, "Identifiant d'export Parlavel invalide."},
        {"revocation number", [](json& r) { r["revocations"].push_back(5); }, "Schema de revocation invalide."},
        {"entry message passes through", [](json& r) { r["exports"][0]["file_deleted"] = true; },
         "Un export actif ne peut pas etre marque supprime."},
        {"revocation reason",
         [](json& r) {
             // A revocation document whose only fault is its reason. Its binding to the fixture
             // constants matches no export of this registry.
             json doc{{"schema", "korvanta.parlavel.revocation.v1"}, {"contract_version", "2026-07-28"},
                      {"contribution_id", test_env::kId}, {"observation_sha256", test_env::kObservation},
                      {"document_sha256", test_env::kDocument}, {"revoked_at_ms", 5}, {"reason", "other"},
                      {"network_sent", false}};
             (void)seal_contribution_integrity(doc);
             // The document is sealed before it is added, because the seal of the whole registry,
             // made later in the loop, covers this inner digest too.
             r["revocations"].push_back(doc);
         },
         "Revocation Parlavel non conforme."},
        {"revocation seal",
         [](json& r) { r["revocations"].push_back(json{{"schema", "korvanta.parlavel.revocation.v1"}}); },
         "Empreinte de revocation absente."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json r = registry;
        c.mutate(r);
        // The registry is resealed after each change; without this, the cases would stop at the
        // digest message checked at the end of this test.
        auto out = check_parlavel_registry(resealed(r));
        if (c.message.empty()) {
            EXPECT_TRUE(out.has_value()) << out.error();
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), c.message);
        }
    }
    // The one change left unsealed: a new update time alone makes the stored digest wrong.
    json stale = registry;
    stale["updated_at_ms"] = 1;
    EXPECT_EQ(test::refusal_of(check_parlavel_registry(stale)), "Empreinte du registre local incoherente.");
}

// Opening where nothing exists creates a complete, valid registry with a pseudonym issued at the
// given time and no exports.
TEST_F(Registry, FirstOpenCreatesTheFileAlone) {
    auto opened = test_env::open_held_registry(env.now());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(std::filesystem::exists(env.registry_file()));
    // Beside the registry, only the lock file that every command takes.
    EXPECT_EQ(test::entries_under(env.parlavel_dir()),
              (std::vector<std::string>{"registry-v1.json", "registry-v1.json.lock"}));
    const json stored = env.registry();
    // Checked again from the disk, so the file itself is valid and not just the value returned by
    // the open.
    EXPECT_TRUE(check_parlavel_registry(stored).has_value());
    EXPECT_TRUE(check_parlavel_pseudonym_value(stored["pseudonym"]["value"].get<std::string>()));
    EXPECT_EQ(stored["pseudonym"]["issued_at_ms"], core::to_json_u64(env.now()));
    EXPECT_TRUE(stored["exports"].empty());
    // The file ends with the closing brace, without a final newline.
    EXPECT_EQ(test_env::read_text(env.registry_file()).back(), '}');
}

// Something other than a regular file at the registry's path is refused at
// once, not waited on or followed.
TEST_F(Registry, OddFileAtTheRegistryPathIsRefusedAtOnce) {
    ASSERT_TRUE(test_env::open_held_registry(env.now()).has_value());
    // The real registry is moved aside and stays valid, so a load that followed a link to it would
    // succeed and fail this test.
    const auto elsewhere = env.parlavel_dir() / "elsewhere.json";
    std::filesystem::rename(env.registry_file(), elsewhere);
    for (auto kind : {korvanta::test::OddFile::fifo, korvanta::test::OddFile::link, korvanta::test::OddFile::folder}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Clears the object left by the previous round. remove_all is needed for the folder, and
        // it removes a link without touching its target.
        std::filesystem::remove_all(env.registry_file());
        ASSERT_TRUE(korvanta::test::make_odd_file(kind, env.registry_file(), elsewhere));
        // Opening a FIFO for reading normally blocks until a writer appears, so the call runs
        // under a time limit instead of hanging the test.
        auto loaded = korvanta::test::answer_within(std::chrono::seconds(5), env.registry_file(),
                                                    [&] { return test_env::load_held_registry(env.now()); });
        // Two levels of result: the outer one says whether an answer came in time, the inner one
        // is the answer itself.
        ASSERT_TRUE(loaded.has_value()) << "no answer within 5 s";
        ASSERT_FALSE(loaded->has_value());
        EXPECT_EQ(loaded->error(),
                  "Lecture du registre Parlavel impossible. « registry-v1.json » n'est pas un fichier "
                  "ordinaire (lien, tube, dossier ou périphérique).");
    }
}

// Something other than an empty file at the lock's path: the registry is
// not touched, and the refusal says why in French, at once.
TEST_F(Registry, AnOddLockFileIsRefusedInFrench) {
    ASSERT_TRUE(test_env::open_held_registry(env.now()).has_value());
    // Kept to show at the end that none of the refused calls rewrote the registry.
    const std::string before = test_env::read_text(env.registry_file());
    const auto lock = env.parlavel_dir() / "registry-v1.json.lock";
    // The other file lies outside the registry's folder and must also be unchanged at the end.
    const auto elsewhere = env.root() / "elsewhere.lock";
    std::ofstream(elsewhere) << "";
    for (auto kind : {korvanta::test::OddFile::fifo, korvanta::test::OddFile::link, korvanta::test::OddFile::folder}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The first round removes the ordinary lock file that the open above created; later rounds
        // remove the odd one.
        std::filesystem::remove_all(lock);
        ASSERT_TRUE(korvanta::test::make_odd_file(kind, lock, elsewhere));
        // Goes through the public status command, which takes the lock by itself, so the refusal
        // is the one a caller of the command gets.
        auto status = korvanta::test::answer_within(std::chrono::seconds(5), lock,
                                                    [&] { return get_parlavel_status(env.state, env.settings); });
        ASSERT_TRUE(status.has_value()) << "no answer within 5 s";
        ASSERT_FALSE(status->has_value());
        // Only the start of the message is compared, as it has to hold for the three kinds of
        // object.
        EXPECT_TRUE(status->error().starts_with("Verrou Parlavel indisponible. « registry-v1.json.lock » "))
            << status->error();
        test::expect_no_english_system_text(status->error());
    }
    EXPECT_EQ(test_env::read_text(env.registry_file()), before);
    EXPECT_EQ(test_env::read_text(elsewhere), "");
}

// Walks through the states that an interrupted replacement can leave: backup alone, damaged backup
// alone, damaged registry beside a good backup, and both files good. Each step starts from the
// files the previous one left, so their order matters.
TEST_F(Registry, BackupRestoreAndDamage) {
    ASSERT_TRUE(test_env::open_held_registry(env.now()).has_value());
    const std::string good = test_env::read_text(env.registry_file());
    const auto backup = env.parlavel_dir() / "registry-v1.json.bak";
    // Missing file, valid backup: restored under the registry's name.
    std::filesystem::rename(env.registry_file(), backup);
    auto restored = test_env::load_held_registry(env.now());
    ASSERT_TRUE(restored.has_value()) << restored.error();
    // Restoring the backup does not count as a change to the registry, so the caller is not told
    // that it has something new to save.
    EXPECT_FALSE(restored->changed);
    // The same bytes under the registry's name and no backup left: the file was moved back, not
    // rewritten.
    EXPECT_EQ(test_env::read_text(env.registry_file()), good);
    EXPECT_FALSE(std::filesystem::exists(backup));
    // Missing file, backup not JSON: refused, nothing created.
    std::filesystem::rename(env.registry_file(), backup);
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the load reads it.
    std::ofstream(backup, std::ios::trunc) << "{pas du json";
    EXPECT_EQ(
        test::refusal_of(test_env::load_held_registry(env.now())),
        "Sauvegarde Parlavel illisible. « registry-v1.json.bak » n'est pas du JSON valide (invalid JSON at line 1 "
        "column 2).");
    EXPECT_FALSE(std::filesystem::exists(env.registry_file()));
    // Damaged file beside a valid backup: the damage stands.
    std::ofstream(backup, std::ios::trunc) << good;
    // A registry that exists but cannot be parsed is reported, not silently replaced by the older
    // backup, which would hide the loss of newer entries.
    std::ofstream(env.registry_file(), std::ios::trunc) << "{";
    const std::string damaged =
        "Registre Parlavel illisible. « registry-v1.json » n'est pas du JSON valide (invalid JSON at line 1 column 2).";
    EXPECT_EQ(test::refusal_of(test_env::load_held_registry(env.now())), damaged);
    // The command passes the load's message on unchanged.
    EXPECT_EQ(test::refusal_of(get_parlavel_status(env.state, env.settings)), damaged);
    // A save after a crash that left both files ends with the registry alone.
    std::ofstream(env.registry_file(), std::ios::trunc) << good;
    // With both files present and good, the load succeeds. The backup is cleared by the save that
    // follows.
    auto loaded = test_env::load_held_registry(env.now());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(test_env::save_held_registry(loaded->registry, env.now()).has_value());
    EXPECT_FALSE(std::filesystem::exists(backup));
}

// A temporary file left by a writer that died before its rename does not
// disturb the reader, and the next save clears it.
TEST_F(Registry, ATemporaryFileOfADeadWriterIsIgnoredThenCleared) {
    ASSERT_TRUE(test_env::open_held_registry(env.now()).has_value());
    const auto leftover = env.parlavel_dir() / ".registry-v1.json.tmp-0123456789abcdef";
    // Cut off in the middle of a member, as an interrupted write would leave it; reading it as the
    // registry would fail.
    std::ofstream(leftover) << "{\"schema\":";
    // Dates the file five minutes back, like one whose writer is long gone. The test shows the
    // clearing only for a leftover of that age.
    std::filesystem::last_write_time(leftover, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    auto loaded = test_env::load_held_registry(env.now());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(test_env::save_held_registry(loaded->registry, env.now()).has_value());
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST_F(Registry, SizeLimitAndRenewal) {
    ASSERT_TRUE(test_env::open_held_registry(env.now()).has_value());
    const std::string good = test_env::read_text(env.registry_file());
    // Pads with blanks to exactly the limit, which is accepted. JSON allows blanks after the
    // value, and the seal still holds, so it does not cover the raw bytes of the file.
    std::ofstream(env.registry_file(), std::ios::trunc) << good << std::string(kRegistryMaxBytes - good.size(), ' ');
    EXPECT_TRUE(test_env::load_held_registry(env.now()).has_value());
    // One byte more is refused: 2097152 bytes pass and 2097153 do not.
    std::ofstream(env.registry_file(), std::ios::trunc) << good << std::string(kRegistryMaxBytes - good.size() + 1, ' ');
    EXPECT_EQ(test::refusal_of(test_env::load_held_registry(env.now())),
              "Registre Parlavel trop volumineux. « registry-v1.json » dépasse 2097152 octets.");
    // At the expiry instant the pseudonym is renewed and saved before use.
    std::ofstream(env.registry_file(), std::ios::trunc) << good;
    const json before = json::parse(good);
    const std::uint64_t expiry = before["pseudonym"]["expires_at_ms"];
    // The time is passed in, so the expiry instant is reached without waiting. The pseudonym is
    // already expired at exactly expires_at_ms, not one millisecond later.
    auto renewed = test_env::open_held_registry(expiry);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_NE((*renewed)["pseudonym"]["value"], before["pseudonym"]["value"]);
    // The file must already hold the new pseudonym when the open returns; otherwise a caller could
    // use one that the next open does not know.
    EXPECT_EQ(env.registry()["pseudonym"], (*renewed)["pseudonym"]);
    // The new lifetime is counted from the moment of renewal.
    EXPECT_EQ((*renewed)["pseudonym"]["expires_at_ms"], expiry + kPseudonymLifetimeMs);
}

// A save trims the list of exports to its limit and checks the result before it touches the file.
TEST_F(Registry, SaveKeepsTheLast200AndNeverWritesAnInvalidRegistry) {
    json registry = registry_with_export();
    json entries = json::array();
    for (int i = 0; i < 250; ++i) {
        json e = registry["exports"][0];
        // An extra member marks the position of each copy. The check accepts unknown members and
        // the save keeps them, so the trimming can be observed.
        e["index"] = i;
        entries.push_back(e);
    }
    registry["exports"] = entries;
    // The registry is handed over with a digest that no longer matches its exports; the save
    // accepts it, so callers need not reseal after a change.
    ASSERT_TRUE(test_env::save_held_registry(registry, env.now()).has_value());
    const json stored = env.registry();
    ASSERT_EQ(stored["exports"].size(), 200u);
    // 250 entries less 200 kept leaves out the 50 oldest, indexes 0 to 49, so the list runs from
    // 50 to 249 in its former order.
    EXPECT_EQ(stored["exports"][0]["index"], 50);
    EXPECT_EQ(stored["exports"][199]["index"], 249);
    const std::string on_disk = test_env::read_text(env.registry_file());
    json broken = stored;
    // An active export marked as deleted breaks a rule on entries; the save must refuse it with
    // that rule's message and leave the bytes on disk alone.
    broken["exports"][0]["file_deleted"] = true;
    EXPECT_EQ(test::refusal_of(test_env::save_held_registry(broken, env.now())),
              "Un export actif ne peut pas etre marque supprime.");
    EXPECT_EQ(test_env::read_text(env.registry_file()), on_disk);
}

// Two processes appending to one registry under the registry's file lock:
// no append is lost.
TEST_F(Registry, WritersOfTwoProcessesLoseNothing) {
    // The export is made before the fork, so both children start from a registry that exists and
    // holds one entry.
    const json entry = registry_with_export()["exports"][0];
    constexpr int kAppends = 8;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on each path. A normal return would carry on with the
        // parent's test code, destroy the shared fixture and run exit handlers a second time.
        if (child == 0) {
            for (int i = 0; i < kAppends; ++i) {
                // Each process has its own mutex object, so the exclusion between the two can come
                // only from the lock on the file.
                core::StoreMutex mutex;
                auto turn = take_parlavel_turn(mutex);
                if (!turn) ::_exit(2);
                // The turn and the hold both live until the end of the loop body, so the load, the
                // append and the save form one step for the other process. Releasing the hold
                // between load and save would let both read the same list, and one append would be
                // lost.
                auto held = hold_parlavel_registry(*turn);
                if (!held) ::_exit(2);
                // Exit codes 2, 3 and 4 tell the parent whether the lock, the load or the save
                // failed.
                auto loaded = load_parlavel_registry(*held, env.now());
                if (!loaded) ::_exit(3);
                loaded->registry["exports"].push_back(entry);
                if (!save_parlavel_registry(*held, loaded->registry, env.now())) ::_exit(4);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        // Waits for both children before the registry is read, so the count below is final.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The first export plus 8 appends from each of the two children: 1 + 2 * 8 = 17.
    EXPECT_EQ(env.registry()["exports"].size(), 1u + 2 * kAppends);
}

// The Parlavel folder swapped for a link right after its check: the lock and
// the registry stay in the real folder, nothing reaches the folder outside
// (a registry already there is left as it was), no temporary file is left,
// and the refusal is French.
TEST(RegistrySwap, AParlavelFolderSwappedForALinkAfterItsCheckGetsNothing) {
    const RotatePseudonymRequest rotate{.schema = std::string(kRotateSchema), .confirmed_in_native_ui = true};
    struct Case {
        const char* name;
        // Whether a registry exists before the swap. The rotation works on an existing one, while
        // the status call has to create it.
        bool registry_there;
        std::function<std::expected<json, std::string>(ParlavelEnv&)> call;
    };
    const std::vector<Case> cases = {
        {"rotation of a registry", true,
         [&](ParlavelEnv& env) { return rotate_parlavel_pseudonym(env.state, rotate, env.settings); }},
        {"status at the first use", false,
         [](ParlavelEnv& env) { return get_parlavel_status(env.state, env.settings); }},
    };
    // Planted in the outside folder under the registry's name, so a read or write that followed
    // the link would meet this file.
    const std::string foreign = R"({"schema": "korvanta.parlavel.local_registry.v1", "foreign": true})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case, since the swap leaves the folder replaced.
        ParlavelEnv env;
        std::filesystem::create_directories(env.parlavel_dir());
        if (c.registry_there) ASSERT_TRUE(test_env::open_held_registry(env.now()).has_value());
        // Read before the swap and compared at the end with the same name in the folder that was
        // swapped away.
        const std::string before = test_env::read_text(env.registry_file());
        const auto outside = env.root() / "outside";
        std::filesystem::create_directories(outside);
        std::ofstream(outside / "registry-v1.json") << foreign;
        // Set up last, just before the call under test, so that the folder checks made by the
        // preparation above cannot trigger the swap too early.
        test::SwapFolderAfterCheck swap(env.parlavel_dir(), outside);
        auto out = c.call(env);
        // Without this, a call that never reached the check would be refused for some other reason
        // and the test would show nothing.
        EXPECT_TRUE(swap.swapped());
        ASSERT_FALSE(out.has_value());
        EXPECT_NE(out.error().find("« parlavel »"), std::string::npos) << out.error();
        test::expect_no_english_system_text(out.error());
        // The planted registry is still alone outside, so no lock file was created there either.
        EXPECT_EQ(test::entries_under(outside), std::vector<std::string>{"registry-v1.json"});
        EXPECT_EQ(test_env::read_text(outside / "registry-v1.json"), foreign);
        // Searched from the common root, which covers both the real folder and the one outside.
        EXPECT_EQ(test::temporaries_under(env.root()), std::vector<std::string>{});
        EXPECT_EQ(test_env::read_text(swap.swapped_path() / "registry-v1.json"), before);
    }
}

// A writer killed at random instants of its saves: the registry always
// reads whole, and holds every entry whose save the writer acknowledged.
TEST_F(Registry, KilledWriterNeverLeavesAPartialRegistry) {
    const json registry = registry_with_export();
    const json entry = registry["exports"][0];
    // A fixed seed repeats the same delays on each run; the instant of the kill within a save
    // still varies with scheduling.
    std::mt19937 random(7);
    std::size_t acknowledged = 1;
    for (int round = 0; round < 16; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            // Runs until the kill; the only other ways out are the failures, with codes 3, 4 and
            // 5.
            for (;;) {
                auto loaded = test_env::load_held_registry(env.now());
                if (!loaded) ::_exit(3);
                json& exports = loaded->registry["exports"];
                // Keeps the file small: at 24 entries, all but the first are dropped and one is
                // added, so the sizes run 23, 24, 2, 3 and so on.
                if (exports.size() >= 24) exports.erase(exports.begin() + 1, exports.end());
                exports.push_back(entry);
                if (!test_env::save_held_registry(loaded->registry, env.now())) ::_exit(4);
                // Sent only after the save has returned, so a count in the pipe stands for a
                // registry that must survive the kill.
                const std::uint32_t count = static_cast<std::uint32_t>(exports.size());
                // Four bytes are far below the size up to which a pipe write is atomic, so the
                // parent does not see half a count.
                if (::write(pipe_fds[1], &count, sizeof count) != sizeof count) ::_exit(5);
            }
        }
        ::close(pipe_fds[1]);
        std::uint32_t count = 0;
        // Blocks until the first save is reported, so the random delay starts with the writer
        // already in its loop.
        ASSERT_EQ(::read(pipe_fds[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
        acknowledged = count;
        // From 0 to 19999 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A writer that met an unreadable registry would have exited by itself; only death by the
        // signal is accepted. The reports still in the pipe are then read up to its end, which
        // comes because the parent closed its own write end and the child is dead, and the last
        // one read is the latest acknowledged save.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
        while (::read(pipe_fds[0], &count, sizeof count) == static_cast<ssize_t>(sizeof count)) acknowledged = count;
        ::close(pipe_fds[0]);
        // The main claim of the test: after a kill at any of these instants the registry loads,
        // without a repair step by the test.
        auto after = test_env::load_held_registry(env.now());
        ASSERT_TRUE(after.has_value()) << "round " << round << ": " << after.error();
        // A save can finish just before its report is sent. With 5 acknowledged, 5 or 6 may be
        // stored; with 24 acknowledged, the next save trims the list, so 24 or 2 may be.
        const std::size_t stored = after->registry["exports"].size();
        // The last acknowledged save, or the one after it that was under way.
        EXPECT_TRUE(stored == acknowledged || stored == acknowledged + 1 || (acknowledged >= 24 && stored == 2))
            << "round " << round << ": " << stored << " stored, " << acknowledged << " acknowledged";
    }
}

}  // namespace
}  // namespace korvanta::contributions
