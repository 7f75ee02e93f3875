/*
 * Writes the Markdown form of a record by reading its content object back, section by section:
 * machine, engine, session, models with their measures, then integrity. The helpers append to one
 * shared list of lines, which is joined at the end, so the order of the calls is the order of the
 * page. Reads go through small accessors that put a fallback in place of a missing or mistyped
 * member, and optional facts are left out when absent. The digest comes in as a separate argument
 * because it is not part of the content.
 */
#include "measurements/measurement_record_markdown.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "core/french_figures.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"

namespace korvanta::measurements {

namespace {

using nlohmann::json;

// Lives as long as the program, so that md_member can return a reference to it when a member is
// missing.
const json kMarkdownNull = nullptr;

const json& md_member(const json& object, const char* key) {
    const json* found = core::json_member(object, key);
    return found != nullptr ? *found : kMarkdownNull;
}

// The fallback covers null and any type other than text. An empty string is a text and comes back
// empty.
std::string md_text_or(const json& value, const char* fallback) {
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// Guards the unsigned conversions in this file: -1 would otherwise turn into 18446744073709551615.
// A double such as 8.0 is not a count either.
bool md_is_count(const json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// A count as the page writes it ("7 000").
std::string md_count(const json& value) {
    return md_is_count(value) ? core::french_integer(value.get<std::uint64_t>()) : "0";
}

// A value read back as typed (the seed): plain digits.
std::string md_plain_count(const json& value) {
    return md_is_count(value) ? std::to_string(value.get<std::uint64_t>()) : "0";
}

// Integers are accepted as well as doubles; null or a text gives 0.
double md_number_or_zero(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Exactly one decimal, as every figure of the record ("41,0").
std::string md_one_decimal(const json& value) { return core::french_figure(md_number_or_zero(value), 1, 1); }

// The type is checked because `size()` answers for other types too: 1 for a string, the number of
// members for an object.
std::size_t md_array_size(const json& value) { return value.is_array() ? value.size() : 0; }

void machine_lines(const json& machine, std::vector<std::string>& lines) {
    // Comparing with json(true) does not throw when the member is null or of another type, as
    // `get<bool>()` would; anything but true counts as not unified.
    const bool unified = md_member(machine, "memoire_unifiee") == json(true);
    lines.push_back("- Processeur : " + md_text_or(md_member(machine, "processeur"), "inconnu") + " (" +
                    md_count(md_member(machine, "coeurs")) + " cœurs)");
    lines.push_back("- RAM : " + md_count(md_member(machine, "ram_go")) + " Go");
    lines.push_back(std::string("- Mémoire unifiée : ") + (unified ? "oui" : "non"));
    // This line is left out when the value is unknown, unlike the core and RAM counts above, which
    // then read 0.
    if (const json& usable = md_member(machine, "memoire_utilisable_go"); md_is_count(usable)) {
        lines.push_back("- Mémoire utilisable pour les modèles : " + md_count(usable) + " Go (" +
                        (unified ? "RAM partagée avec le GPU" : "VRAM dédiée") + ")");
    }
    const json& system = md_member(machine, "systeme");
    lines.push_back("- Système : " + md_text_or(md_member(system, "nom"), "inconnu") + " " +
                    md_text_or(md_member(system, "version"), ""));
    const json& cards = md_member(machine, "cartes_graphiques");
    lines.push_back("- Cartes graphiques : " + std::to_string(md_array_size(cards)));
    if (cards.is_array()) {
        std::size_t i = 0;
        for (const json& card : cards) {
            const json& vram = md_member(card, "vram_mib");
            // Three cases: a known size in Mio, a unified machine where dedicated VRAM has no
            // meaning, and a size that is simply unknown.
            std::string memory = md_is_count(vram) ? md_count(vram) + " Mio"
                                 : unified         ? "VRAM dédiée non applicable (mémoire unifiée)"
                                                   : "VRAM inconnue";
            const json& driver = md_member(card, "pilote");
            // The increment comes before the number is written, so cards are numbered from 1. The
            // driver is added only when it is a text.
            lines.push_back("  " + std::to_string(++i) + ". " + md_text_or(md_member(card, "nom"), "carte inconnue") +
                            " — " + memory + (driver.is_string() ? " — pilote " + driver.get<std::string>() : ""));
        }
    }
    // Driver, CUDA and ROCm each get a line only when the probe reported a text, so a machine
    // without them shows nothing here.
    if (const json& v = md_member(machine, "pilote"); v.is_string())
        lines.push_back("- Pilote graphique : " + v.get<std::string>());
    if (const json& v = md_member(machine, "cuda"); v.is_string())
        lines.push_back("- CUDA (pilote) : " + v.get<std::string>());
    if (const json& v = md_member(machine, "rocm"); v.is_string()) lines.push_back("- ROCm : " + v.get<std::string>());
    // Ends the list with a blank line; the caller puts the next heading straight after it.
    lines.emplace_back();
}

// Writes one measure: its protocol, the prompt, the results and, if there was one, the
// long-context test. `index` is the number shown in the heading.
void measure_lines(const json& measure, std::size_t index, std::vector<std::string>& lines) {
    const json& protocol = md_member(measure, "protocole");
    const json& results = md_member(measure, "resultats");
    lines.push_back("#### Mesure " + std::to_string(index) + " — " +
                    md_text_or(md_member(measure, "horodatage"), "date inconnue"));
    lines.emplace_back();
    lines.push_back("Protocole : " + md_count(md_member(protocol, "passages_prevus")) + " passages prévus, " +
                    md_count(md_member(protocol, "tokens_demandes")) + " tokens demandés, température " +
                    md_one_decimal(md_member(protocol, "temperature")) + ", graine " +
                    md_plain_count(md_member(protocol, "graine")) + ".");
    lines.emplace_back();
    lines.push_back("Prompt :");
    lines.emplace_back();
    if (const json& prompt = md_member(protocol, "prompt"); prompt.is_string()) {
        std::vector<std::string_view> prompt_lines = core::split_lines(prompt.get_ref<const std::string&>());
        // A prompt that ends with a line break can leave an empty last piece, which would add a
        // stray line to the block.
        if (!prompt_lines.empty() && prompt_lines.back().empty()) prompt_lines.pop_back();
        // Four leading spaces make a Markdown code block, so that signs such as # or * in the
        // prompt are shown and not formatted.
        for (std::string_view line : prompt_lines) lines.push_back("    " + std::string(line));
    }
    lines.emplace_back();
    std::string passes;
    if (const json& list = md_member(results, "passages_tok_s"); list.is_array()) {
        for (const json& pass : list) {
            // Entries that are not numbers are skipped, not shown as 0. Passes of 41 and 39.5 give
            // "41,0 / 39,5".
            if (!pass.is_number()) continue;
            if (!passes.empty()) passes += " / ";
            passes += md_one_decimal(pass);
        }
    }
    lines.push_back("- Passages : " + (passes.empty() ? std::string("aucun passage compté") : passes));
    // A null median, as when no pass was counted, leaves this line out.
    if (const json& median = md_member(results, "mediane_tok_s"); median.is_number()) {
        lines.push_back("- Médiane : " + md_one_decimal(median) + " tok/s sur " +
                        md_count(md_member(results, "passages_complets")) + " passage(s)");
    }
    lines.push_back("- Temps de chargement : " + md_count(md_member(results, "temps_chargement_ms")) + " ms");
    // The content writes 0 for a rate that is missing or not finite, so 0 is read here as "not
    // measured", not as a speed.
    if (const json& rate = md_member(results, "lecture_prompt_tok_s"); rate.is_number() && rate.get<double>() > 0) {
        lines.push_back("- Lecture du prompt : " + md_one_decimal(rate) + " tok/s");
    } else {
        lines.push_back("- Lecture du prompt : non mesurée (prompt court ou déjà en cache)");
    }
    const json& share = md_member(results, "part_carte_pourcent");
    if (!share.is_number()) {
        lines.push_back("- Part sur la carte : part sur la carte non rapportée par Ollama");
    } else if (share.get<double>() >= 99.5) {
        lines.push_back("- Part sur la carte : 100\u00a0% sur la carte graphique");
    } else {
        lines.push_back("- Part sur la carte : " + md_one_decimal(share) + core::kNoBreakSpace +
                        "% sur la carte, le reste en RAM");
    }
    // Anything but true counts as a failure, a missing member included. The passes above are still
    // shown, since a failed run can hold some.
    if (md_member(results, "succes") != json(true)) {
        lines.push_back("- Échec : " + md_text_or(md_member(results, "erreur"), "raison non fournie"));
    }
    // Null means that no long-context test was run, which is different from a failed one: that one
    // gets a line with its reason.
    if (const json& lc = md_member(measure, "contexte_long"); !lc.is_null()) {
        const std::string size = md_count(md_member(lc, "taille_contexte_tokens"));
        if (md_member(lc, "succes") == json(true)) {
            // The tokens read leave out the cached ones, which are given beside them in brackets.
            lines.push_back("- Contexte long " + size + " : " + md_count(md_member(lc, "tokens_lus")) +
                            " tokens lus (" + md_count(md_member(lc, "tokens_en_cache")) + " en cache), lecture " +
                            md_one_decimal(md_member(lc, "lecture_tok_s")) + " tok/s, génération contexte plein " +
                            md_one_decimal(md_member(lc, "generation_tok_s")) + " tok/s sur " +
                            md_count(md_member(lc, "tokens_generes")) + " tokens");
        } else {
            lines.push_back("- Contexte long " + size + " : échec (" +
                            md_text_or(md_member(lc, "erreur"), "échec non détaillé") + ")");
        }
    }
    lines.emplace_back();
}

void model_lines(const json& model, std::vector<std::string>& lines) {
    lines.push_back("### " + md_text_or(md_member(model, "reference"), "modèle"));
    lines.emplace_back();
    lines.push_back("- Empreinte : `" + md_text_or(md_member(model, "empreinte_digest"), "non disponible") + "`");
    lines.push_back("- Quantification : " + md_text_or(md_member(model, "quantification"), "inconnue"));
    // Shown both in Gio and in exact bytes: 4831838208 divided by 1024³ gives 4,5 Gio. An unknown
    // size gets a text instead of 0.
    const json& size = md_member(model, "taille_octets");
    lines.push_back("- Taille : " +
                    (md_is_count(size)
                         ? core::french_figure(static_cast<double>(size.get<std::uint64_t>()) / 1073741824.0, 1, 1) +
                               " Gio (" + md_count(size) + " octets)"
                         : std::string("taille inconnue")));
    lines.emplace_back();
    if (const json& measures = md_member(model, "mesures"); measures.is_array()) {
        std::size_t i = 0;
        // Numbered from 1. The content has already sorted the measures by time, so in a record
        // built here Mesure 1 is the earliest.
        for (const json& measure : measures) measure_lines(measure, ++i, lines);
    }
}

}  // namespace

std::string write_measurement_record(const json& content, std::string_view digest) {
    // The list ends with a blank line because Markdown needs the section's bullets kept apart from
    // the heading.
    std::vector<std::string> lines = {
        "# Relevé de mesure Korvanta Vovaz Helmora",
        "",
        "Généré le " + md_text_or(md_member(content, "genere_le"), "date inconnue") + ".",
        "",
        "> L'empreinte SHA-256 en fin de document porte sur le contenu canonique du fichier JSON. Elle n'est pas "
        "signée : elle permet de repérer une modification accidentelle ou une recopie fautive, pas de prouver "
        "l'origine du fichier.",
        "",
        "## Machine",
        "",
    };
    // Brings its own closing blank line, so the engine heading follows directly.
    machine_lines(md_member(content, "machine"), lines);
    lines.push_back("## Moteur");
    lines.emplace_back();
    const json& engine = md_member(content, "moteur");
    if (const json& locations = md_member(engine, "emplacements"); locations.is_array()) {
        for (const json& location : locations) {
            // One bullet for each runtime of the session; one that gave no version still appears,
            // marked as unknown.
            lines.push_back("- Ollama " + md_text_or(md_member(location, "version"), "version inconnue") + " — " +
                            md_text_or(md_member(location, "emplacement"), "emplacement inconnu"));
        }
    }
    lines.emplace_back();
    lines.push_back("## Séance");
    lines.emplace_back();
    const json& session = md_member(content, "seance");
    lines.push_back("- Identifiant : " + md_text_or(md_member(session, "identifiant"), "inconnu"));
    lines.push_back("- Début : " + md_text_or(md_member(session, "debut"), "inconnu"));
    lines.emplace_back();
    const json& models = md_member(content, "modeles");
    // The figure counts the entries of the array, so it is 0 when `modeles` is missing and the
    // loop below writes nothing.
    lines.push_back("## Modèles mesurés (" + std::to_string(md_array_size(models)) + ")");
    lines.emplace_back();
    if (models.is_array()) {
        for (const json& model : models) model_lines(model, lines);
    }
    // The elements are all std::string because a braced list in a for loop needs a single type.
    // They are const inside it, so `line` is a copy, and that copy is what gets moved into the
    // list.
    for (std::string line : {
             std::string("## Intégrité"),
             std::string(),
             "- SHA-256 du contenu canonique : `" + std::string(digest) + "`",
             std::string("- Portée : objet `contenu` du fichier JSON uniquement. JSON compact UTF-8, clés triées, "
                         "sans espace."),
             std::string("- Sans signature, cette empreinte ne prouve pas l'origine du fichier ; elle détecte une "
                         "modification ou une recopie fautive."),
             std::string(),
             std::string("Vérification locale :"),
             std::string(),
             std::string("```text"),
             std::string("python3 scripts/verifier_releve.py <fichier.json>"),
             std::string("```"),
             std::string(),
         }) {
        lines.push_back(std::move(line));
    }
    std::string out;
    // Line breaks go between lines, not after the last. The last entry above is empty, so the text
    // still ends with exactly one line break after the closing fence; without that entry it would
    // end with none.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace korvanta::measurements
