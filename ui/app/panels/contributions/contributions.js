// The "Contribution volontaire" section of the benchmark history panel: one
// measured standard benchmark turned into a local Parlavel contribution file,
// previewed, approved, exported, withdrawn, and the pseudonym rotated. What
// it shows comes from the last get_parlavel_status answer and the page facts
// other panels offer; it keeps only its two check boxes and the destination.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import { isPlainObject, rejectionText } from "../../lib/values.js";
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

const failureText = rejectionText;

// The panel: what it holds (the last status, the account state read
// without an account panel, the controls held while their command runs,
// the approval's refresh timer) and what it does.
class ContributionsPanel {
  constructor(context) {
    const { call, bus, registry, store, elements } = context;
    Object.assign(this, { call, bus, registry, store, els: elements, native: inShell });
    this.status = null;
    // Account state read from the core when no account panel offers it.
    this.ownAccountConnected = false;
    // Controls held disabled while their command runs.
    this.busy = new Set();
    this.approvalTimer = null;
    // a network send or withdrawal under way, under their buttons
    this.sending = runningLine(() => elements.submitParlavelBtn);
  }

  hook(name) {
    return this.registry.lookup(name);
  }

  // Another panel's fact, FALLBACK when it is absent or fails.
  fact(name, fallback, ...args) {
    const read = this.hook(name);
    if (!read) return fallback;
    try {
      const value = read(...args);
      return value === undefined ? fallback : value;
    } catch (error) {
      return fallback;
    }
  }

  setStatus(text, kind = "") {
    const show = this.hook("setStatus");
    if (show) show(text, kind);
  }

  accountConnected() {
    return this.hook("desktopAccountConnected") ? Boolean(this.fact("desktopAccountConnected", false)) : this.ownAccountConnected;
  }

  scan() {
    return this.fact("currentScan", null);
  }

  eligibleBenchmark() {
    const history = this.fact("benchmarkHistory", []);
    return parlavelEligibleBenchmark(this.scan(), this.fact("currentBenchmark", null), history);
  }

  runtimeOf(benchmark) {
    if (!benchmark) return "";
    const own = typeof benchmark.runtime === "string" ? benchmark.runtime.trim() : "";
    return own || String(this.fact("defaultOllamaRuntime", "native", benchmark.model));
  }

  facts() {
    const eligible = this.eligibleBenchmark();
    const currentScan = this.scan();
    return {
      native: this.native,
      scan: currentScan,
      status: this.status,
      eligible,
      runtime: this.runtimeOf(eligible),
      consentChecked: Boolean(this.els.parlavelConsent?.checked),
      networkConsentChecked: Boolean(this.els.parlavelNetworkConsent?.checked),
      accountConnected: this.accountConnected(),
      syncedMachineId: this.store.lastSyncedMachineId,
      synced: parlavelBenchmarkSynced(currentScan, eligible, this.store.lastSyncedBenchmarkFingerprint),
      now: Date.now(),
    };
  }

  render() {
    const current = this.facts();
    const controls = parlavelControls(current);
    for (const id of [
      "prepareParlavelBtn", "prepareParlavelTestBtn", "parlavelDestination", "parlavelConsent", "approveParlavelBtn",
      "exportParlavelBtn", "revokeParlavelBtn", "rotateParlavelBtn", "syncParlavelBtn", "parlavelNetworkConsent",
      "submitParlavelBtn", "revokeParlavelRemoteBtn",
    ]) {
      if (this.els[id]) this.els[id].disabled = !controls[id] || this.busy.has(id);
    }
    if (this.els.parlavelConsent && !controls.consentChecked) this.els.parlavelConsent.checked = false;
    if (this.els.parlavelNetworkConsent && !controls.networkConsentChecked) this.els.parlavelNetworkConsent.checked = false;
    const view = parlavelStateView(current);
    if (this.els.parlavelState) this.els.parlavelState.textContent = view.label;
    if (this.els.parlavelBox) {
      this.els.parlavelBox.className = view.empty ? "parlavel-box empty" : "parlavel-box";
      this.els.parlavelBox.innerHTML = view.html;
    }
    if (this.els.parlavelNetworkState) this.els.parlavelNetworkState.textContent = parlavelNetworkState(current);
  }

