// A download killed with SIGKILL mid-transfer, then the next plan and run.
// The child is this test program again, running only the child test below.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "doubles/fake_model_host.hpp"
#include "image/model_download.hpp"
#include "image/model_library_env.hpp"
#include "platform/process.hpp"

namespace korvanta::image {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHost;

// Set to 1 by the parent. When it is empty the child test skips itself, so an ordinary run of the
// whole program does not hang in its endless loop.
constexpr const char* kChildVariable = "KVH_MODEL_DOWNLOAD_CHILD";

std::string env_or(const char* name) {
    // getenv gives null for an unset name, and a std::string must not be built from null.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The child: one download with the settings it is handed, until killed.
TEST(ModelDownloadChild, DownloadsUntilKilled) {
    if (env_or(kChildVariable).empty()) GTEST_SKIP() << "runs only as the child of the restart test";
    ModelLibrarySettings settings;
    auto& model = settings.models.front();
    model.origin = env_or("KVH_CHILD_ORIGIN");
    // stoull throws on empty text, so the parent must pass the size.
    model.size_bytes = std::stoull(env_or("KVH_CHILD_SIZE"));
    model.sha256 = env_or("KVH_CHILD_SHA256");
    settings.ca_file = env_or("KVH_CHILD_CA");
    settings.resolve = {env_or("KVH_CHILD_RESOLVE")};
    ImageModelLibraryState state;
    ASSERT_TRUE(start_comfyui_model_download(state, {"sd15_starter"}, settings));
    // The transfer runs in the background; returning would destroy state and end the process
    // before the parent's SIGKILL.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(ModelDownloadRestart, AKilledDownloadResumesFromItsPartialFileAndOnlyAVerifiedFileIsFinal) {
    test_env::ModelLibraryEnv env(6 * 1024 * 1024 + 77);
    FakeModelHost host;
    ASSERT_TRUE(host.ok());
    const CatalogModel model = env.model();
    const std::string path = "/" + model.repository + "/resolve/" + model.revision + "/" + model.filename;
    // The stall makes the timing certain: 3 MiB of 6 MiB + 77 bytes can arrive, so the child
    // cannot finish before it is killed.
    host.serve(path, env.content());
    // The first answer stops sending after 3 MiB and holds the connection.
    host.script(path, FakeModelHost::Reply{.stall_after = 3 * 1024 * 1024});

    // The link names the running test binary, so the child is the same build.
    const auto exe = fs::read_symlink("/proc/self/exe");
    platform::ProcessCommand child{.program = exe.string(),
                                   .args = {"--gtest_filter=ModelDownloadChild.DownloadsUntilKilled"}};
    child.env = {{kChildVariable, "1"},
                 {"KVH_CHILD_ORIGIN", host.origin()},
                 {"KVH_CHILD_SIZE", std::to_string(model.size_bytes)},
                 {"KVH_CHILD_SHA256", model.sha256},
                 {"KVH_CHILD_CA", host.ca_file()},
                 {"KVH_CHILD_RESOLVE", host.resolve().front()},
                 {"ASAN_OPTIONS", "detect_leaks=0"}};
    child.stdin_mode = platform::ProcessCommand::Stdin::null;
    auto spawned = platform::spawn_process(child, platform::Capture::null, platform::Capture::null);
    ASSERT_TRUE(spawned) << spawned.error().error;
    // The result is only stored here: asserting before the kill would return early and leave the
    // child running. The threshold of 2 MiB lies below the 3 MiB sent, leaving room for bytes
    // still buffered in the child.
    const bool written = test::wait_until(
        [&] {
            std::error_code ec;
            // On error file_size returns the largest value, which passes the comparison; !ec,
            // evaluated after the call, rejects a file that does not exist yet.
            return fs::file_size(env.partial_file(), ec) >= 2 * 1024 * 1024 && !ec;
        },
        std::chrono::seconds(60));
    // The spawned pid is the reaper that runs the child: the whole tree must
    // be gone before the partial file is measured, or the child's last write
    // lands after it.
    platform::kill_process_tree(*spawned);
    (void)platform::wait_process(spawned->pid);
    ASSERT_TRUE(written);

    const std::uint64_t kept = fs::file_size(env.partial_file());
    EXPECT_FALSE(fs::exists(env.final_file()));
    EXPECT_LT(kept, model.size_bytes);
    std::ifstream in(env.partial_file(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The kept bytes must be an exact prefix of the model, otherwise appending from that offset
    // could not give the right digest.
    EXPECT_EQ(bytes, env.content().substr(0, bytes.size()));

    auto& settings = env.settings();
    settings.models.front().origin = host.origin();
    settings.ca_file = host.ca_file();
    settings.resolve = host.resolve();
    auto plan = plan_comfyui_model_install("sd15_starter", settings);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->status, "ready_to_resume");
    // This process never saw the child's run; the count has to match the partial file left on
    // disk.
    EXPECT_EQ(plan->partial.bytes, kept);

    ImageModelLibraryState state;
    auto run = start_comfyui_model_download(state, {"sd15_starter"}, settings);
    ASSERT_TRUE(run) << run.error();
    ModelDownloadRun last;
    ASSERT_TRUE(test::wait_until(
        [&] {
            // value() opens the result and * the optional run inside it, which is filled because
            // the start above succeeded.
            last = *get_comfyui_model_download(state, std::nullopt).value();
            return !last.active();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(last.status, "completed") << last.summary;
    EXPECT_EQ(last.resumed_from_bytes, kept);
    // With kept = 2,500,000 the header reads bytes=2500000-, asking for everything from the first
    // missing byte to the end.
    EXPECT_EQ(host.requests().back().range, "bytes=" + std::to_string(kept) + "-");
    std::ifstream final_in(env.final_file(), std::ios::binary);
    const std::string final_bytes{std::istreambuf_iterator<char>(final_in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(final_bytes, env.content());
    EXPECT_FALSE(fs::exists(env.partial_file()));
}

// Killed while the partial file was already complete but not yet renamed:
// the next plan offers to resume, and the run only verifies it.
TEST(ModelDownloadRestart, ACompleteButUnverifiedPartialFileIsNeverTakenAsInstalled) {
    test_env::ModelLibraryEnv env;
    fs::create_directories(env.checkpoints());
    std::string wrong = env.content();
    // One flipped bit leaves the length right, so only the digest can tell this file from the
    // model.
    wrong.back() ^= 1;
    test_env::write_file(env.partial_file(), wrong);
    auto plan = plan_comfyui_model_install("sd15_starter", env.settings());
    EXPECT_EQ(plan->status, "ready_to_resume");
    EXPECT_EQ(plan->existing.status, "absent");
    ImageModelLibraryState state;
    // These settings are not pointed at a fake host: a partial file of full size needs no request
    // before it is hashed.
    ASSERT_TRUE(start_comfyui_model_download(state, {"sd15_starter"}, env.settings()));
    ModelDownloadRun last;
    ASSERT_TRUE(test::wait_until(
        [&] {
            last = *get_comfyui_model_download(state, std::nullopt).value();
            return !last.active();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(last.failure_class, "sha256_mismatch");
    EXPECT_FALSE(fs::exists(env.final_file()));
    EXPECT_FALSE(fs::exists(env.partial_file()));
}

}  // namespace
}  // namespace korvanta::image
