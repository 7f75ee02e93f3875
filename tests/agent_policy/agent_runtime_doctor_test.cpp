#include "agent_policy/agent_runtime_doctor.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_records.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"
#include "workstacks/agent_cli_probes.hpp"
#include "workstacks/login_shell.hpp"

namespace korvanta::agent_policy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Launch limits of these tests: short enough for the hanging cases, roomy
// for the fake on a busy machine.
constexpr DoctorLimits kLimits{.probe = 8s, .audit = 8s};

// Which login shell's profile puts the fake's folder on its path: the
// native one (HOME), the one the WSL stand-in starts (its own HOME), both,
// or none, the folder then being on the application's PATH only.
enum class Reach { both_profiles, native_profile, wsl_profile, app_path };

// The fake hermes (tests/doubles/bin/hermes) in a folder of its own that the
// profiles of `reach` add to the login shell's path and, unless left out, a
// wsl.exe on the application's PATH that hands its runs to the WSL stand-in
// with a HOME of its own, whose hermes-via file says "wsl": the log tells
// the two forms apart.
class FakeHermes {
public:
    explicit FakeHermes(const std::string& scenario, bool installed = true, bool with_wsl = true,
                        Reach reach = Reach::both_profiles)
        : on_wsl_path_(installed && (reach == Reach::both_profiles || reach == Reach::wsl_profile)),
          with_wsl_(with_wsl) {
        for (const fs::path& folder : {tools(), bin(), home(), wsl_home()}) fs::create_directories(folder);
        if (installed) fs::create_symlink(fs::path(KVH_SOURCE_DIR) / "tests/doubles/bin/hermes", tools() / "hermes");
        std::ofstream(tools() / "hermes-scenario") << scenario;
        const std::string add_tools = "PATH='" + tools().string() + "':\"$PATH\"; export PATH\n";
        std::ofstream(home() / ".profile")
            << (reach == Reach::both_profiles || reach == Reach::native_profile ? add_tools : "");
        std::ofstream(wsl_home() / ".profile")
            << (reach == Reach::both_profiles || reach == Reach::wsl_profile ? add_tools : "");
        std::ofstream(wsl_home() / "hermes-via") << "wsl\n";
        if (with_wsl) {
            std::ofstream(bin() / "wsl.exe")
                << "#!/bin/sh\nHOME='" << wsl_home().string() << "' exec '" << KVH_BIN_DIR << "/wsl.exe' \"$@\"\n";
            fs::permissions(bin() / "wsl.exe", fs::perms::owner_all);
        }
        const std::string app_path =
            bin().string() + (reach == Reach::app_path ? ":" + tools().string() : std::string()) + ":/usr/bin:/bin";
        ::setenv("PATH", app_path.c_str(), 1);
        ::setenv("HOME", home().c_str(), 1);
        platform::set_wsl_standin_beside_executable(false);
    }
    ~FakeHermes() { platform::set_wsl_standin_beside_executable(true); }
    // Lines both profiles run after the path is set.
    void profile(const std::string& text) const {
        for (const fs::path& folder : {home(), wsl_home()}) std::ofstream(folder / ".profile", std::ios::app) << text;
    }
    FakeHermes(const FakeHermes&) = delete;
    FakeHermes& operator=(const FakeHermes&) = delete;

