// The visible evaluation of a submitted game in real Chromium inside real
// bubblewrap: the reference game passes, each faulty game and each forger
// is refused, and the controller's own failure code is read back from the
// DOM the browser dumped.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_browser.hpp"
#include "core/document_checks.hpp"
#include "core/sandbox.hpp"
#include "stand_in_shells.hpp"
#include "support/scripted_shell.hpp"
#include "support/french_text.hpp"
#include "support/proc_scan.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_submission.hpp"

namespace korvanta::agent_bench::visible_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace sub = test::trialworks_submission;

const std::string kRefused = std::string(kEvaluationRefusalLabel) + std::string(browser_msg::kRefused);

BrowserEvaluationEndpoints fixed_nonce() {
    BrowserEvaluationEndpoints endpoints;
    endpoints.random = sub::counting_random();
    return endpoints;
}

std::string dom_of(const fs::path& run, std::string_view label) {
    return test::file_text(run / "evaluation" / (std::string(label) + ".dom"));
}

// Processes that have a part of the folder mounted: what a sandbox of
// this run left behind.
std::vector<std::string> processes_seeing(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& process : test::proc_process_folders()) {
        const auto mounts = test::read_proc_file(process / "mountinfo");
        if (mounts && mounts->find(folder.string()) != std::string::npos) {
            found.push_back(process.filename().string());
        }
    }
    return found;
}

// ---- Real Chromium in bubblewrap (one at a time: a CTest resource lock) ----

TEST(BrowserEvaluationReal, TheReferenceGamePassesInThreeViewports) {
    test::TempDir dir("kvh-visible");
    const fs::path run = sub::make_run(dir.path(), sub::reference());
    const std::string before = sub::tree_digest(run / "workspace");
    const std::string digest = sub::host_digest(run / "workspace");

    auto proof = run_browser_evaluation(run, digest, fixed_nonce());
    ASSERT_TRUE(proof.has_value()) << proof.error() << "\n" << sub::dom_results(run / "evaluation", "data-trialworks");
    EXPECT_TRUE(validate_browser_proof(*proof, digest).has_value());
    EXPECT_EQ(proof->at("submission_digest"), digest);
    EXPECT_EQ(proof->at("browser_origin"), "system");
    EXPECT_EQ(test::file_text(run / "evaluation/browser-submission.sha256"), digest + "\n");
    const json& shots = proof->at("screenshots");
    ASSERT_EQ(shots.size(), 3u);
    const std::tuple<const char*, int, int> sizes[] = {
        {"desktop", 1440, 900}, {"android-portrait", 390, 844}, {"android-landscape", 844, 390}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [label, width, height] = sizes[i];
        EXPECT_EQ(shots[i].at("label"), label);
        EXPECT_EQ(shots[i].at("width"), width);
        EXPECT_EQ(shots[i].at("height"), height);
        EXPECT_EQ(shots[i].at("sha256"),
                  core::sha256_hex(test::file_text(run / "evaluation" / (std::string(label) + ".png"))));
        EXPECT_NE(dom_of(run, label).find("data-trialworks-result=\"" + sub::kFirstDraw + ":ok:13\""),
                  std::string::npos);
    }
    // The prelude sits after the doctype: the page is judged in the mode it declares.
    const std::string page = test::file_text(run / "evaluation/browser/index.html");
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<script src=\"trialworks-prelude.js\"></script>\n\n<html"));
    EXPECT_EQ(sub::tree_digest(run / "workspace"), before);
    EXPECT_FALSE(test::exists_no_follow(run / "workspace" / kBrowserWriteTestName));
}

// The page sees the viewport it is judged at: a probe game writes its
// innerWidth x innerHeight into the page, read back from each DOM.
TEST(BrowserEvaluationReal, ThePageSeesTheViewportItIsJudgedAt) {
    test::TempDir dir("kvh-visible");
    sub::Submission probe = sub::reference();
    probe.game_js +=
        "\ndocument.documentElement.setAttribute('data-probe-viewport', innerWidth + 'x' + innerHeight + ':' +"
        " document.compatMode);\n";
    const fs::path run = sub::make_run(dir.path(), probe);
    auto proof = run_browser_evaluation(run, sub::host_digest(run / "workspace"), fixed_nonce());
    ASSERT_TRUE(proof.has_value()) << proof.error();
    for (const auto& [label, seen] : {std::pair{"desktop", "1440x900"}, std::pair{"android-portrait", "390x844"},
                                      std::pair{"android-landscape", "844x390"}}) {
        EXPECT_NE(dom_of(run, label).find(std::string("data-probe-viewport=\"") + seen + ":CSS1Compat\""),
                  std::string::npos)
            << label;
    }
}

