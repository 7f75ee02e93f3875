#pragma once
// Folders opened once and written through their descriptor. A folder at or
// below the data folder is reached level by level from the data folder's
// descriptor without following a link, so a folder swapped for a link after
// its check gets nothing; any other folder (Downloads, a folder picked in a
// dialog) may be or pass through a link. The writers of a whole file work
// from such a folder (core/folder_write.hpp), and so does a store's lock
// (core/store_lock.hpp).
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.hpp"

namespace korvanta::core {

enum class FolderMode {
    make,      // made with its missing levels
    existing,  // must be there already
};

class OpenFolder {
public:
    int fd() const { return fd_.get(); }
    // The folder's path, for messages and for the paths of its files.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

private:
    friend struct FolderAccess;
    OpenFolder(UniqueFd fd, std::filesystem::path path, std::filesystem::path root, bool beneath_root);

    UniqueFd fd_;
    std::filesystem::path path_;
    std::filesystem::path root_;
    bool beneath_root_ = false;
};

// Whether a folder is still in its place: `moved` when it is missing or
// another one is there (a link, a file, another folder); `unchecked` when
// it could not be reopened for another reason, saying why in French.
struct PlaceCheck {
    bool moved = false;
    std::string unchecked;
    bool in_place() const { return !moved && unchecked.empty(); }
};
PlaceCheck check_place(const OpenFolder& folder);

// A file name of the folder itself: one level, not "." or "..".
bool plain_file_name(std::string_view name);

// Opens `dir`: at or below the data folder, as open_folder_within opens it;
// elsewhere links followed (made with its parents under FolderMode::make).
// The error names the folder and says why, in French.
std::expected<OpenFolder, std::string> open_folder(const std::filesystem::path& dir,
                                                   FolderMode mode = FolderMode::make);
// A folder at or below `root` (the data folder): `root` is opened like any
// folder and may be a link; each level below it is opened without following
// a link (made with one mkdir under FolderMode::make), and a link, a file or
// a device there is refused, naming it, with nothing made beyond it. A
// `dir` outside `root` is refused.
std::expected<OpenFolder, std::string> open_folder_within(const std::filesystem::path& root,
                                                          const std::filesystem::path& dir,
                                                          FolderMode mode = FolderMode::make);
// The folder `name` inside an open folder, opened without following a link.
std::expected<OpenFolder, std::string> open_child_folder(const OpenFolder& parent, std::string_view name,
                                                         FolderMode mode = FolderMode::make);

// One entry of a folder, its status read without following a link.
struct FolderEntry {
    std::string name;
    struct stat status {};
};
// Why a listing failed: the folder could not be listed, or one entry read,
// with the system's error number.
struct ListFault {
    enum class Step { open, read, entry };
    Step step = Step::open;
    int error = 0;
};
// The entries of the folder open as `dir_fd`, "." and ".." left out, in the
// order the system lists them.
std::expected<std::vector<FolderEntry>, ListFault> list_folder(int dir_fd);

// Syncs an open folder's entries to the disk (best effort).
void sync_folder(const OpenFolder& folder);

// Why the folder of a file could not be opened: the system's error number,
// whether a link, a file or a device is where a folder must be, and then,
// for a level below the data folder, the French sentence that names it.
struct FileFolderFault {
    int error = 0;
    bool not_plain = false;
    std::string level_text;
};
// The folder of the file at `path`, opened as open_folder opens it, made
// with nothing (FolderMode::existing): the whole-file writers by path.
std::expected<OpenFolder, FileFolderFault> open_folder_of_file(const std::filesystem::path& path);

// For tests: called with the folder's path each time open_folder or
// open_folder_within has opened and checked one (nullptr: none).
void set_folder_checked_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace korvanta::core