    // The launches, one "VIA ARGS" line each.
    std::vector<std::string> log() const { return lines_of("hermes-log"); }
    // The names of each launch's environment, one line each.
    std::vector<std::string> environments() const { return lines_of("hermes-env"); }
    fs::path tools() const { return dir_.path() / "tools"; }
    // The counted launches that never reach the fake: none when found in
    // WSL by its first name; else each WSL name not on the path there (or
    // the one failed launch without WSL).
    std::uint64_t unreached_launches(bool found_in_wsl) const {
        if (found_in_wsl) return 0;
        return with_wsl_ && !on_wsl_path_ ? 2 : 1;
    }
    // The fake as a native launch reaches it, with `path` as its PATH.
    HermesTool native_tool(std::string path = "/usr/bin:/bin") const {
        return HermesTool{
            .mode = HermesMode::native, .name = "hermes", .program = tools() / "hermes", .login = {.path = path}};
    }

private:
    std::vector<std::string> lines_of(const char* name) const {
        std::vector<std::string> lines;
        std::istringstream in(test::file_text(tools() / name));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path wsl_home() const { return dir_.path() / "wsl-home"; }

    bool on_wsl_path_;
    bool with_wsl_;
    test::SavedEnv saved_path_{"PATH"};
    test::SavedEnv saved_home_{"HOME"};
    test::TempDir dir_{"kvh-hermes"};
};

// A configured tool that answers everything, the audit included; the secret-
// like values must never reach a report.
const std::string kHealthy =
    "version 0 Hermes Agent v0.9.0 (2026.01.02)\\n\n"
    "model.provider 0 nous-portal\\n\n"
    "model.default 0 nousresearch/hermes-4:70b\\n\n"
    "agent.reasoning_effort 0 none\\n\n"
    "model.base_url 0 https://kvh-user:kvh-hunter2@api.example.invalid/v1\\n\n"
    "auth 0 Logged in as kvh-user (token sk-kvh-SECRET-0001)\\n\n"
    "acp 0 Hermes ACP check OK\\n\n"
    "gateway 0 Service is running\\n\n"
    "tools 0 web       enabled  browse\\nshell     enabled  run\\nimage     disabled  draw\\n\n"
    "profile 0 \xE2\x97\x86 default\\n\xE2\x97\x86 Orchestrel-work\\n  plain row\\n\n"
    "kanban 0 {\"by_status\": {\"ready\": 2, \"running\": 1, \"blocked\": 0}}\n"
    "security 0 {\"findings\": []}\n";

const std::vector<std::string> kSecrets = {"kvh-hunter2", "sk-kvh-SECRET-0001", "api.example.invalid", "kvh-user"};

json inspect(bool consent, const DoctorLimits& limits = kLimits) {
    const auto text = write_agent_runtime_doctor_report(inspect_hermes_agent(consent, limits));
    EXPECT_TRUE(text) << text.error();
    return text ? json::parse(*text) : json();
}

std::uint64_t u64(const json& value) { return value.get<std::uint64_t>(); }

// What every report must hold, whatever the tool answered.
// A launch ended at its limit before the fake wrote its log line is counted
// and not logged: where every launch hangs, the log may fall short. So are
// the launches that never reach the tool (unreached_launches).
void expect_invariants(const json& r, const FakeHermes& fake, bool every_launch_logged = true) {
    const std::vector<std::string> members = {"schema_version", "status",  "title",    "headline", "summary",
                                              "observed_at_ms", "runtime", "model",    "control",  "operations",
                                              "security",       "checks",  "evidence", "limits"};
    std::vector<std::string> keys;
    for (const auto& [key, value] : r.items()) keys.push_back(key);
    ASSERT_EQ(keys.size(), members.size());
    EXPECT_EQ(r["schema_version"], "korvanta.agent_runtime_doctor.v1");
    EXPECT_EQ(r["title"], "Agent Runtime Doctor");
    const bool installed = r["runtime"]["installed"];
    EXPECT_EQ(r["status"] == "not_detected", !installed);
    bool warned = false;
    for (const auto& row : r["checks"]) warned = warned || row["level"] == "warn" || row["level"] == "bad";
    EXPECT_EQ(r["status"] == "attention", warned);
    const json& s = r["security"];
    if (s["status"] == "not_run" || s["status"] == "not_run_network_consent_required") {
        EXPECT_FALSE(s["network_check_requested"]);
    }
    std::uint64_t severities = 0;
    for (const char* k : {"critical", "high", "moderate", "low", "unknown"}) severities += u64(s[k]);
    if (s["status"] != "findings") {
        EXPECT_EQ(severities + u64(s["findings"]), 0u);
    } else {
        EXPECT_GE(u64(s["findings"]), severities);
    }
    if (!installed) {
        EXPECT_TRUE(r["runtime"]["version"].is_null());
        for (const char* k : {"provider", "model", "reasoning_effort"}) EXPECT_TRUE(r["model"][k].is_null()) << k;
        EXPECT_EQ(r["runtime"]["environment"], "not_detected");
        EXPECT_EQ(r["control"]["acp"], "not_detected");
        EXPECT_EQ(r["control"]["gateway"], "not_detected");
        EXPECT_EQ(s["status"], "not_run");
        EXPECT_EQ(r["checks"].size(), 1u);
        EXPECT_EQ(r["limits"].size(), 2u);
    } else {
        std::vector<std::string> row_keys;
        for (const auto& row : r["checks"]) row_keys.push_back(row["key"]);
        EXPECT_EQ(row_keys, (std::vector<std::string>{"runtime", "acp", "provider", "authentication", "reasoning",
                                                      "gateway", "profiles", "security"}));
        EXPECT_EQ(r["limits"].size(), 3u);
        EXPECT_LE(u64(r["evidence"]["commands_executed"]), 14u);
    }
    const std::uint64_t logged = fake.log().size() + fake.unreached_launches(r["runtime"]["environment"] == "wsl");
    if (every_launch_logged) {
        EXPECT_EQ(u64(r["evidence"]["commands_executed"]), logged);
    } else {
        EXPECT_GE(u64(r["evidence"]["commands_executed"]), logged);
    }
    EXPECT_EQ(r["evidence"]["source"], "hermes_official_cli_bounded");
    EXPECT_FALSE(r["runtime"]["installation_path_exposed"]);
    EXPECT_FALSE(r["model"]["model_called"]);
    const std::string text = r.dump();
    EXPECT_EQ(text.find(fake.tools().parent_path().string()), std::string::npos) << text;
    for (const auto& secret : kSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

struct Case {
    const char* name;
    std::string overrides;  // scenario lines read before the healthy ones
    bool consent = false;
    std::function<void(const json& report, const std::vector<std::string>& log)> expect;
};

bool launched(const std::vector<std::string>& log, std::string_view words) {
    for (const auto& line : log) {
        if (line.find(words) != std::string::npos) return true;
    }
    return false;
}

const json& row(const json& r, std::string_view key) {
    for (const auto& check : r["checks"]) {
        if (check["key"] == key) return check;
    }
    static const json none;
    ADD_FAILURE() << "no row " << key;
    return none;
}

// Each case runs on the healthy scenario with its own lines read first.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHermes fake(c.overrides + kHealthy);
        const json report = inspect(c.consent);
        const std::vector<std::string> log = fake.log();
        expect_invariants(report, fake);
        c.expect(report, log);
        if (!c.consent) EXPECT_FALSE(launched(log, "security")) << c.name;
    }
}

TEST(AgentRuntimeDoctor, LocatingTheTool) {
    run_cases({

        {"healthy in WSL, no consent", "", false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_EQ(r["status"], "ready");
             EXPECT_EQ(r["headline"], "Hermes Agent est prêt pour une intégration bornée.");
             EXPECT_EQ(r["runtime"]["environment"], "wsl");
             EXPECT_EQ(r["runtime"]["version"], "v0.9.0 (2026.01.02)");
             EXPECT_EQ(r["model"]["provider_class"], "managed_subscription");
             EXPECT_EQ(r["model"]["authentication"], "logged_in");
             EXPECT_EQ(r["control"]["enabled_toolsets"], 2);
             EXPECT_EQ(r["control"]["disabled_toolsets"], 1);
             EXPECT_EQ(r["operations"]["profile_count"], 2);
             EXPECT_TRUE(r["operations"]["orchestrel_profile_available"]);
             EXPECT_EQ(r["operations"]["kanban_total"], 3);
             EXPECT_EQ(r["security"]["status"], "not_run_network_consent_required");
             EXPECT_EQ(row(r, "security")["detail"], "Non vérifié : la requête OSV reste désactivée.");
             EXPECT_FALSE(r["evidence"]["network_request_made"]);
             EXPECT_EQ(r["summary"],
                       "nousresearch/hermes-4:70b \u00B7 nous-portal \u00B7 ACP ready \u00B7 2 outil(s) activé(s)");
             EXPECT_EQ(r["limits"][2], "La vérification OSV n'a pas été lancée sans consentement réseau.");
             const std::vector<std::string> expected = {"wsl --version",
                                                        "wsl config get model.provider",
                                                        "wsl config get model.default",
                                                        "wsl config get agent.reasoning_effort",
                                                        "wsl config get model.base_url",
                                                        "wsl auth status nous-portal",
                                                        "wsl acp --check",
                                                        "wsl gateway status",
                                                        "wsl tools list",
                                                        "wsl profile list",
                                                        "wsl kanban stats --json"};
             EXPECT_EQ(log, expected);
             EXPECT_EQ(r["evidence"]["commands_executed"], 11);
         }},
        {"healthy with consent, clear audit", "", true,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_EQ(log.back(), "wsl security audit --json --skip-plugins --skip-mcp");
             EXPECT_EQ(r["evidence"]["commands_executed"], 12);
             EXPECT_EQ(r["security"]["status"], "clear");
             EXPECT_TRUE(r["security"]["network_check_requested"]);
             EXPECT_TRUE(r["evidence"]["network_request_made"]);
             EXPECT_EQ(row(r, "security")["level"], "ok");
             EXPECT_EQ(row(r, "security")["detail"], "OSV ne signale aucun avis connu dans le périmètre vérifié.");
             EXPECT_EQ(r["limits"][2],
                       "La vérification de dépendances a interrogé OSV avec les noms et versions des "
                       "paquets installés.");
         }},
        {"WSL gives no version line: native answers", "wsl:version 0 hermes 0.9.0\\n\n", false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_EQ(r["runtime"]["environment"], "native");
             ASSERT_GE(log.size(), 3u);
             EXPECT_EQ(log[0], "wsl --version");
             EXPECT_EQ(log[1], "native --version");
             for (std::size_t i = 1; i < log.size(); ++i) EXPECT_TRUE(log[i].starts_with("native ")) << log[i];
         }},
        {"no version anywhere, consent changes nothing", "version 0 hermes 0.9.0\\n\n", true,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_EQ(r["status"], "not_detected");
             EXPECT_EQ(log, (std::vector<std::string>{"wsl --version", "native --version"}));
             EXPECT_EQ(row(r, "runtime")["detail"], "Aucune commande Hermes Agent disponible en natif ou dans WSL.");
             EXPECT_FALSE(r["evidence"]["network_request_made"]);
         }},
        {"long version line cut at 80", "version 0 Hermes Agent v" + std::string(100, '9') + "\\n\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["runtime"]["version"], "v" + std::string(79, '9'));
         }},
        {"prefix only gives v", "version 0 noise\\n  Hermes Agent v  \\n\n", false,
         [](const json& r, const std::vector<std::string>&) { EXPECT_EQ(r["runtime"]["version"], "v"); }},
        {"control characters dropped", "version 0 Hermes Agent v1.\\00012\\n\n", false,
         [](const json& r, const std::vector<std::string>&) { EXPECT_EQ(r["runtime"]["version"], "v1.2"); }},
    });
}

