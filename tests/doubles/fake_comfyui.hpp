/*
 * Runs an HTTP server on a background thread and answers from a table of handlers that a test can
 * change while it runs. Each request it dispatches goes through serve(), which logs it, finds the
 * handler for its method and path, and turns the resulting Reply into a response. The built-in
 * handlers share one list of prompts: POST /prompt appends to it, POST /queue marks entries
 * deleted, and history reads move an entry from pending to finished, which in turn lowers the GET
 * /prompt counter. One mutex guards this shared state.
 */
#pragma once
// A fake ComfyUI server on 127.0.0.1 for tests: GET /system_stats answers
// from a table of named answers (the real shape, several devices, CPU only,
// forbidden characters, markup, the 128 KiB cap exactly and one byte past
// it, a redirect, server errors, bodies that are not JSON, a slow answer, a
// connection closed mid-body); the execution side the image benchmark
// uses: GET /models/checkpoints, GET /prompt (the queue counter), POST
// /prompt (the graph's shape checked, queued, a prompt id answered), GET
// /history/<id> (pending, then completed as scripted), POST /queue
// {"delete": [...]}, with scripted faults; any route can be added or
// replaced with route(); the requests received are logged.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "doubles/fake_ollama.hpp"  // in_private_network_namespace

namespace korvanta::testing {

// Construction returns once the server is accepting connections, and destruction stops it and
// joins its thread. The public setters and getters take the mutex, so a test may call them while
// requests are being served.
class FakeComfyui {
public:
    // Field order matters: the table below builds replies positionally as status, body, content
    // type, headers. When both cut_after and chunked are set, serve() applies cut_after.
    struct Reply {
        int status = 200;
        std::string body;
        // Empty: a blank Content-Type (the server library always sends one).
        std::string content_type = "application/json";
        std::vector<std::pair<std::string, std::string>> headers = {};
        // Waits this long before the status line.
        std::chrono::milliseconds delay{0};
        // Sent in chunks (chunked encoding, no Content-Length) when true.
        bool chunked = false;
        // When set, the first `cut_after` bytes of the body are sent under
        // the whole body's Content-Length, then the connection is closed.
        std::optional<std::size_t> cut_after;
    };
    using Handler = std::function<Reply(const httplib::Request&)>;

    static constexpr std::size_t kProbeCap = 131072;
    // Beyond the probe's 2.5 s limit.
    static constexpr std::chrono::milliseconds kSlowDelay{4000};

    // The /system_stats answer of a real ComfyUI on Windows with one CUDA GPU.
    static nlohmann::json real_system_stats() {
        // The JSON library turns a braced list into an object when each element is a two-item list
        // starting with a string, and into an array otherwise. The extra braces around the device
        // therefore make "devices" an array of one object.
        return {
            {"system",
             {{"os", "nt"},
              {"ram_total", 34359738368ULL},
              {"ram_free", 20000000000ULL},
              {"comfyui_version", "0.3.50"},
              {"required_frontend_version", "1.25.8"},
              {"python_version", "3.12.10 (tags/v3.12.10:0cc8128, Apr  8 2025, 12:21:36) [MSC v.1943 64 bit (AMD64)]"},
              {"pytorch_version", "2.8.0+cu129"},
              {"embedded_python", true},
              {"argv", {"C:\\Users\\lea\\ComfyUI\\main.py", "--port", "8188"}}}},
            {"devices",
             {{{"name", "cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync"},
               {"type", "cuda"},
               {"index", 0},
               {"vram_total", 12878086144ULL},
               {"vram_free", 11423252480ULL},
               {"torch_vram_total", 0},
               {"torch_vram_free", 0}}}}};
    }

    // The named answers of GET /system_stats.
    static std::vector<std::string> system_stats_names() {
        // Kept in step by hand with the names system_stats_answer() compares against; a name added
        // there alone would work but be absent from this list.
        return {"real",
                "several_devices",
                "cpu_only",
                "forbidden_version",
                "markup",
                "exact_cap",
                "over_cap",
                "over_cap_chunked",
                "redirect",
                "server_error",
                "not_found",
                "invalid_json",
                "json_array",
                "slow",
                "closed_mid_body",
                "mixed_case_content_type",
                "blank_content_type"};
    }

