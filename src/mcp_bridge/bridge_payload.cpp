/*
 * Decides whether a payload may back a local bridge and, if so, turns it into the text the bridge
 * will serve. validate_bridge_payload drives the rest: it checks the outer contract first, then
 * the passport's declared claims, then the passport's checksum, and last the size of the canonical
 * text. The first check that fails ends the run with its French message, so later steps can rely
 * on what earlier ones established. Nothing here keeps state or changes its input.
 */
#include "mcp_bridge/bridge_payload.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/french_figures.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::mcp_bridge {

namespace {

using nlohmann::json;

std::expected<void, std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// Stops at the first flag that differs, so the order of the list decides which pointer the message
// names.
std::expected<void, std::string> require_all(const json& value,
                                             std::initializer_list<std::pair<std::string_view, bool>> contract) {
    for (const auto& [pointer, expected] : contract) {
        KVH_TRY(require_contract_bool(value, pointer, expected));
    }
    return {};
}

// Equal sizes plus every expected name found means the list is exactly the catalogue, in any
// order, since the eight names are distinct. Eight entries with one name repeated must lack
// another and fail, as does a list with a ninth entry; an entry that is not a string matches no
// name.
bool full_tool_list(const json& tools) {
    if (tools.size() != kToolNames.size()) return false;
    return std::all_of(kToolNames.begin(), kToolNames.end(), [&](std::string_view name) {
        return std::any_of(tools.begin(), tools.end(), [&](const json& item) {
            return item.is_string() && item.get_ref<const std::string&>() == name;
        });
    });
}

}  // namespace

// An absent flag is refused like a wrong one. For "/read_only" expected true, the message reads
// "Contrat local invalide: /read_only doit valoir true."
std::expected<void, std::string> require_contract_bool(const json& value, std::string_view pointer, bool expected) {
    if (core::bool_at(value, pointer) == expected) return {};
    return std::unexpected("Contrat local invalide: " + std::string(pointer) + " doit valoir " +
                           (expected ? "true" : "false") + ".");
}

// The passport has to state its own limits: the identity, attestation and provenance flags must be
// written out as false, not just left out, and the assurance texts must match exactly.
std::expected<void, std::string> validate_passport_semantics(const json& passport) {
    if (core::text_at(passport, "/document_kind") != "capability_snapshot") {
        return fail("Type de document de capacites invalide.");
    }
    if (core::text_at(passport, "/passport_version") != "1.6.0")
        return fail("Version de l'instantane de capacites invalide.");
    if (core::text_at(passport, "/assurance/level") != "self_consistency_only" ||
        core::text_at(passport, "/assurance/producer_layer") != kPassportProducerLayer ||
        core::text_at(passport, "/assurance/digest_generated_by") != "web_crypto_sha256" ||
        core::text_at(passport, "/integrity/verification_semantics") != "coherence_not_provenance") {
        return fail("Niveau d'assurance de l'instantane invalide.");
    }
    return require_all(passport, {{"/assurance/native_rederived", false},
                                  {"/assurance/os_key_attested", false},
                                  {"/assurance/machine_identity_proven", false},
                                  {"/assurance/owner_identity_proven", false},
                                  {"/assurance/provenance_verified", false},
                                  {"/integrity/identity_signature", false},
                                  {"/assurance/portable_unsigned_json", true}});
}

std::expected<void, std::string> validate_passport_integrity(const json& passport) {
    if (core::text_at(passport, "/integrity/algorithm") != core::kIntegrityAlgorithm) {
        return fail("Algorithme du checksum de l'instantane invalide.");
    }
    if (core::text_at(passport, "/integrity/canonicalization") != core::kIntegrityCanonicalization) {
        return fail("Canonicalisation de l'instantane invalide.");
    }
    // The digest may be written in either hex case; it is folded to lower case below because the
    // final comparison is an exact string match.
    const auto digest = core::hex_digest_of(core::text_at(passport, "/integrity/digest"), core::HexCase::any);
    if (!digest) return fail("Checksum SHA-256 de l'instantane invalide.");
    const std::string folded = core::ascii_lower(*digest);
    // The checksum cannot cover the member that holds it, so "integrity" is removed from a copy
    // and the caller's passport stays whole. Erasing by key needs an object, which the members
    // already read under /integrity establish.
    json copy = passport;
    copy.erase("integrity");
    if (core::canonical_json_digest(copy) != folded) return fail("Coherence de l'instantane non verifiee.");
    return {};
}

std::expected<std::string, std::string> validate_bridge_payload(const json& payload) {
    // Serves this function's string result; the file's fail builds the void result of the other
    // checks.
    const auto refuse = [](std::string message) { return std::unexpected(std::move(message)); };
    if (!payload.is_object()) return refuse("Schema de passerelle locale invalide.");
    if (core::text_at(payload, "/schema") != kBridgeSchema) return refuse("Schema de passerelle locale invalide.");
    if (core::text_at(payload, "/contract_version") != kBridgeContractVersion) {
        return refuse("Version de contrat local invalide.");
    }
    KVH_TRY(require_all(payload, {{"/read_only", true},
                                  {"/permissions/read_capabilities", true},
                                  {"/permissions/install_models", false},
                                  {"/permissions/delete_models", false},
                                  {"/permissions/run_benchmark", false},
                                  {"/permissions/run_chat", false},
                                  {"/permissions/access_personal_files", false},
                                  {"/permissions/run_backtests", false},
                                  {"/permissions/execute_trades", false},
                                  {"/permissions/write_configuration", false},
                                  {"/privacy/local_only", true},
                                  {"/privacy/ephemeral", true},
                                  {"/privacy/raw_prompts_included", false},
                                  {"/privacy/raw_model_outputs_included", false},
                                  {"/privacy/account_tokens_included", false},
                                  {"/mcp/read_only", true},
                                  {"/mcp/actions_exposed", false}}));
    if (core::text_at(payload, "/mcp/transport") != "streamable_http") return refuse("Transport MCP local invalide.");
    if (core::text_at(payload, "/mcp/protocol_version") != kMcpProtocolVersion) {
        return refuse("Version de protocole MCP locale invalide.");
    }
    const json* tools = core::json_at(payload, "/mcp/tools");
    if (tools == nullptr || !tools->is_array()) return refuse("Liste des outils MCP locale invalide.");
    if (!full_tool_list(*tools)) return refuse("Catalogue des outils MCP local incomplet.");
    if (core::text_at(payload, "/passport/schema") != kPassportSchema) {
        return refuse("Schema de l'instantane de capacites invalide.");
    }
    // at() throws on a missing key, so this line has to stay below the /passport/schema check,
    // which proves the member is there.
    const json& passport = payload.at("passport");
    KVH_TRY(validate_passport_semantics(passport));
    KVH_TRY(validate_passport_integrity(passport));
    // The limit applies to the canonical text in bytes, not to the form the payload arrived in:
    // 1048576 bytes pass and 1048577 are refused. This same text is what the caller receives.
    std::string text;
    core::write_canonical_json(payload, text);
    if (text.size() > kMaxPayloadBytes) {
        return refuse("Instantane local trop volumineux: " + core::french_integer(text.size()) +
                      " octets (maximum " + core::french_integer(kMaxPayloadBytes) + ").");
    }
    return text;
}

}  // namespace korvanta::mcp_bridge
