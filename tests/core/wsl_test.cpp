#include "core/wsl.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process_runner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace korvanta::core;
using korvanta::platform::ProcessCommand;

// Keeps each step as the JSON the page is sent for it.
struct RecordingProgress {
    std::vector<nlohmann::ordered_json> events;
    // The returned callback keeps a pointer to this object, so the recorder must stay in place and
    // outlive its use.
    InstallProgress sink() {
        return [this](const InstallStep& step) {
            events.push_back(nlohmann::ordered_json{{"model", step.model},
                                                    {"stream", step.stream},
                                                    {"message", step.message},
                                                    {"done", step.done},
                                                    {"success", step.success}});
        };
    }
};

// Used only to check that the program exists; the runs below start it by its bare name.
const fs::path kStandIn = fs::path(KVH_BIN_DIR) / "wsl.exe";

ProcessCommand command_of(std::string program, std::vector<std::string> args = {}) {
    ProcessCommand command;
    command.program = std::move(program);
    command.args = std::move(args);
    return command;
}

// Folds the outcomes into one string: a failed run gives "error: " and its message, and output
// that cannot be decoded gives an empty text. Exit code and stderr are lost, so tests that need
// them call run_child_process themselves.
std::string run_standin_text(std::vector<std::string> args) {
    auto out = run_child_process(command_of("wsl.exe", std::move(args)), 10s, "wsl.exe");
    if (!out) return "error: " + out.error().message;
    return decode_command_output(out->stdout_bytes).value_or("");
}

TEST(WslStandIn, AnswersTheFormsTheCoreUses) {
    ASSERT_TRUE(fs::exists(kStandIn));
    auto version = run_standin_text({"--version"});
    EXPECT_NE(version.find("Kernel version: "), std::string::npos) << version;

    const auto distributions = run_standin_text({"-l", "-q"});
    // Drops the line ends after the name. If the output holds nothing else, find_last_not_of gives
    // npos, npos + 1 wraps to 0 and the name is empty, which the next check catches.
    const std::string name = distributions.substr(0, distributions.find_last_not_of("\r\n") + 1);
    ASSERT_FALSE(name.empty());
    // A line end left inside would mean more than one distribution, and the name is used as a
    // single one below.
    EXPECT_EQ(name.find('\n'), std::string::npos);

    const auto table = run_standin_text({"-l", "-v"});
    EXPECT_TRUE(table.starts_with("  NAME")) << table;
    EXPECT_NE(table.find("* " + name), std::string::npos) << table;
    EXPECT_NE(run_standin_text({"--status"}).find("Default Distribution: " + name), std::string::npos);

    EXPECT_EQ(run_standin_text({"--cd", "/tmp", "-e", "sh", "-lc", "pwd"}), "/tmp\n");
    // printf repeats its format for each argument, so every bar marks the end of one: "a b" must
    // arrive as one argument, not two.
    EXPECT_EQ(run_standin_text({"-d", name, "--exec", "printf", "%s|", "a b", "c"}), "a b|c|");
    // Without -e the default shell runs the words, each kept whole.
    EXPECT_EQ(run_standin_text({"sh", "-lc", "printf '%s|' \"$0\" \"it's\""}), "sh|it's|");
}

TEST(WslStandIn, RefusesAnotherDistributionOrUser) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-d", "NoSuchDistro", "-e", "true"},
          std::vector<std::string>{"-u", "kvh-no-such-user", "-e", "true"}, std::vector<std::string>{"--bogus"}}) {
        auto out = run_child_process(command_of("wsl.exe", args), 10s, "wsl.exe");
        // A refusal by the program still counts as a completed run: it shows in the exit code and
        // in stderr, not as an error of run_child_process.
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_NE(out->exit_code, 0) << args[0];
        EXPECT_FALSE(decode_command_output(out->stderr_bytes).value_or("").empty());
    }
}

TEST(WslShellCommand, BuildsSixArgumentsInOrder) {
    // The folder travels as the --cd argument and working_dir stays unset. The script is one
    // argument after -lc, so its blanks need no quoting at this level.
    auto command = wsl_shell_command("C:\\runs\\a", "echo two words");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, "wsl.exe");
    EXPECT_EQ(command->args, (std::vector<std::string>{"--cd", "C:\\runs\\a", "-e", "sh", "-lc", "echo two words"}));
    EXPECT_FALSE(command->working_dir);
    EXPECT_TRUE(command->env.empty());

    // The bytes FF and FE never occur in UTF-8, so the path cannot become an argument and the
    // builder returns an error instead of a command.
    auto bad = wsl_shell_command(fs::path("/tmp/\xff\xfe"), "true");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Chemin du pilote TrialWorks non UTF-8.");
}

