#include "measurements/measurement_record_markdown.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/text.hpp"

namespace korvanta::measurements {

namespace {

using nlohmann::json;

const json kNull = nullptr;

const json& member(const json& object, const char* key) {
    if (!object.is_object()) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

std::string text_or(const json& value, const char* fallback) {
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

bool is_count(const json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::string count_text(const json& value) { return is_count(value) ? std::to_string(value.get<std::uint64_t>()) : "0"; }

double number_or_zero(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

std::string one_decimal(const json& value) { return french_decimal(number_or_zero(value), 1); }

std::size_t array_size(const json& value) { return value.is_array() ? value.size() : 0; }

void machine_lines(const json& machine, std::vector<std::string>& lines) {
    const bool unified = member(machine, "memoire_unifiee") == json(true);
    lines.push_back("- Processeur : " + text_or(member(machine, "processeur"), "inconnu") + " (" +
                    count_text(member(machine, "coeurs")) + " cœurs)");
    lines.push_back("- RAM : " + count_text(member(machine, "ram_go")) + " Go");
    lines.push_back(std::string("- Mémoire unifiée : ") + (unified ? "oui" : "non"));
    if (const json& usable = member(machine, "memoire_utilisable_go"); is_count(usable)) {
        lines.push_back("- Mémoire utilisable pour les modèles : " + count_text(usable) + " Go (" +
                        (unified ? "RAM partagée avec le GPU" : "VRAM dédiée") + ")");
    }
    const json& system = member(machine, "systeme");
    lines.push_back("- Système : " + text_or(member(system, "nom"), "inconnu") + " " +
                    text_or(member(system, "version"), ""));
    const json& cards = member(machine, "cartes_graphiques");
    lines.push_back("- Cartes graphiques : " + std::to_string(array_size(cards)));
    if (cards.is_array()) {
        std::size_t i = 0;
        for (const json& card : cards) {
            const json& vram = member(card, "vram_mib");
            std::string memory = is_count(vram) ? count_text(vram) + " Mio"
                                 : unified      ? "VRAM dédiée non applicable (mémoire unifiée)"
                                                : "VRAM inconnue";
            const json& driver = member(card, "pilote");
            lines.push_back("  " + std::to_string(++i) + ". " + text_or(member(card, "nom"), "carte inconnue") + " — " +
                            memory + (driver.is_string() ? " — pilote " + driver.get<std::string>() : ""));
        }
    }
    if (const json& v = member(machine, "pilote"); v.is_string())
        lines.push_back("- Pilote graphique : " + v.get<std::string>());
    if (const json& v = member(machine, "cuda"); v.is_string())
        lines.push_back("- CUDA (pilote) : " + v.get<std::string>());
    if (const json& v = member(machine, "rocm"); v.is_string()) lines.push_back("- ROCm : " + v.get<std::string>());
    lines.emplace_back();
}

void measure_lines(const json& measure, std::size_t index, std::vector<std::string>& lines) {
    const json& protocol = member(measure, "protocole");
    const json& results = member(measure, "resultats");
    lines.push_back("#### Mesure " + std::to_string(index) + " — " +
                    text_or(member(measure, "horodatage"), "date inconnue"));
    lines.emplace_back();
    lines.push_back("Protocole : " + count_text(member(protocol, "passages_prevus")) + " passages prévus, " +
                    count_text(member(protocol, "tokens_demandes")) + " tokens demandés, température " +
                    one_decimal(member(protocol, "temperature")) + ", graine " +
                    count_text(member(protocol, "graine")) + ".");
    lines.emplace_back();
    lines.push_back("Prompt :");
    lines.emplace_back();
    if (const json& prompt = member(protocol, "prompt"); prompt.is_string()) {
        std::vector<std::string_view> prompt_lines = core::split_lines(prompt.get_ref<const std::string&>());
        if (!prompt_lines.empty() && prompt_lines.back().empty()) prompt_lines.pop_back();
        for (std::string_view line : prompt_lines) lines.push_back("    " + std::string(line));
    }
    lines.emplace_back();
    std::string passes;
    if (const json& list = member(results, "passages_tok_s"); list.is_array()) {
        for (const json& pass : list) {
            if (!pass.is_number()) continue;
            if (!passes.empty()) passes += " / ";
            passes += one_decimal(pass);
        }
    }
    lines.push_back("- Passages : " + (passes.empty() ? std::string("aucun passage compté") : passes));
    if (const json& median = member(results, "mediane_tok_s"); median.is_number()) {
        lines.push_back("- Médiane : " + one_decimal(median) + " tok/s sur " +
                        count_text(member(results, "passages_complets")) + " passage(s)");
    }
    lines.push_back("- Temps de chargement : " + count_text(member(results, "temps_chargement_ms")) + " ms");
    if (const json& rate = member(results, "lecture_prompt_tok_s"); rate.is_number() && rate.get<double>() > 0) {
        lines.push_back("- Lecture du prompt : " + one_decimal(rate) + " tok/s");
    } else {
        lines.push_back("- Lecture du prompt : non mesurée (prompt court ou déjà en cache)");
    }
    const json& share = member(results, "part_carte_pourcent");
    if (!share.is_number()) {
        lines.push_back("- Part sur la carte : part sur la carte non rapportée par Ollama");
    } else if (share.get<double>() >= 99.5) {
        lines.push_back("- Part sur la carte : 100 % sur la carte graphique");
    } else {
        lines.push_back("- Part sur la carte : " + one_decimal(share) + " % sur la carte, le reste en RAM");
    }
    if (member(results, "succes") != json(true)) {
        lines.push_back("- Échec : " + text_or(member(results, "erreur"), "raison non fournie"));
    }
    if (const json& lc = member(measure, "contexte_long"); !lc.is_null()) {
        const std::string size = count_text(member(lc, "taille_contexte_tokens"));
        if (member(lc, "succes") == json(true)) {
            lines.push_back("- Contexte long " + size + " : " + count_text(member(lc, "tokens_lus")) + " tokens lus (" +
                            count_text(member(lc, "tokens_en_cache")) + " en cache), lecture " +
                            one_decimal(member(lc, "lecture_tok_s")) + " tok/s, génération contexte plein " +
                            one_decimal(member(lc, "generation_tok_s")) + " tok/s sur " +
                            count_text(member(lc, "tokens_generes")) + " tokens");
        } else {
            lines.push_back("- Contexte long " + size + " : échec (" +
                            text_or(member(lc, "erreur"), "échec non détaillé") + ")");
        }
    }
    lines.emplace_back();
}

void model_lines(const json& model, std::vector<std::string>& lines) {
    lines.push_back("### " + text_or(member(model, "reference"), "modèle"));
    lines.emplace_back();
    lines.push_back("- Empreinte : `" + text_or(member(model, "empreinte_digest"), "non disponible") + "`");
    lines.push_back("- Quantification : " + text_or(member(model, "quantification"), "inconnue"));
    const json& size = member(model, "taille_octets");
    lines.push_back("- Taille : " +
                    (is_count(size) ? french_decimal(static_cast<double>(size.get<std::uint64_t>()) / 1073741824.0, 1) +
                                          " Gio (" + count_text(size) + " octets)"
                                    : std::string("taille inconnue")));
    lines.emplace_back();
    if (const json& measures = member(model, "mesures"); measures.is_array()) {
        std::size_t i = 0;
        for (const json& measure : measures) measure_lines(measure, ++i, lines);
    }
}

}  // namespace

std::string french_decimal(double value, unsigned decimals) {
    char buffer[512];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, static_cast<int>(decimals));
    std::string text(buffer, result.ec == std::errc{} ? static_cast<std::size_t>(result.ptr - buffer) : 0);
    for (char& c : text) {
        if (c == '.') c = ',';
    }
    return text;
}

std::string write_measurement_record(const json& content, std::string_view digest) {
    std::vector<std::string> lines = {
        "# Relevé de mesure Korvanta Vovaz Helmora",
        "",
        "Généré le " + text_or(member(content, "genere_le"), "date inconnue") + ".",
        "",
        "> L'empreinte SHA-256 en fin de document porte sur le contenu canonique du fichier JSON. Elle n'est pas "
        "signée : elle permet de repérer une modification accidentelle ou une recopie fautive, pas de prouver "
        "l'origine du fichier.",
        "",
        "## Machine",
        "",
    };
    machine_lines(member(content, "machine"), lines);
    lines.push_back("## Moteur");
    lines.emplace_back();
    const json& engine = member(content, "moteur");
    if (const json& locations = member(engine, "emplacements"); locations.is_array()) {
        for (const json& location : locations) {
            lines.push_back("- Ollama " + text_or(member(location, "version"), "version inconnue") + " — " +
                            text_or(member(location, "emplacement"), "emplacement inconnu"));
        }
    }
    lines.emplace_back();
    lines.push_back("## Séance");
    lines.emplace_back();
    const json& session = member(content, "seance");
    lines.push_back("- Identifiant : " + text_or(member(session, "identifiant"), "inconnu"));
    lines.push_back("- Début : " + text_or(member(session, "debut"), "inconnu"));
    lines.emplace_back();
    const json& models = member(content, "modeles");
    lines.push_back("## Modèles mesurés (" + std::to_string(array_size(models)) + ")");
    lines.emplace_back();
    if (models.is_array()) {
        for (const json& model : models) model_lines(model, lines);
    }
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
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace korvanta::measurements
