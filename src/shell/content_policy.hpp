#pragma once
// The page's content-security policy and how script hashes join it. Below
// both the asset table and the application context: it includes neither.
#include <span>
#include <string>
#include <string_view>

namespace korvanta::shell {

// Our command channel is a WebKit script-message handler; korvanta://ipc
// names it in the place of a network origin.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: korvanta://ipc https://korvanta.example; "
    "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";

// The policy with the hash sources appended to script-src (a script-src
// directive is added at the end when the policy has none). Directives are
// separated by "; " in the result.
std::string csp_with_script_hashes(std::string_view policy, std::span<const std::string> hashes);

}  // namespace korvanta::shell
