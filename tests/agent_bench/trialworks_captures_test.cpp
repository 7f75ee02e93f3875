/*
 * Tests the screenshot check and the controller nonce generator of the agent bench. The capture
 * tests build synthetic PNG headers, write them into a temporary directory and compare either the
 * returned JSON record or the exact French error text. The nonce test injects a predictable byte
 * source to pin the hex encoding, then draws from the default source to check shape and
 * uniqueness.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "agent_bench/trialworks_browser.hpp"
#include "core/document_checks.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Most significant byte first, as PNG stores its integers: 1440 is 0x5a0 and becomes 00 00 05 a0.
void put_be32(std::string& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A PNG signature and IHDR header for width x height, padded to `size` bytes.
std::string png_bytes(std::uint32_t width, std::uint32_t height, std::size_t size) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // The length field of the IHDR chunk, whose data is 13 bytes long.
    put_be32(bytes, 13);
    bytes += "IHDR";
    put_be32(bytes, width);
    put_be32(bytes, height);
    // The header written so far takes 24 bytes, so a smaller size would cut into the dimensions
    // instead of padding.
    bytes.resize(size, '\0');
    return bytes;
}

void write_capture(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(BrowserCaptures, SizeSignatureAndDimensionsAreTestedInOrder) {
    test::TempDir dir("kvh-captures");
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected_error;  // empty: the record
    };
    // Accepted sizes run from 128 to 5,242,880 bytes (5 MiB), both included. The order shows where
    // a file breaks several rules: the empty one also lacks a signature yet reports the size
    // error, and the 200 'x' bytes have a valid size, so they reach the signature test.
    const std::vector<Case> cases = {
        {"smallest", png_bytes(1440, 900, 128), ""},
        {"largest", png_bytes(1440, 900, 5'242'880), ""},
        {"one byte short", png_bytes(1440, 900, 127), "Capture TrialWorks hors limites."},
        {"one byte over", png_bytes(1440, 900, 5'242'881), "Capture TrialWorks hors limites."},
        {"empty", "", "Capture TrialWorks hors limites."},
        {"not a png", std::string(200, 'x'), "Capture TrialWorks non PNG."},
        {"one row too many", png_bytes(1440, 901, 4096), "Dimensions de capture TrialWorks incoherentes."},
        {"width and height swapped", png_bytes(900, 1440, 4096), "Dimensions de capture TrialWorks incoherentes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "desktop.png";
        // Each case overwrites the same file; opening the stream truncates it, so no bytes of a
        // longer earlier case remain.
        write_capture(path, c.bytes);
        auto record = check_browser_captures(path, "desktop", 1440, 900);
        if (c.expected_error.empty()) {
            ASSERT_TRUE(record) << record.error();
            EXPECT_EQ(*record, (json{{"label", "desktop"},
                                     {"width", 1440},
                                     {"height", 900},
                                     {"bytes", c.bytes.size()},
                                     {"sha256", core::sha256_hex(c.bytes)}}));
        } else {
            ASSERT_FALSE(record);
            EXPECT_EQ(record.error(), c.expected_error);
        }
    }
}

TEST(BrowserCaptures, OnlyARegularFileAtThePathItselfIsRead) {
    test::TempDir dir("kvh-captures");
    const fs::path real = dir.path() / "real.png";
    write_capture(real, png_bytes(390, 844, 512));
    // Proves the target is acceptable, so the refusal of the link below can only come from its
    // being a link.
    ASSERT_TRUE(check_browser_captures(real, "android-portrait", 390, 844));

    const fs::path link = dir.path() / "link.png";
    fs::create_symlink(real, link);
    const fs::path fifo = dir.path() / "fifo.png";
    // A blocking open of a FIFO for reading waits for a writer, and there is none here, so such an
    // open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir.path() / "folder.png";
    fs::create_directory(folder);
    for (const fs::path& path : {link, fifo, folder}) {
        SCOPED_TRACE(path.filename().string());
        auto record = check_browser_captures(path, "android-portrait", 390, 844);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error(), "Capture TrialWorks hors limites.");
    }

    auto missing = check_browser_captures(dir.path() / "absent.png", "android-portrait", 390, 844);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Capture TrialWorks absente: ")) << missing.error();
    // Some detail must follow the prefix, but its wording is left open.
    EXPECT_GT(missing.error().size(), std::string_view("Capture TrialWorks absente: ").size());
}

TEST(ControllerNonce, SixteenBytesOfTheSourceAsLowerCaseHex) {
    auto counting = [](std::span<unsigned char> out) {
        // Sixteen bytes give f0 to ff, which shows byte order, lower case and two digits per byte.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(0xf0 + i);
    };
    EXPECT_EQ(new_controller_nonce(counting), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

    std::set<std::string> drawn;
    for (int i = 0; i < 4; ++i) {
        const std::string nonce = new_controller_nonce();
        ASSERT_EQ(nonce.size(), 32u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        drawn.insert(nonce);
    }
    // A set drops duplicates, so four entries mean four different nonces.
    EXPECT_EQ(drawn.size(), 4u);
}

}  // namespace
}  // namespace korvanta::agent_bench
