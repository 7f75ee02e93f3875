// The journey of a machine: the preparation steps, the one primary action,
// the three-step essential journey, the quick-decision strip, the prepare
// panel, the first-test report, the primary commands and the guided flow.

import { verdictDocument } from "../../lib/verdict.js";
import { machineNode, setText } from "../../lib/dom.js";
import { els, state } from "../../00-bootstrap.js";
import { callCommand } from "../../lib/commands.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import { appendOperationLine, resetOperationConsole, setStatus } from "../status/status.js";
import { currentLineCrafterResult, lineCrafterOptimize, savePromptToLibrary } from "../composer/composer.js";
import { checkCompatibility, runMachineAnalysis, scanMachine, verdictScore, verdictUpgrades } from "../machine/machine.js";
import { gpuDisplayLabel } from "../doctor/doctor.js";
import { gpuDriverLink, runtimeDriverIntelligence } from "../doctor/runtime-driver.js";
import {
  STARTER_MODEL,
  formatGb,
  hasUsableOllamaRuntime,
  isOllamaModelInstalled,
  isOllamaModelInstalledInScan,
  normalizeOllamaRef,
  ollamaRuntimeLabel,
  sameOllamaModel,
  scanInstalledModels,
} from "./refs.js";
import {
  benchmarkRate,
  friendlyOllamaError,
  hasSuccessfulBenchmarkFor,
  memoryDisplayLabel,
  readBenchmarkHistory,
  runtimeReadinessState,
  successfulBenchmarkFor,
} from "./rules.js";
import {
  greyWithReason,
  installButton,
  modelActionButton,
  modelOfMomentState,
  recommendedModelState,
  renderModelOfMomentCard,
} from "./cards.js";
import {
  installOllamaRuntime,
  installRecommendedModel,
  prepareBenchmarkForConsent,
  runBenchmark,
  setModelFields,
} from "./actions.js";
import { renderUsagePackCard, renderUsageProfileBox } from "./usage-packs.js";
import { renderChatPresets, runLocalChat } from "../chat/chat.js";
import { runAutomaticArena } from "../arena/arena.js";
import { generateFinalHelmoraReport } from "../readiness/readiness.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { BENCHMARK_PROOF_ENGINE } from "../../lib/helpers.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";

const MEASURED_DECISION_STATUS_LABELS = Object.freeze({
  measurement_required: "mesure requise",
  measured: "mesuré",
  regression_to_confirm: "baisse à confirmer",
  regression_confirmed: "baisse confirmée",
  watch: "à surveiller",
  comparison_suspended: "comparaison suspendue",
  no_change: "configuration suffisante",
  action_recommended: "action utile",
});
const DEFAULT_DECISION_LIMIT = "Une variation mesurée ne démontre jamais automatiquement sa cause.";
const GUIDED_DEFAULT_PROMPT = "Explique ce que cette machine peut faire tourner en IA locale.";
const GUIDED_DEFAULT_QUESTION = "Explique en trois phrases ce que cette machine peut faire tourner en IA locale.";

const IDLE_STATUS_LINES = Object.freeze([
  "Prêt à scanner",
  "Prêt à analyser ce PC",
  "Analyse prête : matériel et modèles détectés",
  "Scan terminé : recommandations à charger",
  "Analyse à relancer",
]);

let primaryCommandBusy = false;
let guidedFlowBusy = false;

// ---- Page facts owned by other panels ----

export function pageHook(name, fallback) {
  const hook = lookup(name);
  if (typeof hook !== "function") return fallback;
  try {
    return hook();
  } catch (error) {
    return fallback;
  }
}

function comparisonDone() {
  return Boolean(pageHook("localComparisonHasResults", false));
}

export function comparisonCandidateCount() {
  const count = pageHook("localComparisonCandidateCount", null);
  if (typeof count === "number") return count;
  return scanInstalledModels().length;
}

function reportGenerated() {
  return Boolean(state.reportGeneratedAt) && String(state.markdown ?? "").trim() !== "";
}

function optimisedPromptReady() {
  const result = currentLineCrafterResult();
  return Boolean(isPlainObject(result) && nonEmptyText(result.optimized_prompt || result.optimizedPrompt || result.after));
}

// ---- Preparation journey ----

function starterBenchmarkSpeed() {
  if (isPlainObject(state.benchmark) && state.benchmark.success === true && sameOllamaModel(state.benchmark.model, STARTER_MODEL)) {
    return finiteNumber(state.benchmark.estimated_tokens_per_second);
  }
  const entry = readBenchmarkHistory().find((item) => item.success === true && sameOllamaModel(item.model, STARTER_MODEL));
  return entry ? finiteNumber(entry.estimated_tokens_per_second) : null;
}

