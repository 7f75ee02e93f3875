/*
 * Carries out one operation on one named file of a folder: each step hands the work to the folder,
 * lock or file helpers and turns their different faults into a StoreError. The steps go through
 * the folder already held open, so they all act in the same folder even if its path is renamed
 * meanwhile. Reads and writes take no lock themselves: a caller takes the turn first and keeps the
 * Store alive through its last write, since the turn ends with it.
 */
#include "core/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvanta::core {

// The one conversion that fills `reason`; error_number stays 0, as a StoreFault carries no system
// number.
StoreError store_error(StoreFault fault) {
    StoreError out;
    switch (fault.kind) {
        case StoreFault::Kind::busy: out.kind = StoreError::Kind::busy; break;
        case StoreFault::Kind::broken: out.kind = StoreError::Kind::broken; break;
        case StoreFault::Kind::refused: out.kind = StoreError::Kind::lock_refused; break;
    }
    out.message = std::move(fault.message);
    out.reason = std::move(fault.reason);
    return out;
}

StoreError store_error(FileReadError fault) {
    StoreError out;
    switch (fault.kind) {
        case FileReadError::Kind::missing: out.kind = StoreError::Kind::missing; break;
        case FileReadError::Kind::io: out.kind = StoreError::Kind::io; break;
        case FileReadError::Kind::not_regular: out.kind = StoreError::Kind::not_regular; break;
        case FileReadError::Kind::too_large: out.kind = StoreError::Kind::too_large; break;
        case FileReadError::Kind::invalid: out.kind = StoreError::Kind::invalid; break;
    }
    out.message = std::move(fault.message);
    out.error_number = fault.error_number;
    return out;
}

// Only a name already taken gets a kind of its own; every other placing fault becomes write, told
// apart by error_number.
StoreError store_error(PlaceFault fault) {
    return StoreError{.kind = fault.exists ? StoreError::Kind::exists : StoreError::Kind::write,
                      .message = std::move(fault.message),
                      .error_number = fault.error};
}

namespace {

// Removes the entry `name` of the folder; one already gone is no fault.
std::expected<void, StoreError> remove_entry(const OpenFolder& folder, const std::string& name) {
    // With flags 0 a folder at this name is refused, and a link is removed itself, not its target.
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        // Copied first, because building the path and the text may change errno.
        const int error = errno;
        return std::unexpected(StoreError{
            .kind = StoreError::Kind::write, .message = file_fault_text(folder / name, error), .error_number = error});
    }
    return {};
}

}  // namespace

std::expected<Store, StoreError> Store::open(const std::filesystem::path& dir, std::string_view name,
                                             FolderMode mode) {
    auto folder = open_folder(dir, mode);
    if (!folder) return std::unexpected(StoreError{.kind = StoreError::Kind::folder, .message = folder.error()});
    return Store(std::move(*folder), name);
}

Store Store::in(OpenFolder folder, std::string_view name) { return Store(std::move(folder), name); }

Store Store::at(const OpenFolder& folder, std::string_view name) { return Store(&folder, name); }

std::expected<void, StoreError> Store::take_turn(StoreMutex& mutex, LockUse use, std::string_view broken_text) {
    // Let go before the new take: a guard still holding this mutex would make the call wait for
    // itself until the bound is spent, then answer busy. After a failed take the store therefore
    // holds no turn.
    turn_.reset();
    auto turn = StoreGuard::take(mutex, folder(), name_, use, broken_text);
    if (!turn) return std::unexpected(store_error(std::move(turn.error())));
    // Built in place because StoreGuard can be moved but not assigned.
    turn_.emplace(std::move(*turn));
    return {};
}

std::expected<void, StoreError> Store::take_turn(StoreMutex& mutex, std::string_view broken_text) {
    turn_.reset();
    auto turn = StoreGuard::take(mutex, broken_text);
    if (!turn) return std::unexpected(store_error(std::move(turn.error())));
    turn_.emplace(std::move(*turn));
    return {};
}

std::expected<StoreGuard, StoreError> Store::process_turn(StoreMutex& mutex, std::string_view broken_text) {
    auto turn = StoreGuard::take(mutex, broken_text);
    if (!turn) return std::unexpected(store_error(std::move(turn.error())));
    return std::move(*turn);
}

