#pragma once
// What a hostile or broken data folder may hold at a stored file's path, put
// there by a test, and a guard that runs a call meeting it: a FIFO that a
// call waits on is opened from outside, so the test fails instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvanta::test {

enum class Hostile { fifo, outside_link, dangling_link, folder, truncated, sparse, invalid_utf8 };

inline const char* hostile_name(Hostile kind) {
    switch (kind) {
        case Hostile::fifo: return "FIFO";
        case Hostile::outside_link: return "link to a file outside";
        case Hostile::dangling_link: return "dangling link";
        case Hostile::folder: return "folder";
        case Hostile::truncated: return "truncated";
        case Hostile::sparse: return "2 GiB sparse";
        case Hostile::invalid_utf8: return "invalid UTF-8";
    }
    return "?";
}

inline constexpr Hostile kEveryHostile[] = {Hostile::fifo,        Hostile::outside_link, Hostile::dangling_link,
                                            Hostile::folder,      Hostile::truncated,    Hostile::sparse,
                                            Hostile::invalid_utf8};

inline std::string bytes_at(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Puts `kind` at `path`. `good` is a valid content of the file (holding the
// test's marker): the truncated form is its first half, the invalid UTF-8
// form is it with bytes 0xFF 0xFE in its middle, the outside link's target
// (`outside`) holds it. The sparse form is good followed by a hole up to
// 2 GiB, which takes no room on the disk.
inline void plant_hostile(Hostile kind, const std::filesystem::path& path, const std::filesystem::path& outside,
                          const std::string& good) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Hostile::fifo: ::mkfifo(path.c_str(), 0600); break;
        case Hostile::outside_link:
            put_bytes(outside, good);
            fs::create_symlink(outside, path);
            break;
        case Hostile::dangling_link:
            fs::remove(outside, ec);
            fs::create_symlink(outside, path);
            break;
        case Hostile::folder: fs::create_directory(path); break;
        case Hostile::truncated: put_bytes(path, good.substr(0, good.size() / 2)); break;
        case Hostile::sparse: {
            put_bytes(path, good);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                (void)::ftruncate(fd, off_t{2} * 1024 * 1024 * 1024);
                ::close(fd);
            }
            break;
        }
        case Hostile::invalid_utf8: {
            std::string bad = good;
            bad.insert(bad.size() / 2, "\xff\xfe");
            put_bytes(path, bad);
            break;
        }
    }
}

// The call's answer, run on a thread of its own. When none comes within the
// guard's time, each FIFO of `fifos` is opened for writing and closed, which
// ends a read that waits on it, and the answer is none.
template <class Call>
auto answer_or_unblock(Call call, const std::vector<std::filesystem::path>& fifos,
                       std::chrono::seconds guard = std::chrono::seconds(20)) -> std::optional<decltype(call())> {
    std::packaged_task<decltype(call())()> task(std::move(call));
    auto answer = task.get_future();
    std::thread runner(std::move(task));
    if (answer.wait_for(guard) == std::future_status::ready) {
        runner.join();
        return answer.get();
    }
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const auto& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    runner.join();
    return std::nullopt;
}

}  // namespace korvanta::test
