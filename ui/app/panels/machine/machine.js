// Machine summary, verdict, model lists, upgrades and buying guides, and the
// analysis that fills them: the scan, then the maker's verdict. Everything the
// verdict holds is outside input: it is written as text, never as markup, and
// its links open only through open_external_url.

import { machineNode, setText } from "../../lib/dom.js";
import {
  UNLOADED_COUNT,
  extractModels,
  unavailableVerdict,
  verdictDocument,
  verdictUnavailable,
} from "../../lib/verdict.js";
import { PANEL_NOT_INSTALLED, decisionQuality } from "../../lib/commands.js";
import { resetGpuDiagnosticForScan } from "../gpu-diagnostic/gpu-diagnostic.js";
import { finishOperationMonitor, setOperationFocus, setStatus, updateOperationFocus } from "../status/status.js";
import { ANALYSIS_TITLE, failedScanSteps, finishedSteps, scanningSteps, verdictSteps } from "./analysis-steps.js";
import { gpuDisplayLabel, renderHardwareDoctor } from "../doctor/doctor.js";
import { gpuProbeIsUnknown, modelMemoryBudget } from "../../shared/runtime-driver.js";
import {
  applyDigitalTwinShortcut,
  digitalTwinSummary,
  digitalTwinSuppressesPurchases,
  ensureDigitalTwin,
  loadDigitalTwinDraftForMachine,
  renderUpgradeImpact,
  upgradeImpactCopyLines,
} from "../twin/twin.js";
import { showRuntimeWatchForScan } from "../runtime-watch/runtime-watch.js";
import { installedModelTitle, ollamaRuntimeLabel } from "../../shared/model-refs.js";
import { memoryDisplayLabel, runtimeReadiness, runtimeReadinessState } from "../../shared/model-rules.js";
import { modelLine } from "./model-line.js";
import { recordActivationMilestone } from "../activation-funnel/activation-funnel.js";
import { emit } from "../../lib/bus.js";
import { panelContext } from "../../lib/context.js";
import { keepAnalysis, keptAnalysis, lastMeasurement, runtimeLabelAsShown } from "../../lib/facts.js";
import { lookup, provide, redrawOffered } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { machineScoreReason } from "../../shared/machine-score.js";
import { failureDetail, finiteNumber, frenchGigabytes, gigabytesFigure, isPlainObject, knownGigabytes, nonEmptyText, pluralCount, rejectionText } from "../../lib/values.js";
import { IDS } from "./ids.js";
import {
  encouragementFor,
  UPGRADE_NAME_RULES,
  UPGRADE_SIM_TARGETS,
  UPGRADE_SIM_TARGET_KEY,
  blockedModelCardText,
  buyingGuideLinks,
  cleanAnalysisError,
  fallbackVerdict,
  fillList,
  guideButton,
  installableReference,
  machineCard,
  modelCardTitle,
  modelNeedGb,
  readUpgradeSimTarget,
  safeGuideUrl,
  scoreTone,
  upgradeEffects,
  upgradeSimTarget,
  upgradeText,
  verdictBlockedModels,
  verdictNewModels,
  verdictScore,
  verdictText,
  verdictUpgrades,
} from "./verdict-rules.js";
import { copyText } from "../../lib/clipboard.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);
export {
  UPGRADE_SIM_TARGETS,
  blockedModelCardText,
  buyingGuideLinks,
  cleanAnalysisError,
  fallbackVerdict,
  fillList,
  machineCard,
  modelCardTitle,
  readUpgradeSimTarget,
  safeGuideUrl,
  scoreTone,
  upgradeSimTarget,
  upgradeText,
  verdictBlockedModels,
  verdictNewModels,
  verdictScore,
  verdictText,
  verdictUpgrades,
} from "./verdict-rules.js";

// What the panel holds: the scan, its verdict and why the last analysis
// stopped; other panels read them through the registry (lib/facts.js).
const held = { scan: null, compatibility: null, analysisError: "", asking: false };
provide({
  currentScan: () => held.scan,
  currentVerdict: () => held.compatibility,
  verdictAsked: () => held.asking || store.primaryAnalysisBusy === true,
  currentAnalysisError: () => held.analysisError,
  replaceScan: (scan) => {
    held.scan = scan ?? null;
  },
  replaceVerdict: (payload) => {
    held.compatibility = payload ?? null;
  },
  setAnalysisError: (text) => {
    held.analysisError = String(text ?? "");
  },
});

