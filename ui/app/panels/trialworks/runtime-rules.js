// The Chromium step's rules: the page's check of the runtime preflight
// report (the one way every other step reads it), the request, the reason
// labels, which control is enabled and what the badge and box say. Pure
// functions of the values they are given.
import { at, countOr0, frenchNumber, isHex64, listOf, member, textOr } from "../../lib/values.js";
import { isolationReady, trialWorksIsolationResult } from "./isolation-rules.js";

export const TRIALWORKS_RUNTIME_PROBE_REQUEST_SCHEMA = "korvanta.trialworks_runtime_probe_request.v1";
export const TRIALWORKS_RUNTIME_PROBE_RESULT_SCHEMA = "korvanta.trialworks_runtime_probe_result.v1";

// The only install commands a report may offer; the page copies one, never runs it.
export const RUNTIME_INSTALL_COMMANDS = Object.freeze([
  "npx --yes playwright install --with-deps chromium",
  "python3 -m playwright install --with-deps chromium",
]);


const REASON_LABELS = Object.freeze({
  chromium_runtime_missing: "Chromium absent dans Linux/WSL : installez le paquet chromium",
  bubblewrap_missing: "Bubblewrap absent dans Linux/WSL",
  chromium_probe_timed_out: "le test Chromium a expiré",
  chromium_launch_canary_failed: "Chromium est présent mais son démarrage isolé a échoué",
});
const BLOCKERS = Object.keys(REASON_LABELS);

export const trialWorksRuntimeReasonLabel = (code) =>
  typeof code === "string" && Object.hasOwn(REASON_LABELS, code) ? REASON_LABELS[code] : "runtime Chromium non vérifié";

const FALSE_SECURITY = [
  "installation_started", "network_request_attempted", "worker_started", "credentials_read", "paths_returned",
  "raw_browser_output_returned",
];
const MODES = ["none", "copy_command", "manual"];

export const runtimeReady = (report) => at(report, "readiness", "runtime_ready") === true;

const unset = (value) => value === null || value === undefined;

// Whether the report's verdict, flags and guidance tell one consistent story.
function truthfulReport(report, ready) {
  if (at(report, "requirements", "bubblewrap", "ready") !== true) return false;
  if (at(report, "requirements", "chromium", "family") !== "chromium") return false;
  const echoes = [
    at(report, "requirements", "chromium", "launch_canary_passed"),
    at(report, "readiness", "browser_runtime_ready"),
    at(report, "readiness", "worker_browser_execution_ready"),
    at(report, "security", "browser_launch_canary_succeeded"),
  ];
  if (echoes.some((value) => value !== ready)) return false;
  if (at(report, "readiness", "scientific_eligible") !== false) return false;
  const security = member(report, "security");
  if (member(security, "probe_attempted") !== true || member(security, "browser_launch_attempted") !== true) return false;
  return FALSE_SECURITY.every((flag) => member(security, flag) === false);
}

function consistentGuidance(report, ready) {
  const guidance = member(report, "guidance");
  const mode = member(guidance, "mode");
  const command = member(guidance, "command");
  if (!MODES.includes(mode) || member(guidance, "requires_user_confirmation") !== true) return false;
  const blockers = listOf(at(report, "readiness", "blockers"));
  if (ready) return blockers.length === 0 && mode === "none" && unset(command);
  if (blockers.length !== 1 || !BLOCKERS.includes(blockers[0]) || mode === "none") return false;
  return mode === "copy_command" ? RUNTIME_INSTALL_COMMANDS.includes(command) : unset(command);
}

