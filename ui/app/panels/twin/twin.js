// Upgrade Digital Twin: a purchase simulator on top of the scan. It builds a
// simulated "after" machine from the scenario inputs, checks what is
// confirmed, probable, unknown or blocked, estimates the cost from an
// internal price table and reaches one decision. It never buys anything and
// never changes the machine; scenarios are kept per machine in local storage.

import { verdictDocument } from "../../lib/verdict.js";
import { machineNode, setText } from "../../lib/dom.js";
import { els, rejectionText, state } from "../../00-bootstrap.js";
import { setStatus } from "../status/status.js";
import {
  UPGRADE_SIM_TARGETS,
  effectiveUpgradeList,
  modelCardTitle,
  modelLineText,
  redrawMachineDependents,
  renderBuyingGuides,
  renderUpgradeCards,
  setUpgradeSimTarget,
  verdictBlockedModels,
  verdictUpgrades,
} from "../machine/machine.js";
import {
  doctorProbes,
  gpuDisplayLabel,
  motherboardLabel,
  sameDoctorModel,
  wslOllamaReady,
} from "../doctor/probes.js";
import { detectedGpuVendor } from "../doctor/runtime-driver.js";
import { runtimeEntryInstalled, scanRuntimes } from "../models/refs.js";
import { prepareFlowState } from "../models/journey.js";
import { provide } from "../../lib/registry.js";
import { finiteNumber, frenchNumber, isPlainObject, nonEmptyText, numberOrNull } from "../../lib/values.js";

const DIGITAL_TWIN_SCHEMA = "korvanta.upgrade_digital_twin.v1";
const DIGITAL_TWIN_STORE_KEY = "korvanta.localHelmora.upgradeDigitalTwin.v1";
const DIGITAL_TWIN_STORE_LIMIT = 20;
const DIGITAL_TWIN_CATALOGUE = "catalogue Korvanta 2026-07-11";

