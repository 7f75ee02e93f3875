/*
 * Checks how a machine is identified, described and sent to the compatibility service. A separate
 * SipHash written here is first held against published vectors and then used to judge the
 * production hash and the machine keys built on it. The naming, unified-memory and WSL rules are
 * tested with fixed inputs, after which a real scan of the host is compared with direct probes.
 * The last group posts a scan to a fake service and checks the request, the verdict and the error
 * texts. The host tests depend on the machine they run on, and one of them stops unless the
 * platform layer reports that WSL is the host itself.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "doubles/fake_maker_service.hpp"
#include "inspection/hardware_probes.hpp"
#include "inspection/reported_values.hpp"
#include "inspection/machine_scan.hpp"
#include "platform/system.hpp"
#include "support/expect_answer.hpp"

namespace ki = korvanta::inspection;
using korvanta::test::refusal_of;
using nlohmann::json;

namespace {

// Reference SipHash-c-d, written from the paper's description, byte by byte.
std::uint64_t reference_siphash(int c, int d, const std::vector<unsigned char>& m, std::uint64_t k0, std::uint64_t k1) {
    // The rotation counts used below run from 13 to 32, so neither shift reaches 64, which would
    // be undefined for a 64-bit value.
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                          k1 ^ 0x7465646279746573ULL};
    // The lambda changes the state through its reference capture. The steps feed one another, so
    // their order is part of the algorithm.
    auto sipround = [&] {
        v[0] += v[1];
        v[1] = rotl(v[1], 13);
        v[1] ^= v[0];
        v[0] = rotl(v[0], 32);
        v[2] += v[3];
        v[3] = rotl(v[3], 16);
        v[3] ^= v[2];
        v[0] += v[3];
        v[3] = rotl(v[3], 21);
        v[3] ^= v[0];
        v[2] += v[1];
        v[1] = rotl(v[1], 17);
        v[1] ^= v[2];
        v[2] = rotl(v[2], 32);
    };
    // Zeros fill the message until one byte is left in the last 8-byte word, and that byte takes
    // the length. 15 bytes need no zeros and become 16, while an empty message becomes a single
    // word of zeros.
    std::vector<unsigned char> padded = m;
    while (padded.size() % 8 != 7) padded.push_back(0);
    // The cast keeps the low 8 bits of the length, that is, the length modulo 256.
    padded.push_back(static_cast<unsigned char>(m.size()));
    for (std::size_t i = 0; i < padded.size(); i += 8) {
        std::uint64_t w = 0;
        // Going from the highest byte down builds a little-endian word on any host: bytes 00 to 07
        // give 0x0706050403020100.
        for (int j = 7; j >= 0; --j) w = (w << 8) | padded[i + j];
        // Each word goes into v[3] before the compression rounds and into v[0] after them; both
        // are needed to match the algorithm.
        v[3] ^= w;
        for (int r = 0; r < c; ++r) sipround();
        v[0] ^= w;
    }
    // This marks the end of the message before the d finishing rounds.
    v[2] ^= 0xff;
    for (int r = 0; r < d; ++r) sipround();
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::vector<unsigned char> counting(std::size_t n) {
    std::vector<unsigned char> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
    return out;
}

// The two halves of the key bytes 00 to 0f, each read as a little-endian word.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

}  // namespace

// The round counts are parameters, so vectors for the 2-4 variant also vouch for the code that
// later runs as 1-3. The lengths 0, 1 and 15 cover an all-padding word, a partly filled word and a
// message that needs no zero padding.
TEST(MachineKey, ReferenceMatchesPublishedSipHash24Vectors) {
    // Key 00..0f, message 00..(n-1): the reference implementation's vectors.
    EXPECT_EQ(reference_siphash(2, 4, counting(0), kK0, kK1), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(reference_siphash(2, 4, counting(1), kK0, kK1), 0x74f839c593dc67fdULL);
    EXPECT_EQ(reference_siphash(2, 4, counting(15), kK0, kK1), 0xa129ca6149be45e5ULL);
}

TEST(MachineKey, SipHash13MatchesReferenceAtEveryLength) {
    // Lengths 0 to 40 pass through every remainder modulo 8 several times, up to five full words
    // followed by a word holding only padding and the length.
    for (std::size_t n = 0; n <= 40; ++n) {
        auto m = counting(n);
        EXPECT_EQ(ki::siphash_1_3(m, kK0, kK1), reference_siphash(1, 3, m, kK0, kK1)) << n;
        EXPECT_EQ(ki::siphash_1_3(m), reference_siphash(1, 3, m, 0, 0)) << n;
    }
}

TEST(MachineKey, MessageBytesAndPinnedKeys) {
    ki::MachineKeyFacts facts{"A", std::nullopt, std::nullopt, std::nullopt, 16, 8};
    // Each fact starts with an 8-byte little-endian tag, 1 for present and 0 for absent, and an
    // absent one adds nothing more. Text is followed by 0xFF, a byte that UTF-8 never contains, so
    // neighbouring strings cannot run together. Numbers take 4 little-endian bytes, so 16 becomes
    // 16, 0, 0, 0.
    std::vector<unsigned char> expected = {1, 0, 0, 0, 0, 0, 0, 0, 'A', 0xFF,         // os_name
                                           0, 0, 0, 0, 0, 0, 0, 0,                    // os_version
                                           0, 0, 0, 0, 0, 0, 0, 0,                    // cpu_name
                                           0, 0, 0, 0, 0, 0, 0, 0,                    // gpu_name
                                           1, 0, 0, 0, 0, 0, 0, 0, 16,  0,    0, 0,   // ram_gb
                                           1, 0, 0, 0, 0, 0, 0, 0, 8,   0,    0, 0};  // vram_gb
    EXPECT_EQ(ki::machine_key_message(facts), expected);
    EXPECT_EQ(
        ki::machine_key(facts), "local-" + [&] {
            // Sixteen hex digits and the terminating null. Zero padding keeps the key at a
            // constant length even when the hash has leading zeros.
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx",
                          static_cast<unsigned long long>(reference_siphash(1, 3, expected, 0, 0)));
            return std::string(hex);
        }());

    ki::MachineKeyFacts gaming{
        "Windows", "11 (22631)", "AMD Ryzen 7 7800X3D 8-Core Processor", "NVIDIA GeForce RTX 4070", 32, 12};
    ki::MachineKeyFacts bare{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt};
    // Literal keys pin the whole chain from facts to text. Any change to field order, tags or hash
    // would give the same machine a new key and fail here.
    EXPECT_EQ(ki::machine_key(gaming), "local-93d1c796454ac74e");
    EXPECT_EQ(ki::machine_key(bare), "local-1de0e6de92454aae");
    auto other_cpu = gaming;
    other_cpu.cpu_name = "Intel Core i7";
    EXPECT_NE(ki::machine_key(other_cpu), ki::machine_key(gaming));
}

TEST(MachineScanRules, NameAndUnifiedMemory) {
    EXPECT_EQ(ki::machine_display_name("RTX", "Ryzen"), "RTX / Ryzen");
    EXPECT_EQ(ki::machine_display_name(std::nullopt, "Ryzen"), "Ryzen");
    EXPECT_EQ(ki::machine_display_name("RTX", std::nullopt), "RTX");
    EXPECT_EQ(ki::machine_display_name(std::nullopt, std::nullopt), "Machine IA locale");
    // The arguments are processor, GPU, RAM and VRAM. For this processor 64 GB of RAM is enough
    // and 16 is not, and 24 GB of VRAM turns the flag off while 16 does not. For the GPU matched
    // by name, 96 GB of VRAM is no obstacle, but 31 GB of RAM is too little.
    const std::optional<std::string> max = "AMD RYZEN AI MAX+ 395";
    EXPECT_TRUE(ki::unified_memory_flag(max, std::nullopt, 64, std::nullopt));
    EXPECT_FALSE(ki::unified_memory_flag(max, std::nullopt, 16, std::nullopt));
    EXPECT_FALSE(ki::unified_memory_flag(max, std::nullopt, 64, 24));
    EXPECT_TRUE(ki::unified_memory_flag(max, std::nullopt, 64, 16));
    EXPECT_TRUE(ki::unified_memory_flag(std::nullopt, "NVIDIA DGX Spark", 128, 96));
    EXPECT_FALSE(ki::unified_memory_flag(std::nullopt, "NVIDIA DGX Spark", 31, std::nullopt));
    EXPECT_FALSE(ki::unified_memory_flag("Intel Core i7", "RTX 4070", 64, 12));
}

TEST(MachineScanRules, WslEntry) {
    // The length 25 is given because the text holds null bytes, at which a plain C string would
    // end after "U". The parser must drop the nulls, carriage returns and blank lines, leaving
    // "Ubuntu" and "Deb", and the first name becomes the default.
    ki::WslAnswers utf16{std::nullopt, std::string("U\0b\0u\0n\0t\0u\0\r\0\n\0D\0e\0b\0\r\n\n", 25), "available\n"};
    json ready = ki::wsl_runtime_entry(utf16, true, false);
    EXPECT_EQ(ready["distributions"], json::array({"Ubuntu", "Deb"}));
    EXPECT_EQ(ready["default_distribution"], "Ubuntu");
    EXPECT_EQ(ready["state"], "wsl_ready");
    EXPECT_EQ(ready["gpu_bridge"], "available");
    EXPECT_EQ(ready["gpu_bridge_source"], "wsl_dev_dxg");
    EXPECT_EQ(ready.begin().key(), "default_distribution");
    EXPECT_EQ(ready["ollama_install_command"], "wsl.exe sh -lc \"curl -fsSL https://ollama.com/install.sh | sh\"");

    // A version answer alone counts as installed, and that outranks the last flag, which otherwise
    // gives "windows_native". An unrecognised bridge answer becomes "unknown" with an empty
    // source.
    json version_only = ki::wsl_runtime_entry({"WSL version: 2.3", std::nullopt, "odd"}, false, true);
    EXPECT_EQ(version_only["installed"], true);
    EXPECT_TRUE(version_only["default_distribution"].is_null());
    EXPECT_EQ(version_only["distributions"], json::array());
    EXPECT_EQ(version_only["state"], "wsl_detected");
    EXPECT_EQ(version_only["gpu_bridge"], "unknown");
    EXPECT_EQ(version_only["gpu_bridge_source"], "");

    EXPECT_EQ(ki::wsl_runtime_entry({}, false, true)["state"], "windows_native");
    // Without WSL, the bridge answer "missing" is reported as "unknown", since no installation
    // exists that it could describe.
    json missing = ki::wsl_runtime_entry({std::nullopt, std::nullopt, "missing"}, false, false);
    EXPECT_EQ(missing["state"], "wsl_missing");
    EXPECT_EQ(missing["gpu_bridge"], "unknown");
    EXPECT_EQ(missing["installed"], false);
}

// The WSL inspection through the stand-in reads only the host's facts.
TEST(MachineScanOnThisHost, WslEntryFromTheStandIn) {
    const json entry = ki::wsl_runtime_entry(ki::ask_wsl(), false, false);
    EXPECT_EQ(entry["installed"], true);
    ASSERT_TRUE(entry["version"].is_string());
    const std::string version = entry["version"];
    // The expected kernel release is asked from the system directly, so the check holds on any
    // host and does not depend on the code under test.
    utsname host{};
    ASSERT_EQ(::uname(&host), 0);
    EXPECT_NE(version.find(std::string("Kernel version: ") + host.release), std::string::npos) << version;
    EXPECT_EQ(version.find("WSL version:"), std::string::npos) << version;
    EXPECT_EQ(entry["distributions"].size(), 1u);
    EXPECT_EQ(entry["state"], "wsl_detected");
    EXPECT_EQ(entry["gpu_bridge"], std::filesystem::exists("/dev/dxg") ? "available" : "missing");
}

TEST(MachineScanOnThisHost, TrueRecordOfTheMachine) {
    auto scan = ki::scan_machine();
    ASSERT_TRUE(scan) << scan.error();
    // A second, direct probe supplies the expected values, so no hardware figures are written into
    // the test.
    const auto system = ki::probe_system_information();
    EXPECT_EQ(scan->os_name, system.os_name);
    EXPECT_EQ(scan->cpu_cores, system.logical_processors);
    EXPECT_GT(*scan->cpu_cores, 0u);
    EXPECT_EQ(scan->ram_gb, ki::bytes_to_whole_gib(system.total_memory_bytes));
    EXPECT_EQ(scan->source.size(), 19u);
    // "local-" is 6 characters and the hash 16, which makes 22.
    EXPECT_EQ(scan->machine_key.size(), 22u);
    EXPECT_TRUE(scan->machine_key.starts_with("local-"));
    // The reference points into the scan record, so that record must stay alive and unchanged
    // while it is used.
    const json& raw = scan->raw_scan.get();
    EXPECT_EQ(raw["app_version"], "0.2.1");
    EXPECT_EQ(raw["gpu_probe"]["name"].is_null(), !scan->gpu_name.has_value());
    EXPECT_EQ(raw["memory_probe"]["total_gb"], *scan->ram_gb);
    const json& runtimes = scan->runtimes.get();
    for (const char* key : {"docker", "llama_cpp", "ollama", "ollama_wsl", "wsl"}) {
        EXPECT_TRUE(runtimes.contains(key)) << key;
    }
    EXPECT_EQ(runtimes["ollama"]["endpoint"], "http://127.0.0.1:11434");
    // "Inside WSL" is this host: its Ollama is told once, its models listed
    // under the native entry only.
    ASSERT_TRUE(korvanta::platform::wsl_is_host());
    for (const char* key : {"installed", "version"}) {
        EXPECT_EQ(runtimes["ollama_wsl"][key], runtimes["ollama"][key]) << key;
    }
    if (runtimes["ollama"]["installed"] == true) {
        EXPECT_EQ(runtimes["ollama_wsl"]["source"], runtimes["ollama"]["source"]);
    }
    for (const auto& model : scan->installed_models) {
        EXPECT_EQ(model.runtime.find("wsl"), std::string::npos) << model.runtime;
    }
    // Without a GPU, the display name falls back to the processor and then to the fixed label, the
    // same rule as machine_display_name.
    if (!scan->gpu_name) {
        EXPECT_EQ(scan->name, scan->cpu_name.value_or("Machine IA locale"));
    }
    // The compact text reads back as the same record.
    EXPECT_EQ(*ki::read_machine_scan_map(ki::write_machine_scan(*scan)), *scan);
    // The key must identify the machine across scans, so the facts behind it may not vary from one
    // run to the next.
    auto again = ki::scan_machine();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->machine_key, scan->machine_key);
}

// Each test gets a new fixture with its own service, so a mode or time-out set in one test does
// not carry over to the next.
class CompatibilityCheck : public ::testing::Test {
protected:
    korvanta::testing::FakeMakerService service;
    // Members are initialised in declaration order, so the service must stay above this line: its
    // base URL is read here. The other endpoint settings keep their defaults.
    ki::Endpoints endpoints{.base_url = service.base_url()};
    ki::MachineScan scan = [] {
        ki::MachineScan s;
        s.name = "n";
        s.machine_key = "local-0000000000000001";
        s.source = std::string(ki::kMachineScanSource);
        return s;
    }();
};

TEST_F(CompatibilityCheck, VerdictComesBackAndTheScanIsTheBody) {
    auto verdict = ki::check_compatibility(scan, endpoints);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, json::parse(korvanta::testing::FakeMakerService::kVerdict));
    auto seen = service.requests();
    // Exactly one request is expected, so neither a retry nor a preliminary call may reach the
    // service.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, ki::write_machine_scan(scan));
    // The flag is needed because the loop alone would pass if the header were absent.
    bool json_type = false;
    for (const auto& [name, value] : seen[0].headers) {
        if (name == "Content-Type") json_type = value == "application/json";
        EXPECT_NE(name, "Authorization");
    }
    EXPECT_TRUE(json_type);
}

TEST_F(CompatibilityCheck, RefusalUnreadableAndUnreachable) {
    service.set_mode(korvanta::testing::FakeMakerService::Mode::refusal);
    // The refusal text carries both the HTTP status and the body the service sent, so the user
    // sees the stated reason.
    EXPECT_EQ(refusal_of(ki::check_compatibility(scan, endpoints)),
              R"(Korvanta a refuse le diagnostic (422 Unprocessable Entity): {"error":"invalid"})");
    service.set_mode(korvanta::testing::FakeMakerService::Mode::unreadable);
    EXPECT_TRUE(refusal_of(ki::check_compatibility(scan, endpoints)).starts_with("Reponse Korvanta illisible: "));
    // Nothing is expected to listen on this port, so the connection itself fails and the message
    // differs from that for an unreadable answer.
    ki::Endpoints closed{.base_url = "http://127.0.0.1:1"};
    EXPECT_EQ(refusal_of(ki::check_compatibility(scan, closed)), "Impossible de contacter Korvanta : connexion impossible");
}

// The default endpoints follow the maker-service override; the rich and the
// hostile verdicts come back as the service wrote them.
TEST_F(CompatibilityCheck, DefaultEndpointsFollowTheOverride) {
    using korvanta::testing::FakeMakerService;
    korvanta::core::set_maker_service_base_url_override(service.base_url());
    // The base URL is taken when the object is built, so it must be created while the override is
    // set. It keeps that URL after the override is cleared, while an object built later gets the
    // default again. Clearing before the first check also keeps this global setting from leaking
    // into other tests.
    ki::Endpoints followed;
    korvanta::core::set_maker_service_base_url_override(std::nullopt);
    EXPECT_EQ(followed.base_url, service.base_url());
    EXPECT_EQ(ki::Endpoints{}.base_url, "https://korvanta.example");
    for (auto [mode, answer] : {std::pair{FakeMakerService::Mode::rich, FakeMakerService::kRichVerdict},
                                std::pair{FakeMakerService::Mode::hostile, FakeMakerService::kHostileVerdict}}) {
        service.set_mode(mode);
        auto verdict = ki::check_compatibility(scan, followed);
        ASSERT_TRUE(verdict) << verdict.error();
        EXPECT_EQ(*verdict, json::parse(answer));
    }
}

TEST_F(CompatibilityCheck, SlowServiceEndsAtTheTimeOut) {
    service.set_mode(korvanta::testing::FakeMakerService::Mode::slow);
    // Half a second is far below the service's delay, and the loose 20-second limit below leaves
    // room for a loaded machine while still proving that the call did not wait for the answer.
    endpoints.total_timeout = std::chrono::milliseconds(500);
    auto start = std::chrono::steady_clock::now();
    auto r = ki::check_compatibility(scan, endpoints);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Impossible de contacter Korvanta : délai dépassé");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // the answer takes a minute
}