export function prepareFlowState() {
  const scanned = isPlainObject(state.scan);
  const ollamaReady = scanned && hasUsableOllamaRuntime();
  const modelReady = isOllamaModelInstalledInScan(STARTER_MODEL);
  const benchmarkReady = hasSuccessfulBenchmarkFor(STARTER_MODEL);
  const speed = starterBenchmarkSpeed();
  const recommended = recommendedModelState();
  const ref = recommended ? recommended.reference : "";
  const recommendedReady = !ref || recommended.installed;
  const recommendedBenchmarked = !ref || !recommended.installed || recommended.benchmarked;
  const chatReady = isPlainObject(state.chatResult) && state.chatResult.success === true;
  const promptReady = optimisedPromptReady();
  const arenaReady = comparisonDone();
  const reportReady = reportGenerated();
  const step = (key, label, ok, text) => ({ key, label, ok, text });
  const steps = [
    step("scan", "Scan PC", scanned, scanned ? "machine détectée" : "à lancer"),
    step("ollama", "Runtime IA", ollamaReady, ollamaReady ? ollamaRuntimeLabel() : scanned ? "à installer" : "après scan"),
    step("model", "Modèle test", modelReady, modelReady ? STARTER_MODEL + " installé" : ollamaReady ? "à télécharger" : "en attente"),
    step("benchmark", "Benchmark", benchmarkReady, benchmarkReady ? (speed === null ? "--" : speed) + " tok/s" : modelReady ? "à lancer" : "en attente"),
    step("recommended", "2e modèle", recommendedReady, ref ? (recommended.installed ? ref + " prêt" : "à installer") : "non choisi"),
    step(
      "recommended-benchmark",
      "Comparaison",
      recommendedBenchmarked,
      ref && recommended.installed ? (recommended.benchmarked ? "2e modèle mesuré" : "à benchmarker") : "après installation",
    ),
    step("arena", "Comparaison locale", arenaReady, arenaReady ? "comparaison faite" : benchmarkReady ? "si 2 modèles" : "après benchmark"),
    step("chat", "Dialogue", chatReady, chatReady ? "réponse reçue" : benchmarkReady ? "optionnel" : "après benchmark"),
    step("report", "Rapport", reportReady, reportReady ? "RecallSmith prêt" : benchmarkReady ? "à générer" : "en attente"),
    step("linecrafter", "LineCrafter", promptReady, promptReady ? "prompt optimisé" : benchmarkReady ? "optionnel" : "plus tard"),
  ];
  let status;
  let next;
  if (!scanned) [status, next] = ["scan requis", "Scanner la machine."];
  else if (!ollamaReady) [status, next] = ["Ollama requis", "Installer Ollama, puis relancer le scan."];
  else if (!modelReady) [status, next] = ["modèle requis", "Installer " + STARTER_MODEL + "."];
  else if (!benchmarkReady) [status, next] = ["benchmark à lancer", "Lancer le benchmark " + STARTER_MODEL + "."];
  else if (ref && !recommended.installed) {
    [status, next] = ["2e modèle prêt", "Installer " + ref + " pour comparer un vrai modèle adapté à cette machine."];
  } else if (ref && !recommended.benchmarked) {
    [status, next] = ["comparaison prête", "Benchmarker " + ref + " pour mesurer le modèle conseillé sur cette machine."];
  } else if (!arenaReady && comparisonCandidateCount() >= 2) {
    [status, next] = ["Comparaison prête", "Comparer les modèles installés dans la Comparaison locale."];
  } else if (!reportReady) [status, next] = ["rapport prêt", "Générer le rapport final de cette machine."];
  else [status, next] = ["machine prête", "Sauvegarder ce PC ou tester un autre modèle."];
  return {
    testModel: STARTER_MODEL,
    scanned,
    ollamaReady,
    modelReady,
    benchmarkReady,
    recommended,
    recommendedReady,
    recommendedBenchmarked,
    promptReady,
    chatReady,
    arenaReady,
    reportReady,
    steps,
    status,
    next,
  };
}

// ---- Primary action ----

export function primaryActionState() {
  const flow = prepareFlowState();
  const readiness = runtimeReadinessState(STARTER_MODEL);
  const recommended = flow.recommended;
  const action = (key, label, detail, status, command, model) => (model ? { key, label, detail, status, command, model } : { key, label, detail, status, command });
  if (!flow.scanned && state.analysisError) {
    return action(
      "scan-retry",
      "Relancer l'analyse",
      "scan interrompu",
      "Le scan n'a pas pu se terminer. Relance-le ; aucune installation ne sera lancée sans confirmation.",
      "scan",
    );
  }
  if (!flow.scanned) return action("scan", "Scanner ce PC", "15 secondes", "Scan local : CPU, RAM, GPU, VRAM, stockage et Ollama.", "scan");
  if (!flow.ollamaReady) {
    return action("install-ollama", "Installer Ollama puis tester", "moteur local", "Ollama manque : installe le moteur local, puis relance le scan.", "prepare");
  }
  if (!flow.modelReady) {
    return action(
      "install-test-model",
      "Installer le modèle de test",
      STARTER_MODEL,
      STARTER_MODEL + " vérifie que téléchargement, lancement et benchmark fonctionnent.",
      "install-test",
    );
  }
  if (!flow.benchmarkReady && readiness.key === "cuda-blocked") {
    return action(
      "benchmark-test-cpu",
      "Retester sans GPU",
      STARTER_MODEL,
      "Le test CPU dira si le blocage vient bien du pilote CUDA et non du modèle.",
      "benchmark-test-cpu",
    );
  }
  if (!flow.benchmarkReady) {
    return action(
      "benchmark-test",
      "Préparer le benchmark",
      STARTER_MODEL,
      "Ouvre le préflight. Le benchmark ne démarre qu'après un second clic explicite.",
      "benchmark-test",
    );
  }
  if (readiness.key === "cpu-only") {
    const driver = runtimeDriverIntelligence(state.scan);
    const remediation = isPlainObject(driver) && isPlainObject(driver.remediation) ? driver.remediation : {};
    if (remediation.recommended === true && nonEmptyText(remediation.official_url)) {
      return action(
        "open-gpu-driver",
        "Vérifier le pilote GPU officiel",
        "CPU validé",
        (nonEmptyText(driver.verdict && driver.verdict.label) || readiness.label) +
          ". Ouvre uniquement la page officielle, puis relance le benchmark automatique.",
        "open-gpu-driver",
      );
    }
  }
  if (recommended && recommended.reference && !recommended.installed) {
    return action(
      "install-recommended",
      "Installer le modèle recommandé",
      recommended.reference,
      recommended.title + " est le prochain modèle utile proposé par Korvanta.",
      "install-recommended",
      recommended.reference,
    );
  }
  if (recommended && recommended.reference && !recommended.benchmarked) {
    return action(
      "benchmark-recommended",
      "Préparer la comparaison",
      recommended.reference,
      "Le modèle conseillé est installé : vérifie son préflight, puis lance la mesure avec un second clic.",
      "benchmark-recommended",
      recommended.reference,
    );
  }
  if (!flow.arenaReady && comparisonCandidateCount() >= 2) {
    return action("arena", "Comparer les modèles", "Comparaison locale", "Le test marche : compare les modèles installés sur cette machine.", "arena");
  }
  if (!flow.reportReady) return action("report", "Générer le rapport final", "RecallSmith", "Preuve obtenue : génère le rapport final.", "report");
  return action("save", "Sauvegarder ce PC", "rapport", "Preuve locale obtenue : sauvegarde ou compare un autre modèle.", "save");
}

