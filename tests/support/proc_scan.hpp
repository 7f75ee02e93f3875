#pragma once
// The processes of /proc, read so that one that ends during the scan is
// passed over instead of failing the test.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace korvanta::test {

// A file of a /proc/PID folder, whole; nullopt when the process is gone or
// the file cannot be read (a read of a process that ended may throw).
inline std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The /proc/PID folders; a listing the system cut short (a process gone at
// the place it had reached) is read again, five times at most.
inline std::vector<std::filesystem::path> proc_process_folders() {
    std::vector<std::filesystem::path> folders;
    for (int attempt = 0; attempt < 5; ++attempt) {
        folders.clear();
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) folders.push_back(it->path());
        }
        if (!ec) break;
    }
    return folders;
}

}  // namespace korvanta::test
