/*
 * Wraps one renameat2 call: the kernel checks the target and renames in a single step, so nothing
 * can appear there in between.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

#include "platform/rename.hpp"

namespace korvanta::platform {

std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return {};
}

}  // namespace korvanta::platform