// The machine panels' "main action" cell.
export function primaryActionSummary() {
  return primaryActionState();
}

// ---- Proof benchmark ----

function benchmarkMachineKey(benchmark) {
  if (!isPlainObject(benchmark)) return "";
  return String(nonEmptyText(benchmark.machine_key) || (isPlainObject(benchmark.machine) && nonEmptyText(benchmark.machine.machine_key)) || "").trim();
}

function benchmarkMatchesCurrentMachine(benchmark) {
  const current = isPlainObject(state.scan) ? String(state.scan.machine_key ?? "").trim() : "";
  const own = benchmarkMachineKey(benchmark);
  return current !== "" && own !== "" && current === own;
}

export function proofBenchmarkFingerprint(benchmark) {
  if (!isPlainObject(benchmark) || !benchmarkMatchesCurrentMachine(benchmark)) return "";
  const protocol = isPlainObject(benchmark.benchmark_protocol_v2) ? benchmark.benchmark_protocol_v2 : {};
  const binding = isPlainObject(protocol.binding) ? protocol.binding : {};
  const text = (value) => (value === undefined || value === null ? "" : String(value));
  return [
    benchmarkMachineKey(benchmark),
    normalizeOllamaRef(benchmark.model),
    text(benchmark.created_at_ms ?? protocol.captured_at),
    text(benchmark.estimated_tokens_per_second),
    text(benchmark.elapsed_ms),
    text(binding.prompt_sha256),
    text(binding.runtime ?? benchmark.runtime),
    text(binding.ollama_version),
  ].join("|");
}

export function proofCardFor(benchmark) {
  if (!isPlainObject(benchmark)) return null;
  try {
    if (isPlainObject(benchmark.proof_card_v1)) return benchmark.proof_card_v1;
    const card = BENCHMARK_PROOF_ENGINE.buildProofCard({
      protocol: benchmark.benchmark_protocol_v2,
      benchmark,
      bottleneck: benchmark.bottleneck_explainer,
      scan: state.scan,
    });
    return isPlainObject(card) ? card : null;
  } catch (error) {
    return null;
  }
}

export function journeyProofBenchmark() {
  const candidates = [];
  if (isPlainObject(state.benchmark) && state.benchmark.success === true) candidates.push(state.benchmark);
  const recommended = recommendedModelState();
  if (recommended && recommended.reference) candidates.push(successfulBenchmarkFor(recommended.reference));
  candidates.push(successfulBenchmarkFor(STARTER_MODEL));
  for (const entry of readBenchmarkHistory()) if (entry.success === true) candidates.push(entry);
  return (
    candidates.find(
      (benchmark) =>
        isPlainObject(benchmark) &&
        benchmarkMatchesCurrentMachine(benchmark) &&
        isPlainObject(benchmark.benchmark_protocol_v2) &&
        proofCardFor(benchmark),
    ) || null
  );
}

// ---- Essential journey ----

