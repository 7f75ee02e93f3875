/*
 * Exercises the model download from its state record up to the confirmed install command, against
 * a local host that plays scripted answers. A test either calls run_task, which drives the task on
 * the calling thread and returns the ended run, or starts a background run and polls the shared
 * slot until it is no longer active. Outcomes are judged by the run record, the partial and final
 * files, and the requests the host saw. A scripted answer comes before the served content, so a
 * test can spoil one request and let the next succeed.
 */
#include "image/model_download.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "doubles/fake_model_host.hpp"
#include "image/model_library_env.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"

namespace korvanta::image {
namespace {

namespace fs = std::filesystem;
using test_env::ModelLibraryEnv;
using test_env::write_file;
using testing::FakeModelHost;
using Reply = FakeModelHost::Reply;

constexpr std::chrono::seconds kCeiling{60};
// Hashing a sparse file past 4 GiB, which a cancel waits for: over a minute
// on a loaded machine under the sanitizers (the test stops at 300 s).
constexpr std::chrono::seconds kHashCeiling{120};

// A run as the start installs it, for driving the task directly.
ModelDownloadRun starting_run(const CatalogModel& model, std::string id = "imgdl-000000000000000000000001") {
    ModelDownloadRun run;
    run.run_id = std::move(id);
    run.status = "starting";
    run.model_id = model.id;
    run.expected_size_bytes = model.size_bytes;
    run.bytes_total = model.size_bytes;
    run.expected_sha256 = model.sha256;
    return run;
}

std::string file_text(const fs::path& path) {
    // A file that cannot be opened reads as empty text, so a test that has to tell a missing file
    // from an empty one must check exists as well.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The download environment: the profile, the fake host serving the model
// at its pinned path, and settings that reach it.
class DownloadEnv {
public:
    // The default, 3 MiB + 123 = 3,145,851 bytes, is odd, so with any even block size the last
    // block is a partial one.
    explicit DownloadEnv(std::size_t bytes = 3 * 1024 * 1024 + 123) : env(bytes) {
        CatalogModel& model = env.settings().models.front();
        // The origin must carry the host's port before a job is made, because download_url, and so
        // the job's address, is built from it.
        model.origin = host.origin();
        env.settings().ca_file = host.ca_file();
        env.settings().resolve = host.resolve();
        env.settings().read_timeout = std::chrono::seconds(30);
        host.serve(path(), env.content());
        fs::create_directories(env.checkpoints());
    }
    const CatalogModel& model() const { return env.model(); }
    std::string path() const { return "/" + model().repository + "/resolve/" + model().revision + "/" + model().filename; }

    // Runs the task on this thread for a run installed in the slot.
    ModelDownloadRun run_task(bool cancelled = false) {
        // Overwrites whatever the slot holds, without the check for an active run and without the
        // plan that a start makes, so a test meets the task's own checks even where a plan might
        // refuse first.
        DownloadSlot slot;
        slot.run = starting_run(model());
        slot.cancel->store(cancelled);
        const std::string id = slot.run.run_id;
        // Both the id and the flag are copied out first, since slot is moved from below. The flag
        // is shared, so the task and a cancel through the slot look at the same one.
        auto cancel = slot.cancel;
        {
            std::lock_guard lock(state.slot->mutex);
            state.slot->value = std::move(slot);
        }
        download_catalog_model(state.slot, id, job(), cancel, env.settings());
        return *get_comfyui_model_download(state, std::nullopt).value();
    }
    ModelDownloadJob job() const {
        // Filled by position: final path, partial path, address, size, digest. Swapping the two
        // paths would still compile.
        return {env.final_file(), env.partial_file(), model().download_url(), model().size_bytes, model().sha256};
    }
    // Waits for the started run to end.
    ModelDownloadRun finished(std::chrono::seconds ceiling = kCeiling) {
        ModelDownloadRun last;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. After a timeout the caller gets a run that is still active
        // and fails on its status.
        EXPECT_TRUE(test::wait_until(
            [&] {
                last = *get_comfyui_model_download(state, std::nullopt).value();
                return !last.active();
            },
            ceiling));
        return last;
    }
    void partial(std::string_view bytes) { write_file(env.partial_file(), bytes); }

    // The order matters: the constructor needs host and env ready, and destruction goes the other
    // way, so state goes first and host last.
    FakeModelHost host;
    ModelLibraryEnv env;
    ImageModelLibraryState state;
};

TEST(ModelDownloadState, PercentIsExactOn64Bits) {
    // A total of 0 gives 0 instead of a division by zero, and 12 of 10 is held at 1000. Results
    // round down: 1 of 3 is 333.3, shown as 333.
    EXPECT_EQ(percent_tenths(0, 0), 0);
    EXPECT_EQ(percent_tenths(5, 10), 500);
    EXPECT_EQ(percent_tenths(12, 10), 1000);
    EXPECT_EQ(percent_tenths(1, 3), 333);
    EXPECT_EQ(percent_tenths(1000000000ULL, 4265146304ULL), 234);
    // Multiplying this count by 1000 in 64 bits would overflow. The answer is 999, since 1000 is
    // kept for a count that has reached the total.
    EXPECT_EQ(percent_tenths(UINT64_MAX - 1, UINT64_MAX), 999);
}

TEST(ModelDownloadState, TransitionsGuardAndPollingFollowTheSlot) {
    ImageModelLibraryState state;
    auto& slot = *state.slot;
    EXPECT_TRUE(ensure_no_active_image_download(slot));
    EXPECT_EQ(test::refusal_of(begin_download_transfer(slot, "imgdl-x", 0, 10)),
              "Téléchargement IA Image introuvable.");
    EXPECT_EQ(get_comfyui_model_download(state, std::nullopt).value(), std::nullopt);
    EXPECT_EQ(test::refusal_of(cancel_comfyui_model_download(state, "imgdl-x")),
              "Aucun téléchargement IA Image actif.");

    const CatalogModel& model = pinned_models().front();
    {
        std::lock_guard lock(slot.mutex);
        slot.value = DownloadSlot{starting_run(model, "imgdl-a")};
    }
    EXPECT_EQ(test::refusal_of(ensure_no_active_image_download(slot)), "Un téléchargement IA Image est déjà en cours.");
    // The id ties a report to its run: imgdl-b does not match the imgdl-a in the slot, so a late
    // worker cannot change a newer run.
    EXPECT_EQ(test::refusal_of(record_download_progress(slot, "imgdl-b", 1, 2)),
              "Le téléchargement IA Image courant a changé.");
    // The offset decides the wording: 0 is a new download, and a single byte already held makes it
    // a resume with a partial file to keep.
    auto begun = begin_download_transfer(slot, "imgdl-a", 0, model.size_bytes);
    EXPECT_EQ(begun->headline, "Téléchargement du modèle");
    EXPECT_FALSE(begun->partial_file_preserved);
    begun = begin_download_transfer(slot, "imgdl-a", 1, model.size_bytes);
    EXPECT_EQ(begun->headline, "Reprise du téléchargement");
    EXPECT_TRUE(begun->partial_file_preserved);
    // 1,000,000,000 of 4,265,146,304 is 23.4 %, the 234 tenths that the failed run still shows
    // below.
    record_download_progress(slot, "imgdl-a", 1000000000ULL, model.size_bytes);

    EXPECT_EQ(get_comfyui_model_download(state, "imgdl-other").value(), std::nullopt);
    EXPECT_EQ(get_comfyui_model_download(state, "imgdl-a").value()->bytes_downloaded, 1000000000ULL);
    EXPECT_EQ(test::refusal_of(cancel_comfyui_model_download(state, "imgdl-b")),
              "Ce téléchargement IA Image n'est plus actif.");
    auto asked = cancel_comfyui_model_download(state, "imgdl-a");
    EXPECT_EQ(asked->status, "cancel_requested");
    // A second request changes nothing and gives no error. The run still counts as active until
    // the worker ends it, so a new start stays blocked.
    EXPECT_EQ(cancel_comfyui_model_download(state, "imgdl-a")->status, "cancel_requested");
    EXPECT_TRUE(slot.value->cancel->load());
    EXPECT_EQ(test::refusal_of(ensure_no_active_image_download(slot)), "Un téléchargement IA Image est déjà en cours.");

    auto failed = mark_download_failed(slot, "imgdl-a", download_failure("stream_interrupted"), "/nonexistent/part");
    EXPECT_EQ(failed->status, "failed");
    EXPECT_EQ(failed->failure_class, "stream_interrupted");
    EXPECT_EQ(failed->summary, "Le flux a été interrompu ; le fichier partiel reste disponible pour une reprise.");
    EXPECT_EQ(failed->percent_tenths, 234);  // the last report's figures stay
    EXPECT_TRUE(failed->completed_at_ms);
    EXPECT_TRUE(ensure_no_active_image_download(slot));
    // Once the run has ended, a cancel just returns the record: the status stays failed.
    EXPECT_EQ(cancel_comfyui_model_download(state, "imgdl-a")->status, "failed");

    auto cancelled = mark_download_cancelled(slot, "imgdl-a", false);
    EXPECT_EQ(cancelled->summary, "Aucun fichier final n'a été créé.");
    EXPECT_FALSE(cancelled->partial_file_preserved);
    EXPECT_EQ(cancelled->failure_class, "cancelled_by_user");

    const auto doc = to_json(*cancelled);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "run_id", "status", "headline", "summary",
                                              "started_at_ms", "completed_at_ms", "model", "progress", "integrity",
                                              "evidence", "failure_class"}));
    EXPECT_EQ(doc["integrity"]["algorithm"], "SHA-256");
    EXPECT_EQ(doc["evidence"]["source"], "pinned_hugging_face_revision");
}

