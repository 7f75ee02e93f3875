// The journey's commands: the primary commands of the action buttons and the
// guided flow that walks a machine from the scan to the final report.

import { currentChatResult, currentScan, currentVerdict } from "../../lib/facts.js";
import { callCore, ui } from "./elements.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import { appendOperationLine, resetOperationConsole, setStatus } from "../status/status.js";
import { checkCompatibility, runMachineAnalysis, scanMachine } from "../machine/machine.js";
import { gpuDriverLink, runtimeDriverIntelligence } from "../../shared/runtime-driver.js";
import { STARTER_MODEL, hasUsableOllamaRuntime, isOllamaModelInstalled, isOllamaModelInstalledInScan, normalizeOllamaRef } from "../../shared/model-refs.js";
import { friendlyOllamaError, hasSuccessfulBenchmarkFor } from "../../shared/model-rules.js";
import { recommendedModelState } from "./cards.js";
import { installRecommendedModel, setModelFields } from "./installs.js";
import { installOllamaRuntime } from "./actions.js";
import { prepareBenchmarkForConsent, runBenchmark } from "./benchmark.js";
import { comparisonCandidateCount, comparisonDone, optimisedPromptReady, reportGenerated } from "./journey-state.js";
import { renderPreparePanel, renderPrimaryAction } from "./journey-view.js";
import { revealArena, runAutomaticArena } from "../arena/arena.js";
import { generateFinalHelmoraReport } from "../readiness/readiness.js";
import { lookup } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { isPlainObject, nonEmptyText } from "../../lib/values.js";

const GUIDED_DEFAULT_PROMPT = "Explique ce que cette machine peut faire tourner en IA locale.";
const GUIDED_DEFAULT_QUESTION = "Explique en trois phrases ce que cette machine peut faire tourner en IA locale.";

let primaryCommandBusy = false;
let guidedFlowBusy = false;

// ---- Primary commands ----

function primaryModel(requested) {
  const recommended = recommendedModelState();
  return normalizeOllamaRef(requested) || (recommended && recommended.reference) || STARTER_MODEL;
}

async function openOfficialGpuDriver() {
  const driver = runtimeDriverIntelligence(currentScan());
  const url = isPlainObject(driver) && isPlainObject(driver.remediation) ? nonEmptyText(driver.remediation.official_url) : "";
  const link = url ? { url, label: "Pilote officiel" } : gpuDriverLink(currentScan());
  if (!link || !nonEmptyText(link.url)) {
    setStatus("Aucun pilote GPU officiel identifié pour cette machine", "warn");
    return;
  }
  await callCore("open_external_url", { url: link.url });
  setStatus((link.label || "Pilote officiel") + " ouvert. Après mise à jour, relance le benchmark automatique.", "ok");
}

async function runPrimaryCommand(command, model) {
  const ref = primaryModel(model);
  switch (command) {
    case "prepare":
      setStatus("Préparation d'Ollama en cours...");
      await installOllamaRuntime();
      if (await scanMachine()) await checkCompatibility();
      setStatus("Ollama prêt, recommandations chargées", "ok");
      return;
    case "install-test":
      await installRecommendedModel(STARTER_MODEL);
      return;
    case "benchmark-test":
      prepareBenchmarkForConsent(STARTER_MODEL);
      return;
    case "benchmark-test-cpu":
      setModelFields(STARTER_MODEL);
      await runBenchmark({ forceCpu: true });
      return;
    case "open-gpu-driver":
      await openOfficialGpuDriver();
      return;
    case "install-recommended":
      if (!model && !recommendedModelState()) {
        setStatus("Aucun modèle recommandé à installer", "warn");
        return;
      }
      await installRecommendedModel(ref);
      return;
    case "benchmark-recommended":
      if (!model && !recommendedModelState()) {
        setStatus("Aucun modèle recommandé à benchmarker", "warn");
        return;
      }
      prepareBenchmarkForConsent(ref);
      return;
    case "arena":
      revealArena();
      await runAutomaticArena();
      return;
    case "report":
      await generateFinalHelmoraReport();
      if (ui.readinessPanel) revealWorkspacePanel("overview", ui.readinessPanel);
      return;
    case "save": {
      setStatus("La sauvegarde dans le compte n'est pas disponible dans cette version.", "warn");
      return;
    }
    default:
      setStatus("Analyse du PC en cours...");
      await runMachineAnalysis();
      if (currentScan()) setStatus("Analyse prête : matériel et modèles recommandés chargés", "ok");
  }
}

export async function handlePrimaryAction(command, model, button) {
  if (primaryCommandBusy) {
    setStatus("Une action Korvanta est déjà en cours", "warn");
    return;
  }
  primaryCommandBusy = true;
  store.primaryCommand = command;
  store.primaryProgress = "";
  if (button) button.disabled = true;
  renderPrimaryAction();
  try {
    await runPrimaryCommand(command, model);
  } catch (error) {
    setStatus(friendlyOllamaError(error), "bad");
  } finally {
    primaryCommandBusy = false;
    store.primaryCommand = "";
    store.primaryProgress = "";
    if (button) button.disabled = false;
    renderPrimaryAction();
  }
}

// ---- Guided flow ----

