// Measurement sessions and the measurement record export. Every benchmark
// entry of the local history carries the id of the session that was current
// when it was saved; the record of a session is built by the core and saved
// here as two downloads.

import { currentScan } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED, inShell } from "../../lib/commands.js";
import { appendOperationLine, setStatus } from "../status/status.js";
import { readBenchmarkHistory, wrapSaveBenchmarkHistoryEntry } from "../../shared/model-rules.js";
import { emit } from "../../lib/bus.js";
import { isPlainObject, rejectionText } from "../../lib/values.js";
import { installBenchmarkArchive, renderBrevantBenchmarkHistory } from "./archive.js";
import {
  benchmarkHistoryEntry,
  benchmarkHistoryMarkdown,
  clearBenchmarkHistory,
  copyBenchmarkHistory,
  drawLocalHistory,
  visibleBenchmarkHistoryItems,
} from "./history.js";

const MEASUREMENT_SESSION_KEY = "korvanta.localHelmora.measurementSession.v1";
export const MEASUREMENT_HISTORY_KEY = "korvanta.localHelmora.benchmarkHistory.v1";
const MEASUREMENT_HISTORY_CAP = 80;
// The member of the export answer that holds the record file's exact text.
const MEASUREMENT_RECORD_TEXT_MEMBER = "json_text";
const MEASUREMENT_DEMO_WARNING =
  "Export du relevé disponible uniquement dans l'application desktop : le navigateur n'a pas accès au moteur local.";
const NEW_SESSION_QUESTION =
  "Démarrer une nouvelle séance ? Les tests restent dans l'historique local, mais le prochain relevé ne contiendra que les nouvelles mesures.";

let measurementExportBusy = false;
// The panel's own elements, from its context at install.
let ui = {};
// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);
// The page registry, from the install on.
let registry = null;

