/*
 * Writes two French Markdown notes from a machine scan and a diagnostic in JSON: one centred on
 * purchases, the other a report on score, models, benchmark and upgrades. Each builds a vector of
 * lines section by section and joins it at the end, so the order of the push_back calls is the
 * order of the page. The lists taken from the diagnostic are capped and have a fallback line for
 * when they are empty. The helpers read the JSON leniently, so a missing or mistyped member leads
 * to fallback text rather than an error.
 */
#include "measurements/machine_report.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "core/external_links.hpp"
#include "core/french_figures.hpp"
#include "core/json_records.hpp"
#include "measurements/model_sheets.hpp"
#include "model_runtime/runtime_detection.hpp"

namespace korvanta::measurements {

using nlohmann::json;

namespace {

// The first of the keys that exists in c, whatever its type.
const json* report_first_member(const json& c, std::initializer_list<std::string_view> keys) {
    // The order of the keys is their priority, and presence alone decides: an empty "upgrades"
    // array hides a filled "shopping_list". The pointer refers into c, so c must outlive it.
    for (std::string_view key : keys) {
        if (const json* found = core::json_member(c, key)) return found;
    }
    return nullptr;
}

// Copies the elements. Absent values and values that are not arrays give an empty vector, which is
// what makes the callers print their fallback line.
std::vector<json> report_elements_of(const json* value) {
    if (value == nullptr || !value->is_array()) return {};
    return std::vector<json>(value->begin(), value->end());
}

// Tries score as a number, then a score nested inside it, then compatibility_score. {"score":
// {"score": 82}} gives "82/100". A score of 0 is printed as "0/100", since presence is tested and
// not the value; nothing limits the figure to 100.
std::string report_score_text(const json& c) {
    const auto out_of_100 = [](std::int64_t n) { return core::french_integer(n) + "/100"; };
    if (auto n = member_i64(c, "score")) return out_of_100(*n);
    if (const json* outer = core::json_member(c, "score")) {
        if (auto n = member_i64(*outer, "score")) return out_of_100(*n);
    }
    if (auto n = member_i64(c, "compatibility_score")) return out_of_100(*n);
    return "non calcule";
}

std::string report_ollama_text(const inspection::MachineScan& scan) {
    const json& runtimes = scan.runtimes.get();
    const std::pair<std::string_view, std::string_view> labels[] = {{"ollama", model_runtime::native_ollama_label()},
                                                                    {"ollama_wsl", "Ollama WSL"}};
    // The first installed entry wins, so the WSL one is reported only when the native one is not
    // installed.
    for (auto [key, label] : labels) {
        const json* entry = core::json_member(runtimes, key);
        if (entry == nullptr) continue;
        const json* installed = core::json_member(*entry, "installed");
        // Only a boolean true counts as installed; a 1 or the text "true" moves on to the next
        // entry.
        if (installed == nullptr || !installed->is_boolean() || !installed->get<bool>()) continue;
        std::string version = member_text(*entry, "version").value_or("");
        if (version.empty()) return std::string(label) + " (detecte)";
        // a version as the scan reads it already names the runtime and its port
        if (version.rfind("Ollama ", 0) == 0) return std::string(label) + " · " + version;
        return std::string(label) + " (" + version + ")";
    }
    return "non detecte";
}

}  // namespace

// Takes purchases from "upgrades" alone, whereas machine_report_note also accepts two other names
// for that list.
std::string configuration_folder_note(const json& c, const inspection::MachineScan& scan) {
    const std::string origin(core::kMakerSiteOrigin);
    std::vector<std::string> lines = {"# Dossier de configuration Korvanta", ""};
    lines.push_back("- Machine : " + scan.name);
    lines.push_back("- GPU actuel : " + scan.gpu_name.value_or("non detecte"));
    lines.push_back("- VRAM actuelle : " + vram_text(scan));
    lines.push_back("- RAM actuelle : " + core::french_integer(scan.ram_gb.value_or(0)) + " Go");
    lines.insert(lines.end(), {"", "## Achats prioritaires", ""});
    const std::vector<json> upgrades = report_elements_of(core::json_member(c, "upgrades"));
    // The limit of 6 counts suggestions, not lines, because one suggestion object can expand to
    // several lines.
    for (std::size_t i = 0; i < upgrades.size() && i < 6; ++i) {
        // Numbering starts at 1, so index 0 gives "1.". The prefix is passed on so that object
        // entries are numbered in the same sequence as plain strings.
        const std::string prefix = std::to_string(i + 1) + ".";
        if (upgrades[i].is_string()) {
            lines.push_back(prefix + " " + upgrades[i].get<std::string>());
        } else {
            for (std::string& line : upgrade_suggestion_lines(upgrades[i], prefix)) lines.push_back(std::move(line));
        }
    }
    if (upgrades.empty()) {
        lines.emplace_back("1. Aucun achat prioritaire calcule. Garde la machine actuelle et mesure les performances.");
    }
    lines.insert(lines.end(), {"", "## Guides et alternatives", ""});
    const std::vector<json> guides = report_elements_of(core::json_member(c, "buying_guides"));
    for (std::size_t i = 0; i < guides.size() && i < 8; ++i) {
        const std::string title = member_text(guides[i], "title").value_or("Guide Korvanta");
        std::string address = origin + "/materiel";
        // A url that starts with "/" is a path on the site and gets the origin in front, so
        // "/materiel/gpu" becomes the origin followed by that path. Any other url is printed
        // unchanged, and a guide without one links to the general page.
        if (auto url = member_text(guides[i], "url")) address = url->starts_with("/") ? origin + *url : *url;
        lines.push_back("- " + title + " : " + address);
    }
    if (guides.empty()) lines.push_back("- " + origin + "/materiel");
    lines.insert(lines.end(), {"", "## Verification avant achat", "", "- Relancer le scan apres upgrade.",
                               "- Verifier la VRAM effective, l'alimentation et la place dans le boitier.",
                               "- Lancer un benchmark Ollama avant de conclure.",
                               "- Eviter les GPU 8 Go pour un usage LLM local confortable."});
    return join_note_lines(lines);
}

// The machine facts and the installed model count come from the scan; the score, advice and
// upgrades come from c.
std::string machine_report_note(const inspection::MachineScan& scan, const json& c,
                                const std::optional<json>& benchmark) {
    std::vector<std::string> lines = {"# Rapport IA locale Korvanta", "", "## Verdict", ""};
    lines.push_back("**" + scan.name + "** avec " + core::french_integer(scan.ram_gb.value_or(0)) + " Go RAM, " +
                    vram_text(scan) + " et " + scan.gpu_name.value_or("GPU non detecte") + ".");
    lines.push_back("- Score Korvanta : " + report_score_text(c));
    lines.push_back("- Ollama : " + report_ollama_text(scan));
    lines.push_back("- Modeles installes : " + core::french_integer(scan.installed_models.size()));
    lines.insert(lines.end(), {"", "## Modeles conseilles", ""});
    const std::vector<json> models = compatible_models_of(c);
    const std::string prefix = ollama_command_prefix(scan);
    for (std::size_t i = 0; i < models.size() && i < 6; ++i) {
        lines.push_back("- **" + model_title(models[i]) + "** : " + model_reason(models[i]));
        // A model without an "ollama" text is still listed, just without a command line.
        if (auto ollama = member_text(models[i], "ollama")) {
            lines.push_back("  - Commande : `" + prefix + " run " + *ollama + "`");
        }
    }
    if (models.empty()) lines.emplace_back("- Aucun modele compatible exporte par le diagnostic actuel.");
    lines.insert(lines.end(), {"", "## Preuve locale", ""});
    // An absent benchmark and one that is JSON null are treated alike. Once there is a benchmark,
    // figures missing from it are printed as 0.
    if (benchmark && !benchmark->is_null()) {
        const json& b = *benchmark;
        lines.push_back("- Benchmark : " + member_text(b, "model").value_or("modele"));
        lines.push_back("- Debit estime : " +
                        core::french_figure(member_number(b, "estimated_tokens_per_second").value_or(0)) + " tok/s");
        // uint_at takes a JSON pointer, hence the leading slash that the plain member names above
        // do not have.
        lines.push_back("- Temps de reponse : " + core::french_integer(core::uint_at(b, "/elapsed_ms").value_or(0)) + " ms");
    } else {
        lines.emplace_back("- Aucun benchmark local lance.");
    }
    lines.insert(lines.end(), {"", "## A surveiller", ""});
    // "blocked_next" takes precedence over "blocked", and only the titles of the first five
    // entries are shown.
    const std::vector<json> blocked = report_elements_of(report_first_member(c, {"blocked_next", "blocked"}));
    for (std::size_t i = 0; i < blocked.size() && i < 5; ++i) {
        lines.push_back("- Palier proche : " + model_title(blocked[i]));
    }
    if (blocked.empty()) lines.emplace_back("- Aucun palier proche bloque dans le diagnostic actuel.");
    lines.insert(lines.end(), {"", "## Upgrade utile", ""});
    const std::vector<json> upgrades =
        report_elements_of(report_first_member(c, {"upgrades", "recommended_upgrades", "shopping_list"}));
    for (std::size_t i = 0; i < upgrades.size() && i < 3; ++i) {
        if (upgrades[i].is_string()) {
            lines.push_back("- " + upgrades[i].get<std::string>());
        } else {
            for (std::string& line : upgrade_suggestion_lines(upgrades[i], "-")) lines.push_back(std::move(line));
        }
    }
    // Tests the whole list, not the lines written, so the fallback appears only when the
    // diagnostic gave no suggestion at all.
    if (upgrades.empty()) lines.emplace_back("- Aucun achat prioritaire : mesurer davantage avant d'acheter.");
    lines.insert(lines.end(), {"", "## Suite conseillee", "",
                               "- Lancer au moins deux benchmarks comparables dans la Comparaison locale.",
                               "- Exporter le vault Obsidian si cette machine devient un vrai helmora IA.",
                               "- Synchroniser avec le compte Korvanta pour creer un rapport partageable."});
    return join_note_lines(lines);
}

}  // namespace korvanta::measurements
