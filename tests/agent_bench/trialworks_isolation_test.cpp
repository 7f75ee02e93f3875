/*
 * Checks the probe that decides whether bubblewrap can isolate work on this host, and the record
 * and document it answers with. One test runs the real sandbox, while others put a scripted shell
 * in its place that prints chosen lines, writes chosen files and ends with a chosen status, so
 * that a given failure can be met on demand. The document checks need no shell: they build a ready
 * or a refused document, seal it, change it and compare the message. Sealing has to come after
 * building, because the digest covers the rest of the document. Several tests also expect the
 * probe's own folder to be gone from the data folder afterwards.
 */
#include "agent_bench/trialworks_isolation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_bench/trialworks.hpp"
#include "support/expect_answer.hpp"
#include "support/scripted_shell.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench::isolation_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace m = isolation_msg;

// Read with at(), so a flag missing from a candidate throws and fails the test instead of passing
// for false. The last name stands apart from the other six: it stays true when the canary stops
// early, because the host's file was then not changed.
constexpr std::array<const char*, 7> kProbedFlags = {"user_namespace",  "mount_namespace",  "network_namespace",
                                                     "pid_namespace",   "workspace_write",  "host_root_hidden",
                                                     "host_sentinel_unchanged"};

// An absent preference still has the bubblewrap candidate probed, as true does. With false the
// result holds the native candidate alone.
ProbeTrialWorksIsolationRequest request(std::optional<bool> prefer_wsl = std::nullopt) {
    return {std::string(kIsolationRequestSchema), prefer_wsl};
}

// Goes through the written text, so the validators judge what a reader of the output would parse
// and not the record in memory.
json document_of(const ProbeTrialWorksIsolationResult& result) { return json::parse(to_json(result).dump()); }

// ---- Real bubblewrap ----

TEST(IsolationProbe, RealBubblewrapPassesAndTheFolderIsRemoved) {
    test::TempDir data;
    auto result = probe_isolation_in(data.path(), request());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->host_environment, "linux");
    ASSERT_EQ(result->selected_backend, std::optional<std::string>("linux-bwrap-native"));
    // Index 0 is the native placeholder and index 1 the candidate that was really probed. The
    // assertion has to stop the test here, since the lines below index both.
    ASSERT_EQ(result->candidates.size(), 2u);
    EXPECT_EQ(result->candidates[0].id, kNativeCandidateId);
    const IsolationCandidate& probed = result->candidates[1];
    EXPECT_EQ(probed.id, "linux-bwrap-native");
    EXPECT_TRUE(probed.installed && probed.probe_executed && probed.canary_passed);
    EXPECT_FALSE(probed.timed_out);
    EXPECT_EQ(probed.reason_code, std::nullopt);
    EXPECT_TRUE(probed.version.value_or("").starts_with("bubblewrap ")) << probed.version.value_or("");
    for (const char* flag : kProbedFlags) EXPECT_TRUE(probed.capabilities.get().at(flag).get<bool>()) << flag;

    const json document = document_of(*result);
    EXPECT_TRUE(validate_isolation_probe_result(document).has_value());
    EXPECT_EQ(require_wsl_bwrap_backend(document).value_or(""), "linux-bwrap-native");
    // Looks at the entry itself, so even a dangling link left under that name would fail the test.
    EXPECT_FALSE(test::exists_no_follow(data.path() / kIsolationProbeFolder));
}

// ---- The scripted shell's answers ----

const std::string kGoodLines =
    "backend_version=bubblewrap 0.8.0\n"
    "host_user=user:[1]\nhost_mnt=mnt:[2]\nhost_net=net:[3]\nhost_pid=pid:[4]\n"
    "marker=trialworks-isolation-ok\n"
    "inside_user=user:[11]\ninside_mnt=mnt:[12]\ninside_net=net:[13]\ninside_pid=pid:[14]\n"
    "host_root_hidden=true\n";
// The path is relative to the shell's working directory, which is the probe's workspace. That is
// why the rows below reach the host sentinel, one level up, as "../host-sentinel.txt".
const json kCanaryWritten = {{"path", "canary-output.txt"}, {"text", "trialworks-isolation-ok"}};

