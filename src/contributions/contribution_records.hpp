/*
 * Carries the page's input into the Parlavel commands: a reader turns one JSON value into a typed
 * record or returns a message instead. The confirmation and acknowledgement flags start as false,
 * so a record filled without them confirms nothing. Because the array form follows declared order,
 * moving or inserting a member changes the meaning of the arrays that callers send.
 */
#pragma once
// The request records of the Parlavel commands, read from the page's
// `request` argument as an object (unknown members ignored) or as an array
// of the members in declared order.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "inspection/machine_records.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::contributions {

struct PrepareContributionRequest {
    std::string schema;
    inspection::MachineScan scan;
    model_runtime::BenchmarkResult benchmark;
    std::string runtime;
    std::string destination;
};

// The request id and plan hash have counterparts of the same names in PendingPreview. The two
// acknowledgements are separate members, so one can be true while the other is still false.
struct ApproveContributionRequest {
    std::string schema;
    std::string request_id;
    std::string plan_sha256;
    bool privacy_acknowledged = false;
    bool not_field_proof_acknowledged = false;
};

struct ExportContributionRequest {
    std::string schema;
    std::string request_id;
    std::string plan_sha256;
};

struct RevokeContributionRequest {
    std::string schema;
    std::string contribution_id;
    std::string document_sha256;
    bool confirmed_in_native_ui = false;
};

struct RotatePseudonymRequest {
    std::string schema;
    bool confirmed_in_native_ui = false;
};

struct SubmitContributionNetworkRequest {
    std::string schema;
    std::uint64_t machine_id = 0;
    std::string contribution_id;
    std::string document_sha256;
    bool confirmed_in_native_ui = false;
    bool privacy_reviewed = false;
    bool not_field_proof_acknowledged = false;
};

// For the revocation at the web service, as opposed to RevokeContributionRequest.
// check_network_revoke_request trims the id and digest before it uses them, and compares the
// schema exactly as received.
struct RevokeContributionNetworkRequest {
    std::string schema;
    std::string contribution_id;
    std::string document_sha256;
    bool confirmed_in_native_ui = false;
};

std::expected<PrepareContributionRequest, std::string> read_prepare_request(const nlohmann::json& value);
std::expected<ApproveContributionRequest, std::string> read_approve_request(const nlohmann::json& value);
std::expected<ExportContributionRequest, std::string> read_export_request(const nlohmann::json& value);
std::expected<RevokeContributionRequest, std::string> read_revoke_request(const nlohmann::json& value);
std::expected<RotatePseudonymRequest, std::string> read_rotate_request(const nlohmann::json& value);
std::expected<SubmitContributionNetworkRequest, std::string> read_network_submit_request(const nlohmann::json& value);
std::expected<RevokeContributionNetworkRequest, std::string> read_network_revoke_request(const nlohmann::json& value);

}  // namespace korvanta::contributions