TEST(WslShellCommand, RunsThroughTheStandIn) {
    // Output and exit code must both come through, and the code 3 is no error of the run. The
    // command substitution strips the line end that pwd prints.
    auto command = wsl_shell_command("/tmp", "printf '%s' \"$(pwd)\"; exit 3");
    ASSERT_TRUE(command);
    auto out = run_child_process(*command, 10s, "Bubblewrap WSL");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, "/tmp");
    EXPECT_EQ(out->exit_code, 3);
}

void expect_event(const nlohmann::ordered_json& event, std::string_view stream, std::string_view message, bool done,
                  bool success) {
    // Comparing the dumped text makes the order of the keys count as well as their values.
    EXPECT_EQ(event.dump(),
              nlohmann::ordered_json(
                  {{"model", "wsl"}, {"stream", stream}, {"message", message}, {"done", done}, {"success", success}})
                  .dump());
}

TEST(InstallWslRuntime, AlreadyInstalled) {
    RecordingProgress events;
    // Taken before the call, so it is a lower bound for the result's creation time.
    const auto before = now_ms();
    const InstallModelResult result = install_wsl_runtime(events.sink());
    const std::string message =
        "WSL est déjà installé. Lance le scan pour vérifier la distribution Linux et Ollama côté WSL.";
    // When WSL is found, the only step is the closing one: no installer command is announced.
    ASSERT_EQ(events.events.size(), 1u);
    expect_event(events.events[0], "ok", message, true, true);
    EXPECT_EQ(result.model, "wsl");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.output_preview, message);
    EXPECT_FALSE(result.error);
    EXPECT_GE(result.created_at_ms, before);

    // The fallback probe alone is enough.
    RecordingProgress fallback_events;
    // The installer name does not exist either, so success here can only come from the probe.
    const auto fallback = install_wsl_runtime(
        fallback_events.sink(),
        {.probe_program = "kvh-no-such-wsl", .fallback_probe_program = "wsl", .installer_program = "kvh-no-such-wsl"});
    ASSERT_EQ(fallback_events.events.size(), 1u);
    EXPECT_EQ(fallback_events.events[0]["stream"], "ok");
    EXPECT_TRUE(fallback.success);
}

TEST(InstallWslRuntime, InstallerMissing) {
    RecordingProgress events;
    const auto result = install_wsl_runtime(events.sink(), {.probe_program = "kvh-no-such-wsl",
                                                            .fallback_probe_program = "kvh-no-such-wsl",
                                                            .installer_program = "kvh-no-such-wsl"});
    const std::string message =
        "Impossible de lancer l'installation WSL: le programme « kvh-no-such-wsl » est introuvable";
    // The failed start is told twice with the same text, as the closing step and as the result's
    // error, while the output preview stays empty.
    ASSERT_EQ(events.events.size(), 1u);
    expect_event(events.events[0], "erreur", message, true, false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.output_preview, "");
    EXPECT_EQ(result.error, message);

    const auto json = to_json(result);
    std::vector<std::string> keys;
    // The JSON keeps insertion order, so this checks the order of the keys as well as their names.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"model", "success", "elapsed_ms", "output_preview", "error", "created_at_ms"}));
    EXPECT_EQ(json["error"], message);
    // Without an error the key is still present, with a null value.
    EXPECT_TRUE(to_json(InstallModelResult{})["error"].is_null());
}

TEST(InstallWslRuntime, InstallerStartedWithoutWaiting) {
    RecordingProgress events;
    // Here the fallback probe does start but exits with a failure, which counts as not installed
    // just like a program that cannot be found.
    const auto result = install_wsl_runtime(
        events.sink(),
        {.probe_program = "kvh-no-such-wsl", .fallback_probe_program = "false", .installer_program = "true"});
    const std::string message =
        "Installation WSL lancée. Windows peut demander une confirmation administrateur ou un redémarrage.";
    ASSERT_EQ(events.events.size(), 2u);
    // The announced command is a fixed text: the program started in this test is "true".
    expect_event(events.events[0], "cmd", "wsl.exe --install", false, false);
    expect_event(events.events[1], "info", message, true, true);
    // Success means that the installer was started, not that WSL is ready.
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.output_preview, message);
    EXPECT_FALSE(result.error);
}

