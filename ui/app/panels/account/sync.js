// The account's machines: saving this PC and its measured benchmark, the
// public share report and its revocation, the list of machines with their
// news, deletion and the beta feedback. Page memory only.
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { frenchGigabytes, gigabytesFigure } from "../../lib/values.js";
import { absoluteKorvantaUrl } from "./format.js";
import { benchmarkProofSyncEnvelope } from "./proof-envelope.js";
import { ACCOUNT_PAGE, errorText, h, isObject, text } from "./tools.js";
import { writeClipboard } from "../../lib/clipboard.js";

// The current verdict with the catalogue versions, the count and the new
// models of an updates answer, when it carries a catalogue version; else null.
export function updatedCatalogVerdict(compatibility, answer) {
  if (!isObject(answer) || (!answer.catalog_version && !answer.upgrade_catalog_version)) return null;
  const verdict = isObject(compatibility) && isObject(compatibility.compatibility) ? compatibility.compatibility : compatibility;
  const base = isObject(verdict) ? verdict : {};
  const entries = Array.isArray(answer.updates) ? answer.updates.filter(isObject) : [];
  return {
    ...base,
    catalog_version: answer.catalog_version,
    upgrade_catalog_version: answer.upgrade_catalog_version,
    catalog_count: answer.catalog_count ?? base.catalog_count,
    new: entries.flatMap((entry) => (Array.isArray(entry.new_models) ? entry.new_models : [])).slice(0, 8),
  };
}

const FEEDBACK_MIN_CHARS = 8;
const UPDATES_SHOWN = 6;

const positiveId = (value) => (typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : null);

function modelLabel(tools, model) {
  const title = tools.lookup("modelTitle");
  if (title) return title(model);
  return isObject(model) ? text(model.name) || "modèle" : text(model);
}

function runtimeWord(tools, ref) {
  return tools.lookup("ollamaRuntimeCommandLabel")?.(ref) || "ollama";
}

export function renderSyncResult(answer, scan) {
  const machine = isObject(answer) && isObject(answer.machine) ? answer.machine : {};
  const name = text(machine.name) || text(isObject(scan) ? scan.name : "") || "Machine synchronisée";
  const recall = isObject(answer) ? text(answer.recallsmith_url) : "";
  const url = KORVANTA_ORIGIN + (recall || ACCOUNT_PAGE);
  return [
    h("strong", {}, name),
    h("span", {}, "Export RecallSmith: ", h("a", { href: url, target: "_blank", rel: "noreferrer", "data-open-url": url }, url)),
  ];
}

// One block of the machine list.
export function updateEntryBlock(tools, entry) {
  const item = isObject(entry) ? entry : {};
  const score = isObject(item.score) && item.score.score !== undefined && item.score.score !== null ? text(item.score.score) : "--";
  const vram = typeof item.vram_gb === "number" ? frenchGigabytes(item.vram_gb) + " VRAM" : "VRAM non confirmée";
  const models = Array.isArray(item.new_models) ? item.new_models : [];
  const lines = [
    h("strong", {}, (text(item.name) || "Machine IA locale") + " - " + score + "/100"),
    h("span", {}, (text(item.gpu_name) || "GPU inconnu") + " - " + vram + " - " + gigabytesFigure(item.ram_gb ?? 0, String(item.ram_gb)) + " RAM"),
    h("span", {}, models.length ? "Nouveaux modèles: " + models.slice(0, 2).map((model) => modelLabel(tools, model)).join(", ") : "Watchlist à jour"),
  ];
  if (isObject(item.primary_upgrade)) lines.push(h("span", {}, "Upgrade prioritaire: " + text(item.primary_upgrade.name)));
  if (isObject(item.score_after_primary_upgrade) && item.score_after_primary_upgrade.score !== null && item.score_after_primary_upgrade.score !== undefined) {
    lines.push(h("span", {}, "Score après upgrade: " + text(item.score_after_primary_upgrade.score) + "/100"));
  }
  if (Array.isArray(item.unlocked_by_primary_upgrade) && item.unlocked_by_primary_upgrade.length) {
    lines.push(h("span", {}, "Débloque: " + item.unlocked_by_primary_upgrade.slice(0, 3).map((model) => modelLabel(tools, model)).join(", ")));
  }
  const actions = h("div", { className: "row-actions" });
  for (const command of (Array.isArray(item.recommended_commands) ? item.recommended_commands : []).slice(0, 2)) {
    const entryCommand = isObject(command) ? command : {};
    const ref = text(entryCommand.ollama);
    const word = runtimeWord(tools, ref);
    const shown = ref ? word + " run " + ref : text(entryCommand.command) || word + " run";
    actions.append(h("button", { type: "button", "data-copy-command": shown }, shown));
    // The model panel prepares the consented benchmark; without it, no button.
    const label = ref && tools.lookup("prepareBenchmarkForConsent") ? text(tools.lookup("benchmarkButtonLabel")?.(ref)) : "";
    if (label) actions.append(h("button", { type: "button", "data-benchmark-model": ref }, label));
  }
  const guide = Array.isArray(item.buying_guides) && isObject(item.buying_guides[0]) ? item.buying_guides[0] : null;
  if (guide) {
    actions.append(h("button", { type: "button", "data-open-url": absoluteKorvantaUrl(text(guide.url) || "/materiel") }, text(guide.title) || "Guide Korvanta"));
  }
  const id = text(item.machine_id);
  actions.append(
    h("button", { type: "button", "data-create-share": id }, "Rapport"),
    h("button", { type: "button", "data-fetch-recallsmith": id }, "RecallSmith"),
    h("button", { type: "button", "data-feedback-machine": id }, "Signaler"),
    h("button", { type: "button", "data-delete-machine": id }, "Supprimer"),
  );
  return h("div", { className: "item update-entry" }, ...lines, actions);
}

