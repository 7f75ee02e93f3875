/*
 * Checks the benchmark's measuring code, from the question put to the user to the figures
 * reported. A BenchmarkRequest goes into the consent text, the time rules and the prompt; the
 * results are compared as exact strings, records or JSON, since users and the runtime see them as
 * they are. Ollama's answers are written as JSON in the tests and given to the parsers, with the
 * elapsed time passed in, so those rates are exact. Only the Docker test starts a process, a
 * double whose behaviour an environment variable selects. Several tests change one object step by
 * step, so their expectations depend on the order.
 */
#include "model_runtime/measurement.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model_runtime/ollama_answers.hpp"
#include "support/expect_answer.hpp"

namespace {

using namespace korvanta::model_runtime;
using korvanta::test::refusal_of;
using nlohmann::json;

// The spaces around the model name are deliberate: the consent text must show "qwen3:8b" without
// them. Fields not set here keep their defaults, which stand for the ordinary run on the native
// runtime.
BenchmarkRequest consent_request(std::optional<std::string> prompt, std::optional<std::uint64_t> timeout) {
    BenchmarkRequest request;
    request.model = " qwen3:8b ";
    request.prompt = std::move(prompt);
    request.timeout_seconds = timeout;
    return request;
}

TEST(BenchmarkConsent, WritesTheLinesAndTheLabels) {
    BenchmarkRequest request = consent_request(std::nullopt, std::nullopt);
    // The two settings each change one line: the runtime line becomes "Ollama WSL" and the mode
    // line says that the processor works alone. With neither set, PromptAndDurationLines expects
    // "Ollama Linux" and the automatic mode.
    request.runtime = "ollama-wsl";
    request.force_cpu = true;
    auto text = benchmark_consent_text(request);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->title, "Autoriser le benchmark local");
    EXPECT_EQ(text->confirm_label, "Lancer le test");
    EXPECT_EQ(text->cancel_label, "Annuler");
    EXPECT_EQ(text->text,
              "Lancer maintenant ce benchmark local ?\n\nModèle : qwen3:8b\nRuntime : Ollama WSL\nMode : CPU seul, GPU "
              "désactivé pour ce test\nDurée maximale : 45 secondes\nChargement du modèle : compris dans la durée "
              "maximale\nPrompt : court standard Korvanta\n\nLe modèle "
              "doit déjà être installé. Cette commande ne télécharge rien et n'envoie rien au cloud.\nLe test peut "
              "mobiliser fortement le CPU, le GPU et la mémoire pendant la mesure.");

    // Spaces at the ends are trimmed, but one inside the name is refused. The refusal takes the
    // place of the text, so no dialog can be built for a name that is not valid.
    BenchmarkRequest bad;
    bad.model = "two words";
    EXPECT_EQ(refusal_of(benchmark_consent_text(bad)), "Nom de modèle Ollama invalide.");
}