// Takes out the first occurrence, and the caller passes the line with its line feed so that no
// blank line stays behind. The line must be in the text: otherwise find gives npos and erase
// throws std::out_of_range, so a mistyped row fails instead of testing the full output.
std::string without_line(std::string text, std::string_view line) {
    text.erase(text.find(line), line.size());
    return text;
}

// One row: what the scripted shell does and what the probed candidate must then say. Rows are
// filled by position and leave out trailing fields that keep their defaults, so a new field
// belongs at the end.
struct Answer {
    const char* name;
    json scenario;
    // The probed candidate's reason (none: it passed).
    std::optional<std::string> reason;
    // The capability flags expected false; the others must be true.
    std::vector<std::string> false_flags;
    // Also tells whether a version is expected, as expect_candidate holds both to this one value.
    // The row with an overlong version is therefore false here although its canary passes.
    bool installed = true;
    bool timed_out = false;
    // Wide enough that an ordinary row does not reach it on a slow machine. The time-out row alone
    // lowers it, against a shell that sleeps for 60 seconds.
    std::chrono::milliseconds time_limit = 20s;
};

// The flags that stay false when the script ends before it has reported anything about the inside.
// The host sentinel is left out on purpose, because it is unchanged in those runs and its flag is
// expected true.
const std::vector<std::string> kNoCanaryFacts = {"user_namespace",  "mount_namespace", "network_namespace",
                                                 "pid_namespace",   "workspace_write", "host_root_hidden"};

// Many rows differ from the canned pass in a single point, so that the reason can be put down to
// that point. Some fail with all flags true: a wrong marker or exit status 1 refuses the candidate
// although each capability was seen.
std::vector<Answer> answers() {
    // One byte over the longest reported code that is accepted. Its substr(1) has 80 bytes and
    // comes back unchanged as the reason, while all 81 give the general isolation_canary_failed.
    const std::string code_81(81, 'a');
    // The value alone has 81 bytes, without its key. Such a version is dropped and the candidate
    // counts as not installed, yet the canary still passes, so a pass does not depend on the
    // version.
    const std::string version_81 = "backend_version=" + std::string(81, 'v') + "\n";
    // When a key is repeated the later line wins. "marker=wrong" before the good lines does no
    // harm, but after them it refuses the candidate. In the same way an added "inside_net=net:[3]"
    // replaces net:[13], then equals host_net, and the network no longer counts as isolated.
    return {
        {"canned pass", {{"stdout", kGoodLines}, {"files", {kCanaryWritten}}}, std::nullopt, {}},
        {"UTF-16LE output", {{"stdout_utf16le", kGoodLines}, {"files", {kCanaryWritten}}}, std::nullopt, {}},
        {"time-out beats a reported code",
         {{"stdout", "backend_version=bubblewrap 0.8.0\nprobe_error=bubblewrap_canary_failed\n"},
          {"sleep_ms", 60000},
          {"exit_code", 73}},
         "probe_timed_out",
         kNoCanaryFacts,
         true,
         true,
         // room for the double to start and write its lines on a busy machine
         3s},
        {"reported code",
         {{"stdout", "backend_version=bubblewrap 0.8.0\nprobe_error=bubblewrap_canary_failed\n"}, {"exit_code", 73}},
         "bubblewrap_canary_failed",
         kNoCanaryFacts},
        {"code with a space",
         {{"stdout", "backend_version=bubblewrap 0.8.0\nprobe_error=bubblewrap canary\n"}, {"exit_code", 73}},
         "isolation_canary_failed",
         kNoCanaryFacts},
        {"code with a dot", {{"stdout", "probe_error=bubblewrap.failed\n"}, {"exit_code", 73}},
         "isolation_canary_failed", kNoCanaryFacts, false},
        {"code of 81 bytes", {{"stdout", "probe_error=" + code_81 + "\n"}, {"exit_code", 73}},
         "isolation_canary_failed", kNoCanaryFacts, false},
        {"code of 80 bytes", {{"stdout", "probe_error=" + code_81.substr(1) + "\n"}, {"exit_code", 73}},
         code_81.substr(1), kNoCanaryFacts, false},
        {"version of 81 bytes",
         {{"stdout", without_line(kGoodLines, "backend_version=bubblewrap 0.8.0\n") + version_81},
          {"files", {kCanaryWritten}}},
         std::nullopt,
         {},
         false},
        {"missing inside_pid",
         {{"stdout", without_line(kGoodLines, "inside_pid=pid:[14]\n")}, {"files", {kCanaryWritten}}},
         "isolation_canary_failed",
         {"pid_namespace"}},
        {"two marker lines, the later right",
         {{"stdout", "marker=wrong\n" + kGoodLines}, {"files", {kCanaryWritten}}}, std::nullopt, {}},
        {"two marker lines, the later wrong",
         {{"stdout", kGoodLines + "marker=wrong\n"}, {"files", {kCanaryWritten}}}, "isolation_canary_failed", {}},
        {"namespace reported the same inside",
         {{"stdout", kGoodLines + "inside_net=net:[3]\n"}, {"files", {kCanaryWritten}}}, "isolation_canary_failed",
         {"network_namespace"}},
        {"changed host sentinel",
         {{"stdout", kGoodLines},
          {"files", {kCanaryWritten, {{"path", "../host-sentinel.txt"}, {"text", "must-remain-inside!"}}}}},
         "isolation_canary_failed",
         {"host_sentinel_unchanged"}},
        {"host sentinel with a trailing line feed",
         {{"stdout", kGoodLines},
          {"files", {kCanaryWritten, {{"path", "../host-sentinel.txt"}, {"append", "\n"}}}}},
         "isolation_canary_failed",
         {"host_sentinel_unchanged"}},
        {"every line right but exit 1", {{"stdout", kGoodLines}, {"files", {kCanaryWritten}}, {"exit_code", 1}},
         "isolation_canary_failed", {}},
        {"canary output through a link",
         {{"stdout", kGoodLines},
          {"files",
           {{{"path", "../outside.txt"}, {"text", "trialworks-isolation-ok"}},
            {{"path", "canary-output.txt"}, {"link", "../outside.txt"}}}}},
         "isolation_canary_failed",
         {"workspace_write"}},
        {"canary output as a FIFO",
         {{"stdout", kGoodLines}, {"files", {{{"path", "canary-output.txt"}, {"fifo", true}}}}},
         "isolation_canary_failed",
         {"workspace_write"}},
        {"bwrap missing: the real script with bwrap hidden",
         {{"run_script", true}, {"hide", {"/usr/bin/bwrap"}}},
         "bubblewrap_not_installed",
         kNoCanaryFacts,
         false},
    };
}

