/*
 * Turns a machine scan, compatibility data, a benchmark and saved dialogues into Markdown notes,
 * publishes them as one folder, and opens such folders on request. export_obsidian_vault takes the
 * picked parent to write_obsidian_vault, which has build_vault_notes fill a hidden temporary
 * folder and renames it once every note is placed. The slug, the temporary name and the sweep of
 * leftovers share one naming scheme, so a change to one must reach the others. A successful export
 * enters a mutex-guarded list, which lets open_obsidian_vault accept a vault lying outside the
 * application's own folder.
 */
#include "measurements/vault_export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/app_paths.hpp"
#include "core/atomic_file.hpp"
#include "core/external_links.hpp"
#include "core/folder.hpp"
#include "core/folder_write.hpp"
#include "core/french_figures.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/random_token.hpp"
#include "core/scope_exit.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "measurements/machine_report.hpp"
#include "measurements/memory_file.hpp"
#include "measurements/model_sheets.hpp"
#include "measurements/vault_notes.hpp"
#include "platform/process.hpp"
#include "core/try.hpp"

namespace korvanta::measurements {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kVaultCreateFailed = "Impossible de creer le vault Obsidian: ";
// Joins the final vault name to the random suffix. make_vault_temp writes it and
// is_vault_temp_name looks for it, and its length counts in the name limit that
// write_obsidian_vault checks.
constexpr std::string_view kTempMark = ".tmp-";

// ".<slug>-<ms>.tmp-XXXXXX": the hidden folder an export writes into.
bool is_vault_temp_name(std::string_view name) {
    // The shortest match is 15 characters: the dot, three for a one-letter slug, a dash and one
    // digit, five for the mark and six for the suffix, as in ".a-1.tmp-abcdef". The size test also
    // keeps the fixed-length cuts below within the name.
    if (!name.starts_with('.') || name.size() < 1 + 3 + kTempMark.size() + 6) return false;
    std::string_view suffix = name.substr(name.size() - 6);
    // The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can
    // be.
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return false;
    name.remove_prefix(1);
    name.remove_suffix(6);
    if (!name.ends_with(kTempMark)) return false;
    name.remove_suffix(kTempMark.size());
    // The slug may hold dashes itself, so the last dash is the one before the milliseconds:
    // "mon-pc-1700" splits into "mon-pc" and "1700". Both halves must be non-empty.
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
    const std::string_view slug = name.substr(0, dash), ms = name.substr(dash + 1);
    return std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::all_of(slug.begin(), slug.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// A name the export makes, between guillemets and cut as every echo: it
// carries the machine's name.
std::string echoed_name(std::string_view name) { return "« " + core::echoed_text(name) + " »"; }

// Removes the temporary vault `name` of `parent`, open as `temp_fd`: its
// entries that are not folders, then the folder, all through descriptors.
// A folder inside (no export makes one) keeps it in place.
void remove_vault_temp(const core::OpenFolder& parent, const std::string& name, int temp_fd) {
    // The entries go first because AT_REMOVEDIR succeeds only on an empty folder. Flag 0 makes
    // unlinkat refuse a folder, and a link is removed itself, not its target.
    if (auto entries = core::list_folder(temp_fd)) {
        for (const core::FolderEntry& entry : *entries) ::unlinkat(temp_fd, entry.name.c_str(), 0);
    }
    ::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR);
}

// Removes the temporary folders that interrupted exports left in `folder`:
// our naming, a real folder, settled, and not locked by an export at work.
void remove_stale_vault_temps(const core::OpenFolder& folder) {
    auto entries = core::list_folder(folder.fd());
    if (!entries) return;
    // Cut-off for the age test: a folder modified after this instant is left alone. The age also
    // covers the short gap in which a running export has made its folder but not yet locked it.
    const auto settled = std::chrono::system_clock::now() - core::kStaleTempAge;
    for (const core::FolderEntry& entry : *entries) {
        if (!is_vault_temp_name(entry.name) || !S_ISDIR(entry.status.st_mode)) continue;
        const struct timespec& mtime = entry.status.st_mtim;
        const auto written_at =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(mtime.tv_sec) + std::chrono::nanoseconds(mtime.tv_nsec)));
        if (written_at > settled) continue;
        auto temp = core::open_child_folder(folder, entry.name, core::FolderMode::existing);
        // LOCK_NB makes flock fail at once instead of waiting when another open descriptor holds
        // the lock, so a busy export is skipped and does not stall this one.
        if (temp && ::flock(temp->fd(), LOCK_EX | LOCK_NB) == 0) remove_vault_temp(folder, entry.name, temp->fd());
    }
}

