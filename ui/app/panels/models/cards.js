// Model recommendation, model of the moment, model cards, the model sheet and
// the list of ready-to-copy Ollama commands. Catalogue entries are outside
// input: every text goes in as textContent; buttons carry data attributes
// that the model actions handle.

import { machineNode, setText } from "../../lib/dom.js";
import { currentBenchmark, currentContentSignals, currentScan, currentVerdict } from "../../lib/facts.js";
import { UNLOADED_COUNT, verdictUnavailable } from "../../lib/verdict.js";
import { ui } from "./elements.js";
import { setStatus } from "../status/status.js";
import { fillList, machineCard, modelLineText, redrawMachineDependents } from "../machine/machine.js";
import {
  STARTER_MODEL,
  actionableOllamaRef,
  activeInstallRef,
  hasActiveInstall,
  hasUsableOllamaRuntime,
  hasValidOllamaRefFormat,
  installedModelTitle,
  isOllamaModelInstalled,
  isOllamaModelInstalledInScan,
  isOllamaModelInstalling,
  isStarterModelRef,
  isWatchlistRuntime,
  modelKind,
  modelKindLabel,
  modelOllamaRef,
  modelTitle,
  normalizeOllamaRef,
  ollamaActionRef,
  ollamaRuntimeCommandLabel,
  sameOllamaModel,
  verdictModelLists,
} from "../../shared/model-refs.js";
import {
  benchmarkTimeoutSeconds,
  effectiveModelMemoryGb,
  estimatedModelSizeLabel,
  hasSuccessfulBenchmarkFor,
  modelRequiredVram,
} from "../../shared/model-rules.js";
import { activeUsageProfile } from "../../shared/usage-profiles.js";
import { provide } from "../../lib/registry.js";
import { finiteNumber, frenchGigabytes, frenchRate, isPlainObject, nonEmptyText, pluralCount } from "../../lib/values.js";
import { placeBeforeArenaRun } from "../arena/arena.js";

const MODEL_SHEET_DEFAULTS = Object.freeze({
  strength: "Modèle généraliste à tester sur cette machine.",
  fit: "Questions simples, essais Ollama et comparaison locale.",
  limit: "Qualité et vitesse à valider avec un benchmark Korvanta.",
  next: "Lance un benchmark court, puis compare avec un modèle plus ambitieux si la machine reste fluide.",
});
const CATALOGUE_STATUS_LABELS = Object.freeze({
  ollama_available: "runtime Ollama signalé",
  ollama_frontier_available: "Ollama confirmé, frontier gardé",
  ollama_watchlist: "watchlist Ollama à confirmer",
  frontier_watchlist: "frontier à surveiller, test prudent",
});
const COMPATIBLE_LATER_CAP = 10;
const COMMAND_LIST_MODELS = 8;

function hasWord(text, words) {
  return new RegExp("(^|[^a-z0-9])(" + words.join("|").replaceAll(".", "\\.") + ")($|[^a-z0-9])").test(text);
}

export function modelRecencyScore(model, now = Date.now()) {
  const text = isPlainObject(model) ? String(model.date_added ?? "") : "";
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return 0;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const start = Date.UTC(year, month - 1, day);
  const date = new Date(start);
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return 0;
  const days = Math.max(0, Math.floor((now - start) / 86400000));
  return Math.max(0, 36 - 3 * Math.floor(days / 7));
}

export function isLegacyPascalMachine(scan = currentScan()) {
  const name = isPlainObject(scan) ? String(scan.gpu_name ?? "").toLowerCase() : "";
  return name.includes("gtx") && /(1050|1060|1070|1080|titan xp|titan x|p100|p40|p4)\b/.test(name);
}

export function isConstrainedLegacyMachine(scan = currentScan()) {
  if (isLegacyPascalMachine(scan)) return true;
  if (!isPlainObject(scan)) return false;
  const ram = finiteNumber(scan.ram_gb) ?? 0;
  const vram = finiteNumber(scan.vram_gb);
  return ram > 0 && ram <= 16 && (vram === null || vram <= 6);
}

