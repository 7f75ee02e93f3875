/*
 * Checks the image benchmark from its fixed ComfyUI graph up to a plan the user can confirm. The
 * first tests call pure functions: checkpoint ids are normalised, a listing is parsed into a
 * CheckpointList, and that list goes with the queue count and the requested id into a plan, which
 * becomes JSON or a confirmation. The preparation tests then run the same path over HTTP against a
 * FakeComfyui on its own port, through the helper prepare_on. Each of those tests owns its server,
 * whose request log grows with every call, so log assertions depend on where they stand in the
 * test. The last test drives the fake directly: submit, poll the history, withdraw.
 */
#include "image/image_benchmark.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "core/document_checks.hpp"
#include "core/http_client.hpp"
#include "doubles/fake_comfyui.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::image {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::FakeComfyui;

// This id is part of the literal graph below, so it also counts in the 824 bytes and in both
// digests, the graph's and the id_sha256 expected in ListParsing. Changing it means working out
// all of them again.
constexpr std::string_view kSd15 = "sd15/v1-5-pruned-emaonly.safetensors";

// The graph's bytes for kSd15, written out from the fixed workflow's table.
const std::string kSd15Workflow =
    R"({"3":{"class_type":"KSampler","inputs":{"cfg":7.0,"denoise":1.0,"latent_image":["5",0],"model":["4",0],)"
    R"("negative":["7",0],"positive":["6",0],"sampler_name":"euler","scheduler":"normal","seed":4242424242,)"
    R"("steps":20}},"4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":)"
    R"("sd15/v1-5-pruned-emaonly.safetensors"}},"5":{"class_type":"EmptyLatentImage","inputs":{"batch_size":1,)"
    R"("height":512,"width":512}},"6":{"class_type":"CLIPTextEncode","inputs":{"clip":["4",1],"text":"studio )"
    R"(photograph of a small red robot beside a green plant, neutral background, soft light"}},"7":{"class_type":)"
    R"("CLIPTextEncode","inputs":{"clip":["4",1],"text":"text, watermark, logo, low quality, blurry"}},"8":)"
    R"({"class_type":"VAEDecode","inputs":{"samples":["3",0],"vae":["4",2]}},"9":{"class_type":"PreviewImage",)"
    R"("inputs":{"images":["8",0]}}})";
// sha256 of those 824 bytes, computed apart from this code.
constexpr std::string_view kSd15WorkflowSha256 = "ce6fd5310946e43b12f25959eb6aa1624be0a67df054cf33e3d912b718fd9a02";

// The literal, the length and the digest are compared separately, so a failure tells whether the
// graph itself changed or only the hashing. Any change of member order, number format or prompt
// text breaks the first check.
TEST(ImageBenchmarkWorkflow, ExactBytesAndDigest) {
    const std::string text = workflow_text(build_txt2img_benchmark_workflow(kSd15));
    EXPECT_EQ(text, kSd15Workflow);
    EXPECT_EQ(text.size(), 824u);
    EXPECT_EQ(core::sha256_hex(text), kSd15WorkflowSha256);
    // The same graph read back in another member order writes the same bytes.
    const json graph = json::parse(kSd15Workflow);
    // nlohmann::json keeps object members sorted by key, while ordered_json keeps them as
    // inserted. Walking the sorted keys backwards into an ordered_json therefore gives text whose
    // nodes run from "9" down to "3".
    std::vector<std::string> keys;
    for (const auto& item : graph.items()) keys.push_back(item.key());
    ordered_json reversed = ordered_json::object();
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) reversed[*key] = graph[*key];
    const std::string shuffled = reversed.dump();
    // Guards the premise of the next check: if the text still began with node "3", parsing it
    // again would prove nothing about member order. This is an ASSERT because going on would be
    // pointless.
    ASSERT_TRUE(shuffled.starts_with(R"({"9":)"));
    EXPECT_EQ(workflow_text(json::parse(shuffled)), kSd15Workflow);
    // Only the id changes the digest; names are written as they are.
    const std::string other = workflow_text(build_txt2img_benchmark_workflow("modèles/sdxl base.safetensors"));
    EXPECT_NE(core::sha256_hex(other), kSd15WorkflowSha256);
    EXPECT_NE(other.find(R"("ckpt_name":"modèles/sdxl base.safetensors")"), std::string::npos);
    // Building a graph for another checkpoint leaves nothing behind: a new build for the first id
    // gives the same text as before.
    EXPECT_EQ(workflow_text(build_txt2img_benchmark_workflow(kSd15)), text);
}