TEST(AgentRuntimeDoctor, ProviderAndModel) {
    const std::string long_model(200, 'm');
    run_cases({
        {"provider after blank lines, unknown name", "model.provider 0 \\n   \\n  someprovider\\n\n", false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_EQ(r["model"]["provider"], "someprovider");
             EXPECT_EQ(r["model"]["provider_class"], "api_or_managed");
             EXPECT_EQ(r["model"]["authentication"], "not_inspected");
             EXPECT_FALSE(launched(log, "auth status"));
             EXPECT_EQ(row(r, "authentication")["level"], "warn");
         }},
        {"provider matched once lower-cased, kept as read", "model.provider 0 Nous-Portal\\n\n", false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_EQ(r["model"]["provider"], "Nous-Portal");
             EXPECT_EQ(r["model"]["provider_class"], "managed_subscription");
             EXPECT_TRUE(launched(log, "wsl auth status Nous-Portal"));
         }},
        {"provider with a dot is absent", "model.provider 0 my.provider\\n\n", false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_TRUE(r["model"]["provider"].is_null());
             EXPECT_EQ(r["model"]["provider_class"], "unknown");
             EXPECT_EQ(r["model"]["authentication"], "not_inspected");
             EXPECT_EQ(row(r, "provider")["level"], "warn");
             EXPECT_EQ(row(r, "provider")["detail"],
                       "nousresearch/hermes-4:70b via fournisseur non attesté (unknown).");
             EXPECT_FALSE(launched(log, "auth"));
         }},
        {"provider that reads as an option is absent", "model.provider 0 --x-oauth\\n\n", false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_TRUE(r["model"]["provider"].is_null());
             EXPECT_EQ(r["model"]["provider_class"], "unknown");
             EXPECT_FALSE(launched(log, "auth"));
         }},
        {"absolute model path is absent, model.model not read", "model.default 0 /srv/models/a.gguf\\n\n", false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_TRUE(r["model"]["model"].is_null());
             EXPECT_FALSE(launched(log, "model.model"));
         }},
        {"drive path is absent", "model.default 0 C:/models/a.gguf\\n\n", false,
         [](const json& r, const std::vector<std::string>&) { EXPECT_TRUE(r["model"]["model"].is_null()); }},
        {"no model.default: model.model read", "model.default 1 \nmodel.model 0 qwen3:8b\\n\n", false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_EQ(r["model"]["model"], "qwen3:8b");
             EXPECT_TRUE(launched(log, "wsl config get model.model"));
         }},
        {"200-character model cut to 160", "model.default 0 " + long_model + "\\n\n", false,
         [long_model](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["model"], long_model.substr(0, 160));
         }},
    });
}