function requiresStarterModelProof(scan = currentScan()) {
  if (!isPlainObject(scan)) return true;
  if (isConstrainedLegacyMachine(scan)) return true;
  const probe = isPlainObject(scan.raw_scan) && isPlainObject(scan.raw_scan.gpu_probe) ? scan.raw_scan.gpu_probe : {};
  const probeSource = String(probe.source ?? "");
  const noName = !nonEmptyText(scan.gpu_name);
  if (noName && finiteNumber(scan.vram_gb) === null && ["", "not_detected", "none"].includes(probeSource)) return true;
  const category = String(scan.gpu_category ?? "").toLowerCase();
  if (category === "cpu-only" || String(probe.category ?? "").toLowerCase() === "cpu-only") return true;
  return scan.vram_gb === 0 && noName;
}

function modelText(model) {
  const ref = modelOllamaRef(model);
  return [modelTitle(model), ref, isPlainObject(model) ? String(model.use_case ?? "") : ""].join(" ").toLowerCase();
}

export function isAmbitiousForLegacyModel(model) {
  const ref = normalizeOllamaRef(modelOllamaRef(model));
  if (ref === STARTER_MODEL) return false;
  const text = [modelTitle(model), ref, isPlainObject(model) ? String(model.params ?? "") : ""].join(" ").toLowerCase();
  if (/gemma\s*4/.test(text) || hasWord(text, ["12b", "14b", "27b", "30b", "32b", "35b", "70b", "72b", "109b", "123b", "235b"])) {
    return true;
  }
  return modelRequiredVram(model) >= 9;
}

export function modelRecommendationScore(model) {
  const ref = actionableOllamaRef(model);
  if (!ref) return -10000;
  const text = modelText(model);
  const memory = effectiveModelMemoryGb();
  const legacy = isConstrainedLegacyMachine();
  const need = modelRequiredVram(model);
  const status = isPlainObject(model) ? model.runtime_status : "";
  const benchmarked = hasSuccessfulBenchmarkFor(ref);
  let score = 0;
  if (isOllamaModelInstalled(ref)) score += 80;
  if (benchmarked) score += 45;
  score += modelRecencyScore(model);
  if (status === "ollama_available") score += 16;
  if (status === "ollama_watchlist") score -= 80;
  if (text.includes("gemma 4") || ref.startsWith("gemma4")) score += legacy ? -45 : 34;
  if (text.includes("ornith") || ref.startsWith("ornith")) score += 30;
  if (text.includes("qwen 3.6") || ref.startsWith("qwen3.6")) score += 28;
  if (text.includes("qwen 3.8") || ref.startsWith("qwen3.8")) score += status === "ollama_available" ? 30 : -40;
  if (text.includes("qwen3-coder") || text.includes("coder")) score += 22;
  if (text.includes("hermes")) score += 22;
  if (text.includes("mistral")) score += 10;
  if (hasWord(text, ["7b", "8b", "9b", "12b"])) score += 16;
  if (hasWord(text, ["14b"])) score += 10;
  if (hasWord(text, ["27b", "30b", "32b", "35b"])) score += memory >= 24 ? 18 : -20;
  if (hasWord(text, ["70b", "72b", "109b", "123b", "235b"])) score += memory >= 48 ? -10 : -60;
  if (need > 0 && memory > 0) {
    score += need <= memory ? 28 : -140;
    if (need <= 0.7 * memory) score += 10;
    if (need >= 0.92 * memory) score -= 8;
  }
  if (legacy && isAmbitiousForLegacyModel(model)) score -= 70;
  if (isStarterModelRef(ref)) score += legacy && !benchmarked ? 110 : -70;
  return score;
}

function sortRecommendedModels(models) {
  return models
    .map((model, index) => ({ model, index, score: modelRecommendationScore(model) }))
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((entry) => entry.model);
}

// The order the machine panels list compatible models in.
export function recommendationOrder(models) {
  return sortRecommendedModels(models);
}

export function topRecommendedModel() {
  const candidates = verdictModelLists().models.filter((model) => actionableOllamaRef(model));
  const starter = candidates.find((model) => isStarterModelRef(actionableOllamaRef(model))) || null;
  if (requiresStarterModelProof() && starter && !hasSuccessfulBenchmarkFor(STARTER_MODEL)) return starter;
  const memory = effectiveModelMemoryGb();
  const rawVram = isPlainObject(currentScan()) ? finiteNumber(currentScan().vram_gb) ?? 0 : 0;
  const legacy = isConstrainedLegacyMachine();
  const safe = candidates.filter((model) => {
    const need = modelRequiredVram(model);
    if (need > 0 && memory > 0 && need > 0.9 * memory) return false;
    const text = (modelTitle(model) + " " + actionableOllamaRef(model)).toLowerCase();
    if (rawVram > 0 && rawVram < 20 && hasWord(text, ["32b", "70b", "72b", "120b", "235b"])) return false;
    if (legacy && isAmbitiousForLegacyModel(model)) return false;
    return model !== starter;
  });
  if (safe.length) return sortRecommendedModels(safe)[0];
  return candidates.find((model) => model !== starter) || starter || candidates[0] || null;
}

