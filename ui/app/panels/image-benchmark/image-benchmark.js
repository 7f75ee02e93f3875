// The card "Premier rendu mesuré": the preflight of the fixed render (the
// installed checkpoints and the queue counter), the start after the core's
// native confirmation, the run followed every 900 ms until it ends, and its
// targeted withdrawal from ComfyUI's queue. It shows the core's records only;
// a page that starts finds there the run an earlier page started.
import { inShell } from "../../lib/commands.js";
import { isPlainObject, rejectionText } from "../../lib/values.js";
import {
  PLAN_LINE,
  PLAN_SCHEMA,
  RUN_SCHEMA,
  chosenCheckpoint,
  imageBenchmarkDurationLabel,
  imageBenchmarkPlanSummary,
  imageBenchmarkRequest,
  imageBenchmarkRunIsActive,
  imageBenchmarkRunSummary,
  imageBenchmarkStatusLabel,
  planFacts,
  resumedRunStatus,
  runBoundary,
  runFacts,
  runLine,
} from "./rules.js";
import { setText } from "../../lib/dom.js";
import { factList, fill, node, readableError } from "../../lib/view.js";

const POLL_MS = 900;
const REFUSED = "image_benchmark_cancelled_by_user";
const rawText = (error) => rejectionText(error);
const sameJson = (a, b) => JSON.stringify(sortKeys(a)) === JSON.stringify(sortKeys(b));
function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (isPlainObject(value)) return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortKeys(value[key])]));
  return value;
}

// What the panel reads and holds.
function imageBenchmarkTools(context) {
  const { call, bus, registry } = context;
  const e = context.elements;
  // runWrites counts the records taken from a start, a withdrawal or the
  // core's state at install: a read sent before one of them is older than
  // the record it would replace. resumed: the run shown began before the
  // page restarted.
  const state = { plan: null, error: "", run: null, pollTimer: 0, runWrites: 0, resumed: false };
  const setStatus = (text, tone = "") => registry.lookup("setStatus")?.(text, tone);
  const invalidatePassport = () => registry.lookup("invalidateCapabilityPassport")?.();
  const probeSummary = () => registry.lookup("imageRuntimeProbeSummary")?.() ?? null;
  const runtimeDetected = () => probeSummary()?.status === "detected";
  const probePort = () => registry.lookup("imageRuntimeProbeRequest")?.().port ?? 8188;
  const active = () => imageBenchmarkRunIsActive(state.run);
  const selectValue = () => (e.imageCheckpointSelect ? String(e.imageCheckpointSelect.value || "").trim() : "");
  return { e, state, setStatus, invalidatePassport, probeSummary, runtimeDetected, probePort, active, selectValue, call, bus, registry };
}

// The parts of the panel: the checkpoint list, the box, its facts and the run button.
function imageBenchmarkParts(tools) {
  const { e } = tools;
  function options(items, emptyLabel, chosen) {
    const select = e.imageCheckpointSelect;
    if (!select) return;
    const list = items.length ? items.map((item) => [item.id, item.label]) : [["", emptyLabel]];
    select.replaceChildren(
      ...list.map(([value, label]) => {
        const option = document.createElement("option");
        option.value = value;
        option.textContent = label;
        return option;
      }),
    );
    select.value = items.length ? chosen : "";
  }

  function boxAs(stateClass, headline, summary, chip) {
    if (e.imageBenchmarkBox) e.imageBenchmarkBox.className = "image-benchmark-box " + stateClass;
    setText(e.imageBenchmarkHeadline, headline);
    setText(e.imageBenchmarkSummary, summary);
    setText(e.imageBenchmarkState, chip);
  }

  function facts(pairs, line) {
    const area = e.imageBenchmarkFacts;
    if (!area) return;
    area.hidden = !pairs;
    if (pairs) fill(area, factList("", pairs), node("p", "", line));
    else fill(area);
  }

  function runButton(disabled, label) {
    if (!e.runImageBenchmarkBtn) return;
    e.runImageBenchmarkBtn.disabled = disabled;
    e.runImageBenchmarkBtn.textContent = label;
  }
  return { options, boxAs, facts, runButton };
}

