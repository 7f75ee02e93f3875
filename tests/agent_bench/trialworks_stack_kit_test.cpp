// The stack arena's starter kit on the real file system: the folder rules,
// the card texts, the exact tree and bytes of an exported kit, its sealed
// record, and what a refused or half-written export leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_stack_kit.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "support/expect_answer.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench::stack_kit_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kClosing =
    "Ne pas lire la suite cachee, les credentials ou un autre projet. Ne pas modifier les regles du challenge.";

// Everything under the folder, relative: "dir", "link -> target" or the
// file's bytes (links are not followed).
std::map<std::string, std::string> kit_tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            out[name] = "link -> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[name] = "dir";
        } else {
            out[name] = test::file_text(it->path());
        }
    }
    return out;
}

void put_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A three-stage arrangement, compiled without a sealed suite.
json kit_plan(std::optional<std::string> task_id = std::nullopt) {
    CompileTrialWorksStackPlanRequest request;
    request.schema = std::string(kStackPlanCompileRequestSchema);
    request.task_id = std::move(task_id);
    request.label = "Trio du kit";
    request.target_runs = 3;
    request.stages = {{"planner", "anthropic_claude", "Claude Code", "2.1.3"},
                      {"builder", "openai_codex", "Codex CLI", "0.48.0"},
                      {"reviewer", "google_gemini", "Gemini CLI", "0.9.0"}};
    request.cost_profile.monthly_subscription_eur = 20;
    auto plan = compile_stack_plan(request, std::nullopt, 1'767'225'600'000);
    EXPECT_TRUE(plan.has_value()) << plan.error();
    return plan.value_or(json());
}

// The plan edited by hand and sealed again.
json resealed(json plan, const std::function<void(json&)>& edit) {
    edit(plan);
    EXPECT_TRUE(seal_stack_document(plan).has_value());
    EXPECT_TRUE(validate_stack_plan(plan).has_value());
    return plan;
}

std::string kit_name(const json& plan) { return "Korvanta-TrialWorks-" + plan["plan_id"].get<std::string>(); }

// ---- Folders and files ----

TEST(StackKitFiles, NewFilesRefuseAnyEntryAlreadyThere) {
    test::TempDir temp{"kvh-kit-files"};
    const fs::path outside = temp.file("outside.txt");
    put_text(outside, "keep");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string_view message;
    } rows[] = {
        {"nothing", [](const fs::path&) {}, ""},
        {"a file", [](const fs::path& p) { put_text(p, "old"); }, kStackKitFileExists},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, kStackKitFileExists},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(outside, p); }, kStackKitFileExists},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(temp.file("never"), p); }, kStackKitFileExists},
        {"no parent folder", [](const fs::path& p) { fs::remove(p.parent_path()); }, kStackKitWriteFailed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = temp.path() / "row";
        fs::create_directory(folder);
        const fs::path path = folder / "index.html";
        row.plant(path);
        const auto before = kit_tree(folder);
        auto written = write_new_kit_file(path, "<p>kit</p>");
        if (row.message.empty()) {
            ASSERT_TRUE(written.has_value()) << written.error();
            EXPECT_EQ(test::file_text(path), "<p>kit</p>");
        } else {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error(), row.message);
            EXPECT_EQ(kit_tree(folder), before);
        }
        fs::remove_all(folder);
    }
    EXPECT_EQ(test::file_text(outside), "keep");
    EXPECT_FALSE(test::exists_no_follow(temp.file("never")));
}

TEST(StackKitFiles, PrivateFolderIsOneNewFolder) {
    test::TempDir temp{"kvh-kit-folder"};
    ASSERT_TRUE(create_private_kit_folder(temp.file("kit")).has_value());
    EXPECT_TRUE(fs::is_directory(temp.file("kit")));
    fs::create_symlink(temp.file("nowhere"), temp.file("dangling"));
    put_text(temp.file("file"), "x");
    for (const fs::path& path :
         {temp.file("kit"), temp.file("dangling"), temp.file("file"), temp.path() / "missing" / "kit"}) {
        SCOPED_TRACE(path.string());
        auto made = create_private_kit_folder(path);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), kStackKitFolderFailed);
    }
    EXPECT_FALSE(test::exists_no_follow(temp.file("nowhere")));
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