// The panel's own elements, set at install.
let own = {};

export function scoreLabel(score) {
  if (score === null || score === undefined || !Number.isFinite(score)) return "À vérifier";
  if (score >= 85) return "Excellent";
  if (score >= 70) return "Très solide";
  if (score >= 55) return "Correct";
  if (score >= 35) {
    const older = lookup("isLegacyPascalMachine")?.(held.scan) ?? false;
    return older ? "Ancien mais utile" : "Limité";
  }
  return "À upgrader";
}

// What the verdict says to do next for this machine.
export function machineEncouragement(scan) {
  return encouragementFor(scan, gpuProbeIsUnknown);
}

// ---- Models and upgrades ----

// The memory a model may use on this machine: VRAM, or the model budget of
// a unified-memory machine when larger.
function machineModelMemory(scan) {
  if (!isPlainObject(scan)) return 0;
  const vram = finiteNumber(scan.vram_gb) ?? 0;
  return Math.max(vram, modelMemoryBudget(scan) ?? 0);
}

// Out-of-reach models split into "À éviter maintenant" and "Limites proches".
export function classifyBlockedModels(models, scan) {
  const memory = machineModelMemory(scan);
  const avoid = [];
  const near = [];
  for (const model of models.slice(0, 12)) {
    const need = modelNeedGb(model);
    if (need !== null && need > 0 && memory > 0 && need > memory * 1.7) avoid.push(model);
    else near.push(model);
  }
  return { avoid, near };
}

export function twinSuppressesPurchases() {
  return digitalTwinSuppressesPurchases() === true;
}

// The upgrades that raise a measured capacity (all of them while no scan
// exists); none when the active twin scenario concludes not to buy.
export function effectiveUpgradeList(upgrades, scan, suppressed = twinSuppressesPurchases()) {
  if (suppressed) return [];
  return upgrades.filter((item) => {
    if (!isPlainObject(item) || !isPlainObject(scan)) return true;
    const effects = upgradeEffects(item);
    const names = Object.keys(effects);
    if (!names.length) return true;
    return names.some((name) => {
      const current = finiteNumber(scan[name]);
      return current === null || current <= 0 || effects[name] > current;
    });
  });
}

// ---- Simulator shortcuts and upgrade impact ----

export function setUpgradeSimTarget(key) {
  const target = upgradeSimTarget(key);
  try {
    window.localStorage.setItem(UPGRADE_SIM_TARGET_KEY, target.key);
  } catch {
    // The shortcut only lasts for this page life.
  }
  applyDigitalTwinShortcut(target);
  renderUpgradeImpact();
  setStatus("Digital Twin : " + target.label, "ok");
  return target.key;
}

export function buildUpgradeImpact(scan = held.scan, payload = held.compatibility, key = readUpgradeSimTarget()) {
  const verdict = verdictDocument(payload);
  const machine = isPlainObject(scan) ? scan : {};
  const shortcut = upgradeSimTarget(key);
  let primary = null;
  if (shortcut.key === "auto") {
    primary = effectiveUpgradeList(verdictUpgrades(verdict), scan).find((item) => isPlainObject(item)) || null;
  } else {
    primary = { name: shortcut.label, label: shortcut.label, reason: shortcut.reason, effects: { ...shortcut.effects } };
  }
  const current = {
    vram: finiteNumber(machine.vram_gb) ?? 0,
    ram: finiteNumber(machine.ram_gb) ?? 0,
    storage: finiteNumber(machine.storage_free_gb) ?? 0,
  };
  const next = { ...current };
  if (primary) {
    const effects = upgradeEffects(primary);
    if (effects.vram_gb) next.vram = Math.max(next.vram, effects.vram_gb);
    if (effects.ram_gb) next.ram = Math.max(next.ram, effects.ram_gb);
    if (effects.storage_free_gb) next.storage = Math.max(next.storage, effects.storage_free_gb);
    const name = String(primary.name || primary.label || "").toLowerCase();
    for (const [words, field, value] of UPGRADE_NAME_RULES) {
      if (words.some((word) => name.includes(word))) next[field] = Math.max(next[field], value);
    }
  }
  const unlocked = verdictBlockedModels(verdict)
    .filter((model) => {
      const need = isPlainObject(model) ? finiteNumber(model.vram_q4) : null;
      return need !== null && need > 0 && need > current.vram && need <= next.vram;
    })
    .slice(0, 5);
  return {
    shortcut: shortcut.key,
    shortcut_label: shortcut.label,
    score: verdictScore(verdict),
    primary,
    current,
    next,
    unlocked,
    guide_url: primary ? safeGuideUrl(primary.guide_url) : "",
    price_range_eur: primary && nonEmptyText(primary.price_range_eur) ? primary.price_range_eur : "",
    avoid: primary && nonEmptyText(primary.avoid) ? primary.avoid : "",
  };
}

