#include "measurements/vault_export.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/resource.h>

#include "core/app_paths.hpp"
#include "measurements/fixture.hpp"
#include "platform/system.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/few_descriptors.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"

namespace korvanta::measurements {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr core::u128 kExportMs = 1765843200123;

const std::vector<std::string> kVaultFiles = {"00-Machine.md",
                                              "01-Modeles-compatibles.md",
                                              "02-Modeles-installes.md",
                                              "03-Benchmarks.md",
                                              "04-Achats-guides.md",
                                              "05-Dialogues-locaux.md",
                                              "06-Dossier-configuration.md",
                                              "07-Rapport-partageable.md",
                                              "08-Fiches-modeles.md",
                                              "09-Catalogues-Korvanta.md",
                                              "10-Journal-helmora.md",
                                              "INDEX.md",
                                              "MANIFESTE.md",
                                              "MEMORY.md",
                                              "HERMES.md"};

VaultInputs vault_session_inputs() {
    return {test::session_scan(), test::measurement_json("session-compatibility.json"),
            test::measurement_json("session-benchmark.json"),
            test::read_text(test::measurement_fixture("session-memory.md"))};
}

std::vector<std::string> vault_entries_of(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The front matter: the lines between the opening "---" and the next one.
std::vector<std::string> vault_front_matter(const std::string& note) {
    std::vector<std::string> out;
    std::size_t at = note.find('\n') + 1;
    for (std::size_t end; (end = note.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = note.substr(at, end - at);
        if (line == "---") return out;
        out.push_back(line);
    }
    return {};
}

TEST(VaultExport, FixedSessionGivesTheGoldenTree) {
    test::TempDir parent("kvh-vault");
    auto exported = write_obsidian_vault(parent.path(), kExportMs, vault_session_inputs());
    ASSERT_TRUE(exported) << exported.error();
    const fs::path vault = parent.path() / "pc-de-jeu-rtx-4070-1765843200123";
    EXPECT_EQ(exported->path, fs::canonical(vault).string());
    EXPECT_EQ(exported->files, kVaultFiles);
    EXPECT_EQ(vault_entries_of(parent.path()), std::vector<std::string>{vault.filename().string()});
    std::vector<std::string> sorted = kVaultFiles;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(vault_entries_of(vault), sorted);
    for (const std::string& name : kVaultFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::read_text(vault / name), test::read_text(test::measurement_fixture("vault-session/" + name)));
    }
    EXPECT_EQ(to_json(*exported).dump(),
              "{\"path\":" + json(exported->path).dump() + ",\"files\":" + json(kVaultFiles).dump() + "}");
}

TEST(VaultExport, SlugsOfMachineNames) {
    struct Case {
        const char* name;
        const char* slug;
    };
    for (const Case& c :
         {Case{"PC de Jeu (RTX 4070)", "pc-de-jeu-rtx-4070"}, Case{"Poste Élodie", "poste-lodie"},
          Case{"?!...", "machine-ia-locale"}, Case{"", "machine-ia-locale"},
          Case{"un deux trois quatre cinq six sept huit neuf", "un-deux-trois-quatre-cinq-six-sept-huit"},
          Case{"../../etc", "etc"}, Case{"MON\u00A0PC", "mon-pc"}}) {
        EXPECT_EQ(vault_slug(c.name), c.slug) << c.name;
    }
}

TEST(VaultExport, EmptySessionGivesTheFallbackLinesAndListsAreCapped) {
    EXPECT_EQ(vault_compatible_models_note(test::bare_scan("A"), nullptr),
              "# Modeles compatibles\n\n- Aucun modele compatible exporte.");
    EXPECT_EQ(vault_installed_models_note(test::bare_scan("A")),
              "# Modeles installes\n\n- Aucun modele Ollama detecte.");
    EXPECT_EQ(vault_benchmark_note(json(nullptr)), "# Benchmarks\n\n- Aucun benchmark local exporte.");
    EXPECT_EQ(vault_upgrades_note(nullptr), "# Achats guides\n\n## Guides Korvanta\n\n- Aucun achat guide exporte.");

    json root = {{"compatible", json::array()}, {"upgrades", json::array()}, {"buying_guides", json::array()}};
    for (int i = 0; i < 40; ++i) root["compatible"].push_back({{"name", "m"}});
    for (int i = 0; i < 10; ++i) root["upgrades"].push_back("u");
    for (int i = 0; i < 15; ++i) root["buying_guides"].push_back({{"title", "g"}, {"url", ""}});
    auto count = [](const std::string& text, const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find("\n" + line + "\n", at)) != std::string::npos; ++at) ++n;
        if (text.ends_with("\n" + line)) ++n;
        return n;
    };
    EXPECT_EQ(count(vault_compatible_models_note(test::bare_scan("A"), root), "- **m ** - "), 30u);
    const std::string upgrades = vault_upgrades_note(root);
    EXPECT_EQ(count(upgrades, "- u"), 8u);
    EXPECT_EQ(count(upgrades, "- **g** : "), 12u);
}

