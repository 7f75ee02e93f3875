// Status line, panel badge tones, and the operation monitor and console.

import { installingModels } from "../../lib/facts.js";
import { panelContext } from "../../lib/context.js";
import { lookup } from "../../lib/registry.js";
import { IDS } from "./ids.js";
import { copyText } from "../../lib/clipboard.js";
import { onKeptChange } from "../../lib/kept.js";
import { placeRestored } from "../../lib/place.js";
import { restartNoticeText } from "../../lib/restart-notice.js";

const OPERATION_MONITOR_CAP = 40;
const OPERATION_MONITOR_SHOWN = 4;
const OPERATION_CONSOLE_CAP = 120;
const OPERATION_KEYED_KINDS = ["ollama", "stdout", "stderr"];

let lastOperationLine = "";
export let operationLines = [];
export let operationConsoleLines = [];
export let activeInstallModel = "";
export let operationLive = false;
let panelStatusPassPending = false;

// The panel's own elements, set at install.
let own = {};

const STATUS_NOTICE_MS = 8000;
// The resting texts of the status line (the document's first text and the
// ones the primary action writes while nothing runs): they say where the page
// stands, not what just happened, so they never pop up as a notice.
export const IDLE_STATUS_LINES = Object.freeze([
  "Prêt à scanner",
  "Prêt à analyser ce PC",
  "Analyse prête : matériel et modèles détectés",
  "Scan terminé : recommandations à charger",
  "Analyse à relancer",
]);
let statusNotice = null;
let statusNoticeTimer = null;

// The status line sits in a strip shown in the account workspace only: the
// last outcome is also shown for a few seconds in a notice at the bottom of
// the window, wherever the person is. In the desktop frame the notice is a
// row of the shell below the work area, which it shortens rather than covers;
// below it, a bar at the window's bottom, for which the page keeps room at its
// end, so no control stays under it. The room kept is the notice's tallest
// yet and stays once it goes: nothing above it moves as it comes and goes.
// The rooms are not inherited (styles.css): each is written, only when it
// changes, on the elements whose rules read it (the root, the body, the shell
// and the notice), so a write restyles those few and not the page under them.
const rooms = new Map();
function writeRoom(name, room) {
  rooms.set(name, room);
  for (const reader of [document.documentElement, document.body, own.appShell, statusNotice]) {
    reader?.style?.setProperty(name, `${room}px`);
  }
}

let noticeRoom = null;
function keepRoomForNotice() {
  const room = Math.max(noticeRoom ?? 0, statusNotice.hidden ? 0 : statusNotice.offsetHeight);
  if (room === noticeRoom) return;
  noticeRoom = room;
  writeRoom("--status-notice-room", room);
}

function showStatusNotice(text, tone) {
  if (!statusNotice && document.body) {
    statusNotice = document.createElement("div");
    statusNotice.id = "statusNotice";
    statusNotice.className = "status-notice";
    statusNotice.setAttribute("role", "status");
    statusNotice.setAttribute("aria-live", "polite");
    if (!lookup("appendToPageShell")?.(statusNotice)) document.body.appendChild(statusNotice);
    for (const [name, room] of rooms) statusNotice.style.setProperty(name, `${room}px`);
  }
  if (!statusNotice) return;
  if (statusNotice.textContent !== text) statusNotice.textContent = text;
  if (statusNotice.getAttribute("data-tone") !== (tone || "info")) statusNotice.setAttribute("data-tone", tone || "info");
  statusNotice.hidden = text === "";
  keepRoomForNotice();
  clearTimeout(statusNoticeTimer);
  statusNoticeTimer = setTimeout(() => {
    statusNotice.hidden = true;
    keepRoomForNotice();
  }, STATUS_NOTICE_MS);
  statusNoticeTimer?.unref?.();
}

export function setStatus(text, tone = "") {
  if (!own.statusText) return;
  const shown = String(text ?? "");
  own.statusText.textContent = shown;
  own.statusText.className = tone || "";
  if (!tone && IDLE_STATUS_LINES.includes(shown)) return;
  showStatusNotice(shown, tone);
}

// Copies a text and says so on the status line; resolves to whether it was
// copied.
export function clipboardText(text, done, options) {
  return copyText(text, setStatus, done, options);
}

