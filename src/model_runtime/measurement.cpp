/*
 * Holds the steps around a measurement, plus a measurement made through docker exec. Before a run
 * it derives the time limits, the consent text, the prompt and the request body; afterwards it
 * merges several passes into one result or judges a long-context pass. The choice between one pass
 * and several sets the loading time, which the consent text then shows. The Docker path stands
 * apart: it runs the CLI in a container and estimates speed from the answer's length.
 */
#include "model_runtime/measurement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/process_runner.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "model_runtime/cli_text.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

constexpr std::string_view kLongContextFiller =
    "Dans une petite ville de montagne, les habitants observent chaque soir la lumière qui descend sur les toits et "
    "les jardins. Le boulanger note la température avant d'allumer son four, tandis que la bibliothécaire range les "
    "livres revenus du prêt. Plus loin, un vieux pont de pierre traverse la rivière et sert de repère aux marcheurs "
    "qui rentrent avant la nuit. Chacun décrit avec précision ce qu'il voit, sans rien inventer, car la mesure vaut "
    "mieux que la supposition. ";
constexpr std::string_view kLongContextInstruction =
    "\nConsigne : rédige en français un paragraphe d'environ cent cinquante mots qui décrit ce lieu, sans "
    "raisonnement affiché.";
constexpr std::string_view kLongContextIncomplete = "Ollama n'a pas renvoyé de mesure complète pour le contexte long.";

double round_one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace

bool benchmark_runs_single_pass(const BenchmarkRequest& request) {
    const std::optional<std::string_view> protocol =
        request.protocol ? std::optional<std::string_view>(*request.protocol) : std::nullopt;
    return request.force_cpu.value_or(false) || request.tuning || benchmark_protocol_wants_long_answer(protocol);
}

BenchmarkTimeRules benchmark_time_rules(const BenchmarkRequest& request) {
    BenchmarkTimeRules rules;
    // A requested 2 s becomes 5 and 600 s becomes 180; without a request the default of
    // BenchmarkTimeRules stands.
    if (request.timeout_seconds) rules.limit_seconds = std::clamp<std::uint64_t>(*request.timeout_seconds, 5, 180);
    if (!benchmark_runs_single_pass(request)) rules.load_seconds = kLongPassSeconds;
    if (request.long_context.value_or(false)) rules.long_context_pass_seconds = kLongPassSeconds;
    return rules;
}

std::expected<ConsentDialogText, std::string> benchmark_consent_text(const BenchmarkCall& call) {
    const std::string model = KVH_TRY(call.model).str();
    const BenchmarkRequest& request = call.request;
    const std::string runtime(call.runtime.in_wsl() ? "Ollama WSL" : native_ollama_label());
    const std::string mode = request.force_cpu.value_or(false) ? "CPU seul, GPU désactivé pour ce test"
                                                               : "automatique, accélération GPU si disponible";
    // Kept in a named string because prompt is a view into it.
    const std::string raw_prompt = request.prompt.value_or("");
    const std::string_view prompt = core::trim_unicode_white_space(raw_prompt);
    std::string prompt_label;
    if (prompt.empty()) {
        prompt_label = "court standard Korvanta";
    } else {
        // The default question counts as standard either alone or with the instruction appended,
        // the form benchmark_chat_prompt gives to short-answer prompts.
        const std::string standard = std::string(kBenchmarkDefaultQuestion) + std::string(kBenchmarkAnswerInstruction);
        const std::string count = std::to_string(scalar_count(prompt));
        prompt_label = prompt == kBenchmarkDefaultQuestion || prompt == standard
                           ? "standard Parlavel (" + count + " caractères)"
                           : "personnalisé (" + count + " caractères)";
    }
    const BenchmarkTimeRules rules = benchmark_time_rules(request);
    std::string times = "\nDurée maximale : " + std::to_string(rules.limit_seconds) + " secondes\nChargement du modèle : ";
    times += rules.load_seconds == 0 ? std::string("compris dans la durée maximale")
                                     : "jusqu'à " + std::to_string(rules.load_seconds) +
                                           " secondes avant la mesure, en plus de la durée maximale";
    if (rules.long_context_pass_seconds != 0) {
        times += "\nContexte long : jusqu'à " + std::to_string(2 * rules.long_context_pass_seconds) +
                 " secondes après la mesure";
    }
    ConsentDialogText out;
    out.title = "Autoriser le benchmark local";
    out.text = "Lancer maintenant ce benchmark local ?\n\nModèle : " + model + "\nRuntime : " + runtime +
               "\nMode : " + mode + times + "\nPrompt : " + prompt_label +
               "\n\nLe modèle doit déjà être installé. Cette commande ne télécharge rien et n'envoie rien au "
               "cloud.\nLe test peut mobiliser fortement le CPU, le GPU et la mémoire pendant la mesure.";
    out.confirm_label = "Lancer le test";
    out.cancel_label = "Annuler";
    return out;
}