export function essentialJourneyState(primary = primaryActionState()) {
  const scan = state.scan;
  const scanComplete = isPlainObject(scan);
  const proof = scanComplete ? journeyProofBenchmark() : null;
  const card = proof ? proofCardFor(proof) : null;
  const testComplete = Boolean(card);
  const fingerprint = proof ? proofBenchmarkFingerprint(proof) : "";
  const proofKept =
    testComplete && fingerprint !== "" && fingerprint === store.readinessProof.benchmarkFingerprint && (store.readinessProof.copied || store.readinessProof.shared);
  const activeStep = !scanComplete ? 1 : !testComplete ? 2 : 3;
  const recommended = recommendedModelState();
  const analyse = {
    complete: scanComplete,
    state: scanComplete ? "Terminé" : state.analysisError ? "À relancer" : "À faire",
    detail: scanComplete
      ? [gpuDisplayLabel(scan), memoryDisplayLabel(scan), ollamaRuntimeLabel(scan)].join(" · ")
      : state.analysisError || "Détecter CPU, RAM, GPU, VRAM, Ollama et modèles installés.",
    button: scanComplete || state.analysisError ? "Relancer l'analyse" : "Analyser ce PC",
    command: "scan",
  };
  const testModel = (recommended && recommended.reference) || primary.model || STARTER_MODEL;
  let test;
  if (testComplete) {
    const measuredModel = nonEmptyText(card.model && card.model.ref) || normalizeOllamaRef(proof.model);
    const rate = finiteNumber(card.measurement && card.measurement.tokens_per_second) ?? 0;
    const next = (recommended && recommended.reference) || measuredModel;
    test = {
      complete: true,
      state: "Mesuré",
      detail: [measuredModel, rate + " tok/s", nonEmptyText(card.model && card.model.runtime) || "runtime local"].join(" · "),
      button: sameOllamaModel(next, measuredModel) ? "Retester ce modèle" : "Tester le modèle suivant",
      command: "benchmark-recommended",
      model: next,
    };
  } else if (scanComplete) {
    test = {
      complete: false,
      state: "Prochaine action",
      detail: [testModel || "Modèle à déterminer", primary.status].join(" · "),
      button: primary.label,
      command: primary.command,
      model: primary.model || "",
    };
  } else {
    test = { complete: false, state: "En attente", detail: "Korvanta choisira le test utile après l'analyse.", button: "Analyse requise", command: "", model: "" };
  }
  const decision = card && isPlainObject(card.decision) ? card.decision : null;
  const proofStep = card
    ? {
        complete: proofKept,
        state: proofKept ? "Conservée" : "Prête",
        detail: [
          nonEmptyText(decision && decision.headline) || "Décision mesurée",
          nonEmptyText(card.model && card.model.ref),
          (finiteNumber(card.measurement && card.measurement.tokens_per_second) ?? 0) + " tok/s",
          "SHA-256 calculé",
        ].join(" · "),
        button: "Voir et partager la preuve",
      }
    : {
        complete: false,
        state: "En attente",
        detail: "La carte contiendra la machine, le runtime, le modèle, la mesure, la date, le SHA et ses limites.",
        button: "Mesure requise",
      };
  return { activeStep, scanComplete, analyse, test, proof: proofStep, decision };
}

function applyEssentialStepState(element, stateName) {
  if (!element) return;
  element.setAttribute("data-step-state", stateName);
  for (const name of ["complete", "current", "locked"]) element.classList.toggle("is-" + name, stateName === name);
}

export function measuredDecisionStatusLabel(status) {
  const text = String(status ?? "");
  return MEASURED_DECISION_STATUS_LABELS[text] || text.replaceAll("_", " ");
}

export function measuredDecisionTrendText(trend) {
  if (!isPlainObject(trend)) return "";
  const delta = finiteNumber(trend.delta_percent);
  const label = nonEmptyText(trend.label);
  if (delta === null) return label;
  return label + " · " + (delta > 0 ? "+" : "") + delta + " %";
}

export function renderEssentialJourney(journey = essentialJourneyState()) {
  if (els.appShell) {
    els.appShell.setAttribute("data-essential-step", String(journey.activeStep));
    els.appShell.setAttribute("data-scanned", journey.scanComplete ? "true" : "false");
  }
  const title = document.querySelector(".hero-copy h1");
  if (title) title.textContent = journey.scanComplete ? "Tableau de bord" : "Votre PC est-il prêt pour l'IA locale ?";
  applyEssentialStepState(els.essentialAnalyzeStep, journey.analyse.complete ? "complete" : "current");
  applyEssentialStepState(
    els.essentialTestStep,
    !journey.analyse.complete ? "locked" : journey.test.complete ? "complete" : "current",
  );
  applyEssentialStepState(els.essentialProofStep, !journey.test.complete ? "locked" : journey.proof.complete ? "complete" : "current");
  setText(els.essentialAnalyzeState, journey.analyse.state);
  setText(els.essentialAnalyzeDetail, journey.analyse.detail);
  if (els.essentialAnalyzeBtn) {
    els.essentialAnalyzeBtn.textContent = journey.analyse.button;
    els.essentialAnalyzeBtn.disabled = store.primaryAnalysisBusy;
  }
  setText(els.essentialTestState, journey.test.state);
  setText(els.essentialTestDetail, journey.test.detail);
  if (els.essentialTestBtn) {
    els.essentialTestBtn.textContent = journey.test.button;
    els.essentialTestBtn.disabled = !journey.test.command || store.primaryAnalysisBusy;
    els.essentialTestBtn.setAttribute("data-primary-command", journey.test.command || "");
    els.essentialTestBtn.setAttribute("data-primary-model", journey.test.model || "");
  }
  setText(els.essentialProofState, journey.proof.state);
  setText(els.essentialProofDetail, journey.proof.detail);
  if (els.essentialProofBtn) {
    els.essentialProofBtn.textContent = journey.proof.button;
    els.essentialProofBtn.disabled = !journey.test.complete;
  }
  const decision = journey.decision;
  if (els.essentialDecision) els.essentialDecision.hidden = !decision;
  if (decision) {
    setText(els.essentialDecisionHeadline, decision.headline);
    setText(els.essentialDecisionStatus, measuredDecisionStatusLabel(decision.status));
    setText(els.essentialDecisionFact, isPlainObject(decision.fact) ? decision.fact.statement : "");
    setText(els.essentialDecisionTrend, measuredDecisionTrendText(decision.trend));
    setText(els.essentialDecisionAction, isPlainObject(decision.action) ? decision.action.label : "");
    const limitations = Array.isArray(decision.limitations) ? decision.limitations : [];
    setText(
      els.essentialDecisionLimit,
      (isPlainObject(decision.trend) && nonEmptyText(decision.trend.statement)) || nonEmptyText(limitations[1]) || DEFAULT_DECISION_LIMIT,
    );
  }
}

