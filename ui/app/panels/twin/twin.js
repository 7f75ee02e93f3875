// Upgrade Digital Twin: a purchase simulator on top of the scan. It builds a
// simulated "after" machine from the scenario inputs, checks what is
// confirmed, probable, unknown or blocked, estimates the cost from an
// internal price table and reaches one decision. It never buys anything and
// never changes the machine; scenarios are kept per machine in local storage.

import { machineNode, setText } from "../../lib/dom.js";
import { currentScan, currentVerdict } from "../../lib/facts.js";
import { setStatus } from "../status/status.js";
import { emit } from "../../lib/bus.js";
import { lookup } from "../../lib/registry.js";
import {
  DIGITAL_TWIN_CONFIDENCE_LABELS,
  DIGITAL_TWIN_DEFAULT_DRAFT,
  DIGITAL_TWIN_STATUS_LABELS,
  DIGITAL_TWIN_STORE_LIMIT,
} from "./catalogue.js";
import { fillDigitalTwinControls, readDigitalTwinControls, setTwinElements, twinElements, writeDigitalTwinControls } from "./controls.js";
import { buildUpgradeDigitalTwin } from "./simulation.js";
import {
  currentDigitalTwin,
  replaceDigitalTwin,
  digitalTwinExportDocument,
  digitalTwinFileName,
  digitalTwinMarkdown,
  digitalTwinShortcutKey,
  digitalTwinSummary,
  machineDigitalTwinScenarios,
  readDigitalTwinStore,
  twinModelTitle,
  writeDigitalTwinStore,
} from "./scenarios.js";
import { frenchNumber, gigabytesFigure, isPlainObject } from "../../lib/values.js";
import { copyText } from "../../lib/clipboard.js";

export function loadDigitalTwinDraftForMachine(machineKey) {
  const store = readDigitalTwinStore();
  const activeId = machineKey ? store.active_by_machine[machineKey] : undefined;
  const active = store.scenarios.find((scenario) => scenario.id === activeId);
  const draft = active && isPlainObject(active.result) ? active.result.draft : DIGITAL_TWIN_DEFAULT_DRAFT;
  writeDigitalTwinControls(draft);
}

export function applyDigitalTwinShortcut(shortcut) {
  const base = shortcut.key === "auto" ? DIGITAL_TWIN_DEFAULT_DRAFT : readDigitalTwinControls();
  writeDigitalTwinControls({ ...base, ...(shortcut.twin || {}) });
  replaceDigitalTwin(buildUpgradeDigitalTwin());
  lookup("invalidateCapabilityPassport")?.();
  redrawMachineDependents(["renderCapabilityPassport", "renderReadiness", "renderStrategyBridge", "renderFieldTest"]);
}

export function ensureDigitalTwin() {
  if (!currentDigitalTwin() && isPlainObject(currentScan())) replaceDigitalTwin(buildUpgradeDigitalTwin());
  return currentDigitalTwin();
}

// The panels that show the twin's facts, redrawn by the name they offer.
function redrawMachineDependents(names) {
  for (const name of names) lookup(name)?.();
}

function redrawDigitalTwinDependents() {
  renderUpgradeImpact();
  emit("digital-twin-changed", currentDigitalTwin());
  redrawMachineDependents([
    "renderActionPlan", "renderCapabilityPassport", "renderReadiness", "renderStrategyBridge", "renderFieldTest",
    "renderDecisionPack",
  ]);
}

// After a measurement: the twin built again from the scan and the
// compatibility answer (nothing without either), and its dependents redrawn.
export function refreshDigitalTwinAfterProofChange() {
  if (!isPlainObject(currentScan()) || !isPlainObject(currentVerdict())) return;
  replaceDigitalTwin(buildUpgradeDigitalTwin());
  redrawDigitalTwinDependents();
}

