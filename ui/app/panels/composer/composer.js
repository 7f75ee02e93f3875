// LineCrafter: local prompt rewrite with a heuristic grid, and the saved
// prompt library ("Mes prompts") kept in local storage. No core command.

import { currentScan } from "../../lib/facts.js";
import { setStatus } from "../status/status.js";
import { modelInfo } from "../models/cards.js";
import { renderBenchmarkPreflight } from "../models/benchmark.js";
import { panelContext } from "../../lib/context.js";
import { lookup } from "../../lib/registry.js";
import { IDS } from "./ids.js";
import { copyText } from "../../lib/clipboard.js";
import { keepFields, placeChanged } from "../../lib/place.js";

const PROMPT_LIBRARY_KEY = "korvanta.localHelmora.promptLibrary.v1";
const MAX_PROMPT_LIBRARY = 40;
const LINECRAFTER_METHOD = "heuristique_locale_v1";
const LINECRAFTER_METHOD_LABEL = "Grille locale indicative";
const LINECRAFTER_DEFAULT_TASK = "Explique ce que cette machine peut faire tourner en IA locale.";
const LINECRAFTER_DEFAULT_FIT = "Questions simples, essais Ollama et comparaison locale.";
const LINECRAFTER_EMPTY_TEXT =
  "LineCrafter transforme un prompt flou en instruction claire pour Qwen, Hermes, Llama ou Mistral.";
const PROMPT_LIBRARY_EMPTY_TEXT =
  "Sauvegarde un prompt optimisé depuis LineCrafter pour le réutiliser dans Benchmark, Dialogue ou Comparaison.";
const PROMPT_LIBRARY_DEFAULT_TITLE = "Prompt optimisé";

// The panel's own elements, set at install.
let own = {};

// The forms of the benchmark and the chat, which the composer fills from and
// sends to, each asked of the panel that holds it (NAME "model" or "prompt").
const formText = (chat, name) => (chat ? lookup("chatFormText") : lookup("benchmarkFormText"))?.(name);
const setFormText = (chat, name, text) => (chat ? lookup("setChatFormText") : lookup("setBenchmarkFormText"))?.(name, text);
const revealForm = (chat, focus) => (chat ? lookup("revealChatForm") : lookup("revealBenchmarkForm"))?.(focus);

// Whole-word, case-insensitive tests: a match may not touch a letter (accented
// ones included), a digit or an underscore on either side. A trailing "(s)"
// makes the final s optional.
function lineCrafterWordTest(words) {
  const alternatives = words.map((word) => {
    const plural = word.endsWith("(s)");
    const base = plural ? word.slice(0, -3) : word;
    return base.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + (plural ? "s?" : "");
  });
  return new RegExp("(?<![\\p{L}\\p{N}_])(?:" + alternatives.join("|") + ")(?![\\p{L}\\p{N}_])", "iu");
}

const LINECRAFTER_TESTS = Object.freeze({
  action: lineCrafterWordTest(["réponds", "explique", "résume", "compare", "écris", "transforme", "analyse"]),
  shaping: lineCrafterWordTest(["en", "avec", "sans", "sous", "format", "liste", "tableau", "points", "phrase(s)"]),
  framing: lineCrafterWordTest(["contexte", "objectif", "contrainte(s)", "critère(s)", "exemple", "sortie"]),
  vagueness: lineCrafterWordTest(["truc", "ça", "fais mieux", "améliore", "aide moi"]),
  context: lineCrafterWordTest(["contexte", "objectif", "but", "situation"]),
  outputFormat: lineCrafterWordTest(["format", "liste", "tableau", "json", "markdown", "points", "phrase(s)"]),
  constraints: lineCrafterWordTest(["contrainte(s)", "évite", "sans", "maximum", "minimum", "court", "détaillé"]),
});

function lineCrafterText(value) {
  return String(value ?? "").trim();
}

export function lineCrafterModelContext() {
  const chat = lineCrafterText(formText(true, "model"));
  const bench = lineCrafterText(formText(false, "model"));
  const model = chat || bench || "modèle local";
  let info = null;
  try {
    info = modelInfo(model);
  } catch {
    info = null;
  }
  if (!info || typeof info !== "object") info = { fit: LINECRAFTER_DEFAULT_FIT };
  return { model, info };
}

