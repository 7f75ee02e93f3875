// Upgrade Digital Twin: the scenario inputs of the panel, read and written.

import { DIGITAL_TWIN_GPU_TARGETS, normalizeDigitalTwinDraft } from "./catalogue.js";
import { numberOrNull } from "../../lib/values.js";

// The panel's elements, set at install.
export let twinElements = {};

export function setTwinElements(elements) {
  twinElements = elements;
}

const DIGITAL_TWIN_CONTROL_OPTIONS = Object.freeze({
  digitalTwinGpuSelect: Object.values(DIGITAL_TWIN_GPU_TARGETS).map((target) => [target.key, target.label]),
  digitalTwinRamSelect: [["0", "RAM actuelle"], ["32", "32 Go"], ["64", "64 Go"], ["128", "128 Go"]],
  digitalTwinStorageSelect: [["0", "Stockage actuel"], ["1000", "+1 To"], ["2000", "+2 To"]],
  digitalTwinAirflowSelect: [["unknown", "Inconnu"], ["standard", "Standard"], ["high", "Bon flux d'air"]],
});

export function fillDigitalTwinControls() {
  for (const [id, options] of Object.entries(DIGITAL_TWIN_CONTROL_OPTIONS)) {
    const select = twinElements[id];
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

export function readDigitalTwinControls() {
  const value = (element) => (element ? element.value : "");
  const purchase = numberOrNull(value(twinElements.digitalTwinPsuPurchaseInput)) ?? 0;
  return normalizeDigitalTwinDraft({
    name: value(twinElements.digitalTwinScenarioName),
    gpu_target: value(twinElements.digitalTwinGpuSelect),
    ram_target_gb: Number(value(twinElements.digitalTwinRamSelect)),
    storage_add_gb: Number(value(twinElements.digitalTwinStorageSelect)),
    planned_psu_w: purchase > 0 ? purchase : value(twinElements.digitalTwinPsuInput),
    psu_purchase_required: purchase > 0,
    case_clearance_mm: value(twinElements.digitalTwinCaseClearanceInput),
    candidate_gpu_length_mm: value(twinElements.digitalTwinGpuLengthInput),
    airflow: value(twinElements.digitalTwinAirflowSelect),
    cooling_purchase_required: (numberOrNull(value(twinElements.digitalTwinCoolingPurchaseInput)) ?? 0) > 0,
  });
}

export function writeDigitalTwinControls(draftInput) {
  const draft = normalizeDigitalTwinDraft(draftInput);
  fillDigitalTwinControls();
  const set = (element, value) => {
    if (element) element.value = String(value);
  };
  set(twinElements.digitalTwinScenarioName, draft.name);
  set(twinElements.digitalTwinGpuSelect, draft.gpu_target);
  set(twinElements.digitalTwinRamSelect, draft.ram_target_gb);
  set(twinElements.digitalTwinStorageSelect, draft.storage_add_gb);
  set(twinElements.digitalTwinPsuInput, draft.psu_purchase_required ? "" : draft.planned_psu_w || "");
  set(twinElements.digitalTwinPsuPurchaseInput, draft.psu_purchase_required ? draft.planned_psu_w : "");
  set(twinElements.digitalTwinCaseClearanceInput, draft.case_clearance_mm || "");
  set(twinElements.digitalTwinGpuLengthInput, draft.candidate_gpu_length_mm || "");
  set(twinElements.digitalTwinAirflowSelect, draft.airflow);
  set(twinElements.digitalTwinCoolingPurchaseInput, draft.cooling_purchase_required ? 1 : "");
}

// A new scan: the active scenario's inputs of this machine, or the defaults.
