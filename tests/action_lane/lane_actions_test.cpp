/*
 * Checks how an approved local action turns into a success flag, a French message and a JSON
 * outcome. The first tests drive run_lane_action over ScriptedPorts, whose log of calls shows
 * where an action stopped. The FrozenReport tests call the export on temporary folders and then
 * look at the disk after refusals, links, swaps and leftovers. The last tests build the ports with
 * runtime_lane_action_ports over the routes of the RuntimeRoads fixture; serve() runs before that,
 * so that install and benchmark reach the fake Ollama. Environment variables and folder overrides
 * are process-wide, so the code that changes them puts them back.
 */
#include "action_lane/lane_actions.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "core/app_paths.hpp"
#include "core/document_checks.hpp"
#include "doubles/fake_ollama.hpp"
#include "model_runtime/pass_settings.hpp"
#include "support/fake_app.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"

namespace {

using namespace korvanta::action_lane;
using korvanta::model_runtime::BenchmarkRequest;
using korvanta::model_runtime::BenchmarkResult;
using korvanta::model_runtime::InstallModelRequest;
using korvanta::model_runtime::InstallModelResult;
using korvanta::testing::FakeOllama;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kBin = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin";

// Answers from a script and keeps what it was asked.
struct ScriptedPorts final : LaneActionPorts {
    // These defaults describe a run in which the install and the export succeed, so a table case
    // scripts nothing but what differs. The preflight has no storage_free_gb, which does not block
    // even an action that asks for 20 GB.
    std::expected<json, std::string> preflight = json{{"runtime_ready", true}, {"model_already_installed", false}};
    // Failure has two levels here: an unexpected value is a pull that was refused, while a result
    // with success false is a pull that ran and failed. run_lane_action answers them with
    // different messages.
    std::expected<InstallModelResult, std::string> pulled = InstallModelResult{.model = "qwen3:8b", .success = true};
    bool present = true;
    std::expected<BenchmarkResult, std::string> measured = BenchmarkResult{};
    std::expected<json, std::string> exported = json{{"success", true}};
    // An entry is added on entering a call, before it may throw or return, so an attempted call
    // shows up too. The table compares this list in order and in length.
    std::vector<std::string> calls;
    std::optional<InstallModelRequest> pull_request;
    std::optional<BenchmarkRequest> benchmark_request;
    // Recognised values are preflight, pull, benchmark and export; installed() does not look at
    // it.
    std::string throws_at;  // the call that throws, if any

    // Raises an exception where the other failures return an error, so the table can see that
    // run_lane_action turns a throw into an ordinary outcome instead of letting it out.
    void maybe_throw(std::string_view call) const {
        if (throws_at == call) throw std::runtime_error("port failure");
    }

