/*
 * Checks how a catalog model file is verified, removed and hashed, on real files in a temporary
 * model library. Verification turns what lies at the model's final path into a status. Removal
 * builds on it in two steps: the first yields the dialog text and the identity of the verified
 * file, the second deletes the file if that identity still holds. The command test runs both steps
 * through a fake app with scripted dialog answers and a download slot that can block them. The
 * hash tests then work on files directly, by path and by open descriptor.
 */
#include "image/model_verification.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "image/hash_worker.hpp"
#include "image/model_download_state.hpp"
#include <sys/stat.h>
#include "image/model_library_env.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"

namespace korvanta::image {
namespace {

namespace fs = std::filesystem;
using test_env::ModelLibraryEnv;
using test_env::write_file;

TEST(ModelVerification, ReportsTheFileAsThePartDescribes) {
    ModelLibraryEnv env;
    fs::create_directories(env.checkpoints());
    const std::uint64_t size = env.model().size_bytes;
    std::string changed = env.content();
    changed[100] ^= 1;
    struct Case {
        const char* label;
        std::function<void()> make;
        const char* status;
        std::optional<std::uint64_t> observed_size;
        bool hashed;
        bool verified;
    };
    // The hashed column stands for two results: the size matched and a digest was taken. The
    // flipped bit keeps the length, so it shows only in the digest. A file one byte short is a
    // mismatch by its size alone, and no digest is reported. A folder or a link counts as not
    // found, not as a mismatch or an error.
    const Case cases[] = {
        {"intact", [&] { write_file(env.final_file(), env.content()); }, "verified", size, true, true},
        {"one changed byte", [&] { write_file(env.final_file(), changed); }, "mismatch", size, true, false},
        {"one byte short", [&] { write_file(env.final_file(), env.content().substr(1)); }, "mismatch", size - 1, false,
         false},
        {"absent", [] {}, "not_found", std::nullopt, false, false},
        {"folder", [&] { fs::create_directory(env.final_file()); }, "not_found", std::nullopt, false, false},
        {"link to the intact file",
         [&] {
             // The target holds the right bytes outside the final path, so following the link
             // would give verified.
             write_file(env.root() / "real", env.content());
             fs::create_symlink(env.root() / "real", env.final_file());
         },
         "not_found", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        // Clears what the previous case made, whatever its kind: remove_all takes a folder as well
        // as a file, deletes a link without its target, and accepts a path that does not exist.
        fs::remove_all(env.final_file());
        c.make();
        auto v = verify_comfyui_catalog_model({"sd15_starter"}, env.settings());
        ASSERT_TRUE(v) << c.label << ": " << v.error();
        EXPECT_EQ(v->status, c.status) << c.label;
        EXPECT_EQ(v->observed_size_bytes, c.observed_size) << c.label;
        EXPECT_EQ(v->observed_sha256.has_value(), c.hashed) << c.label;
        EXPECT_EQ(v->size_verified, c.hashed) << c.label;
        EXPECT_EQ(v->sha256_verified, c.verified) << c.label;
        if (c.verified) {
            EXPECT_EQ(v->observed_sha256, env.model().sha256);
        }
        const auto doc = to_json(*v);
        EXPECT_EQ(doc["schema_version"], "korvanta.comfyui_model_verification.v1");
        EXPECT_EQ(doc.dump().find(env.root().string()), std::string::npos);
    }
    EXPECT_EQ(test::refusal_of(verify_comfyui_catalog_model({"nope"}, env.settings())),
              "Modèle IA Image absent du catalogue épinglé.");
    // A plain file in place of the checkpoints folder makes the lookup itself fail. That is
    // refused with an error, unlike an absent model, which is a normal not_found answer.
    fs::remove_all(env.checkpoints());
    write_file(env.checkpoints(), "a file");
    EXPECT_EQ(test::refusal_of(verify_comfyui_catalog_model({"sd15_starter"}, env.settings())),
              "Impossible d'inspecter le modèle du catalogue.");
    fs::remove(env.root() / "ComfyUI" / "config.json");
    EXPECT_EQ(test::refusal_of(verify_comfyui_catalog_model({"sd15_starter"}, env.settings())),
              "Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles.");
}

TEST(ModelRemoval, OnlyAVerifiedFileThatIsStillTheSameIsDeleted) {
    ModelLibraryEnv env;
    fs::create_directories(env.checkpoints());
    ImageModelLibraryState state;
    EXPECT_EQ(test::refusal_of(prepare_model_removal(state, {"sd15_starter"}, env.settings())),
              "Seul un modèle du catalogue vérifié peut être supprimé par Korvanta.");

    write_file(env.final_file(), env.content());
    write_file(env.partial_file(), "partial of the same model");
    auto confirmation = prepare_model_removal(state, {"sd15_starter"}, env.settings());
    ASSERT_TRUE(confirmation) << confirmation.error();
    EXPECT_EQ(confirmation->text,
              "Vovaz Helmora va supprimer le modèle vérifié suivant de la catégorie checkpoints :\n\n"
              "Stable Diffusion 1.5 · démarrage\nv1-5-pruned-emaonly.safetensors\n\nLe SHA-256 sera revérifié juste "
              "avant la suppression. Aucun autre fichier ne sera touché.");

    // Swapped for a copy with the same bytes while the dialog was open: not the confirmed file.
    write_file(env.root() / "copy", env.content());
    // The rename puts another file, with its own inode, at the same path. Its digest is still
    // right, so a check of content alone would let the deletion through; the identity kept in the
    // confirmation is what refuses it.
    fs::rename(env.root() / "copy", env.final_file());
    EXPECT_EQ(test::refusal_of(
                  remove_catalog_model(state, {"sd15_starter"}, confirmation->verification.identity, env.settings())),
              "Le modèle a changé depuis la confirmation ; suppression refusée.");
    EXPECT_TRUE(fs::exists(env.final_file()));
    // Changed in place to other content.
    confirmation = prepare_model_removal(state, {"sd15_starter"}, env.settings());
    std::string changed = env.content();
    changed[5] ^= 1;
    {
        // Opening for both reading and writing does not truncate: the file keeps its inode and
        // length, and byte 5 alone differs. A check of inode and size would miss it.
        std::fstream f(env.final_file(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(5);
        f.put(changed[5]);
    }
    EXPECT_EQ(test::refusal_of(
                  remove_catalog_model(state, {"sd15_starter"}, confirmation->verification.identity, env.settings())),
              "Le modèle a changé depuis la confirmation ; suppression refusée.");
    EXPECT_TRUE(fs::exists(env.final_file()));

    write_file(env.final_file(), env.content());
    confirmation = prepare_model_removal(state, {"sd15_starter"}, env.settings());
    auto removed = remove_catalog_model(state, {"sd15_starter"}, confirmation->verification.identity, env.settings());
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(env.final_file()));
    EXPECT_TRUE(fs::exists(env.partial_file()));
    const auto doc = to_json(*removed);
    EXPECT_EQ(doc["status"], "removed");
    EXPECT_GT(doc["removed_at_ms"].get<std::uint64_t>(), 0u);
    // The partial file does not count as an installed model: the plan reads absent although it is
    // still there.
    EXPECT_EQ(plan_comfyui_model_install("sd15_starter", env.settings())->existing.status, "absent");
}

TEST(ModelRemoval, TheCommandAsksAndNeverRunsBesideADownload) {
    ModelLibraryEnv env;
    fs::create_directories(env.checkpoints());
    write_file(env.final_file(), env.content());
    test::FakeApp app;
    auto& state = *app.states().find<ImageModelLibraryState>();

    {
        // The lock lasts for this block only. If it were still held below, a command that takes
        // the same mutex on this thread could not go on.
        std::lock_guard lock(state.slot->mutex);
        DownloadSlot slot;
        slot.run.run_id = "imgdl-a";
        // A run asked to stop has not stopped yet, so it still blocks a removal, and does so
        // before the user is asked.
        slot.run.status = "cancel_requested";
        state.slot->value = std::move(slot);
    }
    EXPECT_EQ(test::refusal_of(remove_comfyui_catalog_model(app, state, {"sd15_starter"}, env.settings())),
              "Un téléchargement IA Image est déjà en cours.");
    EXPECT_TRUE(app.scripted().asked.empty());
    mark_download_cancelled(*state.slot, "imgdl-a", false);

    // The answer must be queued before the call that opens the dialog. False stands for the user
    // declining, which keeps the file and comes back as a refusal.
    app.scripted().confirms.push_back(false);
    EXPECT_EQ(test::refusal_of(remove_comfyui_catalog_model(app, state, {"sd15_starter"}, env.settings())),
              "image_model_removal_cancelled_by_user: suppression annulée dans la boîte de dialogue système");
    EXPECT_TRUE(fs::exists(env.final_file()));
    ASSERT_EQ(app.scripted().asked.size(), 1u);
    EXPECT_EQ(app.scripted().asked[0].title, "Supprimer un modèle ComfyUI");
    EXPECT_EQ(app.scripted().asked[0].ok_label, "Supprimer le modèle");
    EXPECT_EQ(app.scripted().asked[0].cancel_label, "Conserver");

    app.scripted().confirms.push_back(true);
    auto removed = remove_comfyui_catalog_model(app, state, {"sd15_starter"}, env.settings());
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(env.final_file()));
}

// The hash of a model file opens no link, waits on no FIFO and reads only a
// regular file.
TEST(ModelHash, OnlyARegularFileIsHashed) {
    test::TempDir dir;
    write_file(dir.path() / "model.safetensors", "abc");
    ASSERT_EQ(sha256_file_hex(dir.path() / "model.safetensors").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A FIFO without a writer blocks a plain open for reading, so a hash that opened it that way
    // would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "model.safetensors", dir.path() / "link");
    fs::create_directory(dir.path() / "folder");
    for (const char* name : {"fifo", "link", "folder"}) {
        auto digest = sha256_file_hex(dir.path() / name);
        EXPECT_FALSE(digest) << name;
    }
}

// Sizes about the read block: every byte is hashed once, whatever the last
// read holds; the open file is hashed from its offset.
TEST(ModelHash, FilesAboutTheReadBlockHashAsTheirBytes) {
    test::TempDir dir;
    std::string bytes(kHashBlockBytes * 5 / 2, '\0');
    // 131 is odd, so the low byte takes 256 different values before it repeats, and the shift
    // changes the pattern every 512 bytes: byte 1 is 131, byte 512 is 0 ^ 1 = 1. A read that slips
    // by a few bytes then changes the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kHashBlockBytes - 1, kHashBlockBytes,
                                   kHashBlockBytes + 1, 2 * kHashBlockBytes, bytes.size()}) {
        const std::string content = bytes.substr(0, size);
        write_file(dir.path() / "model.bin", content);
        EXPECT_EQ(sha256_file_hex(dir.path() / "model.bin").value(), core::sha256_hex(content)) << size;
    }
    const int fd = ::open((dir.path() / "model.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(kHashBlockBytes + 7), SEEK_SET), static_cast<off_t>(kHashBlockBytes + 7));
    // Hashing starts at the descriptor's current offset, 7 bytes into the second block, and does
    // not rewind. The loop's last round wrote the longest content, so the expected text is cut
    // from bytes.
    EXPECT_EQ(sha256_fd_hex(fd).value(), core::sha256_hex(std::string_view(bytes).substr(kHashBlockBytes + 7)));
    ::close(fd);
}

}  // namespace
}  // namespace korvanta::image