TEST(InstallConfirmation, TextsFollowThePlan) {
    // From 1 GiB up the size is in binary Go with two decimals and a comma: 4,265,146,304 /
    // 1,073,741,824 = 3.972, shown as 3,97. Below that it is in whole Mo, so 1000 MiB stays in Mo,
    // with a narrow no-break space after the thousands digit.
    for (const auto& [bytes, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {4265146304ULL, "3,97 Go"},
             {6938078334ULL, "6,46 Go"},
             {1073741824ULL, "1,00 Go"},
             {512ULL * 1024 * 1024, "512 Mo"},
             {1000ULL * 1024 * 1024, "1\u202f000 Mo"},
         }) {
        EXPECT_EQ(download_size_text(bytes), text) << bytes;
    }
    ModelInstallPlan plan;
    plan.model = pinned_models().back();
    EXPECT_EQ(test::refusal_of(build_install_confirmation(plan)),
              "Le préflight n'autorise pas cette installation de modèle.");
    plan.action_available = true;
    auto text = build_install_confirmation(plan);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->title, "Installer un modèle ComfyUI");
    EXPECT_EQ(text->text,
              "Vovaz Helmora va télécharger un modèle public épinglé vers la catégorie checkpoints de ComfyUI.\n\n"
              "Modèle : Stable Diffusion XL · base 1.0\nTaille exacte : 6,46 Go\nÉditeur : Stability AI\n"
              "Licence : openrail++\n\nLe fichier final ne sera créé qu'après vérification de la taille et du "
              "SHA-256. Aucun fichier existant ne sera écrasé.");
    // A resumable partial file adds one line to the list. The searched text includes the blank
    // line that follows, which fixes its place just before the closing paragraph.
    plan.partial = {.detected = true, .bytes = 300ULL * 1024 * 1024, .resumable = true};
    EXPECT_NE(build_install_confirmation(plan)->text.find("\nReprise : 300 Mo déjà reçus par Korvanta\n\nLe fichier"),
              std::string::npos);
}

