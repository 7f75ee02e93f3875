/*
 * Checks the choice between software drawing and the engine's default in two halves.
 * choose_acceleration is tried on made-up facts; probe_render_facts is tried on temporary folders
 * that stand for the device folder, and on an environment variable. The variable belongs to the
 * whole process, so a scoped guard sets it for each probe and puts it back afterwards.
 */
#include "shell/gtk/render_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace korvanta::shell {
namespace {

TEST(RenderPolicy, DrawsInSoftwareWithoutAUsableGpu) {
    struct Case {
        RenderFacts facts;
        AccelerationPolicy policy;
    };
    // Either a missing render node or the software switch is enough for never; only a node without
    // the switch leaves the engine its default.
    const Case cases[] = {
        {{.render_node = false, .software_forced = false}, AccelerationPolicy::never},
        {{.render_node = false, .software_forced = true}, AccelerationPolicy::never},
        {{.render_node = true, .software_forced = true}, AccelerationPolicy::never},
        {{.render_node = true, .software_forced = false}, AccelerationPolicy::engine_default},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_acceleration(c.facts), c.policy)
            << "render node " << c.facts.render_node << ", software forced " << c.facts.software_forced;
    }
}

// LIBGL_ALWAYS_SOFTWARE set for the scope of one check, then as it was.
class SoftwareGlVariable {
public:
    explicit SoftwareGlVariable(const char* value) {
        // The old value is copied before the change, because setenv or unsetenv may invalidate the
        // pointer from getenv.
        if (const char* old = std::getenv(kName)) saved_ = old;
        if (value != nullptr) {
            ::setenv(kName, value, 1);
        } else {
            ::unsetenv(kName);
        }
    }
    ~SoftwareGlVariable() {
        if (saved_) {
            ::setenv(kName, saved_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }

private:
    static constexpr const char* kName = "LIBGL_ALWAYS_SOFTWARE";
    // Empty when the variable was not set at all, which is different from set to an empty text;
    // the destructor unsets it in the first case only.
    std::optional<std::string> saved_;
};

TEST(RenderPolicy, ReadsRenderNodesAndTheSoftwareSwitch) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "kvh-render-policy";
    // Clears what an interrupted run may have left, so that the folders hold just the files made
    // below.
    std::filesystem::remove_all(dir);
    const std::filesystem::path with_node = dir / "gpu", display_only = dir / "card", empty = dir / "empty";
    std::filesystem::create_directories(with_node);
    std::filesystem::create_directories(display_only);
    std::filesystem::create_directories(empty);
    std::ofstream(with_node / "card0").put('\n');
    std::ofstream(with_node / "renderD128").put('\n');
    std::ofstream(display_only / "card0").put('\n');

    {
        // Without this, a value from the tester's own environment would decide the software_forced
        // check at the end of the block.
        SoftwareGlVariable unset(nullptr);
        EXPECT_TRUE(probe_render_facts(with_node).render_node);
        // A card0 entry alone does not count: it takes a renderD entry. An empty or missing folder
        // gives false as well.
        EXPECT_FALSE(probe_render_facts(display_only).render_node);
        EXPECT_FALSE(probe_render_facts(empty).render_node);
        EXPECT_FALSE(probe_render_facts(dir / "missing").render_node);
        EXPECT_FALSE(probe_render_facts(with_node).software_forced);
    }
    struct Switch {
        const char* value;
        bool forced;
    };
    for (const Switch& s :
         {Switch{"1", true}, Switch{"true", true}, Switch{"0", false}, Switch{"", false}, Switch{"false", false}}) {
        // Lives for one turn of the loop, so the earlier value is back before the next one is set.
        SoftwareGlVariable set(s.value);
        EXPECT_EQ(probe_render_facts(with_node).software_forced, s.forced) << '"' << s.value << '"';
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvanta::shell
