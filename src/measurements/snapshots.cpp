/*
 * Keeps the history of diagnostics as a JSON list on disk, read and rewritten as a whole. Each
 * command opens the store, which takes the turn on the history, then works on the list in memory
 * and writes it back before the store goes out of scope. Loading and writing helpers that take a
 * store rely on the caller holding that turn. Errors travel up as French text, prefixed with the
 * step that failed, and a change that is refused before the write leaves the stored history as it
 * was.
 */
#include "measurements/snapshots.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/app_paths.hpp"
#include "core/french_figures.hpp"
#include "core/json_records.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::measurements {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A scan with many probes stays far below this.
constexpr std::size_t kSnapshotsFileCap = 64u << 20;
// One entry's share of the file, so that a full list is always readable.
constexpr std::size_t kSnapshotEntryCap = 1u << 20;
// With 25 entries this is 25 x 1 MiB x 2 = 50 MiB, under the 64 MiB cap. The factor 2 covers
// indentation: an entry is measured alone but sits one level deeper in the list, which adds two
// spaces per line, and the shortest line is already two bytes with its line feed. Raising either
// limit needs this to hold.
static_assert(kSnapshotEntryCap * kMaxLocalSnapshots * 2 <= kSnapshotsFileCap);

// Rounds up, so a size just over a limit never reads as equal to it: 64 MiB plus one byte is shown
// as 65 Mio.
std::string mib_text(std::size_t bytes) {
    return core::french_integer((bytes + (1u << 20) - 1) >> 20) + " Mio";
}

// The order matters as well as the names: a record may also come as an array of five values,
// matched to these keys by position. Keep it the same as the order written by to_json.
const std::vector<std::string_view> kSnapshotKeys = {"id", "saved_at_ms", "scan", "compatibility", "benchmark"};

// Instants are read within 64 unsigned bits, then widened to the record's 128-bit field.
std::expected<core::u128, std::string> snapshot_instant(const json& value) {
    auto out = KVH_TRY(core::json_as_u64(value));
    return static_cast<core::u128>(out);
}

std::string snapshot_id_of(core::u128 ms) { return "snapshot-" + std::to_string(core::to_json_u64(ms)); }

}  // namespace

// ordered_json keeps the members in the order they are inserted here, where plain json would sort
// them by key.
ordered_json to_json(const LocalSnapshot& snapshot) {
    ordered_json out = ordered_json::object();
    out["id"] = snapshot.id;
    out["saved_at_ms"] = core::write_u128(snapshot.saved_at_ms);
    out["scan"] = inspection::to_json(snapshot.scan);
    out["compatibility"] = ordered_json(snapshot.compatibility.get());
    out["benchmark"] = ordered_json(snapshot.benchmark.get());
    return out;
}

std::expected<LocalSnapshot, std::string> read_local_snapshot(const json& value) {
    auto object = KVH_TRY(core::record_object_form(value, "LocalSnapshot", kSnapshotKeys, kSnapshotKeys.size()));
    for (std::string_view key : {"id", "saved_at_ms", "scan"}) {
        // Checked before the at() calls below, which throw on a missing key; here the caller gets
        // an error naming the first one missing.
        if (!object.contains(key)) return std::unexpected(core::missing_field_text(key));
    }
    LocalSnapshot out;
    auto id = KVH_TRY(core::json_as_string(object.at("id")));
    out.id = std::move(id);
    auto saved = KVH_TRY(snapshot_instant(object.at("saved_at_ms")));
    out.saved_at_ms = saved;
    auto scan = KVH_TRY(inspection::read_machine_scan_value(object.at("scan")));
    out.scan = std::move(scan);
    // The verdict and the benchmark are optional: an absent one keeps the field's default.
    if (auto it = object.find("compatibility"); it != object.end()) out.compatibility = *it;
    if (auto it = object.find("benchmark"); it != object.end()) out.benchmark = *it;
    return out;
}