  // Without an account panel the core is asked, only when the account
  // matters: a server receipt to withdraw or an upload offered.
  async readOwnAccount() {
    if (this.hook("desktopAccountConnected")) return;
    const needed = parlavelServerStatus(parlavelActiveExport(this.status)) === "accepted" || this.status?.upload_available === true;
    if (!needed) return;
    try {
      this.ownAccountConnected = isPlainObject(await this.call("get_desktop_auth"));
    } catch (error) {
      this.ownAccountConnected = false;
    }
  }

  // The status is asked for at once (before any wait), then the account.
  refresh(silent = false) {
    if (!this.native) {
      this.render();
      return Promise.resolve();
    }
    return this.call("get_parlavel_status")
      .then(
        async (answer) => {
          this.status = isPlainObject(answer) ? answer : null;
          await this.readOwnAccount();
        },
        (error) => {
          this.status = null;
          if (!silent) this.setStatus(failureText(error), "bad");
        },
      )
      .then(() => this.render());
  }

  // Runs BODY with the named controls held disabled; a failure is shown as
  // bad, then a silent refresh.
  async withBusy(ids, body) {
    for (const id of ids) this.busy.add(id);
    this.render();
    try {
      await body();
    } catch (error) {
      this.setStatus(failureText(error), "bad");
      await this.refresh(true);
    } finally {
      for (const id of ids) this.busy.delete(id);
      this.render();
    }
  }

  refreshLedger() {
    const ledger = this.hook("refreshEvidenceLedger");
    return ledger ? Promise.resolve(ledger()).catch(() => undefined) : Promise.resolve();
  }

  async prepareParlavel() {
    const benchmark = this.eligibleBenchmark();
    if (!this.native || !this.scan() || !benchmark) {
      this.setStatus("Un benchmark standard mesuré est requis", "warn");
      return;
    }
    await this.withBusy(["prepareParlavelBtn"], async () => {
      this.setStatus("Préparation locale de l'aperçu pseudonymisé…");
      const answer = await this.call("prepare_benchmark_contribution", {
        request: {
          schema: PARLAVEL_PREPARE_SCHEMA,
          scan: this.scan(),
          benchmark,
          runtime: this.runtimeOf(benchmark),
          destination: this.els.parlavelDestination?.value === "app_data" ? "app_data" : "downloads",
        },
      });
      await this.refresh(true);
      if (isPlainObject(answer) && answer.already_exported === true) {
        this.setStatus("Cette observation a déjà un export local actif", "warn");
      } else {
        this.setStatus("Aperçu pseudonymisé prêt. Vérifie-le avant d'autoriser.", "ok");
      }
    });
  }

  prepareParlavelStandardTest() {
    if (!this.scan()) {
      this.setStatus("Analyse ce PC avant de préparer le test standard", "warn");
      return;
    }
    const current = this.fact("currentBenchmark", null);
    const own = isPlainObject(current) ? String(current.model ?? "").trim().toLowerCase() : "";
    const installed = this.fact("installedOllamaModelRefs", []);
    const model =
      (own && this.fact("isOllamaModelInstalled", false, own) ? own : "") ||
      (Array.isArray(installed) && installed.length ? String(installed[0]) : "") ||
      PARLAVEL_FALLBACK_TEST_MODEL;
    // the models panel's benchmark form
    this.fact("setBenchmarkFormText", undefined, "model", model);
    this.fact("setBenchmarkFormText", undefined, "prompt", PARLAVEL_STANDARD_QUESTION);
    this.fact("renderBenchmarkPreflight", undefined);
    this.fact("revealBenchmarkForm", undefined, true);
    this.setStatus(`Test standard préparé pour ${model}. Relis puis lance le benchmark.`, "ok");
  }

