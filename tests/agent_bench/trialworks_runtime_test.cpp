/*
 * Tests the TrialWorks runtime preflight from the outside in: whole runs with the real bubblewrap
 * and Chromium, then the browser and tooling probes fed by a scripted shell, then the building and
 * checking of records on plain JSON. A request carries a sealed isolation result; the tooling
 * probe and the browser preflight supply the other inputs of a report, which is sealed and can be
 * validated again. Tables of cases pair one small change with one exact message, so the order in
 * which the checks run is part of what is tested. The tests on the real machine also fix facts
 * about that machine, such as its distribution and the tools it has.
 */
#include "agent_bench/trialworks_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "core/canonical_json.hpp"
#include "support/scripted_shell.hpp"
#include "support/french_text.hpp"
#include "support/trialworks_proofs.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_batch.hpp"
#include "busy_machine.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::agent_bench::runtime_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace rm = runtime_msg;
namespace bm = browser_msg;

// The tests hide this folder to make the system browser vanish, or bind it under another path to
// obtain a working browser somewhere else.
const std::string kChromiumDir = "/usr/lib/chromium";

// Sealed isolation results the preflight must refuse: one whose canary
// failed (no backend), one naming the Linux backend under a Windows host.
json isolation_without_backend() {
    // The run is marked as executed with a non-zero exit, so the candidate is judged as a canary
    // that ran and failed, unlike the native candidate beside it, which is simply unavailable.
    CanaryRun run{.executed = true, .exit_code = 73, .stdout_text = "probe_error=bubblewrap_canary_failed\n"};
    json document = build_isolation_document(
        json::array({unavailable_isolation_candidate(kNativeCandidateId, "Windows natif", "windows_native",
                                                     "no_supported_native_isolation_backend"),
                     judge_canary_run(run)}),
        1783000015000);
    (void)seal_trialworks_integrity(document);
    return document;
}

json linux_backend_under_windows() {
    json document = test::trialworks::isolation_result(core::kLinuxSandbox);
    document["host_environment"] = "windows";
    // The host was edited after sealing, so the old seal no longer fits. It is dropped and made
    // again; with a stale one the request would be refused for its digest before the mismatch of
    // host and backend could show.
    document.erase("integrity");
    (void)seal_trialworks_integrity(document);
    return document;
}

// Without an argument this is a request the preflight accepts. The refusal tests pass their own
// isolation result and keep the right schema, so the isolation result alone decides the message.
ProbeTrialWorksRuntimeRequest request(json isolation = test::trialworks::isolation_result()) {
    return {std::string(kRuntimeRequestSchema), std::move(isolation)};
}

// Dumping and parsing again turns the ordered result into plain JSON, so comparisons ignore the
// order of keys and the tests look at what a reader of the serialized text would get.
json document_of(const ProbeTrialWorksRuntimeResult& result) { return json::parse(to_json(result).dump()); }

// A missing path throws and fails the test, where operator[] could not be trusted to report it.
// The result refers into the document, so a temporary may be passed only when the value is used
// within the same expression.
const json& at(const json& document, const char* pointer) { return document.at(json::json_pointer(pointer)); }

// ---- Real bubblewrap and Chromium (one at a time: a CTest resource lock) ----

// The browser's shell: the real sh, in a mount namespace where the scenario's
// paths are bound and hidden, with HOME in a folder of the test.
RuntimePreflightEndpoints real_browser(const fs::path& dir, json bind = json::array(), json hide = json::array()) {
    // HOME must exist before the shell starts. It begins without a Playwright cache, so a browser
    // is found there only if the test puts one in it.
    fs::create_directories(dir / "home");
    json scenario = {{"run_script", true}, {"env", {{"HOME", (dir / "home").string()}}}};
    // A caller that passes {} for a list gives a null value, for which empty() is true as well, so
    // the key is left out of the scenario in both cases.
    if (!bind.empty()) scenario["bind"] = std::move(bind);
    if (!hide.empty()) scenario["hide"] = std::move(hide);
    // Only the browser's shell is replaced. The tooling shell keeps its default, so the tools
    // reported beside a blocked browser are those of the real machine.
    RuntimePreflightEndpoints endpoints;
    endpoints.browser.shell = test::scripted_shell(dir, scenario, "browser-shell");
    return endpoints;
}

// What holds for each blocked run on this machine: one blocker and no more, no origin, a duration
// of 0, and a report that still passes its own validation. Being blocked is a valid outcome, not a
// malformed document.
void expect_blocked(const json& document, std::string_view blocker) {
    EXPECT_FALSE(at(document, "/readiness/runtime_ready").get<bool>());
    EXPECT_EQ(at(document, "/readiness/blockers"), json::array({blocker}));
    EXPECT_TRUE(at(document, "/requirements/chromium/origin").is_null());
    EXPECT_EQ(at(document, "/requirements/chromium/duration_ms"), 0);
    // npx is on this machine's path, Playwright for Python is not.
    EXPECT_EQ(at(document, "/guidance/mode"), "copy_command");
    EXPECT_EQ(at(document, "/guidance/command"), kNpxInstallCommand);
    EXPECT_TRUE(validate_runtime_preflight_report(document).has_value());
}

TEST(RuntimePreflightReal, ChromiumStartsInBubblewrapAndTheFolderIsRemoved) {
    test::TempDir data;
    // No endpoints are given, so both the tooling probe and the browser use their defaults, with
    // nothing scripted.
    auto result = run_runtime_preflight_in(data.path(), request());
    ASSERT_TRUE(result.has_value()) << result.error();
    const json document = document_of(*result);
    EXPECT_TRUE(validate_runtime_preflight_report(document).has_value());
    EXPECT_EQ(result->selected_backend, "linux-bwrap-native");
    EXPECT_EQ(result->host_environment, "linux");
    EXPECT_EQ(result->target_environment, "linux_native");
    EXPECT_TRUE(at(document, "/readiness/runtime_ready").get<bool>());
    EXPECT_EQ(at(document, "/readiness/blockers"), json::array());
    EXPECT_EQ(at(document, "/requirements/chromium/origin"), "system");
    // The duration has to be above 0: the validator refuses a ready report whose duration is 0, so
    // a launch rounded down to nothing could not be reported as ready.
    EXPECT_GT(at(document, "/requirements/chromium/duration_ms").get<std::uint64_t>(), 0u);
    EXPECT_EQ(at(document, "/guidance/mode"), "none");
    EXPECT_TRUE(at(document, "/guidance/command").is_null());
    EXPECT_EQ(at(document, "/requirements/installer_tooling"),
              (json{{"distro_id", "debian"}, {"npx_available", true}, {"python_playwright_available", false}}));
    // The report refers to the isolation result by its digest. The fixture is built a second time
    // here and must give the same digest as the one sent in the request.
    EXPECT_EQ(at(document, "/isolation_ref/integrity_digest"),
              at(test::trialworks::isolation_result(), "/integrity/digest"));
    EXPECT_FALSE(test::exists_no_follow(data.path() / kRuntimeProbeFolder));
}

// With the system folder hidden and a HOME that holds no cache, neither place offers a browser.
// The run still returns a report, and the guidance falls to npx since Playwright for Python is
// absent.
TEST(RuntimePreflightReal, HiddenChromiumIsMissingAndTheNpxCommandIsOffered) {
    test::TempDir data;
    auto result = run_runtime_preflight_in(data.path(), request(), real_browser(data.path(), {}, {kChromiumDir}));
    ASSERT_TRUE(result.has_value()) << result.error();
    expect_blocked(document_of(*result), kBlockerChromiumMissing);
    EXPECT_FALSE(test::exists_no_follow(data.path() / kRuntimeProbeFolder));
}

TEST(RuntimePreflightReal, HiddenBubblewrapIsMissing) {
    test::TempDir data;
    // One file is hidden here instead of a folder. Chromium stays in place, so the blocker can
    // only come from the absence of bubblewrap.
    auto result = run_runtime_preflight_in(data.path(), request(), real_browser(data.path(), {}, {"/usr/bin/bwrap"}));
    ASSERT_TRUE(result.has_value()) << result.error();
    expect_blocked(document_of(*result), kBlockerBubblewrapMissing);
}