TEST(VaultExport, AHostileMachineNameStaysInsideItsFrontMatter) {
    test::TempDir parent("kvh-vault");
    VaultInputs inputs = vault_session_inputs();
    inputs.scan.name = "Poste \"X\"\n---\ntype: evil\\\r\n";
    auto exported = write_obsidian_vault(parent.path(), kExportMs, inputs);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(fs::path(exported->path).filename(), "poste-x-type-evil-1765843200123");
    const std::string scalar = R"("Poste 'X'\n---\ntype: evil\\\r\n")";
    EXPECT_EQ(
        vault_front_matter(test::read_text(fs::path(exported->path) / "MANIFESTE.md")),
        (std::vector<std::string>{"type: vault_manifest", "source: korvanta-local-helmora", "machine: " + scalar}));
    EXPECT_EQ(
        vault_front_matter(test::read_text(fs::path(exported->path) / "10-Journal-helmora.md")),
        (std::vector<std::string>{"type: journal_helmora", "machine: " + scalar, "runtime: korvanta-local-helmora"}));
}

TEST(VaultExport, ALinkInPlaceOfTheTargetIsNeverWrittenThrough) {
    test::TempDir parent("kvh-vault");
    test::TempDir elsewhere("kvh-vault-elsewhere");
    const fs::path link = parent.path() / "pc-de-jeu-rtx-4070-1765843200123";
    fs::create_directory_symlink(elsewhere.path(), link);
    auto exported = write_obsidian_vault(parent.path(), kExportMs, vault_session_inputs());
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(),
              "Impossible de creer le vault Obsidian: « pc-de-jeu-rtx-4070-1765843200123 » existe déjà");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(vault_entries_of(parent.path()), std::vector<std::string>{link.filename().string()});
    EXPECT_TRUE(fs::is_symlink(link));
}

// A write refused half way (the file-size limit stops the dialogue note, which holds
// the large memory text, after five notes) leaves nothing behind.
TEST(VaultExport, AFailureHalfWayLeavesNoFolder) {
    test::TempDir parent("kvh-vault");
    VaultInputs inputs = vault_session_inputs();
    inputs.memory_markdown = std::string(256 * 1024, 'm');
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto exported = write_obsidian_vault(parent.path(), kExportMs, inputs);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(),
              "Impossible d'ecrire 05-Dialogues-locaux.md: « 05-Dialogues-locaux.md » dépasse la taille que le disque "
              "permet");
    EXPECT_TRUE(fs::is_empty(parent.path()));
}

