/*
 * Builds the disk layout and the settings that the library functions read, so tests can run them
 * on real files without a real model. The constructor writes the config and mount table and
 * derives the catalogue entry from generated bytes. Tests then create the folders they need and
 * write content() to final_file() to obtain a model that verifies.
 */
#pragma once
// What the model library suites share: a ComfyUI Desktop profile in a fresh
// folder (APPDATA pointing at it), a one-line mount table for the root, and a
// catalogue whose first entry is a small generated file.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/document_checks.hpp"
#include "image/model_library_settings.hpp"
#include "support/test_support.hpp"

namespace korvanta::image::test_env {

// Bytes that differ from one offset to the next.
inline std::string generated_bytes(std::size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    // The same seed gives the same bytes on every run. It must not equal 2463534242: the state
    // would start at 0 and the shifts would keep it there.
    std::uint32_t x = 2463534242u ^ seed;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

// Replaces an existing file. The parent folder must already exist, as the stream does not create
// it.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ModelLibraryEnv {
public:
    // appdata_ is initialised before the body changes the variable. base() is only named in the
    // config, not created.
    explicit ModelLibraryEnv(std::size_t model_bytes = 64 * 1024) : appdata_("APPDATA") {
        ::setenv("APPDATA", dir_.path().string().c_str(), 1);
        std::filesystem::create_directories(dir_.path() / "ComfyUI");
        write_config(R"({"basePath":")" + base().string() + R"("})");
        write_file(dir_.path() / "mounts", "rootfs / rootfs rw 0 0\n");
        content_ = generated_bytes(model_bytes);
        CatalogModel model = pinned_models().front();
        // Size and hash come from the same bytes as content(), so the entry and the file agree.
        model.size_bytes = content_.size();
        model.sha256 = core::sha256_hex(content_);
        settings_.models = {model, pinned_models().back()};
        settings_.mount_table = dir_.path() / "mounts";
    }

    void write_config(const std::string& text) { write_file(dir_.path() / "ComfyUI" / "config.json", text); }
    std::filesystem::path base() const { return dir_.path() / "Comfy Base"; }
    std::filesystem::path checkpoints() const { return base() / "models" / "checkpoints"; }
    std::filesystem::path final_file() const { return checkpoints() / model().filename; }
    std::filesystem::path partial_file() const { return checkpoints() / ("." + model().filename + ".korvanta.part"); }
    // Refers to the live settings, so a test that edits the first model changes this too.
    const CatalogModel& model() const { return settings_.models.front(); }
    const std::string& content() const { return content_; }
    ModelLibrarySettings& settings() { return settings_; }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    test::TempDir dir_{"kvh-models"};
    test::SavedEnv appdata_;
    std::string content_;
    ModelLibrarySettings settings_;
};

}  // namespace korvanta::image::test_env
