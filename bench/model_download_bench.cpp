// The model library's hash worker on a 1 GiB file (page cache warm): the
// first call of a process, then the later ones; and a 1 GiB download over loopback HTTPS through the real task: the time until
// the run turns "verifying" (transfer) against the time it then takes to
// complete (verification and rename). bench/model_download/run.sh sets
// these beside `openssl speed -evp sha256 -bytes 1048576`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "doubles/fake_model_host.hpp"
#include "image/hash_worker.hpp"
#include "image/model_download.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvanta;

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

// A 1 GiB file of varied bytes, written and synced once per process, in
// blocks below glibc's mmap threshold: a freed 1 MiB block would raise it,
// and the hash worker's first call would no longer be a first call.
const fs::path& big_file() {
    static test::TempDir dir("kvh-bench-models");
    static const fs::path file = [] {
        const fs::path path = dir.path() / "model.bin";
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(64 << 10);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t written = 0; written < kGiB; written += block.size()) {
            for (char& c : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        // Clean pages before any timing: the download's own fsync waits for
        // no write-back of the source.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        return path;
    }();
    return file;
}

// One verification, the first of the process (with the page cache warm);
// bench/model_download/run.sh runs it in fresh processes, beside the later
// calls of BM_HashWorker1GiB.
void BM_HashWorkerFirstCall1GiB(benchmark::State& state) {
    const fs::path& file = big_file();
    // the page cache warmed through a small buffer, not the hash worker
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        char block[64 << 10];
        while (fd >= 0 && ::read(fd, block, sizeof block) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
    for (auto _ : state) benchmark::DoNotOptimize(image::sha256_file_hex(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_HashWorkerFirstCall1GiB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HashWorker1GiB(benchmark::State& state) {
    const fs::path& file = big_file();
    (void)image::sha256_file_hex(file);  // warm the page cache
    for (auto _ : state) benchmark::DoNotOptimize(image::sha256_file_hex(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_HashWorker1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoopbackDownload1GiB(benchmark::State& state) {
    const fs::path& file = big_file();
    const auto digest = image::sha256_file_hex(file);
    testing::FakeModelHost host;
    test::TempDir dir("kvh-bench-download");
    test::SavedEnv appdata("APPDATA");
    ::setenv("APPDATA", dir.path().c_str(), 1);
    fs::create_directories(dir.path() / "ComfyUI");
    std::ofstream(dir.path() / "ComfyUI" / "config.json") << R"({"basePath":")" << (dir.path() / "base").string()
                                                          << R"("})";
    image::ModelLibrarySettings settings;
    auto& model = settings.models.front();
    model.size_bytes = kGiB;
    model.sha256 = *digest;
    model.origin = host.origin();
    settings.ca_file = host.ca_file();
    settings.resolve = host.resolve();
    host.serve_file("/" + model.repository + "/resolve/" + model.revision + "/" + model.filename, file);
    const fs::path final_file = dir.path() / "base" / "models" / "checkpoints" / model.filename;

    double transfer_s = 0;
    double verify_s = 0;
    for (auto _ : state) {
        fs::remove(final_file);
        ::sync();  // the last copy's pages are not this one's to write back
        image::ImageModelLibraryState library;
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        auto run = image::start_comfyui_model_download(library, {"sd15_starter"}, settings);
        if (!run) {
            state.SkipWithError(run.error().c_str());
            return;
        }
        Clock::time_point verifying{};
        std::string status;
        for (;;) {
            status = image::get_comfyui_model_download(library, std::nullopt).value()->status;
            if (status == "verifying" && verifying == Clock::time_point{}) verifying = Clock::now();
            if (status != "starting" && status != "downloading" && status != "verifying") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto end = Clock::now();
        if (status != "completed") {
            state.SkipWithError(("run ended " + status).c_str());
            return;
        }
        transfer_s += std::chrono::duration<double>(verifying - start).count();
        verify_s += std::chrono::duration<double>(end - verifying).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["transfer_s"] = transfer_s / n;
    state.counters["verify_s"] = verify_s / n;
    state.counters["verify_share"] = verify_s / (transfer_s + verify_s);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_LoopbackDownload1GiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