    std::expected<json, std::string> install_preflight(std::string_view model, std::string_view runtime) override {
        calls.push_back("preflight " + std::string(model) + " " + std::string(runtime));
        maybe_throw("preflight");
        return preflight;
    }
    std::expected<InstallModelResult, std::string> pull(const InstallModelRequest& request) override {
        calls.push_back("pull");
        maybe_throw("pull");
        pull_request = request;
        return pulled;
    }
    bool installed(std::string_view model, std::string_view runtime) override {
        calls.push_back("installed " + std::string(model) + " " + std::string(runtime));
        return present;
    }
    std::expected<BenchmarkResult, std::string> benchmark(const BenchmarkRequest& request) override {
        calls.push_back("benchmark");
        maybe_throw("benchmark");
        benchmark_request = request;
        return measured;
    }
    std::expected<json, std::string> export_report(const ExportReportAction&) override {
        calls.push_back("export");
        maybe_throw("export");
        return exported;
    }
};

// Members are given by position: request id, plan digest, model, runtime, time limit in seconds,
// then the free space needed in GB. The 20.0 is what the storage cases compare with 20 and 19.9.
const InstallModelAction kInstall{"larq-1", "plan-1", "qwen3:8b", "native", 900, 20.0};
const BenchmarkModelAction kBenchmark{"larq-2", "plan-2", "qwen3:8b", "wsl", 45};
const ExportReportAction kExport{"larq-3", "plan-3", "markdown", "rapport.md", "downloads", "# R\n", ""};

BenchmarkResult measured(bool success) {
    BenchmarkResult result;
    result.model = "qwen3:8b";
    result.success = success;
    return result;
}

// A case scripts the ports, runs one action and compares the success flag, the message, the exact
// calls and the outcome. The calls show where an action stopped: a blocked install ends after its
// preflight, with no pull.
TEST(LaneActions, OutcomeTable) {
    // The bare failure expected when a case gives no check of its own. It proves that a refusal
    // text, such as the one for an install already running, is not copied into the outcome.
    const json kOnlyFailed = json{{"success", false}};
    struct Case {
        const char* name;
        ApprovedLocalAction action;
        std::function<void(ScriptedPorts&)> setup;
        bool success;
        std::string message;
        std::vector<std::string> calls;
        // An empty lambda differs from null: it accepts whatever the outcome holds, for cases
        // whose point lies in the other columns.
        std::function<void(const json& outcome)> outcome;  // null: {"success": false} only
    };
    const std::vector<std::string> kPulled = {"preflight qwen3:8b native", "pull"};
    const std::vector<std::string> kBlocked = {"preflight qwen3:8b native"};
    const std::string kBlockedText = "Le preflight final a bloque l'installation.";
    // Builds a setup that answers with the given document. The inner lambda copies it, because the
    // parameter is gone by the time the loop calls the setup.
    auto preflight = [](json document) { return [document](ScriptedPorts& p) { p.preflight = document; }; };
    // Storage blocks when it is measured, needed and too small: 20 against 20.0 passes, 19.9 is
    // refused, a null measure passes, and 0.1 passes for a plan without a need. The two flags lean
    // opposite ways on an odd type: runtime_ready as the text "true" blocks,
    // model_already_installed as "yes" does not.
    const std::vector<Case> cases = {
        {"install, storage equal to the need", kInstall,
         preflight({{"runtime_ready", true}, {"model_already_installed", false}, {"storage_free_gb", 20}}), true,
         "Modèle installé par la Vovaz Action Lane.", kPulled,
         [](const json& o) {
             EXPECT_EQ(o["model"], "qwen3:8b");
             EXPECT_EQ(o["success"], true);
         }},
        {"install, storage below the need", kInstall,
         preflight({{"runtime_ready", true}, {"model_already_installed", false}, {"storage_free_gb", 19.9}}), false,
         kBlockedText, kBlocked, nullptr},
        {"install, storage not measured", kInstall,
         preflight({{"runtime_ready", true}, {"model_already_installed", false}, {"storage_free_gb", nullptr}}), true,
         "Modèle installé par la Vovaz Action Lane.", kPulled, [](const json&) {}},
        {"install, a plan without a storage need",
         InstallModelAction{"larq-1", "plan-1", "qwen3:8b", "native", 900, std::nullopt},
         preflight({{"runtime_ready", true}, {"storage_free_gb", 0.1}}), true,
         "Modèle installé par la Vovaz Action Lane.", kPulled, [](const json&) {}},
        {"install, the model already there", kInstall,
         preflight({{"runtime_ready", true}, {"model_already_installed", true}}), false, kBlockedText, kBlocked,
         nullptr},
        {"install, an odd already-installed flag does not block", kInstall,
         preflight({{"runtime_ready", true}, {"model_already_installed", "yes"}}), true,
         "Modèle installé par la Vovaz Action Lane.", kPulled, [](const json&) {}},
        {"install, runtime not ready", kInstall, preflight({{"runtime_ready", false}}), false, kBlockedText, kBlocked,
         nullptr},
        {"install, runtime ready as a text", kInstall, preflight({{"runtime_ready", "true"}}), false, kBlockedText,
         kBlocked, nullptr},
        {"install, runtime readiness absent", kInstall, preflight(json::object()), false, kBlockedText, kBlocked,
         nullptr},
        {"install, the preflight refused", kInstall,
         [](ScriptedPorts& p) { p.preflight = std::unexpected("Nom de modèle Ollama invalide."); }, false, kBlockedText,
         kBlocked, nullptr},
        {"install, the pull refused", kInstall,
         [](ScriptedPorts& p) { p.pulled = std::unexpected("Installation déjà en cours pour ce modèle."); }, false,
         "Installation interrompue par le noyau local.", kPulled, nullptr},
        {"install, the pull ran and failed", kInstall,
         [](ScriptedPorts& p) {
             p.pulled = InstallModelResult{.model = "qwen3:8b", .success = false, .error = "disk full"};
         },
         false, "Installation terminée avec une erreur.", kPulled,
         [](const json& o) {
             // A pull that ran keeps its result as the outcome, error text included, unlike the
             // refused pull above, whose text is dropped.
             EXPECT_EQ(o["error"], "disk full");
             EXPECT_EQ(o["success"], false);
         }},
        {"benchmark, model gone",
         kBenchmark,
         [](ScriptedPorts& p) { p.present = false; },
         false,
         "Le modèle n'est plus installé dans le runtime approuvé.",
         {"installed qwen3:8b wsl"},
         nullptr},
        {"benchmark, refused",
         kBenchmark,
         [](ScriptedPorts& p) { p.measured = std::unexpected("boom"); },
         false,
         "Benchmark interrompu par le noyau local.",
         {"installed qwen3:8b wsl", "benchmark"},
         nullptr},
        {"benchmark, ran without proof",
         kBenchmark,
         [](ScriptedPorts& p) { p.measured = measured(false); },
         false,
         "Benchmark terminé sans preuve valide.",
         {"installed qwen3:8b wsl", "benchmark"},
         [](const json& o) {
             EXPECT_EQ(o["success"], false);
             EXPECT_EQ(o["model"], "qwen3:8b");
         }},
        {"benchmark, measured",
         kBenchmark,
         [](ScriptedPorts& p) { p.measured = measured(true); },
         true,
         "Benchmark Vovaz Action Lane terminé.",
         {"installed qwen3:8b wsl", "benchmark"},
         [](const json& o) { EXPECT_EQ(o["success"], true); }},
        {"export, another format",
         ExportReportAction{"larq-3", "plan-3", "Markdown", "rapport.md", "downloads", "# R\n", ""},
         nullptr,
         false,
         "Format export refuse.",
         {},
         nullptr},
        {"export, refused: its reason goes with the failure",
         kExport,
         [](ScriptedPorts& p) { p.exported = std::unexpected("Un export portant ce nom existe deja."); },
         false,
         "Export refuse ou interrompu par le noyau local.",
         {"export"},
         [](const json& o) {
             // An export refusal is passed on under detail; an export that throws, further down,
             // gives the bare failure without that member.
             EXPECT_EQ(o, (json{{"success", false}, {"detail", "Un export portant ce nom existe deja."}}));
         }},
        {"install, the preflight throws", kInstall, [](ScriptedPorts& p) { p.throws_at = "preflight"; }, false,
         "Installation interrompue par le noyau local.", kBlocked, nullptr},
        {"install, the pull throws", kInstall, [](ScriptedPorts& p) { p.throws_at = "pull"; }, false,
         "Installation interrompue par le noyau local.", kPulled, nullptr},
        {"benchmark, throws",
         kBenchmark,
         [](ScriptedPorts& p) { p.throws_at = "benchmark"; },
         false,
         "Benchmark interrompu par le noyau local.",
         {"installed qwen3:8b wsl", "benchmark"},
         nullptr},
        {"export, throws",
         kExport,
         [](ScriptedPorts& p) { p.throws_at = "export"; },
         false,
         "Export refuse ou interrompu par le noyau local.",
         {"export"},
         nullptr},
        {"export, written",
         kExport,
         nullptr,
         true,
         "Rapport exporté par la Vovaz Action Lane.",
         {"export"},
         [](const json& o) {
             EXPECT_EQ(o, (json{{"success", true}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPorts ports;
        if (c.setup) c.setup(ports);
        const LaneActionOutcome outcome = run_lane_action(ports, c.action);
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(ports.calls, c.calls);
        if (c.outcome) {
            c.outcome(outcome.outcome);
        } else {
            EXPECT_EQ(outcome.outcome, kOnlyFailed);
        }
    }
}

TEST(LaneActions, RequestsGivenToTheRuntime) {
    ScriptedPorts ports;
    run_lane_action(ports, kInstall);
    ASSERT_TRUE(ports.pull_request);
    // The time limit sits second and the runtime third here, the reverse of their order in
    // InstallModelAction.
    EXPECT_EQ(*ports.pull_request, (InstallModelRequest{"qwen3:8b", 900, "native"}));
    ports.measured = measured(true);
    run_lane_action(ports, kBenchmark);
    ASSERT_TRUE(ports.benchmark_request);
    // Compared as a whole, so the members not set below must still have their default values in
    // the request sent.
    BenchmarkRequest expected;
    expected.model = "qwen3:8b";
    expected.runtime = "wsl";
    expected.protocol = "korvanta.local_action_benchmark.v1";
    expected.force_cpu = false;
    expected.timeout_seconds = 45;
    EXPECT_EQ(*ports.benchmark_request, expected);
    EXPECT_EQ(action_request_id(kExport), "larq-3");
    EXPECT_EQ(action_plan_sha256(kBenchmark), "plan-2");
}

// Binary mode keeps the bytes as they are, for comparison with the content exported. A file that
// cannot be opened reads as an empty string, which does not equal a report.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Lists the direct children by name, links and hidden files included. A folder that does not exist
// gives an empty list, because the error_code overload of the iterator does not throw.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, and the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Builds a report whose digest matches its content. A test that changes the content has to compute
// the digest again, or it gets the digest's refusal instead of the one it is after.
ExportReportAction report(std::string destination, std::string filename = "rapport-ia.md") {
    // The accented letters take two bytes each in UTF-8: 29 characters make 32 bytes here, so a
    // count of characters would not pass for bytes_written.
    const std::string content = "# Rapport figé\n\nÉtat : prêt.\n";
    return {"larq-9",
            "plan-9",
            "markdown",
            std::move(filename),
            std::move(destination),
            content,
            korvanta::core::sha256_hex(content)};
}

// No folder is made beforehand, so an empty listing after a refusal proves that not even the
// destination folder was created: the checks come before the first change on disk.
TEST(FrozenReport, RefusalsTouchNothing) {
    korvanta::test::TempDir dir;
    const ReportFolders folders{dir.path() / "Downloads" / "Korvanta", dir.path() / "data" / "action-exports"};
    struct Case {
        const char* name;
        ReportFolders folders;
        std::function<void(ExportReportAction&)> change;
        std::string message;
    };
    // Changing the last byte leaves the length as it was, so the first case depends on the digest.
    // An empty path for the folder asked for is refused even though the other folder is given;
    // there is no falling back from one destination to the other.
    const std::vector<Case> cases = {
        {"content changed by one byte", folders, [](ExportReportAction& a) { a.content.back() = ' '; },
         "Le rapport fige ne correspond plus au plan approuve."},
        {"digest in upper case", folders,
         [](ExportReportAction& a) {
             // The digest has the same value in capitals but is compared as exact text, so it is
             // refused. The cast to unsigned char is needed because std::toupper is undefined for
             // a negative char.
             for (char& ch : a.content_sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         },
         "Le rapport fige ne correspond plus au plan approuve."},
        {"destination in capitals", folders, [](ExportReportAction& a) { a.destination = "DOWNLOADS"; },
         "Destination export non autorisee."},
        {"no Downloads folder", ReportFolders{{}, folders.app_data}, nullptr, "Dossier Telechargements indisponible."},
        {"no data folder", ReportFolders{folders.downloads, {}},
         [](ExportReportAction& a) { a.destination = "app_data"; }, "Dossier Korvanta indisponible."},
        {"a name leaving its folder", folders, [](ExportReportAction& a) { a.filename = "../evasion.md"; },
         "Destination export non autorisee."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportReportAction action = report("downloads");
        if (c.change) c.change(action);
        auto answer = export_frozen_report(c.folders, action);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.message);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
    }
}

TEST(FrozenReport, OneNewFileNeverReplacingOne) {
    korvanta::test::TempDir dir;
    const ReportFolders folders{dir.path() / "Downloads" / "Korvanta", dir.path() / "data" / "action-exports"};
    const ExportReportAction action = report("downloads");
    auto written = export_frozen_report(folders, action);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (json{{"success", true},
                              {"format", "markdown"},
                              {"filename", "rapport-ia.md"},
                              {"destination", "downloads"},
                              {"content_sha256", action.content_sha256},
                              {"bytes_written", action.content.size()}}));
    EXPECT_GT(action.content.size(), std::string("# Rapport fige\n\nEtat : pret.\n").size());
    EXPECT_EQ(written->dump().find(dir.path().string()), std::string::npos);
    EXPECT_EQ(read_file(folders.downloads / "rapport-ia.md"), action.content);
    EXPECT_EQ(entries(folders.downloads), std::vector<std::string>{"rapport-ia.md"});

    // Other content under the same name, with a digest that fits: the refusal can then come from
    // the name alone, and an overwrite would show in the file read below.
    ExportReportAction again = report("downloads");
    again.content = "# Autre\n";
    again.content_sha256 = korvanta::core::sha256_hex(again.content);
    auto twice = export_frozen_report(folders, again);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Un export portant ce nom existe deja.");
    EXPECT_EQ(read_file(folders.downloads / "rapport-ia.md"), action.content);

    // a dangling link under the name counts as a file there; it is left as it was
    fs::create_directories(folders.app_data);
    // The target does not exist, so fs::exists on this path would answer false; a test for a taken
    // name has to look at the link itself.
    fs::create_symlink(dir.path() / "nowhere", folders.app_data / "rapport-ia.md");
    auto linked = export_frozen_report(folders, report("app_data"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Un export portant ce nom existe deja.");
    EXPECT_TRUE(fs::is_symlink(folders.app_data / "rapport-ia.md"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

    auto data = export_frozen_report(folders, report("app_data", "autre.md"));
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(entries(folders.app_data), (std::vector<std::string>{"autre.md", "rapport-ia.md"}));
}

// The destination folders are not created here: their paths are worked out from the settings
// alone. The checks are EXPECT, which lets the body reach the restoring lines at the end; an
// ASSERT would return before them.
TEST(FrozenReport, TheFoldersOfBothDestinations) {
    korvanta::test::TempDir dir;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may stop being valid after the setenv below.
    const std::optional<std::string> saved = config ? std::optional<std::string>(config) : std::nullopt;
    fs::create_directories(dir.path() / "config");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the folders are looked up.
    std::ofstream(dir.path() / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (dir.path() / "Téléchargements").string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    korvanta::core::set_app_data_dir_override(dir.path() / "data");

    const ReportFolders folders = system_report_folders();
    EXPECT_EQ(folders.downloads, dir.path() / "Téléchargements" / "Korvanta");
    EXPECT_EQ(folders.app_data, dir.path() / "data" / "action-exports");
    // the page host's Downloads folder, then the system's again
    set_report_downloads_folder_override(dir.path() / "host" / "Downloads");
    EXPECT_EQ(system_report_folders().downloads, dir.path() / "host" / "Downloads" / "Korvanta");
    set_report_downloads_folder_override(std::nullopt);
    EXPECT_EQ(system_report_folders().downloads, dir.path() / "Téléchargements" / "Korvanta");

    korvanta::core::set_app_data_dir_override(std::nullopt);
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// A regular file stands where a parent folder is needed. The empty data folder does not matter,
// because the report goes to downloads.
TEST(FrozenReport, AFolderThatCannotBeMade) {
    korvanta::test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    auto answer = export_frozen_report({dir.path() / "file" / "Korvanta", {}}, report("downloads"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Creation du dossier export impossible. « Korvanta » est hors d'atteinte : un élément de "
              "son chemin n'est pas un dossier.");
}

// The data folder's sub-folder is never a link: nothing is written through
// one. The Downloads folder may be a link, as the person set it.
TEST(FrozenReport, TheDataFolderSubFolderIsNeverALink) {
    korvanta::test::TempDir dir;
    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(dir.path() / "data");
    std::filesystem::create_symlink(outside, dir.path() / "data" / "action-exports");
    std::filesystem::create_symlink(outside, dir.path() / "Downloads");
    auto refused = export_frozen_report({{}, dir.path() / "data" / "action-exports"}, report("app_data"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Creation du dossier export impossible. « action-exports » n'est pas un dossier "
              "ordinaire (lien, fichier ou périphérique).");
    // Has to come before the Downloads export, which makes outside/Korvanta through its own link.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    auto through_downloads = export_frozen_report({dir.path() / "Downloads" / "Korvanta", {}}, report("downloads"));
    ASSERT_TRUE(through_downloads) << through_downloads.error();
    EXPECT_TRUE(std::filesystem::is_directory(outside / "Korvanta"));
}

// The folder of either destination swapped for a link right after its
// check: the report is refused in French and written nowhere, not even as a
// temporary file, and nothing reaches the folder outside.
TEST(FrozenReport, AFolderSwappedForALinkAfterItsCheckGetsNothing) {
    for (const std::string destination : {"downloads", "app_data"}) {
        SCOPED_TRACE(destination);
        korvanta::test::TempDir dir;
        const ReportFolders folders{dir.path() / "Downloads" / "Korvanta", dir.path() / "data" / "action-exports"};
        const fs::path folder = destination == "downloads" ? folders.downloads : folders.app_data;
        const fs::path outside = dir.path() / "outside";
        fs::create_directories(folder);
        fs::create_directories(outside);
        // Has to stay alive during the export; the folder is exchanged in the middle of that call,
        // not here.
        korvanta::test::SwapFolderAfterCheck swap(folder, outside);
        auto answer = export_frozen_report(folders, report(destination));
        // Proves that the exchange took place, so the refusal below is the one for a swapped
        // folder.
        EXPECT_TRUE(swap.swapped());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Finalisation du rapport impossible: « " + folder.filename().string() +
                                      " » a été déplacé ou remplacé pendant l'écriture");
        korvanta::test::expect_no_english_system_text(answer.error());
        EXPECT_EQ(korvanta::test::entries_under(outside), std::vector<std::string>{});
        EXPECT_EQ(korvanta::test::entries_under(swap.swapped_path()), std::vector<std::string>{});
        EXPECT_EQ(korvanta::test::temporaries_under(dir.path()), std::vector<std::string>{});
    }
}

// The system's refusals of the writing are said in French, naming the file.
TEST(FrozenReport, AFolderRefusingNewFilesIsSaidInFrench) {
    korvanta::test::TempDir dir;
    const ReportFolders folders{dir.path() / "Downloads" / "Korvanta", dir.path() / "data" / "action-exports"};
    fs::create_directories(folders.downloads);
    korvanta::test::FolderRefusingNewFiles refusing(folders.downloads);
    if (!refusing.ok()) GTEST_SKIP() << "no way to make a folder refuse new files here";
    auto answer = export_frozen_report(folders, report("downloads"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Finalisation du rapport impossible: « rapport-ia.md » n'est pas accessible : permission refusée");
    korvanta::test::expect_no_english_system_text(answer.error());
    EXPECT_EQ(entries(folders.downloads), std::vector<std::string>{});
}

// An export killed while it wrote left its temporary file in either folder:
// the next export there removes it once it has settled, and nothing else.
TEST(FrozenReport, AnExportSweepsWhatAKilledOneLeft) {
    korvanta::test::TempDir dir;
    const ReportFolders folders{dir.path() / "Downloads" / "Korvanta", dir.path() / "data" / "action-exports"};
    for (const char* destination : {"downloads", "app_data"}) {
        SCOPED_TRACE(destination);
        const fs::path folder = std::string(destination) == "downloads" ? folders.downloads : folders.app_data;
        fs::create_directories(folder);
        // The leftover belongs to bilan.md while the export writes rapport-ia.md: the sweep takes
        // in temporaries of other reports in the folder.
        const fs::path left = folder / ".bilan.md.tmp-0123456789abcdef";
        const fs::path fresh = folder / ".autre.md.tmp-fedcba9876543210";
        std::ofstream(left) << "# Bil";
        std::ofstream(fresh) << "# Aut";
        // Set back one minute once the file is written, since a later write would renew the time.
        // The one left at the present stands for an export that may still be running.
        fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        // Ends like a temporary but has no leading dot, and must stay.
        std::ofstream(folder / "notes.tmp-0123456789abcdef") << "x";
        auto answer = export_frozen_report(folders, report(destination));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(entries(folder), (std::vector<std::string>{".autre.md.tmp-fedcba9876543210",
                                                             "notes.tmp-0123456789abcdef", "rapport-ia.md"}));
    }
}

// The fakes' command line failing, the API on a dead address unless a test gives one.
class RuntimeRoads : public ::testing::Test {
protected:
    // The environment variable is read before it is overwritten, so TearDown can put back its
    // value or its absence.
    void SetUp() override {
        const char* fake = std::getenv("KVH_FAKE_OLLAMA");
        saved_ = fake ? std::optional<std::string>(fake) : std::nullopt;
        ::setenv("KVH_FAKE_OLLAMA", "fail", 1);
        // The dead address comes first and the program is then replaced; the pull gets its copy of
        // the endpoints last, or it would keep the program set by pass_settings.
        routes_.endpoints = korvanta::testing::pass_settings(korvanta::testing::dead_ollama_url()).endpoints;
        routes_.endpoints.ollama_program = kBin + "/ollama";
        routes_.pull.endpoints = routes_.endpoints;
        routes_.folders = {dir_.path() / "Downloads" / "Korvanta", dir_.path() / "data" / "action-exports"};
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("KVH_FAKE_OLLAMA", saved_->c_str(), 1);
        } else {
            ::unsetenv("KVH_FAKE_OLLAMA");
        }
    }
    // Points the whole of routes_ at the server. The pull has its own endpoints and its own list
    // of addresses, so both are replaced as well; otherwise its endpoints would still name the
    // dead address.
    void serve(const FakeOllama& server) {
        routes_.endpoints.api_base_url = server.base_url();
        routes_.pull.endpoints = routes_.endpoints;
        routes_.pull.api_bases = {server.base_url()};
    }
    korvanta::test::TempDir dir_;
    RuntimeRoutes routes_;
    std::optional<std::string> saved_;
};

// Covers the trimming and the length of the name and the choice of runtime. No server is given, so
// the answers come with runtime_ready false: a runtime that is down is a finding, not a refusal.
TEST_F(RuntimeRoads, PreflightNameAndRuntime) {
    // 180 characters are accepted and 181 are refused; the case below adds one letter.
    const std::string long_name(180, 'a');
    struct Case {
        std::string model;
        std::optional<std::string_view> runtime;
        std::string answer;  // the runtime member, or the refusal
    };
    // Runtime names are trimmed and compared without regard to case: " WSL " gives ollama-wsl, as
    // ubuntu does. An unknown or missing name falls back to ollama.
    const std::vector<Case> cases = {
        {"  qwen3:8b ", "native", "ollama"},
        {"qwen3:8b", std::nullopt, "ollama"},
        {"qwen3:8b", "something", "ollama"},
        {"qwen3:8b", " WSL ", "ollama-wsl"},
        {"qwen3:8b", "ubuntu", "ollama-wsl"},
        {long_name, "native", "ollama"},
        {long_name + "a", "native", "Nom de modèle trop long."},
        {"   ", "native", "Modèle Ollama requis."},
        {"qwen3 8b", "native", "Nom de modèle Ollama invalide."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.substr(0, 20) + " " + std::string(c.runtime.value_or("(none)")));
        auto answer = action_lane_install_preflight(c.model, c.runtime, routes_.endpoints);
        // One column serves both results: a wrong refusal would be compared with a runtime name,
        // and a wrong acceptance with a refusal text, so neither passes.
        if (!answer) {
            EXPECT_EQ(answer.error(), c.answer);
            continue;
        }
        EXPECT_EQ((*answer)["runtime"], c.answer);
        EXPECT_EQ((*answer)["schema"], "korvanta.install_safety_preflight.v1");
        EXPECT_EQ((*answer)["model"], c.model == long_name ? long_name : "qwen3:8b");
        EXPECT_EQ((*answer)["runtime_ready"], false);
        EXPECT_EQ((*answer)["storage_path_exposed"], false);
    }
}

// One set of ports goes through install, benchmark and export, while the fake's list of models is
// changed by hand between steps, as the lane reads it anew before acting.
TEST_F(RuntimeRoads, InstallBenchmarkAndExportThroughTheRuntime) {
    FakeOllama server;
    serve(server);
    server.set_models(json::array());
    korvanta::test::FakeApp app;
    korvanta::model_runtime::ActiveInstalls registry;
    auto ports = runtime_lane_action_ports(app, registry, routes_);

    // A need of 0.0 GB keeps the result independent of the free space on the test machine.
    const InstallModelAction install{"larq-1", "plan-1", "qwen3:8b", "native", 600, 0.0};
    const LaneActionOutcome installed = run_lane_action(*ports, install);
    EXPECT_EQ(installed.message, "Modèle installé par la Vovaz Action Lane.");
    EXPECT_TRUE(installed.success);
    EXPECT_EQ(installed.outcome["model"], "qwen3:8b");
    const auto events = app.recorded().events();
    ASSERT_FALSE(events.empty());
    for (const auto& [name, payload] : events) EXPECT_EQ(name, "ollama-install-progress");
    EXPECT_EQ(events.back().second["done"], true);
    EXPECT_EQ(events.back().second["success"], true);

    // installed now: the final preflight blocks a second install
    server.set_models(json::parse(R"([{"name":"qwen3:8b","size":5368709120}])"));
    const LaneActionOutcome again = run_lane_action(*ports, install);
    EXPECT_EQ(again.message, "Le preflight final a bloque l'installation.");

    server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
    // 300 tokens over 10,000,000,000 ns are 30 per second: durations are in nanoseconds in
    // Ollama's replies.
    server.reply("POST", "/api/chat",
                 {200, json{{"message", {{"role", "assistant"}, {"content", "La VRAM garde le modèle."}}},
                            {"done", true},
                            {"eval_count", 300},
                            {"eval_duration", 10'000'000'000LL},
                            {"prompt_eval_count", 40},
                            {"prompt_eval_duration", 1'000'000'000LL}}
                           .dump()});
    const LaneActionOutcome measured =
        run_lane_action(*ports, BenchmarkModelAction{"larq-2", "plan-2", "qwen3:8b", "native", 45});
    EXPECT_EQ(measured.message, "Benchmark Vovaz Action Lane terminé.");
    EXPECT_TRUE(measured.success);
    EXPECT_EQ(measured.outcome["model"], "qwen3:8b");

    // Emptied again, so the benchmark stops at the check of the model's presence and does not
    // reach the chat that would still answer.
    server.set_models(json::array());
    const LaneActionOutcome gone =
        run_lane_action(*ports, BenchmarkModelAction{"larq-3", "plan-3", "qwen3:8b", "native", 45});
    EXPECT_EQ(gone.message, "Le modèle n'est plus installé dans le runtime approuvé.");

    const LaneActionOutcome exported = run_lane_action(*ports, report("downloads"));
    EXPECT_EQ(exported.message, "Rapport exporté par la Vovaz Action Lane.");
    EXPECT_TRUE(fs::is_regular_file(routes_.folders.downloads / "rapport-ia.md"));
    const LaneActionOutcome twice = run_lane_action(*ports, report("downloads"));
    EXPECT_EQ(twice.message, "Export refuse ou interrompu par le noyau local.");
}

// Three ways to fail that must be told apart: a pull that ran and reported an error, a pull
// refused before it began, and a benchmark that ran out of time.
TEST_F(RuntimeRoads, AFailedPullATakenInstallAndABenchmarkPastItsLimit) {
    FakeOllama server;
    serve(server);
    server.set_models(json::array());
    korvanta::test::FakeApp app;
    korvanta::model_runtime::ActiveInstalls registry;
    auto ports = runtime_lane_action_ports(app, registry, routes_);
    const InstallModelAction install{"larq-1", "plan-1", "qwen3:8b", "native", 600, std::nullopt};

    // The error arrives as a line of the stream after a normal status, so it is found while
    // reading and not from the start of the reply.
    server.set_pull_lines({R"({"status":"pulling manifest"})", R"({"error":"disque plein"})"});
    const LaneActionOutcome failed = run_lane_action(*ports, install);
    EXPECT_EQ(failed.message, "Installation terminée avec une erreur.");
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.outcome["success"], false);
    EXPECT_EQ(failed.outcome["model"], "qwen3:8b");
    const auto events = app.recorded().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().second["done"], true);
    EXPECT_EQ(events.back().second["success"], false);

    // the same model already installing from another road
    auto taken = korvanta::model_runtime::register_active_install(
        registry, korvanta::model_runtime::active_install_key(false, "qwen3:8b"));
    // The registration has to succeed and taken stays in scope until the test ends, so the install
    // below meets a model already held.
    ASSERT_TRUE(taken) << taken.error();
    const LaneActionOutcome refused = run_lane_action(*ports, install);
    EXPECT_EQ(refused.message, "Installation interrompue par le noyau local.");
    EXPECT_EQ(refused.outcome, (json{{"success", false}}));

    // a runtime that never answers within the benchmark's 5 s
    server.set_models(json::parse(R"([{"name":"qwen3:8b","size":5368709120}])"));
    server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
    // 70 steps of 100 ms make 7 s, longer than the limit of 5 s given below.
    server.route("POST", "/api/chat", [](const httplib::Request&) {
        return FakeOllama::dripped(R"({"done":true})", 70, std::chrono::milliseconds(100));
    });
    const LaneActionOutcome late =
        run_lane_action(*ports, BenchmarkModelAction{"larq-2", "plan-2", "qwen3:8b", "native", 5});
    EXPECT_FALSE(late.success);
    // Both texts are accepted: the limit may show as a refused call or as a result without proof.
    EXPECT_TRUE(late.message == "Benchmark interrompu par le noyau local." ||
                late.message == "Benchmark terminé sans preuve valide.")
        << late.message;
}

}  // namespace
