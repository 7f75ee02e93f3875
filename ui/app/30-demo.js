// Browser demo mode: canned replies in the shape of the core's documents.
// Each function builds a fresh document; timestamps are the clock at the call.

import { els, state } from "./00-bootstrap.js";
import { registerDemo } from "./lib/commands.js";
import { demoMeasuredAnswer } from "./panels/arena/measured-demo.js";
import { store } from "./lib/store.js";
import { KORVANTA_ORIGIN } from "./lib/site.js";
import { BENCHMARK_PROOF_ENGINE } from "./lib/helpers.js";

export const DEMO_MODE_WARNING = "Démo navigateur : lancez l'application de bureau pour scanner ce PC.";

// SHA-256 (lower-case hexadecimal) of the UTF-8 bytes of the proof engine's
// standard benchmark prompt.
const DEMO_STANDARD_PROMPT_SHA256 = "785069663c8549aa54592ee3ecf3d11abac6a37b82080658d3ef6a5528f973ef";

const DEMO_OLLAMA_INSTALL_COMMAND = 'wsl.exe sh -lc "curl -fsSL https://ollama.com/install.sh | sh"';
const DEMO_HERMES_COMMUNITY_REF = "adrienbrault/nous-hermes2theta-llama3-8b:q4";
const DEMO_DOWNLOAD_PAGE = KORVANTA_ORIGIN + "/local-helmora/telecharger";
const DEMO_PRODUCT_PAGE = "/local-helmora";
const DEMO_PAIRING_CODE = "DEMO-4242";

