// The arena pilot command: the nineteen request checks on an empty data
// folder, then whole pilots with the fake Codex CLI on the login path and real
// bubblewrap and Chromium: the reference game sealed and accepted, hostile
// or failing runs refused, the slot shared by two requests; the runs root
// empty after every call.
#include "workstacks/workstack_arena.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "agent_bench/busy_machine.hpp"
#include "agent_bench/stand_in_shells.hpp"
#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_runner.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/sandbox.hpp"
#include "support/expect_answer.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_batch.hpp"
#include "support/trialworks_submission.hpp"
#include "support/workstack_arena_receipt.hpp"

namespace korvanta::workstacks {
namespace workstack_arena_test {
namespace {

namespace fs = std::filesystem;
namespace tw = test::trialworks;
namespace m = arena_msg;
using nlohmann::json;

// Chromium inside bubblewrap gets a busy machine's time.
const bool kBusyMachineFloorSet =
    (core::set_sandbox_step_time_floor(agent_bench::test_support::kBusyMachineFloor), true);

// The default request, the routed_codex lookup and the padded-id check share this id, so the
// routed candidate, the consent and the expected answer name the same tool.
const std::string kCandidate = test::arena::kCandidateId;

// The request's documents, each passing its own check.
struct Documents {
    // Members are built in the order they are declared, and routing is made from workstack, so
    // workstack must stay above it.
    json workstack = tw::workstack();
    json routing = tw::router_result(workstack);
    json compile = tw::compile_result();
    json pilot = test::arena::reference_pilot();
    json isolation = tw::isolation_result();
    std::string candidate_id = kCandidate;
    json consent = test::arena::consent();
    // The accepted request reads these 180 seconds back as its time budget; row 16 of the table
    // passes 200 and gets the duration message.
    json budget = test::arena::budget(180);
    std::string schema = std::string(kArenaRunRequestSchema);