TEST(ModelDownload, AFreshDownloadIsVerifiedThenRenamedIntoPlace) {
    DownloadEnv d;
    auto started = start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->status, "starting");
    EXPECT_EQ(started->run_id.size(), 6u + 24u);
    EXPECT_TRUE(started->run_id.starts_with("imgdl-"));
    const ModelDownloadRun run = d.finished();
    EXPECT_EQ(run.status, "completed") << run.summary;
    EXPECT_EQ(run.observed_sha256, d.model().sha256);
    EXPECT_TRUE(run.size_verified && run.sha256_verified && run.atomic_rename_completed);
    EXPECT_EQ(run.bytes_downloaded, d.model().size_bytes);
    EXPECT_EQ(run.percent_tenths, 1000);
    EXPECT_EQ(file_text(d.env.final_file()), d.env.content());
    EXPECT_FALSE(fs::exists(d.env.partial_file()));
    const auto seen = d.host.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].range);
    EXPECT_EQ(seen[0].user_agent, "Korvanta-Vovaz-Helmora/Image-Model-Library-v1");
    EXPECT_EQ(seen[0].target, d.path() + "?download=true");
    for (const auto& name : seen[0].header_names) EXPECT_NE(name, "authorization");
    // Installed now: the plan says so and a new start is refused.
    EXPECT_EQ(plan_comfyui_model_install("sd15_starter", d.env.settings())->status, "installed_verified");
    // The start plans again by itself rather than rely on what the caller saw, so a model
    // installed in the meantime is refused here.
    EXPECT_EQ(test::refusal_of(start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings())),
              "Le préflight a changé ; préparez de nouveau l'installation.");
}

