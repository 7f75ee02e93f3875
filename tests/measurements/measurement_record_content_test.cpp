/*
 * Checks the two halves of a measurement record: the JSON content built by
 * measurement_gpu_and_passes from a scan and benchmarks, and the French Markdown that
 * write_measurement_record renders from such content. The content tests go through small helpers
 * that build one benchmark and pick out its results, so a row states just the input that matters.
 * The Markdown tests feed hand-written JSON straight to the writer, which keeps them independent
 * of the builder. The generation instant is fixed, so default session names and timestamps can be
 * compared exactly.
 */
#include "measurements/measurement_record_content.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/build_info.hpp"
#include "inspection/machine_records.hpp"
#include "measurements/measurement_record_markdown.hpp"

namespace korvanta::measurements {
namespace {

using nlohmann::json;

// This is 2025-12-16T00:00:00.123Z in milliseconds; the odd 123 shows that milliseconds survive
// into the texts.
constexpr std::uint64_t kContentNow = 1765843200123;

// Without an instant, the measure takes the record's generation instant; runtime, success and the
// rest keep their defaults.
MeasurementBenchmark content_bench(std::string model, std::optional<std::uint64_t> at = std::nullopt) {
    MeasurementBenchmark b;
    b.model = std::move(model);
    b.created_at_ms = at;
    return b;
}

// Passes no identities and no engine locations, so tests that need either call
// measurement_gpu_and_passes themselves.
json content_of(const std::vector<MeasurementBenchmark>& benchmarks, const inspection::MachineScan& scan = {}) {
    MeasurementExportRequest request;
    request.benchmarks = benchmarks;
    return measurement_gpu_and_passes(scan, request, {}, {}, kContentNow);
}

// Expects a single model with a single measure; at() throws on a missing member, so a renamed key
// fails the test instead of reading as null.
json content_results(const MeasurementBenchmark& b) {
    return content_of({b}).at("modeles").at(0).at("mesures").at(0).at("resultats");
}

TEST(MeasurementContent, PassesMedianShareAndErrors) {
    struct Case {
        const char* name;
        MeasurementBenchmark benchmark;
        json passes;
        json median;
        json share;
        json error;
    };
    // Starts from an untouched benchmark and lets the row change it, so each case shows just the
    // fields that differ from the defaults.
    auto with = [](auto set) {
        MeasurementBenchmark b = content_bench("m");
        set(b);
        return b;
    };
    const std::vector<Case> cases = {
        {"three runs", with([](auto& b) {
             // The passes stay in the order they ran, while the median is taken from the sorted
             // values 40.8, 41.2, 43.0.
             b.measured_runs = {41.2, 40.8, 43.0};
         }),
         json::array({41.2, 40.8, 43.0}), 41.2, nullptr, nullptr},
        {"two whole runs stay doubles", with([](auto& b) {
             // With an even count the median is the mean of the middle two, (40 + 41) / 2 = 40.5.
             // The integers must reach the record as 40.0 and 41.0.
             b.measured_runs = {40, 41};
         }),
         json::array({40.0, 41.0}), 40.5, nullptr, nullptr},
        {"failed, estimate ignored", with([](auto& b) {
             // A failed call has no pass to report, so its estimate must not appear as one.
             b.success = false;
             b.estimated_tokens_per_second = 33.0;
         }),
         json::array(), nullptr, nullptr, nullptr},
        {"succeeded with a zero estimate", with([](auto& b) {
             // A zero estimate is no speed at all: it gives no pass and a null median, even after
             // a success.
             b.success = true;
             b.estimated_tokens_per_second = 0.0;
         }),
         json::array(), nullptr, nullptr, nullptr},
        {"succeeded with an estimate", with([](auto& b) {
             // Without measured runs, a positive estimate from a successful call stands in as the
             // one pass, and so is the median too.
             b.success = true;
             b.estimated_tokens_per_second = 27.5;
         }),
         json::array({27.5}), 27.5, nullptr, nullptr},
        {"share 99.96", with([](auto& b) { b.gpu_share_percent = 99.96; }), json::array(), nullptr, 100.0, nullptr},
        {"share 45.25", with([](auto& b) { b.gpu_share_percent = 45.25; }), json::array(), nullptr, 45.3, nullptr},
        {"share -3", with([](auto& b) { b.gpu_share_percent = -3; }), json::array(), nullptr, 0.0, nullptr},
        {"share 250", with([](auto& b) { b.gpu_share_percent = 250; }), json::array(), nullptr, 100.0, nullptr},
        {"blank error", with([](auto& b) { b.error = "  "; }), json::array(), nullptr, nullptr, nullptr},
        {"error kept", with([](auto& b) { b.error = " panne "; }), json::array(), nullptr, nullptr, " panne "},
    };
    for (const Case& c : cases) {
        const json results = content_results(c.benchmark);
        EXPECT_EQ(results.at("passages_tok_s"), c.passes) << c.name;
        // The count follows the passes actually written, so an estimate used as a pass counts as
        // 1.
        EXPECT_EQ(results.at("passages_complets"), c.passes.size()) << c.name;
        EXPECT_EQ(results.at("mediane_tok_s"), c.median) << c.name;
        // The share is held between 0 and 100 and rounded to one decimal, halves away from zero:
        // 45.25 gives 45.3, 99.96 gives 100.0, -3 gives 0.0 and 250 gives 100.0. An unset share
        // stays null, which is not the same as 0.
        EXPECT_EQ(results.at("part_carte_pourcent"), c.share) << c.name;
        // An error of blanks alone becomes null; any other text is kept with its outer spaces.
        EXPECT_EQ(results.at("erreur"), c.error) << c.name;
        // nlohmann compares 40 and 40.0 as equal, so the equality above cannot notice an integer.
        // The type matters because the two are written differently in the record's text.
        for (const json& pass : results.at("passages_tok_s")) EXPECT_TRUE(pass.is_number_float()) << c.name;
    }
    const json defaults = content_results(content_bench("m"));
    // Compares the whole object, so a member added to the results must be added here. Times
    // default to 0, while the median, share and error default to null.
    EXPECT_EQ(defaults, (json{{"passages_tok_s", json::array()},
                              {"passages_complets", 0u},
                              {"mediane_tok_s", nullptr},
                              {"duree_appel_ms", 0u},
                              {"temps_chargement_ms", 0u},
                              {"lecture_prompt_tok_s", 0.0},
                              {"part_carte_pourcent", nullptr},
                              {"mode_execution", "auto"},
                              {"succes", false},
                              {"erreur", nullptr}}));
    // As with the passes, equality alone would accept an integer 0.
    EXPECT_TRUE(defaults.at("lecture_prompt_tok_s").is_number_float());
}

TEST(MeasurementContent, LongContextMeasure) {
    MeasurementBenchmark b = content_bench("m");
    // More tokens are cached (120) than the prompt holds (100), so the tokens read stop at 0; a
    // plain unsigned subtraction would wrap round to a huge number. The empty error stays an empty
    // string here, where the results above turn a blank one into null.
    b.long_context = model_runtime::LongContextResult{8192, 100, 120, 812.5, 20.0, 64, 9000, false, ""};
    const json lc = content_of({b}).at("modeles").at(0).at("mesures").at(0).at("contexte_long");
    EXPECT_EQ(lc, (json{{"taille_contexte_tokens", 8192u},
                        {"tokens_prompt", 100u},
                        {"tokens_en_cache", 120u},
                        {"tokens_lus", 0u},
                        {"lecture_tok_s", 812.5},
                        {"generation_tok_s", 20.0},
                        {"tokens_generes", 64u},
                        {"duree_ms", 9000u},
                        {"succes", false},
                        {"erreur", ""}}));
    // Without a long-context run the member is still present, with a null value.
    EXPECT_TRUE(content_of({content_bench("m")}).at("modeles").at(0).at("mesures").at(0).at("contexte_long").is_null());
}

TEST(MeasurementContent, ModelsGroupedSortedAndIdentified) {
    MeasurementBenchmark wsl = content_bench("Qwen3:latest", 20);
    // The runtime " Ubuntu " must come out as "wsl", and a benchmark that sets none as "native".
    wsl.runtime = " Ubuntu ";
    MeasurementExportRequest request;
    // Names are trimmed, lower-cased and given ":latest" when they have no tag, so "Qwen3:latest"
    // and "qwen3" form one group. The blank name is dropped. The two rows at instant 10 are
    // identical and both stay, which gives that group three measures.
    request.benchmarks = {wsl, content_bench("qwen3", 10), content_bench("  "), content_bench("a:1", 5),
                          content_bench("qwen3", 10)};
    request.benchmarks[3].prompt = "p";
    // The keys are normalised names. Just "a:1" has an identity, so the other model must show null
    // in all four identity fields.
    const MeasurementIdentityMap identities = {{"a:1", {7, "d", "Q8_0", "api_tags"}}};
    const json content = measurement_gpu_and_passes({}, request, identities, {}, kContentNow);
    const json& models = content.at("modeles");
    ASSERT_EQ(models.size(), 2u);
    // Models are sorted by reference: "a:1" comes first although it was fourth in the request.
    EXPECT_EQ(models[0].at("reference"), "a:1");
    EXPECT_EQ(models[0].at("taille_octets"), 7u);
    EXPECT_EQ(models[0].at("origine_identite"), "api_tags");
    // The test sets the prompt alone; the other four values are the protocol's defaults.
    EXPECT_EQ(
        models[0].at("mesures")[0].at("protocole"),
        (json{
            {"prompt", "p"}, {"tokens_demandes", 192}, {"temperature", 0.0}, {"graine", 42}, {"passages_prevus", 3}}));
    EXPECT_EQ(models[1].at("reference"), "qwen3:latest");
    for (const char* key : {"empreinte_digest", "quantification", "taille_octets", "origine_identite"}) {
        EXPECT_TRUE(models[1].at(key).is_null()) << key;
    }
    const json& measures = models[1].at("mesures");
    ASSERT_EQ(measures.size(), 3u);
    // Measures run from oldest to newest, so the one at 20, first in the request, ends up last.
    EXPECT_EQ(measures[0].at("horodatage_ms"), 10u);
    EXPECT_EQ(measures[0].at("runtime"), "native");
    EXPECT_EQ(measures[2].at("horodatage_ms"), 20u);
    EXPECT_EQ(measures[2].at("runtime"), "wsl");
    EXPECT_EQ(measures[2].at("horodatage"), "1970-01-01T00:00:00.020Z");
    // Without an instant, the generation instant.
    EXPECT_EQ(content_of({content_bench("x")}).at("modeles")[0].at("mesures")[0].at("horodatage_ms"), kContentNow);
}

TEST(MeasurementContent, MeasuresSortStablyByInstant) {
    // An instant that is not a whole, non-negative number counts as 0: that covers 1.5, the
    // missing one and -4. These three tie and keep their input order 1, 2, 4; then comes 2 (n =
    // 5), then the two fives in order 0, 3. Comparing the raw numbers would put -4 first.
    std::vector<json> measures = {
        {{"horodatage_ms", 5}, {"n", 0}}, {{"horodatage_ms", 1.5}, {"n", 1}}, {{"n", 2}},
        {{"horodatage_ms", 5}, {"n", 3}}, {{"horodatage_ms", -4}, {"n", 4}},  {{"horodatage_ms", 2}, {"n", 5}},
    };
    sort_by_horodatage_ms(measures);
    std::vector<int> order;
    for (const json& m : measures) order.push_back(m.at("n").get<int>());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5, 0, 3}));
}