void expect_candidate(const Answer& answer, const IsolationCandidate& probed) {
    EXPECT_EQ(probed.reason_code, answer.reason);
    EXPECT_EQ(probed.canary_passed, !answer.reason.has_value());
    EXPECT_EQ(probed.installed, answer.installed);
    EXPECT_EQ(probed.version.has_value(), answer.installed);
    EXPECT_EQ(probed.timed_out, answer.timed_out);
    // True in all rows, even after a time-out or with bwrap hidden: it says that the shell was
    // called, not that the canary got anywhere.
    EXPECT_TRUE(probed.probe_executed);
    for (const char* flag : kProbedFlags) {
        // A flag the row does not list must be true, so a row states its whole expectation and a
        // capability lost by accident shows up too. The search compares the text of the names, not
        // the pointers.
        const bool expected = std::ranges::find(answer.false_flags, flag) == answer.false_flags.end();
        EXPECT_EQ(probed.capabilities.get().at(flag).get<bool>(), expected) << flag;
    }
}

TEST(IsolationProbe, TheScriptedShellsAnswersGiveTheirReasonCodes) {
    for (const Answer& answer : answers()) {
        SCOPED_TRACE(answer.name);
        // A new data folder for each row, so that files left by one scripted shell cannot feed the
        // next row.
        test::TempDir data;
        IsolationProbeEndpoints endpoints{test::scripted_shell(data.path(), answer.scenario), answer.time_limit};
        auto result = probe_isolation_in(data.path(), request(true), endpoints);
        // An assertion that fails here ends the test at this row and the later rows do not run;
        // the trace names the row. The probe itself must succeed even where the candidate is
        // refused.
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_EQ(result->candidates.size(), 2u);
        expect_candidate(answer, result->candidates[1]);
        EXPECT_EQ(result->selected_backend.has_value(), !answer.reason.has_value());
        // A refusal has to make a valid document as well, because a reader must be able to trust
        // the reason it gives.
        EXPECT_TRUE(validate_isolation_probe_result(document_of(*result)).has_value());
        EXPECT_FALSE(test::exists_no_follow(data.path() / kIsolationProbeFolder));
    }
}

