/*
 * Checks how an install plan for a ComfyUI model follows from the desktop config.json, the files
 * already on disk, the free space of the volume and the catalogue entry. The plan tests lay out a
 * temporary profile with ModelLibraryEnv, call plan_comfyui_model_install and compare status,
 * sizes and French wording. Ordinary obstacles come back as a plan with a status, whereas an
 * unknown id or a destination that cannot be relied on comes back as an error. The other tests
 * call the building blocks directly: config reader, storage arithmetic, mount lookup and
 * destination check.
 */
#include "image/model_install_plan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "image/model_download.hpp"
#include "image/model_library_env.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::image {
namespace {

namespace fs = std::filesystem;
using test_env::ModelLibraryEnv;
using test_env::write_file;

// 2 GiB that a plan requires on top of the bytes still to download. It is dropped when nothing is
// left to download.
constexpr std::uint64_t kReserve = 2147483648ULL;

TEST(ComfyuiDesktopConfig, FindsTheModelsFolderOrSaysWhyNot) {
    ModelLibraryEnv env;
    struct Case {
        std::string config;  // "" : no file; "<dir>": a folder
        std::string code;    // "" : found
        std::string detail;
    };
    const std::string base = env.base().string();
    // A basePath of the wrong type does not fall back to base_path: the row with 5 holds a usable
    // second key and still expects base_path_missing. Blanks around a path are trimmed, so a path
    // of blanks counts as missing rather than invalid.
    const Case cases[] = {
        {R"({"basePath":")" + base + R"("})", "", ""},
        {R"({"base_path":")" + base + R"("})", "", ""},
        {R"({"basePath":"  )" + base + R"(  "})", "", ""},
        {R"({"basePath":"   "})", "base_path_missing",
         "Ouvrez ComfyUI Desktop et terminez son initialisation avant de continuer."},
        {R"({"basePath":5,"base_path":")" + base + R"("})", "base_path_missing", ""},
        {R"({"other":1})", "base_path_missing", ""},
        {R"({"basePath":"relative/dir"})", "base_path_invalid",
         "La configuration doit désigner un dossier local absolu sans remontée de chemin."},
        {R"({"basePath":"/opt/../etc"})", "base_path_invalid", ""},
        {"{not json", "config_invalid", "Le fichier local n'est pas un document JSON valide."},
        {"{\"basePath\":\"/\xff\"}", "config_invalid", "Le fichier local n'est pas un document JSON valide."},
        {"", "config_not_found",
         "Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles."},
        {"<dir>", "config_invalid", "Le fichier de configuration local ne respecte pas le format borné attendu."},
    };
    const fs::path file = env.root() / "ComfyUI" / "config.json";
    for (const Case& c : cases) {
        // Clears what the constructor or the previous row left, file or folder alike. The row with
        // an empty config relies on it, since it writes nothing and expects the file to be absent.
        fs::remove_all(file);
        if (c.config == "<dir>") {
            fs::create_directory(file);
        } else if (!c.config.empty()) {
            write_file(file, c.config);
        }
        auto found = read_comfyui_desktop_config();
        if (c.code.empty()) {
            ASSERT_TRUE(found) << c.config << ": " << found.error().code;
            // Nothing has created the base folder at this point, so the reader answers from the
            // text of the config and does not require the folder to exist.
            EXPECT_EQ(*found, env.base() / "models");
        } else {
            ASSERT_FALSE(found) << c.config;
            EXPECT_EQ(found.error().code, c.code) << c.config;
            if (!c.detail.empty()) {
                EXPECT_EQ(found.error().detail, c.detail) << c.config;
            }
        }
    }
    // The size bound: 131072 bytes are read, one more is refused.
    fs::remove_all(file);
    std::string padded = R"({"basePath":")" + base + R"("})";
    // Trailing spaces are legal JSON whitespace, so the document keeps its meaning and only its
    // length changes. The subtraction is unsigned and needs the text before it to be shorter than
    // 131072 bytes.
    padded.append(131072 - padded.size(), ' ');
    write_file(file, padded);
    EXPECT_TRUE(read_comfyui_desktop_config());
    write_file(file, padded + " ");
    auto oversized = read_comfyui_desktop_config();
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().code, "config_invalid");
}

