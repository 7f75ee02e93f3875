// The fake model host as a program, for browser tests:
//   fake_model_host [--size BYTES | --file PATH] [--stall-after BYTES] [--drip-ms N]
// Serves a generated file of BYTES (default 8 MiB), or the file at PATH, at
// each pinned model's download path, over HTTPS with a certificate
// authority made at start.
// Prints one JSON line, the page host's --model-library document (origin,
// ca_file, resolve, models with their sizes, digests and paths), and runs until
// SIGINT, SIGTERM or the end of its standard input. With --stall-after, the
// first answer of each path holds after that many bytes (dripping one byte
// every N ms with --drip-ms).
#include <chrono>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/document_checks.hpp"
#include "doubles/fake_model_host.hpp"
#include "image/hash_worker.hpp"
#include "image/model_catalog.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

std::string generated(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using korvanta::testing::FakeModelHost;
    std::size_t size = 8 * 1024 * 1024;
    std::optional<std::uint64_t> stall_after;
    std::chrono::milliseconds drip{0};
    std::string file;
    constexpr const char* kUsage =
        "usage: fake_model_host [--size BYTES | --file PATH] [--stall-after BYTES] [--drip-ms N]\n";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << kUsage;
            return 2;
        }
        if (arg == "--file") {
            file = argv[++i];
            continue;
        }
        const std::uint64_t value = std::stoull(argv[++i]);
        if (arg == "--size") {
            size = value;
        } else if (arg == "--stall-after") {
            stall_after = value;
        } else if (arg == "--drip-ms") {
            drip = std::chrono::milliseconds(value);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    FakeModelHost host;
    if (!host.ok()) {
        std::cerr << "fake_model_host: cannot listen\n";
        return 1;
    }
    std::shared_ptr<const std::string> content;
    std::string digest;
    if (file.empty()) {
        content = std::make_shared<const std::string>(generated(size));
        digest = korvanta::core::sha256_hex(*content);
    } else {
        auto hashed = korvanta::image::sha256_file_hex(file);
        std::error_code ec;
        size = std::filesystem::file_size(file, ec);
        if (!hashed || ec) {
            std::cerr << "fake_model_host: cannot read " << file << "\n";
            return 1;
        }
        digest = *hashed;
    }
    nlohmann::json doc = {{"origin", host.origin()}, {"ca_file", host.ca_file()}, {"resolve", host.resolve()}};
    for (const auto& model : korvanta::image::pinned_models()) {
        const std::string path = "/" + model.repository + "/resolve/" + model.revision + "/" + model.filename;
        if (content) {
            host.serve(path, content);
        } else {
            host.serve_file(path, file);
        }
        if (stall_after) host.script(path, FakeModelHost::Reply{.stall_after = stall_after, .drip = drip});
        doc["models"][model.id] = {{"size_bytes", size}, {"sha256", digest}, {"path", path}};
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << doc.dump() << std::endl;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        g_stop = 1;
    }).detach();
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
