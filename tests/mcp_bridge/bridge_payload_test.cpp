/*
 * Checks which bridge payloads validate_bridge_payload accepts, the text it returns for them and
 * the message for each kind of refusal. Nearly every case starts from a fresh valid_payload,
 * changes one part and reads the answer through refusal_of. Changes outside the passport need no
 * new seal; inside it, a test either reseals or expects the digest check to fail.
 */
#include "mcp_bridge/bridge_payload.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/json_records.hpp"
#include "mcp_bridge/bridge_fixture.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::mcp_bridge {
namespace {

using bridge_test::reseal;
using bridge_test::valid_payload;
using nlohmann::json;

// Gives an empty string for an accepted payload, so comparing with "" tests acceptance and prints
// the reason when it fails.
std::string refusal_of(const json& payload) {
    auto checked = validate_bridge_payload(payload);
    return checked ? "" : checked.error();
}

TEST(BridgePayload, AValidPayloadGivesItsCompactSortedText) {
    const json payload = valid_payload();
    auto text = validate_bridge_payload(payload);
    ASSERT_TRUE(text.has_value()) << text.error();
    std::string canonical;
    core::write_canonical_json(payload, canonical);
    EXPECT_EQ(*text, canonical);
    // Sorted keys put "benchmark_proofs" first and "contract_version" second, with no space
    // between the tokens.
    EXPECT_TRUE(text->starts_with("{\"benchmark_proofs\":[],\"contract_version\":"));
}

// One row per step, in order; each row breaks its step only.
TEST(BridgePayload, EachStepHasItsOwnMessage) {
    using Edit = std::function<void(json&)>;
    // The passport edits are not resealed, so their digest no longer matches either. That the
    // schema and version messages still come out shows that those checks run before the digest is
    // compared.
    const std::pair<Edit, std::string> cases[] = {
        {[](json& p) { p["schema"] = "korvanta.other.v1"; }, "Schema de passerelle locale invalide."},
        {[](json& p) { p["contract_version"] = "2026-07-12"; }, "Version de contrat local invalide."},
        {[](json& p) { p["permissions"]["install_models"] = "false"; },
         "Contrat local invalide: /permissions/install_models doit valoir false."},
        {[](json& p) { p["mcp"]["transport"] = "stdio"; }, "Transport MCP local invalide."},
        {[](json& p) { p["mcp"]["protocol_version"] = "2025-06-18"; }, "Version de protocole MCP locale invalide."},
        {[](json& p) { p["mcp"]["tools"] = "all"; }, "Liste des outils MCP locale invalide."},
        {[](json& p) { p["mcp"]["tools"][7] = p["mcp"]["tools"][0]; }, "Catalogue des outils MCP local incomplet."},
        {[](json& p) { p["passport"]["schema"] = "x"; }, "Schema de l'instantane de capacites invalide."},
        {[](json& p) {
             // Two values are wrong here and the version is the one reported, so it is checked
             // ahead of the assurance level.
             p["passport"]["passport_version"] = "1.5.0";
             p["passport"]["assurance"]["level"] = "attested";
         },
         "Version de l'instantane de capacites invalide."},
        {[](json& p) { p["passport"]["integrity"]["algorithm"] = "SHA-1"; },
         "Algorithme du checksum de l'instantane invalide."},
        {[](json& p) { p["passport"]["limitations"][0] = "Cet instantané."; },
         "Coherence de l'instantane non verifiee."},
        {[](json& p) { p["vantrel"]["pad"] = std::string(1048576, 'x'); }, "Instantane local trop volumineux: "},
    };
    // Only the start is compared because the size message goes on with the byte counts. An
    // accepted payload gives "", which starts with none of the messages, so it fails the row.
    for (const auto& [edit, message] : cases) {
        json payload = valid_payload();
        edit(payload);
        EXPECT_TRUE(refusal_of(payload).starts_with(message)) << message << " / " << refusal_of(payload);
    }
}

TEST(BridgePayload, ContractBooleansNameTheirPointer) {
    for (const char* pointer : {"/read_only", "/privacy/ephemeral", "/mcp/read_only"}) {
        json payload = valid_payload();
        const json::json_pointer at(pointer);
        // Removes the key instead of changing it: an absent boolean is refused like a wrong one.
        // "/privacy/ephemeral" splits into the parent "/privacy" and the key "ephemeral"; for
        // "/read_only" the parent is the whole payload.
        payload[at.parent_pointer()].erase(at.back());
        EXPECT_EQ(refusal_of(payload), std::string("Contrat local invalide: ") + pointer + " doit valoir true.");
    }
    EXPECT_EQ(test::refusal_of(require_contract_bool(json{{"a", 1}}, "/a", false)),
              "Contrat local invalide: /a doit valoir false.");
}

TEST(BridgePayload, DigestIsFoldedAndCheckedOverThePassportAsReceived) {
    json payload = valid_payload();
    std::string digest = payload["passport"]["integrity"]["digest"];
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    payload["passport"]["integrity"]["digest"] = digest;
    // Statement and scope lie in the integrity block, which the digest leaves out, so changing
    // them breaks nothing.
    payload["passport"]["integrity"]["statement"] = "changed";
    payload["passport"]["integrity"]["scope"] = "changed";
    EXPECT_EQ(refusal_of(payload), "");
    // 63 digits, 65 digits, and 64 characters of which the first is not hex.
    for (const std::string bad : {digest.substr(1), digest + "a", "g" + digest.substr(1)}) {
        json broken = payload;
        broken["passport"]["integrity"]["digest"] = bad;
        EXPECT_EQ(refusal_of(broken), "Checksum SHA-256 de l'instantane invalide.");
    }
    // 1000.0 stays a float: written as an integer it is another document.
    json integer = valid_payload();
    integer["passport"]["machine"]["ram_gb"] = 1000;
    EXPECT_EQ(refusal_of(integer), "Coherence de l'instantane non verifiee.");
}

TEST(BridgePayload, ReaderKeepsTheNumberFormsTheTextHad) {
    // The keys are already in sorted order, so a difference in the output can only come from the
    // numbers. Just 1e16 is respelled, as 1e+16; 16 stays an integer, 1000.0 keeps its point, and
    // 0.00001 is not turned into an exponent.
    const std::string text = R"({"big":1e16,"cores":16,"offload":0.00001,"ram_gb":1000.0,"tiny":1e-7})";
    auto value = core::parse_json_strict(text);
    ASSERT_TRUE(value.has_value());
    std::string canonical;
    core::write_canonical_json(*value, canonical);
    EXPECT_EQ(canonical, R"({"big":1e+16,"cores":16,"offload":0.00001,"ram_gb":1000.0,"tiny":1e-7})");
    json payload = valid_payload();
    payload["passport"]["machine"] = *value;
    // The machine block is part of the passport, so the digest has to be made anew before
    // validation.
    reseal(payload);
    EXPECT_EQ(refusal_of(payload), "");
}

TEST(BridgePayload, ToolsInAnyOrderAndTheSizeLimitExactly) {
    json payload = valid_payload();
    // The order of the tools is free, but the set is not: one name too many gets the same message
    // as a repeated name in the table above.
    std::reverse(payload["mcp"]["tools"].begin(), payload["mcp"]["tools"].end());
    EXPECT_EQ(refusal_of(payload), "");
    json ninth = valid_payload();
    ninth["mcp"]["tools"].push_back("korvanta_extra");
    EXPECT_EQ(refusal_of(ninth), "Catalogue des outils MCP local incomplet.");

    json sized = valid_payload();
    sized["vantrel"]["pad"] = "";
    // Measures the payload with an empty pad. Each 'x' then adds one byte, so a pad of the limit
    // minus `base` lands exactly on 1048576, which is accepted, and one more gives the refused
    // 1048577.
    const std::size_t base = validate_bridge_payload(sized)->size();
    sized["vantrel"]["pad"] = std::string(kMaxPayloadBytes - base, 'x');
    EXPECT_EQ(validate_bridge_payload(sized)->size(), kMaxPayloadBytes);
    sized["vantrel"]["pad"] = std::string(kMaxPayloadBytes - base + 1, 'x');
    // The message groups digits by three with U+202F, a narrow no-break space, so an ordinary
    // space in the expected text would not match.
    EXPECT_EQ(refusal_of(sized),
              "Instantane local trop volumineux: 1\u202f048\u202f577 octets (maximum 1\u202f048\u202f576).");
}

}  // namespace
}  // namespace korvanta::mcp_bridge
