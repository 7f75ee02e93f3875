// The lane panel's rules, without the page: the start payload (client,
// allowed models, frozen report), the MCP configuration the person copies
// (it names the token variables and never holds a token), and what the
// panel shows for a lane state.
import { hostPlatformText } from "../../shared/host-platform.js";
import { modelLabel } from "../../shared/model-label.js";

export const LOCAL_ACTION_LANE_SCHEMA = "korvanta.local_action_lane.v0";
export const LOCAL_ACTION_LANE_START_SCHEMA = "korvanta.local_action_lane_start.v0";
export const LOCAL_ACTION_LANE_TTL_SECONDS = 15 * 60;
export const LOCAL_ACTION_LANE_CANCELLED_BY_USER = "local_action_lane_cancelled_by_user";
export const LOCAL_ACTION_TOOL_NAMES = Object.freeze([
  "korvanta_prepare_model_install",
  "korvanta_prepare_benchmark",
  "korvanta_prepare_report_export",
  "korvanta_get_action_request",
  "korvanta_cancel_action_request",
]);
export const LANE_TOKEN_VARIABLE = "KORVANTA_LOCAL_ACTION_TOKEN";
export const CONTROL_TOKEN_VARIABLE = "KORVANTA_LOCAL_ACTION_CONTROL_TOKEN";
const MAX_ALLOWED_MODELS = 96;

export const CLIENT_CHOICES = Object.freeze([
  Object.freeze({ value: "codex", text: "Codex Windows", id: "codex-windows", label: "Codex Windows" }),
  Object.freeze({ value: "claude", text: "Claude Code Windows", id: "claude-code-windows", label: "Claude Code Windows" }),
  Object.freeze({ value: "other", text: "Autre client MCP local", id: "local-mcp-client", label: "Client MCP local" }),
]);
export const DESTINATION_CHOICES = Object.freeze([
  Object.freeze({ value: "app_data", text: "Dossier sécurisé Korvanta" }),
  Object.freeze({ value: "downloads", text: "Téléchargements / Korvanta" }),
]);

// The client choices as the build's platform names them (TARGET_OS from
// its identity): "Codex Linux" and "codex-linux" on a Linux build.
export function clientChoices(targetOs) {
  return CLIENT_CHOICES.map((choice) => ({
    ...choice,
    text: hostPlatformText(choice.text, targetOs),
    id: hostPlatformText(choice.id, targetOs),
    label: hostPlatformText(choice.label, targetOs),
  }));
}

// The choice of a select value; anything else counts as codex.
export function clientChoice(value, targetOs = "") {
  const choices = clientChoices(targetOs);
  return choices.find((choice) => choice.value === value) ?? choices[0];
}

const text = (value) => (typeof value === "string" ? value.trim() : "");

const laneRuntime = (runtime) => (runtime === "wsl" || runtime === "ollama-wsl" ? "wsl" : "native");

// The allowed-model snapshot: the scan's installed models, then the
// catalogue's actionable ones, keyed by reference and runtime in first
// insertion order, at most 96. `rules` gives the page's model rules:
// actionRef(ref), actionableRef(model), defaultRuntime(ref),
// isInstalled(ref), budget(ref), timeout(ref).
export function localActionAllowedModels(scan, catalogue, rules) {
  const entries = new Map();
  const add = (ref, runtime, installed) => {
    const actionRef = rules.actionRef(ref);
    if (!actionRef) return;
    const normalized = laneRuntime(runtime);
    const key = actionRef.trim().toLowerCase() + "::" + normalized;
    const budget = rules.budget(actionRef) || {};
    const entry = {
      model: actionRef,
      runtime: normalized,
      installed: Boolean(installed || entries.get(key)?.installed),
      estimated_download_gb: budget.estimated_download_gb ?? null,
      estimated_upper_gb: budget.estimated_upper_gb ?? null,
      required_free_gb: budget.required_free_gb ?? null,
      benchmark_timeout_seconds: rules.timeout(actionRef),
    };
    entries.set(key, entry);
  };
  for (const model of Array.isArray(scan?.installed_models) ? scan.installed_models : []) {
    const source = String(model?.source ?? model?.runtime ?? "").toLowerCase();
    add(modelLabel(model), source.includes("wsl") ? "wsl" : "native", true);
  }
  for (const model of Array.isArray(catalogue) ? catalogue : []) {
    const ref = rules.actionableRef(model);
    if (!ref) continue;
    add(ref, rules.defaultRuntime(ref), rules.isInstalled(ref));
  }
  return [...entries.values()].slice(0, MAX_ALLOWED_MODELS);
}

// The machine part of the report's file name.
export function machinePart(machineKey) {
  const part = String(machineKey || "machine")
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
  return part || "machine";
}

// YYYYMMDDHHMMSS in UTC.
export function exportStamp(now) {
  return new Date(now).toISOString().replace(/[-:T]/g, "").slice(0, 14);
}

// The frozen report, or null without a report generated since the page loaded.
export function localActionExportSnapshot({ markdown, reportGeneratedAt, machineKey, destination, now }) {
  const content = typeof markdown === "string" ? markdown.trim() : "";
  if (!reportGeneratedAt || !content) return null;
  return {
    format: "markdown",
    filename: "korvanta-" + machinePart(machineKey) + "-" + exportStamp(now) + ".md",
    destination: destination === "downloads" ? "downloads" : "app_data",
    content,
  };
}

export function localActionLaneStartPayload({ client, allowedModels, exportSnapshot, targetOs = "" }) {
  const choice = clientChoice(client, targetOs);
  return {
    schema: LOCAL_ACTION_LANE_START_SCHEMA,
    client: { id: choice.id, label: choice.label },
    allowed_models: allowedModels.slice(0, MAX_ALLOWED_MODELS),
    export_snapshot: exportSnapshot ?? null,
    ttl_seconds: LOCAL_ACTION_LANE_TTL_SECONDS,
  };
}