    // Takes the members as they stand at the call, so a test changes them first. The values are
    // given by position: a new request field must be put at its own place here.
    RunWorkstackArenaCodexPilotRequest request() const {
        return {schema, workstack, routing, compile, pilot, isolation, candidate_id, consent, budget};
    }
    // Finds the entry by id, not by position. The pointer leads into routing, so it has to be
    // fetched again once rebind_routing has put a new value there.
    json* routed_codex() {
        for (json& c : routing["candidates"]) {
            if (c["id"] == kCandidate) return &c;
        }
        return nullptr;
    }
    // Same lookup in the experiment's stacks, by key. It points into compile, so an edit through
    // it leaves the seals out of date until reseal_compile runs.
    json* codex_solo() {
        for (json& s : compile["experiment"]["candidate_stacks"]) {
            if (s["key"] == "codex-solo") return &s;
        }
        return nullptr;
    }
    // The routing sealed again and the compile result bound to it.
    void rebind_routing() {
        // The order matters: the routing gets its new digest first, the experiment then copies it
        // as its reference, and the compile result is sealed last because that reference is part
        // of it.
        routing = tw::sealed(routing);
        compile["experiment"]["capability_routing_ref"]["integrity_digest"] = routing["integrity"]["digest"];
        reseal_compile();
    }
    void reseal_compile() {
        // Inner seal before outer: the experiment lies inside the compile result, so its integrity
        // block has to be final when the whole is digested. A failed ASSERT leaves only this
        // helper; the calling test goes on with the failure recorded.
        ASSERT_TRUE(agent_bench::seal_trialworks_integrity(compile["experiment"]).has_value());
        ASSERT_TRUE(agent_bench::seal_trialworks_integrity(compile).has_value());
    }
};

// The application data folder pointed at a fresh folder for the test.
class DataFolder {
public:
    // dir_ is already built when this body runs, although it is declared last. The "data" folder
    // itself is only named here, not created, which lets the request test check that refusals
    // leave it absent.
    DataFolder() { core::set_app_data_dir_override(path()); }
    // The body runs before dir_ is destroyed, so the override is lifted before the folder it
    // points into goes.
    ~DataFolder() { core::set_app_data_dir_override(std::nullopt); }
    fs::path path() const { return dir_.path() / "data"; }
    // Gives the names and not a count, so a caller can tell what stayed. A root that was never
    // created counts as empty; without the exists check the iterator would throw on it.
    std::vector<std::string> runs_left() const {
        std::vector<std::string> names;
        const fs::path root = path() / kArenaRunsFolderName;
        if (!fs::exists(root)) return names;
        for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
        return names;
    }
    // The parent of the data folder, for what a pilot must not find among its own data: tools,
    // home, pages and link targets.
    fs::path tmp() const { return dir_.path(); }

private:
    test::TempDir dir_{"kvh-arena-pilot"};
};

// Each row breaks one thing in a valid request, so the message tells which check answered. The
// numbers in the names follow the order of the checks; where a later check could refuse the same
// change, the row also shows which comes first.
TEST(ArenaRequest, EachCheckAnswersItsMessageBeforeAnyFileOrSlot) {
    // The constant exists for its side effect, the longer step time set before the tests start;
    // reading it here keeps it in use.
    ASSERT_TRUE(kBusyMachineFloorSet);
    {
        // The unchanged documents must pass first, otherwise a refusal further down could come
        // from the fixtures and not from the row's change.
        auto checked = check_arena_run_request(Documents{}.request());
        ASSERT_TRUE(checked.has_value()) << checked.error();
        EXPECT_EQ(checked->candidate.id, kCandidate);
        EXPECT_EQ(checked->candidate.environment, "linux_native");
        EXPECT_EQ(checked->time_budget, std::chrono::seconds(180));
        EXPECT_EQ(checked->backend, core::kSandboxPlatform.backend_id);
    }
    struct Case {
        const char* name;
        std::function<void(Documents&)> change;
        std::string message;  // empty: the validator's own message
        // Computed from the changed documents, so the row expects whatever the validator itself
        // says and the text is not copied here.
        std::function<std::string(const Documents&)> own = {};
    };
    // Rows that edit a routed candidate call rebind_routing, so that the earlier checks of the
    // routing and the compile result still pass and the row's own check is the one to answer.
    const std::vector<Case> cases = {
        {"1 schema", [](Documents& d) { d.schema += "x"; }, std::string(m::kContract)},
        {"2 workstack", [](Documents& d) { d.workstack["execution_enabled"] = true; }, "",
         [](const Documents& d) { return test::refusal_of(validate_workstack_document(d.workstack)); }},
        {"3 routing", [](Documents& d) { d.routing["dry_run"] = false; }, "",
         [](const Documents& d) { return test::refusal_of(agent_bench::validate_router_result(d.routing)); }},
        {"4 workstack not ready",
         [](Documents& d) {
             // The routing is made anew from the workstack that is not ready, so the two still
             // belong together and readiness is what is left to refuse.
             d.workstack = tw::workstack(false);
             d.routing = tw::router_result(d.workstack);
         },
         std::string(m::kNotAPair)},
        {"4 routing partial",
         [](Documents& d) { d.routing = tw::router_result(d.workstack, tw::default_candidates(), "proposal_partial"); },
         std::string(m::kNotAPair)},
        {"5 other benchmark", [](Documents& d) { d.compile["experiment"]["benchmark"]["id"] = "other-v1"; },
         std::string(m::kProofsDisagree)},
        {"6 not a Codex id", [](Documents& d) { d.candidate_id = "claude-code:linux_native"; },
         std::string(m::kBadCandidateId)},
        {"7 compile result", [](Documents& d) { d.compile["prepare_only"] = false; }, "",
         [](const Documents& d) {
             return test::refusal_of(agent_bench::validate_trialworks_compile_result(d.compile));
         }},
        {"8 not routed", [](Documents& d) { d.candidate_id = "codex-cli:wsl_default"; }, std::string(m::kNotRouted)},
        {"9 environment",
         [](Documents& d) {
             (*d.routed_codex())["environment"] = "macos_native";
             d.rebind_routing();
         },
         std::string(m::kEnvironment)},
        {"10 capabilities",
         [](Documents& d) {
             (*d.routed_codex())["capabilities"] = "code";
             // Capabilities held as a string answer that there are none, even though the text
             // names one; an array that merely lacks an entry, as in the next row, answers that
             // the tool is not the Codex CLI.
             d.rebind_routing();
         },
         std::string(m::kNoCapabilities)},
        {"11 without tests",
         [](Documents& d) {
             (*d.routed_codex())["capabilities"] = json::array({"code", "repository_edit", "review"});
             d.rebind_routing();
         },
         std::string(m::kNotCodexCli)},
        {"11 other provider",
         [](Documents& d) {
             (*d.routed_codex())["provider"] = "other";
             d.rebind_routing();
         },
         std::string(m::kNotCodexCli)},
        {"12 no Codex Solo",
         [](Documents& d) { d.compile = tw::compile_result(std::vector<std::string>{"claude-solo"}); },
         std::string(m::kNoCodexSolo)},
        {"13 another worker",
         [](Documents& d) {
             // Only the worker's binding moves to another id; the other roles keep theirs, so this
             // one mismatch is enough. The routing is untouched, hence reseal_compile alone.
             for (json& b : (*d.codex_solo())["bindings"]) {
                 if (b["role"] == "worker") b["candidate"]["candidate_id"] = "codex-cli:other";
             }
             d.reseal_compile();
         },
         std::string(m::kCodexSoloMismatch)},
        {"15 consent of another id", [](Documents& d) { d.consent = test::arena::consent("codex-cli:other"); },
         std::string(m::kConsentDenied)},
        {"16 budget", [](Documents& d) { d.budget = test::arena::budget(200); }, std::string(m::kDuration)},
        {"17 reference pilot", [](Documents& d) { d.pilot["pilot_id"] = "twp-x"; }, "",
         [](const Documents& d) { return test::refusal_of(agent_bench::validate_reference_pilot_result(d.pilot)); }},
        {"18 isolation", [](Documents& d) { d.isolation = json(nullptr); }, "",
         [](const Documents& d) { return test::refusal_of(agent_bench::require_wsl_bwrap_backend(d.isolation)); }},
        {"19 backends differ", [](Documents& d) { d.isolation = tw::isolation_result(core::kWindowsSandbox); },
         std::string(m::kBackendsDiffer)},
    };
    // Kept for the whole loop, so the check after it covers the refusals of all rows together.
    const DataFolder data;
    for (const Case& c : cases) {
        // Fresh documents for each row; changes must not add up.
        Documents d;
        c.change(d);
        // Worked out after the change, because a row's own validator has to see the broken
        // document.
        const std::string expected = c.own ? c.own(d) : c.message;
        // A row without an expected text would prove nothing, so it stops the test.
        ASSERT_FALSE(expected.empty()) << c.name;
        auto answer = run_workstack_arena_pilot(d.request());
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), expected) << c.name;
        // A refusal at this stage must leave the slot free, or the next real request would be told
        // that a pilot is running.
        EXPECT_FALSE(arena_slot().load()) << c.name;
    }
    EXPECT_FALSE(fs::exists(data.path())) << "nothing is created before the slot";