export function recommendedModelState() {
  const model = topRecommendedModel();
  if (!model) return null;
  const reference = actionableOllamaRef(model);
  return {
    model,
    reference,
    installed: isOllamaModelInstalledInScan(reference),
    benchmarked: hasSuccessfulBenchmarkFor(reference),
    title: modelTitle(model),
    info: modelInfo(reference),
  };
}

// The machine panels' "next model".
export function recommendedModel() {
  return topRecommendedModel();
}

// ---- Model of the moment ----

function contentSignalModels() {
  const signals = isPlainObject(currentContentSignals()) && isPlainObject(currentContentSignals().signals) ? currentContentSignals().signals : {};
  return Array.isArray(signals.models) ? signals.models.filter(isPlainObject) : [];
}

function modelSignalText(model) {
  const text = (modelTitle(model) + " " + modelOllamaRef(model)).toLowerCase();
  const entry = contentSignalModels().find((signal) => {
    const key = String(signal.key ?? "").trim().toLowerCase();
    const label = String(signal.label ?? "").split("/")[0].trim().toLowerCase();
    return (key && text.includes(key)) || (label && text.includes(label));
  });
  if (!entry) return "";
  const name = nonEmptyText(entry.label) || nonEmptyText(entry.key);
  return finiteNumber(entry.count) !== null ? name + " (" + entry.count + ")" : name;
}

export function currentUsageProfile() {
  const profile = activeUsageProfile();
  if (isPlainObject(profile)) return profile;
  return { key: "polyvalent", label: "Polyvalent" };
}

export function modelOfMomentState() {
  const recommended = topRecommendedModel();
  const profile = currentUsageProfile();
  const fresh = verdictModelLists().fresh;
  const starterProof = requiresStarterModelProof();
  const legacy = isConstrainedLegacyMachine();
  const rawVram = isPlainObject(currentScan()) ? finiteNumber(currentScan().vram_gb) ?? 0 : 0;
  let best = null;
  let bestScore = -Infinity;
  let bestSignal = "";
  for (const model of verdictModelLists().models) {
    const ref = actionableOllamaRef(model);
    if (!ref) continue;
    const text = modelText(model);
    const signal = modelSignalText(model);
    const benchmarked = hasSuccessfulBenchmarkFor(ref);
    const installed = isOllamaModelInstalled(ref);
    let score = modelRecommendationScore(model);
    if (recommended && sameOllamaModel(actionableOllamaRef(recommended), ref)) score += 60;
    if (signal) score += 35;
    const own = (modelTitle(model) + " " + ref).toLowerCase();
    const ownBase = ref.split(":")[0];
    if (
      fresh.some((entry) => {
        const other = (modelTitle(entry) + " " + modelOllamaRef(entry)).toLowerCase();
        const otherBase = normalizeOllamaRef(modelOllamaRef(entry)).split(":")[0];
        return (otherBase && own.includes(otherBase)) || (ownBase && other.includes(ownBase));
      })
    ) {
      score += 20;
    }
    if (profile.key === "portable" && /0\.6b|mini|3b|7b|8b|qwen|phi/.test(text)) score += 30;
    if (starterProof && isStarterModelRef(ref) && !benchmarked) score += 130;
    if (legacy && isAmbitiousForLegacyModel(model)) score -= 95;
    if (profile.key === "memory" && text.includes("hermes")) score += 30;
    if (profile.key === "code" && /qwen|deepseek|code|coder/.test(text)) score += 25;
    if (profile.key === "french" && /mistral|qwen|hermes/.test(text)) score += 20;
    if (installed) score += 18;
    if (benchmarked) score += 20;
    if (isStarterModelRef(ref) && profile.key !== "portable" && !legacy) score -= 45;
    if (hasWord(text, ["32b", "70b", "72b", "109b", "123b", "235b"]) && rawVram < 24) score -= 35;
    if (score > bestScore) {
      best = model;
      bestScore = score;
      bestSignal = signal;
    }
  }
  const model = best || recommended;
  if (!model) return null;
  const reference = actionableOllamaRef(model);
  const reason = bestSignal
    ? "Signal catalogue : " + bestSignal + "."
    : profile.key === "portable"
      ? "Profil vieux PC : priorité au modèle léger et mesurable."
      : "Choix issu du diagnostic et des modèles compatibles.";
  return {
    model,
    reference,
    title: modelTitle(model) || "Après scan",
    reason,
    signal: bestSignal,
    profile,
    installed: isOllamaModelInstalled(reference),
    benchmarked: hasSuccessfulBenchmarkFor(reference),
  };
}

