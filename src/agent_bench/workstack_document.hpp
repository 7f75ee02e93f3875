#pragma once
// The workstack document ("korvanta.workstack.v1") as its readers check it:
// the schema, execution switched off, the plan-only policy and the seal. The
// workstacks compose it; the suite's compile reads it, as the workstacks'
// own steps do.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::agent_bench {

inline constexpr std::string_view kWorkstackSchema = "korvanta.workstack.v1";

// The plan-only policy, in the order the check reads it.
struct WorkstackPolicyFlag {
    std::string_view name;
    bool required;
};
inline constexpr WorkstackPolicyFlag kWorkstackPolicy[] = {
    {"plan_only", true}, {"start_agents", false}, {"create_worktrees", false},        {"write_board", false},
    {"publish", false},  {"merge", false},        {"human_gate_non_delegable", true},
};

namespace workstack_msg {
inline constexpr std::string_view kContract = "Contrat Vodavarur invalide.";
inline constexpr std::string_view kExecutable = "Le Zuderorire Rerude refuse un Vodavarur executable.";
inline constexpr std::string_view kPolicy = "Politique Vodavarur non compatible avec le mode simulation.";
inline constexpr std::string_view kDigestMissing = "Empreinte Vodavarur absente.";
inline constexpr std::string_view kDigestMismatch = "Empreinte Vodavarur incoherente.";
}  // namespace workstack_msg

// Success, or the message of the first rule broken: schema, execution
// switched off, plan-only policy, a 64-byte digest string, and that digest
// equal byte for byte to the canonical digest of the document without its
// `integrity` (numbers as held). Reads only.
std::expected<void, std::string> validate_workstack_document(const nlohmann::json& document);

}  // namespace korvanta::agent_bench