function simulateDigitalTwin() {
  if (!isPlainObject(currentScan())) {
    setStatus("Scan requis avant simulation Digital Twin", "warn");
    return null;
  }
  const run = buildUpgradeDigitalTwin();
  if (!run) return null;
  replaceDigitalTwin(run);
  redrawDigitalTwinDependents();
  const status = run.compatibility.status;
  const tone = status === "blocked" ? "bad" : status === "unknown" || status === "probable" ? "warn" : "ok";
  setStatus(run.decision.label + " · compatibilité " + status, tone);
  return run;
}

export function saveDigitalTwinScenario() {
  const run = simulateDigitalTwin();
  if (!run) return false;
  const store = readDigitalTwinStore();
  const scenario = {
    id: "twin-" + Date.now() + "-" + (store.scenarios.length + 1),
    saved_at: new Date().toISOString(),
    binding: run.binding,
    result: run,
  };
  store.scenarios = [scenario, ...store.scenarios].slice(0, DIGITAL_TWIN_STORE_LIMIT);
  store.active_by_machine = { ...store.active_by_machine, [run.binding.machine_key]: scenario.id };
  try {
    writeDigitalTwinStore(store);
  } catch {
    setStatus("Impossible d'enregistrer le scénario Digital Twin", "bad");
    return false;
  }
  renderUpgradeImpact();
  setStatus("Scénario Digital Twin enregistré localement", "ok");
  return true;
}

export function activateDigitalTwinScenario(id) {
  const store = readDigitalTwinStore();
  const scenario = store.scenarios.find((entry) => entry.id === id);
  const machineKey = isPlainObject(currentScan()) ? currentScan().machine_key : "";
  if (!scenario || !scenario.binding || scenario.binding.machine_key !== machineKey) {
    setStatus("Ce scénario ne correspond pas à la machine active", "warn");
    return false;
  }
  store.active_by_machine = { ...store.active_by_machine, [machineKey]: id };
  try {
    writeDigitalTwinStore(store);
  } catch {
    // The choice lasts for this page life.
  }
  writeDigitalTwinControls(isPlainObject(scenario.result) ? scenario.result.draft : DIGITAL_TWIN_DEFAULT_DRAFT);
  replaceDigitalTwin(buildUpgradeDigitalTwin());
  redrawDigitalTwinDependents();
  setStatus("Scénario Digital Twin réactivé et recalculé sur le scan actuel", "ok");
  return true;
}

export function restorePreviousDigitalTwin() {
  const store = readDigitalTwinStore();
  const machineKey = isPlainObject(currentScan()) ? currentScan().machine_key : "";
  const activeId = store.active_by_machine[machineKey];
  const previous = machineDigitalTwinScenarios(store, machineKey).find((scenario) => scenario.id !== activeId);
  if (!previous) {
    setStatus("Aucun scénario Digital Twin précédent", "warn");
    return false;
  }
  return activateDigitalTwinScenario(previous.id);
}

function copyDigitalTwinText(text, status) {
  return copyText(text, setStatus, status);
}

function downloadDigitalTwinText(text, extension, type, status) {
  const blob = new Blob([text], { type });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = digitalTwinFileName(extension);
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  setStatus(status, "ok");
}

function digitalTwinJsonText() {
  ensureDigitalTwin();
  return JSON.stringify(digitalTwinExportDocument(), null, 2);
}

function digitalTwinMarkdownText() {
  ensureDigitalTwin();
  return digitalTwinMarkdown();
}

function setDigitalTwinButtonsDisabled(disabled) {
  const ids = [
    "simulateDigitalTwinBtn", "saveDigitalTwinBtn", "restoreDigitalTwinBtn", "copyDigitalTwinJsonBtn",
    "copyDigitalTwinMarkdownBtn", "downloadDigitalTwinJsonBtn", "downloadDigitalTwinMarkdownBtn",
    "copyUpgradeImpactBtn",
  ];
  for (const id of ids) if (twinElements[id]) twinElements[id].disabled = disabled;
  // the readiness panel's PDF button in the twin's card
  lookup("setDigitalTwinPdfDisabled")?.(disabled);
}

function twinSection(title, lines) {
  const section = machineNode("section", "digital-twin-section");
  section.appendChild(machineNode("strong", "", title));
  for (const line of lines) if (line) section.appendChild(machineNode("p", "", line));
  return section;
}