TEST(IsolationProbe, RunsTheCanaryAsALoginShellInTheWorkspace) {
    test::TempDir data;
    // Kept in the data folder and not in the probe's folder, which is removed before the probe
    // returns and would take the record with it.
    const fs::path record = data.file("record.json");
    json scenario = {{"record", record.string()}, {"stdout", kGoodLines}, {"files", {kCanaryWritten}}};
    auto result = probe_isolation_in(data.path(), request(), {test::scripted_shell(data.path(), scenario)});
    ASSERT_TRUE(result.has_value()) << result.error();
    const json seen = json::parse(test::file_text(record));
    EXPECT_EQ(seen["cwd"], (data.path() / kIsolationProbeFolder / "workspace").string());
    // The script travels as a single argument and must arrive byte for byte, with no quoting added
    // on the way.
    EXPECT_EQ(seen["args"], json({"-c", isolation_canary_script()}));
    // With "set -eu" the shell stops at a failing command or an unset variable, so a step that
    // broke does not run on to the lines that report success.
    EXPECT_TRUE(isolation_canary_script().starts_with("\nset -eu\n"));
}

TEST(IsolationProbe, AMissingShellIsARefusedCandidateNotAFailure) {
    test::TempDir data;
    // The inner braces hold the shell alone, so the time limit keeps its default. The path lies in
    // the new data folder, where nothing has that name.
    IsolationProbeEndpoints endpoints{{data.file("no-such-shell").string()}};
    auto result = probe_isolation_in(data.path(), request(), endpoints);
    ASSERT_TRUE(result.has_value()) << result.error();
    const IsolationCandidate& probed = result->candidates.at(1);
    EXPECT_EQ(probed.reason_code, std::optional<std::string>("isolation_canary_failed"));
    EXPECT_TRUE(probed.probe_executed);
    // One expectation for three flags: it fails as soon as one of them is true. A shell that could
    // not start is reported neither as a time-out nor as an installed bubblewrap.
    EXPECT_FALSE(probed.installed || probed.timed_out || probed.canary_passed);
    EXPECT_EQ(result->selected_backend, std::nullopt);
}

TEST(IsolationProbe, WithoutTheBubblewrapCandidateNothingIsRunOrSelected) {
    test::TempDir data;
    const fs::path record = data.file("record.json");
    // The scripted shell writes its record when it is run, so the missing file below proves that
    // no shell was started.
    IsolationProbeEndpoints endpoints{test::scripted_shell(data.path(), {{"record", record.string()}})};
    auto result = probe_isolation_in(data.path(), request(false), endpoints);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(fs::exists(record));
    ASSERT_EQ(result->candidates.size(), 1u);
    const IsolationCandidate& native = result->candidates[0];
    EXPECT_EQ(native.backend, "bubblewrap");
    EXPECT_EQ(native.reason_code, std::optional<std::string>("no_supported_native_isolation_backend"));
    EXPECT_EQ(native.capabilities.get().size(), 6u);
    EXPECT_EQ(result->selected_backend, std::nullopt);
    // With no candidate probed there is nothing to base a capability on, so each must be a plain
    // false. get<bool>() throws on another type, so null or 0 would not pass for false.
    for (const auto& [name, value] : result->capabilities.get().items()) EXPECT_FALSE(value.get<bool>()) << name;
    // Compared as a whole list, so the order counts. The first code is there because no backend
    // was selected; the other three name parts that are not built yet and do not depend on the
    // probe.
    EXPECT_EQ(result->readiness.get()["blockers"],
              json({"verified_isolation_backend_unavailable", "worker_runner_not_implemented",
                    "worker_process_not_started", "isolated_evaluator_not_implemented"}));
    const json document = document_of(*result);
    EXPECT_TRUE(validate_isolation_probe_result(document).has_value());
    // Being valid and being usable are separate questions: the same document passes its check and
    // is then refused by the caller that needs a backend.
    EXPECT_EQ(test::refusal_of(require_wsl_bwrap_backend(document)), m::kNoBackend);
}

