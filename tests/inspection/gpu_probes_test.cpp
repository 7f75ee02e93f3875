/*
 * Checks how GPU facts are parsed from tool output, merged into one record and read from sysfs.
 * The parser tests feed literal text or fixture files straight to the functions. The sysfs test
 * builds a small device tree in a temporary folder, and the tool tests put fake programs first on
 * PATH and read back the log of calls. Environment changes and temporary folders belong to the
 * whole process, so each test that makes them also undoes them. The last test runs against the
 * real machine and skips itself where a display adapter may exist.
 */
#include "inspection/gpu_probes.hpp"
#include "inspection/reported_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.hpp"

namespace ki = korvanta::inspection;
namespace fs = std::filesystem;

namespace {

// Returns the bytes of a fixture unchanged, so CRLF files reach the parsers as CRLF. A file that
// can't be opened gives an empty string, not an error, and shows up later as a failed expectation.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KVH_SOURCE_DIR) + "/tests/fixtures/inspection/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sets an environment variable for the scope of a test.
class ScopedEnv {
public:
    // Keeps the name pointer without copying the text, so the name must outlive the object; the
    // callers pass string literals. The old value is copied before setenv, because the pointer
    // from getenv may not survive the change.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    // Objects in one scope are destroyed in reverse order, so nested overrides of the same
    // variable unwind to the value seen first.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    // Empty means the variable was unset before, which is different from set to an empty string:
    // the first is undone with unsetenv, the second with setenv.
    std::optional<std::string> old_;
};

// The folder of fakes goes in front so that its programs win the lookup, while the rest of PATH
// stays reachable for whatever the fakes themselves run.
std::string doubles_path() {
    const char* path = std::getenv("PATH");
    return std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin:" + (path ? path : "/usr/bin:/bin");
}

// The process id keeps parallel test processes apart and the tag keeps folders within one process
// apart. Removing first clears what an aborted run with the same id left behind. Two live users of
// the same tag in one process would delete each other's files.
fs::path make_temp_dir(const std::string& tag) {
    fs::path dir = fs::temp_directory_path() / ("kvh-gpu-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a probe
// on the next line sees the full content.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(GpuReportedValues, CleaningAndNumbers) {
    // Placeholders match regardless of case and of surrounding blanks, including UTF-8 ones: the
    // last entry has a no-break space in front and an em space behind.
    for (const char* text : {"  N/A ", "[Not Supported]", "To Be Filled By O.E.M.", "", " \t\n", "Other", "UNKNOWN",
                             "not specified", "[n/a]", "\xC2\xA0n/a\xE2\x80\x83"}) {
        EXPECT_EQ(ki::clean_reported_value(text), std::nullopt) << text;
    }
    EXPECT_EQ(ki::clean_reported_value(" GeForce "), "GeForce");
    // The whole text has to match a placeholder; "Others" merely begins with one and is kept.
    EXPECT_EQ(ki::clean_reported_value("Others"), "Others");
    EXPECT_EQ(ki::clean_reported_value("\xC2\xA0Intel\xC2\xA0"), "Intel");

    struct U32 {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // A leading plus and outer blanks are accepted. 4294967295 is the largest value that fits, and
    // one more gives no value instead of wrapping to 0. A sign without digits, a fraction, inner
    // blanks and a hex prefix are refused as well.
    for (const U32& c :
         {U32{"+24", 24}, U32{" 4294967295 ", 4294967295u}, U32{"0", 0}, U32{"4294967296", {}}, U32{"-1", {}},
          U32{"12.5", {}}, U32{"+", {}}, U32{"[N/A]", {}}, U32{"1 2", {}}, U32{"0x10", {}}}) {
        EXPECT_EQ(ki::parse_reported_u32(c.text), c.value) << c.text;
    }

    struct F64 {
        const char* text;
        std::optional<double> value;
    };
    // Out of range is not an error here, unlike with integers: 1e999 becomes infinity and 1e-999
    // becomes zero. The refused forms are a lone point, an exponent without digits, hex floats,
    // trailing units and a NaN with a payload.
    for (const F64& c : {F64{"100.5", 100.5}, F64{"+3", 3.0}, F64{"-2.5e1", -25.0}, F64{".5", 0.5}, F64{"5.", 5.0},
                         F64{"1E3", 1000.0}, F64{"Infinity", HUGE_VAL}, F64{"-inf", -HUGE_VAL}, F64{"1e999", HUGE_VAL},
                         F64{"1e-999", 0.0}, F64{".", {}}, F64{"1e", {}}, F64{"0x1p3", {}}, F64{"12 W", {}},
                         F64{"[N/A]", {}}, F64{"", {}}, F64{"nan(1)", {}}, F64{"--1", {}}}) {
        EXPECT_EQ(ki::parse_reported_f64(c.text), c.value) << c.text;
    }
    // NaN is not equal to itself, so this case can't sit in the table above, where EXPECT_EQ would
    // fail on a correct result.
    std::optional<double> nan = ki::parse_reported_f64("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(GpuToolParsers, VulkanCudaAndResizableBar) {
    EXPECT_EQ(ki::parse_vulkan_instance_version(fixture("vulkaninfo-summary.txt")), "1.3.290");
    EXPECT_EQ(ki::parse_vulkan_instance_version("Vulkan Instance Version  :: 1.4\r\n"), "1.4");
    // An unusable value doesn't end the search; the next line with the label supplies 1.2. The
    // CUDA parser is held to the same rule below.
    EXPECT_EQ(ki::parse_vulkan_instance_version("Vulkan Instance Version: N/A\nVulkan Instance Version: 1.2\n"), "1.2");
    // The full label is required, so "Instance Version" without the leading word is no match.
    EXPECT_EQ(ki::parse_vulkan_instance_version("Instance Version: 1.3\n"), std::nullopt);

    EXPECT_EQ(ki::parse_cuda_version(fixture("nvidia-smi-banner.txt")), "12.6");
    EXPECT_EQ(ki::parse_cuda_version("CUDA Version: N/A |\n| CUDA Version:   13.0 |"), "13.0");
    EXPECT_EQ(ki::parse_cuda_version("Driver Version: 560.94"), std::nullopt);

    EXPECT_EQ(ki::parse_rebar_status(fixture("nvidia-smi-q-single.txt")), "enabled");
    EXPECT_EQ(ki::parse_rebar_status(fixture("nvidia-smi-q-dual.txt")), "disabled");
    // The spelling "Resizeable" counts too, and yes/no are mapped to the same two words as
    // enabled/disabled.
    EXPECT_EQ(ki::parse_rebar_status("Resizeable BAR : No\n"), "disabled");
    EXPECT_EQ(ki::parse_rebar_status("Resizable BAR : yes\n"), "enabled");
    // Heading alone: six lines looked at, the seventh is too far.
    EXPECT_EQ(ki::parse_rebar_status("Resizable BAR\n a\n b\n c\n d\n e\n f\n Current : Enabled\n"),
              "reported_unconfirmed");
    // "Supported" says nothing about the current state, so the lines below the heading are
    // consulted and "Current" settles it.
    EXPECT_EQ(ki::parse_rebar_status("Resizable BAR : Supported\n Current : Enabled\n"), "enabled");
    // The first mention decides; later ones are not looked at.
    EXPECT_EQ(ki::parse_rebar_status("Resizable BAR : maybe\nx\nx\nx\nx\nx\nx\nResizable BAR : Enabled\n"),
              "reported_unconfirmed");
    // No mention at all gives no value, while a mention without a clear state gives
    // "reported_unconfirmed". BAR1 memory usage is not a mention.
    EXPECT_EQ(ki::parse_rebar_status("BAR1 Memory Usage\n Total : 256 MiB\n"), std::nullopt);
}

TEST(GpuToolParsers, NvidiaDeviceLines) {
    // The fields of a line are positional, so the expectations below also pin the column order
    // that the query has to ask for.
    std::optional<ki::GpuProbe> p = ki::parse_nvidia_smi_devices(fixture("nvidia-smi-query-single.csv"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "NVIDIA GeForce RTX 4070 SUPER");
    EXPECT_EQ(p->vendor, "NVIDIA");
    EXPECT_EQ(p->category, "performance");
    // Memory is rounded to the nearest GiB: 12282 / 1024 is about 11.99, hence 12. The device
    // entry further down keeps the exact MiB figure.
    EXPECT_EQ(p->vram_gb, 12u);  // 12282 MiB
    EXPECT_EQ(p->vram_confidence, "measured_nvidia_smi");
    EXPECT_EQ(p->source, "nvidia-smi");
    EXPECT_EQ(p->driver_version, "560.94");
    EXPECT_EQ(p->driver_provider, "NVIDIA");
    EXPECT_EQ(p->memory_used_mb, 1187u);
    EXPECT_EQ(p->performance_state, "P8");
    EXPECT_EQ(p->temperature_c, 41.0);
    EXPECT_EQ(p->utilization_percent, 3.0);
    EXPECT_EQ(p->power_draw_w, 14.52);
    EXPECT_EQ(p->power_limit_w, 220.0);
    EXPECT_EQ(p->pcie_link_width_current, 16u);
    EXPECT_EQ(p->pcie_link_gen_current, 1u);
    EXPECT_EQ(p->pcie_link_gen_max, 4u);
    ASSERT_EQ(p->devices.size(), 1u);
    EXPECT_EQ(p->devices[0], (ki::GpuDevice{"NVIDIA GeForce RTX 4070 SUPER", 12282, "560.94"}));

    // Two identical cards, CRLF lines; "[N/A]" used memory and temperature.
    p = ki::parse_nvidia_smi_devices(fixture("nvidia-smi-query-dual.csv"));
    ASSERT_TRUE(p);
    // Equal names are folded into a count, different names are joined with a plus sign, as "A + B"
    // shows below.
    EXPECT_EQ(p->name, "2x NVIDIA GeForce RTX 3090");
    EXPECT_EQ(p->vram_gb, 48u);
    EXPECT_EQ(p->category, "high-end");
    // A sum with a missing part would understate the use, so one "[N/A]" leaves the total absent.
    // The temperature is not a sum and is still given from what was reported.
    EXPECT_EQ(p->memory_used_mb, std::nullopt);
    EXPECT_EQ(p->temperature_c, 45.0);
    EXPECT_EQ(p->utilization_percent, 17.0);
    EXPECT_EQ(p->power_draw_w, 150.5);
    EXPECT_EQ(p->power_limit_w, 700.0);
    EXPECT_EQ(p->performance_state, "P2");
    EXPECT_EQ(p->pcie_link_width_current, 16u);
    EXPECT_EQ(p->devices.size(), 2u);

    // Covers short lines, a blank line and a line without a name. Used memory is 10 + 20 = 30, so
    // the 99999 of the nameless line is left out. Total memory is absent because A has none, even
    // though B reports 1536.
    p = ki::parse_nvidia_smi_devices("A, [N/A], 10, [N/A]\n\n[N/A], 99999, 1\nB, 1536, 20, 1.0\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "A + B");  // the nameless line counts for nothing
    EXPECT_EQ(p->vram_gb, std::nullopt);
    EXPECT_EQ(p->memory_used_mb, 30u);
    // The version 1.0 belongs to B alone and stays in B's device entry; the record as a whole
    // doesn't adopt it.
    EXPECT_EQ(p->driver_version, std::nullopt);
    EXPECT_EQ(p->temperature_c, std::nullopt);
    EXPECT_EQ(p->pcie_link_gen_max, std::nullopt);
    ASSERT_EQ(p->devices.size(), 2u);
    EXPECT_EQ(p->devices[0], (ki::GpuDevice{"A", std::nullopt, std::nullopt}));
    EXPECT_EQ(p->devices[1], (ki::GpuDevice{"B", 1536, "1.0"}));

    EXPECT_EQ(ki::parse_nvidia_smi_devices("B, 1536")->vram_gb, 2u);  // 1.5 rounds up
    EXPECT_EQ(ki::parse_nvidia_smi_devices("B, 8188")->vram_gb, 8u);
    // Text without a single named device yields no record at all, not an empty one.
    EXPECT_EQ(ki::parse_nvidia_smi_devices("[N/A], 8192\n  \n"), std::nullopt);
}

TEST(GpuToolParsers, CombinationWithTheAdapterRecord) {
    // Two fields are enough for a record, so the optional can be dereferenced here. The driver
    // version stays absent, which the check on the merged version below relies on.
    ki::GpuProbe nvidia = *ki::parse_nvidia_smi_devices("NVIDIA GeForce RTX 4070, 12282");
    ki::GpuProbe windows_nvidia;
    windows_nvidia.name = "NVIDIA GeForce RTX 4070";
    windows_nvidia.vendor = "NVIDIA";
    windows_nvidia.source = "powershell-win32-videocontroller";
    windows_nvidia.driver_date = "2024-08-14";
    windows_nvidia.pnp_device_id = "PCI\\VEN_10DE";
    windows_nvidia.driver_version = "32.0.15.6094";

    // With equal vendors the tool's record stays the base, and the driver date, device id and
    // driver provider come from the adapter record. The provider is overwritten even by an absent
    // value, so "NVIDIA" disappears here.
    ki::GpuProbe r = ki::combine_gpu_probes(nvidia, "1.3.290", windows_nvidia);
    EXPECT_EQ(r.source, "nvidia-smi");
    EXPECT_EQ(r.driver_date, "2024-08-14");
    EXPECT_EQ(r.pnp_device_id, "PCI\\VEN_10DE");
    EXPECT_EQ(r.driver_provider, std::nullopt);  // replaced as a whole
    EXPECT_EQ(r.driver_version, std::nullopt);   // not taken from Windows
    EXPECT_EQ(r.vulkan_version, "1.3.290");

    ki::GpuProbe intel = windows_nvidia;
    intel.vendor = "Intel";
    // A different vendor means a different card, so nothing is borrowed and the tool's own
    // provider survives.
    r = ki::combine_gpu_probes(nvidia, std::nullopt, intel);
    EXPECT_EQ(r.driver_provider, "NVIDIA");
    EXPECT_EQ(r.driver_date, std::nullopt);
    EXPECT_EQ(r.pnp_device_id, std::nullopt);

    // Without a tool record the adapter record is the result, and the Vulkan version is added to
    // it.
    r = ki::combine_gpu_probes(std::nullopt, "1.3.290", intel);
    EXPECT_EQ(r.source, "powershell-win32-videocontroller");
    EXPECT_EQ(r.vulkan_version, "1.3.290");

    // A Vulkan version alone is no evidence of a GPU. It is dropped, and the result equals a
    // default record whose category is "unknown".
    ki::GpuProbe none = ki::combine_gpu_probes(std::nullopt, "1.3.290", std::nullopt);
    ki::GpuProbe expected;
    expected.category = "unknown";
    EXPECT_EQ(none, expected);
    EXPECT_EQ(none.source, "not_detected");
    EXPECT_EQ(none.vram_confidence, "unknown");
}

TEST(GpuDrmProbe, SysfsTree) {
    fs::path root = make_temp_dir("drm");
    // The three roots stand in for the system folders, so the probe never touches the real machine
    // in this test.
    ki::DrmRoots roots{root / "drm", root / "module", root / "nvidia"};
    EXPECT_EQ(ki::probe_drm_adapters(roots), std::nullopt);  // no drm folder at all

    // A virtual adapter, an Intel iGPU, an amdgpu card and a connector entry.
    write_file(root / "drm/card0/device/vendor", "0x1af4\n");
    write_file(root / "drm/card0/device/class", "0x030000\n");
    write_file(root / "drm/card1/device/vendor", "0x8086\n");
    // The Intel adapter is a valid candidate; it is there to show that the AMD card is preferred
    // over it.
    write_file(root / "drm/card1/device/device", "0x3e92\n");
    write_file(root / "drm/card1/device/class", "0x030000\n");
    write_file(root / "drm/card2/device/vendor", "0x1002\n");
    write_file(root / "drm/card2/device/device", "0x744c\n");
    write_file(root / "drm/card2/device/class", "0x030000\n");
    // 25753026560 bytes is about 23.98 GiB and rounds to 24.
    write_file(root / "drm/card2/device/mem_info_vram_total", "25753026560\n");
    // Connector entries share the card's prefix but have no device folder, so they must not be
    // counted as adapters.
    write_file(root / "drm/card2-DP-1/status", "connected\n");
    // The file has no meaning of its own; writing it creates the folder that the driver link
    // points to. The link's target ends in "amdgpu", which leads to the version under
    // module/amdgpu.
    write_file(root / "drivers/amdgpu/x", "");
    fs::create_directory_symlink(root / "drivers/amdgpu", root / "drm/card2/device/driver");
    write_file(root / "module/amdgpu/version", "6.8.5\n");

    std::optional<ki::GpuProbe> p = ki::probe_drm_adapters(roots);
    ASSERT_TRUE(p);
    // Nothing in this tree gives a model name, so the name is put together from the vendor and the
    // two ids without their 0x prefix.
    EXPECT_EQ(p->name, "AMD [1002:744c]");
    EXPECT_EQ(p->vendor, "AMD");
    EXPECT_EQ(p->vram_gb, 24u);
    // The words the page and the records know for a Linux adapter.
    EXPECT_EQ(p->vram_confidence, "lspci");
    EXPECT_EQ(p->source, "lspci");
    EXPECT_EQ(p->kernel_driver, std::nullopt);
    EXPECT_EQ(p->driver_version, "6.8.5");
    EXPECT_EQ(p->driver_provider, "Advanced Micro Devices, Inc.");
    EXPECT_TRUE(p->devices.empty());

    // The NVIDIA driver's information file names the model.
    // The device link points at the PCI slot, as in sysfs.
    fs::create_directories(root / "drm/card3");
    write_file(root / "pci/0000:01:00.0/vendor", "0x10de\n");
    write_file(root / "pci/0000:01:00.0/device", "0x2684\n");
    // The last part of the link's target, 0000:01:00.0, is also the folder name under the nvidia
    // root. With a plain folder instead of a link there would be no slot name to find the
    // information file by.
    fs::create_directory_symlink(root / "pci/0000:01:00.0", root / "drm/card3/device");
    write_file(root / "nvidia/0000:01:00.0/information", "Model: \t\t NVIDIA GeForce RTX 4090\nIRQ: 140\n");
    p = ki::probe_drm_adapters(roots);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(p->vendor, "NVIDIA");
    EXPECT_EQ(p->category, "high-end");
    // No memory size was found, and the confidence word changes to say so; the AMD card with a
    // known size had plain "lspci".
    EXPECT_EQ(p->vram_gb, std::nullopt);
    EXPECT_EQ(p->vram_confidence, "lspci_no_memory");
    EXPECT_EQ(p->source, "lspci");
    EXPECT_EQ(p->kernel_driver, std::nullopt);
    fs::remove_all(root);
}

// Gives each test an empty folder for the call log and removes it afterwards, also when an
// assertion has ended the test early.
class GpuToolsOnPath : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("tools");
        log_ = dir_ / "calls.log";
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The log doesn't exist until a fake writes to it; a missing file reads as an empty string,
    // which means no calls.
    std::string calls() const {
        std::ifstream in(log_);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    fs::path dir_;
    fs::path log_;
};

TEST_F(GpuToolsOnPath, NvidiaAndVulkanThroughTheFakes) {
    // These two overrides last for the whole test, while the variable that picks the fake's
    // behaviour is set again in each block.
    ScopedEnv path("PATH", doubles_path());
    ScopedEnv log("KVH_FAKE_LOG", log_.string());
    {
        ScopedEnv set("KVH_FAKE_NVIDIA_SMI", "single");
        ki::GpuProbe p = ki::probe_gpu_tools();
        EXPECT_EQ(p.source, "nvidia-smi");
        EXPECT_EQ(p.name, "NVIDIA GeForce RTX 4070 SUPER");
        EXPECT_EQ(p.cuda_version, "12.6");
        EXPECT_EQ(p.rebar_status, "enabled");
        EXPECT_EQ(p.vulkan_version, "1.3.290");
        EXPECT_EQ(p.vram_gb, 12u);
        EXPECT_EQ(p.driver_provider, "NVIDIA");  // no adapter list here
        // Pins the exact calls and their order: Vulkan first, then the device query, the banner
        // and the full report. The banner call has no arguments, which leaves the blank after the
        // name in its log line.
        std::string expected = "vulkaninfo --summary\nnvidia-smi " + std::string(ki::kNvidiaSmiQuery) + " " +
                               std::string(ki::kNvidiaSmiFormat) + "\nnvidia-smi \nnvidia-smi -q\n";
        EXPECT_EQ(calls(), expected);
    }
    {
        ScopedEnv set("KVH_FAKE_NVIDIA_SMI", "dual");
        ki::GpuProbe p = ki::probe_gpu_tools();
        EXPECT_EQ(p.name, "2x NVIDIA GeForce RTX 3090");
        EXPECT_EQ(p.rebar_status, "disabled");
        EXPECT_EQ(p.memory_used_mb, std::nullopt);
    }
    {
        // A device query that names no device: banner and -q still run, the
        // result is nothing detected and the Vulkan answer is dropped.
        fs::remove(log_);
        ScopedEnv set("KVH_FAKE_NVIDIA_SMI", "unnamed");
        ki::GpuProbe p = ki::probe_gpu_tools();
        EXPECT_EQ(p, ki::not_detected_gpu_probe());
        EXPECT_NE(calls().find("nvidia-smi -q"), std::string::npos);
    }
    {
        // A silent device query: no banner, no -q.
        fs::remove(log_);
        ScopedEnv set("KVH_FAKE_NVIDIA_SMI", "silent");
        ki::GpuProbe p = ki::probe_gpu_tools();
        EXPECT_EQ(p.source, "not_detected");
        EXPECT_EQ(p.vulkan_version, std::nullopt);
        EXPECT_EQ(calls(), "vulkaninfo --summary\nnvidia-smi " + std::string(ki::kNvidiaSmiQuery) + " " +
                               std::string(ki::kNvidiaSmiFormat) + "\n");
    }
}

TEST(GpuToolsOnThisMachine, NoGpuIsReported) {
    // Either sign of an adapter makes the expectations below meaningless, so the test is skipped,
    // not failed.
    if (fs::exists("/sys/class/drm") || korvanta::platform::resolve_program("nvidia-smi")) {
        GTEST_SKIP() << "this machine has display adapters";
    }
    ki::GpuProbe p = ki::probe_gpu_tools();
    EXPECT_EQ(p, ki::not_detected_gpu_probe());
    EXPECT_EQ(p.name, std::nullopt);
    EXPECT_TRUE(p.devices.empty());
    EXPECT_EQ(ki::probe_drm_adapters(), std::nullopt);
}

}  // namespace
