// Exports whose files take new names each time: an export killed while it
// wrote left its temporary file, whose name no later export takes, so the
// next export of that folder removes it once it has settled, and only it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contributions/contribution_commands.hpp"
#include "core/app_paths.hpp"
#include "proofs/proof_bundle.hpp"
#include "proofs/proof_export.hpp"
#include "proofs/proof_fixtures.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

namespace fs = std::filesystem;

struct Export {
    const char* name;
    fs::path folder;  // below the test's root
    std::string left;  // a killed export's temporary file there
    // Another program's temporary file there, when the folder is the person's.
    std::string foreign;
    std::function<std::expected<void, std::string>(const fs::path& folder)> run;
};

void plant(const fs::path& path, fs::file_time_type written_at) {
    std::ofstream(path) << "{";
    fs::last_write_time(path, written_at);
}

template <class T>
std::expected<void, std::string> done(const std::expected<T, std::string>& out) {
    if (!out) return std::unexpected(out.error());
    return {};
}

std::vector<Export> exports() {
    return {
        {"proof bundle", "out", ".korvanta-proof-bundle-proof-1.json.tmp-0123456789abcdef",
         ".notes.json.tmp-0123456789abcdef",
         [](const fs::path& folder) {
             const auto bundle = proofs::build_proof_bundle(proofs::fixtures::passport(),
                                                            ledger::fixtures::chained_ledger(1),
                                                            proofs::fixtures::key_from(7), 5);
             if (!bundle) return std::expected<void, std::string>(std::unexpected(bundle.error()));
             return done(proofs::write_proof_bundle_file(folder, *bundle));
         }},
        {"contribution export to app_data",
         fs::path("data") / std::string(contributions::kParlavelFolderName) / "exports",
         ".korvanta-benchmark-contribution-1.json.tmp-0123456789abcdef", "",
         [](const fs::path& folder) {
             return done(contributions::write_parlavel_file(folder / "korvanta-benchmark-contribution-2.json",
                                                            nlohmann::json{{"note", "x"}}));
         }},
    };
}

TEST(ExportSweeps, AnExportSweepsWhatAKilledOneLeft) {
    for (const Export& e : exports()) {
        SCOPED_TRACE(e.name);
        test::TempDir root;
        core::set_app_data_dir_override(root.path() / "data");
        const fs::path folder = root.path() / e.folder;
        fs::create_directories(folder);
        const fs::path left = folder / e.left;
        const fs::path fresh = folder / ".korvanta-other-3.json.tmp-fedcba9876543210";
        const auto now = fs::file_time_type::clock::now();
        plant(left, now - std::chrono::minutes(1));
        plant(fresh, now);
        if (!e.foreign.empty()) plant(folder / e.foreign, now - std::chrono::minutes(1));
        auto ran = e.run(folder);
        core::set_app_data_dir_override(std::nullopt);
        ASSERT_TRUE(ran.has_value()) << ran.error();
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(fresh));
        if (!e.foreign.empty()) EXPECT_TRUE(fs::exists(folder / e.foreign));
    }
}

}  // namespace
}  // namespace korvanta::app
