#pragma once
// The stand-in's reading of its command line, apart from what it then does,
// and the text forms it writes (UTF-16LE answers, a shell's command line).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvanta::wsl_standin {

// What the host answers when the command line names a distribution or user.
struct HostFacts {
    std::function<std::string()> distribution;
    std::function<bool(const std::string&)> is_current_user;
};

// Run WORDS on the host: executed as they are, or as one line of the
// default shell (an empty list there is the interactive shell).
struct RunCommand {
    std::optional<std::string> folder;
    std::vector<std::string> words;
    bool through_shell = false;
};

enum class Report { version, list, status, installed, nothing };

struct ReportRequest {
    Report report = Report::nothing;
    bool quiet = false;
    bool verbose = false;
};

struct Refusal {
    std::string message;
};

using Plan = std::variant<RunCommand, ReportRequest, Refusal>;

// The arguments after the program name.
Plan plan_command_line(const std::vector<std::string>& args, const HostFacts& host);

// UTF-8 to UTF-16LE bytes; a malformed byte becomes U+FFFD.
std::string to_utf16le(std::string_view text);

// One word for a POSIX shell, exactly as given.
std::string shell_quote(const std::string& word);

// The words as one shell command line, each quoted.
std::string shell_line(const std::vector<std::string>& words);

}  // namespace korvanta::wsl_standin