TEST(ComfyuiDesktopConfig, WithoutAnyProfileFolderTheProfileIsMissing) {
    ModelLibraryEnv env;
    // Has to follow env, whose constructor sets APPDATA: unsetting the variables any earlier would
    // leave that one defined.
    test::SavedEnv xdg("XDG_DATA_HOME"), home("HOME");
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // A missing profile is not an error: the call succeeds and the status carries the reason.
    auto plan = plan_comfyui_model_install("sd15_starter", env.settings());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->status, "config_not_found");
    EXPECT_EQ(plan->summary, "Le profil Windows ne publie pas son dossier de configuration.");
    EXPECT_FALSE(plan->action_available);
    EXPECT_EQ(plan->action_label, "Installation indisponible");
    // The size comes from the catalogue alone, so it is known even without a folder: 65536 +
    // 2147483648 = 2147549184 bytes.
    EXPECT_EQ(plan->storage.required_bytes, env.model().size_bytes + kReserve);
    EXPECT_FALSE(plan->paths);
    const auto doc = to_json(*plan);
    // Comparing the dumped text also fixes the key order. It is not alphabetical, so to_json has
    // to return a JSON type that keeps insertion order.
    EXPECT_EQ(doc["existing"].dump(),
              R"({"status":"unknown","detected":false,"size_bytes":null,"size_matches":false,"sha256_verified":false})");
    EXPECT_EQ(doc["partial"].dump(), R"({"detected":false,"bytes":0,"resumable":false,"managed_by_korvanta":true})");
    EXPECT_TRUE(doc["warnings"].empty());
    EXPECT_TRUE(doc["storage"]["available_bytes"].is_null());
}

