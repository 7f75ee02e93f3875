/*
 * Turns a wsl-style argument list into a Plan and prepares text for output and for a shell.
 * plan_command_line reads the arguments left to right: options such as --cd adjust or check the
 * context and let the scan go on, while the first argument that names a command, a report or an
 * error settles the plan. The text helpers keep no state and depend only on their input.
 */
#include "platform/wsl_standin/command_line.hpp"

#include <cctype>
#include <cstddef>

namespace korvanta::wsl_standin {

namespace {

// Folds case byte by byte. The casts matter because tolower is undefined for negative char values
// other than EOF.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The first unknown flag refuses the whole request. --all and --running are accepted without
// changing it.
Plan list_request(const std::vector<std::string>& flags) {
    ReportRequest request{Report::list};
    for (const auto& flag : flags) {
        if (flag == "-q" || flag == "--quiet") {
            request.quiet = true;
        } else if (flag == "-v" || flag == "--verbose") {
            request.verbose = true;
        } else if (flag != "--all" && flag != "--running") {
            return Refusal{"Invalid command line argument: " + flag};
        }
    }
    return request;
}

}  // namespace

Plan plan_command_line(const std::vector<std::string>& args, const HostFacts& host) {
    std::optional<std::string> folder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        // These options take a value. Checking it here lets the branches below read args[++i]
        // without running past the end; the increment also keeps the loop from reading the value
        // as an option.
        if (arg == "--cd" || arg == "-d" || arg == "--distribution" || arg == "-u" || arg == "--user" || arg == "-t" ||
            arg == "--terminate") {
            if (!has_value) return Refusal{"Invalid command line argument: " + arg};
        }
        if (arg == "--cd") {
            // A repeated --cd replaces the earlier folder.
            folder = args[++i];
        } else if (arg == "-d" || arg == "--distribution") {
            if (!iequals(args[++i], host.distribution())) {
                return Refusal{"There is no distribution with the supplied name."};
            }
        } else if (arg == "-u" || arg == "--user") {
            // The message reads args[i] after the increment, so it names the user and not the
            // option.
            if (!host.is_current_user(args[++i])) return Refusal{"User not found: " + args[i]};
        } else if (arg == "-e" || arg == "--exec") {
            if (rest.empty()) return Refusal{"Invalid command line argument: " + arg};
            // {"--cd", "/tmp", "-e", "ls", "-l"} gets here with i = 2 and gives folder /tmp, words
            // {"ls", "-l"} and false. The same line with "--" differs only in the last field, but
            // "--" may also stand with no words after it.
            return RunCommand{folder, rest, false};
        } else if (arg == "--") {
            return RunCommand{folder, rest, true};
        } else if (arg == "--version" || arg == "-v") {
            // -v means version only at this level; after --list it is taken by list_request as
            // verbose.
            return ReportRequest{Report::version};
        } else if (arg == "-l" || arg == "--list") {
            return list_request(rest);
        } else if (arg == "--status") {
            return ReportRequest{Report::status};
        } else if (arg == "--install") {
            return ReportRequest{Report::installed};
        } else if (arg == "--shutdown" || arg == "-t" || arg == "--terminate") {
            return ReportRequest{Report::nothing};
        } else if (arg.starts_with('-')) {
            return Refusal{"Invalid command line argument: " + arg};
        } else {
            // Starts at i itself, not after it: the first bare word is already part of the
            // command, and dashes behind it belong to that command.
            return RunCommand{
                folder, std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()), true};
        }
    }
    return RunCommand{folder, {}, true};
}

// Emits low byte first and no byte order mark. Malformed input never fails; it yields U+FFFD and
// decoding goes on.
std::string to_utf16le(std::string_view text) {
    std::string out;
    auto put_unit = [&out](unsigned unit) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; 0 marks a stray continuation byte, which is
        // replaced and skipped alone, as is a lead whose sequence runs past the end.
        std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        char32_t cp = 0xFFFD;
        if (len == 1) {
            cp = lead;
        } else if (len > 1 && i + len <= text.size()) {
            // The mask keeps the payload bits of the lead: for C3 A9, 0x7F >> 2 = 0x1F leaves 3,
            // and (3 << 6) | 0x29 = 0xE9.
            cp = lead & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    cp = 0xFFFD;
                    // Consumes only the bytes before the offending one, so that byte is decoded
                    // afresh as a possible lead.
                    len = k;
                    break;
                }
                cp = (cp << 6) | (next & 0x3F);
            }
        } else {
            len = 1;
        }
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, giving 0xD83D and
            // 0xDE00.
            put_unit(0xD800 + ((cp - 0x10000) >> 10));
            put_unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put_unit(cp > 0x10FFFF ? 0xFFFD : static_cast<unsigned>(cp));
        }
        i += len;
    }
    return out;
}

// Words made only of the listed characters stay as they are. An empty word becomes '' so that it
// survives as an argument.
std::string shell_quote(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_@%+=:,./-") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // A single quote cannot be escaped inside single quotes, so the string is closed, an
            // escaped quote added and a new string opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string shell_line(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        // Even an empty word adds two quotes, so line is empty only before the first word and no
        // separator is lost.
        if (!line.empty()) line += ' ';
        line += shell_quote(word);
    }
    return line;
}

}  // namespace korvanta::wsl_standin
