// Profile packs: for the chosen usage profile, the model to use, its test
// prompt, the advised context and quantisation, and the profile buttons and
// pack card drawn in the prepare panel with the measured recommendation.

import { currentScan, optimisticModels } from "../../lib/facts.js";
import { panelContext } from "../../lib/context.js";
import { IDS } from "./ids.js";
import { ui, useModelCall, useModelElements } from "./elements.js";
import { setStatus } from "../status/status.js";
import { redrawMachineDependents } from "../machine/machine.js";
import {
  installedModelTitle,
  isOllamaModelInstalledInScan,
  normalizeOllamaRef,
  sameOllamaModel,
  scanInstalledModels,
} from "../../shared/model-refs.js";
import { hasSuccessfulBenchmarkFor } from "../../shared/model-rules.js";
import { greyWithReason, installButton, recommendedModelState } from "./cards.js";
import { installRecommendedModel } from "./installs.js";
import { runBenchmark } from "./benchmark.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import { store } from "../../lib/store.js";
import {
  RECOMMENDATION_STARTER,
  readRecommendationRun,
  recommendationDecision,
  recommendationNode,
  recommendationProfileKey,
  recommendationRunMatchesCurrentMachine,
  renderRecommendationEngine,
  runRecommendationEngine,
} from "./recommendation.js";
import { readUsageProfileKey, setUsageProfileKey, usageProfileRow, usageProfileTable } from "../../shared/usage-profiles.js";
import { TEST_PROFILES } from "./test-profiles.js";
import { readinessHook } from "../readiness/report.js";
import { lookup, provide } from "../../lib/registry.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";

export function usageTestProfile(key) {
  return TEST_PROFILES[key] || TEST_PROFILES.simple;
}

// The first installed reference that holds a pattern and no exclusion.
function usageInstalledRefs() {
  const refs = scanInstalledModels().map((model) => installedModelTitle(model)).filter(Boolean);
  for (const ref of optimisticModels() || []) if (!refs.some((known) => sameOllamaModel(known, ref))) refs.push(ref);
  return refs;
}

function usageInstalledSearch(patterns, exclusions = []) {
  const refs = usageInstalledRefs();
  return (
    refs.find((ref) => {
      const text = String(ref).toLowerCase();
      return patterns.some((word) => text.includes(word)) && !exclusions.some((word) => text.includes(word));
    }) || ""
  );
}

function usageArenaWinner(arenaProfile) {
  const winner = readinessHook("arenaProfileWinner", arenaProfile);
  if (isPlainObject(winner)) return nonEmptyText(winner.model) || "";
  return nonEmptyText(winner) || "";
}

export function usageProfileModelRef(profileKey) {
  const key = recommendationProfileKey(profileKey);
  const profile = usageProfileRow(key);
  const run = readRecommendationRun();
  if (isPlainObject(run) && run.profile === key && recommendationRunMatchesCurrentMachine(run)) {
    const decision = recommendationDecision(run);
    if (decision && decision.winner && isOllamaModelInstalledInScan(decision.winner.model)) return normalizeOllamaRef(decision.winner.model);
  }
  const arena = usageArenaWinner(profile.arena);
  if (arena && isOllamaModelInstalledInScan(arena)) return arena;
  const recommended = recommendedModelState();
  const second = recommended && recommended.reference ? recommended.reference : "";
  const searches = {
    chat: () => usageInstalledSearch(["hermes", "mistral", "llama"]),
    code: () => usageInstalledSearch(["deepseek", "coder", "code"]) || usageInstalledSearch(["qwen"], ["0.6b"]),
    memory: () => usageInstalledSearch(["hermes"]),
    french: () => usageInstalledSearch(["mistral", "hermes", "qwen"], ["0.6b"]),
  };
  if (key === "portable") return usageInstalledSearch(["qwen3:0.6b", "mini", "3b", "7b", "8b"]) || RECOMMENDATION_STARTER.ollama;
  if (searches[key]) return searches[key]() || second || RECOMMENDATION_STARTER.ollama;
  return usageArenaWinner("compromise") || second || usageInstalledRefs()[0] || RECOMMENDATION_STARTER.ollama;
}