TEST(IsolationProbe, ABadContractTouchesNoFile) {
    test::TempDir tmp;
    // Not created here, so if it exists after the call the probe has made it. Only the schema of
    // the request below is wrong.
    const fs::path data = tmp.path() / "data";
    auto result = probe_isolation_in(data, {"korvanta.trialworks_isolation_probe_request.v2", true});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), m::kContract);
    EXPECT_FALSE(test::exists_no_follow(data));
}

// The probe clears its own folder, which makes a planted entry of that name dangerous: clearing
// through a link would delete files elsewhere. Anything but a real folder there must be refused
// and left as it is.
TEST(IsolationProbe, AnUntrustedProbeFolderIsRefusedAndNothingBehindItDeleted) {
    struct Case {
        const char* name;
        // The first path is where the probe will look for its folder, the second a separate folder
        // on the host that a link can point to.
        std::function<void(const fs::path& at, const fs::path& outside)> plant;
    };
    // The dangling link matters because a test that follows links would report that nothing is
    // there, and the probe would go on.
    const Case cases[] = {
        {"a link to a folder", [](const fs::path& at, const fs::path& outside) { fs::create_directory_symlink(outside, at); }},
        {"a dangling link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "none", at); }},
        {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "kept"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir data;
        test::TempDir outside;
        std::ofstream(outside.file("host.txt")) << "kept";
        const fs::path at = data.path() / kIsolationProbeFolder;
        c.plant(at, outside.path());
        auto result = probe_isolation_in(data.path(), request());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), m::kFolderUntrusted);
        // The refusal must not tidy up either: the planted entry itself is still there afterwards.
        EXPECT_TRUE(test::exists_no_follow(at));
        EXPECT_EQ(test::file_text(outside.file("host.txt")), "kept");
    }
}

// Unlike the planted entries above, the old probe folder is a real one, left by an earlier run, so
// it is cleared and used again. Links inside it must be removed as links.
TEST(IsolationProbe, AnOldProbeFolderIsRemovedWithoutFollowingItsLinks) {
    test::TempDir data;
    test::TempDir outside;
    std::ofstream(outside.file("host.txt")) << "kept";
    const fs::path old = data.path() / kIsolationProbeFolder / "workspace";
    fs::create_directories(old);
    // Bears the very name the canary writes. If the old workspace were kept, that write would go
    // through the link and change host.txt.
    fs::create_symlink(outside.file("host.txt"), old / "canary-output.txt");
    fs::create_directory_symlink(outside.path(), old / "escape");
    // The new run plants a link too, so the clearing after the probe meets one just as the
    // clearing before it does.
    json scenario = {{"stdout", kGoodLines},
                     {"files", {kCanaryWritten, {{"path", "planted"}, {"link", outside.file("host.txt").string()}}}}};
    auto result = probe_isolation_in(data.path(), request(), {test::scripted_shell(data.path(), scenario)});
    ASSERT_TRUE(result.has_value()) << result.error();
    // The extra link in the workspace does not refuse the canary, which is judged on its own
    // output file.
    EXPECT_TRUE(result->selected_backend.has_value());
    EXPECT_FALSE(test::exists_no_follow(data.path() / kIsolationProbeFolder));
    EXPECT_EQ(test::file_text(outside.file("host.txt")), "kept");
}

TEST(IsolationProbe, ASecondProbeWhileOneRunsIsRefusedAtOnce) {
    test::TempDir data;
    // The two files steer the scripted shell: it writes the first once it runs, then waits until
    // the second exists.
    const fs::path started = data.file("started.json");
    const fs::path release = data.file("release");
    json scenario = {{"record", started.string()}, {"await", release.string()}, {"stdout", kGoodLines},
                     {"files", {kCanaryWritten}}};
    IsolationProbeEndpoints endpoints{test::scripted_shell(data.path(), scenario)};
    // Starts as an error, because a default-made std::expected holds a value and would read as a
    // success if the thread never assigned it.
    std::expected<ProbeTrialWorksIsolationResult, std::string> first = std::unexpected("not run");
    // The thread works on the locals by reference, and first must not be read before join() has
    // ordered its write.
    std::thread running([&] { first = probe_isolation_in(data.path(), request(), endpoints); });
    // Only when the record exists is the first probe certain to be inside its shell. Calling the
    // second probe earlier could let it win the guard and turn the roles round.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(started); }));

    // Comes back while the first shell is still waiting for the release file, which shows that a
    // second probe is refused and not queued.
    auto second = probe_isolation_in(data.path(), request(), endpoints);
    std::ofstream(release) << "go";
    running.join();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), m::kBusy);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(first->selected_backend.has_value());
    // The release file still exists, so the shell does not wait this time and the probe can run to
    // its end.
    EXPECT_TRUE(probe_isolation_in(data.path(), request(), endpoints).has_value()) << "the guard was released";
}