// The stated maximum duration is the clamped time limit, whatever the run;
// the next line gives the loading's own bound (none apart for one pass), and
// one more line the long-context passes' when that test is asked. The whole
// run's deadline is their sum.
TEST(BenchmarkConsent, PromptAndDurationLines) {
    // "single" runs have no separate loading time, "standard" ones get 900 seconds for it, and
    // "_long" adds the long-context line. The loop below turns each value into request fields.
    enum class Run { single, standard, single_long, standard_long };
    const std::string inside = "Chargement du modèle : compris dans la durée maximale";
    const std::string apart =
        "Chargement du modèle : jusqu'à 900 secondes avant la mesure, en plus de la durée maximale";
    const std::string long_line = "Contexte long : jusqu'à 1800 secondes après la mesure";
    struct Case {
        std::optional<std::string> prompt;
        std::optional<std::uint64_t> timeout;
        Run run;
        std::string prompt_line;
        std::string duration_lines;
        // Sum of the three bounds. The last case gives 30 for the measurement, 900 for loading and
        // 1800 for the long context, so 2730; its single-pass counterpart has no loading share and
        // gives 1830.
        std::uint64_t run_seconds;
    };
    // The time limit is held between 5 and 180 seconds: 0 becomes 5, 6 stays, 500 becomes 180, and
    // no value means 45. Prompt lengths count characters after trimming, not bytes: the default
    // question has 51, and the instruction adds 58 with its accented letters counted once, hence
    // 109. A prompt of blanks only is described like a missing one.
    const std::vector<Case> cases = {
        {std::nullopt, 0, Run::single, "Prompt : court standard Korvanta", "Durée maximale : 5 secondes\n" + inside, 5},
        {std::string(kBenchmarkDefaultQuestion), 6, Run::single, "Prompt : standard Parlavel (51 caractères)",
         "Durée maximale : 6 secondes\n" + inside, 6},
        {std::string(kBenchmarkDefaultQuestion) + std::string(kBenchmarkAnswerInstruction), 500, Run::single,
         "Prompt : standard Parlavel (109 caractères)", "Durée maximale : 180 secondes\n" + inside, 180},
        {"  bonjour  ", std::nullopt, Run::single, "Prompt : personnalisé (7 caractères)",
         "Durée maximale : 45 secondes\n" + inside, 45},
        {" \t ", 180, Run::single, "Prompt : court standard Korvanta", "Durée maximale : 180 secondes\n" + inside,
         180},
        // The button's "Tester · 45 s": the dialog says 45, not 945.
        {std::nullopt, std::nullopt, Run::standard, "Prompt : court standard Korvanta",
         "Durée maximale : 45 secondes\n" + apart, 945},
        {std::nullopt, 0, Run::standard, "Prompt : court standard Korvanta", "Durée maximale : 5 secondes\n" + apart,
         905},
        {std::nullopt, 500, Run::standard, "Prompt : court standard Korvanta",
         "Durée maximale : 180 secondes\n" + apart, 1080},
        {std::nullopt, 30, Run::single_long, "Prompt : court standard Korvanta",
         "Durée maximale : 30 secondes\n" + inside + "\n" + long_line, 1830},
        {std::nullopt, 30, Run::standard_long, "Prompt : court standard Korvanta",
         "Durée maximale : 30 secondes\n" + apart + "\n" + long_line, 2730},
    };
    for (const Case& c : cases) {
        BenchmarkRequest request = consent_request(c.prompt, c.timeout);
        // One pass: a processor-only, a tuned or a long-answer request.
        if (c.run == Run::single) request.force_cpu = true;
        // The protocol name alone makes this a single pass, without force_cpu: the case expects
        // the loading to be inside the limit, and 30 + 0 + 1800 seconds in all.
        if (c.run == Run::single_long) request.protocol = "korvanta.recommendation.v2";
        if (c.run == Run::single_long || c.run == Run::standard_long) request.long_context = true;
        auto text = benchmark_consent_text(request);
        ASSERT_TRUE(text);
        // The line breaks on both sides make the match cover a whole line, so a longer line that
        // merely contains the expected words does not pass.
        EXPECT_NE(text->text.find("\n" + c.prompt_line + "\n"), std::string::npos) << text->text;
        // Ending the search with the start of the prompt line proves that nothing stands between
        // the two. A long-context line shown when that test was not asked for would therefore fail
        // here.
        EXPECT_NE(text->text.find("\n" + c.duration_lines + "\nPrompt : "), std::string::npos) << text->text;
        EXPECT_EQ(benchmark_time_rules(request).run_seconds(), c.run_seconds) << text->text;
    }
    BenchmarkRequest native = consent_request(std::nullopt, std::nullopt);
    EXPECT_NE(benchmark_consent_text(native)->text.find(
                  "Runtime : Ollama Linux\nMode : automatique, accélération GPU si disponible\n"),
              std::string::npos);
}

