/*
 * Drives the image benchmark from the user's confirmation to its final record, against a fake
 * ComfyUI that listens on a real port and logs each request. A start asks for confirmation,
 * submits one workflow and leaves a monitor polling the history until the run is final, while the
 * tests read the shared state from outside. The rules for ids, history answers and the single run
 * slot are first checked without a server. The later tests script the fake's answers, then compare
 * the record with what the fake received.
 */
#include "image/image_benchmark_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/document_checks.hpp"
#include "doubles/fake_comfyui.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

namespace korvanta::image {
namespace {

using nlohmann::json;
using testing::FakeComfyui;

constexpr std::string_view kCheckpoint = "sd15/v1-5-pruned-emaonly.safetensors";

// A short clock: a read every 20 ms, the default three minutes unless a
// test sets its own limit.
BenchmarkRunSettings short_clock(std::chrono::seconds limit = std::chrono::seconds(179)) {
    BenchmarkRunSettings settings;
    settings.poll_interval = std::chrono::milliseconds(20);
    // The monitor lifecycle test passes 0 s here to reach the timeout quickly.
    settings.time_limit = limit;
    return settings;
}

ImageBenchmarkRequest request_for(const FakeComfyui& server, std::string checkpoint = std::string(kCheckpoint)) {
    return {static_cast<std::uint16_t>(server.port()), std::move(checkpoint)};
}

// Member order matters: state refers into app, so app must be built first. Destruction runs the
// other way, so the fake server is still there while app is torn down.
struct Bench {
    FakeComfyui server;
    test::FakeApp app;
    ImageBenchmarkState& state = *app.states().find<ImageBenchmarkState>();

    // Offers the checkpoint that request_for names by default, so a plain start asks for a model
    // the server lists.
    Bench() { server.set_checkpoints(json::array({std::string(kCheckpoint)})); }

    std::expected<ImageBenchmarkRun, std::string> start(const BenchmarkRunSettings& settings = short_clock(),
                                                        bool accept = true) {
        // One answer is queued per call for the confirmation dialog. Without it the dialog would
        // have no scripted reply.
        app.scripted().confirms.push_back(accept);
        return start_comfyui_image_benchmark(app, state, request_for(server), settings);
    }
    // The outer value is the call's success, the inner one the run. With no run stored this throws
    // and fails the test, so call it only after a start that stored one.
    ImageBenchmarkRun current() { return get_comfyui_image_benchmark(state, std::nullopt).value().value(); }
    // Waits for the run to end; its final record.
    ImageBenchmarkRun final_run() {
        // A wait that runs out is recorded as a failure but does not stop here: the caller still
        // gets the last record, and its own checks then show the status that was reached.
        EXPECT_TRUE(test::wait_until([&] { return is_final_benchmark_status(current().status); }));
        return current();
    }
    // Matches the whole logged text, method and path, so "POST /prompt" does not count "POST
    // /prompt2".
    std::size_t count(const std::string& request) {
        const auto all = server.requests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), request));
    }
};

