#pragma once
// The release manifest is accepted only when the maker's release key signed
// exactly its bytes: the trust document names the key, the publication
// receipt carries the signature.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::account {

inline constexpr std::string_view kReleaseKeyNotConfigured = "clé de publication non configurée";
inline constexpr std::size_t kReleaseManifestMaxBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kReleaseReceiptMaxBytes = 64 * 1024;

// The trust document and the two constants pinned beside it.
struct ReleaseTrustAnchor {
    std::string document;  // JSON text of the trust document
    std::string key_id;
    std::string spki_sha256;
};

// The anchor compiled into this build, none when the build was given no
// release key (KVH_RELEASE_TRUST_HEADER).
std::optional<ReleaseTrustAnchor> compiled_release_trust();

// The page host only (tests): an anchor that stands in for the compiled one,
// for a key made for the run. None restores the compiled anchor.
void set_release_trust_test_anchor(std::optional<ReleaseTrustAnchor> anchor);

bool is_utc_timestamp_text(std::string_view text);
std::expected<std::string, std::string> decode_base64_strict(std::string_view text, std::string_view label);
std::expected<std::string, std::string> decode_base64url_strict(std::string_view text, std::string_view label);

// The manifest with its `release_authorization`, or the French refusal.
std::expected<nlohmann::json, std::string> verify_release_publication(std::string_view manifest,
                                                                      std::string_view receipt,
                                                                      const ReleaseTrustAnchor& anchor);
// The same against the compiled-in anchor.
std::expected<nlohmann::json, std::string> verify_release_publication(std::string_view manifest,
                                                                      std::string_view receipt);

}  // namespace korvanta::account