  scheduleApprovalRefresh() {
    if (this.approvalTimer) clearTimeout(this.approvalTimer);
    this.approvalTimer = null;
    const delay = approvalRefreshDelay(parlavelPreparedRequest(this.status), Date.now());
    if (delay === null) return;
    this.approvalTimer = setTimeout(() => {
      this.approvalTimer = null;
      this.refresh(true);
    }, delay);
  }

  async approveParlavel() {
    const pending = parlavelPreparedRequest(this.status);
    if (!this.native || pending?.state !== "awaiting_human" || !this.els.parlavelConsent?.checked) return;
    if (!window.confirm(approveConfirmation(pending))) return;
    await this.withBusy(["approveParlavelBtn"], async () => {
      await this.call("approve_benchmark_contribution", {
        request: {
          schema: PARLAVEL_APPROVE_SCHEMA,
          request_id: pending.request_id,
          plan_sha256: pending.plan_sha256,
          privacy_acknowledged: true,
          not_field_proof_acknowledged: true,
        },
      });
      await this.refresh(true);
      this.scheduleApprovalRefresh();
      this.setStatus("Export autorisé pour 2 minutes. Un second clic reste nécessaire.", "ok");
    });
  }

  async exportParlavel() {
    const pending = parlavelPreparedRequest(this.status);
    if (!this.native || pending?.state !== "approved") return;
    if (!window.confirm(exportConfirmation(pending))) return;
    await this.withBusy(["exportParlavelBtn"], async () => {
      const result = await this.call("export_benchmark_contribution", {
        request: { schema: PARLAVEL_EXPORT_SCHEMA, request_id: pending.request_id, plan_sha256: pending.plan_sha256 },
      });
      await Promise.all([this.refresh(true), this.refreshLedger()]);
      const message = exportMessage(result);
      this.setStatus(message.text, message.kind);
    });
  }

  async revokeParlavel() {
    const active = parlavelActiveExport(this.status);
    if (!this.native || !active) return;
    if (!window.confirm(revokeConfirmation(active))) return;
    await this.withBusy(["revokeParlavelBtn"], async () => {
      const result = await this.call("revoke_benchmark_contribution", {
        request: {
          schema: PARLAVEL_REVOKE_SCHEMA,
          contribution_id: active.contribution_id,
          document_sha256: active.document_sha256,
          confirmed_in_native_ui: true,
        },
      });
      await Promise.all([this.refresh(true), this.refreshLedger()]);
      this.setStatus(revokeMessage(result), "ok");
    });
  }

  async rotateParlavelPseudonym() {
    if (!this.native) return;
    if (!window.confirm(ROTATE_CONFIRMATION)) return;
    await this.withBusy(["rotateParlavelBtn"], async () => {
      await this.call("rotate_parlavel_pseudonym", { request: { schema: PARLAVEL_ROTATE_SCHEMA, confirmed_in_native_ui: true } });
      await this.refresh(true);
      this.setStatus("Nouveau pseudonyme local créé", "ok");
    });
  }

  async syncBenchmarkForParlavel() {
    const benchmark = this.eligibleBenchmark();
    if (!benchmark) {
      this.setStatus("Mesure standard Parlavel introuvable", "warn");
      return;
    }
    const sync = this.hook("syncBenchmarkToAccount");
    if (!sync) return;
    await this.withBusy(["syncParlavelBtn"], async () => {
      await sync(benchmark);
    });
  }

