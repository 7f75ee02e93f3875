#include "model_runtime/install_operations.hpp"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "doubles/fake_ollama.hpp"
#include "model_runtime/cli_text.hpp"
#include "platform/system.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

namespace {

using namespace korvanta::model_runtime;
using namespace std::chrono_literals;
using korvanta::test::FakeApp;
using korvanta::testing::FakeOllama;
using Clock = std::chrono::steady_clock;
using korvanta::test::refusal_of;

const std::string kDoublesBin = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin";

// The defaults let an expected event be written as {"cmd", "ollama rm llama3"}, which means
// done=false and success=false. The defaulted equality covers all four fields, so a wrong final
// flag fails a comparison even when the text matches.
struct Line {
    std::string stream;
    std::string message;
    bool done = false;
    bool success = false;
    bool operator==(const Line&) const = default;
};

// Reading does not use the events up: a test can poll this while a job runs and still find the
// earlier events in a later call. The name check runs per event, so an event under another name
// fails the test that recorded it.
std::vector<Line> lines(FakeApp& app) {
    std::vector<Line> out;
    for (const auto& [name, payload] : app.recorded().events()) {
        EXPECT_EQ(name, "ollama-install-progress");
        out.push_back({payload["stream"], payload["message"], payload["done"], payload["success"]});
    }
    return out;
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
    // Setting overwrites an existing value, and the destructor removes the variable instead of
    // restoring it, so two scopes for one name must not be nested. The name pointer is kept, not
    // copied, and is needed again at destruction; callers pass string literals. The environment
    // belongs to the whole process, so tests create these objects before starting a thread that
    // launches a command.
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

Endpoints fake_endpoints() {
    Endpoints e;
    e.ollama_program = kDoublesBin + "/ollama";
    e.winget_program = kDoublesBin + "/winget";
    e.api_base_url = "http://127.0.0.1:1";
    e.api_timeout = 30s;
    return e;
}

// Gone (or a zombie), within a ceiling only a process that outlives its kill
// reaches.
bool gone(int pid) {
    const auto ceiling = Clock::now() + 30s;
    while (Clock::now() < ceiling) {
        // Signal 0 delivers nothing and just reports whether the process exists. ESRCH is the one
        // errno that proves absence; another failure, such as a permission error, would still mean
        // the pid is in use.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name in this file stands in parentheses and may itself hold spaces or
        // parentheses, so the search runs from the end. In "42 (sh) Z 1" the last ')' is at index
        // 6 and the state letter at index 8. If the file could not be read, the line is empty,
        // nothing matches, and the next round asks kill again.
        const auto paren = line.rfind(')');
        // A killed process that its parent has not reaped still answers signal 0, so without this
        // check it would count as alive until the ceiling.
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// ---- Console text ---------------------------------------------------------

TEST(CliText, TerminalCodesAndProgressLines) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The pairs fix where a code ends. "[?25l" goes even without its escape byte, but "[x" and an
    // unfinished "a[5" stay because they may be ordinary text. With the escape byte present, the
    // unfinished "[12" is dropped. An escape before another letter loses just the escape byte, so
    // the Z survives. Tab is kept while the control bytes 01 and 7f are removed.
    const std::vector<Case> strip = {
        {"\x1b[2Kpulling manifest", "pulling manifest"},
        {"[?25lpulling", "pulling"},
        {"[x", "[x"},
        {"a[5", "a[5"},
        {"a\x1bZb\x1b", "aZb"},
        {"tab\tok\x01\x7f", "tab\tok"},
        {"cut\x1b[12", "cut"},
    };
    for (const Case& c : strip) EXPECT_EQ(strip_terminal_codes(c.in), c.out) << c.in;

    // Runs of spaces shrink to one, and the sequences ending in 95 and 8F at either end of the bar
    // disappear while those ending in 88 stay. The percentage and the sizes must come through
    // unchanged.
    EXPECT_EQ(parse_pull_progress_text("pulling 2bada8a7:  45% \xE2\x96\x95\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88  "
                                       "\xE2\x96\x8F 2.1 GB/4.7 GB"),
              "pulling 2bada8a7: 45% \xE2\x96\x88\xE2\x96\x88\xE2\x96\x88 2.1 GB/4.7 GB");
    // Key hints and blank lines yield no value, so they can be told apart from progress. An error
    // line does pass, which lets the page show the command's own reason.
    EXPECT_FALSE(parse_pull_progress_text("Press Ctrl+C to stop"));
    EXPECT_FALSE(parse_pull_progress_text(" \t "));
    EXPECT_EQ(parse_pull_progress_text("Error: pull model manifest: file does not exist"),
              "Error: pull model manifest: file does not exist");
}

TEST(CliText, ThinkingIsDropped) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Cases two and three differ in the text between the tags: "okay, the user greets me" is
    // dropped, while "The user greets me." stays and loses just its tags. The tags alone therefore
    // do not condemn the text. In the last case the cut ends right after "done thinking", which
    // leaves the full stop. What remains is joined on one line with single spaces.
    const std::vector<Case> cases = {
        {"Thinking...\nokay\ndone thinking\nBonjour !", "Bonjour !"},
        {"<think>\nokay, the user greets me\n</think>\nBonjour !", "Bonjour !"},
        {"<think>\nThe user greets me.\n</think>\nBonjour !", "The user greets me. Bonjour !"},
        {"a\n\n  b   c \r\nd", "a b c d"},
        {"x ...done thinking.   ", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_thinking_text(c.in), c.out) << c.in;
    // Long answers are cut to their first 700 characters.
    EXPECT_EQ(strip_thinking_text(std::string(1000, 'a')), std::string(700, 'a'));
}

TEST(CliText, TailKeepsTheLast4000Characters) {
    OutputTail tail;
    append_output_tail(tail, "  \n ");
    EXPECT_EQ(read_output_tail(tail), "");
    append_output_tail(tail, std::string(3990, 'a'));
    // This brings the letters to 3990 + 20 = 4010, so the oldest ten have to go: 3980 a's remain
    // in front of the b's and c's. A cut at the wrong end would lose the c's, which is why the two
    // newest runs use different letters.
    append_output_tail(tail, std::string(10, 'b') + std::string(10, 'c'));
    const std::string kept = read_output_tail(tail);
    EXPECT_EQ(kept.size(), 4000u);
    EXPECT_EQ(kept, std::string(3980, 'a') + std::string(10, 'b') + std::string(10, 'c'));
    OutputTail wide;
    std::string accents;
    // The accented letter takes more than one byte in UTF-8, so this separates a limit on
    // characters from a limit on bytes. 4010 letters must come back as 4000 scalars; a 4000-byte
    // limit would keep far fewer and might split one.
    for (int i = 0; i < 4010; ++i) accents += "é";
    append_output_tail(wide, accents);
    EXPECT_EQ(scalar_count(read_output_tail(wide)), 4000u);
}

// ---- Registry -------------------------------------------------------------

TEST(InstallRegistry, OnePerRuntimeAndModel) {
    ActiveInstalls registry;
    auto native = register_active_install(registry, active_install_key(false, "qwen3:8b"));
    auto wsl = register_active_install(registry, active_install_key(true, "qwen3:8b"));
    ASSERT_TRUE(native);
    ASSERT_TRUE(wsl);
    EXPECT_EQ(active_install_key(true, "qwen3:8b"), "ollama-wsl::qwen3:8b");
    // The literal equals the key built above for the native runtime, so this is a duplicate. The
    // WSL entry for the same model did not conflict, because the runtime prefix is part of the
    // key.
    auto twice = register_active_install(registry, "ollama::qwen3:8b");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Téléchargement déjà en cours pour ce modèle.");
    // The result says whether the install was cancelled, not whether something was removed. The
    // first call removes an entry nobody cancelled and gives false; the second finds no entry, and
    // a missing entry counts as cancelled.
    EXPECT_EQ(unregister_active_install(registry, "ollama::qwen3:8b"), false);
    EXPECT_EQ(unregister_active_install(registry, "ollama::qwen3:8b"), true);
    // Once this flag is set, registering and unregistering both answer with an error, even for a
    // key that was never used.
    registry.poisoned = true;
    EXPECT_EQ(refusal_of(register_active_install(registry, "k")), "Registre d'installation indisponible.");
    EXPECT_EQ(refusal_of(unregister_active_install(registry, "k")), "Registre d'installation indisponible.");
}

// A wake is remembered until one wait consumes it. The call after wake() succeeds with a zero
// timeout, and the next one times out again. Without that memory, a cancel arriving while the pull
// is between two waits would go unnoticed until the wait expired.
TEST(InstallRegistry, AWakeWithoutWaiterIsKept) {
    ActiveInstallEntry entry;
    EXPECT_FALSE(entry.wait_for_wake(10ms));
    entry.wake();
    EXPECT_TRUE(entry.wait_for_wake(0ms));
    EXPECT_FALSE(entry.wait_for_wake(10ms));
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        entry.wake();
    });
    // True can only come from the wake, since a timeout gives false. The 60 seconds are headroom
    // for a loaded machine, not an expected duration.
    EXPECT_TRUE(entry.wait_for_wake(60s));
    waker.join();
}

TEST(CancelInstall, MarksBothRuntimesAndTellsThePage) {
    FakeApp app;
    ActiveInstalls registry;
    auto native = register_active_install(registry, "ollama::qwen3:8b");
    auto wsl = register_active_install(registry, "ollama-wsl::qwen3:8b");
    // Cancelling twice has to give the same answer, because a cancel marks entries and leaves them
    // registered. The padded name must also be trimmed before the keys are built, or neither entry
    // would be found.
    for (int round = 0; round < 2; ++round) {
        auto result = cancel_ollama_install(app, registry, " qwen3:8b ");
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->cancelled);
        EXPECT_EQ(result->model, "qwen3:8b");
        EXPECT_EQ(result->message, "Annulation demandée ; arrêt en cours, état du serveur à vérifier.");
    }
    EXPECT_TRUE((*native)->cancelled.raised());
    EXPECT_TRUE((*wsl)->cancelled.raised());
    // Raising the flag is not enough: the entry is woken as well, so that a pull sleeping in its
    // wait sees the flag promptly.
    EXPECT_TRUE((*native)->wait_for_wake(0ms));
    EXPECT_EQ(registry.installs.size(), 2u);

