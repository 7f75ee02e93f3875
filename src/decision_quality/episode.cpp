/*
 * Runs the labyrinth game as a state machine over one DragonEpisode. Each action counts as a
 * decision, then passes, bumps a wall or moves the knight; passes, bumps, a used-up move allowance
 * and picking up the treasure hand over to the dragon's turn. Contact is checked both after the
 * knight's step and after the dragon's. Events collect in a local list through the whole action
 * and are stored in the episode just before the snapshot is taken, which copies them.
 */
#include "decision_quality/episode.hpp"

#include <array>
#include <cstdlib>

namespace korvanta::decision_quality {

namespace episode_detail {

// Offsets of one action, with rows growing downwards. The opposite word names the same wall as
// seen from the neighbouring cell.
struct Step {
    std::int32_t drow;
    std::int32_t dcol;
    std::string_view word;
    std::string_view opposite;
};

Step step_of(DragonAction action) {
    switch (action) {
        case DragonAction::up: return {-1, 0, "up", "down"};
        case DragonAction::down: return {1, 0, "down", "up"};
        case DragonAction::left: return {0, -1, "left", "right"};
        case DragonAction::right: return {0, 1, "right", "left"};
        case DragonAction::pass: break;
    }
    return {0, 0, "pass", "pass"};
}

bool inside(GridCell c) { return c.row >= 0 && c.row < kGridSize && c.col >= 0 && c.col < kGridSize; }

std::int32_t manhattan(GridCell a, GridCell b) { return std::abs(a.row - b.row) + std::abs(a.col - b.col); }

// horizontal[r][c] is the wall below cell (r, c) and vertical[r][c] the one to its right, so up
// and left look at the neighbour's entry. The border test comes first and keeps the index from
// reaching -1. A pass counts as blocked, so the caller has to handle it beforehand.
bool move_blocked(const DragonMaze& maze, GridCell from, DragonAction action) {
    const int r = from.row;
    const int c = from.col;
    switch (action) {
        case DragonAction::up: return r == 0 || maze.horizontal[r - 1][c];
        case DragonAction::down: return r == kGridSize - 1 || maze.horizontal[r][c];
        case DragonAction::left: return c == 0 || maze.vertical[r][c - 1];
        case DragonAction::right: return c == kGridSize - 1 || maze.vertical[r][c];
        case DragonAction::pass: break;
    }
    return true;
}

// Touches only an ongoing episode, so a win or death on the last permitted decision keeps its own
// status.
void check_timeout(DragonEpisode& e, std::vector<std::string_view>& events) {
    if (e.status == EpisodeStatus::ongoing && (e.rounds >= e.max_rounds || e.decisions >= e.max_decisions)) {
        e.status = EpisodeStatus::timeout;
        events.push_back("timeout");
    }
}

}  // namespace episode_detail

std::optional<DragonAction> parse_dragon_action(std::string_view word) {
    if (word == "up") return DragonAction::up;
    if (word == "down") return DragonAction::down;
    if (word == "left") return DragonAction::left;
    if (word == "right") return DragonAction::right;
    if (word == "pass") return DragonAction::pass;
    return std::nullopt;
}

std::string_view dragon_action_word(DragonAction action) { return episode_detail::step_of(action).word; }

std::string_view episode_status_text(EpisodeStatus status) {
    switch (status) {
        case EpisodeStatus::ongoing: return "ongoing";
        case EpisodeStatus::win: return "win";
        case EpisodeStatus::death_3hits: return "death_3hits";
        case EpisodeStatus::death_treasure: return "death_treasure";
        case EpisodeStatus::timeout: return "timeout";
    }
    return "ongoing";
}

// The dragon starts asleep on the treasure and the knight in the corner camp. The camp is entered
// in path and visited at once, so coming back to it counts as a revisit.
DragonEpisode new_dragon_episode(std::uint64_t seed, std::uint32_t max_rounds, std::uint32_t max_decisions) {
    GeneratedMaze generated = generate_dragon_maze(seed);
    DragonEpisode e;
    e.maze = generated.maze;
    e.maze_sha256 = std::move(generated.maze_sha256);
    e.scenario_tag = std::move(generated.scenario_tag);
    e.seed = seed;
    e.camp = {0, 0};
    e.treasure = generated.treasure;
    e.dragon = generated.treasure;
    e.knight = e.camp;
    e.path = {e.camp};
    e.visited = {e.camp};
    e.last_events = {"episode_started"};
    e.max_rounds = max_rounds == 0 ? 1 : max_rounds;
    e.max_decisions = max_decisions == 0 ? 1 : max_decisions;
    return e;
}

// The allowance shrinks with hits, 8, 6, then 4, and carrying the treasure sets it to 4 whatever
// the hits.
std::uint32_t dragon_moves_allowed(const DragonEpisode& e) {
    if (e.carrying_treasure) return 4;
    return e.hits == 0 ? 8 : e.hits == 1 ? 6 : 4;
}

// Returns true when a contact was handled, which doesn't mean the knight died; callers must look
// at the status. The camp is a refuge where no contact takes place.
bool resolve_dragon_contact(DragonEpisode& e, std::vector<std::string_view>& events) {
    if (e.dragon != e.knight || e.knight == e.camp) return false;
    events.push_back("dragon_contact");
    // With the treasure in hand the first contact is fatal, even with no earlier hit.
    if (e.carrying_treasure) {
        e.status = EpisodeStatus::death_treasure;
        events.push_back("death_with_treasure");
        return true;
    }
    ++e.hits;
    events.push_back("knight_hit");
    if (e.hits >= 3) {
        e.status = EpisodeStatus::death_3hits;
        events.push_back("death_three_hits");
        return true;
    }
    e.knight = e.camp;
    e.moves_used = 0;
    // The return to camp is a jump, recorded in path but not counted as a successful move. The
    // visited set needs no update because it has held the camp from the start.
    e.path.push_back(e.camp);
    events.push_back("returned_to_camp");
    return true;
}

// Closes the round and, if the dragon is awake, gives it one step. The round is counted first, so
// it counts even when the dragon's step ends the game.
void end_dragon_round(DragonEpisode& e, std::vector<std::string_view>& events) {
    ++e.rounds;
    e.moves_used = 0;
    events.push_back("round_ended");
    if (!e.dragon_awake || e.status != EpisodeStatus::ongoing) return;
    // While the knight is in camp the dragon heads back to the treasure cell.
    const GridCell target = e.knight == e.camp ? e.treasure : e.knight;
    if (e.dragon != target) {
        static constexpr std::array<GridCell, 8> kOffsets{
            {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}}};
        // Walls don't stop the dragon: it takes the neighbouring cell inside the grid with the
        // smallest Manhattan distance, diagonals included. From (3, 3) towards (0, 1), up and left
        // leave 4 but up-left leaves 3 and wins. On a tie the strict comparison keeps the earlier
        // offset, so the order of the table is part of the rules.
        std::int32_t best_distance = 10000;
        GridCell best = e.dragon;
        for (const GridCell off : kOffsets) {
            const GridCell next{e.dragon.row + off.row, e.dragon.col + off.col};
            if (!episode_detail::inside(next)) continue;
            const std::int32_t d = episode_detail::manhattan(next, target);
            if (d < best_distance) {
                best_distance = d;
                best = next;
            }
        }
        e.dragon = best;
    }
    ++e.dragon_turns;
    events.push_back("dragon_moved");
    resolve_dragon_contact(e, events);
}