export function usageProfilePack(profileKey) {
  const key = recommendationProfileKey(profileKey);
  const profile = usageProfileRow(key);
  const test = usageTestProfile(profile.test);
  const model = usageProfileModelRef(key);
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  const vram = finiteNumber(Number(scan.vram_gb)) ?? 0;
  const ram = finiteNumber(Number(scan.ram_gb)) ?? 0;
  const installed = Boolean(model) && isOllamaModelInstalledInScan(model);
  const benchmarked = Boolean(model) && hasSuccessfulBenchmarkFor(model);
  const contexts = {
    portable: "Contexte court 2k-4k, réponse concise.",
    memory: vram >= 16 || ram >= 48 ? "Contexte long 8k-16k si le runtime suit." : "Contexte 4k-8k, notes courtes.",
    code: "Contexte 4k-8k, snippets et debug court.",
    french: "Contexte moyen, sortie française naturelle.",
  };
  const context = contexts[key] || (vram >= 12 ? "Contexte 8k conseillé après benchmark." : "Contexte 4k conseillé pour rester fluide.");
  const quantization =
    key === "portable" || vram <= 8
      ? "Q4 prioritaire pour préserver vitesse/RAM."
      : vram >= 16
        ? "Q4/Q5 selon qualité voulue, à valider au benchmark."
        : "Q4 recommandé, Q5 seulement si le modèle reste fluide.";
  let action;
  if (!model) action = { label: "Choisir un modèle", detail: "Lance le scan et charge les recommandations." };
  else if (!installed) action = { label: "Installer le modèle du pack", detail: model };
  else if (!benchmarked) action = { label: "Benchmarker le pack", detail: model };
  else action = { label: "Dialoguer avec le pack", detail: model + " déjà mesuré" };
  return { profile, test: { key: profile.test, label: test.label, prompt: test.prompt }, model, installed, benchmarked, context, quantization, action };
}

// The benchmark fields are the panel's own; the chat panel fills its own.
function setUsageField(name, value) {
  if (name === "chatPromptInput") lookup("setChatFormText")?.("prompt", value);
  else if (name === "chatModelInput") lookup("setChatFormText")?.("model", value);
  else if (ui[name]) ui[name].value = value;
}

function applyUsageProfile(profileKey) {
  const profile = usageProfileRow(profileKey);
  if (!profile) return false;
  setUsageProfileKey(profile.key);
  const test = usageTestProfile(profile.test);
  setUsageField("benchmarkPromptInput", test.prompt);
  setUsageField("chatPromptInput", profile.chatPrompt || test.prompt);
  setUsageField("chatModelInput", usageProfileModelRef(profile.key));
  redrawMachineDependents(["renderPreparePanel", "renderReadiness", "renderChatPresets", "renderModelAutopilot"]);
  setStatus("Profil " + profile.label + " prêt", "ok");
  return true;
}

function useUsageProfilePack(target) {
  const key = readUsageProfileKey();
  applyUsageProfile(key);
  const pack = usageProfilePack(key);
  if (target === "chat") {
    setUsageField("chatModelInput", pack.model);
    setUsageField("chatPromptInput", pack.profile.chatPrompt || pack.test.prompt);
    lookup("focusChatPrompt")?.();
    setStatus("Pack " + pack.profile.label + " prêt pour le dialogue", "ok");
    return;
  }
  setUsageField("benchmarkModelInput", pack.model);
  setUsageField("benchmarkPromptInput", pack.test.prompt);
  ui.benchmarkPromptInput?.focus?.();
  redrawMachineDependents(["renderBenchmarkPreflight", "renderModelAutopilot"]);
  setStatus("Pack " + pack.profile.label + " prêt pour benchmark", "ok");
}

function applyOldPortablePreset() {
  applyUsageProfile("portable");
  readinessHook("setFieldTestProfile", "old_laptop");
  const model = usageProfileModelRef("portable") || RECOMMENDATION_STARTER.ollama;
  setUsageField("benchmarkModelInput", model);
  setUsageField("chatModelInput", model);
  setUsageField(
    "benchmarkPromptInput",
    [
      "Contexte : tu réponds à un utilisateur sur un vieux PC ou un portable modeste.",
      "Objectif : dire quoi tester en IA locale sans promettre un gros modèle impossible.",
      "",
      usageTestProfile("simple").prompt,
    ].join("\n"),
  );
  setUsageField(
    "chatPromptInput",
    "Explique simplement ce que ce vieux PC ou portable peut faire tourner en IA locale, avec une première étape concrète et encourageante.",
  );
  redrawMachineDependents(["renderPreparePanel", "renderFieldTest", "renderBenchmarkPreflight", "renderModelAutopilot"]);
  setStatus("Mode vieux PC / portable prêt : petit modèle, contexte court, preuve locale d'abord", "ok");
}

// ---- Prepare panel box ----

function usageButton(label, name, value) {
  const button = recommendationNode("button", "", label);
  button.type = "button";
  button.setAttribute(name, value);
  return button;
}

// The pack as the prepare panel shows it: before a scan it names no model.
export function usagePackView(profileKey = readUsageProfileKey()) {
  const pack = usageProfilePack(profileKey);
  if (isPlainObject(currentScan())) return pack;
  return {
    ...pack,
    model: "",
    installed: false,
    benchmarked: false,
    action: { label: "Choisir un modèle", detail: "Lance le scan et charge les recommandations." },
  };
}

export function usagePackStateLabel(pack) {
  if (pack.model && pack.benchmarked) return "mesuré";
  if (pack.model && pack.installed) return "installé";
  return "à préparer";
}

// The label of the pack's run button, empty when the pack names no model.
export function usagePackRunLabel(pack) {
  if (!pack.model) return "";
  if (pack.installed) return pack.benchmarked ? "Retester le pack" : "Benchmarker le pack";
  return "Installer le pack";
}