function setPrimaryButton(button, label, detail, primary) {
  if (!button) return;
  const spans = button.querySelectorAll ? button.querySelectorAll("span, small") : [];
  if (spans.length >= 2) {
    spans[0].textContent = label;
    spans[1].textContent = detail;
  } else {
    button.textContent = label;
  }
  button.title = primary.status;
  button.setAttribute("data-primary-command", primary.command);
  button.setAttribute("data-primary-model", primary.model || "");
}

function renderStickyAction(primary) {
  const strip = els.stickyActionStrip;
  if (strip) strip.hidden = !state.scan;
  setText(els.stickyActionText, primary.label);
  setText(els.stickyActionDetail, primary.status);
  if (els.stickyActionBtn) {
    els.stickyActionBtn.setAttribute("data-primary-command", primary.command);
    els.stickyActionBtn.setAttribute("data-primary-model", primary.model || "");
  }
  if (els.quickActionBtn) {
    if (state.scan) {
      els.quickActionBtn.textContent = primary.label;
      els.quickActionBtn.title = primary.status;
      els.quickActionBtn.setAttribute("data-primary-command", primary.command);
      els.quickActionBtn.setAttribute("data-primary-model", primary.model || "");
    } else {
      els.quickActionBtn.textContent = "Analyser ce PC";
      els.quickActionBtn.title = "Analyse le matériel, détecte Ollama et charge les recommandations modèles.";
      els.quickActionBtn.setAttribute("data-primary-command", "analyze");
      els.quickActionBtn.setAttribute("data-primary-model", "");
    }
    els.quickActionBtn.disabled = store.primaryAnalysisBusy;
  }
}

function renderEssentialFocus(primary) {
  if (els.appShell) els.appShell.setAttribute("data-primary-action", primary.key);
  let focus = null;
  if (primary.key === "benchmark-test" || primary.key === "benchmark-recommended") focus = els.benchmarkPanel;
  else if (primary.key === "linecrafter") focus = els.lineCrafterPanel;
  else if (primary.key === "chat") focus = els.chatPanel;
  else if (primary.key === "report" || primary.key === "save") focus = els.readinessPanel;
  else if (hasSuccessfulBenchmarkFor(STARTER_MODEL)) focus = els.benchmarkPanel;
  for (const panel of [els.benchmarkPanel, els.readinessPanel, els.lineCrafterPanel, els.chatPanel]) {
    if (panel) panel.classList.toggle("is-focused", panel === focus);
  }
  return focus;
}

function localCapabilitySentence() {
  const scan = state.scan;
  if (!isPlainObject(scan)) return "Lance le scan matériel. Korvanta détecte CPU, RAM, GPU, VRAM, Ollama et modèles locaux.";
  const vram = finiteNumber(scan.vram_gb);
  const ram = finiteNumber(scan.ram_gb);
  const verdict = verdictDocument(state.compatibility);
  const count = ["installed_models", "recommended_models", "compatible_models", "near_models"].reduce(
    (sum, name) => sum + (Array.isArray(verdict[name]) ? verdict[name].length : 0),
    0,
  );
  const recommended = recommendedModelState();
  return (
    gpuDisplayLabel(scan) + ". " + (vram === null ? "VRAM non déterminée" : vram + " Go VRAM") + " · " +
    (ram === null ? "RAM à confirmer" : ram + " Go RAM") + " · " + ollamaRuntimeLabel(scan) + " · " +
    scanInstalledModels(scan).length + " modèle(s) installé(s). " + (count || "Des") + " modèle(s) compatibles." +
    (recommended && recommended.title ? " Modèle conseillé : " + recommended.title + "." : "")
  );
}

