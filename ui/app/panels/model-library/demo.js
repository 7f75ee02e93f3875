// The model library in the browser preview without a core: a demonstration
// catalogue (the two pinned models, their packs and one documentary
// reference), a ready inventory, a ready plan, an instant completed download,
// a verified check and an export receipt. Removal and stop are not offered.
import { registerDemo } from "../../lib/commands.js";

const SD15 = {
  id: "sd15_starter",
  label: "Stable Diffusion 1.5 · démarrage",
  family: "stable_diffusion_1_5",
  category: "checkpoints",
  filename: "v1-5-pruned-emaonly.safetensors",
  size_bytes: 4265146304,
  sha256: "6ce0161689b3853acaa03779ec93eafe75a02f4ced659bee03f50797806fa2fa",
  license_id: "creativeml-openrail-m",
  publisher: "Comfy Org archive",
  repository: "Comfy-Org/stable-diffusion-v1-5-archive",
  revision: "ce8e3e3657a9b767b33fc0171ff91fb04aed1b2f",
  source_page: "https://huggingface.co/Comfy-Org/stable-diffusion-v1-5-archive",
  minimum_vram_gb: 4,
  comfortable_vram_gb: 8,
  vram_guidance_is_estimate: true,
};

const SDXL = {
  id: "sdxl_base",
  label: "Stable Diffusion XL · base 1.0",
  family: "stable_diffusion_xl",
  category: "checkpoints",
  filename: "sd_xl_base_1.0.safetensors",
  size_bytes: 6938078334,
  sha256: "31e35c80fc4829d14f90153f4c74cd59c90b779f6afe05a74cd6120b893f7e5b",
  license_id: "openrail++",
  publisher: "Stability AI",
  repository: "stabilityai/stable-diffusion-xl-base-1.0",
  revision: "462165984030d82259a11f4367a4eed129e94a7b",
  source_page: "https://huggingface.co/stabilityai/stable-diffusion-xl-base-1.0",
  minimum_vram_gb: 8,
  comfortable_vram_gb: 12,
  vram_guidance_is_estimate: true,
};

const MODELS = [SD15, SDXL];

const PACKS = [
  {
    id: "starter_sd15_512",
    label: "Premier rendu SD 1.5 · 512",
    summary: "Un graphe txt2img Core léger pour vérifier rapidement une installation locale.",
    required_model_id: "sd15_starter",
    width: 512,
    height: 512,
    steps: 20,
    cfg: 7.0,
    seed: 4242424242,
    core_nodes_only: true,
    cloud_required: false,
  },
  {
    id: "quality_sdxl_1024",
    label: "Premier rendu SDXL · 1024",
    summary: "Un graphe txt2img Core plus exigeant pour exploiter un GPU disposant de davantage de VRAM.",
    required_model_id: "sdxl_base",
    width: 1024,
    height: 1024,
    steps: 25,
    cfg: 7.0,
    seed: 4242424242,
    core_nodes_only: true,
    cloud_required: false,
  },
];

