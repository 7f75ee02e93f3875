// The GPU diagnostic panel's view of a machine scan: the installed models
// it offers, named "name:tag" (or the name alone) with the runtime their
// source or runtime names. A model of no known runtime is left out by the
// panel's own filter.

import { gpuDiagnostic } from "../../lib/commands.js";
import { isWindowsScan } from "../../lib/facts.js";

export function gpuDiagnosticModelsOfScan(scan) {
  const models = scan && Array.isArray(scan.installed_models) ? scan.installed_models : [];
  return models
    .filter((model) => model && typeof model === "object")
    .map((model) => {
      const name = String(model.model_name ?? "");
      const tag = model.model_tag === null || model.model_tag === undefined ? "" : String(model.model_tag);
      const origin = String(model.source || model.runtime || "").toLowerCase();
      const runtime = origin.includes("wsl") ? "wsl" : origin.includes("ollama") ? "native" : undefined;
      return { name: tag ? name + ":" + tag : name, runtime };
    });
}

// Called after each machine scan: the panel forgets its verdict and lists
// the scan's models; the WSL runtime is offered on Windows only.
export function resetGpuDiagnosticForScan(scan) {
  gpuDiagnostic.reset(gpuDiagnosticModelsOfScan(scan));
  const select = document.querySelector('.gpu-diagnostic-panel [data-gpu-diagnostic="runtime"]');
  const wsl = select?.querySelector('option[value="wsl"]');
  if (!wsl) return;
  const offered = isWindowsScan(scan);
  wsl.hidden = !offered;
  wsl.disabled = !offered;
  if (!offered && select.value === "wsl") select.value = "native";
}