export function preferredModelCommand() {
  const model = topRecommendedModel() || verdictModelLists().models.find((entry) => actionableOllamaRef(entry));
  if (!model) return null;
  const reference = actionableOllamaRef(model);
  return {
    title: modelTitle(model),
    reference,
    command: ollamaRuntimeCommandLabel(reference) + " run " + reference,
    installed: isOllamaModelInstalled(reference),
    benchmarked: hasSuccessfulBenchmarkFor(reference),
  };
}

// ---- Model sheet ----

export function modelInfo(ref) {
  const text = normalizeOllamaRef(isPlainObject(ref) ? modelOllamaRef(ref) : ref);
  const sheet = { ...MODEL_SHEET_DEFAULTS };
  if (text.includes("qwen")) {
    if (text.startsWith("qwen3.8:27b")) {
      Object.assign(sheet, {
        strength: "Qwen 3.8 27B officiel : code agentique, raisonnement, français et entrée image avec un client compatible.",
        fit: "RTX 24 Go pour un usage GPU confortable ; 16 Go seulement en hybride avec au moins 32 Go de RAM.",
        limit:
          "Le contexte 256K est annoncé par le modèle, mais Helmora ne le promet pas : mémoire et vitesse doivent être mesurées au contexte réellement utilisé.",
        next: "Installe les 18 Go MTP Q4_K_M, lance d'abord le benchmark texte standard, puis augmente le contexte progressivement.",
      });
    } else {
      const light = text.includes("0.6b");
      Object.assign(sheet, {
        strength: "Très bon candidat pour raisonnement court, français correct et usages techniques.",
        fit: light
          ? "Test léger, vieux PC, portable, validation rapide d'Ollama."
          : "Assistant général, code léger, résumé et tests de qualité/vitesse.",
        limit: light
          ? "Qualité limitée : parfait pour vérifier que tout marche, pas pour juger l'IA locale."
          : "Les tailles 14B+ demandent nettement plus de RAM/VRAM.",
      });
    }
  } else if (text.includes("hermes")) {
    Object.assign(sheet, {
      strength: "Modèle d'instructions adapté à la conversation, aux rôles/personas et aux synthèses structurées.",
      fit: "Assistant local, français, notes projet et mémoire fournie explicitement dans le prompt ou le contexte.",
      limit:
        "Le modèle seul ne fournit ni sessions persistantes, ni outils, ni profils, ni contrôle ACP : ces fonctions appartiennent au runtime distinct Hermes Agent.",
      next: "Benchmarke d'abord ce modèle avec Ollama. Pour le runtime Hermes Agent, utilise séparément Agent Runtime Doctor dans l'espace Assistant.",
    });
    if (text.includes("nous-hermes2-mixtral")) {
      sheet.limit = "Le tag Ollama Q4 pèse 26 Go : sous 26 Go VRAM, il bascule en offload RAM et peut dépasser un benchmark court.";
      sheet.next = "Avec 16 Go VRAM, préférer Hermes 3 8B. Réserver Mixtral 8x7B à un test long ou à une machine 32 Go+ VRAM.";
    }
  } else if (text.includes("mistral")) {
    Object.assign(sheet, {
      strength: "Bon compromis conversation, français et vitesse selon quantization.",
      fit: "Usage général, rédaction, résumé et assistant quotidien.",
      limit: "À comparer localement avec Qwen/Hermes sur la même machine.",
    });
  } else if (text.includes("llama")) {
    Object.assign(sheet, {
      strength: "Famille très répandue, beaucoup d'outils et de variantes.",
      fit: "Usage général, tests de compatibilité, comparaison avec Qwen/Mistral.",
      limit: "La bonne taille/quantization compte plus que le nom seul.",
    });
  } else if (text.includes("code") || text.includes("coder") || text.includes("deepseek")) {
    Object.assign(sheet, {
      strength: "Orienté programmation, explication de code et corrections simples.",
      fit: "Prompts code, scripts, debug court, génération de snippets.",
      limit: "Peut être moins agréable pour conversation générale ou mémoire personnelle.",
    });
  }
  if (text.includes("32b") || text.includes("70b")) {
    sheet.limit = "Gros modèle : à réserver aux machines avec beaucoup de VRAM/RAM ou à une exécution très patiente.";
  } else if (text.includes("14b")) {
    sheet.limit = "Palier sérieux : mieux avec 16 Go VRAM ou beaucoup de RAM selon quantization.";
  } else if (text.includes("8b") || text.includes("7b")) {
    sheet.limit = "Bon palier grand public, mais trop lourd pour certaines machines sans GPU ou avec peu de RAM.";
  }
  const vram = isPlainObject(currentScan()) ? finiteNumber(currentScan().vram_gb) : null;
  return {
    ...sheet,
    title: text || "Modèle local",
    size: estimatedModelSizeLabel(text),
    vram: vram === null ? "VRAM non scannée" : frenchGigabytes(vram) + " VRAM détectés",
    installed: isOllamaModelInstalled(text) ? "installé" : "non installé",
  };
}

