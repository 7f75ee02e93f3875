/*
 * Turns a machine scan and a compatibility verdict into Markdown notes in French. The note
 * builders expect the verdict's root object, which compatibility_root extracts from the page's
 * value. They collect lines through tolerant JSON readers that treat a missing or wrongly typed
 * member as absent, so a partial verdict still yields a complete note with fallback wording. The
 * sheet and catalogue notes share the model list and title helpers, and join their lines at the
 * end. No state is shared apart from constant tables.
 */
#include "measurements/model_sheets.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/external_links.hpp"
#include "core/french_figures.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"

namespace korvanta::measurements {

using nlohmann::json;

namespace {

// Only a real JSON true counts: a missing runtime, a missing "installed", the text "true" or the
// number 1 all read as not installed.
bool sheet_runtime_installed(const inspection::MachineScan& scan, std::string_view runtime) {
    const json* entry = core::json_member(scan.runtimes.get(), runtime);
    if (entry == nullptr) return false;
    const json* installed = core::json_member(*entry, "installed");
    return installed != nullptr && installed->is_boolean() && installed->get<bool>();
}

// One row of advice, chosen by matching any of its keys inside a model's lower-cased name. Keys
// must be lower case; a row with fewer than three leaves the other slots empty, and family_of
// skips those.
struct ModelFamily {
    std::array<std::string_view, 3> keys;
    std::string_view family;
    std::string_view strength;
    std::string_view suited;
    std::string_view limit;
};

// Row order decides when a name matches several families, because the first hit wins.
// "hermes-3-llama" gets the Hermes row, "codellama" the Llama row and "qwen2.5-coder" the Qwen
// row, so moving a row changes the advice printed for such mixed names.
constexpr std::array kModelFamilies = {
    ModelFamily{{"qwen"},
                "Qwen",
                "Bon compromis raisonnement court, technique et vitesse.",
                "Question simple, resume, code leger, comparaison locale.",
                "Les tailles 14B+ demandent plus de RAM/VRAM."},
    ModelFamily{{"hermes"},
                "Hermes",
                "Tres bon profil assistant, memoire, persona et workflows Obsidian.",
                "Hermes Agent, RecallSmith, notes projet, decisions.",
                "A tester apres un modele leger : ce n'est pas toujours le plus rapide."},
    ModelFamily{{"mistral"},
                "Mistral",
                "Bon modele generaliste, souvent agreable en francais.",
                "Redaction, resume, assistant quotidien.",
                "A comparer localement avec Qwen/Hermes sur les memes prompts."},
    ModelFamily{{"llama"},
                "Llama",
                "Famille tres repandue et bien supportee.",
                "Usage general, ecosysteme local, tests de compatibilite.",
                "La quantization et la taille comptent plus que le nom seul."},
    ModelFamily{{"deepseek", "code", "coder"},
                "Code / raisonnement",
                "Bon candidat pour scripts, debug et generation technique.",
                "Code court, explication, corrections simples.",
                "Peut etre moins adapte a la memoire personnelle ou au style."},
};

// The fallback row for a name that matches no key. It has no keys of its own and stays outside the
// table, since the search could never select it.
constexpr ModelFamily kGeneralFamily{{},
                                     "Generaliste",
                                     "Modele a valider localement.",
                                     "Question simple, benchmark et comparaison.",
                                     "Qualite et vitesse a confirmer sur cette machine."};

// Expects text already in lower case, as the search is case-sensitive. The returned reference
// points to a constant with static lifetime, so callers may keep it.
const ModelFamily& family_of(std::string_view haystack) {
    for (const ModelFamily& row : kModelFamilies) {
        for (std::string_view key : row.keys) {
            // An empty key must be skipped: find("") succeeds at position 0, so the unused slots
            // of the first row would otherwise claim every model.
            if (!key.empty() && haystack.find(key) != std::string_view::npos) return row;
        }
    }
    return kGeneralFamily;
}

// A null pointer or a value that is not an array counts as 0, so a positive result also proves
// that the pointer may be dereferenced and indexed.
std::size_t sheet_array_size(const json* value) { return value != nullptr && value->is_array() ? value->size() : 0; }

}  // namespace

// An empty string in the list becomes a blank line: {"a", "", "b"} gives "a", a blank line, then
// "b". When the last line is empty, the text ends with the separator written before it.
std::string join_note_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// An empty string is still a value, distinct from an absent member. Callers that search several
// keys therefore stop at an empty text, and those that want to ignore it must test for it
// themselves.
std::optional<std::string> member_text(const json& value, std::string_view key) {
    const json* found = core::json_member(value, key);
    return found != nullptr ? std::optional<std::string>(core::text_at(*found, "")) : std::nullopt;
}

std::optional<std::int64_t> member_i64(const json& value, std::string_view key) {
    const json* found = core::json_member(value, key);
    return found != nullptr ? core::int_at(*found, "") : std::nullopt;
}

std::optional<double> member_number(const json& value, std::string_view key) {
    const json* found = core::json_member(value, key);
    if (found == nullptr || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// Returns a copy, so the result does not depend on the argument's lifetime. The inner member is
// taken whatever its type, even null; the outer value is used only when that member is absent.
json compatibility_root(const std::optional<json>& compatibility) {
    if (!compatibility) return nullptr;
    if (const json* inner = core::json_member(*compatibility, "compatibility")) return *inner;
    return *compatibility;
}

std::string vram_text(const inspection::MachineScan& scan) {
    return scan.vram_gb ? core::french_integer(*scan.vram_gb) + " Go" : std::string("non confirmee");
}

// NaN and the infinities have no plain decimal form and are written as "0".
std::string plain_decimal(double value) {
    if (!std::isfinite(value)) return "0";
    if (value == 0) value = 0;  // -0 reads as 0
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // tiniest ones need over 320 characters of leading zeros and digits. 400 bytes hold them all
    // with the sign.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// The first key holding an array wins even when that array is empty: {"compatible": [], "models":
// [m]} gives no models. A key holding something other than an array is passed over. The elements
// are copied.
std::vector<json> compatible_models_of(const json& c) {
    for (std::string_view key :
         {"compatible", "model_recommendations", "models", "compatible_models", "validated_models"}) {
        const json* list = core::json_member(c, key);
        if (list != nullptr && list->is_array()) return std::vector<json>(list->begin(), list->end());
    }
    return {};
}

// Joins the name and the size with one space, as in "mistral 7B". Without any name member the
// title starts with "modele"; a name that is present but blank is left out, so the title can be
// the size alone or even empty.
std::string model_title(const json& model) {
    std::string name = "modele";
    for (std::string_view key : {"name", "model_name", "model"}) {
        if (auto text = member_text(model, key)) {
            name = *text;
            break;
        }
    }
    const std::string params = member_text(model, "params").value_or("");
    std::string out;
    // The cast gives both pointers the same type, which the braced list needs because name is not
    // const while params is.
    for (const std::string* part : {static_cast<const std::string*>(&name), &params}) {
        // Trimming serves only to detect a blank part; a part that is kept goes in with its own
        // white space.
        if (core::trim_unicode_white_space(*part).empty()) continue;
        if (!out.empty()) out += ' ';
        out += *part;
    }
    return out;
}

// Keys run from the most to the least explanatory, and the first text found is returned even when
// it is empty.
std::string model_reason(const json& model) {
    for (std::string_view key : {"reason", "label", "status", "tier"}) {
        if (auto text = member_text(model, key)) return *text;
    }
    return "a tester avec un benchmark local";
}

// The native runtime is preferred when both are installed. With neither, the plain command is
// still given, so the note shows what to run once Ollama is present.
std::string ollama_command_prefix(const inspection::MachineScan& scan) {
    if (sheet_runtime_installed(scan, "ollama")) return "ollama";
    if (sheet_runtime_installed(scan, "ollama_wsl")) return "wsl.exe ollama";
    return "ollama";
}

// The title comes from the first text among title, label and name. Each detail line appears only
// when its member holds something, so an upgrade without any known member still yields one line,
// the prefix and "**Upgrade**".
std::vector<std::string> upgrade_suggestion_lines(const json& upgrade, std::string_view prefix) {
    std::string title = "Upgrade";
    for (std::string_view key : {"title", "label", "name"}) {
        if (auto text = member_text(upgrade, key)) {
            title = *text;
            break;
        }
    }
    const std::string name = member_text(upgrade, "name").value_or("");
    std::vector<std::string> lines;
    std::string first = std::string(prefix) + " **" + title + "**";
    // The name follows only when it adds something. If the title was itself taken from "name", the
    // two are equal and it is not repeated.
    if (!name.empty() && name != title) first += " : " + name;
    lines.push_back(std::move(first));
    auto non_empty = [&](std::string_view key) {
        auto text = member_text(upgrade, key);
        return text && !text->empty() ? text : std::nullopt;
    };
    if (auto reason = non_empty("reason")) lines.push_back("  - Pourquoi : " + *reason);
    if (auto price = non_empty("price_range_eur")) lines.push_back("  - Prix indicatif : " + *price);
    // Only a path starting with "/" can be appended to the site's origin; a guide written as a
    // full address or a relative path gets no line.
    if (auto guide = non_empty("guide_url"); guide && guide->starts_with("/")) {
        lines.push_back("  - Guide Korvanta : " + std::string(core::kMakerSiteOrigin) + *guide);
    }
    if (auto avoid = non_empty("avoid")) lines.push_back("  - A eviter : " + *avoid);
    if (const json* effects = core::json_member(upgrade, "effects"); effects != nullptr && effects->is_object()) {
        std::string joined;
        for (const std::string& item : effects_key_value_list(*effects)) {
            if (!joined.empty()) joined += ", ";
            joined += item;
        }
        if (!joined.empty()) lines.push_back("  - Effet estime : " + joined);
    }
    return lines;
}

std::string json_value_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Unsigned must be tested before integer: nlohmann's is_number_integer is also true for
    // unsigned values, and reading one above the signed 64-bit maximum as int64 would turn it
    // negative.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(v);
        // Beyond the signed range the figure passes through a double and may be rounded:
        // 18446744073709551615 is written 18446744073709551616.
        return plain_decimal(static_cast<double>(v));
    }
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) return plain_decimal(value.get<double>());
    return value.dump();
}

std::vector<std::string> effects_key_value_list(const json& object) {
    std::vector<std::string> out;
    // The iterator's key() throws on anything but an object, so other values return an empty list
    // first.
    if (!object.is_object()) return out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key() + "=" + json_value_text(it.value()));
    return out;
}

