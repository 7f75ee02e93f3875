/*
 * Runs a workstack document through fixed checks and stops at the first one that fails, so the
 * caller gets one message. The digest comparison comes last, once the fields it relies on have
 * been tested.
 */
#include "agent_bench/workstack_document.hpp"

#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"
#include "core/json_records.hpp"

namespace korvanta::agent_bench {

using nlohmann::json;

std::expected<void, std::string> validate_workstack_document(const json& document) {
    if (core::text_at(document, "/schema") != kWorkstackSchema) {
        return std::unexpected(std::string(workstack_msg::kContract));
    }
    if (!core::json_is_bool(core::json_member(document, "execution_enabled"), false)) {
        return std::unexpected(std::string(workstack_msg::kExecutable));
    }
    const json* policy = core::json_member(document, "policy");
    for (const WorkstackPolicyFlag& flag : kWorkstackPolicy) {
        // The null test must come first because `*policy` is dereferenced right after it; a
        // document without a policy gets the same message as a wrong flag.
        if (policy == nullptr || !core::json_is_bool(core::json_member(*policy, flag.name), flag.required)) {
            return std::unexpected(std::string(workstack_msg::kPolicy));
        }
    }
    const auto digest = core::text_at(document, "/integrity/digest");
    // Just the length is tested here; 64 characters that are not hexadecimal go on to the
    // comparison below.
    if (!digest || digest->size() != 64) {
        return std::unexpected(std::string(workstack_msg::kDigestMissing));
    }
    if (!core::integrity_matches(document, /*normalize=*/false)) {
        return std::unexpected(std::string(workstack_msg::kDigestMismatch));
    }
    return {};
}

}  // namespace korvanta::agent_bench
