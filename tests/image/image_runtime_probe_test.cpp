/*
 * Probes a ComfyUI server over the loopback and checks how its answer to GET /system_stats becomes
 * a result. A fake HTTP server plays one named answer at a time; the probe's result is then
 * compared field by field and as serialised JSON. Parsing rules that need no connection are
 * checked by calling the builders directly on JSON values. Two kinds of failure are kept apart
 * throughout: a "not_detected" result that carries a failure class, and an error returned in place
 * of a result. The last test needs a fixed port, so it runs in a network namespace of its own.
 */
#include "image/image_runtime_probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/process_runner.hpp"
#include "doubles/fake_comfyui.hpp"
#include "image/comfyui_http.hpp"
#include "support/expect_answer.hpp"
#include "support/private_netns.hpp"

namespace korvanta::image {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::FakeComfyui;

// The "slow" answer ends out of time under this; every other answer is given
// a ceiling a busy machine cannot reach.
constexpr ProbeSettings kShortLimit{std::chrono::milliseconds(750), std::chrono::milliseconds(400)};
constexpr ProbeSettings kGenerousProbe{std::chrono::milliseconds(30000), std::chrono::milliseconds(60000)};

// The cast is needed because braces reject a narrowing from int. It does no range check, so port 0
// passes through unchanged and reaches the probe's own refusal.
ImageRuntimeProbeRequest on_port(int port) { return {static_cast<std::uint16_t>(port)}; }

// A port bound on the loopback but not listening: connections are refused.
class ClosedPort {
public:
    // Binding with sin_port left at 0 makes the kernel pick a free port, which getsockname then
    // reads back. The socket stays open for the object's lifetime so that no other process is
    // handed the port, and without listen() a TCP connection to it is refused. If a step fails,
    // port_ stays 0, which the user of the class must check.
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            // The kernel reports the port in network byte order; port_ holds it in host order, as
            // the probe request expects.
            port_ = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() {
        // A negative descriptor means socket() failed and there is nothing to close.
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Every result carries the same frame.
void expect_result_frame(const ComfyuiRuntimeProbeResult& result, int port) {
    // ordered_json keeps insertion order, so the key list and the dumps below check the order of
    // members as well as their values.
    const ordered_json out = to_json(result);
    std::vector<std::string> keys;
    for (const auto& item : out.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"schema_version", "status", "title", "headline", "summary", "observed_at_ms",
                                        "endpoint", "runtime", "devices", "response", "evidence", "limits"}));
    EXPECT_EQ(out["schema_version"], "korvanta.comfyui_runtime_probe.v1");
    EXPECT_EQ(out["title"], "Runtime ComfyUI local");
    // A lower bound that also checks the unit: the present time in seconds has about ten digits
    // and would fail, while in milliseconds it passes.
    EXPECT_GT(out["observed_at_ms"].get<std::uint64_t>(), 1700000000000ULL);
    EXPECT_EQ(out["endpoint"].dump(), R"({"host_class":"loopback_ipv4","port":)" + std::to_string(port) +
                                          R"(,"path":"/system_stats","method":"GET","redirects_allowed":false})");
    const bool detected = result.status == "detected";
    // Of all the evidence members, runtime_observed alone follows the status; the others must read
    // the same for a success and a failure.
    EXPECT_EQ(out["evidence"].dump(),
              std::string(R"({"source":"comfyui_system_stats_loopback","runtime_observed":)") +
                  (detected ? "true" : "false") +
                  R"(,"installation_attested":false,"image_performance_measured":false,"image_generated":false,)"
                  R"("workflow_read":false,"prompt_queue_read":false,"history_read":false,"model_list_read":false,)"
                  R"("user_data_read":false,"personal_files_read":false,"raw_response_persisted":false,)"
                  R"("argv_discarded":true,"credentials_sent":false,"request_body_sent":false,)"
                  R"("network_scope":"127.0.0.1_only"})");
    EXPECT_EQ(out["limits"],
              json({"La sonde observe un runtime qui répond maintenant ; elle n'atteste pas son installation.",
                    "Aucun workflow, prompt, historique, modèle, custom node, image ou fichier utilisateur n'est lu.",
                    "Aucune image n'est générée et aucune vitesse ou qualité n'est mesurée.",
                    "Le port est choisi par l'utilisateur, mais l'hôte reste imposé à 127.0.0.1."}));
    // Success and failure exclude each other: a detected result has no failure class, and an
    // undetected one has neither runtime nor devices. The undetected summary is the same for every
    // failure class, so the cause is found in the response member alone.
    if (detected) {
        EXPECT_TRUE(out["response"]["failure_class"].is_null());
        EXPECT_EQ(out["headline"], "ComfyUI répond en local");
    } else {
        EXPECT_TRUE(out["runtime"].is_null());
        EXPECT_TRUE(out["devices"].empty());
        EXPECT_EQ(out["headline"], "ComfyUI non détecté sur ce port");
        EXPECT_EQ(out["summary"],
                  "Ce résultat ne prouve pas que ComfyUI est absent ou non installé. Vérifiez qu'il est lancé et que "
                  "le port est correct.");
    }
}

// The probe against each answer of the fake's table.
TEST(ComfyuiProbe, AnswerTable) {
    struct Case {
        std::string answer;
        std::string status;       // "detected", "not_detected", or "" when the command fails
        std::string failure;      // failure class, or the command's text
        std::optional<int> http;  // expected http_status
        bool body_counted;        // bytes_read is the body's length
        // Independent of the outcome: "blank_content_type" is detected although this is false, and
        // "server_error" is not detected although it is true.
        bool content_type_json;
    };
    // Rows with an empty status are those where the body is too large or breaks off: the probe
    // then returns an error and no result. A redirect or an HTTP error status still gives a
    // result, with its status code kept and bytes_read at 0.
    const std::vector<Case> cases = {
        {"real", "detected", "", 200, true, true},
        {"several_devices", "detected", "", 200, true, true},
        {"cpu_only", "detected", "", 200, true, true},
        {"markup", "detected", "", 200, true, true},
        {"exact_cap", "detected", "", 200, true, true},
        {"mixed_case_content_type", "detected", "", 200, true, true},
        {"blank_content_type", "detected", "", 200, true, false},
        {"forbidden_version", "not_detected", "unrecognized_response", 200, true, true},
        {"json_array", "not_detected", "unrecognized_response", 200, true, true},
        {"invalid_json", "not_detected", "invalid_json", 200, true, false},
        {"redirect", "not_detected", "redirect_refused", 301, false, false},
        {"server_error", "not_detected", "http_status_not_success", 500, false, true},
        {"not_found", "not_detected", "http_status_not_success", 404, false, false},
        {"slow", "not_detected", "timeout", std::nullopt, false, false},
        {"over_cap", "", "Réponse ComfyUI refusée : taille supérieure à 128 Kio.", std::nullopt, false, false},
        {"over_cap_chunked", "", "Réponse ComfyUI refusée : taille supérieure à 128 Kio.", std::nullopt, false, false},
        {"closed_mid_body", "", "Lecture de la réponse ComfyUI interrompue.", std::nullopt, false, false},
    };
    // Ties the table to the fake's list of answers: an answer added there without a row here fails
    // the test.
    EXPECT_EQ(cases.size(), FakeComfyui::system_stats_names().size());
    // One server serves the whole loop, so its request log covers all the probes and can be
    // checked once at the end.
    FakeComfyui server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        server.set_system_stats(c.answer);
        const auto body_size = FakeComfyui::system_stats_answer(c.answer)->body.size();
        // The "slow" row is the one whose failure is "timeout", so it alone gets the short limits
        // and the test does not wait out the long ones.
        const auto result =
            probe_comfyui_system_stats(on_port(server.port()), c.failure == "timeout" ? kShortLimit : kGenerousProbe);
        // Here the failure column holds the error text. The loop moves on because there is no
        // result to inspect.
        if (c.status.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.failure);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        expect_result_frame(*result, server.port());
        EXPECT_EQ(result->status, c.status);
        // A detected result has no failure class; value_or turns that into the empty string used
        // in the table.
        EXPECT_EQ(result->response.failure_class.value_or(""), c.failure);
        EXPECT_EQ(result->response.http_status ? std::optional<int>(*result->response.http_status) : std::nullopt,
                  c.http);
        EXPECT_EQ(result->response.bytes_read, c.body_counted ? body_size : 0u);
        EXPECT_EQ(result->response.content_type_json, c.content_type_json);
        // 128 * 1024 = 131072, so the cap is inclusive: a body of exactly this size is accepted,
        // and the "over_cap" rows show a larger one refused.
        if (c.answer == "exact_cap") EXPECT_EQ(result->response.bytes_read, 131072u);
    }
    // One plain GET per probe, Accept alone of ours; the redirect never followed.
    for (const std::string& request : server.requests()) EXPECT_EQ(request, "GET /system_stats");
    // These are the headers of the last request received, the one made for the table's final row.
    const auto headers = server.last_headers();
    EXPECT_EQ(headers.count("User-Agent"), 0u);
    ASSERT_EQ(headers.count("Accept"), 1u);
    EXPECT_EQ(headers.find("Accept")->second, "application/json");
}

