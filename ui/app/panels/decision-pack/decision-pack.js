// The action plan and the decision pack derived from the scan and the
// verdict, their two Markdown documents (the pack and the shopping list),
// and the pack's copy and local save.

import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { currentBenchmark, currentMarkdown, currentScan, currentVerdict } from "../../lib/facts.js";
import { setStatus } from "../status/status.js";
import {
  buyingGuideLinks,
  currentUpgradeImpact,
  fallbackVerdict,
  verdictBlockedModels,
  verdictNewModels,
  verdictUpgrades,
} from "../machine/machine.js";
import { gpuDisplayLabel } from "../doctor/doctor.js";
import { digitalTwinSuppressesPurchases } from "../twin/twin.js";
import { modelLine } from "../machine/model-line.js";
import { actionableOllamaRef, isOllamaModelInstalled, ollamaRuntimeLabel } from "../../shared/model-refs.js";
import { memoryDisplayLabel } from "../../shared/model-rules.js";
import { preferredModelCommand } from "../models/cards.js";
import { benchmarkMethodLabel, benchmarkSpeedLabel } from "../../shared/benchmark-labels.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { KORVANTA_ORIGIN, absolutize } from "../../lib/site.js";
import { finiteNumber, frenchFigure, gigabytesFigure, isPlainObject, nonEmptyText } from "../../lib/values.js";
import { machineSummaryLines } from "../../shared/machine-summary.js";
import { copyText } from "../../lib/clipboard.js";

// The panel's own elements, set at install.
let own = {};

// No constants at the top: the machine panels may draw the plan and the pack
// before this file has run.
function hardwareGuideUrl() {
  return KORVANTA_ORIGIN + "/guides/materiel-ia-locale";
}

function packText(value) {
  return value === undefined || value === null ? "" : String(value);
}

// A model's name followed by its parameters, as the local history writes it.
function packModelTitle(model) {
  return String(lookup("snapshotModelTitle")?.(model) ?? packModelName(model));
}

export function packModelName(model, fallback = "modèle") {
  if (typeof model === "string") return model || fallback;
  if (!isPlainObject(model)) return fallback;
  return nonEmptyText(model.name) || nonEmptyText(model.model_name) || nonEmptyText(model.model) || fallback;
}

export function packActionableRef(model) {
  return packText(actionableOllamaRef(model));
}

// "ollama", or "wsl.exe ollama" when only the Ollama inside WSL is there.
export function packCommandLabel(scan = currentScan()) {
  const runtimes = isPlainObject(scan) && isPlainObject(scan.runtimes) ? scan.runtimes : {};
  const native = isPlainObject(runtimes.ollama) && runtimes.ollama.installed === true;
  const wsl = isPlainObject(runtimes.ollama_wsl) && runtimes.ollama_wsl.installed === true;
  return !native && wsl ? "wsl.exe ollama" : "ollama";
}

function packScore(verdict) {
  for (const value of [verdict.score, verdict.compatibility_score]) {
    if (finiteNumber(value) !== null) return value;
    if (isPlainObject(value) && finiteNumber(value.score) !== null) return value.score;
  }
  return null;
}

function packUpgrade(item) {
  if (typeof item === "string") return { label: item, reason: "", price: "", guide: "", avoid: "" };
  const upgrade = isPlainObject(item) ? item : {};
  const guide = nonEmptyText(upgrade.guide_url);
  return {
    label: nonEmptyText(upgrade.label) || nonEmptyText(upgrade.name) || nonEmptyText(upgrade.title) || "Upgrade",
    reason: nonEmptyText(upgrade.reason) || nonEmptyText(upgrade.title),
    price: packText(upgrade.price_range_eur),
    guide: guide ? absolutize(guide) : "",
    avoid: packText(upgrade.avoid),
  };
}

function packSuppressed() {
  return Boolean(digitalTwinSuppressesPurchases());
}

function packPreferredCommand() {
  return packText(preferredModelCommand());
}

function installedModelCount(scan) {
  return isPlainObject(scan) && Array.isArray(scan.installed_models) ? scan.installed_models.length : 0;
}

