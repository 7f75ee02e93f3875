/*
 * Works out whether one catalogue model can be installed into the checkpoints folder of ComfyUI
 * Desktop, and reports the answer as a status with French texts. The plan reads the Desktop config
 * for the models folder, derives the final and partial names, inspects both, then compares free
 * space with what is left to fetch. Expected obstacles, such as a missing config or a full disk,
 * come back as a plan with its own status, while failures of the inspection itself come back as an
 * error string. The destination check is shared by the plan and by the preparation step, which is
 * the only code here that creates a folder.
 */
#include "image/model_install_plan.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_records.hpp"
#include "core/small_file.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "image/hash_worker.hpp"
#include "core/try.hpp"

namespace korvanta::image {

namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kConfigNotFoundTitle = "Configuration ComfyUI Desktop non détectée";
constexpr std::string_view kConfigInvalidTitle = "Configuration ComfyUI non exploitable";
constexpr std::string_view kFinalUninspectable = "Impossible d'inspecter le nom final du modèle.";

ConfigLookupFailure config_failure(std::string_view code, std::string_view title, std::string_view detail) {
    return {std::string(code), std::string(title), std::string(detail)};
}

// APPDATA is taken as it stands once it is non-empty. The two fallbacks must be absolute: a
// relative XDG_DATA_HOME is passed over and HOME is tried next, so HOME=/home/u gives
// /home/u/.local/share. With none usable the config lookup ends in "config_not_found".
std::optional<fs::path> roaming_root() {
    auto absolute_env = [](const char* name) -> std::optional<fs::path> {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') return std::nullopt;
        fs::path p(value);
        if (!p.is_absolute()) return std::nullopt;
        return p;
    };
    if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && *appdata != '\0') return fs::path(appdata);
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
    if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

// Compares whole components, so a folder named "a..b" passes while "/data/../x" does not.
bool has_dot_dot(const fs::path& p) {
    return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// Turns a backslash and three octal digits into one byte: `\040` gives 0*64 + 4*8 + 0 = 32, a
// space. A backslash without three octal digits after it is kept literally.
std::string octal_unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three more characters must remain after the backslash; otherwise the substring would be
        // shorter than the three digits indexed below.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The root counts as a component, so "/" has depth 1 and "/mnt/data" depth 3.
std::size_t component_count(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

// Matching by component rather than by text keeps "/mnt/a" from claiming "/mnt/ab/file", while "/"
// is a prefix of each absolute path.
bool is_component_prefix(const fs::path& prefix, const fs::path& path) {
    auto a = prefix.begin();
    auto b = path.begin();
    for (; a != prefix.end(); ++a, ++b) {
        if (a->empty()) continue;  // a trailing separator
        if (b == path.end() || *a != *b) return false;
    }
    return true;
}

ordered_json storage_json(const PlanStorage& s) {
    ordered_json out;
    out["available_bytes"] = core::write_optional_u64(s.available_bytes);
    out["model_size_bytes"] = s.model_size_bytes;
    out["bytes_to_download"] = s.bytes_to_download;
    out["reserve_bytes"] = s.reserve_bytes;
    out["required_bytes"] = s.required_bytes;
    out["sufficient"] = s.sufficient;
    return out;
}

// The views point at string literals, which live for the whole program, so the rows can be
// constexpr and be copied into a plan at any time.
struct StatusRow {
    std::string_view status, headline, summary, action_label;
};

constexpr StatusRow kInstalled{"installed_verified", "Modèle déjà installé et vérifié",
                               "Le fichier final correspond exactement à la taille et au SHA-256 du catalogue.",
                               "Déjà installé"};
constexpr StatusRow kExistingConflict{"existing_conflict", "Fichier existant différent",
                                      "Korvanta refuse de remplacer un fichier portant déjà ce nom.",
                                      "Installation bloquée"};
constexpr StatusRow kPartialConflict{
    "partial_conflict", "Fichier partiel incohérent",
    "Le temporaire géré par Korvanta dépasse la taille officielle et ne sera pas repris.", "Reprise bloquée"};
constexpr StatusRow kStorageUnknown{"storage_unknown", "Espace disque non confirmé",
                                    "Korvanta ne peut pas garantir la place nécessaire sur le volume ComfyUI.",
                                    "Installation bloquée"};
constexpr StatusRow kStorageInsufficient{"storage_insufficient", "Espace disque insuffisant",
                                         "Libérez de l'espace sur le volume des modèles ComfyUI avant de continuer.",
                                         "Installation bloquée"};
constexpr StatusRow kReadyToResume{"ready_to_resume", "Reprise vérifiée disponible",
                                   "Le fichier partiel géré par Korvanta peut reprendre depuis son dernier octet.",
                                   "Reprendre et vérifier"};
constexpr StatusRow kReady{"ready", "Modèle prêt à télécharger",
                           "La destination, l'espace disque et la source épinglée ont été vérifiés.",
                           "Télécharger et vérifier"};

// Sets the four texts only. Whether the action is enabled is decided separately in
// plan_comfyui_model_install, so a new row needs that condition checked too.
void apply(ModelInstallPlan& plan, const StatusRow& row) {
    plan.status = row.status;
    plan.headline = row.headline;
    plan.summary = row.summary;
    plan.action_label = row.action_label;
}

// The final name, read without following links.
std::expected<PlanExisting, std::string> inspect_final(const fs::path& final_file, const CatalogModel& model) {
    PlanExisting existing;
    struct stat st {};
    if (::lstat(final_file.c_str(), &st) != 0) {
        // Only a missing entry counts as "absent". Any other lstat error, such as a denied folder,
        // fails the whole plan, since the name cannot be shown to be free.
        if (errno != ENOENT) return std::unexpected(std::string(kFinalUninspectable));
        existing.status = "absent";
        return existing;
    }
    existing.detected = true;
    existing.size_bytes = static_cast<std::uint64_t>(st.st_size);
    // "conflict" is the starting assumption; only a matching digest lifts it to "verified". A
    // link, a folder, a wrong size or a failed hash therefore all block the install.
    existing.status = "conflict";
    if (!S_ISREG(st.st_mode)) return existing;
    existing.size_matches = *existing.size_bytes == model.size_bytes;
    // The size test comes first because hashing reads the whole file, which is wasted on one whose
    // length already differs.
    if (existing.size_matches) {
        auto digest = sha256_file_hex(final_file);
        existing.sha256_verified = digest && *digest == model.sha256;
        if (existing.sha256_verified) existing.status = "verified";
    }
    return existing;
}

}  // namespace

// Each failure carries a code, a title and a detail, which the plan copies into its status,
// headline and summary. On success the returned "models" folder has not been checked for
// existence; that is left to the later steps.
std::expected<fs::path, ConfigLookupFailure> read_comfyui_desktop_config() {
    const auto root = roaming_root();
    if (!root)
        return std::unexpected(config_failure("config_not_found", kConfigNotFoundTitle,
                                              "Le profil Windows ne publie pas son dossier de configuration."));
    const fs::path file = *root / "ComfyUI" / "config.json";
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::unexpected(config_failure(
            "config_not_found", kConfigNotFoundTitle,
            "Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles."));
    // The size is tested before any read, so an oversized file is refused without being loaded. A
    // file of exactly kConfigMaxBytes is still accepted.
    if (S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kConfigMaxBytes)
        return std::unexpected(config_failure("config_invalid", kConfigInvalidTitle,
                                              "Le fichier de configuration local ne respecte pas le format borné attendu."));
    const auto read = core::read_small_file(file, kConfigMaxBytes + 1);
    if (!read)
        return std::unexpected(config_failure("config_unreadable", "Configuration ComfyUI inaccessible",
                                              "Vovaz Helmora ne peut pas lire la configuration Desktop locale."));
    const std::string& text = *read;
    std::optional<nlohmann::json> doc;
    // Bytes that are not strict UTF-8 leave `doc` empty and are reported just like malformed JSON.
    if (core::is_strict_utf8(text)) {
        if (auto parsed = core::parse_json_value(text)) doc = std::move(*parsed);
    }
    if (!doc)
        return std::unexpected(config_failure("config_invalid", kConfigInvalidTitle,
                                              "Le fichier local n'est pas un document JSON valide."));
    const nlohmann::json* base = nullptr;
    if (doc->is_object()) {
        // "base_path" is consulted only when "basePath" is absent. A "basePath" that is present
        // but not a string still wins and leads to "base_path_missing".
        if (auto it = doc->find("basePath"); it != doc->end()) {
            base = &*it;
        } else if (auto alt = doc->find("base_path"); alt != doc->end()) {
            base = &*alt;
        }
    }
    std::string_view trimmed;
    // `trimmed` is a view into the string held by `doc`, so `doc` must stay alive and unchanged
    // until `base_path` is built from it. A value made only of white space counts as missing.
    if (base != nullptr && base->is_string()) trimmed = core::trim_unicode_white_space(base->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::unexpected(config_failure("base_path_missing", "Dossier de modèles ComfyUI non configuré",
                                              "Ouvrez ComfyUI Desktop et terminez son initialisation avant de continuer."));
    const fs::path base_path{std::string(trimmed)};
    // The test runs on the path as written, before any normalisation, because normalising would
    // remove the ".." components it looks for.
    if (!base_path.is_absolute() || has_dot_dot(base_path))
        return std::unexpected(config_failure("base_path_invalid", "Dossier de modèles ComfyUI refusé",
                                              "La configuration doit désigner un dossier local absolu sans remontée de chemin."));
    return base_path / "models";
}

// Both names share one folder: "m.safetensors" gives "checkpoints/m.safetensors" and
// "checkpoints/.m.safetensors.korvanta.part". Changing the partial pattern would make partial
// files already on disk invisible to the plan.
ModelPaths model_paths(const fs::path& models_folder, std::string_view filename) {
    ModelPaths paths;
    paths.checkpoints = models_folder / "checkpoints";
    paths.final_file = paths.checkpoints / std::string(filename);
    paths.partial_file = paths.checkpoints / ("." + std::string(filename) + ".korvanta.part");
    return paths;
}

// The second space-separated field of a line is its mount point. The line "/dev/sda1
// /mnt/my\040disk ext4 rw 0 0" yields "/mnt/my disk".
std::vector<fs::path> parse_mount_points(std::string_view table) {
    std::vector<fs::path> out;
    for (std::string_view line : core::split_lines(table)) {
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        while (start < line.size()) {
            const auto end = line.find(' ', start);
            const auto stop = end == std::string_view::npos ? line.size() : end;
            // Runs of spaces produce no empty fields, which would otherwise shift the mount point
            // away from index 1.
            if (stop > start) fields.push_back(line.substr(start, stop - start));
            start = stop + 1;
        }
        // Decoding comes after the split, since a decoded space would cut the mount point in two.
        // Lines with fewer than two fields, or whose second field does not start with a slash, are
        // dropped.
        if (fields.size() >= 2 && fields[1].starts_with('/')) out.emplace_back(octal_unescaped(fields[1]));
    }
    return out;
}

// For "/mnt/data/models" with mounts "/" and "/mnt/data", the depths are 1 and 3, so index 1 is
// returned. The index refers to the caller's vector.
std::optional<std::size_t> volume_for_path(const fs::path& path, const std::vector<fs::path>& mount_points) {
    std::optional<std::size_t> best;
    std::size_t best_depth = 0;
    for (std::size_t i = 0; i < mount_points.size(); ++i) {
        if (!is_component_prefix(mount_points[i], path)) continue;
        const std::size_t depth = component_count(mount_points[i]);
        // Using >= lets the later of two equal mount points win: a filesystem mounted over another
        // at the same place hides the earlier one.
        if (!best || depth >= best_depth) {
            best = i;
            best_depth = depth;
        }
    }
    return best;
}

// The folder may not exist yet, so the search climbs to the nearest ancestor that stat can read
// and measures the volume holding it.
std::optional<std::uint64_t> available_bytes_for(const fs::path& folder, const fs::path& mount_table) {
    fs::path current = folder.lexically_normal();
    struct stat st {};
    while (::stat(current.c_str(), &st) != 0) {
        const fs::path parent = current.parent_path();
        // Stops a relative path that has run out of parents, and the root, whose parent is itself;
        // without this the loop would not end.
        if (parent.empty() || parent == current) return std::nullopt;
        current = parent;
    }
    auto table = core::read_small_file(mount_table, 4 * 1024 * 1024);
    if (!table) return std::nullopt;
    const std::vector<fs::path> mounts = parse_mount_points(*table);
    const auto index = volume_for_path(current, mounts);
    if (!index) return std::nullopt;
    struct statvfs vfs {};
    if (::statvfs(mounts[*index].c_str(), &vfs) != 0) return std::nullopt;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is reported as zero.
    // f_bavail is what an unprivileged process may use, so it can be lower than the total free
    // space.
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // The product is formed in 128 bits because two 64-bit factors can overflow; a result too
    // large for the return type is capped at its maximum.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * unit;
    return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(bytes);
}

// A 6 GiB model with 2 GiB already in the partial file leaves 4 GiB to fetch and, with the 2 GiB
// reserve, requires 6 GiB.
PlanStorage plan_storage(std::uint64_t model_size, std::uint64_t partial_bytes, std::optional<std::uint64_t> available) {
    PlanStorage s;
    s.available_bytes = available;
    s.model_size_bytes = model_size;
    // The min keeps the unsigned subtraction from wrapping when the partial file is larger than
    // the model; the result is then 0.
    s.bytes_to_download = model_size - std::min(model_size, partial_bytes);
    // With nothing left to fetch, required_bytes stays 0 and the reserve is not asked for.
    // Otherwise the sum is capped at the 64-bit maximum instead of wrapping to a small number that
    // would look affordable.
    if (partial_bytes < model_size) {
        s.required_bytes = s.bytes_to_download > std::numeric_limits<std::uint64_t>::max() - kStorageReserveBytes
                               ? std::numeric_limits<std::uint64_t>::max()
                               : s.bytes_to_download + kStorageReserveBytes;
    }
    // Unknown free space is never sufficient, even when required_bytes is 0.
    s.sufficient = available.has_value() && *available >= s.required_bytes;
    return s;
}

// The ordered JSON type keeps the keys in insertion order, so moving a line here changes the
// written output. `plan.paths` is deliberately not among the keys.
nlohmann::ordered_json to_json(const ModelInstallPlan& plan) {
    ordered_json out;
    out["schema_version"] = kInstallPlanSchema;
    out["catalog_version"] = kCatalogVersion;
    out["status"] = plan.status;
    out["headline"] = plan.headline;
    out["summary"] = plan.summary;
    out["action_available"] = plan.action_available;
    out["action_label"] = plan.action_label;
    ordered_json model;
    model["id"] = plan.model.id;
    model["label"] = plan.model.label;
    model["filename"] = plan.model.filename;
    model["size_bytes"] = plan.model.size_bytes;
    model["sha256"] = plan.model.sha256;
    model["license_id"] = plan.model.license_id;
    model["publisher"] = plan.model.publisher;
    model["revision"] = plan.model.revision;
    out["model"] = std::move(model);
    ordered_json destination;
    destination["category"] = "checkpoints";
    destination["store_detected"] = plan.store_detected;
    destination["absolute_path_exposed"] = false;
    out["destination"] = std::move(destination);
    out["storage"] = storage_json(plan.storage);
    ordered_json existing;
    existing["status"] = plan.existing.status;
    existing["detected"] = plan.existing.detected;
    existing["size_bytes"] = core::write_optional_u64(plan.existing.size_bytes);
    existing["size_matches"] = plan.existing.size_matches;
    existing["sha256_verified"] = plan.existing.sha256_verified;
    out["existing"] = std::move(existing);
    ordered_json partial;
    partial["detected"] = plan.partial.detected;
    partial["bytes"] = plan.partial.bytes;
    partial["resumable"] = plan.partial.resumable;
    partial["managed_by_korvanta"] = true;
    out["partial"] = std::move(partial);
    // These values are constants, not results computed from the plan. A change in how downloads
    // behave must be mirrored here by hand.
    ordered_json boundaries;
    boundaries["source_fixed_by_catalog"] = true;
    boundaries["https_only"] = true;
    boundaries["trusted_redirect_hosts_only"] = true;
    boundaries["credentials_sent"] = false;
    boundaries["proxy_used"] = false;
    boundaries["temporary_file_used"] = true;
    boundaries["final_name_created_before_hash"] = false;
    boundaries["existing_file_overwritten"] = false;
    boundaries["response_body_persisted"] = false;
    boundaries["absolute_path_exposed"] = false;
    out["boundaries"] = std::move(boundaries);
    out["warnings"] = plan.warnings;
    return out;
}

// The order of the checks decides what the caller sees: a failed catalogue lookup is an error, a
// config problem is a plan, and later inspection failures are errors again.
std::expected<ModelInstallPlan, std::string> plan_comfyui_model_install(std::string_view model_id,
                                                                        const ModelLibrarySettings& settings) {
    auto model = KVH_TRY(find_catalog_model(model_id, settings.models));
    ModelInstallPlan plan;
    plan.model = std::move(model);
    const std::uint64_t size = plan.model.size_bytes;

    auto models_folder = read_comfyui_desktop_config();
    // This early plan keeps the defaults for the rest: no action available, store not detected, no
    // warnings and no paths. Storage is still filled in so the sizes can be shown, with free space
    // unknown and therefore not sufficient.
    if (!models_folder) {
        plan.status = models_folder.error().code;
        plan.headline = models_folder.error().title;
        plan.summary = models_folder.error().detail;
        plan.action_label = "Installation indisponible";
        plan.storage = plan_storage(size, 0, std::nullopt);
        plan.existing.status = "unknown";
        return plan;
    }
    ModelPaths paths = model_paths(*models_folder, plan.model.filename);

    auto existing = KVH_TRY(inspect_final(paths.final_file, plan.model));
    plan.existing = std::move(existing);
    // What the download would refuse, refused here in its words.
    if (auto refused = checkpoint_destination_refusal(paths.final_file)) return std::unexpected(refused->message);

    // The partial file is inspected only after the folders above it have passed the refusal check.
    auto partial = inspect_partial_model_file(paths.partial_file);
    if (!partial) return std::unexpected(partial.error().message);
    const std::uint64_t p = partial->value_or(0);
    // An empty partial file is treated like none at all. One of exactly the model's size still
    // counts as resumable, with no bytes left to fetch; one byte more and it is a conflict.
    plan.partial = {.detected = p > 0, .bytes = p, .resumable = p >= 1 && p <= size};

    plan.storage = plan_storage(size, p, available_bytes_for(paths.checkpoints, settings.mount_table));

    // The first match wins. The final file outranks the partial one, and both outrank storage, so
    // a verified model reads as installed even on a full disk. Unknown space must be tested before
    // insufficient space, because `sufficient` is false in both cases.
    if (plan.existing.status == "verified") {
        apply(plan, kInstalled);
    } else if (plan.existing.status == "conflict") {
        apply(plan, kExistingConflict);
    } else if (p > size) {
        apply(plan, kPartialConflict);
    } else if (!plan.storage.available_bytes) {
        apply(plan, kStorageUnknown);
    } else if (!plan.storage.sufficient) {
        apply(plan, kStorageInsufficient);
    } else if (p > 0) {
        apply(plan, kReadyToResume);
    } else {
        apply(plan, kReady);
    }
    // True exactly for the two statuses "ready" and "ready_to_resume"; keep this condition in step
    // with the chain above.
    plan.action_available = plan.existing.status == "absent" && p <= size && plan.storage.sufficient;
    plan.store_detected = true;
    plan.warnings = {"Le modèle occupe plusieurs Go et son téléchargement peut durer longtemps.",
                     "La licence du modèle reste distincte de celle de Vovaz Helmora.",
                     "Une estimation VRAM ne garantit ni vitesse, ni qualité, ni compatibilité avec tous les workflows."};
    // Moved last, after the final use of `paths` in this function.
    plan.paths = std::move(paths);
    return plan;
}

// Looks at the two folder levels directly above the file and reports the first problem found, the
// models folder before the checkpoints folder.
std::optional<ModelDownloadFailure> checkpoint_destination_refusal(const fs::path& final_file) {
    const fs::path checkpoints = final_file.parent_path();
    if (checkpoints.empty() || checkpoints == final_file) return download_failure("destination_invalid");
    const fs::path models = checkpoints.parent_path();
    struct stat st {};
    // A failed lstat gives no refusal, which lets a folder that does not exist yet through. The
    // comparison with `checkpoints` skips this step at the root, whose parent is itself.
    if (!models.empty() && models != checkpoints && ::lstat(models.c_str(), &st) == 0 &&
        (!S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        return ModelDownloadFailure{"destination_symlink_refused",
                                    "Le dossier des modèles ComfyUI est un lien ou n'est pas un dossier.", false};
    // lstat describes a link itself rather than its target, so a link to a folder also fails
    // S_ISDIR and is refused here.
    if (::lstat(checkpoints.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return ModelDownloadFailure{"destination_symlink_refused",
                                    "La catégorie checkpoints est un lien ou n'est pas un dossier.", false};
    return std::nullopt;
}

// The refusal check must come before the creation, so that folders are not created through a
// linked models folder.
std::expected<void, ModelDownloadFailure> prepare_checkpoint_destination(const fs::path& final_file) {
    if (auto refused = checkpoint_destination_refusal(final_file)) return std::unexpected(std::move(*refused));
    const fs::path checkpoints = final_file.parent_path();
    // An entry found here has just passed the check as a folder, so there is nothing to create.
    if (entry_exists(checkpoints)) return {};
    std::error_code ec;
    // Creates missing parents too, including the models folder. The error_code overload reports
    // failure through `ec` instead of throwing a filesystem error.
    fs::create_directories(checkpoints, ec);
    if (ec) return std::unexpected(download_failure("destination_create_failed"));
    return {};
}

std::expected<ModelInstallPlan, std::string> prepare_comfyui_model_install(const ImageModelRequest& request,
                                                                           const ModelLibrarySettings& settings) {
    // The lambda captures `request` and `settings` by reference, which relies on block_on not
    // returning before the plan is finished. An error gains the prefix, while a plan with a
    // blocking status passes through as a success.
    return KVH_TRY_PREFIXED("Préflight modèle IA Image interrompu : ", core::TaskRuntime::instance().block_on([&] {
        return plan_comfyui_model_install(request.model_id, settings);
    }));
}

}  // namespace korvanta::image