// All or nothing: one bad element fails the whole text, so a damaged file is reported as such and
// is not silently shortened.
std::expected<std::vector<LocalSnapshot>, std::string> parse_local_snapshots(std::string_view text) {
    auto value = KVH_TRY(core::parse_json_strict(text));
    if (!value.is_array()) return std::unexpected(core::invalid_type_text(value, "a sequence"));
    std::vector<LocalSnapshot> out;
    out.reserve(value.size());
    for (const json& element : value) {
        auto one = KVH_TRY(read_local_snapshot(element));
        out.push_back(std::move(one));
    }
    return out;
}

// Joins compact objects by hand; an empty history gives "[]".
std::string write_local_snapshot_list(const std::vector<LocalSnapshot>& snapshots) {
    std::string out = "[";
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        if (i > 0) out += ',';
        out += to_json(snapshots[i]).dump();
    }
    out += ']';
    return out;
}

std::string write_local_snapshots_file(const std::vector<LocalSnapshot>& snapshots) {
    ordered_json list = ordered_json::array();
    for (const LocalSnapshot& snapshot : snapshots) list.push_back(to_json(snapshot));
    return list.dump(2);
}

namespace {

// The history held for one read, change and write: this process's other
// threads wait on the mutex, other processes on the file's lock.
core::StoreMutex snapshots_mutex;

// The turn lasts as long as the returned store, so a caller must keep it alive from its read to
// its write. The default suits changes; a plain read asks for the shared use.
std::expected<core::Store, std::string> open_snapshot_store(core::LockUse use = core::LockUse::change) {
    auto store = KVH_TRY_PREFIXED("Impossible de creer le dossier app data: ",
                                  core::Store::open(core::app_data_dir(), kSnapshotsFileName));
    KVH_TRY_PREFIXED("Impossible de verrouiller l'historique local: ",
                     store.take_turn(snapshots_mutex, use, core::kStoreLockRefused));
    return store;
}

// Needs a store whose turn is already taken. A missing file is an empty history, as on a first
// run, while unreadable or invalid content is an error, so a later save cannot overwrite it with a
// nearly empty list.
std::expected<std::vector<LocalSnapshot>, std::string> load_snapshots_in(const core::Store& store) {
    std::vector<LocalSnapshot> parsed;
    auto read = store.read_with_backup(kSnapshotsFileCap,
                                       [&parsed](std::string_view bytes) -> std::expected<void, std::string> {
                                           auto list = KVH_TRY(parse_local_snapshots(bytes));
                                           // Assigned only after a full parse, so a rejected text
                                           // leaves nothing behind in the result.
                                           parsed = std::move(list);
                                           return {};
                                       });
    if (!read) {
        switch (read.error().kind) {
            case core::StoreError::Kind::missing: return std::vector<LocalSnapshot>{};
            case core::StoreError::Kind::invalid:
                return std::unexpected("Historique local corrompu: " + core::stored_file_fault(read.error().message));
            default: return std::unexpected("Impossible de lire l'historique local: " + read.error().message);
        }
    }
    return parsed;
}

std::expected<void, std::string> write_snapshots_in(const core::Store& store,
                                                    const std::vector<LocalSnapshot>& snapshots) {
    store.sweep();
    // A file the reader would refuse is never written: the reader would fall
    // back to the backup and lose the newest entry.
    const std::string text = write_local_snapshots_file(snapshots);
    // A text of exactly the cap is accepted. This guards lists given to write_local_snapshots,
    // whose number and size of entries are not checked elsewhere.
    if (text.size() > kSnapshotsFileCap) {
        return std::unexpected("Historique local trop volumineux (" + mib_text(text.size()) + ", au plus " +
                               mib_text(kSnapshotsFileCap) + ").");
    }
    KVH_TRY_PREFIXED("Impossible d'ecrire l'historique local: ", store.replace(text, {.keep_backup = true}));
    return {};
}

}  // namespace

