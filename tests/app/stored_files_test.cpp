// Every stored file of the data folder against what a hostile or broken
// folder may hold at its path: each read answers, names the file in French,
// repeats none of its bytes, writes nothing outside the data folder, and
// leaves a backup as it was. Every writer whose folder lies inside the data
// folder refuses a link or a file at that folder, by its name, and writes
// nothing through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/desktop_auth.hpp"
#include "account/token_protection.hpp"
#include "action_lane/lane_actions.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "contributions/contribution_commands.hpp"
#include "contributions/registry.hpp"
#include "contributions/held_registry.hpp"
#include "core/app_paths.hpp"
#include "core/document_checks.hpp"
#include "core/store_lock.hpp"
#include "core/time.hpp"
#include "inspection/runtime_watch_cache.hpp"
#include "ledger/evidence_ledger.hpp"
#include "measurements/snapshots.hpp"
#include "measurements/vault_export.hpp"
#include "proofs/benchmark_history.hpp"
#include "proofs/proof_signing_key.hpp"
#include "support/hostile_files.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

namespace fs = std::filesystem;
using test::Hostile;

// Written into the planted files and looked for in the answers: finding it there means that a
// store repeated bytes of a file it should not quote.
constexpr std::string_view kMarker = "MARQUEUR-7f3a9c";

// One shape for the answers of all the stores, so that a single loop can check them whatever type
// each store returns.
struct Answer {
    bool ok = false;
    std::string text;  // the error, or the answer as text
};

// Turns a store's result into an Answer. JSON results are dumped, so the search for the marker
// covers them too; for other types the text stays empty and success is all that is kept.
template <class T>
Answer answer_of(const std::expected<T, std::string>& out) {
    if (!out) return {false, out.error()};
    // The choice is made at compile time because `dump()` does not exist on the other types.
    if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>)
        return {true, out->dump()};
    else return {true, ""};
}

// One row of the table: where the file lies, how to read it, and which hostile forms it may accept
// without an error. `named` is searched for in the lowercased answer, so it must itself be written
// without ASCII capitals.
struct Store {
    const char* name;
    fs::path file;  // in the data folder
    // The French words of its errors that name it (in any case).
    std::string named;
    // Receives the data folder for the stores that take a path; the others find it through the
    // override set by the test.
    std::function<Answer(const fs::path& data)> read;
    // A line-by-line archive counts a cut or non-UTF-8 line and goes on; a
    // cache that cannot be read is dropped. Rows they answer without an error.
    std::vector<Hostile> tolerated = {};
    // Path of the backup inside the data folder, for the stores that have one. The test fills it
    // before the read and compares its bytes afterwards.
    std::optional<fs::path> backup = std::nullopt;
    // Done before the file is planted (a file it needs beside it).
    std::function<void(const fs::path& data)> prepare = {};
};

// The marker fills a string, so that the truncated form ends inside it.
std::string good_text() {
    // The text is valid JSON. The marker and its space make 16 characters, repeated 8 times: 128
    // characters of note, so a cut near the middle of the text still leaves several whole markers
    // to be quoted by mistake.
    std::string note;
    for (int i = 0; i < 8; ++i) note += std::string(kMarker) + " ";
    return "{\"note\": \"" + note + "\", \"schema\": \"x\"}";
}

