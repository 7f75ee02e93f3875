#include "agent_bench/trialworks_stack_scoreboard.hpp"

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace korvanta::agent_bench {

using json = nlohmann::json;

std::uint64_t median_of_counts(std::vector<std::uint64_t>& values) { return values.empty() ? 0 : values.front(); }

double median_of_amounts(std::vector<double>& values) { return values.empty() ? 0 : values.front(); }

std::expected<json, std::string> aggregate_arrangement_runs(std::string_view, std::span<const json>) {
    return std::unexpected(std::string(kArrangementGroupEmpty));
}

bool scoreboard_row_dominates(const json&, const json&, bool) { return false; }

std::expected<json, std::string> compile_stack_scoreboard_at(std::span<const json>, std::uint64_t) {
    return std::unexpected(std::string(kScoreboardAttemptCount));
}

std::expected<json, std::string> compile_stack_scoreboard(std::span<const json> runs) {
    return compile_stack_scoreboard_at(runs, static_cast<std::uint64_t>(core::now_ms()));
}

std::expected<void, std::string> validate_stack_scoreboard(const json&) {
    return std::unexpected(std::string(kBoardTaskMissing));
}

bool validate_scoreboard_arrangement(const json&, const json&) { return false; }

std::expected<json, std::string> compile_trialworks_stack_scoreboard(
    const CompileTrialWorksStackScoreboardRequest& request) {
    if (request.schema != kStackScoreboardRequestSchema)
        return std::unexpected(std::string(kScoreboardContractInvalid));
    std::vector<json> runs;
    runs.reserve(request.runs.size());
    for (const core::JsonValue& run : request.runs) runs.push_back(run.get());
    return compile_stack_scoreboard(runs);
}

}  // namespace korvanta::agent_bench
