// A sandbox that cannot start, at every step that runs one: bubblewrap
// missing, refused its namespaces by the kernel, or ending at once having
// run nothing (the stand-ins of tests/doubles/bin bound over
// /usr/bin/bwrap). Each step says why in French, and no judge or gate
// says it refused a submission it never judged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_candidate.hpp"
#include "agent_bench/trialworks_candidate_files.hpp"
#include "agent_bench/trialworks_hidden.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "core/sandbox.hpp"
#include "stand_in_shells.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_submission.hpp"

namespace korvanta::agent_bench::sandbox_start_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace sub = test::trialworks_submission;

std::string error_of(const auto& answer) { return answer ? std::string("<accepted>") : answer.error(); }

TEST(SandboxStart, EveryStepSaysWhyItsSandboxCouldNotStart) {
    using test_support::not_started_text;
    struct Own {
        const char* isolation_code;
        std::string_view browser;  // the preflight's and the visible evaluation's own text; empty: none
        std::string_view holdout;
    };
    const Own own[] = {
        {"bubblewrap_not_installed", browser_msg::kBubblewrapMissing, holdout_msg::kBubblewrapMissing},
        {"bubblewrap_namespaces_refused", {}, {}},
        {"isolation_canary_failed", {}, {}},
    };
    static_assert(std::size(own) == std::size(test_support::kUnstartableSandboxes));
    for (std::size_t i = 0; i < std::size(own); ++i) {
        const test_support::UnstartableSandbox& s = test_support::kUnstartableSandboxes[i];
        const Own& o = own[i];
        SCOPED_TRACE(s.name);
        test::TempDir dir("kvh-sandbox-start");
        const core::SandboxShellEndpoints shell = test_support::unstartable_sandbox_shell(dir.path(), s, "shell");

        // The isolation step: the candidate's code, which the page says.
        auto isolation = probe_isolation_in(dir.path() / "data", {.schema = std::string(kIsolationRequestSchema)},
                                            {shell});
        ASSERT_TRUE(isolation.has_value()) << isolation.error();
        EXPECT_EQ(isolation->candidates.at(1).reason_code, std::optional<std::string>(o.isolation_code));
        EXPECT_EQ(isolation->selected_backend, std::nullopt);

        const fs::path run = sub::make_run(dir.path() / "judged", sub::reference());
        const std::string digest = sub::host_digest(run / "workspace");
        const auto browser = [&](std::string_view label) {
            return o.browser.empty() ? not_started_text(label, s.reason) : std::string(o.browser);
        };
        EXPECT_EQ(error_of(run_browser_preflight(run, {shell})), browser(kPreflightRefusalLabel));
        EXPECT_EQ(error_of(run_browser_evaluation(run, digest, {shell})), browser(kEvaluationRefusalLabel));
        const HiddenSuiteMaterial material{.suite_id = "hs-holdout-suite-a",
                                           .suite_digest = std::string(64, 'c'),
                                           .receipt_digest = std::string(64, 'd'),
                                           .hidden_seeds = {91, 5003, 123456789},
                                           .private_checks_total = 5};
        HoldoutEvaluationEndpoints holdout;
        holdout.shell = shell;
        EXPECT_EQ(error_of(run_hidden_holdout_evaluation(run, digest, material, holdout)),
                  o.holdout.empty() ? not_started_text(holdout_msg::kLabel, s.reason) : std::string(o.holdout));

        // The static gates: the candidate's, and the one the arenas read.
        EXPECT_EQ(error_of(run_candidate_static_evaluation(run, digest, {shell})),
                  not_started_text("L'" + std::string(kCandidateStaticGateLabel), s.reason));
        auto gate = run_static_gate(run, kStaticGateArenaLabel, {shell});
        ASSERT_TRUE(gate.has_value()) << gate.error();
        EXPECT_EQ(classify_static_gate_run(*gate, digest), StaticGateVerdict::evaluator_unavailable);
        EXPECT_EQ(static_gate_failure_detail(kStaticGateArenaLabel, *gate, digest),
                  not_started_text("L'" + std::string(kStaticGateArenaLabel), s.reason));
    }
}

// The kernel's refusal in bubblewrap's words of each version and of
// AppArmor's, with or without its name; not in other words, not from a run
// that ended well or ran out of time.
TEST(SandboxStart, TheKernelsRefusalIsBubblewrapsOwnWords) {
    const std::pair<const char*, bool> rows[] = {
        {"bwrap: No permissions to create new namespace, likely because the kernel does not allow "
         "non-privileged user namespaces. See <https://deb.li/bubblewrap>.",
         true},
        {"bwrap: No permissions to creating new namespace, likely because ...", true},
        {"Creating new namespace failed, likely because the kernel does not support user namespaces.", true},
        {"bwrap: setting up uid map: Permission denied", true},
        {"bwrap: loopback: Failed RTM_NEWADDR: Operation not permitted", true},
        {"chromium: note\n  bwrap: setting up uid map: Permission denied\n", true},
        {"bwrap: Can't find source path /nowhere: No such file or directory", false},
        {"the page said No permissions to create new namespace", false},
        {"", false},
    };
    for (const auto& [text, refused] : rows) EXPECT_EQ(core::bwrap_refused_namespaces(text), refused) << text;
    core::ProcessOutput output;
    output.stderr_bytes = rows[0].first;
    output.exit_code = 1;
    EXPECT_TRUE(core::sandbox_namespaces_refused(output));
    EXPECT_EQ(core::sandbox_start_fault(output), core::kSandboxNamespacesRefused);
    output.timed_out = true;
    EXPECT_FALSE(core::sandbox_namespaces_refused(output));
    output.timed_out = false;
    output.exit_code = 0;
    EXPECT_FALSE(core::sandbox_namespaces_refused(output));
    // Nothing run: its own status and last line only.
    output.stderr_bytes = "sandbox_ran_nothing\n";
    output.exit_code = core::kSandboxRanNothingExitCode;
    EXPECT_EQ(core::sandbox_start_fault(output), core::kSandboxRanNothing);
    output.stderr_bytes = "sandbox_ran_nothing\nlater\n";
    EXPECT_EQ(core::sandbox_start_fault(output), std::nullopt);
}

}  // namespace
}  // namespace korvanta::agent_bench::sandbox_start_test
