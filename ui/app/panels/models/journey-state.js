// The journey's state: the page facts other panels hold, the preparation
// steps, the one primary action, the proof benchmark of this machine and the
// three-step essential journey.

import { currentAnalysisError, currentBenchmark, currentChatResult, currentMarkdown, currentReportTime, currentScan, lastMeasurement } from "../../lib/facts.js";
import { gpuDisplayLabel } from "../doctor/doctor.js";
import { runtimeDriverIntelligence } from "../../shared/runtime-driver.js";
import {
  STARTER_MODEL,
  hasUsableOllamaRuntime,
  isOllamaModelInstalledInScan,
  normalizeOllamaRef,
  ollamaRuntimeLabel,
  sameOllamaModel,
  scanInstalledModels,
} from "../../shared/model-refs.js";
import {
  hasSuccessfulBenchmarkFor,
  memoryDisplayLabel,
  readBenchmarkHistory,
  runtimeReadinessState,
} from "../../shared/model-rules.js";
import { recommendedModelState } from "./cards.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { benchmarkMachineKey, benchmarkMatchesCurrentMachine, benchmarkProtocolV2, offeredProofCard } from "./proof-evidence.js";
import { finiteNumber, frenchRate, frenchSignedPercent, isPlainObject, nonEmptyText } from "../../lib/values.js";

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
// ---- Page facts owned by other panels ----

export function pageHook(name, fallback) {
  const hook = lookup(name);
  if (!hook) return fallback;
  try {
    return hook();
  } catch (error) {
    return fallback;
  }
}

export function comparisonDone() {
  return Boolean(pageHook("localComparisonHasResults", false));
}

export function comparisonCandidateCount() {
  const count = pageHook("localComparisonCandidateCount", null);
  if (typeof count === "number") return count;
  return scanInstalledModels().length;
}

export function reportGenerated() {
  return Boolean(currentReportTime()) && String(currentMarkdown() ?? "").trim() !== "";
}

export function optimisedPromptReady() {
  const result = lookup("currentLineCrafterResult")?.();
  return Boolean(isPlainObject(result) && nonEmptyText(result.optimized_prompt || result.optimizedPrompt || result.after));
}

// ---- Preparation journey ----

export function starterBenchmarkSpeed() {
  if (isPlainObject(currentBenchmark()) && currentBenchmark().success === true && sameOllamaModel(currentBenchmark().model, STARTER_MODEL)) {
    return finiteNumber(currentBenchmark().estimated_tokens_per_second);
  }
  const entry = readBenchmarkHistory().find((item) => item.success === true && sameOllamaModel(item.model, STARTER_MODEL));
  return entry ? finiteNumber(entry.estimated_tokens_per_second) : null;
}

