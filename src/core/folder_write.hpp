#pragma once
// The writers of a whole file and of a new name in a folder opened once
// (core/folder.hpp), and the temporary files they write through.
//
// Which whole-file writer to use (each writes a temporary file, syncs it and
// renames it, so no reader ever finds a file half written):
// - a store, which opens its folder once per operation and locks, reads,
//   sweeps and writes through it: replace_file_in to replace its file
//   (keep_backup for a copy of the former one), place_new_file_in for a file
//   that must never replace another (a key, an id chosen once);
// - a single write by path, with no lock and nothing read first (an export,
//   a cache, a file handed to a tool): write_file_atomic
//   (core/atomic_file.hpp) to replace, write_new_file (core/file_write.hpp)
//   for a new file (place_new_file_in in a folder already open). Each opens
//   the file's folder as open_folder does (open_folder_of_file).
// A store reaches its folder, its turn (StoreGuard, core/store_lock.hpp),
// its reads and these writers through one header, core/store.hpp.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/folder.hpp"

namespace korvanta::core {

// A fresh name for a temporary file of `target`: ".TARGET.tmp-" and 16
// hexadecimal digits. The writers below write through such a file, locked
// while it is written; the sweeps of core/atomic_file.hpp know it again.
std::string temp_file_name(std::string_view target);
// The target of the temporary file named `entry`, or nullopt when `entry`
// is no such name.
std::optional<std::string_view> temp_file_target(std::string_view entry);

// Replaces `name` in `folder` whole: a temporary file of its own name
// (".NAME.tmp-" and 16 hexadecimal digits, locked while it is written) is
// filled, synced and renamed over `name`, then the folder is synced. Readers
// find the old file or the new one, never none. Nothing is left behind on a
// failure, and nothing is renamed once the folder has left its place. The
// error names the file and says why, in French.
std::expected<void, std::string> replace_file_in(const OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes, AtomicWriteOptions options = {});

// Why a new file could not be placed: `exists` when something is already at
// its name (in any form), with the French sentence that names it; `moved`
// when the folder left its place; the step that failed and its errno (0 for
// a folder moved or that could not be checked).
struct PlaceFault {
    enum class Step { create, write, sync, place };
    bool exists = false;
    std::string message;
    bool moved = false;
    int error = 0;
    Step step = Step::create;
};

// Places a new file `name` in `folder`: written whole under a temporary
// name, synced, then renamed without replacing anything there (a file, a
// folder or a link, even a dangling one). Nothing is left behind on a
// failure.
std::expected<void, PlaceFault> place_new_file_in(const OpenFolder& folder, std::string_view name,
                                                  std::string_view bytes, unsigned mode = 0644);

// Renames `from` to `to` without replacing anything at `to`, both names in
// open folders (the same one or two).
std::expected<void, PlaceFault> rename_no_replace_in(const OpenFolder& from_folder, std::string_view from,
                                                     const OpenFolder& to_folder, std::string_view to);
// The same for two paths, each folder opened as open_folder opens it; the
// error is the French sentence that names the file.
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A folder made new in `parent` with one mkdir (refused, `exists`, when
// anything is at its name), then opened without following a link.
std::expected<OpenFolder, PlaceFault> make_new_child_folder(const OpenFolder& parent, std::string_view name,
                                                            unsigned mode = 0755);

}  // namespace korvanta::core
