#pragma once
// The same change made by several processes at once, as two starts of the
// application on one data folder make it: forked children that all wait at
// one gate, each handing back its answers as text.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace korvanta::test {

// Runs body(i) in `count` forked processes, released together, and returns
// what each answered, in order; a process that did not end normally answers
// "ended abnormally".
inline std::vector<std::string> answers_of_processes_at_once(int count, const std::function<std::string(int)>& body) {
    int gate[2];
    if (::pipe(gate) != 0) return {};
    std::vector<pid_t> children;
    std::vector<int> readers;
    for (int i = 0; i < count; ++i) {
        int answer[2];
        if (::pipe(answer) != 0) break;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(gate[1]);
            ::close(answer[0]);
            char go = 0;
            (void)!::read(gate[0], &go, 1);  // the parent's close releases every process
            const std::string text = body(i);
            for (std::size_t at = 0; at < text.size();) {
                const ssize_t n = ::write(answer[1], text.data() + at, text.size() - at);
                if (n <= 0) ::_exit(1);
                at += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(answer[1]);
        if (child < 0) {
            ::close(answer[0]);
            break;
        }
        children.push_back(child);
        readers.push_back(answer[0]);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < children.size(); ++i) {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(readers[i], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
        ::close(readers[i]);
        int status = 0;
        const bool normal = ::waitpid(children[i], &status, 0) == children[i] && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
        answers.push_back(normal ? text : "ended abnormally");
    }
    return answers;
}

}  // namespace korvanta::test
