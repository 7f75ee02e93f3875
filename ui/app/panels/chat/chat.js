// The local chat: presets, the French system context, the call to
// chat_ollama, the answer (written as text, never as markup; one that comes
// after the page restarted is taken on the next page), the history in local
// storage and the RecallSmith note.

import { afterTypedKeys } from "../../shared/typed-keys.js";
import { elementMap, machineNode, setText } from "../../lib/dom.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import { IDS } from "./ids.js";
import { currentMarkdown, currentScan } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED } from "../../lib/commands.js";
import { clipboardText, setStatus } from "../status/status.js";
import {
  STARTER_MODEL,
  formatGb,
  installedModelTitle,
  installedOllamaRefs,
  isOllamaModelInstalledInScan,
  normalizeOllamaRef,
  ollamaRuntimePayload,
  scanInstalledModels,
} from "../../shared/model-refs.js";
import { benchmarkRate, friendlyOllamaError, successfulBenchmarkFor } from "../../shared/model-rules.js";
import { modelInfo, recommendedModelState } from "../models/cards.js";
import { activeTuning } from "../models/benchmark.js";
import { benchmarkMethodLabel, benchmarkSpeedLabel } from "../../shared/benchmark-labels.js";
import { lookup, provide } from "../../lib/registry.js";
import { finiteNumber, frenchRate, isPlainObject, nonEmptyText, objectOr } from "../../lib/values.js";
import { writeClipboard } from "../../lib/clipboard.js";
import { BEFORE_RELOAD, KEPT, keptRun, onKeptAnswer, onKeptRunning } from "../../lib/kept.js";
import { keepFields, placeChanged } from "../../lib/place.js";
import { runningLine } from "../../lib/running.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);
// The line under the title, whose « Envoyer » starts the question.
const answering = runningLine(() => ui.chatSendBtn);

// The last chat answer, held here; others read it through the registry.
const held = { chatResult: null };
provide({
  currentChatResult: () => held.chatResult,
  replaceChatResult: (result) => {
    held.chatResult = result ?? null;
  },
});

// The panel's own elements: read from the document when the module loads,
// for the panels that fill the chat form before the chat installs, then
// its context's.
let ui = elementMap(IDS);

const CHAT_HISTORY_KEY = "korvanta.localHelmora.chatHistory.v1";
const CHAT_HISTORY_CAP = 60;
const CHAT_PREVIEW_CHARS = 700;
const CHAT_TIMEOUT_SECONDS = 90;
const CHAT_HISTORY_SHOWN = 3;
const CHAT_HISTORY_COPIED = 12;
// The question the field holds when the page opens.
const CHAT_INITIAL_QUESTION = "Explique simplement ce que mon PC peut faire tourner en IA locale.";
const CHAT_PRESET_QUESTIONS = Object.freeze({
  code: "Explique ce court script ou propose une version plus robuste en restant concis.",
  memory: "Résume cette session Korvanta en note RecallSmith utile : décision, modèle testé, résultat, prochaine action.",
  assistant: "Explique simplement ce que mon PC peut faire tourner en IA locale et quel modèle essayer ensuite.",
  quick: "Pourquoi la VRAM est importante pour un LLM local ?",
});

// ---- History ----

export function readChatHistory() {
  try {
    const parsed = JSON.parse(localStorage.getItem(CHAT_HISTORY_KEY) || "[]");
    return Array.isArray(parsed) ? parsed.filter(isPlainObject) : [];
  } catch (error) {
    return [];
  }
}

function writeChatHistory(entries) {
  try {
    localStorage.setItem(CHAT_HISTORY_KEY, JSON.stringify(entries.slice(0, CHAT_HISTORY_CAP)));
  } catch (error) {
    // A refused storage keeps the answer on screen only.
  }
}

function chatAnswerText(result) {
  if (!isPlainObject(result)) return "";
  return String(nonEmptyText(result.output_text) || nonEmptyText(result.output_preview) || "").trim();
}

function chatAnswerIncomplete(result) {
  if (!isPlainObject(result)) return false;
  const reason = String(result.done_reason ?? "").toLowerCase();
  return result.output_truncated === true || result.timed_out === true || reason === "length" || reason === "max_tokens";
}

