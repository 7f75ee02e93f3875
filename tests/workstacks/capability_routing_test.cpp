/*
 * Builds probe results by hand, routes a workstack over them and checks who gets each role, with
 * what score and reasons, or which message refuses the request. Small builders make the
 * candidates, sealed workstacks and requests; routed passes them to evaluate_capability_routing
 * with a fixed time, and assigned reduces the answer to a map that one comparison can check. The
 * refusal table calls the evaluator directly, because routed expects a result. The last test goes
 * through route_workstack_capabilities_with and hands it a probe function of its own, which
 * records whether and with which limits probing took place.
 */
#include "workstacks/capability_routing.hpp"

#include <gtest/gtest.h>

#include "core/canonical_json.hpp"
#include "support/expect_answer.hpp"
#include "support/node_json.hpp"
#include "support/trialworks_fixtures.hpp"
#include "workstacks/agent_cli_probes.hpp"
#include "workstacks/workstack_composer.hpp"

namespace korvanta::workstacks::routing_test {
namespace {

using nlohmann::json;
namespace tw = test::trialworks;
namespace rm = routing_msg;

// One catalogue tool in one environment, as a probe reports it.
CapabilityCandidate tool(std::string_view base_id, std::string_view environment, bool available = true) {
    // Provider, label and capabilities are copied from the catalogue row, so the scores expected
    // below depend on what agent_cli_catalog declares. A capability added or removed there can
    // make these tests fail with the router unchanged.
    for (const AgentCliRow& row : agent_cli_catalog()) {
        if (row.base_id != base_id) continue;
        CapabilityCandidate c;
        // The id joins tool and environment, as in "codex-cli:wsl_default", so the same tool in
        // two environments gives two separate candidates.
        c.id = std::string(base_id) + ":" + std::string(environment);
        c.provider = std::string(row.provider);
        c.label = std::string(row.label) + " \u00b7 " + std::string(environment);
        c.kind = "official_cli";
        c.environment = std::string(environment);
        c.available = available;
        // front() needs a row with at least one command name. The executable is filled in for an
        // unavailable tool as well.
        c.executable = std::string(row.command_names.front());
        for (std::string_view capability : row.capabilities) c.capabilities.emplace_back(capability);
        c.access_mode = "vendor_cli";
        c.cost_mode = "subscription_or_vendor_quota_unknown";
        c.auth = json{{"owner", "vendor_cli"}, {"status", "not_inspected"}};
        // The evidence status is derived from the same flag as c.available, so a candidate built
        // here cannot claim a successful version command while being unavailable.
        c.evidence = json{{"kind", "bounded_version_command"},
                          {"status", available ? "version_command_succeeded" : "not_found"}};
        return c;
    }
    // A mistyped base id is recorded as a failure without leaving the test: gtest's fatal macros
    // return void and do not compile in a function with a result. The caller goes on with an empty
    // candidate, so failures reported after this one may just follow from it.
    ADD_FAILURE() << "no tool " << base_id;
    return {};
}

std::vector<CapabilityCandidate> all_tools(std::string_view environment) {
    return {tool("claude-code", environment), tool("codex-cli", environment), tool("hermes-agent", environment),
            tool("kimi-code", environment)};
}

// The seal has to come after the edit. A workstack changed without a new seal is refused for its
// digest, as the tampered row of the rule table shows, and such a refusal would say nothing about
// the priority under test.
json workstack_with_priority(std::string priority, bool ready = true) {
    json document = tw::workstack(ready);
    document["routing"]["priority"] = std::move(priority);
    return tw::sealed(document);
}

// Leaving the objective out and passing an empty text are different requests: the first is routed
// as "general", the second is refused.
RouteWorkstackCapabilitiesRequest request(json workstack = tw::workstack(), std::optional<std::string> objective = {},
                                          std::vector<LocalModelCapabilityInput> models = {}) {
    RouteWorkstackCapabilitiesRequest r;
    r.schema = std::string(kRouterRequestSchema);
    r.workstack = std::move(workstack);
    r.objective_kind = std::move(objective);
    // An empty list leaves installed_models unset, so this helper cannot express a list that is
    // present but empty.
    if (!models.empty()) r.installed_models = std::move(models);
    return r;
}

LocalModelCapabilityInput model(std::string ref, std::optional<std::string> runtime = {},
                                std::optional<double> size = {}) {
    return {std::move(ref), std::move(runtime), size};
}

CapabilityRouterResult routed(RouteWorkstackCapabilitiesRequest r, std::vector<CapabilityCandidate> probes) {
    // The time is a constant, so the result does not depend on the clock of the machine running
    // the test.
    auto result = evaluate_capability_routing(std::move(r), std::move(probes), 1783000100000);
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // result that holds a value, where the call would be undefined.
    EXPECT_TRUE(result.has_value()) << result.error();
    // The check above does not stop the test, so a default result is returned after a failure.
    // Reading value() instead would throw and hide the message just recorded.
    return result.value_or(CapabilityRouterResult{});
}

// role -> [candidate id, score]
std::map<std::string, std::pair<std::string, std::int64_t>> assigned(const CapabilityRouterResult& result) {
    // An unresolved role simply has no entry. Comparing the whole map therefore also proves that
    // no further role was filled, while at() on a missing role throws and fails the test. A role
    // listed twice would keep its last entry.
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    for (const json& a : result.routing.at("assignments")) {
        out[a.at("role")] = {a.at("candidate_id"), a.at("score").get<std::int64_t>()};
    }
    return out;
}

TEST(CapabilityRouting, TheWorkedCaseFillsEveryRole) {
    std::vector<CapabilityCandidate> probes = all_tools("windows_native");
    for (const char* base : {"claude-code", "codex-cli", "hermes-agent", "kimi-code"}) {
        // The same four tools are added as not available. They must still appear among the eight
        // candidates, yet none of them may take a role.
        probes.push_back(tool(base, "wsl_default", false));
    }
    const CapabilityRouterResult result = routed(request(tw::workstack(), "code"), probes);
    EXPECT_EQ(result.routing.at("status"), "proposal_complete");
    // Worker and verifier both reach 65 but are different candidates. The planner gets its role
    // with 57, so roles are scored separately and a lower number in one role says nothing about
    // another.
    EXPECT_EQ(assigned(result), (std::map<std::string, std::pair<std::string, std::int64_t>>{
                                    {"planner", {"hermes-agent:windows_native", 57}},
                                    {"worker", {"claude-code:windows_native", 65}},
                                    {"independent_verifier", {"codex-cli:windows_native", 65}}}));
    // The assignments array is read by position here and in the next test: index 0 is the planner
    // and index 1 the worker. Reordering the roles in the answer would break these reads, but not
    // the map built by assigned.
    const json& planner = result.routing.at("assignments")[0];
    EXPECT_EQ(planner.at("reasons"),
              json::array({"capability:planning", "capability:analysis", "role:orchestration", "evidence:available"}));
    EXPECT_EQ(planner.at("confidence"), "declared_capability_match");
    EXPECT_EQ(planner.at("task_execution_started"), false);
    EXPECT_EQ(result.routing.at("unresolved_roles"), json::array());
    ASSERT_EQ(result.candidates.size(), 8u);
    EXPECT_EQ(result.candidates.front().id, "claude-code:windows_native");
    EXPECT_EQ(result.candidates.back().id, "kimi-code:wsl_default");
}

TEST(CapabilityRouting, PriorityAndObjectiveChangeTheScores) {
    struct Case {
        const char* name;
        std::string priority;
        const char* objective;
        std::map<std::string, std::pair<std::string, std::int64_t>> roles;
        std::vector<std::string> worker_reasons;
    };
    // A model given without a runtime is taken as ollama_native. The reference keeps its own
    // colon, so an id cannot be split into parts by counting colons from the right.
    const std::string local = "local-model:ollama_native:llama3:8b";
    // Both rows use the same tools and the same model; only priority and objective differ. From
    // the first row to the second, hermes-agent as planner goes from 57 to 65 and claude-code as
    // verifier from 65 to 73, 8 points each, while the local model as worker drops from 70 to 65.
    const Case cases[] = {
        {"privacy, writing: the local model works",
         "privacy",
         "writing",
         {{"planner", {"hermes-agent:windows_native", 57}},
          {"worker", {local, 70}},
          {"independent_verifier", {"claude-code:windows_native", 65}}},
         {"capability:writing", "capability:analysis", "priority:privacy_local", "evidence:available"}},
        {"cost: local energy against the tools' unknown quota",
         "cost",
         "general",
         {{"planner", {"hermes-agent:windows_native", 65}},
          {"worker", {local, 65}},
          {"independent_verifier", {"claude-code:windows_native", 73}}},
         {"capability:analysis", "capability:writing", "priority:local_energy", "evidence:available"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CapabilityRouterResult result =
            routed(request(workstack_with_priority(c.priority), c.objective, {model("llama3:8b")}),
                   all_tools("windows_native"));
        EXPECT_EQ(assigned(result), c.roles);
        // The order of the reasons counts, because JSON arrays compare element by element: the
        // capabilities come first, then the priority, then the evidence.
        EXPECT_EQ(result.routing.at("assignments")[1].at("reasons"), json(c.worker_reasons));
        EXPECT_EQ(result.objective_kind, c.objective);
    }
}

TEST(CapabilityRouting, TheVerifierIsNeverTheWorker) {
    // Only claude-code can verify: alone, it stays the worker and the verifier is unresolved.
    CapabilityRouterResult alone = routed(request(tw::workstack(), "writing"), {tool("claude-code", "windows_native")});
    EXPECT_EQ(alone.routing.at("status"), "proposal_partial");
    EXPECT_EQ(alone.routing.at("unresolved_roles"), json::array({"independent_verifier"}));
    // The same tool in its other environment is another candidate and verifies.
    CapabilityRouterResult both = routed(request(tw::workstack(), "writing"),
                                         {tool("claude-code", "windows_native"), tool("claude-code", "wsl_default")});
    EXPECT_EQ(both.routing.at("status"), "proposal_complete");
    EXPECT_EQ(assigned(both).at("worker").first, "claude-code:windows_native");
    EXPECT_EQ(assigned(both).at("independent_verifier").first, "claude-code:wsl_default");
    // Planner and worker may be the same candidate. The separation checked in this test concerns
    // the worker and the verifier.
    EXPECT_EQ(assigned(both).at("planner").first, "claude-code:windows_native");
}

TEST(CapabilityRouting, StatusesWithoutAFullProposal) {
    // Only local models without "hermes": the worker alone.
    CapabilityRouterResult local = routed(request(tw::workstack(), std::nullopt, {model("mistral:7b")}), {});
    EXPECT_EQ(local.routing.at("status"), "proposal_partial");
    EXPECT_EQ(local.routing.at("unresolved_roles"), json::array({"planner", "independent_verifier"}));
    // No objective was sent, so this is the default reported back.
    EXPECT_EQ(local.objective_kind, "general");
    // Nothing available.
    std::vector<CapabilityCandidate> absent;
    for (const char* base : {"claude-code", "codex-cli", "hermes-agent", "kimi-code"})
        absent.push_back(tool(base, "windows_native", false));
    // With four unavailable tools and no model, all three roles stay open. The status differs from
    // proposal_partial, which needs at least one role filled, and from workstack_blocked, where
    // candidates may well be available.
    CapabilityRouterResult none = routed(request(), absent);
    EXPECT_EQ(none.routing.at("status"), "no_eligible_capability");
    EXPECT_EQ(none.routing.at("unresolved_roles"), json::array({"planner", "worker", "independent_verifier"}));
    EXPECT_EQ(none.candidates.size(), 4u);
    // A blocked workstack lists every candidate and assigns nothing.
    CapabilityRouterResult blocked =
        routed(request(tw::workstack(false), std::nullopt, {model("qwen2.5:7b")}), all_tools("windows_native"));
    EXPECT_EQ(blocked.routing.at("status"), "workstack_blocked");
    EXPECT_EQ(blocked.routing.at("workstack_ready"), false);
    EXPECT_EQ(blocked.routing.at("assignments"), json::array());
    EXPECT_EQ(blocked.routing.at("unresolved_roles"), json::array({"planner", "worker", "independent_verifier"}));
    EXPECT_EQ(blocked.candidates.size(), 5u);
}

TEST(CapabilityRouting, LocalModels) {
    const CapabilityRouterResult result =
        routed(request(tw::workstack(), std::nullopt,
                       {model("  qwen2.5:7b  ", " Ollama-WSL ", 8.0), model("hermes3:8b", "ollama"),
                        model("qwen2.5:7b", "WSL", 99.5), model("phi3", "ollama_wsl")}),
               {});
    std::vector<std::string> ids;
    for (const CapabilityCandidate& c : result.candidates) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"local-model:ollama_native:hermes3:8b", "local-model:ollama_native:phi3",
                                             "local-model:ollama_wsl:qwen2.5:7b"}));
    const CapabilityCandidate& qwen = result.candidates[2];
    EXPECT_EQ(qwen.label, "qwen2.5:7b \u00b7 Ollama WSL");
    EXPECT_EQ(qwen.capabilities,
              (std::vector<std::string>{"analysis", "code", "local_inference", "privacy_local", "writing"}));
    // The first entry of an id counts, its whole size written as an integer.
    EXPECT_EQ(qwen.evidence.at("size_gb").dump(), "8");
    // The "hermes" model gains orchestration and planning, which lets it be planner below; the
    // "qwen" model has code instead. Both lists come back in alphabetical order.
    EXPECT_EQ(result.candidates[0].capabilities,
              (std::vector<std::string>{"analysis", "local_inference", "orchestration", "planning", "privacy_local",
                                        "writing"}));
    // An unknown size is written as a null member, not left out: at() would throw on a missing
    // one.
    EXPECT_EQ(result.candidates[1].evidence.at("size_gb"), nullptr);
    EXPECT_EQ(assigned(result).at("planner").first, "local-model:ollama_native:hermes3:8b");
}

TEST(CapabilityRouting, EachRuleAnswersItsMessageInOrder) {
    std::vector<LocalModelCapabilityInput> sixty_four(64, model("m"));
    // Each of the 65 references is itself invalid, so getting the message about the number of
    // models proves that the count is checked before the entries.
    std::vector<LocalModelCapabilityInput> sixty_five(65, model("/bad"));
    json tampered = tw::workstack();
    // The status is changed without sealing again, so the stored digest no longer fits the
    // content.
    tampered["status"] = "blocked";
    struct Case {
        const char* name;
        RouteWorkstackCapabilitiesRequest request;
        std::string message;  // empty: a result
    };
    auto with_schema = [](std::string schema) {
        // The workstack is null on purpose. It would bring its own refusal, so the contract
        // message shows that the schema is checked first.
        RouteWorkstackCapabilitiesRequest r = request(json(nullptr));
        r.schema = std::move(schema);
        return r;
    };
    // Several rows come in pairs around a limit: 64 and 65 models, 256 and 257 bytes, sizes 0 and
    // -1, 10000 and 10000.5, with both ends of the size range accepted. Objectives are trimmed and
    // matched without regard to case, whereas the priority "Privacy" is refused for its capital.
    // The last row shows that a duplicate is still validated, even though the first entry of an id
    // is the one that counts.
    const Case cases[] = {
        {"schema with a trailing blank, before the workstack", with_schema(std::string(kRouterRequestSchema) + " "),
         std::string(rm::kContract)},
        {"a null workstack", request(json(nullptr)), "Contrat Vodavarur invalide."},
        {"a tampered workstack", request(tampered), "Empreinte Vodavarur incoherente."},
        {"objective Code with blanks", request(tw::workstack(), "  Code\t"), ""},
        {"objective Research", request(tw::workstack(), " Research "), ""},
        {"an empty objective", request(tw::workstack(), ""), std::string(rm::kObjective)},
        {"a blank objective", request(tw::workstack(), "   "), std::string(rm::kObjective)},
        {"objective coding", request(tw::workstack(), "coding"), std::string(rm::kObjective)},
        {"priority Privacy", request(workstack_with_priority("Privacy")), std::string(msg::kPriority)},
        {"64 models", request(tw::workstack(), std::nullopt, sixty_four), ""},
        {"65 models, before any entry", request(tw::workstack(), std::nullopt, sixty_five),
         std::string(rm::kTooManyModels)},
        {"256 bytes", request(tw::workstack(), std::nullopt, {model(std::string(256, 'a'))}), ""},
        {"257 bytes", request(tw::workstack(), std::nullopt, {model(std::string(257, 'a'))}),
         std::string(rm::kModelRef)},
        {"a leading slash", request(tw::workstack(), std::nullopt, {model("/models/x")}), std::string(rm::kModelRef)},
        {"two dots", request(tw::workstack(), std::nullopt, {model("a..b")}), std::string(rm::kModelRef)},
        {"two slashes", request(tw::workstack(), std::nullopt, {model("a//b")}), std::string(rm::kModelRef)},
        {"a blank inside", request(tw::workstack(), std::nullopt, {model("a b")}), std::string(rm::kModelRef)},
        {"only blanks", request(tw::workstack(), std::nullopt, {model("  ")}), std::string(rm::kModelRef)},
        {"a shell character", request(tw::workstack(), std::nullopt, {model("a;rm")}), std::string(rm::kModelRef)},
        {"sizes 0 and 10000", request(tw::workstack(), std::nullopt, {model("a", {}, 0), model("b", {}, 10000)}), ""},
        {"size -1", request(tw::workstack(), std::nullopt, {model("a", {}, -1)}), std::string(rm::kModelSize)},
        {"size 10000.5", request(tw::workstack(), std::nullopt, {model("a", {}, 10000.5)}),
         std::string(rm::kModelSize)},
        {"a later duplicate with a bad size",
         request(tw::workstack(), std::nullopt, {model("a", {}, 1), model("a", {}, -1)}), std::string(rm::kModelSize)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No probes are given, so the accepted rows show that a request can be valid with nothing
        // to assign.
        auto result = evaluate_capability_routing(c.request, {}, 1);
        if (c.message.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            // This check must be fatal, since error() on a result that holds a value is undefined.
            // It leaves the test, so the remaining rows are not run after such a failure.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.message);
        }
    }
}

// The answer as the page gets it: its digest holds over the document
// without `integrity`, also after the page's JSON reading and writing
// (node), which writes a whole 8.0 back as 8.
TEST(CapabilityRouting, TheDigestSurvivesThePage) {
    const CapabilityRouterResult result =
        routed(request(tw::workstack(), "code", {model("qwen2.5:7b", {}, 8.0), model("phi3", {}, 4.5)}),
               all_tools("linux_native"));
    const std::string text = to_json(result).dump();
    const std::string page_text = test::through_page_json(text);
    for (const std::string& seen : {text, page_text}) {
        json document = json::parse(seen);
        // The digest is copied into a string before the block that holds it is erased; a reference
        // would dangle.
        const std::string digest = document.at("integrity").at("digest");
        document.erase("integrity");
        EXPECT_EQ(core::canonical_json_digest(document), digest);
        EXPECT_EQ(test::node_digest(document), digest);
    }
    // The comma is part of the search, so "8.0" would not match. The text before the page is
    // searched, which shows that the answer already leaves with a whole number written as 8.
    EXPECT_NE(text.find("\"size_gb\":8,"), std::string::npos);
    EXPECT_NE(text.find("\"size_gb\":4.5,"), std::string::npos);
}

TEST(RoutingCommand, ChecksThenProbesOnTheBlockingPoolThenRoutes) {
    // The probe writes these two variables and the test reads them without a lock after the call
    // returns. That relies on the call waiting for the probe to finish.
    int probes = 0;
    std::pair<bool, std::chrono::seconds> seen{};
    auto probe = [&](bool include_wsl,
                     std::chrono::seconds limit) -> std::expected<std::vector<CapabilityCandidate>, std::string> {
        ++probes;
        seen = {include_wsl, limit};
        return all_tools("linux_native");
    };
    RouteWorkstackCapabilitiesRequest bad = request();
    bad.schema += " ";
    EXPECT_EQ(test::refusal_of(route_workstack_capabilities_with(bad, probe)), rm::kContract);
    EXPECT_EQ(test::refusal_of(route_workstack_capabilities_with(request(json::object()), probe)),
              "Contrat Vodavarur invalide.");
    // The request's own rules are checked before any probe starts.
    EXPECT_EQ(test::refusal_of(route_workstack_capabilities_with(request(tw::workstack(), "coding"), probe)),
              rm::kObjective);
    EXPECT_EQ(test::refusal_of(route_workstack_capabilities_with(
                  request(tw::workstack(), std::nullopt, {model("$(touch x)")}), probe)),
              rm::kModelRef);
    // The four refusals above cover schema, workstack, objective and model reference, and the
    // probe ran for none of them.
    EXPECT_EQ(probes, 0);

    RouteWorkstackCapabilitiesRequest good = request(tw::workstack(), "code");
    good.include_wsl = false;
    good.timeout_seconds = 100;
    auto answer = route_workstack_capabilities_with(good, probe);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The requested 100 seconds reach the probe as 8, the upper limit, and include_wsl arrives
    // unchanged.
    EXPECT_EQ(seen, std::make_pair(false, std::chrono::seconds(8)));
    EXPECT_EQ(answer->at("routing").at("status"), "proposal_complete");
    // This pins the member order of the answer. An object with sorted keys would put "integrity"
    // before "schema".
    EXPECT_EQ(answer->begin().key(), "schema");

    auto failing = [](bool, std::chrono::seconds) -> std::expected<std::vector<CapabilityCandidate>, std::string> {
        return std::unexpected(std::string("thread"));
    };
    // The probe's own error text, "thread", is not passed on; the caller gets the fixed message
    // instead.
    EXPECT_EQ(test::refusal_of(route_workstack_capabilities_with(request(), failing)), rm::kDetectionInterrupted);

    // A missing limit means 4 seconds, and a given one is held between 2 and 8: 0 becomes 2, 5
    // stays 5 and 1000 becomes 8.
    const std::pair<std::optional<std::uint64_t>, int> limits[] = {
        {std::nullopt, 4}, {0, 2}, {1, 2}, {2, 2}, {5, 5}, {8, 8}, {9, 8}, {1000, 8}};
    for (const auto& [given, seconds] : limits) EXPECT_EQ(probe_time_limit(given), std::chrono::seconds(seconds));
}

}  // namespace
}  // namespace korvanta::workstacks::routing_test
