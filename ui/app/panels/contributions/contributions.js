// The "Contribution volontaire" section of the benchmark history panel: one
// measured standard benchmark turned into a local Parlavel contribution file,
// previewed, approved, exported, withdrawn, and the pseudonym rotated. What
// it shows comes from the last get_parlavel_status answer and the page facts
// other panels offer; it keeps only its two check boxes and the destination.
import { inShell } from "../../lib/commands.js";
import { isPlainObject } from "../../lib/values.js";
import {
  PARLAVEL_APPROVE_SCHEMA,
  PARLAVEL_EXPORT_SCHEMA,
  PARLAVEL_FALLBACK_TEST_MODEL,
  PARLAVEL_NETWORK_REVOKE_SCHEMA,
  PARLAVEL_NETWORK_SUBMIT_SCHEMA,
  PARLAVEL_PREPARE_SCHEMA,
  PARLAVEL_REVOKE_SCHEMA,
  PARLAVEL_ROTATE_SCHEMA,
  PARLAVEL_STANDARD_QUESTION,
  ROTATE_CONFIRMATION,
  approvalRefreshDelay,
  approveConfirmation,
  exportConfirmation,
  exportMessage,
  parlavelActiveExport,
  parlavelBenchmarkFingerprint,
  parlavelBenchmarkSynced,
  parlavelControls,
  parlavelEligibleBenchmark,
  parlavelNetworkState,
  parlavelPreparedRequest,
  parlavelServerStatus,
  parlavelStateView,
  remoteRevokeConfirmation,
  revokeConfirmation,
  revokeMessage,
  submitConfirmation,
} from "./rules.js";

const failureText = (error) =>
  error && typeof error === "object" && "message" in error ? String(error.message) : String(error);