// The priority upgrade's impact on the scanned machine, without the Digital
// Twin: memory now and after (null when the scan gives none), the upgrade,
// its price, what to avoid, its guide and the models it makes reachable.
export function currentUpgradeImpact(scan = held.scan, payload = held.compatibility) {
  if (!isPlainObject(scan)) return null;
  const built = buildUpgradeImpact(scan, payload);
  const side = (field, value) => (finiteNumber(scan[field]) === null && value === 0 ? null : value);
  const primary = isPlainObject(built.primary) ? built.primary : null;
  return {
    current: { vram_gb: side("vram_gb", built.current.vram), ram_gb: side("ram_gb", built.current.ram) },
    next: { vram_gb: side("vram_gb", built.next.vram), ram_gb: side("ram_gb", built.next.ram) },
    primary: primary ? { name: nonEmptyText(primary.name), label: nonEmptyText(primary.label), reason: nonEmptyText(primary.reason) } : null,
    price: built.price_range_eur,
    avoid: built.avoid,
    guide: built.guide_url,
    newlyReachable: built.unlocked,
  };
}

export function modelLineText(model) {
  return modelLine(model);
}

export function upgradeImpactMarkdown(impact = buildUpgradeImpact(), now = new Date()) {
  const scan = isPlainObject(held.scan) ? held.scan : {};
  const amount = (value) => (value ? gigabytesFigure(value, String(value)) : "? Go");
  const primaryName = impact.primary ? nonEmptyText(impact.primary.name) || nonEmptyText(impact.primary.label) : "";
  const lines = [
    "# Impact upgrade Korvanta Vovaz Helmora",
    "- Date : " + now.toISOString(),
    "- Machine : " + (nonEmptyText(scan.name) || "non scannée"),
    "- Score actuel : " + (impact.score === null ? "non calculé" : impact.score + "/100"),
    "- Simulation : " + (impact.shortcut_label || "Auto"),
    "- Upgrade prioritaire : " + (primaryName || "Aucun upgrade prioritaire"),
    impact.price_range_eur ? "- Prix indicatif : " + impact.price_range_eur : "",
    impact.guide_url ? "- Guide : " + impact.guide_url : "",
    impact.avoid ? "- À éviter : " + impact.avoid : "",
    "## Avant / après",
    "- VRAM : " + amount(impact.current.vram) + " -> " + amount(impact.next.vram),
    "- RAM : " + amount(impact.current.ram) + " -> " + amount(impact.next.ram),
    "- Stockage libre : " + amount(impact.current.storage) + " -> " + amount(impact.next.storage),
    "## Modeles potentiellement debloques",
  ];
  if (impact.unlocked.length) {
    for (const model of impact.unlocked) lines.push("- " + modelCardTitle(model) + " : " + modelLineText(model));
  } else {
    lines.push("- Aucun modèle proche débloqué par cet upgrade dans le catalogue actuel.");
  }
  return lines.filter((line) => line !== "").join("\n");
}

// ---- Drawing ----

function machineOsText(scan) {
  return ((nonEmptyText(scan.os_name) || "OS") + " " + String(scan.os_version ?? "")).trim();
}

function installedModelLabel(model) {
  return installedModelTitle(model);
}

