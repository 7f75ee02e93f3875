// The verdict read and the machine panels' plain rules: scores, texts,
// upgrade effects, guide links, the simulator targets and the card builders.
// Nothing here reads the page state.
import { machineNode } from "../../lib/dom.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { firstArrayOf } from "../../lib/verdict.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";
import { verdictScoreOf } from "../../shared/machine-score.js";

export const UPGRADE_SIM_TARGET_KEY = "korvanta.localHelmora.upgradeSimTarget.v1";

export const UPGRADE_SIM_TARGETS = Object.freeze([
  Object.freeze({ key: "auto", label: "Auto", reason: "Upgrade prioritaire proposé par Korvanta.", effects: {} }),
  Object.freeze({
    key: "vram12",
    label: "12 Go VRAM",
    reason: "Palier entrée sérieuse : 7B/8B confortables, quelques 14B quantifiés.",
    effects: Object.freeze({ vram_gb: 12 }),
    twin: Object.freeze({ gpu_target: "rtx3060_12gb" }),
  }),
  Object.freeze({
    key: "vram16",
    label: "16 Go VRAM",
    reason: "Palier confortable : 14B plus sereins, image IA et contexte plus large.",
    effects: Object.freeze({ vram_gb: 16 }),
    twin: Object.freeze({ gpu_target: "rtx4060ti_16gb" }),
  }),
  Object.freeze({
    key: "vram24",
    label: "24 Go VRAM",
    reason: "Gros palier local : 32B quantifiés, gros contextes et plus de marge.",
    effects: Object.freeze({ vram_gb: 24 }),
    twin: Object.freeze({ gpu_target: "rtx3090_24gb" }),
  }),
  Object.freeze({
    key: "ram64",
    label: "64 Go RAM",
    reason: "Palier RAG, multitâche, offload CPU et gros contextes.",
    effects: Object.freeze({ ram_gb: 64 }),
    twin: Object.freeze({ ram_target_gb: 64 }),
  }),
]);

export const EMPTY_ANALYSIS_ERROR = "Le système n'a pas répondu dans le délai prévu.";
export const ANALYSIS_ERROR_LIMIT = 220;

// ---- Reading the verdict ----

// The machine's one score (the shared rule every place reads).
export function verdictScore(verdict) {
  return verdictScoreOf(verdict);
}

export function verdictText(verdict, scan) {
  const scoreObject = isPlainObject(verdict.score) ? verdict.score : {};
  const candidates = [verdict.summary, verdict.verdict, verdict.recommendation, scoreObject.summary, scoreObject.label];
  for (const candidate of candidates) if (nonEmptyText(candidate)) return candidate;
  return fallbackVerdict(scan);
}

export function verdictBlockedModels(verdict) {
  return firstArrayOf(verdict, ["blocked_next", "blocked"]);
}

export function verdictNewModels(verdict) {
  return firstArrayOf(verdict, ["new", "new_models"]);
}

export function verdictUpgrades(verdict) {
  return firstArrayOf(verdict, ["upgrades", "recommended_upgrades", "shopping_list"]);
}

// ---- Scores and verdict texts ----

export function scoreTone(score) {
  if (score === null || score === undefined) return "neutral";
  if (score >= 80) return "ok";
  if (score >= 55) return "warn";
  return "bad";
}

export function fallbackVerdict(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  const vram = finiteNumber(machine.vram_gb) ?? 0;
  const ram = finiteNumber(machine.ram_gb) ?? 0;
  const unified = machine.unified_memory === true;
  if (unified && ram >= 96) {
    return "Machine mémoire unifiée très intéressante pour IA locale : gros contextes et modèles quantifiés possibles, à valider selon backend AMD/ROCm/Vulkan.";
  }
  if (unified && ram >= 64) {
    return "Bonne machine à mémoire unifiée : modèles 7B-14B confortables et certains gros modèles quantifiés à benchmarker selon runtime.";
  }
  if (vram >= 24) {
    return "Machine très solide pour LLM locaux : Qwen, Hermes, Mixtral quantifié et gros contextes deviennent réalistes.";
  }
  if (vram >= 16) {
    return "Bonne machine IA locale : vise les modèles 7B à 14B confortablement, certains 32B quantifiés selon contexte.";
  }
  if (vram >= 12) {
    return "Bon ticket d'entrée IA locale : RTX 3060 12 Go ou équivalent, parfait pour débuter avec Ollama.";
  }
  if (ram >= 32) {
    return "Possible en CPU/RAM, mais l'upgrade prioritaire reste une carte graphique avec 12 à 16 Go de VRAM.";
  }
  return "Machine limitée pour LLM locaux : commence par RAM 32 Go minimum puis GPU 12 Go VRAM.";
}

