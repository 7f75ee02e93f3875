#pragma once
// A fake Ollama that plays a scripted game: /api/show and /api/tags describe
// one model, the warm-up (num_predict 1) answers at once, and every move call
// takes the next scripted reply (the last one repeats), each after its delay.
// Also a small application handle that records events and answers the
// consent from a script.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "doubles/fake_ollama.hpp"
#include "test_paths.hpp"

namespace dq_test {

using korvanta::testing::FakeOllama;

// A delay no limit of a test waits out: the reply comes when the server stops.
inline constexpr std::chrono::milliseconds kHeld{120'000};

struct ScriptedReply {
    std::string body;  // the whole /api/chat answer
    std::chrono::milliseconds delay{0};
};

// A chat answer whose message content is `content`.
inline ScriptedReply says(const std::string& content, std::chrono::milliseconds delay = {}) {
    return {nlohmann::json{
                {"model", "qwen3:8b"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}}
                .dump(),
            delay};
}
inline ScriptedReply move(const char* action, double confidence, std::chrono::milliseconds delay = {}) {
    return says(nlohmann::json{{"action", action}, {"confidence", confidence}}.dump(), delay);
}

inline nlohmann::json show_reply(const std::string& quantization = "Q4_K_M") {
    return {
        {"capabilities", nlohmann::json::array({"completion"})},
        {"details",
         {{"format", "gguf"}, {"quantization_level", quantization}, {"parameter_size", "8.2B"}, {"family", "qwen3"}}}};
}

class ScriptedOllama {
public:
    explicit ScriptedOllama(std::vector<ScriptedReply> moves, std::string quantization = "Q4_K_M")
        : moves_(moves.begin(), moves.end()) {
        server.reply("POST", "/api/show", {200, show_reply(quantization).dump()});
        server.set_models(
            nlohmann::json::array({{{"name", "qwen3:8b"}, {"digest", "0123456789abcdef0123"}, {"size", 1000}}}));
        server.route("POST", "/api/chat", [this](const httplib::Request& request) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            const bool warmup =
                body.is_object() && body.contains("options") && body["options"].value("num_predict", 0) == 1;
            ScriptedReply next;
            {
                std::lock_guard lock(mutex_);
                if (warmup) {
                    next = warmup_;
                } else {
                    ++move_calls_;
                    next = moves_.size() > 1 ? moves_.front() : moves_.back();
                    if (moves_.size() > 1) moves_.pop_front();
                }
            }
            if (next.delay.count() > 0) {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, next.delay, [this] { return stopping_; });
            }
            return FakeOllama::Reply{200, next.body};
        });
    }
    // Held replies (and later ones) answer at once from here on.
    void release_held() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }
    // Held replies end when the server goes.
    ~ScriptedOllama() { release_held(); }
    void set_warmup(ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        warmup_ = std::move(reply);
    }
    int move_calls() const {
        std::lock_guard lock(mutex_);
        return move_calls_;
    }

    FakeOllama server;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<ScriptedReply> moves_;
    ScriptedReply warmup_{"{}", {}};
    int move_calls_ = 0;
};

inline std::string wsl_standin() { return std::string(KVH_BIN_DIR) + "/wsl.exe"; }

class RecordingEvents : public korvanta::core::EventEmitter {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), nlohmann::json(payload));
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Each consent is answered by `answer` (which may wait, or raise the
// cancel flag, before it answers).
class ConsentDialogs : public korvanta::core::DialogService {
public:
    std::function<std::expected<bool, korvanta::core::DialogFault>()> answer = [] { return true; };
    // Shown on the calling thread (as the dialog thread does), so what the
    // answer throws reaches the command.
    bool on_calling_thread = false;
    bool owns_calling_thread() const override { return on_calling_thread; }
    std::expected<bool, korvanta::core::DialogFault> confirm(const korvanta::core::ConfirmationRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            asked.push_back(request);
        }
        return answer();
    }
    std::expected<std::optional<std::filesystem::path>, korvanta::core::DialogFault> pick_folder(std::string_view) override {
        return std::optional<std::filesystem::path>{};
    }
    std::vector<korvanta::core::ConfirmationRequest> asked_requests() {
        std::lock_guard lock(mutex_);
        return asked;
    }

private:
    std::mutex mutex_;
    std::vector<korvanta::core::ConfirmationRequest> asked;
};

class BenchApp : public korvanta::core::AppHandle {
public:
    korvanta::core::EventEmitter& events() override { return events_; }
    bool has_main_window() override { return true; }
    korvanta::core::DialogService& dialogs() override { return dialogs_; }
    korvanta::core::ManagedStates& states() override { return states_; }

    RecordingEvents events_;
    ConsentDialogs dialogs_;
    korvanta::core::ManagedStates states_;
};

}  // namespace dq_test
