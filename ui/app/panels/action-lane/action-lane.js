// The lane panel: opens the local action lane for a coding agent after the
// native consent dialog, hands over its MCP configuration (no token in it)
// and each token by its own button, lists the requests the agent prepares
// (polled every 2 s while a lane is held) and stops it. The lane's tokens
// and requests live in this module's memory only.
import { KEPT, keptOutcome, keptRun, onKeptAnswer } from "../../lib/kept.js";
import { inShell } from "../../lib/commands.js";
import { latestOnly } from "../../lib/latest.js";
import { currentMarkdown, currentReportTime, currentScan, currentVerdict } from "../../lib/facts.js";
import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { fill, node, readableError } from "../../lib/view.js";
import { hostTargetOs } from "../../shared/host-platform.js";
import { actionableOllamaRef, defaultOllamaRuntime, isOllamaModelInstalled, ollamaActionRef } from "../../shared/model-refs.js";
import { benchmarkTimeoutSeconds, modelInstallSizeBudget, saveBenchmarkHistoryEntry } from "../../shared/model-rules.js";
import { rejectionText } from "../../lib/values.js";
import { recordActivationMilestone } from "../activation-funnel/activation-funnel.js";
import { setStatus } from "../status/status.js";
import {
  localActionCancelledByStop,
  localActionDecisionAllowed,
  localActionDecisionStatus,
  localActionRequestCard,
  localActionStopReason,
} from "./request-card-rules.js";
import {
  CLIENT_CHOICES,
  clientChoice,
  DESTINATION_CHOICES,
  LOCAL_ACTION_LANE_CANCELLED_BY_USER,
  isCompleteStartAnswer,
  lanePanelView,
  localActionAllowedModels,
  localActionExportSnapshot,
  localActionLaneClientConfig,
  localActionLaneIsRunning,
  localActionLaneStartPayload,
} from "./lane-rules.js";
import { copyText } from "../../lib/clipboard.js";

const POLL_MS = 2000;
const NOT_STARTED = "Démarre d'abord la Vovaz Action Lane";

// stopped: { request, reason } when the last executed request's outcome
// stopped the lane; kept until a new lane starts or the person stops it.
// latest is dropped whenever the page stops, starts or drops the lane: a
// refresh asked before that read another session and is dropped.
// cancelled: what a stop made of the requests still waiting, "" when none.
const held = { runtime: null, requests: [], executed: null, stopped: null, cancelled: "", latest: latestOnly() };

const modelRules = {
  actionRef: ollamaActionRef,
  actionableRef: actionableOllamaRef,
  defaultRuntime: defaultOllamaRuntime,
  isInstalled: isOllamaModelInstalled,
  budget: modelInstallSizeBudget,
  timeout: benchmarkTimeoutSeconds,
};

// The panels that read the current benchmark, drawn again after one ran.
const AFTER_BENCHMARK_REDRAWS = [
  "renderPrimaryAction", "renderFirstTest", "renderPreparePanel", "renderReadiness", "renderArena", "renderPrivateWorkload",
  "renderStrategyBridge", "renderFieldTest", "renderModelAutopilot", "renderFlightRecorder",
];

// ---- What it draws ----

// Without the capability snapshot's panel there is no snapshot to go
// stale: the start is gated on it once that panel offers its check.
function snapshotCurrent(lane) {
  const check = lane.registry.lookup("capabilityPassportIsCurrent");
  return check ? Boolean(check()) : true;
}

// A lane that stops while requests wait cancels them: the queue says so.
function forget() {
  if (held.runtime) held.cancelled = localActionCancelledByStop(held.requests);
  held.runtime = null;
  held.requests = [];
  held.executed = null;
}