    // A padded id is checked trimmed; its consent names the trimmed id.
    Documents padded;
    // Space and tab before, the em space U+2003 after: the trim has to know Unicode white space
    // and not only the ASCII kind.
    padded.candidate_id = " \t" + kCandidate + "\u2003";
    auto checked = check_arena_run_request(padded.request());
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->candidate.id, kCandidate);
    // A long label is cut; no label gives the default one.
    Documents labels;
    (*labels.routed_codex())["label"] = std::string(200, 'L');
    // The label is 200 letters long; the check below finds its first 120.
    labels.rebind_routing();
    checked = check_arena_run_request(labels.request());
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->candidate.label, std::string(120, 'L'));
    // A tool whose version went unheard runs nothing to seal.
    Documents unheard;
    unheard.routed_codex()->erase("version");
    unheard.rebind_routing();
    auto unheard_checked = check_arena_run_request(unheard.request());
    ASSERT_FALSE(unheard_checked.has_value());
    EXPECT_EQ(unheard_checked.error(), m::kVersionUnknown);
    // The same documents again, now with no label at all, so the default name is used.
    labels.routed_codex()->erase("label");
    labels.rebind_routing();
    EXPECT_EQ(check_arena_run_request(labels.request())->candidate.label, "Codex CLI");
}

