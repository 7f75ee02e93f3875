/*
 * Checks the text helpers on raw UTF-8 bytes and the two file readers on real files, links,
 * folders and devices. The text tests run tables of inputs, many of them malformed, and show where
 * related helpers part: lenient against strict trimming, one replacement per sequence against one
 * per byte, ASCII against Unicode lower case. The file tests compare read_file_capped, which names
 * its reason for refusing, with read_small_file, which just gives nullopt. Reads that could block
 * run under a time limit, and the test that mounts a file system does so in a child process.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/small_file.hpp"
#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

using Views = std::vector<std::string_view>;

struct TrimCase {
    std::string_view input;
    std::string_view lenient;  // trim_unicode_white_space
    std::string_view strict;   // trim_unicode_white_space_strict
    std::string_view ascii;    // trim_ascii_white_space
};

TEST(Text, TrimsEachKindOfWhiteSpace) {
    // Literals are cut after some escapes because a hex escape takes every hex digit that follows:
    // "\xBF" joined to "a" would be read as the single escape \xBFa.
    const TrimCase cases[] = {
        {"", "", "", ""},
        {" \t\n\r\f\v", "", "", ""},
        {"  a b \r\n", "a b", "a b", "a b"},
        // NO-BREAK SPACE and IDEOGRAPHIC SPACE: Unicode only.
        {"\xC2\xA0"
         "x"
         "\xE3\x80\x80",
         "x", "x",
         "\xC2\xA0"
         "x"
         "\xE3\x80\x80"},
        // NEXT LINE, LINE SEPARATOR, NARROW NO-BREAK SPACE.
        {"\xC2\x85"
         "y"
         "\xE2\x80\xA8\xE2\x80\xAF",
         "y", "y",
         "\xC2\x85"
         "y"
         "\xE2\x80\xA8\xE2\x80\xAF"},
        // ZERO WIDTH SPACE and U+FEFF are not White_Space.
        {"\xE2\x80\x8B"
         "a"
         "\xEF\xBB\xBF",
         "\xE2\x80\x8B"
         "a"
         "\xEF\xBB\xBF",
         "\xE2\x80\x8B"
         "a"
         "\xEF\xBB\xBF",
         "\xE2\x80\x8B"
         "a"
         "\xEF\xBB\xBF"},
        {"caf\xC3\xA9 ", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        // Overlong forms of U+0020: removed by the lenient reading only.
        {"\xC0\xA0"
         "z"
         "\xE0\x80\xA0",
         "z",
         "\xC0\xA0"
         "z"
         "\xE0\x80\xA0",
         "\xC0\xA0"
         "z"
         "\xE0\x80\xA0"},
        // A cut sequence and a stray continuation byte stop every trim.
        {" \xE3\x80"
         " ",
         "\xE3\x80", "\xE3\x80", "\xE3\x80"},
        {"\x80 q ", "\x80 q", "\x80 q", "\x80 q"},
    };
    // The input is printed through PrintToString so that a failure shows the bytes of blanks and
    // malformed text in escaped form.
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_white_space(c.input), c.lenient) << testing::PrintToString(c.input);
        EXPECT_EQ(trim_unicode_white_space_strict(c.input), c.strict) << testing::PrintToString(c.input);
        EXPECT_EQ(trim_ascii_white_space(c.input), c.ascii) << testing::PrintToString(c.input);
    }
    // The header-line trim: blanks before, blanks and line ends after.
    EXPECT_EQ(trim_right_of(trim_left_of(" \tv a \r\n", " \t"), " \t\r\n"), "v a");
    // The left set holds no line ends, so a leading CR LF stops the trim at once.
    EXPECT_EQ(trim_left_of("\r\nv", " \t"), "\r\nv");
    EXPECT_EQ(trim_right_of(" \t", " \t"), "");
}

TEST(Text, LowersAsciiAndTheLettersThatLowerToAscii) {
    // Only the bytes A to Z change here. In the last pair the two bytes of U+0130 stay as they are
    // and just the K after them is lowered.
    const std::pair<std::string_view, std::string_view> ascii[] = {
        {"", ""}, {"AbC-09_z", "abc-09_z"}, {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"}, {"\xC4\xB0K", "\xC4\xB0k"}};
    for (const auto& [in, out] : ascii) EXPECT_EQ(ascii_lower(in), out);
    // This lowering can change the length: the two bytes of U+0130 become three (i plus a
    // combining dot), and the three bytes of the Kelvin sign become one. Offsets into the result
    // therefore do not fit the input.
    const std::pair<std::string_view, std::string_view> match[] = {
        {"RADEON", "radeon"},
        {"\xC4\xB0NTEL", "i\xCC\x87ntel"},  // CAPITAL I WITH DOT ABOVE
        {"\xE2\x84\xAA"
         "X",
         "kx"},  // KELVIN SIGN
        {"\xC3\x89"
         "A",
         "\xC3\x89"
         "a"},  // other letters unchanged
    };
    for (const auto& [in, out] : match) EXPECT_EQ(ascii_match_lower(in), out);
    EXPECT_TRUE(iequals_ascii("N/A", "n/a"));
    // The length counts too: a trailing blank is enough to make the texts differ.
    EXPECT_FALSE(iequals_ascii("n/a", "n/a "));
    EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
}

TEST(Text, ReplacesInvalidSequences) {
    struct Case {
        std::string_view input, maximal, per_byte;
    };
    // The two readings differ only for a cut but well-started sequence: E2 82 could begin a
    // three-byte character, so it gives one replacement or two. ED A0 80 gives three either way,
    // since A0 may not follow ED and each byte then stands alone.
    const Case cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        // A cut three-byte sequence: one replacement, or one per byte.
        {"\xE2\x82", "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Surrogate and overlong forms.
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.input), c.maximal) << testing::PrintToString(c.input);
        EXPECT_EQ(utf8_lossy_per_byte(c.input), c.per_byte) << testing::PrintToString(c.input);
        EXPECT_TRUE(is_strict_utf8(utf8_lossy(c.input)));
    }
    // These bytes encode U+110000, one past the last code point; the next line holds U+10FFFF, the
    // last one allowed.
    EXPECT_FALSE(is_strict_utf8("\xF4\x90\x80\x80"));
    EXPECT_TRUE(is_strict_utf8("\xF4\x8F\xBF\xBF"));
}

TEST(Text, CutsAtWholeScalars) {
    struct Case {
        std::string_view input;
        std::size_t max;
        std::string_view out;
    };
    // The limit counts scalars, not bytes: a limit of 3 keeps all five bytes of the fourth input,
    // and a limit of 1 keeps the whole four-byte emoji. A limit beyond the end returns the input
    // unchanged.
    const Case cases[] = {
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 9, "abc"},
        {"\xC3\xA9t\xC3\xA9", 1, "\xC3\xA9"},
        {"\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80"},
        // A malformed byte counts as one.
        {"\xFF\xFFz", 2, "\xFF\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.input, c.max), c.out) << testing::PrintToString(c.input);
}

TEST(Text, SplitsFieldsLinesAndWords) {
    // Three fields need two separators, so two adjacent ones enclose an empty field and a trailing
    // one adds an empty field at the end. An empty input is still one field.
    EXPECT_EQ(split_fields("a||b|", '|'), (Views{"a", "", "b", ""}));
    EXPECT_EQ(split_fields("", '|'), (Views{""}));
    EXPECT_EQ(split_fields("x, y", ','), (Views{"x", " y"}));
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Views{"a", "b", "", "c"}));
    EXPECT_EQ(split_lines("a\n"), (Views{"a", ""}));
    // Only the one CR directly before the LF belongs to the line end; an earlier CR stays in the
    // line.
    EXPECT_EQ(split_lines("a\r\r\n"), (Views{"a\r", ""}));
    EXPECT_EQ(split_unicode_white_space("  a\xC2\xA0"
                                        "b\t\tc "),
              (Views{"a", "b", "c"}));
    // Runs of white space make no empty words, so a text of blanks gives an empty list, unlike
    // split_fields.
    EXPECT_EQ(split_unicode_white_space(" \xE3\x80\x80 "), Views{});
}

TEST(SmallFile, ReadsWholeFilesUnderTheCap) {
    test::TempDir dir;
    const auto path = dir.path() / "f.txt";
    std::ofstream(path, std::ios::binary) << "12345";
    EXPECT_EQ(read_small_file(path), "12345");
    // The cap is inclusive: five bytes pass under a cap of 5. Under 4 the file is refused whole,
    // not cut short.
    EXPECT_EQ(read_small_file(path, 5), "12345");
    EXPECT_EQ(read_small_file(path, 4), std::nullopt);
    EXPECT_EQ(read_small_file(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(read_small_file(dir.path()), std::nullopt);
    // Kernel files report no size and are read to their end.
    const auto stat = read_small_file("/proc/self/stat");
    ASSERT_TRUE(stat);
    EXPECT_FALSE(stat->empty());
}

// What sits at a data-folder path instead of a regular file is refused at
// once, with the file's name; a system file's link is still followed.
TEST(SmallFile, DataFolderReaderRefusesAnythingButARegularFileUnderTheCap) {
    test::TempDir dir;
    const auto valid = dir.path() / "valid.json";
    std::ofstream(valid, std::ios::binary) << R"({"ok":true})";
    struct Case {
        const char* name;
        std::optional<test::OddFile> odd;  // none: an over-size regular file
        FileReadError::Kind kind;
    };
    const Case cases[] = {
        {"FIFO", test::OddFile::fifo, FileReadError::Kind::not_regular},
        {"link to a valid file", test::OddFile::link, FileReadError::Kind::not_regular},
        {"folder", test::OddFile::folder, FileReadError::Kind::not_regular},
        {"device", test::OddFile::device, FileReadError::Kind::not_regular},
        {"over the cap", std::nullopt, FileReadError::Kind::too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "odd.json";
        // Each case reuses the same name, so the previous entry must go first. remove_all deletes
        // a link itself and not its target, which keeps valid.json for later cases.
        std::filesystem::remove_all(path);
        if (c.odd) {
            // Only the device may fail to be made, which skips its case; a failure for another
            // kind ends the test.
            if (!test::make_odd_file(*c.odd, path, valid)) {
                ASSERT_EQ(*c.odd, test::OddFile::device) << "cannot make it";
                continue;  // no device node without root
            }
        } else {
            // One byte over the cap of 1024 used below.
            std::ofstream(path, std::ios::binary) << std::string(1025, 'x');
        }
        // Opening a FIFO for reading normally blocks until a writer comes, so the read runs under
        // a time limit. The outer optional tells whether an answer came in time, the inner result
        // what the reader said.
        auto read = test::answer_within(std::chrono::seconds(5), path, [&] { return read_file_capped(path, 1024); });
        ASSERT_TRUE(read.has_value()) << "no answer within 5 s";
        ASSERT_FALSE(read->has_value());
        EXPECT_EQ(read->error().kind, c.kind);
        EXPECT_NE(read->error().message.find("« odd.json »"), std::string::npos) << read->error().message;
        // A system file (or the link to one) is read where it is regular.
        auto system = test::answer_within(std::chrono::seconds(5), path, [&] { return read_small_file(path, 1024); });
        ASSERT_TRUE(system.has_value()) << "no answer within 5 s";
        // The link is the one case with content, that of valid.json; FIFO, folder, device and
        // over-size file give nullopt.
        EXPECT_EQ(*system, c.odd == test::OddFile::link ? std::optional<std::string>(R"({"ok":true})") : std::nullopt);
    }
}

// A mount without devices (Debian 13's /tmp) refuses a device node's open:
// it is still told as no regular file, not as a refused permission.
TEST(SmallFile, ADeviceOnAMountWithoutDevicesIsNoRegularFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "a device node needs root";
    test::TempDir dir("kvh-nodev");
    const std::filesystem::path path = dir.path() / "odd.json";
    // The mounts are made in a child so that they vanish with its own namespace. It leaves through
    // _exit, which keeps it from running the TempDir destructor and the rest of the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: the child gets its own mount namespace, then makes every mount
        // private so that nothing spreads back to the parent, then covers the folder with a tmpfs
        // without devices, and only then makes the node on it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NODEV, nullptr) != 0 ||
            !test::make_odd_file(test::OddFile::device, path, path)) {
            ::_exit(90);
        }
        const auto read = read_file_capped(path, 1024);
        ::_exit(!read && read.error().kind == FileReadError::Kind::not_regular ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code is meaningful only after a normal exit, not after a signal. It is 0 for the
    // expected refusal, 1 for another answer and 90 when the setup failed, which skips the test.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 90) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the device's refused open is not told as no regular file";
}

}  // namespace
}  // namespace korvanta::core

namespace korvanta::core {
namespace {

TEST(TextHelpers, UnicodeLowerCase) {
    // Full Unicode lowering, unlike ascii_match_lower, which leaves É alone. It depends on
    // position: the sigma ending a word becomes CF 82, not the usual CF 83. A malformed byte comes
    // out as U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"QWEN3:8B", "qwen3:8b"},
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "cole"},                                                                  // ÉCOLE
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"\xC4\xB0", "i\xCC\x87"},                                                 // İ: i + dot above
        {"\xE2\x84\xAA", "k"},                                                     // Kelvin sign
        {"a\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},  // bad byte
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(unicode_lower(in), out) << in;
}

}  // namespace
}  // namespace korvanta::core