function renderInstalledModels(scan) {
  const models = Array.isArray(scan.installed_models) ? scan.installed_models : [];
  setText(own.installedCount, pluralCount(models.length, "modèle"));
  const cards = models.map((model) => {
    const size = isPlainObject(model) ? finiteNumber(model.size_gb) : null;
    const origin =
      (isPlainObject(model) && (nonEmptyText(model.source) || nonEmptyText(model.runtime))) || "local";
    const card = machineCard(installedModelLabel(model), "Installé", [
      (size === null ? "taille inconnue" : frenchGigabytes(size, 1)) + " - " + origin,
    ]);
    const actions = lookup("installedModelActions")?.(model);
    if (actions) card.appendChild(actions);
    return card;
  });
  fillList(own.installedList, cards, "Aucun modèle Ollama détecté.");
}

// Redraws of other panels after a scan or a verdict: each runs when its
// panel is on the page.
export function redrawMachineDependents(names) {
  redrawOffered(names);
}

export function renderScan(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  held.analysisError = "";
  held.scan = scan;
  // what other panels drew from the previous machine
  redrawOffered(["invalidateCapabilityPassport", "forgetReportTime", "forgetAutopilotRun", "forgetDigitalTwin"]);

  const installed = (Array.isArray(machine.installed_models) ? machine.installed_models : []).map((model) => ({
    name: installedModelLabel(model),
    runtime: isPlainObject(model) ? model.runtime : undefined,
  }));
  resetGpuDiagnosticForScan(machine);
  decisionQuality?.reset(installed);
  showRuntimeWatchForScan();
  loadDigitalTwinDraftForMachine(machine.machine_key);

  const cpu = nonEmptyText(machine.cpu_name) || "CPU inconnu";
  const ram = knownGigabytes(machine.ram_gb);
  const gpu = gpuDisplayLabel(machine);
  const memory = memoryDisplayLabel(machine);
  const runtime = runtimeLabelAsShown(machine, ollamaRuntimeLabel);
  const os = machineOsText(machine);
  setText(own.sourceText, nonEmptyText(machine.source) || "local");
  // the summary and the top bar show the same facts (topCpuText beside cpuText…)
  const facts = {
    machineKey: nonEmptyText(machine.machine_key) || "machine locale",
    cpuText: cpu, ramText: ram, gpuText: gpu, vramText: memory, ollamaText: runtime, osText: os,
  };
  for (const [name, text] of Object.entries(facts)) {
    setText(own[name], text);
    setText(own["top" + name[0].toUpperCase() + name.slice(1)], text);
  }
  // the WSL line, the memory, the snapshot and the catalogue refresh follow
  // on the scan-changed notice
  if (own.checkBtn) own.checkBtn.disabled = false;
  renderInstalledModels(machine);
  renderHardwareDoctor(machine);
  redrawMachineDependents([
    "refreshAccountState", "renderBenchmarkOptions", "renderBenchmarkPreflight", "renderFirstTest", "renderPreparePanel",
    "renderReadiness", "renderArena", "renderPrivateWorkload", "renderStrategyBridge", "renderFieldTest",
    "renderFlightRecorder", "renderUpgradeImpact", "renderPrimaryAction",
    "renderHomeInstruments", "renderWorkspacePrerequisite",
  ]);
  keepAnalysis(scan, held.compatibility);
  // the routing was made from the models of the previous scan
  lookup("clearCapabilityRouter")?.({ silent: true });
  emit("scan-changed", scan);
}

function renderTopMachineLabel() {
  if (held.scan) return;
  setText(own.topMachineKey, held.analysisError ? "Analyse à relancer" : "Pas encore scannée");
}

function verdictCell(label, title, detail) {
  const cell = machineNode("div", "verdict-cell");
  cell.append(machineNode("span", "", label), machineNode("strong", "", title));
  if (detail) cell.appendChild(machineNode("small", "", detail));
  return cell;
}

// The runtime cell: the starter model's readiness, or, while the starter is
// not measured, the readiness of the model measured last on this machine.
function runtimeReadinessText() {
  const starter = runtimeReadiness();
  if (starter.key !== "untested") return starter;
  const measured = lastMeasurement();
  return measured ? runtimeReadinessState(measured.model) : starter;
}

