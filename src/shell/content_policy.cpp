#include "shell/content_policy.hpp"

#include "core/text.hpp"

namespace korvanta::shell {

namespace {

std::string_view trim_spaces(std::string_view text) {
    return core::trim_right_of(core::trim_left_of(text, " \t"), " \t");
}

std::string_view directive_name(std::string_view directive) {
    std::size_t end = directive.find_first_of(" \t");
    return end == std::string_view::npos ? directive : directive.substr(0, end);
}

}  // namespace

std::string csp_with_script_hashes(std::string_view policy, std::span<const std::string> hashes) {
    std::string out;
    bool found = false;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = trim_spaces(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) continue;
        if (!out.empty()) out += "; ";
        out += directive;
        if (directive_name(directive) == "script-src") {
            found = true;
            for (const std::string& hash : hashes) out += " " + hash;
        }
    }
    if (!found) {
        if (!out.empty()) out += "; ";
        out += "script-src";
        for (const std::string& hash : hashes) out += " " + hash;
    }
    return out;
}

}  // namespace korvanta::shell
