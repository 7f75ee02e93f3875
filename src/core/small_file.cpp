#include "core/small_file.hpp"

#include "core/atomic_file.hpp"

namespace korvanta::core {

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto bytes = read_file_capped(path, max_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace korvanta::core
