#pragma once
// The Dragon Labyrinth maze: an 8 x 8 grid whose walls and treasure follow
// from one seed (spanning tree over shuffled walls, then braided dead ends).
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvanta::decision_quality {

inline constexpr int kGridSize = 8;
inline constexpr std::string_view kDragonProtocol = "dragon-uncertainty.v1";

struct GridCell {
    std::int32_t row = 0;
    std::int32_t col = 0;
    auto operator<=>(const GridCell&) const = default;
};

struct DragonMaze {
    // horizontal[r][c]: the wall under (r, c); vertical[r][c]: the wall right of (r, c). true = standing.
    std::array<std::array<bool, kGridSize>, kGridSize - 1> horizontal{};
    std::array<std::array<bool, kGridSize - 1>, kGridSize> vertical{};
};

struct GeneratedMaze {
    DragonMaze maze;
    GridCell treasure;
    std::string maze_sha256;
    std::string scenario_tag;
};

GeneratedMaze generate_dragon_maze(std::uint64_t seed);

int maze_cell_openings(const DragonMaze& maze, int row, int col);
int maze_wall_count(const DragonMaze& maze);
std::string dragon_maze_sha256(const DragonMaze& maze);
std::string dragon_scenario_tag(const std::string& maze_sha256, GridCell treasure);

}  // namespace korvanta::decision_quality
