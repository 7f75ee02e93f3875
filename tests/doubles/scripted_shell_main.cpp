// A stand-in for the shell that runs the sandboxed scripts (sh -c SCRIPT,
// or wsl.exe): plays one scenario file, a JSON object whose members all may
// be left out, in this order:
//   "record": PATH         writes {"args": [...], "cwd": "..."} there
//   "files": [ENTRY...]    each {"path": P (relative to the working folder)}
//                          with "text" (created or replaced), "append",
//                          "link" (a symbolic link to that target), "fifo"
//                          true or "folder" true
//   "stdout": TEXT         written as it is, or "stdout_utf16le": TEXT
//   "stderr": TEXT
//   "sleep_ms": N          then waits (output already written)
//   "await": PATH          then waits until something is at PATH
//   "run_script": true     then runs the real shell on the arguments it got,
//                          with "env": {NAME: VALUE...} set, and in a
//                          private mount namespace (unshare) "bind":
//                          [[FROM, TO]...] each bound first, then "hide":
//                          [PATH...] each covered (a folder by an empty
//                          tmpfs, anything else by /dev/null)
//   "exit_code": N         else ends with N (0 by default)
// Usage: scripted_shell SCENARIO SHELL-ARGUMENTS...
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

bool put_entry(const json& entry) {
    const fs::path path = entry.at("path").get<std::string>();
    std::error_code ec;
    if (entry.contains("text") || entry.contains("append")) {
        const bool append = entry.contains("append");
        std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out << entry.at(append ? "append" : "text").get<std::string>();
        return static_cast<bool>(out);
    }
    if (entry.contains("link")) {
        fs::create_symlink(entry.at("link").get<std::string>(), path, ec);
        return !ec;
    }
    if (entry.value("fifo", false)) return ::mkfifo(path.c_str(), 0600) == 0;
    if (entry.value("folder", false)) return fs::create_directory(path, ec);
    return false;
}

[[noreturn]] void run_real_shell(const std::vector<std::string>& shell_args, const json& scenario) {
    const json env = scenario.value("env", json::object());
    for (const auto& [name, value] : env.items()) {
        ::setenv(name.c_str(), value.get<std::string>().c_str(), 1);
    }
    const json binds = scenario.value("bind", json::array());
    const json hide = scenario.value("hide", json::array());
    // Named by their paths: "env" may set a PATH without them.
    std::string program = "/bin/sh";
    std::vector<std::string> argv;
    if (hide.empty() && binds.empty()) {
        argv.push_back("sh");
    } else {
        program = "/usr/bin/unshare";
        // unshare ... sh -c 'bind each pair, cover each path, then exec sh ARGS'
        //   -- FROM TO... -- HIDE... -- ARGS...
        argv = {"unshare", ::geteuid() == 0 ? "-m" : "-rm", "sh", "-c",
                "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 70; shift 2; done; shift; "
                "while [ \"$1\" != -- ]; do "
                "if [ -d \"$1\" ]; then mount -t tmpfs tmpfs \"$1\" || exit 70; "
                "else mount --bind /dev/null \"$1\" || exit 70; fi; shift; done; shift; "
                "exec sh \"$@\"",
                "scripted-shell"};
        for (const json& pair : binds) {
            argv.push_back(pair.at(0).get<std::string>());
            argv.push_back(pair.at(1).get<std::string>());
        }
        argv.push_back("--");
        for (const json& path : hide) argv.push_back(path.get<std::string>());
        argv.push_back("--");
    }
    argv.insert(argv.end(), shell_args.begin(), shell_args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    ::execv(program.c_str(), raw.data());
    std::perror("scripted_shell: exec");
    std::_Exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: scripted_shell SCENARIO SHELL-ARGUMENTS...\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const json scenario = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!scenario.is_object()) {
        std::cerr << "scripted_shell: unreadable scenario " << argv[1] << "\n";
        return 2;
    }
    const std::vector<std::string> shell_args(argv + 2, argv + argc);

    if (scenario.contains("record")) {
        std::error_code ec;
        std::ofstream out(scenario["record"].get<std::string>() + ".tmp");
        out << json{{"args", shell_args}, {"cwd", fs::current_path(ec).string()}}.dump();
        out.close();
        fs::rename(scenario["record"].get<std::string>() + ".tmp", scenario["record"].get<std::string>(), ec);
    }
    for (const json& entry : scenario.value("files", json::array())) {
        if (!put_entry(entry)) {
            std::cerr << "scripted_shell: cannot make " << entry.dump() << "\n";
            return 2;
        }
    }
    if (scenario.contains("stdout")) write_all(1, scenario["stdout"].get<std::string>());
    if (scenario.contains("stdout_utf16le")) write_all(1, utf16le(scenario["stdout_utf16le"].get<std::string>()));
    if (scenario.contains("stderr")) write_all(2, scenario["stderr"].get<std::string>());
    if (scenario.contains("sleep_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(scenario["sleep_ms"].get<int>()));
    }
    if (scenario.contains("await")) {
        const fs::path released = scenario["await"].get<std::string>();
        std::error_code ec;
        while (!fs::exists(fs::symlink_status(released, ec))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (scenario.value("run_script", false)) run_real_shell(shell_args, scenario);
    return scenario.value("exit_code", 0);
}