function renderVerdict(payload) {
  const box = own.verdictBox;
  if (!box) return;
  const verdict = verdictDocument(payload);
  const scan = held.scan;
  const machine = isPlainObject(scan) ? scan : {};
  const score = verdictScore(verdict);
  const compatibleCount = extractModels(verdict).length;
  const blockedCount = verdictBlockedModels(verdict).length;
  const encouragement = machineEncouragement(scan);
  const readiness = runtimeReadinessText();

  const orb = machineNode("div", "score-orb " + scoreTone(score));
  orb.append(machineNode("strong", "", score === null ? "--" : score), machineNode("span", "", "/100"));

  const head = machineNode("div", "verdict-summary");
  head.append(
    orb,
    verdictCell(
      "Potentiel matériel",
      scoreLabel(score),
      verdictUnavailable(payload)
        ? failureDetail("Verdict Korvanta indisponible : modèles et paliers non chargés.", verdictUnavailable(payload))
        : compatibleCount + " modèle(s) compatibles · " + blockedCount + " palier(s) proches",
    ),
    verdictCell("État du runtime", readiness.label, readiness.detail),
  );

  const primary = lookup("primaryActionSummary")?.() ?? null;
  const recommended = lookup("recommendedModel")?.() ?? null;
  const steps = machineNode("div", "verdict-next");
  steps.append(
    verdictCell(encouragement.title, encouragement.action, encouragement.text),
    verdictCell("Action principale", primary ? primary.label : encouragement.action, primary ? primary.status : ""),
    recommended
      ? verdictCell("Modèle suivant", modelCardTitle(recommended) + " · " + installableReference(recommended))
      : verdictCell("Blocage principal", encouragement.blocker),
  );

  const vram = finiteNumber(machine.vram_gb);
  const ram = finiteNumber(machine.ram_gb);
  const metrics = machineNode("div", "verdict-metrics");
  metrics.append(
    machineNode("span", "", vram === null ? "VRAM inconnue" : frenchGigabytes(vram, 0) + " VRAM"),
    machineNode("span", "", ram === null ? "RAM inconnue" : frenchGigabytes(ram) + " RAM"),
    machineNode("span", "", isPlainObject(scan) ? runtimeLabelAsShown(scan, ollamaRuntimeLabel) : "Ollama non détecté"),
  );

  const reason = score === null ? machineScoreReason(scan, payload) : "";
  const why = reason ? machineNode("p", "verdict-score-reason", "Score non calculé : " + reason + ".") : null;
  box.replaceChildren(head, ...(why ? [why] : []), machineNode("p", "verdict-text", verdictText(verdict, scan)), steps, metrics);
}

function renderBlockedModels(verdict, unavailable) {
  const list = own.blockedList;
  const models = verdictBlockedModels(verdict);
  setText(own.blockedCount, unavailable ? UNLOADED_COUNT : pluralCount(models.length, "bloqué"));
  if (!list) return;
  const { avoid, near } = classifyBlockedModels(models, held.scan);
  const sections = [];
  for (const [title, group, isAvoid] of [
    ["À éviter maintenant", avoid, true],
    ["Limites proches", near, false],
  ]) {
    if (!group.length) continue;
    const section = machineNode("section", "blocked-section");
    section.appendChild(machineNode("h3", "", title));
    for (const model of group.slice(0, 6)) {
      const text = blockedModelCardText(model, isAvoid);
      section.appendChild(
        machineCard(modelCardTitle(model), text.label, [modelLineText(model), text.reason], "list-item blocked-card"),
      );
    }
    sections.push(section);
  }
  fillList(
    list,
    sections,
    unavailable
      ? "Verdict Korvanta indisponible : paliers non chargés."
      : "Aucun palier bloqué renvoyé. La machine est cohérente pour son segment.",
  );
}

function renderNewModels(verdict, unavailable) {
  const models = verdictNewModels(verdict);
  setText(own.newModelCount, unavailable ? UNLOADED_COUNT : pluralCount(models.length, "nouveau", "x"));
  const cards = models.slice(0, 8).map((model) => machineCard(modelCardTitle(model), "Nouveau", [modelLineText(model)]));
  fillList(
    own.newModelList,
    cards,
    unavailable
      ? "Verdict Korvanta indisponible : nouveaux modèles non chargés."
      : "Aucun nouveau modèle signalé par le catalogue pour cette machine.",
  );
}