// The system paths hidden, the system browser's folder bound elsewhere and
// reached through a link of the Playwright cache: the link is resolved and
// the browser's folder mounted at /browser.
TEST(RuntimePreflightReal, APlaywrightCacheBrowserRunsFromItsOwnFolder) {
    test::TempDir data;
    // An empty folder that serves as a mount point: Chromium's files appear in it only inside the
    // shell's namespace.
    const fs::path real = data.path() / "real-chromium";
    fs::create_directories(real);
    RuntimePreflightEndpoints endpoints =
        real_browser(data.path(), json::array({json::array({kChromiumDir, real.string()})}), {kChromiumDir});
    const fs::path cache = data.path() / "home/.cache/ms-playwright/chromium-1/chrome-linux";
    fs::create_directories(cache);
    // Seen from the test the link dangles, since nothing named chromium exists in that folder yet.
    // It resolves once the scenario has bound the system browser's folder there, which is when the
    // script follows it.
    fs::create_symlink(real / "chromium", cache / "chrome");

    auto result = run_runtime_preflight_in(data.path(), request(), endpoints);
    ASSERT_TRUE(result.has_value()) << result.error();
    const json document = document_of(*result);
    EXPECT_TRUE(at(document, "/readiness/runtime_ready").get<bool>()) << document.dump();
    // The origin tells where the browser was found, not which build it is: the files are those of
    // the system browser, but they were reached through the cache.
    EXPECT_EQ(at(document, "/requirements/chromium/origin"), "playwright_cache");
}

// The DOM Chromium dumps of the preflight page, its script run.
const std::string kRenderedDom =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>TrialWorks browser preflight</title></head>"
    "<body data-trialworks-browser-preflight=\"ready\">TrialWorks browser preflight<script>"
    "document.body.setAttribute(\"data-trialworks-browser-preflight\",\"ready\")</script></body></html>\n";

// The full text expected when the shell itself went well and the page it left behind is what
// caused the refusal.
std::string dom_refusal(std::string_view cause) { return refusal_with_cause(kPreflightRefusalLabel, cause); }

