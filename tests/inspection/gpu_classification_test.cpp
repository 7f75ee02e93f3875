/*
 * Checks how display adapters are rated and how one of them becomes the primary GPU record. Rows
 * of text split by bars go through a parser that cleans the fields and scores the row; a picker
 * keeps the best one, and the probe is filled from it. Tables cover the memory and name rules
 * first, then captured output and made-up rows run them together. ROCm version parsing and a real
 * classification call stand apart at the end.
 */
#include "inspection/gpu_classification.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ki = korvanta::inspection;

namespace {

// Binary mode keeps byte-order marks and CRLF, which one captured output is there to test. A
// missing fixture yields an empty string.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KVH_SOURCE_DIR) + "/tests/fixtures/inspection/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(GpuClassification, AdapterRamBands) {
    struct Case {
        const char* raw;
        std::optional<std::uint32_t> gb;
        const char* confidence;
    };
    // Sizes are rounded to whole GiB: 3999999999 / 2^30 is about 3.7 and gives 4, half a GiB gives
    // 1. From 4000000000 to 2^32 - 1 the value is too near the 32-bit limit, so no size is
    // claimed. From 2^32 on it cannot come from 32 bits and is taken as reported; the largest
    // 64-bit value, nearly 2^34 GiB, is held at 2^32 - 1. One more overflows and counts as not
    // reported, like zero, a negative number or a unit.
    const Case cases[] = {
        {"2147483648", 2, "estimated_win32_adapter_ram"},
        {"536870912", 1, "estimated_win32_adapter_ram"},
        {" +1073741824 ", 1, "estimated_win32_adapter_ram"},
        {"3999999999", 4, "estimated_win32_adapter_ram"},
        {"4000000000", std::nullopt, "unknown_win32_32bit_limit"},
        {"4293918720", std::nullopt, "unknown_win32_32bit_limit"},
        {"4294967295", std::nullopt, "unknown_win32_32bit_limit"},
        {"4294967296", 4, "reported_nonstandard_64bit"},
        {"8589934592", 8, "reported_nonstandard_64bit"},
        {"18446744073709551615", 4294967295u, "reported_nonstandard_64bit"},
        {"18446744073709551616", std::nullopt, "not_reported"},
        {"", std::nullopt, "not_reported"},
        {"0", std::nullopt, "not_reported"},
        {"-5", std::nullopt, "not_reported"},
        {"12GB", std::nullopt, "not_reported"},
    };
    for (const Case& c : cases) {
        ki::AdapterVram v = ki::estimate_adapter_vram(c.raw);
        EXPECT_EQ(v.vram_gb, c.gb) << c.raw;
        EXPECT_EQ(v.confidence, c.confidence) << c.raw;
    }
}

TEST(GpuClassification, ExclusionScoreVendorCategory) {
    for (const char* name :
         {"Microsoft Basic Display Adapter", "Microsoft Basic Render Driver", "Name", "Citrix Indirect Display",
          "VMware SVGA 3D", "Parsec Virtual Display Adapter", "Microsoft Remote Display Adapter"}) {
        EXPECT_TRUE(ki::is_excluded_adapter(name)) << name;
    }
    EXPECT_FALSE(ki::is_excluded_adapter("NVIDIA GeForce RTX 4070"));
    // Name is excluded as a whole text only; a longer name that starts with it is kept.
    EXPECT_FALSE(ki::is_excluded_adapter("Names of GPUs"));

    struct Case {
        const char* name;
        int score;
        const char* vendor;
        const char* category;
    };
    // The score comes from the name alone and is no order of speed: the 4090 row has 92, the 4070
    // Ti SUPER row 94. Vendor and category are judged separately, so M2 Max has a vendor but an
    // unknown category, while Apple M2 has both.
    const Case cases[] = {
        {"NVIDIA GeForce RTX 4090", 92, "NVIDIA", "high-end"},
        {"NVIDIA GeForce RTX 4070 Ti SUPER", 94, "NVIDIA", "performance"},
        {"NVIDIA GeForce RTX 3060 Laptop GPU", 92, "NVIDIA", "entry-local-ai"},
        {"NVIDIA GeForce GTX 1080", 86, "NVIDIA", "unknown"},
        {"AMD Radeon RX 7900 XTX", 72, "AMD", "unknown"},
        {"AMD Radeon RX 6800", 66, "AMD", "unknown"},
        {"AMD Radeon(TM) Graphics", 52, "AMD", "unknown"},
        {"AMD Radeon 8060S Graphics", 60, "AMD", "unified-memory"},
        {"Intel(R) UHD Graphics 630", 22, "Intel", "unknown"},
        {"Intel(R) Iris(R) Xe Graphics", 22, "Intel", "unknown"},
        {"Intel(R) Arc(TM) A770 Graphics", 38, "Intel", "unknown"},
        {"M2 Max", 0, "Apple", "unknown"},
        {"Apple M2", 0, "Apple", "unified-memory"},
        {"NVIDIA GB10", 80, "NVIDIA", "unified-memory"},
        {"Matrox G200eR", 0, "Unknown", "unknown"},
        // The U+0130 capital I lower-cases to i + combining dot: no "nvidia".
        {"NV\xC4\xB0"
         "DIA",
         0, "Unknown", "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ki::score_gpu_adapter(c.name), c.score) << c.name;
        EXPECT_EQ(ki::gpu_vendor_for_name(c.name), c.vendor) << c.name;
        EXPECT_EQ(ki::gpu_category_for_name(c.name), c.category) << c.name;
    }
}

TEST(GpuClassification, PrimaryAdapterOfCapturedOutput) {
    std::optional<ki::GpuProbe> probe = ki::gpu_probe_from_adapter_output(fixture("win32-videocontroller.txt"));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->name, "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(probe->vendor, "NVIDIA");
    EXPECT_EQ(probe->category, "performance");
    // The captured size lies in the band near the 32-bit limit, so none is given, yet the row is
    // still picked.
    EXPECT_EQ(probe->vram_gb, std::nullopt);
    EXPECT_EQ(probe->vram_confidence, "unknown_win32_32bit_limit");
    EXPECT_EQ(probe->source, "powershell-win32-videocontroller");
    EXPECT_EQ(probe->driver_version, "32.0.15.6094");
    EXPECT_EQ(probe->driver_date, "2024-08-14");
    EXPECT_EQ(probe->pnp_device_id, "PCI\\VEN_10DE&DEV_2786&SUBSYS_51161462&REV_A1\\4&2A2F6A3&0&0008");
    EXPECT_EQ(probe->driver_provider, "NVIDIA");
    EXPECT_TRUE(probe->devices.empty());
    EXPECT_EQ(probe->rocm_version, std::nullopt);
    EXPECT_EQ(probe->vulkan_version, std::nullopt);

    // Byte-order marks and CRLF; the integrated Intel row comes first.
    probe = ki::gpu_probe_from_adapter_output(fixture("win32-videocontroller-amd.txt"));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->name, "AMD Radeon RX 7900 XTX");
    EXPECT_EQ(probe->vendor, "AMD");
    EXPECT_EQ(probe->driver_provider, "Advanced Micro Devices, Inc.");

    // An excluded adapter, a blank line and a row without a name: no row is eligible, so there is
    // no record at all rather than an empty one.
    EXPECT_FALSE(ki::gpu_probe_from_adapter_output("Microsoft Basic Display Adapter|0\n   \n|123|1.0\n"));
    EXPECT_FALSE(ki::gpu_probe_from_adapter_output(""));
}