// What the sync card reads: the account tools, the connection and the fingerprints.
function syncTools(tools, connection) {
  const { call, store, els, status, setDisabled } = tools;
  const refreshAuth = () => connection.refreshAuthState().catch(() => {});
  const redrawReadiness = () => tools.redraw("renderReadiness");
  const proofFingerprintOf = (benchmark) => text(tools.lookup("proofBenchmarkFingerprint")?.(benchmark));
  // The synced marker holds the Parlavel panel's identity of the benchmark.
  const syncedFingerprintOf = (benchmark) => text(tools.lookup("parlavelBenchmarkFingerprint")?.(benchmark));
  return { tools, connection, refreshAuth, redrawReadiness, proofFingerprintOf, syncedFingerprintOf, call, store, els, status, setDisabled };
}

// The machine and a benchmark synced to the account.
function syncMachine(parts) {
  const { tools, refreshAuth, redrawReadiness, syncedFingerprintOf, call, store, els, status, setDisabled } = parts;
  async function syncDesktop() {
    const state = tools.page();
    if (!state.scan) return;
    setDisabled(["syncBtn"], true);
    if (els.syncState) els.syncState.textContent = "sync en cours";
    status("Synchronisation compte Korvanta...");
    try {
      const answer = await call("sync_desktop_with_token", { scan: state.scan });
      store.lastSyncedMachineId = positiveId(isObject(answer) && isObject(answer.machine) ? answer.machine.id : null);
      store.lastShareReportUrl = "";
      store.readinessProof.savedAccount = store.lastSyncedMachineId !== null;
      store.readinessProof.shared = false;
      if (els.syncState) els.syncState.textContent = "synchronisé";
      els.syncResult?.replaceChildren(...renderSyncResult(answer, state.scan));
      setDisabled(["shareReportBtn", "revokeShareReportBtn"], store.lastSyncedMachineId === null);
      redrawReadiness();
      status("Machine synchronisee avec le compte", "ok");
    } catch (error) {
      if (els.syncState) els.syncState.textContent = "echec";
      if (els.syncResult) els.syncResult.textContent = errorText(error);
      status(errorText(error), "bad");
    } finally {
      setDisabled(["syncBtn"], false);
    }
  }

  // true after a successful sync, false after a failed one, undefined when
  // nothing was sent.
  async function syncBenchmarkValue(benchmark, button = els.syncBenchmarkBtn) {
    const state = tools.page();
    if (!state.scan || !isObject(benchmark)) {
      status("Scan et benchmark requis avant synchronisation", "bad");
      return undefined;
    }
    if (button) button.disabled = true;
    status("Synchronisation benchmark...");
    try {
      const proof = benchmarkProofSyncEnvelope(benchmark, { scan: state.scan, engine: tools.engine, lookup: tools.lookup });
      const answer = await call("sync_benchmark_with_token", { scan: state.scan, benchmark, proof });
      const record = isObject(answer) ? answer : {};
      const machineId = positiveId(isObject(record.machine) ? record.machine.id : null);
      if (machineId !== null) store.lastSyncedMachineId = machineId;
      store.lastSyncedBenchmarkFingerprint = syncedFingerprintOf(benchmark);
      store.readinessProof.savedAccount = store.lastSyncedMachineId !== null;
      status("Benchmark synchronisé #" + text(isObject(record.benchmark) ? record.benchmark.id : ""), "ok");
      tools.redraw("refreshParlavelStatus");
      return true;
    } catch (error) {
      status(errorText(error), "bad");
      return false;
    } finally {
      if (button) button.disabled = false;
      await refreshAuth();
    }
  }

  function measuredAndUnsynced(benchmark) {
    if (!isObject(benchmark) || benchmark.success !== true) return false;
    const protocol = isObject(benchmark.benchmark_protocol_v2) ? benchmark.benchmark_protocol_v2 : null;
    if (!protocol || protocol.schema !== "korvanta.benchmark_protocol.v2") return false;
    if (!isObject(protocol.eligibility) || protocol.eligibility.local_measured_proof !== true) return false;
    const fingerprint = syncedFingerprintOf(benchmark);
    return fingerprint !== "" && fingerprint !== store.lastSyncedBenchmarkFingerprint;
  }
  return { syncDesktop, syncBenchmarkValue, measuredAndUnsynced };
}