// The real script with a bubblewrap that records its arguments (bound over
// the real one) and writes the DOM its case gives, else nothing, in place of
// the browser: the options in their order, /opt bound only for a browser
// under /opt, a Playwright browser run from /browser; a status 0 and the
// lines are not enough without the rendered page, and without any page the
// sandbox ran nothing.
TEST(BrowserPreflight, TheScriptPassesBubblewrapItsOptionsInOrder) {
    // One fake bubblewrap and one browser tree serve all the cases. Between cases only the binds,
    // the hidden paths and the DOM source change, and each case gets a work folder of its own.
    test::TempDir dir;
    const fs::path seen = dir.path() / "bwrap-args.txt";
    const fs::path dom_source = dir.path() / "dom-source";
    const fs::path fake = dir.path() / "fake-bwrap";
    std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << seen.string() << "'\nif [ -f '"
                        << dom_source.string() << "' ]; then cat '" << dom_source.string() << "' > evaluation/"
                        << kBrowserDomName << "; fi\n";
    // The file must be executable, as the script launches it under the name /usr/bin/bwrap.
    fs::permissions(fake, fs::perms::owner_all);
    // A browser under /opt, reached through the Playwright cache.
    const fs::path opt = dir.path() / "opt";
    // This tree is built in the test's folder and mounted at /opt for the one case that needs it,
    // so the machine's own /opt is never touched.
    fs::create_directories(opt / "chrome-bin");
    std::ofstream(opt / "chrome-bin/chrome") << "#!/bin/sh\n";
    fs::permissions(opt / "chrome-bin/chrome", fs::perms::owner_all);
    const fs::path cache = dir.path() / "home/.cache/ms-playwright/chromium_headless_shell-1/chrome-linux";
    fs::create_directories(cache);
    // The target is written as the path seen inside the namespace. The link's name and its
    // target's name differ on purpose: the cache offers headless_shell, yet the expected
    // executable is /browser/chrome, which shows that the name comes from the resolved file.
    fs::create_symlink("/opt/chrome-bin/chrome", cache / "headless_shell");

    // The options shared by all cases that come before the browser's own binds. Comparing whole
    // lists in order matters because bubblewrap applies its mounts in the order they are given.
    const std::vector<std::string> head = {
        "--die-with-parent", "--new-session", "--unshare-all", "--clearenv", "--ro-bind", "/usr",  "/usr",
        "--ro-bind",         "/lib",          "/lib",          "--ro-bind",  "/lib64",    "/lib64"};
    // These come after the browser's own binds and before the evaluation folder, again the same
    // for all cases.
    const std::vector<std::string> runtime = {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "--dir", "/etc"};
    // The writable bind depends on the work folder and BROWSER_EXEC on the browser found, so this
    // part is built for each case. It ends at -c: the script's text that follows is not compared
    // here.
    auto tail = [](const fs::path& work, const std::string& exec) {
        return std::vector<std::string>{"--bind",      (work / "evaluation").string(),
                                        "/evaluation", "--chdir",
                                        "/evaluation", "--setenv",
                                        "HOME",        "/tmp",
                                        "--setenv",    "XDG_RUNTIME_DIR",
                                        "/tmp",        "--setenv",
                                        "PATH",        "/usr/bin",
                                        "--setenv",    "BROWSER_EXEC",
                                        exec,          "--",
                                        "/usr/bin/sh", "-c"};
    };
    // Each pair is the source and then the path it covers, so the fake takes the place of the real
    // bubblewrap for the script only.
    const json system_bind = json::array({json::array({fake.string(), "/usr/bin/bwrap"})});
    const json opt_bind =
        json::array({json::array({fake.string(), "/usr/bin/bwrap"}), json::array({opt.string(), "/opt"})});
    // A browser below /opt needs two binds: /opt as a whole, then the folder of the resolved
    // executable at /browser. For /opt/chrome-bin/chrome that folder is /opt/chrome-bin.
    const std::vector<std::string> opt_own = {"--ro-bind", "/opt", "/opt", "--ro-bind", "/opt/chrome-bin", "/browser"};
    const std::string system_exec = "/usr/lib/chromium/chromium";
    struct Case {
        const char* name;
        json bind;
        json hide;
        // The binds expected between the common head and the runtime mounts; empty for the system
        // browser, which lies under /usr and is covered by the head.
        std::vector<std::string> own;
        // The value expected for BROWSER_EXEC, a path as seen inside the sandbox.
        std::string exec;
        std::optional<std::string> dom;                   // what the stand-in writes
        std::expected<std::string, std::string> outcome;  // the origin, or the refusal
    };
    // The cache case hides the system folder so that the script has to go on to the cache. The
    // copied page contains the script that would mark the body as ready, but its body tag lacks
    // the mark, so it is refused as not rendered. The oversized DOM is a good page followed by
    // 65,536 blanks: its content would pass, and only its size, just over 64 KiB, makes it
    // unreadable.
    const Case cases[] = {
        {"the system browser", system_bind, json::array(), {}, system_exec, kRenderedDom, "system"},
        {"a Playwright browser under /opt", opt_bind, json::array({kChromiumDir}), opt_own, "/browser/chrome",
         kRenderedDom, "playwright_cache"},
        {"status 0 and nothing written",
         system_bind,
         json::array(),
         {},
         system_exec,
         std::nullopt,
         std::unexpected(core::sandbox_not_started_message(kPreflightRefusalLabel, core::kSandboxRanNothing))},
        {"the page copied, its script never run",
         system_bind,
         json::array(),
         {},
         system_exec,
         std::string(browser_preflight_page()),
         std::unexpected(dom_refusal(bm::kDomNotRendered))},
        {"a DOM past 64 KiB",
         system_bind,
         json::array(),
         {},
         system_exec,
         kRenderedDom + std::string(65'536, ' '),
         std::unexpected(dom_refusal(bm::kDomUnreadable))},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so a DOM left by one case cannot be taken for the output
        // of the next.
        const fs::path work = dir.path() / ("work-" + std::to_string(index++));
        fs::create_directories(work / "evaluation");
        // The previous case's page has to go first. Otherwise the case without a DOM would copy
        // the old one and no longer test an empty run.
        fs::remove(dom_source);
        if (c.dom) std::ofstream(dom_source, std::ios::binary) << *c.dom;
        json scenario = {{"run_script", true},
                         {"env", {{"HOME", (dir.path() / "home").string()}}},
                         {"bind", c.bind},
                         {"hide", c.hide}};
        // The scenario's HOME is the shared one that holds the cache link, while the shell and its
        // output use the work folder of this case.
        auto record = run_browser_preflight(work, {test::scripted_shell(work, scenario)});
        if (c.outcome) {
            ASSERT_TRUE(record.has_value()) << record.error();
            EXPECT_EQ(record->at("browser_origin"), *c.outcome);
        } else {
            ASSERT_FALSE(record.has_value()) << record->dump();
            EXPECT_EQ(record.error(), c.outcome.error());
            test::expect_no_english_system_text(record.error());
        }
        // The arguments are compared for refused cases too. The fake is launched in each of them,
        // and the refusal comes from what was or was not written afterwards.
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        expected.insert(expected.end(), runtime.begin(), runtime.end());
        const std::vector<std::string> rest = tail(work, c.exec);
        expected.insert(expected.end(), rest.begin(), rest.end());
        std::vector<std::string> args;
        std::istringstream lines(test::file_text(seen));
        // Reading stops at the expected count because the next argument is the script itself,
        // whose own line breaks would split it over many lines. A shorter record gives a shorter
        // list, which the comparison then reports.
        for (std::string line; std::getline(lines, line) && args.size() < expected.size();) args.push_back(line);
        EXPECT_EQ(args, expected);
    }
}

// ---- The browser preflight on the scripted shell's answers ----

const std::string kGoodFields =
    "browser_marker=trialworks-visible-browser-preflight-ok\nbrowser_family=chromium\nbrowser_origin=system\n";
// More words than a refusal may quote. Their numbering makes the cut visible: the expected text
// stops before w25, which leaves 24 words.
const std::string kThirtyWords =
    "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30";
// The bare refusal, expected when the shell gave nothing on stderr to quote.
const std::string kRefusal = std::string(kPreflightRefusalLabel) + std::string(bm::kRefused);
// The prefix of a refusal that quotes stderr; the cases append the words expected after it.
const std::string kRefusalWith = std::string(kPreflightRefusalLabel) + std::string(bm::kRefusedWith);

// The scripted shell's entry that writes `dom` where the browser dumps it.
json dom_files(const std::string& dom) {
    return json::array(
        {{{"path", std::string(kBrowserEvaluationFolder) + "/" + std::string(kBrowserDomName)}, {"text", dom}}});
}

// One answer of the scripted shell and the verdict expected on it. The default page is a good one,
// so a case normally varies only the shell's output or exit, and the DOM cases state their files
// themselves.
struct BrowserAnswer {
    const char* name;
    // Its "files" are the rendered DOM unless it names its own.
    json scenario;
    // The origin accepted, or the refusal.
    std::expected<std::string, std::string> outcome;
    // Generous for a shell that answers at once. The time-out case lowers it to 3 s against a
    // sleep of 60 s, so it ends soon and cannot finish normally.
    std::chrono::milliseconds time_limit = 20s;
    bool earlier_dom = false;  // a rendered DOM of an earlier run is there before it
};

// The lines are read as keys and values where a later line overrides an earlier one. Appending
// browser_origin=usr to the good fields therefore replaces system and must be refused, and an
// empty later value does not fall back to the earlier one. Blanks around a line and after the '='
// are dropped, but a blank before the '=' belongs to the key, which is then not recognized.
std::vector<BrowserAnswer> browser_answers() {
    // Quoted stderr has its runs of blanks joined: "  DOM\ttrop\n grand " becomes "DOM trop
    // grand". When several causes apply, one is chosen: a missing Chromium is named rather than a
    // missing bubblewrap on the same stderr, and a time-out is named rather than both the good
    // fields and the bubblewrap line. The earlier DOM must not count for a run that wrote none,
    // which is why that case expects the DOM to be absent and not accepted.
    return {
        {"three lines", {{"stdout", kGoodFields}}, "system"},
        {"three lines, no DOM written, an earlier one there",
         {{"stdout", kGoodFields}, {"files", json::array()}},
         std::unexpected(dom_refusal(bm::kDomAbsent)),
         20s,
         true},
        {"three lines, the DOM a link to a rendered one",
         {{"stdout", kGoodFields},
          {"files", json::array({{{"path", "evaluation/rendered"}, {"text", kRenderedDom}},
                                 {{"path", "evaluation/browser-preflight.dom"}, {"link", "rendered"}}})}},
         std::unexpected(dom_refusal(bm::kDomUnreadable))},
        {"three lines, a DOM without the ready body",
         {{"stdout", kGoodFields},
          {"files", dom_files("<html><body data-trialworks-browser-preflight=\"waiting\"></body></html>")}},
         std::unexpected(dom_refusal(bm::kDomNotRendered))},
        {"UTF-16LE", {{"stdout_utf16le", kGoodFields}}, "system"},
        {"CRLF line ends",
         {{"stdout",
           "browser_marker=trialworks-visible-browser-preflight-ok\r\nbrowser_family=chromium\r\n"
           "browser_origin=playwright_cache\r\n"}},
         "playwright_cache"},
        {"padded and repeated lines, the last one counts",
         {{"stdout",
           "  browser_marker=wrong\nbrowser_marker=  trialworks-visible-browser-preflight-ok \t\n"
           "browser_family=chromium\nbrowser_origin=playwright_cache\n\tbrowser_origin=system  "}},
         "system"},
        {"a blank before the '=' makes another key",
         {{"stdout",
           "browser_marker =trialworks-visible-browser-preflight-ok\nbrowser_family=chromium\n"
           "browser_origin=system\n"}},
         std::unexpected(kRefusal)},
        {"exit 0 without a marker",
         {{"stdout", "browser_family=chromium\nbrowser_origin=system\n"}},
         std::unexpected(kRefusal)},
        {"exit 0 without a marker, with words on stderr",
         {{"stdout", "browser_origin=system\n"}, {"stderr", "  DOM\ttrop\n grand "}},
         std::unexpected(kRefusalWith + "DOM trop grand")},
        {"an empty origin", {{"stdout", kGoodFields + "browser_origin=\n"}}, std::unexpected(kRefusal)},
        {"another origin", {{"stdout", kGoodFields + "browser_origin=usr\n"}}, std::unexpected(kRefusal)},
        {"another family", {{"stdout", kGoodFields + "browser_family=firefox\n"}}, std::unexpected(kRefusal)},
        {"30 words of stderr, exit 1",
         {{"stdout", kGoodFields}, {"stderr", kThirtyWords + "\n"}, {"exit_code", 1}},
         std::unexpected(kRefusalWith + kThirtyWords.substr(0, kThirtyWords.find(" w25")))},
        {"missing bubblewrap",
         {{"stderr", "browser_error=bubblewrap_missing\n"}, {"exit_code", 72}},
         std::unexpected(std::string(bm::kBubblewrapMissing))},
        {"missing Chromium named with bubblewrap",
         {{"stderr", "browser_error=bubblewrap_missing\nbrowser_error=chromium_runtime_missing\n"}, {"exit_code", 73}},
         std::unexpected(std::string(bm::kChromiumMissing))},
        {"a time-out beats a missing bubblewrap on stderr",
         {{"stdout", kGoodFields}, {"stderr", "browser_error=bubblewrap_missing\n"}, {"sleep_ms", 60000}},
         std::unexpected(std::string(kPreflightRefusalLabel) + std::string(bm::kTimedOut)),
         3s},
    };
}

TEST(BrowserPreflight, TheScriptedShellsAnswersAreJudged) {
    for (const BrowserAnswer& answer : browser_answers()) {
        SCOPED_TRACE(answer.name);
        test::TempDir work;
        // The preflight does not create this folder; without it the run is refused before the
        // shell is launched, and no case would reach its answer.
        fs::create_directory(work.path() / "evaluation");
        // Written before the run, this page would satisfy the check on its own if it were still
        // there afterwards.
        if (answer.earlier_dom) std::ofstream(work.path() / "evaluation" / kBrowserDomName) << kRenderedDom;
        json scenario = answer.scenario;
        // An empty list counts as given, so a case can ask for no DOM at all with an empty array.
        if (!scenario.contains("files")) scenario["files"] = dom_files(kRenderedDom);
        BrowserPreflightEndpoints endpoints{test::scripted_shell(work.path(), scenario), answer.time_limit};
        auto record = run_browser_preflight(work.path(), endpoints);
        if (!answer.outcome) {
            ASSERT_FALSE(record.has_value()) << record->dump();
            EXPECT_EQ(record.error(), answer.outcome.error());
            continue;
        }
        ASSERT_TRUE(record.has_value()) << record.error();
        // Together with the four members read below, the size proves that the record carries
        // nothing more, for instance no raw output of the browser.
        EXPECT_EQ(record->size(), 4u);
        EXPECT_EQ(record->at("browser_family"), "chromium");
        EXPECT_EQ(record->at("browser_origin"), *answer.outcome);
        EXPECT_TRUE(record->at("duration_ms").is_number_unsigned());
        EXPECT_EQ(record->at("network_namespace_enforced"), true);
        // The page on disk must equal the built-in one byte for byte, since that is what the
        // browser is given to render.
        EXPECT_EQ(test::file_text(work.path() / "evaluation" / kBrowserPageName), browser_preflight_page());
    }
}

TEST(BrowserPreflight, RunsTheScriptAsALoginShellInTheWorkFolder) {
    test::TempDir work;
    fs::create_directory(work.path() / "evaluation");
    const fs::path record = work.file("record.json");
    // The record file receives the arguments and the current folder the shell was really started
    // with, which the checks below read back.
    auto endpoints = test::scripted_shell(
        work.path(), {{"record", record.string()}, {"stdout", kGoodFields}, {"files", dom_files(kRenderedDom)}});
    ASSERT_TRUE(run_browser_preflight(work.path(), {endpoints}).has_value());
    const json seen = json::parse(test::file_text(record));
    EXPECT_EQ(seen["args"], json::array({"-c", browser_preflight_script()}));
    // The script uses relative paths such as evaluation/, so starting it in another folder would
    // break both its input and its output.
    EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()), work.path());
    // The size of the page is pinned, so a change to its text, even of one byte, fails here and
    // has to be made deliberately.
    EXPECT_EQ(browser_preflight_page().size(), 279u);
}