// Normalisation has three results, and the table covers all of them: a cleaned id, success holding
// no id for blank text, and one shared refusal text for everything else.
TEST(ImageBenchmarkCheckpoints, Normalisation) {
    const std::string refused(kCheckpointIdRefused);
    // 236 letters and the four characters of ".sft" make 240, the longest id accepted; the case
    // that adds "x" reaches 241 and is refused.
    const std::string long_id = std::string(236, 'a') + ".sft";  // 240
    struct Case {
        std::string text;
        std::optional<std::string> id;  // none: no id given
        bool refused;
    };
    // Blanks are trimmed at the ends, the no-break space included, but a no-break space inside a
    // name stays. Backslashes become slashes before the path rules apply, so "\abs.ckpt" is
    // refused just like "/abs.ckpt". The length limit counts characters and not bytes: 239 letters
    // and "é" are 240 characters in 241 bytes and pass, while 240 letters and "é" are refused.
    const std::vector<Case> cases = {
        {"  sd15.safetensors \t", "sd15.safetensors", false},
        {"sub\\model.safetensors", "sub/model.safetensors", false},
        {"", std::nullopt, false},
        {" \u00a0 ", std::nullopt, false},
        {"/abs.ckpt", std::nullopt, true},
        {"\\abs.ckpt", std::nullopt, true},
        {"C:\\m.ckpt", std::nullopt, true},
        {"a//b.ckpt", std::nullopt, true},
        {"dir/", std::nullopt, true},
        {"./a.ckpt", std::nullopt, true},
        {"a/../b.ckpt", std::nullopt, true},
        {"..", std::nullopt, true},
        {"a\tb.ckpt", std::nullopt, true},
        {"a\x7f.ckpt", std::nullopt, true},
        {"a\u0085.ckpt", std::nullopt, true},
        {"a\u00a0b.ckpt", "a\u00a0b.ckpt", false},
        {long_id, long_id, false},
        {long_id + "x", std::nullopt, true},
        {std::string(239, 'a') + "é", std::string(239, 'a') + "é", false},
        {std::string(240, 'a') + "é", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The result is an expected around an optional, so success alone does not mean that there
        // is an id. Callers have to look at both levels.
        const auto out = normalize_checkpoint_id(c.text);
        if (c.refused) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), refused);
        } else {
            // Compares optional with optional, so a blank input has to give an empty optional and
            // not an empty string.
            ASSERT_TRUE(out);
            EXPECT_EQ(*out, c.id);
        }
    }
}

// Keeps the order of the list, so comparing the result checks sorting as well as content.
std::vector<std::string> ids_of(const CheckpointList& list) {
    std::vector<std::string> out;
    for (const auto& item : list.items) out.push_back(item.id);
    return out;
}