// Each refusal names what is at fault, in French, an echoed name cut at 200
// characters; nothing is left in the folder.
TEST(VaultExport, RefusalsNameWhatIsAtFault) {
    test::TempDir root("kvh-vault");
    fs::create_directories(root.path() / "picked");
    fs::create_symlink("loop", root.path() / "loop");
    const std::string long_name(10000, 'a');
    struct Case {
        const char* name;
        fs::path parent;
        std::string machine;
        std::string error;
    };
    const Case cases[] = {
        {"a machine name too long for a folder's name", root.path() / "picked", long_name,
         "Impossible de creer le vault Obsidian: « " + long_name.substr(0, 200) + "… » porte un nom trop long"},
        {"a name of eight long pieces", root.path() / "picked",
         std::string(60, 'a') + " " + std::string(60, 'b') + " " + std::string(60, 'c') + " " + std::string(60, 'd'),
         "Impossible de creer le vault Obsidian: « " + std::string(60, 'a') + "-" + std::string(60, 'b') + "-" +
             std::string(60, 'c') + "-" + std::string(17, 'd') + "… » porte un nom trop long"},
        {"a picked folder that is a link loop", root.path() / "loop", "Poste",
         "Impossible de creer le vault Obsidian: « loop » est un lien"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaultInputs inputs = vault_session_inputs();
        inputs.scan.name = c.machine;
        auto exported = write_obsidian_vault(c.parent, kExportMs, inputs);
        ASSERT_FALSE(exported);
        EXPECT_EQ(exported.error(), c.error);
        test::expect_no_english_system_text(exported.error());
        EXPECT_TRUE(fs::is_empty(root.path() / "picked"));
    }
}

TEST(VaultExport, RemovesWhatKilledExportsLeftAndNothingElse) {
    test::TempDir parent("kvh-vault");
    const fs::path root = parent.path();
    auto folder_with_note = [&](const std::string& name) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "00-Index.md") << "note";
        return root / name;
    };
    auto settle = [](const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    const fs::path stale = folder_with_note(".poste-atelier-1765843200000.tmp-Ab3xY9");
    const fs::path fresh = folder_with_note(".poste-1765843200001.tmp-Qw3rTy");
    const fs::path locked = folder_with_note(".poste-1765843200002.tmp-L0cked");
    const fs::path foreign = folder_with_note(".Notes.tmp-abcdef");
    const fs::path other = folder_with_note(".poste-17658.tmp-toolong7");
    const fs::path target = folder_with_note("cible");
    fs::create_directory_symlink(target, root / ".poste-1765843200003.tmp-Symlnk");
    std::ofstream(root / ".poste-1765843200004.tmp-AFile1") << "file";
    for (const fs::path& path : {stale, locked, foreign, other, root / ".poste-1765843200004.tmp-AFile1"}) settle(path);
    const int held = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    auto exported = write_obsidian_vault(root, kExportMs, vault_session_inputs());
    ::close(held);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_FALSE(fs::exists(stale));
    for (const fs::path& kept : {fresh, locked, foreign, other, target / "00-Index.md"}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    EXPECT_TRUE(fs::is_symlink(root / ".poste-1765843200003.tmp-Symlnk"));
    EXPECT_TRUE(fs::exists(root / ".poste-1765843200004.tmp-AFile1"));
}

class VaultCommands : public ::testing::Test {
protected:
    void SetUp() override {
        core::set_app_data_dir_override(data.path());
        platform::set_shell_opener([this](const std::string& target) -> std::expected<void, platform::ProcessFault> {
            opened.push_back(target);
            return {};
        });
    }
    void TearDown() override {
        core::set_app_data_dir_override(std::nullopt);
        platform::set_shell_opener({});
    }
    std::expected<ObsidianVaultExport, std::string> run_export(std::optional<fs::path> picked) {
        app.scripted().folders.push_back(std::move(picked));
        const VaultInputs in = vault_session_inputs();
        return export_obsidian_vault(app, in.scan, in.compatibility, in.benchmark, std::nullopt);
    }

    test::TempDir data{"kvh-vault-data"};
    test::TempDir chosen{"kvh-vault-chosen"};
    test::FakeApp app;
    std::vector<std::string> opened;
};

TEST_F(VaultCommands, ExportsIntoThePickedFolderAndOpensOnlyVaults) {
    EXPECT_EQ(test::refusal_of(run_export(std::nullopt)), kVaultExportCancelled);
    EXPECT_TRUE(fs::is_empty(chosen.path()));
    app.main_window = false;
    EXPECT_EQ(test::refusal_of(run_export(chosen.path())), core::kNativeWindowUnavailable);
    app.main_window = true;

    auto exported = run_export(chosen.path());
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(fs::path(exported->path).parent_path(), fs::canonical(chosen.path()));
    EXPECT_EQ(exported->files.size(), 15u);
    // Without page memory, MEMORY.md is the generated memory file.
    EXPECT_TRUE(test::read_text(fs::path(exported->path) / "MEMORY.md").starts_with("# Machine IA locale\n"));

    const fs::path vaults = data.path() / "obsidian-vaults";
    ASSERT_TRUE(fs::is_directory(vaults));
    fs::create_directories(vaults / "old-1");
    fs::create_directories(data.path() / "obsidian-vaults-x");
    fs::create_directory_symlink(data.path(), vaults / "escape");
    fs::create_symlink("loop", vaults / "loop");
    struct Case {
        std::string path;
        std::string error_start;  // empty: opened
    };
    const Case cases[] = {
        {exported->path, ""},
        {exported->path + "/../" + fs::path(exported->path).filename().string(), ""},
        {vaults.string(), ""},
        {(vaults / "old-1").string(), ""},
        {data.path().string(), "Ouverture refusee hors dossier Obsidian Korvanta."},
        {(data.path() / "obsidian-vaults-x").string(), "Ouverture refusee hors dossier Obsidian Korvanta."},
        {(vaults / "escape").string(), "Ouverture refusee hors dossier Obsidian Korvanta."},
        {chosen.path().string(), "Ouverture refusee hors dossier Obsidian Korvanta."},
        {(vaults / "deleted").string(), "Vault introuvable: Le chemin d'accès spécifié est introuvable."},
        {"", "Vault introuvable: Le chemin d'accès spécifié est introuvable."},
        {(vaults / "old-1" / "missing" / "deeper").string(), "Vault introuvable: Le chemin d'accès spécifié est introuvable."},
        {(vaults / "loop").string(), "Vault introuvable: « loop » est un lien."},
        {(vaults / "loop" / "inner").string(), "Vault introuvable: « loop » est un lien."},
        {(vaults / std::string(300, 'z') / "inner").string(),
         "Vault introuvable: « " + std::string(200, 'z') + "… » porte un nom trop long."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        opened.clear();
        auto out = open_obsidian_vault(app, c.path);
        if (c.error_start.empty()) {
            ASSERT_TRUE(out) << out.error();
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0], fs::canonical(c.path).string());
        } else {
            ASSERT_FALSE(out);
            EXPECT_TRUE(out.error().starts_with(c.error_start)) << out.error();
            test::expect_no_english_system_text(out.error());
            EXPECT_TRUE(opened.empty());
        }
    }
}

