#pragma once
// Worker sandboxes of the agent benchmark. The starter bundle: the three
// embedded web files every worker workspace starts from, their digests and
// the bundle digest by which the suite recognises them.
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korvanta::agent_bench {

struct StarterFile {
    std::string_view name;             // the plain file name, also its name in the bundle digest
    std::string_view content;          // ASCII, LF line ends
    std::string_view expected_sha256;  // of the normalised content
};

struct StarterBundle {
    std::span<const StarterFile> files;  // "game.js", "index.html", "styles.css"
    std::string_view bundle_sha256;
};

// Every CR LF replaced by LF, then every lone CR by LF.
std::string normalize_newlines(std::string_view text);

// The compiled bundle, read-only.
const StarterBundle& starter_bundle();

// sha256_hex of the normalised content.
std::string starter_file_digest(std::string_view content);

// The bundle digest of the files' computed digests: the lines
// "starter/NAME:DIGEST" in byte order, each ending with LF, hashed.
std::string starter_bundle_digest(std::span<const StarterFile> files);

// Recomputes the four digests of `bundle` and answers the bundle digest, or
// "Starter TrialWorks embarque altere: NAME." (first file in order) or
// "Empreinte du bundle TrialWorks embarque incoherente.".
std::expected<std::string, std::string> verify_starter_bundle(const StarterBundle& bundle);
std::expected<std::string, std::string> verify_starter_bundle();

}  // namespace korvanta::agent_bench