// Why Ollama stopped an incomplete answer, in French (its done_reason is
// Ollama's own word).
function chatStopReasonText(result) {
  const reason = String(objectOr(result).done_reason ?? "").toLowerCase();
  if (reason === "length" || reason === "max_tokens") return "longueur maximale de réponse atteinte";
  if (objectOr(result).timed_out === true) return "délai atteint";
  return "limite de sortie";
}

// What the person can change to get the whole answer: the question (the
// page sets neither the answer's length nor its time limit).
function chatStopAdvice(result) {
  const reason = String(objectOr(result).done_reason ?? "").toLowerCase();
  if (objectOr(result).timed_out === true && reason !== "length" && reason !== "max_tokens") {
    return "Relance avec une question plus courte ou un modèle plus léger.";
  }
  return "Relance avec une question plus courte, ou demande une réponse plus brève.";
}

// A chat answer that came whole: said as a success, where a cut one is not.
function chatAnswerComplete(result) {
  return isPlainObject(result) && result.success === true && !chatAnswerIncomplete(result);
}

function chatHistoryEntry(result) {
  const answer = chatAnswerText(result);
  const created = finiteNumber(result.created_at_ms) ?? Date.now();
  return {
    id: "chat-" + created,
    created_at_ms: created,
    model: String(result.model ?? ""),
    prompt: String(result.prompt ?? ""),
    system_prompt: String(result.system_prompt ?? ""),
    output_preview: answer.slice(0, CHAT_PREVIEW_CHARS),
    output_text: answer,
    output_truncated: chatAnswerIncomplete(result),
    done_reason: result.done_reason ?? null,
    timed_out: result.timed_out === true,
    elapsed_ms: finiteNumber(result.elapsed_ms) ?? 0,
    estimated_tokens_per_second: finiteNumber(result.estimated_tokens_per_second) ?? 0,
    success: result.success === true,
  };
}

// Adds an exchange with an answer, newest first, keeping the last 60.
export function saveChatHistoryEntry(result) {
  if (!chatAnswerText(result)) return readChatHistory();
  const entries = [chatHistoryEntry(result), ...readChatHistory()].slice(0, CHAT_HISTORY_CAP);
  writeChatHistory(entries);
  return entries;
}

// ---- Model and context ----

export function preferredChatModel() {
  const typed = ui.chatModelInput ? ui.chatModelInput.value.trim() : "";
  const bench = String(lookup("benchmarkFormText")?.("model") ?? "").trim();
  const first = scanInstalledModels()[0];
  return normalizeOllamaRef(typed || bench || (first ? installedModelTitle(first) : "") || STARTER_MODEL);
}

function chatRole(model) {
  const ref = normalizeOllamaRef(model);
  if (ref.includes("hermes")) return "assistant mémoire/projets, utile pour RecallSmith et décisions";
  if (ref.includes("deepseek") || ref.includes("coder") || ref.includes("code")) return "assistant code/debug, utile pour explications techniques";
  if (ref.includes("qwen")) return "assistant général rapide, utile pour test, raisonnement court et français";
  if (ref.includes("mistral") || ref.includes("llama")) return "assistant généraliste, utile pour rédaction et synthèse";
  return "assistant IA local";
}

export function chatSystemPrompt(model) {
  const info = modelInfo(model);
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  const size = (value) => formatGb(finiteNumber(value));
  return [
    "Contexte système Korvanta Vovaz Helmora.",
    "Modèle: " + (normalizeOllamaRef(model) || "modèle local") + ".",
    "Rôle conseillé: " + chatRole(model) + ".",
    "Force connue: " + info.strength,
    "Limite connue: " + info.limit,
    "Machine: " + (nonEmptyText(scan.gpu_name) || "GPU non scanné") + ", " + size(scan.vram_gb) + " VRAM, " + size(scan.ram_gb) + " RAM.",
    "Réponds en français naturel, commence par le verdict utile, reste concret et n'invente pas de mesure absente.",
    "Si une action est utile, donne la prochaine action Korvanta en une ligne.",
  ].join("\n");
}

// What the model is sent: the context, then the question after this head.
const QUESTION_HEAD = "\n\nQuestion utilisateur :\n";

function framedChatPrompt(system, question) {
  return system + QUESTION_HEAD + question;
}

// The chat_ollama args for MODEL and the QUESTION with the French context.
function chatCallArgs(model, question, tuning) {
  return {
    request: {
      model,
      prompt: framedChatPrompt(chatSystemPrompt(model), question),
      timeout_seconds: CHAT_TIMEOUT_SECONDS,
      ...(tuning ? { tuning } : {}),
      ...ollamaRuntimePayload(model),
    },
  };
}