// The data folder's vaults folder swapped for a link to a folder outside
// right after its check: the export is refused in French, nothing reaches
// the outside and no temporary folder is left, in the real folder either.
TEST_F(VaultCommands, AVaultsFolderSwappedAfterItsCheckGetsNothing) {
    const fs::path vaults = data.path() / "obsidian-vaults";
    struct Case {
        const char* name;
        std::function<std::expected<ObsidianVaultExport, std::string>()> call;
        std::string error;
    };
    const Case cases[] = {
        {"written into it", [&] { return write_obsidian_vault(vaults, kExportMs, vault_session_inputs()); },
         "Impossible de creer le vault Obsidian: « obsidian-vaults » a été déplacé ou remplacé pendant l'écriture"},
        {"picked in the dialog", [&] { return run_export(vaults); },
         "Impossible de creer le vault Obsidian: « obsidian-vaults » n'est pas un dossier ordinaire (lien, fichier "
         "ou périphérique)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir outside("kvh-vault-outside");
        for (const fs::path& path : {vaults, fs::path(vaults.string() + ".swapped")}) fs::remove_all(path);
        fs::create_directories(vaults);
        test::SwapFolderAfterCheck swap(vaults, outside.path());
        auto exported = c.call();
        EXPECT_TRUE(swap.swapped());
        ASSERT_FALSE(exported);
        EXPECT_EQ(exported.error(), c.error);
        test::expect_no_english_system_text(exported.error());
        EXPECT_EQ(test::entries_under(outside.path()), std::vector<std::string>{});
        EXPECT_EQ(test::entries_under(swap.swapped_path()), std::vector<std::string>{});
        EXPECT_EQ(test::temporaries_under(data.path()), std::vector<std::string>{});
    }
}

// Short of file descriptors, from too few to open the folder to enough for
// the whole export: a folder whose place cannot be checked is not taken for
// moved. The export says what failed, or goes through, and leaves no
// temporary folder.
TEST_F(VaultCommands, AnExportShortOfDescriptorsSaysWhatFailed) {
    const fs::path vaults = data.path() / "obsidian-vaults";
    fs::create_directories(vaults);
    const VaultInputs inputs = vault_session_inputs();
    std::vector<std::string> refusals;
    int exported = 0;
    for (int free = 1; free <= 8; ++free) {
        std::expected<ObsidianVaultExport, std::string> out;
        {
            test::FewDescriptorsLeft few(free);
            ASSERT_TRUE(few.taken());
            out = write_obsidian_vault(vaults, kExportMs + static_cast<core::u128>(free), inputs);
        }
        SCOPED_TRACE(free);
        if (out) {
            ++exported;
            EXPECT_EQ(out->files, kVaultFiles);
        } else {
            refusals.push_back(out.error());
            EXPECT_NE(out.error().find("trop de fichiers ouverts"), std::string::npos) << out.error();
            EXPECT_EQ(out.error().find("déplacé"), std::string::npos) << out.error();
            test::expect_no_english_system_text(out.error());
        }
        EXPECT_EQ(test::temporaries_under(data.path()), std::vector<std::string>{});
    }
    EXPECT_FALSE(refusals.empty());
    EXPECT_GT(exported, 0);
}

}  // namespace
}  // namespace korvanta::measurements