// The dialog and the run read one record.
TEST(BenchmarkTimeRules, LimitLoadAndLongContext) {
    // The record holds the time limit, the loading bound and the long-context bound, in that
    // order. Forcing the processor brings the loading bound to 0. The long-context value is 900
    // here while the dialog announces 1800, so run_seconds() counts it twice.
    BenchmarkRequest request = consent_request(std::nullopt, std::nullopt);
    EXPECT_EQ(benchmark_time_rules(request), (BenchmarkTimeRules{45, 900, 0}));
    request.timeout_seconds = 1000;
    EXPECT_EQ(benchmark_time_rules(request), (BenchmarkTimeRules{180, 900, 0}));
    request.force_cpu = true;
    request.long_context = true;
    EXPECT_EQ(benchmark_time_rules(request), (BenchmarkTimeRules{180, 0, 900}));
}

TEST(BenchmarkPrompt, CutsAndAddsTheInstruction) {
    EXPECT_EQ(benchmark_chat_prompt(std::nullopt, false),
              std::string(kBenchmarkDefaultQuestion) + "\nRéponse finale uniquement, une phrase courte en français.");
    // A blank prompt falls back to the default question. The second argument asks for a long
    // answer, which leaves out the instruction to reply in one short sentence.
    EXPECT_EQ(benchmark_chat_prompt("  ", true), kBenchmarkDefaultQuestion);
    // "é" takes two bytes in UTF-8, so this tells a cut by characters from a cut by bytes: 500
    // characters are 1000 bytes here, while a cut at 500 bytes would keep only 250 letters. With a
    // long answer all 600 letters stay, uncut.
    std::string question;
    for (int i = 0; i < 600; ++i) question += "é";
    std::string first500;
    for (int i = 0; i < 500; ++i) first500 += "é";
    EXPECT_EQ(benchmark_chat_prompt(question, false), first500 + std::string(kBenchmarkAnswerInstruction));
    EXPECT_EQ(benchmark_chat_prompt(question, true), question);
    // Both spellings of the arena protocol ask for a long answer. Another protocol, or none at
    // all, keeps the short form with the cut and the instruction.
    EXPECT_TRUE(benchmark_protocol_wants_long_answer("korvanta.arena.objective.v1"));
    EXPECT_TRUE(benchmark_protocol_wants_long_answer("arena_objective_v1"));
    EXPECT_FALSE(benchmark_protocol_wants_long_answer("korvanta.bench.v1"));
    EXPECT_FALSE(benchmark_protocol_wants_long_answer(std::nullopt));
}

TEST(ChatRequest, BodyWithSortedKeysAndBoundedOptions) {
    // nlohmann::json keeps its keys sorted, so dump() gives one stable text and the whole body can
    // be compared. The bounded form fixes the seed and a temperature of 0, with 2048 tokens of
    // context and 96 to generate when no count is given.
    EXPECT_EQ(build_ollama_chat_request("qwen3:8b", "Salut", false, true, std::nullopt, std::nullopt).dump(),
              R"({"keep_alive":"2m","messages":[{"content":"Salut","role":"user"}],"model":"qwen3:8b",)"
              R"("options":{"num_ctx":2048,"num_predict":96,"seed":42,"temperature":0},"stream":false,"think":false})");
    // The first flag adds num_gpu 0, which keeps the layers off the graphics card. The second is
    // off, so the count of 10 is not sent at all; the last expectation of this test shows a count
    // of 7 going through when that flag is on.
    EXPECT_EQ(build_ollama_chat_request("m", "p", true, false, 10, std::nullopt)["options"].dump(),
              R"({"num_ctx":4096,"num_gpu":0})");
    struct Case {
        OllamaTuningRequest tuning;
        std::string options;
    };
    // Tuning values are brought into range, not refused: a context of 100 rises to 512 and 50000
    // drops to 32768, a batch of 8 rises to 32, and threads go from 0 to 1 and from 200 to 64. In
    // the third case a batch of 4096 comes down to 512, the size of the context. A missing context
    // becomes 4096, but a missing batch or thread count is left out of the request.
    const std::vector<Case> cases = {
        {{100, std::nullopt, std::nullopt}, R"({"num_ctx":512})"},
        {{50000, std::nullopt, std::nullopt}, R"({"num_ctx":32768})"},
        {{512, 4096, std::nullopt}, R"({"num_batch":512,"num_ctx":512})"},
        {{std::nullopt, 8, 0}, R"({"num_batch":32,"num_ctx":4096,"num_thread":1})"},
        {{std::nullopt, std::nullopt, 200}, R"({"num_ctx":4096,"num_thread":64})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_ollama_chat_request("m", "p", false, false, std::nullopt, c.tuning)["options"].dump(),
                  c.options);
    }
    EXPECT_EQ(build_ollama_chat_request("m", "p", false, true, 7, std::nullopt)["options"]["num_predict"], 7);
}

