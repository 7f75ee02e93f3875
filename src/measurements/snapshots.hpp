#pragma once
// Local snapshots: the machine record, the compatibility verdict and the last
// benchmark, kept newest first in snapshots.json of the application-data
// folder (at most 25). The file is replaced atomically with a backup copy
// beside it, which a failed read falls back to; each read or change holds
// the lock beside it, so two processes on one data folder lose no save.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "inspection/machine_records.hpp"

namespace korvanta::core {
class AppHandle;
}

namespace korvanta::measurements {

inline constexpr std::size_t kMaxLocalSnapshots = 25;
inline constexpr std::string_view kSnapshotsFileName = "snapshots.json";

struct LocalSnapshot {
    std::string id;
    core::u128 saved_at_ms = 0;
    inspection::MachineScan scan;
    inspection::JsonValue compatibility;  // null when absent
    inspection::JsonValue benchmark;      // null when absent

    bool operator==(const LocalSnapshot&) const = default;
};

// id, saved_at_ms, scan, compatibility, benchmark, in that order.
nlohmann::ordered_json to_json(const LocalSnapshot& snapshot);
// One element: an object (id, saved_at_ms and scan required, other keys
// ignored) or the array of the five values.
std::expected<LocalSnapshot, std::string> read_local_snapshot(const nlohmann::json& value);
// The file's text: one array, white space around it only, no repeated key.
std::expected<std::vector<LocalSnapshot>, std::string> parse_local_snapshots(std::string_view text);
// The compact reply text of the list.
std::string write_local_snapshot_list(const std::vector<LocalSnapshot>& snapshots);
// The file's text: the list indented by two spaces.
std::string write_local_snapshots_file(const std::vector<LocalSnapshot>& snapshots);

// The whole history read or replaced, the data folder made when missing.
std::expected<std::vector<LocalSnapshot>, std::string> load_local_snapshots();
std::expected<void, std::string> write_local_snapshots(const std::vector<LocalSnapshot>& snapshots);

// The commands.
std::expected<LocalSnapshot, std::string> save_local_snapshot(core::AppHandle& app, inspection::MachineScan scan,
                                                              std::optional<nlohmann::json> compatibility,
                                                              std::optional<nlohmann::json> benchmark);
std::expected<std::vector<LocalSnapshot>, std::string> list_local_snapshots(core::AppHandle& app);
std::expected<std::vector<LocalSnapshot>, std::string> delete_local_snapshot(core::AppHandle& app,
                                                                             const std::string& snapshot_id);
std::expected<std::vector<LocalSnapshot>, std::string> clear_local_snapshots(core::AppHandle& app);

}  // namespace korvanta::measurements
