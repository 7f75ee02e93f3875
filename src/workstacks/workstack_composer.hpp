#pragma once
// Workstack documents ("korvanta.workstack.v1"): the sealed, plan-only
// description of one unit of agent work, and the check every feature runs
// before it reads one.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::workstacks {

inline constexpr std::string_view kWorkstackSchema = "korvanta.workstack.v1";

// The plan-only policy, in the order the check reads it.
struct PolicyFlag {
    std::string_view name;
    bool required;
};
inline constexpr PolicyFlag kWorkstackPolicy[] = {
    {"plan_only", true}, {"start_agents", false}, {"create_worktrees", false},        {"write_board", false},
    {"publish", false},  {"merge", false},        {"human_gate_non_delegable", true},
};

namespace msg {
inline constexpr std::string_view kContract = "Contrat Vodavarur invalide.";
inline constexpr std::string_view kExecutable = "Le Zuderorire Rerude refuse un Vodavarur executable.";
inline constexpr std::string_view kPolicy = "Politique Vodavarur non compatible avec le mode simulation.";
inline constexpr std::string_view kDigestMissing = "Empreinte Vodavarur absente.";
inline constexpr std::string_view kDigestMismatch = "Empreinte Vodavarur incoherente.";
}  // namespace msg

// Success, or the message of the first rule broken: schema, execution
// switched off, plan-only policy, a 64-byte digest string, and that digest
// equal byte for byte to the canonical digest of the document without its
// `integrity` (numbers as held). Reads only.
std::expected<void, std::string> validate_workstack_document(const nlohmann::json& document);

}  // namespace korvanta::workstacks
