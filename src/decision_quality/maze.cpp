/*
 * Turns a seed into a maze, a treasure cell and two digests that identify them. Every wall starts
 * standing; a union-find pass opens just enough of them to join all the cells, then some dead ends
 * get a second exit. One generator feeds both shuffles, the wall picks and the treasure in turn,
 * so adding, dropping or moving a draw changes the results that follow it. The digests come last,
 * over the finished walls, and the scenario tag is built from the maze digest.
 */
#include "decision_quality/maze.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "decision_quality/json_text.hpp"
#include "decision_quality/rng.hpp"

namespace korvanta::decision_quality {

namespace maze_detail {

struct CandidateWall {
    bool horizontal;
    int row;
    int col;
};

// Union-find over the 64 cells: union by rank, path halving.
struct CellSets {
    std::array<int, kGridSize * kGridSize> parent{};
    std::array<int, kGridSize * kGridSize> rank{};

    CellSets() {
        for (int i = 0; i < kGridSize * kGridSize; ++i) parent[i] = i;
    }
    // Each step points a cell at its grandparent, so later lookups of the same chain are shorter.
    int find(int x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    // False means the two cells were already connected, so opening the wall between them would
    // close a loop. The higher-ranked root stays on top, and a rank grows only when two equal ones
    // meet.
    bool merge(int a, int b) {
        int ra = find(a);
        int rb = find(b);
        if (ra == rb) return false;
        if (rank[ra] < rank[rb]) std::swap(ra, rb);
        parent[rb] = ra;
        if (rank[ra] == rank[rb]) ++rank[ra];
        return true;
    }
};

// Works for both arrays, whose shapes differ: horizontal is 7 x 8, vertical 8 x 7. The row and
// column must already fit the array the flag selects; nothing is checked here.
bool& wall_of(DragonMaze& maze, const CandidateWall& w) {
    return w.horizontal ? maze.horizontal[w.row][w.col] : maze.vertical[w.row][w.col];
}

// The sides of a cell inside the grid, in the order up, down, left, right.
int cell_sides(int row, int col, std::array<CandidateWall, 4>& out) {
    int n = 0;
    if (row > 0) out[n++] = {true, row - 1, col};
    if (row < kGridSize - 1) out[n++] = {true, row, col};
    if (col > 0) out[n++] = {false, row, col - 1};
    if (col < kGridSize - 1) out[n++] = {false, row, col};
    return n;
}

}  // namespace maze_detail

// The outer border is not stored as walls and never counts as an opening, so a corner has at most
// two and an inner cell four.
int maze_cell_openings(const DragonMaze& maze, int row, int col) {
    std::array<maze_detail::CandidateWall, 4> sides;
    const int n = maze_detail::cell_sides(row, col, sides);
    int open = 0;
    for (int i = 0; i < n; ++i) {
        const auto& w = sides[i];
        if (!(w.horizontal ? maze.horizontal[w.row][w.col] : maze.vertical[w.row][w.col])) ++open;
    }
    return open;
}

int maze_wall_count(const DragonMaze& maze) {
    int count = 0;
    for (const auto& row : maze.horizontal) count += static_cast<int>(std::ranges::count(row, true));
    for (const auto& row : maze.vertical) count += static_cast<int>(std::ranges::count(row, true));
    return count;
}

// The digest covers the exact compact text, so a change of key, value type or spacing gives the
// same maze another digest.
std::string dragon_maze_sha256(const DragonMaze& maze) {
    nlohmann::json doc;
    doc["grid"] = kGridSize;
    doc["horizontal"] = maze.horizontal;
    doc["vertical"] = maze.vertical;
    return core::sha256_hex(reference_json_text(doc, true));
}

std::string dragon_scenario_tag(const std::string& maze_sha256, GridCell treasure) {
    nlohmann::json doc;
    doc["camp"] = {0, 0};
    doc["maze"] = maze_sha256;
    doc["protocol"] = kDragonProtocol;
    doc["treasure"] = {treasure.row, treasure.col};
    // Keeps 16 hexadecimal digits, the first 64 bits of the digest.
    return core::sha256_hex(reference_json_text(doc, true)).substr(0, 16);
}

GeneratedMaze generate_dragon_maze(std::uint64_t seed) {
    using maze_detail::CandidateWall;
    Mt19937 gen = seed_mt19937(seed);
    GeneratedMaze out;
    DragonMaze& maze = out.maze;
    for (auto& row : maze.horizontal) row.fill(true);
    for (auto& row : maze.vertical) row.fill(true);

    // Horizontal walls first, then vertical, row by row: 7 * 8 + 8 * 7 = 112. The shuffle permutes
    // this starting order, so the order is part of what a seed means.
    std::vector<CandidateWall> candidates;
    candidates.reserve(112);
    for (int r = 0; r < kGridSize - 1; ++r)
        for (int c = 0; c < kGridSize; ++c) candidates.push_back({true, r, c});
    for (int r = 0; r < kGridSize; ++r)
        for (int c = 0; c < kGridSize - 1; ++c) candidates.push_back({false, r, c});
    reference_shuffle(gen, std::span(candidates));

    maze_detail::CellSets sets;
    for (const auto& w : candidates) {
        // Cells are numbered row by row. The horizontal wall at (2, 3) parts cell 19 from cell 27
        // below it; the vertical one parts 19 from 20.
        const int a = w.row * kGridSize + w.col;
        const int b = w.horizontal ? a + kGridSize : a + 1;
        if (sets.merge(a, b)) maze_detail::wall_of(maze, w) = false;
    }

    // The camp corner gets both of its exits. The tree had already opened at least one, so this
    // removes one more wall at most.
    maze.horizontal[0][0] = false;
    maze.vertical[0][0] = false;

    // The tree opens 63 of 112 walls and leaves 49, or 48 after the corner step. Less 7 that is 42
    // or 41, so the floor of 42 settles both cases.
    const int target = std::max(42, std::max(maze_wall_count(maze) - 7, 0));
    std::vector<GridCell> dead_ends;
    dead_ends.reserve(kGridSize * kGridSize);
    for (int r = 0; r < kGridSize; ++r)
        for (int c = 0; c < kGridSize; ++c)
            if (maze_cell_openings(maze, r, c) == 1) dead_ends.push_back({r, c});
    reference_shuffle(gen, std::span(dead_ends));

    for (const GridCell cell : dead_ends) {
        if (maze_wall_count(maze) <= target) break;
        // An earlier pass may have opened the wall this cell shares with another dead end, which
        // already gave it a second exit.
        if (maze_cell_openings(maze, cell.row, cell.col) > 1) continue;
        std::array<CandidateWall, 4> sides;
        const int n = maze_detail::cell_sides(cell.row, cell.col, sides);
        std::array<CandidateWall, 4> standing;
        std::uint32_t count = 0;
        for (int i = 0; i < n; ++i)
            if (maze_detail::wall_of(maze, sides[i])) standing[count++] = sides[i];
        if (count == 0) continue;
        maze_detail::wall_of(maze, standing[draw_below(gen, count)]) = false;
    }

    // Picks one of 16 cells in rows and columns 3 to 6: a pick of 13 gives row 3 + 3 = 6 and
    // column 3 + 1 = 4.
    const std::uint32_t pick = draw_below(gen, 16);
    out.treasure = {static_cast<std::int32_t>(3 + pick / 4), static_cast<std::int32_t>(3 + pick % 4)};
    out.maze_sha256 = dragon_maze_sha256(maze);
    out.scenario_tag = dragon_scenario_tag(out.maze_sha256, out.treasure);
    return out;
}

}  // namespace korvanta::decision_quality