std::string benchmark_chat_prompt(std::optional<std::string_view> question, bool long_answer) {
    std::string_view text = core::trim_unicode_white_space(question.value_or(""));
    // Blank questions fall back to the default before the cut, and the instruction is appended
    // after it, so a long question cannot push the instruction out.
    if (text.empty()) text = kBenchmarkDefaultQuestion;
    std::string out(core::utf8_prefix(text, long_answer ? 3000 : 500));
    if (!long_answer) out += kBenchmarkAnswerInstruction;
    return out;
}

// Ids match exactly; no protocol or an unlisted one means a short answer. Adding an id also turns
// its runs into single passes, through benchmark_runs_single_pass, and so changes their time
// limits and consent text.
bool benchmark_protocol_wants_long_answer(std::optional<std::string_view> protocol) {
    if (!protocol) return false;
    for (std::string_view id :
         {"arena_objective_v1", "korvanta.autopilot.v1", "korvanta.recommendation.v2", "korvanta.arena.objective.v1"}) {
        if (*protocol == id) return true;
    }
    return false;
}

nlohmann::json build_ollama_chat_request(std::string_view model, std::string_view prompt, bool force_cpu,
                                         bool measured_pass, std::optional<std::uint32_t> num_predict,
                                         const std::optional<OllamaTuningRequest>& tuning) {
    nlohmann::json options = nlohmann::json::object();
    // A tuned size is clamped to 512 to 32768, so 100 becomes 512; untuned, measured passes get
    // 2048 and others 4096.
    const std::uint64_t num_ctx = tuning && tuning->num_ctx ? std::clamp<std::uint32_t>(*tuning->num_ctx, 512, 32768)
                                  : measured_pass           ? 2048
                                                            : 4096;
    options["num_ctx"] = num_ctx;
    if (tuning && tuning->num_batch) {
        // The batch is capped by the context too: 1024 asked with a context of 512 gives 512.
        options["num_batch"] =
            std::min<std::uint64_t>(std::clamp<std::uint32_t>(*tuning->num_batch, 32, 1024), num_ctx);
    }
    if (tuning && tuning->num_thread) {
        options["num_thread"] = *tuning->num_thread == 0 ? 1u : std::min<std::uint32_t>(*tuning->num_thread, 64);
    }
    // The fixed seed and zero temperature make passes comparable. num_predict is used only here;
    // other requests carry no length limit from this function.
    if (measured_pass) {
        options["num_predict"] = num_predict.value_or(96);
        options["seed"] = 42;
        options["temperature"] = 0;
    }
    // num_gpu is the number of layers offloaded to the GPU, so 0 keeps the model on the CPU.
    if (force_cpu) options["num_gpu"] = 0;
    nlohmann::json body = nlohmann::json::object();
    body["model"] = std::string(model);
    body["messages"] = nlohmann::json::array({{{"role", "user"}, {"content", std::string(prompt)}}});
    body["stream"] = false;
    // Only a starting value: bounded_chat hands the body to apply_thinking_options before sending
    // it.
    body["think"] = false;
    body["keep_alive"] = "2m";
    body["options"] = std::move(options);
    return body;
}

// The session comes first, so prompts of different sessions diverge near their start and share
// little cacheable prefix. Filler is added in whole copies, so it overshoots target_bytes by less
// than one copy, and the instruction comes on top; a target of 0 still gives the heading and the
// instruction.
std::string long_context_prompt(std::string_view session, std::uint64_t target_bytes) {
    std::string out = "Mesure de contexte long, session " + std::string(session) + ".\n\n";
    while (out.size() < target_bytes) out += kLongContextFiller;
    out += kLongContextInstruction;
    return out;
}