// The action plan, in its fixed order.
export function decisionActions(scan = currentScan(), payload = currentVerdict()) {
  const verdict = verdictDocument(payload);
  const actions = [];
  const preferred = packPreferredCommand();
  if (preferred) {
    const ref = preferred.replace(/^.*\brun\s+/, "");
    const installed = isOllamaModelInstalled(ref);
    actions.push({
      title: "Tester le meilleur modèle compatible",
      text: (installed ? "Teste " : "Installe puis teste ") + ref + " avec Ollama pour valider la machine en conditions reelles.",
    });
  }
  if (installedModelCount(scan) === 0) {
    actions.push({
      title: "Installer au moins un modèle local",
      text: "Aucun modèle Ollama installé n'a été détecté. Commence par un 7B/8B rapide avant les gros modèles.",
    });
  }
  const blocked = verdictBlockedModels(verdict);
  if (blocked.length) {
    const first = blocked[0];
    const vram = isPlainObject(first) && first.vram_q4 !== undefined && first.vram_q4 !== null ? first.vram_q4 : "?";
    actions.push({
      title: "Prochain palier bloqué",
      text: packModelName(first, "Modèle") + " demande environ " + gigabytesFigure(vram, String(vram)) + " VRAM en Q4.",
    });
  }
  const fresh = verdictNewModels(verdict);
  if (fresh.length) {
    const first = fresh[0];
    const params = isPlainObject(first) ? packText(first.params) : "";
    actions.push({
      title: "Tester un nouveau modèle",
      text:
        packModelName(first, "Nouveau modèle") + " " + params +
        " est dans le catalogue récent. Vérifie s'il remplace ton modèle actuel.",
    });
  }
  const upgrades = verdictUpgrades(verdict);
  if (packSuppressed()) {
    actions.push({
      title: "Conserver la machine",
      text: "Le scénario Digital Twin actif ne justifie aucun achat. Modifie la cible ou produis une nouvelle preuve locale avant de réévaluer.",
    });
  } else if (upgrades.length) {
    const first = upgrades[0];
    const text =
      typeof first === "string"
        ? first
        : (nonEmptyText(first?.name) || nonEmptyText(first?.label) || "Upgrade") + ": " +
          (nonEmptyText(first?.reason) || "a verifier selon ton budget");
    actions.push({ title: "Upgrade prioritaire", text });
  }
  const score = packScore(verdict);
  if (score !== null && score >= 85) {
    actions.push({
      title: "Capitaliser",
      text: "Machine assez forte pour sauvegarder benchmarks, commandes et contexte dans RecallSmith/Obsidian.",
    });
  }
  return actions.slice(0, 6);
}

function packBuyingLinks(verdict, upgrades) {
  const links = buyingGuideLinks(verdict, upgrades);
  return links.slice(0, 5).map((link) => ({ title: packText(link.title), url: packText(link.url) }));
}

export function currentDecisionPack(scan = currentScan(), payload = currentVerdict(), now = new Date()) {
  const machine = isPlainObject(scan) ? scan : {};
  const verdict = verdictDocument(payload);
  const suppressed = packSuppressed();
  const os = [nonEmptyText(machine.os_name), packText(machine.os_version)].filter(Boolean).join(" ");
  const models = extractModels(verdict).slice(0, 5).map((model) => {
    const ref = packActionableRef(model);
    return {
      name: packModelName(model),
      detail: modelLine(model),
      command: ref ? packCommandLabel(machine) + " run " + ref : "",
    };
  });
  const entry = (model) => ({ name: packModelName(model), detail: modelLine(model) });
  const upgradeItems = suppressed ? [] : verdictUpgrades(verdict);
  return {
    generated_at: now.toISOString(),
    machine: {
      name: nonEmptyText(machine.name) || "Machine IA locale",
      cpu: nonEmptyText(machine.cpu_name) || "CPU inconnu",
      ram: finiteNumber(machine.ram_gb) !== null ? gigabytesFigure(machine.ram_gb) : "RAM inconnue",
      gpu: gpuDisplayLabel(machine),
      vram: memoryDisplayLabel(machine),
      os: os || "OS",
      ollama: ollamaRuntimeLabel(machine),
    },
    score: packScore(verdict),
    verdict: nonEmptyText(verdict.summary) || nonEmptyText(verdict.verdict) || fallbackVerdict(machine),
    models,
    blocked: verdictBlockedModels(verdict).slice(0, 3).map(entry),
    new_models: verdictNewModels(verdict).slice(0, 3).map(entry),
    upgrades: upgradeItems.slice(0, 4).map(packUpgrade),
    buying_links: suppressed ? [] : packBuyingLinks(verdict, upgradeItems),
    purchases_suppressed_by_digital_twin: suppressed,
    actions: decisionActions(machine, payload),
    synced_machine_id: store.lastSyncedMachineId ?? null,
    benchmark: currentBenchmark() ?? null,
  };
}