TEST(ModelInstallPlan, StatusFollowsTheFilesAndTheSpace) {
    ModelLibraryEnv env;
    const std::uint64_t size = env.model().size_bytes;
    enum class Final { none, right, wrong_content, wrong_size, folder, link };
    struct Case {
        const char* label;
        Final final_file;
        // No value means no partial file, while 0 means an empty one. Both must give the same
        // plan.
        std::optional<std::uint64_t> partial;
        const char* status;
        bool action;
        std::uint64_t to_download;
        std::uint64_t required;
    };
    // With the default size of 65536, the one byte row has 65535 left and requires 65535 +
    // 2147483648 = 2147549183. A complete partial needs no more space, so even the reserve goes. A
    // final file never lowers the amounts: only the partial file is subtracted, which is why the
    // verified row still shows the full size.
    const Case cases[] = {
        {"nothing", Final::none, std::nullopt, "ready", true, size, size + kReserve},
        {"empty partial", Final::none, 0, "ready", true, size, size + kReserve},
        {"one byte", Final::none, 1, "ready_to_resume", true, size - 1, size - 1 + kReserve},
        {"whole partial", Final::none, size, "ready_to_resume", true, 0, 0},
        {"partial too long", Final::none, size + 1, "partial_conflict", false, 0, 0},
        {"verified", Final::right, std::nullopt, "installed_verified", false, size, size + kReserve},
        {"other content", Final::wrong_content, std::nullopt, "existing_conflict", false, size, size + kReserve},
        {"other size", Final::wrong_size, std::nullopt, "existing_conflict", false, size, size + kReserve},
        {"folder", Final::folder, std::nullopt, "existing_conflict", false, size, size + kReserve},
        {"link", Final::link, std::nullopt, "existing_conflict", false, size, size + kReserve},
    };
    for (const Case& c : cases) {
        // Rebuilds the tree for each row, so that no final or partial file of an earlier row can
        // decide the status of a later one.
        fs::remove_all(env.base());
        fs::create_directories(env.checkpoints());
        std::string wrong = env.content();
        // Flipping one bit keeps the length, so this file can be told from the right one only by
        // its hash. The row for another size covers the length check.
        wrong[wrong.size() / 2] ^= 1;
        switch (c.final_file) {
            case Final::none: break;
            case Final::right: write_file(env.final_file(), env.content()); break;
            case Final::wrong_content: write_file(env.final_file(), wrong); break;
            case Final::wrong_size: write_file(env.final_file(), env.content() + "x"); break;
            case Final::folder: fs::create_directory(env.final_file()); break;
            case Final::link: fs::create_symlink(env.root() / "ComfyUI", env.final_file()); break;
        }
        if (c.partial) {
            write_file(env.partial_file(), "");
            // Stretches the empty file with zero bytes. These are not the model's bytes, yet a
            // partial of full length must still be resumable: the plan judges a partial by its
            // length and leaves the content aside.
            ASSERT_EQ(::truncate(env.partial_file().c_str(), static_cast<off_t>(*c.partial)), 0);
        }
        // The blanks around the id are deliberate: the plan has to trim them before the catalogue
        // lookup.
        auto plan = plan_comfyui_model_install(" sd15_starter ", env.settings());
        ASSERT_TRUE(plan) << c.label << ": " << plan.error();
        EXPECT_EQ(plan->status, c.status) << c.label;
        EXPECT_EQ(plan->action_available, c.action) << c.label;
        EXPECT_EQ(plan->storage.bytes_to_download, c.to_download) << c.label;
        EXPECT_EQ(plan->storage.required_bytes, c.required) << c.label;
        EXPECT_TRUE(plan->storage.available_bytes) << c.label;
        // Resumable means 1 to size bytes, both ends included. An empty partial has nothing to
        // continue from, and one byte too many is a conflict.
        EXPECT_EQ(plan->partial.resumable, c.partial && *c.partial >= 1 && *c.partial <= size) << c.label;
        if (c.final_file == Final::wrong_content) {
            EXPECT_TRUE(plan->existing.size_matches);
            EXPECT_FALSE(plan->existing.sha256_verified);
        }
        if (c.final_file == Final::right) {
            EXPECT_TRUE(plan->existing.sha256_verified);
        }
        EXPECT_EQ(plan->warnings.size(), 3u);
        // Searching the whole dumped text catches a local path in whichever field it might appear.
        // The dump leaves forward slashes unescaped, so a plain search finds them.
        const std::string doc = to_json(*plan).dump();
        EXPECT_EQ(doc.find(env.root().string()), std::string::npos) << c.label;
        EXPECT_EQ(doc.find("/resolve/"), std::string::npos) << c.label;
    }
}

TEST(ModelInstallPlan, SpaceUnknownOrShortBlocksTheInstallButNotTheVerifiedStatus) {
    ModelLibraryEnv env;
    fs::create_directories(env.checkpoints());
    // An empty mount table gives the path no volume, so the free space stays unknown.
    write_file(env.root() / "mounts", "");
    EXPECT_EQ(plan_comfyui_model_install("sd15_starter", env.settings())->status, "storage_unknown");
    write_file(env.final_file(), env.content());
    // The mount table is still empty here. A verified file outranks the storage check, because
    // nothing remains to be installed.
    auto verified = plan_comfyui_model_install("sd15_starter", env.settings());
    EXPECT_EQ(verified->status, "installed_verified");
    EXPECT_FALSE(verified->storage.sufficient);
    // Left in place, the file would no longer match the size set below and the plan would report a
    // conflict instead of a shortage.
    fs::remove(env.final_file());
    write_file(env.root() / "mounts", "rootfs / rootfs rw 0 0\n");
    // Shortage is produced by inflating the model rather than by filling the disk. Half the
    // maximum leaves room to add the reserve without overflow, so this exercises the comparison
    // and not the saturation.
    env.settings().models.front().size_bytes = std::numeric_limits<std::uint64_t>::max() / 2;
    auto shortage = plan_comfyui_model_install("sd15_starter", env.settings());
    EXPECT_EQ(shortage->status, "storage_insufficient");
    EXPECT_EQ(shortage->headline, "Espace disque insuffisant");
}

