// The agent runtime doctor's rules: the normalised view of a report, the
// status labels, the facts, the security and network texts, the Markdown
// copy and what the state label and the box say. Pure functions of the
// values they are given.
import { isPlainObject, member } from "../../lib/values.js";

// Short display name of the public vulnerability database, as the core's.
export const VULNERABILITY_DATABASE = "OSV";
export const AGENT_RUNTIME_DOCTOR_FAILED = "Diagnostic du runtime agentique impossible.";

const textOr = (value, fallback) => (typeof value === "string" ? value : fallback);
const textOrNull = (value) => (typeof value === "string" && value ? value : null);
const count = (value) => {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
};

const STATUS_LABELS = Object.freeze({ ready: "prêt", attention: "attention", not_detected: "non détecté" });
const BOX_STATUSES = Object.freeze(["ready", "attention", "not_detected"]);

export const agentRuntimeStatusLabel = (status) => (Object.prototype.hasOwnProperty.call(STATUS_LABELS, status) ? STATUS_LABELS[status] : "inconnu");
export const agentRuntimeBoxStatus = (status) => (BOX_STATUSES.includes(status) ? status : "unknown");

// The report with its defaults filled in, or null without schema_version.
// Whatever the report says, nothing read or exposed is claimed.
export function agentRuntimeDoctorView(report) {
  if (!isPlainObject(report) || member(report, "schema_version") === undefined || member(report, "schema_version") === null) return null;
  const runtime = member(report, "runtime");
  const model = member(report, "model");
  const control = member(report, "control");
  const operations = member(report, "operations");
  const security = member(report, "security");
  const evidence = member(report, "evidence");
  const checks = member(report, "checks");
  const limits = member(report, "limits");
  return {
    schemaVersion: report.schema_version,
    status: textOr(member(report, "status"), "unknown"),
    title: textOrNull(member(report, "title")),
    headline: textOrNull(member(report, "headline")),
    summary: textOr(member(report, "summary"), ""),
    runtime: {
      installed: member(runtime, "installed") === true,
      name: textOr(member(runtime, "name"), "Hermes Agent"),
      version: textOrNull(member(runtime, "version")),
      environment: textOr(member(runtime, "environment"), "unknown"),
      installation_path_exposed: false,
    },
    model: {
      provider: textOrNull(member(model, "provider")),
      provider_class: textOr(member(model, "provider_class"), "unknown"),
      model: textOrNull(member(model, "model")),
      authentication: textOr(member(model, "authentication"), "not_inspected"),
      reasoning_effort: textOrNull(member(model, "reasoning_effort")),
      reasoning_compatibility: textOr(member(model, "reasoning_compatibility"), "not_inspected"),
      model_called: false,
    },
    control: {
      acp: textOr(member(control, "acp"), "unknown"),
      gateway: textOr(member(control, "gateway"), "unknown"),
      enabled_toolsets: count(member(control, "enabled_toolsets")),
      disabled_toolsets: count(member(control, "disabled_toolsets")),
    },
    operations: {
      profile_count: count(member(operations, "profile_count")),
      orchestrel_profile_available: member(operations, "orchestrel_profile_available") === true,
      kanban_total: count(member(operations, "kanban_total")),
      kanban_ready: count(member(operations, "kanban_ready")),
      kanban_running: count(member(operations, "kanban_running")),
      kanban_blocked: count(member(operations, "kanban_blocked")),
    },
    security: {
      status: textOr(member(security, "status"), "not_run"),
      network_check_requested: member(security, "network_check_requested") === true,
      findings: count(member(security, "findings")),
      critical: count(member(security, "critical")),
      high: count(member(security, "high")),
      moderate: count(member(security, "moderate")),
      low: count(member(security, "low")),
      unknown: count(member(security, "unknown")),
    },
    evidence: {
      source: textOr(member(evidence, "source"), "unknown"),
      commands_executed: count(member(evidence, "commands_executed")),
      network_request_made: member(evidence, "network_request_made") === true,
      raw_output_persisted: false,
      credentials_read: false,
      session_content_read: false,
      memory_content_read: false,
      project_files_read: false,
      personal_paths_exposed: false,
    },
    checks: (Array.isArray(checks) ? checks : []).map((row) => ({
      key: textOr(member(row, "key"), ""),
      level: textOr(member(row, "level"), "info"),
      label: textOr(member(row, "label"), "Contrôle"),
      detail: textOr(member(row, "detail"), ""),
    })),
    limits: (Array.isArray(limits) ? limits : []).map((line) => String(line)),
  };
}

const DB = VULNERABILITY_DATABASE;