// One card a request: its target, plan and result lines, and the buttons
// of the decisions its state still allows.
function requestCard(request) {
  const card = localActionRequestCard(request);
  const article = node(
    "article",
    "local-action-request " + card.state,
    node(
      "div",
      "local-action-request-head",
      node("div", "", node("strong", "", card.actionLabel), node("span", "local-action-request-client", card.clientLine)),
      node("span", "local-action-request-state", card.stateLabel),
    ),
    node("div", "local-action-request-target", card.targetLines.map((line) => node("span", "", line))),
    node("code", "local-action-request-plan", card.planLine),
    card.resultLine ? node("strong", "local-action-request-result", card.resultLine) : null,
    card.note ? node("p", "local-action-request-note", card.note) : null,
  );
  article.dataset.requestId = card.requestId;
  if (card.buttons.length) {
    const actions = node("div", "local-action-request-actions");
    for (const button of card.buttons) {
      const element = node("button", button.kind === "reject" ? "secondary" : "", button.label);
      element.type = "button";
      element.dataset.localActionDecision = button.kind;
      element.dataset.requestId = card.requestId;
      actions.append(element);
    }
    article.append(actions);
  }
  return article;
}

function renderQueue(lane, view) {
  const queue = lane.els.localActionQueue;
  if (!queue) return;
  const cancelled = !view.running && held.cancelled ? node("p", "local-action-stop-reason", held.cancelled) : null;
  if (!view.running && held.stopped) {
    queue.className = "local-action-queue stopped";
    fill(queue, node("p", "local-action-stop-reason", held.stopped.reason), cancelled, requestCard(held.stopped.request));
    return;
  }
  if (cancelled) {
    queue.className = "local-action-queue stopped";
    fill(queue, cancelled);
    return;
  }
  if (view.queueText) {
    queue.className = "local-action-queue empty";
    queue.textContent = view.queueText;
    return;
  }
  queue.className = "local-action-queue";
  fill(queue, held.requests.map(requestCard));
}

function renderLane(lane) {
  const { els } = lane;
  const view = lanePanelView({
    inShell,
    scan: currentScan(),
    snapshotCurrent: snapshotCurrent(lane),
    runtime: held.runtime,
    requests: held.requests,
    now: Date.now(),
  });
  for (const [id, enabled] of Object.entries(view.buttons)) {
    const button = els[id];
    if (!button) continue;
    button.disabled = !enabled;
    const reason = view.reasons[id] ?? "";
    if (reason) {
      button.title = reason;
      button.setAttribute("aria-label", button.textContent + " : " + reason);
    } else {
      for (const name of ["title", "aria-label"]) button.removeAttribute(name);
    }
  }
  if (els.localActionClientSelect) els.localActionClientSelect.disabled = view.selectsDisabled;
  for (const option of els.localActionClientSelect?.options ?? []) option.textContent = clientChoice(option.value, hostTargetOs()).text;
  if (els.localActionExportDestination) els.localActionExportDestination.disabled = view.selectsDisabled;
  if (els.localActionLaneState) els.localActionLaneState.textContent = view.badge;
  const box = els.localActionLaneBox;
  if (box) {
    box.className = "local-action-lane-box" + (view.running ? "" : " empty");
    let stopWhy = null;
    if (view.stopWhy) {
      stopWhy = node("p", "local-action-stop-why", view.stopWhy.text);
      stopWhy.setAttribute("data-shown", String(view.stopWhy.shown));
      if (!view.stopWhy.shown) stopWhy.setAttribute("aria-hidden", "true");
    }
    fill(box, view.strong ? node("strong", "", view.strong) : null, ...view.box.map((line) => node("p", "", line)), stopWhy);
  }
  renderQueue(lane, view);
}

// ---- The lane's commands ----