const PANEL_TONE_ERROR_WORDS = ["échec", "erreur", "incompatible", "indisponible", "bloqué"];
const PANEL_TONE_ACTION_WORDS = [
  "requis", "à lancer", "à relancer", "à mesurer", "à essayer", "à générer", "à installer",
  "à préparer", "non ", "aucun", "inactive", "préparation",
];
const PANEL_TONE_READY_WORDS = [
  "prêt", "connecté", "installé", "mesuré", "actif", "réussi", "validé", "preuve obtenue",
  "rapport prêt", "profil prêt", "calculé",
];

export function panelStatusTone(text) {
  const value = String(text ?? "").trim().toLocaleLowerCase("fr");
  const has = (words) => words.some((word) => value.includes(word));
  if (!value) return "neutral";
  if (has(PANEL_TONE_ERROR_WORDS)) return "error";
  if (has(PANEL_TONE_ACTION_WORDS) || value.startsWith("0 ") || value === "0") return "action";
  if (has(PANEL_TONE_READY_WORDS) || /^\d+\/100$/.test(value)) return "ready";
  return "neutral";
}

const PANEL_BADGE = ".panel-title > span";

export function syncPanelStatusTones() {
  for (const badge of lookup("workspaceElements")?.(PANEL_BADGE) ?? []) {
    const tone = panelStatusTone(badge.textContent);
    if (badge.getAttribute("data-status-tone") !== tone) badge.setAttribute("data-status-tone", tone);
  }
}

// The tones, then the TrialWorks section badge, which its panel fills from
// the badges of its steps.
function runPanelStatusPass() {
  syncPanelStatusTones();
  lookup("syncTrialWorksExecutionSummary")?.();
}

// The badges of the TrialWorks steps, by the markup of their heads.
const TRIALWORKS_STEP_BADGES = [
  ".trialworks-vault-head > span", ".trialworks-sandbox-head > span", ".trialworks-isolation-head > span",
  ".trialworks-runtime-head > span", ".trialworks-runner-head > span", ".trialworks-candidate-head > span",
];

// Whether a change of the workspace wrote into a badge or brought one in:
// the other changes (a redrawn card, a console line) leave the tones as they are.
const WATCHED_BADGES = [PANEL_BADGE, ...TRIALWORKS_STEP_BADGES].join(", ");

function mutationTouchesBadge(record) {
  const target = record.target?.nodeType === 1 ? record.target : record.target?.parentElement;
  if (target?.closest?.(WATCHED_BADGES)) return true;
  for (const node of record.addedNodes || []) {
    if (node.nodeType === 1 && (node.matches(WATCHED_BADGES) || node.querySelector(WATCHED_BADGES))) return true;
  }
  return false;
}

export function installPanelStatusObserver() {
  const MutationObserverClass = typeof MutationObserver === "function" ? MutationObserver : null;
  if (!MutationObserverClass) return;
  const observer = new MutationObserverClass((records) => {
    if (panelStatusPassPending || !records.some(mutationTouchesBadge)) return;
    panelStatusPassPending = true;
    requestAnimationFrame(() => {
      panelStatusPassPending = false;
      runPanelStatusPass();
    });
  });
  if (!lookup("observeWorkspace")?.(observer, { childList: true, characterData: true, subtree: true })) return;
  runPanelStatusPass();
}