function renderQuickDecision(primary) {
  const scanned = isPlainObject(state.scan);
  const readiness = runtimeReadinessState(STARTER_MODEL);
  const score = verdictScore(verdictDocument(state.compatibility));
  setText(els.quickActionText, scanned || state.analysisError ? primary.label : "Analyser ce PC");
  setText(
    els.quickActionDetail,
    scanned
      ? (score === null ? "Potentiel à calculer" : "Potentiel matériel " + score + "/100") + " · Runtime : " + readiness.label + ". " + primary.status
      : state.analysisError
        ? primary.status
        : localCapabilitySentence(),
  );
  const recommended = recommendedModelState();
  if (recommended && recommended.reference) {
    setText(els.quickModelText, recommended.title || "Modèle");
    setText(
      els.quickModelDetail,
      recommended.reference + " · " + (recommended.benchmarked ? "benchmarké" : recommended.installed ? "installé" : "à installer"),
    );
  } else if (scanned) {
    setText(els.quickModelText, "Modèle test léger");
    setText(els.quickModelDetail, STARTER_MODEL + " pour valider Ollama");
  } else {
    setText(els.quickModelText, "Après scan");
    setText(els.quickModelDetail, "Korvanta affichera quoi installer.");
  }
  const moment = scanned ? modelOfMomentState() : null;
  if (moment && moment.reference) {
    setText(els.quickMomentText, moment.title);
    setText(
      els.quickMomentDetail,
      [moment.reference, moment.signal || moment.profile.label, moment.benchmarked ? "mesuré" : moment.installed ? "installé" : "à tester"]
        .filter(Boolean)
        .join(" · "),
    );
  } else {
    setText(els.quickMomentText, "Après scan");
    setText(els.quickMomentDetail, "Le catalogue vivant choisira un modèle récent compatible.");
  }
  if (els.quickMomentCell) {
    const redundant = Boolean(moment && recommended && sameOllamaModel(moment.reference, recommended.reference));
    els.quickMomentCell.classList.toggle("is-redundant", redundant);
  }
  const proof = journeyProofBenchmark() || successfulBenchmarkFor(STARTER_MODEL);
  if (readiness.key === "cuda-blocked") {
    setText(els.quickProofText, "GPU/CUDA bloqué");
    setText(els.quickProofDetail, readiness.detail);
  } else if (proof) {
    setText(els.quickProofText, normalizeOllamaRef(proof.model));
    setText(
      els.quickProofDetail,
      [benchmarkRate(proof) + " tok/s", (finiteNumber(proof.elapsed_ms) ?? 0) + " ms", proof.execution_mode === "cpu" ? "CPU seul" : "mode automatique"].join(" · "),
    );
  } else {
    setText(els.quickProofText, hasSuccessfulBenchmarkFor(STARTER_MODEL) ? "Preuve obtenue" : "À obtenir");
    setText(
      els.quickProofDetail,
      isOllamaModelInstalled(STARTER_MODEL) ? "Lance un benchmark court visible dans l'app." : "Installe le modèle test puis mesure.",
    );
  }
  const upgrades = verdictUpgrades(verdictDocument(state.compatibility));
  const first = upgrades.find(isPlainObject);
  if (first) {
    setText(els.quickUpgradeText, nonEmptyText(first.label) || nonEmptyText(first.name));
    setText(els.quickUpgradeDetail, nonEmptyText(first.reason) || nonEmptyText(first.price_range_eur));
  } else {
    setText(els.quickUpgradeText, scanned ? "Aucun achat prioritaire" : "Pas encore");
    setText(els.quickUpgradeDetail, scanned ? "Teste d'abord, achète seulement si un blocage est prouvé." : "Aucun achat avant diagnostic.");
  }
}

export function renderPrimaryAction() {
  const primary = primaryActionState();
  if (store.primaryAnalysisBusy) {
    setPrimaryButton(els.prepareBtn, "Analyse en cours...", "détection matériel et modèles", primary);
    els.prepareBtn?.classList.add("is-busy");
  } else {
    setPrimaryButton(els.prepareBtn, primary.label, primary.detail, primary);
    els.prepareBtn?.classList.remove("is-busy");
  }
  // The idle status line follows the analysis; a message of a flow stays.
  const current = els.statusText ? String(els.statusText.textContent || "") : "";
  if (!current || IDLE_STATUS_LINES.includes(current)) {
    const line = state.scan && state.compatibility
      ? "Analyse prête : matériel et modèles détectés"
      : state.scan
        ? "Scan terminé : recommandations à charger"
        : state.analysisError
          ? "Analyse à relancer"
          : "Prêt à analyser ce PC";
    setStatus(line, "");
  }
  renderStickyAction(primary);
  renderEssentialFocus(primary);
  renderQuickDecision(primary);
  renderEssentialJourney(essentialJourneyState(primary));
  return primary;
}

// ---- Prepare panel ----

function prepareNode(tag, className, text) {
  return machineNode(tag, className, text);
}

function prepareJourneyStep(index, label, done, doneText, waitText) {
  const item = prepareNode("li", done ? "is-done" : "", "");
  item.append(prepareNode("strong", "", index + ". " + label), prepareNode("span", "", done ? doneText : waitText));
  return item;
}

