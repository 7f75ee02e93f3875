#pragma once
// Whole-file writes that never leave a half-written target, with an optional
// backup copy, and capped reads (read_file_capped) that fall back to that
// backup. Which whole-file writer to use is said once, in core/folder_write.hpp.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/small_file.hpp"

namespace korvanta::core {

class OpenFolder;

struct AtomicWriteOptions {
    // Copy the current target to NAME.bak before replacing it (a regular
    // file only: a link or FIFO there is replaced without a copy).
    bool keep_backup = false;
    // Create the file readable by its owner only (tokens, keys).
    bool owner_only = false;
    // When the folder refuses the temporary file (no write permission) but
    // the target exists as a regular file, truncate and rewrite it in place.
    bool in_place_when_folder_refuses = false;
};

// How old a temporary file must be before remove_stale_temp_files may take it.
inline constexpr std::chrono::seconds kStaleTempAge{2};

// Writes bytes to a temporary file in the target's folder, fsyncs it, renames
// it over the target and fsyncs the folder. The temporary file is removed on
// any failure; the error names the file and says why in French
// (file_fault_text). The folder must exist.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   AtomicWriteOptions options = {});

// Removes what interrupted writes of `path` left in its folder: files named
// like write_file_atomic's temporary files for that name (".NAME.tmp-" and 16
// hexadecimal digits), regular, older than kStaleTempAge and not locked by a
// writer still at work. Nothing else is touched. Answers how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& path);
// The same for the file `name` of a folder its store holds open.
std::size_t remove_stale_temp_files_in(const OpenFolder& folder, std::string_view name);
// The same for every file whose name starts with `name_start`, in a folder
// whose files take new names each time; every file when it is empty, in a
// folder the application alone writes in (an export folder of its own).
std::size_t remove_stale_temp_files_starting_in(const OpenFolder& folder, std::string_view name_start);
std::size_t remove_every_stale_temp_file_in(const OpenFolder& folder);

enum class FileSource { main, backup };

struct FileWithBackup {
    std::string bytes;
    FileSource source = FileSource::main;
};

// Returns an error text to refuse the content, nothing to accept it.
using FileValidator = std::function<std::expected<void, std::string>(std::string_view bytes)>;

// Reads the file `name` of a folder its store holds open; when it is
// missing, unreadable, over the cap or refused by the validator, reads
// NAME.bak instead and, when that one passes, restores it as the main file
// (best effort), both read and the backup restored through that folder.
// When both fail, the main file's error is returned (kind missing only when
// neither file exists).
std::expected<FileWithBackup, FileReadError> read_file_with_backup_in(const OpenFolder& folder, std::string_view name,
                                                                      std::size_t max_bytes,
                                                                      const FileValidator& validator = {});

}  // namespace korvanta::core