function modelSheetCard(ref) {
  const info = modelInfo(ref);
  const card = machineNode("div", "model-sheet-card");
  card.append(
    machineNode("strong", "", info.title),
    machineNode("p", "", "Statut : " + info.installed + " · " + info.vram),
    machineNode("p", "", "Force : " + info.strength),
    machineNode("p", "", "Adapté à : " + info.fit),
    machineNode("p", "", "Limite : " + info.limit),
    machineNode("p", "", "Taille estimée : " + info.size),
    machineNode("p", "", "Suite : " + info.next),
  );
  return card;
}

export function showModelInfo(ref) {
  const reference = ollamaActionRef(ref);
  const card = modelSheetCard(reference);
  // above the arena's comparison when it shows one, else as the benchmark result
  if (!placeBeforeArenaRun(card) && ui.benchmarkResult) ui.benchmarkResult.replaceChildren(card);
  setStatus("Fiche modèle " + reference, "ok");
}

// ---- Model cards ----

export function modelActionability(model) {
  if (actionableOllamaRef(model)) {
    return {
      className: "pilotable",
      label: "Pilotable dans l'app",
      detail: "LLM texte Ollama : installation, dialogue, benchmark et Comparaison locale.",
    };
  }
  if (isWatchlistRuntime(model)) {
    return {
      className: "watchlist",
      label: "Surveillance catalogue",
      detail: "Visible pour suivre la compatibilité, sans Bench ni Dialogue tant que le runtime texte n'est pas confirmé.",
    };
  }
  const kind = modelKind(model);
  if (kind !== "texte") {
    return {
      className: "compat-only",
      label: "Compatibilité matériel seulement",
      detail: modelKindLabel(kind) + " : pas de commande LLM texte Ollama pilotée ici.",
    };
  }
  if (modelOllamaRef(model) && !hasValidOllamaRefFormat(modelOllamaRef(model))) {
    return {
      className: "compat-only",
      label: "Commande non validée",
      detail: "Référence Ollama à vérifier avant d'autoriser Bench ou Dialogue.",
    };
  }
  return {
    className: "compat-only",
    label: "Compatibilité matériel seulement",
    detail: "Aucune commande Ollama texte actionnable dans le catalogue.",
  };
}

function modelStatus(model, index) {
  const ref = actionableOllamaRef(model);
  if (!ref) return isWatchlistRuntime(model) ? "Veille" : "Compatible";
  if (isPlainObject(currentBenchmark()) && sameOllamaModel(currentBenchmark().model, ref)) return "Benchmarké";
  if (isOllamaModelInstalling(ref)) return "Téléchargement";
  if (isOllamaModelInstalled(ref)) return "Installé";
  return index === 0 ? "Recommandé" : "Compatible";
}

export function benchmarkButtonLabel(ref) {
  if (isOllamaModelInstalled(ref)) return benchmarkTimeoutSeconds(ref) > 45 ? "Préparer bench long" : "Préparer le test";
  if (isOllamaModelInstalling(ref)) return "Téléchargement...";
  return "Préparer install + test";
}