// The temporary vault of `name`, made new in `parent` (owner only, as the
// vault stays) and open; its own name beside it.
struct VaultTemp {
    std::string name;
    core::OpenFolder folder;
};

// Only a name collision is worth another draw; any other error is returned at once. With eight
// attempts, numbered 0 to 7, a collision on number 7 gives up with that error's message.
std::expected<VaultTemp, std::string> make_vault_temp(const core::OpenFolder& parent, const std::string& name) {
    constexpr int kAttempts = 8;
    for (int attempt = 0;; ++attempt) {
        // Three random bytes: the six letters and digits the sweep knows.
        std::string temp = "." + name + std::string(kTempMark) + core::random_hex(3);
        auto made = core::make_new_child_folder(parent, temp, 0700);
        if (made) return VaultTemp{std::move(temp), std::move(*made)};
        if (!made.error().exists || attempt + 1 >= kAttempts) return std::unexpected(std::move(made.error().message));
    }
}

// The vaults this process exported (canonical paths): they may be opened.
std::mutex exported_vaults_mutex;
// Read and written only under exported_vaults_mutex. It lives in memory, so the list starts empty
// with each process.
std::vector<fs::path> exported_vaults;

void remember_exported_vault(const fs::path& vault) {
    std::error_code ec;
    fs::path canonical = fs::canonical(vault, ec);
    // A path that cannot be resolved is dropped without an error: the export itself still counts
    // as done, but this list will not vouch for the vault.
    if (ec) return;
    std::lock_guard lock(exported_vaults_mutex);
    exported_vaults.push_back(std::move(canonical));
}