// The table that the first test crosses with every hostile form. Two rows go through the same
// token read: one has the token file planted, the other the key file that seals it. A new stored
// file needs a row here to be covered by that test.
std::vector<Store> stores() {
    using account::kDesktopAuthFileName;
    return {
        {"token store", std::string(kDesktopAuthFileName), "token desktop",
         [](const fs::path&) { return answer_of(account::read_desktop_auth()); }},
        {"token key file",
         std::string(account::kTokenKeyFileName),
         "token desktop local corrompu: clé locale",
         [](const fs::path&) { return answer_of(account::read_desktop_auth()); },
         {},
         std::nullopt,
         [](const fs::path&) {
             // A token sealed with the key file (no secret service here).
             ASSERT_TRUE(account::save_desktop_auth({.desktop_token = "jeton-de-test", .saved_at_ms = 1}));
         }},
        {"snapshot history",
         std::string(measurements::kSnapshotsFileName),
         "historique local",
         [](const fs::path&) { return answer_of(measurements::load_local_snapshots()); },
         {},
         fs::path(std::string(measurements::kSnapshotsFileName) + ".bak")},
        {"runtime-watch cache",
         std::string(inspection::kRuntimeWatchCacheFileName),
         "",
         [](const fs::path& data) {
             // This read returns a cache and no error, so the row is always a success, whatever
             // was planted. That is why its `named` is empty and why the hostile forms are listed
             // as tolerated.
             const auto cache = inspection::read_runtime_watch_cache(data / inspection::kRuntimeWatchCacheFileName);
             return Answer{true, cache.sources.empty() ? "" : "sources"};
         },
         {Hostile::fifo, Hostile::outside_link, Hostile::dangling_link, Hostile::folder, Hostile::truncated,
          Hostile::sparse, Hostile::invalid_utf8}},
        {"contribution registry",
         fs::path(std::string(contributions::kParlavelFolderName)) / contributions::kRegistryFileName,
         "registre",
         [](const fs::path&) {
             // The registry is dumped into the answer, so marker bytes accepted from the planted
             // file or from the backup beside it would show in the text.
             auto loaded = contributions::test_env::load_held_registry(core::now_ms());
             if (!loaded) return Answer{false, loaded.error()};
             return Answer{true, loaded->registry.dump()};
         },
         {},
         fs::path(std::string(contributions::kParlavelFolderName)) / contributions::kRegistryBackupName},
        {"hidden-suite vault", std::string(agent_bench::kHiddenSuiteFileName), "hidden suite",
         [](const fs::path& data) {
             // Reads the file itself by its path, so the refusal checked is that of the file read.
             return answer_of(agent_bench::read_hidden_suite_file(data / agent_bench::kHiddenSuiteFileName));
         }},
        // A dangling link there reads as no batch: nothing is followed or told.
        {"worker sandbox manifest",
         fs::path(std::string(agent_bench::kSandboxRootName)) / agent_bench::kActiveManifestName,
         "sandbox",
         [](const fs::path& data) { return answer_of(agent_bench::worker_sandbox_status_in(data)); },
         {Hostile::dangling_link}},
        {"evidence ledger", std::string(ledger::kLedgerFileName), "evidence ledger",
         [](const fs::path&) { return answer_of(ledger::load_evidence_ledger()); }},
        {"proof key", std::string(proofs::kProofKeyFileName), "cle locale",
         [](const fs::path& data) {
             // This call also makes a key where there is none. The dangling link is therefore the
             // telling case: a key made through it would appear outside the data folder.
             auto key = proofs::load_or_create_proof_signing_key(data / proofs::kProofKeyFileName);
             return key ? Answer{true, ""} : Answer{false, key.error()};
         }},
        {"benchmark history",
         std::string(proofs::kHistoryFileName),
         "historique brevant",
         [](const fs::path&) {
             // A line that cannot be read is skipped, not refused, so the page is dumped in full
             // to check that none of its text came from a broken line.
             auto page = proofs::list_brevant_benchmark_history(std::nullopt);
             return page ? Answer{true, proofs::to_json(*page).dump()} : Answer{false, page.error()};
         },
         {Hostile::truncated, Hostile::invalid_utf8}},
    };
}