// Runs with the fake's initial answer and the probe's default limits, since neither is set here.
TEST(ComfyuiProbe, RealAnswerFacts) {
    FakeComfyui server;
    const auto result = probe_comfyui_system_stats(on_port(server.port()));
    ASSERT_TRUE(result) << result.error();
    const ordered_json out = to_json(*result);
    EXPECT_EQ(out["summary"],
              "Version 0.3.50 observée sur cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync. Aucun workflow, modèle ou "
              "fichier n'a été lu.");
    // "nt" has no "win" prefix; the Python build details are dropped.
    EXPECT_EQ(out["runtime"].dump(), R"({"comfyui_version":"0.3.50","os_family":"other","python_version":"3.12.10",)"
                                     R"("pytorch_version":"2.8.0+cu129","embedded_python":true})");
    // A reported zero stays 0 for the torch counters; null is kept for values that are absent or
    // unusable, as the next test shows.
    EXPECT_EQ(out["devices"].dump(),
              R"([{"name":"cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync","device_type":"cuda","index":0,)"
              R"("vram_total_bytes":12878086144,"vram_free_bytes":11423252480,"torch_vram_total_bytes":0,)"
              R"("torch_vram_free_bytes":0}])");
    EXPECT_LT(result->response.elapsed_ms, 60000u);
    // The identity is derived from the finished result, with no second request. It is optional:
    // ParserRules shows that a result without devices has none.
    const auto identity = probe_runtime_identity(*result);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->comfyui_version, "0.3.50");
    EXPECT_EQ(identity->device_type, "cuda");
}