TEST(StackKitFiles, PrivateRunsFolderIsMadeOnceAndMustBeAPlainFolder) {
    test::TempDir temp{"kvh-kit-runs"};
    const fs::path data = temp.path() / "data";
    fs::create_directory(data);
    const fs::path runs = data / "trialworks-guided-stack-runs-v1";
    auto first = private_runs_folder(data);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, runs);
    put_text(runs / "run-in-progress", "x");
    auto second = private_runs_folder(data);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, runs);
    EXPECT_EQ(test::file_text(runs / "run-in-progress"), "x");

    // Something else at that path is never handed out: the evaluation makes
    // and removes run folders inside it.
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const struct {
        const char* name;
        std::function<void()> plant;
    } odd[] = {
        {"a link to a folder", [&] { fs::create_symlink(elsewhere, runs); }},
        {"a dangling link", [&] { fs::create_symlink(temp.path() / "never", runs); }},
        {"a file", [&] { put_text(runs, "x"); }},
    };
    for (const auto& row : odd) {
        SCOPED_TRACE(row.name);
        fs::remove_all(runs);
        row.plant();
        auto refused = private_runs_folder(data);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kStackLocalFolderUnavailable);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(test::exists_no_follow(temp.path() / "never"));

    EXPECT_EQ(test::refusal_of(private_runs_folder("relative/data")), kStackLocalFolderUnavailable);
    EXPECT_EQ(test::refusal_of(private_runs_folder(fs::path())), kStackLocalFolderUnavailable);
    // One level only: a missing data folder is not made.
    EXPECT_EQ(test::refusal_of(private_runs_folder(temp.path() / "absent")), kStackKitFolderFailed);
    EXPECT_FALSE(fs::exists(temp.path() / "absent"));
}

// ---- Kit texts ----

TEST(StackKitTexts, CardNamesAndTexts) {
    const json card = {{"ordinal", 1},
                       {"role", "planner"},
                       {"provider", "anthropic_claude"},
                       {"identity", "Claude Code"},
                       {"version", "2.1.3"},
                       {"instruction", "Planifier."},
                       {"input_scope", "sealed_public_brief"},
                       {"output_scope", "workspace_or_bounded_handoff"}};
    EXPECT_EQ(stack_card_file_name(card).value(), "01-planner.md");
    EXPECT_EQ(stack_card_text(card),
              "# Etape 1 - planner\n"
              "\n"
              "Worker: Claude Code 2.1.3\n"
              "Provider: anthropic_claude\n"
              "\n"
              "Planifier.\n"
              "\n"
              "Entree: sealed_public_brief\n"
              "Sortie: workspace_or_bounded_handoff\n"
              "\n" +
                  std::string(kClosing) + "\n");
    // Missing members and members of another type take the defaults.
    const json bare = {{"identity", 7}, {"version", nullptr}, {"instruction", json::array()}};
    EXPECT_EQ(stack_card_file_name(bare).value(), "00-etape.md");
    EXPECT_EQ(stack_card_text(bare),
              "# Etape 0 - etape\n\nWorker: inconnu version inconnue\nProvider: inconnu\n\n\n\n"
              "Entree: \nSortie: \n\n" +
                  std::string(kClosing) + "\n");

    const struct {
        json ordinal;
        const char* name;
    } ordinals[] = {
        {12, "12-builder.md"},  {123, "123-builder.md"}, {-1, "00-builder.md"},
        {1.5, "00-builder.md"}, {"3", "00-builder.md"},  {json(), "00-builder.md"},
    };
    for (const auto& row : ordinals) {
        EXPECT_EQ(stack_card_file_name(json{{"ordinal", row.ordinal}, {"role", "builder"}}).value(), row.name)
            << row.ordinal.dump();
    }
    EXPECT_EQ(stack_card_file_name(json{{"ordinal", 1}}).value(), "01-etape.md");

    for (const std::string& role : std::vector<std::string>{"../x", "a\\b", "c:d", std::string("nu\0l", 4), "/"}) {
        auto refused = stack_card_file_name(json{{"ordinal", 1}, {"role", role}});
        ASSERT_FALSE(refused.has_value()) << role;
        EXPECT_EQ(refused.error(), kStackKitWriteFailed);
    }
}