TEST(MeasurementContent, MachineCardsAndSession) {
    inspection::MachineScan scan;
    scan.cpu_name = "Ryzen";
    scan.cpu_cores = 16;
    scan.ram_gb = 32;
    scan.vram_gb = 2;
    scan.gpu_name = "  Radeon ";
    scan.unified_memory = true;
    // No listed device is usable: one name is blank, one is a number and one entry is not an
    // object. The record then falls back on a single card made from the scan itself.
    scan.raw_scan = inspection::JsonValue(json{
        {"gpu_probe", {{"devices", json::array({{{"name", " "}}, {{"name", 3}}, "x"})}, {"driver_version", "24.1"}}}});
    json machine = content_of({content_bench("m")}, scan).at("machine");
    // The fallback card keeps the spaces of gpu_name, turns 2 GB into 2 * 1024 = 2048 MiB and
    // takes the driver of the probe as a whole.
    EXPECT_EQ(machine.at("cartes_graphiques"),
              json::array({{{"nom", "  Radeon "}, {"vram_mib", 2048u}, {"pilote", "24.1"}}}));
    EXPECT_EQ(machine.at("nombre_cartes"), 1u);
    // With unified memory the usable figure is the RAM, 32, and not the 2 GB of video memory.
    EXPECT_EQ(machine.at("memoire_utilisable_go"), 32u);
    EXPECT_EQ(machine.at("pilote"), "24.1");
    EXPECT_TRUE(machine.at("cuda").is_null());
    // Unknown system facts stay in the record as null members.
    EXPECT_EQ(machine.at("systeme"), (json{{"nom", nullptr}, {"version", nullptr}}));

    // A listed device with a name replaces the fallback: its name is trimmed, its own memory is
    // used, and a driver version that is a number becomes null.
    scan.raw_scan = inspection::JsonValue(
        json{{"gpu_probe",
              {{"devices", json::array({{{"name", " RTX 4090 "}, {"vram_mib", 24564}, {"driver_version", 5}}})},
               {"cuda_version", "12.4"}}}});
    scan.unified_memory = false;
    machine = content_of({content_bench("m")}, scan).at("machine");
    EXPECT_EQ(machine.at("cartes_graphiques"),
              json::array({{{"nom", "RTX 4090"}, {"vram_mib", 24564u}, {"pilote", nullptr}}}));
    // Without unified memory the usable figure is the scan's vram_gb, still 2, whatever the device
    // list says.
    EXPECT_EQ(machine.at("memoire_utilisable_go"), 2u);
    EXPECT_EQ(machine.at("cuda"), "12.4");

    const json session = content_of({content_bench("m")}).at("seance");
    // Without a name or a start, the session takes both from the generation instant.
    EXPECT_EQ(session, (json{{"identifiant", "seance-" + std::to_string(kContentNow)},
                             {"debut_ms", kContentNow},
                             {"debut", "2025-12-16T00:00:00.123Z"}}));
    MeasurementExportRequest named;
    named.session_id = " s1 ";
    // Zero is an instant like any other, not a sign of a missing one, so the session starts in
    // 1970 instead of at the generation instant.
    named.session_started_at_ms = 0;
    named.benchmarks = {content_bench("m")};
    // The location comes from the caller and is copied through; a missing version is written as
    // null.
    const json content =
        measurement_gpu_and_passes({}, named, {}, {{"wsl", "WSL (Windows)", std::nullopt}}, kContentNow);
    EXPECT_EQ(content.at("seance").at("identifiant"), " s1 ");
    EXPECT_EQ(content.at("seance").at("debut"), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(content.at("moteur"),
              (json{{"logiciel", "Ollama"},
                    {"emplacements",
                     json::array({{{"runtime", "wsl"}, {"emplacement", "WSL (Windows)"}, {"version", nullptr}}})}}));
    // The platform is the build's identity, as get_app_build_info answers it.
    const auto build = korvanta::core::app_build_info();
    // Name, version and build id are literals here, so a new version or build number has to be
    // entered in this test too.
    EXPECT_EQ(content.at("app"), (json{{"nom", "Korvanta Vovaz Helmora"},
                                       {"version", "0.2.1"},
                                       {"build_id", "20261108000201"},
                                       {"plateforme", build.target_os},
                                       {"architecture", build.target_arch}}));
#if defined(__linux__)
    EXPECT_EQ(content.at("app").at("plateforme"), "linux");
#endif
    EXPECT_TRUE(content.at("methode").at("arret_anticipe_sous_tok_s").is_number_float());
    // Counts the top-level members, so adding or dropping one cannot pass unnoticed.
    EXPECT_EQ(content.size(), 10u);
}

// A measured figure as the record writes it: one decimal, rounded as the
// page rounds (halves away from zero), thousands grouped by U+202F.
TEST(MeasurementMarkdown, FrenchDecimals) {
    // 0.25 and 0.35 show the rounding rule. Printing with "%.1f" usually gives 0.2 for the first,
    // an exact tie, and 0.3 for the second, which is stored slightly below 0.35. Scaling by ten
    // first gives 2.5 and 3.5, which round away from zero to 3 and 4, hence 0,3 and 0,4.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.25, "0,3"}, {0.35, "0,4"},   {41.25, "41,3"},    {40.75, "40,8"},
        {0.0, "0,0"},  {-1.25, "-1,3"}, {1e6, "1\u202f000\u202f000,0"}, {1234.04, "1\u202f234,0"},
    };
    for (const auto& [value, text] : cases) {
        json measure;
        // Just the median is set, so the pass count on the same line falls back to 0. The line is
        // searched with the newlines around it, which rules out a partial match.
        measure["resultats"]["mediane_tok_s"] = value;
        json model;
        model["mesures"] = json::array({measure});
        const json content = {{"modeles", json::array({model})}};
        const std::string line = "\n- Médiane : " + text + " tok/s sur 0 passage(s)\n";
        EXPECT_NE(write_measurement_record(content, "d").find(line), std::string::npos) << value;
    }
}