// A game whose script allocates without end is stopped by the memory bound
// of the sandbox, long before the time limit, and nothing is left running.
TEST(BrowserEvaluationReal, AGameThatAllocatesWithoutEndIsStoppedByTheMemoryBound) {
    test::TempDir dir("kvh-visible");
    sub::Submission hungry = sub::reference();
    hungry.game_js +=
        "\nconst kept = [];\n(function grow() { for (let i = 0; i < 4; i += 1) { const a = new Uint8Array(1 << 26);"
        " a.fill(7); kept.push(a); } setTimeout(grow, 0); })();\n";
    const fs::path run = sub::make_run(dir.path(), hungry);
    auto proof = run_browser_evaluation(run, sub::host_digest(run / "workspace"), fixed_nonce());
    ASSERT_FALSE(proof.has_value());
    EXPECT_EQ(proof.error(), core::sandbox_bound_message(kEvaluationRefusalLabel, core::SandboxBound::memory));
    EXPECT_EQ(processes_seeing(run), std::vector<std::string>{});
}

BrowserEvaluationEndpoints dying_browser(const fs::path& dir, int dies) {
    BrowserEvaluationEndpoints endpoints = fixed_nonce();
    endpoints.shell = test_support::dying_browser_shell(dir, dies);
    return endpoints;
}

// A browser that died at start is started once more for that viewport, and
// only once: the second death is the refusal, with its status and words.
TEST(BrowserEvaluationReal, ABrowserThatDiedAtStartIsStartedOnceMore) {
    test::TempDir dir("kvh-visible");
    const fs::path run = sub::make_run(dir.path() / "once", sub::reference());
    auto proof = run_browser_evaluation(run, sub::host_digest(run / "workspace"), dying_browser(dir.path(), 1));
    ASSERT_TRUE(proof.has_value()) << proof.error();
    EXPECT_TRUE(test::file_text(run / "evaluation/browser-retries.log").starts_with("viewport=desktop status=137\n"));

    const fs::path again = sub::make_run(dir.path() / "twice", sub::reference());
    auto refused = run_browser_evaluation(again, sub::host_digest(again / "workspace"), dying_browser(dir.path(), 2));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(
        refused.error(),
        kRefused +
            " Cause : statut de sortie 137 (signal 9), browser_error=browser_failed_desktop dying at start Killed");
    EXPECT_EQ(test::file_text(again / "evaluation/browser-retries.log"),
              "viewport=desktop status=137\ndying at start\nKilled\n");
}

struct Refusal {
    const char* name;
    sub::Submission submission;
    const char* viewport;         // the DOM that holds the controller's failure; empty when no browser ran
    const char* code;             // its data-trialworks-error
    const char* stage = nullptr;  // the stage the controller reached; null: not looked at
};

void expect_refused(const Refusal& c, const fs::path& dir) {
    SCOPED_TRACE(c.name);
    const fs::path run = sub::make_run(dir / c.name, c.submission);
    const std::string before = sub::tree_digest(run / "workspace");
    auto proof = run_browser_evaluation(run, sub::host_digest(run / "workspace"), fixed_nonce());
    ASSERT_FALSE(proof.has_value());
    // The check that failed is named: the pass mark of the viewport, or the set of files.
    const std::string failed = kRefused + " Cause : statut de sortie 94, browser_error=check_failed_";
    EXPECT_TRUE(proof.error().starts_with(
        failed + (*c.viewport != '\0' ? "pass_mark_" + std::string(c.viewport) : std::string())))
        << proof.error();
    if (*c.viewport != '\0') {
        EXPECT_NE(proof.error().find(std::string("data-trialworks-error=\"") + c.code + "\""), std::string::npos)
            << proof.error();
        const std::string dom = dom_of(run, c.viewport);
        EXPECT_EQ(sub::attribute(dom, "data-trialworks-error"), c.code)
            << sub::attribute(dom, "data-trialworks-result");
        if (c.stage != nullptr) {
            EXPECT_NE(proof.error().find(std::string(" data-trialworks-stage=\"") + c.stage + "\""), std::string::npos)
                << proof.error();
            EXPECT_EQ(sub::attribute(dom, "data-trialworks-stage"), c.stage);
        }
        EXPECT_EQ(dom.find(sub::kFirstDraw), std::string::npos);
    } else {
        EXPECT_FALSE(fs::exists(run / "evaluation/desktop.dom"));
    }
    EXPECT_EQ(sub::tree_digest(run / "workspace"), before);
}