// Whether `path` is `folder` or lies inside it, component by component.
bool vault_path_within(const fs::path& path, const fs::path& folder) {
    // Comparing whole components keeps "/a/bc" out of "/a/b", which a plain text prefix would let
    // in. The test is purely lexical and does not resolve ".." or links, so callers pass canonical
    // paths on both sides.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Creates one note in the temporary vault of `parent`: a new regular file
// (never through a link), written whole, placed only while the temporary
// folder is in its place, and so `parent` too (a folder has one parent).
std::expected<void, std::string> write_new_note(const core::OpenFolder& parent, const VaultTemp& temp,
                                                const std::string& name, std::string_view text) {
    auto placed = core::place_new_file_in(temp.folder, name, text, 0644);
    if (placed) return {};
    // The temporary folder is hidden: the person knows the folder it lies in.
    if (placed.error().moved)
        return std::unexpected(std::string(kVaultCreateFailed).append(core::folder_moved_text(parent.path())));
    return std::unexpected("Impossible d'ecrire " + name + ": " + placed.error().message);
}

// Places the notes one by one and stops at the first failure, leaving the caller's guard to remove
// what was already written. The file names are also the targets of the [[...]] links in
// vault_index_note and vault_manifest_note, so a rename here must be made there too.
std::expected<void, std::string> build_vault_notes(const core::OpenFolder& parent, const VaultTemp& temp,
                                                   const VaultInputs& in, std::vector<std::string>& files) {
    const json root = compatibility_root(in.compatibility);
    auto write = [&](const char* name, const std::string& text) -> std::expected<void, std::string> {
        KVH_TRY(write_new_note(parent, temp, name, text));
        // Reached only once the note is in place, so `files` lists written notes, in writing
        // order.
        files.emplace_back(name);
        return {};
    };
    std::expected<void, std::string> step;
    if (!(step = write("00-Machine.md", vault_machine_note(in.scan)))) return step;
    if (!(step = write("01-Modeles-compatibles.md", vault_compatible_models_note(in.scan, root)))) return step;
    if (!(step = write("02-Modeles-installes.md", vault_installed_models_note(in.scan)))) return step;
    if (!(step = write("03-Benchmarks.md", vault_benchmark_note(in.benchmark)))) return step;
    if (!(step = write("04-Achats-guides.md", vault_upgrades_note(root)))) return step;
    // Takes the saved dialogues as they came in, not the generated fallback below, so this note
    // can say that nothing was saved while MEMORY.md still has content.
    if (!(step = write("05-Dialogues-locaux.md", vault_dialogues_note(in.memory_markdown)))) return step;
    if (!(step = write("06-Dossier-configuration.md", configuration_folder_note(root, in.scan)))) return step;
    if (!(step = write("07-Rapport-partageable.md", machine_report_note(in.scan, root, in.benchmark)))) return step;
    if (!(step = write("08-Fiches-modeles.md", model_sheets_note(in.scan, root)))) return step;
    if (!(step = write("09-Catalogues-Korvanta.md", catalogues_note(root)))) return step;
    // Memory made only of white space counts as absent, and a generated text replaces it. The same
    // string then feeds both the journal and MEMORY.md, which keeps the two in agreement.
    const bool page_memory = in.memory_markdown && !core::trim_unicode_white_space(*in.memory_markdown).empty();
    const std::string memory = page_memory ? *in.memory_markdown : generate_recallsmith(in.scan, in.compatibility);
    if (!(step = write("10-Journal-helmora.md", vault_journal_note(in.scan, memory)))) return step;
    if (!(step = write("INDEX.md", vault_index_note(in.scan)))) return step;
    if (!(step = write("MANIFESTE.md", vault_manifest_note(in.scan.name)))) return step;
    if (!(step = write("MEMORY.md", memory))) return step;
    return write("HERMES.md", hermes_note(in.scan, root));
}

// Has three outcomes: an error when there is no window or the dialog fails, an empty optional when
// no folder was chosen, and otherwise the path. A caller already on the dialog service's own
// thread runs the picker directly; any other thread blocks on a task that runs it.
std::expected<std::optional<fs::path>, std::string> ask_vault_folder(core::AppHandle& app) {
    if (!app.has_main_window()) return std::unexpected(std::string(core::kNativeWindowUnavailable));
    core::DialogService& dialogs = app.dialogs();
    constexpr std::string_view title = "Dossier du vault Obsidian";
    if (dialogs.owns_calling_thread()) return dialogs.pick_folder(title);
    return KVH_TRY_PREFIXED(
        "Dialogue système Korvanta interrompu : ",
        core::TaskRuntime::instance().block_on([&dialogs, title] { return dialogs.pick_folder(title); }));
}

}  // namespace

// ordered_json keeps insertion order, so "path" comes out before "files".
ordered_json to_json(const ObsidianVaultExport& exported) {
    ordered_json out = ordered_json::object();
    out["path"] = exported.path;
    out["files"] = exported.files;
    return out;
}