TEST(ModelDownload, AResumeAppendsOrRestartsAsTheSourceAnswers) {
    DownloadEnv d;
    const std::uint64_t offset = 1234567;
    d.partial(d.env.content().substr(0, offset));
    auto started = start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings());
    ASSERT_TRUE(started) << started.error();
    // The offset is known from the file before a byte is requested: 1,234,567 of 3,145,851 gives
    // 392 tenths.
    EXPECT_EQ(started->bytes_downloaded, offset);
    EXPECT_EQ(started->resumed_from_bytes, offset);
    EXPECT_GT(started->percent_tenths, 0);
    ModelDownloadRun run = d.finished();
    EXPECT_EQ(run.status, "completed") << run.summary;
    EXPECT_EQ(run.resumed_from_bytes, offset);
    EXPECT_EQ(d.host.requests().back().range, "bytes=" + std::to_string(offset) + "-");
    EXPECT_EQ(file_text(d.env.final_file()), d.env.content());

    // A source that ignores the range: the partial file starts again from 0.
    fs::remove(d.env.final_file());
    // These 37 bytes count as the resume offset at the start. The full answer makes the task begin
    // again, which sets resumed_from_bytes back to 0 and replaces the garbage; appending to it
    // would spoil the digest.
    d.partial("garbage that the full answer replaces");
    d.host.script(d.path(), Reply{.ignore_range = true});
    ASSERT_TRUE(start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings()));
    run = d.finished();
    EXPECT_EQ(run.status, "completed") << run.summary;
    EXPECT_EQ(run.resumed_from_bytes, 0u);
    EXPECT_EQ(run.headline, "Modèle installé et vérifié");
    EXPECT_EQ(file_text(d.env.final_file()), d.env.content());
}