TEST(AgentRuntimeDoctor, CustomEndpointsAuthenticationAndReasoning) {
    run_cases({
        {"custom loopback in capitals, effort medium on hermes3",
         "model.provider 0 custom\nmodel.base_url 0 HTTP://LOCALHOST:11434/v1\nmodel.default 0 hermes3:8b\n"
         "agent.reasoning_effort 0 medium\n",
         false,
         [](const json& r, const std::vector<std::string>& log) {
             EXPECT_EQ(r["model"]["provider_class"], "local_loopback");
             EXPECT_EQ(r["model"]["authentication"], "not_required");
             EXPECT_FALSE(launched(log, "auth"));
             EXPECT_EQ(r["model"]["reasoning_compatibility"], "incompatible_known");
             EXPECT_EQ(row(r, "reasoning")["level"], "warn");
             EXPECT_EQ(row(r, "reasoning")["detail"],
                       "Le mode medium est incompatible avec Hermes 3 local ; utiliser `none`.");
             EXPECT_EQ(r["status"], "attention");
         }},
        {"custom loopback, hermes3, no effort",
         "model.provider 0 custom\nmodel.base_url 0 http://127.0.0.1:11434\nmodel.default 0 hermes3:8b\n"
         "agent.reasoning_effort 1 \n",
         false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["reasoning_compatibility"], "disabled_compatible");
             EXPECT_EQ(row(r, "reasoning")["level"], "ok");
             EXPECT_EQ(row(r, "authentication")["level"], "ok");
         }},
        {"custom with a user before @", "model.provider 0 custom\nmodel.base_url 0 http://me@localhost:1234\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["provider_class"], "custom_endpoint");
         }},
        {"custom on a private address", "model.provider 0 custom\nmodel.base_url 0 http://192.168.1.5:1234\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["provider_class"], "custom_endpoint");
             EXPECT_EQ(r["model"]["authentication"], "not_inspected");
         }},
        {"lmstudio on [::1]: without digits", "model.provider 0 lmstudio\nmodel.base_url 0 http://[::1]:/v1\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["provider_class"], "custom_endpoint");
         }},
        {"lmstudio on [::1]:1234", "model.provider 0 lmstudio\nmodel.base_url 0 http://[::1]:1234/v1\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["provider_class"], "local_loopback");
         }},
        {"not logged in, in capitals on standard error", "auth e0 Status: NOT Logged In\\n\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["authentication"], "not_logged_in");
             EXPECT_EQ(row(r, "authentication")["level"], "warn");
         }},
        {"logged in with status 1", "auth 1 Logged in\\n\n", false,
         [](const json& r, const std::vector<std::string>&) { EXPECT_EQ(r["model"]["authentication"], "unknown"); }},
        {"xai provider manages reasoning", "model.provider 0 xai-grok\nagent.reasoning_effort 0 high\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["reasoning_compatibility"], "provider_managed");
             EXPECT_EQ(r["model"]["reasoning_effort"], "high");
         }},
        {"effort medium elsewhere not live tested", "agent.reasoning_effort 0 Medium\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["model"]["reasoning_compatibility"], "not_live_tested");
             EXPECT_EQ(row(r, "reasoning")["detail"],
                       "Mode Medium configuré, compatibilité non testée sans appel modèle.");
         }},
    });
}

