// Upgrade Digital Twin: the simulated "after" machine built from the scan and
// the scenario inputs, its checks, costs and decision.

import { verdictDocument } from "../../lib/verdict.js";
import { currentBenchmark, currentBuildInfo, currentDesktopManifest, currentScan, currentVerdict } from "../../lib/facts.js";
import { lookup } from "../../lib/registry.js";
import { doctorProbes, gpuDisplayLabel, motherboardLabel, sameDoctorModel, wslOllamaReady } from "../../shared/doctor-probes.js";
import { detectedGpuVendor } from "../../shared/runtime-driver.js";
import { runtimeEntryInstalled, scanRuntimes } from "../../shared/model-refs.js";
import {
  DIGITAL_TWIN_CATALOGUE,
  DIGITAL_TWIN_DECISIONS,
  DIGITAL_TWIN_GPU_TARGETS,
  DIGITAL_TWIN_PRICE_METADATA,
  DIGITAL_TWIN_RAM_PRICES,
  DIGITAL_TWIN_SCHEMA,
  DIGITAL_TWIN_SSD_PRICES,
  normalizeDigitalTwinDraft,
} from "./catalogue.js";
import { readDigitalTwinControls } from "./controls.js";
import { finiteNumber, frenchGigabytes, isPlainObject, nonEmptyText, numberOrNull } from "../../lib/values.js";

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

function twinRamCapacityCheck(target, max, boardSource) {
  if (max !== null && target > max) {
    return twinCheck("ram_capacity", "Capacité RAM", "blocked", frenchGigabytes(target) + " dépassent le plafond détecté de " + frenchGigabytes(max) + ".", boardSource);
  }
  if (max === null) {
    return twinCheck("ram_capacity", "Capacité RAM", "unknown", "Plafond carte mère non exposé : manuel constructeur/QVL requis.", boardSource);
  }
  return twinCheck("ram_capacity", "Capacité RAM", "confirmed", frenchGigabytes(target) + " restent sous le plafond détecté de " + frenchGigabytes(max) + ".", boardSource);
}

function twinRamTypeCheck(current) {
  return current.ram.type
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
      );
}

function twinRamSlotsCheck(current, boardSource) {
  const slots = current.ram.motherboard_slots;
  const modules = current.ram.module_count;
  if (slots !== null && modules === null) {
    return twinCheck(
      "ram_slots",
      "Slots RAM",
      "unknown",
      slots + " slots carte mère détectés, mais le nombre de barrettes installées n'est pas exposé.",
      boardSource,
    );
  }
  if (slots !== null && modules >= slots) {
    return twinCheck("ram_slots", "Slots RAM", "probable", modules + "/" + slots + " slots occupés : prévoir le remplacement du kit complet.", boardSource);
  }
  if (slots !== null) {
    return twinCheck("ram_slots", "Slots RAM", "probable", modules + "/" + slots + " slots détectés ; appairage et QVL restent à vérifier.", boardSource);
  }
  return twinCheck("ram_slots", "Slots RAM", "unknown", "Nombre de slots non confirmé.", boardSource);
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
  checks.push(twinRamCapacityCheck(target, current.ram.motherboard_max_gb, boardSource));
  checks.push(twinRamTypeCheck(current));
  checks.push(twinRamSlotsCheck(current, boardSource));
  return checks;
}

function twinPcieCheck(current) {
  const width = current.gpu.pcie_width_max ?? current.gpu.pcie_width_current;
  const generation = current.gpu.pcie_generation_max ?? current.gpu.pcie_generation_current;
  return width !== null && width >= 8
    ? twinCheck(
        "pcie",
        "Slot PCIe",
        "probable",
        "Lien x" + width + (generation !== null ? " Gen " + generation : "") +
          " détecté ; compatibilité électrique probable, performances/BIOS à confirmer.",
        current.gpu.source,
      )
    : twinCheck("pcie", "Slot PCIe", "unknown", "Largeur du slot PCIe principal non confirmée par le système.", current.gpu.source);
}

function twinPsuCheck(draft, power, url) {
  if (!draft.planned_psu_w) {
    return twinCheck(
      "psu",
      "Alimentation",
      "unknown",
      power + " W recommandés pour la cible ; puissance et qualité de l'alimentation actuelle inconnues.",
      url,
    );
  }
  if (draft.planned_psu_w < power) {
    return twinCheck("psu", "Alimentation", "blocked", draft.planned_psu_w + " W déclarés, sous les " + power + " W recommandés.", url);
  }
  return twinCheck(
    "psu",
    "Alimentation",
    "probable",
    draft.planned_psu_w + " W déclarés pour " + power + " W recommandés ; qualité, rails et âge restent à contrôler.",
    url,
  );
}

function twinCaseCheck(draft, req, url) {
  const declared = draft.candidate_gpu_length_mm > 0;
  const length = declared ? draft.candidate_gpu_length_mm : req.reference_length_mm || 0;
  if (draft.case_clearance_mm > 0 && length > 0) {
    return twinCheck(
      "case_clearance",
      "Place dans le boîtier",
      draft.case_clearance_mm >= length ? "probable" : "blocked",
      draft.case_clearance_mm + " mm disponibles pour " + length + " mm " +
        (declared ? "déclarés pour la carte choisie" : "sur le modèle de référence") + ".",
      declared ? "user_declared" : url,
    );
  }
  return twinCheck(
    "case_clearance",
    "Place dans le boîtier",
    "unknown",
    "Mesurer le boîtier et relever la longueur du modèle exact avant achat.",
    url,
  );
}

