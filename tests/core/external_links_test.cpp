/*
 * Tests which links may be handed to the system browser, what the user reads when opening fails,
 * and how the recipe JSON is checked and stored. Link tests mostly swap the platform's shell
 * opener for a recorder that lives as long as the test, so nothing is launched; one test uses the
 * real opener with a changed PATH. Recipe tests get a folder of their own from a fixture, and look
 * at both the returned result and what is left on disk.
 */
#include "core/external_links.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <regex>

#include "core/app_paths.hpp"
#include "platform/system.hpp"
#include "support/expect_answer.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;

// Records what would have been opened instead of starting a browser.
class RecordingOpener {
public:
    // The installed hook captures this, so the object must stay at its address while the hook is
    // in place; the mutex member already rules out copying and moving it.
    RecordingOpener() {
        platform::set_shell_opener([this](const std::string& target) -> std::expected<void, platform::ProcessFault> {
            std::lock_guard lock(mutex_);
            // Recorded before the failure check, so an attempt that is made to fail still shows in
            // the list.
            opened_.push_back(target);
            if (fail_) {
                return std::unexpected(platform::ProcessFault{platform::ProcessFault::Step::shell_open, ENOENT});
            }
            return {};
        });
    }
    // Removes the hook before the members are destroyed; otherwise a later open would call into a
    // dead object.
    ~RecordingOpener() { platform::set_shell_opener({}); }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // Has to be called before the open that should fail; every later open through this recorder
    // fails too.
    void fail() { fail_ = true; }

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
    bool fail_ = false;
};

TEST(ExternalLinks, AllowList) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://korvanta.example", true},
        {"https://korvanta.example/", true},
        {"https://korvanta.example/compte?x=1", true},
        {"https://korvanta.example?x=1", false},
        {"https://korvanta.example.evil.test/", false},
        {"https://korvanta.exampl", false},
        {"http://korvanta.example/", false},
        {"https://KORVANTA.example/", false},
        {"https://ollama.com/download", true},
        {"https://ollama.com/download?os=windows", true},
        {"https://ollama.com/download/windows", false},
        {"https://ollama.com/downloads", false},
        {"https://ollama.com/", false},
        {"https://docs.comfy.org/installation/", true},
        {"https://docs.comfy.org/installation/desktop/windows", true},
        {"https://docs.comfy.org/installation", false},
        {"https://docs.comfy.org/", false},
        {"https://www.nvidia.com/", true},
        {"https://www.nvidia.com/fr-fr/drivers/", true},
        {"https://www.nvidia.com", false},
        {"http://www.nvidia.com/", false},
        {"https://WWW.NVIDIA.COM/", false},
        {"https://www.amd.com/fr/support", true},
        {"https://www.intel.com/content/www/us/en/download-center/home.html", true},
        {"https://www.intel.com.evil.test/", false},
        {"https://github.com/ollama/ollama/releases", true},
        {"https://github.com/ollama/ollama/releases/tag/v0.12.3", true},
        {"https://github.com/ggml-org/llama.cpp/releases", true},
        {"https://github.com/ggml-org/llama.cpp/releases/tag/b6543", true},
        {"https://github.com/ollama/ollama/releases/", false},
        {"https://github.com/ollama/ollama/releases/tag/", false},
        {"https://github.com/ollama/ollama/releases/tag/v1..2", false},
        {"https://github.com/ollama/ollama/releases/tag/v1/../../x", false},
        {"https://github.com/ollama/ollama/releases/tag/v1?x", false},
        {"https://github.com/ollama/ollama/releases/latest", false},
        {"https://github.com/ollama/ollama", false},
        {"https://github.com/Ollama/ollama/releases", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"mailto:contact@korvanta.example", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_external_url_allowed(c.url), c.allowed) << c.url;
    }
    // The length limit on a tag is tested on both sides: 120 characters pass and 121 do not.
    std::string tag120 = "https://github.com/ollama/ollama/releases/tag/" + std::string(120, 'a');
    EXPECT_TRUE(is_runtime_release_url(tag120));
    EXPECT_FALSE(is_runtime_release_url(tag120 + "a"));
    // One tag with each kind of character accepted besides letters and digits: dot, hyphen,
    // underscore and plus.
    EXPECT_TRUE(is_runtime_release_url("https://github.com/ollama/ollama/releases/tag/v1.2.3-rc_1+b"));
}