// Both answers are read before anything changes, so a failure changes
// nothing.
async function refreshLane(lane, silent) {
  if (!inShell) return;
  const { call } = lane;
  const ticket = held.latest.ticket();
  try {
    const status = await call("get_local_action_lane_status");
    const requests = status?.running ? await call("list_local_action_requests") : [];
    if (!held.latest.isCurrent(ticket)) return;
    if (!status?.running) {
      forget();
    } else {
      held.runtime = held.runtime ? { ...held.runtime, ...status } : { ...status, token: "" };
      held.requests = Array.isArray(requests) ? requests : [];
    }
    renderLane(lane);
    if (!silent) setStatus(held.runtime ? "File Action Lane actualisée" : "Vovaz Action Lane arrêtée", "ok");
  } catch (error) {
    if (!held.latest.isCurrent(ticket)) return;
    setStatus("Actualisation Action Lane impossible : " + readableError(error), "bad");
  }
}

async function startLane(lane) {
  if (!inShell) return setStatus("Vovaz Action Lane disponible uniquement dans l'app native", "warn");
  if (!snapshotCurrent(lane)) return setStatus("Génère d'abord un instantané de capacités IA à jour", "warn");
  const { call, els } = lane;
  const scan = currentScan();
  const allowedModels = localActionAllowedModels(scan, extractModels(verdictDocument(currentVerdict())), modelRules);
  const exportSnapshot = localActionExportSnapshot({
    markdown: currentMarkdown(),
    reportGeneratedAt: currentReportTime(),
    machineKey: scan?.machine_key,
    destination: els.localActionExportDestination?.value,
    now: Date.now(),
  });
  if (!allowedModels.length && !exportSnapshot) {
    return setStatus("Aucun modèle ni rapport à figer dans la voie d'action", "warn");
  }
  const payload = localActionLaneStartPayload({
    client: els.localActionClientSelect?.value, allowedModels, exportSnapshot, targetOs: hostTargetOs(),
  });
  setStatus("Vérifie la boîte de dialogue système avant d'ouvrir la voie Brevant", "warn");
  try {
    const answer = await call("start_local_action_lane", { request: payload });
    if (!isCompleteStartAnswer(answer)) throw new Error("réponse native incomplète");
    held.latest.drop();
    held.runtime = { ...answer, token_persisted: false, queue_persisted: false };
    held.requests = [];
    held.stopped = null;
    held.cancelled = "";
    renderLane(lane);
    setStatus("Vovaz Action Lane active pour 15 minutes", "ok");
  } catch (error) {
    held.latest.drop();
    forget();
    renderLane(lane);
    const message = rejectionText(error);
    if (message.includes(LOCAL_ACTION_LANE_CANCELLED_BY_USER)) {
      setStatus("Ouverture de la Vovaz Action Lane annulée. Aucun port ni jeton créé.", "warn");
    } else {
      setStatus("Vovaz Action Lane impossible : " + readableError(error), "bad");
    }
  }
}

async function stopLane(lane, silent) {
  held.latest.drop();
  held.stopped = null;
  try {
    await lane.call("stop_local_action_lane");
    forget();
    renderLane(lane);
    if (!silent) setStatus("Vovaz Action Lane arrêtée et capacités révoquées", "ok");
  } catch (error) {
    forget();
    renderLane(lane);
    if (!silent) setStatus("Arrêt Action Lane incomplet : " + readableError(error), "bad");
  }
}

// A dropped capability snapshot stops the lane at once; a new one may let
// it start.
function passportChanged(lane, detail) {
  if (detail?.dropped && held.runtime) {
    const last = held.executed;
    if (last) held.stopped = { request: last, reason: localActionStopReason(last.action) };
    held.latest.drop();
    forget();
    if (inShell) lane.call("stop_local_action_lane").catch(() => {});
  } else if (!detail?.dropped && held.stopped && snapshotCurrent(lane)) {
    // a snapshot made again: the stop's reason no longer holds
    held.stopped = null;
  }
  renderLane(lane);
}

// ---- The decisions on a request ----