// Steps 1 to 4: the scan, the verdict, Ollama, the test model and its
// benchmark; false when the flow stops there.
async function guidedFirstSteps() {
  if (!currentScan()) {
    appendOperationLine("Étape 1/9 : scan de la machine.", "cmd");
    await scanMachine();
  }
  if (currentScan() && !currentVerdict()) {
    appendOperationLine("Étape 2/9 : diagnostic Korvanta et modèles recommandés.", "cmd");
    await checkCompatibility();
  }
  if (!hasUsableOllamaRuntime()) {
    appendOperationLine("Ollama n'est pas prêt. L'assistant ouvre l'installation puis s'arrête ici.", "alerte");
    await installOllamaRuntime();
    return false;
  }
  if (!isOllamaModelInstalledInScan(STARTER_MODEL)) {
    appendOperationLine("Étape 3/9 : installation du modèle test " + STARTER_MODEL + ".", "cmd");
    await installRecommendedModel(STARTER_MODEL);
    if (!isOllamaModelInstalled(STARTER_MODEL)) {
      appendOperationLine("Le modèle " + STARTER_MODEL + " n'est pas encore détecté. Relance le scan puis reprends l'assistant.", "alerte");
      return false;
    }
  }
  if (!hasSuccessfulBenchmarkFor(STARTER_MODEL)) {
    appendOperationLine("Étape 4/9 : benchmark visible de " + STARTER_MODEL + ".", "cmd");
    setModelFields(STARTER_MODEL);
    await runBenchmark();
  }
  return true;
}

// Step 5: the second recommended model, named only.
function guidedSecondModel() {
  const recommended = recommendedModelState();
  if (recommended && recommended.reference && recommended.installed) {
    appendOperationLine("Étape 5/9 : deuxième modèle recommandé déjà prêt (" + recommended.reference + ").", "ok");
  } else if (recommended && recommended.reference) {
    appendOperationLine(
      "Étape 5/9 : deuxième modèle recommandé proposé (" + recommended.reference +
        "). Clique sur le bouton dédié pour le télécharger sans lancer un gros téléchargement par surprise.",
      "alerte",
    );
  } else {
    appendOperationLine("Étape 5/9 : aucun deuxième modèle recommandé fiable pour l'instant.", "alerte");
  }
}

// Step 6: the prompt optimised by LineCrafter.
function guidedPrompt() {
  if (!optimisedPromptReady()) {
    appendOperationLine("Étape 6/9 : optimisation du prompt avec LineCrafter local.", "cmd");
    const source = (ui.benchmarkPromptInput && ui.benchmarkPromptInput.value.trim()) || GUIDED_DEFAULT_PROMPT;
    lookup("fillLineCrafter")?.(source);
    const result = lookup("lineCrafterOptimize")?.(source);
    if (isPlainObject(result)) {
      const prompt = nonEmptyText(result.optimized_prompt || result.optimizedPrompt);
      if (prompt) {
        if (ui.benchmarkPromptInput) ui.benchmarkPromptInput.value = prompt;
        lookup("setChatFormText")?.("prompt", prompt);
      }
      lookup("savePromptToLibrary")?.(result);
      const before = isPlainObject(result.before) ? result.before.score : result.score_before;
      const after = isPlainObject(result.after) ? result.after.score : result.score_after;
      appendOperationLine("LineCrafter : " + (before ?? "--") + "/100 -> " + (after ?? "--") + "/100.", "ok");
    }
  }
}

// Step 7: the local chat with the optimised prompt.
async function guidedChat() {
  if (!(isPlainObject(currentChatResult()) && currentChatResult().success === true)) {
    appendOperationLine("Étape 7/9 : dialogue local préparé avec le prompt optimisé.", "ok");
    lookup("setChatFormText")?.("model", STARTER_MODEL);
    const chatPrompt = lookup("chatFormText")?.("prompt");
    if (chatPrompt !== undefined && !chatPrompt.trim()) lookup("setChatFormText")?.("prompt", GUIDED_DEFAULT_QUESTION);
    await lookup("runLocalChat")?.();
  }
}

// Steps 8 and 9: the comparison and the final report.
async function guidedComparisonAndReport() {
  if (!comparisonDone()) {
    if (comparisonCandidateCount() >= 2) {
      appendOperationLine("Étape 8/9 : Comparaison locale automatique sur les modèles installés.", "cmd");
      await runAutomaticArena();
    } else {
      appendOperationLine("Étape 8/9 : Comparaison locale sautée, il faut au moins deux modèles installés.", "alerte");
    }
  }
  if (!reportGenerated()) {
    appendOperationLine("Étape 9/9 : génération du rapport final RecallSmith.", "cmd");
    await generateFinalHelmoraReport();
    appendOperationLine("Rapport final prêt : score, benchmark, LineCrafter, Comparaison et recommandations.", "ok");
  }
}

export async function prepareLocalAiFlow() {
  if (guidedFlowBusy) {
    setStatus("Une action Korvanta est déjà en cours", "warn");
    return;
  }
  guidedFlowBusy = true;
  for (const button of [ui.preparePanelBtn]) if (button) button.disabled = true;
  resetOperationConsole("Assistant local : parcours helmora complet");
  appendOperationLine(
    "Objectif : scan, Ollama, modèle test, benchmark, 2e modèle recommandé, LineCrafter, dialogue local, Comparaison et rapport.",
    "info",
  );
  try {
    if (!(await guidedFirstSteps())) return;
    guidedSecondModel();
    guidedPrompt();
    await guidedChat();
    await guidedComparisonAndReport();
  } catch (error) {
    const text = friendlyOllamaError(error);
    appendOperationLine(text, "erreur");
    setStatus(text, "bad");
  } finally {
    guidedFlowBusy = false;
    for (const button of [ui.preparePanelBtn]) if (button) button.disabled = false;
    renderPreparePanel();
  }
}
