#include "core/try.hpp"

#include <gtest/gtest.h>

#include <string>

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

std::expected<int, std::string> plain(bool a, bool b) {
    KVH_TRY(nothing(b));
    return KVH_TRY(number(a)) + 1;
}

std::expected<int, std::string> prefixed(bool a, bool b) {
    KVH_TRY_PREFIXED("Étape B: ", nothing(b));
    return KVH_TRY_PREFIXED("Étape A: ", number(a)) * 2;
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
