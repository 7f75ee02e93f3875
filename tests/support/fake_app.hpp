#pragma once
// A small application handle for the command tests: events are recorded,
// dialogs answer from a script, the managed states are the application's,
// registered as start-up does (app::register_managed_states; the core tests
// cannot link src/app, so the list is repeated here and a test of the app
// suite compares the two).
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "contributions/parlavel_state.hpp"
#include "core/app_handle.hpp"
#include "image/image_states.hpp"
#include "model_runtime/install_registry.hpp"

namespace korvanta::test {

class RecordingEvents : public core::EventEmitter {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// Answers each confirm and pick_folder call with the next scripted value;
// an empty script refuses.
class ScriptedDialogs : public core::DialogService {
public:
    std::deque<std::expected<bool, core::DialogFault>> confirms;
    std::deque<std::expected<std::optional<std::filesystem::path>, core::DialogFault>> folders;

    std::expected<bool, core::DialogFault> confirm(const core::ConfirmationRequest& request) override {
        std::lock_guard lock(mutex_);
        asked.push_back(request);
        if (confirms.empty()) return std::unexpected(std::string("no scripted answer"));
        auto out = confirms.front();
        confirms.pop_front();
        return out;
    }
    std::expected<std::optional<std::filesystem::path>, core::DialogFault> pick_folder(std::string_view) override {
        std::lock_guard lock(mutex_);
        if (folders.empty()) return std::unexpected(std::string("no scripted answer"));
        auto out = folders.front();
        folders.pop_front();
        return out;
    }

    std::vector<core::ConfirmationRequest> asked;

private:
    std::mutex mutex_;
};

class FakeApp : public core::AppHandle {
public:
    FakeApp() {
        states_.add<model_runtime::ActiveInstalls>(model_runtime::ActiveInstalls::kStateName);
        states_.add<contributions::ParlavelState>(contributions::ParlavelState::kStateName);
        states_.add<image::ImageBenchmarkState>(image::ImageBenchmarkState::kStateName);
        states_.add<image::ImageModelLibraryState>(image::ImageModelLibraryState::kStateName);
    }

    core::EventEmitter& events() override { return events_; }
    bool has_main_window() override { return main_window; }
    core::DialogService& dialogs() override { return dialogs_; }
    core::ManagedStates& states() override { return states_; }

    RecordingEvents& recorded() { return events_; }
    ScriptedDialogs& scripted() { return dialogs_; }
    bool main_window = true;

private:
    RecordingEvents events_;
    ScriptedDialogs dialogs_;
    core::ManagedStates states_;
};

}  // namespace korvanta::test
