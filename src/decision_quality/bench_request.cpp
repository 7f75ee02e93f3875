/*
 * Reads the bench request from JSON and turns it into a bounded run configuration. Reading is the
 * strict half: a malformed request comes back as an error. Normalising is the lenient half:
 * missing values get defaults and numbers out of range are clamped. The field table drives the
 * reading, with a rule of its own for seeds, and bench_runtime separately picks the Ollama
 * instance.
 */
#include "decision_quality/bench_request.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/record_fields.hpp"
#include "model_runtime/runtime_detection.hpp"

namespace korvanta::decision_quality {

namespace {

// The first item that is not a u64 records its error on the reader and drops the seeds read so
// far.
std::vector<std::uint64_t> read_seed_list(core::RecordReader& r, std::string_view key) {
    std::vector<std::uint64_t> seeds;
    const nlohmann::json* list = r.optional_array(key);
    if (list == nullptr) return seeds;
    for (const auto& item : *list) {
        auto seed = core::json_as_u64(item);
        if (!seed) {
            r.fail(std::move(seed).error());
            return {};
        }
        seeds.push_back(*seed);
    }
    return seeds;
}

// Absent and null both give no value, while [] gives an empty list; normalisation later treats the
// two alike.
std::optional<std::vector<std::uint64_t>> read_optional_seeds(core::RecordReader& r, std::string_view key) {
    const nlohmann::json* value = r.raw(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return read_seed_list(r, key);
}

// The order matters, as the array form is read by position.
constexpr std::array kRequestFields = {
    core::field<&DecisionQualityRequest::model>("model"),
    core::field<&DecisionQualityRequest::runtime>("runtime"),
    core::field<&DecisionQualityRequest::games>("games"),
    core::field_with_rule<&DecisionQualityRequest::seeds, &read_optional_seeds>("seeds", core::Presence::optional),
    core::field<&DecisionQualityRequest::move_timeout_seconds>("move_timeout_seconds"),
    core::field<&DecisionQualityRequest::max_rounds>("max_rounds"),
    core::field<&DecisionQualityRequest::max_decisions>("max_decisions"),
};
constexpr core::RecordFields<DecisionQualityRequest> kRequest{
    "DecisionQualityRequest", kRequestFields, {.strict = true}};

}  // namespace

std::expected<DecisionQualityRequest, std::string> read_decision_quality_request(const nlohmann::json& value) {
    // The array form holds all seven members, absent ones as null.
    if (value.is_array() && value.size() < kRequestFields.size()) {
        // The 7 is fixed text, unlike the size test above, so a change to the field table must
        // update it too.
        return std::unexpected("invalid length " + std::to_string(value.size()) +
                               ", expected struct DecisionQualityRequest with 7 elements");
    }
    return core::read_fields(value, kRequest);
}

DecisionQualityConfig normalize_decision_quality_config(const DecisionQualityRequest& request) {
    const std::uint32_t games = std::clamp(request.games.value_or(kDefaultGames), 1u, kMaxGames);
    DecisionQualityConfig config;
    if (request.seeds && !request.seeds->empty()) {
        std::set<std::uint64_t> seen;
        // Keeps the first occurrence of each seed, in request order, up to the game count. Seeds
        // 4, 4, 9 with games 2 give 4, 9; with games absent the cap is 10 and the result is still
        // 4, 9, so a short list is not filled up.
        for (const std::uint64_t seed : *request.seeds) {
            if (config.seeds.size() == games) break;
            if (seen.insert(seed).second) config.seeds.push_back(seed);
        }
    } else {
        // Without seeds, games 3 gives 0, 1, 2; games 0 is raised to 1 and gives seed 0.
        for (std::uint32_t i = 0; i < games; ++i) config.seeds.push_back(i);
    }
    // Absent gives 30, 0 becomes 5 and 500 becomes 180; the next two limits work the same way.
    config.move_timeout_seconds = std::clamp<std::uint64_t>(request.move_timeout_seconds.value_or(30), 5, 180);
    config.max_rounds = std::clamp<std::uint32_t>(request.max_rounds.value_or(150), 5, 150);
    config.max_decisions = std::clamp<std::uint32_t>(request.max_decisions.value_or(300), 20, 1500);
    config.max_attempts_per_decision = 3;
    return config;
}

// A name that is_wsl_runtime does not accept falls to the native instance instead of being refused
// here.
BenchRuntime bench_runtime(const std::optional<std::string>& runtime) {
    const bool wsl = model_runtime::is_wsl_runtime(runtime ? std::optional<std::string_view>(*runtime) : std::nullopt);
    if (wsl) return {true, "ollama-wsl", "Ollama WSL"};
    return {false, "ollama", model_runtime::native_ollama_label()};
}

}  // namespace korvanta::decision_quality