    auto none = cancel_ollama_install(app, registry, "phi3");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->cancelled);
    EXPECT_EQ(none->message, "Aucun téléchargement actif pour ce modèle.");
    const auto seen = lines(app);
    // One event per call, not per entry: two rounds that each mark both runtimes give two events,
    // and the miss for phi3 adds the third.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], (Line{"alerte", "Aucun téléchargement actif pour ce modèle.", false, false}));

    // A separate recorder shows that an invalid name is refused without any event, which the three
    // events above would otherwise hide.
    FakeApp quiet;
    auto invalid = cancel_ollama_install(quiet, registry, "two words");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Nom de modèle Ollama invalide.");
    EXPECT_TRUE(lines(quiet).empty());
}

// ---- Command-line pull and removal ------------------------------------------

InstallModelRequest pull_request(std::optional<std::uint64_t> timeout = std::nullopt) {
    return InstallModelRequest{"qwen3:8b", timeout, std::nullopt};
}

// The limit is clamped to 60 through 7200 seconds and is 1800 when none is given. Zero does not
// mean unlimited: it is raised to 60 like any other small value, and 61 is the first value above
// the floor that passes through unchanged.
TEST(CliPull, TimeLimitBounds) {
    EXPECT_EQ(cli_pull_time_limit(10), 60s);
    EXPECT_EQ(cli_pull_time_limit(100000), 7200s);
    EXPECT_EQ(cli_pull_time_limit(std::nullopt), 1800s);
    EXPECT_EQ(cli_pull_time_limit(600), 600s);
    for (std::uint64_t given : {0u, 60u}) EXPECT_EQ(cli_pull_time_limit(given), 60s);
    EXPECT_EQ(cli_pull_time_limit(61), 61s);
    EXPECT_EQ(cli_pull_time_limit(7200), 7200s);
}

