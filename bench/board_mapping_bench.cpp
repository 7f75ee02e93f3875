// The board observer on a generated board of just under 8 MiB (20,000 cards,
// each with two labels, an acceptance task list and three tasks): the strict
// parse of the body is the anchor, the mapping's median over the parse's is
// the figure to keep (target 2 or less); then the whole observation from the
// fake Planka on loopback (target 1 s or less). The plain parse (no
// duplicate-key check) is shown beside the strict one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_policy/board_mapping.hpp"
#include "agent_policy/board_observer.hpp"
#include "bench_stats.hpp"
#include "core/json_records.hpp"
#include "doubles/fake_planka.hpp"

namespace {

namespace ap = korvanta::agent_policy;
using kvh_bench::elapsed_ms;
using kvh_bench::median;
using nlohmann::json;

constexpr int kCards = 20'000;
constexpr std::size_t kLimit = 8ULL * 1024 * 1024;
constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string generate(std::size_t description_bytes) {
    static const char* kListNames[] = {"Inbox",  "Ready for agent", "En cours", "Bloqué",
                                       "Review", "Terminé",         "Archives", "Misc"};
    static const char* kLabelNames[] = {"Destructive",     "credential_needed", "Urgent",
                                        "Safe to execute", "needs approval",    "Public output"};
    json lists = json::array(), labels = json::array(), cards = json::array(), card_labels = json::array(),
         task_lists = json::array(), tasks = json::array();
    for (int i = 0; i < 8; ++i)
        lists.push_back({{"id", "l" + std::to_string(i)},
                         {"name", kListNames[i]},
                         {"position", 65536 * (8 - i)},
                         {"type", "active"}});
    for (int i = 0; i < 6; ++i) labels.push_back({{"id", "g" + std::to_string(i)}, {"name", kLabelNames[i]}});
    const std::string description(description_bytes, 'd');
    for (int c = 0; c < kCards; ++c) {
        const std::string id = "c" + std::to_string(c);
        cards.push_back({{"id", id},
                         {"listId", "l" + std::to_string(c % 9)},
                         {"name", "Card " + std::to_string(c)},
                         {"description", description},
                         {"position", (c * 7919) % 100'000 + 0.5},
                         {"dueDate", nullptr},
                         {"updatedAt", "2026-07-12T10:00:00.000Z"},
                         {"isClosed", c % 17 == 0}});
        card_labels.push_back({{"cardId", id}, {"labelId", "g" + std::to_string(c % 6)}});
        card_labels.push_back({{"cardId", id}, {"labelId", "g" + std::to_string((c + 2) % 6)}});
        const std::string list = "t" + std::to_string(c);
        task_lists.push_back({{"id", list}, {"cardId", id}, {"name", c % 2 ? "Critères d'acceptation" : "DoD"}});
        for (int t = 0; t < 3; ++t) tasks.push_back({{"taskListId", list}, {"isCompleted", t == 0}});
    }
    return json{{"item", {{"id", "42"}, {"name", "Bench board"}, {"projectId", "1"}}},
                {"included",
                 {{"lists", lists},
                  {"labels", labels},
                  {"cards", cards},
                  {"cardLabels", card_labels},
                  {"taskLists", task_lists},
                  {"tasks", tasks}}}}
        .dump();
}

// The board padded through its descriptions to just under the body limit.
const std::string& board_text() {
    static const std::string text = [] {
        const std::size_t bare = generate(0).size();
        return generate(bare < kLimit ? (kLimit - bare) / kCards : 0);
    }();
    return text;
}

void BM_ParseAndMapping(benchmark::State& state) {
    const std::string& text = board_text();
    std::vector<double> plain, parse, mapping, ratio;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(json::parse(text));
        plain.push_back(elapsed_ms(started));
        started = std::chrono::steady_clock::now();
        auto parsed = korvanta::core::parse_json_strict(text);
        const double parse_ms = elapsed_ms(started);
        if (!parsed) {
            state.SkipWithError(parsed.error().c_str());
            break;
        }
        started = std::chrono::steady_clock::now();
        auto snapshot = ap::observe_planka_board_body(*parsed, "42", "http://127.0.0.1", kDigest);
        const double mapping_ms = elapsed_ms(started);
        if (!snapshot || (*snapshot)["cards"].size() != static_cast<std::size_t>(kCards)) {
            state.SkipWithError("mapping failed");
            break;
        }
        benchmark::DoNotOptimize(snapshot);
        parse.push_back(parse_ms);
        mapping.push_back(mapping_ms);
        ratio.push_back(mapping_ms / parse_ms);
    }
    state.counters["body_bytes"] = static_cast<double>(text.size());
    state.counters["plain_parse_median_ms"] = median(plain);
    state.counters["parse_median_ms"] = median(parse);
    state.counters["mapping_median_ms"] = median(mapping);
    state.counters["ratio_median"] = median(ratio);
}
BENCHMARK(BM_ParseAndMapping)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeObservationOnLoopback(benchmark::State& state) {
    korvanta::testing::FakePlanka planka;
    planka.set_raw(board_text());
    const ap::ObservePlankaBoardRequest request{.schema = "korvanta.board_observer_request.v1",
                                                .adapter = "planka",
                                                .instance_url = planka.base_url(),
                                                .board_id = "42",
                                                .api_key = "bench-key",
                                                .timeout_seconds = 30};
    std::vector<double> wall;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto out = ap::observe_planka_board_with(request, {.use_proxy = false});
        wall.push_back(elapsed_ms(started));
        if (!out) {
            state.SkipWithError(out.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["wall_median_ms"] = median(wall);
}
BENCHMARK(BM_WholeObservationOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