// Whether a start answer holds what the panel needs.
export function isCompleteStartAnswer(answer) {
  return Boolean(
    answer && answer.schema === LOCAL_ACTION_LANE_SCHEMA && answer.running === true && text(answer.token) &&
      text(answer.control_token) && text(answer.control_mcp_url),
  );
}

export function localActionLaneIsRunning(runtime, now) {
  return Boolean(runtime && runtime.running === true && Number(runtime.expires_at_ms) > now);
}

// The configuration text for the chosen client; no token, only the names
// of the variables that hold them.
export function localActionLaneClientConfig(runtime, client, now) {
  if (!localActionLaneIsRunning(runtime, now) || !text(runtime.mcp_url) || !text(runtime.control_mcp_url)) {
    throw new Error("Démarre d'abord la Vovaz Action Lane");
  }
  if (clientChoice(client).value === "claude") {
    const server = (url, variable) => ({ type: "http", url, headers: { Authorization: "Bearer ${" + variable + "}" } });
    return JSON.stringify(
      {
        mcpServers: {
          korvanta_actions: server(runtime.mcp_url, LANE_TOKEN_VARIABLE),
          korvanta_action_control: server(runtime.control_mcp_url, CONTROL_TOKEN_VARIABLE),
        },
      },
      null,
      2,
    ) + "\n";
  }
  const section = (name, url, variable) => [
    "[mcp_servers." + name + "]",
    "url = " + JSON.stringify(url),
    "bearer_token_env_var = " + JSON.stringify(variable),
    "enabled = true",
    "required = false",
    'default_tools_approval_mode = "writes"',
  ];
  const lines = [
    ...section("korvanta_actions", runtime.mcp_url, LANE_TOKEN_VARIABLE),
    "",
    ...section("korvanta_action_control", runtime.control_mcp_url, CONTROL_TOKEN_VARIABLE),
  ];
  return lines.map((line) => line + "\n").join("");
}

// Why « Arrêt d'urgence » is greyed while an approved action executes.
export const STOP_WAITS_FOR_EXECUTION =
  "Arrêt d'urgence indisponible pendant l'exécution de l'action approuvée : elle va jusqu'au bout. Le bouton revient dès la fin de l'exécution.";

const QUEUE_IDLE = "Aucune file active. Le jeton, les demandes et les capacités restent uniquement en mémoire.";
const QUEUE_WAITING = "En attente d'une demande préparée par le client local.";

// Badge, box, queue text and button states for one moment of the panel.
export function lanePanelView({ inShell, scan, snapshotCurrent, runtime, requests, now }) {
  const running = localActionLaneIsRunning(runtime, now);
  const executing = Boolean(runtime?.executing_request_id);
  const view = {
    buttons: {
      startLocalActionLaneBtn: inShell && snapshotCurrent && !running,
      copyLocalActionConfigBtn: running && Boolean(text(runtime?.mcp_url) && text(runtime?.control_mcp_url)),
      copyLocalActionTokenBtn: running && Boolean(text(runtime?.token)),
      copyLocalActionControlTokenBtn: running && Boolean(text(runtime?.control_token)),
      refreshLocalActionLaneBtn: inShell && running,
      stopLocalActionLaneBtn: inShell && running && !executing,
    },
    // the greyed buttons' reasons
    reasons: running && executing ? { stopLocalActionLaneBtn: STOP_WAITS_FOR_EXECUTION } : {},
    selectsDisabled: running,
    running,
    queueText: !running ? QUEUE_IDLE : requests.length ? "" : QUEUE_WAITING,
    // the box's last line while the lane runs: its room is kept, the text
    // shown only during an execution, so the buttons under it never move
    stopWhy: running ? { text: STOP_WAITS_FOR_EXECUTION, shown: executing } : null,
  };
  if (!inShell) {
    return { ...view, badge: "app native requise", box: ["Cette voie d'action existe uniquement dans l'application Windows/Linux."] };
  }
  if (!scan) {
    return { ...view, badge: "scan requis", box: ["Scanne la machine avant de figer les modèles et runtimes autorisés."] };
  }
  if (!snapshotCurrent && !running) {
    return { ...view, badge: "instantané requis", box: ["Génère un instantané à jour. La voie d'action reste arrêtée par défaut."] };
  }
  if (!running) {
    return {
      ...view,
      badge: "désactivée",
      strong: "Voie Brevant prête à être ouverte.",
      box: [
        "Installation d'une référence validée, benchmark d'un modèle déjà installé ou export du rapport figé. Une confirmation système ouvre la session ; chaque action exige ensuite un GO exact dans la conversation.",
      ],
    };
  }
  const minutes = Math.max(1, Math.ceil((Number(runtime.expires_at_ms) - now) / 60000));
  const tools = Array.isArray(runtime.mcp_tools) ? runtime.mcp_tools.length : LOCAL_ACTION_TOOL_NAMES.length;
  const controls = Array.isArray(runtime.control_mcp_tools) ? runtime.control_mcp_tools.length : 0;
  return {
    ...view,
    badge: "active · " + minutes + " min",
    strong: (text(runtime.client_label) || text(runtime.client_id)) + " peut préparer puis piloter des actions bornées.",
    box: [
      tools + " outils de préparation + " + controls + " outils de contrôle · deux jetons distincts · 127.0.0.1.",
      "Le GO conversationnel est lié au plan, au client et à cette session, puis consommé une seule fois. Il est déclaré par le client et n'est pas présenté comme une preuve biométrique.",
    ],
  };
}