TEST(StackKitTexts, IndentedPlanText) {
    const json plan = json::parse(R"({"b":[],"a":{"y":{},"x":[1,"é\n"],"w":12.5},"c":null})");
    EXPECT_EQ(stack_plan_indented_text(plan).value(),
              "{\n"
              "  \"a\": {\n"
              "    \"w\": 12.5,\n"
              "    \"x\": [\n"
              "      1,\n"
              "      \"é\\n\"\n"
              "    ],\n"
              "    \"y\": {}\n"
              "  },\n"
              "  \"b\": [],\n"
              "  \"c\": null\n"
              "}");
    EXPECT_EQ(test::refusal_of(stack_plan_indented_text(json{{"a", "\xff"}})), kStackKitPlanNotSerializable);
}

// ---- The export ----

class StackKitExport : public ::testing::Test {
protected:
    test::TempDir temp{"kvh-kit-export"};
    fs::path parent = temp.path() / "parent";
    void SetUp() override { fs::create_directory(parent); }
};

TEST_F(StackKitExport, WritesTheExactKitAndItsSealedRecord) {
    const json plan = kit_plan();
    auto record = export_stack_starter_kit(plan, parent);
    ASSERT_TRUE(record.has_value()) << record.error();

    const std::string name = kit_name(plan);
    EXPECT_EQ(name.size(), 49u);
    const fs::path kit = parent / name;
    const auto task = stack_task_catalog(std::nullopt).value();
    const auto tree = kit_tree(parent);
    std::vector<std::string> names;
    for (const auto& [path, content] : tree) names.push_back(path);
    const std::vector<std::string> expected = {
        name,
        name + "/ARRANGEMENT.json",
        name + "/BRIEF.md",
        name + "/handoffs",
        name + "/handoffs/01-planner.md",
        name + "/handoffs/02-builder.md",
        name + "/handoffs/03-reviewer.md",
        name + "/workspace",
        name + "/workspace/game.js",
        name + "/workspace/index.html",
        name + "/workspace/styles.css",
    };
    EXPECT_EQ(names, expected);

    // The three starter files, byte for byte, with their digests.
    for (const StackStarterFile& file : task.files) {
        EXPECT_EQ(tree.at(name + "/workspace/" + file.name), file.content) << file.name;
        EXPECT_EQ(core::sha256_hex(tree.at(name + "/workspace/" + file.name)), file.sha256) << file.name;
    }
    EXPECT_EQ(tree.at(name + "/BRIEF.md"), plan["handoff"]["brief_markdown"].get<std::string>());

    // The whole plan, indented by two spaces, members sorted, no final LF.
    const std::string arrangement = tree.at(name + "/ARRANGEMENT.json");
    ASSERT_FALSE(arrangement.empty());
    EXPECT_NE(arrangement.back(), '\n');
    EXPECT_TRUE(arrangement.starts_with("{\n  \"arrangement\": {\n    \"label\": \"Trio du kit\",\n"));
    EXPECT_EQ(json::parse(arrangement), plan);
    EXPECT_TRUE(validate_stack_plan(json::parse(arrangement)).has_value());
    std::function<void(const nlohmann::ordered_json&)> sorted = [&](const nlohmann::ordered_json& value) {
        if (value.is_object()) {
            std::vector<std::string> keys;
            for (const auto& [key, member] : value.items()) keys.push_back(key);
            EXPECT_TRUE(std::ranges::is_sorted(keys));
        }
        if (value.is_structured()) {
            for (const auto& member : value) sorted(member);
        }
    };
    sorted(nlohmann::ordered_json::parse(arrangement));

    EXPECT_EQ(tree.at(name + "/handoffs/01-planner.md"),
              "# Etape 1 - planner\n\nWorker: Claude Code 2.1.3\nProvider: anthropic_claude\n\n"
              "Produire un plan de construction borne et un handoff vers le builder. Ne pas modifier les tests.\n\n"
              "Entree: sealed_public_brief\nSortie: workspace_or_bounded_handoff\n\n" +
                  std::string(kClosing) + "\n");
    EXPECT_TRUE(tree.at(name + "/handoffs/03-reviewer.md")
                    .starts_with("# Etape 3 - reviewer\n\nWorker: Gemini CLI 0.9.0\nProvider: google_gemini\n"));

    // The record names the plan by its digest and the kit by its name only.
    std::string lines;
    std::vector<std::string> bundle;
    for (const StackStarterFile& file : task.files) {
        bundle.push_back("starter/" + file.name + ":" + core::sha256_hex(file.content));
    }
    std::ranges::sort(bundle);
    for (const std::string& line : bundle) lines += line + "\n";
    json unsealed = *record;
    unsealed.erase("integrity");
    const json expected_record = {
        {"schema", "korvanta.trialworks_stack_starter_export_result.v1"},
        {"contract_version", "2026-07-29"},
        {"exported_at_ms", (*record)["exported_at_ms"]},
        {"plan_ref", {{"plan_id", plan["plan_id"]}, {"plan_digest", plan["integrity"]["digest"]}}},
        {"task_ref", plan["task"]},
        {"folder_name", name},
        {"workspace_files_total", 3},
        {"starter_bundle_sha256", core::sha256_hex(lines)},
        {"handoffs_total", 3},
        {"paths_returned", false},
        {"credentials_included", false},
        {"hidden_suite_included", false},
        {"execution_started", false},
    };
    EXPECT_EQ(unsealed, expected_record);
    EXPECT_TRUE((*record)["exported_at_ms"].is_number_unsigned());
    EXPECT_EQ((*record)["starter_bundle_sha256"], plan["task"]["starter_bundle_sha256"]);
    EXPECT_EQ((*record)["integrity"], (json{{"algorithm", "SHA-256"},
                                            {"canonicalization", "recursive-key-sort-json-v1"},
                                            {"scope", "canonical_document_without_integrity"},
                                            {"digest", core::canonical_json_digest(unsealed)},
                                            {"kind", "integrity_digest_not_signature"},
                                            {"provenance_authenticated", false}}));
    EXPECT_EQ(record->dump().find(parent.string()), std::string::npos);
}

