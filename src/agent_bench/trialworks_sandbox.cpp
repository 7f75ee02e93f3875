/*
 * Serves the three starter texts compiled into the program and proves that they still match their
 * recorded digests. Each text is hashed after its line ends are normalised, then the names and
 * digests are joined into sorted lines and hashed again to give the bundle digest.
 * verify_starter_bundle checks the files before the bundle, so an altered file is reported by its
 * name. Nothing here touches the disk.
 */
#include "agent_bench/trialworks_sandbox.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "agent_bench/trialworks_contract.hpp"
#include "core/document_checks.hpp"

namespace korvanta::agent_bench {

// The texts of src/agent_bench/assets/starter, embedded at build time.
extern const std::string_view kStarterGameJs;
extern const std::string_view kStarterIndexHtml;
extern const std::string_view kStarterStylesCss;

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        // A CR gives one LF, and an LF right after it is skipped: "a\r\nb\rc" becomes "a\nb\nc".
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

const StarterBundle& starter_bundle() {
    // Computed once from the final texts; a test recomputes them.
    static const std::array files = {
        StarterFile{"game.js", kStarterGameJs, "32be9cc711b2c672c5b05ef6b412226b9b3ba2a00cff3096126d7835e7900e4b"},
        StarterFile{"index.html", kStarterIndexHtml,
                    "a953ae503f73512da4c1c4e627ddb871139f1ae9b60f41d997eb519cae0a795b"},
        StarterFile{"styles.css", kStarterStylesCss,
                    "4bd5c943830754a6ad38f006ed0c2b39abc66936f4ca245bc560822e3602e57a"},
    };
    // The bundle holds a span over the array above, so both are static and live equally long.
    static const StarterBundle bundle{files, "89751dfeed3072e02d6fd83e7217740223aa7928d0fc6bb9d8895d81b84f14c5"};
    return bundle;
}

std::string starter_file_digest(std::string_view content) { return core::sha256_hex(normalize_newlines(content)); }

std::string bundle_digest(std::string_view prefix, std::span<const StarterFile> files) {
    std::vector<std::string> lines;
    lines.reserve(files.size());
    for (const StarterFile& file : files) {
        lines.push_back(std::string(prefix) + std::string(file.name) + ":" + starter_file_digest(file.content));
    }
    // Sorting the lines makes the digest independent of the order in which the files are passed.
    std::ranges::sort(lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return core::sha256_hex(text);
}

std::string starter_bundle_digest(std::span<const StarterFile> files) { return bundle_digest("starter/", files); }

std::expected<std::string, std::string> verify_starter_bundle(const StarterBundle& bundle) {
    for (const StarterFile& file : bundle.files) {
        if (starter_file_digest(file.content) != file.expected_sha256) {
            return std::unexpected(std::string(msg::kStarterAltered) + std::string(file.name) + ".");
        }
    }
    // Built from the computed digests, so a changed file name is caught here even when every
    // content matches.
    std::string digest = starter_bundle_digest(bundle.files);
    if (digest != bundle.bundle_sha256) return std::unexpected(std::string(msg::kStarterBundleMismatch));
    return digest;
}

std::expected<std::string, std::string> verify_starter_bundle() { return verify_starter_bundle(starter_bundle()); }

}  // namespace korvanta::agent_bench
