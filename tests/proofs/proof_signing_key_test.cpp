/*
 * Covers the life of the installation's signing key: made at first use, sealed on disk, reused
 * afterwards, and never replaced when the file is damaged. Most tests go through created_key_id(),
 * which prepares the path and then loads or creates the key, and compare the id it returns with
 * the one read back from the file. The same first use is then raced by threads and by two
 * processes, which must all end with one key. The data folder override is global to the process,
 * so a test sets it before it touches the key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "account/token_protection.hpp"
#include "proofs/proof_fixtures.hpp"
#include "proofs/proof_signing_key.hpp"
#include "support/expect_answer.hpp"
#include "support/other_process.hpp"
#include "support/french_text.hpp"

namespace korvanta::proofs {
namespace {

using fixtures::ProofEnv;
using ledger::fixtures::read_bytes;
using ledger::fixtures::write_bytes;

// Uses lstat, so a symbolic link would show its own mode and not that of its target. The structure
// starts zeroed, so a path that does not exist gives 0, which matches none of the expected modes.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// The preparation must come first, as it gives the path that the key is loaded from or created at.
// A refused key is recorded as a failure and gives an empty id. EXPECT is used because ASSERT
// cannot return from a function with a result.
std::string created_key_id() {
    auto path = prepare_proof_signing_key_path();
    EXPECT_TRUE(path.has_value());
    auto key = load_or_create_proof_signing_key(*path);
    EXPECT_TRUE(key.has_value()) << key.error();
    return key ? proof_key_id(key->public_key_bytes()) : std::string();
}

TEST(ProofSigningKey, FirstUseMakesOneSealedPrivateKeyThatLaterUsesReuse) {
    ProofEnv env;
    // Asking for the key id must not create anything, neither the key nor its folder.
    EXPECT_FALSE(read_local_proof_key_id().has_value());
    EXPECT_FALSE(std::filesystem::exists(env.data_dir()));
    const std::string id = created_key_id();
    EXPECT_EQ(mode_of(env.data_dir()), 0700u);
    EXPECT_EQ(mode_of(env.key_file()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(env.temp_key_file()));
    // The seed is sealed, never written as it is.
    EXPECT_TRUE(read_bytes(env.key_file()).starts_with(account::kKeyFilePrefix));

    // 36 characters: the 12 of "local-proof-" and 24 lowercase hexadecimal digits, which is why
    // the search below starts at position 12.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(id.starts_with("local-proof-"));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 12), std::string::npos);
    EXPECT_EQ(created_key_id(), id);
    EXPECT_EQ(read_local_proof_key_id(), id);

    // A key made again after the file is gone is another key.
    std::filesystem::remove(env.key_file());
    // The new key is not derived from anything that stays the same, so removing the file changes
    // the identity of the installation.
    EXPECT_NE(created_key_id(), id);
}

TEST(ProofSigningKey, ADamagedFileIsRefusedAndLeftAsItIs) {
    ProofEnv env;
    // Made by hand, because the sealing and the damaged files below need the folder before any key
    // has been prepared.
    std::filesystem::create_directories(env.data_dir());
    // Sealed properly but one byte short, so it opens and is then refused for the length of what
    // it holds.
    auto short_seed = account::protect_token(std::string(31, 's'), env.data_dir());
    ASSERT_TRUE(short_seed.has_value());
    const std::string name = "« " + std::string(kProofKeyFileName) + " »";
    const std::string invalid = "Cle locale de preuve invalide. " + name;
    const std::string not_sealed = invalid + " ne contient pas de clé scellée.";
    // Raw bytes are refused even at 32, the exact length of a seed: length alone does not make a
    // key. The last case is unsealed as well, yet its message speaks of the size, so the limit of
    // 4096 bytes is checked before the seal.
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {std::string(31, 'k'), not_sealed},
        {std::string(32, 'k'), not_sealed},
        {std::string(33, 'k'), not_sealed},
        {short_seed->text, invalid + " ne contient pas une clé de 32 octets."},
        {std::string(account::kKeyFilePrefix) + "AAAA",
         "Lecture de la cle locale impossible. " + name + " ne s'ouvre pas : jeton protégé mal formé."},
        {std::string(5000, 'k'), invalid + " dépasse 4096 octets."},
    };
    for (const auto& [bytes, message] : damaged) {
        write_bytes(env.key_file(), bytes);
        auto key = load_or_create_proof_signing_key(env.key_file());
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error(), message);
        // The refused file keeps its bytes. Putting a new key in its place would silently give the
        // installation another identity.
        EXPECT_EQ(read_bytes(env.key_file()), bytes);
        EXPECT_FALSE(read_local_proof_key_id().has_value());
    }
}

TEST(ProofSigningKey, ALeftoverTemporaryFileGivesWayToAFreshKey) {
    ProofEnv env;
    std::filesystem::create_directories(env.data_dir());
    // Stands for a first use that was cut off before its temporary file became the key file.
    write_bytes(env.temp_key_file(), "half-written");
    const std::string id = created_key_id();
    EXPECT_FALSE(std::filesystem::exists(env.temp_key_file()));
    EXPECT_EQ(read_local_proof_key_id(), id);
}

// A folder with files at the fixed temporary name is in no one's way, and
// stays as it was.
TEST(ProofSigningKey, AFolderAtTheOldTemporaryNameBlocksNothing) {
    ProofEnv env;
    // The folder has content, so a plain removal of the temporary name would fail. The key must be
    // made all the same.
    std::filesystem::create_directories(env.temp_key_file() / "inside");
    write_bytes(env.temp_key_file() / "inside" / "kept.txt", "kept");
    const std::string id = created_key_id();
    EXPECT_EQ(read_local_proof_key_id(), id);
    EXPECT_EQ(read_bytes(env.temp_key_file() / "inside" / "kept.txt"), "kept");
}

// A data folder that takes no new file: the refusal names the file the step
// could not make, in French, and leaves nothing.
TEST(ProofSigningKey, AFolderThatRefusesTheKeyIsNamed) {
    ProofEnv env;
    // Prepared while the folder still takes new files, so the refusal below comes from the loading
    // step.
    auto path = prepare_proof_signing_key_path();
    ASSERT_TRUE(path.has_value());
    std::vector<std::string> before;
    {
        // Lives in its own block, so the folder is released before the final check that nothing
        // was left in it.
        test::FolderRefusingNewFiles refusing(env.data_dir());
        if (!refusing.ok()) GTEST_SKIP() << "this machine lets the folder take new files";
        auto key = load_or_create_proof_signing_key(*path);
        ASSERT_FALSE(key.has_value());
        // The lock is the first file that this step makes, so it is the lock that the message
        // names, not the key.
        EXPECT_TRUE(key.error().starts_with("Ecriture de la cle locale impossible. Verrou indisponible. « " +
                                            std::string(kProofKeyFileName) + ".lock » "))
            << key.error();
        // The system's reason is built into the sentence, which must end with one full stop and
        // not two.
        EXPECT_TRUE(key.error().ends_with(".") && !key.error().ends_with("..")) << key.error();
        test::expect_no_english_system_text(key.error());
    }
    EXPECT_TRUE(std::filesystem::is_empty(env.data_dir()));
}

TEST(ProofSigningKey, FirstUsesAtOnceEndWithOneKey) {
    ProofEnv env;
    std::vector<std::future<std::string>> uses;
    // The async policy gives each use its own thread. Without it the calls could be deferred and
    // run one after the other in get(), with no race at all.
    for (int i = 0; i < 6; ++i) uses.push_back(std::async(std::launch::async, created_key_id));
    // Equal ids fall together in the set, so a size of 1 means that all six uses got the same key.
    std::set<std::string> ids;
    for (auto& use : uses) ids.insert(use.get());
    ASSERT_EQ(ids.size(), 1u);
    // The shared id must also be the stored one, not just a key that the threads agree on in
    // memory.
    EXPECT_EQ(read_local_proof_key_id(), *ids.begin());
}

// Two processes at their first use of the key, in a fresh data folder round
// after round: each writes down the key id it was given.
constexpr int kKeyRounds = 10;

// Both processes run this with the names swapped. Round 3 uses the data folder "3" under the
// shared one, and process a leaves its id in "3.a".
void first_uses_in_rounds(const std::filesystem::path& shared, std::string_view self, std::string_view other) {
    test::SavedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (shared / "no-bus").string()).c_str(), 1);
    for (int round = 0; round < kKeyRounds; ++round) {
        // Set before the meeting, so that nothing but the first use itself follows once both
        // processes have arrived.
        core::set_app_data_dir_override(shared / std::to_string(round));
        ASSERT_TRUE(test::meet(shared, round, self, other));
        write_bytes(shared / (std::to_string(round) + "." + std::string(self)), created_key_id());
    }
    core::set_app_data_dir_override(std::nullopt);
}

TEST(ProofSigningKeyOtherProcess, FirstUsesInRounds) {
    // There is a shared folder only when the test was started by the two-process test. In an
    // ordinary run it skips itself.
    const auto shared = test::other_process_dir();
    if (!shared) GTEST_SKIP() << "runs only as the other process of ProofSigningKeyTwoProcesses";
    first_uses_in_rounds(*shared, "b", "a");
}

TEST(ProofSigningKeyTwoProcesses, FirstUsesAtOnceEndWithOneKey) {
    test::TempDir shared("kvh-two-keys");
    test::OtherTestProcess other("ProofSigningKeyOtherProcess.FirstUsesInRounds", shared.path());
    ASSERT_TRUE(other.started());
    // Must come before wait(): the other process meets this one in each round, and could not
    // finish if this one were already waiting for its end.
    first_uses_in_rounds(shared.path(), "a", "b");
    ASSERT_EQ(other.wait(), 0);
    for (int round = 0; round < kKeyRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string a = read_bytes(shared.path() / (std::to_string(round) + ".a"));
        // The length is checked too, since two empty ids from failed uses would also be equal.
        EXPECT_EQ(a.size(), 36u);
        EXPECT_EQ(read_bytes(shared.path() / (std::to_string(round) + ".b")), a);
        core::set_app_data_dir_override(shared.path() / std::to_string(round));
        EXPECT_EQ(read_local_proof_key_id(), a);
        core::set_app_data_dir_override(std::nullopt);
    }
}

TEST(ProofSigningKey, SignaturesVerifyWithItsPublicKey) {
    ProofEnv env;
    auto key = load_or_create_proof_signing_key(*prepare_proof_signing_key_path());
    ASSERT_TRUE(key.has_value());
    // The signature is made over the 64 characters of the digest text, not over the 32 bytes they
    // stand for.
    const std::string digest(64, 'c');
    const std::string signature = key->sign(digest);
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(ed25519_verify(key->public_key_bytes(), digest, signature));
}

}  // namespace
}  // namespace korvanta::proofs