// Each call of the product as it is made today, byte for byte.
TEST(WslCurlArguments, EachCallAsMade) {
    using Body = WslCurlCall::Body;
    using Form = WslCurlCall::Form;
    const std::string api = "http://127.0.0.1:11434";
    struct Case {
        const char* name;
        WslCurlCall call;
        std::vector<std::string> args;
    };
    const std::string show = api + "/api/show";
    const std::string ps = api + "/api/ps";
    const std::string chat = api + "/api/chat";
    const std::string generate = api + "/api/generate";
    const std::string tags = api + "/api/tags";
    // Fields left out take their defaults: no form means the script form, and no max_bytes drops
    // --max-filesize, as in the unload call. The status form has no shell, so its "*" stands bare
    // and the body's blanks and $(x) stay literal; the script form must quote '*' against
    // expansion. The raw strings use the delimiter j because the body itself contains )", which
    // would end a plain one.
    const std::vector<Case> cases = {
        {"GPU diagnostic /api/ps",
         {.form = Form::status, .url = ps, .max_time = 5s, .max_bytes = 131072, .show_error = true},
         {"--cd", "/", "--exec", "curl", "--noproxy", "*", "--connect-timeout", "2", "--max-time", "5",
          "--max-filesize", "131072", "--silent", "--show-error", "--fail", "--write-out", "%{http_code}", ps}},
        {"model details /api/show",
         {.form = Form::status,
          .url = show,
          .max_time = 6s,
          .max_bytes = 262144,
          .body = Body::argument,
          .body_text = R"j({"model":"a b; $(x)"})j"},
         {"--cd", "/", "--exec", "curl", "--noproxy", "*", "--connect-timeout", "2", "--max-time", "6",
          "--max-filesize", "262144", "--silent", "--fail", "--write-out", "%{http_code}", "-H",
          "Content-Type: application/json", "--data-binary", R"j({"model":"a b; $(x)"})j", show}},
        {"measured chat /api/chat",
         {.url = chat, .max_time = 45s, .max_bytes = 262144, .body = Body::standard_input},
         {"--cd", "/", "--exec", "sh", "-lc",
          "curl --noproxy '*' -fsS --max-filesize 262144 --max-time 45 -H 'Content-Type: application/json' "
          "--data-binary @- http://127.0.0.1:11434/api/chat"}},
        {"unload /api/generate",
         {.url = generate, .max_time = 30s, .body = Body::standard_input},
         {"--cd", "/", "--exec", "sh", "-lc",
          "curl --noproxy '*' -fsS --max-time 30 -H 'Content-Type: application/json' --data-binary @- "
          "http://127.0.0.1:11434/api/generate"}},
        {"decision-quality GET /api/tags",
         {.url = tags, .max_time = 30s, .max_bytes = 262144},
         {"--cd", "/", "--exec", "sh", "-lc",
          "curl --noproxy '*' -fsS --max-filesize 262144 --max-time 30  http://127.0.0.1:11434/api/tags"}},
        {"decision-quality POST /api/chat",
         {.url = chat, .max_time = 1s, .max_bytes = 262144, .body = Body::standard_input},
         {"--cd", "/", "--exec", "sh", "-lc",
          "curl --noproxy '*' -fsS --max-filesize 262144 --max-time 1 -H 'Content-Type: application/json' "
          "--data-binary @- http://127.0.0.1:11434/api/chat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The match is exact down to blanks: in the script for the GET call two spaces stand
        // before the address, where the other scripts have their header and body options.
        EXPECT_EQ(wsl_curl_arguments(c.call), c.args);
        if (c.call.form == Form::script) EXPECT_EQ(wsl_curl_script(c.call), c.args.back());
    }
}

// The script form never puts a body into the script: it reads standard input.
TEST(WslCurlArguments, ScriptFormTakesNoBodyText) {
    const std::string url = "http://127.0.0.1:9/api/chat";
    // The call asks for the body as an argument, and its text starts with a quote that would end a
    // quoted shell word. The script must hold none of it, so the caller has to send the body on
    // standard input.
    const auto args = wsl_curl_arguments({.url = url,
                                          .max_time = 2s,
                                          .body = WslCurlCall::Body::argument,
                                          .body_text = "'; touch /tmp/x; '"});
    // Checked first because the script is read from index 5 below.
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[5].find("touch"), std::string::npos);
    EXPECT_NE(args[5].find("--data-binary @-"), std::string::npos);
}

}  // namespace