export function prepareFlowState() {
  const scanned = isPlainObject(currentScan());
  const ollamaReady = scanned && hasUsableOllamaRuntime();
  const modelReady = isOllamaModelInstalledInScan(STARTER_MODEL);
  const benchmarkReady = hasSuccessfulBenchmarkFor(STARTER_MODEL);
  const speed = starterBenchmarkSpeed();
  const recommended = recommendedModelState();
  const ref = recommended ? recommended.reference : "";
  const recommendedReady = !ref || recommended.installed;
  const recommendedBenchmarked = !ref || !recommended.installed || recommended.benchmarked;
  const chatReady = isPlainObject(currentChatResult()) && currentChatResult().success === true;
  const promptReady = optimisedPromptReady();
  const arenaReady = comparisonDone();
  const reportReady = reportGenerated();
  const step = (key, label, ok, text) => ({ key, label, ok, text });
  const steps = [
    step("scan", "Scan PC", scanned, scanned ? "machine détectée" : "à lancer"),
    step("ollama", "Runtime IA", ollamaReady, ollamaReady ? ollamaRuntimeLabel() : scanned ? "à installer" : "après scan"),
    step("model", "Modèle test", modelReady, modelReady ? STARTER_MODEL + " installé" : ollamaReady ? "à télécharger" : "en attente"),
    step("benchmark", "Benchmark", benchmarkReady, benchmarkReady ? (speed === null ? "--" : frenchRate(speed)) + " tok/s" : modelReady ? "à lancer" : "en attente"),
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

function primaryAction(key, label, detail, status, command, model) {
  return model ? { key, label, detail, status, command, model } : { key, label, detail, status, command };
}

// Scan, Ollama, the test model and its benchmark, in that order.
function setupAction(flow, readiness) {
  if (!flow.scanned && currentAnalysisError()) {
    return primaryAction(
      "scan-retry",
      "Relancer l'analyse",
      "scan interrompu",
      "Le scan n'a pas pu se terminer. Relance-le ; aucune installation ne sera lancée sans confirmation.",
      "scan",
    );
  }
  if (!flow.scanned) return primaryAction("scan", "Scanner ce PC", "15 secondes", "Scan local : CPU, RAM, GPU, VRAM, stockage et Ollama.", "scan");
  if (!flow.ollamaReady) {
    return primaryAction("install-ollama", "Installer Ollama puis tester", "moteur local", "Ollama manque : installe le moteur local, puis relance le scan.", "prepare");
  }
  if (!flow.modelReady) {
    return primaryAction(
      "install-test-model",
      "Installer le modèle de test",
      STARTER_MODEL,
      STARTER_MODEL + " vérifie que téléchargement, lancement et benchmark fonctionnent.",
      "install-test",
    );
  }
  if (!flow.benchmarkReady && readiness.key === "cuda-blocked") {
    return primaryAction(
      "benchmark-test-cpu",
      "Retester sans GPU",
      STARTER_MODEL,
      "Le test CPU dira si le blocage vient bien du pilote CUDA et non du modèle.",
      "benchmark-test-cpu",
    );
  }
  if (!flow.benchmarkReady) {
    return primaryAction(
      "benchmark-test",
      "Préparer le benchmark",
      STARTER_MODEL,
      "Ouvre le préflight. Le benchmark ne démarre qu'après un second clic explicite.",
      "benchmark-test",
    );
  }
  return null;
}

// A CPU-only run with a driver update to suggest.
function gpuDriverAction(readiness) {
  if (readiness.key === "cpu-only") {
    const driver = runtimeDriverIntelligence(currentScan());
    const remediation = isPlainObject(driver) && isPlainObject(driver.remediation) ? driver.remediation : {};
    if (remediation.recommended === true && nonEmptyText(remediation.official_url)) {
      return primaryAction(
        "open-gpu-driver",
        "Vérifier le pilote GPU officiel",
        "CPU validé",
        (nonEmptyText(driver.verdict && driver.verdict.label) || readiness.label) +
          ". Ouvre uniquement la page officielle, puis relance le benchmark automatique.",
        "open-gpu-driver",
      );
    }
  }
  return null;
}

// The recommended model, the comparison, the report, then saving.
function nextModelAction(flow, recommended) {
  if (recommended && recommended.reference && !recommended.installed) {
    return primaryAction(
      "install-recommended",
      "Installer le modèle recommandé",
      recommended.reference,
      recommended.title + " est le prochain modèle utile proposé par Korvanta.",
      "install-recommended",
      recommended.reference,
    );
  }
  if (recommended && recommended.reference && !recommended.benchmarked) {
    return primaryAction(
      "benchmark-recommended",
      "Préparer la comparaison",
      recommended.reference,
      "Le modèle conseillé est installé : vérifie son préflight, puis lance la mesure avec un second clic.",
      "benchmark-recommended",
      recommended.reference,
    );
  }
  if (!flow.arenaReady && comparisonCandidateCount() >= 2) {
    return primaryAction("arena", "Comparer les modèles", "Comparaison locale", "Le test marche : compare les modèles installés sur cette machine.", "arena");
  }
  if (!flow.reportReady) return primaryAction("report", "Générer le rapport final", "RecallSmith", "Preuve obtenue : génère le rapport final.", "report");
  return primaryAction("save", "Sauvegarder ce PC", "rapport", "Preuve locale obtenue : sauvegarde ou compare un autre modèle.", "save");
}
export function primaryActionState() {
  const flow = prepareFlowState();
  const readiness = runtimeReadinessState(STARTER_MODEL);
  return setupAction(flow, readiness) || gpuDriverAction(readiness) || nextModelAction(flow, flow.recommended);
}

// The machine panels' "main action" cell.
export function primaryActionSummary() {
  return primaryActionState();
}

// ---- Proof benchmark ----

export function proofBenchmarkFingerprint(benchmark) {
  if (!isPlainObject(benchmark) || !benchmarkMatchesCurrentMachine(benchmark)) return "";
  const protocol = benchmarkProtocolV2(benchmark) ?? {};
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

// The proof card of a run of this machine with a v2 protocol, when it
// passes the privacy audit; else null.
export function proofCardFor(benchmark) {
  try {
    const card = offeredProofCard(benchmark);
    return isPlainObject(card) ? card : null;
  } catch (error) {
    return null;
  }
}

// The run the journey's proof reads: the last measurement of this machine,
// whichever road ran it (the page, a comparison, the action lane), when it
// gives a proof card; else none, so that no older run stands beside it.
export function journeyProofBenchmark() {
  const latest = lastMeasurement();
  return latest && benchmarkMatchesCurrentMachine(latest) && benchmarkProtocolV2(latest) && proofCardFor(latest) ? latest : null;
}

// ---- Essential journey ----

export function essentialJourneyState(primary = primaryActionState()) {
  const scan = currentScan();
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
    state: scanComplete ? "Terminé" : currentAnalysisError() ? "À relancer" : "À faire",
    detail: scanComplete
      ? [gpuDisplayLabel(scan), memoryDisplayLabel(scan), ollamaRuntimeLabel(scan)].join(" · ")
      : currentAnalysisError() || "Détecter CPU, RAM, GPU, VRAM, Ollama et modèles installés.",
    button: scanComplete || currentAnalysisError() ? "Relancer l'analyse" : "Analyser ce PC",
    command: "scan",
  };
  const testModel = (recommended && recommended.reference) || primary.model || STARTER_MODEL;
  let test;
  if (testComplete) {
    const measuredModel = nonEmptyText(card.model && card.model.ref) || normalizeOllamaRef(proof.model);
    const rate = finiteNumber(card.measurement && card.measurement.tokens_per_second) ?? 0;
    // the model the report advises (its test model without a verdict), named
    // after the measure when another model was measured
    const next = (recommended && recommended.reference) || STARTER_MODEL;
    const same = sameOllamaModel(next, measuredModel);
    const measure = [measuredModel, frenchRate(rate) + " tok/s", nonEmptyText(card.model && card.model.runtime) || "runtime local"];
    test = {
      complete: true,
      state: "Mesuré",
      detail: [...measure, ...(same ? [] : ["modèle conseillé : " + next])].join(" · "),
      button: same ? "Retester ce modèle" : "Tester le modèle suivant",
      command: "benchmark-recommended",
      model: next,
    };
  } else if (scanComplete) {
    test = {
      complete: false,
      state: "Prochaine action",
      // a status that already names the model is not prefixed with it again
      detail: String(primary.status ?? "").startsWith(testModel + " ")
        ? primary.status
        : [testModel || "Modèle à déterminer", primary.status].join(" · "),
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
          frenchRate(finiteNumber(card.measurement && card.measurement.tokens_per_second) ?? 0) + " tok/s",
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
export function measuredDecisionStatusLabel(status) {
  const text = String(status ?? "");
  return MEASURED_DECISION_STATUS_LABELS[text] || text.replaceAll("_", " ");
}

export function measuredDecisionTrendText(trend) {
  if (!isPlainObject(trend)) return "";
  const delta = finiteNumber(trend.delta_percent);
  const label = nonEmptyText(trend.label);
  if (delta === null) return label;
  return label + " · " + frenchSignedPercent(delta);
}

provide({ primaryActionState });