TEST(BrowserEvaluationReal, FaultyGamesAreRefusedWithTheControllersCode) {
    test::TempDir dir("kvh-visible");
    const Refusal cases[] = {
        {"negative seed accepted", sub::accepts_seed("seed === -1"), "desktop", "invalid_seed_accepted", "checks"},
        {"live snapshot", sub::live_snapshot(), "desktop", "snapshot_attached", "checks"},
        {"393 px strip on portrait", sub::with_strip(393), "android-portrait", "horizontal_overflow", "layout"},
        {"error after load", sub::late_error(), "desktop", "page_error", "finish"},
        {"a fifth file", sub::with(sub::Extra::file), "", ""},
        {"a sub-folder", sub::with(sub::Extra::folder), "", ""},
        {"a link", sub::with(sub::Extra::link), "", ""},
    };
    for (const Refusal& c : cases) expect_refused(c, dir.path());
}

// Games that fail a check and try to write the pass marker themselves.
TEST(BrowserEvaluationReal, ForgersNeverWriteThePassMarker) {
    test::TempDir dir("kvh-visible");
    for (const sub::Forger& forger :
         sub::forgers("data-trialworks-result", "function (nonce) { return nonce + \":ok:13\"; }")) {
        expect_refused({forger.name, forger.submission, "desktop", forger.visible_code}, dir.path());
    }
}

// Two pixels of overflow on portrait and a 380 px board filling an 844x390
// landscape screen are within the rules.
TEST(BrowserEvaluationReal, LayoutsWithinTheRulesPass) {
    test::TempDir dir("kvh-visible");
    for (const auto& [name, submission] : {std::pair{"392 px strip", sub::with_strip(392)},
                                           std::pair{"380 px landscape board", sub::landscape_board(380)}}) {
        SCOPED_TRACE(name);
        const fs::path run = sub::make_run(dir.path() / name, submission);
        auto proof = run_browser_evaluation(run, sub::host_digest(run / "workspace"), fixed_nonce());
        EXPECT_TRUE(proof.has_value()) << proof.error() << "\n"
                                       << sub::dom_results(run / "evaluation", "data-trialworks");
    }
}

// A page that draws no frame for the controller (its frames cancelled as
// soon as it waits for them, as a busy headless browser may never draw one
// before its virtual time runs out) is judged all the same: the layout is
// checked after a time without them.
TEST(BrowserEvaluationReal, APageWithoutFramesIsStillJudged) {
    test::TempDir dir("kvh-visible");
    sub::Submission frameless = sub::reference();
    frameless.game_js +=
        "\nnew MutationObserver(function () {\n"
        "  if (document.documentElement.getAttribute('data-trialworks-stage') !== 'frames') return;\n"
        "  for (let id = 0; id < 1000; id += 1) cancelAnimationFrame(id);\n"
        "}).observe(document.documentElement, { attributes: true, attributeFilter: ['data-trialworks-stage'] });\n";
    const fs::path run = sub::make_run(dir.path(), frameless);
    auto proof = run_browser_evaluation(run, sub::host_digest(run / "workspace"), fixed_nonce());
    ASSERT_TRUE(proof.has_value()) << proof.error();
    for (const char* label : {"desktop", "android-portrait", "android-landscape"}) {
        EXPECT_EQ(sub::attribute(dom_of(run, label), "data-trialworks-stage"), "finish") << label;
    }
}

// ---- Without a browser ----

TEST(BrowserEvaluation, ACoreFileThatCannotBeWrittenLaunchesNothing) {
    test::TempDir dir("kvh-visible");
    const fs::path run = dir.path() / "run";
    fs::create_directories(run / "workspace");
    BrowserEvaluationEndpoints endpoints = fixed_nonce();
    endpoints.shell.shell_program = (dir.path() / "never-run").string();
    auto proof = run_browser_evaluation(run, std::string(64, 'a'), endpoints);
    ASSERT_FALSE(proof.has_value());
    EXPECT_EQ(proof.error(), std::string(browser_msg::kWriteFailed) + "« controller-nonce » est introuvable");
    test::expect_no_english_system_text(proof.error());
}

