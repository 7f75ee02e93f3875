/*
 * Checks that KVH_TRY and KVH_TRY_PREFIXED yield the value of a successful step or return its
 * error from the enclosing function, and that a ScopeExit runs on such an early return. Small
 * helpers fail on demand, and the tests compare the error text or log they leave.
 */
#include "core/try.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/scope_exit.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::core {
namespace {

std::expected<int, std::string> number(bool ok) {
    if (!ok) return std::unexpected(std::string("refusé"));
    return 7;
}

std::expected<void, std::string> nothing(bool ok) {
    if (!ok) return std::unexpected(std::string("vide"));
    return {};
}

// The void step runs first, so its error wins if both fail. On success the macro is a plain value
// inside the expression: 7 + 1 = 8.
std::expected<int, std::string> plain(bool a, bool b) {
    KVH_TRY(nothing(b));
    return KVH_TRY(number(a)) + 1;
}

std::expected<int, std::string> prefixed(bool a, bool b) {
    // The prefix goes in front of an error only; a value passes through untouched, giving 7 * 2 =
    // 14.
    KVH_TRY_PREFIXED("Étape B: ", nothing(b));
    return KVH_TRY_PREFIXED("Étape A: ", number(a)) * 2;
}

// Two steps, the first undone when the second fails or when the run is not
// to be kept.
std::expected<int, std::string> undone_on_failure(bool second_ok, bool keep, std::string& log) {
    log += "made;";
    ScopeExit undo([&] { log += "undone;"; });
    const int value = KVH_TRY(number(second_ok));
    if (keep) undo.keep();
    return value;
}

TEST(Try, AScopeExitUndoesAStepOnAnEarlyReturnUnlessKept) {
    struct Case {
        bool second_ok;
        bool keep;
        const char* log;
    };
    // In the second case keep is true but never reached, because the failed step returns first.
    for (const Case& c : {Case{true, true, "made;"}, Case{false, true, "made;undone;"}, Case{true, false, "made;undone;"}}) {
        std::string log;
        (void)undone_on_failure(c.second_ok, c.keep, log);
        EXPECT_EQ(log, c.log) << c.second_ok << c.keep;
    }
}

TEST(Try, PassesTheValueOnOrReturnsTheErrorWithOrWithoutItsContext) {
    EXPECT_EQ(plain(true, true), 8);
    EXPECT_EQ(test::refusal_of(plain(false, true)), "refusé");
    EXPECT_EQ(test::refusal_of(plain(true, false)), "vide");
    EXPECT_EQ(prefixed(true, true), 14);
    EXPECT_EQ(test::refusal_of(prefixed(true, true)), "accepted: 14");
    EXPECT_EQ(test::refusal_of(nothing(true)), "accepted");
    EXPECT_EQ(test::refusal_of(prefixed(false, true)), "Étape A: refusé");
    EXPECT_EQ(test::refusal_of(prefixed(true, false)), "Étape B: vide");
}

}  // namespace
}  // namespace korvanta::core
