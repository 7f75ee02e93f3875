// Browser demo mode: canned replies in the shape of the core's documents.
// Each function builds a fresh document; timestamps are the clock at the call.
// Each panel registers its own answers in its demo.js; the ones here are
// shared or wait for their panel's folder.

import { els, state } from "./00-bootstrap.js";
import { registerDemo } from "./lib/commands.js";
import { demoMarkdown } from "./panels/memory/demo.js";
import { store } from "./lib/store.js";
import { KORVANTA_ORIGIN } from "./lib/site.js";

export const DEMO_MODE_WARNING = "Démo navigateur : lancez l'application de bureau pour scanner ce PC.";

const DEMO_HERMES_COMMUNITY_REF = "adrienbrault/nous-hermes2theta-llama3-8b:q4";
const DEMO_PAIRING_CODE = "DEMO-4242";

export function demoSync() {
  return {
    ok: true,
    machine: { id: 1, name: (state.scan && state.scan.name) || "Machine demo" },
    recallsmith_url: "/api/account/machines/1/recallsmith.md",
  };
}

export function demoShareReport() {
  return { ok: true, share_url: "/r/demo", absolute_url: KORVANTA_ORIGIN + "/r/demo" };
}

export function demoFeedback() {
  return {
    ok: true,
    feedback: {
      id: 1,
      machine_id: store.lastSyncedMachineId ?? null,
      category: (els.feedbackCategory && els.feedbackCategory.value) || "detection",
      status: "new",
    },
  };
}

export function demoPairing() {
  return {
    ok: true,
    code: DEMO_PAIRING_CODE,
    poll_token: "demo-poll-token",
    authorize_url: "/desktop/pair?code=" + encodeURIComponent(DEMO_PAIRING_CODE),
  };
}

export function demoClaim() {
  return { ok: true, status: "approved", desktop_token: "demo-desktop-token", account_url: "/compte" };
}

export function demoDesktopUpdates() {
  return {
    ok: true,
    catalog_version: "demo",
    machine_count: 1,
    upgrade_catalog_version: "demo-upgrades-2026-06-30",
    catalog_count: 31,
    updates: [
      {
        machine_id: 1,
        name: "Demo RTX 3090",
        gpu_name: "RTX 3090",
        vram_gb: 24,
        ram_gb: 64,
        score: { score: 97 },
        score_after_primary_upgrade: { score: 99 },
        new_models: [
          { name: "Qwen 3", params: "32B" },
          { name: "Hermes 3", params: "8B" },
        ],
        unlocked_by_primary_upgrade: [{ name: "Qwen 3", params: "32B" }],
        recommended_commands: [
          { model: "Qwen 3", params: "8B", ollama: "qwen3:8b" },
          { model: "Hermes 3", params: "8B", ollama: DEMO_HERMES_COMMUNITY_REF },
        ],
        primary_upgrade: { name: "SSD NVMe modèle local" },
        buying_guides: [{ title: "Exploiter une grosse VRAM", url: "/profils-machines-ia-locale" }],
      },
    ],
  };
}

// The answers of demo mode, by command. A command without one is refused by
// callCommand in demo mode.
registerDemo("open_external_url", ({ url }) => {
  window.open(url, "_blank", "noopener,noreferrer");
  return null;
});
registerDemo("sync_desktop_with_token", () => demoSync());
registerDemo("create_share_report_with_token", () => demoShareReport());
registerDemo("send_feedback_with_token", () => demoFeedback());
registerDemo("start_pairing", () => demoPairing());
registerDemo("claim_pairing", () => demoClaim());
registerDemo("fetch_desktop_updates_with_token", () => demoDesktopUpdates());
registerDemo("fetch_desktop_recallsmith_with_token", () => demoMarkdown());