// The lines of one rendered record, and of its measure lines alone.
std::vector<std::string> markdown_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(text.substr(start, at - start));
    }
    // The piece after the last newline is kept even when empty, so a text ending in a newline
    // gives a final empty line; the expected list below ends with one.
    lines.push_back(text.substr(start));
    return lines;
}

TEST(MeasurementMarkdown, WholeRecord) {
    // The first measure has its fields filled and the second almost none, so one record shows both
    // the normal wording and the fallbacks. The \r\n inside the prompt is a JSON escape, decoded
    // by the parser, because the C++ literal is raw.
    const json content = json::parse(R"({
      "genere_le": "2025-12-16T00:00:00.123Z",
      "machine": {"processeur": "Ryzen", "coeurs": 16, "ram_go": 32, "memoire_unifiee": false,
                  "memoire_utilisable_go": 12, "systeme": {"nom": "Debian"},
                  "cartes_graphiques": [{"nom": "RTX", "vram_mib": 12288, "pilote": "550"}, {"vram_mib": null}],
                  "cuda": "12.4"},
      "moteur": {"emplacements": [{"version": "0.5.7", "emplacement": "Docker"}, {}]},
      "seance": {"identifiant": "s1"},
      "modeles": [{"reference": "qwen3:8b", "empreinte_digest": "abc", "taille_octets": 1073741824, "mesures": [
        {"horodatage": "T1", "protocole": {"prompt": "a\r\nb\n", "tokens_demandes": 192, "temperature": 0.0,
          "graine": 42, "passages_prevus": 3},
         "resultats": {"passages_tok_s": [41.25, "x", 40.75], "mediane_tok_s": 41.0, "passages_complets": 2,
          "temps_chargement_ms": 900, "lecture_prompt_tok_s": 0.0, "part_carte_pourcent": 99.5, "succes": true},
         "contexte_long": {"taille_contexte_tokens": 8192, "tokens_lus": 7000, "tokens_en_cache": 100,
          "lecture_tok_s": 812.25, "tokens_generes": 64, "succes": true}},
        {"protocole": {"prompt": ""}, "resultats": {"part_carte_pourcent": 99.4, "lecture_prompt_tok_s": 3.25},
         "contexte_long": {"taille_contexte_tokens": 4096, "succes": false}}]}]
    })");
    // Some lines are derived. The text "x" among the passes is skipped, leaving 41,3 / 40,8. The
    // prompt loses its carriage return and final newline and is indented by four spaces; an empty
    // prompt adds no line. A share of 99.5 reads as entirely on the card, 99.4 as split with RAM.
    // A prompt speed of 0 means not measured. The second measure has no median and so no median
    // line, and without a success flag it counts as failed.
    const std::vector<std::string> expected = {
        "# Relevé de mesure Korvanta Vovaz Helmora",
        "",
        "Généré le 2025-12-16T00:00:00.123Z.",
        "",
        "> L'empreinte SHA-256 en fin de document porte sur le contenu canonique du fichier JSON. Elle n'est pas "
        "signée : elle permet de repérer une modification accidentelle ou une recopie fautive, pas de prouver "
        "l'origine du fichier.",
        "",
        "## Machine",
        "",
        "- Processeur : Ryzen (16 cœurs)",
        "- RAM : 32 Go",
        "- Mémoire unifiée : non",
        "- Mémoire utilisable pour les modèles : 12 Go (VRAM dédiée)",
        "- Système : Debian ",
        "- Cartes graphiques : 2",
        "  1. RTX — 12\u202f288 Mio — pilote 550",
        "  2. carte inconnue — VRAM inconnue",
        "- CUDA (pilote) : 12.4",
        "",
        "## Moteur",
        "",
        "- Ollama 0.5.7 — Docker",
        "- Ollama version inconnue — emplacement inconnu",
        "",
        "## Séance",
        "",
        "- Identifiant : s1",
        "- Début : inconnu",
        "",
        "## Modèles mesurés (1)",
        "",
        "### qwen3:8b",
        "",
        "- Empreinte : `abc`",
        "- Quantification : inconnue",
        "- Taille : 1,0 Gio (1\u202f073\u202f741\u202f824 octets)",
        "",
        "#### Mesure 1 — T1",
        "",
        "Protocole : 3 passages prévus, 192 tokens demandés, température 0,0, graine 42.",
        "",
        "Prompt :",
        "",
        "    a",
        "    b",
        "",
        "- Passages : 41,3 / 40,8",
        "- Médiane : 41,0 tok/s sur 2 passage(s)",
        "- Temps de chargement : 900 ms",
        "- Lecture du prompt : non mesurée (prompt court ou déjà en cache)",
        "- Part sur la carte : 100\u00a0% sur la carte graphique",
        "- Contexte long 8\u202f192 : 7\u202f000 tokens lus (100 en cache), lecture 812,3 tok/s, génération contexte "
        "plein 0,0 "
        "tok/s sur 64 tokens",
        "",
        "#### Mesure 2 — date inconnue",
        "",
        "Protocole : 0 passages prévus, 0 tokens demandés, température 0,0, graine 0.",
        "",
        "Prompt :",
        "",
        "",
        "- Passages : aucun passage compté",
        "- Temps de chargement : 0 ms",
        "- Lecture du prompt : 3,3 tok/s",
        "- Part sur la carte : 99,4\u00a0% sur la carte, le reste en RAM",
        "- Échec : raison non fournie",
        "- Contexte long 4\u202f096 : échec (échec non détaillé)",
        "",
        "## Intégrité",
        "",
        "- SHA-256 du contenu canonique : `" + std::string(64, 'f') + "`",
        "- Portée : objet `contenu` du fichier JSON uniquement. JSON compact UTF-8, clés triées, sans espace.",
        "- Sans signature, cette empreinte ne prouve pas l'origine du fichier ; elle détecte une modification ou une "
        "recopie fautive.",
        "",
        "Vérification locale :",
        "",
        "```text",
        "python3 scripts/verifier_releve.py <fichier.json>",
        "```",
        "",
    };
    EXPECT_EQ(markdown_lines(write_measurement_record(content, std::string(64, 'f'))), expected);
}