export function installContributions(context) {
  const { call, bus, registry, store, elements: els } = context;
  const native = inShell;
  let status = null;
  // Account state read from the core when no account panel offers it.
  let ownAccountConnected = false;
  // Controls held disabled while their command runs.
  const busy = new Set();
  let approvalTimer = null;

  const hook = (name) => registry.lookup(name);
  const fact = (name, fallback, ...args) => {
    const read = hook(name);
    if (!read) return fallback;
    try {
      const value = read(...args);
      return value === undefined ? fallback : value;
    } catch (error) {
      return fallback;
    }
  };
  const setStatus = (text, kind = "") => {
    const show = hook("setStatus");
    if (show) show(text, kind);
  };
  const accountConnected = () => (hook("desktopAccountConnected") ? Boolean(fact("desktopAccountConnected", false)) : ownAccountConnected);
  const scan = () => fact("currentScan", null);

  function eligibleBenchmark() {
    const history = fact("benchmarkHistory", []);
    return parlavelEligibleBenchmark(scan(), fact("currentBenchmark", null), history);
  }

  function runtimeOf(benchmark) {
    if (!benchmark) return "";
    const own = typeof benchmark.runtime === "string" ? benchmark.runtime.trim() : "";
    return own || String(fact("defaultOllamaRuntime", "native", benchmark.model));
  }

  function facts() {
    const eligible = eligibleBenchmark();
    const currentScan = scan();
    return {
      native,
      scan: currentScan,
      status,
      eligible,
      runtime: runtimeOf(eligible),
      consentChecked: Boolean(els.parlavelConsent?.checked),
      networkConsentChecked: Boolean(els.parlavelNetworkConsent?.checked),
      accountConnected: accountConnected(),
      syncedMachineId: store.lastSyncedMachineId,
      synced: parlavelBenchmarkSynced(currentScan, eligible, store.lastSyncedBenchmarkFingerprint),
      now: Date.now(),
    };
  }

  function render() {
    const current = facts();
    const controls = parlavelControls(current);
    for (const id of [
      "prepareParlavelBtn", "prepareParlavelTestBtn", "parlavelDestination", "parlavelConsent", "approveParlavelBtn",
      "exportParlavelBtn", "revokeParlavelBtn", "rotateParlavelBtn", "syncParlavelBtn", "parlavelNetworkConsent",
      "submitParlavelBtn", "revokeParlavelRemoteBtn",
    ]) {
      if (els[id]) els[id].disabled = !controls[id] || busy.has(id);
    }
    if (els.parlavelConsent && !controls.consentChecked) els.parlavelConsent.checked = false;
    if (els.parlavelNetworkConsent && !controls.networkConsentChecked) els.parlavelNetworkConsent.checked = false;
    const view = parlavelStateView(current);
    if (els.parlavelState) els.parlavelState.textContent = view.label;
    if (els.parlavelBox) {
      els.parlavelBox.className = view.empty ? "parlavel-box empty" : "parlavel-box";
      els.parlavelBox.innerHTML = view.html;
    }
    if (els.parlavelNetworkState) els.parlavelNetworkState.textContent = parlavelNetworkState(current);
  }

  // Without an account panel the core is asked, only when the account
  // matters: a server receipt to withdraw or an upload offered.
  async function readOwnAccount() {
    if (hook("desktopAccountConnected")) return;
    const needed = parlavelServerStatus(parlavelActiveExport(status)) === "accepted" || status?.upload_available === true;
    if (!needed) return;
    try {
      ownAccountConnected = isPlainObject(await call("get_desktop_auth"));
    } catch (error) {
      ownAccountConnected = false;
    }
  }

  // The status is asked for at once (before any wait), then the account.
  function refresh(silent = false) {
    if (!native) {
      render();
      return Promise.resolve();
    }
    return call("get_parlavel_status")
      .then(
        async (answer) => {
          status = isPlainObject(answer) ? answer : null;
          await readOwnAccount();
        },
        (error) => {
          status = null;
          if (!silent) setStatus(failureText(error), "bad");
        },
      )
      .then(render);
  }

  // Runs BODY with the named controls held disabled; a failure is shown as
  // bad, then a silent refresh.
  async function withBusy(ids, body) {
    for (const id of ids) busy.add(id);
    render();
    try {
      await body();
    } catch (error) {
      setStatus(failureText(error), "bad");
      await refresh(true);
    } finally {
      for (const id of ids) busy.delete(id);
      render();
    }
  }

  const refreshLedger = () => {
    const ledger = hook("refreshEvidenceLedger");
    return ledger ? Promise.resolve(ledger()).catch(() => undefined) : Promise.resolve();
  };

  async function prepareParlavel() {
    const benchmark = eligibleBenchmark();
    if (!native || !scan() || !benchmark) {
      setStatus("Un benchmark standard mesuré est requis", "warn");
      return;
    }
    await withBusy(["prepareParlavelBtn"], async () => {
      setStatus("Préparation locale de l'aperçu pseudonymisé…");
      const answer = await call("prepare_benchmark_contribution", {
        request: {
          schema: PARLAVEL_PREPARE_SCHEMA,
          scan: scan(),
          benchmark,
          runtime: runtimeOf(benchmark),
          destination: els.parlavelDestination?.value === "app_data" ? "app_data" : "downloads",
        },
      });
      await refresh(true);
      if (isPlainObject(answer) && answer.already_exported === true) {
        setStatus("Cette observation a déjà un export local actif", "warn");
      } else {
        setStatus("Aperçu pseudonymisé prêt. Vérifie-le avant d'autoriser.", "ok");
      }
    });
  }

  function prepareParlavelStandardTest() {
    if (!scan()) {
      setStatus("Analyse ce PC avant de préparer le test standard", "warn");
      return;
    }
    const current = fact("currentBenchmark", null);
    const own = isPlainObject(current) ? String(current.model ?? "").trim().toLowerCase() : "";
    const installed = fact("installedOllamaModelRefs", []);
    const model =
      (own && fact("isOllamaModelInstalled", false, own) ? own : "") ||
      (Array.isArray(installed) && installed.length ? String(installed[0]) : "") ||
      PARLAVEL_FALLBACK_TEST_MODEL;
    if (els.benchmarkModelInput) els.benchmarkModelInput.value = model;
    if (els.benchmarkPromptInput) els.benchmarkPromptInput.value = PARLAVEL_STANDARD_QUESTION;
    fact("renderBenchmarkPreflight", undefined);
    const reveal = hook("revealWorkspacePanel");
    if (reveal && els.benchmarkPromptInput) reveal("tests", els.benchmarkPromptInput);
    requestAnimationFrame(() => els.benchmarkPromptInput?.focus());
    setStatus(`Test standard préparé pour ${model}. Relis puis lance le benchmark.`, "ok");
  }

  function scheduleApprovalRefresh() {
    if (approvalTimer) clearTimeout(approvalTimer);
    approvalTimer = null;
    const delay = approvalRefreshDelay(parlavelPreparedRequest(status), Date.now());
    if (delay === null) return;
    approvalTimer = setTimeout(() => {
      approvalTimer = null;
      refresh(true);
    }, delay);
  }

  async function approveParlavel() {
    const pending = parlavelPreparedRequest(status);
    if (!native || pending?.state !== "awaiting_human" || !els.parlavelConsent?.checked) return;
    if (!window.confirm(approveConfirmation(pending))) return;
    await withBusy(["approveParlavelBtn"], async () => {
      await call("approve_benchmark_contribution", {
        request: {
          schema: PARLAVEL_APPROVE_SCHEMA,
          request_id: pending.request_id,
          plan_sha256: pending.plan_sha256,
          privacy_acknowledged: true,
          not_field_proof_acknowledged: true,
        },
      });
      await refresh(true);
      scheduleApprovalRefresh();
      setStatus("Export autorisé pour 2 minutes. Un second clic reste nécessaire.", "ok");
    });
  }

  async function exportParlavel() {
    const pending = parlavelPreparedRequest(status);
    if (!native || pending?.state !== "approved") return;
    if (!window.confirm(exportConfirmation(pending))) return;
    await withBusy(["exportParlavelBtn"], async () => {
      const result = await call("export_benchmark_contribution", {
        request: { schema: PARLAVEL_EXPORT_SCHEMA, request_id: pending.request_id, plan_sha256: pending.plan_sha256 },
      });
      await Promise.all([refresh(true), refreshLedger()]);
      const message = exportMessage(result);
      setStatus(message.text, message.kind);
    });
  }

  async function revokeParlavel() {
    const active = parlavelActiveExport(status);
    if (!native || !active) return;
    if (!window.confirm(revokeConfirmation(active))) return;
    await withBusy(["revokeParlavelBtn"], async () => {
      const result = await call("revoke_benchmark_contribution", {
        request: {
          schema: PARLAVEL_REVOKE_SCHEMA,
          contribution_id: active.contribution_id,
          document_sha256: active.document_sha256,
          confirmed_in_native_ui: true,
        },
      });
      await Promise.all([refresh(true), refreshLedger()]);
      setStatus(revokeMessage(result), "ok");
    });
  }

  async function rotateParlavelPseudonym() {
    if (!native) return;
    if (!window.confirm(ROTATE_CONFIRMATION)) return;
    await withBusy(["rotateParlavelBtn"], async () => {
      await call("rotate_parlavel_pseudonym", { request: { schema: PARLAVEL_ROTATE_SCHEMA, confirmed_in_native_ui: true } });
      await refresh(true);
      setStatus("Nouveau pseudonyme local créé", "ok");
    });
  }

  async function syncBenchmarkForParlavel() {
    const benchmark = eligibleBenchmark();
    if (!benchmark) {
      setStatus("Mesure standard Parlavel introuvable", "warn");
      return;
    }
    const sync = hook("syncBenchmarkToAccount");
    if (!sync) return;
    await withBusy(["syncParlavelBtn"], async () => {
      await sync(benchmark);
    });
  }

  async function submitParlavelNetwork() {
    const current = facts();
    const active = parlavelActiveExport(status);
    const ready =
      native && active && status?.upload_available === true && current.accountConnected &&
      current.syncedMachineId !== null && current.syncedMachineId !== undefined && current.synced &&
      current.networkConsentChecked;
    if (!ready) {
      setStatus("Compte, machine, mesure synchronisée et consentement réseau requis", "warn");
      return;
    }
    if (!window.confirm(submitConfirmation(active))) return;
    await withBusy(["submitParlavelBtn", "syncParlavelBtn"], async () => {
      setStatus("Envoi HTTPS de la contribution…");
      const result = await call("submit_benchmark_contribution_with_token", {
        request: {
          schema: PARLAVEL_NETWORK_SUBMIT_SCHEMA,
          machine_id: store.lastSyncedMachineId,
          contribution_id: active.contribution_id,
          document_sha256: active.document_sha256,
          confirmed_in_native_ui: true,
          privacy_reviewed: true,
          not_field_proof_acknowledged: true,
        },
      });
      if (els.parlavelNetworkConsent) els.parlavelNetworkConsent.checked = false;
      await refresh(true);
      setStatus(
        isPlainObject(result) && result.server_duplicate === true
          ? "Contribution déjà reçue; reçu serveur restauré localement"
          : "Contribution reçue par le serveur; retrait disponible",
        "ok",
      );
    });
  }

  async function revokeParlavelRemote() {
    const active = parlavelActiveExport(status);
    if (!native || !active || parlavelServerStatus(active) !== "accepted") {
      setStatus("Aucune contribution serveur active", "warn");
      return;
    }
    if (!window.confirm(remoteRevokeConfirmation(active))) return;
    await withBusy(["revokeParlavelRemoteBtn"], async () => {
      setStatus("Révocation HTTPS en cours…");
      const result = await call("revoke_benchmark_contribution_with_token", {
        request: {
          schema: PARLAVEL_NETWORK_REVOKE_SCHEMA,
          contribution_id: active.contribution_id,
          document_sha256: active.document_sha256,
          confirmed_in_native_ui: true,
        },
      });
      await refresh(true);
      setStatus(
        isPlainObject(result) && result.server_duplicate === true
          ? "Révocation serveur déjà enregistrée"
          : "Contribution retirée du serveur; export local conservé",
        "ok",
      );
    });
  }

  const clicks = {
    prepareParlavelBtn: prepareParlavel,
    prepareParlavelTestBtn: prepareParlavelStandardTest,
    approveParlavelBtn: approveParlavel,
    exportParlavelBtn: exportParlavel,
    revokeParlavelBtn: revokeParlavel,
    rotateParlavelBtn: rotateParlavelPseudonym,
    syncParlavelBtn: syncBenchmarkForParlavel,
    submitParlavelBtn: submitParlavelNetwork,
    revokeParlavelRemoteBtn: revokeParlavelRemote,
  };
  for (const [id, handler] of Object.entries(clicks)) els[id]?.addEventListener("click", () => handler());
  for (const id of ["parlavelConsent", "parlavelNetworkConsent", "parlavelDestination"]) {
    els[id]?.addEventListener("change", render);
  }
  bus.on("scan-changed", render);
  bus.on("benchmark-measured", render);
  registry.provide({
    renderParlavelPanel: render,
    refreshParlavelStatus: () => refresh(true),
    parlavelBenchmarkFingerprint: (benchmark) => parlavelBenchmarkFingerprint(scan(), benchmark),
  });

  render();
  refresh(true);
}
