// export_measurement_record through the command table: the page's
// arguments, the refusals, and an export from a fake Ollama on the fixed
// port 11434 inside a private network namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "core/process_runner.hpp"
#include "doubles/fake_ollama.hpp"
#include "inspection/machine_records.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "support/private_netns.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

// Looks the command up by name and returns the binding itself, so the tests call `run` with an
// argument object they build in full.
const CommandBinding& export_record_binding() {
    const CommandBinding* binding = command_table().find("export_measurement_record");
    EXPECT_NE(binding, nullptr);
    return *binding;
}

// The scan is a default-constructed one in its JSON form, valid but empty, so a refusal in these
// tests comes from the request.
json export_args(json request) {
    return json{{"scan", json(inspection::to_json(inspection::MachineScan{}))}, {"request", std::move(request)}};
}

TEST(MeasurementRecordCommand, RefusalsBeforeAnyRequest) {
    test::FakeApp app;
    const CommandBinding& binding = export_record_binding();
    struct Case {
        json request;
        std::string error;
    };
    // Prefix of the errors raised while the request is decoded. The rows without it are refused
    // later, by the command itself, in French.
    const std::string invalid = "invalid args `request` for command `export_measurement_record`: ";
    // An empty list and an absent key both mean that nothing was measured and get the same
    // sentence. A null is not treated as absent: it is a type error, as is 1.5 where a whole
    // number is expected.
    const std::vector<Case> cases = {
        {json{{"benchmarks", json::array()}}, "Aucune mesure dans la séance en cours : lance au moins un benchmark."},
        {json::object(), "Aucune mesure dans la séance en cours : lance au moins un benchmark."},
        {json{{"benchmarks", json::array({{{"model", "m"}, {"created_at_ms", 1.5}}})}},
         invalid + "invalid type: floating point `1.5`, expected u64"},
        {json{{"benchmarks", nullptr}}, invalid + "invalid type: null, expected a sequence"},
    };
    for (const Case& c : cases) {
        const CommandOutcome out = binding.run(export_args(c.request), app);
        EXPECT_FALSE(out.ok) << c.request.dump();
        EXPECT_EQ(out.value, c.error) << c.request.dump();
    }
}

// Kept out of the TEST body because it binds the real port, which is done once the process is in
// its own network namespace.
void export_from_the_fake_ollama_on_11434() {
    testing::FakeOllama server(11434);
    // The first model has a digest, a size and a quantization level. The second has just its name,
    // which is what the refusal at the end relies on.
    server.set_models(json::array({{{"name", "qwen3:8b"},
                                    {"digest", "sha256:" + std::string(64, 'a')},
                                    {"size", 5225388164},
                                    {"details", {{"quantization_level", "Q4_K_M"}}}},
                                   {{"name", "mistral:latest"}}}));
    test::FakeApp app;
    const CommandBinding& binding = export_record_binding();
    // The model is written `Qwen3:8B` here and `qwen3:8b` by the server: the export must match
    // them whatever the case.
    const json bench = {{"model", "Qwen3:8B"},
                        {"runtime", "ollama"},
                        {"measured_runs", {41.2, 40.8, 43.0}},
                        {"success", true},
                        {"created_at_ms", 1765843100000}};
    const CommandOutcome out = binding.run(export_args(json{{"benchmarks", json::array({bench})}}), app);
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value.at("modeles"), 1);
    EXPECT_EQ(out.value.at("mesures"), 1);
    // The digest at the top of the answer must repeat the one inside the record.
    EXPECT_EQ(out.value.at("sha256"), out.value.at("json").at("integrite").at("empreinte_sha256"));
    // The Docker stand-in lists an Ollama container that publishes 11434.
    EXPECT_EQ(out.value.at("json").at("contenu").at("moteur").at("emplacements"),
              json::array({{{"emplacement", "Docker"}, {"runtime", "native"}, {"version", "0.5.7"}}}));
    test::TempDir dir;
    const auto saved = dir.file("releve.json");
    // The file is written from `json_text`, in binary, and not from a new dump of `json`: the
    // script must see the exact bytes the command answered.
    std::ofstream(saved, std::ios::binary) << out.value.at("json_text").get<std::string>();
    platform::ProcessCommand verify;
    verify.program = "python3";
    verify.args = {std::string(KVH_SOURCE_DIR) + "/scripts/verifier_releve.py", saved.string()};
    // An independent check of the record: the Python script must exit with 0 within 30 seconds.
    auto run = core::run_child_process(verify, std::chrono::seconds(30), "python3");
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;

    // `mistral` is looked up as `mistral:latest`, which the server lists without a digest. One
    // such model refuses the whole export, even beside a measurement that passed on its own above.
    const json unknown = {{"model", "mistral"}};
    const CommandOutcome refused = binding.run(export_args(json{{"benchmarks", json::array({bench, unknown})}}), app);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              "Empreinte du modèle introuvable dans /api/tags : mistral:latest. Garde Ollama démarré, "
              "puis relance le relevé.");
}

// The real port only inside a private network namespace: the test runs
// itself again under `unshare -rn` with the loopback up.
TEST(MeasurementRecordCommandDefaultPort, InPrivateNetworkNamespace) {
    if (!test::in_private_netns()) return test::rerun_in_private_netns({{"PATH", test::path_with_doubles()}});
    export_from_the_fake_ollama_on_11434();
}

}  // namespace
}  // namespace korvanta::app