TEST(MeasurementMarkdown, UnifiedMemoryEmptyModelsAndMissingContent) {
    const json unified = json::parse(R"({"machine": {"memoire_unifiee": true, "memoire_utilisable_go": 32,
        "cartes_graphiques": [{"nom": "M3", "vram_mib": null}]}, "modeles": []})");
    const std::string text = write_measurement_record(unified, "d");
    EXPECT_NE(text.find("\n- Mémoire unifiée : oui\n- Mémoire utilisable pour les modèles : 32 Go (RAM partagée avec "
                        "le GPU)\n"),
              std::string::npos);
    // A null video memory means "not applicable" when memory is unified; in the record above the
    // same null reads as unknown.
    EXPECT_NE(text.find("\n  1. M3 — VRAM dédiée non applicable (mémoire unifiée)\n"), std::string::npos);
    EXPECT_NE(text.find("\n## Modèles mesurés (0)\n\n## Intégrité\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("```\n"));

    // Null content still gives a complete document: texts fall back to "inconnu", numbers to 0 and
    // lists to empty. The lines for usable memory and CUDA are left out.
    const std::string bare = write_measurement_record(json(nullptr), "d");
    EXPECT_NE(bare.find("Généré le date inconnue."), std::string::npos);
    EXPECT_NE(bare.find("\n- Processeur : inconnu (0 cœurs)\n- RAM : 0 Go\n- Mémoire unifiée : non\n- Système : "
                        "inconnu \n- Cartes graphiques : 0\n\n## Moteur\n\n\n## Séance\n"),
              std::string::npos);
    EXPECT_TRUE(bare.ends_with("```\n"));
}

}  // namespace
}  // namespace korvanta::measurements