export function machineFreeStorage(scan) {
  return finiteNumber(scan.storage_free_gb) ?? finiteNumber(scan.free_storage_gb);
}

// The analysis error as shown: user folders hidden, white space collapsed,
// cut to its limit.
export function cleanAnalysisError(message) {
  const text = String(message ?? "")
    .replace(/[A-Za-z]:\\Users\\[^\s"'<>|:;,\\]+(?:\\[^\s"'<>|:;,\\]*)*/gi, "dossier utilisateur")
    .replace(/\/home\/[^\s"'<>|:;,/]+(?:\/[^\s"'<>|:;,/]*)*/g, "dossier utilisateur")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, ANALYSIS_ERROR_LIMIT);
  return text || EMPTY_ANALYSIS_ERROR;
}

export function modelCardTitle(model) {
  if (!isPlainObject(model)) return String(model ?? "modèle");
  return nonEmptyText(model.name) || nonEmptyText(model.model_name) || nonEmptyText(model.model) || "modèle";
}

export function modelNeedGb(model) {
  if (!isPlainObject(model)) return null;
  return finiteNumber(model.vram_q4) ?? finiteNumber(model.vram) ?? finiteNumber(model.vram_gb);
}

export function blockedModelCardText(model, avoid) {
  if (isPlainObject(model) && model.memory_estimate_status === "unverified") {
    return {
      label: "Non qualifié",
      reason: "Mémoire locale non qualifiée : aucune compatibilité ni décision d'achat ne peut être déduite.",
    };
  }
  return avoid
    ? { label: "À éviter", reason: "Trop lourd pour cette machine sans gros upgrade." }
    : { label: "Palier proche", reason: "Possible après upgrade ou avec fortes concessions." };
}

export function installableReference(model) {
  return isPlainObject(model) ? nonEmptyText(model.ollama) : "";
}

export function upgradeText(item) {
  if (typeof item === "string") return item;
  if (isPlainObject(item)) {
    for (const name of ["title", "name", "label", "reason"]) if (nonEmptyText(item[name])) return item[name];
  }
  return JSON.stringify(item);
}

export function upgradeEffects(item) {
  const effects = isPlainObject(item) && isPlainObject(item.effects) ? item.effects : {};
  const result = {};
  for (const name of ["vram_gb", "ram_gb", "storage_free_gb"]) {
    const value = finiteNumber(effects[name]);
    if (value !== null && value > 0) result[name] = value;
  }
  return result;
}

// A guide address made absolute: a path of the maker's site or an https
// address; anything else gives no link.
export function safeGuideUrl(url) {
  const text = nonEmptyText(url).trim();
  if (/^\/(?!\/)\S*$/.test(text)) return KORVANTA_ORIGIN + text;
  return /^https:\/\/[^\s/?#]+(?:[/?#]\S*)?$/i.test(text) ? text : "";
}

export function upgradeSimTarget(key) {
  return UPGRADE_SIM_TARGETS.find((target) => target.key === key) || UPGRADE_SIM_TARGETS[0];
}

export function readUpgradeSimTarget() {
  try {
    return upgradeSimTarget(window.localStorage.getItem(UPGRADE_SIM_TARGET_KEY)).key;
  } catch {
    return "auto";
  }
}

export const UPGRADE_NAME_RULES = Object.freeze([
  [["3060", "12 go", "12gb"], "vram", 12],
  [["4060", "4070", "16 go", "16gb"], "vram", 16],
  [["3090", "4090", "24 go", "24gb"], "vram", 24],
  [["32 go", "32gb"], "ram", 32],
  [["64 go", "64gb"], "ram", 64],
  [["ssd", "nvme"], "storage", 500],
]);

export function fillList(list, cards, emptyText) {
  if (!list) return;
  if (cards.length) {
    list.classList.remove("empty");
    list.replaceChildren(...cards);
  } else {
    list.classList.add("empty");
    list.replaceChildren(machineNode("p", "list-empty", emptyText));
  }
}

// A card: title, optional badge, then lines of text.
export function machineCard(title, badge, lines = [], className = "list-item") {
  const card = machineNode("div", className);
  const head = machineNode("div", "model-card-head");
  head.appendChild(machineNode("strong", "", title));
  if (badge) head.appendChild(machineNode("span", "mini-pill", badge));
  card.appendChild(head);
  for (const line of lines) if (line) card.appendChild(machineNode("p", "", line));
  return card;
}

export function guideButton(url, label = "Guide Korvanta") {
  const button = machineNode("button", "buying-link", label);
  button.type = "button";
  button.setAttribute("data-open-url", url);
  return button;
}

// The buying guides: the verdict's guides and the upgrades' guide links,
// each address once.
export function buyingGuideLinks(verdict, upgrades) {
  const links = [];
  const seen = new Set();
  const add = (title, url) => {
    const absolute = safeGuideUrl(url);
    if (!absolute || seen.has(absolute)) return;
    seen.add(absolute);
    links.push({ title: nonEmptyText(title) || "Guide Korvanta", url: absolute });
  };
  for (const guide of Array.isArray(verdict.buying_guides) ? verdict.buying_guides : []) {
    if (isPlainObject(guide)) add(guide.title || guide.label, guide.url);
  }
  for (const item of upgrades) if (isPlainObject(item)) add(item.label || item.name, item.guide_url);
  return links;
}


// The encouragement for SCAN: a title, a text, the likely blocker and the
// action; GPU_UNKNOWN(scan, probe) tells a scan without a reliable GPU proof.
export function encouragementFor(scan, gpuUnknown) {
  const entry = (title, text, blocker, action) => ({ title, text, blocker, action });
  if (!isPlainObject(scan)) {
    return entry(
      "Diagnostic à lancer",
      "Scanne la machine pour obtenir un verdict utile, pas une note abstraite.",
      "Aucun blocage identifié avant scan.",
      "Scanner ce PC",
    );
  }
  const vram = finiteNumber(scan.vram_gb) ?? 0;
  const ram = finiteNumber(scan.ram_gb) ?? 0;
  const probe = isPlainObject(scan.raw_scan) && isPlainObject(scan.raw_scan.gpu_probe) ? scan.raw_scan.gpu_probe : {};
  if (gpuUnknown(scan, probe)) {
    return entry(
      "GPU à confirmer",
      "Le scan matériel n'a pas obtenu de preuve GPU fiable. Cela ne signifie pas que cette machine est CPU-only.",
      "Pilote, permissions ou outil système peuvent masquer le GPU et la VRAM.",
      "Vérifier le pilote puis rescanner",
    );
  }
  const gpuName = String(scan.gpu_name || "").toLowerCase();
  if (gpuName.includes("1080 ti") || gpuName.includes("1080ti")) {
    return entry(
      "Ancien GPU encore intéressant",
      "11 Go VRAM restent utiles pour tester de vrais modèles locaux. Commence léger, mesure, puis compare un modèle plus ambitieux.",
      "Les gros modèles seront surtout limités par VRAM, quantization et vitesse réelle.",
      "Tester le modèle léger",
    );
  }
  if (vram >= 24) {
    const free = machineFreeStorage(scan);
    return entry(
      "Grosse marge VRAM",
      "La machine peut viser des modèles qualité, Hermes/Qwen plus ambitieux et des comparaisons locales.",
      free !== null && free < 80
        ? "Surveille surtout le stockage disponible pour les gros modèles."
        : "Le prochain vrai filtre sera le benchmark local.",
      "Installer puis comparer",
    );
  }
  if (vram >= 16) {
    return entry(
      "Très bon PC IA locale",
      "Bon niveau pour des 7B/8B confortables et plusieurs 14B quantifiés selon runtime.",
      "Les 32B peuvent devenir limites : mesure avant d'acheter.",
      "Benchmark recommandé",
    );
  }
  if (vram >= 10) {
    return entry(
      "Bon ticket d'entrée",
      "La machine a assez de VRAM pour débuter sérieusement sans achat immédiat.",
      "La VRAM reste le palier principal pour monter en taille de modèle.",
      "Installer le test",
    );
  }
  if (vram > 0) {
    return entry(
      "GPU limité mais exploitable",
      "Tu peux déjà valider Ollama et des modèles légers. Évite les gros modèles tant qu'un benchmark n'a pas prouvé le contraire.",
      "Blocage probable : VRAM. L'upgrade GPU ne doit venir qu'après test.",
      "Commencer léger",
    );
  }
  if (ram >= 32) {
    return entry(
      "CPU/RAM à tester",
      "Pas de GPU IA évident, mais assez de RAM pour tenter des modèles légers et apprendre la chaîne locale.",
      "Blocage probable : vitesse et absence de VRAM dédiée.",
      "Test rapide",
    );
  }
  return entry(
    "Départ possible en léger",
    "On commence par vérifier la chaîne locale. Si ça rame, Korvanta dira quel composant bloque vraiment.",
    "Blocage probable : RAM et/ou VRAM.",
    "Scanner puis tester",
  );
}