function usagePackRunButton(pack) {
  const label = usagePackRunLabel(pack);
  if (!label) return null;
  if (!pack.installed) {
    const button = installButton(pack.model, label);
    button.setAttribute("data-usage-pack", "install");
    button.removeAttribute("data-model-action");
    return button;
  }
  const button = usageButton(label, "data-usage-pack", "run");
  if (store.benchmarkBusy) greyWithReason(button, "Un benchmark est en cours : attends son résultat.");
  return button;
}

// Before the folded section: the profile, its buttons, the advised plan and
// the measured recommendation.
export function renderUsageProfileBox() {
  const key = readUsageProfileKey();
  const pack = usagePackView(key);
  const box = recommendationNode("section", "usage-profile-box");
  const head = recommendationNode("div", "usage-profile-head");
  const title = recommendationNode("div", "");
  title.append(
    recommendationNode("span", "label", "Usage principal"),
    recommendationNode("strong", "", pack.profile.label),
    recommendationNode("p", "", pack.profile.detail),
  );
  head.append(title, recommendationNode("code", "usage-profile-model", pack.model || "modèle à choisir"));
  box.append(head);
  const buttons = recommendationNode("div", "usage-profile-buttons usage-profile-actions");
  for (const profile of usageProfileTable()) {
    const button = usageButton(profile.label, "data-usage-profile", profile.key);
    button.title = profile.detail;
    button.setAttribute("aria-pressed", String(profile.key === key));
    if (profile.key === key) button.classList.add("is-active");
    buttons.append(button);
  }
  buttons.append(usageButton("Test portable ancien", "data-old-portable-preset", "1"));
  box.append(buttons);
  const strip = recommendationNode("div", "usage-decision-strip");
  strip.append(
    recommendationNode("span", "label", "Plan conseillé"),
    recommendationNode("strong", "", pack.action.label),
    recommendationNode("span", "", pack.action.detail),
    recommendationNode("em", "mini-pill", usagePackStateLabel(pack)),
  );
  box.append(strip, renderRecommendationEngine(key));
  return box;
}

// The "Pack conseillé" card of the folded section.
export function renderUsagePackCard() {
  const pack = usagePackView();
  const card = recommendationNode("div", "usage-pack-card");
  const head = recommendationNode("div", "usage-pack-head");
  head.append(
    recommendationNode("span", "label", "Pack conseillé"),
    recommendationNode("strong", "", pack.action.label),
    recommendationNode("em", "", usagePackStateLabel(pack)),
  );
  const grid = recommendationNode("div", "usage-pack-grid");
  for (const [label, value] of [
    ["Modèle", pack.model || "après scan"],
    ["Test", pack.test.label],
    ["Contexte", pack.context],
    ["Quantization", pack.quantization],
  ]) {
    const cell = recommendationNode("div", "");
    cell.append(recommendationNode("span", "", label), recommendationNode("strong", "", value));
    grid.append(cell);
  }
  const actions = recommendationNode("div", "row-actions");
  actions.append(usageButton("Utiliser pour benchmark", "data-usage-pack", "benchmark"), usageButton("Utiliser pour dialogue", "data-usage-pack", "chat"));
  const run = usagePackRunButton(pack);
  if (run) actions.append(run);
  card.append(head, recommendationNode("p", "", pack.action.detail), grid, actions);
  return card;
}

// Fills the benchmark fields with the pack, then measures it.
async function runUsagePack() {
  const pack = usagePackView();
  if (!pack.model) return;
  useUsageProfilePack("benchmark");
  if (ui.benchmarkPanel) revealWorkspacePanel("tests", ui.benchmarkPanel);
  await runBenchmark();
}

async function installUsagePack(button) {
  const pack = usagePackView();
  if (!pack.model) return;
  await installRecommendedModel(pack.model, button);
}

function handleUsageClick(event) {
  const target = event.target;
  if (!target || typeof target.closest !== "function") return;
  const profile = target.closest("[data-usage-profile]");
  if (profile) return applyUsageProfile(profile.getAttribute("data-usage-profile"));
  const pack = target.closest("[data-usage-pack]");
  if (pack && pack.disabled) return;
  if (pack && pack.getAttribute("data-usage-pack") === "run") return runUsagePack();
  if (pack && pack.getAttribute("data-usage-pack") === "install") return installUsagePack(pack);
  if (pack) return useUsageProfilePack(pack.getAttribute("data-usage-pack"));
  if (target.closest("[data-old-portable-preset]")) return applyOldPortablePreset();
  const run = target.closest("[data-run-recommendation]");
  if (run && usageProfileRow(run.getAttribute("data-run-recommendation"))) return runRecommendationEngine(run.getAttribute("data-run-recommendation"));
  const chat = target.closest("[data-post-install-chat]");
  if (chat) lookup("openChatWithModel")?.(chat.getAttribute("data-post-install-chat"));
}

export function installUsagePacks(context = panelContext(IDS)) {
  useModelElements(context.elements);
  useModelCall(context.call);
  context.registry.provide({ usageTestProfile });
  ui.oldPortablePresetBtn?.addEventListener("click", () => applyOldPortablePreset());
  document.addEventListener("click", handleUsageClick);
}


provide({ usageProfileModelRef, usageProfilePack });
