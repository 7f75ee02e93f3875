#include "agent_bench/workstack_document.hpp"

#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"

namespace korvanta::agent_bench {

using nlohmann::json;

namespace {

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_bool(const json* value, bool expected) { return value != nullptr && value->is_boolean() && *value == expected; }

}  // namespace

std::expected<void, std::string> validate_workstack_document(const json& document) {
    const json* schema = member(document, "schema");
    if (schema == nullptr || !schema->is_string() || schema->get_ref<const std::string&>() != kWorkstackSchema) {
        return std::unexpected(std::string(workstack_msg::kContract));
    }
    if (!is_bool(member(document, "execution_enabled"), false)) {
        return std::unexpected(std::string(workstack_msg::kExecutable));
    }
    const json* policy = member(document, "policy");
    for (const WorkstackPolicyFlag& flag : kWorkstackPolicy) {
        if (policy == nullptr || !is_bool(member(*policy, flag.name), flag.required)) {
            return std::unexpected(std::string(workstack_msg::kPolicy));
        }
    }
    const json* integrity = member(document, "integrity");
    const json* digest = integrity == nullptr ? nullptr : member(*integrity, "digest");
    if (digest == nullptr || !digest->is_string() || digest->get_ref<const std::string&>().size() != 64) {
        return std::unexpected(std::string(workstack_msg::kDigestMissing));
    }
    if (!core::integrity_matches(document, /*normalize=*/false)) {
        return std::unexpected(std::string(workstack_msg::kDigestMismatch));
    }
    return {};
}

}  // namespace korvanta::agent_bench