TEST_F(StackKitExport, RepairKitHoldsTheRepairStarter) {
    const json plan = kit_plan(std::string(kRepairTaskId));
    auto record = export_stack_starter_kit(plan, parent);
    ASSERT_TRUE(record.has_value()) << record.error();
    const auto repair = derive_repair_starter_files().value();
    const fs::path workspace = parent / kit_name(plan) / "workspace";
    for (const StackStarterFile& file : repair) EXPECT_EQ(test::file_text(workspace / file.name), file.content);
    EXPECT_NE(test::file_text(workspace / "game.js"), greenfield_starter_files()[2].content);
    EXPECT_EQ((*record)["task_ref"]["id"], "dezize-dara-repair-v1");
}

TEST_F(StackKitExport, RefusedExportsLeaveTheParentAsItWas) {
    const json plan = kit_plan();
    const fs::path kit = parent / kit_name(plan);
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    json edited = plan;
    edited["arrangement"]["label"] = "Autre trio";
    const struct {
        const char* name;
        std::function<void()> plant;
        json plan;
        std::string_view message;
    } rows[] = {
        {"a plan edited after sealing", [] {}, edited, "Empreinte du plan Stack Arena incoherente."},
        {"a file at the kit name", [&] { put_text(kit, "x"); }, plan, kStackKitAlreadyThere},
        {"a link to a folder at the kit name", [&] { fs::create_symlink(elsewhere, kit); }, plan,
         kStackKitAlreadyThere},
        {"a dangling link at the kit name", [&] { fs::create_symlink(temp.path() / "never", kit); }, plan,
         kStackKitFolderFailed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(parent);
        fs::create_directory(parent);
        row.plant();
        const auto before = kit_tree(parent);
        auto refused = export_stack_starter_kit(row.plan, parent);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), row.message);
        EXPECT_EQ(kit_tree(parent), before);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(test::exists_no_follow(temp.path() / "never"));
}