TEST(ImageBenchmarkRunRules, IdsPromptIdsAndHistory) {
    const std::string a = new_image_benchmark_run_id();
    const std::string b = new_image_benchmark_run_id();
    EXPECT_TRUE(std::regex_match(a, std::regex("img-[0-9]+-[0-9a-f]{16}"))) << a;
    EXPECT_NE(a, b);

    // Blanks and line ends around the id are trimmed before it is checked, and the trimmed form is
    // what comes back. The length limit is inclusive: 96 characters pass, 97 do not.
    EXPECT_EQ(validate_comfyui_prompt_id("  5d3c1a7e-0000-4000-8000-000000000001 \n"),
              "5d3c1a7e-0000-4000-8000-000000000001");
    EXPECT_EQ(validate_comfyui_prompt_id(std::string(96, 'a')), std::string(96, 'a'));
    for (const std::string bad : {std::string(97, 'a'), std::string("a_b"), std::string("a b"), std::string(""),
                                  std::string("  "), std::string("a/b"), std::string("é")})
        EXPECT_FALSE(validate_comfyui_prompt_id(bad)) << bad;

    const std::string id = "p-1";
    // Builds a history answer that lists this id with the given status, in the shape the fake's
    // answers use.
    const auto entry = [&](json status) { return json{{id, {{"status", status}, {"outputs", json::object()}}}}; };
    // Only this id's own entry counts, and it stays pending until completed is the JSON value
    // true; the text "true" is not enough. After that only the text "success" succeeds: a missing
    // or numeric status_str is a failure. An error status with completed false is still pending.
    const std::vector<std::pair<json, HistoryOutcome>> cases = {
        {json::object(), HistoryOutcome::pending},
        {json::array(), HistoryOutcome::pending},
        {json{{"other", {{"status", {{"completed", true}, {"status_str", "success"}}}}}}, HistoryOutcome::pending},
        {entry({{"completed", true}, {"status_str", "success"}}), HistoryOutcome::succeeded},
        {entry({{"completed", true}, {"status_str", "error"}}), HistoryOutcome::failed},
        {entry({{"completed", true}}), HistoryOutcome::failed},
        {entry({{"completed", true}, {"status_str", 1}}), HistoryOutcome::failed},
        {entry({{"completed", "true"}, {"status_str", "success"}}), HistoryOutcome::pending},
        {entry({{"completed", false}, {"status_str", "error"}}), HistoryOutcome::pending},
        {entry("success"), HistoryOutcome::pending},
    };
    for (const auto& [answer, outcome] : cases)
        EXPECT_EQ(comfyui_history_outcome(answer, id), outcome) << answer.dump();
}

TEST(ImageBenchmarkRunState, SlotOperations) {
    ImageBenchmarkState state;
    // Reading an empty slot, or asking for an unknown id, succeeds with no run. Changing a run
    // that is not there is refused.
    EXPECT_EQ(get_comfyui_image_benchmark(state, std::nullopt).value(), std::nullopt);
    EXPECT_EQ(get_comfyui_image_benchmark(state, "img-1").value(), std::nullopt);
    EXPECT_EQ(test::refusal_of(mark_image_benchmark_completed(state, "img-1")), kBenchmarkNotFound);

    ImageBenchmarkRun run;
    run.run_id = "img-1";
    run.status = "submitting";
    // The largest 32-bit count: one more poll must leave it there, where a plain increment would
    // wrap to 0.
    run.metrics.history_polls = 4294967295u;
    ASSERT_TRUE(store_image_benchmark_run(state, run, 8188));
    EXPECT_EQ(test::refusal_of(ensure_no_active_image_benchmark(state)), kBenchmarkAlreadyActive);
    ImageBenchmarkRun second = run;
    second.run_id = "img-2";
    // The slot holds one active run. The refused store must leave it as it was, so img-2 stays
    // unknown and img-1 can still be polled.
    EXPECT_EQ(test::refusal_of(store_image_benchmark_run(state, second, 8188)), kBenchmarkAlreadyActive);
    EXPECT_EQ(get_comfyui_image_benchmark(state, "img-2").value(), std::nullopt);
    EXPECT_EQ(record_image_benchmark_history_poll(state, "img-1")->metrics.history_polls, 4294967295u);
    EXPECT_EQ(test::refusal_of(mark_image_benchmark_running(state, "img-2", "p")), kBenchmarkNotFound);

    const ImageBenchmarkRun failed = mark_image_benchmark_failed(state, "img-1", "submission_failed", "x").value();
    EXPECT_EQ(failed.status, "failed");
    EXPECT_TRUE(failed.completed_at_ms);
    EXPECT_TRUE(failed.metrics.total_elapsed_ms);
    // A final run is never changed again.
    EXPECT_EQ(mark_image_benchmark_completed(state, "img-1")->status, "failed");
    EXPECT_EQ(mark_image_benchmark_cancel_requested(state, "img-1")->status, "failed");
    EXPECT_TRUE(ensure_no_active_image_benchmark(state));
    // Once the run is final the slot is free, and storing replaces both the run and the port kept
    // with it.
    ASSERT_TRUE(store_image_benchmark_run(state, second, 9000));
    EXPECT_EQ(get_comfyui_image_benchmark(state, std::nullopt).value()->run_id, "img-2");
    EXPECT_EQ(get_image_benchmark_slot(state, "img-2")->port, 9000);
}