TEST(CliPull, StreamsEachProgressLineOnce) {
    FakeApp app;
    ActiveInstallEntry entry;
    auto result = pull_model_via_cli(app, pull_request(), entry, fake_endpoints());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->model, "qwen3:8b");
    EXPECT_NE(result->output_preview.find("success"), std::string::npos);
    // The whole list is compared, in order, so a progress line sent twice fails the test just as a
    // missing one does. None of these events is marked done: the final event is left to the step
    // that finishes the job.
    const std::vector<Line> expected = {
        {"cmd", "ollama pull qwen3:8b"},
        {"ollama", "pulling manifest"},
        {"ollama", "pulling 2bada8a7: 45% \xE2\x96\x88\xE2\x96\x88 2.1 GB/4.7 GB"},
        {"ollama", "verifying sha256 digest"},
        {"ollama", "writing manifest"},
        {"ollama", "success"},
    };
    EXPECT_EQ(lines(app), expected);
}

// Two kinds of failure are kept apart. A command that ran and failed, or could not be launched,
// gives a result with success=false and an error text. A pull turned down beforehand, for a raised
// cancel or a bad name, gives the error side of the expected instead.
TEST(CliPull, FailuresSayWhyWithTheCommandsOwnMessage) {
    {
        ScopedEnv env("KVH_FAKE_PULL", "fail");
        FakeApp app;
        ActiveInstallEntry entry;
        auto result = pull_model_via_cli(app, pull_request(), entry, fake_endpoints());
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->error,
                  "La commande ollama pull a échoué (code 1) : Error: pull model manifest: file does not exist");
        EXPECT_EQ(result->error_kind, "model_not_found");
    }
    {
        ScopedEnv env("KVH_FAKE_PULL", "quiet-fail");
        FakeApp app;
        ActiveInstallEntry entry;
        auto result = pull_model_via_cli(app, pull_request(), entry, fake_endpoints());
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->error, "La commande ollama pull a échoué (code 1) sans message.");
        // With no output to judge by, the kind stays empty; exit code 1 alone does not select one,
        // since the previous block had the same code and did get a kind.
        EXPECT_EQ(result->error_kind, std::nullopt);
    }
    FakeApp app;
    ActiveInstallEntry entry;
    Endpoints missing = fake_endpoints();
    missing.ollama_program = "/nonexistent/ollama";
    auto result = pull_model_via_cli(app, pull_request(), entry, missing);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, "Impossible de lancer Ollama: le programme « ollama » est introuvable");
    EXPECT_EQ(result->error_kind, "command_missing");
    entry.cancelled.raise();
    EXPECT_EQ(refusal_of(pull_model_via_cli(app, pull_request(), entry, fake_endpoints())),
              "Installation annulée avant lancement.");
    // The earlier entry is already cancelled and would be refused for that reason, so the name
    // check needs a new one. A name starting with a dash could be read by the command as an
    // option.
    ActiveInstallEntry fresh;
    EXPECT_EQ(refusal_of(pull_model_via_cli(app, InstallModelRequest{"-rf", {}, {}}, fresh, fake_endpoints())),
              "Nom de modèle Ollama invalide.");
}