// Composed form, so that an accented letter typed as two code points still
// counts as one letter.
function lineCrafterGridText(text) {
  const value = lineCrafterText(text).normalize("NFC");
  return { value, length: [...value].length };
}

export function scorePromptText(text) {
  const { value, length } = lineCrafterGridText(text);
  let score = 20;
  if (length >= 40) score += 12;
  if (length >= 120) score += 10;
  if (value.includes("?")) score += 6;
  if (LINECRAFTER_TESTS.action.test(value)) score += 10;
  if (LINECRAFTER_TESTS.shaping.test(value)) score += 10;
  if (LINECRAFTER_TESTS.framing.test(value)) score += 14;
  if (value.split(/\s+/).length > 90) score -= 8;
  if (LINECRAFTER_TESTS.vagueness.test(value)) score -= 8;
  return Math.max(0, Math.min(100, score));
}

export function lineCrafterAnalyze(text) {
  const { value, length } = lineCrafterGridText(text);
  const issues = [];
  const strengths = [];
  const check = (holds, issue, strength) => {
    if (holds) {
      if (strength) strengths.push(strength);
    } else {
      issues.push(issue);
    }
  };
  check(length >= 40, "Prompt trop court : le modèle doit deviner le contexte.", "Longueur suffisante pour donner une intention.");
  check(LINECRAFTER_TESTS.context.test(value), "Contexte peu explicite.", "Contexte détecté.");
  check(LINECRAFTER_TESTS.outputFormat.test(value), "Format de sortie non précisé.", "Format de sortie demandé.");
  check(LINECRAFTER_TESTS.constraints.test(value), "Contraintes faibles ou absentes.", "Contraintes présentes.");
  check(value.includes("?") || LINECRAFTER_TESTS.action.test(value), "Action demandée peu claire.", null);
  return {
    score: scorePromptText(value),
    method: LINECRAFTER_METHOD,
    method_label: LINECRAFTER_METHOD_LABEL,
    issues,
    strengths,
  };
}

function lineCrafterRewrite(task, model, info) {
  return [
    "Contexte : tu réponds dans Korvanta Vovaz Helmora, une app qui teste des modèles IA locaux avec Ollama.",
    `Modèle ciblé : ${model}.`,
    `Profil du modèle : ${info?.fit ?? LINECRAFTER_DEFAULT_FIT}`,
    "",
    "Objectif : répondre clairement à la demande utilisateur ci-dessous, sans inventer de données non fournies.",
    "",
    "Demande utilisateur :",
    task,
    "",
    "Contraintes de réponse :",
    "- réponds en français naturel ;",
    "- commence par la conclusion utile ;",
    "- donne des étapes concrètes si une action est nécessaire ;",
    "- signale les limites ou incertitudes ;",
    "- reste concis : 5 à 8 lignes maximum.",
    "",
    "Format attendu :",
    "1. Verdict court",
    "2. Pourquoi",
    "3. Prochaine action",
  ].join("\n");
}

export function lineCrafterOptimize(text) {
  const raw = lineCrafterText(text);
  const { model, info } = lineCrafterModelContext();
  const optimized = lineCrafterRewrite(raw || LINECRAFTER_DEFAULT_TASK, model, info);
  return {
    raw,
    optimized,
    before: lineCrafterAnalyze(raw),
    after: lineCrafterAnalyze(optimized),
    model,
    created_at_ms: Date.now(),
  };
}

function lineCrafterNode(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== null && text !== undefined) node.textContent = String(text);
  return node;
}

function setLineCrafterResultButtons(enabled) {
  for (const key of ["lineCrafterUseBenchmarkBtn", "lineCrafterUseChatBtn", "lineCrafterSaveMemoryBtn"]) {
    if (own[key]) own[key].disabled = !enabled;
  }
}

