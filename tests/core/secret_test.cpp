#include "core/secret.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvanta::core {
namespace {

// The bytes are overwritten where they were, not only dropped from the text.
TEST(Secret, WipeZeroesTheBytesInPlaceAndEmptiesTheText) {
    std::string secret(64, 'k');
    const char* bytes = secret.data();
    wipe_secret(secret);
    EXPECT_TRUE(secret.empty());
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], '\0') << i;
    std::string empty;
    wipe_secret(empty);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace korvanta::core
