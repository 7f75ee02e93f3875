#pragma once
// Acting on one machine of the account: a public share report, revoking its
// links, deleting it, and fetching its RecallSmith memory file.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "account/service_client.hpp"

namespace korvanta::account {

inline constexpr std::uint64_t kRecallSmithMaxBytes = 8 * 1024 * 1024;

enum class MachineAction { share, revoke_share, remove, recallsmith };

struct MachineActionSpec {
    std::string_view method;
    std::string_view path_prefix;  // followed by the id, then path_suffix
    std::string_view path_suffix;
    std::string_view no_machine_message;
    std::string_view send_prefix;
};

const MachineActionSpec& machine_action_spec(MachineAction action);

// The path of the action on machine `id`, the id in decimal.
std::string machine_action_path(MachineAction action, std::uint64_t machine_id);

std::expected<nlohmann::json, std::string> create_share_report_with_token(std::uint64_t machine_id,
                                                                          const ServiceEndpoints& endpoints = {});
std::expected<nlohmann::json, std::string> revoke_machine_share_with_token(std::uint64_t machine_id,
                                                                           const ServiceEndpoints& endpoints = {});
// A 2xx answer with an empty body is a success: {"ok":true}.
std::expected<nlohmann::json, std::string> delete_machine_with_token(std::uint64_t machine_id,
                                                                     const ServiceEndpoints& endpoints = {});
// The Markdown text, invalid UTF-8 replaced by U+FFFD; at most 8 MiB.
std::expected<std::string, std::string> fetch_desktop_recallsmith_with_token(std::uint64_t machine_id,
                                                                             const ServiceEndpoints& endpoints = {});

}  // namespace korvanta::account
