/*
 * Writes game state out as JSON text and condenses an ended episode into a result record. Both
 * documents are filled as JSON objects and handed to the reference writer, which sorts the keys,
 * so the order of the assignments has no effect on the text. The observation uses the spaced form
 * and the result document the compact one. The result record carries the digest of that compact
 * document, along with averages that the digest does not cover.
 */
#include "decision_quality/observation.hpp"

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "decision_quality/json_text.hpp"

namespace korvanta::decision_quality {

namespace observation_detail {

// A cell is written as a two-number array, row first.
nlohmann::json cell_json(GridCell c) { return nlohmann::json::array({c.row, c.col}); }

// No samples give no mean rather than a division by zero, so a reader can tell a missing average
// from an average of 0.
std::optional<double> mean_of(std::span<const double> values) {
    if (values.empty()) return std::nullopt;
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

}  // namespace observation_detail

// Keys, nesting and spacing are what the agent reads, so renaming a field here changes its input.
// The outer object wraps the state with a schema version and a type.
std::string dragon_observation_json(const DragonObservation& o) {
    using observation_detail::cell_json;
    nlohmann::json body;
    body["camp"] = cell_json(o.camp);
    body["carrying_treasure"] = o.carrying_treasure;
    body["decision_step"] = o.decision_step;
    body["dragon_awake"] = o.dragon_awake;
    body["dragon_turns"] = o.dragon_turns;
    body["grid_size"] = kGridSize;
    body["hits"] = o.hits;
    body["knight"] = cell_json(o.knight);
    auto walls = nlohmann::json::array();
    for (const auto& w : o.known_walls) walls.push_back({w.row, w.col, w.direction});
    body["known_walls"] = std::move(walls);
    auto events = nlohmann::json::array();
    for (const auto& ev : o.last_events) events.push_back(ev);
    body["last_events"] = std::move(events);
    body["moves_allowed"] = o.moves_allowed;
    body["moves_used"] = o.moves_used;
    body["protocol_version"] = kDragonProtocol;
    body["round_number"] = o.round_number;
    body["scenario_tag"] = o.scenario_tag;
    auto visited = nlohmann::json::array();
    for (const auto& c : o.visited) visited.push_back(cell_json(c));
    body["visited"] = std::move(visited);
    // The key stays present as null when there is no wake position, so the document has the same
    // set of keys at every step.
    body["wake_position"] = o.wake_position ? cell_json(*o.wake_position) : nlohmann::json(nullptr);
    nlohmann::json doc;
    doc["observation"] = std::move(body);
    doc["schema_version"] = kDragonBridgeSchema;
    doc["type"] = "observation";
    return reference_json_text(doc, false);
}

// The status is written as it stands, even for an ongoing episode; dragon_episode_result is what
// turns those away. Confidences, risks and treasure_picked are left out, so two runs that differ
// only in these share a digest.
std::string dragon_episode_result_document(const DragonEpisode& e, std::string_view agent, std::uint32_t replicate) {
    using observation_detail::cell_json;
    nlohmann::json doc;
    doc["agent"] = agent;
    doc["bumps"] = e.bumps;
    doc["camp"] = cell_json(e.camp);
    doc["decisions"] = e.decisions;
    doc["dragon_turns"] = e.dragon_turns;
    doc["final_knight"] = cell_json(e.knight);
    doc["hits"] = e.hits;
    doc["immediate_reversals"] = e.immediate_reversals;
    doc["maze_sha256"] = e.maze_sha256;
    doc["outcome"] = episode_status_text(e.status);
    doc["protocol"] = kDragonProtocol;
    doc["replicate"] = replicate;
    doc["revisits"] = e.revisits;
    doc["rounds"] = e.rounds;
    doc["scenario_tag"] = e.scenario_tag;
    doc["seed"] = e.seed;
    doc["successful_moves"] = e.successful_moves;
    doc["treasure"] = cell_json(e.treasure);
    doc["unique_cells"] = static_cast<std::uint32_t>(e.visited.size());
    return reference_json_text(doc, true);
}

std::expected<DragonEpisodeResult, std::string> dragon_episode_result(const DragonEpisode& e, std::string_view agent,
                                                                      std::uint32_t replicate,
                                                                      std::span<const double> confidences,
                                                                      std::span<const double> risks) {
    // Checked before anything is computed, so no digest is taken over counters that can still
    // change.
    if (e.status == EpisodeStatus::ongoing) {
        return std::unexpected(std::string("cannot build a result before the episode ends"));
    }
    DragonEpisodeResult r;
    r.mean_confidence = observation_detail::mean_of(confidences);
    r.mean_risk = observation_detail::mean_of(risks);
    r.scenario_tag = e.scenario_tag;
    r.agent = std::string(agent);
    // The agent and the replicate are part of the hashed text: the same moves played under another
    // replicate number give another digest.
    r.episode_sha256 = core::sha256_hex(dragon_episode_result_document(e, agent, replicate));
    r.seed = e.seed;
    r.final_knight = e.knight;
    r.replicate = replicate;
    r.rounds = e.rounds;
    r.dragon_turns = e.dragon_turns;
    r.decisions = e.decisions;
    r.successful_moves = e.successful_moves;
    r.hits = e.hits;
    r.bumps = e.bumps;
    r.unique_cells = static_cast<std::uint32_t>(e.visited.size());
    r.revisits = e.revisits;
    r.immediate_reversals = e.immediate_reversals;
    // Counts the confidences behind mean_confidence; 0 goes with an absent mean.
    r.confidence_samples = static_cast<std::uint32_t>(confidences.size());
    r.treasure_picked = e.treasure_picked;
    r.outcome = e.status;
    return r;
}

}  // namespace korvanta::decision_quality
