/*
 * Builds the text of the vault's index, manifest, journal and dialogue notes, without touching the
 * disk. Each builder hands its lines to join_note_lines and returns the result, which
 * build_vault_notes writes under a fixed file name. The manifest and the journal open with YAML
 * front matter and pass the machine name through front_matter_machine first. The journal and
 * dialogue notes treat missing and blank memory alike and print a fixed sentence instead.
 */
#include "measurements/vault_notes.hpp"

#include <cstdio>
#include <vector>

#include "core/text.hpp"
#include "measurements/model_sheets.hpp"

namespace korvanta::measurements {

// Returns the name as a YAML double-quoted scalar, quotes included, always on one line: a raw line
// break followed by "---" could otherwise end the front matter early. For example, Poste "A"\1
// becomes "Poste 'A'\\1", with inner double quotes turned into single ones and the backslash
// doubled.
std::string front_matter_machine(std::string_view name) {
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // U+0085, U+2028 and U+2029 are line breaks to a YAML reader.
        if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x85) {
            // The bounds tests above let a sequence cut short at the end of the name fall through
            // to the switch, which copies its bytes as they are.
            out += "\\N";
            ++i;
            continue;
        }
        if (byte == 0xE2 && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(name[i + 2]) == 0xA8 || static_cast<unsigned char>(name[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(name[i + 2]) == 0xA8 ? "\\L" : "\\P";
            // Skips two bytes, and the loop's own step takes the third, so the whole sequence is
            // consumed.
            i += 2;
            continue;
        }
        switch (byte) {
            case '"': out += '\''; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Catches the control characters without a short escape above: byte 0x1B is
                // written as \x1B. Bytes from 0x80 up are copied, so accented letters stay intact.
                if (byte < 0x20 || byte == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", byte);
                    out += buf;
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    out += '"';
    return out;
}

// Links every note of the export except INDEX itself. A [[...]] target is a file name without
// ".md" and must match the name build_vault_notes writes, accents and case included, or the link
// leads nowhere.
std::string vault_index_note(const inspection::MachineScan& scan) {
    return join_note_lines({
        "# Vault Korvanta - " + scan.name,
        "",
        "## Navigation",
        "",
        "- [[MANIFESTE]] : inventaire des fichiers et regles de memoire locale.",
        "- [[00-Machine]] : profil materiel et runtimes.",
        "- [[01-Modeles-compatibles]] : modeles proposes par Korvanta.",
        "- [[02-Modeles-installes]] : modeles Ollama detectes localement.",
        "- [[03-Benchmarks]] : dernier benchmark exporte.",
        "- [[04-Achats-guides]] : upgrades et liens utiles.",
        "- [[05-Dialogues-locaux]] : conversations sauvegardees depuis l'app.",
        "- [[06-Dossier-configuration]] : dossier technique et vérifications.",
        "- [[07-Rapport-partageable]] : synthese claire a copier ou publier.",
        "- [[08-Fiches-modeles]] : forces, usages et limites des modeles locaux.",
        "- [[09-Catalogues-Korvanta]] : versions catalogues, nouveautes et paliers.",
        "- [[10-Journal-helmora]] : rapport, Comparaison, LineCrafter, dialogues et benchmarks exportes.",
        "- [[MEMORY]] : memoire principale reutilisable par IA locale.",
        "- [[HERMES]] : charte locale pour Hermes Agent.",
        "",
        "## Regle",
        "",
        "- Mesurer avant de conclure.",
        "- Garder les conversations utiles, pas tous les logs.",
        "- Synchroniser ou publier seulement avec accord explicite.",
    });
}

// Lists the same set as the index, with INDEX in place of the manifest itself, so a note added to
// the export needs a line in both. The "---" must stay the very first line, since front matter is
// recognised only at the top of a note.
std::string vault_manifest_note(std::string_view machine_name) {
    return join_note_lines({
        "---",
        "type: vault_manifest",
        "source: korvanta-local-helmora",
        "machine: " + front_matter_machine(machine_name),
        "---",
        "",
        "# Manifeste vault Obsidian",
        "",
        "Ce fichier sert de carte du vault exporte par Korvanta Vovaz Helmora. Il separe les preuves techniques, les "
        "decisions et la memoire utile.",
        "",
        "## Fichiers exportes",
        "",
        "- [[INDEX]] - point d'entree du vault.",
        "- [[00-Machine]] - CPU, RAM, GPU, VRAM, OS et runtimes.",
        "- [[01-Modeles-compatibles]] - modeles recommandes et compatibles.",
        "- [[02-Modeles-installes]] - modeles Ollama detectes localement.",
        "- [[03-Benchmarks]] - mesures locales, vitesse, latence et erreurs.",
        "- [[04-Achats-guides]] - upgrades utiles si un blocage est prouve.",
        "- [[05-Dialogues-locaux]] - reponses locales sauvegardees par l'utilisateur.",
        "- [[06-Dossier-configuration]] - dossier technique contextualise.",
        "- [[07-Rapport-partageable]] - synthese courte partageable.",
        "- [[08-Fiches-modeles]] - forces, usages et limites des modeles.",
        "- [[09-Catalogues-Korvanta]] - versions catalogues, nouveautes et paliers.",
        "- [[10-Journal-helmora]] - journal complet RecallSmith.",
        "- [[MEMORY]] - memoire principale a relire par une IA locale.",
        "- [[HERMES]] - regles Hermes Agent et garde-fous.",
        "",
        "## Regles de memoire",
        "",
        "- Garder les preuves utiles : machine, modeles, benchmarks, decisions et prompts valides.",
        "- Ne pas transformer les estimations en preuves : benchmarker quand c'est possible.",
        "- Ne pas synchroniser ni publier de contenu personnel sans action explicite.",
    });
}

std::string vault_journal_note(const inspection::MachineScan& scan, const std::optional<std::string>& memory) {
    // A view into the caller's string, which outlives this call; `body` then makes its own copy.
    // The trimming applies to this note only, while MEMORY.md receives the same text untrimmed.
    const std::string_view trimmed = memory ? core::trim_unicode_white_space(*memory) : std::string_view();
    const std::string body = trimmed.empty() ? std::string("Aucun journal RecallSmith exporte.") : std::string(trimmed);
    return join_note_lines({
        "---",
        "type: journal_helmora",
        "machine: " + front_matter_machine(scan.name),
        "runtime: korvanta-local-helmora",
        "---",
        "",
        "# Journal helmora - " + scan.name,
        "",
        "Ce fichier regroupe les preuves utiles du helmora : rapport machine, Comparaison locale, LineCrafter, "
        "dialogues "
        "sauvegardes, benchmarks et prochaines actions.",
        "",
        "## Regles d'usage",
        "",
        "- Garder les mesures locales avec leur modèle et leur machine.",
        "- Ne pas transformer une estimation en preuve.",
        "- Sauvegarder uniquement les conversations utiles.",
        "- Utiliser [[HERMES]] pour relire, résumer et transformer ce journal en décisions.",
        "",
        body,
    });
}

// Chooses between two complete notes with different titles: the saved text, trimmed, under a line
// on its origin, or a hint on how to save a first answer.
std::string vault_dialogues_note(const std::optional<std::string>& memory_markdown) {
    const std::string_view trimmed =
        memory_markdown ? core::trim_unicode_white_space(*memory_markdown) : std::string_view();
    if (!trimmed.empty()) {
        return join_note_lines({"# Dialogues locaux sauvegardes", "",
                                "Ces notes proviennent du bouton `Sauver memoire` dans Korvanta Vovaz Helmora.", "",
                                std::string(trimmed)});
    }
    return join_note_lines({"# Dialogues locaux", "", "Aucune reponse locale n'a encore ete sauvegardee depuis l'app.",
                            "", "Utilise le bouton `Sauver memoire` apres une reponse utile."});
}

}  // namespace korvanta::measurements