// Changes ASCII letters only. The bytes of an accented letter in UTF-8 lie outside A to Z and pass
// unchanged, so `é` in a row's `named` must match as written.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether the text holds a letter of French or one of its small words.
bool reads_french(const std::string& text) {
    // Parts of words, so that one entry covers several endings: `corromp` matches both corrompu
    // and corrompue. The text is searched as it is, without lowercasing, hence the two forms of
    // impossible.
    for (std::string_view word : {"impossible", "Impossible", "corromp", "illisible", "invalide", "trop volumineu",
                                  "n'est pas un fichier ordinaire", "n'est pas un dossier ordinaire", "indisponible",
                                  "pas un fichier", "absent"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

// Every file under the folder with its bytes (links as their target's name).
std::vector<std::pair<std::string, std::string>> listing(const fs::path& folder) {
    // Taken before and after a call and compared with ==, the list shows a file added, removed or
    // changed under the folder.
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    // The error_code forms do not throw; the walk stops at the first error. By default the
    // iterator does not enter a folder through a link.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Asks about the entry itself: a plain status would follow a link and describe its target.
        const auto status = it->symlink_status(ec);
        // Bytes are read from regular files only. Opening a FIFO here could wait for a writer that
        // never comes, so it is listed as `other`, like a folder.
        std::string what = fs::is_symlink(status)        ? "link " + fs::read_symlink(it->path(), ec).string()
                           : fs::is_regular_file(status) ? test::bytes_at(it->path())
                                                         : "other";
        out.emplace_back(fs::relative(it->path(), folder).string(), std::move(what));
    }
    // The order of a directory walk is not specified, so two walks of the same folder can be
    // compared only once sorted.
    std::ranges::sort(out);
    return out;
}

// Crosses the stores with the hostile forms, each pair in a new root of its own, with `data` for
// the store and `outside` for the targets of links. Nothing a pair leaves behind can reach the
// next one.
TEST(StoredFiles, EachHostileFileIsAnsweredNamedAndLeftAsItWas) {
    // Each pair points this variable at a socket path in its own root where nothing listens. No
    // secret service answers, so the token is sealed with the key file and the machine's own
    // keyring stays out of the test.
    test::SavedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    for (const Store& store : stores()) {
        for (Hostile kind : test::kEveryHostile) {
            SCOPED_TRACE(std::string(store.name) + " × " + test::hostile_name(kind));
            test::TempDir root("kvh-stored-files");
            const fs::path data = root.path() / "data";
            const fs::path outside_dir = root.path() / "outside";
            fs::create_directories(data);
            fs::create_directories(outside_dir);
            core::set_app_data_dir_override(data);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root.path() / "no-bus").string()).c_str(), 1);
            // Must come before the planting: for the key file row, it is the saved token that
            // makes the read need the key. The hostile form then takes the place of the real key
            // file.
            if (store.prepare) store.prepare(data);
            const fs::path file = data / store.file;
            const fs::path outside = outside_dir / "target";
            test::plant_hostile(kind, file, outside, good_text());
            // The backup holds the marker too, so an answer that quoted it would be caught like
            // one that quoted the file.
            if (store.backup) test::put_bytes(data / *store.backup, good_text());
            // Taken after the planting, so that a link target made by the test itself is part of
            // the expected state.
            const auto outside_before = listing(outside_dir);

            // Opening a FIFO for reading can block for good, so the read runs under a helper that
            // is given the file's path and answers nothing when the read had to be unblocked.
            const auto answer = test::answer_or_unblock([&] { return store.read(data); }, {file});
            // Put back before the ASSERT, which leaves the test at once and would otherwise keep
            // the override on a folder that is then deleted.
            core::set_app_data_dir_override(std::nullopt);
            ASSERT_TRUE(answer.has_value()) << "no answer: the read waited";

            // A tolerated form must give a success; any other must give a refusal that names the
            // store and is in French. The checks after this branch hold for both.
            const bool tolerated = std::ranges::find(store.tolerated, kind) != store.tolerated.end();
            if (tolerated) {
                EXPECT_TRUE(answer->ok) << answer->text.substr(0, 300);
            } else {
                EXPECT_FALSE(answer->ok) << answer->text.substr(0, 300);
                EXPECT_NE(lower(answer->text).find(store.named), std::string::npos) << answer->text.substr(0, 300);
                EXPECT_TRUE(reads_french(answer->text)) << answer->text.substr(0, 300);
            }
            // Also checked on a success, where the text may be the dumped content. Messages are
            // cut at 300 characters to keep a failure readable.
            EXPECT_EQ(answer->text.find(kMarker), std::string::npos) << answer->text.substr(0, 300);
            // Shows that a link was not written through: the target has the same bytes and nothing
            // new lies beside it.
            EXPECT_EQ(listing(outside_dir), outside_before);
            if (kind == Hostile::dangling_link) EXPECT_FALSE(fs::exists(outside));
            if (store.backup) EXPECT_EQ(test::bytes_at(data / *store.backup), good_text());
            std::error_code ec;
            // 2 << 30 is 2,147,483,648 bytes. The file must keep that size: a store that replaced
            // or cut it would change it.
            if (kind == Hostile::sparse) EXPECT_EQ(fs::file_size(file, ec), std::uintmax_t{2} << 30);
            // The entry must still be a FIFO, not a regular file put in its place by the store;
            // the next line asks the same of a folder.
            if (kind == Hostile::fifo) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file, ec)));
            if (kind == Hostile::folder) EXPECT_TRUE(fs::is_directory(fs::symlink_status(file, ec)));
        }
    }
}

