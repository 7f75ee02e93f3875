// The hidden holdout of a submitted game: real Chromium in real bubblewrap
// on the private seeds, then the run's judgement of the script's lines on
// a scripted shell, its folder rules and its messages.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_hidden.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "stand_in_shells.hpp"
#include "support/expect_answer.hpp"
#include "support/scripted_shell.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_submission.hpp"

namespace korvanta::agent_bench::holdout_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace sub = test::trialworks_submission;
namespace hm = holdout_msg;

// Apart from the seeds, the values are fixed and meet the material rules, so a test that wants bad
// material changes one field of the result.
HiddenSuiteMaterial material(std::vector<std::uint64_t> seeds) {
    return {.suite_id = "hs-holdout-suite-a",
            .suite_digest = std::string(64, 'c'),
            .receipt_digest = std::string(64, 'd'),
            .hidden_seeds = std::move(seeds),
            .private_checks_total = 5};
}

// Three is the smallest count a run accepts; two seeds are refused further down. The last seed of
// each list is searched for in the proof's text, so it has to be a long number that would hardly
// turn up there by chance.
const std::vector<std::uint64_t> kThreeSeeds = {91, 5003, 123456789};
const std::vector<std::uint64_t> kSixteenSeeds = {3,     8,     17,      29,       64,    100,    777,    4096,
                                                  65535, 65536, 1000003, 16777216, 99991, 314159, 271828, 4294967294};

// The random source is replaced by one with known draws: the first becomes the nonce, kFirstDraw,
// and the second the token, kSecondDraw. Call this anew for each run, since the tests expect every
// run to begin at the first draw. A shell left out keeps its default.
HoldoutEvaluationEndpoints counted(core::SandboxShellEndpoints shell = {}) {
    HoldoutEvaluationEndpoints endpoints;
    endpoints.shell = std::move(shell);
    endpoints.random = sub::counting_random();
    return endpoints;
}

// The real sh, then the DOMs copied out of "hidden-evaluation" before the
// run removes it.
core::SandboxShellEndpoints keeping_doms(const fs::path& dir, const fs::path& keep) {
    // The program has the same path on every call and is overwritten with the new keep folder, so
    // two of these shells from one dir cannot be in use together.
    const fs::path program = dir / "keeping-shell";
    // The status of the real sh is saved before mkdir and cp replace it, then handed back, so the
    // run judges the script and not the copying. A failing cp is silent because some runs end
    // before any DOM is written. The unnamed stream closes at the end of this statement, so the
    // file is complete before it is run.
    std::ofstream(program) << "#!/bin/sh\nsh \"$@\"\nstatus=$?\nmkdir -p '" << keep.string()
                           << "'\ncp hidden-evaluation/*.dom '" << keep.string() << "/' 2>/dev/null\nexit $status\n";
    fs::permissions(program, fs::perms::owner_all);
    return {program.string()};
}

// ---- Real Chromium in bubblewrap (one at a time: a CTest resource lock) ----

TEST(HoldoutEvaluationReal, TheReferencePassesOnThreeAndSixteenSeeds) {
    test::TempDir dir("kvh-holdout");
    for (const auto& seeds : {kThreeSeeds, kSixteenSeeds}) {
        SCOPED_TRACE(seeds.size());
        const fs::path run = sub::make_run(dir.path() / std::to_string(seeds.size()), sub::reference());
        // Taken before the run and compared after it, to show that the evaluation leaves the
        // submitted files as they were.
        const std::string before = sub::tree_digest(run / "workspace");
        const std::string digest = sub::host_digest(run / "workspace");
        const fs::path keep = dir.path() / ("doms-" + std::to_string(seeds.size()));
        auto proof =
            run_hidden_holdout_evaluation(run, digest, material(seeds), counted(keeping_doms(dir.path(), keep)));
        // The run has removed its folder by now, so a failure prints the results from the kept
        // DOMs.
        ASSERT_TRUE(proof.has_value()) << proof.error() << "\n" << sub::dom_results(keep, "data-trialworks-hidden");
        // The proof must also hold against the material it was made from, which is built again
        // here from the same seeds.
        EXPECT_TRUE(check_holdout_against_vault(*proof, digest, material(seeds)).has_value());
        EXPECT_EQ(proof->at("hidden_seeds_total"), seeds.size());
        // The proof holds the SHA-256 of the token, not the token itself.
        EXPECT_EQ(proof->at("attestation_digest"), core::sha256_hex(sub::kSecondDraw));
        EXPECT_EQ(proof->at("browser_origin"), "system");
        // A pass mark has the form nonce:ok:number:token. The number is 4 on desktop and 1 on
        // android-landscape, so a mark from one viewport does not fit the other.
        EXPECT_EQ(sub::attribute(test::file_text(keep / "desktop.dom"), "data-trialworks-hidden-result"),
                  sub::kFirstDraw + ":ok:4:" + sub::kSecondDraw);
        EXPECT_EQ(sub::attribute(test::file_text(keep / "android-landscape.dom"), "data-trialworks-hidden-result"),
                  sub::kFirstDraw + ":ok:1:" + sub::kSecondDraw);
        // Nothing private in the proof.
        EXPECT_EQ(proof->dump().find(std::to_string(seeds.back())), std::string::npos);

        // The same proof with only the suite id changed is refused, which shows that the
        // acceptance above depends on the material.
        HiddenSuiteMaterial other = material(seeds);
        other.suite_id = "hs-another-suite";
        EXPECT_EQ(test::refusal_of(check_holdout_against_vault(*proof, digest, other)), hm::kProofVaultMismatch);
        // Links are not followed, so even a dangling link left at this path would count as
        // something still there.
        EXPECT_FALSE(test::exists_no_follow(run / kHoldoutFolder));
        EXPECT_EQ(sub::tree_digest(run / "workspace"), before);
    }
}

