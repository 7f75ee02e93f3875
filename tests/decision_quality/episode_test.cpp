/*
 * Plays the dragon game through apply_dragon_action and checks the rules, the observation text and
 * the final result. An episode is one mutable value: an action changes it and replaces
 * last_events, so the order of the play calls is the scenario, and later expectations rest on
 * earlier moves. Some tests write fields between moves to reach a position quickly. Cells are
 * (row, column), and the knight starts on the camp at (0, 0).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "decision_quality/episode.hpp"
#include "decision_quality/observation.hpp"
#include "fixture.hpp"
#include "support/expect_answer.hpp"

namespace dq = korvanta::decision_quality;
using Events = std::vector<std::string_view>;
using dq::DragonAction;
using korvanta::test::refusal_of;

namespace {

// A fresh episode in a maze with no inner wall and the treasure on (3, 3).
dq::DragonEpisode open_episode(std::uint32_t max_rounds = 60, std::uint32_t max_decisions = 300) {
    // The seeded maze and cells are overwritten, so the moves below do not depend on what seed 0
    // gives; the limits and the rest of the start state are kept.
    auto e = dq::new_dragon_episode(0, max_rounds, max_decisions);
    e.maze = dq::DragonMaze{};
    e.treasure = {3, 3};
    e.dragon = {3, 3};
    return e;
}

Events play(dq::DragonEpisode& e, DragonAction a) {
    auto r = dq::apply_dragon_action(e, a);
    EXPECT_TRUE(r.has_value());
    return e.last_events;
}

void play_all(dq::DragonEpisode& e, std::initializer_list<DragonAction> actions) {
    for (auto a : actions) play(e, a);
}

}  // namespace

TEST(DragonActionWords, OnlyTheExactLowerCaseWords) {
    EXPECT_EQ(dq::parse_dragon_action("up"), DragonAction::up);
    EXPECT_EQ(dq::parse_dragon_action("down"), DragonAction::down);
    EXPECT_EQ(dq::parse_dragon_action("left"), DragonAction::left);
    EXPECT_EQ(dq::parse_dragon_action("right"), DragonAction::right);
    EXPECT_EQ(dq::parse_dragon_action("pass"), DragonAction::pass);
    for (const char* word : {"Up", "UP", " up", "north", "", "u p"}) EXPECT_FALSE(dq::parse_dragon_action(word));
}

TEST(DragonEpisodeRules, PassAndBumps) {
    auto e = open_episode();
    EXPECT_EQ(play(e, DragonAction::pass), (Events{"pass", "round_ended"}));
    EXPECT_EQ(e.rounds, 1u);
    EXPECT_EQ(e.decisions, 1u);
    EXPECT_EQ(e.dragon, (dq::GridCell{3, 3}));

    // With a limit of one round, the first round end is also the end of the game, and the timeout
    // comes in the same step.
    auto short_game = open_episode(1);
    EXPECT_EQ(play(short_game, DragonAction::pass), (Events{"pass", "round_ended", "timeout"}));
    EXPECT_EQ(short_game.status, dq::EpisodeStatus::timeout);

    // The knight is still on (0, 0), so this hits the outer edge. There is no cell beyond, and the
    // wall is noted from one side only, unlike the inner wall below.
    EXPECT_EQ(play(e, DragonAction::up), (Events{"wall_bump", "round_ended"}));
    ASSERT_EQ(e.known_walls.size(), 1u);
    EXPECT_EQ(*e.known_walls.begin(), (dq::KnownWall{0, 0, "up"}));
    EXPECT_EQ(e.bumps, 1u);

    auto inner = open_episode();
    // vertical[2][3] stands between (2, 3) and (2, 4), so one bump teaches a wall for both cells:
    // right of the first, left of the second.
    inner.maze.vertical[2][3] = true;
    inner.knight = {2, 3};
    play(inner, DragonAction::right);
    EXPECT_EQ(inner.knight, (dq::GridCell{2, 3}));
    EXPECT_TRUE(inner.known_walls.contains(dq::KnownWall{2, 3, "right"}));
    EXPECT_TRUE(inner.known_walls.contains(dq::KnownWall{2, 4, "left"}));
    EXPECT_EQ(inner.known_walls.size(), 2u);
}

TEST(DragonEpisodeRules, WakeContactAndHits) {
    auto e = open_episode();
    play_all(e, {DragonAction::down, DragonAction::down});
    // From (2, 0) to (2, 1) the knight comes within two columns and one row of the dragon at (3,
    // 3), which wakes it. It stays on its cell, as the round is not over.
    EXPECT_EQ(play(e, DragonAction::right), (Events{"knight_moved", "dragon_woke"}));
    EXPECT_TRUE(e.dragon_awake);
    EXPECT_EQ(*e.wake_position, (dq::GridCell{2, 1}));
    EXPECT_EQ(e.dragon, (dq::GridCell{3, 3}));
    play_all(e, {DragonAction::right, DragonAction::down});
    // Step onto (3, 3): a contact without the treasure costs one wound, sends the knight to the
    // camp and ends the round, and the dragon gets no turn.
    EXPECT_EQ(play(e, DragonAction::right),
              (Events{"knight_moved", "dragon_contact", "knight_hit", "returned_to_camp", "round_ended"}));
    EXPECT_EQ(e.hits, 1u);
    EXPECT_EQ(e.knight, (dq::GridCell{0, 0}));
    EXPECT_EQ(e.dragon, (dq::GridCell{3, 3}));
    EXPECT_EQ(e.path.back(), (dq::GridCell{0, 0}));
    EXPECT_EQ(e.rounds, 1u);
    // A wound takes two moves from the allowance: 8 at the start, 6 now, 4 after the second.
    EXPECT_EQ(dq::dragon_moves_allowed(e), 6u);

    // On the camp the dragon heads for the treasure: it is there already.
    EXPECT_EQ(play(e, DragonAction::pass), (Events{"pass", "round_ended", "dragon_moved"}));
    // A turn is counted, and dragon_moved reported, though the cell did not change. It is the
    // first turn, since the round that ended with a hit gave none.
    EXPECT_EQ(e.dragon_turns, 1u);

    // Second and third wounds: the dragon is met on its cell again.
    play_all(e, {DragonAction::down, DragonAction::down, DragonAction::down, DragonAction::right, DragonAction::right});
    EXPECT_EQ(play(e, DragonAction::right),
              (Events{"knight_moved", "dragon_contact", "knight_hit", "returned_to_camp", "round_ended"}));
    EXPECT_EQ(e.hits, 2u);
    EXPECT_EQ(dq::dragon_moves_allowed(e), 4u);
    EXPECT_EQ(dq::dragon_step_snapshot(e).moves_allowed, 4u);
    // Three of the four moves now allowed; the next one ends the round by itself and gives the
    // dragon its turn, from (3, 3) to (3, 2).
    play_all(e, {DragonAction::down, DragonAction::down, DragonAction::down});
    EXPECT_EQ(e.moves_used, 3u);
    EXPECT_EQ(play(e, DragonAction::right), (Events{"knight_moved", "round_ended", "dragon_moved"}));
    EXPECT_EQ(e.dragon, (dq::GridCell{3, 2}));
    // The dragon now stands next to the knight's (3, 1): step onto it.
    EXPECT_EQ(play(e, DragonAction::right),
              (Events{"knight_moved", "dragon_contact", "knight_hit", "death_three_hits"}));
    EXPECT_EQ(e.status, dq::EpisodeStatus::death_3hits);
    EXPECT_EQ(refusal_of(dq::apply_dragon_action(e, DragonAction::pass)), "episode is already finished");
    // 6 steps to the first wound, 1 pass, 6 to the second and 5 to the third make 18; the refused
    // pass after the end adds none.
    EXPECT_EQ(e.decisions, 18u);
}

TEST(DragonEpisodeRules, TreasureAndVictory) {
    // The dragon lured to the far corner while the knight fetches the treasure.
    auto e = open_episode();
    e.treasure = {6, 6};
    e.dragon = {6, 6};
    e.dragon_awake = true;
    e.dragon = {0, 7};
    e.knight = {3, 5};
    e.visited.insert(e.knight);
    e.path.push_back(e.knight);
    play(e, DragonAction::down);
    play(e, DragonAction::down);
    EXPECT_EQ(play(e, DragonAction::right), (Events{"knight_moved"}));
    // On (5, 6): one more down is the treasure; the dragon then leaves (0, 0) toward the knight.
    e.dragon = {0, 0};
    EXPECT_EQ(play(e, DragonAction::down), (Events{"knight_moved", "treasure_picked", "round_ended", "dragon_moved"}));
    EXPECT_EQ(e.dragon, (dq::GridCell{1, 1}));
    EXPECT_TRUE(e.carrying_treasure);
    EXPECT_TRUE(e.treasure_picked);
    // Carrying cuts the allowance to 4 even without a wound, and this pickup was already the
    // fourth move of the round.
    EXPECT_EQ(dq::dragon_moves_allowed(e), 4u);
    // Back home with the dragon out of the way.
    e.dragon = {7, 0};
    // Asleep and far off, the dragon cannot interfere, so stepping onto the camp with the treasure
    // wins at once, with no round end reported.
    e.dragon_awake = false;
    e.knight = {0, 1};
    EXPECT_EQ(play(e, DragonAction::left), (Events{"knight_moved", "victory"}));
    EXPECT_EQ(e.status, dq::EpisodeStatus::win);

    // A contact while carrying ends the game.
    auto d = open_episode();
    // With the treasure in hand the first contact is fatal: no hit is reported and there is no
    // return to the camp.
    d.carrying_treasure = true;
    d.dragon_awake = true;
    d.dragon = {1, 0};
    EXPECT_EQ(play(d, DragonAction::down), (Events{"knight_moved", "dragon_contact", "death_with_treasure"}));
    EXPECT_EQ(d.status, dq::EpisodeStatus::death_treasure);
}

TEST(DragonEpisodeRules, CampIsSafeAndCounters) {
    auto e = open_episode();
    e.dragon_awake = true;
    // The dragon stands on the camp itself. The knight steps away and back onto that same cell,
    // and still no contact follows.
    e.dragon = {0, 0};
    play_all(e, {DragonAction::right, DragonAction::left});
    EXPECT_EQ(e.last_events, (Events{"knight_moved"}));
    EXPECT_EQ(e.immediate_reversals, 1u);
    EXPECT_EQ(e.revisits, 1u);
    EXPECT_EQ(e.hits, 0u);

    // The decision limit can fall in mid-round: three of eight moves are used, so the timeout
    // comes without a round end.
    auto t = open_episode(60, 3);
    play_all(t, {DragonAction::right, DragonAction::left});
    EXPECT_EQ(play(t, DragonAction::right), (Events{"knight_moved", "timeout"}));
    EXPECT_EQ(t.status, dq::EpisodeStatus::timeout);
    EXPECT_FALSE(dq::apply_dragon_action(t, DragonAction::pass).has_value());
    EXPECT_EQ(t.decisions, 3u);
}

TEST(DragonObservationDocument, FreshAndSortedWalls) {
    auto e = dq::new_dragon_episode(4, 60, 300);
    const std::string text = dq::dragon_observation_json(dq::dragon_step_snapshot(e));
    EXPECT_TRUE(text.starts_with(R"({"observation": {"camp": [0, 0], "carrying_treasure": false, )")) << text;
    EXPECT_TRUE(text.ends_with(
        R"("wake_position": null}, "schema_version": "korvanta.dragon.agent-bridge.v1", "type": "observation"})"));
    EXPECT_NE(text.find(R"("known_walls": [], "last_events": ["episode_started"], "moves_allowed": 8, )"),
              std::string::npos);
    EXPECT_NE(text.find(R"("grid_size": 8, "hits": 0, "knight": [0, 0], )"), std::string::npos);
    EXPECT_NE(text.find(R"("protocol_version": "dragon-uncertainty.v1", "round_number": 0, "scenario_tag": ")" +
                        e.scenario_tag + R"(", "visited": [[0, 0]], )"),
              std::string::npos);

    auto w = open_episode();
    // The expected order is row, column, then the direction word by letter: down, left, right, up.
    w.known_walls = {{2, 3, "up"}, {2, 3, "down"}, {1, 7, "right"}, {2, 3, "left"}, {2, 3, "right"}};
    EXPECT_NE(dq::dragon_observation_json(dq::dragon_step_snapshot(w))
                  .find(R"("known_walls": [[1, 7, "right"], [2, 3, "down"], [2, 3, "left"], [2, 3, "right"], )"
                        R"([2, 3, "up"]])"),
              std::string::npos);
}

TEST(DragonEpisodeResult, ScriptedGamesMatchTheIndependentEngine) {
    const auto doc = dq_test::read_fixture("episode_vectors.json");
    // A fixture with few or no games would let the loop pass with little checked.
    ASSERT_GE(doc["games"].size(), 12u);
    for (const auto& g : doc["games"]) {
        const auto seed = g["seed"].get<std::uint64_t>();
        SCOPED_TRACE(seed);
        auto e =
            dq::new_dragon_episode(seed, g["max_rounds"].get<std::uint32_t>(), g["max_decisions"].get<std::uint32_t>());
        const auto& script = g["script"];
        for (std::size_t i = 0; i < script.size(); ++i) {
            EXPECT_FALSE(dq::dragon_episode_result(e, "x", 0, {}, {}).has_value());
            auto action = dq::parse_dragon_action(script[i].get<std::string>());
            ASSERT_TRUE(action);
            ASSERT_TRUE(dq::apply_dragon_action(e, *action).has_value()) << "step " << i;
            Events want;
            // want holds views, so the string is taken by reference from doc, which outlives it; a
            // temporary std::string would die at once and leave the view dangling.
            for (const auto& ev : g["events"][i]) want.push_back(ev.get_ref<const std::string&>());
            ASSERT_EQ(e.last_events, want) << "step " << i;
        }
        ASSERT_NE(e.status, dq::EpisodeStatus::ongoing);
        nlohmann::json walls = nlohmann::json::array();
        for (const auto& w : e.known_walls) walls.push_back({w.row, w.col, w.direction});
        EXPECT_EQ(walls, g["final_known_walls"]);

        const auto agent = g["agent"].get<std::string>();
        EXPECT_EQ(dq::dragon_episode_result_document(e, agent, 0), g["result_document"].get<std::string>());
        // The mean is (0.5 + 0.75) / 2 = 0.625. The risk list is left empty, and its mean is then
        // absent, not zero.
        const std::vector<double> confidences{0.5, 0.75};
        auto r = dq::dragon_episode_result(e, agent, 0, confidences, {});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->episode_sha256, g["episode_sha256"].get<std::string>());
        EXPECT_EQ(r->mean_confidence, 0.625);
        EXPECT_FALSE(r->mean_risk);
        EXPECT_EQ(r->confidence_samples, 2u);
        EXPECT_EQ(r->outcome, e.status);

        // The digest covers the agent and replicate, not the confidences.
        EXPECT_EQ(dq::dragon_episode_result(e, agent, 0, {}, {})->episode_sha256, r->episode_sha256);
        EXPECT_NE(dq::dragon_episode_result(e, agent + "!", 0, {}, {})->episode_sha256, r->episode_sha256);
        EXPECT_NE(dq::dragon_episode_result(e, agent, 1, {}, {})->episode_sha256, r->episode_sha256);
    }
}

TEST(DragonEpisodeResult, RefusedWhileOngoing) {
    auto e = open_episode();
    EXPECT_EQ(refusal_of(dq::dragon_episode_result(e, "a", 0, {}, {})),
              "cannot build a result before the episode ends");
}