// The panel drawn from the plan, the run and the probe.
function imageBenchmarkView(tools) {
  const { e, state, runtimeDetected, active, selectValue, options, boxAs, facts, runButton, registry } = tools;
  function renderImageBenchmark() {
    const detected = runtimeDetected();
    const plan = imageBenchmarkPlanSummary(state.plan);
    const run = imageBenchmarkRunSummary(state.run);
    const running = active();
    const current = selectValue();
    if (e.prepareImageBenchmarkBtn) {
      e.prepareImageBenchmarkBtn.disabled = !detected || running;
      e.prepareImageBenchmarkBtn.textContent = plan ? "Actualiser les checkpoints" : "Préparer le benchmark";
    }
    if (e.cancelImageBenchmarkBtn) {
      e.cancelImageBenchmarkBtn.hidden = !(running && run.status !== "submitting");
      const asked = running && run.status === "cancel_requested";
      e.cancelImageBenchmarkBtn.disabled = asked;
      e.cancelImageBenchmarkBtn.textContent = asked ? "Retrait demandé" : "Retirer si encore en file";
    }
    const select = e.imageCheckpointSelect;
    if (state.error) {
      boxAs("is-error", "Benchmark image interrompu", state.error, "à relancer");
      facts(null);
      if (select) select.disabled = true;
      if (e.runImageBenchmarkBtn) e.runImageBenchmarkBtn.disabled = true;
      return;
    }
    if (run) {
      const stateClass = run.status === "completed" ? "is-completed" : ["failed", "timed_out"].includes(run.status) ? "is-error" : "is-running";
      boxAs(stateClass, run.headline, run.summary, imageBenchmarkStatusLabel(run.status));
      facts(runFacts(run), runLine(run));
      const items = plan ? plan.checkpoints.items : [];
      options(items, "Actualisez les checkpoints", chosenCheckpoint(items, current, run.checkpoint.label));
      const allowed = plan !== null && plan.action_available;
      const locked = running || !allowed || !items.length;
      if (select) select.disabled = locked;
      runButton(locked || selectValue() === "", running ? "Rendu en cours..." : allowed ? "Relancer un rendu standard" : "Actualiser avant de relancer");
      // the image readiness panel's boundary line speaks for the run
      registry.lookup("setImageReadinessBoundary")?.(runBoundary(run, running));
      return;
    }
    if (!detected) {
      boxAs("is-locked", "Benchmark standard verrouillé", "Détectez d'abord un runtime ComfyUI local.", "runtime requis");
      facts(null);
      options([], "Préflight requis", "");
      if (select) select.disabled = true;
      runButton(true, "Lancer le rendu standard");
      return;
    }
    if (!plan) {
      boxAs(
        "is-ready-to-prepare",
        "Runtime prêt pour le préflight",
        "Un clic distinct lira uniquement les noms de checkpoints installés et le compteur de file.",
        "à préparer",
      );
      facts(null);
      options([], "Liste non lue", "");
      if (select) select.disabled = true;
      runButton(true, "Lancer le rendu standard");
      return;
    }
    boxAs(plan.status === "ready" ? "is-ready" : "is-blocked", plan.headline, plan.summary, imageBenchmarkStatusLabel(plan.status));
    const items = plan.checkpoints.items;
    options(items, "Aucun checkpoint disponible", chosenCheckpoint(items, current, ""));
    const locked = !plan.action_available || !items.length;
    if (select) select.disabled = locked;
    runButton(!plan.action_available || selectValue() === "", "Lancer le rendu standard");
    facts(planFacts(plan), PLAN_LINE);
  }
  return { renderImageBenchmark };
}

