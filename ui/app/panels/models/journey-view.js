// The journey drawn: the three-step essential journey, the primary action
// and its sticky strip, the quick-decision strip, the prepare panel and the
// first-test report.

import { verdictDocument } from "../../lib/verdict.js";
import { machineNode, setText } from "../../lib/dom.js";
import { ui } from "./elements.js";
import { setStatus, statusLineText } from "../status/status.js";
import { verdictScore, verdictUpgrades } from "../machine/machine.js";
import { gpuDisplayLabel } from "../doctor/doctor.js";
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
} from "../../shared/model-refs.js";
import { benchmarkRate, hasSuccessfulBenchmarkFor, runtimeReadinessState, successfulBenchmarkFor } from "../../shared/model-rules.js";
import {
  greyWithReason,
  installButton,
  modelActionButton,
  modelOfMomentState,
  recommendedModelState,
  renderModelOfMomentCard,
  ungrey,
} from "./cards.js";
import { renderUsagePackCard, renderUsageProfileBox } from "./usage-packs.js";
import {
  essentialJourneyState,
  journeyProofBenchmark,
  measuredDecisionStatusLabel,
  measuredDecisionTrendText,
  prepareFlowState,
  primaryActionState,
  starterBenchmarkSpeed,
} from "./journey-state.js";
import { lookup, provide, redrawOffered } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { finiteNumber, frenchGigabytes, frenchRate, isPlainObject, nonEmptyText } from "../../lib/values.js";
import { currentAnalysisError, currentBenchmark, currentScan, currentVerdict, lastMeasurement } from "../../lib/facts.js";

// Why the proof step waits: a benchmark to run, or, once one is measured
// without a card, an exact measurement under the v2 protocol.
function proofWaitReason() {
  return lastMeasurement() ? "Une mesure Ollama API avec protocole v2 est requise" : "Disponible après un benchmark mesuré.";
}

const DEFAULT_DECISION_LIMIT = "Une variation mesurée ne démontre jamais automatiquement sa cause.";

const IDLE_STATUS_LINES = Object.freeze([
  "Prêt à scanner",
  "Prêt à analyser ce PC",
  "Analyse prête : matériel et modèles détectés",
  "Scan terminé : recommandations à charger",
  "Analyse à relancer",
]);

function applyEssentialStepState(element, stateName) {
  if (!element) return;
  element.setAttribute("data-step-state", stateName);
  for (const name of ["complete", "current", "locked"]) element.classList.toggle("is-" + name, stateName === name);
}
// The decision's measured fact, its throughput in the page's French form.
function decisionFactText(decision) {
  const fact = isPlainObject(decision.fact) ? decision.fact : {};
  const rate = finiteNumber(isPlainObject(decision.evidence) ? decision.evidence.tokens_per_second : null);
  if (fact.label === "Fait mesuré" && rate !== null) return "Débit Ollama API mesuré : " + frenchRate(rate) + " tok/s.";
  return nonEmptyText(fact.statement) || "";
}

// What a step card says while its command runs.
const PRIMARY_BUSY_TEXTS = {
  "install-test": { button: "Installation en cours…", detail: "Téléchargement du modèle de test demandé à Ollama…" },
  prepare: { button: "Préparation en cours…", detail: "Installation d'Ollama en cours…" },
  "benchmark-test-cpu": { button: "Test en cours…", detail: "Benchmark CPU en cours…" },
  default: { button: "En cours…", detail: "Action en cours…" },
};

