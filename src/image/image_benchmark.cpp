/*
 * Decides whether a standard render may start, by gathering the runtime probe, the checkpoint list
 * and the queue counter and turning them into a plan. prepare_image_benchmark makes these reads in
 * that order and stops at the first error, and decide_image_benchmark_plan then picks the status.
 * Only a "ready" plan gets action_available, which build_image_benchmark_confirmation requires
 * before it yields its texts. Nothing is kept between calls, so a plan describes ComfyUI only as
 * it was during the reads. The fixed graph that the run submits is built here too, from the same
 * protocol values that the plan shows.
 */
#include "image/image_benchmark.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "image/comfyui_http.hpp"
#include "core/try.hpp"

namespace korvanta::image {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using BQ = ImageBenchmarkRequest;
// The entries stand in the order of the array form [port, checkpoint] documented in the header, so
// keep the two in step. Port names its own reader and presence rule; the checkpoint is checked
// later, by normalize_checkpoint_id.
constexpr std::array kBenchmarkRequestFields = {
    core::field_with_rule<&BQ::port, read_comfyui_port>("port", core::Presence::optional),
    core::field<&BQ::checkpoint>("checkpoint"),
};
constexpr core::RecordFields<BQ> kBenchmarkRequest{"ImageBenchmarkRequest", kBenchmarkRequestFields};

// U+0000 to U+001F, U+007F to U+009F.
bool has_control_character(std::string_view text) {
    // The text is scanned as UTF-8 bytes. U+0080 to U+009F take two bytes there, C2 80 to C2 9F,
    // so a control character can be one byte or a pair.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a value below
        // 0x20; the cast prevents that.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // "é" is C3 A9 and passes, while C2 85 is refused at its first byte. The bound keeps the
        // look-ahead inside the text when C2 is the last byte.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Counts the bytes that do not have the form 10xxxxxx, which in valid UTF-8 gives one per code
// point: "é.ckpt" has 7 bytes and counts as 6.
std::size_t scalar_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Digest and label are taken before the return moves id away. The braces fill the struct by
// position, so the order id, label, id_sha256 must follow its declaration.
ImageBenchmarkCheckpoint checkpoint_item(std::string id) {
    std::string digest = core::sha256_hex(id);
    std::string label = id;
    return {std::move(id), std::move(label), std::move(digest)};
}

// ordered_json keeps insertion order, so the order of the pairs in these functions is the order of
// the members in the output.
ordered_json to_json(const ImageBenchmarkEndpoint& e) {
    return {{"host_class", e.host_class},
            {"port", e.port},
            {"redirects_allowed", e.redirects_allowed},
            {"proxy_allowed", e.proxy_allowed}};
}
ordered_json to_json(const ImageBenchmarkRuntime& r) {
    return {{"comfyui_version", r.comfyui_version}, {"device_name", r.device_name}, {"device_type", r.device_type}};
}
ordered_json to_json(const ImageBenchmarkQueue& q) {
    return {{"remaining", q.remaining}, {"empty", q.empty}, {"details_read", q.details_read}};
}
ordered_json to_json(const ImageBenchmarkCheckpoint& c) {
    return {{"id", c.id}, {"label", c.label}, {"id_sha256", c.id_sha256}};
}
// Starting from an explicit array makes an empty list come out as [] and not as null.
// returned_count is the length after the cap, so 128 with truncated set means that ComfyUI offered
// more.
ordered_json to_json(const CheckpointList& l) {
    ordered_json items = ordered_json::array();
    for (const auto& item : l.items) items.push_back(to_json(item));
    return {{"items", std::move(items)},
            {"returned_count", static_cast<std::uint64_t>(l.items.size())},
            {"truncated", l.truncated},
            {"raw_response_persisted", l.raw_response_persisted}};
}
// No function here assigns plan.boundaries, so these are the defaults declared in the header. A
// change in what the benchmark reads or sends needs a matching change there.
ordered_json to_json(const ImageBenchmarkBoundaries& b) {
    return {{"loopback_only", b.loopback_only},
            {"installed_checkpoint_required", b.installed_checkpoint_required},
            {"model_download_started", b.model_download_started},
            {"cloud_api_used", b.cloud_api_used},
            {"api_key_sent", b.api_key_sent},
            {"custom_node_used", b.custom_node_used},
            {"personal_prompt_used", b.personal_prompt_used},
            {"existing_workflow_read", b.existing_workflow_read},
            {"existing_history_read", b.existing_history_read},
            {"existing_queue_details_read", b.existing_queue_details_read},
            {"image_bytes_read_by_korvanta", b.image_bytes_read_by_korvanta},
            {"output_path_exported", b.output_path_exported},
            {"raw_response_persisted", b.raw_response_persisted},
            {"preview_may_exist_in_comfyui_temp", b.preview_may_exist_in_comfyui_temp}};
}

// An input fed by another node is written as that node's key and the index of its output:
// link("4", 1) gives ["4", 1], the second output of node 4.
json link(const char* node, int output) { return json::array({node, output}); }

}  // namespace

std::expected<ImageBenchmarkRequest, std::string> read_image_benchmark_request(const nlohmann::json& value) {
    return core::read_fields(value, kBenchmarkRequest);
}

// The result has two layers: an error for a refused id, and an empty optional for blank text,
// which means that no checkpoint was named. For example "  SD\base.safetensors " becomes
// "SD/base.safetensors".
std::expected<std::optional<std::string>, std::string> normalize_checkpoint_id(std::string_view text) {
    const std::string_view trimmed = core::trim_unicode_white_space(text);
    if (trimmed.empty()) return std::optional<std::string>{};
    std::string id(trimmed);
    // Must come before the checks, which look only for '/'. It turns "..\x" into "../x", so that
    // the segment test below refuses it.
    std::ranges::replace(id, '\\', '/');
    const auto refused = std::unexpected(std::string(kCheckpointIdRefused));
    // The limit counts characters, not bytes, so 240 two-byte letters pass with 480 bytes.
    // Refusing ':' stops drive forms such as "C:/x", and refusing a leading '/' stops absolute
    // paths.
    if (scalar_count(id) > kMaxCheckpointIdChars || id.starts_with('/') || id.find(':') != std::string::npos ||
        has_control_character(id))
        return refused;
    // Segments are compared whole, so "a..b" is a valid name while "a/../b" is refused.
    for (std::string_view part : core::split_fields(id, '/')) {
        if (part.empty() || part == "." || part == "..") return refused;
    }
    return std::optional<std::string>(std::move(id));
}

bool checkpoint_sort_less(std::string_view a, std::string_view b) {
    return core::ascii_lower(a) < core::ascii_lower(b);
}

// An answer that is not an array gives an empty list rather than an error, which the plan then
// reports as "no_checkpoint". Elements of another type are skipped one by one.
CheckpointList parse_checkpoint_list(const nlohmann::json& answer) {
    CheckpointList list;
    if (!answer.is_array()) return list;
    std::vector<std::string> ids;
    for (const json& element : answer) {
        if (!element.is_string()) continue;
        auto id = normalize_checkpoint_id(element.get_ref<const std::string&>());
        // The first test drops refused ids, the second drops blank ones. One bad entry therefore
        // does not cost the rest of the list.
        if (id && *id) ids.push_back(std::move(**id));
    }
    // Ids that differ only in ASCII letter case are equal for this comparison, so the sort has to
    // be stable to leave them in the order ComfyUI sent.
    std::ranges::stable_sort(ids, checkpoint_sort_less);
    // Every repeat goes, not only a neighbour: ids that differ in letter
    // case alone may stand between two equal ones.
    std::set<std::string> seen;
    for (std::string& id : ids) {
        // insert copies the id into the set, which is why it can still be moved into the item
        // below.
        if (!seen.insert(id).second) continue;
        // Repeats are skipped before this test, so 128 distinct ids followed by copies leave
        // truncated false. Only a 129th distinct id sets it and ends the loop.
        if (list.items.size() == kMaxCheckpointItems) {
            list.truncated = true;
            break;
        }
        list.items.push_back(checkpoint_item(std::move(id)));
    }
    return list;
}

// The member defaults in the header are the protocol. The plan, the submitted graph and the stored
// run all take their values from here, so they agree with one another.
ImageBenchmarkProtocol image_benchmark_protocol() { return {}; }

std::vector<std::string> image_benchmark_limits() {
    return {
        "Le benchmark V1 vise les checkpoints compatibles avec le workflow txt2img standard de ComfyUI ; certains "
        "modèles spécialisés peuvent refuser ce graphe.",
        "Le temps total inclut le chargement du modèle, l'échantillonnage et le décodage ; il ne mesure pas la qualité "
        "visuelle.",
        "ComfyUI peut conserver un aperçu temporaire ; Korvanta ne demande jamais ses octets ni son chemin.",
        "Aucun modèle, custom node, pilote ou composant n'est téléchargé par ce benchmark.",
        "Fermer Vovaz Helmora n'interrompt pas de force un rendu déjà lancé dans ComfyUI.",
    };
}

// Nothing means that the probe found no runtime identity; prepare_image_benchmark answers that
// with a plan and not with an error.
std::optional<ImageBenchmarkRuntime> runtime_from_probe(const ComfyuiRuntimeProbeResult& probe) {
    auto identity = probe_runtime_identity(probe);
    if (!identity) return std::nullopt;
    return ImageBenchmarkRuntime{std::move(identity->comfyui_version), std::move(identity->device_name),
                                 std::move(identity->device_type)};
}

ImageBenchmarkPlan plan_image_benchmark(std::string status, std::string headline, std::string summary,
                                        std::uint16_t port, std::optional<ImageBenchmarkRuntime> runtime,
                                        std::uint64_t queue_remaining) {
    ImageBenchmarkPlan plan;
    plan.status = std::move(status);
    plan.headline = std::move(headline);
    plan.summary = std::move(summary);
    plan.endpoint.port = port;
    plan.runtime = std::move(runtime);
    // Filled by position: remaining, empty, details_read. A count of 0 gives {0, true, false} and
    // a count of 3 gives {3, false, false}, so empty cannot disagree with the count.
    plan.queue = {queue_remaining, queue_remaining == 0, false};
    plan.protocol = image_benchmark_protocol();
    plan.limits = image_benchmark_limits();
    return plan;
}

// The count of 0 was not read from ComfyUI, so queue.empty says nothing about a real queue in this
// plan. The status and the unset action_available are what hold the render back.
ImageBenchmarkPlan runtime_not_detected_plan(std::uint16_t port) {
    return plan_image_benchmark("runtime_not_detected", "Runtime ComfyUI requis",
                                "Lancez ComfyUI puis utilisez d'abord la détection locale.", port, std::nullopt, 0);
}

ImageBenchmarkPlan decide_image_benchmark_plan(std::uint16_t port, ImageBenchmarkRuntime runtime,
                                               CheckpointList checkpoints, std::uint64_t queue_remaining,
                                               const std::optional<std::string>& requested) {
    // A copy and not a pointer, because checkpoints is moved into the plan further down.
    std::optional<ImageBenchmarkCheckpoint> selected;
    if (requested) {
        // The match is exact, letter case included. Lists from parse_checkpoint_list have no
        // repeats, so at most one item fits.
        for (const auto& item : checkpoints.items) {
            if (item.id == *requested) selected = item;
        }
    }
    ImageBenchmarkPlan plan;
    // The order of the cases sets which obstacle is reported first: no checkpoint at all, then a
    // busy queue, then a vanished choice. With 2 renders waiting and an unknown checkpoint, the
    // answer is "queue_busy".
    if (checkpoints.items.empty()) {
        plan = plan_image_benchmark(
            "no_checkpoint", "Aucun checkpoint compatible détecté",
            "Ajoutez d'abord un checkpoint dans ComfyUI. Korvanta ne téléchargera aucun modèle automatiquement.", port,
            std::move(runtime), queue_remaining);
    } else if (queue_remaining > 0) {
        plan = plan_image_benchmark("queue_busy", "ComfyUI travaille déjà",
                                    "Attendez que la file ComfyUI soit vide afin que le temps mesuré appartienne "
                                    "uniquement au rendu standard.",
                                    port, std::move(runtime), queue_remaining);
    } else if (requested && !selected) {
        plan = plan_image_benchmark("checkpoint_not_available", "Checkpoint à resélectionner",
                                    "Le checkpoint choisi n'est plus publié par le runtime ComfyUI courant.", port,
                                    std::move(runtime), queue_remaining);
    } else {
        // Also reached when no checkpoint was requested. The plan is then ready with an empty
        // selection, and the confirmation step asks for one.
        plan = plan_image_benchmark(
            "ready", "Benchmark image prêt",
            "Choisissez un checkpoint installé puis lancez un rendu standard 512 × 512 mesuré localement.", port,
            std::move(runtime), queue_remaining);
        plan.action_available = true;
    }
    // Set after the branches, because each of them assigns a whole new plan and would wipe earlier
    // values.
    plan.checkpoints = std::move(checkpoints);
    plan.selected_checkpoint = std::move(selected);
    return plan;
}

std::expected<ImageBenchmarkConfirmation, std::string> build_image_benchmark_confirmation(
    const ImageBenchmarkPlan& plan) {
    // The conditions overlap on purpose of the check: a plan must have the expected schema, permit
    // the action, be ready and show an empty queue, otherwise one common refusal is returned.
    if (plan.schema_version != kBenchmarkPlanSchema || !plan.action_available || plan.status != "ready" ||
        !plan.queue.empty)
        return std::unexpected(std::string(kBenchmarkNotAllowed));
    // Kept apart from the refusal above, since a ready plan without a selection only needs the
    // user to pick a checkpoint.
    if (!plan.selected_checkpoint) return std::unexpected(std::string(kSelectCheckpoint));
    // The message spells out size, steps and batch as text, so it has to be changed together with
    // the defaults of ImageBenchmarkProtocol.
    return ImageBenchmarkConfirmation{
        "Lancer le benchmark IA Image",
        "Vovaz Helmora va envoyer un workflow fixe à ComfyUI sur ce PC.\n\nCheckpoint : " +
            plan.selected_checkpoint->label +
            "\nProtocole : 512 × 512 · 20 étapes · seed fixe · batch 1\nSortie : aperçu temporaire ComfyUI\n\n"
            "Korvanta chronomètre le rendu mais ne lit ni l'image ni son chemin. Aucun cloud, aucune clé API et aucun "
            "téléchargement de modèle ne seront utilisés.",
        "Lancer le rendu",
        "Annuler",
    };
}

// The keys are node ids, and the links refer to them, so renumbering a node means changing each
// link to it. Data runs from the loader 4 through the text encoders 6 and 7 and the empty latent 5
// into the sampler 3, then through the decoder 8 to the preview 9.
nlohmann::json build_txt2img_benchmark_workflow(std::string_view checkpoint_id) {
    const ImageBenchmarkProtocol p = image_benchmark_protocol();
    // nlohmann::json keeps its members in byte order of their keys.
    json graph = json::object();
    graph["3"] = {{"class_type", "KSampler"},
                  {"inputs",
                   {{"cfg", p.cfg},
                    {"denoise", 1.0},
                    {"latent_image", link("5", 0)},
                    {"model", link("4", 0)},
                    {"negative", link("7", 0)},
                    {"positive", link("6", 0)},
                    {"sampler_name", p.sampler},
                    {"scheduler", p.scheduler},
                    {"seed", p.seed},
                    {"steps", p.steps}}}};
    // The loader's outputs are used by index: 0 is the model, 1 the CLIP encoder and 2 the VAE.
    graph["4"] = {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", std::string(checkpoint_id)}}}};
    graph["5"] = {{"class_type", "EmptyLatentImage"},
                  {"inputs", {{"batch_size", p.batch_size}, {"height", p.height}, {"width", p.width}}}};
    graph["6"] = {{"class_type", "CLIPTextEncode"},
                  {"inputs", {{"clip", link("4", 1)}, {"text", std::string(kPositivePrompt)}}}};
    graph["7"] = {{"class_type", "CLIPTextEncode"},
                  {"inputs", {{"clip", link("4", 1)}, {"text", std::string(kNegativePrompt)}}}};
    graph["8"] = {{"class_type", "VAEDecode"}, {"inputs", {{"samples", link("3", 0)}, {"vae", link("4", 2)}}}};
    // ComfyUI only runs a graph that ends in an output node; PreviewImage is that node here.
    graph["9"] = {{"class_type", "PreviewImage"}, {"inputs", {{"images", link("8", 0)}}}};
    return graph;
}

// dump throws when a string is not valid UTF-8, so a caller has to be ready for an exception.
std::string workflow_text(const nlohmann::json& workflow) { return workflow.dump(); }

ordered_json to_json(const ImageBenchmarkProtocol& p) {
    return {{"id", p.id},
            {"width", p.width},
            {"height", p.height},
            {"steps", p.steps},
            {"cfg", p.cfg},
            {"sampler", p.sampler},
            {"scheduler", p.scheduler},
            {"seed", p.seed},
            {"batch_size", p.batch_size},
            {"output_node", p.output_node},
            {"prompt_kind", p.prompt_kind},
            {"performance_scope", p.performance_scope},
            {"quality_scored", p.quality_scored}};
}
// runtime and selected_checkpoint are written as null when empty, so their keys are present in
// every plan.
ordered_json to_json(const ImageBenchmarkPlan& plan) {
    return {
        {"schema_version", plan.schema_version},
        {"status", plan.status},
        {"headline", plan.headline},
        {"summary", plan.summary},
        {"action_available", plan.action_available},
        {"endpoint", to_json(plan.endpoint)},
        {"runtime", plan.runtime ? to_json(*plan.runtime) : ordered_json(nullptr)},
        {"queue", to_json(plan.queue)},
        {"checkpoints", to_json(plan.checkpoints)},
        {"selected_checkpoint", plan.selected_checkpoint ? to_json(*plan.selected_checkpoint) : ordered_json(nullptr)},
        {"protocol", to_json(plan.protocol)},
        {"boundaries", to_json(plan.boundaries)},
        {"limits", plan.limits}};
}

// The tests run from transport to content, and the body is parsed only after a success status and
// a complete read.
std::expected<nlohmann::json, std::string> get_comfyui_json(const ComfyuiClientSettings& client, std::uint16_t port,
                                                            const std::string& path, std::uint64_t max_bytes) {
    const ComfyuiExchange answer = comfyui_exchange({.method = "GET",
                                                     .port = port,
                                                     .path = path,
                                                     .connect_timeout = client.connect_timeout,
                                                     .total_timeout = client.total_timeout,
                                                     .max_body_bytes = max_bytes});
    // Tested before the status, so an oversized answer is reported as such whatever its status
    // was.
    if (answer.too_large) return std::unexpected(std::string("Réponse ComfyUI refusée : taille excessive."));
    // No status means that no HTTP answer arrived; a timeout gets its own text because the runtime
    // may merely be slow.
    if (!answer.status) {
        const bool timed_out = answer.failure && answer.failure->kind == core::HttpErrorKind::timeout;
        return std::unexpected(std::string(timed_out ? "Le runtime ComfyUI n'a pas répondu à temps."
                                                     : "Le runtime ComfyUI local ne répond pas."));
    }
    if (answer.redirect_status()) return std::unexpected(std::string("Redirection ComfyUI refusée."));
    if (!answer.success_status()) return std::unexpected(std::string("ComfyUI a refusé une lecture locale bornée."));
    // A success status can still come with a body that broke off, which must not reach the parser.
    if (answer.failure) return std::unexpected(std::string(kComfyuiReadInterrupted));
    auto parsed = core::parse_json_value(answer.body);
    if (!parsed) return std::unexpected(std::string("Réponse JSON ComfyUI invalide."));
    return std::move(*parsed);
}

std::expected<ImageBenchmarkPlan, std::string> prepare_image_benchmark(const ImageBenchmarkRequest& request,
                                                                       const BenchmarkSettings& settings) {
    // A missing port means the default one, while an explicit 0 is refused.
    const std::uint16_t port = request.port.value_or(kComfyuiDefaultPort);
    if (port == 0) return std::unexpected(std::string(kComfyuiPortRefused));
    auto probe = KVH_TRY(probe_comfyui_system_stats({port}, settings.probe));
    std::optional<ImageBenchmarkRuntime> runtime = runtime_from_probe(probe);
    // A missing runtime is a normal answer with advice for the user, and neither the checkpoints
    // nor the queue are asked for.
    if (!runtime) return runtime_not_detected_plan(port);
    if (!comfyui_client_available()) return std::unexpected(std::string(kComfyuiClientUnavailable));

    auto listing = KVH_TRY(get_comfyui_json(settings.client, port, "/models/checkpoints", kCheckpointListMaxBytes));
    CheckpointList checkpoints = parse_checkpoint_list(listing);

    auto prompt = KVH_TRY(get_comfyui_json(settings.client, port, "/prompt", kPromptAnswerMaxBytes));
    const json* counter = nullptr;  // at "/exec_info/queue_remaining"
    // Each level is tested before it is indexed: on a mutable json object operator[] would insert
    // a missing key, and on a text or number it would throw. The pointer refers into prompt, which
    // therefore has to stay alive and unchanged while it is used.
    if (prompt.is_object() && prompt.contains("exec_info") && prompt["exec_info"].is_object() &&
        prompt["exec_info"].contains("queue_remaining"))
        counter = &prompt["exec_info"]["queue_remaining"];
    std::uint64_t remaining = 0;
    // A count may be held as an unsigned or a signed integer, and both are accepted when not
    // negative. A value of -1, 2.0 or "3" ends in the refusal, as does a missing counter.
    if (counter != nullptr && counter->is_number_unsigned()) {
        remaining = counter->get<std::uint64_t>();
    } else if (counter != nullptr && counter->is_number_integer() && counter->get<std::int64_t>() >= 0) {
        remaining = static_cast<std::uint64_t>(counter->get<std::int64_t>());
    } else {
        return std::unexpected(std::string(kQueueCounterRefused));
    }
    // 10000 still passes and 10001 is refused.
    if (remaining > kMaxQueueRemaining) return std::unexpected(std::string(kQueueCounterRefused));

    // The request goes through the same normalisation as the listed ids, so that "SD\a.ckpt"
    // matches the listed "SD/a.ckpt". An absent or blank checkpoint becomes no request.
    auto requested = KVH_TRY(normalize_checkpoint_id(request.checkpoint.value_or("")));
    return decide_image_benchmark_plan(port, std::move(*runtime), std::move(checkpoints), remaining, requested);
}

std::expected<ImageBenchmarkPlan, std::string> prepare_comfyui_image_benchmark(const ImageBenchmarkRequest& request,
                                                                               const BenchmarkSettings& settings) {
    return prepare_image_benchmark(request, settings);
}

}  // namespace korvanta::image