function effectPills(item) {
  const effects = upgradeEffects(item);
  const pills = machineNode("div", "upgrade-effects");
  const pill = (text) => pills.appendChild(machineNode("span", "upgrade-effect-pill", text));
  if (effects.vram_gb) pill("VRAM " + gigabytesFigure(effects.vram_gb, String(effects.vram_gb)));
  if (effects.ram_gb) pill("RAM " + gigabytesFigure(effects.ram_gb, String(effects.ram_gb)));
  if (effects.storage_free_gb) pill("Stockage " + gigabytesFigure(effects.storage_free_gb, String(effects.storage_free_gb)) + " libres");
  if (!pills.children.length) pill("Impact calculé après scan");
  return pills;
}

function upgradeCard(item, hero) {
  if (!isPlainObject(item)) return machineCard(upgradeText(item), "", [], "upgrade-item");
  const title = nonEmptyText(item.label) || nonEmptyText(item.name) || "Upgrade";
  const reason = nonEmptyText(item.reason) || nonEmptyText(item.title) || nonEmptyText(item.name);
  const price = nonEmptyText(item.price_range_eur) ? "Prix indicatif: " + item.price_range_eur : "";
  const card = machineCard(title, hero ? "Upgrade prioritaire" : "", [], hero ? "upgrade-item upgrade-hero-card" : "upgrade-item");
  if (reason) card.appendChild(machineNode("p", "", reason));
  if (hero) card.appendChild(effectPills(item));
  if (price) card.appendChild(machineNode("p", "", price));
  if (nonEmptyText(item.avoid)) {
    card.appendChild(machineNode("p", hero ? "upgrade-warning" : "", (hero ? "" : "À éviter: ") + item.avoid));
  }
  const url = safeGuideUrl(item.guide_url);
  if (url) card.appendChild(guideButton(url));
  return card;
}

export function renderUpgradeCards(upgrades, suppressed) {
  if (suppressed) {
    fillList(
      own.upgradeList,
      [
        machineCard("N'achetez rien pour ce scénario", "", [
          "Le Digital Twin actif ne démontre aucun nouveau palier utile. Modifiez le scénario ou produisez une nouvelle preuve locale avant achat.",
        ], "upgrade-item"),
      ],
      "",
    );
    return;
  }
  const firstObject = upgrades.findIndex((item) => isPlainObject(item));
  const cards = upgrades.slice(0, 6).map((item, index) => upgradeCard(item, index === firstObject));
  if (!cards.length) {
    cards.push(
      machineCard("Priorité VRAM", "", ["VRAM d'abord, RAM ensuite, SSD NVMe si les modèles saturent le disque."], "upgrade-item"),
    );
  }
  fillList(own.upgradeList, cards, "");
}

export function renderBuyingGuides(verdict, upgrades, suppressed) {
  if (suppressed) {
    setText(own.buyingCount, "0 guide");
    fillList(own.buyingList, [], "Aucun guide d'achat : le scénario Digital Twin actif conclut de conserver la machine.");
    return;
  }
  const links = buyingGuideLinks(verdict, upgrades);
  setText(own.buyingCount, pluralCount(links.length, "guide"));
  fillList(
    own.buyingList,
    links.map((link) => guideButton(link.url, link.title)),
    "Les guides utiles apparaîtront après diagnostic.",
  );
}

export function renderCompatibility(payload) {
  recordActivationMilestone("recommended_model_ready");
  drawCompatibility(payload);
  keepAnalysis(held.scan, payload);
}