// The run followed until it ends.
function imageBenchmarkPolling(tools) {
  const { state, setStatus, invalidatePassport, active, call, renderImageBenchmark } = tools;
  function clearImageBenchmarkPolling() {
    if (state.pollTimer) clearTimeout(state.pollTimer);
    state.pollTimer = 0;
  }

  function scheduleImageBenchmarkPoll() {
    clearImageBenchmarkPolling();
    if (!inShell || !active()) return;
    state.pollTimer = setTimeout(pollImageBenchmark, POLL_MS);
  }

  async function pollImageBenchmark() {
    state.pollTimer = 0;
    const runId = imageBenchmarkRunSummary(state.run)?.run_id;
    if (!runId || !inShell || !active()) {
      clearImageBenchmarkPolling();
      return;
    }
    const writes = state.runWrites;
    try {
      const answer = await call("get_comfyui_image_benchmark", { runId });
      if (isPlainObject(answer) && answer.schema_version === RUN_SCHEMA && state.runWrites === writes) {
        const before = imageBenchmarkRunSummary(state.run);
        state.run = answer;
        renderImageBenchmark();
        if (!sameJson(before, imageBenchmarkRunSummary(answer)) && !active()) invalidatePassport();
      }
    } catch (error) {
      state.error = readableError(error);
      renderImageBenchmark();
    }
    if (active()) {
      scheduleImageBenchmarkPoll();
      return;
    }
    clearImageBenchmarkPolling();
    const run = imageBenchmarkRunSummary(state.run);
    if (state.resumed && run) setStatus(...resumedRunStatus(run, false));
    else if (run?.status === "completed") setStatus("Benchmark IA Image mesuré", "ok");
    else setStatus("Benchmark IA Image terminé sans mesure", "warn");
  }

  // A run record from the start (RESUMED false) or from the core's state when
  // the page starts (RESUMED true): shown, followed while active, else its
  // end recorded at once.
  function followImageBenchmarkRun(run, resumed) {
    state.runWrites += 1;
    state.run = run;
    state.resumed = resumed;
    renderImageBenchmark();
    const summary = imageBenchmarkRunSummary(run);
    if (active()) {
      scheduleImageBenchmarkPoll();
      if (resumed) setStatus(...resumedRunStatus(summary, true));
      else setStatus("Rendu standard ComfyUI en cours...");
      return;
    }
    // A page that starts holds no snapshot of its own to drop, and the
    // drop would stop a lane that runs.
    if (!resumed) invalidatePassport();
    if (resumed) setStatus(...resumedRunStatus(summary, false));
    else if (summary.status === "completed") setStatus("Benchmark IA Image mesuré", "ok");
    else setStatus("Rendu standard non mesuré", "warn");
  }

  // The core holds the last run until another replaces it: a page reloaded
  // during it (or after it) takes it back from there, once, unless a run of
  // its own came first.
  async function resumeImageBenchmark() {
    if (!inShell) return;
    const writes = state.runWrites;
    let run;
    try {
      run = await call("get_comfyui_image_benchmark", {});
    } catch (error) {
      console.warn("Benchmark IA Image non relu", error);
      return;
    }
    if (!isPlainObject(run) || run.schema_version !== RUN_SCHEMA || state.runWrites !== writes || state.run !== null) return;
    followImageBenchmarkRun(run, true);
  }
  return { clearImageBenchmarkPolling, scheduleImageBenchmarkPoll, pollImageBenchmark, followImageBenchmarkRun, resumeImageBenchmark };
}

