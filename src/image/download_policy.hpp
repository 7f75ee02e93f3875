#pragma once
// What bounds a model download's network access and makes a resume safe:
// the failure value of every download step, the host policy checked on the
// source and on every redirect, the redirect policy, the check of a resumed
// answer's Content-Range and the inspection of the managed partial file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::image {

// One download step's failure: the run's failure class and summary, and
// whether the managed partial file is deleted before it is recorded.
struct ModelDownloadFailure {
    std::string code;
    std::string message;
    bool remove_partial = false;
};
ModelDownloadFailure download_failure(std::string_view code, bool remove_partial = false);

// The hosts the download may reach.
struct ModelHosts {
    // The host itself and each of its subdomains.
    std::string pinned_host = "huggingface.co";
    // Its subdomains only, not the domain itself.
    std::string storage_domain = "hf.co";
    // Only as written.
    std::string exact_storage_host = "cdn-lfs.huggingface.co";
};

// Whether the address may be fetched: https, no user name or password, a
// host (ASCII lower-cased) equal to the pinned host or one of the listed
// domains' subdomains at a dot boundary. The port is not examined. The
// address is parsed by libcurl's URL parser; an address it refuses is not
// allowed.
bool is_allowed_model_host(std::string_view url, const ModelHosts& hosts = {});

// The redirect policy of the download client: more than 4 addresses already
// requested stops, else the next address must pass the host policy.
bool allow_model_redirect(std::string_view next_url, const std::vector<std::string>& requested,
                          const ModelHosts& hosts = {});

// The Content-Range of a 206 answer against the asked offset and the
// catalogue's exact size (the header's value, nullopt when absent).
std::optional<ModelDownloadFailure> check_resume_content_range(std::optional<std::string_view> content_range,
                                                               std::uint64_t resume_offset,
                                                               std::uint64_t expected_total);

// The managed partial file: nullopt when absent, else its size; a folder
// or a link at the name is partial_conflict, any other metadata error
// partial_unreadable. Never follows, opens or changes the entry.
std::expected<std::optional<std::uint64_t>, ModelDownloadFailure> inspect_partial_model_file(
    const std::filesystem::path& path);

// Whether the path's metadata can be read without following a link
// (something, even a dangling link, holds the name).
bool entry_exists(const std::filesystem::path& path);

}  // namespace korvanta::image
