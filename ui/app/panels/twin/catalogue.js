// Upgrade Digital Twin: the scenario inputs, the GPU targets and the internal
// price table the simulator reads.

import { isPlainObject, numberOrNull } from "../../lib/values.js";

export const DIGITAL_TWIN_SCHEMA = "korvanta.upgrade_digital_twin.v1";
export const DIGITAL_TWIN_STORE_KEY = "korvanta.localHelmora.upgradeDigitalTwin.v1";
export const DIGITAL_TWIN_STORE_LIMIT = 20;
export const DIGITAL_TWIN_CATALOGUE = "catalogue Korvanta 2026-07-11";

export const DIGITAL_TWIN_GPU_TARGETS = Object.freeze({
  current: Object.freeze({
    key: "current",
    label: "GPU actuel",
    vram_gb: 0,
    cost_eur: Object.freeze({ min: 0, max: 0 }),
    requirements: Object.freeze({}),
    provenance: "scan_local",
  }),
  rtx3060_12gb: Object.freeze({
    key: "rtx3060_12gb",
    label: "RTX 3060 12 Go",
    vram_gb: 12,
    cost_eur: Object.freeze({ min: 180, max: 350 }),
    requirements: Object.freeze({ system_power_w: 550, gpu_power_w: 170, pcie_generation: 4 }),
    provenance: "NVIDIA GeForce RTX 30 Series + catalogue Korvanta 2026-07-11",
    source_url: "https://www.nvidia.com/fr-fr/geforce/graphics-cards/30-series/rtx-3060-3060ti/",
  }),
  rtx4060ti_16gb: Object.freeze({
    key: "rtx4060ti_16gb",
    label: "RTX 4060 Ti 16 Go",
    vram_gb: 16,
    cost_eur: Object.freeze({ min: 390, max: 520 }),
    requirements: Object.freeze({ system_power_w: 550, gpu_power_w: 165, pcie_generation: 4 }),
    provenance: "Guide NVIDIA RTX 4060 Ti + catalogue Korvanta 2026-07-11",
    source_url: "https://www.nvidia.com/fr-fr/geforce/graphics-cards/40-series/rtx-4060-4060ti/",
  }),
  rtx3090_24gb: Object.freeze({
    key: "rtx3090_24gb",
    label: "RTX 3090 24 Go",
    vram_gb: 24,
    cost_eur: Object.freeze({ min: 650, max: 950 }),
    requirements: Object.freeze({
      system_power_w: 750,
      gpu_power_w: 350,
      pcie_generation: 4,
      reference_length_mm: 313,
      reference_slots: 3,
    }),
    provenance: "NVIDIA RTX 3090 Founders Edition + catalogue Korvanta 2026-07-11",
    source_url: "https://www.nvidia.com/fr-fr/geforce/graphics-cards/30-series/rtx-3090-3090ti/",
  }),
});

export const DIGITAL_TWIN_PRICE_METADATA = Object.freeze({
  currency: "EUR",
  basis: "internal_editorial_range",
  as_of: "2026-07-11",
  source: "Estimation interne Korvanta France ; prix non temps réel",
  is_live: false,
});

export const DIGITAL_TWIN_RAM_PRICES = Object.freeze({ 32: [60, 130], 64: [130, 260], 128: [260, 600] });
export const DIGITAL_TWIN_SSD_PRICES = Object.freeze({ 1000: [60, 110], 2000: [100, 180] });

export const DIGITAL_TWIN_STATUS_LABELS = Object.freeze({
  confirmed: "confirmé",
  probable: "probable",
  unknown: "inconnu",
  blocked: "bloqué",
  not_applicable: "conservé",
});
export const DIGITAL_TWIN_CONFIDENCE_LABELS = Object.freeze({ high: "élevée", mixed: "mixte", low: "faible" });
export const DIGITAL_TWIN_DECISIONS = Object.freeze({
  blocked: "Scénario bloqué",
  no_buy: "N'achetez rien pour l'instant",
  candidate: "Scénario utile à vérifier",
  measure_first: "Mesurez avant d'acheter",
});

export const DIGITAL_TWIN_DEFAULT_DRAFT = Object.freeze({
  name: "Upgrade à étudier",
  gpu_target: "current",
  ram_target_gb: 0,
  storage_add_gb: 0,
  planned_psu_w: 0,
  psu_purchase_required: false,
  case_clearance_mm: 0,
  candidate_gpu_length_mm: 0,
  airflow: "unknown",
  cooling_purchase_required: false,
});

// ---- Inputs and machine snapshot ----

function twinClampedNumber(value, max) {
  const number = numberOrNull(value);
  if (number === null) return 0;
  return Math.min(max, Math.max(0, Math.round(number)));
}

export function normalizeDigitalTwinDraft(draft) {
  const input = isPlainObject(draft) ? draft : {};
  const name = String(input.name ?? "").trim().slice(0, 64);
  const ram = Number(input.ram_target_gb);
  const storage = Number(input.storage_add_gb);
  return {
    name: name || DIGITAL_TWIN_DEFAULT_DRAFT.name,
    gpu_target: Object.prototype.hasOwnProperty.call(DIGITAL_TWIN_GPU_TARGETS, input.gpu_target) ? input.gpu_target : "current",
    ram_target_gb: [0, 32, 64, 128].includes(ram) ? ram : 0,
    storage_add_gb: [0, 1000, 2000].includes(storage) ? storage : 0,
    planned_psu_w: twinClampedNumber(input.planned_psu_w, 2000),
    psu_purchase_required: input.psu_purchase_required === true,
    case_clearance_mm: twinClampedNumber(input.case_clearance_mm, 1000),
    candidate_gpu_length_mm: twinClampedNumber(input.candidate_gpu_length_mm, 1000),
    airflow: ["unknown", "standard", "high"].includes(input.airflow) ? input.airflow : "unknown",
    cooling_purchase_required: input.cooling_purchase_required === true,
  };
}