// The share report created and revoked.
function syncShare(parts) {
  const { tools, redrawReadiness, proofFingerprintOf, call, store, els, status, setDisabled, syncBenchmarkValue, measuredAndUnsynced } = parts;
  async function createShareReport(selectedBenchmark = tools.page().benchmark) {
    if (!store.lastSyncedMachineId) {
      status("Synchronise le PC avant de creer le rapport", "bad");
      return;
    }
    if (measuredAndUnsynced(selectedBenchmark)) {
      const synced = await syncBenchmarkValue(selectedBenchmark, els.shareReportBtn);
      if (synced !== true) {
        status("Partage suspendu : la mesure locale n'a pas pu être synchronisée", "bad");
        return;
      }
    }
    setDisabled(["shareReportBtn"], true);
    status("Creation du rapport partageable...");
    try {
      const answer = await call("create_share_report_with_token", { machineId: store.lastSyncedMachineId });
      const record = isObject(answer) ? answer : {};
      const url = text(record.absolute_url) || absoluteKorvantaUrl(text(record.share_url) || ACCOUNT_PAGE);
      store.lastShareReportUrl = url;
      store.readinessProof.shared = true;
      store.readinessProof.benchmarkFingerprint = proofFingerprintOf(selectedBenchmark);
      els.syncResult?.replaceChildren(
        h("strong", {}, "Rapport partageable pret"),
        h("a", { href: url, target: "_blank", rel: "noreferrer", "data-open-url": url }, url),
      );
      // copied before the page opens, while the click may still allow it
      const uncopied = await writeClipboard(url);
      await call("open_external_url", { url }).catch(() => {});
      redrawReadiness();
      tools.redraw("renderFieldTest");
      if (uncopied) status("Rapport partageable créé ; URL non copiée : " + uncopied + ". Le lien reste affiché ci-dessus.", "warn");
      else status("Rapport partageable créé et URL copiée", "ok");
    } catch (error) {
      status(errorText(error), "bad");
    } finally {
      setDisabled(["shareReportBtn", "revokeShareReportBtn"], !store.lastSyncedMachineId);
    }
  }

  async function revokeShareReport() {
    if (!store.lastSyncedMachineId) {
      status("Synchronise le PC avant de révoquer ses liens", "bad");
      return;
    }
    if (!window.confirm("Révoquer tous les liens publics actifs de cette machine ? Le benchmark et la machine seront conservés.")) return;
    setDisabled(["revokeShareReportBtn"], true);
    status("Révocation du rapport partageable...");
    try {
      const answer = await call("revoke_machine_share_with_token", { machineId: store.lastSyncedMachineId });
      if (!isObject(answer) || answer.ok !== true) throw text(isObject(answer) ? answer.error : "") || "revocation_impossible";
      store.lastShareReportUrl = "";
      store.readinessProof.shared = false;
      const count = Number(answer.revoked_links ?? 0);
      els.syncResult?.replaceChildren(
        h("strong", {}, "Lien public révoqué"),
        h("span", {}, (Number.isFinite(count) ? count : 0) + " lien(s) désactivé(s). La machine et ses mesures sont conservées."),
      );
      redrawReadiness();
      status("Lien public révoqué", "ok");
    } catch (error) {
      status(errorText(error), "bad");
    } finally {
      redrawReadiness();
      setDisabled(["revokeShareReportBtn"], !store.lastSyncedMachineId);
    }
  }
  return { createShareReport, revokeShareReport };
}