export function modelActionButton(label, action, ref, className = "") {
  const button = machineNode("button", className, label);
  button.type = "button";
  button.setAttribute("data-model-action", action);
  if (ref) button.setAttribute("data-model-ref", ref);
  return button;
}

// Greys a button and says why, in its tooltip and to assistive tools.
export function greyWithReason(button, reason) {
  button.disabled = true;
  button.title = reason;
  button.setAttribute("aria-label", button.textContent + " : " + reason);
  button.setAttribute("data-wait-reason", reason);
  return button;
}

// Gives a greyed button back.
export function ungrey(button) {
  button.disabled = false;
  for (const name of ["title", "aria-label", "data-wait-reason"]) button.removeAttribute(name);
  return button;
}

export function installButton(ref, label) {
  const button = modelActionButton(label, "install", ref);
  if (isOllamaModelInstalling(ref)) {
    button.textContent = "Télécharge...";
    greyWithReason(button, ref + " se télécharge : la progression est dans la console.");
  } else if (hasActiveInstall()) {
    button.textContent = "Attends";
    greyWithReason(button, "Un téléchargement est en cours (" + activeInstallRef() + ") : attends sa fin ou annule-le.");
  }
  return button;
}

function renderModelActions(model, index) {
  const ref = actionableOllamaRef(model);
  const box = machineNode("div", "model-actions");
  const primary = machineNode("div", "row-actions");
  box.appendChild(primary);
  if (!ref) {
    const idle = modelActionButton(isWatchlistRuntime(model) ? "À surveiller" : "Non piloté ici", "none", "");
    idle.disabled = true;
    primary.append(idle, modelActionButton("Fiche", "info", modelOllamaRef(model) || modelTitle(model)));
    return box;
  }
  const installed = isOllamaModelInstalled(ref);
  if (currentScan() && !hasUsableOllamaRuntime()) {
    primary.appendChild(modelActionButton("Installer Ollama", "install-runtime", ""));
  } else if (installed) {
    primary.append(modelActionButton(benchmarkButtonLabel(ref), "prepare-benchmark", ref), modelActionButton("Dialogue", "chat", ref));
  } else {
    primary.append(
      installButton(ref, index === 0 ? "Installer recommandé" : "Installer"),
      modelActionButton(benchmarkButtonLabel(ref), "prepare-benchmark", ref),
    );
  }
  const more = machineNode("details", "model-more-actions");
  more.appendChild(machineNode("summary", "", "Autres actions"));
  const secondary = machineNode("div", "row-actions");
  const copy = modelActionButton("Copier", "copy", ref);
  copy.setAttribute("data-copy-command", ollamaRuntimeCommandLabel(ref) + " run " + ref);
  secondary.append(modelActionButton("Fiche", "info", ref), copy);
  if (installed) secondary.appendChild(modelActionButton("Supprimer", "delete", ref));
  more.appendChild(secondary);
  box.appendChild(more);
  return box;
}

function catalogueStatusLabel(status) {
  const text = String(status ?? "");
  return CATALOGUE_STATUS_LABELS[text] || text.replaceAll("_", " ");
}

function statusClassName(status) {
  return "status-" + status.toLowerCase().replaceAll("é", "e").replaceAll("è", "e");
}