    static std::optional<Reply> system_stats_answer(const std::string& name) {
        // Built afresh on each call, so the edits one named answer makes do not reach another.
        nlohmann::json stats = real_system_stats();
        if (name == "real") return Reply{200, stats.dump()};
        if (name == "several_devices") {
            stats["system"]["os"] = "linux";
            // Ten entries of mixed quality, in a fixed order. The first is well formed; later ones
            // include a string, an empty object, a missing name, a fractional index and a path as
            // a name. The last two sit at positions 9 and 10, so inserting or removing an entry
            // above them changes what their names claim.
            nlohmann::json devices = nlohmann::json::array();
            devices.push_back({{"name", "cuda:0 NVIDIA RTX A6000"},
                               {"type", "cuda"},
                               {"index", 0},
                               {"vram_total", 51527024640ULL},
                               {"vram_free", 50000000000ULL}});
            devices.push_back("not an object");
            // Well formed except for two details: the type is in upper case and the free memory is
            // negative.
            devices.push_back({{"name", "cuda:1 NVIDIA RTX A4000"},
                               {"type", "CUDA"},
                               {"index", 1},
                               {"vram_total", 17171480576ULL},
                               {"vram_free", -1}});
            devices.push_back(nlohmann::json::object());
            devices.push_back({{"type", "xpu"}});
            devices.push_back({{"name", "DirectML device"}, {"type", "directml"}, {"index", 1.5}});
            devices.push_back({{"name", "C:\\drivers\\gpu"}, {"type", "cuda"}});
            // One byte more than 2^50, for a reader that takes 1 PiB as the largest plausible
            // size.
            devices.push_back({{"name", "mps"}, {"type", "mps"}, {"vram_total", (1ULL << 50) + 1}});
            devices.push_back({{"name", "ninth, never examined"}, {"type", "cuda"}});
            devices.push_back({{"name", "tenth, never examined"}, {"type", "cuda"}});
            stats["devices"] = devices;
            return Reply{200, stats.dump()};
        }
        if (name == "cpu_only") {
            stats["system"]["os"] = "posix";
            stats["system"]["embedded_python"] = false;
            // A CPU entry carries a null index, where the GPU entries have a number.
            stats["devices"] = nlohmann::json::array({{{"name", "cpu"},
                                                       {"type", "cpu"},
                                                       {"index", nullptr},
                                                       {"vram_total", 16777216000ULL},
                                                       {"vram_free", 8000000000ULL},
                                                       {"torch_vram_total", 16777216000ULL},
                                                       {"torch_vram_free", 8000000000ULL}}});
            return Reply{200, stats.dump()};
        }
        if (name == "forbidden_version") {
            // Only the version is altered, so a reader can refuse that text and still find the
            // other members intact.
            stats["system"]["comfyui_version"] = "0.3.50<script>alert(1)</script>";
            return Reply{200, stats.dump()};
        }
        if (name == "markup") {
            // Markup in every text; the version itself stays usable.
            stats["system"]["os"] = "<b onmouseover=alert(1)>linux";
            stats["system"]["python_version"] = "<script>alert(1)</script>";
            stats["system"]["pytorch_version"] = "2.8.0<img src=x onerror=alert(1)>";
            stats["devices"] =
                nlohmann::json::array({{{"name", "<img src=x onerror=alert(1)>"}, {"type", "<i>cuda"}, {"index", 0}},
                                       {{"name", "<b>GPU</b>"}, {"type", "cuda"}}});
            return Reply{200, stats.dump()};
        }
        if (name == "exact_cap") return Reply{200, padded(stats, kProbeCap)};
        if (name == "over_cap") return Reply{200, padded(stats, kProbeCap + 1)};
        // Same body as over_cap, but without a Content-Length: a client cannot refuse it from the
        // headers and has to count the bytes as they arrive.
        if (name == "over_cap_chunked") {
            Reply reply{200, padded(stats, kProbeCap + 1)};
            reply.chunked = true;
            return reply;
        }
        // No route is installed for /moved by default, so a client that follows the redirect gets
        // a 404 and leaves "GET /moved" in requests().
        if (name == "redirect") return Reply{301, "", "text/html", {{"Location", "/moved"}}};
        if (name == "server_error") return Reply{500, R"({"error":"internal"})"};
        if (name == "not_found") return Reply{404, "404: Not Found", "text/plain"};
        if (name == "invalid_json") return Reply{200, "hello", "text/plain"};
        // Valid JSON whose top level is not an object, unlike invalid_json, which fails at
        // parsing.
        if (name == "json_array") return Reply{200, "[1,2,3]"};
        if (name == "slow") {
            Reply reply{200, stats.dump()};
            reply.delay = kSlowDelay;
            return reply;
        }
        if (name == "closed_mid_body") {
            Reply reply{200, stats.dump()};
            // Far shorter than the body, so the client receives the start of an object and then
            // loses the connection.
            reply.cut_after = 40;
            return reply;
        }
        // Media types and the charset parameter's name are case-insensitive, so this still denotes
        // JSON.
        if (name == "mixed_case_content_type") return Reply{200, stats.dump(), "Application/JSON; Charset=UTF-8"};
        if (name == "blank_content_type") return Reply{200, stats.dump(), ""};
        // An unknown name is left to the caller: set_system_stats() turns it into an exception.
        return std::nullopt;
    }