// The synced machines and their update list.
function syncUpdates(parts) {
  const { tools, refreshAuth, call, store, els, status, setDisabled } = parts;
  async function deleteSyncedMachine(machineId) {
    const id = Number(machineId);
    if (!id) return;
    if (!window.confirm("Supprimer cette machine du compte Korvanta et effacer ses benchmarks ?")) return;
    status("Suppression machine compte...");
    try {
      const answer = await call("delete_machine_with_token", { machineId: id });
      if (!isObject(answer) || answer.ok !== true) throw text(isObject(answer) ? answer.error : "") || "suppression_impossible";
      if (id === store.lastSyncedMachineId) {
        store.lastSyncedMachineId = null;
        store.lastSyncedBenchmarkFingerprint = "";
        store.lastShareReportUrl = "";
        store.readinessProof.savedAccount = false;
        store.readinessProof.shared = false;
        setDisabled(["shareReportBtn"], true);
      }
      status("Machine supprimee du compte", "ok");
    } catch (error) {
      status(errorText(error), "bad");
      return;
    }
    await refreshDesktopUpdates();
  }

  function renderDesktopUpdates(payload) {
    const answer = isObject(payload) ? payload : {};
    const entries = Array.isArray(answer.updates) ? answer.updates : [];
    const verdict = updatedCatalogVerdict(tools.page().compatibility, answer);
    if (verdict) tools.redraw("renderCatalogStatus", verdict);
    const list = els.updatesList;
    if (!list) return;
    if (!entries.length) {
      list.className = "list empty";
      list.textContent = answer.ok === true ? "Aucune machine synchronisée pour le moment." : "Updates indisponibles.";
      return;
    }
    list.className = "list";
    list.replaceChildren(...entries.slice(0, UPDATES_SHOWN).map((entry) => updateEntryBlock(tools, entry)));
  }

  async function refreshDesktopUpdates() {
    setDisabled(["refreshUpdatesBtn"], true);
    if (els.updatesList) {
      els.updatesList.className = "list empty";
      els.updatesList.textContent = "Chargement des updates Korvanta...";
    }
    try {
      renderDesktopUpdates(await call("fetch_desktop_updates_with_token"));
      status("Updates Korvanta chargées", "ok");
    } catch (error) {
      if (els.updatesList) els.updatesList.textContent = errorText(error);
      status(errorText(error), "bad");
    } finally {
      await refreshAuth();
    }
  }
  return { deleteSyncedMachine, renderDesktopUpdates, refreshDesktopUpdates };
}

