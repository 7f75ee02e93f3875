// The card "Génération d'images locale": the readiness verdict of the scan,
// the hand-off to the official ComfyUI Desktop download and the read-only
// probe of a running ComfyUI. The benchmark card below it reads the probe
// through the registry and hears of each new probe on the bus.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import { isPlainObject, rejectionText } from "../../lib/values.js";
import {
  BOUNDARY_NO_REPORT,
  DEFAULT_DOCS_URL,
  HANDOFF_BOUNDARY,
  HANDOFF_SCHEMA,
  PROBE_SCHEMA,
  READINESS_SCHEMA,
  RECEIPT_SCHEMA,
  canonicalJson,
  checkTone,
  handoffBadge,
  handoffFacts,
  imageInstallHandoffRequest,
  imageReadinessRequest,
  imageReadinessStatusLabel,
  imageReadinessSummary,
  imageRuntimeProbeRequest,
  imageRuntimeProbeSummary,
  normalisedCheck,
  portIsValid,
  probeFacts,
  readinessBoundary,
  readinessChip,
  supportLevelLabel,
} from "./rules.js";
import { redrawAfterTyping, setText } from "../../lib/dom.js";
import { factList, fill, node, readableError } from "../../lib/view.js";

const HANDOFF_CANCELLED = "image_install_handoff_cancelled_by_user";

// What the panel reads and holds.
function imageRuntimeTools(context) {
  const { call, bus, registry } = context;
  const e = context.elements;
  const state = {
    scan: null,
    readiness: null,
    readinessError: "",
    assessing: false,
    handoff: null,
    handoffError: "",
    handoffReceipt: null,
    probe: null,
    probeError: "",
  };
  const setStatus = (text, tone = "") => registry.lookup("setStatus")?.(text, tone);
  const invalidatePassport = () => registry.lookup("invalidateCapabilityPassport")?.();
  const readinessHeld = () => imageReadinessSummary(state.readiness) !== null;
  const probeRequest = () => imageRuntimeProbeRequest(e.imageRuntimePort ? e.imageRuntimePort.value : undefined);
  const tellBenchmark = (cause) => bus.emit("image-runtime-changed", { cause });

  // ---- Readiness ----
  return { e, state, setStatus, invalidatePassport, readinessHeld, probeRequest, tellBenchmark, call, bus, registry };
}

// The readiness button.
function imageRuntimeReadinessButton(tools) {
  const { e, state } = tools;
  function renderReadinessButton() {
    const button = e.assessImageReadinessBtn;
    if (!button) return;
    if (state.assessing) return;
    button.disabled = !state.scan;
    button.textContent = state.readiness ? "Recalculer le diagnostic" : "Évaluer IA Image";
  }
  return { renderReadinessButton };
}

