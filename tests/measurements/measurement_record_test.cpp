/*
 * Follows a benchmark session until it becomes a measurement record: JSON is read into a request,
 * model identities and versions are fetched from a fake Ollama, and the result is a JSON document,
 * a readable Markdown text and a SHA-256 of the canonical content. The helpers build one scan, one
 * session and one set of endpoints, and a fixed clock keeps the output identical between runs, so
 * it can be compared with golden files byte for byte. An independent Python script, run as a child
 * process, then recomputes the digest, so these tests need python3. A test that needs a server
 * starts its own.
 */
#include "measurements/measurement_record.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/build_info.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "doubles/fake_ollama.hpp"
#include "inspection/machine_records.hpp"
#include "support/test_support.hpp"

namespace korvanta::measurements {
namespace {

using nlohmann::json;
using testing::FakeOllama;

const std::string kRecordFixtures = std::string(KVH_SOURCE_DIR) + "/tests/fixtures/measurements/";
const std::string kRecordVerifier = std::string(KVH_SOURCE_DIR) + "/scripts/verifier_releve.py";
const std::string kQwenDigest = "2bada8a7de11cc1b2c3d4e5f60718293a4b5c6d7e8f9012345678909abcdef01";
// Upper case and without the "sha256:" prefix that record_fixture_tags puts before the qwen
// digest, so the two listed models cover both spellings of a digest.
const std::string kLlamaDigest = "365C0BD3C000A25D28DDBF732FE1C6ADD414DE7275464C4E4D1C3B5FCB5D8AD1";
// Midnight UTC on 16 December 2025, plus 123 ms: 1765843200 s is exactly 20438 days of 86400 s.
// The file name made from it therefore ends in 20251216-000000, and the milliseconds do not show.
constexpr std::uint64_t kRecordNow = 1765843200123;

// Passed to build_measurement_record in place of the real time; with a moving clock neither the
// file name nor the golden comparison could hold.
core::u128 record_clock() { return kRecordNow; }

// Binary mode keeps the bytes as stored, with no line-ending translation on Windows, because the
// result is compared with json_text exactly. A file that cannot be opened gives an empty string,
// so the caller's comparison fails instead of an exception being thrown.
std::string read_record_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

model_runtime::Endpoints record_endpoints(const std::string& url) {
    model_runtime::Endpoints endpoints;
    endpoints.api_base_url = url;
    endpoints.wsl_api_base_url = url;
    endpoints.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    // A path that cannot be started, so no container is found and the native location keeps its
    // platform label. DockerLabelAndScanVersion replaces it to get the other label.
    endpoints.docker_program = "/nonexistent/docker";
    // Generous: a slow stand-in must not turn a reply into the scan's fallback.
    endpoints.api_timeout = std::chrono::seconds(30);
    endpoints.wsl_curl_max_time_seconds = 30;
    // Longer than the 30 s given to curl just above, so curl's own limit ends a slow request
    // before the surrounding process is cut off.
    endpoints.wsl_time_limit = std::chrono::seconds(40);
    return endpoints;
}

// An address where nothing listens.
std::string record_dead_url() {
    // The server lives only inside the lambda: its address is copied out, then the destructor
    // runs. The static keeps that one address for later calls, so no further server is started to
    // obtain it.
    static const std::string url = [] {
        FakeOllama server;
        return server.base_url();
    }();
    return url;
}

// Three entries with different gaps: qwen has a prefixed digest and a quantization, llama a bare
// digest and no details, mistral no digest at all. A session that uses mistral is therefore
// refused, even though the model is listed.
json record_fixture_tags() {
    return json::array({
        {{"name", "qwen3:8b"},
         {"model", "qwen3:8b"},
         {"digest", "sha256:" + kQwenDigest},
         {"size", 5225388164},
         {"details", {{"quantization_level", "Q4_K_M"}}}},
        {{"name", "llama3:latest"}, {"digest", kLlamaDigest}, {"size", 4661224676}},
        {{"name", "mistral:latest"}, {"size", 4113301824}},
    });
}

inspection::MachineScan record_fixture_scan() {
    inspection::MachineScan scan;
    scan.name = "Poste de test";
    scan.machine_key = "cle";
    scan.source = "test";
    scan.os_name = "Debian GNU/Linux";
    scan.os_version = "12";
    scan.cpu_name = "AMD Ryzen 9 7950X";
    scan.cpu_cores = 32;
    scan.ram_gb = 64;
    scan.gpu_name = "NVIDIA GeForce RTX 4090";
    scan.vram_gb = 24;
    // These versions matter only when /api/version does not answer. The WSL one says 0.5.6 while
    // the record built from a live server says 0.5.7, which shows that the live answer wins over
    // the scan.
    scan.runtimes = inspection::JsonValue(
        json{{"ollama", {{"source", "ollama-api"}, {"version", "Ollama 0.5.7 (API 11434)"}}},
             {"ollama_wsl", {{"source", "ollama-api-wsl"}, {"version", "Ollama 0.5.6 (API 11434)"}}}});
    scan.installed_models = {{"mistral", "latest", 3.8, "ollama", "Q4_0"}};
    scan.raw_scan = inspection::JsonValue(json{
        {"gpu_probe",
         {{"devices",
           json::array({{{"name", "NVIDIA GeForce RTX 4090"}, {"vram_mib", 24564}, {"driver_version", "550.54"}}})},
          {"driver_version", "550.54"},
          {"cuda_version", "12.4"},
          {"rocm_version", nullptr}}}});
    return scan;
}

// The page's session, newest first: one benchmark inside WSL, two native.
MeasurementExportRequest record_fixture_request() {
    // Mixes the two accepted forms: two benchmarks as objects, one with a member the reader does
    // not know, and one as a positional array whose runtime is null. That last one is a failed run
    // with no measured values, yet it still counts as a measurement. "Llama3" has neither the case
    // nor the tag of "llama3:latest", so matching it needs the name normalized first.
    auto request = read_measurement_export_request(json::parse(R"({
      "session_id": "seance-1765843000000",
      "session_started_at_ms": 1765843000000,
      "benchmarks": [
        {"model": "Llama3", "prompt": "Explique la VRAM.\n", "runtime": "ollama-wsl", "created_at_ms": 1765843100000,
         "elapsed_ms": 4100, "measured_runs": [52.4, 51.9, 53.0], "estimated_tokens_per_second": 52.4,
         "warmup_ms": 1800, "prompt_tokens_per_second": 410.25, "gpu_share_percent": 100, "success": true,
         "error": null, "execution_mode": "auto", "protocol": "page", "unknown": {"x": 1}},
        {"model": "qwen3:8b", "prompt": "Bonjour", "runtime": "ollama", "created_at_ms": 1765843050000,
         "elapsed_ms": 6200, "measured_runs": [40, 41], "warmup_ms": 2500, "gpu_share_percent": 87.46,
         "long_context": {"context_tokens": 8192, "prompt_eval_count": 8000, "prompt_eval_cached_count": 100,
                          "prefill_tokens_per_second": 1250.5, "generate_tokens_per_second": 35.0,
                          "eval_count": 64, "elapsed_ms": 9100, "success": true, "error": null},
         "success": true},
        ["qwen3:8b", "Bonjour", null, 1765843020000, 100, [], null, null, null, null, null, false, "délai dépassé"]
      ]})"));
    EXPECT_TRUE(request) << request.error();
    return *request;
}

TEST(MeasurementExportRequestReader, FormsAndRefusals) {
    // An empty array is a valid benchmark: members missing at the end keep their defaults, so the
    // result equals a default-constructed one.
    const auto bench = read_measurement_benchmark(json::array());
    ASSERT_TRUE(bench);
    EXPECT_EQ(*bench, MeasurementBenchmark{});
    // Positions carry the meaning here: index 5 is measured_runs, index 10 the long context
    // (itself positional) and index 13 the execution mode. The integer 2 among the runs is
    // accepted and becomes 2.0.
    const auto full = read_measurement_benchmark(json::parse(
        R"(["m", null, "wsl", 1, 2, [1.5, 2], 3.5, 4, null, 50, [8, 1, 0, 1.0, 2.0, 3, 4, true, null], true, "e", "gpu"])"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->measured_runs, (std::vector<double>{1.5, 2.0}));
    ASSERT_TRUE(full->long_context);
    EXPECT_EQ(full->long_context->context_tokens, 8u);
    EXPECT_EQ(full->execution_mode, "gpu");
    // Two elements are enough for a request; the absent third one leaves the benchmark list empty.
    const auto request = read_measurement_export_request(json::parse(R"(["s", 5])"));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->session_started_at_ms, 5u);
    EXPECT_TRUE(request->benchmarks.empty());

    struct Case {
        json value;
        std::string error;
    };
    // The texts are compared whole, so wording is part of the contract. In the 15-element case
    // index 5 holds a number where measured_runs needs a sequence, yet the length is what gets
    // reported: it is checked before the member types. 1e20 lies above the u64 maximum of about
    // 1.8e19 and is refused as a floating point value, not clamped.
    const std::vector<Case> benchmark_cases = {
        {json::array({"m", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
         "invalid length 15, expected fewer elements in array"},
        {json{{"model", nullptr}}, "invalid type: null, expected a string"},
        {json{{"created_at_ms", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
        {json{{"warmup_ms", -1}}, "invalid value: integer `-1`, expected u64"},
        {json{{"created_at_ms", 1e20}}, "invalid type: floating point `1e+20`, expected u64"},
        {json{{"measured_runs", nullptr}}, "invalid type: null, expected a sequence"},
        {json{{"measured_runs", json::array({1, "2"})}}, "invalid type: string \"2\", expected f64"},
        {json(true), "invalid type: boolean `true`, expected struct MeasurementBenchmark"},
    };
    for (const Case& c : benchmark_cases) {
        const auto read = read_measurement_benchmark(c.value);
        ASSERT_FALSE(read) << c.value.dump();
        EXPECT_EQ(read.error(), c.error) << c.value.dump();
    }
    // Only the refusal matters for these, not its text. The last value shows that a bad benchmark
    // inside the list refuses the whole request instead of being dropped.
    for (const json& value : {json{{"benchmarks", nullptr}}, json::array({nullptr, nullptr, nullptr, nullptr}),
                              json{{"session_started_at_ms", -2}}, json{{"benchmarks", json::array({7})}}}) {
        EXPECT_FALSE(read_measurement_export_request(value)) << value.dump();
    }
}

TEST(MeasurementRecordDocument, EnvelopeFingerprintAndFileBase) {
    // Given with "b" first, so the expected text proves that keys are sorted, and with 2.0, so it
    // proves that a float keeps its decimal part. Either difference would change the digest.
    const json content = {{"b", 1}, {"a", 2.0}};
    const std::string digest = record_fingerprint(measurement_canonical_text(content));
    EXPECT_EQ(digest, core::sha256_hex(R"({"a":2.0,"b":1})"));
    const json document = build_measurement_document(content, digest);
    // The whole envelope is written out because the digest covers only "contenu": a change to the
    // warning or the other envelope members would not show in the fingerprint. Accented letters
    // stay as UTF-8 and are not escaped.
    EXPECT_EQ(measurement_canonical_text(document),
              R"({"avertissement":"Empreinte SHA-256 du contenu canonique, sans signature : elle permet de repérer )"
              R"(une modification accidentelle ou une mauvaise recopie, pas de prouver l'origine du fichier.",)"
              R"("contenu":{"a":2.0,"b":1},"integrite":{"algorithme":"sha256","canonicalisation":"JSON compact )"
              R"(UTF-8, clés triées, sans espace","empreinte_sha256":")" +
                  digest +
                  R"(","portee":"objet contenu"},"releve":"korvanta.local-helmora.releve-mesure",)"
                  R"("version_releve":1})");
    EXPECT_NE(record_fingerprint(measurement_canonical_text(json{{"b", 1}, {"a", 2}})), digest);  // 2 is not 2.0
    EXPECT_EQ(measurement_file_base(0), "releve-mesure-19700101-000000");
    EXPECT_EQ(measurement_file_base(kRecordNow), "releve-mesure-20251216-000000");
    // The last millisecond of 29 February 2000, a leap day in a century year. Milliseconds are cut
    // off, not rounded: rounding up would give 20000301-000000.
    EXPECT_EQ(measurement_file_base(951868799999), "releve-mesure-20000229-235959");
}

TEST(MeasurementRecordExport, EmptySessionAsksNothing) {
    FakeOllama server;
    const auto out =
        build_measurement_record(record_fixture_scan(), {}, record_endpoints(server.base_url()), record_clock);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Aucune mesure dans la séance en cours : lance au moins un benchmark.");
    // The refusal comes before any network call, so an empty session costs no wait on Ollama.
    EXPECT_TRUE(server.requests().empty());
}

// Runs the verifier script on a file: its exit code and output.
std::pair<int, std::string> verify_record_file(const std::filesystem::path& path) {
    platform::ProcessCommand command;
    command.program = "python3";
    command.args = {kRecordVerifier, path.string()};
    auto run = core::run_child_process(command, std::chrono::seconds(30), "python3");
    // -1 means the script could not be run. It stays apart from the script's own codes met in
    // these tests: 0 for a digest that matches, 1 for one that does not, 2 for a file it cannot
    // read as a record.
    if (!run) return {-1, run.error().message};
    // Both streams are joined, so callers can look for a sentence without knowing which stream the
    // script wrote it to.
    return {run->exit_code, run->stdout_bytes + run->stderr_bytes};
}

// The fixed session against a fake Ollama: the runtimes in first-use order
// (WSL then native, the native one named after the build's platform),
// identities from /api/tags, versions from /api/version; the saved text is
// the golden record of the build's platform (record-fixed-<target_os>.json)
// and verifies with the independent script, and a changed content does not.
// The golden records of both platforms verify.
TEST(MeasurementRecordExport, FixedSessionFromTheFakeOllama) {
    FakeOllama server;
    server.set_models(record_fixture_tags());
    const auto out = build_measurement_record(record_fixture_scan(), record_fixture_request(),
                                              record_endpoints(server.base_url()), record_clock);
    ASSERT_TRUE(out) << out.error();
    // Tags then version, once for each runtime: WSL first, then native. The two native benchmarks
    // share one pair of requests, and the one with a null runtime adds no third location.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"GET /api/tags", "GET /api/version", "GET /api/tags", "GET /api/version"}));
    EXPECT_EQ(out->filename_base, "releve-mesure-20251216-000000");
    EXPECT_EQ(out->modeles, 2u);
    EXPECT_EQ(out->mesures, 3u);
    EXPECT_EQ(out->sha256, record_fingerprint(measurement_canonical_text(out->document.at("contenu"))));
    const core::AppBuildInfo build = core::app_build_info();
    const std::string golden = kRecordFixtures + "record-fixed-" + build.target_os + ".json";
#if defined(__linux__)
    // Pinned in the source, so a content change is caught even when the golden file is regenerated
    // along with it. It holds for Linux alone, since the content names the platform.
    EXPECT_EQ(out->sha256, "f962c0201c694fcc5645581f6697bbece291bf9719b8f8b2e46bacecb64092fe");
#endif
    EXPECT_EQ(out->document.at("integrite").at("empreinte_sha256"), out->sha256);
    const json& content = out->document.at("contenu");
    const json locations = json::array({{{"emplacement", "WSL (Windows)"}, {"runtime", "wsl"}, {"version", "0.5.7"}},
                                        {{"emplacement", native_location_label(build.target_os)},
                                         {"runtime", "native"},
                                         {"version", "0.5.7"}}});
    EXPECT_EQ(content.at("moteur").at("emplacements"), locations);
    EXPECT_EQ(content.at("app").at("plateforme"), build.target_os);
    EXPECT_EQ(content.at("app").at("architecture"), build.target_arch);
    // The digest is recorded as Ollama gave it, upper case included. Lowering it would change the
    // content and with it the fingerprint.
    EXPECT_EQ(content.at("modeles")[0].at("empreinte_digest"), kLlamaDigest);
    EXPECT_EQ(content.at("modeles")[1].at("quantification"), "Q4_K_M");
    EXPECT_EQ(out->json_text, read_record_text(golden));
    EXPECT_NE(out->markdown.find("\n- SHA-256 du contenu canonique : `" + out->sha256 + "`\n"), std::string::npos);
    EXPECT_EQ(out->markdown.find("\r"), std::string::npos);

    auto reread = core::parse_json_strict(out->json_text);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(*reread, out->document);
    const json answer = to_json(*out);
    // Keys come out sorted, so comparing the full list also fails when a member is added to or
    // removed from the answer.
    std::vector<std::string> keys;
    for (const auto& item : answer.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"filename_base", "json", "json_text", "markdown", "mesures", "modeles",
                                              "sha256"}));