TEST(ModelDownload, RefusedAnswersFailTheRunAndKeepOrDropThePartialFile) {
    DownloadEnv d;
    const std::uint64_t size = d.model().size_bytes;
    // A resume holds 1000 bytes and asks for bytes=1000-. The right answer is then 206 with the
    // range 1000 to size - 1 and the total size.
    const std::string part = d.env.content().substr(0, 1000);
    struct Case {
        const char* label;
        bool with_partial;
        Reply reply;
        const char* code;
        bool partial_after;  // the partial file still there
        // The read limit, short where the outcome is "out of time".
        std::chrono::milliseconds read_timeout{30'000};
    };
    // The same status has two codes: on a resume an unexpected one is resume_rejected, on a fresh
    // download source_http_status. Too many bytes drop the partial file, while too few keep it for
    // another attempt. With 1000 bytes held, a declared length of size - 1000 + 1 adds up to size
    // + 1 and is refused from the header; without a declared length the surplus shows only as the
    // body is read. A body that ends cleanly but short is received_size_incomplete; one cut before
    // its declared end is stream_interrupted.
    const Case cases[] = {
        {"416 on a resume", true, Reply{.status = 416}, "resume_rejected", true},
        {"404 on a resume", true, Reply{.status = 404}, "resume_rejected", true},
        {"wrong range start", true, Reply{.content_range = "bytes 999-" + std::to_string(size - 1) + "/" + std::to_string(size)},
         "content_range_mismatch", true},
        {"wrong total", true, Reply{.content_range = "bytes 1000-" + std::to_string(size - 1) + "/" + std::to_string(size + 1)},
         "content_range_mismatch", true},
        {"no range", true, Reply{.content_range = ""}, "content_range_missing", true},
        {"range without slash", true, Reply{.content_range = "bytes 1000-5"}, "content_range_invalid", true},
        {"206 on a fresh download", false, Reply{.status = 206, .content_range = "bytes 0-1/2"}, "source_http_status", false},
        {"404", false, Reply{.status = 404}, "source_http_status", false},
        {"declared one byte too many", true, Reply{.content_length = size - 1000 + 1}, "declared_size_too_large", false},
        {"body one byte too long", false, Reply{.no_content_length = true, .extra = "x"}, "received_size_too_large", false},
        {"declared and sent one byte short", false, Reply{.content_length = size - 1, .body_bytes = size - 1},
         "received_size_incomplete", true},
        {"connection closed one byte short", true, Reply{.no_content_length = true, .body_bytes = size - 1000 - 1},
         "received_size_incomplete", true},
        {"cut before the declared end", false, Reply{.body_bytes = size / 2}, "stream_interrupted", true},
        {"stalled past the read limit", false, Reply{.stall_after = 100000}, "stream_interrupted", true,
         std::chrono::milliseconds(750)},
        {"dripping slower than the read limit", false,
         Reply{.stall_after = 100000, .drip = std::chrono::milliseconds(4000)}, "stream_interrupted", true,
         std::chrono::milliseconds(750)},
        {"redirect outside", false, Reply{.status = 302, .location = d.host.origin("evil.example") + d.path()},
         "source_http_status", false},
        {"redirect to http", true, Reply{.status = 302, .location = "http://cdn-lfs.hf.co:1" + d.path()},
         "resume_rejected", true},
    };
    for (const Case& c : cases) {
        // The previous case may have left its partial file, which would turn a fresh download into
        // a resume.
        fs::remove(d.env.partial_file());
        if (c.with_partial) d.partial(part);
        d.host.script(d.path(), c.reply);
        d.env.settings().read_timeout = c.read_timeout;
        const ModelDownloadRun run = d.run_task();
        EXPECT_EQ(run.status, "failed") << c.label;
        EXPECT_EQ(run.failure_class, c.code) << c.label;
        EXPECT_EQ(run.summary, download_failure(c.code).message) << c.label;
        EXPECT_EQ(fs::exists(d.env.partial_file()), c.partial_after) << c.label;
        EXPECT_EQ(run.partial_file_preserved, c.partial_after) << c.label;
        // The record counts what the partial file holds, nothing more or less.
        EXPECT_EQ(run.bytes_downloaded, c.partial_after ? file_text(d.env.partial_file()).size() : 0) << c.label;
        EXPECT_FALSE(fs::exists(d.env.final_file())) << c.label;
        // These answers are turned down before a body byte is written, so the 1000 bytes stay as
        // they were. A short body is left out because its bytes were appended.
        if (c.with_partial && c.partial_after && std::string_view(c.code) != "received_size_incomplete") {
            EXPECT_EQ(file_text(d.env.partial_file()), part) << c.label;
        }
    }
}

TEST(ModelDownload, RedirectsAreFollowedInsideThePolicyUpToFour) {
    DownloadEnv d;
    // Four hops between allowed hosts, the last one relative.
    const std::string store = "/store/blob";
    d.host.serve(store, d.env.content());
    d.host.script(d.path(), Reply{.status = 302, .location = d.host.origin("cdn-lfs.hf.co") + "/hop1"});
    d.host.script("/hop1", Reply{.status = 307, .location = d.host.origin("cas-bridge.xethub.hf.co") + "/hop2"});
    d.host.script("/hop2", Reply{.status = 301, .location = d.host.origin("cdn-lfs.huggingface.co") + "/hop3"});
    d.host.script("/hop3", Reply{.status = 302, .location = store});
    ModelDownloadRun run = d.run_task();
    EXPECT_EQ(run.status, "completed") << run.summary;
    EXPECT_EQ(d.host.requests().size(), 5u);
    // The relative location is resolved against the host that sent it, not against the model's
    // origin.
    EXPECT_EQ(d.host.requests().back().host, "cdn-lfs.huggingface.co:" + std::to_string(d.host.port()));

    // A fifth redirect is the final answer.
    fs::remove(d.env.final_file());
    d.host.script(d.path(), Reply{.status = 302, .location = "/hop1"});
    // The pinned path and hop1 to hop3 use up the four redirects allowed. The one from hop4 is not
    // followed, so hop5 is never asked for, and its 302 is judged like any other bad status.
    for (int i = 1; i <= 4; ++i)
        d.host.script("/hop" + std::to_string(i), Reply{.status = 302, .location = "/hop" + std::to_string(i + 1)});
    run = d.run_task();
    EXPECT_EQ(run.failure_class, "source_http_status");
    EXPECT_EQ(d.host.requests().size(), 5u + 5u);
}

TEST(ModelDownload, TheSourceMustBeAnAllowedHttpsAddress) {
    DownloadEnv d;
    auto& model = d.env.settings().models.front();
    // A wrong scheme or a wrong host name is enough to refuse the address, before any request is
    // sent. The third address is not even valid, as ports end at 65535.
    model.origin = "http://huggingface.co:" + std::to_string(d.host.port());
    EXPECT_EQ(d.run_task().failure_class, "source_untrusted");
    model.origin = d.host.origin("evil.example");
    EXPECT_EQ(d.run_task().failure_class, "source_untrusted");
    model.origin = "https://huggingface.co:99999999";
    EXPECT_EQ(d.run_task().failure_class, "source_url_invalid");
    EXPECT_TRUE(d.host.requests().empty());
    // A server whose certificate the client does not trust is unreachable.
    model.origin = d.host.origin();
    // Without the fake host's CA file its certificate cannot be verified. The origin is set right
    // first, or the run would stop at the address check instead.
    d.env.settings().ca_file.clear();
    EXPECT_EQ(d.run_task().failure_class, "source_unreachable");
}

TEST(ModelDownload, DigestMismatchDeletesThePartialFile) {
    DownloadEnv d;
    std::string wrong = d.env.content();
    // Same length, one bit different: the size checks pass and only the digest can catch it. The
    // partial file goes, because resuming from it could never give the right digest.
    wrong[12345] ^= 0x40;
    d.host.serve(d.path(), wrong);
    const ModelDownloadRun run = d.run_task();
    EXPECT_EQ(run.failure_class, "sha256_mismatch");
    EXPECT_FALSE(fs::exists(d.env.partial_file()));
    EXPECT_FALSE(fs::exists(d.env.final_file()));
    EXPECT_FALSE(run.partial_file_preserved);
}

TEST(ModelDownload, WhatHoldsTheNamesIsNeverOverwrittenOrFollowed) {
    DownloadEnv d;
    write_file(d.env.final_file(), "someone else's file");
    ModelDownloadRun run = d.run_task();
    EXPECT_EQ(run.failure_class, "target_appeared");
    EXPECT_EQ(run.summary, "Un fichier final est apparu après le préflight ; aucun écrasement n'a été tenté.");
    EXPECT_EQ(file_text(d.env.final_file()), "someone else's file");
    fs::remove(d.env.final_file());

    const fs::path elsewhere = d.env.root() / "elsewhere";
    write_file(elsewhere, "x");
    // Following the link would append model bytes to a file elsewhere; the unchanged x shows that
    // it was neither written nor cut.
    fs::create_symlink(elsewhere, d.env.partial_file());
    EXPECT_EQ(d.run_task().failure_class, "partial_conflict");
    EXPECT_EQ(file_text(elsewhere), "x");
    fs::remove(d.env.partial_file());

    // One byte more than the model. This cannot be a usable start, but the file is left in place,
    // unlike one that grew too large during a run.
    d.partial(d.env.content() + "x");
    EXPECT_EQ(d.run_task().failure_class, "partial_size_invalid");
    EXPECT_TRUE(fs::exists(d.env.partial_file()));
    fs::remove(d.env.partial_file());

    fs::remove_all(d.env.checkpoints());
    // A link in place of the folder would send the download outside the checkpoints directory, so
    // it is refused too.
    fs::create_directory_symlink(d.env.root(), d.env.checkpoints());
    EXPECT_EQ(d.run_task().failure_class, "destination_symlink_refused");
    fs::remove(d.env.checkpoints());
    // The checkpoints folder is created when missing.
    EXPECT_EQ(d.run_task().status, "completed");
}

TEST(ModelDownload, ACompletePartialFileIsOnlyVerified) {
    DownloadEnv d;
    d.partial(d.env.content());
    // Nothing is missing, so no request is made and the task goes straight to the digest, then the
    // rename.
    ModelDownloadRun run = d.run_task();
    EXPECT_EQ(run.status, "completed");
    EXPECT_TRUE(d.host.requests().empty());
    fs::remove(d.env.final_file());
    std::string wrong = d.env.content();
    wrong[0] ^= 1;
    d.partial(wrong);
    EXPECT_EQ(d.run_task().failure_class, "sha256_mismatch");
    EXPECT_FALSE(fs::exists(d.env.partial_file()));
}

TEST(ModelDownload, CancelAtEachStageKeepsWhatThePartMeansToKeep) {
    DownloadEnv d;
    // Before anything is sent: no partial file, nothing kept.
    ModelDownloadRun run = d.run_task(true);
    // The flag was already set when the task began, so it has to be looked at before the first
    // request.
    EXPECT_EQ(run.status, "cancelled");
    EXPECT_EQ(run.summary, "Aucun fichier final n'a été créé.");
    EXPECT_FALSE(run.partial_file_preserved);
    EXPECT_TRUE(d.host.requests().empty());
    // With a partial file: kept untouched.
    d.partial("abc");
    run = d.run_task(true);
    EXPECT_TRUE(run.partial_file_preserved);
    EXPECT_EQ(file_text(d.env.partial_file()), "abc");
    fs::remove(d.env.partial_file());

    // While streaming: the bytes so far are flushed and kept for a resume.
    d.host.script(d.path(), Reply{.stall_after = 2 * 1024 * 1024, .drip = std::chrono::milliseconds(20)});
    // The scripted answer sends 2 MiB and then goes on every 20 ms, so the run is still streaming
    // when the cancel comes but does not wait long for the next bytes.
    auto started = start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings());
    ASSERT_TRUE(started);
    ASSERT_TRUE(test::wait_until(
        [&] { return get_comfyui_model_download(d.state, std::nullopt).value()->bytes_downloaded >= 2 * 1024 * 1024; },
        kCeiling));
    // Asked while it still streams: the cancel may end it within one drip.
    EXPECT_EQ(test::refusal_of(start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings())),
              "Un téléchargement IA Image est déjà en cours.");
    EXPECT_EQ(cancel_comfyui_model_download(d.state, started->run_id)->status, "cancel_requested");
    run = d.finished();
    EXPECT_EQ(run.status, "cancelled");
    EXPECT_EQ(run.failure_class, "cancelled_by_user");
    EXPECT_TRUE(run.completed_at_ms);
    EXPECT_TRUE(run.partial_file_preserved);
    EXPECT_EQ(run.summary, "Le fichier partiel géré par Korvanta est conservé pour une reprise ultérieure.");
    const std::string kept = file_text(d.env.partial_file());
    EXPECT_GE(kept.size(), 2u * 1024 * 1024);
    EXPECT_EQ(kept, d.env.content().substr(0, kept.size()));
    EXPECT_EQ(cancel_comfyui_model_download(d.state, started->run_id)->status, "cancelled");

    // The next plan resumes from there, and the next run completes.
    EXPECT_EQ(plan_comfyui_model_install("sd15_starter", d.env.settings())->status, "ready_to_resume");
    ASSERT_TRUE(start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings()));
    run = d.finished();
    EXPECT_EQ(run.status, "completed") << run.summary;
    EXPECT_EQ(run.resumed_from_bytes, kept.size());
    EXPECT_EQ(file_text(d.env.final_file()), d.env.content());
}