// The readiness verdict drawn.
function imageRuntimeReadinessView(tools) {
  const { e, state, renderReadinessButton } = tools;
  function renderImageReadinessPanel() {
    renderReadinessButton();
    const chip = e.imageReadinessState;
    const box = e.imageReadinessBox;
    const chipAs = (text, tone) => {
      setText(chip, text);
      if (chip) chip.className = tone;
    };
    if (state.readinessError) {
      chipAs("à relancer", "bad");
      if (box) box.className = "image-readiness-box empty is-error";
      fill(box, node("strong", "", "Diagnostic interrompu"), node("p", "", state.readinessError));
      return;
    }
    const summary = imageReadinessSummary(state.readiness);
    if (!summary) {
      chipAs(state.scan ? "prête à évaluer" : "scan requis", state.scan ? "warn" : "");
      if (box) box.className = "image-readiness-box empty";
      fill(
        box,
        state.scan
          ? "Le scan est disponible. Lancez l'évaluation IA Image pour choisir le parcours ComfyUI."
          : "Analysez la machine pour choisir un parcours ComfyUI selon le GPU, la VRAM, le pilote et l'espace disque.",
      );
      setText(e.imageReadinessBoundary, BOUNDARY_NO_REPORT);
      return;
    }
    const chipView = readinessChip(summary.status);
    chipAs(chipView.text, chipView.tone);
    if (box) box.className = "image-readiness-box is-" + summary.status;
    // Every check of the report is drawn; the summary keeps six for others.
    const checks = (Array.isArray(state.readiness.checks) ? state.readiness.checks : []).map((check) => {
      const item = normalisedCheck(check);
      return node("div", "image-readiness-check " + checkTone(item.status), node("strong", "", item.label), node("span", "", item.detail));
    });
    const actions = summary.next_actions.length
      ? node("ol", "", summary.next_actions.map((action) => node("li", "", node("strong", "", action.label), " ", action.detail)))
      : null;
    fill(
      box,
      node(
        "div",
        "image-readiness-verdict",
        node("small", "", "Verdict matériel"),
        node("strong", "", summary.headline || "Diagnostic IA Image"),
        node("p", "", summary.summary),
      ),
      factList("image-readiness-paths", [
        ["Parcours conseillé", summary.installation_path.label || "À déterminer"],
        ["Niveau de support", supportLevelLabel(summary.installation_path.support_level)],
        ["Preuve", "Estimation matérielle · rendu non mesuré"],
      ]),
      node("div", "image-readiness-checks", checks),
      node(
        "details",
        "image-readiness-steps",
        node("summary", "", "Étapes et limites du diagnostic"),
        actions,
        node("ul", "", summary.limits.map((limit) => node("li", "", limit))),
      ),
    );
    if (e.openComfyDocsBtn) {
      e.openComfyDocsBtn.setAttribute("data-open-url", summary.installation_path.documentation_url || DEFAULT_DOCS_URL);
    }
    setText(e.imageReadinessBoundary, readinessBoundary(summary));
  }
  return { renderImageReadinessPanel };
}

// The install hand-off forgotten.
function imageRuntimeHandoffReset(tools) {
  const { state } = tools;
  function clearHandoff() {
    state.handoff = null;
    state.handoffError = "";
    state.handoffReceipt = null;
  }
  return { clearHandoff };
}

// The install hand-off drawn.
function imageRuntimeHandoffView(tools) {
  const { e, state, readinessHeld } = tools;
  function renderImageInstallHandoff() {
    const button = e.launchComfyInstallerBtn;
    const box = e.imageInstallHandoffBox;
    const plan = isPlainObject(state.handoff) ? state.handoff : null;
    const available = plan !== null && plan.action_available === true;
    const buttonAs = (enabled, label) => {
      if (!button) return;
      button.disabled = !enabled;
      button.textContent = label;
    };
    buttonAs(false, readinessHeld() ? "Préflight d'installation..." : "Vérifier d'abord le PC");
    const boxAs = (stateClass, ...children) => {
      if (box) box.className = "image-install-handoff-box " + stateClass;
      fill(box, ...children);
    };
    if (state.handoffError) {
      boxAs("is-error", node("strong", "", "Relais officiel interrompu"), node("p", "", state.handoffError));
      if (available) buttonAs(true, "Réessayer le téléchargement officiel");
      setText(e.imageReadinessBoundary, HANDOFF_BOUNDARY.error);
      return;
    }
    const receipt = state.handoffReceipt;
    if (isPlainObject(receipt) && receipt.schema_version === RECEIPT_SCHEMA) {
      boxAs(
        "is-opened",
        node("small", "", "Relais navigateur"),
        node("strong", "", "Téléchargement officiel ouvert"),
        node("p", "", "Le navigateur gère maintenant le fichier ComfyUI. Korvanta ne l'a pas exécuté et ne considère pas l'application comme installée."),
        factList("image-install-handoff-facts", [
          ["Source", typeof receipt.source_origin === "string" && receipt.source_origin ? receipt.source_origin : "download.comfy.org"],
          ["Installateur exécuté", "Non"],
          ["Modèle téléchargé", "Non"],
        ]),
      );
      buttonAs(true, "Rouvrir le téléchargement officiel");
      setText(e.imageReadinessBoundary, HANDOFF_BOUNDARY.opened);
      return;
    }
    if (!plan) {
      boxAs(
        "empty",
        node("strong", "", "Relais d'installation en attente"),
        node("p", "", readinessHeld() ? "Le préflight officiel est en cours." : "Le téléchargement officiel ne sera proposé qu'après le préflight matériel."),
      );
      setText(e.imageReadinessBoundary, HANDOFF_BOUNDARY.empty);
      return;
    }
    const status = typeof plan.status === "string" && plan.status ? plan.status : "review_required";
    const badge = handoffBadge(status);
    const blockers = (Array.isArray(plan.blockers) ? plan.blockers : []).map(String);
    const warnings = (Array.isArray(plan.warnings) ? plan.warnings : []).map(String);
    const reasons =
      blockers.length || warnings.length
        ? node(
            "details",
            "image-install-handoff-reasons",
            node("summary", "", "Pourquoi ce verdict ?"),
            node("ul", "", [...blockers.map((text) => node("li", "bad", text)), ...warnings.map((text) => node("li", "warn", text))]),
          )
        : null;
    boxAs(
      "is-" + status,
      node("small", "", "Installation guidée"),
      node("div", "image-install-handoff-head", node("strong", "", typeof plan.headline === "string" && plan.headline ? plan.headline : "Préflight ComfyUI"), node("span", "image-install-handoff-badge " + badge.tone, badge.text)),
      node("p", "", typeof plan.summary === "string" ? plan.summary : ""),
      factList("image-install-handoff-facts", handoffFacts(plan)),
      reasons,
      node("p", "image-install-handoff-note", "Le bouton ouvre une URL officielle fixe après confirmation dans une boîte de dialogue du système. Il n'exécute aucun fichier."),
    );
    if (available) buttonAs(true, typeof plan.action_label === "string" && plan.action_label ? plan.action_label : "Ouvrir le téléchargement officiel");
    else buttonAs(false, "Téléchargement indisponible");
    setText(e.imageReadinessBoundary, available ? HANDOFF_BOUNDARY.available : HANDOFF_BOUNDARY.unavailable);
  }
  return { renderImageInstallHandoff };
}

