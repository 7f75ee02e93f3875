#pragma once
// The process-wide task runtime: detached tasks on worker threads and a
// separate pool for blocking work. Both pools start their threads on first
// use, grow while every thread is busy (up to a cap) and let idle threads
// exit after a while. The runtime is never destroyed, so tasks still running
// at process exit find it alive.
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace korvanta::core {

class TaskRuntime {
public:
    static constexpr std::size_t kMaxWorkers = 64;
    static constexpr std::size_t kMaxBlockingThreads = 512;

    static TaskRuntime& instance();

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs the task on a worker thread. An exception it throws is swallowed.
    void spawn(std::function<void()> task);
    // Runs the task on the blocking pool. An exception it throws is swallowed.
    void spawn_blocking(std::function<void()> task);

    // Runs f on the blocking pool; the future holds its value or exception.
    template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
    std::future<R> run_blocking(F&& f) {
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto future = task->get_future();
        spawn_blocking([task] { (*task)(); });
        return future;
    }

    // Runs f on the blocking pool and waits for it. A throwing f gives
    // "task panicked: <what>".
    template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
    std::expected<R, std::string> block_on(F&& f) {
        auto future = run_blocking(std::forward<F>(f));
        try {
            if constexpr (std::is_void_v<R>) {
                future.get();
                return {};
            } else {
                return future.get();
            }
        } catch (...) {
            return std::unexpected(panic_text(std::current_exception()));
        }
    }

    static void sleep_for(std::chrono::milliseconds duration);
    // "task panicked: <what>" for the exception.
    static std::string panic_text(std::exception_ptr error);

    // Threads alive in each pool (for tests).
    std::size_t worker_count() const;
    std::size_t blocking_thread_count() const;

    class Pool;

private:
    TaskRuntime();
    ~TaskRuntime() = default;

    Pool* workers_;
    Pool* blocking_;
};

}  // namespace korvanta::core
