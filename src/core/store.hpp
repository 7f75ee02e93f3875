#pragma once
// A store's one header: its file's folder opened once, its turn (this
// process's mutex, then the lock file beside its file), the capped read of
// its file, with or without its backup, the sweep of what killed writers
// left, and the replace. Every step answers one fault, StoreError.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/folder.hpp"
#include "core/folder_write.hpp"
#include "core/small_file.hpp"
#include "core/store_lock.hpp"

namespace korvanta::core {

// Why a step of a store failed, with the French sentence that names the
// file or the folder (never the file's bytes).
struct StoreError {
    enum class Kind {
        folder,        // its folder could not be opened or made
        busy,          // its turn is still held once the wait is spent
        broken,        // its mutex was left by an exception
        lock_refused,  // its lock file is refused (a link, a folder…)
        missing,       // no file there
        io,            // the system refused the read
        not_regular,   // a link, FIFO, folder or device at its name
        too_large,     // over the cap
        invalid,       // refused by the store's check
        exists,        // something is already at a new file's name
        write,         // the write or its rename failed
    };
    Kind kind = Kind::io;
    std::string message;
    // For a refused lock file, the reason alone (message without
    // kStoreLockRefused), for a store that says it in its own words.
    std::string reason;
    // The system's error number behind the fault, when there is one.
    int error_number = 0;

    operator std::string() const& { return message; }
    operator std::string() && { return std::move(message); }
};

StoreError store_error(StoreFault fault);
StoreError store_error(FileReadError fault);
StoreError store_error(PlaceFault fault);

// One operation on the file `name` of a store: its folder, held open for
// the operation, and the turn once taken.
class Store {
public:
    // The folder `dir`, opened as open_folder opens it.
    static std::expected<Store, StoreError> open(const std::filesystem::path& dir, std::string_view name,
                                                 FolderMode mode = FolderMode::make);
    // A folder the caller has opened.
    static Store in(OpenFolder folder, std::string_view name);
    // A folder the caller holds open (another store's, a tree's), which
    // must outlive the store.
    static Store at(const OpenFolder& folder, std::string_view name);

    // Takes the store's turn for `use`, held while the value lives (as
    // StoreGuard::take, the file lock on "NAME.lock").
    std::expected<void, StoreError> take_turn(StoreMutex& mutex, LockUse use, std::string_view broken_text);
    // The mutex alone, for a turn that covers more than the file (a seal);
    // lock() adds the file lock later.
    std::expected<void, StoreError> take_turn(StoreMutex& mutex, std::string_view broken_text);
    std::expected<void, StoreError> lock(LockUse use = LockUse::change);
    // This process's turn alone, taken before any folder is opened (a whole
    // command's, or a store whose folder opens inside its turn); lock_in
    // adds a store's file lock to it.
    static std::expected<StoreGuard, StoreError> process_turn(StoreMutex& mutex, std::string_view broken_text);
    // Adds the lock on this file to a turn the caller holds (a whole
    // command's), which keeps it.
    std::expected<void, StoreError> lock_in(StoreGuard& turn, LockUse use = LockUse::change) const;

    // The file, capped (read_file_capped's checks), through the folder.
    std::expected<std::string, StoreError> read(std::size_t max_bytes, const FileMetadataCheck& check = {}) const;
    // The file, or its backup "NAME.bak" restored when the file fails
    // (read_file_with_backup_in).
    std::expected<FileWithBackup, StoreError> read_with_backup(std::size_t max_bytes,
                                                               const FileValidator& validator = {}) const;
    // The file opened for a reader that streams it, and opened to be
    // appended to (created with `mode` when missing), with the same checks.
    std::expected<StoredFile, StoreError> open_read(std::size_t max_bytes) const;
    std::expected<StoredFile, StoreError> open_append(std::size_t max_bytes, mode_t mode = 0600) const;
    // Its backup "NAME.bak" alone, capped: read, put back under the file's
    // name (never over a file there) and removed.
    std::expected<std::string, StoreError> read_backup(std::size_t max_bytes) const;
    std::expected<void, StoreError> restore_backup() const;
    void drop_backup() const;
    // Removes the backup; a backup already gone is no fault.
    std::expected<void, StoreError> remove_backup() const;
    // Removes the stale temporary files of the file and of its backup.
    void sweep() const;
    // Removes those of every file of the folder whose name starts with
    // `name_start`: a store whose files take a new name each time (exports).
    void sweep_starting(std::string_view name_start) const;
    // Replaces the file whole (replace_file_in).
    std::expected<void, StoreError> replace(std::string_view bytes, AtomicWriteOptions options = {}) const;

    // Places the file new, never over anything there (place_new_file_in).
    std::expected<void, StoreError> place_new(std::string_view bytes, unsigned mode = 0644) const;
    // Removes the file; a file already gone is no fault.
    std::expected<void, StoreError> remove() const;

    const OpenFolder& folder() const { return borrowed_ != nullptr ? *borrowed_ : *folder_; }
    const std::string& name() const { return name_; }
    std::filesystem::path path() const { return folder() / name_; }
    std::string backup_name() const { return name_ + ".bak"; }

private:
    Store(OpenFolder folder, std::string_view name) : folder_(std::move(folder)), name_(name) {}
    Store(const OpenFolder* folder, std::string_view name) : borrowed_(folder), name_(name) {}

    std::optional<OpenFolder> folder_;
    const OpenFolder* borrowed_ = nullptr;
    std::string name_;
    std::optional<StoreGuard> turn_;
};

}  // namespace korvanta::core