TEST(ExternalLinks, ControlCharactersInsideAllowedLinksAreRefused) {
    RecordingOpener opener;
    const std::string base = "https://korvanta.example/aide";
    // Covers 0x00 to 0x1F. The character is appended as a char, so NUL becomes part of the string
    // instead of ending it, and the "x" after it keeps it inside the link, where trimming cannot
    // remove it.
    for (int c = 0; c < 0x20; ++c) {
        const std::string url = base + static_cast<char>(c) + "x";
        EXPECT_FALSE(is_external_url_allowed(url)) << c;
        // The opening function must refuse by itself, so a caller that skips the predicate gets
        // the same answer.
        auto out = open_external_url(url);
        ASSERT_FALSE(out) << c;
        EXPECT_EQ(out.error(), "URL externe refusee.");
    }
    // The explicit length 25 is the 23-character address plus the NUL and the "x"; without it the
    // string would stop at the NUL and be an allowed link. The last entry shows that the predicate
    // does not trim: a trailing newline is refused there.
    for (const std::string& url :
         {base + "\x7f", base + "\r\nfile:///etc/passwd", std::string("https://www.nvidia.com/\0x", 25),
          std::string("https://github.com/ollama/ollama/releases\n")}) {
        EXPECT_FALSE(is_external_url_allowed(url)) << url;
    }
    // None of the refused links may have reached the opener. This is read before the accepted link
    // below adds its entry.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    // White space around the link is trimmed, not refused.
    ASSERT_TRUE(open_external_url("\t" + base + "\r\n"));
    EXPECT_EQ(opener.opened(), std::vector<std::string>{base});
}

TEST(ExternalLinks, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_white_space("  \t\n x y \r\n"), "x y");
    // NO-BREAK SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR around the text.
    EXPECT_EQ(trim_unicode_white_space("\xC2\xA0\xE3\x80\x80"
                                       "abc"
                                       "\xE2\x80\xA8"),
              "abc");
    // ZERO WIDTH SPACE is not White_Space; "é" is kept whole.
    EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B"
                                       "a"),
              "\xE2\x80\x8B"
              "a");
    // The last byte of "é" is 0xA9. Trimming must work on whole characters, since cutting single
    // bytes could leave broken UTF-8.
    EXPECT_EQ(trim_unicode_white_space("caf\xC3\xA9 "), "caf\xC3\xA9");
    // Text made only of white space, ASCII and not, becomes empty.
    EXPECT_EQ(trim_unicode_white_space(" \xC2\xA0 "), "");
}