// What a chat call asked, read back from its args: the model, the context,
// the question, what was sent and the tuning.
function chatCallOf(args) {
  const request = objectOr(objectOr(args).request);
  const sent = String(request.prompt ?? "");
  const cut = sent.indexOf(QUESTION_HEAD);
  return {
    model: String(request.model ?? ""),
    system: cut >= 0 ? sent.slice(0, cut) : "",
    question: cut >= 0 ? sent.slice(cut + QUESTION_HEAD.length) : sent,
    sent,
    tuning: isPlainObject(request.tuning) ? request.tuning : null,
  };
}

// ---- Presets ----

function comparisonWinner(kind) {
  return normalizeOllamaRef(lookup("arenaProfileWinner")?.(kind) ?? "");
}

function chatModelPresets() {
  const installed = Array.from(installedOllamaRefs({ includeOptimistic: true }));
  const recommended = recommendedModelState();
  const recommendedRef = recommended ? recommended.reference : "";
  const find = (test) => installed.find(test) || "";
  const assistant = find((ref) => /hermes|mistral|llama/i.test(ref)) || recommendedRef;
  const code = find((ref) => /deepseek|coder|code/i.test(ref)) || find((ref) => /qwen/i.test(ref) && !ref.includes("0.6b")) || recommendedRef;
  const memory = find((ref) => /hermes/i.test(ref)) || comparisonWinner("memory") || assistant || recommendedRef;
  const compromise = comparisonWinner("compromise") || recommendedRef || assistant;
  const rows = [
    ["quick", "Rapide", STARTER_MODEL, "Vérifier vite que le dialogue local répond."],
    ["assistant", "Assistant", assistant, "Conversation, synthèse, mémoire et décisions."],
    ["code", "Code", code, "Code, debug court et explications techniques."],
    ["memory", "Mémoire", memory, "Notes projet, RecallSmith et Obsidian."],
    ["compromise", "Compromis", compromise, "Meilleur équilibre mesuré par la Comparaison locale."],
  ];
  const presets = [];
  for (const [key, label, model, reason] of rows) {
    const ref = normalizeOllamaRef(model);
    if (!ref || presets.some((preset) => preset.key === key)) continue;
    presets.push({
      key,
      label,
      model: ref,
      reason,
      installed: isOllamaModelInstalledInScan(ref),
      benchmark: successfulBenchmarkFor(ref),
    });
  }
  return presets;
}

function chatPresetMeasure(preset) {
  if (preset.benchmark && !preset.installed) {
    return "Mesure historique · " + frenchRate(benchmarkRate(preset.benchmark)) + " tok/s · modèle absent";
  }
  if (preset.benchmark) return frenchRate(benchmarkRate(preset.benchmark)) + " tok/s";
  return preset.installed ? "installé" : "à installer";
}

export function renderChatPresets() {
  const box = ui.chatPresetBox;
  if (!box) return;
  const presets = isPlainObject(currentScan()) ? chatModelPresets() : [];
  if (!presets.length) {
    box.replaceChildren(machineNode("p", "", "Lance un scan pour choisir automatiquement le meilleur modèle de dialogue."));
    return;
  }
  box.replaceChildren(
    ...presets.map((preset) => {
      const button = machineNode("button", "chat-preset", "");
      button.type = "button";
      button.setAttribute("data-chat-preset", preset.key);
      button.title = preset.reason;
      button.disabled = !preset.installed;
      button.append(
        machineNode("strong", "", preset.label),
        machineNode("span", "", preset.model),
        machineNode("small", "", chatPresetMeasure(preset)),
      );
      return button;
    }),
  );
}

function chatPresetQuestion(key, model) {
  if (key === "compromise") return "Teste " + model + " sur une réponse utile : que dois-je faire ensuite avec cette machine IA locale ?";
  return CHAT_PRESET_QUESTIONS[key] || CHAT_PRESET_QUESTIONS.quick;
}

// A question the page wrote and the person left as it was: empty, the
// initial question or a preset's. A question the person typed or edited,
// even around a stock sentence, is never replaced.
export function questionIsStock(text) {
  const value = String(text ?? "").trim();
  if (!value || value === CHAT_INITIAL_QUESTION || Object.values(CHAT_PRESET_QUESTIONS).includes(value)) return true;
  return /^Teste \S+ sur une réponse utile : que dois-je faire ensuite avec cette machine IA locale \?$/.test(value);
}