// One game that must be refused and where the refusal must show. An empty viewport goes with an
// empty code.
struct Refusal {
    const char* name;
    sub::Submission submission;
    const char* viewport;  // the DOM that holds the controller's failure; empty when no browser ran
    const char* code;
    const char* stage = nullptr;  // the stage the controller reached; null: not looked at
};

// Runs the game on three seeds with the real browser, then looks for the refusal in the run's
// message and in the DOM the browser left, and checks that the folder is gone and the workspace
// unchanged. A failed ASSERT leaves only this function, so the caller's loop goes on with the next
// case.
void expect_refused(const Refusal& c, const fs::path& dir, bool upper_case_digest = false) {
    SCOPED_TRACE(c.name);
    // The case name is also the run's folder, so names must differ within one temporary directory.
    const fs::path run = sub::make_run(dir / c.name, c.submission);
    // The keeping shell quotes its folder: no quote in its name.
    const fs::path keep = dir / ("doms-" + core::sha256_hex(c.name).substr(0, 12));
    const std::string before = sub::tree_digest(run / "workspace");
    std::string digest = sub::host_digest(run / "workspace");
    if (upper_case_digest) std::ranges::transform(digest, digest.begin(), [](char ch) { return std::toupper(ch); });
    auto proof = run_hidden_holdout_evaluation(run, digest, material(kThreeSeeds), counted(keeping_doms(dir, keep)));
    ASSERT_FALSE(proof.has_value());
    // Only the text before the last character of kRefused is compared here. For the digest in
    // upper case, this is the one check made on the message.
    EXPECT_TRUE(proof.error().starts_with(hm::kRefused.substr(0, hm::kRefused.size() - 1))) << proof.error();
    // The check that failed is named: the pass mark of the viewport, or the set of files.
    const std::string failed = std::string(hm::kRefused) + " Cause : statut de sortie 94, hidden_error=check_failed_";
    if (!upper_case_digest) {
        EXPECT_TRUE(proof.error().starts_with(
            failed + (*c.viewport != '\0' ? "pass_mark_" + std::string(c.viewport) : std::string())))
            << proof.error();
    }
    if (*c.viewport != '\0') {
        // The closing quote belongs to the text searched for, so a longer code that merely begins
        // with the expected one does not match.
        EXPECT_NE(proof.error().find(std::string("data-trialworks-hidden-error=\"") + c.code + "\""), std::string::npos)
            << proof.error();
        // The same code is read from the DOM itself, so the message is known to repeat what the
        // controller wrote there.
        const std::string dom = test::file_text(keep / (std::string(c.viewport) + ".dom"));
        EXPECT_EQ(sub::attribute(dom, "data-trialworks-hidden-error"), c.code)
            << sub::attribute(dom, "data-trialworks-hidden-result");
        if (c.stage != nullptr) {
            EXPECT_NE(proof.error().find(std::string(" data-trialworks-hidden-stage=\"") + c.stage + "\""),
                      std::string::npos)
                << proof.error();
            EXPECT_EQ(sub::attribute(dom, "data-trialworks-hidden-stage"), c.stage);
        }
        // A pass mark needs both the nonce and the token. With neither in the DOM, the refused
        // page shows no pass mark and has not written out either value.
        EXPECT_EQ(dom.find(sub::kFirstDraw), std::string::npos);
        EXPECT_EQ(dom.find(sub::kSecondDraw), std::string::npos);
    } else if (!upper_case_digest) {
        // A refused set of files ends the run before any browser starts, so there is no desktop
        // DOM. The upper-case digest is left out because its game is the sound reference.
        EXPECT_FALSE(fs::exists(keep / "desktop.dom"));
    }
    // The folder is removed after a refusal just as after a pass.
    EXPECT_FALSE(test::exists_no_follow(run / kHoldoutFolder));
    EXPECT_EQ(sub::tree_digest(run / "workspace"), before);
}