std::string vault_machine_note(const inspection::MachineScan& scan) {
    std::string vram = "non confirmee";
    if (scan.unified_memory) {
        vram = "non applicable (memoire unifiee)";
    } else if (scan.vram_gb) {
        vram = core::french_integer(*scan.vram_gb) + " Go";
    }
    // With unified memory the models share the RAM, so that figure is the usable one: a unified
    // machine with 32 GB shows VRAM as not applicable and 32 Go usable. Otherwise the VRAM is
    // used, and an unknown value reads "non confirmee", not zero.
    const std::optional<std::uint32_t> usable = scan.unified_memory ? scan.ram_gb : scan.vram_gb;
    std::string runtimes = "{}";
    // dump throws on text that is not valid UTF-8. The assignment then never happens, "{}" stays,
    // and the rest of the note is still written.
    try {
        runtimes = scan.runtimes.get().dump(2);
    } catch (const json::exception&) {
    }
    return join_note_lines({
        "# " + scan.name,
        "",
        "## Materiel",
        "",
        "- OS : " + scan.os_name.value_or("inconnu") + " " + scan.os_version.value_or(""),
        "- CPU : " + scan.cpu_name.value_or("inconnu") + " (" + core::french_integer(scan.cpu_cores.value_or(0)) + " coeurs)",
        "- RAM : " + core::french_integer(scan.ram_gb.value_or(0)) + " Go",
        "- GPU : " + scan.gpu_name.value_or("non detecte"),
        "- VRAM : " + vram,
        "- Memoire utilisable pour les modeles : " +
            (usable ? core::french_integer(*usable) + " Go" : std::string("non confirmee")),
        std::string("- Memoire unifiee : ") + (scan.unified_memory ? "oui" : "non"),
        "- Stockage libre : " + core::french_integer(scan.storage_free_gb.value_or(0)) + " Go",
        "",
        "## Runtimes",
        "",
        "```json\n" + runtimes + "\n```",
    });
}

std::string vault_compatible_models_note(const inspection::MachineScan& scan, const json& root) {
    std::vector<std::string> lines = {"# Modeles compatibles", ""};
    // Null when the member is missing. That case, a value that is not an array and an empty array
    // all end in the single fallback line.
    const json* list = core::json_member(root, "compatible");
    const std::string prefix = ollama_command_prefix(scan);
    bool any = false;
    if (list != nullptr && list->is_array()) {
        // Caps the note at the first 30 entries, in the order the data gives them.
        for (std::size_t i = 0; i < list->size() && i < 30; ++i) {
            const json& model = (*list)[i];
            const std::string label = member_text(model, "label").value_or(member_text(model, "status").value_or(""));
            lines.push_back("- **" + member_text(model, "name").value_or("modele") + " " +
                            member_text(model, "params").value_or("") + "** - " + label);
            // The two leading spaces nest the command under its model's bullet. A model without an
            // Ollama name gets no command line.
            if (auto ollama = member_text(model, "ollama"); ollama && !ollama->empty()) {
                lines.push_back("  - `" + prefix + " run " + *ollama + "`");
            }
            any = true;
        }
    }
    if (!any) lines.emplace_back("- Aucun modele compatible exporte.");
    return join_note_lines(lines);
}

std::string vault_installed_models_note(const inspection::MachineScan& scan) {
    std::vector<std::string> lines = {"# Modeles installes", ""};
    for (const auto& model : scan.installed_models) {
        std::string line = "- " + model.model_name + " " + model.model_tag.value_or("") + " (" + model.runtime + ")";
        // An unknown size is left out, so it cannot be read as a size of zero.
        if (model.size_gb) line += " - " + core::french_figure(*model.size_gb) + " Go";
        lines.push_back(std::move(line));
    }
    if (scan.installed_models.empty()) lines.emplace_back("- Aucun modele Ollama detecte.");
    return join_note_lines(lines);
}