const DIGITAL_TWIN_GPU_TARGETS = Object.freeze({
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

const DIGITAL_TWIN_RAM_PRICES = Object.freeze({ 32: [60, 130], 64: [130, 260], 128: [260, 600] });
const DIGITAL_TWIN_SSD_PRICES = Object.freeze({ 1000: [60, 110], 2000: [100, 180] });

const DIGITAL_TWIN_STATUS_LABELS = Object.freeze({
  confirmed: "confirmé",
  probable: "probable",
  unknown: "inconnu",
  blocked: "bloqué",
  not_applicable: "conservé",
});
const DIGITAL_TWIN_CONFIDENCE_LABELS = Object.freeze({ high: "élevée", mixed: "mixte", low: "faible" });
const DIGITAL_TWIN_DECISIONS = Object.freeze({
  blocked: "Scénario bloqué",
  no_buy: "N'achetez rien pour l'instant",
  candidate: "Scénario utile à vérifier",
  measure_first: "Mesurez avant d'acheter",
});

const DIGITAL_TWIN_DEFAULT_DRAFT = Object.freeze({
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

function twinHardwareText(value) {
  const text = String(value ?? "").trim();
  const lower = text.toLowerCase();
  return ["", "unknown", "other", "n/a", "not specified", "to be filled by o.e.m."].includes(lower) ? "" : text;
}

function twinMachineSnapshot(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  const { gpu: probe, memory, board } = doctorProbes(machine);
  const runtimes = scanRuntimes(machine);
  const vendor = detectedGpuVendor(machine, probe);
  return {
    machine_key: nonEmptyText(machine.machine_key) || "",
    name: nonEmptyText(machine.name) || "Machine non scannée",
    os: [machine.os_name, machine.os_version].map((part) => String(part ?? "").trim()).filter(Boolean).join(" "),
    unified_memory: machine.unified_memory === true,
    ram: {
      total_gb: numberOrNull(machine.ram_gb) ?? numberOrNull(memory.total_gb),
      type: twinHardwareText(memory.memory_type),
      module_count: numberOrNull(memory.module_count),
      motherboard_slots: numberOrNull(board.memory_slots),
      motherboard_max_gb: numberOrNull(board.max_memory_gb),
      channel_mode: nonEmptyText(memory.channel_mode) || "unknown",
      configured_clock_mhz: numberOrNull(memory.configured_clock_mhz) ?? numberOrNull(memory.speed_mhz),
      source: nonEmptyText(memory.source) || "not_detected",
    },
    motherboard: {
      label: motherboardLabel(board),
      manufacturer: twinHardwareText(board.manufacturer),
      product: twinHardwareText(board.product),
      bios_version: twinHardwareText(board.bios_version),
      source: nonEmptyText(board.source) || "not_detected",
    },
    gpu: {
      name: nonEmptyText(machine.gpu_name) || nonEmptyText(probe.name) || gpuDisplayLabel(machine),
      vendor: vendor || nonEmptyText(machine.gpu_vendor) || "",
      vram_gb: numberOrNull(machine.vram_gb) ?? numberOrNull(probe.vram_gb),
      driver_version: twinHardwareText(probe.driver_version),
      pcie_width_current: numberOrNull(probe.pcie_link_width_current),
      pcie_width_max: numberOrNull(probe.pcie_link_width_max),
      pcie_generation_current: numberOrNull(probe.pcie_link_gen_current),
      pcie_generation_max: numberOrNull(probe.pcie_link_gen_max),
      power_limit_w: numberOrNull(probe.power_limit_w),
      temperature_c: numberOrNull(probe.temperature_c),
      source: nonEmptyText(probe.source) || "not_detected",
    },
    storage_free_gb: numberOrNull(machine.storage_free_gb),
    runtime: {
      ollama: runtimeEntryInstalled(runtimes.ollama),
      ollama_wsl: wslOllamaReady(machine),
      rocm_version: twinHardwareText(probe.rocm_version),
      cuda_driver_max: twinHardwareText(probe.cuda_version),
    },
  };
}

// ---- Checks ----

function twinCheck(key, label, status, detail, source = "") {
  return { key, label, status, detail, source };
}

function twinRamChecks(draft, current) {
  const total = current.ram.total_gb;
  const target = draft.ram_target_gb;
  if (!target || (total !== null && total >= target)) return [twinCheck("ram", "RAM", "not_applicable", "RAM conservée.")];
  const checks = [];
  const boardSource = current.motherboard.source;
  if (total === null) {
    checks.push(
      twinCheck(
        "ram_baseline",
        "RAM actuelle",
        "unknown",
        "La capacité RAM actuelle n'est pas exposée ; aucun gain avant/après ne peut être calculé.",
        current.ram.source,
      ),
    );
  }
  const max = current.ram.motherboard_max_gb;
  if (max !== null && target > max) {
    checks.push(twinCheck(
      "ram_capacity",
      "Capacité RAM",
      "blocked",
      target + " Go dépassent le plafond détecté de " + max + " Go.",
      boardSource),
    );
  } else if (max === null) {
    checks.push(twinCheck(
      "ram_capacity",
      "Capacité RAM",
      "unknown",
      "Plafond carte mère non exposé : manuel constructeur/QVL requis.",
      boardSource),
    );
  } else {
    checks.push(twinCheck(
      "ram_capacity",
      "Capacité RAM",
      "confirmed",
      target + " Go restent sous le plafond détecté de " + max + " Go.",
      boardSource),
    );
  }
  checks.push(
    current.ram.type
      ? twinCheck(
          "ram_type",
          "Type RAM",
          "probable",
          current.ram.type + " détectée ; le type correspond, mais fréquence, kit et QVL restent à vérifier.",
          current.ram.source,
        )
      : twinCheck(
          "ram_type",
          "Type RAM",
          "unknown",
          "Type DDR non exposé : ne pas acheter avant vérification du manuel ou de la référence des barrettes.",
          current.ram.source,
        ),
  );
  const slots = current.ram.motherboard_slots;
  const modules = current.ram.module_count;
  if (slots !== null && modules === null) {
    checks.push(
      twinCheck(
        "ram_slots",
        "Slots RAM",
        "unknown",
        slots + " slots carte mère détectés, mais le nombre de barrettes installées n'est pas exposé.",
        boardSource,
      ),
    );
  } else if (slots !== null && modules >= slots) {
    checks.push(
      twinCheck("ram_slots", "Slots RAM", "probable", modules + "/" + slots + " slots occupés : prévoir le remplacement du kit complet.", boardSource),
    );
  } else if (slots !== null) {
    checks.push(
      twinCheck("ram_slots", "Slots RAM", "probable", modules + "/" + slots + " slots détectés ; appairage et QVL restent à vérifier.", boardSource),
    );
  } else {
    checks.push(twinCheck("ram_slots", "Slots RAM", "unknown", "Nombre de slots non confirmé.", boardSource));
  }
  return checks;
}

function twinGpuChecks(draft, current, target, currentModelMemory) {
  if (draft.gpu_target === "current") return [twinCheck("gpu", "GPU", "not_applicable", "GPU conservé.")];
  const checks = [];
  const req = target.requirements;
  const url = target.source_url || "";
  if (currentModelMemory === null) {
    checks.push(
      twinCheck(
        "gpu_baseline",
        "VRAM actuelle",
        "unknown",
        current.unified_memory
          ? "La mémoire unifiée n'est pas une VRAM GPU directement comparable ; aucun downgrade ni modèle nouvellement débloqué ne sera affirmé."
          : "La mémoire modèle actuelle n'est pas exposée ; aucun modèle nouvellement débloqué ne sera affirmé.",
        current.gpu.source,
      ),
    );
  }
  const width = current.gpu.pcie_width_max ?? current.gpu.pcie_width_current;
  const generation = current.gpu.pcie_generation_max ?? current.gpu.pcie_generation_current;
  checks.push(
    width !== null && width >= 8
      ? twinCheck(
          "pcie",
          "Slot PCIe",
          "probable",
          "Lien x" + width + (generation !== null ? " Gen " + generation : "") +
            " détecté ; compatibilité électrique probable, performances/BIOS à confirmer.",
          current.gpu.source,
        )
      : twinCheck("pcie", "Slot PCIe", "unknown", "Largeur du slot PCIe principal non confirmée par le système.", current.gpu.source),
  );
  const power = req.system_power_w;
  if (!draft.planned_psu_w) {
    checks.push(
      twinCheck(
        "psu",
        "Alimentation",
        "unknown",
        power + " W recommandés pour la cible ; puissance et qualité de l'alimentation actuelle inconnues.",
        url,
      ),
    );
  } else if (draft.planned_psu_w < power) {
    checks.push(twinCheck(
      "psu",
      "Alimentation",
      "blocked",
      draft.planned_psu_w + " W déclarés, sous les " + power + " W recommandés.",
      url),
    );
  } else {
    checks.push(
      twinCheck(
        "psu",
        "Alimentation",
        "probable",
        draft.planned_psu_w + " W déclarés pour " + power + " W recommandés ; qualité, rails et âge restent à contrôler.",
        url,
      ),
    );
  }
  checks.push(
    twinCheck("power_connectors", "Connecteurs GPU", "unknown", "Les connecteurs varient selon la carte exacte et ne sont pas détectables par l'OS.", url),
  );
  const declared = draft.candidate_gpu_length_mm > 0;
  const length = declared ? draft.candidate_gpu_length_mm : req.reference_length_mm || 0;
  if (draft.case_clearance_mm > 0 && length > 0) {
    checks.push(
      twinCheck(
        "case_clearance",
        "Place dans le boîtier",
        draft.case_clearance_mm >= length ? "probable" : "blocked",
        draft.case_clearance_mm + " mm disponibles pour " + length + " mm " +
          (declared ? "déclarés pour la carte choisie" : "sur le modèle de référence") + ".",
        declared ? "user_declared" : url,
      ),
    );
  } else {
    checks.push(twinCheck(
      "case_clearance",
      "Place dans le boîtier",
      "unknown",
      "Mesurer le boîtier et relever la longueur du modèle exact avant achat.",
      url),
    );
  }
  if (draft.airflow === "high") {
    checks.push(twinCheck(
      "cooling",
      "Refroidissement",
      "probable",
      "Bon flux d'air déclaré ; températures à revalider après montage.",
      "user_declared"),
    );
  } else if (draft.airflow === "standard" && req.gpu_power_w <= 200) {
    checks.push(
      twinCheck(
        "cooling",
        "Refroidissement",
        "probable",
        "Flux standard déclaré, cohérent avec cette enveloppe GPU ; contrôle thermique requis.",
        "user_declared",
      ),
    );
  } else {
    checks.push(
      twinCheck("cooling", "Refroidissement", "unknown", (req.gpu_power_w || "?") + " W GPU : flux d'air et dégagement thermique à confirmer.", url),
    );
  }
  checks.push(
    twinCheck(
      "driver",
      "Pilote et runtime",
      "unknown",
      "La compatibilité du pilote cible n'est pas prouvée : installer le pilote officiel puis vérifier l'offload avec un benchmark Korvanta.",
      url,
    ),
  );
  return checks;
}

function twinStorageChecks(draft, current) {
  if (!draft.storage_add_gb) return [twinCheck("storage", "Stockage", "not_applicable", "Stockage conservé.")];
  const checks = [];
  if (current.storage_free_gb === null) {
    checks.push(
      twinCheck(
        "storage_baseline",
        "Stockage libre actuel",
        "unknown",
        "Le stockage libre actuel n'est pas exposé ; seule la capacité ajoutée est connue.",
        "scan Korvanta",
      ),
    );
  }
  checks.push(
    twinCheck(
      "storage_interface",
      "Interface SSD",
      "unknown",
      "Le système ne confirme pas le slot M.2 libre, sa génération ni les lignes partagées ; manuel carte mère requis.",
    ),
  );
  return checks;
}

// ---- Costs, uses and decision ----

function twinCostComponent(key, label, range, provenance) {
  return { key, label, min_eur: range[0], max_eur: range[1], provenance, ...DIGITAL_TWIN_PRICE_METADATA };
}

function twinCostComponents(draft, current, target) {
  const components = [];
  if (draft.gpu_target !== "current") {
    components.push(
      twinCostComponent("gpu", target.label, [target.cost_eur.min, target.cost_eur.max], DIGITAL_TWIN_CATALOGUE + " ; prix non temps réel"),
    );
  }
  if (draft.ram_target_gb > (current.ram.total_gb ?? 0)) {
    components.push(
      twinCostComponent(
        "ram",
        draft.ram_target_gb + " Go " + (current.ram.type || "RAM"),
        DIGITAL_TWIN_RAM_PRICES[draft.ram_target_gb],
        DIGITAL_TWIN_CATALOGUE + " ; type et QVL à confirmer",
      ),
    );
  }
  if (draft.storage_add_gb) {
    components.push(
      twinCostComponent(
        "storage",
        "SSD " + draft.storage_add_gb / 1000 + " To",
        DIGITAL_TWIN_SSD_PRICES[draft.storage_add_gb],
        DIGITAL_TWIN_CATALOGUE + " ; interface à confirmer",
      ),
    );
  }
  if (draft.psu_purchase_required && draft.gpu_target !== "current") {
    const power = draft.planned_psu_w || target.requirements.system_power_w || 0;
    components.push(
      twinCostComponent(
        "psu",
        power ? "Alimentation " + power + " W" : "Alimentation à dimensionner",
        draft.planned_psu_w >= 850 ? [130, 240] : [80, 170],
        "fourchette Korvanta indicative ; modèle, rendement et connecteurs à vérifier",
      ),
    );
  }
  if (draft.cooling_purchase_required) {
    components.push(
      twinCostComponent(
        "cooling",
        draft.airflow === "high" ? "Boîtier / refroidissement bon flux d'air" : "Boîtier / refroidissement à choisir",
        [80, 250],
        "fourchette Korvanta indicative ; format et ventilateurs à vérifier",
      ),
    );
  }
  return components;
}

function twinUnlockedUses(values) {
  const uses = [];
  const add = (text) => uses.includes(text) || uses.push(text);
  const vram = values.vram_gb ?? 0;
  const ram = values.ram_gb ?? 0;
  if (vram >= 12) add("7B/8B confortables et plusieurs 14B quantifiés");
  if (vram >= 16) add("image locale, 14B plus sereins et contexte plus large");
  if (vram >= 24) add("32B quantifiés et davantage de marge d'offload GPU");
  if (ram >= 64) add("RAG, RecallSmith/Obsidian et multitâche plus lourd");
  if (ram >= 128) add("offload CPU et gros contextes à valider par benchmark");
  if ((values.storage_free_gb ?? 0) >= 500 || values.storage_added_gb >= 1000) {
    add("bibliothèque de modèles et datasets plus large");
  }
  return uses;
}

function twinComparableBenchmark() {
  const benchmark = state.benchmark;
  if (!isPlainObject(benchmark) || benchmark.success !== true) return false;
  return sameDoctorModel(benchmark.model, prepareFlowState().testModel);
}

function twinDecision(facts) {
  const key = (() => {
    if (facts.blocked) return "blocked";
    if (facts.downgrade) return "no_buy";
    if (facts.comparable && facts.memoryKnown && facts.ramKnown && !facts.changed) return "no_buy";
    if (
      facts.comparable && facts.memoryKnown && facts.changed && !facts.reachable && !facts.vramGain && !facts.ramGain &&
      !facts.storageAdded
    ) {
      return "no_buy";
    }
    if (facts.reachable || facts.storageAdded || facts.ramChanged) return "candidate";
    return "measure_first";
  })();
  const rationale = {
    blocked: "Corriger les contraintes bloquantes avant toute commande.",
    no_buy: facts.downgrade
      ? "La cible réduit une capacité GPU mesurée et ne constitue pas un upgrade utile."
      : "La machine et la preuve locale ne montrent aucun nouveau palier utile dans ce scénario.",
    candidate: "Le scénario apporte une capacité identifiable, mais les inconnues physiques doivent être levées.",
    measure_first: "Le bénéfice n'est pas encore démontré par les données disponibles.",
  }[key];
  return { key, label: DIGITAL_TWIN_DECISIONS[key], rationale };
}

export function buildUpgradeDigitalTwin(draftInput = readDigitalTwinControls(), payload = state.compatibility, scan = state.scan) {
  const draft = normalizeDigitalTwinDraft(draftInput);
  const current = twinMachineSnapshot(scan);
  if (!current.machine_key) return null;
  const target = DIGITAL_TWIN_GPU_TARGETS[draft.gpu_target];
  const currentModelMemory = !current.unified_memory && current.gpu.vram_gb !== null ? current.gpu.vram_gb : null;
  const total = current.ram.total_gb;
  const targetValues = {
    ram_gb: draft.ram_target_gb ? (total === null ? draft.ram_target_gb : Math.max(total, draft.ram_target_gb)) : total,
    vram_gb: draft.gpu_target === "current" ? current.gpu.vram_gb : target.vram_gb,
    storage_free_gb: current.storage_free_gb === null ? null : current.storage_free_gb + draft.storage_add_gb,
    storage_added_gb: draft.storage_add_gb,
    gpu: draft.gpu_target === "current" ? current.gpu.name : target.label,
    planned_psu_w: draft.planned_psu_w,
    airflow: draft.airflow,
    gpu_profile: target,
  };
  const ramChanged = Boolean(draft.ram_target_gb) && (total === null || total < draft.ram_target_gb);
  const changed = [];
  if (ramChanged) changed.push("ram");
  if (draft.gpu_target !== "current") changed.push("gpu");
  if (draft.storage_add_gb) changed.push("storage");
  targetValues.changed_components = changed;

  const checks = [
    ...twinRamChecks(draft, current),
    ...twinGpuChecks(draft, current, target, currentModelMemory),
    ...twinStorageChecks(draft, current),
  ];
  const count = (status) => checks.filter((check) => check.status === status).length;
  const unknown = count("unknown");
  const probable = count("probable");
  const blocked = count("blocked");
  const status = blocked ? "blocked" : unknown ? "unknown" : probable ? "probable" : "compatible";
  const confidence = unknown + probable === 0 ? "high" : unknown + probable <= 2 ? "mixed" : "low";
  const statement = blocked
    ? "Au moins une contrainte bloque ce scénario avec les données fournies."
    : unknown
      ? "Aucun achat ne doit être déclenché avant vérification des inconnues physiques."
      : probable
        ? "Les contraintes renseignées sont plausibles, mais les contrôles probables et la QVL doivent être vérifiés avant achat."
        : "Les contraintes renseignées sont cohérentes ; montage et benchmark restent nécessaires.";

  const verdict = verdictDocument(payload);
  const reachable =
    currentModelMemory === null
      ? []
      : verdictBlockedModels(verdict)
          .filter((model) => {
            const need = isPlainObject(model) ? finiteNumber(model.vram_q4) : null;
            return need !== null && need > currentModelMemory && need <= (targetValues.vram_gb ?? 0);
          })
          .slice(0, 8);
  const components = twinCostComponents(draft, current, target);
  const gpuPower = target.requirements.gpu_power_w ?? null;
  const decision = twinDecision({
    blocked: blocked > 0,
    downgrade:
      draft.gpu_target !== "current" && target.vram_gb > 0 && currentModelMemory !== null && currentModelMemory > 0 &&
      target.vram_gb < currentModelMemory,
    comparable: twinComparableBenchmark(),
    memoryKnown: currentModelMemory !== null,
    ramKnown: total !== null,
    changed: changed.length > 0,
    reachable: reachable.length > 0,
    vramGain: (targetValues.vram_gb ?? 0) > (currentModelMemory ?? 0),
    ramGain: total !== null && (targetValues.ram_gb ?? 0) > total,
    storageAdded: draft.storage_add_gb > 0,
    ramChanged,
  });
  const build = state.appBuildInfo || {};
  const manifest = isPlainObject(state.desktopManifest) ? state.desktopManifest : {};
  return {
    schema: DIGITAL_TWIN_SCHEMA,
    scenario_version: "1.0.0",
    generated_at: new Date().toISOString(),
    simulation_only: true,
    local_only: true,
    physical_field_proof: false,
    binding: {
      machine_key: current.machine_key,
      app_version: String(build.app_version ?? ""),
      build_id: String(build.build_id ?? ""),
      source_commit: String(build.source_commit ?? ""),
      upgrade_catalog_version:
        nonEmptyText(verdict.upgrade_catalog_version) || nonEmptyText(manifest.upgrade_catalog_version) || "",
    },
    draft,
    current,
    target: targetValues,
    compatibility: {
      status,
      confidence,
      checks,
      unknown_count: unknown,
      probable_count: probable,
      blocked_count: blocked,
      statement,
    },
    impact: {
      newly_reachable_models: reachable,
      unlocked_uses: twinUnlockedUses(targetValues),
      estimated_gpu_power_w: gpuPower ?? current.gpu.power_limit_w ?? 0,
      estimated_power_delta_w:
        gpuPower !== null && current.gpu.power_limit_w !== null ? gpuPower - current.gpu.power_limit_w : null,
      cost_eur: {
        min: components.reduce((sum, item) => sum + item.min_eur, 0),
        max: components.reduce((sum, item) => sum + item.max_eur, 0),
      },
      cost_components: components,
      cost_is_live: false,
      cost_metadata: { ...DIGITAL_TWIN_PRICE_METADATA },
    },
    decision,
    provenance: [
      {
        kind: "measured",
        source: "scan Korvanta",
        fields: ["machine", "RAM si exposée", "GPU", "VRAM si exposée", "stockage si exposé", "PCIe quand exposé"],
      },
      {
        kind: "catalog",
        source: target.provenance,
        url: target.source_url || "",
        fields: ["VRAM cible", "puissance GPU", "alimentation recommandée"],
      },
      {
        kind: "user_declared",
        source: "contrôles Digital Twin",
        fields: ["alimentation disponible ou visée", "place boîtier", "longueur carte", "refroidissement", "composants à acheter"],
      },
      { kind: "estimated", source: "catalogue Korvanta", fields: ["coût des composants cochés à acheter", "usages débloqués"] },
    ],
  };
}

// ---- Summary, export and Markdown ----

export function currentDigitalTwin() {
  const run = state.upgradeDigitalTwinRun;
  if (!run || !isPlainObject(state.scan) || run.binding.machine_key !== state.scan.machine_key) return null;
  return run;
}

export function digitalTwinSummary() {
  const run = currentDigitalTwin();
  if (!run) return null;
  const compatibility = run.compatibility || {};
  return {
    schema: run.schema,
    generated_at: run.generated_at,
    local_only: run.local_only,
    simulation_only: run.simulation_only,
    physical_field_proof: run.physical_field_proof,
    scenario_name: run.draft.name,
    decision: run.decision,
    compatibility: {
      status: compatibility.status || "unknown",
      confidence: compatibility.confidence || "low",
      unknown_count: compatibility.unknown_count,
      probable_count: compatibility.probable_count,
      blocked_count: compatibility.blocked_count,
    },
    target: {
      gpu: run.target.gpu,
      vram_gb: run.target.vram_gb,
      ram_gb: run.target.ram_gb,
      storage_free_gb: run.target.storage_free_gb,
      storage_added_gb: run.target.storage_added_gb,
      changed_components: run.target.changed_components,
    },
    cost_eur: run.impact.cost_eur,
    cost: { ...run.impact.cost_eur, ...DIGITAL_TWIN_PRICE_METADATA },
    cost_components: run.impact.cost_components.map((item) => ({
      key: item.key,
      label: item.label,
      min_eur: item.min_eur,
      max_eur: item.max_eur,
      currency: item.currency,
      as_of: item.as_of,
      source: item.source,
      is_live: item.is_live,
      provenance: item.provenance,
    })),
    newly_reachable_models: run.impact.newly_reachable_models.map(modelCardTitle),
    unlocked_uses: run.impact.unlocked_uses,
  };
}

export function digitalTwinSuppressesPurchases() {
  const summary = digitalTwinSummary();
  return Boolean(summary && summary.decision && summary.decision.key === "no_buy");
}

export function readDigitalTwinStore() {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(DIGITAL_TWIN_STORE_KEY) || "null");
    if (!isPlainObject(parsed) || parsed.schema !== DIGITAL_TWIN_SCHEMA) throw new Error("store");
    return {
      schema: DIGITAL_TWIN_SCHEMA,
      scenarios: Array.isArray(parsed.scenarios) ? parsed.scenarios.filter(isPlainObject) : [],
      active_by_machine: isPlainObject(parsed.active_by_machine) ? parsed.active_by_machine : {},
    };
  } catch {
    return { schema: DIGITAL_TWIN_SCHEMA, scenarios: [], active_by_machine: {} };
  }
}

function writeDigitalTwinStore(store) {
  window.localStorage.setItem(DIGITAL_TWIN_STORE_KEY, JSON.stringify(store));
}

function machineDigitalTwinScenarios(store, machineKey) {
  return store.scenarios.filter((scenario) => scenario.binding && scenario.binding.machine_key === machineKey);
}

function digitalTwinExportDocument() {
  const machineKey = isPlainObject(state.scan) ? state.scan.machine_key : "";
  const history = machineDigitalTwinScenarios(readDigitalTwinStore(), machineKey);
  return {
    schema: DIGITAL_TWIN_SCHEMA,
    exported_at: new Date().toISOString(),
    local_only: true,
    simulation_only: true,
    physical_field_proof: false,
    active: currentDigitalTwin(),
    history,
    comparison: history.map((scenario) => {
      const result = isPlainObject(scenario.result) ? scenario.result : {};
      const draft = isPlainObject(result.draft) ? result.draft : {};
      const target = isPlainObject(result.target) ? result.target : {};
      const impact = isPlainObject(result.impact) ? result.impact : {};
      const compatibility = isPlainObject(result.compatibility) ? result.compatibility : {};
      return {
        id: scenario.id,
        scenario_name: draft.name || "Scénario",
        decision: (isPlainObject(result.decision) && result.decision.key) || "not_calculated",
        compatibility: compatibility.status || "unknown",
        confidence: compatibility.confidence || "low",
        gpu: target.gpu,
        vram_gb: target.vram_gb,
        ram_gb: target.ram_gb,
        cost_eur: impact.cost_eur,
        cost: { ...(impact.cost_eur || {}), ...DIGITAL_TWIN_PRICE_METADATA },
        physical_field_proof: false,
      };
    }),
  };
}

export function digitalTwinMarkdown() {
  const run = currentDigitalTwin();
  if (!run) return "## Upgrade Digital Twin\n\n- Aucun scénario calculé.";
  const known = (value) => (value === null || value === undefined ? "inconnu" : String(value));
  const span = (before, after) => known(before) + " -> " + known(after) + " Go";
  const currentVram = run.current.unified_memory ? null : run.current.gpu.vram_gb;
  const lines = [
    "## Upgrade Digital Twin",
    "",
    "- Scénario: " + (run.draft.name || "Scénario sans nom"),
    "- Machine: " + run.current.name,
    "- Décision: " + run.decision.label,
    "- Compatibilité: " + run.compatibility.status + " · confiance " + run.compatibility.confidence,
    "- Portée: simulation locale, aucune preuve terrain physique et aucun achat automatique.",
    "- GPU: " + run.current.gpu.name + " -> " + run.target.gpu,
    "- VRAM utile: " + span(currentVram, run.target.vram_gb),
    "- RAM: " + span(run.current.ram.total_gb, run.target.ram_gb),
    "- Stockage libre estimé: " + span(run.current.storage_free_gb, run.target.storage_free_gb),
    "- Coût indicatif non temps réel: " + run.impact.cost_eur.min + "-" + run.impact.cost_eur.max + " " +
      DIGITAL_TWIN_PRICE_METADATA.currency,
    "- Source prix: " + DIGITAL_TWIN_PRICE_METADATA.source + " · observation " + DIGITAL_TWIN_PRICE_METADATA.as_of,
    "",
    "### Contrôles",
    ...run.compatibility.checks.map((check) => "- " + check.label + ": " + check.status + " · " + check.detail),
    "",
    "### Modèles et usages potentiels",
    ...(run.impact.newly_reachable_models.length
      ? run.impact.newly_reachable_models.map((model) => "- " + modelCardTitle(model) + ": " + modelLineText(model))
      : ["- Aucun nouveau modèle proche prouvé par le catalogue courant."]),
    ...run.impact.unlocked_uses.map((use) => "- Usage: " + use),
    "",
    "### Provenance et limites",
    ...run.provenance.map((entry) => "- " + entry.kind + ": " + entry.source + " · " + entry.fields.join(", ")),
    "- Limite: " + run.compatibility.statement,
  ];
  return lines.join("\n");
}

export function digitalTwinFileName(extension) {
  const key = isPlainObject(state.scan) ? nonEmptyText(state.scan.machine_key) : "";
  return "korvanta-upgrade-digital-twin-" + (key ? key.replace(/[^A-Za-z0-9_-]/g, "-") : "machine") + extension;
}

// The simulator shortcut that matches the inputs, or "" for none.
export function digitalTwinShortcutKey(draftInput) {
  const draft = normalizeDigitalTwinDraft(draftInput);
  if (draft.gpu_target === "rtx3060_12gb") return "vram12";
  if (draft.gpu_target === "rtx4060ti_16gb") return "vram16";
  if (draft.gpu_target === "rtx3090_24gb") return "vram24";
  if (draft.ram_target_gb === 64) return "ram64";
  const compared = ["gpu_target", "ram_target_gb", "storage_add_gb", "planned_psu_w", "psu_purchase_required", "airflow",
    "cooling_purchase_required"];
  return compared.every((name) => draft[name] === DIGITAL_TWIN_DEFAULT_DRAFT[name]) ? "auto" : "";
}

// The lines that "Copier l'impact" puts on the clipboard.
export function upgradeImpactCopyLines(summary) {
  const twin = summary || null;
  const compatibility = twin ? twin.compatibility : {};
  const confidence = DIGITAL_TWIN_CONFIDENCE_LABELS[compatibility.confidence] || "faible";
  return [
    "# Impact upgrade Korvanta",
    "",
    "- Scénario: " + (twin ? twin.scenario_name : "non calculé"),
    "- Décision: " + (twin ? twin.decision.label : "mesurer avant achat"),
    "- Compatibilité: " + (compatibility.status ? DIGITAL_TWIN_STATUS_LABELS[compatibility.status] || compatibility.status : "inconnue") +
      " · confiance " + confidence,
    "- Cible: " + (twin ? twin.target.gpu || "GPU actuel" : "GPU actuel") + " · " +
      (twin && twin.target.ram_gb !== null && twin.target.ram_gb !== undefined ? twin.target.ram_gb : "?") + " Go RAM",
    "- Budget indicatif non temps réel: " + (twin ? twin.cost_eur.min : 0) + "-" + (twin ? twin.cost_eur.max : 0) + " EUR",
    "- Simulation locale uniquement ; vérifier physiquement alimentation, connecteurs, dimensions et slots avant achat.",
  ];
}

// ---- Controls, panel and buttons ----

const DIGITAL_TWIN_CONTROL_OPTIONS = Object.freeze({
  digitalTwinGpuSelect: Object.values(DIGITAL_TWIN_GPU_TARGETS).map((target) => [target.key, target.label]),
  digitalTwinRamSelect: [["0", "RAM actuelle"], ["32", "32 Go"], ["64", "64 Go"], ["128", "128 Go"]],
  digitalTwinStorageSelect: [["0", "Stockage actuel"], ["1000", "+1 To"], ["2000", "+2 To"]],
  digitalTwinAirflowSelect: [["unknown", "Inconnu"], ["standard", "Standard"], ["high", "Bon flux d'air"]],
});

function fillDigitalTwinControls() {
  for (const [id, options] of Object.entries(DIGITAL_TWIN_CONTROL_OPTIONS)) {
    const select = els[id];
    if (!select || (select.children && select.children.length)) continue;
    select.replaceChildren(
      ...options.map(([value, label]) => {
        const option = document.createElement("option");
        option.value = value;
        option.textContent = label;
        return option;
      }),
    );
  }
}

function readDigitalTwinControls() {
  const value = (element) => (element ? element.value : "");
  const purchase = numberOrNull(value(els.digitalTwinPsuPurchaseInput)) ?? 0;
  return normalizeDigitalTwinDraft({
    name: value(els.digitalTwinScenarioName),
    gpu_target: value(els.digitalTwinGpuSelect),
    ram_target_gb: Number(value(els.digitalTwinRamSelect)),
    storage_add_gb: Number(value(els.digitalTwinStorageSelect)),
    planned_psu_w: purchase > 0 ? purchase : value(els.digitalTwinPsuInput),
    psu_purchase_required: purchase > 0,
    case_clearance_mm: value(els.digitalTwinCaseClearanceInput),
    candidate_gpu_length_mm: value(els.digitalTwinGpuLengthInput),
    airflow: value(els.digitalTwinAirflowSelect),
    cooling_purchase_required: (numberOrNull(value(els.digitalTwinCoolingPurchaseInput)) ?? 0) > 0,
  });
}

function writeDigitalTwinControls(draftInput) {
  const draft = normalizeDigitalTwinDraft(draftInput);
  fillDigitalTwinControls();
  const set = (element, value) => {
    if (element) element.value = String(value);
  };
  set(els.digitalTwinScenarioName, draft.name);
  set(els.digitalTwinGpuSelect, draft.gpu_target);
  set(els.digitalTwinRamSelect, draft.ram_target_gb);
  set(els.digitalTwinStorageSelect, draft.storage_add_gb);
  set(els.digitalTwinPsuInput, draft.psu_purchase_required ? "" : draft.planned_psu_w || "");
  set(els.digitalTwinPsuPurchaseInput, draft.psu_purchase_required ? draft.planned_psu_w : "");
  set(els.digitalTwinCaseClearanceInput, draft.case_clearance_mm || "");
  set(els.digitalTwinGpuLengthInput, draft.candidate_gpu_length_mm || "");
  set(els.digitalTwinAirflowSelect, draft.airflow);
  set(els.digitalTwinCoolingPurchaseInput, draft.cooling_purchase_required ? 1 : "");
}

// A new scan: the active scenario's inputs of this machine, or the defaults.
export function loadDigitalTwinDraftForMachine(machineKey) {
  const store = readDigitalTwinStore();
  const activeId = machineKey ? store.active_by_machine[machineKey] : undefined;
  const active = store.scenarios.find((scenario) => scenario.id === activeId);
  const draft = active && isPlainObject(active.result) ? active.result.draft : DIGITAL_TWIN_DEFAULT_DRAFT;
  writeDigitalTwinControls(draft);
}

export function applyDigitalTwinShortcut(shortcut) {
  const base = shortcut.key === "auto" ? DIGITAL_TWIN_DEFAULT_DRAFT : readDigitalTwinControls();
  writeDigitalTwinControls({ ...base, ...(shortcut.twin || {}) });
  state.upgradeDigitalTwinRun = buildUpgradeDigitalTwin();
  state.capabilityPassport = null;
  redrawMachineDependents(["renderCapabilityPassport", "renderReadiness", "renderStrategyBridge", "renderFieldTest"]);
}

export function ensureDigitalTwin() {
  if (!currentDigitalTwin() && isPlainObject(state.scan)) state.upgradeDigitalTwinRun = buildUpgradeDigitalTwin();
  return currentDigitalTwin();
}

function redrawDigitalTwinDependents() {
  renderUpgradeImpact();
  if (state.compatibility) {
    const verdict = verdictDocument(state.compatibility);
    const suppressed = digitalTwinSuppressesPurchases();
    const upgrades = effectiveUpgradeList(verdictUpgrades(verdict), state.scan, suppressed);
    renderUpgradeCards(upgrades, suppressed);
    renderBuyingGuides(verdict, upgrades, suppressed);
  }
  redrawMachineDependents([
    "renderActionPlan", "renderCapabilityPassport", "renderReadiness", "renderStrategyBridge", "renderFieldTest",
    "renderDecisionPack",
  ]);
}

function simulateDigitalTwin() {
  if (!isPlainObject(state.scan)) {
    setStatus("Scan requis avant simulation Digital Twin", "warn");
    return null;
  }
  const run = buildUpgradeDigitalTwin();
  if (!run) return null;
  state.upgradeDigitalTwinRun = run;
  redrawDigitalTwinDependents();
  const status = run.compatibility.status;
  const tone = status === "blocked" ? "bad" : status === "unknown" || status === "probable" ? "warn" : "ok";
  setStatus(run.decision.label + " · compatibilité " + status, tone);
  return run;
}

export function saveDigitalTwinScenario() {
  const run = simulateDigitalTwin();
  if (!run) return false;
  const store = readDigitalTwinStore();
  const scenario = {
    id: "twin-" + Date.now() + "-" + (store.scenarios.length + 1),
    saved_at: new Date().toISOString(),
    binding: run.binding,
    result: run,
  };
  store.scenarios = [scenario, ...store.scenarios].slice(0, DIGITAL_TWIN_STORE_LIMIT);
  store.active_by_machine = { ...store.active_by_machine, [run.binding.machine_key]: scenario.id };
  try {
    writeDigitalTwinStore(store);
  } catch {
    setStatus("Impossible d'enregistrer le scénario Digital Twin", "bad");
    return false;
  }
  renderUpgradeImpact();
  setStatus("Scénario Digital Twin enregistré localement", "ok");
  return true;
}

export function activateDigitalTwinScenario(id) {
  const store = readDigitalTwinStore();
  const scenario = store.scenarios.find((entry) => entry.id === id);
  const machineKey = isPlainObject(state.scan) ? state.scan.machine_key : "";
  if (!scenario || !scenario.binding || scenario.binding.machine_key !== machineKey) {
    setStatus("Ce scénario ne correspond pas à la machine active", "warn");
    return false;
  }
  store.active_by_machine = { ...store.active_by_machine, [machineKey]: id };
  try {
    writeDigitalTwinStore(store);
  } catch {
    // The choice lasts for this page life.
  }
  writeDigitalTwinControls(isPlainObject(scenario.result) ? scenario.result.draft : DIGITAL_TWIN_DEFAULT_DRAFT);
  state.upgradeDigitalTwinRun = buildUpgradeDigitalTwin();
  redrawDigitalTwinDependents();
  setStatus("Scénario Digital Twin réactivé et recalculé sur le scan actuel", "ok");
  return true;
}

export function restorePreviousDigitalTwin() {
  const store = readDigitalTwinStore();
  const machineKey = isPlainObject(state.scan) ? state.scan.machine_key : "";
  const activeId = store.active_by_machine[machineKey];
  const previous = machineDigitalTwinScenarios(store, machineKey).find((scenario) => scenario.id !== activeId);
  if (!previous) {
    setStatus("Aucun scénario Digital Twin précédent", "warn");
    return false;
  }
  return activateDigitalTwinScenario(previous.id);
}

function copyDigitalTwinText(text, status) {
  if (!navigator.clipboard) return Promise.resolve(false);
  return navigator.clipboard.writeText(text).then(
    () => {
      setStatus(status, "ok");
      return true;
    },
    (error) => {
      setStatus(rejectionText(error), "bad");
      return false;
    },
  );
}

function downloadDigitalTwinText(text, extension, type, status) {
  const blob = new Blob([text], { type });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = digitalTwinFileName(extension);
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  setStatus(status, "ok");
}

function digitalTwinJsonText() {
  ensureDigitalTwin();
  return JSON.stringify(digitalTwinExportDocument(), null, 2);
}

function digitalTwinMarkdownText() {
  ensureDigitalTwin();
  return digitalTwinMarkdown();
}

function setDigitalTwinButtonsDisabled(disabled) {
  const ids = [
    "simulateDigitalTwinBtn", "saveDigitalTwinBtn", "restoreDigitalTwinBtn", "copyDigitalTwinJsonBtn",
    "copyDigitalTwinMarkdownBtn", "downloadDigitalTwinJsonBtn", "downloadDigitalTwinMarkdownBtn", "pdfDigitalTwinBtn",
    "copyUpgradeImpactBtn",
  ];
  for (const id of ids) if (els[id]) els[id].disabled = disabled;
}

function twinSection(title, lines) {
  const section = machineNode("section", "digital-twin-section");
  section.appendChild(machineNode("strong", "", title));
  for (const line of lines) if (line) section.appendChild(machineNode("p", "", line));
  return section;
}

// The upgrade-impact box and its state line.
export function renderUpgradeImpact() {
  const box = els.upgradeImpactBox;
  if (!box) return;
  if (!isPlainObject(state.scan)) {
    setText(els.upgradeImpactState, "scan requis");
    box.classList.add("empty");
    box.replaceChildren(
      machineNode(
        "p",
        "",
        "Le scan construira un jumeau matériel sans modifier la machine. Les inconnues physiques resteront à confirmer avant achat.",
      ),
    );
    setDigitalTwinButtonsDisabled(true);
    return;
  }
  const run = ensureDigitalTwin();
  if (!run) return;
  setDigitalTwinButtonsDisabled(false);
  box.classList.remove("empty");
  setText(
    els.upgradeImpactState,
    run.decision.label + " · confiance " + DIGITAL_TWIN_CONFIDENCE_LABELS[run.compatibility.confidence],
  );

  const shortcuts = machineNode("div", "upgrade-sim-actions");
  const activeKey = digitalTwinShortcutKey(run.draft);
  for (const target of UPGRADE_SIM_TARGETS) {
    const button = machineNode("button", target.key === activeKey ? "active" : "", target.label);
    button.type = "button";
    button.addEventListener("click", () => setUpgradeSimTarget(target.key));
    shortcuts.appendChild(button);
  }
  const known = (value, suffix) => (value === null || value === undefined ? "inconnu" : value + suffix);
  const cost = run.impact.cost_eur;
  const delta = run.impact.estimated_power_delta_w;
  const store = readDigitalTwinStore();
  const saved = machineDigitalTwinScenarios(store, run.binding.machine_key);
  const scenarios = machineNode("section", "digital-twin-section");
  scenarios.appendChild(machineNode("strong", "", "Scénarios locaux"));
  if (saved.length) {
    for (const scenario of saved.slice(0, 6)) {
      const result = isPlainObject(scenario.result) ? scenario.result : {};
      const row = machineNode("div", "list-item");
      row.appendChild(
        machineNode(
          "span",
          "",
          [
            result.draft && result.draft.name,
            result.decision && result.decision.label,
            result.target && result.target.gpu,
            result.target ? known(result.target.ram_gb, " Go RAM") : "",
          ]
            .filter(Boolean)
            .join(" · "),
        ),
      );
      const activate = machineNode("button", "", "Activer");
      activate.type = "button";
      activate.addEventListener("click", () => activateDigitalTwinScenario(scenario.id));
      row.appendChild(activate);
      scenarios.appendChild(row);
    }
  } else {
    scenarios.append(
      machineNode("p", "", "Aucun scénario enregistré"),
      machineNode("p", "", "La simulation courante reste locale tant que vous ne cliquez pas sur Enregistrer."),
    );
  }
  if (els.restoreDigitalTwinBtn) els.restoreDigitalTwinBtn.disabled = saved.length < 2;

  box.replaceChildren(
    twinSection("Raccourcis", ["Ils préremplissent le scénario ; le scan réel reste inchangé."]),
    shortcuts,
    twinSection(run.decision.label, [run.decision.rationale, run.compatibility.statement]),
    twinSection("Avant / après", [
      "GPU / VRAM : " + run.current.gpu.name + " " + known(run.current.gpu.vram_gb, " Go") + " -> " + run.target.gpu + " " +
        known(run.target.vram_gb, " Go"),
      "RAM : " + known(run.current.ram.total_gb, " Go") + " -> " + known(run.target.ram_gb, " Go") + " · " +
        (run.current.ram.type || "type inconnu"),
      "Stockage : " + known(run.target.storage_free_gb, " Go libres estimés") + " · +" + run.target.storage_added_gb + " Go",
      "Budget : " + (cost.max ? frenchNumber(cost.min) + "-" + frenchNumber(cost.max) + " EUR indicatifs" : "aucun coût ajouté") +
        " · prix non temps réel",
      "Puissance GPU : " + run.impact.estimated_gpu_power_w + " W estimés" + (delta === null ? " · delta inconnu" : " · delta " + delta + " W"),
      "Carte mère : " + run.current.motherboard.label + (run.current.motherboard.bios_version ? " · BIOS " + run.current.motherboard.bios_version : ""),
    ]),
    twinSection(
      "Contrôles de compatibilité",
      run.compatibility.checks.map(
        (check) =>
          check.label + " : " + DIGITAL_TWIN_STATUS_LABELS[check.status] + " · " + check.detail + " · Source : " +
          (check.source || "non exposée"),
      ),
    ),
    twinSection("Capacités potentielles", [
      ...(run.impact.newly_reachable_models.length
        ? run.impact.newly_reachable_models.map((model) => "Modèle : " + modelCardTitle(model))
        : ["Aucun nouveau modèle proche prouvé dans le catalogue courant."]),
      ...run.impact.unlocked_uses,
    ]),
    scenarios,
    machineNode(
      "p",
      "",
      "Simulation locale uniquement. Alimentation, connecteurs, dimensions exactes, slots libres et QVL nécessitent une vérification physique ou constructeur.",
    ),
  );
}

export function installDigitalTwinPanel() {
  fillDigitalTwinControls();
  writeDigitalTwinControls(DIGITAL_TWIN_DEFAULT_DRAFT);
  els.simulateDigitalTwinBtn?.addEventListener("click", simulateDigitalTwin);
  els.saveDigitalTwinBtn?.addEventListener("click", saveDigitalTwinScenario);
  els.restoreDigitalTwinBtn?.addEventListener("click", restorePreviousDigitalTwin);
  els.copyDigitalTwinJsonBtn?.addEventListener("click", () => copyDigitalTwinText(digitalTwinJsonText(), "Digital Twin JSON copié"));
  els.copyDigitalTwinMarkdownBtn?.addEventListener("click", () =>
    copyDigitalTwinText(digitalTwinMarkdownText(), "Digital Twin Markdown copié"),
  );
  els.downloadDigitalTwinJsonBtn?.addEventListener("click", () =>
    downloadDigitalTwinText(digitalTwinJsonText(), ".json", "application/json;charset=utf-8", "Digital Twin JSON téléchargé"),
  );
  els.downloadDigitalTwinMarkdownBtn?.addEventListener("click", () =>
    downloadDigitalTwinText(digitalTwinMarkdownText(), ".md", "text/markdown;charset=utf-8", "Digital Twin Markdown téléchargé"),
  );
  renderUpgradeImpact();
}

provide({ currentDigitalTwin, digitalTwinSummary, digitalTwinMarkdown, renderUpgradeImpact });