const listed = (id) => held.requests.find((request) => request?.request_id === id) ?? null;
const decisionRequest = (schema, request) => ({ schema, request_id: request.request_id, plan_sha256: request.plan_sha256 });
const reloadLedger = (lane) => Promise.resolve(lane.registry.lookup("refreshEvidenceLedger")?.()).catch(() => {});

async function approveRequest(lane, id) {
  const request = listed(id);
  if (!request || !localActionDecisionAllowed("approve", request.state)) return;
  try {
    const answer = await lane.call("request_native_local_action_approval", {
      request: decisionRequest("korvanta.local_action_approval.v1", request),
    });
    await refreshLane(lane, true);
    setStatus(...localActionDecisionStatus("approve", { answer }));
  } catch (error) {
    setStatus(...localActionDecisionStatus("approve", { error: readableError(error) }));
  }
}

async function rejectRequest(lane, id) {
  const request = listed(id);
  if (!request || !localActionDecisionAllowed("reject", request.state)) return;
  try {
    const answer = await lane.call("request_native_local_action_rejection", {
      request: { ...decisionRequest("korvanta.local_action_rejection.v1", request), reason: "human_rejected" },
    });
    await Promise.all([refreshLane(lane, true), reloadLedger(lane)]);
    setStatus(...localActionDecisionStatus("reject", { answer }));
  } catch (error) {
    setStatus(...localActionDecisionStatus("reject", { error: readableError(error) }));
  }
}

// The lane's run with the proofs a run of the page carries (its protocol
// and card, over the standard prompt the lane measures with); as it came
// when the page cannot digest.
async function withEvidence(registry, result) {
  const attach = registry.lookup("attachBenchmarkEvidence");
  if (!attach) return result;
  try {
    return await attach(result, { runtime: result.runtime });
  } catch {
    return result;
  }
}

// A finished benchmark becomes the page's current result, as the page's
// own run does; a new model asks for a new scan. Either drops the
// capability snapshot, which stops the lane.
async function takeFinishedAction(lane, finished, success) {
  const { registry } = lane;
  const target = finished?.plan?.target ?? {};
  if (finished?.action === "benchmark_model" && finished.result && typeof finished.result === "object") {
    const measured = {
      ...finished.result,
      model: target.model,
      runtime: target.runtime || "native",
      machine_key: currentScan()?.machine_key,
      success: finished.result.success === true,
      created_at_ms: Date.now(),
      prompt: "",
      output_preview: "",
      output_text: "",
    };
    const result = measured.success ? await withEvidence(registry, measured) : measured;
    if (result.success) recordActivationMilestone("first_benchmark_success");
    registry.lookup("replaceBenchmark")?.(result);
    registry.lookup("renderBenchmark")?.(result);
    saveBenchmarkHistoryEntry(result);
    registry.lookup("refreshDigitalTwinAfterProofChange")?.();
    for (const name of AFTER_BENCHMARK_REDRAWS) registry.lookup(name)?.();
    registry.lookup("invalidateCapabilityPassport")?.();
    registry.lookup("renderCapabilityPassport")?.();
  } else if (finished?.action === "install_model" && success) {
    Promise.resolve(registry.lookup("runMachineAnalysis")?.()).catch(() => {});
  }
}

async function executeRequest(lane, id) {
  const request = listed(id);
  if (!request || !localActionDecisionAllowed("execute", request.state)) return;
  setStatus("Vérifie la boîte de dialogue système avant l'exécution", "warn");
  await keptRun(
    KEPT.laneExecution,
    (keep) =>
      lane.call(
        "request_native_local_action_execution",
        { request: decisionRequest("korvanta.local_action_execution_confirmation.v1", request) },
        { keep },
      ),
    (ok, value) => executionAnswered(lane, ok ? { ok, value, request: listed(id) ?? request } : { ok, value }),
  );
}