TEST(ImageBenchmarkRunFlow, CompletedRunMeasuredAndDigested) {
    Bench bench;
    // Two pending reads and then the final one give at least 3 polls, and the 300 ms delay sets a
    // floor for the measured time.
    bench.server.set_history_script({.pending_reads = 2, .delay = std::chrono::milliseconds(300)});
    const auto running = bench.start();
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(running->status, "running");
    EXPECT_EQ(running->headline, "Rendu standard en cours");
    ASSERT_EQ(bench.app.scripted().asked.size(), 1u);
    EXPECT_EQ(bench.app.scripted().asked[0].title, "Lancer le benchmark IA Image");
    const std::vector<std::string> accepted = bench.server.accepted_prompts();
    ASSERT_EQ(accepted.size(), 1u);
    // The record carries only the digest of the prompt id, so the test hashes the id the fake
    // handed out.
    EXPECT_EQ(running->prompt_id_sha256, core::sha256_hex(accepted[0]));

    const ImageBenchmarkRun done = bench.final_run();
    EXPECT_EQ(done.status, "completed");
    EXPECT_EQ(done.headline, "Rendu standard mesuré");
    // Every history read that reached the fake is counted once, the last one included.
    EXPECT_EQ(done.metrics.history_polls, bench.count("GET /history/" + accepted[0]));
    EXPECT_GE(done.metrics.history_polls, 3u);
    EXPECT_TRUE(done.metrics.completion_observed);
    EXPECT_TRUE(done.metrics.performance_measured);
    EXPECT_TRUE(done.evidence.image_generated);
    EXPECT_TRUE(done.evidence.exact_prompt_history_read);
    EXPECT_FALSE(done.evidence.may_still_be_running);
    // The time is the core's own: at least the fake's scripted 300 ms.
    ASSERT_TRUE(done.metrics.total_elapsed_ms);
    EXPECT_GE(*done.metrics.total_elapsed_ms, 300u);
    ASSERT_TRUE(done.completed_at_ms);
    EXPECT_GE(*done.completed_at_ms, done.started_at_ms);

    // The bytes ComfyUI received are the digested ones.
    const std::vector<std::string> bodies = bench.server.submitted_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const json body = json::parse(bodies[0]);
    EXPECT_EQ(body["client_id"], "korvanta-" + done.run_id);
    // A json object keeps its keys sorted, so parsing the received body and dumping the prompt
    // gives the same bytes each time. That makes the digest comparable with the one in the record.
    EXPECT_EQ(core::sha256_hex(body["prompt"].dump()), done.workflow_sha256);
    // Rebuilding the whole body and comparing it byte for byte also shows that it was sent compact
    // and with nothing besides these two fields.
    const json resent = {{"client_id", "korvanta-" + done.run_id}, {"prompt", body["prompt"]}};
    EXPECT_EQ(bodies[0], resent.dump());
    // Ties the digest to the workflow builder as well: a change to the built workflow changes the
    // digest on both sides, while a change made only on the way to the server fails here.
    EXPECT_EQ(done.workflow_sha256, core::sha256_hex(workflow_text(build_txt2img_benchmark_workflow(kCheckpoint))));

    const nlohmann::ordered_json out = to_json(done);
    // The keys are compared as a list because their order is part of the output. This needs
    // ordered_json, as a plain json would sort them.
    std::vector<std::string> keys;
    for (const auto& item : out.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"schema_version", "run_id", "status", "headline", "summary", "started_at_ms",
                                        "completed_at_ms", "checkpoint", "protocol", "workflow_sha256",
                                        "prompt_id_sha256", "metrics", "evidence", "failure_class"}));
    EXPECT_EQ(out["checkpoint"]["label"], kCheckpoint);
    // The written form is checked, since 7 and 7.0 compare equal as numbers but differ as text.
    EXPECT_EQ(out["protocol"]["cfg"].dump(), "7.0");
    EXPECT_EQ(out["evidence"].size(), 20u);
    EXPECT_EQ(out.dump().find(accepted[0]), std::string::npos) << "the prompt id itself is never shown";
    // A measured run neither interrupts the server nor fetches the picture: completion is read
    // from the history alone.
    for (const std::string& request : bench.server.requests()) {
        EXPECT_EQ(request.find("/interrupt"), std::string::npos);
        EXPECT_EQ(request.find("/view"), std::string::npos);
    }
    // A later start replaces the finished run.
    bench.server.set_history_script({.pending_reads = 0});
    const auto next = bench.start();
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(next->run_id, done.run_id);
    // Only the latest run is kept, so the finished one can no longer be read by its id.
    EXPECT_EQ(get_comfyui_image_benchmark(bench.state, done.run_id).value(), std::nullopt);
}

