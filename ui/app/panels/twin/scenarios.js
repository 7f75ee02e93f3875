// Upgrade Digital Twin: the current run, its summary for the other panels, the
// scenarios kept per machine in local storage and the exported documents.

import { currentScan } from "../../lib/facts.js";
import { lookup, provide } from "../../lib/registry.js";
import {
  DIGITAL_TWIN_CONFIDENCE_LABELS,
  DIGITAL_TWIN_DEFAULT_DRAFT,
  DIGITAL_TWIN_PRICE_METADATA,
  DIGITAL_TWIN_SCHEMA,
  DIGITAL_TWIN_STATUS_LABELS,
  DIGITAL_TWIN_STORE_KEY,
  normalizeDigitalTwinDraft,
} from "./catalogue.js";
import { frenchRate, gigabytesFigure, isPlainObject, nonEmptyText } from "../../lib/values.js";

// The active upgrade scenario's run.
const held = { upgradeDigitalTwinRun: null };
provide({
  currentDigitalTwin: () => currentDigitalTwin(),
  replaceDigitalTwin: (run) => replaceDigitalTwin(run),
  forgetDigitalTwin: () => replaceDigitalTwin(null),
});

export function replaceDigitalTwin(run) {
  held.upgradeDigitalTwinRun = run ?? null;
}

// ---- Summary, export and Markdown ----

// A model's title as the machine panel writes it.
export function twinModelTitle(model) {
  return lookup("modelCardTitle")?.(model) ?? "";
}

export function currentDigitalTwin() {
  const run = held.upgradeDigitalTwinRun;
  if (!run || !isPlainObject(currentScan()) || run.binding.machine_key !== currentScan().machine_key) return null;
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
    newly_reachable_models: run.impact.newly_reachable_models.map(twinModelTitle),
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

export function writeDigitalTwinStore(store) {
  window.localStorage.setItem(DIGITAL_TWIN_STORE_KEY, JSON.stringify(store));
}

export function machineDigitalTwinScenarios(store, machineKey) {
  return store.scenarios.filter((scenario) => scenario.binding && scenario.binding.machine_key === machineKey);
}

export function digitalTwinExportDocument() {
  const machineKey = isPlainObject(currentScan()) ? currentScan().machine_key : "";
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
  const known = (value) => (value === null || value === undefined ? "inconnu" : typeof value === "number" ? frenchRate(value) : String(value));
  const span = (before, after) => known(before) + " -> " + gigabytesFigure(after, known(after));
  const currentVram = run.current.unified_memory ? null : run.current.gpu.vram_gb;
  const lines = [
    "## Upgrade Digital Twin",
    "",
    "- Scénario : " + (run.draft.name || "Scénario sans nom"),
    "- Machine : " + run.current.name,
    "- Décision : " + run.decision.label,
    "- Compatibilité : " + run.compatibility.status + " · confiance " + run.compatibility.confidence,
    "- Portée : simulation locale, aucune preuve terrain physique et aucun achat automatique.",
    "- GPU : " + run.current.gpu.name + " -> " + run.target.gpu,
    "- VRAM utile : " + span(currentVram, run.target.vram_gb),
    "- RAM : " + span(run.current.ram.total_gb, run.target.ram_gb),
    "- Stockage libre estimé : " + span(run.current.storage_free_gb, run.target.storage_free_gb),
    "- Coût indicatif non temps réel : " + run.impact.cost_eur.min + "-" + run.impact.cost_eur.max + " " +
      DIGITAL_TWIN_PRICE_METADATA.currency,
    "- Source prix : " + DIGITAL_TWIN_PRICE_METADATA.source + " · observation " + DIGITAL_TWIN_PRICE_METADATA.as_of,
    "",
    "### Contrôles",
    ...run.compatibility.checks.map((check) => "- " + check.label + " : " + check.status + " · " + check.detail),
    "",
    "### Modèles et usages potentiels",
    ...(run.impact.newly_reachable_models.length
      ? run.impact.newly_reachable_models.map((model) => "- " + twinModelTitle(model) + " : " + (lookup("modelLineText")?.(model) ?? ""))
      : ["- Aucun nouveau modèle proche prouvé par le catalogue courant."]),
    ...run.impact.unlocked_uses.map((use) => "- Usage : " + use),
    "",
    "### Provenance et limites",
    ...run.provenance.map((entry) => "- " + entry.kind + " : " + entry.source + " · " + entry.fields.join(", ")),
    "- Limite : " + run.compatibility.statement,
  ];
  return lines.join("\n");
}

export function digitalTwinFileName(extension) {
  const key = isPlainObject(currentScan()) ? nonEmptyText(currentScan().machine_key) : "";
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
    "- Scénario : " + (twin ? twin.scenario_name : "non calculé"),
    "- Décision : " + (twin ? twin.decision.label : "mesurer avant achat"),
    "- Compatibilité : " + (compatibility.status ? DIGITAL_TWIN_STATUS_LABELS[compatibility.status] || compatibility.status : "inconnue") +
      " · confiance " + confidence,
    "- Cible : " + (twin ? twin.target.gpu || "GPU actuel" : "GPU actuel") + " · " +
      gigabytesFigure(twin ? twin.target.ram_gb : null) + " RAM",
    "- Budget indicatif non temps réel : " + (twin ? twin.cost_eur.min : 0) + "-" + (twin ? twin.cost_eur.max : 0) + " EUR",
    "- Simulation locale uniquement ; vérifier physiquement alimentation, connecteurs, dimensions et slots avant achat.",
  ];
}