// The filler between header and closing goes in by whole blocks of 478 bytes until header and
// filler reach the target. A target no longer than the header adds none; one byte more adds a full
// block. The 125 bytes of the closing come on top, so the prompt may exceed its target but does
// not fall short of it.
TEST(LongContext, PromptFillsToTheTarget) {
    const std::string header = "Mesure de contexte long, session 12-34.\n\n";
    const std::string closing =
        "\nConsigne : rédige en français un paragraphe d'environ cent cinquante mots qui décrit ce lieu, sans "
        "raisonnement affiché.";
    EXPECT_EQ(closing.size(), 125u);
    EXPECT_EQ(long_context_prompt("12-34", 0), header + closing);
    EXPECT_EQ(long_context_prompt("12-34", header.size()), header + closing);
    const std::string one = long_context_prompt("12-34", header.size() + 1);
    EXPECT_EQ(one.size(), header.size() + 478 + 125);
    EXPECT_TRUE(one.ends_with("mieux que la supposition. " + closing));
    EXPECT_EQ(long_context_prompt("s", 5000).size() >= 5000, true);
    // The target allows 2.6 bytes per token of context, so 1000 gives 2600.
    EXPECT_EQ(long_context_target_bytes(1000), 2600u);
    EXPECT_EQ(long_context_target_bytes(0), 0u);
}

TEST(LongContext, ResultFromThePass) {
    BenchmarkResult pass;
    pass.success = true;
    pass.prompt_eval_count = 900;
    pass.prompt_tokens_per_second = 120.5;
    pass.estimated_tokens_per_second = 9.5;
    pass.eval_count = 40;
    pass.elapsed_ms = 3000;
    auto ok = long_context_result(8192, pass);
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.context_tokens, 8192u);
    EXPECT_EQ(ok.prefill_tokens_per_second, 120.5);
    EXPECT_EQ(ok.generate_tokens_per_second, 9.5);
    EXPECT_FALSE(ok.error);

    // From here on the same pass is spoiled one field at a time. The prompt count is still 900, so
    // a rate of 0 means that the prompt was read but not timed, and the message points to the
    // cache.
    pass.prompt_tokens_per_second = 0;
    EXPECT_EQ(long_context_result(1, pass).error,
              "Lecture du long prompt non mesurée : le prompt a peut-être été servi par le cache Ollama.");
    // A count of 0 takes precedence over the rate, which is 0 as well: nothing shows that the
    // prompt was read, so the message speaks of an incomplete measure.
    pass.prompt_eval_count = 0;
    EXPECT_EQ(long_context_result(1, pass).error, "Ollama n'a pas renvoyé de mesure complète pour le contexte long.");
    pass.success = false;
    EXPECT_EQ(long_context_result(1, pass).error, "Ollama n'a pas renvoyé de mesure complète pour le contexte long.");
    // The pass's own error replaces the general message, so the cause reported by the runtime is
    // not hidden.
    pass.error = "OLLAMA_X";
    EXPECT_EQ(long_context_result(1, pass).error, "OLLAMA_X");
    EXPECT_FALSE(long_context_result(1, pass).success);
}