  async submitParlavelNetwork() {
    const current = this.facts();
    const active = parlavelActiveExport(this.status);
    const ready =
      this.native && active && this.status?.upload_available === true && current.accountConnected &&
      current.syncedMachineId !== null && current.syncedMachineId !== undefined && current.synced &&
      current.networkConsentChecked;
    if (!ready) {
      this.setStatus("Compte, machine, mesure synchronisée et consentement réseau requis", "warn");
      return;
    }
    if (!window.confirm(submitConfirmation(active))) return;
    await this.withBusy(["submitParlavelBtn", "syncParlavelBtn"], async () => {
      this.setStatus("Envoi HTTPS de la contribution…");
      const result = await this.sending.during("Envoi de la contribution en cours", () =>
        this.call("submit_benchmark_contribution_with_token", {
          request: {
            schema: PARLAVEL_NETWORK_SUBMIT_SCHEMA,
            machine_id: this.store.lastSyncedMachineId,
            contribution_id: active.contribution_id,
            document_sha256: active.document_sha256,
            confirmed_in_native_ui: true,
            privacy_reviewed: true,
            not_field_proof_acknowledged: true,
          },
        }),
      );
      if (this.els.parlavelNetworkConsent) this.els.parlavelNetworkConsent.checked = false;
      await this.refresh(true);
      this.setStatus(
        isPlainObject(result) && result.server_duplicate === true
          ? "Contribution déjà reçue; reçu serveur restauré localement"
          : "Contribution reçue par le serveur; retrait disponible",
        "ok",
      );
    });
  }

  async revokeParlavelRemote() {
    const active = parlavelActiveExport(this.status);
    if (!this.native || !active || parlavelServerStatus(active) !== "accepted") {
      this.setStatus("Aucune contribution serveur active", "warn");
      return;
    }
    if (!window.confirm(remoteRevokeConfirmation(active))) return;
    await this.withBusy(["revokeParlavelRemoteBtn"], async () => {
      this.setStatus("Révocation HTTPS en cours…");
      const result = await this.sending.during("Retrait de la contribution en cours", () =>
        this.call("revoke_benchmark_contribution_with_token", {
          request: {
            schema: PARLAVEL_NETWORK_REVOKE_SCHEMA,
            contribution_id: active.contribution_id,
            document_sha256: active.document_sha256,
            confirmed_in_native_ui: true,
          },
        }),
      );
      await this.refresh(true);
      this.setStatus(
        isPlainObject(result) && result.server_duplicate === true
          ? "Révocation serveur déjà enregistrée"
          : "Contribution retirée du serveur; export local conservé",
        "ok",
      );
    });
  }

  // The controls, the notices it redraws on and what it offers.
  wire() {
    const clicks = {
      prepareParlavelBtn: () => this.prepareParlavel(),
      prepareParlavelTestBtn: () => this.prepareParlavelStandardTest(),
      approveParlavelBtn: () => this.approveParlavel(),
      exportParlavelBtn: () => this.exportParlavel(),
      revokeParlavelBtn: () => this.revokeParlavel(),
      rotateParlavelBtn: () => this.rotateParlavelPseudonym(),
      syncParlavelBtn: () => this.syncBenchmarkForParlavel(),
      submitParlavelBtn: () => this.submitParlavelNetwork(),
      revokeParlavelRemoteBtn: () => this.revokeParlavelRemote(),
    };
    for (const [id, handler] of Object.entries(clicks)) this.els[id]?.addEventListener("click", () => handler());
    const render = () => this.render();
    for (const id of ["parlavelConsent", "parlavelNetworkConsent", "parlavelDestination"]) {
      this.els[id]?.addEventListener("change", render);
    }
    this.bus.on("scan-changed", render);
    this.bus.on("benchmark-measured", render);
    this.registry.provide({
      renderParlavelPanel: render,
      refreshParlavelStatus: () => this.refresh(true),
      parlavelBenchmarkFingerprint: (benchmark) => parlavelBenchmarkFingerprint(this.scan(), benchmark),
    });
  }
}

export function installContributions(context) {
  const panel = new ContributionsPanel(context);
  panel.wire();
  panel.render();
  panel.refresh(true);
}