export function packSpeedLabel(benchmark) {
  return benchmarkSpeedLabel(benchmark.measurement_source);
}

export function packMeasurementLabel(benchmark) {
  return benchmarkMethodLabel(benchmark.measurement_source);
}

// The priority upgrade's impact: {current, next} with vram_gb and ram_gb, and
// the models it makes reachable.
function packUpgradeImpact() {
  const impact = currentUpgradeImpact();
  if (!isPlainObject(impact)) return { current: {}, next: {}, newlyReachable: [] };
  return { current: impact.current, next: impact.next, newlyReachable: impact.newlyReachable };
}

// The pack's upgrade lines.
function packUpgradeLines(pack) {
  if (pack.purchases_suppressed_by_digital_twin) return ["- Digital Twin : le scénario actif ne justifie aucun achat."];
  if (!pack.upgrades.length) return ["- Aucun upgrade prioritaire calculé."];
  return pack.upgrades.map((upgrade) =>
    [
      "- " + upgrade.label,
      upgrade.price ? "prix indicatif " + upgrade.price : "",
      upgrade.reason,
      upgrade.avoid ? "à éviter : " + upgrade.avoid : "",
      upgrade.guide ? "guide : " + upgrade.guide : "",
    ]
      .filter(Boolean)
      .join(" - "),
  );
}

// The impact of the first upgrade and the actions, up to the links' title.
function packImpactLines(pack, impact) {
  const lines = [];
  const upgradeImpact = impact ?? packUpgradeImpact();
  const size = (value) => gigabytesFigure(finiteNumber(value));
  const current = upgradeImpact.current;
  const next = upgradeImpact.next;
  const reachable = upgradeImpact.newlyReachable;
  lines.push(
    "",
    "## Impact upgrade prioritaire",
    "",
    "- VRAM : " + size(current.vram_gb) + " -> " + size(next.vram_gb),
    "- RAM : " + size(current.ram_gb) + " -> " + size(next.ram_gb),
    ...(reachable.length
      ? reachable.map((model) => "- Debloque : " + (typeof model === "string" ? model : packModelTitle(model)))
      : ["- Aucun modèle proche débloqué par cet upgrade dans le catalogue actuel."]),
    "",
    "## Actions",
    "",
    ...(pack.actions.length
      ? pack.actions.map((action) => "- " + action.title + " : " + action.text)
      : ["- Lancer un diagnostic complet puis sauvegarder la machine."]),
    "",
    "## Liens utiles",
    "",
  );
  return lines;
}

// The useful links.
function packLinkLines(pack) {
  if (pack.purchases_suppressed_by_digital_twin) return ["- Aucun lien d'achat : le scénario actif est classé no_buy."];
  if (pack.buying_links.length) return pack.buying_links.map((link) => "- " + link.title + " : " + link.url);
  return ["- " + hardwareGuideUrl()];
}

