#pragma once
// Workstack documents ("korvanta.workstack.v1"): the sealed, plan-only
// description of one unit of agent work, and the composer that derives one
// from a board card. The check every feature runs before it reads one is the
// agent suite's (agent_bench/workstack_document.hpp).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_bench/workstack_document.hpp"

namespace korvanta::workstacks {

// The document's contract, which the agent suite's compile reads too.
using agent_bench::kWorkstackPolicy;
using agent_bench::kWorkstackSchema;
using agent_bench::validate_workstack_document;

inline constexpr std::string_view kCompileRequestSchema = "korvanta.workstack_compile_request.v1";
inline constexpr std::string_view kCompileResultSchema = "korvanta.workstack_compile_result.v1";
inline constexpr std::string_view kWorkstackContractVersion = "2026-07-12";
inline constexpr std::string_view kComposerId = "korvanta-workstack-composer-v0";

// Bounds of the card's texts and of the local context, in bytes.
inline constexpr std::size_t kSourceKeyMaxBytes = 256;
inline constexpr std::size_t kTitleMaxBytes = 512;
inline constexpr std::size_t kLocalContextMaxBytes = 65536;

namespace msg {
using agent_bench::workstack_msg::kContract;
using agent_bench::workstack_msg::kDigestMismatch;
using agent_bench::workstack_msg::kDigestMissing;
using agent_bench::workstack_msg::kExecutable;
using agent_bench::workstack_msg::kPolicy;
inline constexpr std::string_view kComposerContract = "Contrat Vodavarur Composer invalide.";
inline constexpr std::string_view kSourceKey = "Identite source de la carte invalide.";
inline constexpr std::string_view kObjective = "Objectif de la carte invalide.";
inline constexpr std::string_view kPriority = "Priorite Vodavarur inconnue.";
inline constexpr std::string_view kContextTooLarge = "Contexte local trop volumineux.";
}  // namespace msg

// "balanced", "cost", "speed", "quality" or "privacy", exactly.
bool is_workstack_priority(std::string_view priority);

// The argument of `compile_work_card`: an object (unknown members skipped;
// optional members absent or null) or an array of the four fields in this
// order, none left out.
struct CompileWorkCardRequest {
    std::string schema;
    nlohmann::json card;  // any value; null counts as present
    std::optional<std::string> local_context;
    std::optional<std::string> priority;  // none: "balanced"
};

std::expected<CompileWorkCardRequest, std::string> read_compile_work_card_request(const nlohmann::json& value);

// The sealed workstack of one card, created at `now_ms`, or the message of
// the first rule the request breaks (schema, source key, title, priority,
// context size). The local context enters only as its digest. Whole floats
// within +-(2^53 - 1) are written as integers before sealing, so the
// document keeps its digest through the page's JSON round trip.
std::expected<nlohmann::json, std::string> compile_workstack(const CompileWorkCardRequest& request,
                                                             std::uint64_t now_ms);

// The command's answer: the compile result with the workstack as `plan`,
// members in declared order, created at the wall clock's time.
std::expected<nlohmann::ordered_json, std::string> compile_work_card(CompileWorkCardRequest request);

}  // namespace korvanta::workstacks
