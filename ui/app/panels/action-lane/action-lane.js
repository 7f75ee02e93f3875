// The lane panel: opens the local action lane for a coding agent after the
// native consent dialog, hands over its MCP configuration (no token in it)
// and each token by its own button, lists the requests the agent prepares
// (polled every 2 s while a lane is held) and stops it. The lane's tokens
// and requests live in this module's memory only.
import { inShell } from "../../lib/commands.js";
import { currentMarkdown, currentReportTime, currentScan, currentVerdict } from "../../lib/facts.js";
import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { fill, node, readableError } from "../../lib/view.js";
import { actionableOllamaRef, defaultOllamaRuntime, isOllamaModelInstalled, ollamaActionRef } from "../../shared/model-refs.js";
import { benchmarkTimeoutSeconds, modelInstallSizeBudget } from "../../shared/model-rules.js";
import { setStatus } from "../status/status.js";
import {
  CLIENT_CHOICES,
  DESTINATION_CHOICES,
  LOCAL_ACTION_LANE_CANCELLED_BY_USER,
  isCompleteStartAnswer,
  lanePanelView,
  localActionAllowedModels,
  localActionExportSnapshot,
  localActionLaneClientConfig,
  localActionLaneIsRunning,
  localActionLaneStartPayload,
  requestSummary,
} from "./lane-rules.js";

const POLL_MS = 2000;
const NOT_STARTED = "Démarre d'abord la Vovaz Action Lane";

const held = { runtime: null, requests: [] };

const modelRules = {
  actionRef: ollamaActionRef,
  actionableRef: actionableOllamaRef,
  defaultRuntime: defaultOllamaRuntime,
  isInstalled: isOllamaModelInstalled,
  budget: modelInstallSizeBudget,
  timeout: benchmarkTimeoutSeconds,
};