// A cancel while streaming: the run's count is what the partial file holds
// after the last flush, whether or not a progress report came before it.
TEST(ModelDownload, ACancelledRunCountsTheBytesThePartialFileHolds) {
    struct Case {
        const char* label;
        std::size_t kept_before;  // bytes of an earlier partial file
        std::chrono::milliseconds progress_interval;
    };
    // The interval of an hour keeps progress reports away, so the final count cannot come from
    // one. An interval of 0 reports constantly, and the last report may then be older than the
    // last flush.
    const Case cases[] = {
        {"no report before the cancel", 0, std::chrono::hours(1)},
        {"a report on every block", 0, std::chrono::milliseconds(0)},
        {"a resume, no report", 100 * 1024 + 7, std::chrono::hours(1)},
    };
    for (const Case& c : cases) {
        DownloadEnv d;
        d.env.settings().progress_interval = c.progress_interval;
        if (c.kept_before > 0) d.partial(d.env.content().substr(0, c.kept_before));
        // stall_after counts from the start of the answer, not of the file. With 102,407 bytes
        // kept, 1,994,745 are sent before the drip, so the file stands at 2 MiB by then whether or
        // not it is a resume.
        d.host.script(d.path(), Reply{.stall_after = 2 * 1024 * 1024 - c.kept_before,
                                      .drip = std::chrono::milliseconds(20)});
        auto started = start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings());
        ASSERT_TRUE(started) << c.label << ": " << started.error();
        // Flushed bytes have reached the file.
        ASSERT_TRUE(test::wait_until(
            [&] {
                // The file is watched instead of the record, which shows no new progress while
                // reports are an hour apart. A missing file gives an error and the largest value,
                // so ec has to be checked too.
                std::error_code ec;
                return fs::file_size(d.env.partial_file(), ec) >= c.kept_before + 1024 * 1024 && !ec;
            },
            kCeiling))
            << c.label;
        cancel_comfyui_model_download(d.state, started->run_id);
        const ModelDownloadRun run = d.finished();
        ASSERT_EQ(run.status, "cancelled") << c.label;
        // Read only after the run has ended, since the file can still grow between the cancel and
        // the last flush.
        const std::string kept = file_text(d.env.partial_file());
        EXPECT_EQ(kept, d.env.content().substr(0, kept.size())) << c.label;
        EXPECT_EQ(run.bytes_downloaded, kept.size()) << c.label;
        EXPECT_EQ(run.percent_tenths, percent_tenths(kept.size(), d.model().size_bytes)) << c.label;
        EXPECT_EQ(run.resumed_from_bytes, c.kept_before) << c.label;
    }
}