std::string vault_benchmark_note(const std::optional<json>& benchmark) {
    std::vector<std::string> lines = {"# Benchmarks", ""};
    // An absent benchmark and an explicit JSON null mean the same here: nothing was measured.
    if (!benchmark || benchmark->is_null()) {
        lines.emplace_back("- Aucun benchmark local exporte.");
        return join_note_lines(lines);
    }
    const json& b = *benchmark;
    lines.push_back("- Modele : " + member_text(b, "model").value_or("modele"));
    // A missing speed or duration is shown as 0, whereas the prompt and the preview below drop out
    // entirely when absent.
    lines.push_back("- Debit estime : " +
                    core::french_figure(member_number(b, "estimated_tokens_per_second").value_or(0)) + " tok/s");
    lines.push_back("- Temps : " + core::french_integer(core::uint_at(b, "/elapsed_ms").value_or(0)) + " ms");
    if (auto prompt = member_text(b, "prompt")) lines.push_back("- Prompt : " + *prompt);
    // The blank line separates the fence from the list above, and the fence keeps Markdown in the
    // model's output from being rendered.
    if (auto preview = member_text(b, "output_preview")) lines.insert(lines.end(), {"", "```text", *preview, "```"});
    return join_note_lines(lines);
}

std::string vault_upgrades_note(const json& root) {
    std::vector<std::string> lines = {"# Achats guides", ""};
    bool any = false;
    if (const json* upgrades = core::json_member(root, "upgrades");
        upgrades != nullptr && upgrades->is_array() && !upgrades->empty()) {
        lines.insert(lines.end(), {"## Upgrades prioritaires", ""});
        for (std::string& line : first_upgrade_lines(*upgrades)) lines.push_back(std::move(line));
        any = true;
        // Blank line before the next heading. That heading is written even when there are no
        // guides, and the fallback line then falls under it.
        lines.emplace_back();
    }
    lines.insert(lines.end(), {"## Guides Korvanta", ""});
    if (const json* guides = core::json_member(root, "buying_guides"); guides != nullptr && guides->is_array()) {
        for (std::size_t i = 0; i < guides->size() && i < 12; ++i) {
            const json& guide = (*guides)[i];
            // A guide without a url points to the "/materiel" page. Only a url starting with "/"
            // is completed with the site's origin and printed; a full address yields no link line.
            const std::string url = member_text(guide, "url").value_or("/materiel");
            lines.push_back("- **" + member_text(guide, "title").value_or("Guide Korvanta") +
                            "** : " + member_text(guide, "text").value_or(""));
            if (url.starts_with("/")) lines.push_back("  - " + std::string(core::kMakerSiteOrigin) + url);
            any = true;
        }
    }
    if (!any) lines.emplace_back("- Aucun achat guide exporte.");
    return join_note_lines(lines);
}

