// Demo answers of the machine scan and the compatibility verdict: a fixed
// high-end machine, its document fresh at each call.

import { registerDemo } from "../../lib/commands.js";

const DEMO_OLLAMA_INSTALL_COMMAND = 'wsl.exe sh -lc "curl -fsSL https://ollama.com/install.sh | sh"';

// The runtimes the demo machine reports.
function demoRuntimes() {
  return {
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
  };
}

// What the demo's GPU probe reads.
function demoGpuProbe() {
  return {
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
  };
}

// Two 32 Go DDR5 modules.
function demoMemoryProbe() {
  return {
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
  };
}

function demoMotherboardProbe() {
  return {
    manufacturer: "MSI",
    product: "MPG X870E CARBON WIFI",
    version: "1.0",
    bios_version: "1A20",
    max_memory_gb: 256,
    memory_slots: 4,
    source: "demo",
  };
}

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
    runtimes: demoRuntimes(),
    installed_models: [
      { model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" },
      { model_name: "qwen3", model_tag: "latest", size_gb: 5.2, runtime: "ollama" },
      { model_name: "hermes3", model_tag: "8b", size_gb: 4.7, runtime: "ollama" },
    ],
    raw_scan: {
      gpu_probe: demoGpuProbe(),
      memory_probe: demoMemoryProbe(),
      motherboard_probe: demoMotherboardProbe(),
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

registerDemo("scan_machine", () => demoScan());
registerDemo("check_compatibility", () => demoCompatibility());