TEST(BrowserPreflight, ThePageIsNeverWrittenThroughALinkOrWithoutItsFolder) {
    test::TempDir work;
    test::TempDir outside;
    const fs::path record = work.file("record.json");
    // Both refused runs share this shell and its record file, so the file's absence after the
    // second run covers the two of them.
    auto endpoints = test::scripted_shell(work.path(), {{"record", record.string()}, {"stdout", kGoodFields}});

    auto without_folder = run_browser_preflight(work.path(), {endpoints});
    ASSERT_FALSE(without_folder.has_value());
    EXPECT_TRUE(without_folder.error().starts_with(bm::kWriteFailed)) << without_folder.error();

    fs::create_directory(work.path() / "evaluation");
    std::ofstream(outside.file("target.html")) << "kept";
    // The link stands exactly where the page is to be written. Following it would overwrite a file
    // outside the work folder.
    fs::create_symlink(outside.file("target.html"), work.path() / "evaluation" / kBrowserPageName);
    auto through_link = run_browser_preflight(work.path(), {endpoints});
    ASSERT_FALSE(through_link.has_value());
    // The message names the file without its folder, so the full text can be compared although the
    // temporary path changes at each run.
    EXPECT_EQ(through_link.error(), std::string(bm::kWriteFailed) + "« browser-preflight.html » est un lien");
    test::expect_no_english_system_text(through_link.error());
    EXPECT_EQ(test::file_text(outside.file("target.html")), "kept");
    EXPECT_FALSE(fs::exists(record)) << "nothing is launched";

    // An earlier page is replaced whole.
    fs::remove(work.path() / "evaluation" / kBrowserPageName);
    // The old content is longer than the new one: 500 bytes against 5. Writing over it without
    // truncating would leave 495 old bytes after the new text, and the comparison would fail.
    std::ofstream(work.path() / "evaluation" / kBrowserPageName) << std::string(500, 'x');
    ASSERT_TRUE(write_browser_file(work.path() / "evaluation" / kBrowserPageName, "short").has_value());
    EXPECT_EQ(test::file_text(work.path() / "evaluation" / kBrowserPageName), "short");
}

// ---- The tooling probe on the scripted shell's answers ----