// ---- Whole pilots ----

// A prepared batch and its reference pilot in the data folder, the fake
// Codex first on the login shell's path (HOME's .profile) and the
// reference game for it to write.
class ArenaBed : public DataFolder {
public:
    // The steps build on each other: the batch is prepared from the compile result, the reference
    // pilot runs on that batch, and its result replaces the fixture's, so the request refers to a
    // batch that is really in the data folder. A constructor cannot use ASSERT, which is why
    // failures are only recorded here and each test asks for the pilot's integrity block before
    // going on.
    ArenaBed() {
        auto prepared = tw::prepare_batch(path(), tw::prepare_request(docs.compile));
        EXPECT_TRUE(prepared.has_value()) << prepared.error();
        agent_bench::RunTrialWorksReferencePilotRequest request{
            std::string(agent_bench::kPilotRequestSchema), core::JsonValue(docs.isolation),
            core::JsonValue(json{{"confirmed", true},
                                 {"scope", agent_bench::kPilotConsentScope},
                                 {"network_access", false},
                                 {"paid_api_allowed", false},
                                 {"candidate_cli_allowed", false}})};
        auto ran = agent_bench::run_reference_pilot_in(path(), request);
        EXPECT_TRUE(ran.has_value()) << ran.error();
        // Goes through text to turn the runner's result into the plain json type the request
        // holds. If the run failed, the fixture's pilot stays in place.
        if (ran) docs.pilot = json::parse(agent_bench::to_json(*ran).dump());

        fs::create_directories(tools());
        // A link and not a copy: the program stays in the source tree, while its scenario and log
        // are kept beside the link, in this test's own folder.
        fs::create_symlink(fs::path(KVH_SOURCE_DIR) / "tests/doubles/bin/codex", tools() / "codex");
        fs::create_directories(home());
        // A login shell reads this file from HOME, so putting the tools folder first here and
        // pointing HOME at it is what makes the fake win over a Codex installed on the machine.
        std::ofstream(home() / ".profile") << "export PATH='" << tools().string() << "':\"$PATH\"\n";
        ::setenv("HOME", home().c_str(), 1);

        fs::create_directories(pages());
        const auto s = test::trialworks_submission::reference();
        // The page is the reference one with its status attribute changed to "candidate"; styles
        // and script are taken as they are. Each stream is a temporary and closes at the end of
        // its statement, so the files are complete before a run.
        std::ofstream(pages() / "index.html") << test::trialworks_submission::patched(
            s.index_html, "data-status=\"reference\"", "data-status=\"candidate\"");
        std::ofstream(pages() / "styles.css") << s.styles_css;
        std::ofstream(pages() / "game.js") << s.game_js;
    }
    // Replaces the steps of the run before; one step a line, in the order given.
    void scenario(const std::vector<std::string>& steps) const {
        std::ofstream out(tools() / "codex-scenario", std::ios::trunc);
        for (const std::string& step : steps) out << step << '\n';
    }
    // The log grows over the runs of one bed, so the result covers them all. The prefix ends with
    // a space, so a longer word that starts the same is not taken: "sha256 ab12" gives "ab12".
    std::vector<std::string> logged(std::string_view kind) const {
        std::vector<std::string> values;
        std::istringstream lines(test::file_text(tools() / "codex-log"));
        const std::string prefix = std::string(kind) + " ";
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix)) values.push_back(line.substr(prefix.size()));
        }
        return values;
    }
    // Builds the request at the call from docs; with no endpoints given the pilot runs with its
    // defaults.
    std::expected<json, std::string> run(const ArenaPilotEndpoints& endpoints = {}) const {
        return run_workstack_arena_pilot(docs.request(), endpoints);
    }
    fs::path tools() const { return tmp() / "tools"; }
    fs::path home() const { return tmp() / "home"; }
    fs::path pages() const { return tmp() / "pages"; }
    std::string write_pages() const { return "pages " + pages().string(); }

    Documents docs;