TEST(AgentRuntimeDoctor, ControlAndOperations) {
    run_cases({
        {"ACP phrase with status 2", "acp 2 Hermes ACP check OK\\n\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["control"]["acp"], "unavailable");
             EXPECT_EQ(row(r, "acp")["level"], "bad");
             EXPECT_EQ(r["status"], "attention");
         }},
        {"ACP and gateway past the limit", "acp sleep\ngateway sleep\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["control"]["acp"], "timeout");
             EXPECT_EQ(r["control"]["gateway"], "timeout");
             EXPECT_EQ(row(r, "gateway")["level"], "info");
         }},
        {"only info rows besides ok: ready", "gateway e3 Gateway inactive\\n\nprofile 0 \xE2\x97\x86 default\\n\n",
         false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["control"]["gateway"], "stopped");
             EXPECT_FALSE(r["operations"]["orchestrel_profile_available"]);
             EXPECT_EQ(r["status"], "ready");
         }},
        {"kanban with negative and fractional counts",
         "kanban 0 {\"by_status\": {\"ready\": 3, \"done\": -1, \"running\": 1.5, \"blocked\": 2}}\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["operations"]["kanban_total"], 5);
             EXPECT_EQ(r["operations"]["kanban_ready"], 3);
             EXPECT_EQ(r["operations"]["kanban_running"], 0);
             EXPECT_EQ(r["operations"]["kanban_blocked"], 2);
         }},
        {"kanban with a repeated key", "kanban 0 {\"by_status\": {\"ready\": 3, \"ready\": 4}}\n", false,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["operations"]["kanban_total"], 0);
             EXPECT_EQ(r["operations"]["kanban_ready"], 0);
         }},
        {"kanban not JSON", "kanban 0 ready: 3\\n\n", false,
         [](const json& r, const std::vector<std::string>&) { EXPECT_EQ(r["operations"]["kanban_total"], 0); }},
    });
}

TEST(AgentRuntimeDoctor, SecurityAudit) {
    run_cases({
        {"audit with a HIGH finding",
         "security 0 {\"findings\": [{\"severity\": \"HIGH\"}, {\"severity\": \"Moderate\"}, {\"severity\": 3}, "
         "\"x\"]}\n",
         true,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["security"]["status"], "findings");
             EXPECT_EQ(r["security"]["findings"], 4);
             EXPECT_EQ(r["security"]["high"], 1);
             EXPECT_EQ(r["security"]["moderate"], 1);
             EXPECT_EQ(row(r, "security")["level"], "warn");
             EXPECT_EQ(row(r, "security")["detail"], "4 avis : 0 critique(s), 1 élevé(s), 1 modéré(s).");
             EXPECT_EQ(r["status"], "attention");
         }},
        {"audit with only a low finding", "security 0 {\"findings\": [{\"severity\": \"low\"}]}\n", true,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["security"]["low"], 1);
             EXPECT_EQ(row(r, "security")["level"], "info");
         }},
        {"audit without findings member", "security 0 {\"summary\": \"ok\"}\n", true,
         [](const json& r, const std::vector<std::string>&) { EXPECT_EQ(r["security"]["status"], "clear"); }},
        {"audit exiting 1 with findings", "security 1 {\"findings\": [{\"severity\": \"high\"}]}\n", true,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["security"]["status"], "unavailable");
             EXPECT_TRUE(r["security"]["network_check_requested"]);
             EXPECT_EQ(r["security"]["high"], 0);
             EXPECT_EQ(row(r, "security")["detail"], "La vérification OSV n'a pas produit de résultat exploitable.");
         }},
        {"audit with a repeated key", "security 0 {\"findings\": [], \"findings\": []}\n", true,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["security"]["status"], "invalid_response");
         }},
        {"audit past its limit", "security sleep\n", true,
         [](const json& r, const std::vector<std::string>&) {
             EXPECT_EQ(r["security"]["status"], "timeout");
             EXPECT_EQ(row(r, "security")["detail"], "La vérification OSV a dépassé le délai borné.");
         }},
    });
}