// The benchmark of the session, none without one.
function packBenchmarkLines(pack) {
  const lines = [];
  const bench = isPlainObject(pack.benchmark) ? pack.benchmark : null;
  if (bench) {
    lines.push(
      "",
      "## Benchmark session",
      "",
      "- Modèle : " + packText(bench.model),
      "- " + packSpeedLabel(bench) + " : " + frenchFigure(bench.estimated_tokens_per_second ?? 0) + " tok/s",
      "- Méthode : " + packMeasurementLabel(bench),
      "- Succès : " + (bench.success === true ? "oui" : "non"),
    );
  }
  return lines;
}

export function decisionPackMarkdown(pack = currentDecisionPack(), impact = null) {
  const m = pack.machine;
  const lines = [
    "# Pack décision Korvanta Vovaz Helmora",
    "",
    "- Date : " + pack.generated_at,
    ...machineSummaryLines(m),
    "- Score IA locale : " + (pack.score === null ? "non calculé" : pack.score + "/100"),
    "- Machine compte : " + (pack.synced_machine_id === null ? "non synchronisée" : pack.synced_machine_id),
    "",
    "## Verdict",
    "",
    pack.verdict || "Diagnostic non calculé.",
    "",
    "## Modèles à tester",
    "",
    ...(pack.models.length
      ? pack.models.map((model) => "- " + model.name + " : " + (model.command || model.detail))
      : ["- Aucun modèle compatible calculé."]),
    "",
    "## Prochains paliers bloqués",
    "",
    ...(pack.blocked.length
      ? pack.blocked.map((model) => "- " + model.name + " : " + model.detail)
      : ["- Aucun palier bloqué prioritaire."]),
    "",
    "## Upgrades prioritaires",
    "",
  ];
  lines.push(...packUpgradeLines(pack));
  lines.push(...packImpactLines(pack, impact));
  lines.push(...packLinkLines(pack));
  lines.push(...packBenchmarkLines(pack));
  return lines.join("\n");
}

export function shoppingListMarkdown(pack = currentDecisionPack()) {
  const m = pack.machine;
  const lines = [
    "# Dossier de configuration Korvanta Vovaz Helmora",
    "",
    "- Date : " + pack.generated_at,
    "- Machine : " + m.name,
    "- GPU actuel : " + m.gpu,
    "- VRAM actuelle : " + m.vram,
    "- RAM actuelle : " + m.ram,
    "- Score IA locale : " + (pack.score === null ? "non calculé" : pack.score + "/100"),
    "",
    "## Achats prioritaires",
    "",
  ];
  if (pack.purchases_suppressed_by_digital_twin) {
    lines.push("1. N'achetez rien pour ce scénario : le Digital Twin n'identifie aucun nouveau palier utile.");
  } else if (!pack.upgrades.length) {
    lines.push("1. Aucun achat prioritaire calculé. Garde la machine actuelle et lance des benchmarks.");
  } else {
    pack.upgrades.forEach((upgrade, index) => {
      lines.push(index + 1 + ". " + upgrade.label);
      if (upgrade.reason) lines.push("   - Pourquoi : " + upgrade.reason);
      if (upgrade.price) lines.push("   - Prix indicatif : " + upgrade.price);
      if (upgrade.guide) lines.push("   - Guide Korvanta : " + upgrade.guide);
      if (upgrade.avoid) lines.push("   - À éviter : " + upgrade.avoid);
    });
  }
  lines.push("", "## Alternatives et guides", "");
  if (pack.purchases_suppressed_by_digital_twin) lines.push("- Aucun lien d'achat tant que le scénario reste no_buy.");
  else if (pack.buying_links.length) for (const link of pack.buying_links) lines.push("- " + link.title + " : " + link.url);
  else lines.push("- " + hardwareGuideUrl());
  lines.push(
    "",
    "## Vérification avant achat",
    "",
    "- Relancer le scan après upgrade.",
    "- Vérifier la VRAM effective et l'alimentation.",
    "- Lancer au moins un benchmark Ollama avant de conclure.",
    "- Ne pas acheter un GPU 8 Go si le besoin est LLM local confortable.",
  );
  return lines.join("\n");
}

function packNode(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  node.textContent = text;
  return node;
}