// Draws the prepare panel: the usage box, then the folded journey.
export function renderPreparePanel() {
  const flow = prepareFlowState();
  setText(els.prepareState, flow.status);
  renderChatPresets();
  const box = els.prepareBox;
  if (box) {
    const fold = prepareNode("details", "prepare-fold");
    // A redraw keeps the section as the person left it.
    const drawn = box.querySelector(".prepare-fold");
    if (drawn && drawn.open) fold.open = true;
    const summary = prepareNode("summary", "", "Voir le parcours complet et les réglages");
    summary.appendChild(prepareNode("small", "", "preuve locale · pack conseillé · rapport"));
    fold.appendChild(summary);
    const journey = prepareNode("ul", "prepare-journey");
    journey.append(
      prepareJourneyStep(1, "Scanner", flow.scanned, "PC reconnu", "matériel"),
      prepareJourneyStep(2, "Tester", flow.benchmarkReady, "preuve locale", "qwen léger"),
      prepareJourneyStep(3, "Comparer", flow.arenaReady, "Comparaison prête", "modèles"),
      prepareJourneyStep(4, "Rapport", flow.reportReady, "partageable", "à finaliser"),
    );
    fold.appendChild(journey);
    renderModelOfMomentCard(fold);
    fold.appendChild(renderUsagePackCard());
    const speed = starterBenchmarkSpeed();
    const focus = prepareNode("div", "prepare-focus");
    const proofCard = prepareNode("div", "prepare-focus-card");
    proofCard.append(prepareNode("span", "label", "Preuve locale"), prepareNode("strong", "", STARTER_MODEL + " · " + (flow.benchmarkReady && speed !== null ? speed + " tok/s" : "à mesurer")));
    const nextCard = prepareNode("div", "prepare-focus-card");
    const recommended = flow.recommended;
    nextCard.appendChild(prepareNode("span", "label", "Prochain modèle"));
    if (recommended && recommended.reference) {
      const name = recommended.title || recommended.reference;
      nextCard.appendChild(prepareNode("strong", "", name + (recommended.installed ? " prêt" : " à installer")));
      nextCard.appendChild(
        recommended.installed
          ? modelActionButton(recommended.benchmarked ? "Retester" : "Benchmarker", "prepare-benchmark", recommended.reference)
          : installButton(recommended.reference, "Installer"),
      );
    } else {
      nextCard.appendChild(prepareNode("strong", "", "non déterminé"));
    }
    const reportCard = prepareNode("div", "prepare-focus-card");
    reportCard.append(
      prepareNode("span", "label", "Rapport"),
      prepareNode("strong", "", flow.reportReady ? "Journal RecallSmith prêt" : flow.benchmarkReady ? "à générer" : "après benchmark"),
    );
    const generate = prepareNode("button", "", "Générer");
    generate.type = "button";
    generate.setAttribute("data-primary-command", "report");
    if (!flow.benchmarkReady) greyWithReason(generate, "Disponible après le benchmark de " + STARTER_MODEL + ".");
    reportCard.appendChild(generate);
    focus.append(proofCard, nextCard, reportCard);
    fold.appendChild(focus);
    const steps = prepareNode("ul", "prepare-steps");
    for (const step of flow.steps) {
      const item = prepareNode("li", step.ok ? "is-done" : "", "");
      item.setAttribute("data-step", step.key);
      item.append(prepareNode("strong", "", step.label), prepareNode("span", "", step.text));
      steps.appendChild(item);
    }
    fold.appendChild(steps);
    const next = prepareNode("p", "prepare-next", "");
    next.append(prepareNode("strong", "", "Action conseillée"), prepareNode("span", "", " " + flow.next));
    fold.appendChild(next);
    if (recommended && recommended.reference) {
      const second = prepareNode("div", "prepare-second-model");
      second.append(
        prepareNode("span", "label", "Deuxième modèle recommandé"),
        prepareNode("strong", "", recommended.title),
        prepareNode("code", "", recommended.reference),
        prepareNode("p", "", (recommended.info && recommended.info.fit) || "Modèle conseillé après le test léger."),
        recommended.installed
          ? modelActionButton(recommended.benchmarked ? "Retester ce modèle" : "Benchmarker ce modèle", "prepare-benchmark", recommended.reference)
          : installButton(recommended.reference, "Installer ce modèle"),
      );
      fold.appendChild(second);
    }
    box.replaceChildren(renderUsageProfileBox(), fold);
  }
  renderPrimaryAction();
  return flow;
}

// ---- First test ----

function firstTestBenchmark() {
  if (isPlainObject(state.benchmark) && normalizeOllamaRef(state.benchmark.model) === STARTER_MODEL) return state.benchmark;
  return successfulBenchmarkFor(STARTER_MODEL);
}

export function firstTestReportText() {
  const scan = isPlainObject(state.scan) ? state.scan : null;
  const lines = ["Rapport premier test Korvanta Vovaz Helmora", ""];
  lines.push("Machine: " + ((scan && nonEmptyText(scan.name)) || "non scannée"));
  lines.push("CPU: " + ((scan && nonEmptyText(scan.cpu_name)) || "non scanné"));
  lines.push("RAM: " + formatGb(scan ? finiteNumber(scan.ram_gb) : null));
  lines.push("GPU: " + ((scan && nonEmptyText(scan.gpu_name)) || "non scanné"));
  lines.push("VRAM: " + formatGb(scan ? finiteNumber(scan.vram_gb) : null));
  lines.push("Runtime IA: " + (scan && hasUsableOllamaRuntime(scan) ? ollamaRuntimeLabel(scan) : "non détecté"));
  const installed = isOllamaModelInstalledInScan(STARTER_MODEL);
  lines.push("Modèle test: " + STARTER_MODEL + (installed ? " installé" : " non installé"));
  const benchmark = firstTestBenchmark();
  if (benchmark) {
    const rate = finiteNumber(benchmark.estimated_tokens_per_second);
    const elapsed = finiteNumber(benchmark.elapsed_ms);
    lines.push(
      "Benchmark" + (installed ? "" : " historique") + ": " + (benchmark.success === true ? "réussi" : "erreur") + " - " +
        (rate === null ? "--" : rate) + " tok/s - " + (elapsed === null ? "--" : elapsed) + " ms",
    );
    if (nonEmptyText(benchmark.output_preview)) lines.push("Réponse non vérifiée (exactitude non évaluée): " + benchmark.output_preview);
  } else {
    lines.push("Benchmark: non lancé");
  }
  lines.push("", "Prochaine étape: relancer le scan, sauvegarder ce PC ou tester un modèle plus ambitieux selon le diagnostic.");
  return lines.join("\n");
}

export function renderFirstTest() {
  const benchmark = firstTestBenchmark();
  setText(els.firstTestState, benchmark ? (benchmark.success === true ? "réussi" : "erreur") : "à lancer");
  if (!els.firstTestBox) return;
  const pre = machineNode("pre", "first-test-report", firstTestReportText());
  const copy = modelActionButton("Copier le rapport", "copy-report", STARTER_MODEL);
  const row = machineNode("div", "row-actions");
  row.appendChild(copy);
  els.firstTestBox.replaceChildren(pre, row);
}

// ---- Primary commands ----

function primaryModel(requested) {
  const recommended = recommendedModelState();
  return normalizeOllamaRef(requested) || (recommended && recommended.reference) || STARTER_MODEL;
}