TEST(CliPull, CancelEndsTheGroupWithinAPoll) {
    korvanta::test::TempDir dir;
    const auto pid_file = dir.file("pids");
    ScopedEnv mode("KVH_FAKE_PULL", "hang");
    ScopedEnv pids("KVH_FAKE_PID_FILE", pid_file.string());
    FakeApp app;
    ActiveInstalls registry;
    auto entry = register_active_install(registry, "ollama::qwen3:8b");
    ASSERT_TRUE(entry);
    // Written by the worker thread and read after join(), which is what makes the unsynchronised
    // access valid.
    std::optional<std::expected<InstallModelResult, std::string>> result;
    std::thread job([&] { result = pull_model_via_cli(app, pull_request(), **entry, fake_endpoints()); });
    int shell_pid = 0, sleeper_pid = 0;
    const auto ceiling = Clock::now() + 60s;
    // The loop waits for the second number. A file that is missing or holds just the first pid
    // leaves sleeper_pid at 0, and the next round opens the file afresh.
    while (sleeper_pid == 0 && Clock::now() < ceiling) {
        std::this_thread::sleep_for(20ms);
        std::ifstream(pid_file) >> shell_pid >> sleeper_pid;
    }
    ASSERT_NE(sleeper_pid, 0);
    const auto asked = Clock::now();
    ASSERT_TRUE(cancel_ollama_install(app, registry, "qwen3:8b")->cancelled);
    job.join();
    EXPECT_LT(Clock::now() - asked, 20s);  // the pull would hang for a minute
    ASSERT_TRUE(*result);
    EXPECT_FALSE((*result)->success);
    EXPECT_TRUE(gone(shell_pid));
    // The second process matters as much as the first: ending only the launched command would
    // leave its child running.
    EXPECT_TRUE(gone(sleeper_pid));
    // The job's caller learns of the cancel from the registry.
    EXPECT_EQ(unregister_active_install(registry, "ollama::qwen3:8b"), true);
}