TEST(GpuClassification, RowFieldsAndTies) {
    // Short row: still eligible, VRAM not reported. The name is kept as
    // printed even when it reads like a placeholder; later fields are cleaned.
    std::optional<ki::AdapterRow> row = ki::parse_adapter_row("To Be Filled By O.E.M.|x");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "To Be Filled By O.E.M.");
    EXPECT_EQ(row->vram.confidence, "not_reported");
    // Placeholder texts and blanks in the later fields become absent values, and fields past the
    // sixth are ignored. The score is 0 for the unknown name plus 1 for 1 GiB.
    row = ki::parse_adapter_row("Card|1073741824|N/A|To Be Filled By O.E.M.| |Unknown|extra|fields");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->driver_version || row->driver_date || row->pnp_device_id || row->adapter_compatibility);
    EXPECT_EQ(row->score, 1u);
    EXPECT_FALSE(ki::parse_adapter_row("   |1073741824"));

    // Equal scores: the later row wins; a lower score never replaces.
    ki::AdapterRow first = *ki::parse_adapter_row("NVIDIA GeForce RTX 3060|2147483648|1|2024-01-01|first|NVIDIA");
    ki::AdapterRow pick = ki::pick_primary_adapter(
        first, {"NVIDIA GeForce RTX 3060|2147483648|2|2024-01-02|second|NVIDIA", "Intel(R) UHD Graphics|0"});
    EXPECT_EQ(pick.pnp_device_id, "second");
    // Arc 38 + 16 GiB = 54 beats Radeon(TM) Graphics 52 + 0.
    pick = ki::pick_primary_adapter(*ki::parse_adapter_row("Intel(R) Arc(TM) A770 Graphics|17179869184"),
                                    {"AMD Radeon(TM) Graphics|0"});
    EXPECT_EQ(pick.name, "Intel(R) Arc(TM) A770 Graphics");
    EXPECT_EQ(pick.score, 54u);
}

TEST(GpuClassification, RocmVersionFromToolText) {
    EXPECT_EQ(ki::parse_rocm_version(fixture("rocm-smi-driver.txt")), "6.8.5");
    // "ROCk" is not "rocm": rocminfo's module line does not count.
    EXPECT_EQ(ki::parse_rocm_version("Runtime Version:         1.1\nROCk module version 6.10.5 is loaded\n"),
              std::nullopt);
    EXPECT_EQ(ki::parse_rocm_version("ROCm Runtime Version: 1.14\n"), "1.14");
    // amd-smi: the ROCm part of its one-line answer, not the tool version.
    EXPECT_EQ(ki::parse_rocm_version(
                  "AMDSMI Tool: 24.6.3+9578815 | AMDSMI Library version: 24.6.3.0 | ROCm version: 6.2.1\n"),
              "6.2.1");
    // The number on the tool's own line is passed over, and the version comes from the Driver
    // line.
    EXPECT_EQ(ki::parse_rocm_version("amdsmi version 24.6.2\nDriver: 6.7.0\n"), "6.7.0");
    EXPECT_EQ(ki::parse_rocm_version("Driver version: unknown\n"), std::nullopt);
    EXPECT_EQ(ki::parse_rocm_version(""), std::nullopt);
}

// Unlike the tests above, which feed in text, this one runs the real classification, so its result
// depends on the host.
TEST(GpuClassification, WithoutPowerShellNothingIsClassified) {
    // This machine has no PowerShell: no record, and promptly.
    EXPECT_EQ(ki::classify_gpu_adapters(), std::nullopt);
}

}  // namespace
