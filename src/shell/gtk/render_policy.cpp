/*
 * Decides whether the web view may draw through the GPU: one function gathers facts from the
 * device directory and the environment, the other turns them into a policy.
 */
#include "shell/gtk/render_policy.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace korvanta::shell {

AccelerationPolicy choose_acceleration(const RenderFacts& facts) {
    return facts.render_node && !facts.software_forced ? AccelerationPolicy::engine_default : AccelerationPolicy::never;
}

RenderFacts probe_render_facts(const std::filesystem::path& dri_dir) {
    RenderFacts facts;
    std::error_code error;
    // A missing or unreadable directory sets error instead of throwing, so render_node just stays
    // false.
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) {
            facts.render_node = true;
            break;
        }
    }
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    const std::string_view value = forced != nullptr ? forced : "";
    // The match is exact: "0" turns it off, "FALSE" forces software.
    facts.software_forced = !value.empty() && value != "0" && value != "false";
    return facts;
}

}  // namespace korvanta::shell