// The doctor finds the tool where the router does, in both forms: through
// the path a login shell's profile gives (found there, even after more than
// a mebibyte the profile printed; neither where the profile silenced its
// standard output), and on the application's PATH only
// (whatever the router says there, the doctor says the same). A report that
// found it does not say it was not detected.
TEST(AgentRuntimeDoctor, FindsTheToolWhereTheRouterDoes) {
    const auto& catalog = workstacks::agent_cli_catalog();
    const auto hermes_row =
        std::ranges::find(catalog, std::string_view("hermes-agent"), &workstacks::AgentCliRow::base_id);
    ASSERT_NE(hermes_row, catalog.end());
    struct Placement {
        const char* name;
        bool wsl;
        Reach reach;
        std::optional<bool> router_finds;  // nullopt: whatever it says
        const char* profile = "";
    };
    const char* loud = "head -c 2000000 /dev/zero | tr '\\0' x; echo\n";
    for (const Placement& p : {Placement{"native, profile", false, Reach::native_profile, true},
                               Placement{"WSL, profile", true, Reach::wsl_profile, true},
                               Placement{"native, a loud profile", false, Reach::native_profile, true, loud},
                               Placement{"WSL, a loud profile", true, Reach::wsl_profile, true, loud},
                               Placement{"native, a silenced standard output", false, Reach::native_profile, false,
                                         "exec >/dev/null\n"},
                               Placement{"WSL, a silenced standard output", true, Reach::wsl_profile, false,
                                         "exec >/dev/null\n"},
                               Placement{"native, application's PATH", false, Reach::app_path, std::nullopt},
                               Placement{"WSL, application's PATH", true, Reach::app_path, std::nullopt}}) {
        SCOPED_TRACE(p.name);
        FakeHermes fake("version 0 Hermes Agent v0.9.0\\n\n", true, /*with_wsl=*/p.wsl, p.reach);
        fake.profile(p.profile);
        const auto native = workstacks::probe_agent_cli(*hermes_row, false, 8s);
        const auto wsl = workstacks::probe_agent_cli(*hermes_row, true, 8s);
        if (p.router_finds) EXPECT_EQ(p.wsl ? wsl.available : native.available, *p.router_finds);
        const json r = inspect(false);
        const std::string expected = wsl.available ? "wsl" : native.available ? "native" : "not_detected";
        EXPECT_EQ(r["runtime"]["environment"], expected);
        EXPECT_EQ(r["runtime"]["installed"], wsl.available || native.available);
        EXPECT_EQ(r["headline"] == "Hermes Agent n'a pas été détecté.", expected == "not_detected") << r["headline"];
        if (expected != "not_detected") EXPECT_EQ(r["runtime"]["version"], "v0.9.0");
    }
}

