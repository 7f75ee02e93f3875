#pragma once
// Writing: every byte of a buffer to a descriptor, and a new file written
// whole (never through a link, never over another file, removed on failure).
// Which whole-file writer to use is said once, in core/folder_write.hpp.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvanta::core {

// Writes all of `bytes` to `fd`, going on after a signal or a short write.
// The errno of the failure (EIO for a write that wrote nothing).
std::expected<void, int> write_all_bytes(int fd, std::string_view bytes);

// The step of a new file's writing that failed, and its errno.
struct NewFileFault {
    enum class Step { create, write, sync };
    Step step = Step::create;
    int error = 0;
};

// The fault's reason for a file the caller names, in French (core's
// fault_text of "le fichier").
std::string new_file_fault_text(const NewFileFault& fault);

// Places a new file at `path` with `mode`: written whole under a temporary
// name, fsynced, then renamed without replacing anything (a file, a folder
// or a link at its name is a create fault), as place_new_file_in does.
// Nothing is left behind on a failure, and no reader finds the file half
// written. The file's folder is opened as core::open_folder opens it (no
// link on the way below the data folder: ELOOP). A store, or a writer with
// its folder open, calls place_new_file_in itself.
std::expected<void, NewFileFault> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                 unsigned mode = 0644);

}  // namespace korvanta::core