export function renderActionPlan() {
  const actions = currentScan() ? decisionActions() : [];
  if (own.actionCount) own.actionCount.textContent = actions.length + " action" + (actions.length > 1 ? "s" : "");
  const list = own.actionList;
  if (!list) return;
  list.replaceChildren();
  if (!actions.length) {
    list.className = "list empty";
    list.textContent = "Aucune action prioritaire calculee.";
    return;
  }
  list.className = "list";
  for (const action of actions) {
    const item = packNode("div", "list-item", "");
    item.append(packNode("strong", "", action.title), packNode("span", "", action.text));
    list.appendChild(item);
  }
}

export function renderDecisionPack() {
  const ready = Boolean(currentScan() && currentVerdict());
  for (const name of ["copyDecisionPackBtn", "copyShoppingListBtn", "saveDecisionPackBtn"]) {
    if (own[name]) own[name].disabled = !ready;
  }
  if (!ready) return;
  const pack = currentDecisionPack();
  if (own.decisionPackState) own.decisionPackState.textContent = pack.score === null ? "score absent" : pack.score + "/100";
  const command = packPreferredCommand() || (pack.models.find((model) => model.command) || {}).command || "";
  const upgrade = pack.upgrades[0];
  const lines = [
    pack.verdict || "Diagnostic pret",
    pack.machine.gpu + " - " + pack.machine.vram + " VRAM - " + pack.machine.ram + " RAM",
    command ? "Commande prioritaire: " + command : "Aucune commande Ollama prioritaire calculee.",
    upgrade
      ? "Upgrade prioritaire: " + upgrade.label + (upgrade.price ? " (" + upgrade.price + ")" : "")
      : "Aucun achat prioritaire.",
  ];
  if (own.decisionPackBox) own.decisionPackBox.replaceChildren(...lines.map((line) => packNode("p", "", line)));
}

function copyPackText(text, success) {
  return copyText(text, setStatus, success);
}

function copyDecisionPack() {
  if (!currentVerdict()) {
    setStatus("Diagnostic requis avant copie du pack", "bad");
    return Promise.resolve(false);
  }
  return copyPackText(decisionPackMarkdown(), "Pack décision copié");
}

function copyShoppingList() {
  if (!currentVerdict()) {
    setStatus("Diagnostic requis avant copie du dossier de configuration", "bad");
    return Promise.resolve(false);
  }
  return copyPackText(shoppingListMarkdown(), "Dossier de configuration copie");
}

async function saveDecisionPackLocal() {
  if (!currentScan() || !currentVerdict()) {
    setStatus("Scan et diagnostic requis avant sauvegarde du pack", "bad");
    return;
  }
  lookup("replaceMarkdown")?.(decisionPackMarkdown());
  lookup("showMemoryText")?.(currentMarkdown());
  lookup("setMemoryButtons")?.(true);
  await lookup("saveLocalSnapshot")?.();
  setStatus("Pack décision sauvegardé localement", "ok");
}

// After a snapshot without a verdict is reloaded: no pack until a new diagnosis.
function clearDecisionPack() {
  if (own.decisionPackState) own.decisionPackState.textContent = "non généré";
  if (own.decisionPackBox) own.decisionPackBox.textContent = "Relance un diagnostic pour reconstruire le pack décision.";
  for (const name of ["copyDecisionPackBtn", "copyShoppingListBtn", "saveDecisionPackBtn"]) {
    if (own[name]) own[name].disabled = true;
  }
}

export function installDecisionPack(context) {
  own = context.elements;
  own.copyDecisionPackBtn?.addEventListener("click", () => copyDecisionPack());
  own.copyShoppingListBtn?.addEventListener("click", () => copyShoppingList());
  own.saveDecisionPackBtn?.addEventListener("click", () => saveDecisionPackLocal());
  context.registry.provide({ clearDecisionPack });
  renderActionPlan();
  renderDecisionPack();
}

provide({
  renderActionPlan,
  renderDecisionPack,
  modelLine,
  currentDecisionPack,
  packActionableRef,
  packCommandLabel,
  packMeasurementLabel,
  packModelName,
  packSpeedLabel,
});