// The feedback sent.
function syncFeedback(parts) {
  const { tools, refreshAuth, call, store, els, status, setDisabled } = parts;
  async function sendFeedback(machineId = store.lastSyncedMachineId) {
    const message = text(els.feedbackMessage?.value).trim();
    if (message.length < FEEDBACK_MIN_CHARS) {
      status("Feedback trop court", "bad");
      if (els.feedbackResult) els.feedbackResult.textContent = "Ajoute au moins quelques mots pour qu'on puisse reproduire le problème.";
      return;
    }
    const state = tools.page();
    setDisabled(["feedbackBtn"], true);
    if (els.feedbackState) els.feedbackState.textContent = "envoi...";
    status("Envoi retour test...");
    const id = Number(machineId);
    const request = {
      machine_id: Number.isFinite(id) && id !== 0 ? id : null,
      category: text(els.feedbackCategory?.value) || "detection",
      message,
      scan: state.scan ?? null,
      compatibility: state.compatibility ?? null,
      context: {
        app_surface: "local-helmora",
        release_label: text(isObject(state.release) ? state.release.label : ""),
        catalog_version: text(isObject(state.desktopManifest) ? state.desktopManifest.catalog_version : ""),
        has_scan: Boolean(state.scan),
        has_compatibility: Boolean(state.compatibility),
        last_synced_machine_id: store.lastSyncedMachineId,
      },
    };
    try {
      const answer = await call("send_feedback_with_token", { request });
      const feedback = isObject(answer) && isObject(answer.feedback) ? answer.feedback : {};
      if (els.feedbackState) els.feedbackState.textContent = "reçu #" + text(feedback.id);
      els.feedbackResult?.replaceChildren(
        h("strong", {}, "Retour test envoyé"),
        h("span", {}, "Ce retour servira à corriger les détections avant publication large."),
      );
      if (els.feedbackMessage) els.feedbackMessage.value = "";
      status("Retour test envoyé", "ok");
    } catch (error) {
      if (els.feedbackState) els.feedbackState.textContent = "échec";
      if (els.feedbackResult) els.feedbackResult.textContent = errorText(error);
      status(errorText(error), "bad");
    } finally {
      await refreshAuth();
    }
  }
  return { sendFeedback };
}

// The clicks in the update list.
function syncList(parts) {
  const { tools, store, els, status, createShareReport, deleteSyncedMachine } = parts;
  function focusBenchmarkFeedback() {
    if (els.feedbackCategory) els.feedbackCategory.value = "benchmark";
    const report = text(tools.redraw("firstTestReportText"));
    if (els.feedbackMessage) {
      els.feedbackMessage.value = "Résultat benchmark à vérifier :\n\n" + report;
      els.feedbackMessage.scrollIntoView({ block: "center" });
      requestAnimationFrame(() => els.feedbackMessage.focus());
    }
    status("Feedback benchmark prêt", "ok");
  }

  // The list's own buttons; the delegated handler of the page opens links,
  // copies commands, loads RecallSmith and prepares a machine's feedback.
  function handleListClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const share = target.getAttribute("data-create-share");
    if (share !== null && Number(share)) {
      store.lastSyncedMachineId = Number(share);
      createShareReport(tools.page().benchmark);
      return;
    }
    const remove = target.getAttribute("data-delete-machine");
    if (remove !== null && Number(remove)) {
      deleteSyncedMachine(Number(remove));
      return;
    }
    const model = target.getAttribute("data-benchmark-model");
    if (model) tools.redraw("prepareBenchmarkForConsent", model);
  }
  return { focusBenchmarkFeedback, handleListClick };
}

export function createSync(tools, connection) {
  const parts = syncTools(tools, connection);
  Object.assign(parts, syncMachine(parts));
  Object.assign(parts, syncShare(parts));
  Object.assign(parts, syncUpdates(parts));
  Object.assign(parts, syncFeedback(parts));
  Object.assign(parts, syncList(parts));
  const { els, syncDesktop, syncBenchmarkValue, createShareReport, revokeShareReport, refreshDesktopUpdates, sendFeedback, focusBenchmarkFeedback, handleListClick } = parts;
  function install() {
    els.syncBtn?.addEventListener("click", syncDesktop);
    els.shareReportBtn?.addEventListener("click", () => createShareReport(tools.page().benchmark));
    els.revokeShareReportBtn?.addEventListener("click", revokeShareReport);
    els.refreshUpdatesBtn?.addEventListener("click", refreshDesktopUpdates);
    els.feedbackBtn?.addEventListener("click", () => sendFeedback());
    els.updatesList?.addEventListener("click", handleListClick);
    document.addEventListener("click", (event) => {
      const target = event.target instanceof Element ? event.target.closest("[data-focus-feedback]") : null;
      if (target) focusBenchmarkFeedback();
    });
  }

  return { install, syncDesktop, syncBenchmarkValue, createShareReport, revokeShareReport, refreshDesktopUpdates, sendFeedback };
}