// The exact answers where a store's own words come with the file's name and
// the reason, in French, for what the table above plants.
TEST(StoredFiles, EachRefusalKeepsItsWordsAndSaysWhyInFrench) {
    // The cases below replace this variable as the first test does, each with a path in its own
    // root.
    test::SavedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    const std::string key_name = "« " + std::string(proofs::kProofKeyFileName) + " »";
    const std::string registry_name = "« " + std::string(contributions::kRegistryFileName) + " »";
    const std::string not_regular = " n'est pas un fichier ordinaire (lien, tube, dossier ou périphérique).";
    const fs::path registry_file =
        fs::path(std::string(contributions::kParlavelFolderName)) / contributions::kRegistryFileName;
    // The same call as in the table of stores, but here the whole sentence is compared, not a part
    // of it.
    const auto read_key = [](const fs::path& data) {
        auto key = proofs::load_or_create_proof_signing_key(data / proofs::kProofKeyFileName);
        return key ? Answer{true, ""} : Answer{false, key.error()};
    };
    // Opens the registry, where the table of stores loads it: both ways in must refuse a hostile
    // file.
    const auto read_registry = [](const fs::path&) {
        auto registry = contributions::test_env::open_held_registry(core::now_ms());
        return registry ? Answer{true, ""} : Answer{false, registry.error()};
    };
    // When `hostile` is set, that form is planted and `bytes` is not used; otherwise `bytes`
    // becomes the content of an ordinary file. `expected` is the complete error, so a change of
    // wording in a store must be made here as well.
    struct Case {
        const char* name;
        fs::path file;
        // Puts the case at the file's path (a Hostile kind, or bytes).
        std::optional<Hostile> hostile;
        std::string bytes;
        std::function<Answer(const fs::path& data)> call;
        std::string expected;
    };
    // The damaged registry holds `{"schema": `, which is 11 characters, so the JSON error is
    // placed at column 12, just past the end where a value was due. The last two cases go beyond
    // reading: a removal and a write must both refuse a folder that stands at the file's path.
    const std::vector<Case> cases = {
        {"proof key, a FIFO", std::string(proofs::kProofKeyFileName), Hostile::fifo, "", read_key,
         "Lecture de la cle locale impossible. " + key_name + not_regular},
        {"proof key, a link", std::string(proofs::kProofKeyFileName), Hostile::outside_link, "", read_key,
         "Lecture de la cle locale impossible. " + key_name + not_regular},
        {"proof key, a folder", std::string(proofs::kProofKeyFileName), Hostile::folder, "", read_key,
         "Lecture de la cle locale impossible. " + key_name + not_regular},
        {"proof key, damaged", std::string(proofs::kProofKeyFileName), std::nullopt, "not a sealed key", read_key,
         "Cle locale de preuve invalide. " + key_name + " ne contient pas de clé scellée."},
        {"registry, a FIFO", registry_file, Hostile::fifo, "", read_registry,
         "Lecture du registre Parlavel impossible. " + registry_name + not_regular},
        {"registry, a link", registry_file, Hostile::outside_link, "", read_registry,
         "Lecture du registre Parlavel impossible. " + registry_name + not_regular},
        {"registry, a folder", registry_file, Hostile::folder, "", read_registry,
         "Lecture du registre Parlavel impossible. " + registry_name + not_regular},
        {"registry, damaged", registry_file, std::nullopt, "{\"schema\": ", read_registry,
         "Registre Parlavel illisible. " + registry_name +
             " n'est pas du JSON valide (invalid JSON at line 1 column 12)."},
        {"token store, not UTF-8", std::string(account::kDesktopAuthFileName), Hostile::invalid_utf8, "",
         [](const fs::path&) { return answer_of(account::read_desktop_auth()); },
         "Impossible de lire le token desktop: « desktop-auth.json » n'est pas du texte UTF-8"},
        {"token store removal, a folder", std::string(account::kDesktopAuthFileName), Hostile::folder, "",
         [](const fs::path&) {
             // Clearing the token must not remove a folder found in place of the file.
             auto cleared = account::clear_desktop_auth();
             return cleared ? Answer{true, ""} : Answer{false, cleared.error()};
         },
         "Impossible de supprimer le token desktop: « desktop-auth.json » est un dossier"},
        {"snapshot history write, a folder", std::string(measurements::kSnapshotsFileName), Hostile::folder, "",
         [](const fs::path&) {
             // Even an empty list has to be written to the file, so the folder in its place is
             // met.
             auto written = measurements::write_local_snapshots({});
             return written ? Answer{true, ""} : Answer{false, written.error()};
         },
         "Impossible d'ecrire l'historique local: « snapshots.json » est un dossier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root("kvh-stored-reasons");
        const fs::path data = root.path() / "data";
        fs::create_directories(data);
        // Made beforehand so that the target of a planted link has a folder to be in.
        fs::create_directories(root.path() / "outside");
        core::set_app_data_dir_override(data);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root.path() / "no-bus").string()).c_str(), 1);
        const fs::path file = data / c.file;
        if (c.hostile) {
            test::plant_hostile(*c.hostile, file, root.path() / "outside" / "target", good_text());
        } else {
            // The registry lies one folder down, and this branch has no planting helper to rely
            // on, so its parent is made here.
            fs::create_directories(file.parent_path());
            test::put_bytes(file, c.bytes);
        }
        // The FIFO cases could wait for good, so the call is run under the same helper as in the
        // first test.
        const auto answer = test::answer_or_unblock([&] { return c.call(data); }, {file});
        // Cleared before the checks, since a failed ASSERT would skip anything placed after it.
        core::set_app_data_dir_override(std::nullopt);
        ASSERT_TRUE(answer.has_value()) << "no answer: the call waited";
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->text, c.expected);
    }
}