export function applyChatPreset(key) {
  const preset = chatModelPresets().find((entry) => entry.key === key);
  if (!preset) {
    setStatus("Preset dialogue introuvable", "warn");
    return false;
  }
  if (!preset.installed) {
    setStatus(preset.model + " doit être installé avant le dialogue", "warn");
    return false;
  }
  if (ui.chatModelInput) ui.chatModelInput.value = preset.model;
  if (ui.chatPromptInput && questionIsStock(ui.chatPromptInput.value)) {
    ui.chatPromptInput.value = chatPresetQuestion(preset.key, preset.model);
  }
  ui.chatPromptInput?.focus();
  setStatus("Dialogue prêt avec " + preset.label + " (" + preset.model + ")", "ok");
  return true;
}

// The chat panel opened on a model: its field filled, the question focused
// on the next frame.
export function openChatWithModel(model) {
  if (ui.chatModelInput) ui.chatModelInput.value = model;
  const panel = document.querySelector(".chat-panel");
  if (panel) lookup("revealWorkspacePanel")?.("assistant", panel);
  requestAnimationFrame(() => ui.chatPromptInput?.focus());
  setStatus("Dialogue prêt avec " + model, "ok");
}

// The chat panel opened on a model after an install or from the moment card.
export function openChatWithPreset(ref) {
  if (ui.chatModelInput) ui.chatModelInput.value = ref;
  const panel = ui.chatSendBtn?.closest(".chat-panel");
  if (panel) lookup("revealWorkspacePanel")?.("assistant", panel);
  if (ui.chatPromptInput && questionIsStock(ui.chatPromptInput.value)) {
    ui.chatPromptInput.value = CHAT_PRESET_QUESTIONS.assistant;
  }
  ui.chatPromptInput?.focus();
  setStatus("Dialogue prêt avec " + ref, "ok");
}

// ---- Sending and drawing ----

function setChatButtons(hasAnswer) {
  if (ui.chatCopyBtn) ui.chatCopyBtn.disabled = !hasAnswer;
  if (ui.chatMemoryBtn) ui.chatMemoryBtn.disabled = !hasAnswer;
}

function chatSpeedText(result) {
  const rate = benchmarkRate(result);
  return rate > 0 ? frenchRate(rate) + " tok/s" : "vitesse non mesurée";
}

const KEPT_STATUS_HEAD = "Question posée " + BEFORE_RELOAD + " : ";

// The lines a kept outcome opens with: that the question, asked before the
// page restarted, got this; then the question.
function keptChatLines(question, refused) {
  const said = refused ? "ce qu'elle a donné est repris ici." : "sa réponse est reprise ici.";
  return [
    machineNode("p", "chat-kept", "Tu avais posé cette question " + BEFORE_RELOAD + " : " + said),
    machineNode("p", "chat-kept-question", question),
  ];
}

// KEPT: the question asked before the page restarted, shown with the card.
function renderChatResult(result = held.chatResult, kept = null) {
  const box = ui.chatResult;
  if (!box || !isPlainObject(result)) return;
  const model = normalizeOllamaRef(result.model);
  const source = result.measurement_source;
  const incomplete = chatAnswerIncomplete(result);
  const card = machineNode("div", "chat-answer-card " + (result.success !== true ? "is-bad" : incomplete ? "is-warn" : "is-ok"));
  const title = result.success !== true ? "Réponse avec erreur" : incomplete ? "Réponse locale incomplète" : "Réponse locale";
  card.appendChild(machineNode("strong", "", title + " - " + model));
  if (kept !== null) card.append(...keptChatLines(kept, false));
  card.appendChild(
    machineNode("p", "", "Temps : " + frenchRate(finiteNumber(result.elapsed_ms) ?? 0) + " ms" + (result.timed_out === true ? " - interrompu" : "")),
  );
  card.appendChild(
    machineNode("p", "", benchmarkSpeedLabel(source) + " : " + frenchRate(benchmarkRate(result)) + " tok/s · " + benchmarkMethodLabel(source)),
  );
  const answer = chatAnswerText(result);
  const body = result.success === true ? answer || "Réponse vide" : friendlyOllamaError(result, answer || "Réponse vide");
  card.appendChild(machineNode("pre", "chat-answer-text", body));
  if (incomplete) {
    const reason = chatStopReasonText(result);
    card.appendChild(
      machineNode(
        "p",
        "chat-incomplete",
        "Réponse incomplète. Ollama a arrêté la génération (" + reason + "). " + chatStopAdvice(result),
      ),
    );
  }
  if (result.success === true) {
    card.appendChild(machineNode("p", "chat-memory-hint", "Mémoire candidate : " + model + " · " + chatSpeedText(result) + " · " + modelInfo(model).fit));
  }
  box.replaceChildren(card);
}

