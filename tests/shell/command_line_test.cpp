/*
 * Runs the real program as a child process and checks its exit status and the text of both
 * outputs. run_program starts it with a chosen DISPLAY, reads both pipes until they close and then
 * collects the status. One test covers the options and an absent or unusable display, the other an
 * output that cannot be written.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/build_info.hpp"
#include "platform/process.hpp"

namespace korvanta::shell {
namespace {

struct Ran {
    // Stays -1 when the child could not be started or gave no status in time, a value that matches
    // no expected status.
    int status = -1;
    std::string out;
    std::string err;
};

// The application's program (or another, given) with these arguments and
// display variables (nullopt: unset), its outputs read whole.
Ran run_program(std::vector<std::string> args, std::optional<std::string> display,
                std::string program = std::string(KVH_BIN_DIR) + "/korvanta-vovaz-helmora") {
    platform::ProcessCommand command{.program = std::move(program), .args = std::move(args)};
    // Leak detection is turned off for sanitizer builds, where a report at exit would alter both
    // the status and standard error.
    command.env = {{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    auto child = platform::spawn_process(command, platform::Capture::pipe, platform::Capture::pipe);
    if (!child) return {};
    Ran ran;
    // Both pipes are watched together. Reading one to its end first could block for ever, with the
    // child stuck writing to the other, full pipe.
    pollfd fds[] = {{child->stdout_fd, POLLIN, 0}, {child->stderr_fd, POLLIN, 0}};
    std::string* into[] = {&ran.out, &ran.err};
    // Ends when both pipes are closed, or when 60 seconds pass without anything to read.
    for (int open = 2; open > 0 && ::poll(fds, 2, 60000) > 0;) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            ::close(fds[i].fd);
            // poll skips a negative descriptor, so a closed pipe no longer wakes the loop.
            fds[i].fd = -1;
            --open;
        }
    }
    // Closed pipes do not prove that the child has ended, so this wait has its own limit, after
    // which the child is killed.
    auto status = platform::wait_process_for(child->pid, std::chrono::seconds(60));
    if (status && *status) ran.status = **status;
    else platform::kill_process_tree(*child);
    return ran;
}

TEST(CommandLine, AnswersBeforeTheWindowWithoutADisplay) {
    const std::string version = core::app_build_info().app_version;
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> display;
        int status;
        std::string out_starts;  // standard output begins so ("" : is empty)
        std::string err_has;     // standard error holds it ("" : is empty)
    };
    // Status 0 goes with an answered option, 2 with an argument that is refused and 1 with a
    // display that cannot be used.
    const Case cases[] = {
        {{"--help"}, std::nullopt, 0, "Utilisation : korvanta-vovaz-helmora [-h | --help | --version]\n", ""},
        {{"-h"}, std::nullopt, 0, "Utilisation : korvanta-vovaz-helmora [-h | --help | --version]\n", ""},
        {{"--version"}, std::nullopt, 0, "Korvanta Vovaz Helmora " + version + "\ncanal ", ""},
        {{"--version"}, ":4711", 0, "Korvanta Vovaz Helmora " + version + "\n", ""},
        {{"--verbose"}, std::nullopt, 2, "", "option inconnue « --verbose »"},
        {{"-H"}, std::nullopt, 2, "", "option inconnue « -H »"},
        {{"--help", "fichier"}, std::nullopt, 2, "", "argument inattendu « fichier »"},
        {{}, std::nullopt, 1, "", "ni DISPLAY ni WAYLAND_DISPLAY n'est défini"},
        {{}, ":4711", 1, "", "l'affichage graphique (DISPLAY=:4711) ne peut pas être ouvert"},
    };
    for (const Case& c : cases) {
        const std::string what =
            (c.args.empty() ? std::string("(rien)") : c.args.front()) + " DISPLAY=" + c.display.value_or("");
        const Ran ran = run_program(c.args, c.display);
        EXPECT_EQ(ran.status, c.status) << what << "\n" << ran.out << ran.err;
        if (c.out_starts.empty()) EXPECT_EQ(ran.out, "") << what;
        else EXPECT_TRUE(ran.out.starts_with(c.out_starts)) << what << ": " << ran.out;
        if (c.err_has.empty()) {
            EXPECT_EQ(ran.err, "") << what;
        } else {
            EXPECT_NE(ran.err.find(c.err_has), std::string::npos) << what << ": " << ran.err;
            // With the first line break as the last character, the message is a single, finished
            // line.
            EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << what << ": one line: " << ran.err;
        }
    }
}

// An answer that standard output does not take whole (here a full disk) is
// not a success: the program says so in French and ends with 1.
TEST(CommandLine, AnAnswerStandardOutputRefusesIsAFailure) {
    const std::string program = std::string(KVH_BIN_DIR) + "/korvanta-vovaz-helmora";
    const std::string full = " ne peut pas être écrit : plus de place sur le disque.\n";
    const std::pair<std::string, std::string> cases[] = {
        {"--help", "korvanta-vovaz-helmora : le texte de l'aide" + full},
        {"-h", "korvanta-vovaz-helmora : le texte de l'aide" + full},
        {"--version", "korvanta-vovaz-helmora : le texte de la version" + full},
    };
    for (const auto& [option, said] : cases) {
        // The word after the script becomes $0, so the program's path needs no quoting inside the
        // script text. exec replaces the shell, which makes the status the program's own, and each
        // write to /dev/full fails for lack of space.
        const Ran ran = run_program({"-c", "exec \"$0\" " + option + " >/dev/full", program}, std::nullopt, "/bin/sh");
        EXPECT_EQ(ran.status, 1) << option << ": " << ran.err;
        EXPECT_EQ(ran.err, said) << option;
    }
}

}  // namespace
}  // namespace korvanta::shell