TEST(CliPull, TimeLimitStopsThePull) {
    ScopedEnv mode("KVH_FAKE_PULL", "hang");
    FakeApp app;
    ActiveInstallEntry entry;
    CliPullTiming timing;
    // Room for a slow start: the notice is counted from the readers' start,
    // the limit from the launch.
    timing.limit = 3s;
    // The notice interval is a tenth of the limit, so there is time for at least one "still
    // running" notice before the stop.
    timing.notice = 300ms;
    auto result = pull_model_via_cli(app, pull_request(), entry, fake_endpoints(), timing);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, "Installation stoppée après 3 secondes.");
    const auto seen = lines(app);
    // The events are searched rather than compared as a list, because the number of notices sent
    // before the limit depends on timing.
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        Line{"erreur", "Temps limite atteint après 3 secondes. Arrêt du téléchargement."}),
              seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), Line{"info", "Téléchargement ou installation toujours en cours..."}),
              seen.end());
}

// A removal sends its own closing event, with done=true, whether it succeeds, fails or cannot
// launch the command. Unlike a pull, a missing program here gives the error side of the expected
// and not a result with success=false.
TEST(CliRemove, OutcomesAndFinalEvent) {
    const auto started = Clock::now();
    {
        FakeApp app;
        auto result = remove_model_via_cli(app, "llama3", false, 60s, started, fake_endpoints());
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->success);
        EXPECT_EQ(result->output_preview, "llama3 supprimé.");
        EXPECT_FALSE(result->error);
        EXPECT_EQ(lines(app), (std::vector<Line>{{"cmd", "ollama rm llama3"}, {"ok", "Modèle supprimé.", true, true}}));
    }
    {
        ScopedEnv env("KVH_FAKE_RM", "fail");
        FakeApp app;
        auto result = remove_model_via_cli(app, "llama3", false, 60s, started, fake_endpoints());
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->error, "Error: model \"llama3\" not found");
        // The command's message appears both as the error and as the preview, so the page has the
        // reason in either field.
        EXPECT_EQ(result->output_preview, "Error: model \"llama3\" not found");
        EXPECT_EQ(lines(app), (std::vector<Line>{{"cmd", "ollama rm llama3"},
                                                 {"ollama", "Error: model \"llama3\" not found"},
                                                 {"erreur", "Suppression incomplète.", true, false}}));
    }
    {
        ScopedEnv env("KVH_FAKE_RM", "slow");
        FakeApp app;
        auto result = remove_model_via_cli(app, "llama3", false, 1s, started, fake_endpoints());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->error, "Suppression stoppée après 1 secondes.");
    }
    FakeApp app;
    Endpoints missing = fake_endpoints();
    missing.ollama_program = "/nonexistent/ollama";
    auto failed = remove_model_via_cli(app, "llama3", false, 60s, started, missing);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Impossible de lancer Suppression ollama: ")) << failed.error();
    EXPECT_EQ(lines(app),
              (std::vector<Line>{{"cmd", "ollama rm llama3"}, {"erreur", "Suppression incomplète.", true, false}}));
}