// A bad entry is dropped silently and never fails the whole list; an answer that is not an array
// gives an empty list. The truncated flag stays false in these cases, since it reports the cap and
// not dropped entries.
TEST(ImageBenchmarkCheckpoints, ListParsing) {
    struct Case {
        const char* name;
        json answer;
        std::vector<std::string> ids;
    };
    // Sorting ignores case: "Ab.ckpt" comes after "ab" and before "b.ckpt", where byte order would
    // put the capitals first. Names that differ only in case are both kept, in the order they
    // arrived: "A" before "a" in the first case, "x" before "X" in the fourth. In that fourth case
    // the two equal names are separated by their twin even after sorting, so comparing neighbours
    // alone would miss the repeat.
    const std::vector<Case> cases = {
        {"mixed with case twins",
         json::array(
             {"b.safetensors", "A.safetensors", "a.safetensors", "a.safetensors", 42, "", "../x.ckpt", "C:\\m.ckpt"}),
         {"A.safetensors", "a.safetensors", "b.safetensors"}},
        {"backslash and repeat",
         json::array({"b.safetensors", 7, "a\\x.safetensors", "../y.safetensors", "C:/z.safetensors", "b.safetensors"}),
         {"a/x.safetensors", "b.safetensors"}},
        {"case before bytes",
         json::array({"b.ckpt", "B2.ckpt", "a.ckpt", "Ab.ckpt", "ab"}),
         {"a.ckpt", "ab", "Ab.ckpt", "b.ckpt", "B2.ckpt"}},
        {"repeat behind a case twin", json::array({"x.ckpt", "X.ckpt", "x.ckpt"}), {"x.ckpt", "X.ckpt"}},
        {"not an array", json{{"checkpoints", {"a.ckpt"}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckpointList list = parse_checkpoint_list(c.answer);
        EXPECT_EQ(ids_of(list), c.ids);
        EXPECT_FALSE(list.truncated);
    }
    const CheckpointList one = parse_checkpoint_list(json::array({std::string(kSd15)}));
    ASSERT_EQ(one.items.size(), 1u);
    EXPECT_EQ(one.items[0].label, kSd15);
    EXPECT_EQ(one.items[0].id_sha256, "0a45891b81a9768d41f5b6ae38e673338bb10b9e5e822329175e7ee4357307f7");

    // Names are produced from the highest number down, so the cap has to be applied after sorting.
    // With 200 names, cutting first would keep 199 to 072, while the test expects 000 to 127. The
    // three-digit padding makes text order equal number order.
    const auto names = [](int count) {
        json list = json::array();
        for (int i = count - 1; i >= 0; --i) {
            char name[32];
            std::snprintf(name, sizeof name, "model-%03d.safetensors", i);
            list.push_back(name);
        }
        return list;
    };
    // 128 is the cap: exactly 128 names are not a truncated list, and 129 are the first count that
    // is.
    for (const auto& [count, truncated] : std::vector<std::pair<int, bool>>{{128, false}, {129, true}, {200, true}}) {
        const CheckpointList list = parse_checkpoint_list(names(count));
        EXPECT_EQ(list.items.size(), 128u) << count;
        EXPECT_EQ(list.truncated, truncated) << count;
        EXPECT_EQ(list.items.front().id, "model-000.safetensors");
        EXPECT_EQ(list.items.back().id, "model-127.safetensors");
        // returned_count is the number of items kept, so it stays at 128 even when 200 names were
        // listed.
        EXPECT_EQ(
            to_json(decide_image_benchmark_plan(8188, {}, list, 0, std::nullopt))["checkpoints"]["returned_count"],
            128);
    }
}

// Fixes which status wins when several apply: no_checkpoint comes before queue_busy, which comes
// before checkpoint_not_available, and ready is left when none of them holds.
TEST(ImageBenchmarkPlan, DecisionTable) {
    const CheckpointList installed = parse_checkpoint_list(json::array({"sd/base.safetensors", "sd15.safetensors"}));
    struct Case {
        const char* name;
        CheckpointList list;
        std::uint64_t queue;
        std::optional<std::string> requested;
        std::string status;
        bool selected;
    };
    // The selection does not depend on the status: a known choice is still selected while the
    // queue is busy. A plan without a choice is ready too, with its action available, and it is
    // the confirmation that later insists on a checkpoint.
    const std::vector<Case> cases = {
        {"nothing installed", {}, 0, "sd15.safetensors", "no_checkpoint", false},
        {"nothing installed, busy", {}, 3, std::nullopt, "no_checkpoint", false},
        {"busy, missing choice", installed, 1, "other.ckpt", "queue_busy", false},
        {"busy, known choice", installed, 2, "sd15.safetensors", "queue_busy", true},
        {"missing choice", installed, 0, "other.ckpt", "checkpoint_not_available", false},
        {"ready with a choice", installed, 0, "sd/base.safetensors", "ready", true},
        {"ready without a choice", installed, 0, std::nullopt, "ready", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageBenchmarkPlan plan =
            decide_image_benchmark_plan(8188, {"0.3.50", "cuda:0 RTX", "cuda"}, c.list, c.queue, c.requested);
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(plan.action_available, c.status == "ready");
        EXPECT_EQ(plan.selected_checkpoint.has_value(), c.selected);
        if (c.selected) EXPECT_EQ(plan.selected_checkpoint->id, *c.requested);
        EXPECT_EQ(plan.queue.remaining, c.queue);
        EXPECT_EQ(plan.queue.empty, c.queue == 0);
    }
    const ordered_json ready =
        to_json(decide_image_benchmark_plan(8188, {"0.3.50", "cuda:0 RTX", "cuda"}, installed, 0, "sd15.safetensors"));
    // ordered_json lists members in the order they were written, so this pins the order of the
    // plan's top-level fields as well as their names. The dump comparisons below do the same for
    // the nested objects.
    std::vector<std::string> keys;
    for (const auto& item : ready.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "status", "headline", "summary", "action_available",
                                              "endpoint", "runtime", "queue", "checkpoints", "selected_checkpoint",
                                              "protocol", "boundaries", "limits"}));
    EXPECT_EQ(ready["headline"], "Benchmark image prêt");
    EXPECT_EQ(ready["summary"],
              "Choisissez un checkpoint installé puis lancez un rendu standard 512 × 512 mesuré localement.");
    EXPECT_EQ(ready["endpoint"].dump(),
              R"({"host_class":"loopback_ipv4","port":8188,"redirects_allowed":false,"proxy_allowed":false})");
    EXPECT_EQ(ready["runtime"].dump(),
              R"({"comfyui_version":"0.3.50","device_name":"cuda:0 RTX","device_type":"cuda"})");
    EXPECT_EQ(ready["queue"].dump(), R"({"remaining":0,"empty":true,"details_read":false})");
    // These values repeat what the fixed graph holds, such as 20 steps and cfg 7.0, so a change to
    // the workflow has to be made in both places. The seed 4242424242 is above the signed 32-bit
    // maximum of 2147483647 and needs a wider or unsigned type.
    EXPECT_EQ(ready["protocol"].dump(),
              R"({"id":"korvanta-comfyui-txt2img-512-v1","width":512,"height":512,"steps":20,"cfg":7.0,)"
              R"("sampler":"euler","scheduler":"normal","seed":4242424242,"batch_size":1,"output_node":"PreviewImage",)"
              R"("prompt_kind":"fixed_non_personal","performance_scope":"wall_clock_model_load_sample_decode",)"
              R"("quality_scored":false})");
    EXPECT_EQ(ready["boundaries"].dump(),
              R"({"loopback_only":true,"installed_checkpoint_required":true,"model_download_started":false,)"
              R"("cloud_api_used":false,"api_key_sent":false,"custom_node_used":false,"personal_prompt_used":false,)"
              R"("existing_workflow_read":false,"existing_history_read":false,"existing_queue_details_read":false,)"
              R"("image_bytes_read_by_korvanta":false,"output_path_exported":false,"raw_response_persisted":false,)"
              R"("preview_may_exist_in_comfyui_temp":true})");
    EXPECT_EQ(ready["limits"].size(), 5u);
    EXPECT_EQ(ready["limits"][4], "Fermer Vovaz Helmora n'interrompt pas de force un rendu déjà lancé dans ComfyUI.");
    EXPECT_EQ(ready["checkpoints"]["raw_response_persisted"], false);

    // This plan is built from a port alone, so its queue of 0 and its empty list are defaults and
    // not readings. Only the null runtime and the status tell it apart from an idle ComfyUI.
    const ordered_json missing = to_json(runtime_not_detected_plan(9000));
    EXPECT_EQ(missing["status"], "runtime_not_detected");
    EXPECT_EQ(missing["headline"], "Runtime ComfyUI requis");
    EXPECT_TRUE(missing["runtime"].is_null());
    EXPECT_TRUE(missing["selected_checkpoint"].is_null());
    EXPECT_EQ(missing["queue"].dump(), R"({"remaining":0,"empty":true,"details_read":false})");
    EXPECT_EQ(missing["checkpoints"].dump(),
              R"({"items":[],"returned_count":0,"truncated":false,"raw_response_persisted":false})");
}

// The confirmation is the last gate before a render, and it checks the plan again instead of
// relying on its status. A plan that is ready but has no choice gets its own message, while the
// other refusals share one.
TEST(ImageBenchmarkPlan, Confirmation) {
    const CheckpointList installed = parse_checkpoint_list(json::array({"sd15.safetensors"}));
    const ImageBenchmarkRuntime runtime{"0.3.50", "cuda:0 RTX", "cuda"};
    const auto confirmation = build_image_benchmark_confirmation(
        decide_image_benchmark_plan(8188, runtime, installed, 0, "sd15.safetensors"));
    ASSERT_TRUE(confirmation) << confirmation.error();
    EXPECT_EQ(confirmation->title, "Lancer le benchmark IA Image");
    EXPECT_EQ(confirmation->confirm_label, "Lancer le rendu");
    EXPECT_EQ(confirmation->cancel_label, "Annuler");
    EXPECT_EQ(confirmation->message,
              "Vovaz Helmora va envoyer un workflow fixe à ComfyUI sur ce PC.\n\nCheckpoint : sd15.safetensors\n"
              "Protocole : 512 × 512 · 20 étapes · seed fixe · batch 1\nSortie : aperçu temporaire ComfyUI\n\n"
              "Korvanta chronomètre le rendu mais ne lit ni l'image ni son chemin. Aucun cloud, aucune clé API et "
              "aucun téléchargement de modèle ne seront utilisés.");
    EXPECT_EQ(test::refusal_of(build_image_benchmark_confirmation(
                  decide_image_benchmark_plan(8188, runtime, installed, 0, std::nullopt))),
              "Sélectionnez un checkpoint installé avant de continuer.");
    // All else in this plan is valid, so the refusal can come only from the schema version.
    ImageBenchmarkPlan forged = decide_image_benchmark_plan(8188, runtime, installed, 0, "sd15.safetensors");
    forged.schema_version = "korvanta.comfyui_image_benchmark_plan.v0";
    EXPECT_EQ(test::refusal_of(build_image_benchmark_confirmation(forged)),
              "Le préflight IA Image n'autorise pas ce rendu.");
    // Starts from a real busy plan with one job remaining, refused as it stands. The status and
    // the action flag are then overwritten, which leaves the queue as the remaining reason to
    // refuse.
    forged = decide_image_benchmark_plan(8188, runtime, installed, 1, "sd15.safetensors");
    EXPECT_EQ(test::refusal_of(build_image_benchmark_confirmation(forged)),
              "Le préflight IA Image n'autorise pas ce rendu.");
    forged.status = "ready";
    forged.action_available = true;  // a busy queue still refuses
    EXPECT_EQ(test::refusal_of(build_image_benchmark_confirmation(forged)),
              "Le préflight IA Image n'autorise pas ce rendu.");
}

// The reader takes an object with named members or an array by position, port first. Unknown
// members are ignored, and missing ones stay empty.
TEST(ImageBenchmarkRequest, Reader) {
    EXPECT_EQ(read_image_benchmark_request(json::object())->port, std::nullopt);
    const auto both = read_image_benchmark_request(json{{"port", 65535}, {"checkpoint", "a.ckpt"}, {"x", 1}});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->port, 65535);
    EXPECT_EQ(both->checkpoint, "a.ckpt");
    EXPECT_EQ(read_image_benchmark_request(json::array({9000, nullptr}))->port, 9000);
    // One above and one below what 16 bits can hold. A plain cast would turn 65536 into 0 and -1
    // into 65535, so the range has to be checked before narrowing.
    EXPECT_FALSE(read_image_benchmark_request(json{{"port", 65536}}));
    EXPECT_FALSE(read_image_benchmark_request(json{{"port", -1}}));
    EXPECT_FALSE(read_image_benchmark_request(json{{"checkpoint", 5}}));
}

// A fast client: the slow listing ends out of time under it. Every other
// answer is read under ceilings a busy machine cannot reach.
const BenchmarkSettings kShort{{std::chrono::milliseconds(30000), std::chrono::milliseconds(60000)},
                               {std::chrono::milliseconds(900), std::chrono::milliseconds(400)}};
// Differs from kShort only in the second pair of durations, so a timeout seen with kShort alone
// comes from that pair.
const BenchmarkSettings kGenerous{{std::chrono::milliseconds(30000), std::chrono::milliseconds(60000)},
                                  {std::chrono::milliseconds(30000), std::chrono::milliseconds(60000)}};

// Passes the JSON through the real reader before preparing, so the tests cover both steps. The
// port is then always replaced by the fake's, whatever the request holds. A failed read is
// reported, and the helper goes on with an empty request.
std::expected<ImageBenchmarkPlan, std::string> prepare_on(const FakeComfyui& server,
                                                          const json& request = json::object(),
                                                          const BenchmarkSettings& settings = {}) {
    auto read = read_image_benchmark_request(request);
    EXPECT_TRUE(read) << read.error();
    ImageBenchmarkRequest typed = read.value_or(ImageBenchmarkRequest{});
    typed.port = static_cast<std::uint16_t>(server.port());
    return prepare_image_benchmark(typed, settings);
}

// A JSON array of names padded to exactly `size` bytes.
std::string listing_of_size(std::size_t size) {
    // Measures the array with an empty second name, 23 bytes, and fills that name with the rest:
    // 262121 letters for 262144 bytes. An "x" needs no escaping, so each adds exactly one byte.
    // The size must be at least 23, because the subtraction is unsigned. The first name stays
    // usable, so a listing that is accepted leads to a ready plan.
    json list = json::array({"sd15.safetensors", ""});
    const std::size_t base = list.dump().size();
    list[1] = std::string(size - base, 'x');
    return list.dump();
}

TEST(ImageBenchmarkPreparation, AgainstTheFake) {
    FakeComfyui server;
    server.set_checkpoints(json::array({"sd15.safetensors", "sd\\base.safetensors", "../bad.ckpt"}));
    // The request and the listing both write the id with a backslash, and the request adds blanks.
    // They match because both sides are normalised before they are compared.
    const auto ready = prepare_on(server, {{"checkpoint", " sd\\base.safetensors "}});
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->status, "ready");
    ASSERT_TRUE(ready->selected_checkpoint);
    EXPECT_EQ(ready->selected_checkpoint->id, "sd/base.safetensors");
    // "sd/base" moves ahead of "sd15" because "/" sorts before "1"; the entry that climbs out of
    // its folder is gone.
    EXPECT_EQ(ids_of(ready->checkpoints), (std::vector<std::string>{"sd/base.safetensors", "sd15.safetensors"}));
    EXPECT_EQ(ready->runtime->comfyui_version, "0.3.50");
    EXPECT_EQ(ready->runtime->device_name, "cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync");
    EXPECT_EQ(ready->endpoint.port, server.port());
    // Reads only: the probe, the listing and the counter.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"GET /system_stats", "GET /models/checkpoints", "GET /prompt"}));
    // A choice made of blanks counts as no choice, whereas a well-formed id that is not installed
    // gives a plan with its own status and not a failure.
    EXPECT_EQ(prepare_on(server, {{"checkpoint", "   "}})->selected_checkpoint, std::nullopt);
    EXPECT_EQ(prepare_on(server, {{"checkpoint", "gone.ckpt"}})->status, "checkpoint_not_available");

    struct Counter {
        std::optional<json> value;
        std::string outcome;  // a status, or the failure text
    };
    // The counter must be an integer from 0 to 10000. Anything else, a numeric string or null
    // included, makes the whole preparation fail instead of being read as an empty queue.
    const std::string refused(kQueueCounterRefused);
    const std::vector<Counter> counters = {
        {json(0), "ready"},   {json(10000), "queue_busy"}, {json(10001), refused},   {json(-1), refused},
        {json(1.5), refused}, {json("3"), refused},        {json(nullptr), refused},
    };
    for (const Counter& c : counters) {
        SCOPED_TRACE(c.value->dump());
        server.set_queue_remaining(c.value);
        const auto plan = prepare_on(server);
        EXPECT_EQ(plan ? plan->status : plan.error(), c.outcome);
    }
    // The loop ends with a null counter in place, and that alone causes a refusal. It is replaced
    // so that the refusals below can only concern the id.
    server.set_queue_remaining(std::nullopt);
    for (const char* id : {"C:\\sd.ckpt", "/sd.ckpt"})
        EXPECT_EQ(test::refusal_of(prepare_on(server, {{"checkpoint", id}})), kCheckpointIdRefused);
    EXPECT_EQ(test::refusal_of(prepare_on(server, {{"checkpoint", std::string(241, 'a')}})), kCheckpointIdRefused);
}

