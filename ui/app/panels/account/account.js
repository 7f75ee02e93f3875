// The account workspace: connection, machines and feedback, the version
// strip with its self-test, the rail's manifest line and the beta report.
import { inShell } from "../../lib/commands.js";
import { BENCHMARK_PROOF_ENGINE } from "../../lib/helpers.js";
import { createConnection } from "./connection.js";
import { createRelease } from "./release.js";
import { betaReportMarkdown } from "./report.js";
import { createSync } from "./sync.js";
import { accountTools } from "./tools.js";
import { copyText } from "../../lib/clipboard.js";

// The account's fields and lines that other panels fill: the feedback form
// (each part given is written; the message field shown, and focused in the
// next frame when FOCUS), the sync line after a snapshot reload, the
// catalogue refresh's lines.
function provideAccountForms({ els: own, lookup, provide }) {
  provide({
    fillFeedbackForm: ({ category, message, result, focus = false } = {}) => {
      if (category !== undefined && own.feedbackCategory) own.feedbackCategory.value = category;
      const field = own.feedbackMessage;
      if (field) {
        if (message !== undefined) field.value = message;
        lookup("revealWorkspacePanel")?.("account", field);
        if (focus) requestAnimationFrame(() => field.focus());
      }
      if (result !== undefined && own.feedbackResult) own.feedbackResult.textContent = result;
    },
    // a reloaded snapshot: its machine no longer the account's, the share
    // report off until the next sync
    showSnapshotSync: (state, result) => {
      if (own.shareReportBtn) own.shareReportBtn.disabled = true;
      if (own.syncState) own.syncState.textContent = state;
      if (own.syncResult) own.syncResult.textContent = result;
    },
    showSyncLines: (lines) => {
      own.syncResult?.replaceChildren(
        ...lines.map((line) => {
          const item = document.createElement("div");
          item.textContent = line;
          return item;
        }),
      );
    },
  });
}

export function installAccount(context) {
  const tools = accountTools(context, { inShell, engine: BENCHMARK_PROOF_ENGINE });
  const connection = createConnection(tools);
  const sync = createSync(tools, connection);
  const release = createRelease(tools, connection);

  function currentBetaReport() {
    const state = tools.page();
    return betaReportMarkdown({
      proof: release.releaseProof(),
      scan: state.scan,
      compatibility: state.compatibility,
      manifest: state.desktopManifest,
      runtimeLabel: state.scan ? tools.lookup("ollamaRuntimeLabel")?.(state.scan) ?? "" : "",
      lastSyncedMachineId: tools.store.lastSyncedMachineId,
      hasBenchmark: Boolean(state.benchmark),
      vaultPath: tools.store.lastVaultPath,
    });
  }

  async function copyBetaReport() {
    await copyText(currentBetaReport(), tools.status, "Rapport app copié", { failed: "Copie du rapport app impossible : " });
  }

  connection.install();
  sync.install();
  release.install();
  tools.els.copyBetaReportBtn?.addEventListener("click", copyBetaReport);
  tools.els.syncBenchmarkBtn?.addEventListener("click", () => sync.syncBenchmarkValue(tools.page().benchmark));

  tools.provide({
    refreshAuthState: connection.refreshAuthState,
    refreshAccountState: connection.refreshAuthState,
    desktopAccountConnected: connection.isConnected,
    syncMachineToAccount: sync.syncDesktop,
    syncBenchmarkToAccount: (benchmark) => sync.syncBenchmarkValue(benchmark),
    createShareReport: sync.createShareReport,
    releaseProof: release.releaseProof,
    loadDesktopManifest: release.loadDesktopManifest,
    betaReportMarkdown: currentBetaReport,
  });
  provideAccountForms(tools);
  // A measurement changes which account buttons apply (a scan redraws
  // through refreshAccountState).
  context.bus.on("benchmark-measured", () => connection.refreshAuthState().catch(() => {}));
  connection.refreshAuthState().catch(() => {});
}