// The plan asked for and the run started.
function imageBenchmarkRun(tools) {
  const { e, state, setStatus, runtimeDetected, probePort, active, selectValue, call, runButton, renderImageBenchmark, followImageBenchmarkRun } = tools;
  async function prepareImageBenchmark() {
    if (active()) return;
    if (!runtimeDetected()) {
      setStatus("Détectez d'abord le runtime ComfyUI", "warn");
      return;
    }
    state.error = "";
    state.plan = null;
    if (e.prepareImageBenchmarkBtn) {
      e.prepareImageBenchmarkBtn.disabled = true;
      e.prepareImageBenchmarkBtn.textContent = "Préflight local...";
    }
    setStatus("Lecture bornée des checkpoints et du compteur de file ComfyUI...");
    try {
      const plan = await call("prepare_comfyui_image_benchmark", { request: imageBenchmarkRequest(probePort(), null) });
      if (!isPlainObject(plan) || plan.schema_version !== PLAN_SCHEMA) throw new Error("Contrat de préflight IA Image inattendu.");
      state.plan = plan;
      renderImageBenchmark();
      const summary = imageBenchmarkPlanSummary(plan);
      if (summary.action_available) setStatus("Benchmark IA Image prêt", "ok");
      else setStatus(summary.headline, "warn");
    } catch (error) {
      state.plan = null;
      state.error = readableError(error);
      renderImageBenchmark();
      setStatus("Préflight IA Image : " + state.error, "bad");
    } finally {
      renderImageBenchmark();
    }
  }

  async function runImageBenchmark() {
    const plan = imageBenchmarkPlanSummary(state.plan);
    const checkpoint = selectValue();
    if (!plan || !plan.action_available || checkpoint === "" || active()) return;
    state.error = "";
    runButton(true, "Confirmation système...");
    setStatus("Confirmation du rendu standard IA Image...");
    try {
      const run = await call("start_comfyui_image_benchmark", { request: imageBenchmarkRequest(probePort(), checkpoint) });
      if (!isPlainObject(run) || run.schema_version !== RUN_SCHEMA) throw new Error("Contrat de benchmark IA Image inattendu.");
      followImageBenchmarkRun(run, false);
    } catch (error) {
      if (rawText(error).includes(REFUSED)) {
        state.error = "";
        renderImageBenchmark();
        setStatus("Benchmark IA Image annulé, aucun workflow envoyé", "warn");
      } else {
        state.error = readableError(error);
        renderImageBenchmark();
        setStatus("Benchmark IA Image : " + state.error, "bad");
      }
    }
  }
  return { prepareImageBenchmark, runImageBenchmark };
}

// The queued render withdrawn.
function imageBenchmarkCancel(tools) {
  const { e, state, setStatus, active, call, renderImageBenchmark, scheduleImageBenchmarkPoll } = tools;
  async function cancelPendingImageBenchmark() {
    const runId = imageBenchmarkRunSummary(state.run)?.run_id;
    if (!runId || !inShell || !active()) return;
    if (e.cancelImageBenchmarkBtn) e.cancelImageBenchmarkBtn.disabled = true;
    setStatus("Demande de retrait ciblée envoyée à ComfyUI...");
    try {
      const run = await call("cancel_pending_comfyui_image_benchmark", { runId });
      if (!isPlainObject(run) || run.schema_version !== RUN_SCHEMA) throw new Error("Reçu d'annulation IA Image inattendu.");
      state.runWrites += 1;
      state.run = run;
      renderImageBenchmark();
      scheduleImageBenchmarkPoll();
      setStatus("Retrait demandé ; si le rendu a démarré, utilisez ComfyUI pour l'interrompre", "warn");
    } catch (error) {
      state.error = readableError(error);
      renderImageBenchmark();
      setStatus("Retrait IA Image : " + state.error, "bad");
    }
  }
  return { cancelPendingImageBenchmark };
}

export function installImageBenchmark(context) {
  const tools = imageBenchmarkTools(context);
  Object.assign(tools, imageBenchmarkParts(tools));
  Object.assign(tools, imageBenchmarkView(tools));
  Object.assign(tools, imageBenchmarkPolling(tools));
  Object.assign(tools, imageBenchmarkRun(tools));
  Object.assign(tools, imageBenchmarkCancel(tools));
  const { e, state, active, bus, registry, renderImageBenchmark, prepareImageBenchmark, runImageBenchmark, cancelPendingImageBenchmark, resumeImageBenchmark } =
    tools;
  bus.on("image-runtime-changed", ({ cause } = {}) => {
    if (!active() && cause !== "scan") {
      state.plan = null;
      if (cause !== "probe-error") state.error = "";
    }
    renderImageBenchmark();
  });
  e.prepareImageBenchmarkBtn?.addEventListener("click", prepareImageBenchmark);
  e.runImageBenchmarkBtn?.addEventListener("click", runImageBenchmark);
  e.cancelImageBenchmarkBtn?.addEventListener("click", cancelPendingImageBenchmark);
  e.imageCheckpointSelect?.addEventListener("change", renderImageBenchmark);

  registry.provide({
    renderImageBenchmark,
    imageBenchmarkPlanSummary: () => imageBenchmarkPlanSummary(state.plan),
    imageBenchmarkRunSummary: () => imageBenchmarkRunSummary(state.run),
    imageBenchmarkDurationLabel,
  });

  renderImageBenchmark();
  resumeImageBenchmark();
}
