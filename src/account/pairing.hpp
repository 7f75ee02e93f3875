#pragma once
// Pairing this desktop with the person's account: start asks the service
// for a code, claim asks whether the person approved it and stores the
// token the answer brings. The page never receives the token.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/service_client.hpp"

namespace korvanta::account {

inline constexpr std::string_view kPairStartPath = "/api/desktop/pair/start";
inline constexpr std::string_view kPairClaimPath = "/api/desktop/pair/claim";
inline constexpr std::string_view kPairStartPrefix = "Impossible de demarrer le pairing: ";
inline constexpr std::string_view kPairClaimPrefix = "Impossible de verifier le pairing: ";

inline constexpr std::string_view kPreviousTokenKeptPrefix = "Ancien token desktop non révoqué : ";

struct PairClaimRequest {
    std::string code;
    std::string poll_token;
};

std::expected<PairClaimRequest, std::string> read_pair_claim_request(const nlohmann::json& value);

// The machine's name when it holds a character that is not white space
// (kept as it is), else the product name.
std::string pairing_device_name(const std::optional<std::string>& machine_name);

// The start body: {"device_name": ...} as compact JSON.
std::string pair_start_body(const std::optional<std::string>& machine_name);

std::expected<nlohmann::json, std::string> start_pairing(const std::optional<std::string>& machine_name,
                                                         const ServiceEndpoints& endpoints = {});

// Stores the token of an answer that carries one as text; answers the
// service's value without its `desktop_token`. A stored token it replaces is
// revoked at the service: `previous_token_revoked` says whether it was, and
// `previous_token_message` why not.
std::expected<nlohmann::json, std::string> claim_pairing(const PairClaimRequest& request,
                                                         const ServiceEndpoints& endpoints = {});

}  // namespace korvanta::account