// The install hand-off prepared and launched.
function imageRuntimeHandoff(tools) {
  const { e, state, setStatus, call, renderImageInstallHandoff } = tools;
  async function prepareImageInstallHandoff({ silent = false } = {}) {
    if (!state.scan || !state.readiness) {
      state.handoff = null;
      state.handoffError = "";
      renderImageInstallHandoff();
      return;
    }
    state.handoffError = "";
    state.handoffReceipt = null;
    renderImageInstallHandoff();
    try {
      const request = imageInstallHandoffRequest(imageReadinessRequest(state.scan));
      const plan = await call("prepare_image_install_handoff", { request });
      if (!isPlainObject(plan) || plan.schema_version !== HANDOFF_SCHEMA) throw new Error("Contrat de relais IA Image inattendu.");
      state.handoff = plan;
      renderImageInstallHandoff();
      if (!silent) {
        if (plan.action_available === true) setStatus("Préflight ComfyUI prêt", "ok");
        else setStatus("Préflight ComfyUI : guide ou correction requis", "warn");
      }
    } catch (error) {
      state.handoff = null;
      state.handoffError = readableError(error);
      renderImageInstallHandoff();
      if (!silent) setStatus("Installation guidée : " + state.handoffError, "bad");
    }
  }

  async function launchImageInstallHandoff() {
    if (!isPlainObject(state.handoff) || state.handoff.action_available !== true) return;
    if (!inShell) {
      setStatus("La boîte de dialogue native de l'application est requise pour ouvrir le téléchargement.", "warn");
      return;
    }
    const button = e.launchComfyInstallerBtn;
    state.handoffError = "";
    if (button) {
      button.disabled = true;
      button.textContent = "Préflight final...";
    }
    setStatus("Vérification finale IA Image...");
    try {
      const receipt = await call("launch_official_comfyui_handoff");
      if (!isPlainObject(receipt) || receipt.schema_version !== RECEIPT_SCHEMA) throw new Error("Reçu de relais IA Image inattendu.");
      state.handoffReceipt = receipt;
      renderImageInstallHandoff();
      setStatus("Téléchargement officiel ouvert dans le navigateur", "ok");
    } catch (error) {
      const message = readableError(error);
      if (rejectionText(error).includes(HANDOFF_CANCELLED)) {
        state.handoffError = "";
        renderImageInstallHandoff();
        setStatus("Téléchargement ComfyUI annulé, aucune modification", "warn");
      } else {
        state.handoffError = message;
        renderImageInstallHandoff();
        setStatus("Relais ComfyUI interrompu : " + message, "bad");
      }
    } finally {
      if (!state.handoffReceipt) renderImageInstallHandoff();
    }
  }

  // ---- Runtime probe ----
  return { prepareImageInstallHandoff, launchImageInstallHandoff };
}

