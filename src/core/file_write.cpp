/*
 * Loops over short writes until a buffer is out, and turns the placing of a new file into a step
 * and an errno. write_new_file opens the file's folder, leaves the writing to place_new_file_in,
 * then narrows its richer fault to what new_file_fault_text can put into words.
 */
#include "core/file_write.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/fault_text.hpp"
#include "core/folder.hpp"
#include "core/folder_write.hpp"

namespace korvanta::core {

std::expected<void, int> write_all_bytes(int fd, std::string_view bytes) {
    // With 10 bytes and 4 taken, the next pass offers the last 6. An empty buffer succeeds without
    // a call.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno; EIO ends the loop, which would otherwise spin.
        if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string new_file_fault_text(const NewFileFault& fault) { return fault_text("le fichier", fault.error); }

std::expected<void, NewFileFault> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                 unsigned mode) {
    auto folder = open_folder_of_file(path);
    if (!folder) {
        const FileFolderFault& fault = folder.error();
        return std::unexpected(NewFileFault{NewFileFault::Step::create, fault.not_plain ? ELOOP : fault.error});
    }
    auto placed = place_new_file_in(*folder, path.filename().string(), bytes, mode);
    if (placed) return {};
    // Something at its name is refused as its creation; a folder that left
    // its place holds the file no more than a missing one.
    const PlaceFault& fault = placed.error();
    using Step = NewFileFault::Step;
    const Step step = fault.step == PlaceFault::Step::write  ? Step::write
                      : fault.step == PlaceFault::Step::sync ? Step::sync
                                                             : Step::create;
    // A place check that could not be made has neither a number nor a move, and becomes EINVAL.
    const int error = fault.error != 0 ? fault.error : fault.moved ? ENOENT : EINVAL;
    return std::unexpected(NewFileFault{step, error});
}

}  // namespace korvanta::core