function renderLineCrafter(result) {
  const box = own.lineCrafterResult;
  if (!result) {
    if (own.lineCrafterState) own.lineCrafterState.textContent = "prêt";
    if (box) {
      box.className = "linecrafter-result empty";
      box.textContent = LINECRAFTER_EMPTY_TEXT;
    }
    setLineCrafterResultButtons(false);
    return;
  }
  const beforeScore = (result.before && result.before.score) || 0;
  const afterScore = (result.after && result.after.score) || 0;
  if (own.lineCrafterState) own.lineCrafterState.textContent = "Grille " + afterScore + "/100";
  if (box) {
    box.className = "linecrafter-result";
    box.textContent = "";

    const scores = lineCrafterNode("div", "linecrafter-score");
    for (const [caption, value] of [
      ["Avant · grille", beforeScore + "/100"],
      ["Après · grille", afterScore + "/100"],
      ["Modèle", result.model || ""],
    ]) {
      const cell = lineCrafterNode("div");
      cell.append(lineCrafterNode("span", "", caption), lineCrafterNode("strong", "", value));
      scores.appendChild(cell);
    }

    const method = lineCrafterNode("p", "linecrafter-method");
    method.append(
      lineCrafterNode("strong", "", "Score heuristique local."),
      lineCrafterNode(
        "span",
        "",
        " Il vérifie le contexte, l'action, le format et les contraintes du prompt. Ce n'est ni un benchmark du modèle ni une note scientifique.",
      ),
    );

    const analysis = lineCrafterNode("div", "linecrafter-analysis");
    analysis.appendChild(lineCrafterNode("strong", "", "Corrections"));
    const issues = (result.before && result.before.issues) || [];
    if (issues.length) {
      const list = lineCrafterNode("ul");
      for (const issue of issues) list.appendChild(lineCrafterNode("li", "", issue));
      analysis.appendChild(list);
    } else {
      analysis.appendChild(lineCrafterNode("span", "", "Prompt déjà exploitable."));
    }

    const label = lineCrafterNode("label", "", "Prompt optimisé");
    label.setAttribute("for", "lineCrafterOptimizedOutput");
    const output = lineCrafterNode("textarea");
    output.id = "lineCrafterOptimizedOutput";
    output.setAttribute("readonly", "");
    output.setAttribute("spellcheck", "false");
    output.setAttribute("rows", "12");
    output.value = result.optimized || "";

    box.append(scores, method, analysis, label, output);
  }
  setLineCrafterResultButtons(true);
}

// The output area exists only while a result is shown, inside the result box.
function lineCrafterOutputArea() {
  const box = own.lineCrafterResult;
  return box ? box.querySelector("#lineCrafterOptimizedOutput") : null;
}

export function currentLineCrafterResult() {
  const output = lineCrafterOutputArea();
  if (!output) return null;
  const optimized = lineCrafterText(output.value);
  if (!optimized) return null;
  const raw = lineCrafterText(own.lineCrafterInput && own.lineCrafterInput.value);
  return {
    raw,
    optimized,
    before: lineCrafterAnalyze(raw),
    after: lineCrafterAnalyze(optimized),
    model: lineCrafterModelContext().model,
    created_at_ms: Date.now(),
  };
}

function lineCrafterIsoDate(ms) {
  const date = new Date(Number(ms));
  return Number.isFinite(date.getTime()) ? date.toISOString() : new Date().toISOString();
}

export function lineCrafterMarkdown(result = currentLineCrafterResult()) {
  if (!result) return "";
  const fence = "```";
  return [
    "# LineCrafter Vovaz",
    "",
    "- Date : " + lineCrafterIsoDate(result.created_at_ms),
    "- Modèle cible : " + (result.model || ""),
    "- Méthode: grille heuristique locale v1 (contexte, action, format, contraintes)",
    "- Score heuristique avant : " + ((result.before && result.before.score) || 0) + "/100",
    "- Score heuristique après : " + ((result.after && result.after.score) || 0) + "/100",
    "",
    "## Prompt original",
    "",
    fence + "text",
    result.raw || "",
    fence,
    "",
    "## Prompt optimisé",
    "",
    fence + "text",
    result.optimized || "",
    fence,
    "",
    "## Usage conseillé",
    "",
    "- Tester ce prompt dans Benchmark Ollama.",
    "- Comparer ensuite le même prompt sur 2 ou 3 modèles dans Comparaison locale.",
    "- Sauvegarder le prompt dans Obsidian si le résultat est meilleur.",
  ].join("\n");
}