// The readiness asked of the core.
function imageRuntimeReadiness(tools) {
  const { e, state, setStatus, invalidatePassport, call, renderReadinessButton, renderImageReadinessPanel, clearHandoff, renderImageInstallHandoff, prepareImageInstallHandoff } = tools;
  async function assessImageReadiness({ silent = false } = {}) {
    const button = e.assessImageReadinessBtn;
    if (!state.scan || !button) return null;
    const scan = state.scan;
    state.readinessError = "";
    clearHandoff();
    state.assessing = true;
    button.disabled = true;
    button.textContent = "Évaluation...";
    renderImageInstallHandoff();
    if (!silent) setStatus("Évaluation IA Image en cours...");
    try {
      const report = await call("assess_image_readiness", { request: imageReadinessRequest(scan) });
      if (!isPlainObject(report) || report.schema_version !== READINESS_SCHEMA) throw new Error("Contrat IA Image inattendu.");
      const before = canonicalJson(imageReadinessSummary(state.readiness));
      state.readiness = report;
      if (canonicalJson(imageReadinessSummary(report)) !== before) invalidatePassport();
      renderImageReadinessPanel();
      await prepareImageInstallHandoff({ silent: true });
      if (!silent) setStatus("Diagnostic IA Image prêt", "ok");
      return report;
    } catch (error) {
      state.readiness = null;
      state.readinessError = readableError(error);
      clearHandoff();
      renderImageReadinessPanel();
      renderImageInstallHandoff();
      if (!silent) setStatus("IA Image : " + state.readinessError, "bad");
      return null;
    } finally {
      state.assessing = false;
      renderReadinessButton();
    }
  }

  // ---- Install hand-off ----
  return { assessImageReadiness };
}

// The runtime probe drawn.
function imageRuntimeProbeView(tools) {
  const { e, state } = tools;
  function renderProbeButton() {
    const button = e.probeImageRuntimeBtn;
    if (!button) return;
    button.disabled = false;
    button.textContent = imageRuntimeProbeSummary(state.probe) ? "Revérifier le runtime" : "Détecter le runtime";
  }

  function renderImageRuntimeProbe() {
    renderProbeButton();
    const box = e.imageRuntimeProbeBox;
    const boxAs = (stateClass, ...children) => {
      if (box) box.className = "image-runtime-probe-box " + stateClass;
      fill(e.imageRuntimeProbeResult, ...children);
    };
    if (state.probeError) {
      boxAs("is-error", node("strong", "", "Sonde locale interrompue"), node("p", "", state.probeError));
      return;
    }
    const summary = imageRuntimeProbeSummary(state.probe);
    if (!summary) {
      boxAs(
        "empty",
        node("strong", "", "ComfyUI déjà lancé ?"),
        node("p", "", "Vérifiez uniquement son état système local, sans lire workflow, modèle, historique ou image."),
      );
      return;
    }
    const detected = summary.status === "detected" && summary.runtime !== null;
    boxAs(
      detected ? "is-detected" : "is-not_detected",
      node("strong", "", summary.headline),
      node("p", "", summary.summary),
      factList("image-runtime-probe-facts", probeFacts(summary)),
    );
  }
  return { renderProbeButton, renderImageRuntimeProbe };
}

