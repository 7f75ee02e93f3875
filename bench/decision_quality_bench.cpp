// The decision-quality engine's speed: maze generation, scripted episodes with
// their observations and digest, and calibration with its bootstrap.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decision_quality/calibration.hpp"
#include "decision_quality/episode.hpp"
#include "decision_quality/observation.hpp"

namespace {

namespace dq = korvanta::decision_quality;

void BM_DragonMazeGeneration(benchmark::State& state) {
    std::uint64_t seed = 0;
    for (auto _ : state) {
        auto maze = dq::generate_dragon_maze(seed++);
        benchmark::DoNotOptimize(maze);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DragonMazeGeneration);

// One game per iteration: a fixed cycle of moves until the episode ends, the
// observation text written before each decision as the runner does.
void BM_DragonScriptedEpisode(benchmark::State& state) {
    using dq::DragonAction;
    static constexpr std::array kScript{DragonAction::down,  DragonAction::right, DragonAction::down,
                                        DragonAction::right, DragonAction::pass,  DragonAction::left,
                                        DragonAction::down,  DragonAction::up,    DragonAction::right};
    std::uint64_t seed = 0;
    std::size_t decisions = 0;
    for (auto _ : state) {
        auto episode = dq::new_dragon_episode(seed++ % 64, 60, 300);
        std::size_t i = 0;
        while (episode.status == dq::EpisodeStatus::ongoing) {
            auto text = dq::dragon_observation_json(dq::dragon_step_snapshot(episode));
            benchmark::DoNotOptimize(text);
            (void)dq::apply_dragon_action(episode, kScript[i++ % kScript.size()]);
        }
        decisions += i;
        auto result = dq::dragon_episode_result(episode, "ollama:bench", 0, {}, {});
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["decisions_per_game"] = static_cast<double>(decisions) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DragonScriptedEpisode);

// 10,000 confidence samples: the whole block, bootstrap of 1000 resamples included.
void BM_CalibrationTenThousandRounds(benchmark::State& state) {
    std::vector<dq::ConfidenceSample> samples;
    std::uint32_t x = 12345;
    for (int i = 0; i < 10000; ++i) {
        x = x * 1664525u + 1013904223u;
        samples.push_back({(x >> 8) / 16777216.0, (x & 0xff) < 180});
    }
    for (auto _ : state) {
        auto report = dq::compute_calibration(samples);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_CalibrationTenThousandRounds)->Unit(benchmark::kMillisecond);

}  // namespace