    // Port 0: any free port; a fixed port (8188) only inside a private
    // network namespace.
    explicit FakeComfyui(int port = 0) {
        if (port != 0 && !in_private_network_namespace())
            throw std::runtime_error("fake ComfyUI: fixed port " + std::to_string(port) +
                                     " outside a private network namespace (run under unshare -rn)");
        // The default routes go in before the server thread starts, so the first request already
        // finds them.
        set_system_stats("real");
        install_execution_routes();
        const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        // The library sees one catch-all pattern per method and serve() does the real routing.
        // That is what lets route() add or replace an answer while the server is running.
        server_.Get(".*", dispatch);
        server_.Post(".*", dispatch);
        server_.Delete(".*", dispatch);
        server_.Put(".*", dispatch);
        // Each answer whole at once: no wait on the client's delayed ACK.
        server_.set_tcp_nodelay(true);
        // Binding happens here, before the thread starts, so the port is known when the
        // constructor returns and a failure can be thrown while there is no thread to join.
        port_ =
            port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
        if (port_ <= 0) throw std::runtime_error("fake ComfyUI: cannot bind 127.0.0.1:" + std::to_string(port));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ~FakeComfyui() {
        {
            // The flag changes under the mutex so that a delayed answer cannot test it, miss the
            // notification and then sleep for its full delay.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Delayed answers are woken first, then the server is stopped, then the thread is joined.
        // The join waits for handlers still running, so without the wake-up it could last as long
        // as the longest delay.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // The server thread and the built-in handlers hold this object's address, so it has to stay
    // where it was constructed.
    FakeComfyui(const FakeComfyui&) = delete;
    FakeComfyui& operator=(const FakeComfyui&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Adds or replaces the handler of METHOD PATH.
    void route(std::string method, std::string path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[{std::move(method), std::move(path)}] = std::move(handler);
    }
    void reply(std::string method, std::string path, Reply answer) {
        // The answer is captured by value and copied out for each request, so it can be served any
        // number of times.
        route(std::move(method), std::move(path), [answer](const httplib::Request&) { return answer; });
    }
    // GET /system_stats answers the named entry of the table.
    void set_system_stats(const std::string& name) {
        auto answer = system_stats_answer(name);
        if (!answer) throw std::invalid_argument("fake ComfyUI: no /system_stats answer named " + name);
        reply("GET", "/system_stats", *answer);
    }

    // The execution side.
    struct HistoryScript {
        // Reads of a prompt's history answered {} (pending) before it completes.
        int pending_reads = 1;
        // Nor before this long after its submission.
        std::chrono::milliseconds delay{0};
        // "success", "error" (completed with status_str "error") or "never".
        std::string outcome = "success";
        // Nor before this file exists, when named: the test says when.
        std::string gate;
    };
    // The names GET /models/checkpoints lists (any JSON value).
    void set_checkpoints(nlohmann::json names) {
        std::lock_guard lock(mutex_);
        checkpoints_ = std::move(names);
    }
    // A fixed "queue_remaining" of GET /prompt (any JSON value; null: leave
    // the member out); without it the prompts queued and not finished.
    void set_queue_remaining(std::optional<nlohmann::json> value) {
        std::lock_guard lock(mutex_);
        queue_remaining_ = std::move(value);
    }
    void set_history_script(HistoryScript script) {
        // One script applies to all prompts and is consulted at each history read, so a change
        // also affects prompts already submitted.
        std::lock_guard lock(mutex_);
        history_ = std::move(script);
    }
    // The next `count` reads of any history answer 500.
    void fail_next_history_reads(int count) {
        std::lock_guard lock(mutex_);
        // These failures come before the prompt is looked up, so a failed read does not count
        // towards pending_reads.
        failing_history_reads_ = count;
    }
    // The bodies POST /prompt received, in order (accepted or not).
    std::vector<std::string> submitted_bodies() const {
        std::lock_guard lock(mutex_);
        return submitted_;
    }
    // The prompt ids POST /queue was asked to delete, in order.
    std::vector<std::string> deleted_prompts() const {
        std::lock_guard lock(mutex_);
        return deleted_;
    }
    // The ids of the prompts accepted, in order.
    std::vector<std::string> accepted_prompts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> ids;
        // Deleted and finished prompts are included, since entries are flagged and not removed.
        for (const Prompt& prompt : prompts_) ids.push_back(prompt.id);
        return ids;
    }

    // Why a submitted body is not a prompt ComfyUI would queue; empty when it is.
    static std::string prompt_shape_error(const nlohmann::json& body, const nlohmann::json& checkpoints) {
        // A body that failed to parse arrives as a discarded value, which is not an object, so
        // malformed JSON is reported here too.
        if (!body.is_object() || !body.contains("prompt") || !body["prompt"].is_object() || body["prompt"].empty())
            return "no prompt object";
        const nlohmann::json& graph = body["prompt"];
        bool has_output = false;
        // Nodes are visited in string order of their ids, so "10" comes before "9", and the first
        // faulty node decides the message.
        for (const auto& [id, node] : graph.items()) {
            if (!node.is_object() || !node.contains("class_type") || !node["class_type"].is_string() ||
                !node.contains("inputs") || !node["inputs"].is_object())
                return "node " + id + " without class_type and inputs";
            const std::string type = node["class_type"];
            has_output = has_output || type == "PreviewImage" || type == "SaveImage";
            for (const auto& [name, input] : node["inputs"].items()) {
                // A two-item array of a string and an integer is read as a link: ["4", 0] means
                // output 0 of node "4". Other values are taken as literals and pass. The output
                // number itself is not checked against the node.
                if (input.is_array() && input.size() == 2 && input[0].is_string() && input[1].is_number_integer() &&
                    !graph.contains(input[0].get<std::string>()))
                    return "node " + id + " input " + name + " links a missing node";
            }
            if (type == "CheckpointLoaderSimple") {
                // A missing ckpt_name becomes null, which then fails the lookup below unless null
                // itself is listed. The reference keeps the temporary alive until the end of the
                // block.
                const nlohmann::json& name =
                    node["inputs"].contains("ckpt_name") ? node["inputs"]["ckpt_name"] : nlohmann::json();
                bool listed = false;
                // set_checkpoints() accepts any JSON value; with one that is not an array nothing
                // counts as listed, and a graph with a checkpoint loader is refused.
                if (checkpoints.is_array())
                    for (const auto& known : checkpoints) listed = listed || known == name;
                if (!listed) return "value_not_in_list: ckpt_name";
            }
        }
        // Checked last, so a faulty node is reported in preference to a missing output node.
        return has_output ? "" : "prompt_no_outputs";
    }

    // "METHOD PATH" of each request received, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The headers of the last request received.
    httplib::Headers last_headers() const {
        std::lock_guard lock(mutex_);
        return last_headers_;
    }

private:
    struct Prompt {
        std::string id;
        // Taken from the steady clock, so a change of the system time cannot shorten or lengthen
        // the scripted delay.
        std::chrono::steady_clock::time_point submitted;
        int reads = 0;
        // Set by the history read that first reports completion, not by a timer.
        bool finished = false;
        bool deleted = false;
    };

    void install_execution_routes() {
        route("GET", "/models/checkpoints", [this](const httplib::Request&) {
            std::lock_guard lock(mutex_);
            return Reply{200, checkpoints_.dump()};
        });
        route("GET", "/prompt", [this](const httplib::Request&) {
            std::lock_guard lock(mutex_);
            nlohmann::json info = nlohmann::json::object();
            if (queue_remaining_) {
                if (!queue_remaining_->is_null()) info["queue_remaining"] = *queue_remaining_;
            } else {
                int waiting = 0;
                // A prompt becomes finished only when its history is read, so this number does not
                // fall merely because the delay has passed. With three accepted, one of them
                // deleted and one read to completion, it is 1.
                for (const Prompt& prompt : prompts_) waiting += !prompt.finished && !prompt.deleted;
                info["queue_remaining"] = waiting;
            }
            return Reply{200, nlohmann::json{{"exec_info", info}}.dump()};
        });
        route("POST", "/prompt", [this](const httplib::Request& req) {
            std::lock_guard lock(mutex_);
            // Stored before any check, so refused and unparsable bodies are kept as well.
            submitted_.push_back(req.body);
            // The false argument makes a parse error return a discarded value instead of throwing.
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            const std::string error = prompt_shape_error(body, checkpoints_);
            if (!error.empty())
                return Reply{400, nlohmann::json{{"error", {{"type", "invalid_prompt"}, {"message", error}}},
                                                 {"node_errors", nlohmann::json::object()}}
                                      .dump()};
            char id[40];
            // The fixed part has 24 characters and the counter 12 hex digits, giving the 36
            // characters of a UUID plus the terminator, within the 40 available. Prompts are not
            // removed from the list, so its size plus one is unique; the first id ends in
            // 000000000001.
            std::snprintf(id, sizeof id, "5d3c1a7e-0000-4000-8000-%012zx", prompts_.size() + 1);
            prompts_.push_back({id, std::chrono::steady_clock::now()});
            // The prompt has already been appended, so size() - 1 is its zero-based number: 0 for
            // the first accepted.
            return Reply{200, nlohmann::json{{"prompt_id", id},
                                             {"number", prompts_.size() - 1},
                                             {"node_errors", nlohmann::json::object()}}
                                  .dump()};
        });
        route("POST", "/queue", [this](const httplib::Request& req) {
            std::lock_guard lock(mutex_);
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (body.is_object() && body.contains("delete") && body["delete"].is_array()) {
                for (const auto& id : body["delete"]) {
                    if (!id.is_string()) continue;
                    // Recorded even when no prompt has this id or the prompt has finished; the
                    // loop below flags only a match that is still unfinished.
                    deleted_.push_back(id);
                    for (Prompt& prompt : prompts_)
                        if (prompt.id == id.get<std::string>() && !prompt.finished) prompt.deleted = true;
                }
            }
            // The same empty 200 answers a body that is malformed or has no "delete" array.
            return Reply{200, ""};
        });
    }

    // GET /history/<id>: {} while pending or unknown, the entry once done.
    Reply history(const std::string& id) {
        std::lock_guard lock(mutex_);
        if (failing_history_reads_ > 0) {
            --failing_history_reads_;
            return Reply{500, R"({"error":"history unavailable"})"};
        }
        for (Prompt& prompt : prompts_) {
            if (prompt.id != id) continue;
            ++prompt.reads;
            // The read count, the delay and the gate must all be satisfied. With pending_reads at
            // 1, the first read makes reads 1, which is not greater than 1, so it answers {}; the
            // second makes it 2 and can complete.
            const bool due = prompt.reads > history_.pending_reads &&
                             std::chrono::steady_clock::now() - prompt.submitted >= history_.delay &&
                             (history_.gate.empty() || std::filesystem::exists(history_.gate));
            // Once finished, a prompt no longer depends on due, so removing the gate file or
            // raising pending_reads does not make it pending again. Deletion and the outcome
            // "never" hide the entry regardless.
            if (prompt.deleted || history_.outcome == "never" || (!prompt.finished && !due)) return Reply{200, "{}"};
            prompt.finished = true;
            // The outcome is copied into status_str, while "completed" and the output image stay
            // the same for "error" as for "success".
            const nlohmann::json entry = {
                {"prompt", nlohmann::json::array({0, id, nlohmann::json::object(), nlohmann::json::object(),
                                                  nlohmann::json::array({"9"})})},
                {"outputs",
                 {{"9", {{"images", {{{"filename", "ComfyUI_temp_0001.png"}, {"subfolder", ""}, {"type", "temp"}}}}}}}},
                {"status",
                 {{"status_str", history_.outcome}, {"completed", true}, {"messages", nlohmann::json::array()}}}};
            return Reply{200, nlohmann::json{{id, entry}}.dump()};
        }
        return Reply{200, "{}"};
    }

    // The real answer padded with a "padding" member to exactly `size` bytes.
    static std::string padded(nlohmann::json stats, std::size_t size) {
        // The member is added empty before measuring, so its name, quotes and comma are already
        // counted. Each 'x' then adds exactly one byte, as it needs no escaping: a base of 1000
        // bytes padded to 131072 gets 130072 of them. The size must be at least that of the base,
        // or the unsigned subtraction wraps.
        stats["padding"] = "";
        const std::string base = stats.dump();
        stats["padding"] = std::string(size - base.size(), 'x');
        return stats.dump();
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        // The handler is copied under the lock and called after its release. The built-in handlers
        // lock the same non-recursive mutex, so calling one here would deadlock; the copy also
        // stays valid if route() replaces the entry meanwhile.
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(req.method + " " + req.path);
            last_headers_ = req.headers;
            // The match is on the exact path, without patterns.
            if (auto it = routes_.find({req.method, req.path}); it != routes_.end()) handler = it->second;
        }
        // The table comes first, so a test can override the history of one prompt by routing its
        // full path. The 9 is the length of "/history/", leaving the id.
        Reply answer = handler ? handler(req)
                       : req.method == "GET" && req.path.starts_with("/history/")
                           ? history(req.path.substr(9))
                           : Reply{404, "404: Not Found", "text/plain"};
        if (answer.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            // Waiting releases the mutex, so other requests are served during the delay. A true
            // result means the server is stopping, and the answer is abandoned.
            if (wake_.wait_for(lock, answer.delay, [this] { return stopping_; })) return;
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        const std::string type = answer.content_type;
        if (answer.cut_after) {
            const std::size_t cut = *answer.cut_after;
            res.set_content_provider(
                answer.body.size(), type,
                [body = answer.body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first call sends bytes 0 to cut - 1. The library asks again because the
                    // announced length is not reached, and the offset then equals cut. The cut
                    // must not exceed the body's size, as the write does not check it.
                    if (offset >= cut) return false;  // closes the connection
                    sink.write(body.data() + offset, cut - offset);
                    return true;
                });
            return;
        }
        if (answer.chunked) {
            // The lambda owns a copy of the body and its own position, because the library calls
            // it after serve() has returned and the Reply is gone.
            res.set_chunked_content_provider(
                type, [body = answer.body, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                    if (next >= body.size()) {
                        sink.done();
                        return true;
                    }
                    // Pieces of at most 16 KiB: a body of 131073 bytes goes out as eight full
                    // pieces and one of a single byte, after which the next call ends the stream.
                    const std::size_t size = std::min<std::size_t>(16384, body.size() - next);
                    if (!sink.write(body.data() + next, size)) return false;
                    next += size;
                    return true;
                });
            return;
        }
        if (type.empty()) {
            // The header is set explicitly with an empty value, so the library finds one present
            // and does not supply a type of its own.
            res.set_header("Content-Type", "");
            res.body = answer.body;
        } else {
            res.set_content(answer.body, type.c_str());
        }
    }

    // Guards the stop flag, the routes, the request log and the scripted execution state. It is
    // mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<std::string> requests_;
    httplib::Headers last_headers_;
    nlohmann::json checkpoints_ = nlohmann::json::array({"sd15/v1-5-pruned-emaonly.safetensors"});
    // Three states: no value gives the live count, a JSON null omits the member, and another value
    // is sent as it is.
    std::optional<nlohmann::json> queue_remaining_;
    HistoryScript history_;
    int failing_history_reads_ = 0;
    std::vector<Prompt> prompts_;
    std::vector<std::string> submitted_;
    std::vector<std::string> deleted_;
    httplib::Server server_;
    // Written before the server thread starts and not changed afterwards, so port() reads it
    // without the lock.
    int port_ = -1;
    std::thread thread_;
};

}  // namespace korvanta::testing
