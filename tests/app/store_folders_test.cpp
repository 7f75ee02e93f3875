// The stores of one data folder as the person's disk and other windows hold
// them: a read-only data folder still reads in every store, and a store
// another process holds answers within a few seconds, saying so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
#include "support/expect_answer.hpp"
#include "support/lock_holder.hpp"
#include "support/private_mount_ns.hpp"
#include "support/test_support.hpp"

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
        {"sandbox status", [](const fs::path&) { return std::string("accepted"); },
         [](const fs::path& data) { return store_answer(agent_bench::worker_sandbox_status_in(data)); }},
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
        const auto answer = test::answer_within(std::chrono::seconds(30), data / row.file, row.call);
        ASSERT_TRUE(answer.has_value()) << "no answer within 30 s";
        EXPECT_EQ(*answer, row.refusal);
    }
    core::set_app_data_dir_override(std::nullopt);
}

}  // namespace
}  // namespace korvanta::app
