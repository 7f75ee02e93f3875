// The page's current facts, read by every panel from one place, each asked
// of the panel that holds it: the machine scan with its verdict (offered as
// "currentScan" and "currentVerdict" by the machine panel), the benchmark,
// the chat answer, the memory text… and the last measurement of this machine (the newest
// successful benchmark among the one shown and the local history). The scan
// and its verdict are kept in local storage, so a restart shows the machine
// analysed last; the history keeps the measurements.
import { lookup } from "./registry.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "./values.js";

export const KEPT_ANALYSIS_KEY = "korvanta.localHelmora.lastAnalysis.v1";

function machineKeyOf(record) {
  if (!isPlainObject(record)) return "";
  const own = nonEmptyText(record.machine_key) || (isPlainObject(record.machine) && nonEmptyText(record.machine.machine_key));
  return String(own || "").trim();
}

// The newest successful measurement among ENTRIES taken on the machine of
// SCAN (an entry without a machine key counts for no machine); null without
// a scan or without one.
export function newestMeasurement(scan, entries) {
  const key = machineKeyOf(scan);
  if (!key) return null;
  let newest = null;
  for (const entry of entries) {
    if (!isPlainObject(entry) || entry.success !== true || machineKeyOf(entry) !== key) continue;
    const at = finiteNumber(entry.created_at_ms) ?? 0;
    if (!newest || at > (finiteNumber(newest.created_at_ms) ?? 0)) newest = entry;
  }
  return newest;
}

export function currentScan() {
  return lookup("currentScan")?.() ?? null;
}

export function currentVerdict() {
  return lookup("currentVerdict")?.() ?? null;
}

// Whether the verdict of the current scan is being asked now (the machine
// panel's analysis or its verdict button).
export function verdictAsked() {
  return lookup("verdictAsked")?.() === true;
}

// Why the last analysis stopped, "" when it did not (the machine panel's).
export function currentAnalysisError() {
  return lookup("currentAnalysisError")?.() ?? "";
}

// The benchmark shown (the model panels').
export function currentBenchmark() {
  return lookup("currentBenchmark")?.() ?? null;
}

// The last local chat answer (the chat panel's).
export function currentChatResult() {
  return lookup("currentChatResult")?.() ?? null;
}

// The memory text shown (the memory panel's).
export function currentMarkdown() {
  return lookup("currentMarkdown")?.() ?? "";
}

// When the readiness report was generated, 0 before (the readiness panel's).
export function currentReportTime() {
  return lookup("currentReportTime")?.() ?? 0;
}

// The running core's build identity (the start-up's).
export function currentBuildInfo() {
  return lookup("currentBuildInfo")?.() ?? null;
}

// The maker's desktop manifest, release and content signals (the account
// panel's).
export function currentDesktopManifest() {
  return lookup("currentDesktopManifest")?.() ?? null;
}

export function currentRelease() {
  return lookup("currentRelease")?.() ?? null;
}

export function currentContentSignals() {
  return lookup("currentContentSignals")?.() ?? null;
}

// The model autopilot's last run (the autopilot panel's).
export function currentAutopilotRun() {
  return lookup("currentAutopilotRun")?.() ?? null;
}

// The model installs running, by reference, the models installed since the
// scan, and the last install-safety verdict (the model panels').
export function installingModels() {
  return lookup("installingModels")?.() ?? {};
}

export function optimisticModels() {
  return lookup("optimisticModels")?.() ?? [];
}

export function currentInstallPreflight() {
  return lookup("currentInstallPreflight")?.() ?? null;
}

// The last measurement of the scanned machine.
export function lastMeasurement() {
  const history = lookup("benchmarkHistory")?.() ?? [];
  return newestMeasurement(currentScan(), [lookup("currentBenchmark")?.(), ...history]);
}

// Keeps SCAN and its verdict for the next start; a storage that is missing,
// full or refused keeps them for this page life only.
export function keepAnalysis(scan, compatibility) {
  if (!isPlainObject(scan)) return;
  try {
    const kept = { scan, compatibility: isPlainObject(compatibility) ? compatibility : null };
    window.localStorage.setItem(KEPT_ANALYSIS_KEY, JSON.stringify(kept));
  } catch {
    // kept in memory only
  }
}

// The analysis kept by the last run, as { scan, compatibility }, or null
// when none is kept or the stored text is unreadable.
export function keptAnalysis() {
  try {
    const kept = JSON.parse(window.localStorage.getItem(KEPT_ANALYSIS_KEY) || "null");
    if (!isPlainObject(kept) || !isPlainObject(kept.scan) || !machineKeyOf(kept.scan)) return null;
    return { scan: kept.scan, compatibility: isPlainObject(kept.compatibility) ? kept.compatibility : null };
  } catch {
    return null;
  }
}

// The platform the scan describes: WSL and the Windows runtimes exist only on
// Windows. A scan of a system known not to be Windows is the only one taken
// as such (one that names no system, or another, stays Windows, as before).
const OTHER_SYSTEMS = /linux|ubuntu|debian|fedora|mint|darwin|mac ?os|bsd/i;

export function isWindowsScan(scan) {
  const os = isPlainObject(scan) ? nonEmptyText(scan.os_name) : "";
  return /windows/i.test(os) || !OTHER_SYSTEMS.test(os);
}

export const NATIVE_RUNTIME_LABEL = "Ollama (ce PC)";

// The runtime label LABEL_OF(scan) gives, for the platform of SCAN: off
// Windows, the scan read without its WSL entries and the native runtime
// named as what it is.
export function runtimeLabelAsShown(scan, labelOf) {
  if (!isPlainObject(scan) || isWindowsScan(scan)) return labelOf(scan);
  const runtimes = isPlainObject(scan.runtimes) ? { ...scan.runtimes } : {};
  delete runtimes.ollama_wsl;
  delete runtimes.wsl;
  const label = labelOf({ ...scan, runtimes });
  return label === "Ollama Windows" ? NATIVE_RUNTIME_LABEL : label;
}
