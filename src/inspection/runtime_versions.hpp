#pragma once
// Version numbers of the watched runtimes: Ollama's semantic versions and
// llama.cpp's build numbers. Pure rules on texts.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "inspection/runtime_watch_cache.hpp"

namespace korvanta::inspection {

// A pre-release identifier: a number, or lower-case ASCII letters and digits.
using VersionIdentifier = std::variant<std::uint64_t, std::string>;

struct RuntimeVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<VersionIdentifier> pre;

    bool operator==(const RuntimeVersion&) const = default;
};

// A release tag's version: a build number (never 0) or a semantic version.
struct ReleaseVersion {
    std::optional<std::uint64_t> build;
    RuntimeVersion semantic;

    bool operator==(const ReleaseVersion&) const = default;
};

std::optional<RuntimeVersion> parse_runtime_version(std::string_view text);
std::strong_ordering compare_runtime_versions(const RuntimeVersion& a, const RuntimeVersion& b);
std::string format_runtime_version(const RuntimeVersion& version);

std::optional<ReleaseVersion> parse_release_tag(bool numbered_builds, std::string_view tag);
// Build numbers by value; semantic versions by compare_runtime_versions.
std::strong_ordering compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);
std::string format_release_version(const ReleaseVersion& version);

bool is_stable_release(const Release& release, bool numbered_builds);

// The first token after the first occurrence of marker; tokens end at Unicode
// white space, "," and ")".
std::optional<std::string> version_token_after(std::string_view text, std::string_view marker);

}  // namespace korvanta::inspection