export function agentRuntimeSecurityText(security) {
  switch (security.status) {
    case "findings":
      return security.findings + " avis · " + security.high + " élevé(s)";
    case "clear":
      return "aucun avis connu";
    case "not_run_network_consent_required":
      return DB + " non lancé";
    case "timeout":
      return DB + " délai dépassé";
    default:
      return "non attesté";
  }
}

export function agentRuntimeNetworkText(view) {
  if (!view.security.network_check_requested) return "aucun réseau";
  return "contrôle " + DB + (view.evidence.network_request_made ? " lancé" : " demandé");
}

// The eight facts: [caption, value, small line].
export function agentRuntimeFacts(view) {
  const { runtime, model, control, operations } = view;
  return [
    ["Runtime", (runtime.name + " " + (runtime.version ?? "")).trim(), runtime.environment],
    ["Modèle", model.model ?? "non attesté", model.provider ?? "fournisseur inconnu"],
    ["Contrôle", "ACP " + control.acp, "gateway " + control.gateway],
    ["Outils", control.enabled_toolsets + " activés", control.disabled_toolsets + " désactivés"],
    ["Profils", String(operations.profile_count), "Orchestrel " + (operations.orchestrel_profile_available ? "isolé" : "à isoler")],
    ["Kanban", operations.kanban_total + " tâche(s)", operations.kanban_running + " active(s) · " + operations.kanban_blocked + " bloquée(s)"],
    ["Sécurité", agentRuntimeSecurityText(view.security), agentRuntimeNetworkText(view)],
    ["Raisonnement", model.reasoning_effort ?? "non configuré", model.reasoning_compatibility],
  ];
}

// The dot of a check row: "ok", "warn" (warn and bad) or "info" (grey).
export const agentRuntimeCheckTone = (level) => (level === "ok" ? "ok" : level === "warn" || level === "bad" ? "warn" : "info");

// The Markdown copy of a kept report.
export function agentRuntimeDoctorMarkdown(report) {
  const view = agentRuntimeDoctorView(report);
  if (!view) return "# Agent Runtime Doctor\n\nAucun diagnostic disponible.";
  const { runtime, model, control, operations, security } = view;
  const securityLine =
    security.status === "findings"
      ? security.findings + " avis (" + security.high + " élevé, " + security.moderate + " modéré)"
      : security.status;
  return [
    "# Agent Runtime Doctor",
    "",
    "- Statut : " + view.status,
    "- Runtime : " + runtime.name + " " + (runtime.version ?? "version non attestée") + " · " + runtime.environment,
    "- Modèle : " + (model.model ?? "non attesté"),
    "- Fournisseur : " + (model.provider ?? "non attesté") + " · " + model.provider_class,
    "- Authentification : " + model.authentication,
    "- Raisonnement : " + (model.reasoning_effort ?? "non configuré") + " · " + model.reasoning_compatibility,
    "- ACP : " + control.acp,
    "- Gateway : " + control.gateway,
    "- Outils : " + control.enabled_toolsets + " activés · " + control.disabled_toolsets + " désactivés",
    "- Profils : " + operations.profile_count + " · profil Orchestrel " + (operations.orchestrel_profile_available ? "présent" : "absent"),
    "- Kanban : " + operations.kanban_total + " tâche(s) · " + operations.kanban_running + " active(s)",
    "- Sécurité : " + securityLine,
    "",
    "## Contrôles",
    ...(view.checks.length ? view.checks.map((row) => "- [" + row.level + "] " + row.label + " : " + row.detail) : ["- Aucun contrôle détaillé."]),
    "",
    "## Bornes",
    ...view.limits.map((line) => "- " + line),
  ].join("\n");
}

export const AGENT_RUNTIME_BOUNDARY = "Aucun modèle appelé · aucune session, mémoire ou credential lu · aucune sortie brute conservée.";

// The state label and the box: { state, box, strong, text } for a notice,
// or { state, box, view } for a report.
export function agentRuntimeDoctorPanelView({ busy, error, report }) {
  if (busy) return { state: "analyse…", box: "is-running", strong: "Inspection bornée en cours", text: "Version, modèle, ACP, gateway, profils et compteurs opérationnels." };
  if (error) return { state: "erreur", box: "is-failed", strong: "Diagnostic interrompu", text: error };
  const view = agentRuntimeDoctorView(report);
  if (!view) return { state: "non inspecté", box: "empty", text: "Aucun runtime agentique inspecté. Le contrôle reste local et ne lance ni modèle ni mission." };
  return { state: agentRuntimeStatusLabel(view.status), box: "is-" + agentRuntimeBoxStatus(view.status), view };
}

// The status line after a kept report: [text, kind].
export function agentRuntimeDoctorNotice(report) {
  const status = agentRuntimeDoctorView(report)?.status ?? "unknown";
  return ["Agent Runtime Doctor : " + agentRuntimeStatusLabel(status), status === "ready" ? "ok" : "warn"];
}
