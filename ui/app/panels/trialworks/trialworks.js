// The panel "Comparer des stacks" (TrialWorks): the experiment step and the
// hidden-suite step of its folding section. Each step keeps its own result;
// the later steps (workspaces, isolation, Chromium, pilot, local candidate),
// the workstack arena, the stack arena and the evidence ledger are reached
// by name through the registry.
import { fill, node } from "../../lib/view.js";
import { installExperimentStep } from "./experiment.js";
import { installVaultStep } from "./vault.js";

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
    // Forgets what the pilot and the local candidate hold and clears the
    // workstack arena silently: they were made from the experiment.
    forgetLater() {
      lookup("forgetTrialWorksReferencePilot")?.();
      lookup("forgetTrialWorksOllamaCandidate")?.();
      lookup("clearWorkstackArena")?.(true);
    },
    // Writes a step's badge and box from its view: a hint, a refusal under
    // its title, or the nodes RESULT draws.
    show(badge, box, boxClass, view, refusalTitle, result) {
      if (badge) badge.textContent = view.badge;
      if (!box) return;
      box.className = view.hint ? boxClass + " empty" : boxClass;
      if (view.hint) fill(box, view.hint);
      else if (view.error) fill(box, node("strong", "", refusalTitle), node("p", "trialworks-error", view.error));
      else fill(box, ...result());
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

export function installTrialWorks(context) {
  const tools = stepTools(context.registry);
  const experiment = installExperimentStep(context, tools);
  installVaultStep(context, tools, experiment);
}