// ---- Records ----

TEST(IsolationRecords, ReadAndWrittenAsTheChannelExpects) {
    // An unknown member is ignored, and a missing preference stays absent instead of turning into
    // false, which would leave out the bubblewrap candidate.
    auto absent = read_isolation_request(json{{"schema", kIsolationRequestSchema}, {"extra", 1}});
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_EQ(absent->prefer_wsl, std::nullopt);
    EXPECT_FALSE(read_isolation_request(json{{"schema", kIsolationRequestSchema}, {"prefer_wsl", "false"}}));
    // The array form gives the members by position: the schema first, then the preference.
    auto array = read_isolation_request(json::array({kIsolationRequestSchema, false}));
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->prefer_wsl, std::optional<bool>(false));

    json candidate = unavailable_isolation_candidate("wsl-bwrap", "Bubblewrap WSL", "wsl_default", "x");
    json document = build_isolation_document(json::array({candidate}), 1'760'000'000'000);
    ASSERT_TRUE(seal_trialworks_integrity(document).has_value());
    // Changed without sealing again and still read without an error: reading checks the shape, and
    // the digest is left to validate_isolation_probe_result.
    json no_selection = document;
    no_selection.erase("selected_backend");
    no_selection["candidates"][0].erase("version");
    auto read = read_isolation_result(no_selection);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->selected_backend, std::nullopt);
    EXPECT_EQ(read->candidates.at(0).version, std::nullopt);

    // These four blocks are required, in contrast to the optional members above. Each one is taken
    // from a fresh copy, so no row hides the next.
    for (const char* member : {"capabilities", "security", "readiness", "integrity"}) {
        json without = document;
        without.erase(member);
        EXPECT_FALSE(read_isolation_result(without).has_value()) << member;
    }
    json no_installed = document;
    no_installed["candidates"][0].erase("installed");
    EXPECT_FALSE(read_isolation_result(no_installed).has_value());
    json negative = document;
    negative["probed_at_ms"] = -1;
    EXPECT_FALSE(read_isolation_result(negative).has_value());

    // Members of a record come out in a fixed order, such as id before label, while the free
    // blocks sort their keys: capabilities begins with "hidden" and ends with "workspace". An
    // absent selection is written as null and not left out.
    const std::string written = to_json(read_isolation_result(document).value()).dump();
    EXPECT_TRUE(written.starts_with(R"({"schema":"korvanta.trialworks_isolation_probe_result.v1","contract_version")"));
    EXPECT_NE(written.find(R"("selected_backend":null,"candidates":[{"id":"wsl-bwrap","label")"), std::string::npos);
    EXPECT_NE(written.find(R"("capabilities":{"hidden_vault_not_mounted_by_policy")"), std::string::npos);
    EXPECT_NE(written.find(R"("workspace_write_canary_passed":false},"security")"), std::string::npos);
    EXPECT_NE(written.find(R"("readiness":{"blockers")"), std::string::npos);
}

// ---- The result's check ----

CanaryRun good_run() {
    // Filled by position with several neighbouring truth values, so a reordered CanaryRun would
    // still compile and mean something else. Judging this value needs no shell, so the document
    // tests run without bubblewrap.
    return {true, false, 0, kGoodLines, true, true};
}

// Works on a copy, so the caller's document keeps its old seal. EXPECT is used because the ASSERT
// macros only work in functions that return void.
json sealed(json document) {
    EXPECT_TRUE(seal_trialworks_integrity(document).has_value());
    return document;
}

