#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <fstream>

#include "account/desktop_auth.hpp"
#include "account/token_protection.hpp"
#include "account_env.hpp"
#include "support/french_text.hpp"
#include "support/other_process.hpp"

namespace korvanta::account {
namespace {

constexpr const char* kInKeyringSession = "KVH_IN_KEYRING_SESSION";

bool on_path(const char* program) {
    const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// Runs `test_name` of this program again inside dbus-run-session with
// gnome-keyring-daemon unlocked in a fresh home, so the real Secret Service
// holds the key, and expects it to pass there.
void expect_it_passes_in_a_keyring_session(const std::string& test_name) {
    if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing: run scripts/setup";
    test::TempDir home("kvh-keyring");
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    const std::string h = home.path().string();
    const std::string script =
        "export HOME='" + h + "' XDG_DATA_HOME='" + h + "/data' XDG_RUNTIME_DIR='" + h + "/run' " + kInKeyringSession +
        "=1; exec dbus-run-session -- sh -c "
        "'printf kvh-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77; "
        "exec /proc/'" + std::to_string(::getpid()) + "'/exe --gtest_filter=" + test_name + "' "
        "> '" + h + "/out.txt' 2>&1";
    const int status = std::system(script.c_str());
    const std::string out = test::file_text(home.path() / "out.txt");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "gnome-keyring-daemon could not start here:\n" << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The body, run inside a session bus with an unlocked keyring.
void seal_with_the_keyring() {
    test_env::AccountEnv env(test_env::AccountEnv::Bus::session);
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "keyring-token", .saved_at_ms = 3}).has_value());
    const std::string text = test::file_text(env.auth_file());
    EXPECT_NE(text.find("\"desktop_token\": \"kvh-ss1:"), std::string::npos) << text;
    EXPECT_EQ(text.find("keyring-token"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(env.data_dir() / kTokenKeyFileName));

    auto read = read_desktop_auth();
    ASSERT_TRUE(read.has_value() && read->has_value()) << (read ? "none" : read.error());
    EXPECT_EQ((*read)->auth.desktop_token, "keyring-token");
    EXPECT_EQ((*read)->protection, TokenProtection::secret_service);
    EXPECT_EQ(protection_status((*read)->protection), "Secret Service");

    // The same key seals the next token.
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "second", .saved_at_ms = 4}).has_value());
    EXPECT_EQ((*read_desktop_auth())->auth.desktop_token, "second");
}

TEST(TokenProtection, SecretServiceHoldsTheKey) {
    if (std::getenv(kInKeyringSession) != nullptr) {
        seal_with_the_keyring();
        return;
    }
    expect_it_passes_in_a_keyring_session("TokenProtection.SecretServiceHoldsTheKey");
}

// A first pairing's seal in one data folder of the keyring session, at the
// moment the other process makes its own: the sealed text is left in
// `shared` under this process's name.
void seal_first_in_the_keyring(const std::filesystem::path& shared, const std::string& self, const std::string& other) {
    const std::filesystem::path data = shared / "data";
    std::filesystem::create_directories(data);
    ASSERT_TRUE(test::meet(shared, 0, self, other)) << "the other process never came to seal";
    auto sealed = protect_token("jeton-" + self, data);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->protection, TokenProtection::secret_service);
    std::ofstream(shared / self) << sealed->text;
}

TEST(TokenProtectionOtherProcess, SealsFirstInTheKeyring) {
    const auto shared = test::other_process_dir();
    if (!shared)
        GTEST_SKIP() << "runs only as the other process of TokenProtection.TwoFirstSealsInOneKeyringShareOneKey";
    seal_first_in_the_keyring(*shared, "b", "a");
}

// Two processes find no key in the Secret Service and seal at once: the key
// is looked up again and made under the token key's lock, so they end with
// one key, which opens both seals. Each round is a keyring of its own.
constexpr int kKeyringRounds = 3;