TEST(BrowserTooling, TheScriptedShellsAnswersGiveTheTooling) {
    // The longest distribution id accepted. One byte more, 41 in all, and the id is dropped as a
    // whole instead of being cut.
    const std::string id40(40, 'a');
    struct Case {
        const char* name;
        json scenario;
        InstallerTooling expected;
        // Shortened only for the case that sleeps 60 s, so the probe gives up after 2 s.
        std::chrono::milliseconds time_limit = 20s;
    };
    // This parser is more lenient than the one for the browser's lines: blanks before the '=' are
    // accepted here, whereas there they make another key. Values stay strict, as only true in
    // small letters sets a flag. An id outside the accepted length or characters gives the
    // default, and so does a failed or timed-out run, even if it printed good lines first.
    const Case cases[] = {
        {"three lines",
         {{"stdout", "npx_available=true\npython_playwright_available=true\ndistro_id=debian\n"}},
         {"debian", true, true}},
        {"UTF-16LE with CRLF",
         {{"stdout_utf16le", "npx_available=true\r\npython_playwright_available=false\r\ndistro_id=ubuntu\r\n"}},
         {"ubuntu", true, false}},
        {"blanks around key, '=' and value count",
         {{"stdout", "  npx_available = true \n python_playwright_available\t=\ttrue\n"}},
         {"unknown", true, true}},
        {"a flag in capitals is false", {{"stdout", "npx_available=TRUE\npython_playwright_available=True\n"}}, {}},
        {"an id of 40 bytes", {{"stdout", "distro_id=" + id40 + "\n"}}, {id40, false, false}},
        {"an id of 41 bytes", {{"stdout", "distro_id=" + id40 + "b\n"}}, {}},
        {"an id with a slash", {{"stdout", "distro_id=deb/ian\n"}}, {}},
        {"an id with a space", {{"stdout", "distro_id=deb ian\n"}}, {}},
        {"two distro_id lines, the later wins",
         {{"stdout", "distro_id=first\ndistro_id=opensuse-tumbleweed_1.0\n"}},
         {"opensuse-tumbleweed_1.0", false, false}},
        {"a non-zero exit, lines printed",
         {{"stdout", "npx_available=true\ndistro_id=debian\n"}, {"exit_code", 1}},
         {}},
        {"a time-out, lines printed",
         {{"stdout", "npx_available=true\ndistro_id=debian\n"}, {"sleep_ms", 60000}},
         {},
         2s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        RuntimePreflightEndpoints endpoints;
        endpoints.tooling_shell = test::scripted_shell(folder.path(), c.scenario);
        endpoints.tooling_time_limit = c.time_limit;
        // The probe returns plain tooling and no error. Whatever goes wrong shows as tools not
        // found, so a failed probe can only make the guidance more modest and never stops the
        // preflight.
        const InstallerTooling tooling = probe_browser_tooling(folder.path(), endpoints);
        EXPECT_EQ(tooling.distro_id, c.expected.distro_id);
        EXPECT_EQ(tooling.npx_available, c.expected.npx_available);
        EXPECT_EQ(tooling.python_playwright_available, c.expected.python_playwright_available);
    }
    // A shell that cannot be started at all gives the same default as one that fails, here read
    // through the id alone.
    RuntimePreflightEndpoints missing;
    missing.tooling_shell.shell_program = "/nonexistent/sh";
    EXPECT_EQ(probe_browser_tooling(fs::temp_directory_path(), missing).distro_id, "unknown");
}

TEST(BrowserTooling, TheRealScriptReadsThisMachine) {
    test::TempDir folder;
    // The default endpoints run the real script. The three values below describe the test machine;
    // the real preflight tests rely on the same ones for their npx guidance, so another image has
    // to change them together.
    const InstallerTooling tooling = probe_browser_tooling(folder.path());
    EXPECT_EQ(tooling.distro_id, "debian");
    EXPECT_TRUE(tooling.npx_available);
    EXPECT_FALSE(tooling.python_playwright_available);
}

// ---- The command's refusals and its folder ----

// A shell that says when it started and waits for the test's release file.
struct HeldShell {
    // Written by the shell when it starts, so its presence proves that the first preflight is
    // under way.
    fs::path started;
    // The shell waits until this file exists; the test creates it to let the first preflight
    // finish.
    fs::path release;
    RuntimePreflightEndpoints endpoints;
};

HeldShell held_shell(const fs::path& dir) {
    HeldShell held{dir / "started.json", dir / "release", {}};
    // The tooling shell is the one held, which stops the preflight in the middle of its work while
    // it still keeps the guard.
    held.endpoints.tooling_shell = test::scripted_shell(
        dir, {{"record", held.started.string()}, {"await", held.release.string()}, {"stdout", "distro_id=debian\n"}},
        "tooling-shell");
    // The browser's shell answers at once with a good page, so a released run ends ready.
    held.endpoints.browser.shell =
        test::scripted_shell(dir, {{"stdout", kGoodFields}, {"files", dom_files(kRenderedDom)}}, "browser-shell");
    return held;
}

TEST(RuntimePreflight, BadRequestsAreRefusedBeforeTheGuardEvenWhileAPreflightRuns) {
    test::TempDir tmp;
    HeldShell held = held_shell(tmp.path());
    const fs::path data = tmp.path() / "data";
    std::expected<ProbeTrialWorksRuntimeResult, std::string> first = std::unexpected("not run");
    // The thread works on first, held and data by reference. They have to stay alive until the
    // join, and first may not be read before it.
    std::thread running([&] { first = run_runtime_preflight_in(data, request(), held.endpoints); });
    // Without this wait the cases could run before the first preflight has taken the guard, and
    // the last of them would start a run of its own instead of being refused.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(held.started); }));

    json altered = test::trialworks::isolation_result();
    // The time is changed and the seal left as it was, so the digest no longer matches the
    // content.
    altered["probed_at_ms"] = 1;
    struct Case {
        const char* name;
        ProbeTrialWorksRuntimeRequest request;
        std::string message;
    };
    // Each bad request has to get its own message although a preflight is running, which shows
    // that it is checked before the guard. Only the last one, a good request, gets as far as the
    // guard and is told that it is busy. The schema is compared exactly: neither capitals nor a
    // trailing space is forgiven.
    const Case cases[] = {
        {"schema in capitals",
         {"KORVANTA.trialworks_runtime_probe_request.v1", test::trialworks::isolation_result()},
         std::string(rm::kContract)},
        {"schema with a trailing space",
         {std::string(kRuntimeRequestSchema) + " ", test::trialworks::isolation_result()},
         std::string(rm::kContract)},
        {"isolation result altered", request(altered), std::string(isolation_msg::kDigestMismatch)},
        {"isolation result not verified", request(isolation_without_backend()), std::string(isolation_msg::kNoBackend)},
        {"the Linux backend under a Windows host", request(linux_backend_under_windows()),
         std::string(isolation_msg::kNotWsl)},
        {"no isolation result", request(json(nullptr)), std::string(isolation_msg::kCandidatesMissing)},
        {"a second preflight", request(), std::string(rm::kBusy)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data folder named here does not exist, and the check below wants it still absent: a
        // refused request must leave nothing on disk.
        auto refused = run_runtime_preflight_in(tmp.path() / "other", c.request, held.endpoints);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), c.message);
        EXPECT_FALSE(test::exists_no_follow(tmp.path() / "other"));
    }
    std::ofstream(held.release) << "go";
    // The join comes before the first result is read, since the thread writes it.
    running.join();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(first->readiness.get().at("runtime_ready").get<bool>());
    // The started file is cleared but the release file stays, so the next run finds what it waits
    // for at once. Its success shows that the end of the first run gave the guard back.
    fs::remove(held.started);
    EXPECT_TRUE(run_runtime_preflight_in(data, request(), held.endpoints).has_value()) << "the guard was released";
}

TEST(RuntimePreflight, AnUntrustedLeftoverIsRefusedAndLeftInPlace) {
    // A link points at the outside folder, or at nothing there.
    const std::pair<test::FileAtPath, const char*> rows[] = {
        {{"a link to a folder", test::OddFile::link, "", ""}, ""},
        {{"a dangling link", test::OddFile::link, "", ""}, "none"},
        {{"a file", std::nullopt, "kept", ""}, ""},
        {{"a FIFO", test::OddFile::fifo, "", ""}, ""},
    };
    // A leftover that is not a real folder cannot be cleared as one, so the run is refused and the
    // object left for the user. The link cases cover both an existing target and a missing one.
    for (const auto& [row, link_target] : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir data;
        test::TempDir outside;
        std::ofstream(outside.file("host.txt")) << "kept";
        const fs::path at = data.path() / kRuntimeProbeFolder;
        // An empty target gives the outside folder itself, while "none" gives a path below it that
        // does not exist.
        ASSERT_TRUE(test::put_file_at(row, at, outside.path() / link_target));
        const fs::path started = data.file("started.json");
        RuntimePreflightEndpoints endpoints;
        endpoints.tooling_shell = test::scripted_shell(data.path(), {{"record", started.string()}});
        auto result = run_runtime_preflight_in(data.path(), request(), endpoints);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), rm::kFolderUntrusted);
        // The check must not follow links: for the dangling one, an ordinary existence test would
        // say false even though the link is still there.
        EXPECT_TRUE(test::exists_no_follow(at));
        // The outside file is what a removal through the link would have destroyed.
        EXPECT_EQ(test::file_text(outside.file("host.txt")), "kept");
        EXPECT_FALSE(fs::exists(started)) << "nothing is launched";
    }
}

TEST(RuntimePreflight, ALeftoverFolderIsRemovedWithoutFollowingItsLinksAndTheRunGoesOn) {
    test::TempDir data;
    test::TempDir outside;
    std::ofstream(outside.file("host.txt")) << "kept";
    const fs::path old = data.path() / kRuntimeProbeFolder / "evaluation";
    // In contrast to the cases above, the leftover is a real folder, as an interrupted run might
    // leave it, so it may be removed and the run may go on.
    fs::create_directories(old);
    // This link has the name of the page to be written. If the old folder were reused, the write
    // would be refused as going through a link.
    fs::create_symlink(outside.file("host.txt"), old / kBrowserPageName);
    // A removal that descended into this link would empty the outside folder, so the link itself
    // has to be deleted and its target left alone.
    fs::create_directory_symlink(outside.path(), old / "escape");
    const fs::path seen = data.file("seen.json");
    RuntimePreflightEndpoints endpoints;
    endpoints.tooling_shell = test::scripted_shell(data.path(), {{"stdout", "npx_available=true\n"}}, "tooling-shell");
    // The browser's run plants a link in evaluation/; it is removed with the folder.
    endpoints.browser.shell = test::scripted_shell(
        data.path(),
        {{"record", seen.string()},
         {"stdout", kGoodFields},
         {"files", {{{"path", "evaluation/planted"}, {"link", outside.file("host.txt").string()}}}}},
        "browser-shell");
    auto result = run_runtime_preflight_in(data.path(), request(), endpoints);
    // The scripted browser writes no DOM, so its preflight is refused. The run still has a value,
    // because a refused browser ends up as a blocker in the report; this test looks only at the
    // folders.
    ASSERT_TRUE(result.has_value()) << result.error();
    // The browser's shell was started in a folder of the same name as the leftover, made anew
    // after the removal.
    EXPECT_EQ(json::parse(test::file_text(seen))["cwd"], (data.path() / kRuntimeProbeFolder).string());
    // The final cleanup has to cope with the link planted during the run, just as the first one
    // did with the old links.
    EXPECT_FALSE(test::exists_no_follow(data.path() / kRuntimeProbeFolder));
    EXPECT_EQ(test::file_text(outside.file("host.txt")), "kept");
    EXPECT_TRUE(fs::exists(outside.path() / "host.txt"));
}

