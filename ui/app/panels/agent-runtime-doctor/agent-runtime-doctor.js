// The agent runtime doctor ("Agent Runtime Doctor"): one bounded, read-only
// inspect_agent_runtime call, with the network consent of its checkbox; the
// report is shown as a verdict, eight facts, its check rows and its bounds,
// and copied as Markdown. Held in memory only. Outside the application the
// demo answer's example report is shown, marked as a demo.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import { rejectionText } from "../../lib/values.js";
import { fill, node } from "../../lib/view.js";
import {
  AGENT_RUNTIME_BOUNDARY,
  AGENT_RUNTIME_DOCTOR_FAILED,
  agentRuntimeCheckTone,
  agentRuntimeDoctorMarkdown,
  agentRuntimeDoctorNotice,
  agentRuntimeDoctorPanelView,
  agentRuntimeFacts,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

// The page's demo marking, before what the demo report says.
export const DEMO_PREFIX = "Démo navigateur : ";
const DEMO_NOTE = "Démo navigateur : rapport d'exemple fixe, pas l'état de ce PC.";

export function installAgentRuntimeDoctor({ call, registry, elements: els }) {
  const held = { report: null, error: "", busy: false };
  const inspecting = runningLine(() => els.inspectAgentRuntimeBtn);
  const status = (text, tone = "") => registry.lookup("setStatus")?.(text, tone);

  function reportNodes(view) {
    const facts = agentRuntimeFacts(view).map(([caption, value, small]) =>
      node("div", "", node("dt", "", caption), node("dd", "", node("strong", "", value), node("span", "", small))),
    );
    const checks = view.checks.map((row) => {
      const line = node("div", "agent-runtime-check is-" + agentRuntimeCheckTone(row.level), node("div", "", node("strong", "", row.label), node("p", "", row.detail)));
      line.setAttribute("data-level", row.level);
      return line;
    });
    return [
      inShell ? null : node("p", "agent-runtime-demo", DEMO_NOTE),
      node("div", "agent-runtime-headline", node("strong", "", view.headline ?? view.title ?? "Agent Runtime Doctor"), node("p", "", view.summary)),
      node("dl", "agent-runtime-facts", facts),
      node("div", "agent-runtime-checks", checks),
      node("p", "agent-runtime-boundary", node("strong", "", "Lecture bornée"), " " + AGENT_RUNTIME_BOUNDARY),
    ];
  }

  function render() {
    if (els.inspectAgentRuntimeBtn) els.inspectAgentRuntimeBtn.disabled = held.busy;
    if (els.agentRuntimeSecurityConsent) els.agentRuntimeSecurityConsent.disabled = held.busy;
    if (els.copyAgentRuntimeDoctorBtn) els.copyAgentRuntimeDoctorBtn.disabled = held.busy || !held.report;
    const shown = agentRuntimeDoctorPanelView(held);
    if (els.agentRuntimeDoctorState) els.agentRuntimeDoctorState.textContent = shown.state;
    const box = els.agentRuntimeDoctorBox;
    if (!box) return;
    box.className = "agent-runtime-doctor-box " + shown.box;
    if (shown.view) fill(box, reportNodes(shown.view));
    else fill(box, shown.strong ? node("strong", "", shown.strong) : null, node("p", "", shown.text));
  }

  async function inspect() {
    if (held.busy) return;
    held.busy = true;
    held.error = "";
    render();
    const allow = els.agentRuntimeSecurityConsent?.checked === true;
    try {
      const report = await inspecting.during("Diagnostic en cours", () => call("inspect_agent_runtime", { request: { allow_network_security_check: allow } }));
      held.report = report;
      const [text, kind] = agentRuntimeDoctorNotice(report);
      status((inShell ? "" : DEMO_PREFIX) + text, kind);
    } catch (failure) {
      const text = failure === undefined || failure === null ? "" : rejectionText(failure);
      held.error = text || AGENT_RUNTIME_DOCTOR_FAILED;
      status(held.error, "bad");
    } finally {
      held.busy = false;
      render();
    }
  }

  async function copy() {
    if (!held.report) return;
    // a refused clipboard leaves the status line as it was
    await copyText(agentRuntimeDoctorMarkdown(held.report) + "\n", status, "Diagnostic Agent Runtime copié", { failed: null });
  }

  els.inspectAgentRuntimeBtn?.addEventListener("click", inspect);
  els.copyAgentRuntimeDoctorBtn?.addEventListener("click", copy);
  registry.provide({
    renderAgentRuntimeDoctorPanel: render,
    agentRuntimeDoctorReport: () => held.report,
    agentRuntimeDoctorError: () => held.error,
    agentRuntimeDoctorBusy: () => held.busy,
  });
  render();
}