// What a folder of the data folder may be instead of a folder.
enum class FolderPlant { outside_link, dangling_link, file };

// A writer whose folder lies inside the data folder.
struct FolderWriter {
    const char* name;
    fs::path folder;  // in the data folder; its parents are made as folders
    // Must reach for `folder` by the store's own way of making or finding it; the test calls it
    // once per plant and expects a refusal.
    std::function<Answer(const fs::path& data)> write;
};

// Each row is a different way into a folder of the data folder. The registry folder appears twice,
// since opening the registry and taking its lock are separate calls that each have to meet the
// planted folder.
std::vector<FolderWriter> folder_writers() {
    return {
        {"contribution registry", std::string(contributions::kParlavelFolderName),
         [](const fs::path&) {
             auto registry = contributions::test_env::open_held_registry(core::now_ms());
             return registry ? Answer{true, registry->dump()} : Answer{false, registry.error()};
         }},
        {"contribution registry lock", std::string(contributions::kParlavelFolderName),
         [](const fs::path&) {
             // Declared before the turn and the lock, so it is destroyed after them. The turn
             // comes first because the lock on the registry is asked for with it.
             core::StoreMutex mutex;
             auto turn = contributions::take_parlavel_turn(mutex);
             if (!turn) return Answer{false, turn.error()};
             auto lock = contributions::hold_parlavel_registry(*turn);
             return lock ? Answer{true, ""} : Answer{false, lock.error()};
         }},
        {"contribution export to app_data", fs::path(std::string(contributions::kParlavelFolderName)) / "exports",
         [](const fs::path&) {
             // The refusal may come when the folder is prepared or when the file is written, and
             // either one is passed on. The marker in the body must not come back in the error.
             auto folder = contributions::parlavel_export_dir("app_data");
             if (!folder) return Answer{false, folder.error()};
             auto written = contributions::write_parlavel_file(*folder / "korvanta-benchmark-contribution-x.json",
                                                               nlohmann::json{{"note", std::string(kMarker)}});
             return written ? Answer{true, ""} : Answer{false, written.error()};
         }},
        {"report export to app_data", "action-exports",
         [](const fs::path&) {
             // The digest is computed from this same content, so a mismatch between the two cannot
             // be the reason for the refusal; the planted folder has to be.
             const std::string content = "# Rapport " + std::string(kMarker) + "\n";
             const action_lane::ExportReportAction action{.request_id = "r",
                                                          .plan_sha256 = "p",
                                                          .format = "markdown",
                                                          .filename = "rapport.md",
                                                          .destination = "app_data",
                                                          .content = content,
                                                          .content_sha256 = core::sha256_hex(content)};
             return answer_of(action_lane::export_frozen_report(action_lane::system_report_folders(), action));
         }},
        {"Obsidian vaults folder", std::string(measurements::kVaultsFolderName),
         [](const fs::path&) {
             // Asking for the folder is enough here, and no vault is written. On a success the
             // path would be the text of the answer.
             auto folder = measurements::obsidian_vaults_dir();
             return folder ? Answer{true, folder->string()} : Answer{false, folder.error()};
         }},
    };
}