TEST(ComfyuiProbe, DevicesAndTextRules) {
    FakeComfyui server;
    server.set_system_stats("several_devices");
    auto result = probe_comfyui_system_stats(on_port(server.port()));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->runtime->os_family, "linux");
    // Order is preserved and a device is kept even when little is known of it: a missing name
    // becomes the placeholder and missing numbers become null. The last device's total,
    // 1125899906842624, equals 1 << 50, the ceiling that ParserRules checks for byte counts.
    EXPECT_EQ(to_json(*result)["devices"].dump(),
              R"([{"name":"cuda:0 NVIDIA RTX A6000","device_type":"cuda","index":0,"vram_total_bytes":51527024640,)"
              R"("vram_free_bytes":50000000000,"torch_vram_total_bytes":null,"torch_vram_free_bytes":null},)"
              R"({"name":"cuda:1 NVIDIA RTX A4000","device_type":"cuda","index":1,"vram_total_bytes":17171480576,)"
              R"("vram_free_bytes":null,"torch_vram_total_bytes":null,"torch_vram_free_bytes":null},)"
              R"({"name":"Périphérique non nommé","device_type":"xpu","index":null,"vram_total_bytes":null,)"
              R"("vram_free_bytes":null,"torch_vram_total_bytes":null,"torch_vram_free_bytes":null},)"
              R"({"name":"DirectML device","device_type":"other","index":null,"vram_total_bytes":null,)"
              R"("vram_free_bytes":null,"torch_vram_total_bytes":null,"torch_vram_free_bytes":null},)"
              R"({"name":"Périphérique non nommé","device_type":"cuda","index":null,"vram_total_bytes":null,)"
              R"("vram_free_bytes":null,"torch_vram_total_bytes":null,"torch_vram_free_bytes":null},)"
              R"({"name":"mps","device_type":"mps","index":null,"vram_total_bytes":1125899906842624,)"
              R"("vram_free_bytes":null,"torch_vram_total_bytes":null,"torch_vram_free_bytes":null}])");

    server.set_system_stats("cpu_only");
    result = probe_comfyui_system_stats(on_port(server.port()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->runtime->os_family, "other");
    EXPECT_EQ(result->runtime->embedded_python, false);
    EXPECT_EQ(result->devices.at(0).device_type, "cpu");
    EXPECT_FALSE(result->devices.at(0).index);

    // Markup: versions refused to null, separators empty a name; what
    // remains is plain text for the page to escape.
    server.set_system_stats("markup");
    result = probe_comfyui_system_stats(on_port(server.port()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->runtime->comfyui_version, "0.3.50");
    EXPECT_EQ(result->runtime->os_family, "linux");
    EXPECT_FALSE(result->runtime->python_version);
    EXPECT_FALSE(result->runtime->pytorch_version);
    // Stops the test here if the count is wrong, since the lines below index the vector without a
    // bounds check.
    ASSERT_EQ(result->devices.size(), 2u);
    // Angle brackets and parentheses survive the cleaning, so whoever displays a name must still
    // escape it.
    EXPECT_EQ(result->devices[0].name, "<img src=x onerror=alert(1)>");
    EXPECT_EQ(result->devices[0].device_type, "other");
    EXPECT_EQ(result->devices[1].name, "Périphérique non nommé");
}

// The builders on answers no server needs to send.
TEST(ComfyuiProbe, ParserRules) {
    // Holds the transport facts fixed (port, elapsed time, HTTP status, byte count, JSON content
    // type) so that the answer alone decides the outcome.
    const auto parse = [](const json& answer) {
        return parse_comfyui_system_stats(8188, std::chrono::milliseconds(1234), 200, 10, true, answer);
    };
    const json system = {{"comfyui_version", "0.3.50"}};
    struct Case {
        const char* name;
        json answer;
        bool detected;
    };
    // Detection needs a "system" object with a usable version string and a "devices" array, which
    // may be empty. The parenthesis rejects "(0.3.50)" because it is in the version token itself;
    // "0.3.50" followed by a no-break space and "(beta)" passes further down, as the token is cut
    // before it.
    const std::vector<Case> cases = {
        {"minimal", {{"system", system}, {"devices", json::array()}}, true},
        {"devices missing", {{"system", system}}, false},
        {"devices as an object", {{"system", system}, {"devices", json::object()}}, false},
        {"system not an object", {{"system", "0.3.50"}, {"devices", json::array()}}, false},
        {"version as a number", {{"system", {{"comfyui_version", 3}}}, {"devices", json::array()}}, false},
        {"version with a slash", {{"system", {{"comfyui_version", "0.3/50"}}}, {"devices", json::array()}}, false},
        {"version with a parenthesis",
         {{"system", {{"comfyui_version", "(0.3.50)"}}}, {"devices", json::array()}},
         false},
        {"blank version", {{"system", {{"comfyui_version", "   "}}}, {"devices", json::array()}}, false},
        {"an array", json::array(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse(c.answer);
        EXPECT_EQ(result.status, c.detected ? "detected" : "not_detected");
        // An unrecognised answer keeps its transport facts, so the caller can still see that
        // something replied with status 200 and 10 bytes.
        if (!c.detected) {
            EXPECT_EQ(result.response.failure_class, "unrecognized_response");
            EXPECT_EQ(result.response.http_status, 200);
            EXPECT_EQ(result.response.bytes_read, 10u);
        }
        EXPECT_EQ(result.response.elapsed_ms, 1234u);
    }
    // No devices is still a detection: the summary falls back to a placeholder, but no identity
    // can be drawn from it.
    const auto empty = parse({{"system", system}, {"devices", json::array()}});
    EXPECT_EQ(empty.summary,
              "Version 0.3.50 observée sur périphérique non nommé. Aucun workflow, modèle ou fichier "
              "n'a été lu.");
    EXPECT_FALSE(probe_runtime_identity(empty));

    // The first eight elements alone are examined, dropped ones included.
    json ten = json::array();
    for (int i = 0; i < 10; ++i) ten.push_back({{"name", "gpu" + std::to_string(i)}, {"type", "cuda"}});
    ten[1] = 42;
    // Elements 0 to 7 are examined and element 1, the number 42, is dropped, leaving 7. Filtering
    // before applying the limit would give 8.
    EXPECT_EQ(parse({{"system", system}, {"devices", ten}}).devices.size(), 7u);

    // The token is trimmed, cut at the first whitespace, then checked: "a/b c" becomes "a/b" and
    // is refused for its slash. A no-break space counts as whitespace. Excess length is cut, not
    // refused, so 70 digits become 64.
    const std::vector<std::pair<json, std::optional<std::string>>> versions = {
        {"v0.3.50 nightly", "v0.3.50"},
        {"  1.2.3\tx", "1.2.3"},
        {"0.3.50\xC2\xA0(beta)", "0.3.50"},
        {"a/b c", std::nullopt},
        {"a\\b", std::nullopt},
        {"é1", std::nullopt},
        {std::string(70, '9'), std::string(64, '9')},
        {json(nullptr), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, expected] : versions) EXPECT_EQ(clean_version_token(value, 64), expected) << value.dump();
    // Trims the ends but leaves the inner double space alone.
    EXPECT_EQ(clean_probe_text(" RTX  4070 ", 160), "RTX  4070");
    // One separator empties the whole text; it is not merely removed from it.
    EXPECT_EQ(clean_probe_text("C:\\gpu", 160), "");
    EXPECT_EQ(clean_probe_text(12, 160), "");
    // The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so the two kept here
    // occupy four.
    EXPECT_EQ(clean_probe_text("éééé", 2), "éé");
    // Matching ignores case, and "linux" after "posix/" does not count.
    const std::vector<std::pair<std::string, std::string>> systems = {
        {"win32", "windows"}, {"nt", "other"},          {"LINUX", "linux"}, {"darwin", "macos"},
        {"Mac OS", "macos"},  {"posix/linux", "other"}, {"", "other"},
    };
    for (const auto& [os, family] : systems) {
        // The version must be valid, here a bare "1", because an undetected result has no runtime
        // to dereference below.
        const auto result = parse({{"system", {{"comfyui_version", "1"}, {"os", os}}}, {"devices", json::array()}});
        EXPECT_EQ(result.runtime->os_family, family) << os;
    }
    // One bad number does not lose the device. The index is 2^63, one above the largest signed
    // 64-bit value, and is dropped; so are the fractional and the negative byte counts.
    const auto numbers = parse_comfyui_device({{"type", "CUDA"},
                                               {"index", 9223372036854775808ULL},
                                               {"vram_total", 17171480576ULL},
                                               {"vram_free", 1.5},
                                               {"torch_vram_total", -4},
                                               {"torch_vram_free", (1ULL << 50) + 7}});
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->name, "Périphérique non nommé");
    EXPECT_EQ(numbers->device_type, "cuda");
    EXPECT_FALSE(numbers->index);
    EXPECT_EQ(numbers->vram_total_bytes, 17171480576ULL);
    EXPECT_FALSE(numbers->vram_free_bytes);
    EXPECT_FALSE(numbers->torch_vram_total_bytes);
    // A byte count above the ceiling is lowered to it, not dropped: 2^50 + 7 gives 2^50.
    EXPECT_EQ(numbers->torch_vram_free_bytes, 1ULL << 50);
    // Negative values are valid for an index, unlike for byte counts.
    EXPECT_EQ(parse_comfyui_device({{"index", -3}, {"type", "cpu"}})->index, -3);
    // With no type, and a name that is absent or emptied by its slash, nothing is left to report
    // and no device is returned. A type alone is enough, as the calls above show.
    EXPECT_FALSE(parse_comfyui_device(json::object()));
    EXPECT_FALSE(parse_comfyui_device({{"name", "a/b"}}));

    EXPECT_TRUE(content_type_is_json("application/json"));
    // Case is ignored, and parameters after the semicolon do not matter, even behind a tab. A
    // stray control character after the media type, as in the next check, makes it fail.
    EXPECT_TRUE(content_type_is_json("Application/JSON;\tcharset=utf-8"));
    EXPECT_FALSE(content_type_is_json("application/json\x01"));
    EXPECT_FALSE(content_type_is_json("text/html"));
    EXPECT_FALSE(content_type_is_json(std::nullopt));
}

// Contrasts a port outside the range, which is an error, with a valid port where nobody listens,
// which is an ordinary "not_detected" result.
TEST(ComfyuiProbe, PortsAndRefusedConnections) {
    EXPECT_EQ(test::refusal_of(probe_comfyui_system_stats(on_port(0))),
              "Le port ComfyUI doit être compris entre 1 et 65535.");
    // Must stay in scope until the probe has run, since its destructor releases the port.
    ClosedPort closed;
    // 0 means the socket could not be set up; the probe would then report a bad port and not a
    // refused connection.
    ASSERT_NE(closed.port(), 0);
    const auto refused = probe_comfyui_system_stats(on_port(closed.port()));
    ASSERT_TRUE(refused) << refused.error();
    expect_result_frame(*refused, closed.port());
    EXPECT_EQ(refused->response.failure_class, "connection_refused");
    EXPECT_FALSE(refused->response.http_status);
    EXPECT_FALSE(refused->response.content_type_json);
    EXPECT_EQ(refused->response.bytes_read, 0u);

    const auto read = [](const json& value) { return read_image_runtime_probe_request(value); };
    // A missing port and a null one both read successfully and leave the field unset.
    EXPECT_FALSE(read(json::object())->port);
    EXPECT_FALSE(read(json{{"port", nullptr}})->port);
    // 65535 is the highest port accepted. The extra "host" member does not make the reading fail.
    EXPECT_EQ(read(json{{"port", 65535}, {"host", "example.org"}})->port, 65535);
    EXPECT_EQ(test::refusal_of(read(json{{"port", 65536}})), "invalid value: integer `65536`, expected u16");
    // No conversion is attempted: a negative number, a fraction and a numeric string are each
    // refused.
    EXPECT_FALSE(read(json{{"port", -1}}));
    EXPECT_FALSE(read(json{{"port", 81.5}}));
    EXPECT_FALSE(read(json{{"port", "8188"}}));
    // The request may also be an array, whose first element is taken as the port.
    EXPECT_EQ(read(json::array({9000}))->port, 9000);
}

// The default port 8188 only inside a private network namespace: the test
// runs itself again under `unshare -rn` with the loopback up.
TEST(ComfyuiProbeDefaultPort, InPrivateNetworkNamespace) {
    // The first run ends here after launching the second, which finds itself inside the namespace
    // and carries on. There 8188 cannot clash with a server already using it on the host.
    if (!test::in_private_netns()) return test::rerun_in_private_netns();
    FakeComfyui server(8188);
    // The empty request names no port, so this checks that the probe falls back to 8188, where the
    // fake listens.
    const auto result = probe_comfyui_runtime({});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, "detected");
    EXPECT_EQ(result->endpoint.port, 8188);
}

}  // namespace
}  // namespace korvanta::image
