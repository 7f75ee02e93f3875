#pragma once
// The agent adapter policy catalogue: the four compiled-in permission
// policies of the coding-agent command-line tools, the sealed catalogue
// document that carries them, its self-check and its typed records.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace korvanta::agent_policy {

inline constexpr std::string_view kCatalogSchema = "korvanta.agent_adapter_policy_catalog.v1";
inline constexpr std::string_view kCatalogContractVersion = "2026-07-24";
inline constexpr std::string_view kCatalogKind = "static_local_policy";

// One tool's policy. The five blocks are free JSON values, carried as read.
struct AgentAdapterPolicy {
    std::string adapter_id;
    std::string provider;
    std::string label;
    std::string kind;
    std::string current_state;
    nlohmann::json detection;
    nlohmann::json execution;
    nlohmann::json consent;
    nlohmann::json budget;
    nlohmann::json boundaries;
    std::vector<std::string> limitations;
};

struct AgentAdapterPolicyCatalog {
    std::string schema;
    std::string contract_version;
    core::u128 generated_at_ms = 0;
    std::string catalog_kind;
    std::vector<AgentAdapterPolicy> policies;
    nlohmann::json guarantees;
    nlohmann::json integrity;
};

// Typed readers: an object (members met in name order, unknown ones
// skipped, the first missing one in record order reported) or an array of
// the fields in record order. Errors are the JSON reader's English texts.
std::expected<AgentAdapterPolicy, std::string> read_adapter_policy(const nlohmann::json& value);
std::expected<AgentAdapterPolicyCatalog, std::string> read_adapter_policy_catalog(const nlohmann::json& value);

// Members in record order, blocks sorted by name.
nlohmann::ordered_json to_json(const AgentAdapterPolicy& policy);
nlohmann::ordered_json to_json(const AgentAdapterPolicyCatalog& catalog);
// The compact JSON text of the catalogue.
std::string write_adapter_policy_catalog(const AgentAdapterPolicyCatalog& catalog);
// The policy as a free JSON object (its eleven members).
nlohmann::json adapter_policy_to_json(const AgentAdapterPolicy& policy);
// The distinct text `adapter_id`s of the array's objects, ascending.
std::vector<std::string> collect_adapter_ids(const nlohmann::json& policies);

// The built-in policies.
nlohmann::json detection_block(const std::vector<std::string>& executables);
nlohmann::json boundaries_block();
AgentAdapterPolicy detect_only_policy(std::string adapter_id, std::string provider, std::string label,
                                      const std::vector<std::string>& executables,
                                      std::vector<std::string> limitations);
// The catalogue document without its `integrity` member, stamped now.
nlohmann::json build_agent_adapter_policies();

// Sets the document's `integrity` block from the digest of the rest.
nlohmann::json seal_adapter_policy_catalog(nlohmann::json document);
// The self-check of a sealed document: the French message of the first
// broken rule, nothing when every rule holds.
std::expected<void, std::string> check_adapter_policy_catalog(const nlohmann::json& sealed);
// The self-check, then the typed read of the checked document.
std::expected<AgentAdapterPolicyCatalog, std::string> checked_adapter_policy_catalog(const nlohmann::json& sealed);

// The command: builds, seals, checks and reads a fresh catalogue.
std::expected<AgentAdapterPolicyCatalog, std::string> get_agent_adapter_policy_catalog();

}  // namespace korvanta::agent_policy