private:
    // A member, so it is built before the constructor's body changes HOME and still sees the
    // earlier value.
    test::SavedEnv saved_home_{"HOME"};
};

// Link targets outside the data folder: a file and a folder with a file.
struct LinkTargets {
    explicit LinkTargets(const fs::path& base) : file(base / "target-file"), folder(base / "target-folder") {
        std::ofstream(file) << "keep";
        fs::create_directories(folder);
        std::ofstream(folder / "inside") << "keep";
    }
    // Compares contents, not mere presence: a cleanup that followed a link could empty the file or
    // delete what lies in the folder.
    bool intact() const { return test::file_text(file) == "keep" && test::file_text(folder / "inside") == "keep"; }
    fs::path file;
    fs::path folder;
};

// One accepted run, looked at from three sides: the document and its seal, what was sent to the
// tool, and what is left on disk or let out in the text.
TEST(ArenaPilotReal, TheReferenceGameIsSealedCheckedAndLeavesNothing) {
    ArenaBed bed;
    ASSERT_TRUE(bed.docs.pilot.contains("integrity"));
    const LinkTargets targets(bed.tmp());
    // Links beside the workspace, in the run folder, are removed as links.
    bed.scenario({bed.write_pages(), "err-text KVH-FAKE-MARKER", "link ../planted-file " + targets.file.string(),
                  "link ../planted-folder " + targets.folder.string()});
    auto document = bed.run();
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_TRUE(validate_workstack_arena_run_result(*document).has_value());
    EXPECT_TRUE(bed.runs_left().empty());
    EXPECT_TRUE(targets.intact());
    EXPECT_FALSE(arena_slot().load());

    const json& d = *document;
    json unsealed = d;
    // The digest is taken over the document without its integrity block, so the block is removed
    // from a copy and the digest worked out again.
    unsealed.erase("integrity");
    EXPECT_EQ(d["integrity"]["digest"], core::canonical_json_digest(unsealed));
    EXPECT_TRUE(std::regex_match(d["run_id"].get<std::string>(), std::regex("wsa-[0-9a-f]{24}")));
    EXPECT_EQ(d["host_environment"], core::kSandboxPlatform.host_environment);
    EXPECT_EQ(d["selected_backend"], core::kSandboxPlatform.backend_id);
    EXPECT_EQ(d["candidate"]["id"], kCandidate);
    EXPECT_EQ(d["candidate"]["environment"], "linux_native");
    EXPECT_EQ(d["consent"], bed.docs.consent);
    EXPECT_EQ(d["batch_ref"]["batch_id"], bed.docs.pilot["batch_ref"]["batch_id"]);
    // The seed as the batch's manifest holds it.
    auto manifest_seed = [&]() -> std::string {
        // Looks through the data folder for the batch's manifest. Parsing does not throw here:
        // text that is not JSON gives a discarded value, which contains no "runs" and is passed
        // over.
        for (const auto& entry : fs::recursive_directory_iterator(bed.path())) {
            if (entry.path().filename() != "manifest.json") continue;
            const json manifest = json::parse(test::file_text(entry.path()), nullptr, false);
            if (!manifest.contains("runs")) continue;
            for (const json& r : manifest["runs"]) {
                if (r.value("stack_key", "") == "codex-solo")
                    return std::to_string(r["public_seed"].get<std::uint64_t>());
            }
        }
        return "";
    }();
    ASSERT_FALSE(manifest_seed.empty());
    // The seed is hashed as decimal text: a seed of 42 would be hashed as the two characters "42".
    // The document carries the hash, not the number.
    EXPECT_EQ(d["batch_ref"]["public_seed_sha256"], core::sha256_hex(manifest_seed));
    const auto sent = bed.logged("sha256");
    // One entry means that the tool was started once for the whole pilot.
    ASSERT_EQ(sent.size(), 1u);
    // The prompt is written out in full, so a change of a single character in it fails here. A
    // newline separates the ten lines and none follows the last.
    const std::string ten_lines =
        "You are the Codex CLI worker for the public Korvanta TrialWorks Dezize Dara v1 pilot.\n"
        "Read .korvanta-run-contract.json, index.html, styles.css and game.js in the current disposable "
        "workspace.\n"
        "Implement the complete public task and every visible check described by the run contract.\n"
        "Modify only index.html, styles.css and game.js.\n"
        "Do not modify .korvanta-run-contract.json and do not create any file or directory.\n"
        "Use no external dependency, remote URL, network call, iframe, form or embedded object.\n"
        "Keep deterministic behavior for every supplied seed and support keyboard, mouse and touch.\n"
        "Do not inspect environment variables or files outside the current workspace.\n"
        "Do not access another repository or publish, merge, commit, install or download anything.\n"
        "Finish the implementation in the workspace, perform only local checks, then stop.";
    EXPECT_EQ(sent[0], core::sha256_hex(ten_lines));
    EXPECT_EQ(d["execution"]["prompt_sha256"], sent[0]);

    // The result must not tell where the run took place, what the prompt said or what the tool
    // printed; the marker is the text the scenario sent to the error output.
    const std::string text = d.dump();
    EXPECT_EQ(text.find(bed.path().string()), std::string::npos);
    EXPECT_EQ(text.find(bed.tmp().string()), std::string::npos);
    EXPECT_EQ(text.find("You are the Codex CLI worker"), std::string::npos);
    EXPECT_EQ(text.find("KVH-FAKE-MARKER"), std::string::npos);
}