// Each case replaces only the checkpoint listing, so the outcome shows how that one read ends. The
// texts differ by cause, which keeps an oversized, a redirected, an interrupted and a late answer
// apart.
TEST(ImageBenchmarkPreparation, BoundedReads) {
    struct Case {
        const char* name;
        FakeComfyui::Reply listing;
        std::string outcome;  // a status, or the failure text
    };
    // The connection ends ten bytes into the body. What arrived is not valid JSON either, but the
    // expected text is the one for an interrupted read, so that cause has to be reported first.
    const auto cut = [] {
        FakeComfyui::Reply reply{200, R"(["sd15.safetensors","sdxl.safetensors"])"};
        reply.cut_after = 10;
        return reply;
    };
    // The 3000 ms delay is longer than both short limits in kShort, 900 and 400 ms, and far below
    // the ones in kGenerous.
    const auto slow = [] {
        FakeComfyui::Reply reply{200, R"(["sd15.safetensors"])"};
        reply.delay = std::chrono::milliseconds(3000);
        return reply;
    };
    // A chunked answer announces no total length, so the ceiling has to hold on the bytes as they
    // arrive and not only on a Content-Length header.
    const auto chunked = [](std::string body) {
        FakeComfyui::Reply reply{200, std::move(body)};
        reply.chunked = true;
        return reply;
    };
    // The ceiling is inclusive: 262144 bytes pass and 262145 do not. Valid JSON of the wrong shape
    // is not a read failure; it parses to an empty list and ends as no_checkpoint.
    const std::vector<Case> cases = {
        {"exactly 256 KiB", {200, listing_of_size(262144)}, "ready"},
        {"one byte more", {200, listing_of_size(262145)}, "Réponse ComfyUI refusée : taille excessive."},
        {"one byte more, chunked", chunked(listing_of_size(262145)), "Réponse ComfyUI refusée : taille excessive."},
        {"404", {404, "404: Not Found", "text/plain"}, "ComfyUI a refusé une lecture locale bornée."},
        {"302", {302, "", "text/html", {{"Location", "/elsewhere"}}}, "Redirection ComfyUI refusée."},
        {"not JSON", {200, "<html>", "text/html"}, "Réponse JSON ComfyUI invalide."},
        {"an object", {200, R"({"items":["sd15.safetensors"]})"}, "no_checkpoint"},
        {"closed mid-body", cut(), "Lecture de la réponse ComfyUI interrompue."},
        {"too slow", slow(), "Le runtime ComfyUI n'a pas répondu à temps."},
    };
    FakeComfyui server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("GET", "/models/checkpoints", c.listing);
        // The name is wrapped in a string_view because comparing a const char* with a literal
        // would compare addresses. Only the slow case gets the short limits, so a loaded machine
        // cannot make the others time out.
        const auto plan = prepare_on(server, json::object(), std::string_view(c.name) == "too slow" ? kShort : kGenerous);
        EXPECT_EQ(plan ? plan->status : plan.error(), c.outcome);
    }
    // The log spans the whole loop, so this shows that the redirect in the 302 case was refused
    // without being followed.
    for (const std::string& request : server.requests()) EXPECT_NE(request, "GET /elsewhere");
}

