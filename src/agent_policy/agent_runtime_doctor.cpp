/*
 * Runs a fixed series of short Hermes Agent commands, reads their text answers into a report of
 * status words and counters, and turns that report into JSON. `inspect_agent_runtime` starts
 * `inspect_hermes_agent` on the task runtime; that one looks for the tool in WSL, then natively,
 * and keeps the first copy that states its version. Each launch goes through `run_hermes_command`,
 * which bounds time and output and raises a shared launch count that ends up in the evidence
 * block. Small readers turn one answer each into one part of the report, so a failed command
 * weakens that part and the inspection goes on. The check rows are derived last, because they read
 * the finished blocks and their levels decide the overall status.
 */
#include "agent_policy/agent_runtime_doctor.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "workstacks/agent_cli_probes.hpp"
#include "workstacks/workstack_arena_runner.hpp"

namespace korvanta::agent_policy {

namespace {

using nlohmann::ordered_json;

// ---- Text handling of the tool's answers ----

std::vector<std::string_view> lines_of(std::string_view text) {
    // The pieces are views into the argument, so the text must outlive the result. "a\r\nb\n"
    // gives "a" and "b": a final newline adds no empty line, while an empty line in the middle is
    // kept as an empty view.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view piece = text.substr(0, end);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        lines.push_back(piece);
        // The last piece has no newline, and `npos + 1` wraps to 0: without this exit nothing
        // would be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trimmed(std::string_view text) { return core::trim_unicode_white_space(text); }

// Drops U+0000..U+001F and U+007F..U+009F.
std::string without_controls(std::string_view text) {
    // Works on UTF-8 bytes. The low controls and U+007F are single bytes; U+0080 to U+009F are the
    // two bytes C2 80 to C2 9F and have to be dropped as a pair, or half a character would stay
    // behind.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // U+0085 is C2 85 and goes; U+00A0 is C2 A0 and stays. A byte from 80 to 9F after another
        // lead byte belongs to a printable character, such as C3 80, and is kept. A C2 that ends
        // the text is kept as well.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The ranges are spelled out in ASCII, so the answer does not depend on the locale and the bytes
// of a non-ASCII character are refused.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Letters, digits, "_" and "-", at most `max` characters.
bool passes_name_rule(std::string_view value, std::size_t max) {
    // The empty value needs its own test, since `all_of` holds on an empty range. The size is in
    // bytes, which equals characters for a value that passes.
    if (value.empty() || value.size() > max) return false;
    return std::ranges::all_of(value, is_name_char);
}

// The provider goes on the tool's command line: a leading "-" would read as
// an option there, so such a value is refused.
bool passes_provider_rule(std::string_view value) { return passes_name_rule(value, 96) && !value.starts_with('-'); }

// Accepts identifiers such as "nous/hermes3:8b" and refuses what looks like a file location: a
// leading "/", "~/" or "file:", or a drive letter. A refused value is dropped by the caller and
// appears in the report as absent.
bool passes_model_rule(std::string_view value) {
    if (value.empty() || value.size() > 160) return false;
    if (value.starts_with('/') || value.starts_with("~/") || value.starts_with("file:")) return false;
    // A colon in second place reads as a drive, so "C:/models/x" is refused while "hermes3:8b"
    // passes. The size test keeps the index in range for a one-character name.
    if (value.size() > 1 && value[1] == ':') return false;
    return std::ranges::all_of(
        value, [](char c) { return is_name_char(c) || c == '+' || c == '.' || c == '/' || c == ':' || c == '@'; });
}

// True for a launch that ended in time with a success result. Readers that use this ignore the
// text of a failed run, even when it holds the phrase they look for.
bool answered(const std::expected<HermesCommandOutput, std::string>& run) {
    return run && run->success && !run->timed_out;
}

// Some answers may come on either stream, so both are searched. The newline between them keeps the
// end of one and the start of the other from forming a phrase together.
std::string joined_lower(const HermesCommandOutput& output) {
    return core::ascii_lower(output.stdout_text + "\n" + output.stderr_text);
}

// Reads a count leniently: 7 gives 7, while -3, 2.5, "4" and null give 0. Unsigned is tested first
// because the JSON library also calls an unsigned value an integer, and reading a large one as
// signed could turn it negative.
std::uint64_t non_negative_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    return 0;
}

// The comparison is made against `max - b`, which cannot wrap, instead of against a sum that
// could.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string text_or(const std::optional<std::string>& value, std::string_view fallback) {
    return value ? *value : std::string(fallback);
}

const std::string kDb(kVulnerabilityDatabaseName);

// ---- Report writers, one per block ----

ordered_json text_or_null(const std::optional<std::string>& value) {
    // An absent value is written as null, so the member is present in the report in both cases.
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The standard `to_string` has no 128-bit form. Digits come out lowest first and are then
// reversed: 120 yields '0', '2', '1' and becomes "120". Zero is handled apart because the loop
// would give an empty text.
std::string decimal(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::ranges::reverse(digits);
    return digits;
}

// Members appear in the JSON in the order they are assigned here, as in the other block writers.
// The installation path flag is a constant; the record's path is not written.
ordered_json runtime_block(const DoctorRuntime& r) {
    ordered_json out = ordered_json::object();
    out["installed"] = r.installed;
    out["name"] = "Hermes Agent";
    out["version"] = text_or_null(r.version);
    out["environment"] = r.environment;
    out["installation_path_exposed"] = false;
    return out;
}

ordered_json model_block(const DoctorModel& m) {
    ordered_json out = ordered_json::object();
    out["provider"] = text_or_null(m.provider);
    out["provider_class"] = m.provider_class;
    out["model"] = text_or_null(m.model);
    out["authentication"] = m.authentication;
    out["reasoning_effort"] = text_or_null(m.reasoning_effort);
    out["reasoning_compatibility"] = m.reasoning_compatibility;
    out["model_called"] = false;
    return out;
}

ordered_json control_block(const DoctorControl& c) {
    ordered_json out = ordered_json::object();
    out["acp"] = c.acp;
    out["gateway"] = c.gateway;
    out["enabled_toolsets"] = c.enabled_toolsets;
    out["disabled_toolsets"] = c.disabled_toolsets;
    return out;
}

ordered_json operations_block(const DoctorOperations& o) {
    ordered_json out = ordered_json::object();
    out["profile_count"] = o.profile_count;
    out["orchestrel_profile_available"] = o.orchestrel_profile_available;
    out["kanban_total"] = o.kanban_total;
    out["kanban_ready"] = o.kanban_ready;
    out["kanban_running"] = o.kanban_running;
    out["kanban_blocked"] = o.kanban_blocked;
    return out;
}

ordered_json security_block(const DoctorSecurity& s) {
    ordered_json out = ordered_json::object();
    out["status"] = s.status;
    out["network_check_requested"] = s.network_check_requested;
    out["findings"] = s.findings;
    out["critical"] = s.critical;
    out["high"] = s.high;
    out["moderate"] = s.moderate;
    out["low"] = s.low;
    out["unknown"] = s.unknown;
    return out;
}

ordered_json checks_block(const std::vector<DoctorCheck>& checks) {
    ordered_json out = ordered_json::array();
    for (const auto& check : checks) {
        ordered_json row = ordered_json::object();
        row["key"] = check.key;
        row["level"] = check.level;
        row["label"] = check.label;
        row["detail"] = check.detail;
        out.push_back(std::move(row));
    }
    return out;
}

// The flags in the loop are constants, written false whatever the record holds. A new inspection
// step that does one of these things must change this block too, or the report would contradict
// it.
ordered_json evidence_block(const DoctorEvidence& e) {
    ordered_json out = ordered_json::object();
    out["source"] = "hermes_official_cli_bounded";
    out["commands_executed"] = e.commands_executed;
    out["network_request_made"] = e.network_request_made;
    for (const char* flag :
         {"raw_output_persisted", "config_file_read_directly", "credentials_read", "session_content_read",
          "memory_content_read", "project_files_read", "personal_paths_exposed"}) {
        out[flag] = false;
    }
    return out;
}

// ---- Inspection steps ----

// The version of the first line that starts with "Hermes Agent v".
std::optional<std::string> version_of(const HermesCommandOutput& output) {
    // For " Hermes Agent v1.2.3" the line is trimmed, the 13 characters of "Hermes Agent " are
    // removed and "v1.2.3" is returned, with its "v". Later lines are not looked at, and the text
    // is cleaned and cut before it can reach the report.
    for (std::string_view line : lines_of(output.stdout_text)) {
        std::string_view text = trimmed(line);
        if (!text.starts_with("Hermes Agent v")) continue;
        while (text.starts_with("Hermes Agent ")) text.remove_prefix(13);
        const std::string clean = without_controls(trimmed(text));
        std::string version(core::utf8_prefix(clean, 80));
        if (version.empty()) return std::nullopt;
        return version;
    }
    return std::nullopt;
}

std::string classify_base_url(const std::optional<std::string>& base_url) {
    if (!base_url) return "custom_endpoint";
    const std::string url = core::ascii_lower(trimmed(*base_url));
    std::string_view rest = url;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else {
        return "custom_endpoint";
    }
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty() || contains(authority, "@")) return "custom_endpoint";
    // An IPv6 host has colons of its own, so the cut at the first colon used further down would
    // not work on it. Only "[::1]" matches, alone or followed by a port made of at least one
    // digit.
    if (authority.starts_with('[')) {
        if (authority == "[::1]") return "local_loopback";
        constexpr std::string_view kPrefix = "[::1]:";
        if (authority.starts_with(kPrefix) && authority.size() > kPrefix.size() &&
            std::ranges::all_of(authority.substr(kPrefix.size()), [](char c) { return c >= '0' && c <= '9'; })) {
            return "local_loopback";
        }
        return "custom_endpoint";
    }
    const std::string_view host = authority.substr(0, authority.find(':'));
    return host == "127.0.0.1" || host == "localhost" ? "local_loopback" : "custom_endpoint";
}

std::string authentication_of(const HermesTool& tool, const std::optional<std::string>& provider,
                              const std::string& provider_class, std::uint64_t& count,
                              std::chrono::milliseconds limit) {
    // The order saves launches: a loopback provider needs no session, and the status command is
    // run just for the two subscription classes. The early returns leave the launch count
    // untouched.
    if (provider_class == "local_loopback") return "not_required";
    if (!provider) return "not_inspected";
    if (provider_class != "subscription_oauth" && provider_class != "managed_subscription") return "not_inspected";
    auto run = run_hermes_command(count, tool, {"auth", "status", *provider}, limit);
    if (!run) return "unknown";
    const std::string text = joined_lower(*run);
    // This test must stay ahead of the next one, because "not logged in" contains "logged in". The
    // negative phrases count whatever the exit code; the positive one also needs a run that
    // succeeded.
    if (contains(text, "not logged in") || contains(text, "logged out")) return "not_logged_in";
    if (run->success && !run->timed_out && contains(text, "logged in")) return "logged_in";
    return "unknown";
}

std::string reasoning_compatibility_of(const DoctorModel& m) {
    // A missing effort is treated as "none", that is, as reasoning switched off. The comparisons
    // below are made on lower-case copies, and the record keeps the values as read.
    const std::string effort = m.reasoning_effort ? core::ascii_lower(*m.reasoning_effort) : std::string("none");
    const std::string model = m.model ? core::ascii_lower(*m.model) : std::string();
    const bool disabled = effort.empty() || effort == "off" || effort == "none";
    // The first match wins. On loopback, "hermes3:8b" with effort "high" gives
    // "incompatible_known", and with "off" it gives "disabled_compatible". An "xai" provider is
    // "provider_managed" even when the effort is off, since it is tested before `disabled`.
    if (m.provider_class == "local_loopback" && contains(model, "hermes3") && !disabled) return "incompatible_known";
    if (m.provider && m.provider->starts_with("xai")) return "provider_managed";
    if (disabled) return "disabled_compatible";
    return "not_live_tested";
}

std::string acp_of(const std::expected<HermesCommandOutput, std::string>& run) {
    // A zero exit code is not enough: the tool must also print its confirmation. A timeout keeps
    // its own word; a failed launch, a failed check and a missing phrase all become "unavailable".
    if (answered(run) && contains(run->stdout_text, "Hermes ACP check OK")) return "ready";
    if (run && run->timed_out) return "timeout";
    return "unavailable";
}

std::string gateway_of(const std::expected<HermesCommandOutput, std::string>& run) {
    if (!run) return "unavailable";
    if (run->timed_out) return "timeout";
    const std::string text = joined_lower(*run);
    // "running" needs both a phrase and a successful exit. The stopped phrases are accepted
    // whatever the exit code, so a status command that fails because the service is down still
    // gives "stopped" and not "unknown".
    if (run->success && (contains(text, "service is running") || contains(text, "active: active (running)"))) {
        return "running";
    }
    if (contains(text, "not running") || contains(text, "inactive")) return "stopped";
    return "unknown";
}

// Counts lines, not words. The space before and the two spaces after the word tie the match to a
// table column: "  enabled  web" counts, while a sentence ending in "enabled" does not. A failed
// run leaves the counters as they were.
void read_toolsets(const std::expected<HermesCommandOutput, std::string>& run, DoctorControl& control) {
    if (!answered(run)) return;
    for (std::string_view line : lines_of(run->stdout_text)) {
        if (contains(line, " enabled  ")) ++control.enabled_toolsets;
        if (contains(line, " disabled  ")) ++control.disabled_toolsets;
    }
}

void read_profiles(const std::expected<HermesCommandOutput, std::string>& run, DoctorOperations& ops) {
    if (!answered(run)) return;
    for (std::string_view line : lines_of(run->stdout_text)) {
        // A profile row is recognised by its diamond mark; headings and other lines are passed
        // over. The name search below ignores ASCII case and looks at the whole line.
        if (!contains(line, "\u25C6")) continue;
        ++ops.profile_count;
        if (contains(core::ascii_lower(line), "orchestrel")) ops.orchestrel_profile_available = true;
    }
}

// Fills the counters from the `by_status` object, and leaves them as they were if the run failed
// or the text has another shape. With {"ready":2,"running":1,"done":5} the total is 8, ready 2,
// running 1 and blocked 0.
void read_kanban(const std::expected<HermesCommandOutput, std::string>& run, DoctorOperations& ops) {
    if (!answered(run)) return;
    auto value = core::parse_json_strict(run->stdout_text);
    if (!value || !value->is_object()) return;
    const auto by_status = value->find("by_status");
    if (by_status == value->end() || !by_status->is_object()) return;
    // The total covers statuses that have no counter of their own, so it can exceed the sum of
    // ready, running and blocked.
    for (const auto& [name, count] : by_status->items()) {
        ops.kanban_total = saturating_add(ops.kanban_total, non_negative_integer(count));
    }
    auto member = [&](const char* name) -> std::uint64_t {
        const auto it = by_status->find(name);
        return it == by_status->end() ? 0 : non_negative_integer(*it);
    };
    ops.kanban_ready = member("ready");
    ops.kanban_running = member("running");
    ops.kanban_blocked = member("blocked");
}

DoctorSecurity security_of(const std::expected<HermesCommandOutput, std::string>& run) {
    DoctorSecurity s;
    // Set before the outcome is looked at, so a failed or timed-out audit still shows that the
    // check was asked for.
    s.network_check_requested = true;
    if (!run) {
        s.status = "unavailable";
        return s;
    }
    // The timeout test comes before the success test because a timed-out run is never a success
    // and would otherwise be reported as "unavailable".
    if (run->timed_out) {
        s.status = "timeout";
        return s;
    }
    if (!run->success) {
        s.status = "unavailable";
        return s;
    }
    auto value = core::parse_json_strict(run->stdout_text);
    if (!value) {
        s.status = "invalid_response";
        return s;
    }
    // Points into `value` to avoid a copy, so it is good for as long as `value` lives.
    const nlohmann::json* findings = nullptr;
    if (value->is_object()) {
        const auto it = value->find("findings");
        if (it != value->end() && it->is_array()) findings = &*it;
    }
    if (findings == nullptr || findings->empty()) {
        s.status = "clear";
        return s;
    }
    s.status = "findings";
    // Counts the whole array, including entries that the loop below skips. The levels can
    // therefore add up to less: with "HIGH", "low" and an entry without severity, `findings` is 3,
    // `high` 1 and `low` 1. A severity word not listed below raises no level either.
    s.findings = findings->size();
    for (const auto& finding : *findings) {
        if (!finding.is_object()) continue;
        const auto it = finding.find("severity");
        if (it == finding.end() || !it->is_string()) continue;
        const std::string severity = core::ascii_lower(it->get<std::string>());
        if (severity == "critical") ++s.critical;
        if (severity == "high") ++s.high;
        if (severity == "moderate") ++s.moderate;
        if (severity == "low") ++s.low;
        if (severity == "unknown") ++s.unknown;
    }
    return s;
}

// Adds one row per subject, eight in all and in a fixed order, from blocks that must already be
// filled. The level matters beyond display: "warn" and "bad" turn the overall status to
// "attention", while "info" and "ok" do not.
void push_rows(AgentRuntimeDoctorReport& r) {
    auto& rows = r.checks;
    push_doctor_check(rows, "runtime", "ok", "Runtime agentique",
                      "Hermes Agent " + r.runtime.version.value_or("") + " détecté en " + r.runtime.environment + ".");
    if (r.control.acp == "ready") {
        push_doctor_check(rows, "acp", "ok", "Contrôle ACP", "Le protocole agent complet répond.");
    } else {
        push_doctor_check(rows, "acp", "bad", "Contrôle ACP",
                          "ACP n'est pas prêt ; Orchestrel doit rester sur la consultation one-shot.");
    }
    const DoctorModel& m = r.model;
    // The row is "ok" when both values are known. A value refused by the name rules is absent by
    // now, so it shows the fallback text and gives "warn".
    push_doctor_check(rows, "provider", m.model && m.provider ? "ok" : "warn", "Modèle et fournisseur",
                      text_or(m.model, "modèle non attesté") + " via " +
                          text_or(m.provider, "fournisseur non attesté") + " (" + m.provider_class + ").");
    if (m.authentication == "not_required") {
        push_doctor_check(rows, "authentication", "ok", "Authentification",
                          "Le fournisseur local loopback ne demande pas d'authentification cloud.");
    } else if (m.authentication == "logged_in") {
        push_doctor_check(rows, "authentication", "ok", "Authentification",
                          "Le fournisseur OAuth annonce une session active.");
    } else if (m.authentication == "not_logged_in") {
        push_doctor_check(rows, "authentication", "warn", "Authentification",
                          "Le fournisseur est configuré mais aucune session active n'est attestée.");
    } else {
        // Takes both "unknown" and "not_inspected". A provider classed "api_or_managed" is not
        // inspected, so it lands here, and its "warn" puts the report in "attention".
        push_doctor_check(rows, "authentication", "warn", "Authentification",
                          "L'état d'authentification n'est pas attesté sans lire de credential.");
    }
    // The empty fallback does not reach a text: the two branches that print the effort are taken
    // only when it was set, since a missing effort counts as disabled.
    const std::string effort = m.reasoning_effort.value_or("");
    const std::string& compat = m.reasoning_compatibility;
    if (compat == "incompatible_known") {
        push_doctor_check(rows, "reasoning", "warn", "Mode de raisonnement",
                          "Le mode " + effort + " est incompatible avec Hermes 3 local ; utiliser `none`.");
    } else if (compat == "disabled_compatible") {
        push_doctor_check(rows, "reasoning", "ok", "Mode de raisonnement",
                          "Le raisonnement natif est désactivé, compatible avec les modèles locaux sans thinking.");
    } else if (compat == "provider_managed") {
        push_doctor_check(rows, "reasoning", "ok", "Mode de raisonnement",
                          "Le fournisseur gère le raisonnement ; aucun appel modèle n'a été lancé pour le tester.");
    } else {
        push_doctor_check(rows, "reasoning", "ok", "Mode de raisonnement",
                          "Mode " + effort + " configuré, compatibilité non testée sans appel modèle.");
    }
    if (r.control.gateway == "running") {
        push_doctor_check(rows, "gateway", "ok", "Gateway", "Le service de messagerie Hermes est actif.");
    } else {
        push_doctor_check(rows, "gateway", "info", "Gateway", "Le gateway n'est pas actif ou n'a pas pu être attesté.");
    }
    if (r.operations.orchestrel_profile_available) {
        push_doctor_check(rows, "profiles", "ok", "Isolation Orchestrel", "Un profil Orchestrel dédié est disponible.");
    } else {
        push_doctor_check(rows, "profiles", "info", "Isolation Orchestrel",
                          "Aucun profil Orchestrel dédié détecté ; le profil global ne doit pas être réutilisé pour "
                          "les missions projet.");
    }
    const DoctorSecurity& s = r.security;
    // The total includes low and unknown findings, which the text does not break out. Three
    // findings with one critical and two low read as 3, then 1, 0 and 0.
    const std::string findings_detail = std::to_string(s.findings) + " avis : " + std::to_string(s.critical) +
                                        " critique(s), " + std::to_string(s.high) + " élevé(s), " +
                                        std::to_string(s.moderate) + " modéré(s).";
    constexpr const char* kLabel = "Dépendances";
    // Severity is looked at before the status, so that critical and high findings give "warn".
    // Findings of lower levels reach the "findings" branch as "info" and do not change the overall
    // status.
    if (s.critical > 0 || s.high > 0) {
        push_doctor_check(rows, "security", "warn", kLabel, findings_detail);
    } else if (s.status == "clear") {
        push_doctor_check(rows, "security", "ok", kLabel,
                          kDb + " ne signale aucun avis connu dans le périmètre vérifié.");
    } else if (s.status == "findings") {
        push_doctor_check(rows, "security", "info", kLabel, findings_detail);
    } else if (s.status == "timeout") {
        push_doctor_check(rows, "security", "info", kLabel, "La vérification " + kDb + " a dépassé le délai borné.");
    } else if (s.status == "not_run_network_consent_required") {
        push_doctor_check(rows, "security", "info", kLabel, "Non vérifié : la requête " + kDb + " reste désactivée.");
    } else {
        // Reached for "unavailable" and "invalid_response": the audit was asked for but gave
        // nothing to count.
        push_doctor_check(rows, "security", "info", kLabel,
                          "La vérification " + kDb + " n'a pas produit de résultat exploitable.");
    }
}

// The blocks not set here keep the defaults of the record. The launch count is still passed on,
// because the search itself may have launched commands, and the audit is not started on this path.
AgentRuntimeDoctorReport not_detected_report(unsigned __int128 observed_at_ms, std::uint64_t count) {
    AgentRuntimeDoctorReport r;
    r.status = "not_detected";
    r.headline = "Hermes Agent n'a pas été détecté.";
    r.summary = "Le modèle Hermes et Hermes Agent sont deux composants distincts.";
    r.observed_at_ms = observed_at_ms;
    push_doctor_check(r.checks, "runtime", "info", "Runtime agentique",
                      "Aucune commande Hermes Agent disponible en natif ou dans WSL.");
    r.evidence.commands_executed = count;
    r.limits = {"Aucune installation ou mise à jour n'a été lancée.",
                "La présence d'un modèle `hermes3` dans Ollama ne prouve pas l'installation de Hermes Agent."};
    return r;
}

}  // namespace

// ---- Runner ----

platform::ProcessCommand hermes_command(const HermesTool& tool, const std::vector<std::string>& args,
                                        std::string_view marker) {
    platform::ProcessCommand command;
    if (tool.mode == HermesMode::wsl) {
        // "/" is valid UTF-8: the launch is never refused.
        command =
            workstacks::wsl_tool_command({.folder = "/", .input_file = {}, .tool = tool.name, .args = args}, marker)
                .value_or(platform::ProcessCommand{});
    } else {
#ifdef _WIN32
        // On Windows the tool is launched by name; `program` and `login` are left empty by
        // `find_hermes` there.
        command.program = tool.name;
        command.args = args;
        command.env = workstacks::agent_tool_environment(workstacks::kNativeEnvironment.id);
#else
        // The helper's command is taken first and its environment and arguments are set after it.
        // The other way round, this assignment would overwrite them.
        command = workstacks::linux_version_command(tool.program, tool.login.path);
        command.env = workstacks::native_tool_environment(tool.login);
        command.args = args;
#endif
    }
    // With a null standard input, a tool that asks a question meets the end of the input instead
    // of waiting for a user. These settings follow the branches because a branch may replace the
    // whole command.
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.no_window = true;
    return command;
}

std::expected<HermesCommandOutput, std::string> run_hermes_command(std::uint64_t& count, const HermesTool& tool,
                                                                   const std::vector<std::string>& args,
                                                                   std::chrono::milliseconds time_limit) {
    // Counted before the launch, so an attempt that does not start counts too. The count stops at
    // its maximum instead of wrapping to 0.
    if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
    // A new marker is made for each WSL launch. From here on an empty marker means a native
    // launch, and it decides both the stream handling and the cutting of the output.
    const std::string marker = tool.mode == HermesMode::wsl ? workstacks::new_tool_marker() : std::string();
    // The core runner ends the whole tree at the limit and bounds the wait
    // for streams held open by what the tool left running. Natively each
    // stream is closed once past its cap: a tool writing on meets a closed
    // pipe. In WSL the last bytes are kept: the marker and the tool's answer
    // follow whatever the login shell's profile printed.
    const core::StreamCaps caps{.stdout_bytes = kHermesStdoutCap,
                                .stderr_bytes = kHermesStderrCap,
                                .close_when_full = marker.empty(),
                                .keep_last = !marker.empty()};
    auto run = core::run_child_process(hermes_command(tool, args, marker), time_limit, "Hermes Agent",
                                       kHermesPollInterval, caps);
    if (!run) {
        switch (run.error().kind) {
            case core::ProcessRunFault::Kind::not_started:
                return std::unexpected(std::string(kRuntimeCommandUnavailable));
            case core::ProcessRunFault::Kind::no_stdout: return std::unexpected(std::string(kRuntimeStdoutUnavailable));
            case core::ProcessRunFault::Kind::no_stderr: return std::unexpected(std::string(kRuntimeStderrUnavailable));
            case core::ProcessRunFault::Kind::no_stdin:
            case core::ProcessRunFault::Kind::read:
            case core::ProcessRunFault::Kind::wait: break;
        }
        // The wait or a reader failed: the process is ended, nothing is kept.
        return HermesCommandOutput{};
    }
    std::string_view out = run->stdout_bytes;
    std::string_view err = run->stderr_bytes;
    // A native launch has no marker to look for and counts as reached.
    bool reached = true;
    if (!marker.empty()) {
        // What the login shell printed before the tool is not the tool's; a
        // profile may silence standard error, the marker on standard output
        // is enough (without it the tool's output is lost, as the router
        // finds).
        const auto tool_out = workstacks::tool_output_of(out, marker);
        const auto tool_err = workstacks::tool_output_of(err, marker);
        // Without the marker on standard output there is no sign that the tool was reached, so
        // `success` is false even if the shell exits with 0.
        reached = tool_out.has_value();
        out = tool_out.value_or(std::string_view());
        err = tool_err.value_or(std::string_view());
    }
    HermesCommandOutput output;
    // The caps count raw bytes, so the cut is made before decoding and may fall inside a
    // character; the lossy decoding takes such a broken end.
    output.stdout_text = core::utf8_lossy(out.substr(0, kHermesStdoutCap));
    output.stderr_text = core::utf8_lossy(err.substr(0, kHermesStderrCap));
    output.timed_out = run->timed_out;
    // Text read before a timeout is kept in the output while `success` is false, so callers must
    // test the flags before they trust a phrase in it.
    output.success = reached && !run->timed_out && run->exit_code == 0;
    return output;
}

// Tries the candidate names of one mode in order and returns the first that answers `--version`
// with a readable version. A name that starts but fails, or prints something else, is passed over;
// each attempt raises `count`.
std::optional<FoundHermes> find_hermes(HermesMode mode, std::uint64_t& count, std::chrono::milliseconds time_limit) {
    const auto& catalog = workstacks::agent_cli_catalog();
    const auto row = std::ranges::find(catalog, std::string_view("hermes-agent"), &workstacks::AgentCliRow::base_id);
    if (row == catalog.end()) return std::nullopt;
    std::vector<HermesTool> tools;
#ifdef _WIN32
    const bool on_login_path = false;
#else
    const bool on_login_path = mode == HermesMode::native;
#endif
    if (on_login_path) {
        // The login shell gives the path, once; only launches of the tool count.
        auto login = workstacks::login_shell_tools(row->command_names, time_limit);
        // If the login shell gives no answer, the mode ends here without a launch of the tool, and
        // `count` does not move.
        if (!login) return std::nullopt;
        for (workstacks::LoginTool& found : login->tools) {
            // Each candidate carries the login view, because `hermes_command` takes the path and
            // the environment from it at each launch, long after this function has returned.
            tools.push_back(HermesTool{
                .mode = mode, .name = std::move(found.name), .program = std::move(found.program), .login = login->view});
        }
    } else {
        for (std::string_view name : row->command_names) {
            // Names that fail the check are left out and never launched. In these modes there is
            // no resolved path, so `program` stays empty and the name is what gets launched.
            if (workstacks::is_agent_cli_name(name)) {
                tools.push_back(HermesTool{.mode = mode, .name = std::string(name), .program = {}, .login = {}});
            }
        }
    }
    for (HermesTool& tool : tools) {
        auto run = run_hermes_command(count, tool, {"--version"}, time_limit);
        if (!run && run.error() == kRuntimeCommandUnavailable) break;  // no other name starts either
        if (!answered(run)) continue;
        if (auto version = version_of(*run)) return FoundHermes{std::move(tool), std::move(*version)};
    }
    return std::nullopt;
}

// ---- Report ----

void push_doctor_check(std::vector<DoctorCheck>& checks, std::string_view key, std::string_view level,
                       std::string_view label, std::string detail) {
    checks.push_back(DoctorCheck{std::string(key), std::string(level), std::string(label), std::move(detail)});
}

std::expected<std::string, std::string> write_agent_runtime_doctor_report(const AgentRuntimeDoctorReport& report) {
    // Writing the JSON can throw, for instance on a string that is not valid UTF-8. The exception
    // becomes the error value here.
    try {
        ordered_json out = ordered_json::object();
        out["schema_version"] = kDoctorSchema;
        out["status"] = report.status;
        out["title"] = "Agent Runtime Doctor";
        out["headline"] = report.headline;
        out["summary"] = report.summary;
        out["observed_at_ms"] = nullptr;  // placeholder, written in decimal below
        out["runtime"] = runtime_block(report.runtime);
        out["model"] = model_block(report.model);
        out["control"] = control_block(report.control);
        out["operations"] = operations_block(report.operations);
        out["security"] = security_block(report.security);
        out["checks"] = checks_block(report.checks);
        out["evidence"] = evidence_block(report.evidence);
        out["limits"] = report.limits;
        std::string text = out.dump();
        // A 128-bit count has no JSON number type of its own here: its
        // decimal digits replace the placeholder, the only null at that place.
        constexpr std::string_view kPlaceholder = "\"observed_at_ms\":null";
        // Takes the first match. The texts written before it cannot match, since a quote inside a
        // JSON string is escaped. With a count of 1234 the member becomes "observed_at_ms":1234,
        // without quotes around the number.
        const std::size_t at = text.find(kPlaceholder);
        if (at == std::string::npos) return std::unexpected(std::string("observed_at_ms introuvable"));
        text.replace(at, kPlaceholder.size(), "\"observed_at_ms\":" + decimal(report.observed_at_ms));
        return text;
    } catch (const std::exception& error) {
        return std::unexpected(core::json_parse_error_text(error));
    }
}

// ---- Checks ----

std::optional<std::string> hermes_config_get(const HermesTool& tool, std::string_view key, std::size_t max_chars,
                                             std::uint64_t& count, std::chrono::milliseconds time_limit) {
    // Returns the first non-blank line, trimmed, without controls and cut to `max_chars`; later
    // lines are ignored. A failed command and an unset key look the same to the caller: no value.
    auto run = run_hermes_command(count, tool, {"config", "get", std::string(key)}, time_limit);
    if (!answered(run)) return std::nullopt;
    for (std::string_view line : lines_of(run->stdout_text)) {
        if (trimmed(line).empty()) continue;
        const std::string clean = without_controls(trimmed(line));
        std::string value(core::utf8_prefix(clean, max_chars));
        // A line made of nothing but control characters is not blank for the test above, but is
        // empty once cleaned. It ends the search as no value.
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string classify_provider(const std::optional<std::string>& provider, const std::optional<std::string>& base_url) {
    // The name is compared trimmed and in lower case: "OpenAI-Codex" gives "subscription_oauth"
    // and "nous" gives "managed_subscription". For "custom" and "lmstudio" the name does not say
    // where the model runs, so the address decides.
    const std::string name = provider ? core::ascii_lower(trimmed(*provider)) : std::string();
    if (name.empty()) return "unknown";
    if (name == "custom" || name == "lmstudio") return classify_base_url(base_url);
    // A name shorter than the six characters of "-oauth" cannot carry that ending, and of the
    // names known here only "nous" is that short. So "xai" is "api_or_managed", while "xai-oauth"
    // goes on to the test below.
    if (name.size() < 6) return name == "nous" ? "managed_subscription" : "api_or_managed";
    if (name.ends_with("-oauth") || name == "copilot-acp" || name == "github-copilot" || name == "openai-codex") {
        return "subscription_oauth";
    }
    if (name == "nous-portal") return "managed_subscription";
    return "api_or_managed";
}

AgentRuntimeDoctorReport inspect_hermes_agent(bool allow_network_security_check, const DoctorLimits& limits) {
    // Taken before the first launch, so it dates the start of the inspection and not its end.
    const unsigned __int128 observed_at_ms = core::now_ms();
    std::uint64_t count = 0;

    std::optional<FoundHermes> found;
    // WSL comes first and the search stops at the first hit, so with both installed the native
    // copy is not looked at.
    for (HermesMode mode : {HermesMode::wsl, HermesMode::native}) {
        found = find_hermes(mode, count, limits.probe);
        if (found) break;
    }
    if (!found) return not_detected_report(observed_at_ms, count);
    // A reference into `found`, which must stay in place until the last command has run.
    const HermesTool& tool = found->tool;

    AgentRuntimeDoctorReport r;
    r.observed_at_ms = observed_at_ms;
    r.runtime.installed = true;
    r.runtime.version = found->version;
    r.runtime.environment = tool.mode == HermesMode::wsl ? "wsl" : "native";

    auto config = [&](std::string_view key, std::size_t cap) {
        return hermes_config_get(tool, key, cap, count, limits.probe);
    };
    DoctorModel& m = r.model;
    m.provider = config("model.provider", 64);
    // Checked before use, because the provider is later passed as an argument to the `auth status`
    // command and shown in the report.
    if (m.provider && !passes_provider_rule(*m.provider)) m.provider.reset();
    std::optional<std::string> model = config("model.default", 160);
    if (model) {
        // A default model that breaks the rule is dropped without trying the other key;
        // `model.model` is asked for only when `model.default` gives no value.
        if (!passes_model_rule(*model)) model.reset();
    } else {
        model = config("model.model", 160);
        if (model && !passes_model_rule(*model)) model.reset();
    }
    m.model = std::move(model);
    m.reasoning_effort = config("agent.reasoning_effort", 32);
    if (m.reasoning_effort && !passes_name_rule(*m.reasoning_effort, 96)) m.reasoning_effort.reset();
    {
        // The address lives in this scope alone: it serves to choose the provider class and is not
        // copied into the report.
        const std::optional<std::string> base_url = config("model.base_url", 240);
        m.provider_class = classify_provider(m.provider, base_url);
    }
    // The provider class must be set before both of these calls, and the compatibility also reads
    // the model and the effort filled in above.
    m.authentication = authentication_of(tool, m.provider, m.provider_class, count, limits.probe);
    m.reasoning_compatibility = reasoning_compatibility_of(m);

    // The commands run one after another, each with its own limit, so the longest possible wait is
    // the sum of the limits. None depends on the answer of another.
    r.control.acp = acp_of(run_hermes_command(count, tool, {"acp", "--check"}, limits.probe));
    r.control.gateway = gateway_of(run_hermes_command(count, tool, {"gateway", "status"}, limits.probe));
    read_toolsets(run_hermes_command(count, tool, {"tools", "list"}, limits.probe), r.control);
    read_profiles(run_hermes_command(count, tool, {"profile", "list"}, limits.probe), r.operations);
    read_kanban(run_hermes_command(count, tool, {"kanban", "stats", "--json"}, limits.probe), r.operations);

    if (allow_network_security_check) {
        // The audit is launched with consent alone and under its own time limit. Without consent a
        // separate status is set, so the row can tell a check that was not asked for from one that
        // failed.
        r.security = security_of(run_hermes_command(
            count, tool, {"security", "audit", "--json", "--skip-plugins", "--skip-mcp"}, limits.audit));
    } else {
        r.security.status = "not_run_network_consent_required";
    }

    push_rows(r);
    // Needs the rows pushed just above: on an empty list `any_of` is false and the status would be
    // "ready".
    const bool attention =
        std::ranges::any_of(r.checks, [](const DoctorCheck& c) { return c.level == "warn" || c.level == "bad"; });
    r.status = attention ? "attention" : "ready";
    r.headline = attention ? "Hermes Agent est détecté, avec des points à corriger avant les actions projet."
                           : "Hermes Agent est prêt pour une intégration bornée.";
    r.summary = text_or(m.model, "modèle non attesté") + " \u00B7 " + text_or(m.provider, "fournisseur non attesté") +
                " \u00B7 ACP " + r.control.acp + " \u00B7 " + std::to_string(r.control.enabled_toolsets) +
                " outil(s) activé(s)";
    // Read after the last launch. The total includes the failed attempts made while searching for
    // the tool.
    r.evidence.commands_executed = count;
    // Follows the consent and not the outcome: an audit that failed or timed out is still declared
    // as a network request.
    r.evidence.network_request_made = allow_network_security_check;
    r.limits = {"Aucun modèle n'a été appelé et aucune mission n'a été lancée.",
                "Aucun contenu de session, mémoire, projet ou credential n'a été lu."};
    r.limits.push_back(allow_network_security_check
                           ? "La vérification de dépendances a interrogé " + kDb +
                                 " avec les noms et versions des paquets installés."
                           : "La vérification " + kDb + " n'a pas été lancée sans consentement réseau.");
    return r;
}

// ---- Command ----

std::expected<AgentRuntimeDoctorRequest, std::string> read_agent_runtime_doctor_request(const nlohmann::json& value) {
    constexpr std::string_view kKey = "allow_network_security_check";
    // `KVH_TRY` hands an error straight back to the caller. An absent key leaves the default of
    // the request record in place.
    const nlohmann::json object = KVH_TRY(core::record_object_form(value, "AgentRuntimeDoctorRequest", {kKey}, 0));
    AgentRuntimeDoctorRequest request;
    if (const auto it = object.find(kKey); it != object.end()) {
        // Null is no absence here: only a boolean is read.
        request.allow_network_security_check = KVH_TRY(core::json_as_bool(*it));
    }
    return request;
}

// Blocks the caller until the inspection is done. The lambda holds its own copy of the consent, so
// it does not depend on this frame's variables.
std::expected<nlohmann::ordered_json, std::string> inspect_agent_runtime(AgentRuntimeDoctorRequest request) {
    const bool consent = request.allow_network_security_check;
    const auto inspect = [consent] { return inspect_hermes_agent(consent); };
    const AgentRuntimeDoctorReport report = KVH_TRY_PREFIXED("Diagnostic du runtime agentique interrompu: ",
                                                             core::TaskRuntime::instance().block_on(inspect));
    const std::string text = KVH_TRY(write_agent_runtime_doctor_report(report));
    // The text is parsed back so that the command returns a JSON value with the same member order.
    // The JSON library holds whole numbers up to 64 bits and would read a larger one as floating
    // point; present-day milliseconds fit easily.
    return ordered_json::parse(text);
}

}  // namespace korvanta::agent_policy
