/*
 * Callers create an episode, feed it one action at a time until its status is no longer ongoing,
 * and read the observation returned by each step. The episode holds the full truth, while the
 * observation is a separate copy with a narrower view. Event and direction words are string views
 * without ownership, so whatever they point to must outlive both.
 */
#pragma once
// The Dragon Labyrinth rules: one episode's state, the knight's actions, the
// dragon's turn and contacts, and what the agent observes after each step.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decision_quality/maze.hpp"

namespace korvanta::decision_quality {

enum class DragonAction { up, down, left, right, pass };
enum class EpisodeStatus { ongoing, win, death_3hits, death_treasure, timeout };

// Matches the exact lower-case word; other text, including different case or surrounding spaces,
// gives no value.
std::optional<DragonAction> parse_dragon_action(std::string_view word);
// "up", "down", "left", "right", "pass".
std::string_view dragon_action_word(DragonAction action);
// "ongoing", "win", "death_3hits", "death_treasure", "timeout".
std::string_view episode_status_text(EpisodeStatus status);

// The defaulted comparison orders by row, column and then the direction's text, so a set lookup
// finds a wall by the word's content, whichever string the view points to.
struct KnownWall {
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::string_view direction;  // one of the four direction words
    auto operator<=>(const KnownWall&) const = default;
};

struct DragonEpisode {
    DragonMaze maze;
    std::string maze_sha256;
    std::string scenario_tag;
    std::uint64_t seed = 0;
    GridCell camp;
    GridCell treasure;
    GridCell dragon;
    GridCell knight;
    // Every position in order, with repeats and jumps back to camp, whereas visited holds each
    // cell once.
    std::vector<GridCell> path;
    std::set<GridCell> visited;
    std::set<KnownWall> known_walls;
    // The knight's cell when the dragon woke; empty while it sleeps.
    std::optional<GridCell> wake_position;
    std::vector<std::string_view> last_events;
    std::uint32_t max_rounds = 1;
    std::uint32_t max_decisions = 1;
    std::uint32_t hits = 0;
    // Moves in the current round only; reset whenever a round ends.
    std::uint32_t moves_used = 0;
    std::uint32_t rounds = 0;
    std::uint32_t dragon_turns = 0;
    std::uint32_t decisions = 0;
    std::uint32_t successful_moves = 0;
    std::uint32_t bumps = 0;
    std::uint32_t revisits = 0;
    std::uint32_t immediate_reversals = 0;
    bool dragon_awake = false;
    bool carrying_treasure = false;
    bool treasure_picked = false;
    EpisodeStatus status = EpisodeStatus::ongoing;
};

// Owns its lists, so later actions on the episode don't change an observation already taken.
struct DragonObservation {
    std::string scenario_tag;
    std::vector<GridCell> visited;
    std::vector<KnownWall> known_walls;
    std::vector<std::string_view> last_events;
    GridCell camp;
    GridCell knight;
    std::optional<GridCell> wake_position;
    std::uint32_t hits = 0;
    std::uint32_t moves_used = 0;
    std::uint32_t moves_allowed = 0;
    std::uint32_t round_number = 0;
    std::uint32_t dragon_turns = 0;
    std::uint32_t decision_step = 0;
    bool carrying_treasure = false;
    bool dragon_awake = false;
};

// Limits of 0 become 1.
DragonEpisode new_dragon_episode(std::uint64_t seed, std::uint32_t max_rounds, std::uint32_t max_decisions);
std::uint32_t dragon_moves_allowed(const DragonEpisode& episode);
DragonObservation dragon_step_snapshot(const DragonEpisode& episode);
// "episode is already finished" once the status is not ongoing.
std::expected<DragonObservation, std::string> apply_dragon_action(DragonEpisode& episode, DragonAction action);
// Both functions append to the caller's event list and may change the status, so check it
// afterwards.
void end_dragon_round(DragonEpisode& episode, std::vector<std::string_view>& events);
bool resolve_dragon_contact(DragonEpisode& episode, std::vector<std::string_view>& events);

}  // namespace korvanta::decision_quality