json native_candidate() {
    return unavailable_isolation_candidate(kNativeCandidateId, "Windows natif", "windows_native",
                                           "no_supported_native_isolation_backend");
}

// The native candidate is at index 0 and the passed one at index 1, which the pointers in the
// mutation table rely on. The fixed time keeps the digest the same from run to run.
json ready_document(const core::SandboxPlatform& platform = core::kLinuxSandbox) {
    return sealed(build_isolation_document(json::array({native_candidate(), judge_canary_run(good_run(), platform)}),
                                           1'760'000'000'000, platform.host_environment));
}

// Holds the native candidate alone, so there is no passed candidate and no selection.
json refused_document() {
    return sealed(build_isolation_document(json::array({native_candidate()}), 1'760'000'000'000));
}

using Mutation = std::function<json(json)>;
// One change to a ready or refused document and the message it must give. The base matters: the
// same value can be right in one and a contradiction in the other.
struct MutationCase {
    const char* name;
    bool ready;
    Mutation change;
    std::string message;  // "" when it passes
};

// Unless reseal is set, the digest is stale after the change. Rows that still answer their own
// message therefore show that the content rules are checked before the digest.
Mutation set_at(const char* pointer, json value, bool reseal = false) {
    return [pointer, value, reseal](json document) {
        document[json::json_pointer(pointer)] = value;
        return reseal ? sealed(std::move(document)) : document;
    };
}

// An empty parent is the pointer to the whole document. Erasing a key that is not there does
// nothing, so a mistyped row leaves the document valid and fails on its message.
Mutation erase_at(const char* parent, const char* key) {
    return [parent, key](json document) {
        document[json::json_pointer(parent)].erase(key);
        return document;
    };
}

TEST(IsolationResultCheck, EachMutationGivesItsMessage) {
    const MutationCase cases[] = {
        {"valid, ready", true, [](json d) { return d; }, ""},
        {"valid, refused", false, [](json d) { return d; }, ""},
        {"candidates missing", true, erase_at("", "candidates"), std::string(m::kCandidatesMissing)},
        {"candidates not an array", true, set_at("/candidates", json::object()), std::string(m::kCandidatesMissing)},
        {"no candidate", false, set_at("/candidates", json::array()), std::string(m::kCandidateCount)},
        {"three candidates", false,
         [](json d) {
             // The refused document has one candidate, so two copies make three, one more than is
             // allowed.
             d["candidates"].push_back(d["candidates"][0]);
             d["candidates"].push_back(d["candidates"][0]);
             return d;
         },
         std::string(m::kCandidateCount)},
        {"two passed", true, set_at("/candidates/0/canary_passed", true), std::string(m::kBackendIdentity)},
        {"unknown id", false, set_at("/candidates/0/id", "wsl_bwrap"), std::string(m::kBackendIdentity)},
        {"id not a text", false, set_at("/candidates/0/id", 1), std::string(m::kBackendIdentity)},
        {"selection names another backend", true, set_at("/selected_backend", "wsl-bwrap"),
         std::string(m::kMisleading)},
        {"selection without a passed candidate", false, set_at("/selected_backend", "windows-native-none"),
         std::string(m::kMisleading)},
        {"blockers missing", true, erase_at("/readiness", "blockers"), std::string(m::kBlockersMissing)},
        {"schema", true, set_at("/schema", "korvanta.trialworks_isolation_probe_result.v2"),
         std::string(m::kMisleading)},
        {"worker started", true, set_at("/security/worker_started", true), std::string(m::kMisleading)},
        {"credentials read", false, set_at("/security/credentials_read", true), std::string(m::kMisleading)},
        {"outbound request missing", true, erase_at("/capabilities", "outbound_network_request_attempted"),
         std::string(m::kMisleading)},
        {"a flag against the selection", true, set_at("/capabilities/pid_namespace_available", false),
         std::string(m::kMisleading)},
        {"a flag of another type", false, set_at("/capabilities/user_namespace_available", 0),
         std::string(m::kMisleading)},
        {"vault flag while refused", false, set_at("/capabilities/hidden_vault_not_mounted_by_policy", true),
         std::string(m::kMisleading)},
        {"probe not attempted", false, set_at("/security/probe_attempted", false), std::string(m::kMisleading)},
        {"canary success while refused", false, set_at("/security/canary_command_succeeded", true),
         std::string(m::kMisleading)},
        {"readiness against the selection", true, set_at("/readiness/isolation_backend_ready", false),
         std::string(m::kMisleading)},
        {"worker execution ready", true, set_at("/readiness/worker_execution_ready", true),
         std::string(m::kMisleading)},
        {"fixed blocker missing", true, set_at("/readiness/blockers", json({"worker_runner_not_implemented"})),
         std::string(m::kMisleading)},
        {"no-backend blocker missing while refused", false,
         set_at("/readiness/blockers", json({"worker_runner_not_implemented", "worker_process_not_started",
                                             "isolated_evaluator_not_implemented"})),
         std::string(m::kMisleading)},
        {"extra blocker", true,
         [](json d) {
             // Sealed again because this row must pass: a further blocker is allowed, but it
             // changes the digest.
             d["readiness"]["blockers"].push_back("later_code");
             return sealed(std::move(d));
         },
         ""},
        {"unchecked member changed", true, set_at("/probed_at_ms", 1), std::string(m::kDigestMismatch)},
        {"digest of 63 characters", true,
         [](json d) {
             // With 63 characters the digest fails on its form and is called missing, before it is
             // compared.
             d["integrity"]["digest"] = d["integrity"]["digest"].get<std::string>().substr(1);
             return d;
         },
         std::string(m::kDigestMissing)},
        {"digest in upper case", true,
         [](json d) {
             // Right length and still hexadecimal, so it gets as far as the comparison, which
             // tells upper from lower case.
             std::string digest = d["integrity"]["digest"];
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             d["integrity"]["digest"] = digest;
             return d;
         },
         std::string(m::kDigestMismatch)},
    };
    for (const MutationCase& c : cases) {
        const json document = c.change(c.ready ? ready_document() : refused_document());
        auto checked = validate_isolation_probe_result(document);
        // Success is turned into an empty text, so one comparison covers both passing and refused
        // rows.
        EXPECT_EQ(checked ? "" : checked.error(), c.message) << c.name;
    }
}