std::expected<void, StoreError> Store::lock(LockUse use) {
    // The file lock is added to a guard, so without an earlier take_turn there is nothing to hold
    // it.
    if (!turn_) return std::unexpected(StoreError{.kind = StoreError::Kind::broken, .message = std::string(kStoreLockRefused)});
    return lock_in(*turn_, use);
}

// The guard drops its earlier file lock before it waits for the new one. Another process may write
// in between, so bytes read under the old lock must be read again before a change.
std::expected<void, StoreError> Store::lock_in(StoreGuard& turn, LockUse use) const {
    if (auto locked = turn.lock(folder(), name_, use); !locked) return std::unexpected(store_error(locked.error()));
    return {};
}

std::expected<std::string, StoreError> Store::read(std::size_t max_bytes, const FileMetadataCheck& check) const {
    auto bytes = read_file_capped_at(folder().fd(), path(), max_bytes, check);
    if (!bytes) return std::unexpected(store_error(std::move(bytes.error())));
    return std::move(*bytes);
}

std::expected<FileWithBackup, StoreError> Store::read_with_backup(std::size_t max_bytes,
                                                                  const FileValidator& validator) const {
    auto read = read_file_with_backup_in(folder(), name_, max_bytes, validator);
    if (!read) return std::unexpected(store_error(std::move(read.error())));
    return std::move(*read);
}

// The descriptor belongs to the StoredFile and may outlive this Store, but the turn does not.
std::expected<StoredFile, StoreError> Store::open_read(std::size_t max_bytes) const {
    auto file = open_file_capped_at(folder().fd(), path(), max_bytes);
    if (!file) return std::unexpected(store_error(std::move(file.error())));
    return std::move(*file);
}

// The cap is checked at opening, not at each write: with a cap of 100, a file of 90 bytes opens,
// can grow to 110, and is refused as too_large at the next opening.
std::expected<StoredFile, StoreError> Store::open_append(std::size_t max_bytes, mode_t mode) const {
    auto file = open_file_for_append_at(folder().fd(), path(), max_bytes, mode);
    if (!file) return std::unexpected(store_error(std::move(file.error())));
    return std::move(*file);
}

std::expected<std::string, StoreError> Store::read_backup(std::size_t max_bytes) const {
    auto bytes = read_file_capped_at(folder().fd(), folder() / backup_name(), max_bytes);
    if (!bytes) return std::unexpected(store_error(std::move(bytes.error())));
    return std::move(*bytes);
}

std::expected<void, StoreError> Store::restore_backup() const {
    auto restored = rename_no_replace_in(folder(), backup_name(), folder(), name_);
    if (!restored) return std::unexpected(store_error(std::move(restored.error())));
    // Comes after the rename so that the new name itself reaches the disk; its outcome does not
    // change the answer.
    sync_folder(folder());
    return {};
}

void Store::drop_backup() const { (void)remove_backup(); }

std::expected<void, StoreError> Store::remove_backup() const { return remove_entry(folder(), backup_name()); }

void Store::sweep() const {
    remove_stale_temp_files_in(folder(), name_);
    remove_stale_temp_files_in(folder(), backup_name());
}

// The store's own name plays no part: another store's temporary files go too if their names share
// this start.
void Store::sweep_starting(std::string_view name_start) const {
    remove_stale_temp_files_starting_in(folder(), name_start);
}

std::expected<void, StoreError> Store::replace(std::string_view bytes, AtomicWriteOptions options) const {
    auto replaced = replace_file_in(folder(), name_, bytes, options);
    // The helper gives only a text, so error_number stays 0 here.
    if (!replaced) return std::unexpected(StoreError{.kind = StoreError::Kind::write, .message = replaced.error()});
    return {};
}

std::expected<void, StoreError> Store::place_new(std::string_view bytes, unsigned mode) const {
    auto placed = place_new_file_in(folder(), name_, bytes, mode);
    if (!placed) return std::unexpected(store_error(std::move(placed.error())));
    return {};
}

// The backup and the lock file stay; remove_backup takes the former.
std::expected<void, StoreError> Store::remove() const { return remove_entry(folder(), name_); }

}  // namespace korvanta::core
