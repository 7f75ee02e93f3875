// The panel "Comparer des stacks" (TrialWorks): the experiment step and, in
// its folding section, the hidden suite, the worker workspaces, the
// isolation probe, the Chromium preflight and the reference pilot, then the
// local candidate step (a panel of its own, installed here after the steps
// it reads). Each step keeps its own result; the candidate, the workstack
// arena, the stack arena and the evidence ledger are reached by name
// through the registry. The folding section's badge counts the six step
// badges.
import { fill, node } from "../../lib/view.js";
import { installTrialWorksCandidate } from "../trialworks-candidate/candidate.js";
import { installExperimentStep } from "./experiment.js";
import { forgottenBy } from "./forget-rules.js";
import { installIsolationStep } from "./isolation.js";
import { installPilotStep } from "./pilot.js";
import { installRuntimeStep } from "./runtime.js";
import { executionSummary } from "./summary.js";
import { installVaultStep } from "./vault.js";
import { installWorkspacesStep } from "./workspaces.js";

function failureText(error) {
  const raw = error && typeof error === "object" && "message" in error ? error.message : error;
  return String(raw ?? "");
}

function stepTools(registry) {
  const lookup = (name) => registry.lookup(name);
  return {
    failureText,
    status: (text, tone = "") => lookup("setStatus")?.(text, tone),
    // Redraws the panels offered under these names.
    redraw(names) {
      for (const name of names) registry.lookup(name)?.();
    },
    // One operation at a time for a step: `busy` while BODY runs, `error`
    // its failure text (FALLBACK when it has none), cleared when the next
    // one starts. run answers that text, "" on success.
    operation(render) {
      const op = {
        busy: false,
        error: "",
        async run(body, fallback) {
          op.busy = true;
          op.error = "";
          render();
          try {
            await body();
          } catch (failure) {
            op.error = failureText(failure) || fallback;
          } finally {
            op.busy = false;
          }
          return op.error;
        },
      };
      return op;
    },
    // Forgets what ACTION makes stale (forget-rules.js), each result with
    // its error; OWN forgets the results of the calling step itself.
    forget(action, own = {}) {
      const others = {
        runtime: () => lookup("forgetTrialWorksRuntime")?.(),
        pilot: () => lookup("forgetTrialWorksReferencePilot")?.(),
        candidate: () => lookup("forgetTrialWorksOllamaCandidate")?.(),
        arena: () => lookup("clearWorkstackArena")?.(true),
      };
      for (const item of forgottenBy(action)) (own[item] ?? others[item])?.();
    },
    // What the experiment's pilot and local candidate were made from.
    forgetLater() {
      this.forget("experiment");
    },
    // A line and its action button: a feature link the shell opens, or
    // the step action offered under the name `run`.
    actionLine(line) {
      const { action } = line;
      const button = node("button", "", action.label);
      button.type = "button";
      if (action.feature) button.setAttribute("data-open-feature", action.feature);
      if (action.run) {
        button.disabled = !action.enabled;
        button.addEventListener("click", () => lookup(action.run)?.());
      }
      return node("div", "trialworks-stale", node("p", "", line.text), button);
    },
    // Writes a step's badge and box from its view: a hint, a refusal under
    // its title, three lines (bold, plain, small; drawn as a hint when the
    // view is stale), or the nodes RESULT draws; then the view's notes, one
    // paragraph each, and its line with its action.
    show(badge, box, boxClass, view, refusalTitle, result) {
      if (badge) badge.textContent = view.badge;
      if (!box) return;
      box.className = view.hint || view.stale ? boxClass + " empty" : boxClass;
      if (view.hint) fill(box, view.hint);
      else if (view.error) fill(box, node("strong", "", refusalTitle), node("p", "trialworks-error", view.error));
      else if (view.lines) fill(box, node("strong", "", view.lines[0]), node("p", "", view.lines[1]), node("small", "", view.lines[2]));
      else fill(box, ...result());
      for (const note of view.notes ?? []) box.append(node("p", "trialworks-note", note));
      if (view.line) box.append(this.actionLine(view.line));
    },
    async copy(text, done, failed) {
      try {
        if (typeof navigator.clipboard?.writeText !== "function") throw new Error("presse-papiers indisponible");
        await navigator.clipboard.writeText(text);
        lookup("setStatus")?.(done, "ok");
      } catch (error) {
        lookup("setStatus")?.(failed + failureText(error), "bad");
      }
    },
  };
}

// syncTrialWorksExecutionSummary, which the status panel's badge pass runs
// whenever a step badge changes: the section badge from this panel's five
// step badges and the local candidate's, whose text the candidate step gives.
function installExecutionSummary({ registry, elements: els }) {
  const badges = [
    els.trialWorksVaultState, els.trialWorksSandboxState, els.trialWorksIsolationState,
    els.trialWorksRuntimeState, els.trialWorksRunnerState,
  ];
  registry.provide({
    syncTrialWorksExecutionSummary() {
      const summary = els.trialWorksExecutionSummary;
      if (!summary) return;
      const candidate = registry.lookup("trialWorksCandidateBadgeText")?.();
      const { text, tone } = executionSummary([...badges.map((badge) => badge?.textContent), candidate]);
      // Writing the same text again would wake the badge observer for nothing.
      if (summary.textContent !== text) summary.textContent = text;
      summary.setAttribute("data-status-tone", tone);
    },
  });
}

export function installTrialWorks(context) {
  const tools = stepTools(context.registry);
  const experiment = installExperimentStep(context, tools);
  installVaultStep(context, tools, experiment);
  const workspaces = installWorkspacesStep(context, tools, experiment);
  const isolation = installIsolationStep(context, tools, workspaces);
  installRuntimeStep(context, tools, isolation);
  installPilotStep(context, tools, workspaces, isolation);
  installExecutionSummary(context);
  installTrialWorksCandidate();
}