function drawCompatibility(payload) {
  held.compatibility = payload;
  redrawOffered(["forgetDigitalTwin"]);
  const verdict = verdictDocument(payload);
  const score = verdictScore(verdict);
  if (own.scoreText) {
    own.scoreText.textContent = score === null ? "--" : score + "/100";
    own.scoreText.className = scoreTone(score) === "neutral" ? "" : scoreTone(score);
    own.scoreText.title = score === null ? "Score non calculé : " + machineScoreReason(held.scan, payload) + "." : "";
  }
  renderVerdict(payload);
  const unavailable = verdictUnavailable(payload) !== "";
  renderBlockedModels(verdict, unavailable);
  renderNewModels(verdict, unavailable);
  renderUpgradeImpact();
  const suppressed = twinSuppressesPurchases();
  const upgrades = effectiveUpgradeList(verdictUpgrades(verdict), held.scan, suppressed);
  renderUpgradeCards(upgrades, suppressed);
  renderBuyingGuides(verdict, upgrades, suppressed);
  redrawMachineDependents([
    "renderCommandList", "renderBenchmarkOptions", "renderActionPlan", "renderDecisionPack",
    "renderCatalogStatus", "renderReadiness", "renderPrimaryAction", "renderHomeInstruments",
  ]);
}

// ---- The analysis ----

function setAnalysisButtonsDisabled(disabled) {
  lookup("setAnalysisButtonsDisabled")?.(disabled);
  const buttons = [own.scanBtn, ...document.querySelectorAll("[data-run-analysis]")];
  for (const button of buttons) if (button) button.disabled = disabled;
}

// Scan button: the scan alone. Resolves with the scan, or null on failure.
export async function scanMachine() {
  held.analysisError = "";
  setStatus("Scan local en cours...");
  if (own.scanBtn) own.scanBtn.disabled = true;
  try {
    const scan = await call("scan_machine");
    const record = { ...(isPlainObject(scan) ? scan : {}), observed_at_ms: Date.now() };
    redrawOffered(["forgetOptimisticModels"]);
    store.lastSyncedMachineId = null;
    store.lastSyncedBenchmarkFingerprint = "";
    store.lastShareReportUrl = "";
    renderScan(record);
    redrawMachineDependents(["assessImageReadinessSilently"]);
    recordActivationMilestone("scan_success");
    redrawMachineDependents(["renderFieldTest"]);
    setStatus("Scan terminé", "ok");
    return record;
  } catch (error) {
    held.analysisError = cleanAnalysisError(rejectionText(error));
    setStatus("Analyse interrompue : " + held.analysisError, "bad");
    renderTopMachineLabel();
    return null;
  } finally {
    if (own.scanBtn) own.scanBtn.disabled = false;
  }
}

// Compatibility button: the verdict for the current scan.
export async function checkCompatibility() {
  if (!held.scan) return null;
  setStatus("Vérification Korvanta...");
  if (own.checkBtn) own.checkBtn.disabled = true;
  held.asking = true;
  // the score's reason now says the verdict is on its way
  redrawMachineDependents(["renderReadiness"]);
  try {
    const payload = await call("check_compatibility", { scan: held.scan });
    renderCompatibility(payload);
    setStatus("Diagnostic Korvanta chargé", "ok");
    return payload;
  } catch (error) {
    renderCompatibility(unavailableVerdict(rejectionText(error)));
    setStatus("Verdict Korvanta indisponible : détail dans le diagnostic", "bad");
    return null;
  } finally {
    held.asking = false;
    if (own.checkBtn) own.checkBtn.disabled = false;
  }
}

// The page's automatic step: the verdict when a scan has none yet; never
// throws (a failure draws an empty verdict and shows the error).
// Asks for the verdict of the scanned machine when none is loaded, also
// when the last request failed.
export async function ensureCompatibilityLoaded() {
  if (!held.scan || (held.compatibility && !verdictUnavailable(held.compatibility))) return null;
  return checkCompatibility();
}

// What the steps say of the scanned machine and of its runtimes.
function scannedMachineText(scan) {
  return [gpuDisplayLabel(scan), memoryDisplayLabel(scan), finiteNumber(scan.ram_gb) === null ? "" : frenchGigabytes(scan.ram_gb) + " RAM"]
    .filter(Boolean)
    .join(" · ");
}

// Counts the seconds of the step in progress and redraws its lines with them
// (STEPS(seconds)); stop() ends the count.
function countSeconds(steps) {
  const started = Date.now();
  const timer = setInterval(() => {
    updateOperationFocus(ANALYSIS_TITLE, steps(Math.floor((Date.now() - started) / 1000)));
  }, 1000);
  return () => clearInterval(timer);
}

