#pragma once
// How the web view draws: through the GPU when the machine has a usable one,
// else wholly in software without WebKit's compositing mode, which on a
// software GL stack costs seconds at start-up and hundreds of megabytes.
#include <filesystem>

namespace korvanta::shell {

// What the machine offers for drawing.
struct RenderFacts {
    bool render_node = false;      // a DRM render node (/dev/dri/renderD*) we may open
    bool software_forced = false;  // LIBGL_ALWAYS_SOFTWARE set to a true value
};

enum class AccelerationPolicy { engine_default, never };

// never without a usable GPU, else the engine's own choice.
AccelerationPolicy choose_acceleration(const RenderFacts& facts);

// The facts of this machine: render nodes under dri_dir, the environment.
RenderFacts probe_render_facts(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace korvanta::shell
