/*
 * Drives TaskRuntime along two paths: spawned tasks on workers, and functions handed to a separate
 * blocking pool. Spawned work reports back through latches, atomics or promises, while block_on
 * gives a value or an error text and run_blocking gives a future. The tests take the runtime from
 * instance(), so thread counts are checked against upper bounds, not exact numbers.
 */
#include "core/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <stdexcept>

namespace korvanta::core {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, RunsManySpawnedTasks) {
    auto& rt = TaskRuntime::instance();
    constexpr int kTasks = 2000;
    std::atomic<int> done{0};
    std::latch all(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        // The add comes before the count-down, so once wait() returns the load sees all 2000
        // additions.
        rt.spawn([&] {
            done.fetch_add(1);
            all.count_down();
        });
    }
    all.wait();
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_LE(rt.worker_count(), TaskRuntime::kMaxWorkers);
}

TEST(TaskRuntime, WorkersGrowWhileAllAreBusy) {
    // Each task waits for all the others: this only ends if every task got
    // a thread of its own.
    auto& rt = TaskRuntime::instance();
    constexpr int kTasks = 16;
    // Shared ownership keeps the latch and counter alive for tasks still blocked when the deadline
    // below ends the test early.
    auto started = std::make_shared<std::latch>(kTasks);
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kTasks; ++i) {
        rt.spawn([started, finished] {
            started->arrive_and_wait();
            finished->fetch_add(1);
        });
    }
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (finished->load() < kTasks && std::chrono::steady_clock::now() < deadline) {
        TaskRuntime::sleep_for(5ms);
    }
    EXPECT_EQ(finished->load(), kTasks);
}

TEST(TaskRuntime, BlockingPoolIsSeparateFromWorkers) {
    auto& rt = TaskRuntime::instance();
    // A spawned task that waits on the blocking pool does not deadlock.
    std::promise<int> out;
    auto result = out.get_future();
    rt.spawn([&] {
        // An error from block_on becomes -1, so it shows up as a mismatch with 42.
        auto v = rt.block_on([] { return 41 + 1; });
        out.set_value(v.value_or(-1));
    });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), 42);

    std::vector<std::future<int>> futures;
    for (int i = 0; i < 100; ++i) {
        futures.push_back(rt.run_blocking([i] {
            TaskRuntime::sleep_for(1ms);
            return i * 2;
        }));
    }
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(futures[i].get(), i * 2);
    }
    EXPECT_LE(rt.blocking_thread_count(), TaskRuntime::kMaxBlockingThreads);
}

TEST(TaskRuntime, ThrowingTasksGiveTheirText) {
    auto& rt = TaskRuntime::instance();
    auto failed = rt.block_on([]() -> int { throw std::runtime_error("boom"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "task panicked: boom");
    // An int carries no what() text, so the message has no colon and no detail.
    auto odd = rt.block_on([] { throw 7; });
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "task panicked");
    auto fine = rt.block_on([] {});
    EXPECT_TRUE(fine);

    // A spawned task that throws does not take its worker down.
    std::latch after(1);
    rt.spawn([] { throw std::logic_error("ignored"); });
    rt.spawn([&] { after.count_down(); });
    after.wait();

    // On this path the exception keeps its type: it travels in the future and get() throws it
    // again.
    auto future = rt.run_blocking([]() -> int { throw std::runtime_error("inside"); });
    EXPECT_THROW(future.get(), std::runtime_error);
}

}  // namespace
}  // namespace korvanta::core
