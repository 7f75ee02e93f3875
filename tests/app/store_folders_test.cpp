// The stores of one data folder as the person's disk and other windows hold
// them: a read-only data folder still reads in every store, and a store
// another process holds answers within a few seconds, saying so, and a
// data folder swapped for a link while its stores change loses no change
// a store answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/desktop_auth.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "contributions/contribution_commands.hpp"
#include "core/app_paths.hpp"
#include "inspection/runtime_watch_cache.hpp"
#include "ledger/evidence_append.hpp"
#include "ledger/evidence_ledger.hpp"
#include "measurements/snapshots.hpp"
#include "proofs/benchmark_history.hpp"
#include "proofs/proof_signing_key.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/folder_swap.hpp"
#include "support/lock_holder.hpp"
#include "support/private_mount_ns.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_batch.hpp"
#include "ledger/ledger_fixtures.hpp"

namespace korvanta::app {
namespace {

namespace fs = std::filesystem;

// What a call answered: "accepted" or its refusal.
template <class T>
std::string store_answer(const std::expected<T, std::string>& out) {
    return out ? std::string("accepted") : out.error();
}

struct StoreReader {
    const char* name;
    // Done while the folder is writable: what the reader then finds.
    std::function<std::string(const fs::path& data)> prepare;
    std::function<std::string(const fs::path& data)> read;
};

std::vector<StoreReader> store_readers(contributions::ParlavelState& parlavel) {
    const agent_bench::SealHiddenSuiteRequest seal{std::string(agent_bench::kHiddenSuiteSealRequestSchema),
                                                   std::string(agent_bench::kHiddenSuiteBenchmarkId)};
    return {
        {"evidence ledger",
         [](const fs::path&) { return store_answer(ledger::store_evidence_ledger(ledger::new_evidence_ledger(1))); },
         [](const fs::path&) { return store_answer(ledger::get_evidence_ledger()); }},
        {"snapshots", [](const fs::path&) { return store_answer(measurements::write_local_snapshots({})); },
         [](const fs::path&) { return store_answer(measurements::load_local_snapshots()); }},
        {"contribution status",
         [&](const fs::path&) { return store_answer(contributions::get_parlavel_status(parlavel)); },
         [&](const fs::path&) { return store_answer(contributions::get_parlavel_status(parlavel)); }},
        {"vault", [=](const fs::path& data) { return store_answer(agent_bench::seal_hidden_suite_vault(data, seal)); },
         [](const fs::path& data) { return store_answer(agent_bench::hidden_suite_vault_status(data)); }},
        {"benchmark history", [](const fs::path&) { return std::string("accepted"); },
         [](const fs::path&) { return store_answer(proofs::list_brevant_benchmark_history(std::nullopt)); }},
        {"desktop token",
         [](const fs::path&) {
             return store_answer(account::save_desktop_auth({.desktop_token = "jeton-de-test", .saved_at_ms = 1}));
         },
         [](const fs::path&) { return store_answer(account::read_desktop_auth()); }},
        {"sandbox status", [](const fs::path& data) { return store_answer(test::trialworks::prepare_batch(data)); },
         [](const fs::path& data) {
             auto status = agent_bench::worker_sandbox_status_in(data);
             if (status && (*status)["exists"] != true) return std::string("no batch");
             return store_answer(status);
         }},
        {"runtime watch",
         [](const fs::path& data) {
             return store_answer(
                 inspection::write_runtime_watch_cache(data / inspection::kRuntimeWatchCacheFileName, {}));
         },
         [](const fs::path& data) {
             const auto cache = inspection::read_runtime_watch_cache(data / inspection::kRuntimeWatchCacheFileName);
             return std::string(cache.schema == inspection::kRuntimeWatchCacheSchema ? "accepted" : "dropped");
         }},
    };
}

// Every store written, then the data folder mounted read-only: each reader
// answers as it did, and takes no lock it would have to make.
TEST(StoreFolders, AReadOnlyDataFolderStillReadsInEveryStore) {
    if (!test::in_private_mount_ns()) return test::rerun_in_private_mount_ns();
    test::SavedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    test::TempDir root("kvh-read-only");
    const fs::path data = root.path() / "data";
    fs::create_directories(data);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root.path() / "no-bus").string()).c_str(), 1);
    core::set_app_data_dir_override(data);
    contributions::ParlavelState parlavel;
    const auto rows = store_readers(parlavel);
    for (const StoreReader& row : rows) EXPECT_EQ(row.prepare(data), "accepted") << row.name;
    for (const StoreReader& row : rows) EXPECT_EQ(row.read(data), "accepted") << row.name;
    ASSERT_TRUE(test::mount_read_only(data));
    for (const StoreReader& row : rows) EXPECT_EQ(row.read(data), "accepted") << row.name << ", read-only";
    core::set_app_data_dir_override(std::nullopt);
}