TEST(ModelInstallPlan, MissingCheckpointsFolderStillPlansFromTheNearestParent) {
    ModelLibraryEnv env;
    // Not even the base folder exists yet, so the closest existing parent of the destination is
    // the temporary root. The last check shows that planning does not create the missing folders.
    auto plan = plan_comfyui_model_install("sd15_starter", env.settings());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->status, "ready");
    EXPECT_FALSE(fs::exists(env.checkpoints()));
}

TEST(ModelInstallPlan, UntrustworthyNamesFailThePlan) {
    ModelLibraryEnv env;
    fs::create_directories(env.checkpoints());
    // A folder under the partial name fails the plan, whereas a folder under the final name only
    // gives the status existing_conflict.
    fs::create_directory(env.partial_file());
    EXPECT_EQ(test::refusal_of(plan_comfyui_model_install("sd15_starter", env.settings())),
              "Le nom temporaire réservé est occupé par un élément non fiable.");
    fs::remove_all(env.checkpoints());
    // With a regular file in place of the folder, looking up a name below it fails with an error
    // other than not found, so the plan cannot treat the model as absent.
    write_file(env.checkpoints(), "not a folder");
    EXPECT_EQ(test::refusal_of(plan_comfyui_model_install("sd15_starter", env.settings())),
              "Impossible d'inspecter le nom final du modèle.");
    // Ids are case sensitive. The checkpoints path is still a file here, so the catalogue answer
    // also has to win over the folder error.
    EXPECT_EQ(test::refusal_of(plan_comfyui_model_install("SD15_STARTER", env.settings())),
              "Modèle IA Image absent du catalogue épinglé.");
}

// A linked models or checkpoints folder: the plan refuses it with the
// download's own words, and neither it nor a start writes anything.
TEST(ModelInstallPlan, ALinkedDestinationIsRefusedBeforeTheDownload) {
    enum class Link { models, checkpoints, dangling_checkpoints };
    const struct {
        const char* label;
        Link link;
    } cases[] = {
        {"models folder", Link::models},
        {"checkpoints folder", Link::checkpoints},
        {"dangling checkpoints", Link::dangling_checkpoints},
    };
    for (const auto& c : cases) {
        // A new environment for each row keeps the links of one from affecting the next.
        ModelLibraryEnv env;
        const fs::path elsewhere = env.root() / "elsewhere";
        fs::create_directories(elsewhere);
        fs::create_directories(env.checkpoints().parent_path());
        switch (c.link) {
            case Link::models:
                fs::remove_all(env.checkpoints().parent_path());
                fs::create_directory_symlink(elsewhere, env.checkpoints().parent_path());
                break;
            case Link::checkpoints: fs::create_directory_symlink(elsewhere, env.checkpoints()); break;
            // The target does not exist, so a check that follows links would see nothing here and
            // take the folder for one still to be created. The link itself has to be examined.
            case Link::dangling_checkpoints: fs::create_directory_symlink(elsewhere / "gone", env.checkpoints()); break;
        }
        // The download's own check supplies the expected message, so the test holds the two to the
        // same wording without repeating it.
        const auto download_says = prepare_checkpoint_destination(env.final_file());
        ASSERT_FALSE(download_says) << c.label;
        auto plan = plan_comfyui_model_install("sd15_starter", env.settings());
        ASSERT_FALSE(plan) << c.label << ": " << plan->status;
        EXPECT_EQ(plan.error(), download_says.error().message) << c.label;

        ImageModelLibraryState state;
        EXPECT_EQ(test::refusal_of(start_comfyui_model_download(state, {"sd15_starter"}, env.settings())),
                  download_says.error().message)
            << c.label;
        // A refused start must leave no download behind in the state: the query succeeds and finds
        // none.
        EXPECT_EQ(get_comfyui_model_download(state, std::nullopt).value(), std::nullopt) << c.label;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.label;
        EXPECT_FALSE(fs::exists(elsewhere / "gone")) << c.label;
    }
}

