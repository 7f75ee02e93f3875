// The WSL stand-in's command line: NUL-separated arguments planned against
// fixed host facts. A shell line must give back its words when read by the
// shell's quoting rules, and UTF-16LE answers must give back valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text.hpp"
#include "platform/wsl_standin/command_line.hpp"

namespace {

namespace ws = korvanta::wsl_standin;

// Reads the words of a line made of plain and single-quoted parts.
std::optional<std::vector<std::string>> read_shell_line(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (!in_word) return std::nullopt;
            words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        args.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    const ws::HostFacts host{[] { return std::string("Debian"); },
                             [](const std::string& user) { return user == "korvanta" || user == "1000"; }};
    const ws::Plan plan = ws::plan_command_line(args, host);
    if (const auto* run = std::get_if<ws::RunCommand>(&plan); run != nullptr && run->through_shell) {
        const auto words = read_shell_line(ws::shell_line(run->words));
        if (!words || *words != run->words) std::abort();
    }
    const std::string utf16 = ws::to_utf16le(input);
    if (utf16.size() % 2 != 0) std::abort();
    if (korvanta::core::is_strict_utf8(input) && korvanta::core::utf16le_to_utf8(utf16) != input) std::abort();
    return 0;
}
