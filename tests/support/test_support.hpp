#pragma once
// Small fixtures shared by the test suites.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace korvanta::test {

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
public:
    explicit TempDir(const char* prefix = "kvh-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Saves an environment variable and puts it back.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedEnv() {
        if (value_) {
            ::setenv(name_, value_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> value_;
};

inline platform::ProcessCommand command_of(std::string program, std::vector<std::string> args = {}) {
    platform::ProcessCommand command;
    command.program = std::move(program);
    command.args = std::move(args);
    return command;
}

inline platform::ProcessCommand shell(std::string script) { return command_of("sh", {"-c", std::move(script)}); }

}  // namespace korvanta::test