    test::TempDir dir;
    const auto saved = dir.file("releve.json");
    // The stream is a temporary destroyed at the end of this statement, which flushes and closes
    // the file before the script opens it.
    std::ofstream(saved, std::ios::binary) << out->json_text;
    const auto [code, output] = verify_record_file(saved);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find(out->sha256), std::string::npos) << output;

    // A changed envelope still verifies; a changed content does not.
    std::string text = out->json_text;
    const std::string warning = "sans signature";
    // These words belong to the envelope's warning, outside "contenu", so the digest is unaffected
    // and the script still returns 0.
    text.replace(text.find(warning), warning.size(), "SANS SIGNATURE");
    std::ofstream(saved, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(verify_record_file(saved).first, 0);
    const std::string run = "52.4";
    // One digit of a measured figure changes from 52.4 to 52.5. The file is still valid JSON, so
    // the script gets as far as comparing digests and returns 1 rather than 2.
    text.replace(text.find(run), run.size(), "52.5");
    std::ofstream(saved, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(verify_record_file(saved).first, 1);
    // The golden files themselves, a Linux and a Windows record, checked by
    // the script alone.
    for (const char* os : {"linux", "windows"}) {
        const auto [fixed, said] = verify_record_file(kRecordFixtures + "record-fixed-" + os + ".json");
        EXPECT_EQ(fixed, 0) << os << ": " << said;
    }
}

// The record's .md beside its .json verifies through it (the .md gives the
// same digest); alone, it is refused with a French sentence that names its
// .json; with another digest than its .json's, it does not verify.
TEST(MeasurementRecordExport, TheVerifierReadsTheMarkdownThroughItsJson) {
    FakeOllama server;
    server.set_models(record_fixture_tags());
    const auto out = build_measurement_record(record_fixture_scan(), record_fixture_request(),
                                              record_endpoints(server.base_url()), record_clock);
    ASSERT_TRUE(out) << out.error();
    test::TempDir dir;
    const auto markdown = dir.path() / (out->filename_base + ".md");
    std::ofstream(markdown, std::ios::binary) << out->markdown;

    const auto [alone, alone_said] = verify_record_file(markdown);
    EXPECT_EQ(alone, 2) << alone_said;
    EXPECT_EQ(alone_said,
              "Relevé illisible : ce fichier est la version lisible (.md) d'un relevé ; l'empreinte se vérifie sur "
              "le fichier .json du même relevé (" + out->filename_base + ".json), absent à côté de lui.\n");

    std::ofstream(dir.path() / (out->filename_base + ".json"), std::ios::binary) << out->json_text;
    const auto [beside, beside_said] = verify_record_file(markdown);
    EXPECT_EQ(beside, 0) << beside_said;
    EXPECT_NE(beside_said.find("Empreinte vérifiée : " + out->sha256), std::string::npos) << beside_said;

    std::string changed = out->markdown;
    const std::size_t at = changed.find(out->sha256);
    ASSERT_NE(at, std::string::npos);
    // The replacement must differ from what it replaces, so a digest that already starts with
    // "0000" gets "1111". The length stays the same, and the text still looks like a digest.
    changed.replace(at, 4, out->sha256.substr(0, 4) == "0000" ? "1111" : "0000");
    std::ofstream(markdown, std::ios::binary | std::ios::trunc) << changed;
    // The .json beside it is untouched; only the digest quoted in the Markdown disagrees, and that
    // is enough for exit code 1.
    EXPECT_EQ(verify_record_file(markdown).first, 1);

    // Any other text is no record: a French sentence, not Python's.
    const auto other = dir.file("notes.txt");
    std::ofstream(other, std::ios::binary) << "pas un relevé\n";
    const auto [refused, refused_said] = verify_record_file(other);
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(refused_said.starts_with("Relevé illisible : ce fichier n'est pas un relevé JSON ; donne le fichier "
                                         ".json du relevé"))
        << refused_said;
}

TEST(MeasurementRecordExport, ModelsWithoutDigestAreRefused) {
    const std::string tail = ". Garde Ollama démarré, puis relance le relevé.";
    FakeOllama server;
    server.set_models(record_fixture_tags());
    MeasurementExportRequest request = record_fixture_request();
    MeasurementBenchmark mistral;
    mistral.model = "Mistral";
    MeasurementBenchmark blank;
    blank.model = "  ";
    request.benchmarks.push_back(mistral);
    request.benchmarks.push_back(blank);
    auto out =
        build_measurement_record(record_fixture_scan(), request, record_endpoints(server.base_url()), record_clock);
    ASSERT_FALSE(out);
    // One missing digest refuses the whole record, even though llama and qwen were found. A blank
    // name normalizes to ":latest", and although it was added last it is listed first, because ':'
    // sorts before 'm' in byte order. The scan does list mistral as installed, but that does not
    // stand in for a digest.
    EXPECT_EQ(out.error(), "Empreinte du modèle introuvable dans /api/tags : :latest, mistral:latest" + tail);

    // Ollama stopped: every model, once, in byte order.
    out = build_measurement_record(record_fixture_scan(), record_fixture_request(), record_endpoints(record_dead_url()),
                                   record_clock);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Empreinte du modèle introuvable dans /api/tags : llama3:latest, qwen3:8b" + tail);

    // A list that is not JSON counts as no list.
    server.reply("GET", "/api/tags", {200, "{\"models\": [ <html>"});
    out = build_measurement_record(record_fixture_scan(), record_fixture_request(), record_endpoints(server.base_url()),
                                   record_clock);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Empreinte du modèle introuvable dans /api/tags : llama3:latest, qwen3:8b" + tail);
}

// The native entry is labelled Docker when an Ollama container publishes
// port 11434 (the stand-in docker lists one); a version that does not
// answer comes from the machine record.
TEST(MeasurementRecordExport, DockerLabelAndScanVersion) {
    FakeOllama server;
    server.set_models(record_fixture_tags());
    // Only the version route fails; the tags still answer, so the digests are found and the record
    // is built.
    server.reply("GET", "/api/version", {500, "{}"});
    auto endpoints = record_endpoints(server.base_url());
    endpoints.docker_program = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin/docker";
    MeasurementExportRequest request = record_fixture_request();
    // The newest benchmark is the WSL one and comes first. The two left both use qwen3:8b, hence
    // one model and two measurements below.
    request.benchmarks.erase(request.benchmarks.begin());  // native only
    const auto out = build_measurement_record(record_fixture_scan(), request, endpoints, record_clock);
    ASSERT_TRUE(out) << out.error();
    // The version is the scan's whole text, not the bare number a live server gives. The raw
    // string needs its own delimiter because the text contains a parenthesis followed by a quote,
    // which would end a plain one.
    const json locations =
        json::parse(R"j([{"emplacement":"Docker","runtime":"native","version":"Ollama 0.5.7 (API 11434)"}])j");
    EXPECT_EQ(out->document.at("contenu").at("moteur").at("emplacements"), locations);
    EXPECT_EQ(out->modeles, 1u);
    EXPECT_EQ(out->mesures, 2u);
}

}  // namespace
}  // namespace korvanta::measurements