// Another process holds the store's lock and never lets go: the command
// answers once its wait is over, and its error, the line the page shows,
// names the store and who holds it.
TEST(StoreFolders, AStoreHeldElsewhereIsRefusedInFrenchAfterAFewSeconds) {
    test::TempDir root("kvh-held-store");
    const fs::path data = root.path() / "data";
    fs::create_directories(data);
    core::set_app_data_dir_override(data);
    const std::string held_by =
        " » est en cours d'utilisation par une autre fenêtre ou un autre processus de l'application ; réessayez "
        "dans un instant.";
    const struct {
        std::string_view file;
        std::function<std::string()> call;
        std::string refusal;
    } rows[] = {
        {ledger::kLedgerFileName, [] { return store_answer(ledger::get_evidence_ledger()); },
         "« " + std::string(ledger::kLedgerFileName) + held_by},
        {measurements::kSnapshotsFileName, [] { return store_answer(measurements::load_local_snapshots()); },
         "Impossible de verrouiller l'historique local: « " + std::string(measurements::kSnapshotsFileName) + held_by},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        test::LockHolder holder(data / row.file);
        ASSERT_TRUE(holder.held());
        const auto answer = test::answer_within(std::chrono::seconds(30), [&] { holder.release(); }, row.call);
        ASSERT_TRUE(answer.has_value()) << "the lock held by another process was still waited for after 30 s";
        EXPECT_EQ(*answer, row.refusal);
    }
    core::set_app_data_dir_override(std::nullopt);
}

// One store under the swap: a change that answers an id when it answered
// « ok », and whether the data folder, read as the store reads it, holds
// that id.
struct SwappedStore {
    const char* name;
    std::function<std::optional<std::string>(int round)> change;
    std::function<bool(const std::string& id)> holds;
    // How many of the last changes the store keeps (0: all).
    std::size_t keeps = 0;
    // Before the swaps, a mark of its own in each folder (given by its
    // path); after them, whether a folder still holds its own mark and no
    // other: a change that read its file by path while the folder was the
    // link would carry one folder's mark into the other's file.
    std::function<void(const fs::path& folder)> mark = nullptr;
    std::function<bool(const fs::path& folder)> marked = nullptr;
};