function twinCoolingCheck(draft, req, url) {
  if (draft.airflow === "high") {
    return twinCheck("cooling", "Refroidissement", "probable", "Bon flux d'air déclaré ; températures à revalider après montage.", "user_declared");
  }
  if (draft.airflow === "standard" && req.gpu_power_w <= 200) {
    return twinCheck(
      "cooling",
      "Refroidissement",
      "probable",
      "Flux standard déclaré, cohérent avec cette enveloppe GPU ; contrôle thermique requis.",
      "user_declared",
    );
  }
  return twinCheck("cooling", "Refroidissement", "unknown", (req.gpu_power_w || "?") + " W GPU : flux d'air et dégagement thermique à confirmer.", url);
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
  checks.push(twinPcieCheck(current));
  checks.push(twinPsuCheck(draft, req.system_power_w, url));
  checks.push(
    twinCheck("power_connectors", "Connecteurs GPU", "unknown", "Les connecteurs varient selon la carte exacte et ne sont pas détectables par l'OS.", url),
  );
  checks.push(twinCaseCheck(draft, req, url));
  checks.push(twinCoolingCheck(draft, req, url));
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
        frenchGigabytes(draft.ram_target_gb) + " " + (current.ram.type || "RAM"),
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
  const benchmark = currentBenchmark();
  if (!isPlainObject(benchmark) || benchmark.success !== true) return false;
  return sameDoctorModel(benchmark.model, lookup("prepareFlowState")?.().testModel);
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

// The scenario's figures after the upgrade, and which components change.
function twinTargetValues(draft, current, target) {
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
  return { targetValues, ramChanged, changed };
}

// The checks' tally, status, confidence and statement.
function twinCompatibility(checks) {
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
  return {
    status,
    confidence,
    checks,
    unknown_count: unknown,
    probable_count: probable,
    blocked_count: blocked,
    statement,
  };
}

// Blocked models of the verdict that the target's VRAM would reach.
function twinReachableModels(verdict, currentModelMemory, targetValues) {
  return currentModelMemory === null
    ? []
    : (lookup("verdictBlockedModels")?.(verdict) || [])
        .filter((model) => {
          const need = isPlainObject(model) ? finiteNumber(model.vram_q4) : null;
          return need !== null && need > currentModelMemory && need <= (targetValues.vram_gb ?? 0);
        })
        .slice(0, 8);
}

// The build and catalogue the scenario was computed with.
function twinBinding(current, verdict) {
  const build = currentBuildInfo() || {};
  const manifest = isPlainObject(currentDesktopManifest()) ? currentDesktopManifest() : {};
  return {
    machine_key: current.machine_key,
    app_version: String(build.app_version ?? ""),
    build_id: String(build.build_id ?? ""),
    source_commit: String(build.source_commit ?? ""),
    upgrade_catalog_version:
      nonEmptyText(verdict.upgrade_catalog_version) || nonEmptyText(manifest.upgrade_catalog_version) || "",
  };
}

function twinImpact(reachable, targetValues, gpuPower, current, components) {
  return {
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
  };
}

function twinProvenance(target) {
  return [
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
  ];
}

export function buildUpgradeDigitalTwin(draftInput = readDigitalTwinControls(), payload = currentVerdict(), scan = currentScan()) {
  const draft = normalizeDigitalTwinDraft(draftInput);
  const current = twinMachineSnapshot(scan);
  if (!current.machine_key) return null;
  const target = DIGITAL_TWIN_GPU_TARGETS[draft.gpu_target];
  const currentModelMemory = !current.unified_memory && current.gpu.vram_gb !== null ? current.gpu.vram_gb : null;
  const total = current.ram.total_gb;
  const { targetValues, ramChanged, changed } = twinTargetValues(draft, current, target);

  const checks = [
    ...twinRamChecks(draft, current),
    ...twinGpuChecks(draft, current, target, currentModelMemory),
    ...twinStorageChecks(draft, current),
  ];
  const compatibility = twinCompatibility(checks);

  const verdict = verdictDocument(payload);
  const reachable = twinReachableModels(verdict, currentModelMemory, targetValues);
  const components = twinCostComponents(draft, current, target);
  const gpuPower = target.requirements.gpu_power_w ?? null;
  const decision = twinDecision({
    blocked: compatibility.blocked_count > 0,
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
  return {
    schema: DIGITAL_TWIN_SCHEMA,
    scenario_version: "1.0.0",
    generated_at: new Date().toISOString(),
    simulation_only: true,
    local_only: true,
    physical_field_proof: false,
    binding: twinBinding(current, verdict),
    draft,
    current,
    target: targetValues,
    compatibility,
    impact: twinImpact(reachable, targetValues, gpuPower, current, components),
    decision,
    provenance: twinProvenance(target),
  };
}
