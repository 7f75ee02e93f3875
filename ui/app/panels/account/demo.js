// Demo answers of the account commands: pairing and its claim, a stored
// authorisation, the machine and benchmark syncs, the share report and its
// revocation, the machine list and its deletion, the feedback. Each answer is
// built from the command's own arguments.
import { registerDemo } from "../../lib/commands.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { store } from "../../lib/store.js";

const DEMO_HERMES_COMMUNITY_REF = "adrienbrault/nous-hermes2theta-llama3-8b:q4";
const DEMO_PAIRING_CODE = "DEMO-4242";

export function demoSync(scan) {
  return {
    ok: true,
    machine: { id: 1, name: (scan && scan.name) || "Machine demo" },
    recallsmith_url: "/api/account/machines/1/recallsmith.md",
  };
}

export function demoShareReport() {
  return { ok: true, share_url: "/r/demo", absolute_url: KORVANTA_ORIGIN + "/r/demo" };
}

export function demoFeedback(request) {
  return {
    ok: true,
    feedback: {
      id: 1,
      machine_id: request?.machine_id ?? null,
      category: request?.category || "detection",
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

registerDemo("start_pairing", () => demoPairing());
registerDemo("claim_pairing", () => demoClaim());
registerDemo("get_desktop_auth", () => ({ account_url: "/compte", account_email: null, saved_at_ms: 0, token_protection: "démo" }));
registerDemo("clear_desktop_auth", () => null);
registerDemo("sync_desktop_with_token", ({ scan } = {}) => demoSync(scan));
// The benchmark goes to the machine already synced, else to the first one.
registerDemo("sync_benchmark_with_token", () => ({ ok: true, benchmark: { id: 1 }, machine: { id: store.lastSyncedMachineId || 1 } }));
registerDemo("create_share_report_with_token", () => demoShareReport());
registerDemo("revoke_machine_share_with_token", () => ({ ok: true, revoked_links: 1 }));
registerDemo("fetch_desktop_updates_with_token", () => demoDesktopUpdates());
registerDemo("delete_machine_with_token", () => ({ ok: true }));
registerDemo("send_feedback_with_token", ({ request } = {}) => demoFeedback(request));