// Lists at most the first 20 models, in the verdict's order. Without models the note stops after
// the machine line and a sentence saying so. An unknown RAM size is written as 0.
std::string model_sheets_note(const inspection::MachineScan& scan, const json& c) {
    std::vector<std::string> lines = {"# Fiches modeles locaux", ""};
    lines.push_back("- Machine : " + scan.name + " - " + vram_text(scan) + " VRAM - " +
                    core::french_integer(scan.ram_gb.value_or(0)) + " Go RAM");
    lines.emplace_back();
    const std::vector<json> models = compatible_models_of(c);
    if (models.empty()) {
        lines.emplace_back("Aucun modele compatible exporte par ce diagnostic.");
        return join_note_lines(lines);
    }
    const std::string prefix = ollama_command_prefix(scan);
    for (std::size_t i = 0; i < models.size() && i < 20; ++i) {
        const json& model = models[i];
        const std::string title = model_title(model);
        const std::optional<std::string> ollama = member_text(model, "ollama");
        lines.push_back("## " + title);
        lines.emplace_back();
        // The Ollama tag takes part in the match, so a model titled "Assistant" with the tag
        // "hermes3:8b" still gets the Hermes row. The space keeps a key from matching across the
        // end of the title and the start of the tag.
        const ModelFamily& row = family_of(core::unicode_lower(title + " " + ollama.value_or("")));
        lines.push_back("- Famille : " + std::string(row.family));
        lines.push_back("- Force : " + std::string(row.strength));
        lines.push_back("- Adapte a : " + std::string(row.suited));
        lines.push_back("- Limite : " + std::string(row.limit));
        lines.push_back("- Raison diagnostic : " + model_reason(model));
        if (ollama && !ollama->empty()) lines.push_back("- Commande : `" + prefix + " run " + *ollama + "`");
        lines.emplace_back();
    }
    return join_note_lines(lines);
}

