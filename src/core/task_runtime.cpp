#include "core/task_runtime.hpp"

#include <condition_variable>
#include <deque>

namespace korvanta::core {

// An elastic thread pool: a queued task always has an idle thread or a new
// one (below the cap) to take it.
class TaskRuntime::Pool {
public:
    Pool(std::size_t max_threads, std::chrono::seconds idle_timeout)
        : max_threads_(max_threads), idle_timeout_(idle_timeout) {}

    void submit(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (queue_.size() <= idle_ || threads_ >= max_threads_) {
            lock.unlock();
            cv_.notify_one();
            return;
        }
        ++threads_;
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error&) {
            --threads_;
            if (threads_ == 0) {
                // No thread can be made: run it here rather than lose it.
                auto inline_task = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                run(inline_task);
            }
        }
    }

    std::size_t threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    static void run(std::function<void()>& task) {
        try {
            task();
        } catch (...) {
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                bool has_work = cv_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty(); });
                --idle_;
                if (!has_work) {
                    --threads_;
                    return;
                }
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run(task);
            task = nullptr;  // captured state is released outside the lock
            lock.lock();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    const std::size_t max_threads_;
    const std::chrono::seconds idle_timeout_;
};

TaskRuntime::TaskRuntime()
    : workers_(new Pool(kMaxWorkers, std::chrono::seconds(10))),
      blocking_(new Pool(kMaxBlockingThreads, std::chrono::seconds(10))) {}

TaskRuntime& TaskRuntime::instance() {
    // Never destroyed: detached threads may outlive static destruction.
    static TaskRuntime* runtime = new TaskRuntime();
    return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task) { workers_->submit(std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> task) { blocking_->submit(std::move(task)); }

void TaskRuntime::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::string TaskRuntime::panic_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string("task panicked: ") + e.what();
    } catch (...) {
        return "task panicked";
    }
}

std::size_t TaskRuntime::worker_count() const { return workers_->threads(); }

std::size_t TaskRuntime::blocking_thread_count() const { return blocking_->threads(); }

}  // namespace korvanta::core
