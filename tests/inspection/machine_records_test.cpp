/*
 * Checks that a machine scan survives being written and read, as compact or indented text, as a
 * JSON value and as a bare array, and that bad input is refused with an exact message. Most scan
 * tests start from one filled fixture, change one part of it and pass it to a reader, which
 * returns either a record or an error text. The last test covers the hardware probe records, which
 * are written but not read back here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "inspection/machine_records.hpp"
#include "support/expect_answer.hpp"

namespace ki = korvanta::inspection;
using korvanta::test::refusal_of;
using nlohmann::json;

namespace {

// The GPU vendor, GPU category and free storage stay unset, so round trips from this record mix
// filled fields with empty ones.
ki::MachineScan sample_scan() {
    ki::MachineScan s;
    s.name = "RTX 4070 / Ryzen 7";
    s.machine_key = "local-0123456789abcdef";
    s.source = std::string(ki::kMachineScanSource);
    s.os_name = "Windows";
    s.os_version = "11 (22631)";
    s.cpu_name = "Ryzen 7";
    s.cpu_cores = 16;
    s.ram_gb = 32;
    s.gpu_name = "RTX 4070";
    s.vram_gb = 12;
    // The keys are deliberately out of alphabetical order ("wsl" before "docker", "version" before
    // "installed"), so the sorted output expected later cannot come from insertion order.
    s.runtimes = json{{"wsl", {{"installed", false}}}, {"docker", {{"version", nullptr}, {"installed", false}}}};
    s.installed_models = {{"qwen3", "8b", 5.2, "ollama", std::nullopt}};
    s.raw_scan = json{{"motherboard_probe", ki::to_json(ki::MotherboardProbe{})}, {"app_version", "0.2.1"}};
    return s;
}

}  // namespace

TEST(MachineScanRecord, CompactTextOrderAndRoundTrip) {
    auto s = sample_scan();
    std::string text = ki::write_machine_scan(s);
    // Top-level text follows the record's own field order, with "name" first, while the objects
    // nested under runtimes and raw_scan come out sorted by key.
    EXPECT_TRUE(text.starts_with(R"({"name":"RTX 4070 / Ryzen 7","machine_key")"));
    EXPECT_NE(text.find(R"("runtimes":{"docker":{"installed":false,"version":null},"wsl")"), std::string::npos);
    EXPECT_NE(text.find(R"("raw_scan":{"app_version":"0.2.1","motherboard_probe")"), std::string::npos);
    EXPECT_NE(text.find(R"("size_gb":5.2)"), std::string::npos);
    auto back = ki::read_machine_scan_map(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
    auto indented = ki::read_machine_scan_map(ki::write_machine_scan(s, 2));
    ASSERT_TRUE(indented);
    EXPECT_EQ(*indented, s);
    json value = ki::machine_scan_to_value(s);
    // As a plain JSON value the same record is sorted by key at the top level too, so "cpu_cores"
    // comes first although the text starts with "name".
    EXPECT_EQ(value.begin().key(), "cpu_cores");
    EXPECT_EQ((--value.end()).key(), "vram_gb");
    EXPECT_EQ(*ki::read_machine_scan_value(value), s);
}

TEST(MachineScanRecord, AbsentOptionalsAreNullAndReadBack) {
    ki::MachineScan s;
    s.name = "Machine IA locale";
    s.machine_key = "local-0000000000000000";
    s.source = "x";
    json value = json::parse(ki::write_machine_scan(s));
    for (const char* key : {"os_name", "os_version", "cpu_name", "cpu_cores", "ram_gb", "gpu_name", "gpu_vendor",
                            "gpu_category", "vram_gb", "storage_free_gb", "runtimes", "raw_scan"}) {
        EXPECT_TRUE(value[key].is_null()) << key;
    }
    EXPECT_EQ(*ki::read_machine_scan_value(value), s);
    // A missing optional key reads as empty, just like null. An unknown key is accepted but
    // dropped, so it does not reappear when the record is written again.
    value.erase("os_name");
    value["observed_at_ms"] = 1;
    auto read = ki::read_machine_scan_value(value);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->os_name);
    EXPECT_EQ(ki::write_machine_scan(*read).find("observed_at_ms"), std::string::npos);
}

TEST(MachineScanRecord, RefusalsCarryTheLibraryTexts) {
    const json base = ki::machine_scan_to_value(sample_scan());
    struct Case {
        const char* key;
        json value;  // a discarded value erases the key
        std::string error;
    };
    // Each row breaks one field. 4294967296 is 2^32, one past the largest u32, and 24.0 is refused
    // although it is whole, because a floating point number is not taken as an integer. "runtimes"
    // must be present, even though null is a valid value for it.
    const std::vector<Case> cases = {
        {"unified_memory", json(json::value_t::discarded), "missing field `unified_memory`"},
        {"unified_memory", nullptr, "invalid type: null, expected a boolean"},
        {"runtimes", json(json::value_t::discarded), "missing field `runtimes`"},
        {"installed_models", nullptr, "invalid type: null, expected a sequence"},
        {"ram_gb", 4294967296ULL, "invalid value: integer `4294967296`, expected u32"},
        {"ram_gb", -1, "invalid value: integer `-1`, expected u32"},
        {"ram_gb", 15.5, "invalid type: floating point `15.5`, expected u32"},
        {"ram_gb", 24.0, "invalid type: floating point `24.0`, expected u32"},
        {"os_name", 5, "invalid type: integer `5`, expected a string"},
        {"name", nullptr, "invalid type: null, expected a string"},
        {"installed_models", json::array({json::object()}), "missing field `model_name`"},
    };
    for (const auto& c : cases) {
        json doc = base;
        // Null is itself one of the tested values, so the discarded state serves as the marker for
        // removing a key.
        if (c.value.is_discarded()) {
            doc.erase(c.key);
        } else {
            doc[c.key] = c.value;
        }
        auto r = ki::read_machine_scan_value(doc);
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(r.error(), c.error) << c.key;
    }
    // 4294967295 is the largest u32 and must still be accepted, which fixes the boundary from the
    // other side.
    json max = base;
    max["ram_gb"] = 4294967295ULL;
    EXPECT_EQ(ki::read_machine_scan_value(max)->ram_gb, 4294967295u);
    // Null under "runtimes" is kept and written back as null, unlike a missing key, and an empty
    // model list is valid.
    json nulls = base;
    nulls["runtimes"] = nullptr;
    nulls["installed_models"] = json::array();
    auto r = ki::read_machine_scan_value(nulls);
    ASSERT_TRUE(r);
    EXPECT_NE(ki::write_machine_scan(*r).find(R"("runtimes":null)"), std::string::npos);
    // Key matching is case-sensitive: "Name" counts as an unknown key, so the refusal is about the
    // missing "name".
    json upper = base;
    upper["Name"] = upper["name"];
    upper.erase("name");
    EXPECT_EQ(refusal_of(ki::read_machine_scan_value(upper)), "missing field `name`");
    EXPECT_EQ(refusal_of(ki::read_machine_scan_value(json("scan"))),
              "invalid type: string \"scan\", expected struct MachineScan");
    // A parsed JSON object cannot hold the same key twice, so duplicates can be seen only while
    // reading text. The column number is left out of the comparison.
    EXPECT_TRUE(refusal_of(ki::read_machine_scan_map(R"({"name":"a","name":"b"})"))
                    .starts_with("duplicate field `name` at line 1 column "));
}

// Writer and reader share one field list: every written key is read (a wrong
// value under it is refused), except the two members that hold any JSON.
TEST(MachineScanRecord, EveryWrittenKeyIsRead) {
    const auto s = sample_scan();
    const json written = json(ki::to_json(s));
    ASSERT_EQ(written.size(), 17u);
    for (const auto& item : written.items()) {
        json wrong = written;
        // An object fits none of the string, number, boolean or list fields, so one wrong value
        // serves for every key.
        wrong[item.key()] = json{{"?", 1}};
        const bool any_value = item.key() == "runtimes" || item.key() == "raw_scan";
        EXPECT_EQ(ki::read_machine_scan_value(wrong).has_value(), any_value) << item.key();
        EXPECT_TRUE(ki::read_machine_scan_field(item.key())) << item.key();
    }
}

TEST(MachineScanRecord, ArrayForm) {
    auto s = sample_scan();
    json array = json::array();
    const auto written = ki::to_json(s);
    // Iteration follows the writer's field order and drops the keys, so each value's position
    // alone tells the reader which field it belongs to.
    for (const auto& v : written) array.push_back(json(v));
    ASSERT_EQ(array.size(), 17u);
    EXPECT_EQ(*ki::read_machine_scan_value(array), s);
    EXPECT_EQ(*ki::read_machine_scan_map(array.dump()), s);
    json short_array = array;
    // Index 16 is the last of the 17 elements. Too few and too many elements are refused with
    // different messages, and a short array is not filled up with empty optionals.
    short_array.erase(16);
    EXPECT_EQ(refusal_of(ki::read_machine_scan_value(short_array)),
              "invalid length 16, expected struct MachineScan with 17 elements");
    json long_array = array;
    long_array.push_back(1);
    EXPECT_EQ(refusal_of(ki::read_machine_scan_value(long_array)),
              "invalid length 18, expected fewer elements in array");
}

TEST(MachineScanRecord, CloneIsDeep) {
    auto s = sample_scan();
    auto copy = ki::clone_machine_scan(s);
    // The change is made inside the nested JSON of the original. A copy sharing that tree would
    // show it as well, and the two records would still compare equal.
    s.runtimes.get()["wsl"]["installed"] = true;
    EXPECT_FALSE(copy.runtimes.get()["wsl"]["installed"].get<bool>());
    EXPECT_NE(copy, s);
}

TEST(HardwareProbeRecords, WritersSortKeysAndKeepFloats) {
    ki::GpuProbe gpu;
    gpu.category = "unknown";
    // Only the category is set, so this pins the defaults: confidence and source get fixed words,
    // the device list is an empty array, and an unset optional is null rather than left out.
    json nothing = ki::to_json(gpu);
    ASSERT_EQ(nothing.size(), 26u);
    EXPECT_EQ(nothing.begin().key(), "category");
    EXPECT_EQ((--nothing.end()).key(), "vulkan_version");
    EXPECT_EQ(nothing["vram_confidence"], "unknown");
    EXPECT_EQ(nothing["source"], "not_detected");
    EXPECT_EQ(nothing["devices"], json::array());
    EXPECT_TRUE(nothing["kernel_driver"].is_null());

    // JSON has no NaN or infinity, so both are written as null. A whole double keeps its fraction,
    // 48.0 and not 48, so it still reads as a floating point number.
    gpu.temperature_c = std::numeric_limits<double>::quiet_NaN();
    gpu.power_draw_w = 48.0;
    gpu.power_limit_w = std::numeric_limits<double>::infinity();
    // 5000000000 is above the 32-bit limit of 4294967295, so the value comes out intact only if
    // the memory size is held in a wider type.
    gpu.devices = {{"RTX", 5000000000ULL, std::nullopt}};
    std::string text = ki::to_json(gpu).dump();
    EXPECT_NE(text.find(R"("temperature_c":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("power_limit_w":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("power_draw_w":48.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("devices":[{"driver_version":null,"name":"RTX","vram_mib":5000000000}])"),
              std::string::npos);

    // Comparing the whole text pins every key, its sorted place and its default at once, so adding
    // or renaming a field in these probe records must be matched here.
    json memory = ki::to_json(ki::MemoryProbe{.total_gb = 32});
    EXPECT_EQ(memory.dump(),
              R"({"channel_mode":"unknown","confidence":"capacity_only","configured_clock_mhz":null,)"
              R"("memory_type":null,"module_count":null,"modules":[],"source":"system_information_total",)"
              R"("speed_mhz":null,"total_gb":32})");
    EXPECT_EQ(ki::to_json(ki::MemoryModule{.size_gb = 16}).begin().key(), "configured_clock_mhz");
    EXPECT_EQ(ki::to_json(ki::MotherboardProbe{}).dump(),
              R"({"bios_version":null,"manufacturer":null,"max_memory_gb":null,"memory_slots":null,)"
              R"("product":null,"source":"not_detected","version":null})");
}