export function demoScan() {
  return {
    name: "RTX 3090 / Ryzen 9",
    machine_key: "demo-local",
    source: "browser-demo",
    observed_at_ms: Date.now(),
    os_name: "Demo",
    os_version: "navigateur",
    cpu_name: "Ryzen 9",
    cpu_cores: 16,
    ram_gb: 64,
    vram_gb: 24,
    storage_free_gb: 420,
    gpu_name: "NVIDIA GeForce RTX 3090",
    gpu_vendor: "NVIDIA",
    gpu_category: "high-end",
    unified_memory: false,
    runtimes: {
      ollama: { installed: true, version: "ollama demo" },
      ollama_wsl: { installed: false, version: null, source: "ollama-wsl" },
      wsl: {
        installed: true,
        version: "WSL version demo",
        state: "wsl_detected",
        source: "wsl.exe",
        default_distribution: "Ubuntu",
        distributions: ["Ubuntu"],
        ollama_ready: false,
        install_command: "wsl.exe --install",
        ollama_install_command: DEMO_OLLAMA_INSTALL_COMMAND,
        ollama_test_command: "wsl.exe ollama run qwen3:0.6b",
      },
    },
    installed_models: [
      { model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" },
      { model_name: "qwen3", model_tag: "latest", size_gb: 5.2, runtime: "ollama" },
      { model_name: "hermes3", model_tag: "8b", size_gb: 4.7, runtime: "ollama" },
    ],
    raw_scan: {
      gpu_probe: {
        name: "NVIDIA GeForce RTX 3090",
        vendor: "NVIDIA",
        category: "high-end",
        vram_gb: 24,
        vram_confidence: "measured_nvidia_smi",
        source: "nvidia-smi",
        driver_version: "576.80",
        cuda_version: "12.9",
        rocm_version: null,
        memory_used_mb: 820,
        performance_state: "P2",
        rebar_status: "enabled",
        temperature_c: 48,
        utilization_percent: 12,
        power_draw_w: 72,
        power_limit_w: 350,
        pcie_link_width_current: 16,
        pcie_link_width_max: 16,
        pcie_link_gen_current: 4,
        pcie_link_gen_max: 4,
      },
      memory_probe: {
        total_gb: 64,
        module_count: 2,
        memory_type: "DDR5",
        configured_clock_mhz: 6000,
        speed_mhz: 6000,
        channel_mode: "multiple_modules_detected",
        confidence: "module_layout_only",
        source: "demo",
        modules: ["A2", "B2"].map((slot) => ({
          size_gb: 32,
          memory_type: "DDR5",
          configured_clock_mhz: 6000,
          speed_mhz: 6000,
          manufacturer: "Demo",
          part_number: "DDR5-6000",
          slot,
        })),
      },
      motherboard_probe: {
        manufacturer: "MSI",
        product: "MPG X870E CARBON WIFI",
        version: "1.0",
        bios_version: "1A20",
        max_memory_gb: 256,
        memory_slots: 4,
        source: "demo",
      },
    },
  };
}

export function demoCompatibility() {
  const row = (name, params, kind, use_case, reason, ollama) => ({ name, params, kind, use_case, reason, ollama });
  return {
    compatibility: {
      score: 96,
      catalog_version: "demo-modeles-2026-06-22",
      upgrade_catalog_version: "demo-upgrades-2026-06-30",
      catalog_count: 31,
      summary:
        "Machine excellente pour IA locale: 24 Go VRAM ouvrent Qwen, Hermes, gros contextes et multi-modèles.",
      model_recommendations: [
        row("Qwen3 test léger", "0.6B", "text", "test rapide Ollama", "Premier test fiable", "qwen3:0.6b"),
        row("Hermes 3", "8B", "text", "RecallSmith, Obsidian, décisions", "Très bon modèle assistant", "hermes3:8b"),
        row("Qwen 3", "14B", "text", "qualité et raisonnement", "Bon palier qualité", "qwen3:14b"),
        row("Qwen 3", "32B", "text", "raisonnement et code avancés", "Compatible en Q4 avec 24 Go de VRAM", "qwen3:32b"),
        row("Flux Schnell", "Image", "image", "image locale, runtime dédié", "Compatible matériel, non piloté comme chat", ""),
        row(
          "Whisper Large v3",
          "Audio",
          "audio",
          "transcription, non piloté comme chat",
          "Compatible matériel, pas une commande Ollama chat",
          "",
        ),
      ],
      blocked_next: [
        {
          name: "Llama 4 Maverick",
          params: "400B-A17B",
          kind: "text",
          vram_q4: null,
          memory_estimate_status: "unverified",
          actionable_text: false,
          pilotable_text: false,
          runtime_status: "frontier_watchlist",
          reason: "Mémoire locale non qualifiée",
        },
      ],
      upgrades: [],
    },
  };
}

export function demoMarkdown() {
  return "# Machine IA locale\n\n- Demo RTX 3090\n- Qwen3 / Hermes / Ollama\n";
}

export function demoBenchmark(model, request = {}) {
  const record = {
    model,
    machine_key: (state.scan && state.scan.machine_key) || "demo-local",
    runtime: "native",
    execution_mode: "auto",
    prompt: BENCHMARK_PROOF_ENGINE.STANDARD_PROMPT,
    prompt_sha256: DEMO_STANDARD_PROMPT_SHA256,
    elapsed_ms: 1200,
    total_duration_ms: 1200,
    eval_duration_ms: 1200,
    load_duration_ms: 120,
    output_chars: 180,
    estimated_tokens: 45,
    eval_count: 45,
    estimated_tokens_per_second: 37.5,
    prompt_eval_count: 30,
    prompt_eval_duration_ms: 150,
    prompt_tokens_per_second: 200,
    measurement_source: "ollama_api",
    success: true,
    timed_out: false,
    error: null,
    output_preview:
      (demoMeasuredAnswer(model, request)) ||
      "La VRAM stocke les poids du modèle et le contexte, ce qui évite les allers-retours lents avec la RAM.",
    runtime_model_size_bytes: 5200000000,
    runtime_vram_bytes: 5200000000,
    runtime_gpu_offload_percent: 100,
    runtime_processor: "gpu",
    runtime_evidence_source: "ollama_api_ps",
    created_at_ms: Date.now(),
  };
  const fallbackMachine = {
    cpu_name: "Ryzen 9",
    gpu_name: "NVIDIA GeForce RTX 3090",
    ram_gb: 64,
    vram_gb: 24,
  };
  record.benchmark_protocol = BENCHMARK_PROOF_ENGINE.BENCHMARK_PROTOCOL_SCHEMA;
  record.benchmark_protocol_v2 = BENCHMARK_PROOF_ENGINE.buildBenchmarkProtocol({
    benchmark: record,
    prompt_sha256: record.prompt_sha256,
    runtime: "native",
    ollama_version: "0.31.1-demo",
    release: { app_version: "0.1.2", build_id: "browser-demo", source_commit: "demo" },
  });
  // No environment snapshot is taken in the demonstration.
  record.performance_environment_v1 = null;
  record.bottleneck_explainer = BENCHMARK_PROOF_ENGINE.explainBottleneck({
    benchmark: record,
    scan: state.scan || { ...fallbackMachine, raw_scan: {} },
  });
  record.proof_card_v1 = BENCHMARK_PROOF_ENGINE.buildProofCard({
    protocol: record.benchmark_protocol_v2,
    benchmark: record,
    bottleneck: record.bottleneck_explainer,
    scan: state.scan || { ...fallbackMachine, os_name: "Demo" },
  });
  return record;
}

export function demoChat(model, prompt) {
  const answer =
    "Ton PC peut faire tourner des modèles légers à moyens avec Ollama ; commence par qwen3:0.6b pour valider l'installation, puis monte vers un modèle plus lourd selon la RAM et la VRAM détectées.";
  return {
    model,
    prompt,
    elapsed_ms: 980,
    total_duration_ms: 980,
    eval_duration_ms: 980,
    load_duration_ms: 40,
    output_chars: 220,
    estimated_tokens: 55,
    eval_count: 55,
    estimated_tokens_per_second: 56.1,
    prompt_eval_count: 42,
    prompt_eval_duration_ms: 120,
    prompt_tokens_per_second: 350,
    measurement_source: "ollama_api",
    success: true,
    timed_out: false,
    output_truncated: false,
    done_reason: "stop",
    error: null,
    created_at_ms: Date.now(),
    output_preview: answer,
    output_text: answer,
  };
}

export function demoSnapshot() {
  return {
    id: "snapshot-demo",
    saved_at_ms: Date.now(),
    scan: state.scan || demoScan(),
    compatibility: state.compatibility || demoCompatibility(),
    benchmark: state.benchmark || demoBenchmark("qwen3:8b"),
  };
}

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
registerDemo("scan_machine", () => demoScan());
registerDemo("check_compatibility", () => demoCompatibility());
registerDemo("benchmark_ollama", ({ request }) => demoBenchmark(request?.model, request));
registerDemo("chat_ollama", ({ request }) => demoChat(request?.model, request?.prompt));
registerDemo("save_local_snapshot", () => demoSnapshot());
registerDemo("sync_desktop_with_token", () => demoSync());
registerDemo("create_share_report_with_token", () => demoShareReport());
registerDemo("send_feedback_with_token", () => demoFeedback());
registerDemo("start_pairing", () => demoPairing());
registerDemo("claim_pairing", () => demoClaim());
registerDemo("get_app_build_info", () => demoBuildInfo());
registerDemo("fetch_desktop_manifest", () => demoDesktopManifest());
registerDemo("fetch_content_signals", () => demoContentSignals());
registerDemo("fetch_desktop_updates_with_token", () => demoDesktopUpdates());
registerDemo("fetch_desktop_recallsmith_with_token", () => demoMarkdown());

// The runtime watch in demo mode: one Ollama behind the latest release, from
// a cache that a check refreshes.
function demoRuntimeWatch(networkUsed) {
  const now = Math.floor(Date.now() / 1000);
  const release = (tag, daysAgo) => ({
    tag,
    version: tag.replace(/^v/, ""),
    title: "Ollama " + tag,
    url: "https://github.com/ollama/ollama/releases/tag/" + tag,
    published_at: new Date((now - daysAgo * 86400) * 1000).toISOString().replace(/\.\d{3}Z$/, "Z"),
  });
  return {
    schema: "korvanta.local_helmora.runtime_watch.v1",
    generated_at_unix: now,
    network_used: networkUsed,
    privacy_note:
      "Vérification manuelle uniquement : un seul appel GET par dépôt vers l'API publique GitHub (api.github.com), sans jeton ni compte. Aucune donnée de votre machine n'est envoyée (ni version installée, ni identifiant, ni liste de modèles) : la comparaison se fait ici, sur votre ordinateur. Rien n'est installé ni mis à jour.",
    runtimes: [
      {
        id: "ollama_native",
        label: "Ollama Windows",
        source_id: "ollama",
        repo: "ollama/ollama",
        releases_url: "https://github.com/ollama/ollama/releases",
        installed_raw: "ollama version is 0.5.7",
        installed_version: "0.5.7",
        installed_note: null,
        data_state: networkUsed ? "fresh" : "cached",
        fetched_at_unix: now - 3600,
        confirmed_at_unix: networkUsed ? now : now - 3600,
        error: null,
        comparison: {
          status: "behind",
          behind_count: 2,
          behind_is_lower_bound: false,
          behind_unit: "versions",
          latest: release("v0.6.0", 2),
          newer_prerelease: null,
          installed_release: release("v0.5.7", 40),
          window_size: 4,
        },
      },
    ],
    not_detected_note:
      "Seuls les runtimes déjà détectés par le Helmora sont suivis : Ollama (natif, et WSL sous Windows) et llama.cpp (llama-cli). Ollama lancé dans Docker et LM Studio ne sont pas détectés à ce jour.",
  };
}
registerDemo("get_runtime_watch", () => demoRuntimeWatch(false));
registerDemo("check_runtime_updates", () => demoRuntimeWatch(true));

// Model operations of demo mode: the install and removal succeed without
// touching anything, the runtime installs report that only the application
// can run them.
function demoInstallModel(model) {
  return {
    model,
    success: true,
    error: null,
    output_preview: "Démo navigateur : " + model + " marqué installé, aucun octet téléchargé.",
    created_at_ms: Date.now(),
  };
}

function demoRuntimeInstall(what) {
  return { success: false, error: "Démo navigateur : " + what + " s'installe depuis l'application de bureau.", output_preview: "" };
}

registerDemo("install_ollama_model", ({ request }) => demoInstallModel(String(request?.model ?? "")));
registerDemo("cancel_ollama_install", ({ model }) => ({
  model,
  cancelled: false,
  message: "Démo navigateur : aucun téléchargement réel à annuler.",
  created_at_ms: Date.now(),
}));
registerDemo("delete_ollama_model", ({ request }) => ({
  model: String(request?.model ?? ""),
  success: true,
  error: null,
  output_preview: "",
  created_at_ms: Date.now(),
}));
registerDemo("install_ollama_runtime", () => demoRuntimeInstall("Ollama"));
registerDemo("install_wsl_runtime", () => demoRuntimeInstall("WSL"));