// The rows share one bed and run one after another, so a folder or slot left behind by one row
// would show at once.
TEST(ArenaPilotReal, FailingRunsAnswerTheirMessageAndLeaveNothing) {
    ArenaBed bed;
    ASSERT_TRUE(bed.docs.pilot.contains("integrity"));
    const LinkTargets targets(bed.tmp());
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string message;
        // These flags choose the endpoints for a row; without one the defaults apply and the
        // scenario alone causes the failure.
        bool short_budget = false;
        bool gate_over_the_process_bound = false;
        bool gate_that_never_ran = false;
    };
    const std::string pages = bed.write_pages();
    // Most rows write good pages first, so the refusal comes from the step after them. The two
    // "exit 1" rows differ only in the printed text: "Authorization required" is answered as a
    // refused sign-in, "logged in" as an ordinary failure, and both quote the tool's last lines.
    const std::vector<Case> cases = {
        {"over the output budget", {pages, "flood 600000"}, std::string(m::kOutputBudget)},
        {"over the time budget", {pages, "sleep 600"}, std::string(m::kTimeBudget), true},
        {"sign-in refused", {"err-text Authorization required", "exit 1"},
         std::string(m::kSignInRefused) + " Dernières lignes de l'outil : « Authorization required »."},
        {"other failure", {"err-text logged in", "exit 1"},
         std::string(m::kRunFailed) + " Dernières lignes de l'outil : « logged in »."},
        {"contract changed by one space", {pages, "contract-space"}, std::string(m::kContractChanged)},
        {"a fifth file", {pages, "file notes.txt"}, "Topologie ou taille de soumission candidate invalide."},
        {"fetch with a space", {pages, "fetch"}, std::string(m::kStaticRefused)},
        {"a static gate over the process bound", {pages},
         "L'evaluateur statique Vodavarur Arena interrompu par la limite de processus.", false, true},
        // AppArmor's refusal behind an allowed namespace: the kernel's.
        {"a static gate that never ran its script", {pages},
         core::sandbox_not_started_message("L'evaluateur statique Vodavarur Arena", core::kSandboxNamespacesRefused),
         false, false, true},
        {"links in the workspace",
         {pages, "link planted-file " + targets.file.string(), "link planted-folder " + targets.folder.string()},
         "La soumission candidate contient une entree non autorisee."},
    };
    for (const Case& c : cases) {
        bed.scenario(c.steps);
        ArenaPilotEndpoints endpoints;
        if (c.short_budget) {
            // One second of budget against a scenario that sleeps 600, with no grace after the
            // deadline, so the row ends quickly.
            endpoints.pilot.codex_budget = std::chrono::seconds(1);
            endpoints.pilot.codex.deadline_grace = std::chrono::milliseconds(0);
        }
        if (c.gate_over_the_process_bound) {
            // Only the static gate gets this shell; the tool's own run before it stays normal, so
            // the message has to name the evaluator.
            endpoints.pilot.static_gate.shell =
                agent_bench::test_support::bwrap_starting_600_shell(bed.tmp(), "gate-shell");
        }
        if (c.gate_that_never_ran) {
            // The shell prints a namespace refusal and fails, so the script behind it never runs;
            // the answer must say that the sandbox did not start and not blame the game.
            endpoints.pilot.static_gate.shell = agent_bench::test_support::bwrap_failing_shell(
                bed.tmp(), "failing-gate-shell", "bwrap: setting up uid map: Permission denied", 2);
        }
        auto answer = bed.run(endpoints);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), c.message) << c.name;
        EXPECT_TRUE(bed.runs_left().empty()) << c.name;
        EXPECT_FALSE(arena_slot().load()) << c.name;
    }
    EXPECT_TRUE(targets.intact());
}

