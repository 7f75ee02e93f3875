// Demo answers read at start-up: the build identity, the desktop manifest and
// the content signals.

import { registerDemo } from "../../lib/commands.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";

const DEMO_DOWNLOAD_PAGE = KORVANTA_ORIGIN + "/local-helmora/telecharger";
const DEMO_PRODUCT_PAGE = "/local-helmora";

export function demoDesktopManifest() {
  return {
    ok: true,
    channel: "demo",
    current_version: "0.1.0",
    catalog_version: "demo",
    upgrade_catalog_version: "demo-upgrades-2026-06-30",
    content_signals_version: "content-signals-demo",
    download_url: DEMO_DOWNLOAD_PAGE,
    release_feed_url: KORVANTA_ORIGIN + "/static/downloads/local-helmora/release.json",
    downloads_base_url: KORVANTA_ORIGIN + "/static/downloads/local-helmora/",
    features: {
      sync_machine: true,
      share_report: true,
      recallsmith_export: true,
      obsidian_vault_export: true,
      delete_machine: true,
    },
  };
}
function demoBuildInfo() {
  return {
    app_version: "0.1.1",
    channel: "demo",
    build_id: "browser-demo",
    source_commit: "",
    target_os: "",
    target_arch: "",
  };
}
export function demoContentSignals() {
  const profiles = { path: "/profils-machines-ia-locale", title: "IA locale par machine" };
  const signal = (key, label, count, page) => ({ key, label, count, pages: [{ ...page }] });
  return {
    ok: true,
    version: "content-signals-demo",
    updated_at: "2026-07-02",
    pages_scanned: 17,
    pages_with_signals: 16,
    signals: {
      models: [signal("qwen", "Qwen", 252, profiles), signal("hermes", "Hermes / Nous Hermes", 88, profiles)],
      hardware: [
        signal("rtx_3090", "RTX 3090 24 Go", 40, profiles),
        signal("ram", "RAM / DDR5", 35, { path: "/materiel", title: "Matériel IA locale" }),
      ],
      runtimes: [signal("ollama", "Ollama", 120, { path: DEMO_PRODUCT_PAGE, title: "Korvanta Vovaz Helmora" })],
    },
    top_pages: [
      { path: "/profils-machines-ia-locale", title: "IA locale par machine", signal_count: 5 },
      { path: "/materiel", title: "Matériel IA locale", signal_count: 4 },
    ],
  };
}

registerDemo("get_app_build_info", () => demoBuildInfo());
registerDemo("fetch_desktop_manifest", () => demoDesktopManifest());
registerDemo("fetch_content_signals", () => demoContentSignals());