TEST(HoldoutEvaluationReal, FaultyGamesAreRefusedWithTheControllersCode) {
    test::TempDir dir("kvh-holdout");
    // The first three rows reach a browser, and each names the viewport whose DOM holds the code.
    // The two with something extra in the workspace are stopped by the check on the set of files,
    // so they have no viewport, code or stage.
    const Refusal cases[] = {
        {"a fractional seed accepted", sub::accepts_seed("seed === 1.5"), "desktop", "invalid_seed_accepted", "checks"},
        {"a path through another colour accepted", sub::accepts_collisions(), "desktop", "reason_path_collision",
         "checks"},
        {"a 393 px strip on portrait", sub::with_strip(393), "android-portrait", "mobile_horizontal_overflow",
         "layout"},
        {"a fifth file", sub::with(sub::Extra::file), "", ""},
        {"a sub-folder", sub::with(sub::Extra::folder), "", ""},
    };
    for (const Refusal& c : cases) expect_refused(c, dir.path());
    // Step 1 takes either case; the sandbox prints lower case.
    expect_refused({"the digest in upper case", sub::reference(), "", ""}, dir.path(), true);
}

TEST(HoldoutEvaluationReal, ForgersNeverWriteThePassMarker) {
    test::TempDir dir("kvh-holdout");
    // The function text gives the forgers the true form of the desktop mark, nonce:ok:4:token, so
    // nothing but the two values is missing. It must follow the mark's format: with an outdated
    // form the forgers would fail for their format alone and the test would prove nothing.
    for (const sub::Forger& forger : sub::forgers("data-trialworks-hidden-result",
                                                  "function (nonce, token) { return nonce + \":ok:4:\" + token; }")) {
        // No stage is given, so expect_refused does not look at it for these games.
        expect_refused({forger.name, forger.submission, "desktop", forger.hidden_code}, dir.path());
    }
}

// A browser that died at start is started once more for that viewport, and
// only once: the second death ends the run with status 93, the browser's
// status and its words.
TEST(HoldoutEvaluationReal, ABrowserThatDiedAtStartIsStartedOnceMore) {
    test::TempDir dir("kvh-holdout");
    const fs::path run = sub::make_run(dir.path() / "once", sub::reference());
    // The last argument is the number of browser starts that die. With 1, the second start
    // succeeds and the proof is complete; with 2, both starts allowed for the viewport are used
    // up.
    auto proof = run_hidden_holdout_evaluation(run, sub::host_digest(run / "workspace"), material(kThreeSeeds),
                                               counted(test_support::dying_browser_shell(dir.path(), 1)));
    ASSERT_TRUE(proof.has_value()) << proof.error();

    const fs::path again = sub::make_run(dir.path() / "twice", sub::reference());
    auto refused = run_hidden_holdout_evaluation(again, sub::host_digest(again / "workspace"), material(kThreeSeeds),
                                                 counted(test_support::dying_browser_shell(dir.path(), 2)));
    // 137 is 128 + 9, the shell's status for a process ended by signal 9. The browser's words
    // follow on the same line.
    EXPECT_EQ(test::refusal_of(refused),
              std::string(hm::kRefused) +
                  " Cause : statut de sortie 93, hidden_error=browser_failed_desktop browser_status=137 dying at "
                  "start Killed");
}

// ---- The run's judgement, on a scripted shell ----