std::uint64_t long_context_target_bytes(std::uint64_t context_tokens) {
    // 2.6 bytes are counted per token: 7 tokens give 18.2, cut to 18.
    const double target = static_cast<double>(context_tokens) * 2.6;
    if (!(target > 0)) return 0;
    // The literal rounds to 2^64 as a double; casting that or more to 64 bits would be undefined,
    // so the result saturates.
    if (target >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(target);
}

// Figures are copied whatever the outcome, but success needs more than a successful pass: a prompt
// count or a reading rate of 0 makes it a failure. A zero rate with a counted prompt is reported
// as a possible cache hit.
LongContextResult long_context_result(std::uint64_t context_tokens, const BenchmarkResult& pass) {
    LongContextResult out;
    out.context_tokens = context_tokens;
    out.elapsed_ms = pass.elapsed_ms;
    out.prompt_eval_count = pass.prompt_eval_count;
    out.prompt_eval_cached_count = pass.prompt_eval_cached_count;
    out.eval_count = pass.eval_count;
    out.prefill_tokens_per_second = pass.prompt_tokens_per_second;
    out.generate_tokens_per_second = pass.estimated_tokens_per_second;
    if (pass.success) {
        if (pass.prompt_eval_count == 0) {
            out.error = std::string(kLongContextIncomplete);
        } else if (pass.prompt_tokens_per_second == 0.0) {
            out.error = "Lecture du long prompt non mesurée : le prompt a peut-être été servi par le cache Ollama.";
        } else {
            out.success = true;
        }
    } else {
        out.error = pass.error.value_or(std::string(kLongContextIncomplete));
    }
    return out;
}

// An odd count returns the middle value unrounded: {3, 1, 2} gives 2. An even one averages the two
// middle values and rounds: {10.0, 10.5} gives 10.25, then 10.3. Empty input gives 0.
double median_one_decimal(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
    if (sorted.empty()) return 0.0;
    const std::size_t mid = sorted.size() / 2;
    if (sorted.size() % 2 == 1) return sorted[mid];
    return std::round((sorted[mid - 1] + sorted[mid]) * 0.5 * 10.0) / 10.0;
}

// Returns the pass whose rate lies closest to the median, with the median in place of its own
// rate. For rates {10, 20} the median is 15, both differ by 5, and the first pass is kept with a
// rate of 15 and both rates in measured_runs. passes must not be empty, since passes[chosen] is
// read in any case.
BenchmarkResult aggregate_benchmark_runs(std::vector<BenchmarkResult> passes, core::u128 warmup_ms) {
    std::vector<double> rates;
    std::vector<double> prompt_rates;
    for (const BenchmarkResult& pass : passes) {
        rates.push_back(pass.estimated_tokens_per_second);
        // Passes with no prompt rate are left out so that zeros do not pull the median down.
        if (pass.prompt_tokens_per_second > 0) prompt_rates.push_back(pass.prompt_tokens_per_second);
    }
    const double median = median_one_decimal(rates);
    std::size_t chosen = 0;
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const double diff = std::fabs(rates[i] - median);
        if (std::isnan(diff)) continue;
        // found lets an infinite first difference be accepted, which diff < best alone would
        // refuse.
        if (!found || diff < best) {
            best = diff;
            chosen = i;
            found = true;
        }
    }
    BenchmarkResult out = std::move(passes[chosen]);
    out.estimated_tokens_per_second = median;
    out.prompt_tokens_per_second = median_one_decimal(prompt_rates);
    out.measured_runs = std::move(rates);
    out.warmup_ms = warmup_ms;
    return out;
}

// The result has three levels: nothing when no container was found, an error when the process run
// itself failed, and otherwise a pass, whose success is still false after a timeout, a non-zero
// exit or an empty answer.
std::optional<std::expected<BenchmarkResult, OllamaFailure>> measure_ollama_in_docker(
    std::string_view model, std::string_view prompt, std::chrono::milliseconds time_limit, const Endpoints& endpoints) {
    const auto container = detect_ollama_docker_containers(endpoints);
    if (!container) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    platform::ProcessCommand command;
    command.program = endpoints.docker_program;
    command.args = {"exec", "-i", container->id, "ollama", "run", std::string(model), std::string(prompt)};
    auto ran = core::run_child_process(std::move(command), time_limit, "Mesure Docker");
    if (!ran) {
        return std::unexpected(OllamaFailure("Mesure Docker interrompue: " + std::move(ran).error().message,
                                             ollama_fault_kind({.docker = true})));
    }
    const core::ProcessOutput& run = *ran;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const std::string answer = strip_thinking_text(core::utf8_lossy(run.stdout_bytes));
    const std::string error_text = strip_thinking_text(core::utf8_lossy(run.stderr_bytes));
    const std::size_t chars = scalar_count(answer);
    // A quarter token per character: 10 characters give 2.5, rounded to 3, and over 2 s a rate of
    // 1.5. The clamp keeps the later cast to 32 bits in range.
    const double tokens = std::clamp(std::round(static_cast<double>(chars) * 0.25), 0.0, 4294967295.0);

    BenchmarkResult pass;
    pass.model = std::string(model);
    pass.prompt = std::string(prompt);
    pass.elapsed_ms = static_cast<core::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    pass.output_chars = chars;
    pass.estimated_tokens = static_cast<std::uint32_t>(tokens);
    pass.estimated_tokens_per_second = round_one_decimal(tokens / std::max(seconds, 0.001));
    pass.measurement_source = "docker_cli_estimate";
    pass.measurement_note =
        "Port 11434 non publié : essai par docker exec, débit estimé sur la longueur de la réponse, chargement "
        "compris.";
    pass.output_preview = std::string(core::utf8_prefix(answer, 700));
    pass.output_text = answer;
    pass.execution_mode = "docker";
    pass.runtime_processor = "unknown";
    pass.timed_out = run.timed_out;
    pass.success = run.exit_code == 0 && !run.timed_out && !answer.empty();
    if (!pass.success) {
        pass.error = run.timed_out
                         ? "Ollama Docker stoppé après " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
                               " secondes."
                         : std::string(core::utf8_prefix(error_text, 500));
        // A timeout is classified by the Docker context alone, other failures by what stderr said.
        pass.error_kind = run.timed_out ? ollama_fault_kind_text({.docker = true})
                                        : ollama_fault_kind_text({.peer_text = error_text});
    }
    pass.created_at_ms = core::now_ms();
    return pass;
}

}  // namespace korvanta::model_runtime