// A size in Go, then AFTER (« 32 Go RAM »); "inconnu" without one.
const knownSize = (value, after = "") => (value === null || value === undefined ? "inconnu" : gigabytesFigure(value, String(value)) + after);

// The shortcut buttons, the active one marked.
function upgradeShortcuts(run) {
  const shortcuts = machineNode("div", "upgrade-sim-actions");
  const activeKey = digitalTwinShortcutKey(run.draft);
  for (const target of lookup("upgradeSimTargets")?.() || []) {
    const button = machineNode("button", target.key === activeKey ? "active" : "", target.label);
    button.type = "button";
    button.addEventListener("click", () => lookup("setUpgradeSimTarget")?.(target.key));
    shortcuts.appendChild(button);
  }
  return shortcuts;
}

// The scenarios saved for this machine, each with its activation.
function savedScenariosSection(run) {
  const saved = machineDigitalTwinScenarios(readDigitalTwinStore(), run.binding.machine_key);
  const scenarios = machineNode("section", "digital-twin-section");
  scenarios.appendChild(machineNode("strong", "", "Scénarios locaux"));
  if (saved.length) {
    for (const scenario of saved.slice(0, 6)) {
      const result = isPlainObject(scenario.result) ? scenario.result : {};
      const row = machineNode("div", "list-item");
      row.appendChild(
        machineNode(
          "span",
          "",
          [
            result.draft && result.draft.name,
            result.decision && result.decision.label,
            result.target && result.target.gpu,
            result.target ? knownSize(result.target.ram_gb, " RAM") : "",
          ]
            .filter(Boolean)
            .join(" · "),
        ),
      );
      const activate = machineNode("button", "", "Activer");
      activate.type = "button";
      activate.addEventListener("click", () => activateDigitalTwinScenario(scenario.id));
      row.appendChild(activate);
      scenarios.appendChild(row);
    }
  } else {
    scenarios.append(
      machineNode("p", "", "Aucun scénario enregistré"),
      machineNode("p", "", "La simulation courante reste locale tant que vous ne cliquez pas sur Enregistrer."),
    );
  }
  if (twinElements.restoreDigitalTwinBtn) twinElements.restoreDigitalTwinBtn.disabled = saved.length < 2;
  return scenarios;
}

// The before / after lines of the run.
function beforeAfterLines(run) {
  const cost = run.impact.cost_eur;
  const delta = run.impact.estimated_power_delta_w;
  return [
    "GPU / VRAM : " + run.current.gpu.name + " " + knownSize(run.current.gpu.vram_gb) + " -> " + run.target.gpu + " " +
      knownSize(run.target.vram_gb),
    "RAM : " + knownSize(run.current.ram.total_gb) + " -> " + knownSize(run.target.ram_gb) + " · " +
      (run.current.ram.type || "type inconnu"),
    "Stockage : " + knownSize(run.target.storage_free_gb, " libres estimés") + " · +" + knownSize(run.target.storage_added_gb),
    "Budget : " + (cost.max ? frenchNumber(cost.min) + "-" + frenchNumber(cost.max) + " EUR indicatifs" : "aucun coût ajouté") +
      " · prix non temps réel",
    "Puissance GPU : " + run.impact.estimated_gpu_power_w + " W estimés" + (delta === null ? " · delta inconnu" : " · delta " + delta + " W"),
    "Carte mère : " + run.current.motherboard.label + (run.current.motherboard.bios_version ? " · BIOS " + run.current.motherboard.bios_version : ""),
  ];
}

// The box without a scan.
function renderUpgradeImpactWithoutScan(box) {
  setText(twinElements.upgradeImpactState, "scan requis");
  box.classList.add("empty");
  box.replaceChildren(
    machineNode(
      "p",
      "",
      "Le scan construira un jumeau matériel sans modifier la machine. Les inconnues physiques resteront à confirmer avant achat.",
    ),
  );
  setDigitalTwinButtonsDisabled(true);
}