function renderModelCard(model, index) {
  const ref = actionableOllamaRef(model);
  const status = modelStatus(model, index);
  const actionability = modelActionability(model);
  const info = modelInfo(ref || modelOllamaRef(model));
  const card = machineNode("div", "list-item model-card " + statusClassName(status));
  const head = machineNode("div", "model-card-head");
  head.append(machineNode("strong", "", modelTitle(model)), machineNode("span", "mini-pill", modelKindLabel(modelKind(model)) + " · " + status));
  card.appendChild(head);
  const block = machineNode("div", "model-actionability " + actionability.className);
  block.append(machineNode("strong", "", actionability.label), machineNode("span", "", actionability.detail));
  card.appendChild(block);
  const line = modelLineText(model);
  if (line) card.appendChild(machineNode("p", "model-line", line));
  const reason = isPlainObject(model) ? nonEmptyText(model.reason) : "";
  if (reason) card.appendChild(machineNode("p", "model-reason", reason));
  if (ref) card.appendChild(machineNode("code", "model-command", ollamaRuntimeCommandLabel(ref) + " pull " + ref));
  let fact;
  if (ref && isPlainObject(currentBenchmark()) && sameOllamaModel(currentBenchmark().model, ref)) {
    const rate = finiteNumber(currentBenchmark().estimated_tokens_per_second);
    const elapsed = finiteNumber(currentBenchmark().elapsed_ms);
    fact = "Dernier test : " + (rate === null ? "--" : frenchRate(rate)) + " tok/s, " + (elapsed === null ? "--" : frenchRate(elapsed)) + " ms";
  } else if (ref) {
    fact = "Taille estimée : " + estimatedModelSizeLabel(ref);
  } else if (isWatchlistRuntime(model) && modelOllamaRef(model)) {
    fact =
      "Veille catalogue : " + catalogueStatusLabel(model.runtime_status) +
      ". Pas de Bench/Dialogue tant que le runtime n'est pas confirmé.";
  } else {
    fact = "Compatible matériel, installation non pilotée par Ollama ici";
  }
  card.appendChild(machineNode("p", "model-fact", fact));
  if (index === 0 && ref && !isOllamaModelInstalled(ref)) {
    const why = machineNode("div", "model-why");
    why.append(machineNode("strong", "", "Pourquoi commencer ici"), machineNode("span", "", info.next));
    card.appendChild(why);
  }
  card.appendChild(renderModelActions(model, index));
  const details = machineNode("details", "model-sheet-fold");
  details.append(
    machineNode("summary", "", "Force, usage et limites"),
    machineNode("p", "", "Force : " + info.strength),
    machineNode("p", "", "Usage : " + info.fit),
    machineNode("p", "", "Limite : " + info.limit),
  );
  card.appendChild(details);
  return card;
}

const RECOMMENDED_MARKS = /recommand|recommended|best|starter/i;

export function groupedModelCards(models) {
  const groups = [
    { title: "Installés sur cette machine", entries: [] },
    { title: "Recommandés à tester", entries: [] },
    { title: "Compatibles ensuite", entries: [] },
  ];
  models.forEach((model, index) => {
    const ref = actionableOllamaRef(model);
    const marked = isPlainObject(model) && [model.status, model.label, model.tier].some((value) => RECOMMENDED_MARKS.test(String(value ?? "")));
    if (ref && isOllamaModelInstalled(ref)) groups[0].entries.push({ model, index });
    else if (ref && (index < 3 || marked)) groups[1].entries.push({ model, index });
    else groups[2].entries.push({ model, index });
  });
  groups[2].entries = groups[2].entries.slice(0, COMPATIBLE_LATER_CAP);
  return groups.filter((group) => group.entries.length);
}

const UNLOADED_MODELS_TEXT =
  "Verdict Korvanta indisponible : liste des modèles compatibles non chargée. Relance l'analyse quand Korvanta répond.";
const AWAITED_MODELS_TEXT =
  "Liste des modèles compatibles non chargée : elle vient avec le verdict Korvanta de ce scan (« Analyser ce PC »).";

// The "Modèles compatibles" list: ranked cards in their groups; a scan
// without its verdict yet says the list comes with it.
export function renderModelCards() {
  const models = sortRecommendedModels(verdictModelLists().models);
  const unavailable = verdictUnavailable(currentVerdict()) !== "";
  const awaited = isPlainObject(currentScan()) && !isPlainObject(currentVerdict());
  setText(ui.modelCount, unavailable || awaited ? UNLOADED_COUNT : pluralCount(models.length, "modèle"));
  const sections = groupedModelCards(models).map((group) => {
    const section = machineNode("section", "model-group");
    section.appendChild(machineNode("h3", "", group.title));
    for (const { model, index } of group.entries) section.appendChild(renderModelCard(model, index));
    return section;
  });
  fillList(ui.modelList, sections, unavailable ? UNLOADED_MODELS_TEXT : awaited ? AWAITED_MODELS_TEXT : "Aucun modèle renvoyé par l'API pour cette machine.");
}