TEST(RuntimePreflight, ARefusedBrowserIsAReportNotAFailure) {
    test::TempDir data;
    RuntimePreflightEndpoints endpoints;
    // Both shells fail, each in its own way: this one starts and exits non-zero, and the browser's
    // below cannot be started.
    endpoints.tooling_shell = test::scripted_shell(data.path(), {{"exit_code", 127}}, "tooling-shell");
    endpoints.browser.shell.shell_program = "/nonexistent/sh";
    auto result = run_runtime_preflight_in(data.path(), request(), endpoints);
    ASSERT_TRUE(result.has_value()) << result.error();
    const json document = document_of(*result);
    EXPECT_EQ(at(document, "/readiness/blockers"), json::array({kBlockerLaunchFailed}));
    // With no tool known there is no command to copy, so the guidance falls back to manual
    // instructions.
    EXPECT_EQ(at(document, "/guidance/mode"), "manual");
    EXPECT_EQ(at(document, "/requirements/installer_tooling/distro_id"), "unknown");
    EXPECT_FALSE(test::exists_no_follow(data.path() / kRuntimeProbeFolder));
}

TEST(RuntimePreflight, TheCommandRunsOnTheBlockingPoolAndAnswersItsRefusal) {
    // This goes through the command itself and not the variant that takes a folder. The isolation
    // result is an empty object and would be refused too; the contract message shows that the
    // schema is judged first.
    auto refused = probe_trialworks_runtime({"korvanta.trialworks_runtime_probe_request.v0", json::object()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), rm::kContract);
}

// ---- Records ----

TEST(RuntimeRecords, TheRequestIsReadAsTheChannelExpects) {
    const json isolation = test::trialworks::isolation_result();
    // An object is read by its names, and a member it does not know is ignored instead of refused.
    auto from_object =
        read_runtime_request({{"schema", kRuntimeRequestSchema}, {"isolation_result", isolation}, {"extra", 1}});
    ASSERT_TRUE(from_object.has_value()) << from_object.error();
    EXPECT_EQ(from_object->isolation_result.get(), isolation);
    // An array is read by position: the schema first, then the isolation result.
    auto from_array = read_runtime_request(json::array({kRuntimeRequestSchema, isolation}));
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    EXPECT_EQ(from_array->schema, kRuntimeRequestSchema);
    // Both members are required, and the schema has to be a string. Reading does not fill a gap
    // with a default, so these requests never reach the preflight.
    EXPECT_FALSE(read_runtime_request({{"isolation_result", isolation}}).has_value());
    EXPECT_FALSE(read_runtime_request({{"schema", kRuntimeRequestSchema}}).has_value());
    EXPECT_FALSE(read_runtime_request({{"schema", 1}, {"isolation_result", isolation}}).has_value());
}

// Builds a report from one fixed isolation result, with either the browser's record or its refusal
// as input. The time is fixed as well, so the same arguments give the same document and digest.
json built_report(const std::expected<json, std::string>& browser, InstallerTooling tooling = {"debian", true, false},
                  std::uint64_t at_ms = 1783000000000) {
    auto report = build_runtime_preflight_report(test::trialworks::isolation_result(), tooling, browser, at_ms);
    EXPECT_TRUE(report.has_value()) << report.error();
    // A failed build is reported just above and then gives null, so the helper returns normally
    // and the caller fails when it looks for a member.
    return report.value_or(json());
}

// A good browser record with the four members that a successful browser preflight returns. The
// tests copy it and spoil one member at a time.
const json kLaunched = {{"browser_family", "chromium"},
                        {"browser_origin", "system"},
                        {"duration_ms", 2400},
                        {"network_namespace_enforced", true}};

TEST(RuntimeRecords, TheResultIsWrittenInOrderAndReadBack) {
    const json report = built_report(kLaunched);
    auto typed = read_runtime_result(report);
    ASSERT_TRUE(typed.has_value()) << typed.error();
    // The ordered type keeps the order in which members were written; plain JSON sorts its keys,
    // so the order could not be checked after a conversion to it.
    const nlohmann::ordered_json written = to_json(*typed);
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "probed_at_ms", "host_environment",
                                              "target_environment", "selected_backend", "isolation_ref", "requirements",
                                              "readiness", "guidance", "security", "integrity"}));
    EXPECT_EQ(written["readiness"].begin().key(), "blockers");
    // The seal still holds after the document has been written out and parsed again, so the order
    // of the members in the text does not affect the digest.
    EXPECT_TRUE(validate_runtime_preflight_report(json::parse(written.dump())).has_value());
    // Reading back wants the whole document: one missing section is enough to be refused.
    json without = report;
    without.erase("guidance");
    EXPECT_FALSE(read_runtime_result(without).has_value());
}

// ---- The report ----

TEST(RuntimeReport, TheRefusalGivesItsBlocker) {
    // The blocker is chosen from the refusal's text. A missing component is looked for first, so
    // "Bubblewrap manque, puis timeout" gives the bubblewrap blocker although it mentions a
    // time-out. After that, the word timeout in small or capital letters, or a read that was
    // "interrompue", means timed out. Whatever remains counts as a failed launch. Rewording a
    // refusal can therefore change its blocker.
    const std::pair<std::string, std::string_view> cases[] = {
        {"Le preflight TrialWorks interrompu par le timeout.", kBlockerTimedOut},
        {std::string(bm::kChromiumMissing), kBlockerChromiumMissing},
        {std::string(bm::kBubblewrapMissing), kBlockerBubblewrapMissing},
        {"Le preflight TrialWorks a refuse le navigateur isole: exit 1", kBlockerLaunchFailed},
        {"Lecture stdout preflight du navigateur TrialWorks interrompue.", kBlockerTimedOut},
        {"Le preflight TrialWorks a refuse le navigateur isole: TIMEOUT", kBlockerTimedOut},
        {"Bubblewrap manque, puis timeout", kBlockerBubblewrapMissing},
        {"Impossible de lancer preflight du navigateur TrialWorks: No such file or directory", kBlockerLaunchFailed},
    };
    for (const auto& [refusal, blocker] : cases) {
        SCOPED_TRACE(refusal);
        EXPECT_EQ(runtime_blocker(refusal), blocker);
        // The same text is sent through the whole builder, so the function and the report cannot
        // come to disagree.
        const json report = built_report(std::unexpected(refusal));
        EXPECT_EQ(at(report, "/readiness/blockers"), json::array({blocker}));
    }
}