// No key of the application's environment reaches the tool, in either form;
// the launches still get their path.
TEST(AgentRuntimeDoctor, KeysNeverReachTheTool) {
    const std::vector<std::string> keys = {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GITHUB_TOKEN"};
    std::vector<std::unique_ptr<test::SavedEnv>> saved;
    for (const auto& key : keys) {
        saved.push_back(std::make_unique<test::SavedEnv>(key.c_str()));
        ::setenv(key.c_str(), "sk-kvh-KEY-0002", 1);
    }
    for (bool wsl : {false, true}) {
        SCOPED_TRACE(wsl ? "wsl" : "native");
        FakeHermes fake(kHealthy, true, /*with_wsl=*/wsl, wsl ? Reach::wsl_profile : Reach::native_profile);
        const json r = inspect(false);
        EXPECT_EQ(r["runtime"]["environment"], wsl ? "wsl" : "native");
        const auto environments = fake.environments();
        EXPECT_EQ(environments.size(), fake.log().size());
        for (const std::string& names : environments) {
            const std::string line = " " + names;
            EXPECT_NE(line.find(" PATH "), std::string::npos) << names;
            for (const auto& key : keys) EXPECT_EQ(line.find(" " + key + " "), std::string::npos) << names;
        }
    }
}

// Without the tool: exactly the version probes of WSL's two names (the
// native login shell finds neither), whatever the consent.
TEST(AgentRuntimeDoctor, MissingToolIsNotDetected) {
    for (bool consent : {false, true}) {
        FakeHermes fake("", /*installed=*/false);
        const auto report = inspect_hermes_agent(consent, kLimits);
        EXPECT_EQ(report.evidence.commands_executed, 2u);
        const json r = json::parse(*write_agent_runtime_doctor_report(report));
        expect_invariants(r, fake);
        EXPECT_EQ(r["headline"], "Hermes Agent n'a pas été détecté.");
        EXPECT_EQ(r["summary"], "Le modèle Hermes et Hermes Agent sont deux composants distincts.");
        EXPECT_EQ(r["limits"][1],
                  "La présence d'un modèle `hermes3` dans Ollama ne prouve pas l'installation de Hermes Agent.");
    }
}

// No WSL at all: its launch fails yet counts, and the native tool serves
// every later launch; the full count is 14 with model.model and the audit.
TEST(AgentRuntimeDoctor, NativeWhenWslIsMissingAndEveryLaunchCounts) {
    FakeHermes fake("model.default 1 \nmodel.model 0 qwen3:8b\n" + kHealthy, true, /*with_wsl=*/false);
    const json r = inspect(true);
    expect_invariants(r, fake);
    EXPECT_EQ(r["runtime"]["environment"], "native");
    EXPECT_EQ(r["evidence"]["commands_executed"], 14);
    const auto log = fake.log();
    EXPECT_EQ(log.size(), 13u);
    for (const auto& line : log) EXPECT_TRUE(line.starts_with("native ")) << line;
}

// Every launch after the version probe hangs: each ends at its limit, and the
// report says so without failing.
TEST(AgentRuntimeDoctor, EveryProbeHanging) {
    std::string scenario = "version 0 Hermes Agent v1.0\\n\n";
    for (const char* key : {"model.provider", "model.default", "model.model", "agent.reasoning_effort",
                            "model.base_url", "auth", "acp", "gateway", "tools", "profile", "kanban", "security"}) {
        scenario += std::string(key) + " sleep\n";
    }
    FakeHermes fake(scenario);
    const json r = inspect(true, DoctorLimits{.probe = 2s, .audit = 2s});
    expect_invariants(r, fake, /*every_launch_logged=*/false);
    EXPECT_EQ(r["evidence"]["commands_executed"], 12);  // no provider: no auth status
    EXPECT_EQ(r["control"]["acp"], "timeout");
    EXPECT_EQ(r["control"]["gateway"], "timeout");
    EXPECT_EQ(r["security"]["status"], "timeout");
    EXPECT_TRUE(r["model"]["model"].is_null());
}

// The report's text: nulls in place, accents and quotes escaped, every count
// written.
TEST(AgentRuntimeDoctorReport, WritesEveryMemberInOrder) {
    AgentRuntimeDoctorReport report;
    report.observed_at_ms = 1'760'000'000'123;
    push_doctor_check(report.checks, "runtime", "info", "Runtime \"agentique\"", "é \\ ' ; fin");
    const auto text = write_agent_runtime_doctor_report(report);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with(
        "{\"schema_version\":\"korvanta.agent_runtime_doctor.v1\",\"status\":\"not_detected\",\"title\":\"Agent "
        "Runtime Doctor\",\"headline\":\"\",\"summary\":\"\",\"observed_at_ms\":1760000000123,\"runtime\":{"
        "\"installed\":false,\"name\":\"Hermes Agent\",\"version\":null,\"environment\":\"not_detected\","
        "\"installation_path_exposed\":false},\"model\":{\"provider\":null,\"provider_class\":\"unknown\","
        "\"model\":null,\"authentication\":\"not_inspected\",\"reasoning_effort\":null,"
        "\"reasoning_compatibility\":\"not_inspected\",\"model_called\":false},\"control\":{\"acp\":"
        "\"not_detected\",\"gateway\":\"not_detected\",\"enabled_toolsets\":0,\"disabled_toolsets\":0},"
        "\"operations\":{\"profile_count\":0,\"orchestrel_profile_available\":false,\"kanban_total\":0,"
        "\"kanban_ready\":0,\"kanban_running\":0,\"kanban_blocked\":0},\"security\":{\"status\":\"not_run\","
        "\"network_check_requested\":false,\"findings\":0,\"critical\":0,\"high\":0,\"moderate\":0,\"low\":0,"
        "\"unknown\":0},\"checks\":[{\"key\":\"runtime\""))
        << *text;
    const json back = json::parse(*text);
    EXPECT_EQ(back["checks"][0]["label"], "Runtime \"agentique\"");
    EXPECT_EQ(back["checks"][0]["detail"], "é \\ ' ; fin");
    EXPECT_EQ(back["evidence"].dump(),
              "{\"commands_executed\":0,\"config_file_read_directly\":false,\"credentials_read\":false,"
              "\"memory_content_read\":false,\"network_request_made\":false,\"personal_paths_exposed\":false,"
              "\"project_files_read\":false,\"raw_output_persisted\":false,\"session_content_read\":false,"
              "\"source\":\"hermes_official_cli_bounded\"}");
}

// ---- The runner ----

struct RunnerRun {
    std::uint64_t count = 0;
    std::expected<HermesCommandOutput, std::string> output;
};

RunnerRun run_fake(const std::string& line, std::chrono::milliseconds limit = 3s) {
    FakeHermes fake(line);
    RunnerRun run;
    run.output = run_hermes_command(run.count, fake.native_tool(), {"--version"}, limit);
    return run;
}