export function installActionLane(context) {
  const { call, elements: els, registry } = context;

  // Without the capability snapshot's panel there is no snapshot to go
  // stale: the start is gated on it once that panel offers its check.
  const snapshotCurrent = () => {
    const check = registry.lookup("capabilityPassportIsCurrent");
    return check ? Boolean(check()) : true;
  };

  function forget() {
    held.runtime = null;
    held.requests = [];
  }

  function renderQueue(view) {
    const queue = els.localActionQueue;
    if (!queue) return;
    if (view.queueText) {
      queue.className = "local-action-queue empty";
      queue.textContent = view.queueText;
      return;
    }
    queue.className = "local-action-queue";
    fill(
      queue,
      held.requests.map((request) => {
        const summary = requestSummary(request);
        const card = node(
          "div",
          "local-action-request",
          node("strong", "", summary.title),
          node("span", "local-action-request-state", summary.state),
          node("code", "", "Plan SHA-256 : " + summary.sha),
        );
        card.dataset.requestId = String(request?.request_id ?? "");
        return card;
      }),
    );
  }

  function render() {
    const view = lanePanelView({
      inShell,
      scan: currentScan(),
      snapshotCurrent: snapshotCurrent(),
      runtime: held.runtime,
      requests: held.requests,
      now: Date.now(),
    });
    for (const [id, enabled] of Object.entries(view.buttons)) if (els[id]) els[id].disabled = !enabled;
    if (els.localActionClientSelect) els.localActionClientSelect.disabled = view.selectsDisabled;
    if (els.localActionExportDestination) els.localActionExportDestination.disabled = view.selectsDisabled;
    if (els.localActionLaneState) els.localActionLaneState.textContent = view.badge;
    const box = els.localActionLaneBox;
    if (box) {
      box.className = "local-action-lane-box" + (view.running ? "" : " empty");
      fill(box, view.strong ? node("strong", "", view.strong) : null, ...view.box.map((line) => node("p", "", line)));
    }
    renderQueue(view);
  }

  async function refresh(silent) {
    if (!inShell) return;
    try {
      const status = await call("get_local_action_lane_status");
      if (!status?.running) {
        forget();
      } else {
        held.runtime = held.runtime ? { ...held.runtime, ...status } : { ...status, token: "" };
        const requests = await call("list_local_action_requests");
        held.requests = Array.isArray(requests) ? requests : [];
      }
      render();
      if (!silent) setStatus(held.runtime ? "File Action Lane actualisée" : "Vovaz Action Lane arrêtée", "ok");
    } catch (error) {
      setStatus("Actualisation Action Lane impossible : " + readableError(error), "error");
    }
  }

  async function start() {
    if (!inShell) return setStatus("Vovaz Action Lane disponible uniquement dans l'app native", "warn");
    if (!snapshotCurrent()) return setStatus("Génère d'abord un instantané de capacités IA à jour", "warn");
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
    const payload = localActionLaneStartPayload({ client: els.localActionClientSelect?.value, allowedModels, exportSnapshot });
    setStatus("Vérifie la boîte de dialogue système avant d'ouvrir la voie Brevant", "warn");
    try {
      const answer = await call("start_local_action_lane", { request: payload });
      if (!isCompleteStartAnswer(answer)) throw new Error("réponse native incomplète");
      held.runtime = { ...answer, token_persisted: false, queue_persisted: false };
      held.requests = [];
      render();
      setStatus("Vovaz Action Lane active pour 15 minutes", "ok");
    } catch (error) {
      forget();
      render();
      const message = typeof error === "string" ? error : String(error?.message ?? error);
      if (message.includes(LOCAL_ACTION_LANE_CANCELLED_BY_USER)) {
        setStatus("Ouverture de la Vovaz Action Lane annulée. Aucun port ni jeton créé.", "warn");
      } else {
        setStatus("Vovaz Action Lane impossible : " + readableError(error), "error");
      }
    }
  }

  async function stop(silent) {
    try {
      await call("stop_local_action_lane");
      forget();
      render();
      if (!silent) setStatus("Vovaz Action Lane arrêtée et capacités révoquées", "ok");
    } catch (error) {
      forget();
      render();
      if (!silent) setStatus("Arrêt Action Lane incomplet : " + readableError(error), "error");
    }
  }

  async function copyConfig() {
    try {
      const config = localActionLaneClientConfig(held.runtime, els.localActionClientSelect?.value, Date.now());
      await navigator.clipboard.writeText(config);
      setStatus("Configuration Action Lane copiée sans secret", "ok");
    } catch (error) {
      setStatus(String(error), "warn");
    }
  }

  async function copyToken(member, done) {
    const token = held.runtime?.[member];
    if (!localActionLaneIsRunning(held.runtime, Date.now()) || typeof token !== "string" || !token) {
      return setStatus(NOT_STARTED, "warn");
    }
    try {
      await navigator.clipboard.writeText(token);
      setStatus(done, "warn");
    } catch {
      // a refused clipboard says nothing
    }
  }

  const fillSelect = (select, choices) => {
    for (const choice of choices) {
      const option = document.createElement("option");
      option.value = choice.value;
      option.textContent = choice.text;
      select?.append(option);
    }
  };
  fillSelect(els.localActionClientSelect, CLIENT_CHOICES);
  fillSelect(els.localActionExportDestination, DESTINATION_CHOICES);
  els.startLocalActionLaneBtn?.addEventListener("click", () => start());
  els.copyLocalActionConfigBtn?.addEventListener("click", () => copyConfig());
  els.copyLocalActionTokenBtn?.addEventListener("click", () =>
    copyToken("token", "Jeton Action Lane copié · secret éphémère"),
  );
  els.copyLocalActionControlTokenBtn?.addEventListener("click", () =>
    copyToken("control_token", "Jeton Action Control copié · GO one-shot · secret éphémère"),
  );
  els.refreshLocalActionLaneBtn?.addEventListener("click", () => refresh(false));
  els.stopLocalActionLaneBtn?.addEventListener("click", () => stop(false));
  context.bus.on("scan-changed", () => render());

  registry.provide({ renderLocalActionLanePanel: render });
  render();
  if (inShell) {
    refresh(true);
    setInterval(() => {
      if (held.runtime) refresh(true);
    }, POLL_MS);
  }
}