// An odd count returns its middle value untouched, so 2.25 keeps both decimals. An even count
// returns the mean of the two middle values with one decimal: 1.0 and 1.1 give 1.05, then 1.1.
// Input need not be sorted, and an empty list gives 0.
TEST(Median, RoundsOnlyEvenCounts) {
    struct Case {
        std::vector<double> values;
        double median;
    };
    const std::vector<Case> cases = {
        {{3}, 3}, {{2, 4}, 3},         {{1.0, 1.1}, 1.1},          {{10.06, 10.05}, 10.1}, {{1.5, 2.25, 3.125}, 2.25},
        {{}, 0},  {{4, 1, 3, 2}, 2.5}, {{3.125, 1.5, 2.25}, 2.25},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(median_one_decimal(c.values), c.median);
}

// The result is a copy of a real pass, the one whose rate lies nearest the median, with the median
// rates written over it. Rates 10, 12 and 11 have 11 as median, so "c" is kept. A prompt rate of 0
// means not measured and is left out: 100 and 200 give 150, where counting the 0 would give 100.
// measured_runs stays in the order of the runs.
TEST(Aggregate, KeepsTheRepresentativePass) {
    auto pass = [](double rate, double prompt_rate, std::string model) {
        BenchmarkResult p;
        p.model = std::move(model);
        p.estimated_tokens_per_second = rate;
        p.prompt_tokens_per_second = prompt_rate;
        return p;
    };
    auto three = aggregate_benchmark_runs({pass(10, 0, "a"), pass(12, 100, "b"), pass(11, 200, "c")}, 1234);
    EXPECT_EQ(three.model, "c");
    EXPECT_EQ(three.estimated_tokens_per_second, 11);
    EXPECT_EQ(three.prompt_tokens_per_second, 150);
    EXPECT_EQ(three.measured_runs, (std::vector<double>{10, 12, 11}));
    EXPECT_EQ(three.warmup_ms, 1234u);
    // With two passes the median, 11, is equally far from 10 and 12, and the first pass is kept.
    // When no pass has a prompt rate, the aggregate stays at 0.
    auto two = aggregate_benchmark_runs({pass(10, 0, "a"), pass(12, 0, "b")}, 0);
    EXPECT_EQ(two.model, "a");
    EXPECT_EQ(two.estimated_tokens_per_second, 11);
    EXPECT_EQ(two.prompt_tokens_per_second, 0);
}

// ---- Ollama answers -------------------------------------------------------

BenchmarkResult parsed(const json& answer) {
    // Each answer parsed through this helper has an elapsed time of 4 seconds, which the rate
    // falls back on when the answer gives no usable duration.
    auto pass = parse_ollama_generation("m", "p", answer, std::chrono::seconds(4), "native");
    EXPECT_TRUE(pass) << pass.error();
    // EXPECT_TRUE does not stop the test, so a refused answer has to yield an empty result here:
    // reading the value of a failed expected is undefined.
    return pass.value_or(BenchmarkResult{});
}

TEST(OllamaGeneration, MeasuresAndEstimates) {
    // Ollama gives durations in nanoseconds. 20 tokens in 2 s make 10 per second, and 100 prompt
    // tokens in 0.5 s make 200. The loading time of 1.5 ms is cut to 1, not rounded. elapsed_ms
    // comes from the caller's 4 seconds, not from total_duration.
    auto exact = parsed(json::parse(
        R"({"message":{"content":"  Bonjour  "},"done":true,"eval_count":20,"eval_duration":2000000000,)"
        R"("total_duration":5000000000,"load_duration":1500000,"prompt_eval_count":100,"prompt_eval_duration":500000000})"));
    EXPECT_EQ(exact.output_text, "Bonjour");
    EXPECT_EQ(exact.output_chars, 7u);
    EXPECT_EQ(exact.estimated_tokens, 20u);
    EXPECT_EQ(exact.estimated_tokens_per_second, 10);
    EXPECT_EQ(exact.measurement_source, "ollama_api");
    EXPECT_FALSE(exact.measurement_note);
    EXPECT_TRUE(exact.success);
    EXPECT_FALSE(exact.error);
    EXPECT_EQ(exact.total_duration_ms, 5000u);
    EXPECT_EQ(exact.load_duration_ms, 1u);
    EXPECT_EQ(exact.prompt_tokens_per_second, 200);
    EXPECT_EQ(exact.elapsed_ms, 4000u);
    EXPECT_EQ(exact.runtime_processor, "unknown");
    EXPECT_EQ(exact.execution_mode, "native");

    // Without eval_count the tokens are estimated from the text, at about four characters each:
    // the 7 of "Bonjour" make 2 tokens, and over 2 s that is 1 per second. The source and the note
    // change so that the figure does not pass for a measured one.
    auto estimated = parsed(json::parse(R"({"message":{"content":"Bonjour"},"done":true,"eval_duration":2000000000})"));
    EXPECT_EQ(estimated.estimated_tokens, 2u);
    EXPECT_EQ(estimated.estimated_tokens_per_second, 1);
    EXPECT_EQ(estimated.measurement_source, "ollama_api_estimate");
    EXPECT_EQ(estimated.measurement_note,
              "Métriques Ollama incomplètes ou nulles : compteur ou durée estimés, débit "
              "non qualifié comme mesure exacte.");
    // The text may also come at the top level, under "response". An explicit count of 0 gives a
    // rate of 0, whereas the estimate for the same text gave 1, and the source is still marked as
    // an estimate.
    auto zero = parsed(json::parse(R"({"response":"Bonjour","done":true,"eval_count":0,"eval_duration":2000000000})"));
    EXPECT_EQ(zero.estimated_tokens_per_second, 0);
    EXPECT_EQ(zero.measurement_source, "ollama_api_estimate");
    // Without a duration the call's elapsed time counts.
    auto elapsed = parsed(json::parse(R"({"response":"x","done":true,"eval_count":8,"eval_duration":-5})"));
    // 8 tokens over the 4 elapsed seconds make 2 per second; the negative duration is treated as
    // missing.
    EXPECT_EQ(elapsed.estimated_tokens_per_second, 2);
}

TEST(OllamaGeneration, PromptRateAndEnds) {
    // As soon as part of the prompt came from the cache, no prompt rate is given, even with a
    // duration of one second: the time does not cover all 40 tokens. A cached count above the
    // total, as in the next answer, must not underflow either, and the total of 5 is kept.
    EXPECT_EQ(parsed(json::parse(R"({"response":"x","prompt_eval_count":40,"prompt_eval_cached_count":10,)"
                                 R"("prompt_eval_duration":1000000000})"))
                  .prompt_tokens_per_second,
              0);
    auto cached = parsed(json::parse(R"({"response":"x","prompt_eval_count":5,"prompt_eval_cached_count":10})"));
    EXPECT_EQ(cached.prompt_eval_count, 5u);
    EXPECT_EQ(cached.prompt_tokens_per_second, 0);

    // An answer that is not done counts as cut short, without success but with no error text. A
    // done_reason of "length" marks a cut as well, and is trimmed before it is compared and
    // stored.
    auto unfinished = parsed(json::parse(R"({"response":"x","done":false})"));
    EXPECT_FALSE(unfinished.success);
    EXPECT_FALSE(unfinished.error);
    EXPECT_TRUE(unfinished.output_truncated);
    auto length = parsed(json::parse(R"({"response":"x","done":true,"done_reason":" length "})"));
    EXPECT_TRUE(length.output_truncated);
    EXPECT_EQ(length.done_reason, "length");
    auto empty = parsed(json::parse(R"({"message":{"content":"  "},"done":true})"));
    EXPECT_FALSE(empty.success);
    EXPECT_EQ(empty.error, "Le modèle n'a donné aucune réponse finale : son raisonnement seul n'est pas un résultat.");
    // The mere presence of "error" refuses the answer, whether its value is null or some text came
    // with it. The message is fixed and does not repeat Ollama's own.
    for (const char* refusal : {R"({"error":null})", R"({"error":"model not found","response":"x"})"}) {
        auto refused = parse_ollama_generation("m", "p", json::parse(refusal), std::chrono::seconds(1), "native");
        ASSERT_FALSE(refused);
        EXPECT_EQ(
            refused.error(),
            "Ollama a refusé la génération : vérifie le modèle et la version du runtime. Aucune relance automatique.");
    }
    // The stored text stops at 12000 characters and the preview at 700. Cutting 13000 down sets
    // output_truncated even though Ollama says that the answer is done.
    std::string long_text(13000, 'a');
    auto big = parsed(json{{"response", long_text}, {"done", true}});
    EXPECT_EQ(big.output_text.size(), 12000u);
    EXPECT_EQ(big.output_preview.size(), 700u);
    EXPECT_TRUE(big.output_truncated);
}

TEST(OllamaPlacement, ReadsTheShareOfGraphicsMemory) {
    auto ps = [](std::uint64_t size, std::uint64_t vram) {
        return json{{"models", json::array({{{"name", "qwen3:8b"}, {"size", size}, {"size_vram", vram}}})}};
    };
    struct Case {
        std::uint64_t size, vram;
        std::optional<std::uint64_t> known;
        std::optional<double> percent;
        std::string processor;
    };
    // The share is the graphics memory over the size, with one decimal: 190 of 200 is 95 and
    // counts as "gpu", 189 is 94.5 and only "hybrid". A known size larger than the reported one
    // becomes the divisor, so 800 of 900 gives 88.9. A size of 0, or more graphics memory than
    // size, gives no placement rather than an impossible share.
    const std::vector<Case> cases = {
        {200, 190, std::nullopt, 95, "gpu"}, {200, 189, std::nullopt, 94.5, "hybrid"},
        {200, 0, std::nullopt, 0, "cpu"},    {200, 201, std::nullopt, std::nullopt, ""},
        {800, 800, 900, 88.9, "hybrid"},     {0, 0, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        auto placement = read_ollama_ps_models(ps(c.size, c.vram), "qwen3:8b", c.known);
        if (!c.percent) {
            EXPECT_FALSE(placement) << c.size << " " << c.vram;
            continue;
        }
        ASSERT_TRUE(placement);
        EXPECT_DOUBLE_EQ(placement->gpu_offload_percent, *c.percent);
        EXPECT_EQ(placement->processor, c.processor);
        EXPECT_EQ(placement->evidence_source, "ollama_api_ps");
    }
    // A name without a tag matches any tag, whatever its case, and the first match wins: "QWEN3"
    // takes the entry of 10 bytes although an entry named exactly "qwen3" follows. A name with a
    // tag must match that tag.
    const json list = json::parse(R"({"models":[{"name":"qwen3:8b","size":10,"size_vram":10},)"
                                  R"({"name":"qwen3","size":20,"size_vram":0}]})");
    EXPECT_EQ(read_ollama_ps_models(list, "QWEN3", std::nullopt)->model_size_bytes, 10u);
    EXPECT_FALSE(read_ollama_ps_models(list, "qwen3:14b", std::nullopt));
    // The name may also stand under "model". An empty remote_host still counts as local, while a
    // remote_model with a value rules the entry out, as its memory is not that of this machine. A
    // "models" that is not a list gives no placement.
    EXPECT_TRUE(read_ollama_ps_models(
        json::parse(R"({"models":[{"model":"a:1","size":5,"size_vram":5,"remote_host":""}]})"), "a:1", std::nullopt));
    EXPECT_FALSE(read_ollama_ps_models(
        json::parse(R"({"models":[{"model":"a:1","size":5,"size_vram":5,"remote_model":"x"}]})"), "a:1", std::nullopt));
    EXPECT_FALSE(read_ollama_ps_models(json::parse(R"({"models":{}})"), "a", std::nullopt));

    BenchmarkResult pass;
    apply_ollama_placement(pass, *read_ollama_ps_models(ps(200, 190), "qwen3:8b", std::nullopt));
    EXPECT_EQ(pass.gpu_share_percent, 95);
    EXPECT_EQ(pass.runtime_processor, "gpu");
    EXPECT_EQ(pass.runtime_vram_bytes, 190u);
    EXPECT_EQ(pass.runtime_evidence_source, "ollama_api_ps");
}

TEST(OllamaModelSize, FirstMatchingEntry) {
    // An untagged name finds the ":latest" entry, under "name" or under "model". A size of 0 is
    // taken as unknown, so llama3 gives nothing although it is listed.
    const json tags = json::parse(R"({"models":[{"name":"x","size":1},{"name":"llama3:latest","size":0},)"
                                  R"({"model":"phi3:latest","size":42}]})");
    EXPECT_EQ(find_ollama_model_size(tags, "phi3"), 42u);
    EXPECT_FALSE(find_ollama_model_size(tags, "llama3"));
    EXPECT_FALSE(find_ollama_model_size(tags, "none"));
    // A keep_alive of 0 with an empty prompt makes Ollama unload the model without generating
    // anything.
    EXPECT_EQ(build_ollama_unload_request("m").dump(), R"({"keep_alive":0,"model":"m","prompt":"","stream":false})");
}

}  // namespace

namespace docker {

const std::string kDockerBin = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin";

// Only the docker program is replaced; the other endpoints keep their defaults, which this route
// does not need.
Endpoints docker_endpoints() {
    Endpoints e;
    e.docker_program = kDockerBin + "/docker";
    return e;
}

TEST(DockerMeasure, EstimatesFromTheAnswerLength) {
    // The result has two layers: the outer one is empty when docker cannot be started, the inner
    // one holds either a pass or an error. Both are checked before the pass is read.
    auto pass = measure_ollama_in_docker("qwen3:8b", "Salut", std::chrono::seconds(10), docker_endpoints());
    ASSERT_TRUE(pass);
    ASSERT_TRUE(*pass) << pass->error();
    const BenchmarkResult& p = **pass;
    EXPECT_TRUE(p.success);
    EXPECT_EQ(p.output_text, "La VRAM garde le modele pres du GPU.");
    EXPECT_EQ(p.output_chars, 36u);
    // The command line gives no counters, so the tokens come from the text: 36 characters make 9.
    // The rate depends on the real time taken, hence a check for more than 0 and no exact value.
    EXPECT_EQ(p.estimated_tokens, 9u);
    EXPECT_EQ(p.measurement_source, "docker_cli_estimate");
    EXPECT_EQ(p.execution_mode, "docker");
    EXPECT_EQ(p.runtime_processor, "unknown");
    EXPECT_FALSE(p.error);
    EXPECT_GT(p.estimated_tokens_per_second, 0);

    ::setenv("KVH_FAKE_DOCKER_RUN", "empty", 1);
    // An empty answer is still a pass, without success and with a rate of 0. The variable is
    // removed before the assertions, because a failed ASSERT leaves the test at once and would
    // pass the setting on to later tests.
    auto empty = measure_ollama_in_docker("qwen3:8b", "Salut", std::chrono::seconds(10), docker_endpoints());
    ::unsetenv("KVH_FAKE_DOCKER_RUN");
    ASSERT_TRUE(empty && *empty);
    EXPECT_FALSE((*empty)->success);
    EXPECT_EQ((*empty)->output_chars, 0u);
    EXPECT_EQ((*empty)->estimated_tokens_per_second, 0);
    EXPECT_EQ((*empty)->error, "warning: empty");

    ::setenv("KVH_FAKE_DOCKER_RUN", "slow", 1);
    // The double outlasts the limit of one second. Reaching the limit gives a pass marked
    // timed_out whose message names the limit, not a failure of the call.
    auto slow = measure_ollama_in_docker("qwen3:8b", "Salut", std::chrono::seconds(1), docker_endpoints());
    ::unsetenv("KVH_FAKE_DOCKER_RUN");
    ASSERT_TRUE(slow && *slow);
    EXPECT_TRUE((*slow)->timed_out);
    EXPECT_EQ((*slow)->error, "Ollama Docker stoppé après 1 secondes.");

    // A program that does not exist leaves the outer layer empty, which a caller can tell apart
    // from a docker that ran and failed.
    Endpoints none = docker_endpoints();
    none.docker_program = "/nonexistent/docker";
    EXPECT_FALSE(measure_ollama_in_docker("qwen3:8b", "Salut", std::chrono::seconds(1), none));
}

}  // namespace docker