// An execution's answer, to this page or kept for it (taken: the page that
// asked was gone): the lane and its ledger read again, what the action
// changed taken, and the outcome told.
async function executionAnswered(lane, { ok, value, request }, { taken = false } = {}) {
  const told = ([text, tone]) => [taken ? keptOutcome("Action locale", text, { feminine: true }) : text, tone];
  if (!ok) {
    await refreshLane(lane, true);
    setStatus(...told(localActionDecisionStatus("execute", { error: readableError(value) })));
    return;
  }
  await Promise.all([refreshLane(lane, true), reloadLedger(lane)]);
  const finished = value?.request ?? request;
  if (finished) {
    held.executed = finished;
    await takeFinishedAction(lane, finished, value?.success === true);
  }
  setStatus(...told(localActionDecisionStatus("execute", { answer: value })));
}

// ---- What it copies ----

function copyConfig(lane) {
  let config;
  try {
    config = localActionLaneClientConfig(held.runtime, lane.els.localActionClientSelect?.value, Date.now());
  } catch (error) {
    setStatus(String(error), "warn");
    return Promise.resolve(false);
  }
  return copyText(config, setStatus, "Configuration Action Lane copiée sans secret", { failedTone: "warn" });
}

async function copyToken(member, done) {
  const token = held.runtime?.[member];
  if (!localActionLaneIsRunning(held.runtime, Date.now()) || typeof token !== "string" || !token) {
    return setStatus(NOT_STARTED, "warn");
  }
  // a refused clipboard says nothing
  return copyText(token, setStatus, done, { tone: "warn", failed: null });
}

// ---- Its controls ----

function fillSelect(select, choices) {
  for (const choice of choices) {
    const option = document.createElement("option");
    option.value = choice.value;
    option.textContent = choice.text;
    select?.append(option);
  }
}

function wireControls(lane) {
  const { els } = lane;
  fillSelect(els.localActionClientSelect, CLIENT_CHOICES);
  fillSelect(els.localActionExportDestination, DESTINATION_CHOICES);
  els.localActionQueue?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("[data-local-action-decision]");
    if (!button || button.disabled) return;
    const id = button.dataset.requestId;
    const kind = button.dataset.localActionDecision;
    if (kind === "approve") approveRequest(lane, id);
    else if (kind === "reject") rejectRequest(lane, id);
    else if (kind === "execute") executeRequest(lane, id);
  });
  els.startLocalActionLaneBtn?.addEventListener("click", () => startLane(lane));
  els.copyLocalActionConfigBtn?.addEventListener("click", () => copyConfig(lane));
  els.copyLocalActionTokenBtn?.addEventListener("click", () =>
    copyToken("token", "Jeton Action Lane copié · secret éphémère"),
  );
  els.copyLocalActionControlTokenBtn?.addEventListener("click", () =>
    copyToken("control_token", "Jeton Action Control copié · GO one-shot · secret éphémère"),
  );
  els.refreshLocalActionLaneBtn?.addEventListener("click", () => refreshLane(lane, false));
  els.stopLocalActionLaneBtn?.addEventListener("click", () => stopLane(lane, false));
}

export function installActionLane(context) {
  const { call, elements: els, registry } = context;
  const lane = { call, els, registry };
  wireControls(lane);
  context.bus.on("scan-changed", () => renderLane(lane));
  context.bus.on("capability-passport-changed", (detail) => passportChanged(lane, detail));

  registry.provide({
    renderLocalActionLanePanel: () => renderLane(lane),
    renderLocalActionRequest: requestCard,
    approveLocalActionRequest: (id) => approveRequest(lane, id),
    rejectLocalActionRequest: (id) => rejectRequest(lane, id),
    executeLocalActionRequest: (id) => executeRequest(lane, id),
  });
  onKeptAnswer(KEPT.laneExecution, (kept) => executionAnswered(lane, kept, { taken: true }));
  renderLane(lane);
  if (inShell) {
    refreshLane(lane, true);
    setInterval(() => {
      if (held.runtime) refreshLane(lane, true);
    }, POLL_MS);
  }
}