TEST(ImageBenchmarkRunFlow, StartRefusals) {
    {
        Bench bench;
        const auto refused = bench.start(short_clock(), false);
        // Saying no in the dialog leaves no trace: nothing is submitted and no run is stored.
        EXPECT_EQ(test::refusal_of(refused), kBenchmarkCancelledByUser);
        EXPECT_EQ(bench.count("POST /prompt"), 0u);
        EXPECT_EQ(get_comfyui_image_benchmark(bench.state, std::nullopt).value(), std::nullopt);
    }
    {
        // A prompt queued by someone else while the dialog was open.
        Bench bench;
        // The handler reports an empty queue on its first read and one waiting prompt afterwards.
        // The check before the dialog therefore passes and the one after it does not. The counter
        // is shared so that it lives as long as the handler, and atomic because the server may
        // call it from another thread.
        auto reads = std::make_shared<std::atomic<int>>(0);
        bench.server.route("GET", "/prompt", [reads](const httplib::Request&) {
            const int remaining = (*reads)++ == 0 ? 0 : 1;
            return FakeComfyui::Reply{200, json{{"exec_info", {{"queue_remaining", remaining}}}}.dump()};
        });
        EXPECT_EQ(test::refusal_of(bench.start()), kBenchmarkPreflightChanged);
        EXPECT_EQ(bench.count("POST /prompt"), 0u);
    }
    {
        Bench bench;
        // An acceptance is waiting, yet no question is recorded: an empty checkpoint is refused
        // before the dialog opens. The call is made directly because start always names the
        // default checkpoint.
        bench.app.scripted().confirms.push_back(true);
        EXPECT_EQ(test::refusal_of(start_comfyui_image_benchmark(bench.app, bench.state, request_for(bench.server, ""),
                                                                 short_clock())),
                  kSelectCheckpoint);
        EXPECT_TRUE(bench.app.scripted().asked.empty());
    }
    {
        // One run at a time.
        Bench bench;
        // A history that never lists the prompt keeps the first run active, so the second start
        // meets an occupied slot.
        bench.server.set_history_script({.outcome = "never"});
        ASSERT_TRUE(bench.start());
        EXPECT_EQ(test::refusal_of(bench.start()), kBenchmarkAlreadyActive);
        EXPECT_EQ(bench.server.accepted_prompts().size(), 1u);
    }
}

TEST(ImageBenchmarkRunFlow, SubmissionFailuresAreTheRunsOwn) {
    struct Case {
        const char* name;
        FakeComfyui::Reply reply;
        std::string failure_class;
        std::string summary;
    };
    const std::string rejected = "ComfyUI a refusé le workflow standard ou n'a pas retourné de reçu borné.";
    // Two classes of failure. A refused, redirected, unreadable or oversized answer is
    // submission_failed. JSON that was read but holds no valid prompt id is workflow_rejected. The
    // oversized body is one byte over 512 KiB, and the 97-character id is one past the accepted
    // 96.
    const std::vector<Case> cases = {
        {"400", {400, R"({"error":"bad"})"}, "submission_failed", "ComfyUI a refusé le workflow standard."},
        {"307",
         {307, "", "text/html", {{"Location", "/prompt2"}}},
         "submission_failed",
         "Redirection ComfyUI refusée."},
        {"not JSON", {200, "queued", "text/plain"}, "submission_failed", "Reçu JSON ComfyUI invalide."},
        {"oversized",
         {200, std::string(524289, ' ')},
         "submission_failed",
         "Réponse ComfyUI refusée : taille excessive."},
        {"97 characters", {200, json{{"prompt_id", std::string(97, 'a')}}.dump()}, "workflow_rejected", rejected},
        {"space inside", {200, R"({"prompt_id":"a b"})"}, "workflow_rejected", rejected},
        {"a number", {200, R"({"prompt_id":42})"}, "workflow_rejected", rejected},
        {"no receipt", {200, R"({"number":1})"}, "workflow_rejected", rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.server.reply("POST", "/prompt", c.reply);
        const auto run = bench.start();
        // Once a submission has been tried, its failure does not make start fail: the call
        // succeeds and returns a run that is already final. A caller that checks only for an error
        // would take it for a running one.
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->status, "failed");
        EXPECT_EQ(run->failure_class, c.failure_class);
        EXPECT_EQ(run->summary, c.summary);
        EXPECT_TRUE(run->completed_at_ms);
        EXPECT_FALSE(run->prompt_id_sha256);
        EXPECT_EQ(bench.count("POST /prompt"), 1u);
        // The redirect's target must not be requested, or the workflow could be submitted twice.
        EXPECT_EQ(bench.count("POST /prompt2"), 0u);
    }
    Bench bench;
    // The spaces are removed before the id is used: the digest is that of abc-123, and the history
    // is read at that same path.
    bench.server.reply("POST", "/prompt", {200, R"({"prompt_id":"  abc-123  "})"});
    bench.server.reply("GET", "/history/abc-123",
                       {200, R"({"abc-123":{"status":{"completed":true,"status_str":"success"}}})"});
    const auto trimmed = bench.start();
    ASSERT_TRUE(trimmed) << trimmed.error();
    EXPECT_EQ(trimmed->prompt_id_sha256, core::sha256_hex("abc-123"));
    EXPECT_EQ(bench.final_run().status, "completed");
}