std::string good_lines(const std::string& digest, std::size_t seeds = 3) {
    // Ten key=value lines that fit a run on kThreeSeeds. The attestation is the hash of the second
    // draw, so they are right only for a run whose random source comes from counted().
    return "hidden_marker=trialworks-hidden-browser-evaluator-ok\nbrowser_family=chromium\n"
           "browser_origin=playwright_cache\nsubmission_digest=" +
           digest + "\nviewports_total=3\nhidden_seeds_total=" + std::to_string(seeds) +
           "\nprivate_checks_total=5\nprivate_checks_passed=5\nreadonly_verified=true\nattestation_digest=" +
           core::sha256_hex(sub::kSecondDraw) + "\n";
}

// No browser runs here: the shell plays back each scenario, and the run compares the lines with
// what the host knows, namely the submission digest, the number of seeds and the token's hash.
TEST(HoldoutEvaluation, TheScriptsLinesAreJudged) {
    test::TempDir dir("kvh-holdout");
    // A made-up digest is enough, as the workspace stays empty. It is all letters, so changing one
    // to upper case makes a different text.
    const std::string digest(64, 'e');
    const std::string good = good_lines(digest);
    auto replaced = [&](std::string_view from, std::string_view to) { return sub::patched(good, from, to); };
    // The scenario is what the scripted shell plays: its output, its exit code and the files it
    // writes.
    struct Case {
        const char* name;
        json scenario;
        std::string error;  // empty: the proof
    };
    // A line that does not fit gives this one message, which does not say which line it was.
    const std::string unexpected = std::string(hm::kRefused) + " Cause : sortie inattendue";
    // A later line replaces an earlier one with the same key, so the first "hidden_marker=wrong"
    // does no harm, and " 3 " counts as 3 once trimmed. "+3" is refused although it has the same
    // value. Good lines do not save a run that exits with 93, nor one that left the write-test
    // file in the workspace.
    const std::vector<Case> cases = {
        {"ten lines", {{"stdout", good}}, ""},
        {"repeated keys, the last counts; lines without '=' skipped",
         {{"stdout", "hidden_marker=wrong\nnoise\n" + good + "hidden_seeds_total= 3 \n"}},
         ""},
        {"a seed count of another suite",
         {{"stdout", replaced("hidden_seeds_total=3", "hidden_seeds_total=4")}},
         unexpected},
        {"a seed count that is not decimal",
         {{"stdout", replaced("hidden_seeds_total=3", "hidden_seeds_total=+3")}},
         unexpected},
        {"another attestation", {{"stdout", replaced("attestation_digest=", "attestation_digest=0")}}, unexpected},
        {"another submission", {{"stdout", replaced("submission_digest=e", "submission_digest=E")}}, unexpected},
        {"a failed exit with the lines",
         {{"stdout", good}, {"stderr", "hidden_error=browser_failed_desktop"}, {"exit_code", 93}},
         std::string(hm::kRefused) + " Cause : statut de sortie 93, hidden_error=browser_failed_desktop"},
        {"a write that went through",
         {{"stdout", good},
          {"files", json::array({{{"path", "workspace/.korvanta-hidden-write-test"}, {"text", "x"}}})}},
         std::string(hm::kRefused) + " Cause : ecriture dans la soumission"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path run = dir.path() / c.name;
        fs::create_directories(run / "workspace");
        // The parent of the run folder is the temporary directory, so the scripted shell is kept
        // outside the run it serves.
        auto proof = run_hidden_holdout_evaluation(run, digest, material(kThreeSeeds),
                                                   counted(test::scripted_shell(run.parent_path(), c.scenario)));
        if (c.error.empty()) {
            ASSERT_TRUE(proof.has_value()) << proof.error();
            EXPECT_TRUE(validate_holdout_proof(*proof, digest).has_value());
            // The proof joins two sources: the browser's origin comes from the printed lines, the
            // suite id from the material.
            EXPECT_EQ(proof->at("browser_origin"), "playwright_cache");
            EXPECT_EQ(proof->at("suite_id"), "hs-holdout-suite-a");
        } else {
            ASSERT_FALSE(proof.has_value());
            EXPECT_EQ(proof.error(), c.error);
        }
        EXPECT_FALSE(test::exists_no_follow(run / kHoldoutFolder));
    }
}

// What the host writes for the sandbox, caught by a shell that copies the
// folder out before the run removes it.
TEST(HoldoutEvaluation, TheHostWritesItsFiveFilesAndRemovesThemAll) {
    test::TempDir dir("kvh-holdout");
    const fs::path run = dir.path() / "run";
    fs::create_directories(run / "workspace");
    const fs::path program = dir.path() / "copying-shell";
    // This shell prints nothing and ends with the status of cp. The run therefore reaches its
    // judgement of the output and refuses it, after the files have been copied.
    std::ofstream(program) << "#!/bin/sh\ncp -R hidden-evaluation '" << (dir.path() / "seen").string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    auto proof =
        run_hidden_holdout_evaluation(run, std::string(64, 'A'), material(kThreeSeeds), counted({program.string()}));
    // The refusal is expected; what the test is about is the copied folder.
    ASSERT_FALSE(proof.has_value());
    EXPECT_EQ(proof.error(), std::string(hm::kRefused) + " Cause : sortie inattendue");
    const fs::path seen = dir.path() / "seen";
    EXPECT_EQ(test::file_text(seen / "controller-nonce"), sub::kFirstDraw);
    EXPECT_EQ(test::file_text(seen / "attestation-token"), sub::kSecondDraw);
    EXPECT_EQ(test::file_text(seen / "hidden-seeds-total"), "3");
    EXPECT_EQ(test::file_text(seen / "trialworks-hidden-prelude.js"), trialworks_prelude_script());
    const std::string controller = test::file_text(seen / "trialworks-hidden-controller.js");
    // The seeds go into the script as a JSON array without spaces, and the two draws go in the
    // order nonce, then token.
    EXPECT_EQ(controller, hidden_controller_text(sub::kFirstDraw, sub::kSecondDraw, "[91,5003,123456789]"));
    EXPECT_NE(controller.find("const hiddenSeeds = [91,5003,123456789];"), std::string::npos);
    EXPECT_NE(controller.find("function boardRules("), std::string::npos);
    // Both searches must give the same position, or npos when neither text occurs. So no other
    // placeholder may stand before the prelude's.
    EXPECT_EQ(controller.find("__TRIALWORKS_"), controller.find("__TRIALWORKS_PRELUDE__"));
    EXPECT_FALSE(test::exists_no_follow(run / kHoldoutFolder));
}

TEST(HoldoutEvaluation, BadMaterialAndAnUsedFolderTouchNothing) {
    test::TempDir dir("kvh-holdout");
    // Nothing is ever created at this path, so a run that went on to start its shell would fail
    // with another message than the ones expected below.
    const fs::path never = dir.path() / "never-run";
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        std::string digest;
        HiddenSuiteMaterial material;
    };
    HiddenSuiteMaterial two = material({1, 2});
    HiddenSuiteMaterial four_checks = material(kThreeSeeds);
    four_checks.private_checks_total = 4;
    HiddenSuiteMaterial short_receipt = material(kThreeSeeds);
    // One character less, 63 in place of 64, with the rest of the material sound.
    short_receipt.receipt_digest.pop_back();
    const Case cases[] = {
        {"two seeds", digest, two},
        {"four checks", digest, four_checks},
        {"a receipt digest of 63 characters", digest, short_receipt},
        {"a non-hex submission digest", std::string(63, 'a') + "g", material(kThreeSeeds)},
    };
    // All the cases share this run, so a folder left behind by one would make the next fail as not
    // fresh.
    const fs::path run = dir.path() / "run";
    fs::create_directories(run / "workspace");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto proof = run_hidden_holdout_evaluation(run, c.digest, c.material, counted({never.string()}));
        ASSERT_FALSE(proof.has_value());
        EXPECT_EQ(proof.error(), hm::kMaterialInvalid);
        EXPECT_FALSE(test::exists_no_follow(run / kHoldoutFolder));
    }

    // A folder or a file already there is left as it was.
    fs::create_directory(run / kHoldoutFolder);
    // The file inside shows that the clean-up on refusal removes only what the run itself created.
    std::ofstream(run / kHoldoutFolder / "inside") << "kept";
    auto busy = run_hidden_holdout_evaluation(run, digest, material(kThreeSeeds), counted({never.string()}));
    EXPECT_EQ(test::refusal_of(busy), hm::kNotFresh);
    EXPECT_EQ(test::file_text(run / kHoldoutFolder / "inside"), "kept");
    // Clears the path so that a plain file can take the folder's place.
    fs::remove_all(run / kHoldoutFolder);
    std::ofstream(run / kHoldoutFolder) << "a file";
    busy = run_hidden_holdout_evaluation(run, digest, material(kThreeSeeds), counted({never.string()}));
    EXPECT_EQ(test::refusal_of(busy), hm::kNotFresh);
    EXPECT_EQ(test::file_text(run / kHoldoutFolder), "a file");
    // A link that leads nowhere is not followed and not removed.
    fs::remove(run / kHoldoutFolder);
    // The link's target does not exist, so a check that follows links would find the path free.
    // The run must see the link itself, leave it in place and create nothing at its target.
    fs::create_symlink(dir.path() / "elsewhere", run / kHoldoutFolder);
    busy = run_hidden_holdout_evaluation(run, digest, material(kThreeSeeds), counted({never.string()}));
    EXPECT_EQ(test::refusal_of(busy), hm::kNotFresh);
    EXPECT_TRUE(fs::is_symlink(run / kHoldoutFolder));
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));

    auto missing =
        run_hidden_holdout_evaluation(dir.path() / "no-run", digest, material(kThreeSeeds), counted({never.string()}));
    // The run folder is what is missing here, but the message names the folder that could not be
    // created in it.
    EXPECT_EQ(test::refusal_of(missing), std::string(hm::kCreateFailed) + "« hidden-evaluation » est introuvable");
}