std::string catalogues_note(const json& c) {
    std::vector<std::string> lines = {"# Catalogues Korvanta", ""};
    lines.push_back("- Catalogue modeles : " + member_text(c, "catalog_version").value_or("non communique"));
    lines.push_back("- Catalogue upgrades : " + member_text(c, "upgrade_catalog_version").value_or("non communique"));
    lines.push_back("- Modeles compatibles affiches : " + core::french_integer(compatible_models_of(c).size()));
    const json* blocked = core::json_member(c, "blocked_next");
    // The second key is read only when the first is absent. A "blocked_next" that exists but is
    // not an array counts as 0 and does not fall back to "blocked"; the "new" pair below works the
    // same way.
    if (blocked == nullptr) blocked = core::json_member(c, "blocked");
    lines.push_back("- Paliers proches bloques : " + core::french_integer(sheet_array_size(blocked)));
    const json* fresh = core::json_member(c, "new");
    if (fresh == nullptr) fresh = core::json_member(c, "new_models");
    lines.push_back("- Nouveaux modeles utiles : " + core::french_integer(sheet_array_size(fresh)));
    lines.insert(lines.end(), {"", "## Nouveaux modeles", ""});
    const std::size_t fresh_count = sheet_array_size(fresh);
    // The count printed above is the full total, while at most 10 titles are listed. Indexing is
    // valid because a non-zero count means that fresh points to an array.
    for (std::size_t i = 0; i < fresh_count && i < 10; ++i) lines.push_back("- " + model_title((*fresh)[i]));
    if (fresh_count == 0) lines.emplace_back("- Aucun nouveau modele compatible signale.");
    lines.insert(lines.end(), {"", "## Principe", "", "- Le site Korvanta maintient les catalogues modeles/materiel.",
                               "- L'app relit le diagnostic serveur pour rester reactive sans nouvelle version de l'application.",
                               "- Les choix critiques restent bases sur RAM, VRAM, stockage et benchmarks locaux."});
    return join_note_lines(lines);
}

std::string hermes_note(const inspection::MachineScan& scan, const json& c) {
    std::string score = "non calcule";
    // The figure is nested: {"score": {"score": 72}} gives "72/100". A missing or non-integer
    // inner value keeps the fallback wording.
    if (const json* outer = core::json_member(c, "score")) {
        if (auto n = member_i64(*outer, "score")) score = core::french_integer(*n);
    }
    std::string out = "# HERMES.md\n\nMachine : " + scan.name + "\nScore Korvanta : " + score + "/100\n\n## Regles\n\n";
    for (std::string_view rule : {"- Utiliser cette machine comme helmora IA locale personnel.",
                                  "- Privilegier les modeles compatibles avec la VRAM disponible.",
                                  "- Noter chaque benchmark dans `03-Benchmarks.md`.",
                                  "- Garder les decisions d'upgrade dans `04-Achats-guides.md`.",
                                  "- Ne pas inventer les performances : mesurer ou marquer comme estimation."}) {
        // Each rule carries its own line feed, so this note ends with one.
        out += rule;
        out += '\n';
    }
    return out;
}

}  // namespace korvanta::measurements