// An absent runtime is a normal result, a plan with its own status, whereas a probe that answers
// badly is a failure carrying a message.
TEST(ImageBenchmarkPreparation, WithoutARuntime) {
    FakeComfyui server;
    server.set_system_stats("not_found");
    const auto plan = prepare_on(server);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->status, "runtime_not_detected");
    // Preparation stops after the probe: with no runtime found, neither the listing nor the
    // counter is asked for.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /system_stats"});
    // A runtime whose devices list is empty has no identity either.
    server.reply("GET", "/system_stats", {200, R"({"system":{"comfyui_version":"0.3.50"},"devices":[]})"});
    EXPECT_EQ(prepare_on(server)->status, "runtime_not_detected");
    // The probe's own failures pass through.
    server.set_system_stats("over_cap");
    EXPECT_EQ(test::refusal_of(prepare_on(server)), "Réponse ComfyUI refusée : taille supérieure à 128 Kio.");
    // Calls the function directly, because prepare_on would replace port 0 with the fake's own
    // port.
    EXPECT_EQ(test::refusal_of(prepare_image_benchmark({std::uint16_t{0}, std::nullopt})),
              "Le port ComfyUI doit être compris entre 1 et 65535.");
}

// The fake's execution side, as the start and the monitor will use it.
TEST(FakeComfyuiExecution, QueueHistoryAndWithdrawal) {
    FakeComfyui server;
    server.set_checkpoints(json::array({std::string(kSd15)}));
    // The first two history reads after a submission answer as still pending, and the third shows
    // the finished run.
    server.set_history_script({.pending_reads = 2});
    const json graph = build_txt2img_benchmark_workflow(kSd15);
    const std::string body = json{{"client_id", "korvanta-img-1"}, {"prompt", graph}}.dump();
    auto accepted = core::http_post_json(server.base_url() + "/prompt", body);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 200) << accepted->body;
    const std::string id = json::parse(accepted->body)["prompt_id"];
    EXPECT_EQ(server.submitted_bodies(), std::vector<std::string>{body});
    // The digest recomputed from the bytes the fake received.
    EXPECT_EQ(core::sha256_hex(json::parse(server.submitted_bodies()[0])["prompt"].dump()), kSd15WorkflowSha256);
    // Has to come before the history reads below, since they are what moves the job to its end;
    // once it is done the same counter reads 0.
    EXPECT_EQ(json::parse(core::http_get(server.base_url() + "/prompt")->body)["exec_info"]["queue_remaining"], 1);

    // Every call is a real read and uses up one pending step, so adding or removing a call shifts
    // the point at which the run completes.
    const auto history = [&] { return json::parse(core::http_get(server.base_url() + "/history/" + id)->body); };
    EXPECT_EQ(history(), json::object());
    EXPECT_EQ(history(), json::object());
    const json done = history();
    EXPECT_EQ(done[id]["status"]["completed"], true);
    EXPECT_EQ(done[id]["status"]["status_str"], "success");
    EXPECT_EQ(json::parse(core::http_get(server.base_url() + "/prompt")->body)["exec_info"]["queue_remaining"], 0);

    // A graph of another shape, or a checkpoint ComfyUI does not list, is refused.
    json broken = graph;
    // Points the decoder at a node "12" that the graph does not contain, while the JSON itself
    // stays valid.
    broken["8"]["inputs"]["samples"] = json::array({"12", 0});
    EXPECT_EQ(core::http_post_json(server.base_url() + "/prompt", json{{"prompt", broken}}.dump())->status, 400);
    EXPECT_EQ(core::http_post_json(server.base_url() + "/prompt",
                                   json{{"prompt", build_txt2img_benchmark_workflow("absent.ckpt")}}.dump())
                  ->status,
              400);

    // Withdrawn while pending: it never completes; failing reads come first.
    server.set_history_script({.pending_reads = 0});
    // With no pending reads this job would show as finished at its first history read. The empty
    // history seen further down therefore comes from the withdrawal and not from waiting.
    const std::string second =
        json::parse(core::http_post_json(server.base_url() + "/prompt", body)->body)["prompt_id"];
    // The same body sent twice gives two separate jobs, so an id can serve to withdraw one without
    // touching the other.
    EXPECT_NE(second, id);
    ASSERT_EQ(core::http_post_json(server.base_url() + "/queue", json{{"delete", {second}}}.dump())->status, 200);
    EXPECT_EQ(server.deleted_prompts(), std::vector<std::string>{second});
    server.fail_next_history_reads(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(core::http_get(server.base_url() + "/history/" + second)->status, 500);
    EXPECT_EQ(json::parse(core::http_get(server.base_url() + "/history/" + second)->body), json::object());

    // A run that fails still gets a history entry, and the difference lies in status_str. Code
    // that only waits for an entry to appear would take this for a success.
    server.set_history_script({.pending_reads = 0, .outcome = "error"});
    const std::string third = json::parse(core::http_post_json(server.base_url() + "/prompt", body)->body)["prompt_id"];
    EXPECT_EQ(json::parse(core::http_get(server.base_url() + "/history/" + third)->body)[third]["status"]["status_str"],
              "error");
    for (const std::string& request : server.requests()) EXPECT_EQ(request.find("/interrupt"), std::string::npos);
}

}  // namespace
}  // namespace korvanta::image