// The monitor's lifecycle on the short clock.
TEST(ImageBenchmarkRunFlow, MonitorLifecycle) {
    {
        Bench bench;
        // No pending read comes first, so the very first poll finds the error and the count is
        // exactly 1.
        bench.server.set_history_script({.pending_reads = 0, .outcome = "error"});
        ASSERT_TRUE(bench.start());
        const ImageBenchmarkRun run = bench.final_run();
        EXPECT_EQ(run.status, "failed");
        EXPECT_EQ(run.failure_class, "workflow_failed");
        EXPECT_EQ(run.summary, "ComfyUI a terminé le workflow avec une erreur. Aucun résultat brut n'est exporté.");
        EXPECT_EQ(run.metrics.history_polls, 1u);
    }
    {
        // Three failed reads, then answers: the count starts again.
        Bench bench;
        bench.server.set_history_script({.pending_reads = 1});
        // Failed reads are not counted as polls: after three failures, one pending answer and the
        // final one make 2.
        bench.server.fail_next_history_reads(3);
        ASSERT_TRUE(bench.start());
        const ImageBenchmarkRun run = bench.final_run();
        EXPECT_EQ(run.status, "completed");
        EXPECT_EQ(run.metrics.history_polls, 2u);
    }
    {
        Bench bench;
        // One more failure in a row than in the case above ends the run. No read succeeded, so the
        // poll count is 0 and the history was never seen.
        bench.server.fail_next_history_reads(4);
        ASSERT_TRUE(bench.start());
        const ImageBenchmarkRun run = bench.final_run();
        EXPECT_EQ(run.status, "failed");
        EXPECT_EQ(run.failure_class, "history_unreachable");
        EXPECT_EQ(run.summary, "Le runtime ComfyUI ne répond plus pendant la mesure.");
        EXPECT_EQ(run.metrics.history_polls, 0u);
        EXPECT_FALSE(run.evidence.exact_prompt_history_read);
    }
    {
        // Never listed: out of time on the first round past the limit.
        Bench bench;
        bench.server.set_history_script({.outcome = "never"});
        // The limit has to be passed, not just reached: even at 0 s the record must show at least
        // 1000 ms. At least one poll is made before giving up.
        ASSERT_TRUE(bench.start(short_clock(std::chrono::seconds(0))));
        const ImageBenchmarkRun run = bench.final_run();
        EXPECT_EQ(run.status, "timed_out");
        EXPECT_EQ(run.failure_class, "history_timeout");
        EXPECT_EQ(run.headline, "Délai de mesure dépassé");
        // Timing out ends the measurement, not the work in ComfyUI, and the record says so.
        EXPECT_TRUE(run.evidence.may_still_be_running);
        EXPECT_GE(*run.metrics.total_elapsed_ms, 1000u);
        EXPECT_GE(run.metrics.history_polls, 1u);
    }
}

