// Prints the workstack and router fixtures as JSON, for tests outside the
// C++ suites (the page's): with no argument one object holding them all,
// with a name only that document.
//   trialworks_fixtures [workstack | workstack_blocked | router_result |
//                        router_result_blocked | router_result_whole_float |
//                        compile_request | workstack_variants | router_variants]
#include <iostream>

#include "support/trialworks_fixtures.hpp"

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

json all_fixtures() {
    const json plan = tw::workstack();
    const json blocked = tw::workstack(false);
    const json router = tw::router_result(plan);
    return json{
        {"workstack", plan},
        {"workstack_blocked", blocked},
        {"router_result", router},
        {"router_result_blocked", tw::router_result(blocked, tw::default_candidates(), "workstack_blocked")},
        {"router_result_whole_float", tw::router_result_with_whole_float(plan)},
        {"compile_request",
         {{"schema", "korvanta.trialworks_compile_request.v1"},
          {"benchmark_id", "dezize-dara-v1"},
          {"workstack", plan},
          {"capability_routing", router},
          {"claim_level", "exploratory"},
          {"seed_count", 3},
          {"candidate_stacks", json::array({"codex-solo", "claude-solo", "ollama-local"})},
          {"ollama_candidate_id", tw::kOllamaCandidateId}}},
        {"workstack_variants", variants_json(tw::workstack_variants())},
        {"router_variants", variants_json(tw::router_variants())},
    };
}

}  // namespace

int main(int argc, char** argv) {
    const json all = all_fixtures();
    if (argc < 2) {
        std::cout << all.dump(2) << "\n";
        return 0;
    }
    if (argc > 2 || !all.contains(argv[1])) {
        std::cerr << "trialworks_fixtures: name one of";
        for (const auto& item : all.items()) std::cerr << " " << item.key();
        std::cerr << "\n";
        return 2;
    }
    std::cout << all[argv[1]].dump(2) << "\n";
    return 0;
}