// The status of a recorded answer; a kept one says it was asked before the
// page restarted.
function chatAnswerStatus(result, kept) {
  const [text, tone] =
    result.success !== true
      ? ["Réponse locale avec erreur", "warn"]
      : chatAnswerIncomplete(result)
        ? ["Réponse locale incomplète : " + chatStopReasonText(result), "warn"]
        : ["Réponse locale reçue", "ok"];
  setStatus(kept ? KEPT_STATUS_HEAD + text.charAt(0).toLowerCase() + text.slice(1) : text, tone);
}

// What the page does with the answer of the chat call made with ARGS: held,
// saved in the history, drawn, told on the status line. KEPT: the answer
// came to a later page than the one that asked.
function recordChatAnswer(answer, args, kept = false) {
  const { model, question, system, sent, tuning } = chatCallOf(args);
  const result = {
    ...(isPlainObject(answer) ? answer : {}),
    prompt: question,
    system_prompt: system,
    sent_prompt: sent,
    autopilot_active_profile: tuning ? tuning.label || tuning.profile || null : null,
    tuning,
  };
  if (finiteNumber(result.created_at_ms) === null) result.created_at_ms = Date.now();
  if (!nonEmptyText(result.model)) result.model = model;
  held.chatResult = result;
  saveChatHistoryEntry(result);
  renderChatResult(result, kept ? question : null);
  renderChatHistory();
  for (const name of ["renderChatPresets", "renderPreparePanel", "renderReadiness", "renderFieldTest"]) lookup(name)?.();
  chatAnswerStatus(result, kept);
  setChatButtons(Boolean(chatAnswerText(result)));
  return result;
}

// What the page does when the chat call made with ARGS was refused.
function recordChatFailure(error, args, kept = false) {
  held.chatResult = null;
  const text = friendlyOllamaError(error);
  if (ui.chatResult) {
    const lines = kept ? keptChatLines(chatCallOf(args).question, true) : [];
    ui.chatResult.replaceChildren(...lines, machineNode("p", "chat-error", text));
  }
  setStatus(kept ? KEPT_STATUS_HEAD + text : text, "bad");
  setChatButtons(false);
}

// A chat answer the core kept for this page; one too large to keep is said
// with its question.
function takeKeptChat({ args, ok, value, tooLarge }) {
  // the model field says the model of the answer shown
  const { model } = chatCallOf(args);
  if (ui.chatModelInput && model) ui.chatModelInput.value = model;
  placeChanged();
  if (tooLarge) recordChatFailure("La réponse était trop volumineuse pour être gardée jusqu'à la relance de la page : pose la question à nouveau.", args, true);
  else if (ok) recordChatAnswer(value, args, true);
  else recordChatFailure(value, args, true);
}

// The card the answer replaces, while MODEL answers.
function waitingCard(model) {
  const waiting = machineNode("div", "chat-answer-card");
  waiting.append(machineNode("strong", "", "Dialogue local en cours"), machineNode("p", "", model + " répond avec Ollama. La réponse apparaît ici."));
  return waiting;
}

// A question a page gone since had asked and whose answer still comes: its
// model and question in the fields, the send button greyed and the answer's
// place waiting, until its answer is taken (takeKeptChat draws it).
function drawKeptChat({ args, elapsedMs, settled }) {
  const { model, question } = chatCallOf(args);
  if (!model) return;
  if (ui.chatModelInput) ui.chatModelInput.value = model;
  if (ui.chatPromptInput && question) ui.chatPromptInput.value = question;
  placeChanged();
  if (ui.chatSendBtn) ui.chatSendBtn.disabled = true;
  setChatButtons(false);
  if (ui.chatResult) ui.chatResult.replaceChildren(waitingCard(model));
  answering
    .during("Réponse de " + model + " en cours", () => settled, { since: Date.now() - elapsedMs })
    .finally(() => {
      if (ui.chatSendBtn) ui.chatSendBtn.disabled = false;
    });
}

