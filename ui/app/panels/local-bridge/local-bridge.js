// The "Serveur MCP local" panel: opens the read-only capability bridge on a
// current passport after the system dialog, shows until when it runs, hands
// a client its configuration (without the token) and the token (by its own
// button), and stops it. The token lives in this module's memory only.
import { currentScan } from "../../lib/facts.js";
import { inShell } from "../../lib/commands.js";
import { machineNode } from "../../lib/dom.js";
import { isPlainObject, rejectionText } from "../../lib/values.js";
import { hostPlatformText } from "../../shared/host-platform.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import { setStatus } from "../status/status.js";
import { LOCAL_CAPABILITY_BRIDGE_CANCELLED, LOCAL_CAPABILITY_BRIDGE_TTL_SECONDS } from "../passport/contract.js";
import {
  capabilityPassportIsCurrent,
  generateCapabilityPassport,
  localCapabilityBridgePayload,
} from "../passport/passport.js";
import { shortDigest } from "../passport/rules.js";
import {
  bridgeIsRunning,
  bridgeMarkdown,
  bridgeMcpUrl,
  bridgeMinutesLeft,
  bridgeSummary,
  checkedStartAnswer,
  clientConfig,
  mergedBridgeRecord,
  pairingDocument,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

export const POLL_MS = 15000;
// safetyNotice: a bridge was stopped because its passport stopped being
// current; the badge says so until a passport is current again.
const held = { record: null, busy: false, safetyStop: false, safetyNotice: false, timer: null };
// The clients the configuration is copied for, named for the build's platform when drawn.
const BRIDGE_CLIENTS = [["codex", "Codex Windows"], ["claude", "Claude Code Windows"]];
let own = {};
let call = null;
let registry = null;

const errorText = (error) => (error === undefined || error === null ? "" : rejectionText(error));

export function localCapabilityBridgeIsRunning() {
  return bridgeIsRunning(held.record, Date.now());
}

export function currentLocalCapabilityBridge() {
  return held.record;
}

export function localCapabilityBridgeSummary() {
  return bridgeSummary(held.record, localCapabilityBridgeIsRunning(), inShell);
}

export function localCapabilityBridgeMarkdown() {
  return bridgeMarkdown(localCapabilityBridgeSummary());
}

export function localCapabilityBridgePairingDocument() {
  if (!localCapabilityBridgeIsRunning() || !held.record.token) {
    throw new Error("La connexion locale doit être redémarrée pour obtenir un nouveau jeton");
  }
  return pairingDocument(held.record);
}

export function localCapabilityBridgeClientConfig(client = own.localCapabilityClientSelect?.value || "codex") {
  if (!localCapabilityBridgeIsRunning() || !held.record.mcp_url) throw new Error("Démarre d'abord le serveur MCP local");
  return clientConfig(client, bridgeMcpUrl(held.record));
}

function redrawOthers() {
  for (const name of ["renderStrategyBridge", "renderReadiness"]) registry?.lookup(name)?.();
}

function schedulePolling() {
  clearInterval(held.timer);
  held.timer = null;
  if (!held.record) return;
  held.timer = setInterval(() => {
    if (held.record) refreshLocalCapabilityBridgeStatus({ silent: true });
  }, POLL_MS);
  held.timer?.unref?.();
}

function forget() {
  held.record = null;
  schedulePolling();
}

export async function startLocalCapabilityBridge() {
  if (!inShell) {
    setStatus("Passerelle disponible uniquement dans l'app native", "warn");
    return null;
  }
  if (!isPlainObject(currentScan())) {
    setStatus("Scan requis avant connexion d'une IA", "warn");
    return null;
  }
  if (!capabilityPassportIsCurrent() && !(await generateCapabilityPassport())) return null;
  held.safetyNotice = false;
  setStatus("Confirme l'ouverture du serveur MCP dans la boîte de dialogue système", "warn");
  try {
    const payload = localCapabilityBridgePayload();
    const answer = checkedStartAnswer(
      await call("start_local_capability_bridge", { request: { payload, ttl_seconds: LOCAL_CAPABILITY_BRIDGE_TTL_SECONDS } }),
    );
    held.record = { ...answer, passport_digest: payload.passport.integrity.digest, token_persisted: false };
    schedulePolling();
    renderLocalCapabilityBridge();
    redrawOthers();
    setStatus("Serveur MCP local actif pour 15 minutes", "ok");
    return localCapabilityBridgeSummary();
  } catch (error) {
    forget();
    renderLocalCapabilityBridge();
    const message = errorText(error);
    if (message.includes(LOCAL_CAPABILITY_BRIDGE_CANCELLED)) setStatus("Serveur MCP local non ouvert : autorisation système annulée", "warn");
    else setStatus("Serveur MCP local impossible : " + message, "bad");
    return null;
  }
}

export async function stopLocalCapabilityBridge({ silent = false } = {}) {
  try {
    await call("stop_local_capability_bridge");
    if (!silent) setStatus("Serveur MCP local arrêté", "ok");
  } catch (error) {
    if (!silent) setStatus("Arrêt passerelle incomplet : " + errorText(error), "bad");
  } finally {
    forget();
    renderLocalCapabilityBridge();
    redrawOthers();
  }
}

export async function refreshLocalCapabilityBridgeStatus({ silent = false } = {}) {
  try {
    const status = await call("get_local_capability_bridge_status");
    held.record = mergedBridgeRecord(held.record, status);
    schedulePolling();
    renderLocalCapabilityBridge();
    if (!silent) setStatus(held.record ? "Serveur MCP local vérifié" : "Serveur MCP local arrêté", "ok");
  } catch (error) {
    if (!silent) setStatus("Vérification locale impossible : " + errorText(error), "bad");
  }
}

function copy(build) {
  let copied;
  try {
    copied = build();
  } catch (error) {
    setStatus(errorText(error), "warn");
    return Promise.resolve(false);
  }
  return copyText(copied.text, setStatus, copied.status, { tone: copied.tone ?? "ok", failedTone: "warn" });
}

export function copyLocalCapabilityBridgeClientConfig() {
  return copy(() => localCapabilityBridgeClientConfig());
}

export function copyLocalCapabilityBridgeConnection() {
  return copy(() => ({
    text: JSON.stringify(localCapabilityBridgePairingDocument(), null, 2) + "\n",
    status: "Connexion MCP copiée · secret éphémère",
  }));
}

export function copyLocalCapabilityBridgeToken() {
  return copy(() => {
    if (!localCapabilityBridgeIsRunning() || !held.record.token) throw new Error("Démarre d'abord le serveur MCP local");
    return { text: held.record.token, status: "Jeton MCP copié · secret temporaire valable 15 minutes maximum", tone: "warn" };
  });
}

function setButtons(running) {
  const set = (id, disabled) => {
    if (own[id]) own[id].disabled = disabled;
  };
  const record = held.record || {};
  set("startLocalCapabilityBridgeBtn", !inShell || !isPlainObject(currentScan()) || running || held.busy);
  set("copyLocalCapabilityClientConfigBtn", !(running && record.mcp_url));
  set("copyLocalCapabilityTokenBtn", !(running && record.token));
  set("copyLocalCapabilityBridgeBtn", !(running && record.token));
  set("refreshLocalCapabilityBridgeBtn", !inShell);
  set("stopLocalCapabilityBridgeBtn", !inShell || !running);
  set("openCapabilityPassportBtn", false);
}

function show(badge, children, className = "empty") {
  if (own.localCapabilityBridgeState) own.localCapabilityBridgeState.textContent = badge;
  const box = own.localCapabilityBridgeBox;
  if (!box) return;
  box.className = "local-capability-bridge-box " + className;
  box.replaceChildren(...children);
}

const lead = (bold, rest) => [machineNode("strong", "", bold), machineNode("span", "", " " + rest)];

function runningBox(minutes) {
  const record = held.record;
  const digest = record.passport_digest ? shortDigest(record.passport_digest) : "non affiché";
  const list = (tag, items) => {
    const element = machineNode(tag, "local-bridge-rules");
    for (const item of items) element.append(machineNode("li", "", item));
    return element;
  };
  const steps = machineNode("div", "local-bridge-steps");
  ["Choisis Codex ou Claude Code.", "Copie sa configuration sans secret.", "Copie le jeton temporaire puis lance le client avant l'expiration."].forEach(
    (step, index) => {
      const item = machineNode("p", "");
      item.append(machineNode("strong", "", String(index + 1)), machineNode("span", "", " " + step));
      steps.append(item);
    },
  );
  const tools = Array.isArray(record.mcp_tools) ? record.mcp_tools.length : 8;
  return [
    machineNode("strong", "local-bridge-url", bridgeMcpUrl(record)),
    machineNode("p", "", "Lecture seule · MCP " + (record.mcp_protocol_version || "2025-11-25") + " · " + tools + " outils · expiration dans " + minutes + " min"),
    machineNode("p", "", "Checksum SHA-256 " + digest + " · provenance non vérifiée"),
    list("ul", [
      "Jeton conservé uniquement en mémoire.",
      "Aucun prompt, résultat brut, fichier personnel ou jeton de compte exposé.",
      "Aucune installation, suppression, analyse, benchmark, conversation ou backtest déclenchable.",
    ]),
    steps,
  ];
}

export function renderLocalCapabilityBridge() {
  const running = localCapabilityBridgeIsRunning();
  const names = new Map(BRIDGE_CLIENTS);
  for (const option of own.localCapabilityClientSelect?.options ?? []) {
    if (names.has(option.value)) option.textContent = hostPlatformText(names.get(option.value));
  }
  setButtons(running);
  const current = capabilityPassportIsCurrent();
  if (running && !current && !held.safetyStop) {
    held.safetyStop = true;
    held.safetyNotice = true;
    stopLocalCapabilityBridge({ silent: true }).finally(() => {
      held.safetyStop = false;
    });
  }
  if ((running || held.safetyNotice) && !current) {
    show(
      "arrêt sécurité",
      [machineNode("span", "", "Les preuves ont changé. La passerelle locale est arrêtée pour ne pas servir un instantané périmé.")],
      "muted",
    );
    return;
  }
  if (!inShell) {
    show("app native requise", [
      machineNode(
        "span",
        "",
        "Le serveur MCP loopback est disponible uniquement dans l'application Windows/Linux, jamais depuis le site ou l'app ChatGPT publique.",
      ),
    ]);
  } else if (!isPlainObject(currentScan())) {
    show("scan requis", [
      machineNode("span", "", "Scanne la machine. Le bouton préparera ensuite l'instantané avant de demander l'ouverture du serveur."),
    ]);
  } else if (!running && !capabilityPassportIsCurrent()) {
    show(
      "prête à préparer",
      lead(
        "Un seul bouton, deux garde-fous.",
        "Korvanta prépare d'abord un instantané sans prompt ni réponse brute. Une confirmation distincte est ensuite requise avant d'ouvrir le MCP sur 127.0.0.1.",
      ),
    );
  } else if (!running) {
    show(
      "désactivée",
      lead(
        "Prête, mais arrêtée par défaut.",
        "Un clic ouvre un serveur MCP Streamable HTTP sur 127.0.0.1 pendant 15 minutes. Huit outils lisent uniquement le dernier instantané.",
      ),
    );
  } else {
    const minutes = bridgeMinutesLeft(held.record, Date.now());
    show("active · " + minutes + " min", runningBox(minutes), "local-bridge-summary active");
  }
}

// A dropped passport stops the bridge at once, without waiting for the answer.
function onPassportChanged(detail) {
  if (!detail || !detail.dropped) {
    renderLocalCapabilityBridge();
    return;
  }
  const running = localCapabilityBridgeIsRunning();
  forget();
  if (!running) {
    renderLocalCapabilityBridge();
    return;
  }
  held.safetyNotice = true;
  if (inShell) call("stop_local_capability_bridge").catch(() => {});
  renderLocalCapabilityBridge();
}

async function startFromButton() {
  if (held.busy) return;
  held.busy = true;
  renderLocalCapabilityBridge();
  try {
    await startLocalCapabilityBridge();
  } finally {
    held.busy = false;
    renderLocalCapabilityBridge();
  }
}

export function installLocalCapabilityBridgePanel(context) {
  own = context.elements;
  call = context.call;
  registry = context.registry;
  const select = own.localCapabilityClientSelect;
  if (select && !select.children.length) {
    for (const [value, label] of BRIDGE_CLIENTS) {
      const option = machineNode("option", "", hostPlatformText(label));
      option.value = value;
      select.append(option);
    }
    select.value = "codex";
  }
  own.startLocalCapabilityBridgeBtn?.addEventListener("click", startFromButton);
  own.stopLocalCapabilityBridgeBtn?.addEventListener("click", () => stopLocalCapabilityBridge());
  own.refreshLocalCapabilityBridgeBtn?.addEventListener("click", () => refreshLocalCapabilityBridgeStatus());
  own.copyLocalCapabilityClientConfigBtn?.addEventListener("click", copyLocalCapabilityBridgeClientConfig);
  own.copyLocalCapabilityTokenBtn?.addEventListener("click", copyLocalCapabilityBridgeToken);
  own.copyLocalCapabilityBridgeBtn?.addEventListener("click", copyLocalCapabilityBridgeConnection);
  own.openCapabilityPassportBtn?.addEventListener("click", () => {
    revealWorkspacePanel("workflows", document.querySelector(".capability-passport-panel"));
  });
  context.bus.on("capability-passport-changed", onPassportChanged);
  context.bus.on("scan-changed", renderLocalCapabilityBridge);
  context.registry.provide({
    currentLocalCapabilityBridge,
    localCapabilityBridgeIsRunning,
    localCapabilityBridgeMarkdown,
    localCapabilityBridgeSummary,
    renderLocalCapabilityBridge,
    startLocalCapabilityBridge,
    stopLocalCapabilityBridge,
    refreshLocalCapabilityBridgeStatus,
  });
  if (inShell) {
    refreshLocalCapabilityBridgeStatus({ silent: true });
    window.addEventListener("pagehide", () => {
      call("stop_local_capability_bridge").catch(() => {});
    });
  }
  renderLocalCapabilityBridge();
}