// The upgrade-impact box and its state line.
export function renderUpgradeImpact() {
  const box = twinElements.upgradeImpactBox;
  if (!box) return;
  if (!isPlainObject(currentScan())) {
    renderUpgradeImpactWithoutScan(box);
    return;
  }
  const run = ensureDigitalTwin();
  if (!run) return;
  setDigitalTwinButtonsDisabled(false);
  box.classList.remove("empty");
  setText(
    twinElements.upgradeImpactState,
    run.decision.label + " · confiance " + DIGITAL_TWIN_CONFIDENCE_LABELS[run.compatibility.confidence],
  );
  const shortcuts = upgradeShortcuts(run);
  const scenarios = savedScenariosSection(run);
  box.replaceChildren(
    twinSection("Raccourcis", ["Ils préremplissent le scénario ; le scan réel reste inchangé."]),
    shortcuts,
    twinSection(run.decision.label, [run.decision.rationale, run.compatibility.statement]),
    twinSection("Avant / après", beforeAfterLines(run)),
    twinSection(
      "Contrôles de compatibilité",
      run.compatibility.checks.map(
        (check) =>
          check.label + " : " + DIGITAL_TWIN_STATUS_LABELS[check.status] + " · " + check.detail + " · Source : " +
          (check.source || "non exposée"),
      ),
    ),
    twinSection("Capacités potentielles", [
      ...(run.impact.newly_reachable_models.length
        ? run.impact.newly_reachable_models.map((model) => "Modèle : " + twinModelTitle(model))
        : ["Aucun nouveau modèle proche prouvé dans le catalogue courant."]),
      ...run.impact.unlocked_uses,
    ]),
    scenarios,
    machineNode(
      "p",
      "",
      "Simulation locale uniquement. Alimentation, connecteurs, dimensions exactes, slots libres et QVL nécessitent une vérification physique ou constructeur.",
    ),
  );
}

export function installDigitalTwinPanel(context) {
  setTwinElements(context.elements);
  fillDigitalTwinControls();
  writeDigitalTwinControls(DIGITAL_TWIN_DEFAULT_DRAFT);
  twinElements.simulateDigitalTwinBtn?.addEventListener("click", simulateDigitalTwin);
  twinElements.saveDigitalTwinBtn?.addEventListener("click", saveDigitalTwinScenario);
  twinElements.restoreDigitalTwinBtn?.addEventListener("click", restorePreviousDigitalTwin);
  twinElements.copyDigitalTwinJsonBtn?.addEventListener("click", () => copyDigitalTwinText(digitalTwinJsonText(), "Digital Twin JSON copié"));
  twinElements.copyDigitalTwinMarkdownBtn?.addEventListener("click", () =>
    copyDigitalTwinText(digitalTwinMarkdownText(), "Digital Twin Markdown copié"),
  );
  twinElements.downloadDigitalTwinJsonBtn?.addEventListener("click", () =>
    downloadDigitalTwinText(digitalTwinJsonText(), ".json", "application/json;charset=utf-8", "Digital Twin JSON téléchargé"),
  );
  twinElements.downloadDigitalTwinMarkdownBtn?.addEventListener("click", () =>
    downloadDigitalTwinText(digitalTwinMarkdownText(), ".md", "text/markdown;charset=utf-8", "Digital Twin Markdown téléchargé"),
  );
  // the impact the machine panel computes from its verdict
  twinElements.copyUpgradeImpactBtn?.addEventListener("click", () => lookup("copyUpgradeImpact")?.());
  context.registry.provide({
    currentDigitalTwin, digitalTwinSummary, digitalTwinMarkdown, renderUpgradeImpact, refreshDigitalTwinAfterProofChange,
  });
  renderUpgradeImpact();
}

// What other panels read of the twin until they look it up by name.
export { DIGITAL_TWIN_PRICE_METADATA } from "./catalogue.js";
export { digitalTwinSummary, digitalTwinSuppressesPurchases, upgradeImpactCopyLines } from "./scenarios.js";
