// Every stored file of the data folder against what a hostile or broken
// folder may hold at its path: each read answers, names the file in French,
// repeats none of its bytes, writes nothing outside the data folder, and
// leaves a backup as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/desktop_auth.hpp"
#include "account/token_protection.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "contributions/registry.hpp"
#include "core/app_paths.hpp"
#include "core/time.hpp"
#include "inspection/runtime_watch_cache.hpp"
#include "ledger/evidence_ledger.hpp"
#include "measurements/snapshots.hpp"
#include "proofs/benchmark_history.hpp"
#include "proofs/proof_signing_key.hpp"
#include "support/hostile_files.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

namespace fs = std::filesystem;
using test::Hostile;

constexpr std::string_view kMarker = "MARQUEUR-7f3a9c";

struct Answer {
    bool ok = false;
    std::string text;  // the error, or the answer as text
};

template <class T>
Answer answer_of(const std::expected<T, std::string>& out) {
    if (!out) return {false, out.error()};
    if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>)
        return {true, out->dump()};
    else return {true, ""};
}

struct Store {
    const char* name;
    fs::path file;  // in the data folder
    // The French words of its errors that name it (in any case).
    std::string named;
    std::function<Answer(const fs::path& data)> read;
    // A line-by-line archive counts a cut or non-UTF-8 line and goes on; a
    // cache that cannot be read is dropped. Rows they answer without an error.
    std::vector<Hostile> tolerated = {};
    std::optional<fs::path> backup = std::nullopt;
    // Done before the file is planted (a file it needs beside it).
    std::function<void(const fs::path& data)> prepare = {};
};

// The marker fills a string, so that the truncated form ends inside it.
std::string good_text() {
    std::string note;
    for (int i = 0; i < 8; ++i) note += std::string(kMarker) + " ";
    return "{\"note\": \"" + note + "\", \"schema\": \"x\"}";
}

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
             const auto cache = inspection::read_runtime_watch_cache(data / inspection::kRuntimeWatchCacheFileName);
             return Answer{true, cache.sources.empty() ? "" : "sources"};
         },
         {Hostile::fifo, Hostile::outside_link, Hostile::dangling_link, Hostile::folder, Hostile::truncated,
          Hostile::sparse, Hostile::invalid_utf8}},
        {"contribution registry",
         fs::path(std::string(contributions::kParlavelFolderName)) / contributions::kRegistryFileName,
         "registre",
         [](const fs::path&) {
             auto path = contributions::parlavel_registry_path();
             if (!path) return Answer{false, path.error()};
             auto loaded = contributions::load_parlavel_registry(*path, core::now_ms());
             if (!loaded) return Answer{false, loaded.error()};
             return Answer{true, loaded->registry.dump()};
         },
         {},
         fs::path(std::string(contributions::kParlavelFolderName)) / contributions::kRegistryBackupName},
        {"hidden-suite vault", std::string(agent_bench::kHiddenSuiteFileName), "hidden suite",
         [](const fs::path& data) {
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
             auto key = proofs::load_or_create_proof_signing_key(data / proofs::kProofKeyFileName);
             return key ? Answer{true, ""} : Answer{false, key.error()};
         }},
        {"benchmark history",
         std::string(proofs::kHistoryFileName),
         "historique brevant",
         [](const fs::path&) {
             auto page = proofs::list_brevant_benchmark_history(std::nullopt);
             return page ? Answer{true, proofs::to_json(*page).dump()} : Answer{false, page.error()};
         },
         {Hostile::truncated, Hostile::invalid_utf8}},
    };
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether the text holds a letter of French or one of its small words.
bool reads_french(const std::string& text) {
    for (std::string_view word : {"impossible", "Impossible", "corromp", "illisible", "invalide", "trop volumineu",
                                  "n'est pas un fichier ordinaire", "indisponible", "pas un fichier", "absent"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

// Every file under the folder with its bytes (links as their target's name).
std::vector<std::pair<std::string, std::string>> listing(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        std::string what = fs::is_symlink(status)        ? "link " + fs::read_symlink(it->path(), ec).string()
                           : fs::is_regular_file(status) ? test::bytes_at(it->path())
                                                         : "other";
        out.emplace_back(fs::relative(it->path(), folder).string(), std::move(what));
    }
    std::ranges::sort(out);
    return out;
}

TEST(StoredFiles, EachHostileFileIsAnsweredNamedAndLeftAsItWas) {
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
            if (store.prepare) store.prepare(data);
            const fs::path file = data / store.file;
            const fs::path outside = outside_dir / "target";
            test::plant_hostile(kind, file, outside, good_text());
            if (store.backup) test::put_bytes(data / *store.backup, good_text());
            const auto outside_before = listing(outside_dir);

            const auto answer = test::answer_or_unblock([&] { return store.read(data); }, {file});
            core::set_app_data_dir_override(std::nullopt);
            ASSERT_TRUE(answer.has_value()) << "no answer: the read waited";

            const bool tolerated = std::ranges::find(store.tolerated, kind) != store.tolerated.end();
            if (tolerated) {
                EXPECT_TRUE(answer->ok) << answer->text.substr(0, 300);
            } else {
                EXPECT_FALSE(answer->ok) << answer->text.substr(0, 300);
                EXPECT_NE(lower(answer->text).find(store.named), std::string::npos) << answer->text.substr(0, 300);
                EXPECT_TRUE(reads_french(answer->text)) << answer->text.substr(0, 300);
            }
            EXPECT_EQ(answer->text.find(kMarker), std::string::npos) << answer->text.substr(0, 300);
            EXPECT_EQ(listing(outside_dir), outside_before);
            if (kind == Hostile::dangling_link) EXPECT_FALSE(fs::exists(outside));
            if (store.backup) EXPECT_EQ(test::bytes_at(data / *store.backup), good_text());
            std::error_code ec;
            if (kind == Hostile::sparse) EXPECT_EQ(fs::file_size(file, ec), std::uintmax_t{2} << 30);
            if (kind == Hostile::fifo) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file, ec)));
            if (kind == Hostile::folder) EXPECT_TRUE(fs::is_directory(fs::symlink_status(file, ec)));
        }
    }
}

}  // namespace
}  // namespace korvanta::app
