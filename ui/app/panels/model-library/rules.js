// The model library's pure rules: the core's documents read into views with
// defaults and caps, the badges, the texts of the three views and the
// privacy-bounded snapshot of the library. No DOM and no call here.
import { frenchBytes, frenchGigabytes, frenchPercent, isHex64, isPlainObject } from "../../lib/values.js";

export const SCHEMAS = Object.freeze({
  catalog: "korvanta.comfyui_model_catalog.v1",
  inventory: "korvanta.comfyui_model_inventory.v1",
  plan: "korvanta.comfyui_model_install_plan.v1",
  run: "korvanta.comfyui_model_download.v1",
  verification: "korvanta.comfyui_model_verification.v1",
  removal: "korvanta.comfyui_model_removal.v1",
  receipt: "korvanta.comfyui_workflow_export.v1",
  report: "korvanta.comfyui_model_library_report.v1",
});

export const TABS = Object.freeze(["packs", "installed", "transfer"]);
export const ACTIVE_RUN_STATUSES = Object.freeze(["starting", "downloading", "verifying", "cancel_requested"]);
const REFERENCE_IDS = Object.freeze(["qwen_image_2_1", "qwen_image_2_1_t2i", "qwen_image_2_1_image_edit"]);
export const INVENTORY_ROWS_SHOWN = 80;

export const REFERENCE_REFUSAL =
  "Qwen Image 2.1 est une référence documentaire ; l'installation Helmora et l'export de workflow générique ne sont pas qualifiés.";

// ---- Small readers ----

function text(value, fallback = "") {
  return typeof value === "string" && value.trim() !== "" ? value : fallback;
}

// A count or size: coerced, clamped at 0.
function count(value) {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(number) && number > 0 ? number : 0;
}

function countOrNull(value) {
  return value === null || value === undefined ? null : count(value);
}

function textOrNull(value) {
  return typeof value === "string" && value !== "" ? value : null;
}

function list(value, cap) {
  return Array.isArray(value) ? value.slice(0, cap) : [];
}

function filtered(value, keep, cap) {
  return Array.isArray(value) ? value.filter(keep).slice(0, cap) : [];
}

const strict = (value) => value === true;
const unlessFalse = (value) => value !== false;

// True when the document carries the expected schema id.
export function hasSchema(doc, kind) {
  return isPlainObject(doc) && doc.schema_version === SCHEMAS[kind];
}

// ---- Page formatting ----

// Bytes as the page writes them.
export const formatBytes = frenchBytes;

// Decimal gigabytes, three decimals in the French form.
export function formatDecimalGigabytes(value) {
  const number = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(number) || number <= 0) return "";
  return frenchGigabytes(number / 1e9, 3);
}

// The ids of the documentary reference, which no command receives.
export function isUnqualifiedImageLibraryCommand(id) {
  return REFERENCE_IDS.includes(String(id ?? "").trim());
}

// percent_tenths as a French percentage, at most one decimal (234 → "23,4").
export function percentText(tenths) {
  return frenchPercent(count(tenths) / 10);
}

// ---- Documents read into views ----

function catalogModel(raw) {
  return {
    id: raw.id.trim(),
    label: text(raw.label, "Modèle IA Image"),
    family: text(raw.family, "unknown"),
    category: text(raw.category, "checkpoints"),
    filename: raw.filename,
    size_bytes: count(raw.size_bytes),
    sha256: raw.sha256.toLowerCase(),
    license_id: text(raw.license_id, "non publiée"),
    publisher: text(raw.publisher, "non publié"),
    repository: text(raw.repository),
    revision: text(raw.revision),
    source_page: text(raw.source_page),
    minimum_vram_gb: count(raw.minimum_vram_gb),
    comfortable_vram_gb: count(raw.comfortable_vram_gb),
    vram_guidance_is_estimate: unlessFalse(raw.vram_guidance_is_estimate),
  };
}