TEST(PlanStorage, SizesAreUnsigned64BitAndSaturate) {
    // The arguments are model size, partial size and available bytes. The limit is inclusive:
    // exactly 6938078334 + 2147483648 = 9085561982 bytes are enough, one less is not.
    EXPECT_EQ(plan_storage(6938078334ULL, 0, 6938078334ULL + kReserve).sufficient, true);
    EXPECT_EQ(plan_storage(6938078334ULL, 0, 6938078334ULL + kReserve - 1).sufficient, false);
    // Adding the reserve to the maximum would wrap round to 2147483647 and make a huge model look
    // small, so the sum has to stop at the maximum.
    const auto huge = plan_storage(std::numeric_limits<std::uint64_t>::max(), 0, std::nullopt);
    EXPECT_EQ(huge.required_bytes, std::numeric_limits<std::uint64_t>::max());
    // The partial is longer than the model. An unsigned subtraction would wrap to an enormous
    // remainder, so the result has to be held at 0.
    EXPECT_EQ(plan_storage(4265146304ULL, 5'000'000'000ULL, 0).bytes_to_download, 0u);
    EXPECT_EQ(plan_storage(4265146304ULL, 5'000'000'000ULL, 0).required_bytes, 0u);
    EXPECT_TRUE(plan_storage(4265146304ULL, 4265146304ULL, 0).sufficient);
}

TEST(MountTable, TheLongestWholeComponentPrefixWins) {
    // Results below are positions in this list. The table writes a space in a path as the octal
    // escape \040, which the parser has to decode before paths are compared.
    const auto mounts = parse_mount_points(
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sdb1 /mnt/data ext4 rw 0 0\n"
        "/dev/sdc1 /mnt/data\\040disk ext4 rw 0 0\n"
        "/dev/sdd1 /mnt/dat ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sde1 /mnt/data ext4 rw 0 0\n");
    ASSERT_EQ(mounts.size(), 6u);
    EXPECT_EQ(mounts[2], fs::path("/mnt/data disk"));
    EXPECT_EQ(volume_for_path("/mnt/data/ComfyUI/models/checkpoints", mounts), 5u);  // the later of a tie
    EXPECT_EQ(volume_for_path("/mnt/data disk/models", mounts), 2u);
    // The text begins with both /mnt/data and /mnt/dat, but neither ends at a component boundary,
    // so the root mount is chosen.
    EXPECT_EQ(volume_for_path("/mnt/database/models", mounts), 0u);
    EXPECT_EQ(volume_for_path("/home/x", mounts), 0u);
    EXPECT_EQ(volume_for_path("/home/x", {}), std::nullopt);
}

TEST(CheckpointDestination, RefusesLinksAndCreatesTheFolder) {
    test::TempDir dir;
    const fs::path models = dir.path() / "models";
    EXPECT_TRUE(prepare_checkpoint_destination(models / "checkpoints" / "m.safetensors"));
    EXPECT_TRUE(fs::is_directory(models / "checkpoints"));
    // A folder that already exists is accepted, so the call can be repeated.
    EXPECT_TRUE(prepare_checkpoint_destination(models / "checkpoints" / "m.safetensors"));

    const fs::path linked = dir.path() / "linked";
    // The link leads to a real folder with a real checkpoints folder inside, and is refused all
    // the same: being a link is enough.
    fs::create_directory_symlink(models, linked);
    auto refused = prepare_checkpoint_destination(linked / "checkpoints" / "m.safetensors");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "destination_symlink_refused");
    EXPECT_EQ(refused.error().message, "Le dossier des modèles ComfyUI est un lien ou n'est pas un dossier.");

    const fs::path other = dir.path() / "other";
    fs::create_directory(other);
    fs::create_directory_symlink(models / "checkpoints", other / "checkpoints");
    refused = prepare_checkpoint_destination(other / "checkpoints" / "m.safetensors");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "La catégorie checkpoints est un lien ou n'est pas un dossier.");

    // A regular file in the place of the models folder gets the same code as a link.
    write_file(dir.path() / "file", "x");
    refused = prepare_checkpoint_destination(dir.path() / "file" / "checkpoints" / "m.safetensors");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "destination_symlink_refused");
    // A bare file name has no checkpoints or models folder above it to check, hence a different
    // code.
    refused = prepare_checkpoint_destination("m.safetensors");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "destination_invalid");
}

}  // namespace
}  // namespace korvanta::image
