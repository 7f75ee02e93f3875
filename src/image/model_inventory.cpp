/*
 * Lists the model files below the ComfyUI models folder and turns the listing into a report.
 * inspect_model_inventory gets the folder from the desktop configuration, walk_model_category
 * opens a category folder, and walk_open_folder recurses from there through descriptors, appending
 * to one items vector shared by the categories. The item cap and the truncated flag therefore
 * apply to the whole run, not to a single category. Category totals and catalogue matches are
 * computed afterwards from the sorted items, so they cover just what was listed. When the
 * configuration can't be read, the report carries that error's code and texts instead.
 */
#include "image/model_inventory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "image/model_install_plan.hpp"

namespace korvanta::image {

namespace {

// Lower case and without the dot, because model_extension compares them with a lower-cased suffix.
constexpr std::string_view kExtensions[] = {"safetensors", "ckpt", "pt", "pth", "bin"};
constexpr std::size_t kMaxNameBytes = 160;

// One directory entry copied out of readdir, whose buffer may be reused by the next call. System
// calls need raw, since the lossy text may no longer name the file on disk.
struct Entry {
    std::string raw;  // the name as the system gives it
    std::string key;  // lossy text, ASCII lower-cased
    unsigned char type;
};

// Scans bytes rather than code points. 0x80 to 0x9f also occur as continuation bytes of ordinary
// letters, so they count as controls only after 0xc2: "É" (c3 89) passes, U+0085 (c2 85) is
// refused.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // U+0080 to U+009F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

bool model_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".ckpt" is refused, while "a.b.PT"
    // yields "pt" and is accepted.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = core::ascii_lower(name.substr(dot + 1));
    return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

bool full(const std::vector<InventoryItem>& items) { return items.size() >= kInventoryMaxItems; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Subtracting from the maximum can't wrap, whereas testing a + b could. With a = max - 1 and b
    // = 3, a exceeds max - 3, so the result stays at max.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Lists the open folder `fd` (taken over) and walks it.
void walk_open_folder(int fd, std::string_view category, const std::string& prefix, int depth,
                      const std::vector<CatalogModel>& models, std::vector<InventoryItem>& items, bool& truncated) {
    struct stat st {};
    // Until fdopendir succeeds the descriptor still belongs to this function, so both early
    // returns close it by hand. Afterwards the DIR owns it and closedir releases it.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<Entry> entries;
    // The folder is read to its end before any entry is handled, so the sort, and not the order of
    // the disk, decides which entries come first under the cap.
    while (dirent* e = ::readdir(dir)) {
        std::string raw(e->d_name);
        entries.push_back({raw, core::ascii_lower(core::utf8_lossy(raw)), e->d_type});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // Borrowed from dir: it must not be closed separately, and it stays usable until closedir at
    // the end, after the recursive calls have returned.
    const int dfd = ::dirfd(dir);
    for (Entry& entry : entries) {
        // Tested before each entry, so a child walk that fills the list also stops its parents. It
        // breaks instead of returning so that closedir still runs.
        if (full(items)) {
            truncated = true;
            break;
        }
        unsigned char type = entry.type;
        struct stat est {};
        bool have_stat = false;
        // Some file systems don't report a type in readdir. The stat made here is kept in est and
        // reused for the size further down.
        if (type == DT_UNKNOWN) {
            if (::fstatat(dfd, entry.raw.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
            have_stat = true;
            type = S_ISLNK(est.st_mode) ? DT_LNK : S_ISDIR(est.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK) continue;
        const std::string text = core::utf8_lossy(entry.raw);
        // The trimmed text is what gets checked and reported; opening and stat calls keep using
        // entry.raw. The "." and ".." entries are dropped here too, without which the walk would
        // re-enter itself or its parent.
        const std::string name(core::trim_unicode_white_space(text));
        if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes || has_control(name) ||
            name.find_first_of("/\\") != std::string::npos)
            continue;
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (type == DT_DIR) {
            // With a maximum of 2, the category folder is depth 0, "a" is 1 and "a/b" is 2. A file
            // "a/b/x.ckpt" is listed, but "a/b/c" is not entered and marks the result as
            // truncated.
            if (depth + 1 > kInventoryMaxDepth) {
                truncated = true;
                continue;
            }
            // Opening relative to dfd with O_NOFOLLOW keeps the walk inside the tree even if the
            // entry was replaced by a link after it was listed. The child call takes over the new
            // descriptor.
            const int child = ::openat(dfd, entry.raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk_open_folder(child, category, relative, depth + 1, models, items, truncated);
            continue;
        }
        if (!model_extension(name)) continue;
        // Done after the extension test, so files that won't be listed cost no extra stat. A file
        // that vanished meanwhile is skipped without an error.
        if (!have_stat && ::fstatat(dfd, entry.raw.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The type from readdir may be out of date by now, so the fresh stat is checked again.
        if (S_ISLNK(est.st_mode) || S_ISDIR(est.st_mode)) continue;
        InventoryItem item{std::string(category), relative, static_cast<std::uint64_t>(est.st_size), std::nullopt};
        // The comparison uses the path relative to the category: a catalogue file "x.safetensors"
        // stored as "sub/x.safetensors" is listed but gets no catalogue id.
        if (category == "checkpoints")
            for (const CatalogModel& m : models)
                if (m.filename == relative) item.catalog_model_id = m.id;
        items.push_back(std::move(item));
    }
    ::closedir(dir);
}

// Used when the models folder could not be determined: nothing was looked at, so "not_detected"
// would claim too much.
std::vector<InventoryCatalogModel> unknown_models(const std::vector<CatalogModel>& models) {
    std::vector<InventoryCatalogModel> out;
    for (const CatalogModel& m : models) out.push_back({m.id, "unknown", false, false});
    return out;
}

}  // namespace

void walk_model_category(const std::filesystem::path& folder, std::string_view category, const std::string& prefix,
                         int depth, const std::vector<CatalogModel>& models, std::vector<InventoryItem>& items,
                         bool& truncated) {
    if (depth > kInventoryMaxDepth || full(items)) {
        truncated = true;
        return;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A category folder that is missing, unreadable or itself a link contributes no items; it is
    // neither an error nor a truncation.
    if (fd < 0) return;
    walk_open_folder(fd, category, prefix, depth, models, items, truncated);
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json to_json(const ModelInventory& inv) {
    nlohmann::ordered_json out;
    out["schema_version"] = kInventorySchema;
    out["catalog_version"] = kCatalogVersion;
    out["status"] = inv.status;
    out["headline"] = inv.headline;
    out["summary"] = inv.summary;
    nlohmann::ordered_json store;
    store["source"] = "comfyui_desktop_config";
    store["detected"] = inv.detected;
    // Derived from the status text, so the error code copied into status must keep exactly this
    // spelling.
    store["platform_supported"] = inv.status != "platform_unsupported";
    store["absolute_path_exposed"] = false;
    out["store"] = std::move(store);
    out["categories"] = nlohmann::ordered_json::array();
    for (const auto& c : inv.categories)
        out["categories"].push_back({{"id", c.id}, {"count", c.count}, {"total_size_bytes", c.total_size_bytes}});
    out["items"] = nlohmann::ordered_json::array();
    for (const auto& i : inv.items) {
        nlohmann::ordered_json item;
        item["category"] = i.category;
        item["name"] = i.name;
        item["size_bytes"] = i.size_bytes;
        item["catalog_model_id"] = i.catalog_model_id ? nlohmann::ordered_json(*i.catalog_model_id) : nullptr;
        // Fixed to false because the walk takes sizes from stat and never opens a model file. A
        // match here rests on name and size alone.
        item["hash_verified"] = false;
        out["items"].push_back(std::move(item));
    }
    out["catalog_models"] = nlohmann::ordered_json::array();
    for (const auto& m : inv.catalog_models) {
        nlohmann::ordered_json model;
        model["model_id"] = m.model_id;
        model["status"] = m.status;
        model["detected_by_filename"] = m.detected_by_filename;
        model["size_matches"] = m.size_matches;
        model["sha256_verified"] = false;
        out["catalog_models"].push_back(std::move(model));
    }
    out["truncated"] = inv.truncated;
    nlohmann::ordered_json boundaries;
    boundaries["model_directories_only"] = true;
    boundaries["symlinks_followed"] = false;
    boundaries["personal_images_read"] = false;
    boundaries["workflows_read"] = false;
    boundaries["file_contents_read"] = false;
    boundaries["absolute_paths_exposed"] = false;
    boundaries["max_items"] = kInventoryMaxItems;
    boundaries["max_depth"] = kInventoryMaxDepth;
    out["boundaries"] = std::move(boundaries);
    return out;
}

ModelInventory inspect_model_inventory(const ModelLibrarySettings& settings) {
    ModelInventory inv;
    auto models_folder = read_comfyui_desktop_config();
    // The failure becomes a normal report with detected left false and zero counts, so callers
    // still receive the category and catalogue lists.
    if (!models_folder) {
        inv.status = models_folder.error().code;
        inv.headline = models_folder.error().title;
        inv.summary = models_folder.error().detail;
        for (std::string_view c : kModelCategories) inv.categories.push_back({std::string(c), 0, 0});
        inv.catalog_models = unknown_models(settings.models);
        return inv;
    }
    for (std::string_view category : kModelCategories) {
        walk_model_category(*models_folder / std::string(category), category, "", 0, settings.models, inv.items,
                            inv.truncated);
        if (full(inv.items)) {
            inv.truncated = true;
            break;
        }
    }
    // Category first, then name without regard to ASCII case. Names that differ only in case
    // compare equal and keep their walk order.
    std::stable_sort(inv.items.begin(), inv.items.end(), [](const InventoryItem& a, const InventoryItem& b) {
        if (a.category != b.category) return a.category < b.category;
        return core::ascii_lower(a.name) < core::ascii_lower(b.name);
    });
    std::vector<std::string_view> ids(kModelCategories.begin(), kModelCategories.end());
    std::sort(ids.begin(), ids.end());
    // A category without items still gets its entry, with a count and total of 0.
    for (std::string_view id : ids) {
        InventoryCategory c{std::string(id), 0, 0};
        for (const auto& item : inv.items) {
            if (item.category != id) continue;
            ++c.count;
            c.total_size_bytes = saturating_add(c.total_size_bytes, item.size_bytes);
        }
        inv.categories.push_back(std::move(c));
    }
    // A model starts as "not_detected" and changes when an item in checkpoints has its name and
    // id. The size then chooses the status: 100 bytes expected and 90 found gives
    // "detected_size_mismatch".
    for (const CatalogModel& m : settings.models) {
        InventoryCatalogModel found{m.id, "not_detected", false, false};
        for (const auto& item : inv.items) {
            if (item.category == "checkpoints" && item.name == m.filename && item.catalog_model_id == m.id) {
                found.detected_by_filename = true;
                found.size_matches = item.size_bytes == m.size_bytes;
                found.status = found.size_matches ? "detected_size_match" : "detected_size_mismatch";
                break;
            }
        }
        inv.catalog_models.push_back(std::move(found));
    }
    const std::size_t n = inv.items.size();
    // French uses the singular for zero as well as one: "0 fichier de modèle inventorié", but "2
    // fichiers de modèle inventoriés".
    const std::string s = n >= 2 ? "s" : "";
    inv.status = "ready";
    inv.headline = "Bibliothèque ComfyUI détectée";
    inv.summary = std::to_string(n) + " fichier" + s + " de modèle inventorié" + s + " dans cinq catégories bornées.";
    inv.detected = true;
    return inv;
}

std::expected<ModelInventory, std::string> inspect_comfyui_model_library(const ModelLibrarySettings& settings) {
    // The inventory itself returns no error, so the prefix applies to a failure of the task that
    // runs it.
    return KVH_TRY_PREFIXED("Inventaire IA Image interrompu : ",
                            core::TaskRuntime::instance().block_on([&] { return inspect_model_inventory(settings); }));
}

}  // namespace korvanta::image
