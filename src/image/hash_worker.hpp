#pragma once
// SHA-256 of a model file, read through a page-aligned 1 MiB buffer.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace korvanta::image {

inline constexpr std::size_t kHashBlockBytes = 1024 * 1024;

// The file's SHA-256 as 64 lower-case hexadecimal characters, or why it
// could not be read, in French. Others may read, write or delete the file meanwhile.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);
// The same for a file already open for reading, from its current offset.
std::expected<std::string, std::string> sha256_fd_hex(int fd);

}  // namespace korvanta::image
