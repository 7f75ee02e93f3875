/*
 * Checks generated 8 x 8 mazes and the episode that starts in them. Mazes are compared with
 * recorded vectors from a fixture, then tested for properties that hold whatever the seed, with
 * reachable_from_camp walking the open sides to prove that no cell is cut off. Small mazes set by
 * hand cover the wall and opening counts, and the last test covers the opening state of an
 * episode.
 */
#include <gtest/gtest.h>

#include <queue>
#include <set>

#include <nlohmann/json.hpp>

#include "decision_quality/episode.hpp"
#include "decision_quality/maze.hpp"
#include "fixture.hpp"

namespace dq = korvanta::decision_quality;

namespace {

// Cells reachable from the camp through open sides.
std::size_t reachable_from_camp(const dq::DragonMaze& m) {
    std::set<std::pair<int, int>> seen{{0, 0}};
    std::queue<std::pair<int, int>> todo;
    todo.push({0, 0});
    while (!todo.empty()) {
        auto [r, c] = todo.front();
        todo.pop();
        const std::pair<int, int> next[] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
        // Same order as next: up, down, left, right. horizontal[r][c] is the wall below a cell and
        // vertical[r][c] the one to its right. The bound is tested first, so no index leaves the
        // arrays and no neighbour outside the grid is entered.
        const bool open[] = {r > 0 && !m.horizontal[r - 1][c], r < 7 && !m.horizontal[r][c],
                             c > 0 && !m.vertical[r][c - 1], c < 7 && !m.vertical[r][c]};
        for (int i = 0; i < 4; ++i) {
            // Cells are marked when queued, not when visited, so each enters the queue once.
            if (open[i] && seen.insert(next[i]).second) todo.push(next[i]);
        }
    }
    return seen.size();
}

}  // namespace

TEST(DragonMaze, MatchesTheIndependentGenerator) {
    const auto doc = dq_test::read_fixture("maze_vectors.json");
    // Keeps the loop below from passing on an empty list.
    ASSERT_GE(doc["mazes"].size(), 10u);
    for (const auto& v : doc["mazes"]) {
        const auto seed = v["seed"].get<std::uint64_t>();
        SCOPED_TRACE(seed);
        const auto g = dq::generate_dragon_maze(seed);
        EXPECT_EQ(nlohmann::json(g.maze.horizontal), v["horizontal"]);
        EXPECT_EQ(nlohmann::json(g.maze.vertical), v["vertical"]);
        EXPECT_EQ(g.maze_sha256, v["maze_sha256"].get<std::string>());
        EXPECT_EQ(g.scenario_tag, v["scenario_tag"].get<std::string>());
        EXPECT_EQ(g.treasure.row, v["treasure"][0].get<int>());
        EXPECT_EQ(g.treasure.col, v["treasure"][1].get<int>());
        EXPECT_EQ(dq::maze_wall_count(g.maze), v["walls"].get<int>());
    }
}

TEST(DragonMaze, ShapeOfEveryGeneratedMaze) {
    // The last two seeds use bits above the low 32.
    for (std::uint64_t seed : {0ull, 1ull, 7ull, 42ull, 1ull << 32, ~0ull}) {
        SCOPED_TRACE(seed);
        const auto a = dq::generate_dragon_maze(seed);
        const auto b = dq::generate_dragon_maze(seed);
        EXPECT_EQ(a.maze_sha256, b.maze_sha256);
        EXPECT_EQ(a.scenario_tag, b.scenario_tag);
        EXPECT_EQ(a.treasure, b.treasure);
        EXPECT_EQ(reachable_from_camp(a.maze), 64u);
        EXPECT_FALSE(a.maze.horizontal[0][0]);
        EXPECT_FALSE(a.maze.vertical[0][0]);
        // The grid has 2 x 7 x 8 = 112 inner sides. Joining 64 cells takes at least 63 open ones,
        // which leaves at most 49 walls; the lower bound allows seven further openings.
        EXPECT_GE(dq::maze_wall_count(a.maze), 42);
        EXPECT_LE(dq::maze_wall_count(a.maze), 49);
        EXPECT_GE(a.treasure.row, 3);
        EXPECT_LE(a.treasure.row, 6);
        EXPECT_GE(a.treasure.col, 3);
        EXPECT_LE(a.treasure.col, 6);
        EXPECT_EQ(a.maze_sha256.size(), 64u);
        EXPECT_EQ(a.scenario_tag.size(), 16u);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const bool corner = (r == 0 || r == 7) && (c == 0 || c == 7);
                const bool border = r == 0 || r == 7 || c == 0 || c == 7;
                // A cell has no more openings than neighbours. Corners are tested first because
                // they also count as border.
                EXPECT_LE(dq::maze_cell_openings(a.maze, r, c), corner ? 2 : border ? 3 : 4);
            }
        }
    }
    // Both seeds have the same low 32 bits, so equal digests would mean that the upper half is
    // ignored.
    EXPECT_NE(dq::generate_dragon_maze(0).maze_sha256, dq::generate_dragon_maze(1ull << 32).maze_sha256);
}

TEST(DragonMaze, DigestTextAndOpenings) {
    dq::DragonMaze open;
    EXPECT_EQ(dq::maze_wall_count(open), 0);
    EXPECT_EQ(dq::maze_cell_openings(open, 0, 0), 2);
    EXPECT_EQ(dq::maze_cell_openings(open, 0, 3), 3);
    EXPECT_EQ(dq::maze_cell_openings(open, 4, 4), 4);
    // This wall stands between (4, 4) and (4, 5), so both cells lose an opening.
    open.vertical[4][4] = true;
    EXPECT_EQ(dq::maze_cell_openings(open, 4, 4), 3);
    EXPECT_EQ(dq::maze_cell_openings(open, 4, 5), 3);
}

TEST(NewDragonEpisode, InitialState) {
    const auto e = dq::new_dragon_episode(9, 0, 0);
    const auto g = dq::generate_dragon_maze(9);
    // Limits of zero are raised to one.
    EXPECT_EQ(e.max_rounds, 1u);
    EXPECT_EQ(e.max_decisions, 1u);
    EXPECT_EQ(e.scenario_tag, g.scenario_tag);
    EXPECT_EQ(e.treasure, g.treasure);
    // The dragon starts asleep on the treasure, while the knight starts at the camp, already the
    // first cell of the path.
    EXPECT_EQ(e.dragon, g.treasure);
    EXPECT_EQ(e.knight, (dq::GridCell{0, 0}));
    ASSERT_EQ(e.path.size(), 1u);
    EXPECT_EQ(e.path[0], (dq::GridCell{0, 0}));
    EXPECT_EQ(e.visited.size(), 1u);
    EXPECT_TRUE(e.known_walls.empty());
    EXPECT_FALSE(e.wake_position);
    EXPECT_EQ(e.last_events, std::vector<std::string_view>{"episode_started"});
    EXPECT_EQ(e.status, dq::EpisodeStatus::ongoing);
    EXPECT_FALSE(e.dragon_awake);
    const auto f = dq::new_dragon_episode(9, 60, 300);
    // Two different values show that the limits are not swapped.
    EXPECT_EQ(f.max_rounds, 60u);
    EXPECT_EQ(f.max_decisions, 300u);
}
