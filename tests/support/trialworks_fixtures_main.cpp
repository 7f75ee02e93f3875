// Prints the workstack and router fixtures as JSON, for tests outside the
// C++ suites (the page's): with no argument one object holding them all,
// with a name only that document. --local-model ID routes that local model
// candidate ("local-model:ollama_native:REF" or "local-model:ollama_wsl:REF")
// in place of the default one.
//   trialworks_fixtures [--local-model ID]
//                       [workstack | workstack_blocked | router_result |
//                        router_result_blocked | router_result_whole_float |
//                        compile_request | workstack_variants | router_variants |
//                        stack_attempts]
// stack_attempts: stack-arena attempts sealed by the arena's own builders,
// {greenfield: five accepted runs of each of two arrangements, repair: one
// accepted run of the repair track}.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/trialworks_fixtures.hpp"
#include "support/trialworks_stack_attempts.hpp"

namespace {

using korvanta::test::trialworks::json;
namespace tw = korvanta::test::trialworks;

json variants_json(const std::vector<tw::Variant>& variants) {
    json out = json::array();
    for (const tw::Variant& v : variants) {
        out.push_back(json{{"name", v.name}, {"document", v.document}, {"message", v.message}});
    }
    return out;
}

// The local model candidate ID as the router writes it: its environment and
// label from the runtime the id names. None for another id.
std::optional<json> local_model_named(const std::string& id) {
    constexpr std::string_view native = "local-model:ollama_native:";
    constexpr std::string_view wsl = "local-model:ollama_wsl:";
    const bool in_wsl = id.starts_with(wsl);
    if (!in_wsl && !id.starts_with(native)) return std::nullopt;
    const std::string model = id.substr(in_wsl ? wsl.size() : native.size());
    if (model.empty()) return std::nullopt;
    json candidate = tw::local_model_candidate(id);
    candidate["environment"] = in_wsl ? "ollama_wsl" : "ollama_native";
    candidate["label"] = model + (in_wsl ? " \u00b7 Ollama WSL" : " \u00b7 Ollama natif");
    return candidate;
}

json stack_attempts();

json all_fixtures(const json& local_model) {
    const json plan = tw::workstack();
    const json blocked = tw::workstack(false);
    json candidates = tw::default_candidates();
    for (json& candidate : candidates) {
        if (candidate["kind"] == "local_model") candidate = local_model;
    }
    const json router = tw::router_result(plan, candidates);
    return json{
        {"workstack", plan},
        {"workstack_blocked", blocked},
        {"router_result", router},
        {"router_result_blocked", tw::router_result(blocked, candidates, "workstack_blocked")},
        {"router_result_whole_float", tw::router_result_with_whole_float(plan)},
        {"compile_request",
         {{"schema", "korvanta.trialworks_compile_request.v1"},
          {"benchmark_id", "dezize-dara-v1"},
          {"workstack", plan},
          {"capability_routing", router},
          {"claim_level", "exploratory"},
          {"seed_count", 3},
          {"candidate_stacks", json::array({"codex-solo", "claude-solo", "ollama-local"})},
          {"ollama_candidate_id", local_model["id"]}}},
        {"workstack_variants", variants_json(tw::workstack_variants())},
        {"router_variants", variants_json(tw::router_variants())},
        {"stack_attempts", stack_attempts()},
    };
}

json stack_attempts() {
    namespace sa = korvanta::test::stack_attempts;
    namespace ab = korvanta::agent_bench;
    const json solo = sa::plan({.lane = ab::kLaneSubscription, .label = "Codex solo", .monthly = 20});
    const json pair = sa::plan({.lane = ab::kLaneHybrid, .label = "Claude puis Ollama", .monthly = 8});
    json greenfield = json::array();
    for (std::uint64_t i = 0; i < 5; ++i) {
        greenfield.push_back(sa::run_result(solo, {.run_id = sa::run_id(100 + i),
                                                   .elapsed_ms = 1'800'000 + 60'000 * i,
                                                   .semantic_interventions = i % 2,
                                                   .recorded_at_ms = sa::kRecordedAt + i}));
        greenfield.push_back(sa::run_result(pair, {.run_id = sa::run_id(200 + i),
                                                   .elapsed_ms = 3'723'000 + 30'000 * i,
                                                   .semantic_interventions = 2,
                                                   .manual_edits = 0,
                                                   .recorded_at_ms = sa::kRecordedAt + 10 + i}));
    }
    const json repair_plan = sa::plan(
        {.lane = ab::kLaneSubscription, .label = "Codex maintenance", .monthly = 20, .task_id = "dezize-dara-repair-v1"});
    return json{{"greenfield", greenfield},
                {"repair", json::array({sa::run_result(repair_plan, {.run_id = sa::run_id(300)})})}};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    json local_model = tw::local_model_candidate();
    if (!args.empty() && args.front() == "--local-model") {
        const std::optional<json> named = args.size() > 1 ? local_model_named(args[1]) : std::nullopt;
        if (!named) {
            std::cerr << "trialworks_fixtures: --local-model takes local-model:ollama_native:REF or "
                         "local-model:ollama_wsl:REF\n";
            return 2;
        }
        local_model = *named;
        args.erase(args.begin(), args.begin() + 2);
    }
    const json all = all_fixtures(local_model);
    if (args.empty()) {
        std::cout << all.dump(2) << "\n";
        return 0;
    }
    if (args.size() > 1 || !all.contains(args.front())) {
        std::cerr << "trialworks_fixtures: name one of";
        for (const auto& item : all.items()) std::cerr << " " << item.key();
        std::cerr << "\n";
        return 2;
    }
    std::cout << all[args.front()].dump(2) << "\n";
    return 0;
}