TEST(TokenProtection, TwoFirstSealsInOneKeyringShareOneKey) {
    if (std::getenv(kInKeyringSession) == nullptr) {
        for (int round = 0; round < kKeyringRounds && !HasFailure() && !IsSkipped(); ++round) {
            SCOPED_TRACE(round);
            expect_it_passes_in_a_keyring_session("TokenProtection.TwoFirstSealsInOneKeyringShareOneKey");
        }
        return;
    }
    test::TempDir shared("kvh-keyring-sealers");
    test::OtherTestProcess other("TokenProtectionOtherProcess.SealsFirstInTheKeyring", shared.path());
    ASSERT_TRUE(other.started());
    seal_first_in_the_keyring(shared.path(), "a", "b");
    ASSERT_EQ(other.wait(), 0);
    const std::filesystem::path data = shared.path() / "data";
    for (const std::string who : {"a", "b"}) {
        SCOPED_TRACE(who);
        auto opened = unprotect_token(test::file_text(shared.path() / who), data);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->token, "jeton-" + who);
        EXPECT_EQ(opened->protection, TokenProtection::secret_service);
    }
    EXPECT_FALSE(std::filesystem::exists(data / kTokenKeyFileName));
}

TEST(TokenProtection, WithoutSecretServiceTheKeyFileSeals) {
    test_env::AccountEnv env;
    std::filesystem::create_directories(env.data_dir());
    auto sealed = protect_token("abc", env.data_dir());
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    EXPECT_TRUE(sealed->text.starts_with(kKeyFilePrefix));
    EXPECT_EQ(sealed->protection, TokenProtection::local_key_file);
    EXPECT_EQ(protection_status(sealed->protection), "protection locale de base");
    // Two seals of one token differ (fresh nonce) and both open.
    auto again = protect_token("abc", env.data_dir());
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->text, sealed->text);
    for (const auto& text : {sealed->text, again->text}) {
        auto plain = unprotect_token(text, env.data_dir());
        ASSERT_TRUE(plain.has_value()) << plain.error();
        EXPECT_EQ(plain->token, "abc");
    }
    // A plain token passes unchanged; a sealed one under the other prefix
    // does not open with this key.
    EXPECT_EQ(unprotect_token("plain-token", env.data_dir())->token, "plain-token");
    std::string moved = std::string(kSecretServicePrefix) + sealed->text.substr(kKeyFilePrefix.size());
    EXPECT_FALSE(unprotect_token(moved, env.data_dir()).has_value());
}

// What stands at the key file instead of the key it sealed with: each read
// names « desktop-token.key » and says why, in French.
TEST(TokenProtection, EachKeyFileFaultNamesTheKeyFile) {
    const std::string key = "« desktop-token.key »";
    const std::string corrupt = "Token desktop local corrompu: ";
    const std::string not_regular = " n'est pas un fichier ordinaire (lien, tube, dossier ou périphérique)";
    const auto put = [](const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> plant;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"missing", [](const auto& file) { std::filesystem::remove(file); },
         corrupt + "clé locale absente : " + key + " est introuvable"},
        {"a folder",
         [](const auto& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         corrupt + "clé locale illisible : " + key + not_regular},
        {"a link to the key",
         [](const auto& file) {
             std::filesystem::rename(file, file.string() + ".moved");
             std::filesystem::create_symlink(file.string() + ".moved", file);
         },
         corrupt + "clé locale illisible : " + key + not_regular},
        {"a FIFO",
         [](const auto& file) {
             std::filesystem::remove(file);
             ::mkfifo(file.c_str(), 0600);
         },
         corrupt + "clé locale illisible : " + key + not_regular},
        {"readable by others", [](const auto& file) { ::chmod(file.c_str(), 0644); },
         corrupt + "clé locale refusée : " + key + " est accessible à d'autres utilisateurs"},
        {"31 bytes", [&](const auto& file) { put(file, std::string(31, 'k'), 0600); },
         corrupt + "clé locale invalide : " + key + " ne contient pas une clé de 32 octets"},
        {"33 bytes", [&](const auto& file) { put(file, std::string(33, 'k'), 0600); },
         corrupt + "clé locale invalide : " + key + " dépasse 32 octets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_env::AccountEnv env;
        ASSERT_TRUE(save_desktop_auth({.desktop_token = "jeton", .saved_at_ms = 1}).has_value());
        c.plant(env.data_dir() / kTokenKeyFileName);
        auto read = read_desktop_auth();
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.expected);
        test::expect_no_english_system_text(read.error());
    }

    // The save says which step failed, with the same words.
    test_env::AccountEnv env;
    std::filesystem::create_directories(env.data_dir() / kTokenKeyFileName);
    auto saved = save_desktop_auth({.desktop_token = "jeton", .saved_at_ms = 1});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Impossible de protéger le token desktop: clé locale illisible : " + key + not_regular);
    EXPECT_FALSE(std::filesystem::exists(env.auth_file()));
}

}  // namespace
}  // namespace korvanta::account
