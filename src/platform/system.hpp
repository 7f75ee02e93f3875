#pragma once
// Folders, the random source, the running executable, the shell-open
// facility and the choice between the Windows and the Linux path.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.hpp"  // ProcessFault

namespace korvanta::platform {

// The roaming application-data folder: $XDG_DATA_HOME, else
// $HOME/.local/share (not joined with the application identifier).
std::filesystem::path roaming_data_root();
// The Downloads folder: the XDG download folder, else $HOME/Downloads.
std::filesystem::path downloads_root();

// Full path of the running executable, or the system's error number.
std::expected<std::filesystem::path, int> executable_path();

// Fills the buffer from the system random source. It aborts the process
// only when the source itself is broken, which never happens on a sane
// system.
void random_bytes(unsigned char* out, std::size_t len);
// Appends two lower-case hexadecimal digits per byte, high nibble first.
void append_hex(const unsigned char* bytes, std::size_t len, std::string& out);

// The Windows or the Linux path of the hardware queries: true when
// "powershell.exe" or "powershell" can be started.
bool powershell_present();

// Whether "inside WSL" is this host itself: true on Linux, where wsl.exe is
// the stand-in that runs commands on the host, so the WSL side and the
// native side are one machine (one Ollama, one set of tools).
bool wsl_is_host();

// The program behind the shell-open facility, and the package that brings it.
inline constexpr const char* kShellOpenProgram = "xdg-open";
inline constexpr const char* kShellOpenPackage = "xdg-utils";

// Opens a link or a folder with the person's default handler (xdg-open).
// The core's allow-list runs before this. A handler that cannot start fails
// with its error number at the shell_open step. Replaceable for tests and
// the page host (a recorder, or a log file of what would be opened).
using ShellOpener = std::function<std::expected<void, ProcessFault>(const std::string& target)>;
std::expected<void, ProcessFault> shell_open(const std::string& target);
void set_shell_opener(ShellOpener opener);  // empty function restores xdg-open

}  // namespace korvanta::platform
