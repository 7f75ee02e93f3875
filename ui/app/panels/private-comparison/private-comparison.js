// "Comparer deux machines": two exported proof cards verified on loading,
// the owner's declaration, the comparison of the proof engine and its
// Markdown. Everything stays in this page's memory.

import { machineNode, setText } from "../../lib/dom.js";
import { setStatus } from "../status/status.js";
import { frenchFigure, gapText, privateMachineComparisonMarkdown, protocolLine, readCardFile, validatePrivateMachineProofCard } from "./rules.js";
import { lookup } from "../../lib/registry.js";
import { BENCHMARK_PROOF_ENGINE as engine } from "../../lib/helpers.js";
import { frenchRate, gigabytesFigure, isPlainObject, objectOr, rejectionText, textOf } from "../../lib/values.js";
import { ollamaVersionLabel } from "../../shared/benchmark-labels.js";
import { copyText } from "../../lib/clipboard.js";

const emptyMemory = () => ({ cards: { a: null, b: null }, integrity: { a: false, b: false }, ownerConfirmed: false, result: null });

// The panel's memory, forgotten with the page.
let held = emptyMemory();
let el = {};

const slotOf = (slot) => (slot === "b" ? "b" : "a");

function memory() {
  const whole =
    isPlainObject(held) && isPlainObject(held.cards) && isPlainObject(held.integrity) && typeof held.ownerConfirmed === "boolean";
  if (!whole) held = emptyMemory();
  return held;
}

export async function setPrivateMachineComparisonCard(slot, card) {
  const key = slotOf(slot);
  const copy = await validatePrivateMachineProofCard(card, key);
  const state = memory();
  state.cards[key] = copy;
  state.integrity[key] = true;
  state.ownerConfirmed = false;
  state.result = null;
  renderPrivateMachineComparison();
  return copy;
}

export async function importPrivateMachineComparisonCard(slot, file) {
  if (!file) return null;
  const key = slotOf(slot);
  try {
    const card = await setPrivateMachineComparisonCard(key, await readCardFile(file));
    setStatus("Carte " + key.toUpperCase() + " vérifiée et chargée en mémoire", "ok");
    return card;
  } catch (error) {
    setStatus("Import refusé : " + rejectionText(error), "warn");
    return null;
  }
}

export async function handlePrivateMachineCardInput(slot, event) {
  const input = event && event.target;
  const file = input && input.files ? input.files[0] : null;
  try {
    return await importPrivateMachineComparisonCard(slot, file);
  } finally {
    if (input) input.value = "";
  }
}

export async function useCurrentProofCardForPrivateComparison() {
  try {
    const card = await lookup("finalizedProofCard")?.(lookup("journeyProofBenchmark")?.());
    if (!card) throw new Error("Une mesure Ollama API avec protocole v2 est requise");
    await setPrivateMachineComparisonCard("a", card);
    setStatus("Mesure actuelle chargée comme machine A", "ok");
  } catch (error) {
    setStatus("Carte actuelle indisponible : " + rejectionText(error), "warn");
  }
}

export function openPrivateMachineImport(slot) {
  const input = slotOf(slot) === "b" ? el.privateMachineCardBInput : el.privateMachineCardAInput;
  input?.click();
}

export function handlePrivateMachineOwnerConsent() {
  const state = memory();
  state.ownerConfirmed = Boolean(el.privateMachineOwnerConsent && el.privateMachineOwnerConsent.checked);
  state.result = null;
  renderPrivateMachineComparison();
}

export function comparePrivateMachines() {
  const state = memory();
  const result = engine.comparePrivateMachineProofCards({
    card_a: state.cards.a,
    card_b: state.cards.b,
    integrity_a_verified: state.integrity.a,
    integrity_b_verified: state.integrity.b,
    owner_confirmed: state.ownerConfirmed,
    generated_at: new Date().toISOString(),
  });
  state.result = result;
  renderPrivateMachineComparison();
  if (result.comparable) setStatus("Écart privé calculé sur protocole identique", "ok");
  else setStatus("Comparaison suspendue : " + result.blockers.join(" · "), "warn");
  return result;
}

export async function copyPrivateMachineComparison() {
  const state = memory();
  if (!state.result) return;
  // a refused clipboard ends the copy without a status
  await copyText(privateMachineComparisonMarkdown(state.result), setStatus, "Bilan privé copié", { failed: null });
}

export function resetPrivateMachineComparison() {
  held = emptyMemory();
  for (const input of [el.privateMachineCardAInput, el.privateMachineCardBInput]) if (input) input.value = "";
  renderPrivateMachineComparison();
  setStatus("Comparaison privée effacée de la mémoire", "ok");
}

// ---- Drawing ----