export async function runLocalChat() {
  // the press taken at once (a greyed button: a question under way); what
  // was typed before it, every key of it
  if (ui.chatSendBtn?.disabled) return null;
  if (ui.chatSendBtn) ui.chatSendBtn.disabled = true;
  await afterTypedKeys();
  if (ui.chatSendBtn) ui.chatSendBtn.disabled = false;
  const model = preferredChatModel();
  const tuning = activeTuning(model);
  const question = ui.chatPromptInput ? ui.chatPromptInput.value.trim() : "";
  if (!question) {
    setStatus("Question requise pour le dialogue local", "warn");
    return null;
  }
  if (ui.chatModelInput) ui.chatModelInput.value = model;
  placeChanged();
  if (ui.chatSendBtn) ui.chatSendBtn.disabled = true;
  setChatButtons(false);
  if (ui.chatResult) ui.chatResult.replaceChildren(waitingCard(model));
  setStatus("Dialogue local " + model + "...");
  const args = chatCallArgs(model, question, tuning);
  try {
    return await keptRun(
      KEPT.chat,
      (keep) => answering.during("Réponse de " + model + " en cours", () => call("chat_ollama", args, { keep })),
      (ok, answer) => {
        let value = answer;
        if (ok) {
          try {
            return recordChatAnswer(value, args);
          } catch (error) {
            value = error;
          }
        }
        recordChatFailure(value, args);
        return null;
      },
    );
  } finally {
    if (ui.chatSendBtn) ui.chatSendBtn.disabled = false;
  }
}

export function copyLocalChatAnswer() {
  const result = held.chatResult;
  const answer = chatAnswerText(result);
  if (!answer) {
    setStatus("Aucune réponse locale à copier", "warn");
    return Promise.resolve(false);
  }
  const source = result.measurement_source;
  const text = [
    "Modèle : " + normalizeOllamaRef(result.model),
    "Temps : " + frenchRate(finiteNumber(result.elapsed_ms) ?? 0) + " ms",
    benchmarkSpeedLabel(source) + " : " + frenchRate(benchmarkRate(result)) + " tok/s",
    "Méthode : " + benchmarkMethodLabel(source),
    "",
    answer,
  ].join("\n");
  return clipboardText(text, "Réponse locale copiée");
}

// ---- History box ----

function chatCountText(count) {
  return count + (count > 1 ? " échanges" : " échange");
}

export function renderChatHistory(entries = readChatHistory()) {
  setText(ui.chatHistoryState, chatCountText(entries.length));
  for (const button of [ui.copyChatHistoryBtn, ui.clearChatHistoryBtn]) if (button) button.disabled = !entries.length;
  const box = ui.chatHistoryBox;
  if (!box) return;
  if (!entries.length) {
    box.replaceChildren(machineNode("p", "", "Les échanges locaux apparaîtront ici après une réponse du modèle."));
    return;
  }
  box.replaceChildren(
    ...entries.slice(0, CHAT_HISTORY_SHOWN).map((entry, index) => {
      const item = machineNode("details", "chat-history-item");
      if (index === 0) item.open = true;
      item.appendChild(
        machineNode("summary", "", (nonEmptyText(entry.model) || "modèle local") + " · " + frenchRate(finiteNumber(entry.estimated_tokens_per_second) ?? 0) + " tok/s"),
      );
      item.append(machineNode("p", "chat-history-question", String(entry.prompt ?? "")), machineNode("pre", "", String(entry.output_text ?? "")));
      if (entry.output_truncated === true) {
        item.appendChild(machineNode("small", "", "Réponse incomplète · " + chatStopReasonText(entry)));
      }
      return item;
    }),
  );
}

function textBlock(text) {
  return ["```text", String(text ?? ""), "```"];
}

// « oui » for a whole answer; a cut one says why it is not a success.
function chatSuccessText(entry) {
  if (chatAnswerComplete(entry)) return "oui";
  return entry.output_truncated === true ? "non (réponse incomplète : " + chatStopReasonText(entry) + ")" : "non";
}