const QWEN_REFERENCE = {
  id: "qwen_image_2_1",
  label: "Qwen Image 2.1",
  family: "qwen_image",
  status: "reference_only",
  status_label: "référence documentaire",
  capabilities: ["generation", "edit", "rgba"],
  installable: false,
  helmora_install_qualified: false,
  generic_workflow_exportable: false,
  ollama_model: false,
  license_id: "qwen-research",
  license_label: "Qwen Research",
  license_url: "https://huggingface.co/Qwen/Qwen-Image-2.1/blob/main/LICENSE",
  license_non_commercial_research_only: true,
  commercial_license_required: true,
  publisher: "Qwen",
  repository: "Comfy-Org/Qwen-Image-2.1_ComfyUI",
  revision: "démonstration",
  sourced_on: "2026-09-20",
  announcement_page: "https://github.com/QwenLM/Qwen-Image",
  source_page: "https://huggingface.co/Comfy-Org/Qwen-Image-2.1_ComfyUI",
  required_component_count: 3,
  components: [
    {
      role: "diffusion",
      path: "diffusion_models/qwen_image_2.1_int8.safetensors",
      filename: "qwen_image_2.1_int8.safetensors",
      size_bytes: 20430000000,
      quantization: "INT8",
      required_in_reference_workflow: true,
      included_in_disk_minimum: true,
      sha256: "",
    },
    {
      role: "encodeur texte",
      path: "text_encoders/qwen_2.5_vl_7b_int8.safetensors",
      filename: "qwen_2.5_vl_7b_int8.safetensors",
      size_bytes: 8740000000,
      quantization: "INT8",
      required_in_reference_workflow: true,
      included_in_disk_minimum: true,
      sha256: "",
    },
    {
      role: "VAE",
      path: "vae/qwen_image_vae.safetensors",
      filename: "qwen_image_vae.safetensors",
      size_bytes: 254000000,
      quantization: "BF16",
      required_in_reference_workflow: true,
      included_in_disk_minimum: true,
      sha256: "",
    },
    {
      role: "diffusion",
      path: "diffusion_models/qwen_image_2.1_w4a8.safetensors",
      filename: "qwen_image_2.1_w4a8.safetensors",
      size_bytes: 11600000000,
      quantization: "W4A8",
      required_in_reference_workflow: false,
      included_in_disk_minimum: false,
      sha256: "",
    },
  ],
  reference_int8_encoder_int8_vae_bytes: 29424000000,
  variant_int8_encoder_w4a8_vae_bytes: 20594000000,
  variant_is_reference_workflow: false,
  bf16_encoder_bf16_vae_bytes: 57700000000,
  prompt_enhancers_included_in_minimum: false,
  memory_guidance: "Prévoir au moins 24 Go de VRAM pour la référence INT8 ; la RAM et l'espace disque restent une réserve indicative.",
  ram_and_free_disk_are_advisory_reserve: true,
  purchase_recommendation: false,
  official_workflows: [
    {
      id: "qwen_image_2_1_t2i",
      label: "Génération d'image",
      purpose: "generation",
      url: "https://docs.comfy.org/tutorials/image/qwen/qwen-image",
      consultable: true,
      exportable_by_helmora: false,
    },
    {
      id: "qwen_image_2_1_image_edit",
      label: "Édition d'image",
      purpose: "image_edit",
      url: "https://docs.comfy.org/tutorials/image/qwen/qwen-image-edit",
      consultable: true,
      exportable_by_helmora: false,
    },
  ],
  notes: ["Fiche de démonstration : tailles et révision indicatives, aucune installation proposée."],
};

function demoCatalog() {
  return {
    schema_version: "korvanta.comfyui_model_catalog.v1",
    catalog_version: "2026-09-20.1",
    models: MODELS.map((model) => ({ ...model })),
    workflow_packs: PACKS.map((pack) => ({ ...pack })),
    reference_previews: [JSON.parse(JSON.stringify(QWEN_REFERENCE))],
    boundaries: {
      user_supplied_url_allowed: false,
      user_supplied_path_allowed: false,
      pinned_revisions: true,
      exact_size_and_sha256_required: true,
      atomic_install: true,
      cloud_api_used: false,
    },
  };
}

function demoInventory() {
  const categories = ["checkpoints", "controlnet", "loras", "upscale_models", "vae"].map((id) => ({
    id,
    count: id === "checkpoints" ? 2 : 0,
    total_size_bytes: id === "checkpoints" ? SD15.size_bytes + SDXL.size_bytes : 0,
  }));
  return {
    schema_version: "korvanta.comfyui_model_inventory.v1",
    catalog_version: "2026-09-20.1",
    status: "ready",
    headline: "Bibliothèque ComfyUI détectée",
    summary: "2 fichiers de modèle inventoriés dans cinq catégories bornées.",
    store: { source: "comfyui_desktop_config", detected: true, platform_supported: true, absolute_path_exposed: false },
    categories,
    items: [SDXL, SD15].map((model) => ({
      category: "checkpoints",
      name: model.filename,
      size_bytes: model.size_bytes,
      catalog_model_id: model.id,
      hash_verified: false,
    })),
    catalog_models: MODELS.map((model) => ({
      model_id: model.id,
      status: "detected_size_match",
      detected_by_filename: true,
      size_matches: true,
      sha256_verified: false,
    })),
    truncated: false,
    boundaries: {
      model_directories_only: true,
      symlinks_followed: false,
      personal_images_read: false,
      workflows_read: false,
      file_contents_read: false,
      absolute_paths_exposed: false,
      max_items: 512,
      max_depth: 2,
    },
  };
}