// The runtime probed.
function imageRuntimeProbe(tools) {
  const { e, state, setStatus, invalidatePassport, probeRequest, tellBenchmark, call, renderProbeButton, renderImageRuntimeProbe } = tools;
  // under the port and its button
  const probing = runningLine(() => e.probeImageRuntimeBtn?.parentElement);
  async function probeImageRuntime() {
    const button = e.probeImageRuntimeBtn;
    const request = probeRequest();
    if (!portIsValid(request.port)) {
      state.probeError = "Saisissez un port local compris entre 1 et 65535.";
      renderImageRuntimeProbe();
      setStatus("Port ComfyUI invalide", "warn");
      return;
    }
    state.probeError = "";
    if (button) {
      button.disabled = true;
      button.textContent = "Sonde locale...";
    }
    setStatus("Vérification locale de ComfyUI sur le port " + request.port + "...");
    try {
      const result = await probing.during("Sonde de ComfyUI en cours", () => call("probe_comfyui_runtime", { request }));
      if (!isPlainObject(result) || result.schema_version !== PROBE_SCHEMA) throw new Error("Contrat de sonde ComfyUI inattendu.");
      const before = canonicalJson(imageRuntimeProbeSummary(state.probe));
      state.probe = result;
      if (canonicalJson(imageRuntimeProbeSummary(result)) !== before) invalidatePassport();
      renderImageRuntimeProbe();
      tellBenchmark("probe-result");
      if (imageRuntimeProbeSummary(result).status === "detected") setStatus("Runtime ComfyUI observé en lecture seule", "ok");
      else setStatus("ComfyUI non détecté sur ce port · aucune conclusion d'installation", "warn");
    } catch (error) {
      state.probe = null;
      state.probeError = readableError(error);
      renderImageRuntimeProbe();
      tellBenchmark("probe-error");
      setStatus("Sonde ComfyUI : " + state.probeError, "bad");
    } finally {
      renderProbeButton();
    }
  }

  // ---- Wiring ----
  return { probeImageRuntime };
}

export function installImageRuntime(context) {
  const tools = imageRuntimeTools(context);
  Object.assign(tools, imageRuntimeReadinessButton(tools));
  Object.assign(tools, imageRuntimeReadinessView(tools));
  Object.assign(tools, imageRuntimeHandoffReset(tools));
  Object.assign(tools, imageRuntimeHandoffView(tools));
  Object.assign(tools, imageRuntimeHandoff(tools));
  Object.assign(tools, imageRuntimeReadiness(tools));
  Object.assign(tools, imageRuntimeProbeView(tools));
  Object.assign(tools, imageRuntimeProbe(tools));
  const { e, state, probeRequest, tellBenchmark, bus, registry, renderImageReadinessPanel, clearHandoff, renderImageInstallHandoff, launchImageInstallHandoff, assessImageReadiness, renderImageRuntimeProbe, probeImageRuntime } = tools;
  bus.on("scan-changed", (scan) => {
    state.scan = isPlainObject(scan) ? scan : null;
    state.readiness = null;
    state.readinessError = "";
    clearHandoff();
    state.probe = null;
    state.probeError = "";
    renderImageReadinessPanel();
    renderImageInstallHandoff();
    renderImageRuntimeProbe();
    tellBenchmark("scan");
  });
  e.assessImageReadinessBtn?.addEventListener("click", () => assessImageReadiness({ silent: false }));
  e.launchComfyInstallerBtn?.addEventListener("click", launchImageInstallHandoff);
  e.probeImageRuntimeBtn?.addEventListener("click", probeImageRuntime);
  redrawAfterTyping(e.imageRuntimePort, () => tellBenchmark("port-edit"));

  registry.provide({
    assessImageReadiness,
    assessImageReadinessSilently: () => assessImageReadiness({ silent: true }),
    renderImageReadinessPanel,
    imageReadinessSummary: () => imageReadinessSummary(state.readiness),
    imageReadinessStatusLabel,
    imageRuntimeProbeSummary: () => imageRuntimeProbeSummary(state.probe),
    imageRuntimeProbeRequest: probeRequest,
    setImageReadinessBoundary: (text) => setText(e.imageReadinessBoundary, text),
  });

  renderImageReadinessPanel();
  renderImageInstallHandoff();
  renderImageRuntimeProbe();
}