export function renderModelOfMomentCard(target) {
  const moment = modelOfMomentState();
  const card = machineNode("div", "moment-card");
  card.appendChild(machineNode("span", "label", "Modèle du moment"));
  if (!moment || !moment.reference) {
    card.append(
      machineNode("strong", "", "Scan requis"),
      machineNode("p", "", "Korvanta affichera le modèle à essayer selon le catalogue vivant et la machine."),
    );
  } else {
    const stateText = moment.installed && moment.benchmarked ? "installé et mesuré" : moment.installed ? "installé" : "à installer";
    card.append(
      machineNode("strong", "", moment.title),
      machineNode("p", "", moment.reason + " " + (moment.profile.label || "") + " · " + stateText),
      machineNode("code", "", moment.reference),
    );
    const button = moment.installed && moment.benchmarked
      ? modelActionButton("Dialoguer", "chat-preset", moment.reference)
      : moment.installed
        ? modelActionButton(benchmarkButtonLabel(moment.reference), "prepare-benchmark", moment.reference)
        : installButton(moment.reference, "Installer");
    card.appendChild(button);
  }
  if (target) target.appendChild(card);
  return card;
}

// ---- Commands list ----

function commandListEntries() {
  const entries = [
    {
      label: "Premier test conseillé",
      ref: STARTER_MODEL,
      reason: "Modèle ultra léger pour vérifier que le téléchargement, le lancement et le benchmark fonctionnent.",
    },
  ];
  const models = verdictModelLists().models.filter((model) => actionableOllamaRef(model));
  for (const model of models) {
    if (entries.length > COMMAND_LIST_MODELS) break;
    const ref = actionableOllamaRef(model);
    if (isStarterModelRef(ref)) continue;
    const name = (isPlainObject(model) && (nonEmptyText(model.name) || nonEmptyText(model.model_name))) || "Modèle";
    entries.push({ label: (name + " " + String(model.params ?? "")).trim(), ref, reason: modelLineText(model) });
  }
  return entries;
}

export function renderCommands() {
  const list = ui.commandList;
  const entries = commandListEntries();
  setText(ui.commandCount, entries.length + " commande" + (entries.length > 1 ? "s" : ""));
  if (!list) return;
  // before a scan the page does not know whether Ollama is there
  const scanned = isPlainObject(currentScan());
  const runtime = scanned && hasUsableOllamaRuntime();
  const rows = entries.map((entry, index) => {
    const ref = ollamaActionRef(entry.ref);
    const command = ollamaRuntimeCommandLabel(ref) + " run " + ref;
    const installed = isOllamaModelInstalled(ref);
    const status = installed
      ? "Installé"
      : isOllamaModelInstalling(ref)
        ? "Téléchargement..."
        : index === 0
          ? "Test léger"
          : estimatedModelSizeLabel(ref);
    const row = machineCard(entry.label, status, [entry.reason], "list-item command-row");
    row.appendChild(machineNode("code", "", command));
    const actions = machineNode("div", "row-actions");
    if (!scanned) actions.appendChild(modelActionButton("Scanner ce PC", "rescan", ""));
    else if (!runtime) actions.appendChild(modelActionButton("Installer Ollama", "install-runtime", ""));
    else if (installed) actions.appendChild(modelActionButton("Lancer", "run-benchmark", ref));
    else actions.appendChild(installButton(ref, index === 0 ? "Installer le test" : "Télécharger"));
    const copy = modelActionButton("Copier", "copy", ref);
    copy.setAttribute("data-copy-command", command);
    const bench = modelActionButton(benchmarkButtonLabel(ref), "prepare-benchmark", ref);
    if (!scanned) greyWithReason(bench, "Scan requis : scanne ce PC, il dit si Ollama est installé.");
    else if (!runtime) greyWithReason(bench, "Ollama requis : installe-le, puis relance le scan.");
    actions.append(copy, bench);
    row.appendChild(actions);
    return row;
  });
  fillList(list, rows, "Aucune commande Ollama directe pour les modèles renvoyés.");
}

// The redraw the machine panels call after a verdict.
export function renderCommandList() {
  renderCommands();
  renderModelCards();
  redrawMachineDependents(["renderFirstTest", "renderPreparePanel"]);
}

// ---- Installed models ----

export function installedModelActions(model) {
  const ref = ollamaActionRef(installedModelTitle(model));
  const actions = machineNode("div", "row-actions");
  actions.append(
    modelActionButton(benchmarkButtonLabel(ref), "prepare-benchmark", ref),
    modelActionButton("Dialogue", "chat", ref),
    modelActionButton("Supprimer", "delete", ref),
  );
  return actions;
}

provide({ renderModelCards, renderCommands, renderCommandList });