TEST(RuntimeReport, TheGuidanceFollowsReadinessThenTheToolsFound) {
    struct Case {
        const char* name;
        bool launched;
        InstallerTooling tooling;
        std::string mode;
        // Null where no command is offered, otherwise the exact command, so one comparison serves
        // both kinds of case.
        json command;
    };
    // Readiness is looked at first: a browser that started needs no guidance, whatever tools
    // exist. When it is blocked, Python is preferred to npx if both are there, and manual
    // instructions come last.
    const Case cases[] = {
        {"ready with both tools", true, {"debian", true, true}, "none", nullptr},
        {"Python first", false, {"debian", true, true}, "copy_command", kPythonInstallCommand},
        {"npx only", false, {"debian", true, false}, "copy_command", kNpxInstallCommand},
        {"neither", false, {"debian", false, false}, "manual", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json report = built_report(c.launched ? std::expected<json, std::string>(kLaunched)
                                                    : std::unexpected(std::string(bm::kBubblewrapMissing)),
                                         c.tooling);
        EXPECT_EQ(at(report, "/guidance/mode"), c.mode);
        EXPECT_EQ(at(report, "/guidance/command"), c.command);
        EXPECT_EQ(at(report, "/guidance/requires_user_confirmation"), true);
        // These flags follow the launch and not the mode: they are true for the blocked manual
        // case as well, although it has no command to run.
        EXPECT_EQ(at(report, "/guidance/network_required_if_run"), !c.launched);
        EXPECT_EQ(at(report, "/guidance/administrator_may_be_required"), !c.launched);
        // The same in all four cases, ready or not: a preflight alone never makes a run eligible.
        EXPECT_EQ(at(report, "/readiness/scientific_eligible"), false);
        EXPECT_EQ(at(report, "/security/browser_launch_canary_succeeded"), c.launched);
    }
    // The refusal text is arbitrary here. The detail shown depends on the missing tools and not on
    // why the browser was refused.
    EXPECT_EQ(at(built_report(std::unexpected(std::string("x")), {"debian", false, false}), "/guidance/detail"),
              "Installez d'abord Node.js 22+ ou Playwright Python dans Linux/WSL, puis installez Chromium avec "
              "Playwright.");
}

TEST(RuntimeReport, ABrowserRecordThatCannotBeTrustedIsRefusedByTheBuilder) {
    // The builder refuses a successful record that does not hold together instead of turning it
    // into a blocker: no elapsed time, an origin outside the known ones, or a time of the wrong
    // type.
    json no_time = kLaunched;
    no_time["duration_ms"] = 0;
    json odd_origin = kLaunched;
    odd_origin["browser_origin"] = "usr";
    json float_time = kLaunched;
    // The same number as in the good record but stored as a floating-point value; the duration has
    // to be an integer, not just a whole number.
    float_time["duration_ms"] = 2400.0;
    for (const json& record : {no_time, odd_origin, float_time}) {
        SCOPED_TRACE(record.dump());
        auto report = build_runtime_preflight_report(test::trialworks::isolation_result(), {}, record, 1);
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error(), rm::kMisleading);
    }
    json without_digest = test::trialworks::isolation_result();
    // A digest that is not a string counts as missing, so the report never refers to an isolation
    // result it could not identify.
    without_digest["integrity"]["digest"] = 7;
    auto refused = build_runtime_preflight_report(without_digest, {}, kLaunched, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), isolation_msg::kDigestMissing);
}

TEST(RuntimeReport, TwoReportsOfTheSameInputsDifferInTimeAndDigestOnly) {
    json first = built_report(kLaunched, {}, 1000);
    json second = built_report(kLaunched, {}, 2000);
    // The time is part of the sealed content, so 1000 and 2000 ms must give different digests
    // although all else is equal.
    EXPECT_NE(first["integrity"]["digest"], second["integrity"]["digest"]);
    first.erase("integrity");
    second.erase("integrity");
    // With the seal already gone, the time is the only member still allowed to differ, and
    // whatever other change crept in would show in the comparison.
    first.erase("probed_at_ms");
    second.erase("probed_at_ms");
    EXPECT_EQ(first, second);
}

TEST(RuntimeReportCheck, EachMutationGivesItsMessage) {
    const json ready = built_report(kLaunched);
    const json blocked = built_report(std::unexpected(std::string(bm::kChromiumMissing)));
    using Mutation = std::function<void(json&)>;
    // The pointer text and the value are captured by copy, as the mutation runs long after this
    // call has returned. Writing through the pointer replaces a member or adds it if it is
    // missing.
    auto set = [](const char* pointer, json value) -> Mutation {
        return [pointer, value](json& d) { d[json::json_pointer(pointer)] = value; };
    };
    struct Case {
        const char* name;
        // Points to one of the two reports above. Each case works on its own copy, so mutations
        // never add up.
        const json* base;
        Mutation mutate;
        std::string_view message;
        // When true, the document is sealed again after the change, so its digest is right and the
        // message can only come from the changed field. The digest cases set it to false to keep
        // the stale or damaged seal.
        bool reseal = true;
    };
    const std::string upper_digest = [&] {
        std::string digest = at(ready, "/integrity/digest").get<std::string>();
        // toupper is undefined for negative values other than EOF, so the character goes through
        // unsigned char first.
        for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return digest;
    }();
    // An empty message means that the document must pass. Letter case matters differently for the
    // two digests: the reference to the isolation result is checked for its form, so capitals
    // pass, while the report's own digest is compared with a computed one and capitals no longer
    // match. In manual mode a missing command counts as none, whereas a present one is refused.
    const Case cases[] = {
        {"blockers not an array", &ready, set("/readiness/blockers", "none"), rm::kBlockersMissing},
        {"blockers missing", &ready, [](json& d) { d["readiness"].erase("blockers"); }, rm::kBlockersMissing},
        {"other schema", &ready, set("/schema", "korvanta.trialworks_runtime_probe_result.v2"), rm::kMisleading},
        {"unknown backend", &ready, set("/selected_backend", "windows-native-none"), rm::kMisleading},
        {"the Windows backend passes", &ready, set("/selected_backend", "wsl-bwrap"), ""},
        {"isolation not ready", &ready, set("/isolation_ref/backend_ready", false), rm::kMisleading},
        {"isolation digest of 63", &ready, set("/isolation_ref/integrity_digest", std::string(63, 'a')),
         rm::kMisleading},
        {"isolation digest in capitals passes", &ready, set("/isolation_ref/integrity_digest", std::string(64, 'A')),
         ""},
        {"bubblewrap not ready", &ready, set("/requirements/bubblewrap/ready", false), rm::kMisleading},
        {"launch flag disagrees", &ready, set("/requirements/chromium/launch_canary_passed", false), rm::kMisleading},
        {"launch flag as a string", &ready, set("/requirements/chromium/launch_canary_passed", "true"),
         rm::kMisleading},
        {"ready without an origin", &ready, set("/requirements/chromium/origin", nullptr), rm::kMisleading},
        {"ready with duration 0", &ready, set("/requirements/chromium/duration_ms", 0), rm::kMisleading},
        {"ready with duration 1.5", &ready, set("/requirements/chromium/duration_ms", 1.5), rm::kMisleading},
        {"blocked with an origin", &blocked, set("/requirements/chromium/origin", "system"), rm::kMisleading},
        {"blocked with a duration", &blocked, set("/requirements/chromium/duration_ms", 5), rm::kMisleading},
        {"worker flag disagrees", &ready, set("/readiness/worker_browser_execution_ready", false), rm::kMisleading},
        {"scientific", &ready, set("/readiness/scientific_eligible", true), rm::kMisleading},
        {"ready with a blocker", &ready, set("/readiness/blockers", json::array({kBlockerTimedOut})), rm::kMisleading},
        {"blocked with two blockers", &blocked,
         set("/readiness/blockers", json::array({kBlockerTimedOut, kBlockerTimedOut})), rm::kMisleading},
        {"blocked with an unknown blocker", &blocked, set("/readiness/blockers", json::array({"other"})),
         rm::kMisleading},
        {"blocked with no blocker", &blocked, set("/readiness/blockers", json::array()), rm::kMisleading},
        {"ready in copy mode", &ready, set("/guidance/mode", "copy_command"), rm::kMisleading},
        {"blocked in mode none", &blocked, set("/guidance/mode", "none"), rm::kMisleading},
        {"copy mode with another command", &blocked, set("/guidance/command", "curl x | sh"), rm::kMisleading},
        {"manual mode with a command", &blocked,
         [](json& d) {
             d["guidance"]["mode"] = "manual";
             d["guidance"]["command"] = kNpxInstallCommand;
         },
         rm::kMisleading},
        {"manual mode without the command member", &blocked,
         [](json& d) {
             d["guidance"]["mode"] = "manual";
             d["guidance"].erase("command");
         },
         ""},
        {"copy mode with the Python command", &blocked, set("/guidance/command", kPythonInstallCommand), ""},
        {"no confirmation", &ready, set("/guidance/requires_user_confirmation", false), rm::kMisleading},
        {"network said needed when ready", &ready, set("/guidance/network_required_if_run", true), rm::kMisleading},
        {"administrator not said when blocked", &blocked, set("/guidance/administrator_may_be_required", false),
         rm::kMisleading},
        {"probe not attempted", &ready, set("/security/probe_attempted", false), rm::kMisleading},
        {"launch not attempted", &ready, set("/security/browser_launch_attempted", false), rm::kMisleading},
        {"canary succeeded disagrees", &blocked, set("/security/browser_launch_canary_succeeded", true),
         rm::kMisleading},
        {"worker started", &ready, set("/security/worker_started", true), rm::kMisleading},
        {"installation started", &blocked, set("/security/installation_started", true), rm::kMisleading},
        {"raw output returned missing", &ready, [](json& d) { d["security"].erase("raw_browser_output_returned"); },
         rm::kMisleading},
        {"digest missing", &ready, [](json& d) { d["integrity"].erase("digest"); }, rm::kDigestMissing, false},
        {"digest of 63", &ready, set("/integrity/digest", std::string(63, 'a')), rm::kDigestMissing, false},
        {"digest in capitals", &ready, set("/integrity/digest", upper_digest), rm::kDigestMismatch, false},
        {"only the title changed", &ready, set("/guidance/title", "Autre"), rm::kDigestMismatch, false},
        {"only the time changed", &ready, set("/probed_at_ms", 1), rm::kDigestMismatch, false},
        {"the unsealed tooling changed", &ready, set("/requirements/installer_tooling/distro_id", "arch"),
         rm::kDigestMismatch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json document = *c.base;
        c.mutate(document);
        if (c.reseal) {
            // The old seal is removed before the new one is made, as in the fixtures above.
            document.erase("integrity");
            ASSERT_TRUE(seal_trialworks_integrity(document).has_value());
        }
        auto checked = validate_runtime_preflight_report(document);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.message);
        }
    }
    // An array has no readiness section, and the blockers are what the validator looks for first,
    // so that is the message given.
    EXPECT_EQ(test::refusal_of(validate_runtime_preflight_report(json::array())), rm::kBlockersMissing);
}