// Terminal escape sequences, the remains of those that lost their escape
// character, control characters and the block characters of progress bars;
// runs of white space become one space, no-break spaces kept.
const OPERATION_ESCAPE_SEQUENCE = /\u001b\[[\u0030-\u003f]*[\u0020-\u002f]*[\u0040-\u007e]/g;
const OPERATION_ESCAPE_REMAINS = /\[[?\d;][\d;?:<=>]*[\u0040-\u007e]/g;
const OPERATION_CONTROL_CHARACTERS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\ufffd\u2595\u258f]/g;

export function cleanOperationLine(message) {
  return String(message ?? "")
    .replace(OPERATION_ESCAPE_SEQUENCE, "")
    .replace(OPERATION_ESCAPE_REMAINS, "")
    .replace(OPERATION_CONTROL_CHARACTERS, "")
    .replace(/[^\S\u00a0\u202f]+/g, " ")
    .trim();
}

export function operationProgressKey(text, kind) {
  if (!OPERATION_KEYED_KINDS.includes(kind)) return "";
  const lower = text.toLowerCase();
  if (lower.startsWith("pulling manifest")) return "ollama:pulling-manifest";
  if (lower.startsWith("verifying sha256 digest")) return "ollama:verifying-sha256";
  if (lower.startsWith("writing manifest")) return "ollama:writing-manifest";
  if (lower.startsWith("removing any unused layers")) return "ollama:removing-unused-layers";
  if (lower.startsWith("pulling ")) {
    const layer = /^[0-9a-f]{8,}/.exec(text.slice("pulling ".length).replace(/^\s+/, ""));
    if (layer) return `ollama:pulling:${layer[0]}`;
  }
  return "";
}

function upsertOperationLine(list, line, key, cap) {
  if (key) {
    const prefix = `[${key}]`;
    const index = list.findIndex((stored) => stored.startsWith(prefix));
    if (index >= 0) list[index] = prefix + line;
    else list.push(prefix + line);
  } else {
    list.push(line);
  }
  if (list.length > cap) list.splice(0, list.length - cap);
}

// A stored progress line carries its key in a leading bracket group.
function displayedOperationLine(stored) {
  return stored.replace(/^\[[^\]]*\](?=\[[^\]]*\] )/, "");
}

// The console's and the monitor's texts are written first and scrolled to
// their ends after: the first read of a height lays the page out, the
// second finds it laid out.
function writeOperationConsole() {
  if (own.operationConsole) own.operationConsole.textContent = operationConsoleLines.map(displayedOperationLine).join("\n");
}

function writeOperationMonitor(title) {
  if (title && own.operationMonitorTitle) own.operationMonitorTitle.textContent = title;
  const shown = operationLines.slice(-OPERATION_MONITOR_SHOWN).map(displayedOperationLine);
  own.operationMonitorLines.textContent = shown.length ? shown.join("\n") : "Opération lancée...";
}

function scrollToEnd(element) {
  if (element) element.scrollTop = element.scrollHeight;
}

export function appendOperationLine(message, kind) {
  const text = cleanOperationLine(message);
  if (!text) return;
  const line = kind ? `[${kind}] ${text}` : text;
  if (line === lastOperationLine) return;
  lastOperationLine = line;
  const key = operationProgressKey(text, kind);
  upsertOperationLine(operationLines, line, key, OPERATION_MONITOR_CAP);
  upsertOperationLine(operationConsoleLines, line, key, OPERATION_CONSOLE_CAP);
  writeOperationConsole();
  let title;
  if (key && Object.keys(installingModels() || {}).length > 0) {
    setOperationLive(true);
    if (own.operationState) own.operationState.textContent = "téléchargement";
    title = "Téléchargement en cours";
  }
  if (own.operationMonitorLines) writeOperationMonitor(title);
  scrollToEnd(own.operationConsole);
  scrollToEnd(own.operationMonitorLines);
}

export function renderOperationMonitor(title) {
  if (!own.operationMonitorLines) return;
  writeOperationMonitor(title);
  scrollToEnd(own.operationMonitorLines);
}

export function setOperationLive(live) {
  operationLive = Boolean(live);
  if (own.operationMonitor) {
    own.operationMonitor.classList.toggle("operation-live", operationLive);
    own.operationMonitor.classList.toggle("is-idle", !operationLive);
  }
  if (own.operationPanel) own.operationPanel.classList.toggle("operation-active", operationLive);
}

export function finishOperationMonitor(title) {
  if (title) renderOperationMonitor(title);
  setOperationLive(false);
  // the console's badge no longer says it runs (an outcome set before stays)
  if (own.operationState?.textContent === "en cours") own.operationState.textContent = "terminé";
}

export function resetOperationConsole(title) {
  if (own.operationState) own.operationState.textContent = "en cours";
  if (own.operationConsole) own.operationConsole.textContent = "";
  lastOperationLine = "";
  operationLines = [];
  operationConsoleLines = [];
  setOperationLive(true);
  setCancelOperationEnabled(false);
  renderOperationMonitor(title || "Opération lancée");
  appendOperationLine(title, "info");
  revealOperationMonitor();
}

export function setOperationFocus(title, details = []) {
  updateOperationFocus(title, details);
  revealOperationMonitor();
}