TEST(ImageBenchmarkCancel, EveryState) {
    Bench bench;
    EXPECT_EQ(test::refusal_of(cancel_pending_comfyui_image_benchmark(bench.state, "img-0")), kBenchmarkNotFound);

    ImageBenchmarkRun submitting;
    submitting.run_id = "img-1";
    submitting.status = "submitting";
    // A run still being submitted has no prompt id yet, so there is nothing to name in a
    // withdrawal and the call is refused.
    ASSERT_TRUE(store_image_benchmark_run(bench.state, submitting, static_cast<std::uint16_t>(bench.server.port())));
    EXPECT_EQ(test::refusal_of(cancel_pending_comfyui_image_benchmark(bench.state, "img-1")),
              "Le rendu n'a pas encore reçu son identifiant ComfyUI.");
    // Ends the hand-made run. While it was active, the real start below would be refused.
    ASSERT_TRUE(mark_image_benchmark_failed(bench.state, "img-1", "submission_failed", "x"));

    bench.server.set_history_script({.outcome = "never"});
    const auto running = bench.start();
    ASSERT_TRUE(running) << running.error();
    const std::string prompt = bench.server.accepted_prompts().at(0);
    const auto withdrawn = cancel_pending_comfyui_image_benchmark(bench.state, running->run_id);
    ASSERT_TRUE(withdrawn) << withdrawn.error();
    EXPECT_EQ(withdrawn->status, "cancel_requested");
    EXPECT_EQ(withdrawn->headline, "Retrait de file demandé");
    EXPECT_TRUE(withdrawn->evidence.may_still_be_running);
    // A requested withdrawal is not an end: the run has no completion time and can still be
    // cancelled again. Each call sends its own deletion, which is why the same prompt appears
    // twice below.
    EXPECT_FALSE(withdrawn->completed_at_ms);
    EXPECT_EQ(cancel_pending_comfyui_image_benchmark(bench.state, running->run_id)->status, "cancel_requested");
    EXPECT_EQ(bench.server.deleted_prompts(), (std::vector<std::string>{prompt, prompt}));

    bench.server.reply("POST", "/queue", {500, ""});
    EXPECT_EQ(test::refusal_of(cancel_pending_comfyui_image_benchmark(bench.state, running->run_id)),
              "ComfyUI a refusé la demande ciblée.");
    // Following this redirect would interrupt whatever ComfyUI is rendering, perhaps for someone
    // else. It must count as a plain refusal, and the request log is searched for it at the end.
    bench.server.reply("POST", "/queue", {307, "", "text/html", {{"Location", "/interrupt"}}});
    EXPECT_EQ(test::refusal_of(cancel_pending_comfyui_image_benchmark(bench.state, running->run_id)),
              "ComfyUI a refusé la demande ciblée.");

    // A final run is answered unchanged, with no request.
    ASSERT_TRUE(mark_image_benchmark_timed_out(bench.state, running->run_id));
    // The count is taken after the refused attempts, so that only a request from the last call
    // could change it.
    const std::size_t queued = bench.count("POST /queue");
    EXPECT_EQ(cancel_pending_comfyui_image_benchmark(bench.state, running->run_id)->status, "timed_out");
    EXPECT_EQ(bench.count("POST /queue"), queued);
    for (const std::string& request : bench.server.requests()) EXPECT_EQ(request.find("/interrupt"), std::string::npos);
}

TEST(ImageBenchmarkCancel, NothingListening) {
    ImageBenchmarkState state;
    ImageBenchmarkRun run;
    run.run_id = "img-1";
    run.status = "submitting";
    int port = 0;
    {
        // The fake is destroyed at the end of this scope, which leaves a port number that was
        // valid but no longer has its server.
        FakeComfyui gone;
        port = gone.port();
    }
    ASSERT_TRUE(store_image_benchmark_run(state, run, static_cast<std::uint16_t>(port)));
    // The run needs a prompt id to get past the check for one still being submitted; the refusal
    // then comes from the connection.
    ASSERT_TRUE(mark_image_benchmark_running(state, "img-1", "p-1"));
    EXPECT_EQ(test::refusal_of(cancel_pending_comfyui_image_benchmark(state, "img-1")),
              "ComfyUI n'a pas reçu la demande ciblée.");
    // A request that was not delivered changes nothing: the run stays active and the withdrawal
    // can be tried again.
    EXPECT_EQ(get_comfyui_image_benchmark(state, "img-1").value()->status, "running");
}

}  // namespace
}  // namespace korvanta::image