// ---- Runtime install ------------------------------------------------------

class RecordingShellOpener {
public:
    // The opener is replaced for the whole process, and the lambda holds a pointer to this object.
    // The object must therefore stay in place and outlive the calls made through it. The target is
    // recorded before the failure is decided, so failed attempts are listed too.
    RecordingShellOpener() {
        korvanta::platform::set_shell_opener(
            [this](const std::string& target) -> std::expected<void, korvanta::platform::ProcessFault> {
                std::lock_guard lock(mutex_);
                opened_.push_back(target);
                if (fail_) {
                    return std::unexpected(
                        korvanta::platform::ProcessFault{korvanta::platform::ProcessFault::Step::shell_open, ENOENT});
                }
                return {};
            });
    }
    // Installing an empty opener drops the lambda, so no later call can reach the destroyed
    // object.
    ~RecordingShellOpener() { korvanta::platform::set_shell_opener({}); }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    bool fail_ = false;

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

// The program path does not exist, yet the runtime counts as installed because its server answers.
// No question may be put to the user in that case.
TEST(RuntimeInstall, AlreadyPresentStartsNothing) {
    FakeOllama server;
    Endpoints endpoints = fake_endpoints();
    endpoints.ollama_program = "/nonexistent/ollama";
    endpoints.api_base_url = server.base_url();
    FakeApp app;
    const auto result = install_ollama_runtime(app, endpoints);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.model, "ollama");
    EXPECT_EQ(result.output_preview, "Ollama déjà installé.");
    EXPECT_TRUE(app.scripted().asked.empty());
    EXPECT_EQ(lines(app), (std::vector<Line>{{"ok", "Ollama est déjà installé et accessible.", true, true}}));
}

