/*
 * Tests the desktop token store through its save, read and clear calls, and through sealing and
 * opening a token directly. The first tests put damaged texts, odd kinds of file and cut records
 * at the store's path and check the refusals; the later ones race writers in threads and in a
 * second process. The `DesktopAuthOtherProcess` tests are the body of that second process: a
 * parent test starts them by name with a shared folder, and they skip without one. The bus address
 * points at a socket path where nothing listens, so tokens are sealed with a key file in the data
 * folder, which shows as the `kvh-kf1:` prefix.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "account/desktop_auth.hpp"
#include "account_env.hpp"
#include "core/app_paths.hpp"
#include "support/other_process.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;

// Binary mode keeps the bytes as stored, which the exact comparisons need. A file that cannot be
// opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The data folder does not exist in a fresh environment, so it is made first. The unnamed stream
// closes at the end of the statement, so the text is in the file before the caller reads it.
void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The result has two layers: the outer one says whether reading worked, the inner one whether
// there is a record. No file is a success with an empty inner value, and clearing nothing succeeds
// too. The last check shows that these calls make the data folder.
TEST(DesktopAuthStore, NoFileReadsNoneAndClearsFine) {
    test_env::AccountEnv env;
    auto read = read_desktop_auth();
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(clear_desktop_auth().has_value());
    EXPECT_TRUE(std::filesystem::is_directory(env.data_dir()));
}

struct FileCase {
    const char* name;
    std::string text;
    // Empty: read; else the message's beginning.
    std::string error_prefix;
};

// The accepted rows hold unsealed tokens, so they must read back as `p` with protection `none`.
// The array form gives the members in order: token, URL, e-mail, time. `saved_at_ms` must be
// present and be a non-negative whole number, not a quoted one. White space may follow the record,
// but other text may not.
TEST(DesktopAuthStore, FileEdgeCases) {
    const std::string corrupt = "Token desktop local corrompu: ";
    const std::vector<FileCase> cases = {
        {"empty", "", corrupt},
        {"white space only", "  \n ", corrupt},
        {"extra member", R"({"desktop_token":"p","saved_at_ms":1,"extra":true})", ""},
        {"no account members", R"({"desktop_token":"p","saved_at_ms":1})", ""},
        {"account members null", R"({"desktop_token":"p","account_url":null,"account_email":null,"saved_at_ms":1})",
         ""},
        {"array form", R"(["p","https://korvanta.example/compte","a@b.fr",7])", ""},
        {"no saved_at_ms", R"({"desktop_token":"p"})", corrupt + "missing field `saved_at_ms`"},
        {"negative saved_at_ms", R"({"desktop_token":"p","saved_at_ms":-1})", corrupt},
        {"fractional saved_at_ms", R"({"desktop_token":"p","saved_at_ms":1.5})", corrupt},
        {"quoted saved_at_ms", R"({"desktop_token":"p","saved_at_ms":"1"})", corrupt},
        {"member twice", R"({"desktop_token":"p","desktop_token":"q","saved_at_ms":1})", corrupt},
        {"text after the object", R"({"desktop_token":"p","saved_at_ms":1} x)", corrupt},
        {"line breaks after the object", "{\"desktop_token\":\"p\",\"saved_at_ms\":1}\n\r\n  ", ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"desktop_token\":\"p\",\"saved_at_ms\":1}", corrupt},
        {"not UTF-8", "{\"desktop_token\":\"p\xff\",\"saved_at_ms\":1}",
         "Impossible de lire le token desktop: « desktop-auth.json » n'est pas du texte UTF-8"},
        {"sealed with a missing key", R"({"desktop_token":"kvh-kf1:AAAA","saved_at_ms":1})", corrupt},
        {"sealed, unknown key", R"({"desktop_token":"kvh-ss1:AAAA","saved_at_ms":1})", corrupt},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row means that no key file exists, which the row sealed with a
        // missing key depends on.
        test_env::AccountEnv env;
        write_text(env.auth_file(), c.text);
        auto read = read_desktop_auth();
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error();
            ASSERT_TRUE(read->has_value());
            EXPECT_EQ((*read)->auth.desktop_token, "p");
            EXPECT_EQ((*read)->protection, TokenProtection::none);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_TRUE(read.error().starts_with(c.error_prefix)) << read.error();
        }
        // A broken file stays where it is.
        EXPECT_EQ(read_text(env.auth_file()), c.text);
    }
}

TEST(DesktopAuthStore, FolderInPlaceOfTheFileIsAReadError) {
    test_env::AccountEnv env;
    std::filesystem::create_directories(env.auth_file());
    auto read = read_desktop_auth();
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("Impossible de lire le token desktop: ")) << read.error();
    // The folder is empty, and a plain `std::filesystem::remove` would delete an empty folder;
    // clearing must report an error instead.
    auto cleared = clear_desktop_auth();
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error(), "Impossible de supprimer le token desktop: « desktop-auth.json » est un dossier");
}

// What stands at the store's path instead of a whole regular file is
// refused at once, naming the file and quoting none of it.
TEST(DesktopAuthStore, OddOrTruncatedStoreIsRefusedWithoutItsText) {
    const std::string unreadable = "Impossible de lire le token desktop: « desktop-auth.json » ";
    const std::string corrupt = "Token desktop local corrompu: ";
    const std::string plain_file = R"({"desktop_token":"SECRET-plain-7f3a","saved_at_ms":1})";
    // The over-cap text has 65536 `x` characters, so the JSON around them takes it past the limit.
    // The cut at 30 keeps the 18 characters up to the token's opening quote and then 12 of the
    // token, `SECRET-plain`, so a message that quoted its input would be caught.
    const std::vector<test::FileAtPath> cases = {
        {"FIFO", test::OddFile::fifo, "", unreadable + "n'est pas un fichier ordinaire"},
        {"link to a valid store", test::OddFile::link, "", unreadable + "n'est pas un fichier ordinaire"},
        {"folder", test::OddFile::folder, "", unreadable + "n'est pas un fichier ordinaire"},
        {"device", test::OddFile::device, "", unreadable + "n'est pas un fichier ordinaire"},
        {"over the cap", std::nullopt,
         R"({"desktop_token":"SECRET-plain-7f3a)" + std::string(64 * 1024, 'x') + R"(","saved_at_ms":1})",
         unreadable + "dépasse 65536 octets"},
        {"plain token cut short", std::nullopt, plain_file.substr(0, 30), corrupt + "invalid JSON at line 1 column "},
        {"token of another type", std::nullopt, R"({"desktop_token":"SECRET-plain-7f3a","saved_at_ms":"SECRET-plain-7f3a"})",
         corrupt + "invalid type: string, expected u64"},
    };
    for (const test::FileAtPath& c : cases) {
        SCOPED_TRACE(c.name);
        test_env::AccountEnv env;
        std::filesystem::create_directories(env.data_dir());
        // The link case points at this valid record, so its refusal can only come from the path
        // being a link, not from the content.
        const auto elsewhere = env.root() / "elsewhere.json";
        write_text(elsewhere, plain_file);
        if (!test::put_file_at(c, env.auth_file(), elsewhere)) {
            ASSERT_EQ(c.odd, test::OddFile::device) << "cannot make it";
            continue;  // no device node without root
        }
        // Opening a FIFO for reading normally blocks until a writer comes, so the read runs under
        // a time limit. The outer optional is empty when no answer came in time.
        auto read = test::answer_within(std::chrono::seconds(5), env.auth_file(), [] { return read_desktop_auth(); });
        ASSERT_TRUE(read.has_value()) << "no answer within 5 s";
        ASSERT_FALSE(read->has_value());
        EXPECT_TRUE(read->error().starts_with(c.error_prefix)) << read->error();
        EXPECT_EQ(read->error().find("SECRET"), std::string::npos) << read->error();
    }
}

// A sealed value cut anywhere is refused without a piece of it.
TEST(DesktopAuthStore, CutSealedStoreQuotesNoneOfTheSealedValue) {
    test_env::AccountEnv env;
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "SECRET-sealed-7f3a", .saved_at_ms = 1}).has_value());
    const std::string whole = read_text(env.auth_file());
    // Finding this prefix confirms that the save used the key file; the cut positions below are
    // counted from it.
    const auto value_at = whole.find("kvh-kf1:");
    ASSERT_NE(value_at, std::string::npos) << whole;
    const auto value_end = whole.find('"', value_at);
    // The prefix is eight characters long, so the cuts fall inside it (+4), twelve characters into
    // the sealed text (+20), just before and just after the closing quote, and before the final
    // brace.
    for (std::size_t cut : {value_at + 4, value_at + 20, value_end, value_end + 1, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        write_text(env.auth_file(), whole.substr(0, cut));
        auto read = read_desktop_auth();
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().starts_with("Token desktop local corrompu: ")) << read.error();
        EXPECT_EQ(read.error().find("kvh-"), std::string::npos) << read.error();
        // The first eight characters after the prefix stand for the sealed text: none of the
        // messages may contain them.
        EXPECT_EQ(read.error().find(whole.substr(value_at + 8, 8)), std::string::npos) << read.error();
    }
}

TEST(DesktopAuthStore, UnreadableFolderIsAnErrorNotNoToken) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads through any permission";
    test_env::AccountEnv env;
    write_text(env.auth_file(), R"({"desktop_token":"p","saved_at_ms":1})");
    ::chmod(env.data_dir().c_str(), 0300);
    // Mode 0300 lets the owner write and enter the folder but not read it. The mode is put back
    // right after the call and before the assertions, so a failing one cannot leave the folder
    // unreadable for the cleanup.
    auto read = read_desktop_auth();
    ::chmod(env.data_dir().c_str(), 0700);
    // The folder is opened once for the record and its key: it is that open that is refused.
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find("le dossier de données n'est pas accessible"), std::string::npos) << read.error();
}

TEST(DesktopAuthStore, SaveSealsWithTheLocalKeyAndReadsBack) {
    test_env::AccountEnv env;
    // An extra member of a stored file is dropped at the next save.
    write_text(env.auth_file(), R"({"desktop_token":"old","saved_at_ms":1,"extra":1})");
    // The quotes and the accented letter check that sealing and JSON escaping give back the same
    // bytes.
    const DesktopAuth auth{.desktop_token = "tok \"quoted\" é",
                           .account_url = "https://korvanta.example/compte",
                           .account_email = std::nullopt,
                           .saved_at_ms = 1'717'171'717'171};
    ASSERT_TRUE(save_desktop_auth(auth).has_value());

    const std::string text = read_text(env.auth_file());
    // Two braces and four members on lines of their own make six lines, with no line break after
    // the last.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;  // six lines
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_TRUE(text.starts_with("{\n  \"desktop_token\": \"kvh-kf1:")) << text;
    EXPECT_NE(text.find("\n  \"account_url\": \"https://korvanta.example/compte\",\n  \"account_email\": null,\n"
                        "  \"saved_at_ms\": 1717171717171\n}"),
              std::string::npos)
        << text;
    // The word is part of the token, so finding it would mean that the token was stored in plain
    // text.
    EXPECT_EQ(text.find("quoted"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat((env.data_dir() / "desktop-token.key").c_str(), &st), 0);
    // The save created the key file: 32 bytes that only its owner may read or write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    auto read = read_desktop_auth();
    ASSERT_TRUE(read.has_value() && read->has_value()) << (read ? "none" : read.error());
    EXPECT_EQ((*read)->auth.desktop_token, auth.desktop_token);
    EXPECT_EQ((*read)->auth.account_url, auth.account_url);
    EXPECT_EQ((*read)->auth.account_email, std::nullopt);
    EXPECT_TRUE((*read)->auth.saved_at_ms == auth.saved_at_ms);
    EXPECT_EQ((*read)->protection, TokenProtection::local_key_file);

    // Another user's key, or one others may read, opens nothing.
    ::chmod((env.data_dir() / "desktop-token.key").c_str(), 0644);
    auto exposed = read_desktop_auth();
    ASSERT_FALSE(exposed.has_value());
    EXPECT_TRUE(exposed.error().starts_with("Token desktop local corrompu: ")) << exposed.error();
    ::chmod((env.data_dir() / "desktop-token.key").c_str(), 0600);

    // A changed sealed value is refused by its key.
    std::string tampered = text;
    // Ten characters in is past the eight-character prefix, so the sealed text is changed and not
    // its label. Choosing between A and B makes sure that the character really differs.
    const auto at = tampered.find("kvh-kf1:") + 10;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    write_text(env.auth_file(), tampered);
    auto refused = read_desktop_auth();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Token desktop local corrompu: ")) << refused.error();

    // The stored token can no longer be opened at this point, and clearing must still remove the
    // file.
    ASSERT_TRUE(clear_desktop_auth().has_value());
    EXPECT_FALSE(std::filesystem::exists(env.auth_file()));
}

// The writer of another process, saving until it is killed.
TEST(DesktopAuthOtherProcess, SavesUntilKilled) {
    const auto shared = test::other_process_dir();
    if (!shared) GTEST_SKIP() << "runs only as the other process of DesktopAuthStore";
    test::SavedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (*shared / "no-bus").string()).c_str(), 1);
    // The parent passes the root of its `AccountEnv`, so this is the same data folder and both
    // processes write the same file.
    core::set_app_data_dir_override(*shared / "data");
    // The loop has no end of its own; the parent kills the process. Failed saves are ignored here
    // because the parent judges by what it reads.
    for (unsigned i = 0;; ++i) (void)save_desktop_auth({.desktop_token = "child-" + std::to_string(i), .saved_at_ms = i});
}

// Writers racing in threads and in another process, killed mid-loop: every
// read finds a whole record, never a torn one.
TEST(DesktopAuthStore, RacingAndKilledWritersLeaveWholeRecords) {
    test_env::AccountEnv env;
    // With a record in place from the start, a read that finds none during the race is a failure
    // and not just an early read.
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "first", .saved_at_ms = 1}).has_value());

    test::OtherTestProcess child("DesktopAuthOtherProcess.SavesUntilKilled", env.root());
    ASSERT_TRUE(child.started());
    // Seeing a `child-` token proves that the other process is really writing to this folder
    // before the threads join in.
    ASSERT_TRUE(test::wait_until([] {
        auto read = read_desktop_auth();
        return read && *read && (*read)->auth.desktop_token.starts_with("child-");
    }));
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < 30; ++i)
                EXPECT_TRUE(save_desktop_auth({.desktop_token = "thread-" + std::to_string(w), .saved_at_ms = 2})
                                .has_value());
        });
    // These 60 reads run against 90 saves from three threads and the child's endless loop. Each
    // read must give a record that parses and whose token opens.
    for (int i = 0; i < 60; ++i) {
        auto read = read_desktop_auth();
        ASSERT_TRUE(read.has_value() && read->has_value()) << (read ? "none" : read.error());
    }
    for (auto& t : writers) t.join();
    // The kill can land at any point of a save, so the next read checks that an interrupted save
    // leaves a whole record behind.
    child.stop();
    auto read = read_desktop_auth();
    ASSERT_TRUE(read.has_value() && read->has_value()) << (read ? "none" : read.error());
    // A temporary file the killed writer left is taken away by a later save.
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "last", .saved_at_ms = 3}).has_value());
    // No other writer is left, so the token read must be the one just saved.
    EXPECT_EQ((*read_desktop_auth())->auth.desktop_token, "last");
}

// Two processes that seal and save a token at once in a fresh data folder,
// round after round: each writes down what its seal gave.
constexpr int kSealRounds = 12;

// Each round uses a new folder with no key in it, so the race to create the key is run twelve
// times, not once. `self` names this process's token and output file, such as `0.a` in round 0;
// `other` is the partner it waits for.
void seal_and_save_in_rounds(const std::filesystem::path& shared, std::string_view self, std::string_view other) {
    test::SavedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (shared / "no-bus").string()).c_str(), 1);
    for (int round = 0; round < kSealRounds; ++round) {
        const std::filesystem::path data = shared / std::to_string(round);
        std::filesystem::create_directories(data);
        core::set_app_data_dir_override(data);
        // The folder is made and selected before the meeting, so both processes go straight from
        // here to sealing and their key creation is likely to overlap.
        ASSERT_TRUE(test::meet(shared, round, self, other));
        const std::string token = "jeton-" + std::string(self);
        auto sealed = protect_token(token, data);
        // The sealed text goes to a file because the parent has to open the seals of both
        // processes. A failed seal writes an empty text, and the expectation below reports it.
        std::ofstream(shared / (std::to_string(round) + "." + std::string(self))) << (sealed ? sealed->text : "");
        EXPECT_TRUE(sealed) << sealed.error();
        auto saved = save_desktop_auth({.desktop_token = token, .saved_at_ms = 1});
        EXPECT_TRUE(saved) << saved.error();
    }
    core::set_app_data_dir_override(std::nullopt);
}

TEST(DesktopAuthOtherProcess, SealsAndSavesInRounds) {
    const auto shared = test::other_process_dir();
    if (!shared) GTEST_SKIP() << "runs only as the other process of DesktopAuthTwoProcesses";
    // The names are the mirror of the parent's call, so each side waits for the other.
    seal_and_save_in_rounds(*shared, "b", "a");
}

// Both processes find no key and make one at the same moment: they end with
// one key, so that both seals open and the saved token reads back.
TEST(DesktopAuthTwoProcesses, SealingAtOnceEndsWithOneKeyThatOpensBothSeals) {
    test::TempDir shared("kvh-two-sealers");
    test::OtherTestProcess other("DesktopAuthOtherProcess.SealsAndSavesInRounds", shared.path());
    ASSERT_TRUE(other.started());
    // The parent plays the other sealer itself, in its own process, while the child runs.
    seal_and_save_in_rounds(shared.path(), "a", "b");
    // The rounds are examined once the child has ended, so its files are complete. Exit code 0
    // also means that the child's own expectations held.
    ASSERT_EQ(other.wait(), 0);
    for (int round = 0; round < kSealRounds; ++round) {
        SCOPED_TRACE(round);
        const std::filesystem::path data = shared.path() / std::to_string(round);
        for (std::string_view who : {"a", "b"}) {
            const std::string sealed = read_text(shared.path() / (std::to_string(round) + "." + std::string(who)));
            // Both seals are opened with the key now in the folder. Had one process sealed with a
            // key that the other then replaced, its seal would fail here.
            auto opened = unprotect_token(sealed, data);
            ASSERT_TRUE(opened) << who << ": " << opened.error();
            EXPECT_EQ(opened->token, "jeton-" + std::string(who));
        }
        core::set_app_data_dir_override(data);
        auto read = read_desktop_auth();
        // The override is removed before the assertions, so a failing one does not leave later
        // tests on this folder.
        core::set_app_data_dir_override(std::nullopt);
        ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
        // Either process may have saved last, so both tokens are right; the record must hold one
        // of them whole.
        EXPECT_TRUE((*read)->auth.desktop_token == "jeton-a" || (*read)->auth.desktop_token == "jeton-b");
    }
}

}  // namespace
}  // namespace korvanta::account