// A sparse partial file, complete: its hashing takes long enough to act
// while the run is "verifying". Past 4 GiB for the cancel, 1 GiB after.
TEST(ModelDownload, DuringVerificationACancelKeepsTheFileAndANewFinalFileIsNeverReplaced) {
    DownloadEnv d;
    auto& model = d.env.settings().models.front();
    // Sizes and the SHA-256 of as many zero bytes, what a sparse file reads as.
    const auto sparse_partial = [&](std::uint64_t size, std::string sha256) {
        write_file(d.env.partial_file(), "");
        // truncate needs an existing file, which it extends with zeros. A failed ASSERT leaves
        // only this lambda, not the test.
        ASSERT_EQ(::truncate(d.env.partial_file().c_str(), static_cast<off_t>(size)), 0);
        model.size_bytes = size;
        model.sha256 = std::move(sha256);
    };
    // 2^32 is 4,294,967,296, so a count held in 32 bits would wrap to 5,032,704 and fail the
    // checks on resumed_from_bytes and bytes_downloaded.
    const std::uint64_t size = 4'300'000'000ULL;  // past 4 GiB
    sparse_partial(size, "29fea7c12faeda00441d906e04c3c65a4731581ef9ccf14907574040df521ad3");
    const auto verifying = [&] {
        // Polling has to catch the status while it lasts. The partial file is already full, so the
        // run reaches verifying without a transfer.
        return test::wait_until(
            [&] { return get_comfyui_model_download(d.state, std::nullopt).value()->status == "verifying"; },
            kHashCeiling);
    };

    auto started = start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->resumed_from_bytes, size);
    ASSERT_TRUE(verifying());
    EXPECT_EQ(get_comfyui_model_download(d.state, std::nullopt).value()->bytes_downloaded, size);
    cancel_comfyui_model_download(d.state, started->run_id);
    ModelDownloadRun run = d.finished(kHashCeiling);
    EXPECT_EQ(run.status, "cancelled");
    EXPECT_TRUE(run.partial_file_preserved);
    EXPECT_EQ(fs::file_size(d.env.partial_file()), size);

    // This digest has to run to its end, so the file is smaller, yet big enough to leave time for
    // writing the final file.
    const std::uint64_t smaller = 1ULL << 30;
    sparse_partial(smaller, "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14");
    started = start_comfyui_model_download(d.state, {"sd15_starter"}, d.env.settings());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->resumed_from_bytes, smaller);
    ASSERT_TRUE(verifying());
    // Appears after the first check for a final file and before the rename. The task must notice
    // it at the end, as a plain rename would replace it. The summary differs from the one for a
    // file found before the transfer, though the failure class is the same.
    write_file(d.env.final_file(), "appeared");
    run = d.finished(kHashCeiling);
    EXPECT_EQ(run.failure_class, "target_appeared");
    EXPECT_EQ(run.summary, "Un fichier final est apparu pendant la vérification ; aucun écrasement n'a été tenté.");
    EXPECT_EQ(file_text(d.env.final_file()), "appeared");
    EXPECT_EQ(fs::file_size(d.env.partial_file()), smaller);
    EXPECT_TRUE(d.host.requests().empty());
}

