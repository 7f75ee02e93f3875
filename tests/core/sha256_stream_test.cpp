#include "core/sha256_stream.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/document_checks.hpp"

namespace korvanta::core {
namespace {

// The digest fed in pieces, empty ones included, is the one-shot digest;
// finish_hex() ends the stream.
TEST(Sha256Stream, PiecesGiveTheOneShotDigestAndFinishEndsTheStream) {
    const std::string_view two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256Stream stream;
    for (std::size_t i = 0; i < two_blocks.size(); i += 7) EXPECT_TRUE(stream.update(two_blocks.substr(i, 7)));
    EXPECT_TRUE(stream.update(""));
    EXPECT_EQ(stream.finish_hex(), sha256_hex(two_blocks));
    EXPECT_FALSE(stream.update("abc"));
    EXPECT_EQ(stream.finish_hex(), "");
    EXPECT_EQ(Sha256Stream().finish_hex(), sha256_hex(""));
}

}  // namespace
}  // namespace korvanta::core
