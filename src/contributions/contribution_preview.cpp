/*
 * Turns a prepare request into a sealed contribution, or into the French reason why it can't be
 * one. The request is first filtered by contract, scan source, runtime, model name, metrics,
 * prompt and date. What passes is copied member by member into an observation, whose digest,
 * together with the pseudonym, gives the contribution its id. The document built around it is
 * sealed and then put through the same check as any other contribution. The clock value and the
 * pseudonym come in as arguments, so the caller decides both.
 */
#include "contributions/contribution_preview.hpp"

#include <cmath>

#include "contributions/contribution_document.hpp"
#include "core/build_info.hpp"
#include "core/canonical_json.hpp"
#include "core/text.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/model_names.hpp"
#include "core/try.hpp"

namespace korvanta::contributions {

using nlohmann::json;

// Several spellings share one kind: " Ollama " and "linux" both give "native", "ollama-wsl" gives
// "wsl". Anything else, empty text included, gives no value, and the builder refuses the request.
// The kind also chooses which Ollama version is read from the scan.
std::optional<std::string> contribution_runtime_kind(std::string_view runtime) {
    const std::string text = core::ascii_lower(core::trim_unicode_white_space(runtime));
    if (text == "native" || text == "ollama" || text == "windows" || text == "linux") return "native";
    if (text == "wsl" || text == "ollama-wsl") return "wsl";
    return std::nullopt;
}

// Hashes the result of the same benchmark_chat_prompt call that the builder compares the
// benchmark's prompt with, so the published digest describes the prompt that was accepted. Change
// both calls together.
std::string standard_prompt_sha256() {
    return core::canonical_json_digest(json(model_runtime::benchmark_chat_prompt(kStandardQuestion, false)));
}

// The creation time is not part of the seed: preparing the same observation again under the same
// pseudonym gives the same id, while a new pseudonym gives another. 24 digest characters after
// "pv-" make the 27 that the document check expects.
std::string contribution_id_for(std::string_view observation_sha256, std::string_view pseudonym) {
    const json seed{{"observation_sha256", observation_sha256}, {"pseudonym", pseudonym}};
    return "pv-" + core::canonical_json_digest(seed).substr(0, 24);
}

namespace {

// One failed condition refuses the whole benchmark. Bounds are inclusive: an evaluation of 200 ms
// passes, one of 199 ms does not. A prompt rate or GPU offload of 0 is accepted, but a generation
// rate below 0.1 is not.
bool exact_metrics(const model_runtime::BenchmarkResult& b) {
    // JSON has no NaN or infinity, and the library would write either as null, so such values must
    // stop here.
    const auto within = [](double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; };
    return b.success && !b.timed_out && b.measurement_source == "ollama_api" && b.eval_count >= 1 &&
           b.eval_duration_ms >= kMinEvalDurationMs && within(b.estimated_tokens_per_second, 0.1, 10000.0) &&
           within(b.prompt_tokens_per_second, 0.0, 100000.0) && within(b.runtime_gpu_offload_percent, 0.0, 100.0);
}

// An unknown amount becomes null, which keeps it apart from a measured 0.
json optional_u32(const std::optional<std::uint32_t>& value) { return value ? json(*value) : json(nullptr); }

// Copies named members one at a time, so a new field in the scan or the benchmark stays out of the
// document until it is added here. The result is hashed as a whole: adding, renaming or
// reformatting a member changes the observation digest and with it the contribution id.
json observation_of(const PrepareContributionRequest& request, const std::string& kind, const std::string& model,
                    std::uint64_t measured) {
    const inspection::MachineScan& s = request.scan;
    const model_runtime::BenchmarkResult& b = request.benchmark;
    const core::AppBuildInfo build = core::app_build_info();
    // The view points into the request's own string, which outlives this call.
    const auto opt = [](const std::optional<std::string>& t) {
        return t ? std::optional<std::string_view>(*t) : std::nullopt;
    };
    json hardware{{"cpu_name", normalize_public_text(opt(s.cpu_name), "unknown", 160)},
                  {"cpu_cores", optional_u32(s.cpu_cores)},
                  {"ram_gb", optional_u32(s.ram_gb)},
                  {"vram_gb", optional_u32(s.vram_gb)},
                  {"gpu_name", normalize_public_text(opt(s.gpu_name), "unknown", 160)},
                  {"gpu_vendor", normalize_public_text(opt(s.gpu_vendor), "unknown", 80)},
                  {"unified_memory", s.unified_memory},
                  {"os_family", classify_os_family(opt(s.os_name))}};
    json runtime{{"kind", kind},
                 {"ollama_version", scan_ollama_version(s.runtimes.get(), kind)},
                 {"execution_mode", normalize_public_text(b.execution_mode, "auto", 24)},
                 {"processor", normalize_public_text(b.runtime_processor, "unknown", 40)},
                 {"evidence_source", normalize_public_text(b.runtime_evidence_source, "not_measured", 80)}};
    // The prompt is represented by its digest alone. The document check insists on a false
    // prompt_included and a hexadecimal digest here.
    json protocol{{"id", kProtocolId},
                  {"measurement_source", "ollama_api"},
                  {"prompt_included", false},
                  {"standard_prompt_sha256", standard_prompt_sha256()}};
    json metrics{{"generation_tokens_per_second", b.estimated_tokens_per_second},
                 {"prompt_tokens_per_second", b.prompt_tokens_per_second},
                 {"total_duration_ms", b.total_duration_ms},
                 {"load_duration_ms", b.load_duration_ms},
                 {"prompt_eval_count", b.prompt_eval_count},
                 {"prompt_eval_duration_ms", b.prompt_eval_duration_ms},
                 {"eval_count", b.eval_count},
                 {"eval_duration_ms", b.eval_duration_ms},
                 {"model_size_bytes", b.runtime_model_size_bytes},
                 {"vram_bytes", b.runtime_vram_bytes},
                 {"gpu_offload_percent", b.runtime_gpu_offload_percent}};
    json release{{"app_version", build.app_version}, {"channel", build.channel},
                 {"build_id", build.build_id},       {"source_commit", build.source_commit},
                 {"target_os", build.target_os},     {"target_arch", build.target_arch}};
    return json{{"measured_at_ms", measured}, {"hardware", std::move(hardware)},
                {"runtime", std::move(runtime)},  {"model", json{{"ollama_ref", model}}},
                {"protocol", std::move(protocol)}, {"metrics", std::move(metrics)},
                {"release", std::move(release)}};
}

// Built from the list that check_contribution_privacy walks, so the two can't drift apart.
json privacy_block() {
    json privacy = json::object();
    for (std::string_view flag : kPrivacyFlags) privacy[std::string(flag)] = false;
    return privacy;
}

}  // namespace

std::expected<ContributionPreview, std::string> build_contribution_preview(const PrepareContributionRequest& request,
                                                                           std::string_view pseudonym,
                                                                           std::uint64_t pseudonym_expires_at_ms,
                                                                           core::u128 now) {
    if (request.schema != kPrepareSchema)
        return std::unexpected(std::string("Contrat de preparation Parlavel invalide."));
    if (request.scan.source != inspection::kMachineScanSource)
        return std::unexpected(std::string("Un scan natif reel est requis pour Parlavel."));
    const auto kind = contribution_runtime_kind(request.runtime);
    if (!kind) return std::unexpected(std::string("Runtime Parlavel non autorise."));
    // The name stored in the document is the one the validator returns, not the request's raw
    // text.
    auto model = KVH_TRY(model_runtime::validate_ollama_model_name(request.benchmark.model));
    if (!exact_metrics(request.benchmark))
        return std::unexpected(
            std::string("Seul un benchmark Ollama API reussi avec metriques exactes est exportable."));
    // The whole prompt has to be identical, since figures measured on different prompts can't be
    // compared.
    if (request.benchmark.prompt != model_runtime::benchmark_chat_prompt(kStandardQuestion, false))
        return std::unexpected(std::string(
            "Le benchmark utilise un prompt personnalise et ne peut pas rejoindre une cohorte comparable."));
    const core::u128 measured = request.benchmark.created_at_ms;
    // A measurement may lie up to 5 minutes ahead of the clock and up to 30 days behind it, both
    // limits included. The subtraction is unsigned, hence the measured <= now guard: for a
    // measurement 1 second ahead, now - measured would wrap to a huge age and refuse it.
    if (measured > now + kFutureToleranceMs || (measured <= now && now - measured > kMaximumAgeMs))
        return std::unexpected(std::string("Date du benchmark incompatible avec Parlavel."));

    json observation = observation_of(request, *kind, model, static_cast<std::uint64_t>(measured));
    // The digest must be taken before the observation is moved into the document below. It is then
    // used for the id, for the proof block and for the returned preview.
    std::string observation_sha256 = core::canonical_json_digest(observation);
    json limits = json::array();
    for (std::string_view limit : kContributionLimits) limits.push_back(limit);
    json document{{"schema", kContributionSchema},
                  {"contract_version", kContractVersion},
                  {"contribution_id", contribution_id_for(observation_sha256, pseudonym)},
                  {"created_at_ms", core::to_json_u64(now)},
                  {"contributor", json{{"pseudonym", pseudonym},
                                       {"pseudonym_expires_at_ms", pseudonym_expires_at_ms},
                                       {"rotating", true},
                                       {"account_linked", false}}},
                  {"observation", std::move(observation)},
                  {"proof", json{{"observation_sha256", observation_sha256},
                                 {"source", "local_measurement"},
                                 {"field_test_proof", false},
                                 {"community_verified", false},
                                 {"leaderboard_eligible", false}}},
                  {"privacy", privacy_block()},
                  {"limits", std::move(limits)}};
    // The seal has to come after the last member is set, and the check after the seal, because it
    // starts by verifying the digest. The check also covers the caller's pseudonym, which must be
    // "anon-" and 24 more characters, 29 in all.
    KVH_TRY(seal_contribution_integrity(document));
    KVH_TRY(check_contribution_document(document));
    return ContributionPreview{std::move(document), std::move(observation_sha256)};
}

}  // namespace korvanta::contributions
