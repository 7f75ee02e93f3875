/*
 * Builds a Markdown note in French about one machine: its hardware, an optional compatibility
 * section, the installed models and closing notes. Each part appends to one list of lines in
 * reading order, and the list is joined at the end. The compatibility document is read leniently:
 * several places are tried for the same fact, and a part that is not found is left out.
 */
#include "measurements/memory_file.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "measurements/machine_report.hpp"
#include "measurements/model_sheets.hpp"

#include "core/french_figures.hpp"
#include "core/json_records.hpp"

namespace korvanta::measurements {

using nlohmann::json;

namespace {

// "name" comes before "model", and a fixed word stands in when neither is text, so a list item is
// never left without a label.
std::string memory_model_name(const json& model) {
    if (auto name = member_text(model, "name")) return *name;
    return member_text(model, "model").value_or("modele");
}

void memory_compatibility_section(const json& doc, const inspection::MachineScan& scan,
                                  std::vector<std::string>& lines) {
    lines.insert(lines.end(), {"## Compatibilite Korvanta", ""});
    auto score = core::int_at(doc, "/compatibility/score");
    // The score may be a number directly under "compatibility" or sit inside an object of the same
    // name; the second place is tried when the first gives no integer.
    if (!score) score = core::int_at(doc, "/compatibility/score/score");
    if (score) lines.push_back("- Score : " + core::french_integer(*score) + "/100");
    // The pointers are in order of preference. The first that leads to text gives the one verdict
    // line, and values of another type are passed over.
    for (const char* pointer : {"/compatibility/summary", "/compatibility/verdict", "/compatibility/score/summary",
                                "/compatibility/score/label"}) {
        const json* found = core::json_at(doc, pointer);
        if (found != nullptr && found->is_string()) {
            lines.push_back("- Verdict : " + found->get<std::string>());
            break;
        }
    }
    for (const char* pointer :
         {"/compatibility/model_recommendations", "/compatibility/compatible", "/compatibility/models"}) {
        const json* list = core::json_at(doc, pointer);
        // The first array found is used even if it is empty, in which case the heading stands
        // alone; the lists are not merged.
        if (list == nullptr || !list->is_array()) continue;
        lines.insert(lines.end(), {"", "### Modeles conseilles"});
        // At most twelve models are listed, to keep the note short.
        for (std::size_t i = 0; i < list->size() && i < 12; ++i) lines.push_back("- " + memory_model_name((*list)[i]));
        break;
    }
    // This list and the two after it are independent: each has its own heading and appears
    // whenever its array exists.
    if (const json* fresh = core::json_at(doc, "/compatibility/new"); fresh != nullptr && fresh->is_array()) {
        lines.insert(lines.end(), {"", "### Nouveaux modeles du catalogue"});
        for (std::size_t i = 0; i < fresh->size() && i < 8; ++i) {
            const json& model = (*fresh)[i];
            // Falls back from "label" to "status", then to empty text.
            std::string label = member_text(model, "label").value_or(member_text(model, "status").value_or(""));
            lines.push_back("- " + memory_model_name(model) + " " + member_text(model, "params").value_or("") + " - " +
                            label);
        }
    }
    if (const json* blocked = core::json_at(doc, "/compatibility/blocked_next");
        blocked != nullptr && blocked->is_array()) {
        lines.insert(lines.end(), {"", "### Prochains paliers bloques"});
        for (std::size_t i = 0; i < blocked->size() && i < 8; ++i) {
            const json& model = (*blocked)[i];
            std::string line = "- " + memory_model_name(model);
            // The VRAM figure is added just when the member reads as an integer; otherwise the
            // line holds the name alone.
            if (auto q4 = member_i64(model, "vram_q4")) line += " - " + core::french_integer(*q4) + " Go VRAM Q4";
            lines.push_back(std::move(line));
        }
    }
    if (const json* upgrades = core::json_at(doc, "/compatibility/upgrades");
        upgrades != nullptr && upgrades->is_array()) {
        lines.insert(lines.end(), {"", "### Upgrades recommandes"});
        // The returned vector is a temporary that lives until the loop ends, so its lines can be
        // moved out.
        for (std::string& line : first_upgrade_lines(*upgrades)) lines.push_back(std::move(line));
    }
    // Written even when no compatibility fact above was found, because the folder note also draws
    // on the scan.
    lines.insert(lines.end(), {"", "## Dossier de configuration Korvanta", ""});
    lines.push_back(configuration_folder_note(compatibility_root(doc), scan));
    // The blank line separates this section from the installed models heading that the caller adds
    // next.
    lines.emplace_back();
}

}  // namespace

// Accepts suggestions as plain text or as structured values. A value that is not an array gives no
// lines.
std::vector<std::string> first_upgrade_lines(const json& upgrades) {
    std::vector<std::string> lines;
    if (!upgrades.is_array()) return lines;
    // The limit counts suggestions, not lines: a structured one may add several, so the result can
    // be longer than kListedUpgrades.
    for (std::size_t i = 0; i < upgrades.size() && i < kListedUpgrades; ++i) {
        const json& upgrade = upgrades[i];
        if (upgrade.is_string()) {
            lines.push_back("- " + upgrade.get<std::string>());
        } else {
            for (std::string& line : upgrade_suggestion_lines(upgrade, "-")) lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::string generate_recallsmith(const inspection::MachineScan& scan, const std::optional<json>& compatibility) {
    std::vector<std::string> lines = {"# Machine IA locale", ""};
    lines.push_back("- Nom : " + scan.name);
    lines.push_back("- OS : " + scan.os_name.value_or("inconnu") + " " + scan.os_version.value_or(""));
    // An unknown core count appears as 0, and so does unknown memory below, while missing names
    // get a word.
    lines.push_back("- CPU : " + scan.cpu_name.value_or("inconnu") + " (" + core::french_integer(scan.cpu_cores.value_or(0)) +
                    " coeurs)");
    lines.push_back("- RAM : " + core::french_integer(scan.ram_gb.value_or(0)) + " Go");
    lines.push_back("- GPU : " + scan.gpu_name.value_or("non detecte"));
    lines.push_back("- VRAM : " + vram_text(scan));
    lines.emplace_back();
    // A JSON null is treated like an absent document, so neither adds the compatibility or folder
    // sections.
    if (compatibility && !compatibility->is_null()) memory_compatibility_section(*compatibility, scan, lines);
    lines.insert(lines.end(), {"## Modeles installes", ""});
    for (const auto& model : scan.installed_models) {
        std::string line = "- " + model.model_name;
        // The size is left off when the scan has none, instead of showing a zero.
        if (model.size_gb) line += " - " + core::french_figure(*model.size_gb) + " Go";
        lines.push_back(std::move(line));
    }
    // Keeps the heading from standing over an empty list.
    if (scan.installed_models.empty()) lines.emplace_back("- Aucun modele Ollama detecte.");
    lines.insert(lines.end(), {"", "## Notes", "",
                               "- Objectif : garder cette machine a jour avec les nouveaux modeles locaux valides par "
                               "Korvanta.",
                               "- Usage conseille : Obsidian, RecallSmith, Ollama, tests Hermes/Qwen/Mistral selon "
                               "VRAM disponible."});
    return join_note_lines(lines);
}

}  // namespace korvanta::measurements
