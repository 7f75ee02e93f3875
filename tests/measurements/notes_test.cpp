/*
 * Checks the Markdown notes written from a machine scan and a verdict: small readers that turn
 * JSON values into text, the model, report and configuration notes, the memory file and the vault
 * notes. Inputs are a bare scan with a few fields set and short JSON literals, often with missing
 * or mistyped members, because much of the behaviour lies in the fallbacks. Expected lines are
 * compared whole through two helpers that split a note into lines. Nothing is shared between tests
 * and nothing is read from disk, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "measurements/fixture.hpp"
#include "measurements/machine_report.hpp"
#include "measurements/memory_file.hpp"
#include "measurements/model_sheets.hpp"
#include "measurements/vault_export.hpp"
#include "measurements/vault_notes.hpp"

namespace korvanta::measurements {
namespace {

using nlohmann::json;

// The piece after the last newline is kept even when empty: "a\n" gives "a" and "", and an empty
// text gives one empty line. For a note without a final newline the size is therefore its number
// of lines, which the vault tests rely on.
std::vector<std::string> note_lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The search result is stored and tested in the condition, and the next search starts one past
    // the newline found, so consecutive newlines give empty lines instead of being merged.
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        out.push_back(text.substr(start, at - start));
    }
    out.push_back(text.substr(start));
    return out;
}

// Matches a full line, not a part of one, so trailing spaces and extra text after the expected
// words make it fail.
bool note_has_line(const std::string& text, const std::string& line) {
    auto all = note_lines_of(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

TEST(NoteReaders, TextsOfValuesTitlesAndReasons) {
    struct Case {
        const char* value;
        const char* text;
    };
    // Numbers go through a double: 18446744073709551615 has no exact double and becomes the next
    // power of two, ending in 616. Whole values lose their decimal part and 1e21 is written out in
    // digits, without an exponent. Arrays and objects come out compact, with sorted keys.
    for (const Case& c :
         {Case{R"("a b")", "a b"}, Case{"true", "true"}, Case{"-3", "-3"}, Case{"2.0", "2"}, Case{"0.5", "0.5"},
          Case{"18446744073709551615", "18446744073709551616"}, Case{"null", "null"}, Case{"[1, 2]", "[1,2]"},
          Case{R"({"b":1,"a":[]})", R"({"a":[],"b":1})"}, Case{"1e21", "1000000000000000000000"}}) {
        EXPECT_EQ(json_value_text(json::parse(c.value)), c.text) << c.value;
    }
    // A name that is a string counts even when empty, so {"name": "", "model": "m"} gives an empty
    // title and not "m". A name of another type, such as 5, gives way to model. A value that is no
    // object gets the fixed word "modele".
    for (const Case& c :
         {Case{R"({"name": "", "params": "7B"})", "7B"}, Case{R"({"name": "Mistral", "params": "  "})", "Mistral"},
          Case{R"({"model": "m", "name": 5})", "m"}, Case{"3", "modele"}, Case{R"({"name": "", "model": "m"})", ""}}) {
        EXPECT_EQ(model_title(json::parse(c.value)), c.text) << c.value;
    }
    // An empty label is still a label: it is returned as is, and the fallback sentence appears
    // only when there is nothing to use, as in the next check.
    EXPECT_EQ(model_reason(json::parse(R"({"label": "", "reason": 1})")), "");
    EXPECT_EQ(model_reason(json::parse("{}")), "a tester avec un benchmark local");
    // Byte order puts capitals first, so "Z" comes before "a". A null effect is written out as
    // "null", not skipped.
    EXPECT_EQ(effects_key_value_list(json::parse(R"({"b": 1, "Z": "x", "a": null})")),
              (std::vector<std::string>{"Z=x", "a=null", "b=1"}));
    // The first array wins; a member of another type is passed over.
    EXPECT_EQ(compatible_models_of(json::parse(R"({"compatible": "x", "models": [1, 2]})")).size(), 2u);

    inspection::MachineScan scan = test::bare_scan("A");
    // Only a boolean true counts as installed: the native "yes" in the third pair is passed over
    // and WSL is chosen. When both are installed the native command wins, and with no runtimes at
    // all the plain command is the fallback.
    for (auto [runtimes, prefix] :
         {std::pair{"null", "ollama"}, std::pair{R"({"ollama_wsl": {"installed": true}})", "wsl.exe ollama"},
          std::pair{R"({"ollama": {"installed": "yes"}, "ollama_wsl": {"installed": true}})", "wsl.exe ollama"},
          std::pair{R"({"ollama": {"installed": true}, "ollama_wsl": {"installed": true}})", "ollama"}}) {
        scan.runtimes = json::parse(runtimes);
        EXPECT_EQ(ollama_command_prefix(scan), prefix) << runtimes;
    }
}

TEST(NoteReaders, UpgradeSuggestionLines) {
    struct Case {
        const char* upgrade;
        std::vector<std::string> lines;
    };
    // A name equal to the title is not repeated. In the SSD case the empty effects and the
    // absolute guide address add no line, while "/g" in the GPU case is completed with the site's
    // address. Effects come out sorted by key, so "ok" precedes "vram_gb" although it was given
    // second.
    const Case cases[] = {
        {R"({"title": "RAM 64 Go", "name": "RAM 64 Go"})", {"1. **RAM 64 Go**"}},
        {R"({"title": "RAM 64 Go", "name": "Kit DDR5"})", {"1. **RAM 64 Go** : Kit DDR5"}},
        {R"({"name": "SSD", "guide_url": "https://x.example/g", "effects": {}})", {"1. **SSD**"}},
        {R"({"label": "GPU", "reason": "VRAM", "price_range_eur": "500", "guide_url": "/g", "avoid": "8 Go",
             "effects": {"vram_gb": 24, "ok": true}})",
         {"1. **GPU**", "  - Pourquoi : VRAM", "  - Prix indicatif : 500",
          "  - Guide Korvanta : https://korvanta.example/g", "  - A eviter : 8 Go",
          "  - Effet estime : ok=true, vram_gb=24"}},
        {"{}", {"1. **Upgrade**"}},
    };
    // The marker "1." comes from the caller, so the same lines can serve numbered and dashed
    // lists.
    for (const Case& c : cases) EXPECT_EQ(upgrade_suggestion_lines(json::parse(c.upgrade), "1."), c.lines) << c.upgrade;
}

TEST(ModelNotes, EmptyVerdictGivesTheFallbacks) {
    const auto scan = test::bare_scan("Poste");
    // A null verdict is a normal input: the note keeps its heading and machine line and ends with
    // a sentence in place of the list.
    EXPECT_EQ(model_sheets_note(scan, nullptr),
              "# Fiches modeles locaux\n\n- Machine : Poste - non confirmee VRAM - 0 Go RAM\n\n"
              "Aucun modele compatible exporte par ce diagnostic.");
    const std::string catalogues = catalogues_note(nullptr);
    for (const char* line : {"- Catalogue modeles : non communique", "- Catalogue upgrades : non communique",
                             "- Modeles compatibles affiches : 0", "- Paliers proches bloques : 0",
                             "- Nouveaux modeles utiles : 0", "- Aucun nouveau modele compatible signale."}) {
        EXPECT_TRUE(note_has_line(catalogues, line)) << line;
    }
    // 72.5 is not a whole number, so it is not taken as a score. The "/100" suffix stays after the
    // fallback words in this note, whereas the machine report leaves it out.
    EXPECT_TRUE(
        hermes_note(scan, json::parse(R"({"score": {"score": 72.5}})")).find("Score Korvanta : non calcule/100\n") !=
        std::string::npos);
    EXPECT_TRUE(hermes_note(scan, nullptr).ends_with("estimation.\n"));
    // A blocked_next of the wrong type counts as zero, and the three entries under "blocked" are
    // not counted in its place. This differs from compatible_models_of, which moves on to the next
    // member that is an array.
    EXPECT_TRUE(note_has_line(catalogues_note(json::parse(R"({"blocked_next": "x", "blocked": [1, 2, 3]})")),
                              "- Paliers proches bloques : 0"));
}

TEST(ModelNotes, FamiliesFollowTheTableOrder) {
    struct Case {
        const char* model;
        const char* family;
    };
    // The first family that matches wins, so CodeLlama is Llama although its name also says code.
    // The second model is recognised as Qwen only through its ollama member, as its name alone
    // does not say so.
    for (const Case& c :
         {Case{R"({"name": "CodeLlama", "params": "7B"})", "Llama"},
          Case{R"({"name": "Coder", "ollama": "qwen2.5-coder:7b"})", "Qwen"},
          Case{R"({"name": "DeepSeek R1"})", "Code / raisonnement"}, Case{R"({"name": "Gemma"})", "Generaliste"}}) {
        const json c_value = {{"compatible", json::array({json::parse(c.model)})}};
        EXPECT_TRUE(
            note_has_line(model_sheets_note(test::bare_scan("A"), c_value), std::string("- Famille : ") + c.family))
            << c.model;
    }
}

TEST(MachineReport, ScoresOllamaAndBenchmarkLines) {
    struct Case {
        const char* c;
        const char* score;
    };
    // A fractional score is passed over rather than rounded, so 72.5 leaves the place to
    // compatibility_score. One level of nesting is accepted, but a number held in a string is not.
    for (const Case& c :
         {Case{R"({"score": 72})", "72/100"}, Case{R"({"score": 72.5, "compatibility_score": 70})", "70/100"},
          Case{R"({"score": {"score": 64}})", "64/100"}, Case{R"({"score": "72"})", "non calcule"}}) {
        EXPECT_TRUE(note_has_line(machine_report_note(test::bare_scan("A"), json::parse(c.c), std::nullopt),
                                  std::string("- Score Korvanta : ") + c.score))
            << c.c;
    }
    inspection::MachineScan scan = test::bare_scan("A");
    // An empty version reads as merely detected, a bare number goes in parentheses, and a text
    // that already has its own parentheses follows a middle dot, which avoids nesting them.
    for (auto [runtimes, line] :
         {std::pair{R"({"ollama": {"installed": true, "version": ""}})", "- Ollama : Ollama Linux (detecte)"},
          std::pair{R"({"ollama_wsl": {"installed": true, "version": "0.12.3"}})", "- Ollama : Ollama WSL (0.12.3)"},
          std::pair{R"j({"ollama": {"installed": true, "version": "Ollama 0.12.6 (API 11434)"}})j",
                    "- Ollama : Ollama Linux · Ollama 0.12.6 (API 11434)"},
          std::pair{"{}", "- Ollama : non detecte"}}) {
        scan.runtimes = json::parse(runtimes);
        EXPECT_TRUE(note_has_line(machine_report_note(scan, nullptr, std::nullopt), line)) << runtimes;
    }
    // Two edge values at once: an empty ollama member still produces a command line, with nothing
    // after "run", and the fractional 1234.5 is not read as a count of milliseconds, so the time
    // prints as 0.
    const std::string report =
        machine_report_note(test::bare_scan("A"), json::parse(R"({"compatible": [{"name": "M", "ollama": ""}]})"),
                            json::parse(R"({"model": "m", "estimated_tokens_per_second": 38, "elapsed_ms": 1234.5})"));
    for (const char* line :
         {"**A** avec 0 Go RAM, non confirmee et GPU non detecte.", "- **M** : a tester avec un benchmark local",
          "  - Commande : `ollama run `", "- Debit estime : 38 tok/s", "- Temps de reponse : 0 ms"}) {
        EXPECT_TRUE(note_has_line(report, line)) << line;
    }
}

TEST(MachineReport, ConfigurationFolderListsAndGuides) {
    // Seven upgrades for a list that stops at six, and three guides each lacking something
    // different: a full address, a title, an address. They show in turn the completed address, the
    // default title and the default page.
    const json c = json::parse(R"({
        "upgrades": ["SSD", {"title": "RAM"}, "3", "4", "5", "6", "7"],
        "buying_guides": [{"title": "G", "url": "/a"}, {"url": "https://x.example/b"}, {"title": "Sans"}]})");
    const std::string folder = configuration_folder_note(c, test::bare_scan("A"));
    for (const char* line : {"- GPU actuel : non detecte", "- VRAM actuelle : non confirmee", "- RAM actuelle : 0 Go",
                             "1. SSD", "2. **RAM**", "6. 6", "- G : https://korvanta.example/a",
                             "- Guide Korvanta : https://x.example/b", "- Sans : https://korvanta.example/materiel"}) {
        EXPECT_TRUE(note_has_line(folder, line)) << line;
    }
    // The seventh upgrade is cut off; "6. 6" above shows that the limit is six and not lower.
    EXPECT_FALSE(note_has_line(folder, "7. 7"));
    EXPECT_TRUE(folder.ends_with("- Eviter les GPU 8 Go pour un usage LLM local confortable."));
    // An upgrades member that is not a list means no upgrades. The shopping_list beside it is not
    // used instead, and both notes fall back to their sentence.
    const json strings = json::parse(R"({"upgrades": "x", "shopping_list": ["a"]})");
    EXPECT_TRUE(note_has_line(machine_report_note(test::bare_scan("A"), strings, std::nullopt),
                              "- Aucun achat prioritaire : mesurer davantage avant d'acheter."));
    EXPECT_TRUE(
        note_has_line(configuration_folder_note(strings, test::bare_scan("A")),
                      "1. Aucun achat prioritaire calcule. Garde la machine actuelle et mesure les performances."));
}

TEST(MemoryFile, SectionsFollowTheVerdict) {
    inspection::MachineScan scan = test::bare_scan("A");
    scan.os_name = "Windows";
    scan.installed_models = {{"qwen3:8b", std::nullopt, 4.68, "ollama", std::nullopt},
                             {"mistral", std::nullopt, std::nullopt, "ollama", std::nullopt}};
    const std::string bare = generate_recallsmith(scan, std::nullopt);
    // The space before the newline is what remains of "name version" when the version is missing;
    // trimming it would break this exact match.
    EXPECT_NE(bare.find("- OS : Windows \n"), std::string::npos);
    // With no verdict the installed models follow the hardware lines directly, with no
    // compatibility section between them. Size 4.68 is rounded to 4,7, and a model of unknown size
    // shows its name alone.
    EXPECT_NE(bare.find("- VRAM : non confirmee\n\n## Modeles installes\n\n- qwen3:8b - 4,7 Go\n- mistral\n"),
              std::string::npos);

    const std::string scored = generate_recallsmith(scan, json::parse(R"({"compatibility": {"score": 64}})"));
    EXPECT_NE(scored.find("## Compatibilite Korvanta\n\n- Score : 64/100\n\n## Dossier de configuration Korvanta\n\n"
                          "# Dossier de configuration Korvanta\n"),
              std::string::npos);
    EXPECT_TRUE(note_has_line(generate_recallsmith(scan, json::parse(R"({"compatibility": {"score": {"score": 60}}})")),
                              "- Score : 60/100"));
    EXPECT_FALSE(generate_recallsmith(scan, json::parse(R"({"compatibility": {"score": 64.5}})")).contains("- Score:"));
    // Thirteen models for a list that stops at twelve. They are plain numbers, so each one gets
    // the fallback title "modele", which makes the lines easy to count.
    const std::string listed = generate_recallsmith(
        scan,
        json::parse(R"({"compatibility": {"new": [{"name": "qwen3"}], "blocked_next": [{"model": "big", "vram_q4": 20}],
                              "models": [1,2,3,4,5,6,7,8,9,10,11,12,13]}})"));
    // Missing details leave their separators behind: two spaces, a dash and a final space. The
    // match is on the whole line, so these spaces are part of what is checked.
    EXPECT_TRUE(note_has_line(listed, "- qwen3  - "));
    EXPECT_TRUE(note_has_line(listed, "- big - 20 Go VRAM Q4"));
    const auto all = note_lines_of(listed);
    EXPECT_EQ(std::count(all.begin(), all.end(), "- modele"), 12);
}

// Every figure of the memory file as the page writes it: decimal comma,
// thousands after a narrow no-break space.
TEST(MemoryFile, FiguresAreWrittenTheFrenchWay) {
    inspection::MachineScan scan = test::bare_scan("A");
    scan.cpu_cores = 1024;
    scan.ram_gb = 1536;
    // Sizes chosen for the rounding: 4.0 loses its decimal, and 1234.56 needs both a rounded
    // decimal and a thousands mark. 0.25 is an exact tie in binary and must become 0,3; formatting
    // with printf's usual tie-to-even rule would give 0,2.
    scan.installed_models = {{"a", std::nullopt, 4.0, "ollama", std::nullopt},
                             {"b", std::nullopt, 0.25, "ollama", std::nullopt},
                             {"c", std::nullopt, 1234.56, "ollama", std::nullopt}};
    const std::string note = generate_recallsmith(
        scan, json::parse(R"({"compatibility": {"score": 1000, "blocked_next": [{"model": "big", "vram_q4": 2048}]}})"));
    for (const char* line : {"- CPU : inconnu (1\u202f024 coeurs)", "- RAM : 1\u202f536 Go", "- Score : 1\u202f000/100",
                             "- big - 2\u202f048 Go VRAM Q4", "- a - 4 Go", "- b - 0,3 Go", "- c - 1\u202f234,6 Go"}) {
        EXPECT_TRUE(note_has_line(note, line)) << line;
    }
}

// The memory file and the vault's buying note list the same first eight
// upgrades.
TEST(MemoryFile, FirstUpgradesAreListedOnce) {
    // A value that is not a list and an empty list both give no lines, so callers can test for
    // emptiness alone.
    EXPECT_TRUE(first_upgrade_lines(json("SSD")).empty());
    EXPECT_TRUE(first_upgrade_lines(json::array()).empty());
    const json upgrades = json::parse(R"(["1", {"title": "RAM", "reason": "r"}, "3", "4", "5", "6", "7", "8", "9"])");
    const std::vector<std::string> lines = first_upgrade_lines(upgrades);
    // Eight upgrades but nine lines, because the reason of "RAM" takes a line of its own: the
    // limit counts upgrades, not lines. The ninth upgrade is left out.
    EXPECT_EQ(lines, (std::vector<std::string>{"- 1", "- **RAM**", "  - Pourquoi : r", "- 3", "- 4", "- 5", "- 6",
                                               "- 7", "- 8"}));
    const std::string memory = generate_recallsmith(test::bare_scan("A"), json{{"compatibility", {{"upgrades", upgrades}}}});
    const std::string vault = vault_upgrades_note(json{{"upgrades", upgrades}});
    // The expected block is built from the function's own result, then searched for between the
    // headings on either side in both notes. An extra, missing or reordered line in one of them
    // breaks the match.
    std::string listed;
    for (const std::string& line : lines) listed += line + "\n";
    EXPECT_NE(memory.find("### Upgrades recommandes\n" + listed + "\n## Dossier"), std::string::npos) << memory;
    EXPECT_NE(vault.find("## Upgrades prioritaires\n\n" + listed + "\n## Guides"), std::string::npos) << vault;
}

TEST(VaultNotes, FrontMatterHoldsAnyMachineName) {
    struct Case {
        const char* name;
        const char* scalar;
    };
    // The name lands in a quoted YAML scalar. Double quotes become single ones, backslashes are
    // doubled, and the control character 0x01 is dropped. Newlines are escaped, so a name
    // containing "---" cannot close the front matter early. U+2028 and U+2029, which YAML may
    // treat as line breaks, become \L and \P.
    for (const Case& c :
         {Case{"Mon PC", R"("Mon PC")"}, Case{R"(PC "Atelier")", R"("PC 'Atelier'")"}, Case{"", R"("")"},
          Case{"a\\b", R"("a\\b")"}, Case{"x\n---\ntype: evil", R"("x\n---\ntype: evil")"},
          Case{"t\tr\r\x01", R"("t\tr\r\x01")"}, Case{"l\u2028p\u2029", R"("l\Lp\P")"}}) {
        EXPECT_EQ(front_matter_machine(c.name), c.scalar) << c.name;
        const std::string manifest = vault_manifest_note(c.name);
        // Fixed positions prove the structure: the machine entry is the fourth line and the
        // closing "---" the fifth. A raw newline in the name would push the fence further down.
        EXPECT_EQ(note_lines_of(manifest)[3], std::string("machine: ") + c.scalar);
        EXPECT_EQ(note_lines_of(manifest)[4], "---");
    }
    const auto scan = test::bare_scan(R"(PC "A")");
    // Headings are plain Markdown, so the name keeps its double quotes here, unlike in the front
    // matter. An empty name leaves the trailing space after the dash.
    EXPECT_EQ(note_lines_of(vault_index_note(scan))[0], R"(# Vault Korvanta - PC "A")");
    EXPECT_EQ(note_lines_of(vault_index_note(test::bare_scan("")))[0], "# Vault Korvanta - ");
    EXPECT_EQ(note_lines_of(vault_journal_note(scan, std::nullopt))[6], R"(# Journal helmora - PC "A")");
}

TEST(VaultNotes, MemoryTextIsTrimmedOrReplaced) {
    const auto scan = test::bare_scan("A");
    // No memory and a memory made only of whitespace are treated alike, so a blank text does not
    // leave an empty section.
    for (const auto& blank : {std::optional<std::string>(), std::optional<std::string>(" \n\t\n ")}) {
        EXPECT_TRUE(vault_journal_note(scan, blank).ends_with("\n\nAucun journal RecallSmith exporte."));
        EXPECT_EQ(vault_dialogues_note(blank),
                  "# Dialogues locaux\n\nAucune reponse locale n'a encore ete sauvegardee depuis l'app.\n\n"
                  "Utilise le bouton `Sauver memoire` apres une reponse utile.");
    }
    // Only the ends are trimmed; the blank line between the heading and the body must survive.
    const std::string memory = "\n\n# Note\n\ncorps\n\n";
    EXPECT_TRUE(vault_journal_note(scan, memory).ends_with("\n\n# Note\n\ncorps"));
    EXPECT_TRUE(vault_dialogues_note(memory).ends_with("Korvanta Vovaz Helmora.\n\n# Note\n\ncorps"));
    // The notes end without a newline, even when the memory text had some, so whatever joins or
    // saves them decides on the ending.
    for (const std::string& note : {vault_index_note(scan), vault_manifest_note("A"), vault_journal_note(scan, memory),
                                    vault_dialogues_note(memory)}) {
        EXPECT_FALSE(note.ends_with("\n"));
    }
    // Sizes are pinned so that an added or lost line is noticed even where no other check looks.
    // The journal is given a one-line memory, so 17 of its 18 lines come from the note itself.
    EXPECT_EQ(note_lines_of(vault_index_note(scan)).size(), 24u);
    EXPECT_EQ(note_lines_of(vault_manifest_note("A")).size(), 32u);
    EXPECT_EQ(note_lines_of(vault_journal_note(scan, "x")).size(), 18u);
}

}  // namespace
}  // namespace korvanta::measurements
