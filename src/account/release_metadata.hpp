#pragma once
// The public release manifest and its publication receipt, downloaded from
// the maker's origin with caps of their own, no redirect followed, and
// accepted only once verified against the release trust anchor.
#include <chrono>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/release_trust.hpp"
#include "core/maker_service.hpp"

namespace korvanta::account {

inline constexpr std::string_view kReleaseManifestPath = "/static/downloads/local-helmora/release.json";
inline constexpr std::chrono::milliseconds kReleaseFetchTimeout{20'000};

// Where the two files are fetched and what verifies them. Tests trust their
// own certificate authority, resolve the origin's name to loopback, shorten
// the time-out and bring the anchor of a key made for the run.
struct ReleaseFetchSettings {
    std::string base_url = core::maker_service_base_url();
    std::string ca_file = core::maker_service_test_transport().ca_file;
    std::vector<std::string> resolve = core::maker_service_test_transport().resolve;  // "HOST:PORT:ADDRESS"
    // Each request, from sending until its body has been read.
    std::chrono::milliseconds total_timeout = kReleaseFetchTimeout;
    // None: the anchor compiled into this build.
    std::optional<ReleaseTrustAnchor> anchor;
};

// The verified manifest with its `release_authorization`, or the French
// refusal of the first step that failed.
std::expected<nlohmann::json, std::string> fetch_release_metadata(const ReleaseFetchSettings& settings = {});

}  // namespace korvanta::account