TEST(ModelDownload, TheInstallCommandAsksFirstAndARefusalStartsNothing) {
    DownloadEnv d;
    test::FakeApp app;
    auto& state = *app.states().find<ImageModelLibraryState>();
    app.scripted().confirms.push_back(false);
    EXPECT_EQ(test::refusal_of(start_comfyui_model_install(app, state, {"sd15_starter"}, d.env.settings())),
              "image_model_install_cancelled_by_user: téléchargement annulé dans la boîte de dialogue système");
    EXPECT_EQ(get_comfyui_model_download(state, std::nullopt).value(), std::nullopt);
    ASSERT_EQ(app.scripted().asked.size(), 1u);
    EXPECT_EQ(app.scripted().asked[0].ok_label, "Télécharger et vérifier");
    // No answer is queued for this call or the next: both have to be refused with their own
    // message, not as a cancelled dialog.
    app.main_window = false;
    EXPECT_EQ(test::refusal_of(start_comfyui_model_install(app, state, {"sd15_starter"}, d.env.settings())),
              "Fenêtre native Korvanta indisponible.");
    app.main_window = true;
    EXPECT_EQ(test::refusal_of(start_comfyui_model_install(app, state, {"sdxl"}, d.env.settings())),
              "Modèle IA Image absent du catalogue épinglé.");
    app.scripted().confirms.push_back(true);
    auto run = start_comfyui_model_install(app, state, {"sd15_starter"}, d.env.settings());
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(test::wait_until(
        [&] { return get_comfyui_model_download(state, std::nullopt).value()->status == "completed"; }, kCeiling));
}

}  // namespace
}  // namespace korvanta::image