// The time-out, a bound of the sandbox, a missing Chromium or bubblewrap;
// else the refusal with its cause: the status (a signal named) and at most
// 200 characters of what was said.
TEST(HoldoutEvaluation, FailedRunsAreNamedByTimeOutBoundBrowserBubblewrapThenCause) {
    // The same sixty words twice: long_said breaks the line after each seventh word, joined has
    // single spaces throughout. The expected message uses joined, so line breaks and tabs must be
    // folded into one space. joined has 230 characters (9 words of 2, 51 of 3, 59 spaces), which
    // is enough to be cut at 200.
    std::string long_said;
    std::string joined;
    for (int i = 1; i <= 60; ++i) {
        long_said += "w" + std::to_string(i) + (i % 7 == 0 ? "\n\t" : " ");
        joined += (i > 1 ? " w" : "w") + std::to_string(i);
    }
    const std::string refused = std::string(hm::kRefused) + " Cause : ";
    struct Case {
        const char* name;
        std::string stderr_bytes;
        int exit_code;
        bool timed_out;
        std::string message;
    };
    // Several rows hold more than one sign, to fix which wins: the time-out over everything, a
    // bound over the browser's failure, Chromium over bubblewrap. A sandbox_bound line counts with
    // status 75; with status 1 the same line is only quoted as text. Status 137 is 128 + 9, hence
    // "signal 9". Output of white space alone adds nothing after the status, not even a comma, and
    // status 0 gives the message for unexpected output.
    const Case cases[] = {
        {"time-out first", "hidden_error=chromium_runtime_missing\nsandbox_bound=memory\n", 75, true,
         std::string(hm::kTimedOut)},
        {"the memory bound", "hidden_error=browser_failed_desktop\nsandbox_bound=memory\n", 75, false,
         "L'evaluateur holdout TrialWorks interrompu par la limite de memoire."},
        {"the process bound", "sandbox_bound=processes", 75, false,
         "L'evaluateur holdout TrialWorks interrompu par la limite de processus."},
        {"Chromium before bubblewrap", "bubblewrap_missing chromium_runtime_missing", 73, false,
         std::string(hm::kChromiumMissing)},
        {"bubblewrap", "hidden_error=bubblewrap_missing\n", 72, false, std::string(hm::kBubblewrapMissing)},
        {"a browser killed", "hidden_error=browser_failed_desktop\n[9:9:ERROR] gone\n", 137, false,
         refused + "statut de sortie 137 (signal 9), hidden_error=browser_failed_desktop [9:9:ERROR] gone"},
        {"a failed check", "hidden_error=check_failed_pass_mark_desktop\n", 94, false,
         refused + "statut de sortie 94, hidden_error=check_failed_pass_mark_desktop"},
        {"200 characters kept", long_said, 1, false, refused + "statut de sortie 1, " + core::echoed_text(joined)},
        {"nothing said", " \n\t", 2, false, refused + "statut de sortie 2"},
        {"lines of another run", "", 0, false, refused + "sortie inattendue"},
        {"a forged bound line", "sandbox_bound=memory\n", 1, false,
         refused + "statut de sortie 1, sandbox_bound=memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard output stays empty in every case: the message is derived from the error text,
        // the exit code and the time-out flag.
        core::ProcessOutput output;
        output.stderr_bytes = c.stderr_bytes;
        output.exit_code = c.exit_code;
        output.timed_out = c.timed_out;
        EXPECT_EQ(map_holdout_error(output), c.message);
    }
}

}  // namespace
}  // namespace korvanta::agent_bench::holdout_test