// The report when the page can trust it, else null. It rests on the checked
// ISOLATION result it names: another isolation result, or none, refuses it.
// The digest is not recomputed here: the core checks its documents again.
export function trialWorksRuntimeResult(report, isolation) {
  if (member(report, "schema") !== TRIALWORKS_RUNTIME_PROBE_RESULT_SCHEMA) return null;
  const checked = trialWorksIsolationResult(isolation);
  if (!checked) return null;
  if (member(report, "selected_backend") !== checked.selected_backend) return null;
  const ref = member(report, "isolation_ref");
  if (member(ref, "integrity_digest") !== at(checked, "integrity", "digest") || member(ref, "backend_ready") !== true) return null;
  const digest = at(report, "integrity", "digest");
  if (!isHex64(digest)) return null;
  const ready = runtimeReady(report);
  if (!truthfulReport(report, ready) || !consistentGuidance(report, ready)) return null;
  return report;
}

// The install command a checked report offers to copy, or "".
export function runtimeInstallCommand(report, isolation) {
  const command = at(trialWorksRuntimeResult(report, isolation), "guidance", "command");
  return typeof command === "string" ? command : "";
}

export const runtimeProbeRequest = (isolation) => ({ schema: TRIALWORKS_RUNTIME_PROBE_REQUEST_SCHEMA, isolation_result: isolation });

// facts: { native, busy, error, result, isolation } (the kept results).
export function runtimeControls(facts) {
  const isolation = trialWorksIsolationResult(facts.isolation);
  return {
    probe: facts.native && !facts.busy && Boolean(isolation) && isolationReady(isolation),
    copyShown: runtimeInstallCommand(facts.result, facts.isolation) !== "",
    copy: !facts.busy,
  };
}

export function runtimeProbeStatus(report) {
  return runtimeReady(report)
    ? { text: "Chromium isolé vérifié", tone: "ok" }
    : { text: "Chromium doit être installé dans Linux/WSL", tone: "warn" };
}

function readyLines(report) {
  const chromium = at(report, "requirements", "chromium");
  return [
    "Chromium headless démarre dans " + (report.target_environment === "wsl_default" ? "WSL" : "Linux"),
    (member(chromium, "origin") === "playwright_cache" ? "cache Playwright" : "installation système") +
      " · canari " + frenchNumber(countOr0(member(chromium, "duration_ms"))) + " ms · réseau isolé par Bubblewrap",
    "Aucun worker, secret ou dépôt utilisateur transmis · aucune installation lancée par Korvanta",
  ];
}

function guidedLines(report) {
  const guidance = member(report, "guidance");
  return [
    trialWorksRuntimeReasonLabel(listOf(at(report, "readiness", "blockers"))[0]),
    textOr(member(guidance, "detail"), "Installe Chromium dans Linux/WSL puis relance ce contrôle."),
    typeof member(guidance, "command") === "string"
      ? "La commande reste inactive tant que vous ne la collez pas vous-même dans le terminal."
      : "Aucune commande automatique n'est lancée. Installez d'abord un outil Playwright pris en charge.",
  ];
}

// The badge and the box: { badge, hint }, { badge, error } or { badge, lines }
// (a bold line, a plain line, a line in small print).
export function runtimeView(facts) {
  if (!facts.native) {
    return { badge: "app native requise", hint: "Le test Chromium isolé nécessite l'application Windows/Linux." };
  }
  if (facts.busy) {
    return {
      badge: "test Chromium en cours",
      hint: "Lancement d'une page minimale dans Chromium headless sous Bubblewrap, sans réseau ni code candidat.",
    };
  }
  if (facts.error) return { badge: "préflight refusé", error: facts.error };
  const report = trialWorksRuntimeResult(facts.result, facts.isolation);
  if (!report) {
    return runtimeControls({ ...facts, busy: false }).probe
      ? { badge: "à vérifier", hint: "Vérifie maintenant que Chromium démarre réellement dans le runtime isolé." }
      : { badge: "isolation requise", hint: "Teste d'abord l'isolation Bubblewrap sous Linux ou WSL." };
  }
  return runtimeReady(report)
    ? { badge: "Chromium vérifié", lines: readyLines(report) }
    : { badge: "installation guidée", lines: guidedLines(report) };
}