// Works in two passes: every character that is not an ASCII letter or digit becomes a dash, then
// the non-empty pieces are joined again. "Été PC 2" becomes "-t--pc-2", then "t-pc-2". The result
// has no slash, dot, doubled dash or outer dash, which suits a folder name and the pattern of
// is_vault_temp_name.
std::string vault_slug(std::string_view machine_name) {
    const std::string lower = core::unicode_lower(machine_name);
    std::string mapped;
    for (std::size_t i = 0; i < lower.size();) {
        const auto lead = static_cast<unsigned char>(lower[i]);
        std::size_t width = 1;
        // The lead byte gives the length of the UTF-8 sequence, so one accented letter yields one
        // dash and not one per byte. A width running past the end merely stops the loop.
        if (lead >= 0xF0) {
            width = 4;
        } else if (lead >= 0xE0) {
            width = 3;
        } else if (lead >= 0xC0) {
            width = 2;
        }
        const bool kept = lead < 0x80 && ((lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') ||
                                          (lead >= '0' && lead <= '9'));
        mapped += kept ? static_cast<char>(lead) : '-';
        i += width;
    }
    std::string slug;
    int pieces = 0;
    for (std::string_view piece : core::split_fields(mapped, '-')) {
        if (piece.empty()) continue;
        // Counts pieces, not characters: a single long word passes whole, which is why
        // write_obsidian_vault still checks the name's length.
        if (pieces == 8) break;
        if (!slug.empty()) slug += '-';
        slug += piece;
        ++pieces;
    }
    return slug.empty() ? std::string("machine-ia-locale") : slug;
}

std::expected<fs::path, std::string> obsidian_vaults_dir() {
    const fs::path dir = core::app_data_dir() / kVaultsFolderName;
    KVH_TRY_PREFIXED("Impossible de creer le dossier vaults: ", core::ensure_dir(dir));
    return dir;
}

std::expected<ObsidianVaultExport, std::string> write_obsidian_vault(const fs::path& parent, core::u128 export_ms,
                                                                     const VaultInputs& inputs) {
    // The temporary name adds 12 characters to this one: the dot, the five of the mark and the six
    // of the suffix. With a NAME_MAX of 255, a name of 243 characters passes and one of 244 is
    // refused before anything is created.
    const std::string name = vault_slug(inputs.scan.name) + "-" + std::to_string(core::to_json_u64(export_ms));
    const auto refused = [](std::string_view reason) {
        return std::unexpected(std::string(kVaultCreateFailed).append(reason));
    };
    // The temporary folder's name is the longest the export makes.
    if (1 + name.size() + kTempMark.size() + 6 > NAME_MAX)
        return refused(core::fault_text(echoed_name(name), ENAMETOOLONG));
    std::error_code ec;
    // Fixes a relative parent against the current directory before the folder is opened.
    const fs::path absolute = fs::absolute(parent, ec);
    if (ec) return refused(core::file_fault_text(parent, ec));
    auto opened = core::open_folder(absolute);
    if (!opened) return refused(opened.error());
    const core::OpenFolder& folder = *opened;
    // Early refusal that spares writing the notes for nothing. AT_SYMLINK_NOFOLLOW makes even a
    // dangling link count as taken. The name can still appear later, so the rename below has the
    // final say.
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return refused(core::fault_text(echoed_name(name), EEXIST));

    remove_stale_vault_temps(folder);
    auto made = make_vault_temp(folder, name);
    if (!made) return refused(made.error());
    VaultTemp& temp = *made;
    // Covers every early return from here on, including the one inside KVH_TRY. It refers to
    // `folder` and `temp`, both declared earlier and so still alive when it runs.
    core::ScopeExit discard([&] { remove_vault_temp(folder, temp.name, temp.folder.fd()); });
    // Held until the rename: tells another export's clean-up this one is at work.
    ::flock(temp.folder.fd(), LOCK_EX | LOCK_NB);
    ObsidianVaultExport out;
    // The last note's placing is the check of the folder before the rename.
    KVH_TRY(build_vault_notes(folder, temp, inputs, out.files));
    // Comes before the rename so that the notes' entries are flushed before the folder takes its
    // final name.
    core::sync_folder(temp.folder);
    // A name taken since the first check is reported in the same words as there; other failures
    // keep their own message.
    if (auto moved = core::rename_no_replace_in(folder, temp.name, folder, name); !moved) {
        return refused(moved.error().exists ? core::fault_text(echoed_name(name), EEXIST) : moved.error().message);
    }
    // Must follow the rename at once: the descriptor still refers to the same folder under its new
    // name, so a guard left active would delete the notes of the finished vault.
    discard.keep();
    core::sync_folder(folder);
    // Used only for the path reported back. If it cannot be resolved, the path as opened serves
    // instead, since the vault already exists and the export must not fail here.
    const fs::path shown = fs::weakly_canonical(folder.path(), ec);
    out.path = core::utf8_lossy(((ec ? folder.path() : shown) / name).string());
    return out;
}

std::expected<ObsidianVaultExport, std::string> export_obsidian_vault(core::AppHandle& app,
                                                                      inspection::MachineScan scan,
                                                                      std::optional<json> compatibility,
                                                                      std::optional<json> benchmark,
                                                                      std::optional<std::string> memory_markdown) {
    auto vaults = KVH_TRY(obsidian_vaults_dir());
    auto picked = KVH_TRY(ask_vault_folder(app));
    // No folder chosen is returned as an error with its own constant text, not as an empty
    // success.
    if (!picked) return std::unexpected(std::string(kVaultExportCancelled));
    const VaultInputs inputs{std::move(scan), std::move(compatibility), std::move(benchmark),
                             std::move(memory_markdown)};
    auto exported = write_obsidian_vault(*picked, core::now_ms(), inputs);
    // Only a completed export is remembered, which is what later lets open_obsidian_vault accept a
    // folder the person picked elsewhere.
    if (exported) remember_exported_vault(exported->path);
    return exported;
}

namespace {

// The element of `path` whose resolution fails with `ec`: the first one,
// from the root, that cannot be resolved so (resolving goes element by
// element, so every longer prefix fails too); the path when none.
fs::path element_at_fault(const fs::path& path, const std::error_code& ec) {
    // For "/a/b/c" this holds "/", "/a", "/a/b" and "/a/b/c". If "b" is a link that loops, the
    // first two resolve and the last two fail, so the search returns "/a/b".
    std::vector<fs::path> prefixes;
    fs::path prefix;
    for (const fs::path& part : path) prefixes.push_back(prefix /= part);
    // Counts only the very same error as a failure. If the disk changed meanwhile and no prefix
    // gives it any more, the whole path is returned.
    const auto fails = [&ec](const fs::path& at) {
        std::error_code resolved;
        (void)fs::canonical(at, resolved);
        return resolved == ec;
    };
    const auto first =
        std::partition_point(prefixes.begin(), prefixes.end(), [&fails](const fs::path& at) { return !fails(at); });
    return first == prefixes.end() ? path : *first;
}

// Why `path` cannot be resolved, in French: as the system says it for a
// missing or forbidden folder, else core's reason naming the element at
// fault.
std::string folder_error_text(const fs::path& path, const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
        ec == std::errc::invalid_argument) {
        return "Le chemin d'accès spécifié est introuvable.";
    }
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return "Accès refusé.";
    fs::path element = element_at_fault(path, ec);
    // A path ending in a separator has an empty last name: "/a/b/" is cut to "/a/b" so that the
    // message can name "b".
    if (element.filename().empty()) element = element.parent_path();
    return core::fault_text(echoed_name(element.filename().string()), ec.value()) + ".";
}

}  // namespace