async function openOfficialGpuDriver() {
  const driver = runtimeDriverIntelligence(state.scan);
  const url = isPlainObject(driver) && isPlainObject(driver.remediation) ? nonEmptyText(driver.remediation.official_url) : "";
  const link = url ? { url, label: "Pilote officiel" } : gpuDriverLink(state.scan);
  if (!link || !nonEmptyText(link.url)) {
    setStatus("Aucun pilote GPU officiel identifié pour cette machine", "warn");
    return;
  }
  await callCommand("open_external_url", { url: link.url });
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
      if (els.arenaBox) revealWorkspacePanel("tests", els.arenaBox);
      await runAutomaticArena();
      return;
    case "report":
      await generateFinalHelmoraReport();
      if (els.readinessPanel) revealWorkspacePanel("overview", els.readinessPanel);
      return;
    case "save": {
      setStatus("La sauvegarde dans le compte n'est pas disponible dans cette version.", "warn");
      return;
    }
    default:
      setStatus("Analyse du PC en cours...");
      await runMachineAnalysis();
      if (state.scan) setStatus("Analyse prête : matériel et modèles recommandés chargés", "ok");
  }
}

export async function handlePrimaryAction(command, model, button) {
  if (primaryCommandBusy) {
    setStatus("Une action Korvanta est déjà en cours", "warn");
    return;
  }
  primaryCommandBusy = true;
  if (button) button.disabled = true;
  renderPrimaryAction();
  try {
    await runPrimaryCommand(command, model);
  } catch (error) {
    setStatus(friendlyOllamaError(error), "bad");
  } finally {
    primaryCommandBusy = false;
    if (button) button.disabled = false;
    renderPrimaryAction();
  }
}

// ---- Guided flow ----

export async function prepareLocalAiFlow() {
  if (guidedFlowBusy) {
    setStatus("Une action Korvanta est déjà en cours", "warn");
    return;
  }
  guidedFlowBusy = true;
  for (const button of [els.preparePanelBtn]) if (button) button.disabled = true;
  resetOperationConsole("Assistant local : parcours helmora complet");
  appendOperationLine(
    "Objectif : scan, Ollama, modèle test, benchmark, 2e modèle recommandé, LineCrafter, dialogue local, Comparaison et rapport.",
    "info",
  );
  try {
    if (!state.scan) {
      appendOperationLine("Étape 1/9 : scan de la machine.", "cmd");
      await scanMachine();
    }
    if (state.scan && !state.compatibility) {
      appendOperationLine("Étape 2/9 : diagnostic Korvanta et modèles recommandés.", "cmd");
      await checkCompatibility();
    }
    if (!hasUsableOllamaRuntime()) {
      appendOperationLine("Ollama n'est pas prêt. L'assistant ouvre l'installation puis s'arrête ici.", "alerte");
      await installOllamaRuntime();
      return;
    }
    if (!isOllamaModelInstalledInScan(STARTER_MODEL)) {
      appendOperationLine("Étape 3/9 : installation du modèle test " + STARTER_MODEL + ".", "cmd");
      await installRecommendedModel(STARTER_MODEL);
      if (!isOllamaModelInstalled(STARTER_MODEL)) {
        appendOperationLine("Le modèle " + STARTER_MODEL + " n'est pas encore détecté. Relance le scan puis reprends l'assistant.", "alerte");
        return;
      }
    }
    if (!hasSuccessfulBenchmarkFor(STARTER_MODEL)) {
      appendOperationLine("Étape 4/9 : benchmark visible de " + STARTER_MODEL + ".", "cmd");
      setModelFields(STARTER_MODEL);
      await runBenchmark();
    }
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
    if (!optimisedPromptReady()) {
      appendOperationLine("Étape 6/9 : optimisation du prompt avec LineCrafter local.", "cmd");
      const source = (els.benchmarkPromptInput && els.benchmarkPromptInput.value.trim()) || GUIDED_DEFAULT_PROMPT;
      if (els.lineCrafterInput) els.lineCrafterInput.value = source;
      const result = lineCrafterOptimize(source);
      if (isPlainObject(result)) {
        const prompt = nonEmptyText(result.optimized_prompt || result.optimizedPrompt);
        if (prompt) {
          if (els.benchmarkPromptInput) els.benchmarkPromptInput.value = prompt;
          if (els.chatPromptInput) els.chatPromptInput.value = prompt;
        }
        savePromptToLibrary(result);
        const before = isPlainObject(result.before) ? result.before.score : result.score_before;
        const after = isPlainObject(result.after) ? result.after.score : result.score_after;
        appendOperationLine("LineCrafter : " + (before ?? "--") + "/100 -> " + (after ?? "--") + "/100.", "ok");
      }
    }
    if (!(isPlainObject(state.chatResult) && state.chatResult.success === true)) {
      appendOperationLine("Étape 7/9 : dialogue local préparé avec le prompt optimisé.", "ok");
      if (els.chatModelInput) els.chatModelInput.value = STARTER_MODEL;
      if (els.chatPromptInput && !els.chatPromptInput.value.trim()) els.chatPromptInput.value = GUIDED_DEFAULT_QUESTION;
      await runLocalChat();
    }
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
  } catch (error) {
    const text = friendlyOllamaError(error);
    appendOperationLine(text, "erreur");
    setStatus(text, "bad");
  } finally {
    guidedFlowBusy = false;
    for (const button of [els.preparePanelBtn]) if (button) button.disabled = false;
    renderPreparePanel();
  }
}

provide({ primaryActionState, renderEssentialJourney, renderPrimaryAction, renderPreparePanel, renderFirstTest, firstTestReportText });