export function renderEssentialJourney(journey = essentialJourneyState()) {
  const setShellAttribute = lookup("setPageShellAttribute");
  setShellAttribute?.("data-essential-step", String(journey.activeStep));
  setShellAttribute?.("data-scanned", journey.scanComplete ? "true" : "false");
  const title = document.querySelector(".hero-copy h1");
  if (title) title.textContent = journey.scanComplete ? "Tableau de bord" : "Votre PC est-il prêt pour l'IA locale ?";
  applyEssentialStepState(ui.essentialAnalyzeStep, journey.analyse.complete ? "complete" : "current");
  applyEssentialStepState(
    ui.essentialTestStep,
    !journey.analyse.complete ? "locked" : journey.test.complete ? "complete" : "current",
  );
  applyEssentialStepState(ui.essentialProofStep, !journey.test.complete ? "locked" : journey.proof.complete ? "complete" : "current");
  setText(ui.essentialAnalyzeState, journey.analyse.state);
  setText(ui.essentialAnalyzeDetail, journey.analyse.detail);
  if (ui.essentialAnalyzeBtn) {
    ui.essentialAnalyzeBtn.textContent = journey.analyse.button;
    ui.essentialAnalyzeBtn.disabled = store.primaryAnalysisBusy;
  }
  // the step whose command runs shows it at once: its state, its progress
  // and a busy button
  const running = Boolean(store.primaryCommand) && store.primaryCommand === journey.test.command;
  const busyText = running ? PRIMARY_BUSY_TEXTS[store.primaryCommand] ?? PRIMARY_BUSY_TEXTS.default : null;
  setText(ui.essentialTestState, running ? "en cours" : journey.test.state);
  setText(ui.essentialTestDetail, running ? store.primaryProgress || busyText.detail : journey.test.detail);
  if (ui.essentialTestBtn) {
    ui.essentialTestBtn.textContent = running ? busyText.button : journey.test.button;
    ui.essentialTestBtn.classList.toggle("is-busy", running);
    if (running) ui.essentialTestBtn.setAttribute("aria-busy", "true");
    else ui.essentialTestBtn.removeAttribute("aria-busy");
    ui.essentialTestBtn.disabled = !journey.test.command || store.primaryAnalysisBusy || running;
    ui.essentialTestBtn.setAttribute("data-primary-command", journey.test.command || "");
    ui.essentialTestBtn.setAttribute("data-primary-model", journey.test.model || "");
  }
  setText(ui.essentialProofState, journey.proof.state);
  setText(ui.essentialProofDetail, journey.proof.detail);
  if (ui.essentialProofBtn) {
    ui.essentialProofBtn.textContent = journey.proof.button;
    if (journey.test.complete) ungrey(ui.essentialProofBtn);
    else greyWithReason(ui.essentialProofBtn, proofWaitReason());
  }
  const decision = journey.decision;
  if (ui.essentialDecision) ui.essentialDecision.hidden = !decision;
  if (decision) {
    setText(ui.essentialDecisionHeadline, decision.headline);
    setText(ui.essentialDecisionStatus, measuredDecisionStatusLabel(decision.status));
    setText(ui.essentialDecisionFact, decisionFactText(decision));
    setText(ui.essentialDecisionTrend, measuredDecisionTrendText(decision.trend));
    setText(ui.essentialDecisionAction, isPlainObject(decision.action) ? decision.action.label : "");
    const limitations = Array.isArray(decision.limitations) ? decision.limitations : [];
    setText(
      ui.essentialDecisionLimit,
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
  const strip = ui.stickyActionStrip;
  if (strip) strip.hidden = !currentScan();
  setText(ui.stickyActionText, primary.label);
  setText(ui.stickyActionDetail, primary.status);
  if (ui.stickyActionBtn) {
    ui.stickyActionBtn.setAttribute("data-primary-command", primary.command);
    ui.stickyActionBtn.setAttribute("data-primary-model", primary.model || "");
  }
  if (ui.quickActionBtn) {
    if (currentScan()) {
      ui.quickActionBtn.textContent = primary.label;
      ui.quickActionBtn.title = primary.status;
      ui.quickActionBtn.setAttribute("data-primary-command", primary.command);
      ui.quickActionBtn.setAttribute("data-primary-model", primary.model || "");
    } else {
      ui.quickActionBtn.textContent = "Analyser ce PC";
      ui.quickActionBtn.title = "Analyse le matériel, détecte Ollama et charge les recommandations modèles.";
      ui.quickActionBtn.setAttribute("data-primary-command", "analyze");
      ui.quickActionBtn.setAttribute("data-primary-model", "");
    }
    ui.quickActionBtn.disabled = store.primaryAnalysisBusy;
  }
}

function renderEssentialFocus(primary) {
  lookup("setPageShellAttribute")?.("data-primary-action", primary.key);
  let focus = null;
  if (primary.key === "benchmark-test" || primary.key === "benchmark-recommended") focus = ui.benchmarkPanel;
  else if (primary.key === "linecrafter") focus = ui.lineCrafterPanel;
  else if (primary.key === "chat") focus = ui.chatPanel;
  else if (primary.key === "report" || primary.key === "save") focus = ui.readinessPanel;
  else if (hasSuccessfulBenchmarkFor(STARTER_MODEL)) focus = ui.benchmarkPanel;
  for (const panel of [ui.benchmarkPanel, ui.readinessPanel, ui.lineCrafterPanel, ui.chatPanel]) {
    if (panel) panel.classList.toggle("is-focused", panel === focus);
  }
  return focus;
}

function localCapabilitySentence() {
  const scan = currentScan();
  if (!isPlainObject(scan)) return "Lance le scan matériel. Korvanta détecte CPU, RAM, GPU, VRAM, Ollama et modèles locaux.";
  const vram = finiteNumber(scan.vram_gb);
  const ram = finiteNumber(scan.ram_gb);
  const verdict = verdictDocument(currentVerdict());
  const count = ["installed_models", "recommended_models", "compatible_models", "near_models"].reduce(
    (sum, name) => sum + (Array.isArray(verdict[name]) ? verdict[name].length : 0),
    0,
  );
  const recommended = recommendedModelState();
  return (
    gpuDisplayLabel(scan) + ". " + (vram === null ? "VRAM non déterminée" : frenchGigabytes(vram) + " VRAM") + " · " +
    (ram === null ? "RAM à confirmer" : frenchGigabytes(ram) + " RAM") + " · " + ollamaRuntimeLabel(scan) + " · " +
    scanInstalledModels(scan).length + " modèle(s) installé(s). " + (count || "Des") + " modèle(s) compatibles." +
    (recommended && recommended.title ? " Modèle conseillé : " + recommended.title + "." : "")
  );
}

function renderQuickDecision(primary) {
  const scanned = isPlainObject(currentScan());
  const readiness = runtimeReadinessState(STARTER_MODEL);
  const score = verdictScore(verdictDocument(currentVerdict()));
  setText(ui.quickActionText, scanned || currentAnalysisError() ? primary.label : "Analyser ce PC");
  setText(
    ui.quickActionDetail,
    scanned
      ? (score === null ? "Potentiel à calculer" : "Potentiel matériel " + score + "/100") + " · Runtime : " + readiness.label + ". " + primary.status
      : currentAnalysisError()
        ? primary.status
        : localCapabilitySentence(),
  );
  const recommended = recommendedModelState();
  if (recommended && recommended.reference) {
    setText(ui.quickModelText, recommended.title || "Modèle");
    setText(
      ui.quickModelDetail,
      recommended.reference + " · " + (recommended.benchmarked ? "benchmarké" : recommended.installed ? "installé" : "à installer"),
    );
  } else if (scanned) {
    setText(ui.quickModelText, "Modèle test léger");
    setText(ui.quickModelDetail, STARTER_MODEL + " pour valider Ollama");
  } else {
    setText(ui.quickModelText, "Après scan");
    setText(ui.quickModelDetail, "Korvanta affichera quoi installer.");
  }
  const moment = scanned ? modelOfMomentState() : null;
  if (moment && moment.reference) {
    setText(ui.quickMomentText, moment.title);
    setText(
      ui.quickMomentDetail,
      [moment.reference, moment.signal || moment.profile.label, moment.benchmarked ? "mesuré" : moment.installed ? "installé" : "à tester"]
        .filter(Boolean)
        .join(" · "),
    );
  } else {
    setText(ui.quickMomentText, "Après scan");
    setText(ui.quickMomentDetail, "Le catalogue vivant choisira un modèle récent compatible.");
  }
  if (ui.quickMomentCell) {
    const redundant = Boolean(moment && recommended && sameOllamaModel(moment.reference, recommended.reference));
    ui.quickMomentCell.classList.toggle("is-redundant", redundant);
  }
  const proof = journeyProofBenchmark() || lastMeasurement() || successfulBenchmarkFor(STARTER_MODEL);
  if (readiness.key === "cuda-blocked") {
    setText(ui.quickProofText, "GPU/CUDA bloqué");
    setText(ui.quickProofDetail, readiness.detail);
  } else if (proof) {
    setText(ui.quickProofText, normalizeOllamaRef(proof.model));
    setText(
      ui.quickProofDetail,
      [frenchRate(benchmarkRate(proof)) + " tok/s", (finiteNumber(proof.elapsed_ms) ?? 0) + " ms", proof.execution_mode === "cpu" ? "CPU seul" : "mode automatique"].join(" · "),
    );
  } else {
    setText(ui.quickProofText, hasSuccessfulBenchmarkFor(STARTER_MODEL) ? "Preuve obtenue" : "À obtenir");
    setText(
      ui.quickProofDetail,
      isOllamaModelInstalled(STARTER_MODEL) ? "Lance un benchmark court visible dans l'app." : "Installe le modèle test puis mesure.",
    );
  }
  const upgrades = verdictUpgrades(verdictDocument(currentVerdict()));
  const first = upgrades.find(isPlainObject);
  if (first) {
    setText(ui.quickUpgradeText, nonEmptyText(first.label) || nonEmptyText(first.name));
    setText(ui.quickUpgradeDetail, nonEmptyText(first.reason) || nonEmptyText(first.price_range_eur));
  } else {
    setText(ui.quickUpgradeText, scanned ? "Aucun achat prioritaire" : "Pas encore");
    setText(ui.quickUpgradeDetail, scanned ? "Teste d'abord, achète seulement si un blocage est prouvé." : "Aucun achat avant diagnostic.");
  }
}

export function renderPrimaryAction() {
  const primary = primaryActionState();
  if (store.primaryAnalysisBusy) {
    setPrimaryButton(ui.prepareBtn, "Analyse en cours...", "détection matériel et modèles", primary);
    ui.prepareBtn?.classList.add("is-busy");
  } else {
    setPrimaryButton(ui.prepareBtn, primary.label, primary.detail, primary);
    ui.prepareBtn?.classList.remove("is-busy");
  }
  // The idle status line follows the analysis; a message of a flow stays.
  const current = statusLineText();
  if (!current || IDLE_STATUS_LINES.includes(current)) {
    const line = currentScan() && currentVerdict()
      ? "Analyse prête : matériel et modèles détectés"
      : currentScan()
        ? "Scan terminé : recommandations à charger"
        : currentAnalysisError()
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
// The three focus cards: the local proof, the next model, the report.
function prepareFocusCards(flow) {
  const speed = starterBenchmarkSpeed();
  const focus = prepareNode("div", "prepare-focus");
  const proofCard = prepareNode("div", "prepare-focus-card");
  proofCard.append(prepareNode("span", "label", "Preuve locale"), prepareNode("strong", "", STARTER_MODEL + " · " + (flow.benchmarkReady && speed !== null ? frenchRate(speed) + " tok/s" : "à mesurer")));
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
  return focus;
}

export function renderPreparePanel() {
  const flow = prepareFlowState();
  setText(ui.prepareState, flow.status);
  redrawOffered(["renderChatPresets"]);
  const box = ui.prepareBox;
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
    fold.appendChild(prepareFocusCards(flow));
    const recommended = flow.recommended;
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
  if (isPlainObject(currentBenchmark()) && normalizeOllamaRef(currentBenchmark().model) === STARTER_MODEL) return currentBenchmark();
  return successfulBenchmarkFor(STARTER_MODEL);
}

export function firstTestReportText() {
  const scan = isPlainObject(currentScan()) ? currentScan() : null;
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
        (rate === null ? "--" : frenchRate(rate)) + " tok/s - " + (elapsed === null ? "--" : frenchRate(elapsed)) + " ms",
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
  setText(ui.firstTestState, benchmark ? (benchmark.success === true ? "réussi" : "erreur") : "à lancer");
  if (!ui.firstTestBox) return;
  const pre = machineNode("pre", "first-test-report", firstTestReportText());
  const copy = modelActionButton("Copier le rapport", "copy-report", STARTER_MODEL);
  const row = machineNode("div", "row-actions");
  row.appendChild(copy);
  ui.firstTestBox.replaceChildren(pre, row);
}

provide({ renderEssentialJourney, renderPrimaryAction, renderPreparePanel, renderFirstTest, firstTestReportText });
