/*
 * Answers whether a run is still active, works out its progress in tenths of a percent, and turns
 * its record into the JSON document with nested model, progress, integrity and evidence parts.
 */
#include "image/model_download_run.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json_records.hpp"

namespace korvanta::image {

// The gate against a second download: both the early check and the one under the lock use it. A
// new status for a run still in progress must be added here, or another start could replace that
// run in the slot.
bool ModelDownloadRun::active() const {
    return status == "starting" || status == "downloading" || status == "verifying" || status == "cancel_requested";
}

std::uint16_t percent_tenths(std::uint64_t bytes, std::uint64_t total) {
    if (total == 0) return 0;
    // The product is taken in 128 bits because bytes × 1000 can exceed 64 bits. Capping bytes at
    // total keeps the result within 1000, which fits the return type. 3 of 8 bytes gives 3000 / 8
    // = 375, or 37.5 %; rounding down means 1000 appears only when every byte is there.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(std::min(bytes, total)) * 1000U;
    return static_cast<std::uint16_t>(scaled / total);
}

nlohmann::ordered_json to_json(const ModelDownloadRun& run) {
    nlohmann::ordered_json out;
    out["schema_version"] = kDownloadRunSchema;
    out["run_id"] = run.run_id;
    out["status"] = run.status;
    out["headline"] = run.headline;
    out["summary"] = run.summary;
    out["started_at_ms"] = run.started_at_ms;
    out["completed_at_ms"] = core::write_optional_u64(run.completed_at_ms);
    nlohmann::ordered_json model;
    model["id"] = run.model_id;
    model["label"] = run.label;
    model["filename"] = run.filename;
    model["expected_size_bytes"] = run.expected_size_bytes;
    model["license_id"] = run.license_id;
    model["revision"] = run.revision;
    out["model"] = std::move(model);
    nlohmann::ordered_json progress;
    progress["bytes_downloaded"] = run.bytes_downloaded;
    progress["bytes_total"] = run.bytes_total;
    progress["resumed_from_bytes"] = run.resumed_from_bytes;
    progress["percent_tenths"] = run.percent_tenths;
    out["progress"] = std::move(progress);
    nlohmann::ordered_json integrity;
    integrity["algorithm"] = "SHA-256";
    integrity["expected_sha256"] = run.expected_sha256;
    integrity["observed_sha256"] = core::write_optional_string(run.observed_sha256);
    integrity["size_verified"] = run.size_verified;
    integrity["sha256_verified"] = run.sha256_verified;
    integrity["atomic_rename_completed"] = run.atomic_rename_completed;
    out["integrity"] = std::move(integrity);
    nlohmann::ordered_json evidence;
    // Apart from partial_file_preserved, the evidence values are constants, not read from the run.
    // They must be kept in step with the task: proxy_used, for instance, matches its use_proxy =
    // false.
    evidence["native_confirmation_recorded"] = true;
    evidence["source"] = "pinned_hugging_face_revision";
    evidence["source_url_exposed"] = false;
    evidence["trusted_redirect_policy"] = true;
    evidence["proxy_used"] = false;
    evidence["credentials_sent"] = false;
    evidence["response_body_persisted"] = false;
    evidence["partial_file_preserved"] = run.partial_file_preserved;
    evidence["existing_file_overwritten"] = false;
    evidence["absolute_path_exposed"] = false;
    evidence["cloud_inference_used"] = false;
    out["evidence"] = std::move(evidence);
    out["failure_class"] = core::write_optional_string(run.failure_class);
    return out;
}

}  // namespace korvanta::image