// Storage may be absent, refused (the getter itself throws) or full.
function promptLibraryStorage() {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readPromptLibrary() {
  try {
    const storage = promptLibraryStorage();
    if (!storage) return [];
    const text = storage.getItem(PROMPT_LIBRARY_KEY);
    if (!text) return [];
    const items = JSON.parse(text);
    if (!Array.isArray(items)) return [];
    return items.filter((item) => item && typeof item === "object" && !Array.isArray(item));
  } catch {
    return [];
  }
}

export function writePromptLibrary(items) {
  const list = (Array.isArray(items) ? items : []).slice(0, MAX_PROMPT_LIBRARY);
  let stored = false;
  try {
    const storage = promptLibraryStorage();
    if (storage) {
      storage.setItem(PROMPT_LIBRARY_KEY, JSON.stringify(list));
      stored = true;
    }
  } catch {
    stored = false;
  }
  renderPromptLibrary();
  return stored;
}

function promptLibraryTitle(source) {
  const firstLine = String(source).split(/[\r\n]+/)[0] || "";
  const title = firstLine.replace(/^\s*demande utilisateur\s*:\s*/i, "").trim().slice(0, 90).trim();
  return title || PROMPT_LIBRARY_DEFAULT_TITLE;
}

export function promptLibraryEntry(result = currentLineCrafterResult()) {
  if (!result) return null;
  const raw = result.raw || "";
  const optimized = result.optimized || "";
  return {
    id: "prompt-" + Date.now(),
    title: promptLibraryTitle(raw || optimized || PROMPT_LIBRARY_DEFAULT_TITLE),
    model: result.model || lineCrafterModelContext().model,
    raw,
    optimized,
    before_score: (result.before && result.before.score) || 0,
    after_score: (result.after && result.after.score) || 0,
    created_at_ms: Number(result.created_at_ms) || Date.now(),
  };
}

function lineCrafterShortDate(ms) {
  const date = new Date(Number(ms));
  return Number.isFinite(date.getTime()) ? date.toLocaleDateString("fr-FR") : "";
}

function renderPromptLibrary(items = readPromptLibrary()) {
  const list = Array.isArray(items) ? items : [];
  const count = list.length;
  if (own.promptLibraryState) own.promptLibraryState.textContent = count + " prompt" + (count > 1 ? "s" : "");
  if (own.copyPromptLibraryBtn) own.copyPromptLibraryBtn.disabled = count === 0;
  if (own.clearPromptLibraryBtn) own.clearPromptLibraryBtn.disabled = count === 0;
  const box = own.promptLibraryList;
  if (!box) return;
  if (!count) {
    box.className = "prompt-library-list empty";
    box.textContent = PROMPT_LIBRARY_EMPTY_TEXT;
    return;
  }
  box.className = "prompt-library-list";
  box.textContent = "";
  for (const item of list) {
    const id = String(item.id || "");
    const row = lineCrafterNode("div", "prompt-library-item");
    const head = lineCrafterNode("div", "prompt-library-head");
    head.append(
      lineCrafterNode("strong", "", item.title || PROMPT_LIBRARY_DEFAULT_TITLE),
      lineCrafterNode("span", "", (Number(item.after_score) || 0) + "/100"),
    );
    const meta = lineCrafterNode("small", "", (item.model || "modèle local") + " · " + lineCrafterShortDate(item.created_at_ms));
    const actions = lineCrafterNode("div", "row-actions");
    for (const [label, attribute] of [
      ["Benchmark", "data-use-prompt-benchmark"],
      ["Dialogue", "data-use-prompt-chat"],
      ["Copier", "data-copy-prompt"],
      ["Supprimer", "data-delete-prompt"],
    ]) {
      const button = lineCrafterNode("button", "", label);
      button.setAttribute("type", "button");
      button.setAttribute(attribute, id);
      actions.appendChild(button);
    }
    row.append(head, meta, actions);
    box.appendChild(row);
  }
}

export function savePromptToLibrary(result = currentLineCrafterResult()) {
  const entry = promptLibraryEntry(result);
  if (!entry) {
    setStatus("Aucun prompt optimisé à sauvegarder", "warn");
    return null;
  }
  const kept = readPromptLibrary().filter((item) => item.optimized !== entry.optimized);
  // Two saves within one millisecond would share an id; the next free
  // millisecond keeps ids unique.
  const ids = new Set(kept.map((item) => item.id));
  let stamp = Number(entry.id.slice("prompt-".length));
  while (ids.has("prompt-" + stamp)) stamp += 1;
  entry.id = "prompt-" + stamp;
  writePromptLibrary([entry, ...kept]);
  return entry;
}

export function promptLibraryMarkdown(items = readPromptLibrary()) {
  const list = Array.isArray(items) ? items : [];
  const lines = [
    "# Bibliothèque LineCrafter Korvanta",
    "",
    "- Date : " + new Date().toISOString(),
    "- Prompts : " + list.length,
    "",
  ];
  list.forEach((item, index) => {
    lines.push(
      "## " + (index + 1) + ". " + (item.title || PROMPT_LIBRARY_DEFAULT_TITLE),
      "",
      "- Modèle cible : " + (item.model || ""),
      "- Score : " + (Number(item.before_score) || 0) + "/100 -> " + (Number(item.after_score) || 0) + "/100",
      "",
      "```text",
      item.optimized || "",
      "```",
    );
  });
  return lines.join("\n");
}


export async function copyPromptLibrary() {
  const items = readPromptLibrary();
  if (!items.length) {
    setStatus("Bibliothèque prompts vide", "warn");
    return;
  }
  await copyText(promptLibraryMarkdown(items), setStatus, "Bibliothèque prompts copiée", { failed: "Copie impossible : " });
}

export function clearPromptLibrary() {
  const ask = typeof window.confirm === "function" ? window.confirm : null;
  if (!ask || !ask("Vider la bibliothèque locale de prompts optimisés ?")) return false;
  writePromptLibrary([]);
  setStatus("Bibliothèque prompts vidée", "ok");
  return true;
}

function findPromptLibraryItem(id) {
  const key = String(id ?? "");
  return readPromptLibrary().find((item) => String(item.id) === key) || null;
}

export function usePromptLibraryItem(id, target) {
  const item = findPromptLibraryItem(id);
  if (!item) {
    setStatus("Prompt introuvable", "warn");
    return false;
  }
  const chat = target === "chat";
  setFormText(chat, "prompt", item.optimized || "");
  if (item.model) setFormText(chat, "model", item.model);
  if (!chat) renderBenchmarkPreflight();
  revealForm(chat, false);
  setStatus(chat ? "Prompt envoyé vers Dialogue" : "Prompt envoyé vers Benchmark", "ok");
  return true;
}

async function copyPromptLibraryItem(id) {
  const item = findPromptLibraryItem(id);
  if (!item) {
    setStatus("Prompt introuvable", "warn");
    return;
  }
  await copyText(item.optimized || "", setStatus, "Prompt optimisé copié", { failed: "Copie impossible : " });
}

function deletePromptLibraryItem(id) {
  const key = String(id ?? "");
  writePromptLibrary(readPromptLibrary().filter((item) => String(item.id) !== key));
  setStatus("Prompt supprimé", "ok");
}

function fillLineCrafterFrom(source) {
  const chat = source === "chat";
  if (own.lineCrafterInput) own.lineCrafterInput.value = lineCrafterText(formText(chat, "prompt"));
  setStatus("LineCrafter rempli depuis " + (chat ? "Dialogue" : "Benchmark"), "ok");
}

function optimizeLineCrafter() {
  const text = lineCrafterText(own.lineCrafterInput && own.lineCrafterInput.value);
  if (!text) {
    setStatus("Prompt requis pour LineCrafter", "warn");
    return null;
  }
  const result = lineCrafterOptimize(text);
  renderLineCrafter(result);
  lookup("renderFieldTest")?.();
  setStatus("Prompt optimisé " + result.before.score + "/100 -> " + result.after.score + "/100", "ok");
  return result;
}

function useLineCrafter(target) {
  const result = currentLineCrafterResult();
  if (!result) {
    setStatus("Optimise un prompt avant de l'utiliser", "warn");
    return false;
  }
  const chat = target === "chat";
  setFormText(chat, "prompt", result.optimized);
  revealForm(chat, true);
  setStatus(chat ? "Prompt optimisé envoyé vers Dialogue local" : "Prompt optimisé envoyé vers Benchmark", "ok");
  return true;
}

export function saveLineCrafterToMemory() {
  const result = currentLineCrafterResult();
  if (!result) {
    setStatus("Aucun prompt optimisé à sauvegarder", "warn");
    return false;
  }
  savePromptToLibrary(result);
  const note = lineCrafterMarkdown(result);
  // the memory panel's box and buttons
  const existing = lineCrafterText(lookup("memoryBoxText")?.() ?? null);
  const text = existing ? existing + "\n\n---\n\n" + note : note;
  lookup("writeMemoryText")?.(text, Boolean(currentScan()));
  setStatus("Prompt sauvegardé dans RecallSmith et Mes prompts", "ok");
  return true;
}

// The library list's own buttons, delegated on the list.
function handlePromptLibraryClick(event) {
  const target = event.target && typeof event.target.closest === "function" ? event.target : null;
  if (!target) return;
  const pick = (attribute) => {
    const node = target.closest(`[${attribute}]`);
    const value = node ? node.getAttribute(attribute) : "";
    return value ? value : null;
  };
  let id;
  if ((id = pick("data-use-prompt-benchmark")) !== null) usePromptLibraryItem(id, "benchmark");
  else if ((id = pick("data-use-prompt-chat")) !== null) usePromptLibraryItem(id, "chat");
  else if ((id = pick("data-copy-prompt")) !== null) return copyPromptLibraryItem(id);
  else if ((id = pick("data-delete-prompt")) !== null) deletePromptLibraryItem(id);
}

let promptComposerInstalled = false;

export function installPromptComposer(context = panelContext(IDS)) {
  if (promptComposerInstalled) return;
  promptComposerInstalled = true;
  own = context.elements;
  context.registry.provide({
    // the prompt library shown in its workspace
    revealPromptLibrary: () => {
      if (own.promptLibraryList) lookup("revealWorkspacePanel")?.("tests", own.promptLibraryList);
    },
    currentLineCrafterResult,
    lineCrafterOptimize,
    savePromptToLibrary,
    lineCrafterMarkdown,
    readPromptLibrary,
    promptLibraryMarkdown,
    // the prompt to optimise, written by the guided journey
    fillLineCrafter: (text) => {
      if (own.lineCrafterInput) own.lineCrafterInput.value = text;
      placeChanged();
    },
  });
  const wire = (key, handler) => {
    if (own[key]) own[key].addEventListener("click", handler);
  };
  wire("lineCrafterFromBenchmarkBtn", () => fillLineCrafterFrom("benchmark"));
  wire("lineCrafterFromChatBtn", () => fillLineCrafterFrom("chat"));
  wire("lineCrafterOptimizeBtn", () => optimizeLineCrafter());
  wire("lineCrafterUseBenchmarkBtn", () => useLineCrafter("benchmark"));
  wire("lineCrafterUseChatBtn", () => useLineCrafter("chat"));
  wire("lineCrafterSaveMemoryBtn", () => saveLineCrafterToMemory());
  wire("copyPromptLibraryBtn", () => copyPromptLibrary());
  wire("clearPromptLibraryBtn", () => clearPromptLibrary());
  if (own.promptLibraryList) own.promptLibraryList.addEventListener("click", handlePromptLibraryClick);
  if (!lineCrafterOutputArea()) renderLineCrafter(null);
  renderPromptLibrary();
  keepFields("composer", "le texte du compositeur", { text: own.lineCrafterInput });
}