const demoModel = (request) => MODELS.find((model) => model.id === String(request?.model_id ?? "").trim()) || SD15;

function demoPlan(model) {
  return {
    schema_version: "korvanta.comfyui_model_install_plan.v1",
    catalog_version: "2026-09-20.1",
    status: "ready",
    headline: "Modèle prêt à télécharger",
    summary: "La destination, l'espace disque et la source épinglée ont été vérifiés.",
    action_available: true,
    action_label: "Télécharger et vérifier",
    model: {
      id: model.id,
      label: model.label,
      filename: model.filename,
      size_bytes: model.size_bytes,
      sha256: model.sha256,
      license_id: model.license_id,
      publisher: model.publisher,
      revision: model.revision,
    },
    destination: { category: "checkpoints", store_detected: true, absolute_path_exposed: false },
    storage: {
      available_bytes: 80 * 1024 ** 3,
      model_size_bytes: model.size_bytes,
      bytes_to_download: model.size_bytes,
      reserve_bytes: 2147483648,
      required_bytes: model.size_bytes + 2147483648,
      sufficient: true,
    },
    existing: { status: "absent", detected: false, size_bytes: null, size_matches: false, sha256_verified: false },
    partial: { detected: false, bytes: 0, resumable: false, managed_by_korvanta: true },
    boundaries: {},
    warnings: ["Le modèle occupe plusieurs Go et son téléchargement peut durer longtemps."],
  };
}

function demoRun(model) {
  return {
    schema_version: "korvanta.comfyui_model_download.v1",
    run_id: "demo-image-download",
    status: "completed",
    headline: "Modèle installé et vérifié",
    summary: "Démonstration UI sans téléchargement réseau.",
    started_at_ms: 0,
    completed_at_ms: 0,
    model: {
      id: model.id,
      label: model.label,
      filename: model.filename,
      expected_size_bytes: model.size_bytes,
      license_id: model.license_id,
      revision: model.revision,
    },
    progress: { bytes_downloaded: model.size_bytes, bytes_total: model.size_bytes, resumed_from_bytes: 0, percent_tenths: 1000 },
    integrity: {
      algorithm: "SHA-256",
      expected_sha256: model.sha256,
      observed_sha256: model.sha256,
      size_verified: true,
      sha256_verified: true,
      atomic_rename_completed: true,
    },
    evidence: { native_confirmation_recorded: true, partial_file_preserved: false },
    failure_class: null,
  };
}

function demoVerification(model) {
  return {
    schema_version: "korvanta.comfyui_model_verification.v1",
    model_id: model.id,
    label: model.label,
    status: "verified",
    filename: model.filename,
    expected_size_bytes: model.size_bytes,
    observed_size_bytes: model.size_bytes,
    expected_sha256: model.sha256,
    observed_sha256: model.sha256,
    size_verified: true,
    sha256_verified: true,
    file_contents_exported: false,
    absolute_path_exposed: false,
  };
}

function demoReceipt(request) {
  const pack = PACKS.find((entry) => entry.id === String(request?.pack_id ?? "").trim());
  if (!pack) throw new Error("Pack de workflow IA Image inconnu.");
  const model = MODELS.find((entry) => entry.id === pack.required_model_id);
  return {
    schema_version: "korvanta.comfyui_workflow_export.v1",
    pack_id: pack.id,
    label: pack.label,
    filename: "korvanta-" + pack.id + ".json",
    destination: "downloads/Korvanta/ComfyUI-Workflows",
    bytes_written: 0,
    content_sha256: "",
    required_model_id: model.id,
    required_model_filename: model.filename,
    core_nodes_only: true,
    model_download_started: false,
    workflow_executed: false,
    personal_data_included: false,
    absolute_path_exposed: false,
  };
}

registerDemo("get_comfyui_model_catalog", () => demoCatalog());
registerDemo("inspect_comfyui_model_library", () => demoInventory());
registerDemo("prepare_comfyui_model_install", ({ request }) => demoPlan(demoModel(request)));
registerDemo("start_comfyui_model_install", ({ request }) => demoRun(demoModel(request)));
registerDemo("verify_comfyui_catalog_model", ({ request }) => demoVerification(demoModel(request)));
registerDemo("export_comfyui_workflow_pack", ({ request }) => demoReceipt(request));
