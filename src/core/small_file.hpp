#pragma once
// Whole small files (system tables, device attributes, tool outputs) read
// in one go, under a size cap.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace korvanta::core {

inline constexpr std::size_t kSmallFileMaxBytes = 4 * 1024 * 1024;

// The file's bytes; nothing when it is missing, cannot be read or holds
// more than max_bytes. Files whose size the system does not report
// (/proc, /sys) are read to their end.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = kSmallFileMaxBytes);

}  // namespace korvanta::core
