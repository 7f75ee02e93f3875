/*
 * Calls the image commands by name through the command table and checks both the JSON of a good
 * call and the refusal of a bad request. Each call gets an app of its own, so nothing an app holds
 * passes from one call to the next. Where a port is needed, a fake ComfyUI server provides it, and
 * the number of requests it received shows whether the refused probes stayed away from it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "doubles/fake_comfyui.hpp"
#include "support/fake_app.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

CommandOutcome run(std::string_view name, const json& args) {
    test::FakeApp app;
    const CommandBinding* binding = command_table().find(name);
    EXPECT_NE(binding, nullptr) << name;
    // The missing name is already recorded as a test failure; this return only keeps the null
    // pointer from being used.
    if (binding == nullptr) return CommandOutcome::failure("absent");
    return binding->run(args, app);
}

// The four commands through the table: their JSON answers, and refusals
// of the request before any body runs.
TEST(ImageBindings, AnswersAndRefusals) {
    // A request without fields is accepted, and the readiness is then `unknown` instead of an
    // error.
    const CommandOutcome report = run("assess_image_readiness", {{"request", json::object()}});
    ASSERT_TRUE(report.ok) << report.value.dump();
    EXPECT_EQ(report.value["schema_version"], "korvanta.image_readiness.v1");
    EXPECT_EQ(report.value["status"], "unknown");
    // The memory size is read as a whole number, so 7.5 is refused, not rounded.
    const CommandOutcome fractional = run("assess_image_readiness", {{"request", {{"vram_gb", 7.5}}}});
    ASSERT_FALSE(fractional.ok);
    EXPECT_TRUE(fractional.value.get<std::string>().starts_with(
        "invalid args `request` for command `assess_image_readiness`: "))
        << fractional.value.dump();

    const CommandOutcome plan = run("prepare_image_install_handoff", {{"request",
                                                                       {{"os_name", "Windows 11"},
                                                                        {"gpu_name", "RTX 4070"},
                                                                        {"gpu_vendor", "NVIDIA"},
                                                                        {"vram_gb", 12},
                                                                        {"storage_free_gb", 100},
                                                                        {"cuda_version", "12.4"}}}});
    ASSERT_TRUE(plan.ok) << plan.value.dump();
    EXPECT_EQ(plan.value["schema_version"], "korvanta.image_install_handoff.v1");
    EXPECT_EQ(plan.value["status"], "eligible");
    // A negative size is refused, and so is a call that lacks the `request` key altogether.
    EXPECT_FALSE(run("prepare_image_install_handoff", {{"request", {{"vram_gb", -1}}}}).ok);
    EXPECT_FALSE(run("prepare_image_install_handoff", json::object()).ok);

    testing::FakeComfyui comfyui;
    const CommandOutcome probe = run("probe_comfyui_runtime", {{"request", {{"port", comfyui.port()}}}});
    ASSERT_TRUE(probe.ok) << probe.value.dump();
    EXPECT_EQ(probe.value["status"], "detected");
    EXPECT_EQ(probe.value["endpoint"]["port"], comfyui.port());
    // Port 0 can be read as a number, so its refusal is the command's own text without the
    // `invalid args` prefix. 65536 is one more than the highest port.
    const CommandOutcome zero = run("probe_comfyui_runtime", {{"request", {{"port", 0}}}});
    ASSERT_FALSE(zero.ok);
    EXPECT_EQ(zero.value, "Le port ComfyUI doit être compris entre 1 et 65535.");
    EXPECT_FALSE(run("probe_comfyui_runtime", {{"request", {{"port", 65536}}}}).ok);
    EXPECT_FALSE(run("probe_comfyui_runtime", {{"request", {{"port", "abc"}}}}).ok);
    // Only the first probe reached the server. The count must be taken here, because the next
    // command is given the same port.
    EXPECT_EQ(comfyui.requests().size(), 1u);

    // A null checkpoint is accepted as no choice, while the number 3 further down is refused.
    const CommandOutcome plan_ready =
        run("prepare_comfyui_image_benchmark", {{"request", {{"port", comfyui.port()}, {"checkpoint", nullptr}}}});
    ASSERT_TRUE(plan_ready.ok) << plan_ready.value.dump();
    EXPECT_EQ(plan_ready.value["schema_version"], "korvanta.comfyui_image_benchmark_plan.v1");
    EXPECT_EQ(plan_ready.value["status"], "ready");
    // Compared as text to make sure the value stays a floating-point number; an integer would be
    // written as `7`.
    EXPECT_EQ(plan_ready.value["protocol"]["cfg"].dump(), "7.0");
    const CommandOutcome plan_zero = run("prepare_comfyui_image_benchmark", {{"request", {{"port", 0}}}});
    ASSERT_FALSE(plan_zero.ok);
    EXPECT_EQ(plan_zero.value, "Le port ComfyUI doit être compris entre 1 et 65535.");
    EXPECT_FALSE(run("prepare_comfyui_image_benchmark", {{"request", {{"checkpoint", 3}}}}).ok);

    // This Linux machine's own scan: refused before any dialog.
    const CommandOutcome launch = run("launch_official_comfyui_handoff", json::object());
    ASSERT_FALSE(launch.ok);
    EXPECT_EQ(launch.value, "Le préflight IA Image n'autorise pas le téléchargement officiel.");
}

}  // namespace
}  // namespace korvanta::app
