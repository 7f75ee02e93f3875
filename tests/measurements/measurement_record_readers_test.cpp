/*
 * Checks the functions that read facts for a measurement record: model identities from a tags
 * reply or a machine scan, engine labels and versions, models lacking a digest, canonical JSON
 * text and UTC timestamps. Most tests are tables of input and expected value, with inputs built in
 * memory. The canonical form is checked from two sides against one vector file, by the C++ writer
 * and by a Python script, so the two implementations must agree. A change to that format therefore
 * touches the vectors and both writers.
 */
#include "measurements/measurement_record_readers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/build_info.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "inspection/machine_records.hpp"

namespace korvanta::measurements {
namespace {

using nlohmann::json;

// Read by the C++ test and also passed to the Python script, so both see the same vectors.
const std::string kCanonicalVectors =
    std::string(KVH_SOURCE_DIR) + "/tests/fixtures/measurements/record-canonical-vectors.json";
// Sixty-four hexadecimal digits, the length of a SHA-256; the cases below cut it to 63 or stretch
// it to 65.
const std::string kIdentityDigest = "2bada8a7de11cc1b2c3d4e5f60718293a4b5c6d7e8f9012345678909abcdef01";

json identity_tags_with(json entries) { return json{{"models", std::move(entries)}}; }

TEST(MeasurementTagsIdentity, DigestQuantizationSizeAndMatching) {
    const std::string upper = "2BADA8A7DE11CC1B2C3D4E5F60718293A4B5C6D7E8F9012345678909ABCDEF01";
    struct Case {
        const char* name;
        json entries;
        std::string model;
        std::optional<MeasurementModelIdentity> expected;
    };
    // An entry that matches always yields an identity, even with no digest, quantization or size
    // in it; "no match" is the empty optional instead.
    const auto found = [](std::optional<std::string> digest, std::optional<std::string> quant,
                          std::optional<std::uint64_t> size) {
        return MeasurementModelIdentity{size, std::move(digest), std::move(quant), "api_tags"};
    };
    // A digest is trimmed, loses its "sha256:" prefix and must then be exactly 64 hexadecimal
    // digits, whose case is kept; otherwise it is absent. The quantization keeps its leading
    // space. Names match after trimming, lower-casing and adding ":latest", so " Llama3 " finds
    // "llama3:latest", but "x" does not find "x:1b". In the size row the lookup is for "c", whose
    // 5.0 is a float and so gives no size, although its value is whole.
    const std::vector<Case> cases = {
        {"prefixed digest",
         json::array({{{"name", "qwen3:8b"},
                       {"digest", " sha256:" + kIdentityDigest + "\n"},
                       {"size", 5225388164},
                       {"details", {{"quantization_level", " Q4_K_M"}}}}}),
         "qwen3:8b", found(kIdentityDigest, " Q4_K_M", 5225388164)},
        {"bare digest, name normalised", json::array({{{"name", "llama3:latest"}, {"digest", kIdentityDigest}}}),
         " Llama3 ", found(kIdentityDigest, std::nullopt, std::nullopt)},
        {"upper case kept", json::array({{{"name", "a"}, {"digest", "sha256:" + upper}}}), "a",
         found(upper, std::nullopt, std::nullopt)},
        {"63 characters", json::array({{{"name", "a"}, {"digest", kIdentityDigest.substr(1)}}}), "a",
         found(std::nullopt, std::nullopt, std::nullopt)},
        {"65 characters", json::array({{{"name", "a"}, {"digest", kIdentityDigest + "0"}}}), "a",
         found(std::nullopt, std::nullopt, std::nullopt)},
        {"a g among them", json::array({{{"name", "a"}, {"digest", "g" + kIdentityDigest.substr(1)}}}), "a",
         found(std::nullopt, std::nullopt, std::nullopt)},
        {"prefix alone", json::array({{{"name", "a"}, {"digest", "sha256:"}}}), "a",
         found(std::nullopt, std::nullopt, std::nullopt)},
        {"size 0, negative, fractional",
         json::array({{{"name", "a"}, {"size", 0}}, {{"name", "b"}, {"size", -5}}, {{"name", "c"}, {"size", 5.0}}}),
         "c", found(std::nullopt, std::nullopt, std::nullopt)},
        {"matched through model only", json::array({{{"name", 7}, {"model", "mistral:7b"}, {"size", 9}}}), "Mistral:7B",
         found(std::nullopt, std::nullopt, 9)},
        {"first match wins",
         json::array(
             {{{"name", "x"}, {"size", 1}}, {{"name", "x:latest"}, {"size", 2}}, {{"model", "x"}, {"size", 3}}}),
         "x", found(std::nullopt, std::nullopt, 1)},
        {"no match", json::array({{{"name", "x:1b"}}}), "x", std::nullopt},
        {"empty list", json::array(), "x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tags_model_identity(identity_tags_with(c.entries), c.model), c.expected) << c.name;
    }
    // Replies of the wrong shape, among them a "models" that is a string, mean no identity and
    // must not throw.
    for (const json& reply : {json(nullptr), json::array(), json{{"models", "x"}}, json{{"other", 1}}}) {
        EXPECT_EQ(tags_model_identity(reply, "x"), std::nullopt) << reply.dump();
    }
}

inspection::MachineScan identity_scan_with(json runtimes, std::vector<model_runtime::InstalledModel> models = {}) {
    inspection::MachineScan scan;
    scan.runtimes = inspection::JsonValue(std::move(runtimes));
    scan.installed_models = std::move(models);
    return scan;
}

TEST(MeasurementScanIdentity, InstalledModelsAndSizes) {
    // Sizes are in GiB and become whole bytes. A negative size gives 0, and 1e30 stops at the
    // largest 64-bit value, because converting an out-of-range double to an integer is undefined.
    const auto scan =
        identity_scan_with(nullptr, {
                                        {"llama3", "8b", 4.7, "ollama", "Q4_0"},
                                        {"zero", std::nullopt, 0.0, "ollama", std::nullopt},
                                        {"neg", std::nullopt, -1.0, "ollama", std::nullopt},
                                        {"huge", std::nullopt, 1e30, "ollama", std::nullopt},
                                        {"half", std::nullopt, 0.5 / 1073741824.0, "ollama", std::nullopt},
                                        {"nosize", std::nullopt, std::nullopt, "ollama", "F16"},
                                    });
    const auto id = [](std::optional<std::uint64_t> size, std::optional<std::string> quant) {
        // The scan gives no digest, so that field is empty in each expected value.
        return std::optional(MeasurementModelIdentity{size, std::nullopt, std::move(quant), "scan"});
    };
    // 4.7 * 1073741824 is 5046586572.8, hence the final 3. Name and tag are stored apart and
    // joined with a colon before matching.
    EXPECT_EQ(scan_model_identity(scan, "Llama3:8B "), id(5046586573, "Q4_0"));  // 4.7 GiB, rounded
    EXPECT_EQ(scan_model_identity(scan, "zero"), id(0, std::nullopt));
    EXPECT_EQ(scan_model_identity(scan, "neg"), id(0, std::nullopt));
    EXPECT_EQ(scan_model_identity(scan, "huge"), id(std::numeric_limits<std::uint64_t>::max(), std::nullopt));
    EXPECT_EQ(scan_model_identity(scan, "half"), id(1, std::nullopt));  // half a byte, away from zero
    // An unknown size stays absent, unlike the 0 of a model whose size is known to be zero.
    EXPECT_EQ(scan_model_identity(scan, "nosize:latest"), id(std::nullopt, "F16"));
    EXPECT_EQ(scan_model_identity(scan, "llama3"), std::nullopt);  // llama3:latest is not llama3:8b
}

TEST(MeasurementRuntimeFacts, LocationLabelsAndScanVersions) {
    const auto docker_desktop = identity_scan_with(json{
        {"ollama", {{"source", "Docker Desktop"}, {"version", " 0.5.7 "}}}, {"ollama_wsl", {{"version", "0.6.0"}}}});
    const auto docker_source = identity_scan_with(json{{"ollama", {{"source", "ollama-docker"}, {"version", 7}}}});
    const auto none = identity_scan_with(nullptr);
    // The WSL runtime is decided first, so neither the Docker flag nor a Docker source changes its
    // label.
    EXPECT_EQ(ollama_location_label(docker_desktop, "wsl", true), "WSL (Windows)");
    // The native place follows the build's platform, as the runtime watch's label does.
    const std::string native = native_location_label(korvanta::core::app_build_info().target_os);
    // A source of "Docker Desktop" does not by itself make the place Docker; the same scan gives
    // "Docker" further down once the flag is true.
    EXPECT_EQ(ollama_location_label(docker_desktop, "native", false), native);
#if defined(__linux__)
    EXPECT_EQ(native, "Linux (natif)");
#endif
    EXPECT_EQ(native_location_label("linux"), "Linux (natif)");
    EXPECT_EQ(native_location_label("windows"), "Windows (natif)");
    EXPECT_EQ(native_location_label("macos"), "macOS (natif)");
    EXPECT_EQ(native_location_label(""), "Ce PC (natif)");
    EXPECT_EQ(ollama_location_label(docker_desktop, "native", true), "Docker");
    // The source "ollama-docker" is enough without the flag.
    EXPECT_EQ(ollama_location_label(docker_source, "native", false), "Docker");
    EXPECT_EQ(ollama_location_label(docker_source, "WSL", false), "Docker");  // only "wsl" exactly
    EXPECT_EQ(ollama_location_label(none, "native", false), native);

    // The version is returned with its spaces. The WSL engine is read from its own entry,
    // "ollama_wsl", so the two versions cannot be mixed up.
    EXPECT_EQ(scan_ollama_version(docker_desktop, "native"), " 0.5.7 ");
    EXPECT_EQ(scan_ollama_version(docker_desktop, "wsl"), "0.6.0");
    // A version stored as the number 7 is treated as absent, not turned into text.
    EXPECT_EQ(scan_ollama_version(docker_source, "native"), std::nullopt);
    EXPECT_EQ(scan_ollama_version(none, "wsl"), std::nullopt);
}

TEST(MeasurementDigestCheck, MissingNamesSortedOnce) {
    MeasurementExportRequest request;
    // "Qwen3" and "qwen3:latest" are one model after normalising and must be reported once. The
    // empty name becomes ":latest" and is reported as well.
    for (const char* model : {"Qwen3", "qwen3:latest", "b:1", "", "ok", "blank"}) {
        MeasurementBenchmark benchmark;
        benchmark.model = model;
        request.benchmarks.push_back(benchmark);
    }
    // Each way to lack a digest occurs: an identity without one, one made of blanks, and no
    // identity at all for "b:1" and the empty name.
    MeasurementIdentityMap identities = {
        {"qwen3:latest", {1, std::nullopt, std::nullopt, "scan"}},
        {"ok:latest", {std::nullopt, kIdentityDigest, std::nullopt, "api_tags"}},
        {"blank:latest", {std::nullopt, " \t", std::nullopt, "api_tags"}},
    };
    // The order is by bytes, and ':' comes before the letters.
    EXPECT_EQ(models_without_digest(request, identities),
              (std::vector<std::string>{":latest", "b:1", "blank:latest", "qwen3:latest"}));
    // Fills each gap, adding entries where the map had none, so the second call must find nothing
    // missing.
    identities[":latest"] = {std::nullopt, kIdentityDigest, std::nullopt, "api_tags"};
    identities["b:1"] = {std::nullopt, kIdentityDigest, std::nullopt, "api_tags"};
    identities["blank:latest"].digest = kIdentityDigest;
    identities["qwen3:latest"].digest = kIdentityDigest;
    EXPECT_EQ(models_without_digest(request, identities), std::vector<std::string>{});
}

std::string read_vector_text(const std::string& path) {
    // Binary mode keeps the bytes as stored, with no line-end conversion on platforms that do one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The hand-written vectors, through the core's writer; the same file is
// checked by the verifier script's own writer below.
TEST(MeasurementCanonicalText, HandWrittenVectors) {
    const json vectors = json::parse(read_vector_text(kCanonicalVectors)).at("vectors");
    // Keeps a file with an emptied list from passing, since the loop would then check nothing.
    ASSERT_GE(vectors.size(), 6u);
    for (const json& vector : vectors) {
        // Input and expected text are both stored as strings, so details such as 2.0 against 2
        // reach the parser as written.
        auto input = core::parse_json_strict(vector.at("input").get<std::string>());
        ASSERT_TRUE(input) << input.error();
        EXPECT_EQ(measurement_canonical_text(*input), vector.at("canonical").get<std::string>())
            << vector.at("name").get<std::string>();
    }
}

TEST(MeasurementCanonicalText, VerifierScriptAgreesWithTheVectors) {
    // Needs python3 on the machine running the tests. A failure to run the script stops the test
    // here, while a nonzero exit code means it ran and rejected something; its output is then
    // shown.
    platform::ProcessCommand command;
    command.program = "python3";
    command.args = {std::string(KVH_SOURCE_DIR) + "/tests/measurements/check_canonical_vectors.py", kCanonicalVectors};
    auto run = core::run_child_process(command, std::chrono::seconds(30), "python3");
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;
}

TEST(MeasurementCanonicalText, UnwritableValuesGiveNothing) {
    // JSON has no infinity or NaN, and nlohmann's dump would write them as null, which would
    // change the content without a sign. The result is an empty text instead.
    EXPECT_EQ(measurement_canonical_text(json{{"a", std::numeric_limits<double>::infinity()}}), "");
    EXPECT_EQ(measurement_canonical_text(json{{"a", std::nan("")}}), "");
    // 0xff cannot occur in UTF-8, and 0xc3 below is the first byte of a pair with its second
    // missing. A bad key counts as much as a bad value.
    EXPECT_EQ(measurement_canonical_text(json::array({std::string("\xff")})), "");
    EXPECT_EQ(measurement_canonical_text(json{{std::string("\xc3"), 1}}), "");
}

TEST(MeasurementCanonicalText, IndentedFormKeepsTheSameValues) {
    const json value = json::parse(R"({"b":[1,2.0,{}],"a":{"c":"x"},"d":[]})");
    // Keys come out sorted, 2.0 keeps its decimal, and empty containers stay on one line.
    EXPECT_EQ(measurement_indented_text(value),
              "{\n  \"a\": {\n    \"c\": \"x\"\n  },\n  \"b\": [\n    1,\n    2.0,\n    {}\n  ],\n  \"d\": []\n}");
}

TEST(MeasurementTimestamp, UtcTexts) {
    // The cases sit on both sides of the edges: the last millisecond of a second, the start and
    // end of 29 February 2000, a leap day because 2000 divides by 400, and the step from year 9999
    // to 10000, where the year simply grows to five digits.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "1970-01-01T00:00:00.000Z"},
        {999, "1970-01-01T00:00:00.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {951868799999, "2000-02-29T23:59:59.999Z"},
        {951868800000, "2000-03-01T00:00:00.000Z"},
        {1765843200123, "2025-12-16T00:00:00.123Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        {253402300800000, "10000-01-01T00:00:00.000Z"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(utc_timestamp_text(ms), text) << ms;
}

}  // namespace
}  // namespace korvanta::measurements