export function chatHistoryMarkdown(entries = readChatHistory()) {
  const lines = [
    "# Historique dialogue local Korvanta",
    "",
    entries.length ? "Conversations conservées localement depuis l'interface Korvanta." : "Aucun dialogue local sauvegardé.",
  ];
  entries.slice(0, CHAT_HISTORY_COPIED).forEach((entry, index) => {
    lines.push(
      "",
      "## " + (index + 1) + ". " + (nonEmptyText(entry.model) || "modèle local"),
      "- Date : " + new Date(finiteNumber(entry.created_at_ms) ?? 0).toISOString(),
      "- Succès : " + chatSuccessText(entry),
      "- Temps : " + frenchRate(finiteNumber(entry.elapsed_ms) ?? 0) + " ms",
      "- Vitesse : " + frenchRate(finiteNumber(entry.estimated_tokens_per_second) ?? 0) + " tok/s",
      "",
      "### Prompt système",
      ...textBlock(entry.system_prompt),
      "",
      "### Question",
      ...textBlock(entry.prompt),
      "",
      "### Réponse",
      ...textBlock(entry.output_text),
    );
  });
  return lines.join("\n");
}

export function copyChatHistory() {
  const entries = readChatHistory();
  if (!entries.length) {
    setStatus("Historique dialogue vide", "warn");
    return Promise.resolve(false);
  }
  return clipboardText(chatHistoryMarkdown(entries), "Historique dialogue copié");
}

export function clearChatHistory() {
  if (!window.confirm("Vider l'historique local du dialogue ?")) return false;
  writeChatHistory([]);
  renderChatHistory([]);
  setStatus("Historique dialogue vidé", "ok");
  return true;
}

// ---- RecallSmith note ----

export function modelTagSlug(model) {
  const slug = String(model ?? "").replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").toLowerCase();
  return slug || "local";
}

// The note's first decision lines: a whole answer is kept as useful, a cut
// or failed one is said as such.
function chatNoteOutcome(result, model) {
  if (chatAnswerIncomplete(result)) {
    return [
      "- Réponse incomplète sauvegardée depuis le dialogue local avec " + model + " (" + chatStopReasonText(result) + ").",
      "- " + chatStopAdvice(result),
    ];
  }
  if (result.success !== true) return ["- Réponse avec erreur sauvegardée depuis le dialogue local avec " + model + "."];
  return ["- Conversation utile sauvegardée depuis le dialogue local avec " + model + "."];
}

export function localChatMemoryMarkdown(result = held.chatResult) {
  const answer = chatAnswerText(result);
  if (!answer) return "";
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  const model = normalizeOllamaRef(result.model) || "modèle local";
  const info = modelInfo(model);
  const source = result.measurement_source;
  const best = successfulBenchmarkFor(model);
  const date = new Date(finiteNumber(result.created_at_ms) ?? Date.now()).toISOString();
  const lines = [
    "---",
    "type: dialogue_local",
    "date: " + date,
    "machine: " + JSON.stringify(nonEmptyText(scan.name) || "Machine IA locale"),
    "model: " + JSON.stringify(model),
    "runtime: ollama",
    "elapsed_ms: " + (finiteNumber(result.elapsed_ms) ?? 0),
    "tokens_per_second: " + benchmarkRate(result),
    "success: " + chatAnswerComplete(result),
    "tags: [korvanta, ia-locale, recallsmith, modele-" + modelTagSlug(model) + "]",
    "---",
    "",
    "# Dialogue local - " + model,
    "",
    "## Contexte machine",
    "- Machine : " + (nonEmptyText(scan.name) || "Machine IA locale"),
    "- CPU : " + (nonEmptyText(scan.cpu_name) || "--"),
    "- RAM : " + formatGb(finiteNumber(scan.ram_gb)),
    "- GPU : " + (nonEmptyText(scan.gpu_name) || "--"),
    "- VRAM : " + formatGb(finiteNumber(scan.vram_gb)),
    "",
    "## Modèle",
    "- Modèle : " + model,
    "- Force : " + info.strength,
    "- Usage conseillé : " + info.fit,
    "- Limite : " + info.limit,
    "- Temps : " + frenchRate(finiteNumber(result.elapsed_ms) ?? 0) + " ms",
    "- " + benchmarkSpeedLabel(source) + " : " + frenchRate(benchmarkRate(result)) + " tok/s",
    "- Méthode : " + benchmarkMethodLabel(source),
  ];
  if (best) lines.push("- Meilleur benchmark local connu : " + frenchRate(benchmarkRate(best)) + " tok/s");
  if (nonEmptyText(result.system_prompt)) lines.push("", "## Prompt système Korvanta", ...textBlock(result.system_prompt));
  lines.push(
    "",
    "## Prompt",
    String(result.prompt ?? ""),
    "",
    "## Réponse conservée",
    answer,
    "",
    "## Décision Korvanta",
    ...chatNoteOutcome(result, model),
    "- Profil retenu : " + info.fit,
    "- À relire avant de choisir ce modèle comme modèle quotidien.",
    "- Si la réponse est fiable, enrichir la fiche modèle correspondante dans Obsidian.",
    "",
    "## Prochaine action",
    "- Comparer ce résultat avec la Comparaison locale ou tester un prompt plus exigeant via LineCrafter.",
  );
  return lines.join("\n");
}