TEST(RuntimeInstall, AsksThenLaunchesWingetOrOpensThePage) {
    korvanta::test::TempDir dir;
    const auto log = dir.file("log");
    ScopedEnv env("KVH_FAKE_LOG", log.string());
    Endpoints endpoints = fake_endpoints();
    // With no program here and no server at the default address, the runtime counts as absent, and
    // the installer goes on to ask.
    endpoints.ollama_program = "/nonexistent/ollama";
    RecordingShellOpener opener;
    {
        FakeApp app;
        // Answers are queued before the call that asks. This one is a refusal, which must end the
        // install with a fixed error code and without a launch.
        app.scripted().confirms.push_back(false);
        const auto refused = install_ollama_runtime(app, endpoints);
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.error, "ollama_runtime_install_cancelled_by_user");
        ASSERT_EQ(app.scripted().asked.size(), 1u);
        EXPECT_EQ(app.scripted().asked[0].ok_label, "Installer");
    }
    {
        FakeApp app;
        app.main_window = false;
        const auto no_window = install_ollama_runtime(app, endpoints);
        EXPECT_EQ(no_window.error, "Fenêtre native Korvanta indisponible.");
    }
    // This has to come before the consenting block, which creates the log. It covers both the
    // refusal and the missing window.
    EXPECT_FALSE(std::filesystem::exists(log)) << "winget started without consent";
    {
        FakeApp app;
        app.scripted().confirms.push_back(true);
        const auto launched = install_ollama_runtime(app, endpoints);
        EXPECT_TRUE(launched.success);
        EXPECT_EQ(launched.output_preview, "Installeur Ollama lancé.");
        EXPECT_EQ(lines(app), (std::vector<Line>{{"cmd", "winget install --id Ollama.Ollama -e"},
                                                 {"info",
                                                  "Installeur Ollama lancé. Termine l'installation dans la fenêtre "
                                                  "Windows, puis relance le scan.",
                                                  true, true}}));
        std::vector<std::string> logged;
        const auto ceiling = Clock::now() + 60s;
        // The installer is started without waiting for it to finish, so its log may appear after
        // the call has returned.
        while (logged.empty() && Clock::now() < ceiling) {
            std::this_thread::sleep_for(20ms);
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) logged.push_back(line);
        }
        // One launch: none started before the consent.
        EXPECT_EQ(logged, std::vector<std::string>{"winget install --id Ollama.Ollama -e --accept-package-agreements "
                                                   "--accept-source-agreements"});
    }
    endpoints.winget_program = "/nonexistent/winget";
    {
        FakeApp app;
        app.scripted().confirms.push_back(true);
        const auto page = install_ollama_runtime(app, endpoints);
        EXPECT_TRUE(page.success);
        EXPECT_EQ(lines(app).front(), (Line{"cmd", "winget indisponible - page officielle Ollama ouverte"}));
        // The opener is shared by the whole test, so a single recorded address also proves that
        // the refusal, the missing window and the successful winget launch opened no page.
        EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://ollama.com/download"});
    }
    opener.fail_ = true;
    FakeApp app;
    app.scripted().confirms.push_back(true);
    const auto failed = install_ollama_runtime(app, endpoints);
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.output_preview, "");
    ASSERT_TRUE(failed.error);
    // When both ways fail, the message carries both reasons. The ENOENT returned by the opener is
    // what becomes the text about xdg-open not being found.
    EXPECT_EQ(*failed.error,
              "Impossible de lancer l'installation automatique Ollama: winget indisponible (le programme « winget » "
              "est introuvable); ouverture page Ollama impossible (Impossible d'ouvrir Ollama: xdg-open est "
              "introuvable (paquet xdg-utils))");
    EXPECT_EQ(lines(app).back(), (Line{"erreur", *failed.error, true, false}));
}

}  // namespace

namespace job {

using korvanta::test::FakeApp;

// One install job as its command runs it: register, pull, finish.
std::expected<InstallModelResult, std::string> run_job(FakeApp& app, ActiveInstalls& registry,
                                                       const std::function<void(ActiveInstallEntry&)>& before) {
    const std::string key = active_install_key(false, "qwen3:8b");
    auto entry = register_active_install(registry, key);
    // A duplicate leaves here without reaching the finish step, which would otherwise remove the
    // entry belonging to the job already running under this key.
    if (!entry) return std::unexpected(entry.error());
    // The hook runs once the entry is registered and before the pull looks at it, so a test can
    // raise the cancel in exactly that gap.
    before(**entry);
    auto outcome = pull_model_via_cli(app, InstallModelRequest{"qwen3:8b", {}, {}}, **entry, fake_endpoints());
    return finish_model_install(app, registry, key, "qwen3:8b", std::move(outcome));
}

TEST(InstallJob, EventOrderAndCancelRules) {
    FakeApp app;
    ActiveInstalls registry;
    auto done = run_job(app, registry, [](ActiveInstallEntry&) {});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->success);
    auto seen = lines(app);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), (Line{"cmd", "ollama pull qwen3:8b"}));
    EXPECT_EQ(seen.back(), (Line{"ok", "Installation terminée.", true, true}));
    // The bounds skip the first and the last event, which were checked above; everything between
    // them must be the command's own output.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].stream, "ollama");
    EXPECT_TRUE(registry.installs.empty());

    // A cancel that comes once the pull has ended: the model is installed.
    FakeApp late;
    ActiveInstalls late_registry;
    const std::string key = active_install_key(false, "qwen3:8b");
    auto entry = register_active_install(late_registry, key);
    auto pulled = pull_model_via_cli(late, InstallModelRequest{"qwen3:8b", {}, {}}, **entry, fake_endpoints());
    // The entry is still registered because the job has not been finished, so the cancel is
    // accepted. The finish step must still trust the pull's successful outcome over the raised
    // flag.
    ASSERT_TRUE(cancel_ollama_install(late, late_registry, "qwen3:8b")->cancelled);
    auto kept = finish_model_install(late, late_registry, key, "qwen3:8b", std::move(pulled));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->success);
    EXPECT_EQ(lines(late).back(), (Line{"ok", "Installation terminée.", true, true}));

    // A cancel before the pull starts: nothing is launched, and the job
    // answers the cancelled record.
    FakeApp early;
    ActiveInstalls early_registry;
    ActiveInstallEntry raised;
    raised.cancelled.raise();
    EXPECT_EQ(refusal_of(pull_model_via_cli(early, InstallModelRequest{"qwen3:8b", {}, {}}, raised, fake_endpoints())),
              "Installation annulée avant lancement.");
    auto refused = run_job(early, early_registry, [](ActiveInstallEntry& e) { e.cancelled.raise(); });
    // The pull itself refuses with an error, as the direct call above shows, but finishing turns
    // that into an ordinary result with success=false when the entry was cancelled.
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_EQ(refused->error, "Installation annulée. État du serveur à vérifier.");
    // The single event also shows that the refusal comes before the "cmd" event is sent, and that
    // the direct call on the same recorder sent nothing.
    EXPECT_EQ(lines(early),
              (std::vector<Line>{{"erreur", "Installation annulée. État du serveur à vérifier.", true, false}}));
    EXPECT_TRUE(early_registry.installs.empty());
}