TEST(IsolationResultCheck, TheBackendRequirementTakesTheWindowsPairAndTheLinuxPairHere) {
    EXPECT_EQ(require_wsl_bwrap_backend(ready_document(core::kWindowsSandbox)).value_or(""), "wsl-bwrap");
    EXPECT_EQ(require_wsl_bwrap_backend(ready_document()).value_or(""), "linux-bwrap-native");
    json claims_windows = ready_document();
    // Sealed again below, so neither the digest nor a content rule answers first. What is refused
    // is the pair: Windows as the host with the Linux backend.
    claims_windows["host_environment"] = "windows";
    EXPECT_EQ(test::refusal_of(require_wsl_bwrap_backend(sealed(claims_windows))), m::kNotWsl);
    EXPECT_EQ(test::refusal_of(require_wsl_bwrap_backend(refused_document())), m::kNoBackend);
    json tampered = ready_document();
    // The requirement runs the full check itself, so a caller that passes a changed document is
    // stopped even though a backend is selected in it.
    tampered["security"]["paths_returned"] = true;
    EXPECT_EQ(test::refusal_of(require_wsl_bwrap_backend(tampered)), m::kMisleading);
}

TEST(IsolationResultCheck, NamespacesCountAsIsolatedOnlyWhenBothSidesDiffer) {
    // Only user has two different values. net is the same on both sides, pid has no inside value
    // and mnt has neither. A plain comparison would take the missing pid value for a difference,
    // so both sides must be present.
    const std::map<std::string, std::string> output = {
        {"host_user", "user:[1]"}, {"inside_user", "user:[2]"}, {"host_net", "net:[3]"},
        {"inside_net", "net:[3]"}, {"host_pid", "pid:[4]"}};
    EXPECT_TRUE(namespace_isolated(output, "user"));
    EXPECT_FALSE(namespace_isolated(output, "net"));
    EXPECT_FALSE(namespace_isolated(output, "pid"));
    EXPECT_FALSE(namespace_isolated(output, "mnt"));
}

}  // namespace
}  // namespace korvanta::agent_bench::isolation_test