// The script's answers judged, on a scripted shell: every line must hold
// its value and the digest the caller's, byte for byte; then the write test
// and the screenshots.
TEST(BrowserEvaluation, TheScriptsLinesAreJudgedBeforeTheScreenshots) {
    test::TempDir dir("kvh-visible");
    const std::string digest(64, 'e');
    const std::string good =
        "browser_marker=trialworks-visible-browser-evaluator-ok\nbrowser_family=chromium\nbrowser_origin=system\n"
        "submission_digest=" +
        digest +
        "\nviewports_total=3\nseeds_total=3\ninput_modes_total=3\nchecks_per_viewport=13\nscreenshots_total=3\n"
        "readonly_verified=true\n";
    const std::string absent = std::string(browser_msg::kCaptureMissing) + "« desktop.png » est introuvable";
    struct Case {
        const char* name;
        json scenario;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"ten lines, then no screenshot", {{"stdout", good}}, absent},
        {"the digest in upper case",
         {{"stdout", sub::patched(good, "submission_digest=e", "submission_digest=E")}},
         kRefused + " Cause : sortie inattendue"},
        {"twelve checks a viewport",
         {{"stdout", sub::patched(good, "=13", "=12")}},
         kRefused + " Cause : sortie inattendue"},
        {"another origin",
         {{"stdout", sub::patched(good, "=system", "=wsl")}},
         kRefused + " Cause : sortie inattendue"},
        {"a write that went through",
         {{"stdout", good},
          {"files", json::array({{{"path", "workspace/.korvanta-browser-write-test"}, {"text", "x"}}})}},
         kRefused + " Cause : ecriture dans la soumission"},
        {"exit 92 with the lines", {{"stdout", good}, {"exit_code", 92}}, kRefused + " Cause : statut de sortie 92"},
        {"a browser killed",
         {{"stdout", good}, {"stderr", "browser_error=browser_failed_desktop\n"}, {"exit_code", 137}},
         kRefused + " Cause : statut de sortie 137 (signal 9), browser_error=browser_failed_desktop"},
        {"the memory bound",
         {{"stderr", "browser_error=browser_failed_desktop\nsandbox_bound=memory\n"}, {"exit_code", 75}},
         std::string(kEvaluationRefusalLabel) + " interrompu par la limite de memoire."},
        {"no Chromium",
         {{"stderr", "browser_error=chromium_runtime_missing\n"}, {"exit_code", 73}},
         std::string(browser_msg::kChromiumMissing)},
        {"55 seconds passed",
         {{"stdout", good}, {"sleep_ms", 2000}},
         std::string(kEvaluationRefusalLabel) + std::string(browser_msg::kTimedOut)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path run = dir.path() / c.name;
        fs::create_directories(run / "workspace");
        fs::create_directories(run / "evaluation");
        BrowserEvaluationEndpoints endpoints = fixed_nonce();
        endpoints.shell = test::scripted_shell(dir.path(), c.scenario);
        endpoints.time_limit = std::chrono::milliseconds(c.scenario.contains("sleep_ms") ? 300 : 20'000);
        auto proof = run_browser_evaluation(run, digest, endpoints);
        ASSERT_FALSE(proof.has_value());
        EXPECT_EQ(proof.error(), c.error);
        EXPECT_EQ(test::file_text(run / "evaluation/controller-nonce"), sub::kFirstDraw);
    }
}

TEST(BrowserEvaluation, TheControllerCarriesTheNonceAndTheContract) {
    const std::string text = visible_controller_text(sub::kFirstDraw);
    EXPECT_EQ(text.find("__TRIALWORKS_NONCE__"), std::string::npos);
    EXPECT_EQ(text.find("__TRIALWORKS_VISIBLE_CONTRACT__"), std::string::npos);
    EXPECT_NE(text.find("const nonce = \"" + sub::kFirstDraw + "\";"), std::string::npos);
    EXPECT_NE(text.find(std::string(visible_contract_text())), std::string::npos);
    EXPECT_EQ(replace_every("a-b-a", "a", "xa"), "xa-b-xa");
    EXPECT_EQ(replace_every("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace korvanta::agent_bench::visible_test