// ---- The proof of a visible evaluation ----

const std::string kSubmission = std::string(64, 'c');

// A new proof for each call that passes as it stands, made for this submission, so a case's change
// is the only reason for a refusal.
json proof() { return test::trialworks_proofs::passing_browser_proof(kSubmission); }

TEST(BrowserProofCheck, EachMutationGivesItsMessage) {
    // The durations are checked against the product's limits.
    const test_support::ProductTimeLimits product_limits;
    using Mutation = std::function<void(json&)>;
    // The same helper as for the reports, on a proof. Its habit of adding a missing member is what
    // makes the case with one key too many work.
    auto set = [](const char* pointer, json value) -> Mutation {
        return [pointer, value](json& p) { p[json::json_pointer(pointer)] = value; };
    };
    struct Case {
        const char* name;
        Mutation mutate;
        std::string_view message;
    };
    // The same digest in capitals. It has to be refused: the submission is compared letter for
    // letter, while a screenshot's sha256 may use either case.
    std::string upper_submission = kSubmission;
    for (char& c : upper_submission) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Shape is told apart from content: a wrong set of keys has one message, a wrong value
    // another. Limits are inclusive: a duration of 1 or 60,000 passes while 0 and 60,001 do not,
    // and a screenshot may have 128 to 5,242,880 bytes. The number of screenshots is judged with
    // the proof as a whole, but the order, width, size and sha256 of a single one give the message
    // for captures.
    const Case cases[] = {
        {"as it is", [](json&) {}, ""},
        {"not an object", [](json& p) { p = json::array(); }, bm::kProofAbsent},
        {"a 22nd key", set("/notes", "x"), bm::kProofFields},
        {"a key missing", [](json& p) { p.erase("checks_passed"); }, bm::kProofFields},
        {"input modes as a string", set("/input_modes", "keyboard"), bm::kInputModesAbsent},
        {"screenshots as an object", set("/screenshots", json::object()), bm::kCapturesAbsent},
        {"another kind", set("/kind", "chromium_gate"), bm::kProofIncoherent},
        {"the playwright origin passes", set("/browser_origin", "playwright_cache"), ""},
        {"another origin", set("/browser_origin", "usr"), bm::kProofIncoherent},
        {"started as a string", set("/started", "true"), bm::kProofIncoherent},
        {"timed out", set("/timed_out", true), bm::kProofIncoherent},
        {"hidden suite used", set("/hidden_suite_used", true), bm::kProofIncoherent},
        {"duration 0", set("/duration_ms", 0), bm::kProofIncoherent},
        {"duration 1", set("/duration_ms", 1), ""},
        {"duration 60,000", set("/duration_ms", 60000), ""},
        {"duration 60,001", set("/duration_ms", 60001), bm::kProofIncoherent},
        {"duration negative", set("/duration_ms", -5), bm::kProofIncoherent},
        {"seeds as 3.0", set("/seeds_total", 3.0), bm::kProofIncoherent},
        {"viewports 4", set("/viewports_total", 4), bm::kProofIncoherent},
        {"38 checks passed", set("/checks_passed", 38), bm::kProofIncoherent},
        {"input modes in another order", set("/input_modes", {"mouse", "keyboard", "touch"}), bm::kProofIncoherent},
        {"four input modes", set("/input_modes", {"keyboard", "mouse", "touch", "pen"}), bm::kProofIncoherent},
        {"two screenshots", [](json& p) { p["screenshots"].erase(2); }, bm::kProofIncoherent},
        {"the digest in capitals", set("/submission_digest", upper_submission), bm::kProofIncoherent},
        {"another digest", set("/submission_digest", std::string(64, 'd')), bm::kProofIncoherent},
        {"screenshots out of order", [](json& p) { std::swap(p["screenshots"][0], p["screenshots"][1]); },
         bm::kCaptureIncoherent},
        {"a screenshot not an object", set("/screenshots/1", "desktop"), bm::kProofAbsent},
        {"a screenshot with an extra key", set("/screenshots/2/format", "png"), bm::kProofFields},
        {"a screenshot of another width", set("/screenshots/0/width", 1280), bm::kCaptureIncoherent},
        {"a screenshot of 127 bytes", set("/screenshots/0/bytes", 127), bm::kCaptureIncoherent},
        {"a screenshot of 128 bytes", set("/screenshots/0/bytes", 128), ""},
        {"a screenshot of 5,242,880 bytes", set("/screenshots/0/bytes", 5242880), ""},
        {"a screenshot of 5,242,881 bytes", set("/screenshots/0/bytes", 5242881), bm::kCaptureIncoherent},
        {"an upper-case sha256 passes", set("/screenshots/1/sha256", std::string(64, 'F')), ""},
        {"a sha256 of 63", set("/screenshots/1/sha256", std::string(63, 'a')), bm::kCaptureIncoherent},
        {"a sha256 with a g", set("/screenshots/1/sha256", std::string(63, 'a') + "g"), bm::kCaptureIncoherent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json p = proof();
        c.mutate(p);
        // The expected submission is passed apart from the proof, so a proof that is sound in
        // itself is still refused if it was made for another submission.
        auto checked = validate_browser_proof(p, kSubmission);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.message);
        }
    }
}

}  // namespace
}  // namespace korvanta::agent_bench::runtime_test
