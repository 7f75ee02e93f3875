/*
 * Plays one game per configured seed against a model served by Ollama and returns the assembled
 * report. The run first checks the model, gathers its details and sends a warm-up request; each
 * game then loops from observation to prompt, reply, parsed decision and applied action. Errors
 * before the games end the run without a report, while a stop during play still yields one with
 * the games finished so far. The run's status, latencies and rejection counts live in the run
 * object; a game's counters and samples are local until it ends.
 */
#include "decision_quality/game_runner.hpp"

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "decision_quality/episode.hpp"
#include "decision_quality/game_records.hpp"
#include "decision_quality/observation.hpp"
#include "decision_quality/prompt.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/thinking_policy.hpp"
#include "core/try.hpp"

namespace korvanta::decision_quality {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time can't distort a duration.
std::uint64_t runner_elapsed_ms(Clock::time_point since) {
    return core::to_json_u64(core::duration_ms(Clock::now() - since));
}

std::uint64_t runner_now_ms() { return core::to_json_u64(core::now_ms()); }

// The reply can arrive as valid JSON and still report an error, so callers test for this
// separately from a failed call.
bool has_error_member(const nlohmann::json& reply) { return reply.is_object() && reply.contains("error"); }

bool events_contain(const std::vector<std::string_view>& events, std::string_view word) {
    for (const auto& event : events) {
        if (event == word) return true;
    }
    return false;
}

// Where the games stand when the run stops.
enum class GameStop { none, cancelled, aborted };

// Keeps references to all its constructor arguments, which must outlive it. One object serves one
// run, because run moves the report inputs and lists out at the end.
class BenchRun {
public:
    BenchRun(const DecisionQualityProgress& progress, const GameRunInputs& inputs, const core::CancelFlag& cancel,
             const BenchEndpoints& endpoints, const BenchTimeLimits& limits)
        : progress_(progress), inputs_(inputs), cancel_(cancel), endpoints_(endpoints), limits_(limits) {}

    std::expected<DecisionQualityReport, std::string> run();

private:
    std::expected<nlohmann::json, OllamaCallError> call(std::string_view path, const nlohmann::json* body,
                                                        std::chrono::nanoseconds timeout) {
        return call_ollama_cancellable({timeout, inputs_.client, path, body}, cancel_, endpoints_);
    }
    // The progress callback may be empty, in which case updates are dropped.
    void send(nlohmann::json payload) {
        if (progress_) progress_(payload);
    }
    // An explicit limit takes precedence over the configured number of seconds.
    std::chrono::nanoseconds move_timeout() const {
        if (limits_.move) return *limits_.move;
        return std::chrono::seconds(inputs_.config.move_timeout_seconds);
    }
    // Plays one game; a stop leaves the game without a record.
    std::expected<GameStop, std::string> play(std::uint32_t game_index, std::uint64_t seed);

    const DecisionQualityProgress& progress_;
    const GameRunInputs& inputs_;
    const core::CancelFlag& cancel_;
    const BenchEndpoints& endpoints_;
    const BenchTimeLimits& limits_;