std::vector<SwappedStore> swapped_stores(test::FakeApp& app) {
    return {
        {"evidence ledger",
         [](int round) -> std::optional<std::string> {
             auto out = ledger::append_evidence_entry({std::string(ledger::kAppendRequestSchema),
                                                       "local_action_decision_recorded",
                                                       ledger::fixtures::lane_receipt(false, round)});
             if (!out) return std::nullopt;
             return (*out)["ledger"]["entries"].back()["integrity"]["digest"].get<std::string>();
         },
         [](const std::string& id) {
             auto ledger = ledger::get_evidence_ledger();
             return ledger && ledger->dump().find(id) != std::string::npos;
         }},
        {"snapshots",
         [&app](int) -> std::optional<std::string> {
             auto saved = measurements::save_local_snapshot(app, {}, std::nullopt, std::nullopt);
             if (!saved) return std::nullopt;
             return saved->id;
         },
         [](const std::string& id) {
             auto list = measurements::load_local_snapshots();
             return list && std::ranges::any_of(*list, [&](const auto& s) { return s.id == id; });
         },
         measurements::kMaxLocalSnapshots},
        // Each check is later than the last: the file keeps the last one.
        {"runtime watch",
         [](int round) -> std::optional<std::string> {
             const std::string id = "etag-" + std::to_string(round);
             inspection::CacheFile cache;
             cache.sources["ollama"] = inspection::CachedSource{
                 .fetched_at_unix = static_cast<std::uint64_t>(round) + 1, .confirmed_at_unix = 0, .etag = id};
             const fs::path file = core::app_data_dir() / inspection::kRuntimeWatchCacheFileName;
             if (!inspection::write_runtime_watch_cache(file, cache)) return std::nullopt;
             return id;
         },
         [](const std::string& id) {
             const auto cache =
                 inspection::read_runtime_watch_cache(core::app_data_dir() / inspection::kRuntimeWatchCacheFileName);
             const auto found = cache.sources.find("ollama");
             return found != cache.sources.end() && found->second.etag == id;
         },
         1,
         // A source no change writes, kept from the file the merge reads.
         [](const fs::path& folder) {
             inspection::CacheFile cache;
             cache.sources["llama_cpp"] = inspection::CachedSource{.etag = folder.filename().string()};
             ASSERT_TRUE(inspection::write_runtime_watch_cache(folder / inspection::kRuntimeWatchCacheFileName, cache));
         },
         [](const fs::path& folder) {
             const auto cache = inspection::read_runtime_watch_cache(folder / inspection::kRuntimeWatchCacheFileName);
             const auto found = cache.sources.find("llama_cpp");
             return found != cache.sources.end() && found->second.etag == folder.filename().string();
         }},
        // Sealed with the key file beside it: a record whose key went to the
        // other folder would no longer open.
        {"desktop token",
         [](int round) -> std::optional<std::string> {
             const std::string token = "jeton-" + std::to_string(round);
             if (!account::save_desktop_auth({.desktop_token = token, .saved_at_ms = 1})) return std::nullopt;
             return token;
         },
         [](const std::string& id) {
             auto stored = account::read_desktop_auth();
             return stored && *stored && (*stored)->auth.desktop_token == id;
         },
         1},
        // A key of its own name each round, each one made and sealed with
        // the key file beside it: the answer is the round and the key's id.
        {"proof key",
         [](int round) -> std::optional<std::string> {
             const std::string name = std::to_string(round);
             auto key =
                 proofs::load_or_create_proof_signing_key(core::app_data_dir() / ("proof-key-" + name + ".json"));
             if (!key) return std::nullopt;
             return name + " " + proofs::proof_key_id(key->public_key_bytes());
         },
         [](const std::string& answer) {
             const std::string name = answer.substr(0, answer.find(' '));
             const fs::path path = core::app_data_dir() / ("proof-key-" + name + ".json");
             if (!fs::exists(path)) return false;
             auto key = proofs::load_or_create_proof_signing_key(path);
             return key && name + " " + proofs::proof_key_id(key->public_key_bytes()) == answer;
         }},
    };
}

// The data folder itself exchanged for a link to another folder again and
// again while each store changes: every change answered « ok » is found in
// one of the two folders, read as the store reads it, and each folder keeps
// its own mark where the store has one.
TEST(StoreFolders, ADataFolderSwappedForALinkLosesNoAnsweredChange) {
    test::SavedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    test::FakeApp app;
    for (const SwappedStore& store : swapped_stores(app)) {
        SCOPED_TRACE(store.name);
        test::TempDir root("kvh-swapped-data");
        const fs::path data = root.path() / "data";
        const fs::path other = root.path() / "other";
        fs::create_directories(data);
        fs::create_directories(other);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root.path() / "no-bus").string()).c_str(), 1);
        core::set_app_data_dir_override(data);
        if (store.mark)
            for (const fs::path& folder : {data, other}) store.mark(folder);
        std::vector<std::string> answered;
        {
            test::SwapFolderRepeatedly swap(data, other);
            for (int round = 0; round < 120; ++round)
                if (auto id = store.change(round)) answered.push_back(std::move(*id));
            swap.stop();
            EXPECT_GT(swap.swaps(), 0);
            EXPECT_FALSE(answered.empty()) << "no change answered « ok »";
        }
        const std::size_t from = store.keeps != 0 && answered.size() > store.keeps ? answered.size() - store.keeps : 0;
        std::size_t lost = 0;
        for (std::size_t i = from; i < answered.size(); ++i) {
            bool kept = false;
            for (const fs::path& folder : {data, other}) {
                core::set_app_data_dir_override(folder);
                kept = kept || store.holds(answered[i]);
            }
            if (!kept) ++lost;
        }
        core::set_app_data_dir_override(std::nullopt);
        EXPECT_EQ(lost, 0u) << "of " << answered.size() - from << " answered « ok »";
        if (store.marked)
            for (const fs::path& folder : {data, other})
                EXPECT_TRUE(store.marked(folder))
                    << "the file in " << folder.filename() << " lost its own mark or took the other folder's";
    }
}

}  // namespace
}  // namespace korvanta::app