TEST(InstallJob, SecondPullOfTheSameModelIsRefused) {
    korvanta::test::TempDir dir;
    ScopedEnv mode("KVH_FAKE_PULL", "hang");
    ScopedEnv pids("KVH_FAKE_PID_FILE", dir.file("pids").string());
    FakeApp app;
    ActiveInstalls registry;
    std::optional<std::expected<InstallModelResult, std::string>> first;
    std::thread running([&] { first = run_job(app, registry, [](ActiveInstallEntry&) {}); });
    // Running, and its one output line passed on: nothing but the cancel's lines can follow.
    const auto printed = [&app] {
        const auto seen = lines(app);
        return std::ranges::any_of(seen, [](const Line& line) { return line.stream == "ollama"; });
    };
    korvanta::test::wait_until([&] { return std::filesystem::exists(dir.file("pids")) && printed(); });
    if (!printed()) {
        (void)cancel_ollama_install(app, registry, "qwen3:8b");
        // The hanging pull is cancelled and joined before failing, because destroying a thread
        // that is still joinable ends the whole process.
        running.join();
        FAIL() << "the pull printed nothing";
    }
    FakeApp other;
    // Same registry, separate recorder: the refusal comes from the shared key, and the empty event
    // list shows that the second job stopped at registration.
    auto second = run_job(other, registry, [](ActiveInstallEntry&) {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Téléchargement déjà en cours pour ce modèle.");
    EXPECT_TRUE(lines(other).empty());
    ASSERT_TRUE(cancel_ollama_install(app, registry, "qwen3:8b")->cancelled);
    running.join();
    ASSERT_TRUE(*first);
    EXPECT_FALSE((*first)->success);
    EXPECT_EQ((*first)->error, "Installation annulée. État du serveur à vérifier.");
    const auto seen = lines(app);
    EXPECT_EQ(seen.back(), (Line{"erreur", "Installation annulée. État du serveur à vérifier.", true, false}));
    // The cancel's warning must come directly before the closing event. That order is predictable
    // because the test waited for the pull's output to be passed on before cancelling.
    EXPECT_EQ(seen[seen.size() - 2],
              (Line{"alerte", "Annulation demandée ; arrêt en cours, état du serveur à vérifier."}));
}

}  // namespace job