export function saveLocalChatMemory() {
  const note = localChatMemoryMarkdown();
  if (!note) {
    setStatus("Aucune réponse locale à sauvegarder", "warn");
    return false;
  }
  const current = lookup("memoryBoxText")?.() ?? String(currentMarkdown() ?? "");
  const text = current.trim() ? current + "\n\n---\n\n" + note : note;
  lookup("writeMemoryText")?.(text, Boolean(currentScan()));
  writeClipboard(note); // a refusal is left unsaid
  setStatus("Note RecallSmith ajoutée", "ok");
  return true;
}

// Ctrl+Enter (or Cmd+Enter) in the chat fields sends the question, as the
// button does; Enter alone keeps its newline in the question.
function sendOnControlEnter(event) {
  if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey) || event.isComposing) return;
  event.preventDefault();
  if (ui.chatSendBtn && ui.chatSendBtn.disabled) return;
  runLocalChat();
}

// The preset buttons the panel draws.
function handlePresetClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const preset = target ? target.closest("[data-chat-preset]") : null;
  if (preset) applyChatPreset(preset.getAttribute("data-chat-preset"));
}

// The chat form as the panels that fill it see it, offered to them: NAME is
// "model" or "prompt"; a field the page lacks reads undefined.
const CHAT_FIELDS = { model: "chatModelInput", prompt: "chatPromptInput" };

provide({
  chatFormText: (name) => ui[CHAT_FIELDS[name]]?.value,
  setChatFormText: (name, text) => {
    const field = ui[CHAT_FIELDS[name]];
    if (field) field.value = text;
  },
  focusChatPrompt: () => ui.chatPromptInput?.focus?.(),
  // the chat panel shown in its workspace; its prompt focused in the next
  // frame when FOCUS
  // the chat's answer shown in its workspace
  revealChatResult: () => {
    if (ui.chatResult) revealWorkspacePanel("assistant", ui.chatResult);
  },
  revealChatForm: (focus = false) => {
    const panel = document.querySelector(".chat-panel");
    if (panel) revealWorkspacePanel("assistant", panel);
    if (focus) requestAnimationFrame(() => ui.chatPromptInput?.focus?.());
  },
  // the answer's place reset to TEXT, its copy and memory buttons off
  resetChatResult: (text) => {
    setText(ui.chatResult, text);
    for (const button of [ui.chatCopyBtn, ui.chatMemoryBtn]) if (button) button.disabled = true;
  },
});

export function installChat(context) {
  call = context.call;
  ui = context.elements;
  for (const field of [ui.chatPromptInput, ui.chatModelInput]) field?.addEventListener("keydown", sendOnControlEnter);
  ui.chatSendBtn?.addEventListener("click", runLocalChat);
  ui.chatCopyBtn?.addEventListener("click", copyLocalChatAnswer);
  ui.chatMemoryBtn?.addEventListener("click", saveLocalChatMemory);
  ui.copyChatHistoryBtn?.addEventListener("click", copyChatHistory);
  ui.clearChatHistoryBtn?.addEventListener("click", clearChatHistory);
  document.addEventListener("click", handlePresetClick);
  onKeptAnswer(KEPT.chat, takeKeptChat);
  onKeptRunning(KEPT.chat, drawKeptChat);
  keepFields("chat", "les champs du dialogue", { model: ui.chatModelInput, prompt: ui.chatPromptInput });
  context.registry.provide({
    readChatHistory,
    renderChatPresets,
    chatHistoryMarkdown,
    localChatMemoryMarkdown,
    openChatWithModel,
    openChatWithPreset,
    runLocalChat,
  });
  renderChatPresets();
  renderChatHistory();
}