function workflowPack(raw) {
  return {
    id: raw.id.trim(),
    label: text(raw.label, "Workflow ComfyUI"),
    summary: text(raw.summary),
    required_model_id: raw.required_model_id.trim(),
    width: count(raw.width),
    height: count(raw.height),
    steps: count(raw.steps),
    cfg: count(raw.cfg),
    seed: count(raw.seed),
    core_nodes_only: strict(raw.core_nodes_only),
    cloud_required: strict(raw.cloud_required),
  };
}

const https = (value) => (typeof value === "string" && /^https:\/\//i.test(value) ? value : "");

function referencePreview(raw) {
  const license = isPlainObject(raw.license) ? raw.license : raw;
  const disk = isPlainObject(raw.disk) ? raw.disk : raw;
  return {
    id: text(raw.id).trim(),
    label: text(raw.label, "Référence IA Image"),
    family: text(raw.family, "unknown"),
    status: text(raw.status),
    status_label: text(raw.status_label, "référence"),
    capabilities: list(raw.capabilities, 8).filter((entry) => typeof entry === "string"),
    license_id: text(license.license_id),
    license_label: text(license.license_label, "non publiée"),
    license_url: https(license.license_url),
    license_non_commercial_research_only: strict(license.license_non_commercial_research_only),
    commercial_license_required: strict(license.commercial_license_required),
    publisher: text(raw.publisher, "non publié"),
    repository: text(raw.repository),
    revision: text(raw.revision),
    sourced_on: text(raw.sourced_on),
    announcement_page: https(raw.announcement_page),
    source_page: https(raw.source_page),
    required_component_count: count(raw.required_component_count),
    components: filtered(raw.components, isPlainObject, 12).map((component) => ({
      role: text(component.role),
      path: text(component.path),
      filename: text(component.filename),
      size_bytes: count(component.size_bytes),
      quantization: text(component.quantization),
      required_in_reference_workflow: strict(component.required_in_reference_workflow),
    })),
    reference_int8_encoder_int8_vae_bytes: count(disk.reference_int8_encoder_int8_vae_bytes),
    variant_int8_encoder_w4a8_vae_bytes: count(disk.variant_int8_encoder_w4a8_vae_bytes),
    bf16_encoder_bf16_vae_bytes: count(disk.bf16_encoder_bf16_vae_bytes),
    memory_guidance: text(raw.memory_guidance),
    official_workflows: filtered(raw.official_workflows, isPlainObject, 6)
      .map((workflow) => ({
        id: text(workflow.id),
        label: text(workflow.label),
        purpose: text(workflow.purpose),
        url: https(workflow.url),
        consultable: strict(workflow.consultable),
        exportable_by_helmora: strict(workflow.exportable_by_helmora),
      }))
      .filter((workflow) => workflow.url),
    notes: list(raw.notes, 8).filter((note) => typeof note === "string"),
  };
}

export function readCatalog(doc) {
  if (!hasSchema(doc, "catalog")) return null;
  const boundaries = isPlainObject(doc.boundaries) ? doc.boundaries : {};
  return {
    catalog_version: text(doc.catalog_version),
    models: filtered(
      doc.models,
      (raw) =>
        isPlainObject(raw) &&
        text(raw.id).trim() !== "" &&
        text(raw.filename) !== "" &&
        isHex64(raw.sha256),
      8,
    ).map(catalogModel),
    workflow_packs: filtered(
      doc.workflow_packs,
      (raw) => isPlainObject(raw) && text(raw.id).trim() !== "" && text(raw.required_model_id).trim() !== "",
      12,
    ).map(workflowPack),
    reference_previews: filtered(
      doc.reference_previews,
      (raw) => isPlainObject(raw) && raw.installable === false && raw.helmora_install_qualified === false,
      4,
    ).map(referencePreview),
    boundaries: Object.fromEntries(
      [
        "user_supplied_url_allowed",
        "user_supplied_path_allowed",
        "pinned_revisions",
        "exact_size_and_sha256_required",
        "atomic_install",
        "cloud_api_used",
      ].map((key) => [key, strict(boundaries[key])]),
    ),
  };
}

export function readInventory(doc) {
  if (!hasSchema(doc, "inventory")) return null;
  const store = isPlainObject(doc.store) ? doc.store : {};
  return {
    catalog_version: text(doc.catalog_version),
    status: text(doc.status, "unknown"),
    headline: text(doc.headline, "Bibliothèque ComfyUI"),
    summary: text(doc.summary),
    store: {
      source: text(store.source, "comfyui_desktop_config"),
      detected: strict(store.detected),
      platform_supported: unlessFalse(store.platform_supported),
    },
    categories: filtered(doc.categories, isPlainObject, 8).map((raw) => ({
      id: text(raw.id, "unknown"),
      count: count(raw.count),
      total_size_bytes: count(raw.total_size_bytes),
    })),
    items: filtered(doc.items, isPlainObject, 512).map((raw) => ({
      category: text(raw.category, "unknown"),
      name: text(raw.name, "modèle sans nom").slice(0, 320),
      size_bytes: count(raw.size_bytes),
      catalog_model_id: textOrNull(raw.catalog_model_id),
    })),
    catalog_models: filtered(doc.catalog_models, isPlainObject, 8).map((raw) => ({
      model_id: text(raw.model_id),
      status: text(raw.status, "unknown"),
      detected_by_filename: strict(raw.detected_by_filename),
      size_matches: strict(raw.size_matches),
      sha256_verified: strict(raw.sha256_verified),
    })),
    truncated: strict(doc.truncated),
  };
}

export function readPlan(doc) {
  if (!hasSchema(doc, "plan")) return null;
  const model = isPlainObject(doc.model) ? doc.model : {};
  const storage = isPlainObject(doc.storage) ? doc.storage : {};
  const existing = isPlainObject(doc.existing) ? doc.existing : {};
  const partial = isPlainObject(doc.partial) ? doc.partial : {};
  return {
    status: text(doc.status, "unknown"),
    headline: text(doc.headline, "Préflight modèle"),
    summary: text(doc.summary),
    action_available: strict(doc.action_available),
    action_label: text(doc.action_label, "Installer"),
    model: { id: text(model.id), label: text(model.label, "Modèle IA Image"), size_bytes: count(model.size_bytes) },
    storage: {
      available_bytes: countOrNull(storage.available_bytes),
      bytes_to_download: count(storage.bytes_to_download),
      required_bytes: count(storage.required_bytes),
      sufficient: strict(storage.sufficient),
    },
    existing: { status: text(existing.status, "unknown"), detected: strict(existing.detected) },
    partial: { detected: strict(partial.detected), bytes: count(partial.bytes), resumable: strict(partial.resumable) },
    warnings: list(doc.warnings, 6).filter((warning) => typeof warning === "string"),
  };
}

export function readRun(doc) {
  if (!hasSchema(doc, "run")) return null;
  const model = isPlainObject(doc.model) ? doc.model : {};
  const progress = isPlainObject(doc.progress) ? doc.progress : {};
  const integrity = isPlainObject(doc.integrity) ? doc.integrity : {};
  const evidence = isPlainObject(doc.evidence) ? doc.evidence : {};
  return {
    run_id: text(doc.run_id),
    status: text(doc.status, "unknown"),
    headline: text(doc.headline, "Téléchargement IA Image"),
    summary: text(doc.summary),
    model: { id: text(model.id), label: text(model.label, "Modèle IA Image") },
    progress: {
      bytes_downloaded: count(progress.bytes_downloaded),
      bytes_total: count(progress.bytes_total),
      resumed_from_bytes: count(progress.resumed_from_bytes),
      percent_tenths: Math.min(1000, count(progress.percent_tenths)),
    },
    integrity: {
      observed_sha256: textOrNull(integrity.observed_sha256),
      size_verified: strict(integrity.size_verified),
      sha256_verified: strict(integrity.sha256_verified),
      atomic_rename_completed: strict(integrity.atomic_rename_completed),
    },
    partial_file_preserved: strict(evidence.partial_file_preserved),
    failure_class: textOrNull(doc.failure_class),
  };
}

export function readVerification(doc) {
  if (!hasSchema(doc, "verification")) return null;
  return {
    model_id: text(doc.model_id),
    status: text(doc.status, "unknown"),
    observed_size_bytes: countOrNull(doc.observed_size_bytes),
    observed_sha256: textOrNull(doc.observed_sha256),
    size_verified: strict(doc.size_verified),
    sha256_verified: strict(doc.sha256_verified),
  };
}

export function readReceipt(doc) {
  if (!hasSchema(doc, "receipt")) return null;
  return {
    pack_id: text(doc.pack_id),
    label: text(doc.label, "Workflow ComfyUI"),
    filename: text(doc.filename, "workflow.json"),
    destination: text(doc.destination, "Téléchargements/Korvanta"),
    content_sha256: text(doc.content_sha256),
    core_nodes_only: strict(doc.core_nodes_only),
    model_download_started: strict(doc.model_download_started),
    workflow_executed: strict(doc.workflow_executed),
    personal_data_included: strict(doc.personal_data_included),
  };
}

// ---- Rules of the card ----

export function isActiveRun(run) {
  return Boolean(run) && ACTIVE_RUN_STATUSES.includes(run.status);
}

export function tabOrDefault(key) {
  return TABS.includes(key) ? key : "packs";
}

// The badge of a catalogue model: { label, kind }, first rule that holds.
export function modelBadge(modelId, library) {
  const verification = library.verifications[modelId];
  if (verification && verification.sha256_verified) return { label: "SHA-256 vérifié", kind: "verified" };
  const run = library.download;
  if (run && run.model.id === modelId) {
    if (run.status === "completed" && run.integrity.sha256_verified) return { label: "Installé et vérifié", kind: "verified" };
    if (isActiveRun(run)) return { label: "Téléchargement en cours", kind: "active" };
    if (run.status === "cancelled") return { label: "Reprise disponible", kind: "partial" };
  }
  const plan = library.plans[modelId];
  if (plan) {
    if (plan.status === "installed_verified") return { label: "Installé et vérifié", kind: "verified" };
    if (plan.status === "existing_conflict") return { label: "Fichier différent", kind: "conflict" };
    if (plan.status === "ready_to_resume") return { label: "Reprise disponible", kind: "partial" };
  }
  const entry = library.inventory?.catalog_models.find((item) => item.model_id === modelId);
  if (entry) {
    if (entry.size_matches) return { label: "Détecté · hash à vérifier", kind: "detected" };
    if (entry.detected_by_filename) return { label: "Taille différente", kind: "conflict" };
  }
  return { label: "Disponible", kind: "available" };
}

// The section head's badge.
export function headBadge(library) {
  const run = library.download;
  if (isActiveRun(run)) return percentText(run.progress.percent_tenths);
  if (run && run.status === "completed") return "modèle vérifié";
  const inventory = library.inventory;
  if (inventory && inventory.status === "ready") {
    const n = inventory.items.length;
    return n + " fichier" + (n > 1 ? "s" : "");
  }
  const catalog = library.catalog;
  if (catalog) {
    return (
      catalog.models.length +
      " modèles · " +
      catalog.reference_previews.length +
      " référence · " +
      catalog.workflow_packs.length +
      " workflows"
    );
  }
  return "catalogue local";
}

// The buttons of a catalogue row: [{ label, action, primary?, danger? }].
// Removal only with the native bridge.
export function modelActions(modelId, library, { removable = true } = {}) {
  const badge = modelBadge(modelId, library);
  if (badge.kind === "verified") {
    const actions = [{ label: "Revérifier", action: "verify" }];
    if (removable) actions.push({ label: "Supprimer", action: "remove", danger: true });
    return actions;
  }
  const plan = library.plans[modelId];
  const actions = [];
  if (plan && plan.action_available) actions.push({ label: plan.action_label, action: "install", primary: true });
  else actions.push({ label: plan ? "Revérifier le préflight" : "Préparer l'installation", action: "prepare" });
  actions.push({ label: "Vérifier localement", action: "verify" });
  return actions;
}

// The plan's space line under a catalogue row.
export function planSpaceLine(plan) {
  const space =
    plan.storage.available_bytes === null ? "Espace libre non confirmé" : formatBytes(plan.storage.available_bytes) + " libres";
  let line = space + " · " + formatBytes(plan.storage.bytes_to_download) + " à recevoir";
  if (plan.partial.resumable) line += " · reprise à " + formatBytes(plan.partial.bytes);
  return line;
}

export function modelLines(model) {
  return [
    model.filename + " · " + formatBytes(model.size_bytes),
    model.publisher + " · licence " + model.license_id + " · révision " + model.revision.slice(0, 10),
    "VRAM indicative : " + frenchGigabytes(model.minimum_vram_gb) + " minimum · " + frenchGigabytes(model.comfortable_vram_gb) + " confort",
  ];
}

export function packLine(pack) {
  return pack.width + " × " + pack.height + " · " + pack.steps + " étapes · seed fixe · nœuds Core";
}

const CAPABILITY_LABELS = { generation: "génération", text_to_image: "génération", edit: "édition", image_edit: "édition", editing: "édition", rgba: "RGBA" };

export function referenceCapabilities(reference) {
  const labels = reference.capabilities.map((key) => CAPABILITY_LABELS[key]).filter(Boolean);
  return labels.length ? [...new Set(labels)].join(" · ") : "génération · édition · RGBA";
}

export function referenceLines(reference) {
  return {
    license:
      "Licence " +
      reference.license_label +
      " : recherche et évaluation non commerciales seulement. Une licence commerciale distincte est nécessaire.",
    disk:
      "Référence INT8 : " +
      formatDecimalGigabytes(reference.reference_int8_encoder_int8_vae_bytes) +
      " · variante W4A8 : " +
      formatDecimalGigabytes(reference.variant_int8_encoder_w4a8_vae_bytes) +
      " · BF16 : " +
      formatDecimalGigabytes(reference.bf16_encoder_bf16_vae_bytes),
    source:
      reference.publisher +
      " · dépôt " +
      reference.repository +
      " · révision " +
      reference.revision +
      " · source " +
      reference.sourced_on,
    bytes: [
      reference.reference_int8_encoder_int8_vae_bytes,
      reference.variant_int8_encoder_w4a8_vae_bytes,
      reference.bf16_encoder_bf16_vae_bytes,
    ]
      .map((bytes) => bytes + " octets")
      .join(" · "),
  };
}

// The link buttons of a reference card: [{ label, url }].
export function referenceLinks(reference) {
  const links = [
    { label: "Licence Qwen Research", url: reference.license_url },
    { label: "Annonce GitHub", url: reference.announcement_page },
    { label: "Poids Comfy-Org", url: reference.source_page },
  ];
  for (const workflow of reference.official_workflows) {
    if (!workflow.consultable || workflow.exportable_by_helmora) continue;
    links.push({ label: /edit/i.test(workflow.purpose) ? "Workflow édition" : "Workflow génération", url: workflow.url });
  }
  return links.filter((link) => link.url);
}

// Components, required ones first: their lines.
export function referenceComponentLines(reference) {
  const ordered = [
    ...reference.components.filter((component) => component.required_in_reference_workflow),
    ...reference.components.filter((component) => !component.required_in_reference_workflow),
  ];
  return ordered.map((component) => ({
    path: component.path,
    detail:
      component.role +
      " · " +
      component.quantization +
      " · " +
      component.size_bytes +
      " octets" +
      (component.required_in_reference_workflow ? " · obligatoire" : " · variante"),
  }));
}

// The "Installés" view: { button, heading, summary, categories, items, more, empty }.
export function inventoryView(library) {
  const inventory = library.inventory;
  const button = inventory ? "Actualiser l'inventaire" : "Inspecter la bibliothèque";
  if (!inventory) {
    return library.error
      ? { button, heading: "Inventaire interrompu", summary: library.error, list: null }
      : {
          button,
          heading: "Inventaire non lancé",
          summary: "Seuls les dossiers de modèles ComfyUI seront parcourus ; aucune image ni workflow personnel.",
          list: null,
        };
  }
  const summary = inventory.summary + (inventory.truncated ? " · liste tronquée" : "");
  if (inventory.status !== "ready") return { button, heading: inventory.headline, summary, list: { only: summary } };
  const any = inventory.items.length > 0;
  const hidden = Math.max(0, inventory.items.length - INVENTORY_ROWS_SHOWN);
  return {
    button,
    heading: inventory.headline,
    summary,
    list: {
      categories: inventory.categories.map((category) => ({
        label: category.id.replace(/_/g, " "),
        detail: [String(category.count), formatBytes(category.total_size_bytes)].filter(Boolean).join(" · "),
      })),
      items: any
        ? inventory.items.slice(0, INVENTORY_ROWS_SHOWN).map((item) => ({
              category: item.category,
              name: item.name,
              detail: formatBytes(item.size_bytes) + (item.catalog_model_id ? " · catalogue" : ""),
            }))
        : null,
      more: hidden > 0 ? hidden + " autres fichiers masqués dans cette vue." : "",
      empty: any ? "" : "Aucun fichier de modèle reconnu dans les cinq catégories.",
    },
  };
}

// The "Téléchargement" view: the box's texts, class, bar and stop button.
export function downloadView(run) {
  if (!run) {
    return {
      status: "",
      headline: "Aucun téléchargement actif",
      lines: ["Préparez un modèle depuis Packs. Le nom final n'apparaît qu'après taille et SHA-256 exacts."],
      value: 0,
      progress: "0\u00a0%",
      stop: { label: "Arrêter", enabled: false },
    };
  }
  const p = run.progress;
  let bytes = formatBytes(p.bytes_downloaded) + " / " + formatBytes(p.bytes_total);
  if (p.resumed_from_bytes !== 0) bytes += " · reprise depuis " + formatBytes(p.resumed_from_bytes);
  const requested = run.status === "cancel_requested";
  return {
    status: run.status,
    headline: run.headline,
    lines: [run.model.label + " · " + run.summary, bytes],
    value: p.percent_tenths,
    progress: run.status === "verifying" ? "SHA-256 en cours" : percentText(p.percent_tenths),
    stop: { label: requested ? "Arrêt demandé" : "Arrêter", enabled: isActiveRun(run) && !requested },
  };
}

export function receiptLines(receipt) {
  return [
    "Workflow exporté",
    receipt.label,
    receipt.filename + " · " + receipt.destination,
    "Nœuds Core uniquement · aucun modèle téléchargé · aucun workflow exécuté.",
  ];
}

// What the readiness report and the passport embed: ids, statuses and
// flags, never a file name found on the disk nor a path.
export function libraryReportSnapshot(library) {
  const { catalog, inventory, download: run, receipt } = library;
  return {
    schema_version: SCHEMAS.report,
    catalog_version: catalog ? catalog.catalog_version || null : null,
    catalog_model_ids: catalog ? catalog.models.map((model) => model.id) : [],
    workflow_pack_ids: catalog ? catalog.workflow_packs.map((pack) => pack.id) : [],
    inventory: inventory
      ? {
          status: inventory.status,
          store_detected: inventory.store.detected,
          categories: inventory.categories.map((category) => ({ ...category })),
          catalog_models: inventory.catalog_models.map((entry) => ({ ...entry })),
          custom_filenames_included: false,
          absolute_path_included: false,
        }
      : null,
    active_or_last_download: run
      ? {
          status: run.status,
          model_id: run.model.id,
          progress_percent_tenths: run.progress.percent_tenths,
          size_verified: run.integrity.size_verified,
          sha256_verified: run.integrity.sha256_verified,
          atomic_rename_completed: run.integrity.atomic_rename_completed,
          partial_file_preserved: run.partial_file_preserved,
          failure_class: run.failure_class,
          source_url_included: false,
          absolute_path_included: false,
          credentials_included: false,
        }
      : null,
    last_workflow_export: receipt
      ? {
          pack_id: receipt.pack_id,
          filename: receipt.filename,
          content_sha256: receipt.content_sha256,
          core_nodes_only: receipt.core_nodes_only,
          model_download_started: receipt.model_download_started,
          workflow_executed: receipt.workflow_executed,
          personal_data_included: receipt.personal_data_included,
          absolute_path_included: false,
        }
      : null,
  };
}