// Natively the router's version command with the doctor's arguments: the
// file found on the login shell's path, in "/", with the allow-listed
// environment and that path; in WSL the router's launch script.
TEST(HermesRunner, CommandLines) {
    const HermesTool tool{.mode = HermesMode::native,
                          .name = "hermes",
                          .program = "/opt/kvh/hermes",
                          .login = {.path = "/opt/kvh", .locations = {{"HERMES_HOME", "/opt/kvh/home"}}}};
    const std::vector<std::string> args = {"config", "get", "model.provider"};
    const auto native = hermes_command(tool, args);
    EXPECT_EQ(native.program, "/opt/kvh/hermes");
    EXPECT_EQ(native.args, args);
    EXPECT_EQ(native.working_dir, std::optional<fs::path>("/"));
    EXPECT_EQ(native.env, workstacks::native_tool_environment(tool.login));
    EXPECT_EQ(native.stdin_mode, platform::ProcessCommand::Stdin::null);
    EXPECT_TRUE(native.no_window);
    const std::string marker = workstacks::new_tool_marker();
    const auto wsl = hermes_command(HermesTool{.mode = HermesMode::wsl, .name = "hermes"}, {"--version"}, marker);
    const auto router = workstacks::wsl_version_command("hermes", marker);
    EXPECT_EQ(wsl.program, router.program);
    EXPECT_EQ(wsl.args, router.args);
    EXPECT_EQ(wsl.env, router.env);
    EXPECT_EQ(wsl.stdin_mode, platform::ProcessCommand::Stdin::null);
}

TEST(HermesRunner, MissingProgramStillCounts) {
    FakeHermes fake("", /*installed=*/false, /*with_wsl=*/false);
    std::uint64_t count = 0;
    for (const HermesTool& tool : {fake.native_tool(), HermesTool{.mode = HermesMode::wsl}}) {
        auto output = run_hermes_command(count, tool, {"--version"}, 3s);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error(), "runtime_command_unavailable");
    }
    EXPECT_EQ(count, 2u);
    count = std::numeric_limits<std::uint64_t>::max();
    (void)run_hermes_command(count, fake.native_tool(), {"--version"}, 3s);
    EXPECT_EQ(count, std::numeric_limits<std::uint64_t>::max());
}

TEST(HermesRunner, CapsCutsExitsAndTimeOuts) {
    {
        SCOPED_TRACE("flood");
        auto run = run_fake("version flood\n");
        ASSERT_TRUE(run.output);
        EXPECT_EQ(run.output->stdout_text, std::string(kHermesStdoutCap, 'a'));
        EXPECT_EQ(run.output->stderr_text, std::string(kHermesStderrCap, 'b'));
        EXPECT_TRUE(run.output->success);
        EXPECT_EQ(run.count, 1u);
    }
    {
        SCOPED_TRACE("endless output ends at the closed stream, long before the limit");
        auto run = run_fake("version endless\n", 60s);
        ASSERT_TRUE(run.output);
        EXPECT_FALSE(run.output->timed_out);
        EXPECT_FALSE(run.output->success);
        ASSERT_EQ(run.output->stdout_text.size(), kHermesStdoutCap);
        EXPECT_EQ(run.output->stdout_text.substr(0, 14), "hermes\nhermes\n");
    }
    {
        SCOPED_TRACE("character cut by the cap");
        auto run = run_fake("version cut\n");
        ASSERT_TRUE(run.output);
        EXPECT_EQ(run.output->stdout_text, std::string(kHermesStdoutCap - 1, 'a') + "\uFFFD");
    }
    {
        SCOPED_TRACE("output ending inside a character");
        auto run = run_fake("version 0 ab\\0303\n");
        ASSERT_TRUE(run.output);
        EXPECT_EQ(run.output->stdout_text, "ab\uFFFD");
    }
    {
        SCOPED_TRACE("status 2");
        auto run = run_fake("version 2 Hermes Agent v1\\n\n");
        ASSERT_TRUE(run.output);
        EXPECT_FALSE(run.output->success);
        EXPECT_FALSE(run.output->timed_out);
        EXPECT_EQ(run.output->stdout_text, "Hermes Agent v1\n");
    }
    for (auto limit : {1000ms, 0ms}) {
        SCOPED_TRACE(limit.count());
        auto run = run_fake("version sleep\n", limit);
        ASSERT_TRUE(run.output);
        EXPECT_TRUE(run.output->timed_out);
        EXPECT_FALSE(run.output->success);
    }
}

// A grandchild keeping the streams open does not hold the run: the tool's
// own answer comes back once it has exited.
TEST(HermesRunner, GrandchildHoldingTheStreams) {
    auto run = run_fake("version fork Hermes Agent v2.0\\n\n", 30s);
    ASSERT_TRUE(run.output);
    EXPECT_EQ(run.output->stdout_text, "Hermes Agent v2.0\n");
    EXPECT_FALSE(run.output->timed_out);
}

}  // namespace
}  // namespace korvanta::agent_policy