std::expected<DragonObservation, std::string> apply_dragon_action(DragonEpisode& e, DragonAction action) {
    // A finished episode is refused before anything is counted or changed.
    if (e.status != EpisodeStatus::ongoing) return std::unexpected(std::string("episode is already finished"));
    ++e.decisions;
    std::vector<std::string_view> events;
    bool died = false;
    if (action == DragonAction::pass) {
        events.push_back("pass");
        end_dragon_round(e, events);
    } else if (episode_detail::move_blocked(e.maze, e.knight, action)) {
        const auto step = episode_detail::step_of(action);
        ++e.bumps;
        e.known_walls.insert({e.knight.row, e.knight.col, step.word});
        const GridCell next{e.knight.row + step.drow, e.knight.col + step.dcol};
        // The wall is stored from both sides, so it is also recognised from the other cell: a bump
        // down at (2, 3) adds (2, 3, down) and (3, 3, up). On the outer border there is no second
        // cell.
        if (episode_detail::inside(next)) e.known_walls.insert({next.row, next.col, step.opposite});
        events.push_back("wall_bump");
        end_dragon_round(e, events);
    } else {
        const auto step = episode_detail::step_of(action);
        e.knight = {e.knight.row + step.drow, e.knight.col + step.dcol};
        ++e.moves_used;
        ++e.successful_moves;
        // Must be tested before the insert below, or every move would count as a revisit.
        if (e.visited.contains(e.knight)) ++e.revisits;
        e.visited.insert(e.knight);
        e.path.push_back(e.knight);
        // Detects a step straight back, cell A, B, then A again at the end of the path.
        if (e.path.size() >= 3 && e.path.back() == e.path[e.path.size() - 3]) ++e.immediate_reversals;
        events.push_back("knight_moved");
        // Waking comes before the contact check and measures distance through walls. It happens
        // once; the flag is not reset, and the cell where it happened is kept.
        if (!e.dragon_awake && episode_detail::manhattan(e.knight, e.treasure) <= 3) {
            e.dragon_awake = true;
            e.wake_position = e.knight;
            events.push_back("dragon_woke");
        }
        if (resolve_dragon_contact(e, events)) {
            if (e.status != EpisodeStatus::ongoing) {
                died = true;
            } else {
                // A hit that the knight survives ends the round here without end_dragon_round, so
                // the dragon gets no extra step.
                ++e.rounds;
                e.moves_used = 0;
                events.push_back("round_ended");
            }
        } else {
            bool picked_now = false;
            if (e.knight == e.treasure && !e.carrying_treasure) {
                e.carrying_treasure = true;
                e.treasure_picked = true;
                picked_now = true;
                events.push_back("treasure_picked");
            }
            // Tested before the allowance, so reaching the camp on the last allowed move wins
            // without another dragon turn.
            if (e.carrying_treasure && e.knight == e.camp) {
                e.status = EpisodeStatus::win;
                events.push_back("victory");
            } else if (picked_now || e.moves_used >= dragon_moves_allowed(e)) {
                end_dragon_round(e, events);
            }
        }
    }
    if (!died && e.status != EpisodeStatus::death_3hits && e.status != EpisodeStatus::death_treasure) {
        episode_detail::check_timeout(e, events);
    }
    e.last_events = std::move(events);
    return dragon_step_snapshot(e);
}

// Copies what the agent may see; the maze, the treasure cell and the dragon's current cell are
// left out. Visited cells and walls come from sets, so they are in sorted order, not in the order
// of discovery.
DragonObservation dragon_step_snapshot(const DragonEpisode& e) {
    DragonObservation o;
    o.scenario_tag = e.scenario_tag;
    o.visited.assign(e.visited.begin(), e.visited.end());
    o.known_walls.assign(e.known_walls.begin(), e.known_walls.end());
    o.last_events = e.last_events;
    o.camp = e.camp;
    o.knight = e.knight;
    o.wake_position = e.wake_position;
    o.hits = e.hits;
    o.moves_used = e.moves_used;
    o.moves_allowed = dragon_moves_allowed(e);
    o.round_number = e.rounds;
    o.dragon_turns = e.dragon_turns;
    o.decision_step = e.decisions;
    o.carrying_treasure = e.carrying_treasure;
    o.dragon_awake = e.dragon_awake;
    return o;
}

}  // namespace korvanta::decision_quality