TEST(ExternalLinks, OpensAllowedLinksTrimmedAndRefusesOthers) {
    RecordingOpener opener;
    // The link has ASCII spaces in front and a space plus a NO-BREAK SPACE behind; the recorder
    // must receive it without them.
    auto ok = open_external_url("  https://korvanta.example/aide \xC2\xA0");
    ASSERT_TRUE(ok) << ok.error();
    auto refused = open_external_url("file:///etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "URL externe refusee.");
    EXPECT_EQ(test::refusal_of(open_external_url("https://korvanta.example?x")), "URL externe refusee.");
    // Exactly one entry: the opener saw the accepted link, and neither of the refused ones.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://korvanta.example/aide"});
}

TEST(ExternalLinks, OpenerFailureIsReported) {
    RecordingOpener opener;
    // The recorder now returns ENOENT for the shell_open step, which is what becomes the sentence
    // about the missing program and its package.
    opener.fail();
    auto failed = open_url("https://ollama.com/download");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Impossible d'ouvrir le navigateur: xdg-open est introuvable (paquet xdg-utils)");
}

// The real opener, missing from PATH or there but not executable: the
// person reads why in French.
TEST(ExternalLinks, AnOpenerThatCannotStartIsSaidInFrench) {
    test::TempDir dir;
    const fs::path empty = dir.path() / "vide";
    const fs::path unusable = dir.path() / "inutilisable";
    fs::create_directories(empty);
    fs::create_directories(unusable);
    // The temporary stream closes at the end of this statement, so the file exists when its
    // permissions are set.
    std::ofstream(unusable / "xdg-open") << "#!/bin/sh\n";
    // With no execute bit for anyone, even root cannot start it, so the test gives the same result
    // under any account.
    fs::permissions(unusable / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
    const std::pair<fs::path, std::string> cases[] = {
        {empty, "xdg-open est introuvable (paquet xdg-utils)"},
        {unusable, "le programme « xdg-open » n'est pas exécutable"},
    };
    // Taken before the loop, because PATH belongs to the whole process and is overwritten in each
    // round.
    test::SavedEnv path("PATH");
    // PATH is replaced by the one folder rather than extended; otherwise an xdg-open installed on
    // the machine could be found and started.
    for (const auto& [folder, reason] : cases) {
        SCOPED_TRACE(reason);
        ::setenv("PATH", folder.c_str(), 1);
        auto failed = open_external_url("https://ollama.com/download");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Impossible d'ouvrir le navigateur: " + reason);
        test::expect_no_english_system_text(failed.error(), reason);
    }
}

// A recipe as the page writes it, `ok` and `notes` telling one from another.
std::string recipe_text(bool ok, const std::string& notes, const std::string& extra = {}) {
    return std::string("{\n  \"ok\": ") + (ok ? "true" : "false") +
           ",\n  \"tested_at\": \"2026-12-16T10:00:00.000Z\",\n  \"tester\": \"\",\n  \"machine\": \"Poste\",\n"
           "  \"app_version\": \"0.2.1\",\n  \"release_channel\": \"beta\",\n  \"platform\": \"windows-x64\",\n"
           "  \"build_id\": \"\",\n  \"release_freshness_ok\": false,\n  \"native_flow\": {\"scan\": true},\n"
           "  \"second_model\": {},\n  \"report\": {},\n  \"public_release\": {},\n  \"machine_evidence\": {},\n"
           "  \"benchmark_evidence\": null,\n  \"notes\": \"" +
           notes + "\"" + extra + "\n}\n";
}

class RecipeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's folder.
        dir_ = fs::temp_directory_path() / ("kvh-recipe-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a folder of the same name, and leftover files
        // would upset the tests that count entries.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RecipeFileTest, RefusesEmptyAndInvalidContent) {
    struct Case {
        const char* content;
        const char* error;
    };
    // White space alone, including a NO-BREAK SPACE, counts as empty. The columns count from 1:
    // {"ok": true} is 12 characters long, so the stray "x" is at column 13.
    const Case cases[] = {
        {"", "Recette vide."},
        {"  ", "Recette vide."},
        {" \n\t\xC2\xA0", "Recette vide."},
        {"{\"ok\": true}x", "Recette JSON invalide: trailing characters at line 1 column 13"},
        {"{\"ok\": tru}",
         "Recette JSON invalide: parse error at line 1, column 11: syntax error while parsing value - "
         "invalid literal; last read: '\"ok\": tru}'"},
        // Only the page's recipe is written.
        {"[]", "Recette JSON invalide: invalid type: sequence, expected the recipe object"},
        {"\"texte\"", "Recette JSON invalide: invalid type: string \"texte\", expected the recipe object"},
        {"{\"ok\": true}", "Recette JSON invalide: missing field `tested_at`"},
    };
    const std::string shaped[][2] = {
        {recipe_text(true, "n", ",\n  \"payload\": 1"), "unknown field `payload`, expected one of `ok`, "},
        {recipe_text(true, "n", ",\n  \"ok\": false"), "duplicate field `ok` at line 18 column 6"},
        {std::regex_replace(recipe_text(true, "n"), std::regex("\"ok\": true"), "\"ok\": \"oui\""),
         "invalid type: string \"oui\", expected a boolean"},
    };
    for (const auto& [content, error] : shaped) {
        auto out = write_windows_recipe_file(content, dir_);
        ASSERT_FALSE(out) << content;
        // Only the start is compared, because the unknown-field message goes on with the list of
        // accepted names.
        EXPECT_TRUE(out.error().starts_with("Recette JSON invalide: " + error)) << out.error();
    }
    for (const auto& c : cases) {
        auto out = write_windows_recipe_file(c.content, dir_);
        ASSERT_FALSE(out) << c.content;
        EXPECT_EQ(out.error(), c.error) << c.content;
    }
    // Checking comes before writing: after all these refusals not even a temporary file may be in
    // the folder.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RecipeFileTest, WritesTheBytesSentAndReplacesThem) {
    // The notes hold a non-ASCII letter, and the text has its own spacing and final newline. All
    // of it must reach the disk unchanged, so the JSON is checked but not written out again in
    // another form.
    const std::string first = recipe_text(false, "Recette incomplète : scanner le PC");
    auto out = write_windows_recipe_file(first, dir_);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, (dir_ / "RECETTE-RESULTAT.json").string());
    EXPECT_TRUE(out->ends_with("RECETTE-RESULTAT.json"));
    // Opens the file anew on each call, so the second check sees the replaced content; binary mode
    // keeps line ends as stored.
    auto read = [&] {
        std::ifstream in(dir_ / "RECETTE-RESULTAT.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(), first);
    ASSERT_TRUE(write_windows_recipe_file(recipe_text(true, "deux"), dir_));
    EXPECT_EQ(read(), recipe_text(true, "deux"));
    // Only the recipe itself: no temporary file or backup is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(RecipeFileTest, UnwritableFolderGivesTheWriteError) {
    std::ofstream(dir_ / "plain") << "x";
    // A plain file given as the folder makes the path unusable for every account, whereas removing
    // permissions would not stop root.
    auto out = write_windows_recipe_file(recipe_text(true, "n"), dir_ / "plain");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Impossible d'ecrire RECETTE-RESULTAT.json: « RECETTE-RESULTAT.json » est hors d'atteinte : un élément de son chemin n'est pas un dossier");
    // A path that runs through a plain file counts as not existing, so this gives false and does
    // not throw.
    EXPECT_FALSE(fs::exists(dir_ / "plain" / "RECETTE-RESULTAT.json"));
}

TEST_F(RecipeFileTest, RemovesTemporaryFilesLeftByAnInterruptedWrite) {
    // The leftover has the target's name with a dot in front and ".tmp-" plus 16 hex digits
    // behind.
    const fs::path left = dir_ / ".RECETTE-RESULTAT.json.tmp-00ff00ff00ff00ff";
    std::ofstream(left, std::ios::binary) << std::string(1 << 20, '{');
    // Set after the stream above has closed, since a later flush would renew the time. With the
    // file dated an hour back, the test says nothing about how a fresh one is treated.
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Same suffix but another target name: the cleanup must leave temporary files of other
    // documents alone.
    std::ofstream(dir_ / ".autre.json.tmp-00ff00ff00ff00ff") << "x";
    ASSERT_TRUE(write_windows_recipe_file(recipe_text(true, "n"), dir_));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(dir_ / ".autre.json.tmp-00ff00ff00ff00ff"));
    EXPECT_TRUE(fs::exists(dir_ / "RECETTE-RESULTAT.json"));
}

TEST_F(RecipeFileTest, FolderRefusingNewFilesGetsTheRecipeRewrittenInPlace) {
    // The file has to exist before the folder starts refusing new ones, because rewriting in place
    // needs something to rewrite.
    ASSERT_TRUE(write_windows_recipe_file(recipe_text(false, "un"), dir_));
    {
        // Lives in its own block so that it is gone before the folder is listed and the recipe
        // removed below.
        korvanta::test::FolderRefusingNewFiles refusing(dir_);
        if (!refusing.ok()) GTEST_SKIP() << "cannot make a folder refuse new files here";
        auto out = write_windows_recipe_file(recipe_text(true, "deux"), dir_);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, (dir_ / "RECETTE-RESULTAT.json").string());
    }
    std::ifstream in(dir_ / "RECETTE-RESULTAT.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), recipe_text(true, "deux"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // With the recipe gone there is nothing to rewrite in place, so the write has to fail and say
    // so. Only the fixed start of the message is compared.
    fs::remove(dir_ / "RECETTE-RESULTAT.json");
    korvanta::test::FolderRefusingNewFiles refusing(dir_);
    auto out = write_windows_recipe_file(recipe_text(true, "n"), dir_);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("Impossible d'ecrire RECETTE-RESULTAT.json: ")) << out.error();
}

TEST_F(RecipeFileTest, DefaultsToTheApplicationDataFolderNeverTheProgramFolder) {
    // This folder is not created here, so success also shows that a missing data folder gets made
    // along the way.
    set_app_data_dir_override(dir_ / "app data");
    auto out = write_windows_recipe_file(recipe_text(true, "auto"));
    // The override is lifted before the first ASSERT, which would otherwise leave the test with
    // the setting still in force for later ones.
    set_app_data_dir_override(std::nullopt);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, (dir_ / "app data" / "RECETTE-RESULTAT.json").string());
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_FALSE(fs::exists(exe->parent_path() / "RECETTE-RESULTAT.json"));
}

}  // namespace
}  // namespace korvanta::core