// Saves a text as a downloaded file: a blob, an object address, a hidden link
// clicked with the file name as its download name.
export function downloadTextFile(name, text, type) {
  const url = URL.createObjectURL(new Blob([String(text ?? "")], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

function makeMeasurementSession() {
  const now = Date.now();
  const session = { id: "seance-" + now, started_at_ms: now };
  try {
    localStorage.setItem(MEASUREMENT_SESSION_KEY, JSON.stringify(session));
  } catch (error) {
    // The session then lives for this call only.
  }
  return session;
}

function validMeasurementSession(value) {
  return (
    isPlainObject(value) &&
    typeof value.id === "string" &&
    value.id !== "" &&
    Number(value.started_at_ms) > 0
  );
}

export function currentMeasurementSession() {
  try {
    const stored = JSON.parse(localStorage.getItem(MEASUREMENT_SESSION_KEY));
    if (validMeasurementSession(stored)) return stored;
  } catch (error) {
    // An unreadable record is replaced below.
  }
  return makeMeasurementSession();
}

export function resetMeasurementSession() {
  const session = makeMeasurementSession();
  emit("session-started", session);
  return session;
}

// The stored benchmark history, newest first, at most 80 entries.
export function measurementHistory() {
  const list = readBenchmarkHistory();
  return Array.isArray(list) ? list.slice(0, MEASUREMENT_HISTORY_CAP) : [];
}

// An entry about to join the history, tagged with the current session.
export function tagMeasurementSession(entry) {
  return { ...entry, session_id: currentMeasurementSession().id };
}

export function currentSessionBenchmarks(entries = measurementHistory()) {
  const id = currentMeasurementSession().id;
  return (Array.isArray(entries) ? entries : []).filter((entry) => isPlainObject(entry) && entry.session_id === id);
}

function measurementSessionLabel(count) {
  if (count <= 0) return "Séance : aucun test";
  return "Séance en cours : " + count + " test" + (count > 1 ? "s" : "");
}

// Where the two files went: the names the page gave them, in the folder the
// window saves downloads to (a taken name gets a suffix there).
export function measurementFilesText(names) {
  return "Relevé enregistré dans Téléchargements : " + names.join(", ");
}

function showMeasurementFiles(names) {
  const line = ui.measurementExportFiles;
  if (!line) return;
  line.textContent = names.length ? measurementFilesText(names) : "";
  line.hidden = !names.length;
}

function measurementExportStatus(record) {
  const sha = String(record.sha256 ?? "");
  return "Relevé exporté (" + record.modeles + " modèle(s), " + record.mesures + " mesure(s), SHA-256 " + sha.slice(0, 12) + "…)";
}

// The record file's text: the core's own text when it sends one (its
// numbers keep their written form), else the document in two-space JSON.
function measurementRecordText(record) {
  const exact = record[MEASUREMENT_RECORD_TEXT_MEMBER];
  if (typeof exact === "string") return exact;
  return JSON.stringify(record.json, null, 2);
}

// The session label and the export button, from the whole stored history.
export function renderMeasurementSessionControls() {
  const count = currentSessionBenchmarks().length;
  if (ui.measurementSessionState) ui.measurementSessionState.textContent = measurementSessionLabel(count);
  if (ui.exportMeasurementBtn) ui.exportMeasurementBtn.disabled = measurementExportBusy || count === 0;
}

// The benchmark history panel: the archive section, the recent runs and
// their count, the session controls beside them.
export function renderBenchmarkHistory(items = measurementHistory()) {
  const visible = visibleBenchmarkHistoryItems(items);
  if (!ui.benchmarkHistoryBox) return;
  renderBrevantBenchmarkHistory();
  if (ui.benchmarkHistoryState) {
    ui.benchmarkHistoryState.textContent = visible.length + " récent" + (visible.length > 1 ? "s" : "");
  }
  renderMeasurementSessionControls();
  registry?.lookup("renderResultsJumpCount")?.(items.length);
  if (ui.copyBenchmarkHistoryBtn) ui.copyBenchmarkHistoryBtn.disabled = visible.length === 0;
  if (ui.clearBenchmarkHistoryBtn) ui.clearBenchmarkHistoryBtn.disabled = visible.length === 0;
  drawLocalHistory(ui.benchmarkHistoryBox, visible);
}


export function startNewMeasurementSession() {
  if (currentSessionBenchmarks().length > 0 && !window.confirm(NEW_SESSION_QUESTION)) return;
  resetMeasurementSession();
  setStatus("Nouvelle séance de mesure", "ok");
}

export async function exportMeasurement() {
  const benchmarks = currentSessionBenchmarks();
  if (!benchmarks.length) {
    setStatus("Aucune mesure dans la séance en cours", "warn");
    return;
  }
  if (!currentScan()) {
    setStatus("Lance le scan de la machine avant d'exporter le relevé", "warn");
    return;
  }
  if (!inShell) {
    setStatus(MEASUREMENT_DEMO_WARNING, "warn");
    return;
  }
  const session = currentMeasurementSession();
  measurementExportBusy = true;
  if (ui.exportMeasurementBtn) ui.exportMeasurementBtn.disabled = true;
  showMeasurementFiles([]);
  setStatus("Préparation du relevé de mesure...");
  try {
    const record = await call("export_measurement_record", {
      scan: currentScan(),
      request: { session_id: session.id, session_started_at_ms: session.started_at_ms, benchmarks },
    });
    if (!isPlainObject(record) || typeof record.filename_base !== "string") {
      throw new Error("Réponse du relevé de mesure incomplète");
    }
    const names = [record.filename_base + ".json", record.filename_base + ".md"];
    downloadTextFile(names[0], measurementRecordText(record), "application/json;charset=utf-8");
    downloadTextFile(names[1], String(record.markdown ?? ""), "text/markdown;charset=utf-8");
    showMeasurementFiles(names);
    setStatus(measurementExportStatus(record), "ok");
    appendOperationLine("Relevé de mesure exporté · SHA-256 " + String(record.sha256 ?? ""), "ok");
    appendOperationLine(measurementFilesText(names), "ok");
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  } finally {
    measurementExportBusy = false;
    emit("session-exported", session);
  }
}

// Every finished benchmark is kept as its history record, which the savers
// inside (the archive's, the session's) receive; a result without a model
// is not kept.
function keepBenchmarkRecords() {
  wrapSaveBenchmarkHistoryEntry((saveEntry) => (result, runtime, ...rest) => {
    if (!isPlainObject(result) || !result.model) return undefined;
    const sessionId = result.session_id ? "" : currentMeasurementSession().id;
    return saveEntry(benchmarkHistoryEntry(result, runtime, { sessionId }), runtime, ...rest);
  });
}

export function installMeasurementSession(context) {
  ui = context.elements;
  registry = context.registry;
  call = context.call;
  ui.exportMeasurementBtn?.addEventListener("click", () => exportMeasurement());
  ui.newMeasurementSessionBtn?.addEventListener("click", () => startNewMeasurementSession());
  ui.copyBenchmarkHistoryBtn?.addEventListener("click", () => copyBenchmarkHistory());
  ui.clearBenchmarkHistoryBtn?.addEventListener("click", () => clearBenchmarkHistory(() => renderBenchmarkHistory()));
  context.registry.provide({ benchmarkHistoryMarkdown });
  installBenchmarkArchive(context);
  keepBenchmarkRecords();
  for (const notice of ["scan-changed", "benchmark-measured", "session-started", "session-exported"]) {
    context.bus.on(notice, () => renderBenchmarkHistory());
  }
  renderBenchmarkHistory();
}