TEST_F(StackKitExport, SecondExportIntoTheSameParentChangesNothing) {
    const json plan = kit_plan();
    ASSERT_TRUE(export_stack_starter_kit(plan, parent).has_value());
    const auto first = kit_tree(parent);
    auto again = export_stack_starter_kit(plan, parent);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), kStackKitAlreadyThere);
    // Compiled again with another cost profile: same plan id, same folder.
    json other = resealed(plan, [](json& p) { p["cost_profile"]["monthly_subscription_eur"] = 45; });
    EXPECT_EQ(test::refusal_of(export_stack_starter_kit(other, parent)), kStackKitAlreadyThere);
    EXPECT_EQ(kit_tree(parent), first);
    // Another parent gets a second kit.
    fs::create_directory(temp.path() / "other");
    EXPECT_TRUE(export_stack_starter_kit(plan, temp.path() / "other").has_value());
}

TEST_F(StackKitExport, ReadOnlyParentGetsNothing) {
    test::FolderRefusingNewFiles refusing(parent);
    if (!refusing.ok()) GTEST_SKIP() << "this machine cannot make a folder refuse new entries";
    auto refused = export_stack_starter_kit(kit_plan(), parent);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kStackKitFolderFailed);
    EXPECT_TRUE(fs::is_empty(parent));
}

TEST_F(StackKitExport, ResealedCardsAreWrittenUnderTheirDefaultsOrRefused) {
    const json plan = kit_plan();
    const json defaults = resealed(plan, [](json& p) {
        p["handoff"]["stage_cards"][0].erase("role");
        p["handoff"]["stage_cards"][1].erase("ordinal");
    });
    ASSERT_TRUE(export_stack_starter_kit(defaults, parent).has_value());
    const fs::path handoffs = parent / kit_name(plan) / "handoffs";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(handoffs)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"00-builder.md", "01-etape.md", "03-reviewer.md"}));
    EXPECT_TRUE(test::file_text(handoffs / "00-builder.md").starts_with("# Etape 0 - builder\n"));
    EXPECT_TRUE(test::file_text(handoffs / "01-etape.md").starts_with("# Etape 1 - etape\n"));

    for (const std::string& role : std::vector<std::string>{"../x", std::string("x\0y", 3), "a:b"}) {
        SCOPED_TRACE(role);
        fs::remove_all(parent);
        fs::create_directory(parent);
        const json escaping = resealed(plan, [&](json& p) { p["handoff"]["stage_cards"][2]["role"] = role; });
        auto refused = export_stack_starter_kit(escaping, parent);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kStackKitWriteFailed);
        EXPECT_TRUE(fs::is_empty(parent));
        EXPECT_FALSE(test::exists_no_follow(parent.parent_path() / "x"));
    }
}

TEST_F(StackKitExport, HalfWrittenKitIsRemovedWithoutFollowingLinks) {
    const json plan = kit_plan();
    const fs::path outside = temp.path() / "outside";
    fs::create_directory(outside);
    put_text(outside / "keep.txt", "keep");
    // Entries a racing process puts into the kit while it is written: the
    // write that meets one fails, and the removal takes links as links.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string_view message;
    } rows[] = {
        {"a link at a starter file",
         [&](const fs::path& kit) {
             fs::create_symlink(outside / "keep.txt", kit / "workspace" / "index.html");
             fs::create_symlink(outside, kit / "handoffs" / "escape");
         },
         kStackKitFileExists},
        {"a folder at the arrangement",
         [&](const fs::path& kit) {
             fs::create_directory(kit / "ARRANGEMENT.json");
             fs::create_symlink(outside, kit / "ARRANGEMENT.json" / "escape");
         },
         kStackKitFileExists},
        {"a dangling link at a card",
         [&](const fs::path& kit) { fs::create_symlink(outside / "card.md", kit / "handoffs" / "02-builder.md"); },
         kStackKitFileExists},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool planted = false;
        StackKitSeam seam;
        seam.before_files = [&](const fs::path& kit) {
            row.plant(kit);
            planted = true;
        };
        auto refused = export_stack_starter_kit(plan, parent, seam);
        ASSERT_TRUE(planted);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), row.message);
        EXPECT_TRUE(fs::is_empty(parent));
        EXPECT_EQ(kit_tree(outside), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
    }
}

}  // namespace
}  // namespace korvanta::agent_bench::stack_kit_test