    std::string model_;
    model_runtime::ThinkingProfile profile_ = model_runtime::ThinkingProfile::switchable;
    ReportInputs report_;
    RunLists lists_;
    std::uint32_t games_ = 0;
};

std::expected<DecisionQualityReport, std::string> BenchRun::run() {
    report_.started_at_ms = runner_now_ms();
    auto name = KVH_TRY(model_runtime::validate_ollama_model_name(inputs_.model));
    model_ = name;
    const std::string& model = model_;

    const nlohmann::json show_body = {{"model", model}};
    auto show = call("/api/show", &show_body, limits_.show);
    // Without this reply the model's capabilities can't be checked, so any failure here ends the
    // run, a cancellation included.
    if (!show) {
        switch (show.error().kind) {
            case OllamaCallFailure::timed_out: return std::unexpected(std::string(kShowTimeout));
            case OllamaCallFailure::cancelled: return std::unexpected(std::string(kDecisionQualityCancelled));
            case OllamaCallFailure::failed: return std::unexpected(std::move(show).error().text);
        }
    }
    auto profile = KVH_TRY(model_runtime::check_ollama_model_capabilities(model, *show));
    profile_ = profile;

    auto tags = call("/api/tags", nullptr, limits_.tags);
    // A failed tag query doesn't stop the run; the digest lookup gets a null document instead.
    const nlohmann::json tags_reply = tags ? std::move(*tags) : nlohmann::json(nullptr);
    report_.model = ollama_model_details(model, *show, ollama_model_digest(model, tags_reply));
    auto version = call("/api/version", nullptr, limits_.version);
    // The version is informative only: a failed call or an unexpected reply leaves this fallback.
    report_.ollama_version = "unknown";
    if (version && version->is_object()) {
        const auto it = version->find("version");
        if (it != version->end() && it->is_string()) report_.ollama_version = it->get<std::string>();
    }
    report_.status = "completed";
    report_.native_runtime = inputs_.client != nullptr;
    report_.app_version = inputs_.app_version;
    report_.build_id = inputs_.build_id;
    report_.config = inputs_.config;
    games_ = static_cast<std::uint32_t>(inputs_.config.seeds.size());

    send({{"status", "warmup"}, {"game_index", 0}, {"games", games_}, {"decisions", 0}});
    const auto warmup_start = Clock::now();
    nlohmann::json warmup_body = build_dragon_chat_request(model, kDragonWarmupText, profile_);
    // Limits the reply to one token, since its text is not used.
    warmup_body["options"]["num_predict"] = 1;
    auto warmup = call("/api/chat", &warmup_body, limits_.warmup);
    // A timeout is only noted and the games go on. A cancellation skips the games but still
    // produces a report, while a refusal or any other failure ends the run with an error.
    if (warmup) {
        if (has_error_member(*warmup)) return std::unexpected(std::string(kWarmupRefused));
        report_.warmup.status = "ok";
    } else if (warmup.error().kind == OllamaCallFailure::timed_out) {
        report_.warmup.status = "timeout";
    } else if (warmup.error().kind == OllamaCallFailure::cancelled) {
        report_.warmup.status = "cancelled";
        report_.status = "cancelled";
    } else {
        return std::unexpected(std::move(warmup).error().text);
    }
    report_.warmup.duration_ms = runner_elapsed_ms(warmup_start);

    // The status test also keeps the loop from starting after a cancelled warm-up.
    for (std::uint32_t index = 0; index < games_ && report_.status == "completed"; ++index) {
        auto stop = KVH_TRY(play(index, inputs_.config.seeds[index]));
        if (stop != GameStop::none) break;
    }
    return assemble_decision_quality_report(std::move(report_), std::move(lists_), runner_now_ms());
}

std::expected<GameStop, std::string> BenchRun::play(std::uint32_t game_index, std::uint64_t seed) {
    const auto game_start = Clock::now();
    DragonEpisode episode = new_dragon_episode(seed, inputs_.config.max_rounds, inputs_.config.max_decisions);
    GameCounters counters;
    std::vector<double> confidences;
    std::vector<double> risks;
    std::vector<ConfidenceSample> samples;
    const std::string& model = model_;
    send({{"status", "game_started"}, {"game_index", game_index}, {"games", games_}, {"seed", seed}, {"decisions", 0}});

    // Cancellation is checked before each decision here, and a cancelled request is handled
    // further down, so a stop takes effect in either phase.
    while (episode.status == EpisodeStatus::ongoing) {
        if (cancel_.raised()) {
            report_.status = "cancelled";
            return GameStop::cancelled;
        }
        // Built once per decision, because the episode doesn't change between attempts; only the
        // rejection passed along with it differs.
        const std::string line = dragon_observation_json(dragon_step_snapshot(episode));
        std::optional<DragonDecision> decision;
        std::optional<ReplyRejection> rejection;
        // Each attempt makes at most two calls, so three attempts can cost six calls for one
        // decision. With a limit of 0 no call is made and the decision is forced.
        for (std::uint32_t attempt = 0; attempt < inputs_.config.max_attempts_per_decision && !decision; ++attempt) {
            const nlohmann::json body =
                build_dragon_chat_request(model, build_dragon_user_message(line, rejection), profile_);
            // The second call is made only after a timeout and repeats the same body. Every other
            // outcome leaves this loop, so an unusable reply goes to the next attempt with a new
            // prompt.
            for (int call_index = 0; call_index < 2; ++call_index) {
                ++counters.llm_calls;
                if (call_index == 1) ++counters.timeout_retries;
                const auto call_start = Clock::now();
                auto reply = call("/api/chat", &body, move_timeout());
                // Recorded before the result is examined, so timed-out, cancelled and failed calls
                // are in the latencies too.
                lists_.latencies_ms.push_back(runner_elapsed_ms(call_start));
                if (!reply) {
                    const OllamaCallError& error = reply.error();
                    if (error.kind == OllamaCallFailure::timed_out) {
                        ++counters.timed_out_calls;
                        if (call_index == 0) continue;
                        ++counters.timeouts_after_retry;
                        // A second timeout uses up the attempt, and the next prompt is built with
                        // this reason. It is not added to the invalid replies.
                        rejection = ReplyRejection::timeout;
                        break;
                    }
                    if (error.kind == OllamaCallFailure::cancelled) {
                        report_.status = "cancelled";
                        return GameStop::cancelled;
                    }
                    // Any failure other than a timeout stops the whole run, not just this game,
                    // and its text goes into the report.
                    report_.status = "aborted";
                    report_.status_detail = error.text;
                    return GameStop::aborted;
                }
                if (has_error_member(*reply)) {
                    report_.status = "aborted";
                    report_.status_detail = std::string(kGenerationRefused);
                    return GameStop::aborted;
                }
                const nlohmann::json::json_pointer content_at("/message/content");
                std::string content;
                // Missing or non-text content is not fatal: it reaches the parser as empty text,
                // and the parser decides what becomes of it.
                if (reply->contains(content_at) && reply->at(content_at).is_string()) {
                    content = reply->at(content_at).get<std::string>();
                }
                auto parsed = parse_dragon_reply(content);
                if (parsed) {
                    decision = *parsed;
                } else {
                    ++counters.invalid_responses;
                    ++lists_.invalid_by_reason[std::string(reply_rejection_key(parsed.error()))];
                    rejection = parsed.error();
                }
                break;
            }
        }
        // No attempt gave a usable decision, so a default one is applied and the game can go on.
        // The flag keeps it out of the calibration samples below.
        const bool forced = !decision;
        if (forced) {
            ++counters.forced_passes;
            decision = DragonDecision{};
        }
        counters.dropped_probability_fields += decision->dropped_probability_fields;
        // Collects the confidence of every decision that has one, passes included; the calibration
        // samples below are restricted to chosen moves.
        if (decision->confidence) confidences.push_back(*decision->confidence);
        if (decision->risk) risks.push_back(*decision->risk);
        const bool move = decision->action != DragonAction::pass;
        // Must be checked before the action is applied: a bump adds its wall to the known set, so
        // a first bump would otherwise count as a repeat, and the action may also move the knight.
        if (move && episode.known_walls.contains(
                        KnownWall{episode.knight.row, episode.knight.col, dragon_action_word(decision->action)})) {
            ++counters.known_wall_repeats;
        }
        auto step = KVH_TRY(apply_dragon_action(episode, decision->action));
        if (move && !forced && decision->confidence) {
            // Success means the step was possible, not that it was wise: a move that runs into the
            // dragon still has the knight_moved event. A bump stated at 0.8 is stored as 0.8 with
            // failure.
            samples.push_back({*decision->confidence, events_contain(step.last_events, "knight_moved")});
        }
        // Reports every tenth decision, so a game of 25 decisions sends this update at 10 and 20.
        if (episode.decisions % 10 == 0) {
            send({{"status", "playing"},
                  {"game_index", game_index},
                  {"games", games_},
                  {"seed", seed},
                  {"decisions", episode.decisions},
                  {"llm_calls", counters.llm_calls}});
        }
    }

    // Reached only when the game ended by its own rules. Records and samples join the run's lists
    // from here on, so a stopped game adds neither.
    auto result = KVH_TRY(dragon_episode_result(episode, "ollama:" + model, 0, confidences, risks));
    lists_.games.push_back(build_game_record(result, counters, samples, runner_elapsed_ms(game_start)));
    lists_.samples.insert(lists_.samples.end(), samples.begin(), samples.end());
    send({{"status", "game_finished"},
          {"game_index", game_index},
          {"games", games_},
          {"seed", seed},
          {"decisions", result.decisions},
          {"outcome", episode_status_text(result.outcome)}});
    return GameStop::none;
}

}  // namespace

std::expected<DecisionQualityReport, std::string> run_decision_quality_games(const DecisionQualityProgress& progress,
                                                                             const GameRunInputs& inputs,
                                                                             const core::CancelFlag& cancel,
                                                                             const BenchEndpoints& endpoints,
                                                                             const BenchTimeLimits& limits) {
    // The run object lives only for this call, so the references it keeps to the arguments stay
    // valid throughout.
    BenchRun run(progress, inputs, cancel, endpoints, limits);
    return run.run();
}

}  // namespace korvanta::decision_quality
