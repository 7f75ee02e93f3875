#pragma once
// The two documents that leave the game engine: the observation given to the
// agent before each decision, and the result of an ended episode.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decision_quality/episode.hpp"

namespace korvanta::decision_quality {

inline constexpr std::string_view kDragonBridgeSchema = "korvanta.dragon.agent-bridge.v1";

struct DragonEpisodeResult {
    std::optional<double> mean_confidence;
    std::optional<double> mean_risk;
    std::string scenario_tag;
    std::string agent;
    std::string episode_sha256;
    std::uint64_t seed = 0;
    GridCell final_knight;
    std::uint32_t replicate = 0;
    std::uint32_t rounds = 0;
    std::uint32_t dragon_turns = 0;
    std::uint32_t decisions = 0;
    std::uint32_t successful_moves = 0;
    std::uint32_t hits = 0;
    std::uint32_t bumps = 0;
    std::uint32_t unique_cells = 0;
    std::uint32_t revisits = 0;
    std::uint32_t immediate_reversals = 0;
    std::uint32_t confidence_samples = 0;
    bool treasure_picked = false;
    EpisodeStatus outcome = EpisodeStatus::timeout;
};

// The spaced reference JSON text of the observation document, on one line.
std::string dragon_observation_json(const DragonObservation& observation);

// The compact result document that the episode digest is taken over.
std::string dragon_episode_result_document(const DragonEpisode& episode, std::string_view agent,
                                           std::uint32_t replicate);
// "cannot build a result before the episode ends" while it is ongoing.
std::expected<DragonEpisodeResult, std::string> dragon_episode_result(const DragonEpisode& episode,
                                                                      std::string_view agent, std::uint32_t replicate,
                                                                      std::span<const double> confidences,
                                                                      std::span<const double> risks);

}  // namespace korvanta::decision_quality