// A second request while the first holds the slot is refused; once the
// first ends a new one runs; an exception frees the slot and the folder.
TEST(ArenaPilotReal, OnePilotAtATime) {
    ArenaBed bed;
    ASSERT_TRUE(bed.docs.pilot.contains("integrity"));
    // The tool exits with 3, so the pilot fails soon; the hook before cleanup is reached on this
    // path too.
    bed.scenario({"exit 3"});
    std::string second;
    ArenaPilotEndpoints endpoints;
    // Called while the first pilot still holds the slot. The second runs on its own thread and
    // get() waits for it, so `second` is written before the first goes on. The slot therefore has
    // to refuse and not wait: a waiting second request would block both for good.
    endpoints.before_cleanup = [&](const fs::path&) {
        auto other = std::async(std::launch::async, [&] { return bed.run(); });
        auto answer = other.get();
        second = answer ? "accepted" : answer.error();
    };
    EXPECT_EQ(test::refusal_of(bed.run(endpoints)), m::kRunFailed);
    EXPECT_EQ(second, m::kBusy);
    EXPECT_EQ(test::refusal_of(bed.run()), m::kRunFailed);
    // Two entries for three requests: the refused one never reached the tool.
    EXPECT_EQ(bed.logged("sha256").size(), 2u);

    // Throwing just before cleanup is the hard case: the run folder exists and the slot is held.
    // The exception must still reach the caller, with both released on the way.
    endpoints.before_cleanup = [](const fs::path&) { throw std::runtime_error("stop"); };
    EXPECT_THROW((void)bed.run(endpoints), std::runtime_error);
    EXPECT_FALSE(arena_slot().load());
    EXPECT_TRUE(bed.runs_left().empty());
}

}  // namespace
}  // namespace workstack_arena_test
}  // namespace korvanta::workstacks
