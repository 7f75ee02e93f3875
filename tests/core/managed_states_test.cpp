/*
 * Checks a registry that holds one state per type, and a cancel flag shared between threads. add
 * builds the state and returns a reference to it, find later gives the address of that same object
 * or null, and names lists the registrations in order.
 */
#include "core/managed_states.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/cancel_flag.hpp"

namespace korvanta::core {
namespace {

struct Counter {
    int value = 0;
};
struct Labels {
    explicit Labels(std::string first) : items{std::move(first)} {}
    std::vector<std::string> items;
};

static_assert(std::is_default_constructible_v<ManagedStates>);
static_assert(!std::is_copy_constructible_v<ManagedStates> && !std::is_copy_assignable_v<ManagedStates>);

TEST(ManagedStates, StatesAreFoundByTypeAndKeepTheirRegistrationOrder) {
    ManagedStates states;
    EXPECT_EQ(states.find<Counter>(), nullptr);
    EXPECT_TRUE(states.names().empty());

    // Arguments after the name go to the state's constructor.
    Labels& labels = states.add<Labels>("Labels", "a");
    Counter& counter = states.add<Counter>("Counter");
    counter.value = 3;
    EXPECT_EQ(states.find<Counter>(), &counter);
    EXPECT_EQ(states.find<Labels>(), &labels);
    EXPECT_EQ(states.find<Labels>()->items, std::vector<std::string>{"a"});
    EXPECT_EQ(states.find<int>(), nullptr);

    // A second registration of a type keeps the first state and its name.
    Counter& again = states.add<Counter>("Other");
    EXPECT_EQ(&again, &counter);
    EXPECT_EQ(again.value, 3);
    EXPECT_EQ(states.names(), (std::vector<std::string>{"Labels", "Counter"}));

    // Each registry holds its own states.
    ManagedStates other;
    EXPECT_EQ(other.find<Counter>(), nullptr);
}

TEST(ManagedStates, LookupsFromManyThreadsSeeTheSameState) {
    ManagedStates states;
    Counter& counter = states.add<Counter>("Counter");
    std::atomic<int> same{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Each match adds 1, so 8 threads with 1000 lookups make 8000. The state is added
            // before the threads start; only find runs concurrently.
            for (int j = 0; j < 1000; ++j) same += states.find<Counter>() == &counter;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(same.load(), 8000);
}

TEST(CancelFlag, RaiseLowerAndRaised) {
    // Static so that the thread's lambda below can use it without a capture.
    static CancelFlag flag;
    EXPECT_FALSE(flag.raised());
    flag.raise();
    flag.raise();
    EXPECT_TRUE(flag.raised());
    // One lower undoes two raises: the flag keeps no count.
    flag.lower();
    EXPECT_FALSE(flag.raised());

    // A raise from another thread is seen once it has joined.
    std::thread([] { flag.raise(); }).join();
    EXPECT_TRUE(flag.raised());
}

}  // namespace
}  // namespace korvanta::core
