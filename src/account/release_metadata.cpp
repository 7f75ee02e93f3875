#include "account/release_metadata.hpp"

#include <nlohmann/json.hpp>

#include "account/service_client.hpp"
#include "core/fault_text.hpp"
#include "core/http_client.hpp"
#include "core/try.hpp"

namespace korvanta::account {

namespace {

// The texts and cap of one of the two files.
struct ReleaseFile {
    std::string_view not_loaded;
    std::string_view unavailable;  // followed by the status text and ")."
    std::string_view too_large;
    std::string_view interrupted;
    std::size_t max_bytes;
};

constexpr ReleaseFile kManifestFile{"Impossible de charger le manifeste public Korvanta.",
                                    "Manifeste public Korvanta indisponible (",
                                    "Manifeste public Korvanta trop volumineux.",
                                    "Lecture du manifeste public Korvanta interrompue.", kReleaseManifestMaxBytes};
constexpr ReleaseFile kReceiptFile{"Impossible de charger le recu de publication Korvanta.",
                                   "Recu de publication Korvanta indisponible (",
                                   "Recu de publication Korvanta trop volumineux.",
                                   "Lecture du recu de publication Korvanta interrompue.", kReleaseReceiptMaxBytes};

// One GET, its body kept up to one byte past the cap: a body without a
// declared length that runs past it stops there, and the verifier refuses it
// for its size as it would the whole body.
std::expected<std::string, std::string> fetch_file(const ReleaseFetchSettings& settings, const std::string& url,
                                                   const ReleaseFile& file) {
    core::HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    request.user_agent.clear();
    request.connect_timeout = std::chrono::milliseconds{0};
    request.total_timeout = settings.total_timeout;
    request.follow_redirects = false;
    request.ca_file = settings.ca_file;
    request.resolve = settings.resolve;

    std::optional<std::string> refusal;
    std::string body;
    bool past_cap = false;
    request.on_headers = [&](const core::HttpResponse& head) {
        if (head.status < 200 || head.status > 299) {
            refusal = std::string(file.unavailable) + status_text(head.status) + ").";
            return false;
        }
        if (head.content_length && *head.content_length > file.max_bytes) {
            refusal = std::string(file.too_large);
            return false;
        }
        return true;
    };
    request.on_data = [&](std::string_view chunk) {
        body.append(chunk.substr(0, file.max_bytes + 1 - body.size()));
        past_cap = body.size() > file.max_bytes;
        return !past_cap;
    };
    auto response = core::http_request(request);
    if (refusal) return std::unexpected(std::move(*refusal));
    if (past_cap) return body;
    if (!response) {
        // Before any answer: why, in the words of core's fault table.
        if (response.error().status == 0)
            return std::unexpected(core::with_reason(file.not_loaded, response.error().detail));
        return std::unexpected(std::string(file.interrupted));
    }
    return body;
}

}  // namespace

std::expected<nlohmann::json, std::string> fetch_release_metadata(const ReleaseFetchSettings& settings) {
    // HTTPS only: the verifier vouches for the bytes, not for who sent them,
    // and a plain address would tell any listener what is being checked.
    if (!settings.base_url.starts_with("https://"))
        return std::unexpected(core::with_reason("Impossible de preparer la verification de release.",
                                                 "adresse refusée (HTTPS seulement)"));
    const std::string manifest_url = settings.base_url + std::string(kReleaseManifestPath);
    auto manifest = KVH_TRY(fetch_file(settings, manifest_url, kManifestFile));
    auto receipt = KVH_TRY(fetch_file(settings, manifest_url + ".sig", kReceiptFile));
    if (settings.anchor) return verify_release_publication(manifest, receipt, *settings.anchor);
    return verify_release_publication(manifest, receipt);
}

}  // namespace korvanta::account