// "Analyser ce PC": the scan, then the verdict of this scan, each step shown
// in the live monitor while it runs.
export async function runMachineAnalysis() {
  if (store.primaryAnalysisBusy) return;
  store.primaryAnalysisBusy = true;
  setAnalysisButtonsDisabled(true);
  redrawMachineDependents(["renderPrimaryAction"]);
  setOperationFocus(ANALYSIS_TITLE, scanningSteps(0));
  let stop = countSeconds(scanningSteps);
  try {
    const scan = await scanMachine();
    stop();
    if (!scan) {
      updateOperationFocus("Analyse interrompue", failedScanSteps(held.analysisError));
      return;
    }
    const machine = scannedMachineText(scan);
    const runtime = runtimeLabelAsShown(scan, ollamaRuntimeLabel);
    updateOperationFocus(ANALYSIS_TITLE, verdictSteps(machine, runtime));
    stop = countSeconds((seconds) => verdictSteps(machine, runtime, seconds));
    const payload = await checkCompatibility();
    stop();
    const score = payload ? verdictScore(verdictDocument(payload)) : null;
    const verdict = !payload ? "indisponible, voir le message" : score === null ? "reçu" : score + "/100";
    updateOperationFocus("Analyse terminée", finishedSteps(machine, runtime, verdict));
  } finally {
    stop();
    finishOperationMonitor();
    store.primaryAnalysisBusy = false;
    setAnalysisButtonsDisabled(false);
    redrawMachineDependents(["renderPrimaryAction", "renderHomeInstruments"]);
  }
}

function copyUpgradeImpact() {
  if (!held.compatibility) {
    setStatus("Diagnostic requis avant copie de l'impact upgrade", "bad");
    return Promise.resolve(false);
  }
  ensureDigitalTwin();
  const summary = digitalTwinSummary();
  const lines = upgradeImpactCopyLines(summary);
  return copyText(lines.join("\n"), setStatus, "Impact Digital Twin copié");
}

// The upgrade cards and buying guides follow the active twin scenario.
function redrawUpgradesForTwin() {
  if (!held.compatibility) return;
  const verdict = verdictDocument(held.compatibility);
  const suppressed = digitalTwinSuppressesPurchases();
  const upgrades = effectiveUpgradeList(verdictUpgrades(verdict), held.scan, suppressed);
  renderUpgradeCards(upgrades, suppressed);
  renderBuyingGuides(verdict, upgrades, suppressed);
}

// Wires the analysis, scan and verdict buttons and offers what the other
// panels read of the machine. Called once by the start-up.
export function installMachinePanels(context = panelContext(IDS)) {
  call = context.call;
  own = context.elements;
  context.registry.provide({
    currentUpgradeImpact,
    readableAnalysisError: cleanAnalysisError,
    checkCompatibility,
    copyUpgradeImpact,
    effectiveUpgradeList,
    fallbackVerdict,
    modelCardTitle,
    modelLineText,
    redrawMachineDependents,
    renderCompatibility,
    renderScan,
    runMachineAnalysis,
    scoreLabel,
    setUpgradeSimTarget,
    twinSuppressesPurchases,
    upgradeSimTargets: () => UPGRADE_SIM_TARGETS,
    verdictBlockedModels,
    verdictUpgrades,
  });
  for (const button of document.querySelectorAll("[data-run-analysis]")) {
    button.addEventListener("click", runMachineAnalysis);
  }
  own.scanBtn?.addEventListener("click", scanMachine);
  own.checkBtn?.addEventListener("click", checkCompatibility);
  renderHardwareDoctor(null);
  renderTopMachineLabel();
  // A new measurement changes the runtime cell of the verdict.
  context.bus.on("benchmark-measured", () => {
    if (held.compatibility) renderVerdict(held.compatibility);
  });
  context.bus.on("digital-twin-changed", redrawUpgradesForTwin);
  // Once every panel is installed (the rest of the page's start runs first).
  Promise.resolve().then(restoreKeptAnalysis);
}

// The analysis kept by the last run, drawn again at start as the current one
// (the person reruns it when the machine changed).
function restoreKeptAnalysis() {
  if (held.scan) return;
  const kept = keptAnalysis();
  if (!kept) return;
  renderScan(kept.scan);
  if (kept.compatibility) drawCompatibility(kept.compatibility);
}