// setOperationFocus without bringing the monitor into view: the later steps
// of an operation already shown.
export function updateOperationFocus(title, details = []) {
  setOperationLive(true);
  const heading = String(title ?? "").trim();
  const lines = [heading, ...(Array.isArray(details) ? details : [])]
    .map((line) => String(line ?? "").trim())
    .filter(Boolean);
  if (heading && own.operationMonitorTitle) own.operationMonitorTitle.textContent = heading;
  operationLines = lines.map((line, index) => (index === 0 ? `[info] ${line}` : `[étape] ${line}`));
  renderOperationMonitor(heading || "Opération en cours");
}

export function setCancelOperationEnabled(enabled, model) {
  activeInstallModel = enabled ? (model ? String(model) : activeInstallModel) : "";
  for (const button of [own.cancelOperationBtn, own.cancelOperationPanelBtn]) {
    if (!button) continue;
    button.disabled = !enabled;
    button.setAttribute("data-cancel-install-model", enabled ? activeInstallModel : "");
  }
}

export function revealOperationMonitor() {
  if (!own.operationMonitor) return;
  own.operationMonitor.classList.remove("is-idle");
  own.operationMonitor.scrollIntoView({ behavior: "smooth", block: "nearest" });
}

export function revealOperationConsole() {
  const panel = own.operationPanel;
  if (!panel) return;
  lookup("revealWorkspacePanel")?.("tests", panel, "center");
  panel.classList.add("operation-active");
  if (!operationLive) {
    setTimeout(() => {
      if (!operationLive) panel.classList.remove("operation-active");
    }, 1800);
  }
}

// The status line, the operation monitor and the console: their elements,
// and setStatus offered to the panels. Installed before every other panel,
// which may write a status while they install.
export function installStatusPanel(context = panelContext(IDS)) {
  own = context.elements;
  keepRoomForMonitor();
  context.registry.provide({ setStatus });
  sayWindowRestart();
}

// When the window loaded the page again because the process that showed it
// ended, the shell leaves why for this document. It is said in a notice of
// its own, first in the shell, which no status line replaces and which stays
// until the person closes it. It goes on to say what of the person's place
// came back and where each kept action stands, and is said again as they
// change (drawn from the first take, once every panel has restored its
// place).
function sayWindowRestart() {
  const note = window.__KORVANTA_RESTART__;
  const reason = note?.message;
  if (typeof reason !== "string" || !reason || !document.body) return;
  const text = document.createElement("p");
  text.id = "restartNoticeText";
  let kept = [];
  let place = null;
  const draw = () => {
    text.textContent = restartNoticeText({ reason, lost: note.lost, kept, place });
  };
  draw();
  onKeptChange((list) => {
    kept = list.map(({ tag, args, state }) => ({ tag, args, state }));
    place = placeRestored();
    draw();
  });
  const close = document.createElement("button");
  close.type = "button";
  close.id = "restartNoticeClose";
  close.textContent = "Compris";
  const notice = document.createElement("div");
  notice.id = "restartNotice";
  notice.className = "restart-notice";
  notice.setAttribute("role", "alert");
  notice.setAttribute("data-tone", "warn");
  notice.append(text, close);
  close.addEventListener("click", () => notice.remove());
  const shell = own.appShell;
  if (shell) shell.prepend(notice);
  else document.body.prepend(notice);
}

// The live monitor is a strip at the window's bottom, out of the page's flow:
// showing it, its lines and hiding it move no control under the pointer. The
// work area ends above it (by this room, written only when it changes).
let monitorRoom = null;
function keepRoomForMonitor() {
  const monitor = own.operationMonitor;
  if (!monitor || typeof ResizeObserver !== "function") return;
  new ResizeObserver(() => {
    const room = monitor.offsetHeight;
    if (room === monitorRoom) return;
    monitorRoom = room;
    writeRoom("--operation-monitor-room", room);
  }).observe(monitor);
}

// The status line's text as it reads now.
export function statusLineText() {
  return own.statusText ? String(own.statusText.textContent || "") : "";
}

// LISTENER on a click of either cancel button of the operation console.
export function onCancelOperation(listener) {
  for (const button of [own.cancelOperationBtn, own.cancelOperationPanelBtn]) button?.addEventListener("click", listener);
}

// What the core's install progress writes into the operation panel's state.
export function setOperationState(text) {
  if (own.operationState) own.operationState.textContent = text;
}