std::expected<std::vector<LocalSnapshot>, std::string> load_local_snapshots() {
    // Shared, so that a read-only data folder still reads: a damaged file's
    // backup put back in its place holds what every reader reads anyway.
    auto store = KVH_TRY(open_snapshot_store(core::LockUse::read));
    return load_snapshots_in(store);
}

// Replaces the history without reading it. To change the existing list, load and write within one
// turn as save and delete do; calling load_local_snapshots and then this takes two turns, and a
// save made between them would be lost.
std::expected<void, std::string> write_local_snapshots(const std::vector<LocalSnapshot>& snapshots) {
    auto store = KVH_TRY(open_snapshot_store());
    return write_snapshots_in(store, snapshots);
}

// Reads, changes and writes under a single turn, then returns the entry as stored. Both size
// checks come before the file is replaced, so an entry that is too large costs no older one.
std::expected<LocalSnapshot, std::string> save_local_snapshot(core::AppHandle&, inspection::MachineScan scan,
                                                              std::optional<json> compatibility,
                                                              std::optional<json> benchmark) {
    auto store = KVH_TRY(open_snapshot_store());
    auto list = KVH_TRY(load_snapshots_in(store));
    // Two saves within one millisecond still get distinct ids.
    core::u128 id_ms = core::now_ms();
    while (
        std::any_of(list.begin(), list.end(), [&](const LocalSnapshot& s) { return s.id == snapshot_id_of(id_ms); })) {
        ++id_ms;
    }
    LocalSnapshot snapshot;
    snapshot.id = snapshot_id_of(id_ms);
    // The clock's own reading, not the adjusted number: if "snapshot-1000" is taken, the new id
    // becomes "snapshot-1001" while this field keeps the actual time. Do not derive one from the
    // other.
    snapshot.saved_at_ms = core::now_ms();
    snapshot.scan = std::move(scan);
    snapshot.compatibility = compatibility.value_or(json(nullptr));
    snapshot.benchmark = benchmark.value_or(json(nullptr));
    // Measured with the file's two-space indentation, since the compact form would understate the
    // space taken on disk.
    if (const std::size_t size = to_json(snapshot).dump(2).size(); size > kSnapshotEntryCap) {
        return std::unexpected("Diagnostic trop volumineux pour l'historique local (" + mib_text(size) +
                               ", au plus " + mib_text(kSnapshotEntryCap) + ").");
    }
    list.insert(list.begin(), snapshot);
    // The newest entry is at the front, so cutting the tail drops the oldest: a full list of 25
    // becomes 26, then 25 again.
    if (list.size() > kMaxLocalSnapshots) list.resize(kMaxLocalSnapshots);
    KVH_TRY(write_snapshots_in(store, list));
    return snapshot;
}

std::expected<std::vector<LocalSnapshot>, std::string> list_local_snapshots(core::AppHandle&) {
    return load_local_snapshots();
}

// Returns the entries that remain. A blank id is refused before the lock is taken, and an unknown
// id is an error that leaves the file unwritten.
std::expected<std::vector<LocalSnapshot>, std::string> delete_local_snapshot(core::AppHandle&,
                                                                             const std::string& snapshot_id) {
    const std::string_view id = core::trim_unicode_white_space(snapshot_id);
    if (id.empty()) return std::unexpected(std::string("Identifiant snapshot requis."));
    auto store = KVH_TRY(open_snapshot_store());
    auto list = KVH_TRY(load_snapshots_in(store));
    const auto removed = std::erase_if(list, [&](const LocalSnapshot& s) { return s.id == id; });
    if (removed == 0) return std::unexpected(std::string("Snapshot local introuvable."));
    KVH_TRY(write_snapshots_in(store, list));
    return list;
}

// Writes an empty list without loading the old one, so a history that no longer parses does not
// block clearing it.
std::expected<std::vector<LocalSnapshot>, std::string> clear_local_snapshots(core::AppHandle&) {
    KVH_TRY(write_local_snapshots({}));
    return std::vector<LocalSnapshot>{};
}

}  // namespace korvanta::measurements