function slotBox(box, key, card) {
  if (!box) return;
  const label = key === "a" ? "Machine A" : "Machine B";
  box.className = "private-machine-slot " + (card ? "ready" : "empty");
  if (!card) {
    const hint = key === "a" ? "Utilise la mesure actuelle ou importe un JSON." : "Importe la carte exportée sur l'autre PC.";
    box.replaceChildren(machineNode("strong", "", label), machineNode("span", "", "Carte requise"), machineNode("small", "", hint));
    return;
  }
  const machine = objectOr(card.machine);
  const model = objectOr(card.model);
  const protocol = objectOr(card.protocol);
  const known = (value, fallback) => (value === undefined || value === null || value === "" ? fallback : typeof value === "number" ? frenchRate(value) : String(value));
  box.replaceChildren(
    machineNode("strong", "", label + " · SHA vérifié"),
    machineNode("span", "", known(machine.gpu, "GPU non précisé") + " · " + frenchFigure(Number(objectOr(card.measurement).tokens_per_second) || 0, "tok/s")),
    machineNode("span", "", known(machine.cpu, "CPU non précisé") + " · " + gigabytesFigure(machine.ram_gb, known(machine.ram_gb, "?")) + " RAM · " + known(model.ref, "modèle inconnu")),
    machineNode(
      "small",
      "",
      known(model.runtime, "?") + " · " + ollamaVersionLabel(model.ollama_version, "?") + " · " +
        known(protocol.execution_mode || model.execution_mode, "?") + " · " + textOf(objectOr(card.integrity).digest).slice(0, 12) + "…",
    ),
  );
}

function resultBox(box, state, loaded, declared) {
  const result = state.result;
  if (!result) {
    box.className = "private-machine-comparison-box empty";
    let text = "Aucune découverte réseau ni synchronisation implicite. Les cartes restent uniquement en mémoire jusqu'à la fermeture ou la réinitialisation.";
    if (loaded === 1) text = "Une carte est vérifiée. Ajoutez la seconde carte exportée avec le même protocole.";
    if (loaded === 2) text = declared ? "Deux cartes vérifiées. Lancez la comparaison locale." : "Deux cartes vérifiées. Confirmez que vous contrôlez les deux machines.";
    box.replaceChildren(machineNode("p", "", text));
    return;
  }
  const summary = objectOr(result.summary);
  const head = [machineNode("strong", "", textOf(summary.headline)), machineNode("p", "", textOf(summary.statement))];
  if (!result.comparable) {
    box.className = "private-machine-comparison-box suspended";
    box.replaceChildren(
      ...head,
      machineNode("p", "private-machine-blockers", result.blockers.join(" · ")),
      machineNode("small", "", "Aucun chiffre, vainqueur global, cause ou achat n'est déduit."),
    );
    return;
  }
  box.className = "private-machine-comparison-box comparable";
  const metrics = result.metrics.map((metric) => {
    const block = machineNode("div", "private-machine-metric");
    block.append(
      machineNode("strong", "", metric.label),
      machineNode("span", "", "A " + frenchFigure(metric.a, metric.unit)),
      machineNode("span", "", "B " + frenchFigure(metric.b, metric.unit)),
      machineNode("small", "", gapText(metric)),
    );
    return block;
  });
  box.replaceChildren(
    ...head,
    machineNode("p", "private-machine-protocol", protocolLine(result.protocol)),
    ...metrics,
    machineNode("small", "", "Performance ponctuelle uniquement · qualité non comparée · aucun vainqueur global · aucun conseil d'achat · identité non attestée."),
  );
}

export function renderPrivateMachineComparison() {
  const state = memory();
  const loaded = (state.cards.a ? 1 : 0) + (state.cards.b ? 1 : 0);
  const bothReady = loaded === 2 && state.integrity.a === true && state.integrity.b === true;
  const declared = bothReady && state.ownerConfirmed;
  let label = loaded + "/2 carte" + (loaded === 2 ? "s" : "");
  if (state.result) label = state.result.comparable ? "écart mesuré" : "comparaison suspendue";
  setText(el.privateMachineComparisonState, label);
  slotBox(el.privateMachineCardASlot, "a", state.cards.a);
  slotBox(el.privateMachineCardBSlot, "b", state.cards.b);
  if (el.privateMachineOwnerConsent) {
    el.privateMachineOwnerConsent.disabled = !bothReady;
    el.privateMachineOwnerConsent.checked = declared;
  }
  if (el.comparePrivateMachinesBtn) el.comparePrivateMachinesBtn.disabled = !declared;
  if (el.copyPrivateMachineComparisonBtn) el.copyPrivateMachineComparisonBtn.disabled = !state.result;
  if (el.resetPrivateMachineComparisonBtn) el.resetPrivateMachineComparisonBtn.disabled = !(loaded || state.result);
  if (el.privateMachineComparisonBox) resultBox(el.privateMachineComparisonBox, state, loaded, state.ownerConfirmed);
}

export function installPrivateMachineComparison(context) {
  el = context.elements;
  const on = (name, action) => el[name]?.addEventListener("click", () => action());
  on("useCurrentMachineCardBtn", useCurrentProofCardForPrivateComparison);
  on("importMachineCardABtn", () => openPrivateMachineImport("a"));
  on("importMachineCardBBtn", () => openPrivateMachineImport("b"));
  on("comparePrivateMachinesBtn", comparePrivateMachines);
  on("copyPrivateMachineComparisonBtn", copyPrivateMachineComparison);
  on("resetPrivateMachineComparisonBtn", resetPrivateMachineComparison);
  el.privateMachineOwnerConsent?.addEventListener("change", handlePrivateMachineOwnerConsent);
  el.privateMachineCardAInput?.addEventListener("change", (event) => handlePrivateMachineCardInput("a", event));
  el.privateMachineCardBInput?.addEventListener("change", (event) => handlePrivateMachineCardInput("b", event));
  context.registry.provide({
    renderPrivateMachineComparison,
    privateMachineComparisonState: () => JSON.parse(JSON.stringify(memory())),
  });
  renderPrivateMachineComparison();
}