std::expected<void, std::string> open_obsidian_vault(core::AppHandle&, const std::string& path) {
    auto vaults = KVH_TRY(obsidian_vaults_dir());
    std::error_code ec;
    // Both sides are resolved before they are compared, so ".." or a link inside the vaults folder
    // cannot make an outside path look as if it were within.
    const fs::path vaults_canonical = fs::canonical(vaults, ec);
    if (ec) return std::unexpected("Dossier vaults indisponible: " + folder_error_text(vaults, ec));
    // An empty path names no folder (the system refuses it as an argument).
    const fs::path wanted = path.empty() ? fs::path() : fs::canonical(fs::path(path), ec);
    if (ec || path.empty()) {
        return std::unexpected(
            "Vault introuvable: " +
            folder_error_text(path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    bool allowed = vault_path_within(wanted, vaults_canonical);
    {
        // The lock covers only the reading of the list and is released before the program is
        // started.
        std::lock_guard lock(exported_vaults_mutex);
        for (const fs::path& vault : exported_vaults) allowed = allowed || vault_path_within(wanted, vault);
    }
    if (!allowed) return std::unexpected(std::string("Ouverture refusee hors dossier Obsidian Korvanta."));
    platform::ProcessCommand command;
    command.program = "explorer";
    // Passes the resolved path and not the caller's text, so the folder that was checked is the
    // one handed over.
    command.args = {wanted.string()};
    KVH_TRY_PREFIXED("Impossible d'ouvrir le dossier: ", core::start_detached_program(command));
    return {};
}

}  // namespace korvanta::measurements