// Crosses the writers with three plants at the folder's place: a link to a real folder, a link to
// nothing, and a file. The call must refuse, name the folder, and leave both sides as they were.
TEST(StoredFiles, EachFolderOfTheDataFolderIsMadeWithoutFollowingALink) {
    test::SavedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    for (const FolderWriter& writer : folder_writers()) {
        for (FolderPlant plant : {FolderPlant::outside_link, FolderPlant::dangling_link, FolderPlant::file}) {
            SCOPED_TRACE(std::string(writer.name) + " × " +
                         (plant == FolderPlant::outside_link    ? "link to a folder outside"
                          : plant == FolderPlant::dangling_link ? "dangling link"
                                                                : "file"));
            test::TempDir root("kvh-stored-folders");
            const fs::path data = root.path() / "data";
            const fs::path outside_dir = root.path() / "outside";
            const fs::path folder = data / writer.folder;
            // Only the last part of the path is planted. For `exports`, the registry folder above
            // it is made as a real folder, so the refusal has to be about `exports` itself.
            fs::create_directories(folder.parent_path());
            fs::create_directories(outside_dir / "inner");
            // Gives the outside folder some content, so that a file changed or removed through the
            // link would show in the listing as well as one added.
            test::put_bytes(outside_dir / "inner" / "kept.txt", good_text());
            // The dangling link points at `missing` in the outside folder. A writer that made
            // folders through the link would create it there, which is checked at the end.
            switch (plant) {
                case FolderPlant::outside_link: fs::create_symlink(outside_dir, folder); break;
                case FolderPlant::dangling_link: fs::create_symlink(outside_dir / "missing", folder); break;
                case FolderPlant::file: test::put_bytes(folder, good_text()); break;
            }
            const auto outside_before = listing(outside_dir);
            // Taken once the plant is in place, so the plant is part of what must be found again.
            const auto data_before = listing(data);
            core::set_app_data_dir_override(data);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root.path() / "no-bus").string()).c_str(), 1);
            // Called directly, without the unblocking helper of the other tests: none of the three
            // plants is a FIFO, which could make an open wait.
            const Answer answer = writer.write(data);
            core::set_app_data_dir_override(std::nullopt);

            EXPECT_FALSE(answer.ok) << answer.text.substr(0, 300);
            // The error gives the last part of the path alone: for the contribution export that is
            // `exports`, without the folder above it.
            const std::string named = "« " + writer.folder.filename().string() + " » n'est pas un dossier ordinaire";
            EXPECT_NE(answer.text.find(named), std::string::npos) << answer.text.substr(0, 300);
            EXPECT_TRUE(reads_french(answer.text)) << answer.text.substr(0, 300);
            EXPECT_EQ(answer.text.find(kMarker), std::string::npos) << answer.text.substr(0, 300);
            EXPECT_EQ(listing(outside_dir), outside_before);
            // Looks at the entry without following it, so a link made at that path would be
            // noticed too.
            EXPECT_FALSE(test::exists_no_follow(outside_dir / "missing"));
            // Stricter than a refusal: the writer must leave no lock or temporary file behind in
            // the data folder, and must not replace the planted link or file with a folder of its
            // own.
            EXPECT_EQ(listing(data), data_before);
        }
    }
}

}  // namespace
}  // namespace korvanta::app
