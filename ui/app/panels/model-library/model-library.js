// The image model library card: the pinned catalogue with its workflow packs,
// the install plan, the verified download and its polling, the verification
// and removal of a catalogue model, the inventory of the ComfyUI model
// folders and the workflow export. Every decision is the core's; the card
// keeps the last answer of each command and redraws itself after each.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import {
  REFERENCE_REFUSAL,
  TABS,
  downloadView,
  hasSchema,
  headBadge,
  inventoryView,
  isActiveRun,
  isUnqualifiedImageLibraryCommand,
  libraryReportSnapshot,
  modelActions,
  modelBadge,
  modelLines,
  packLine,
  planSpaceLine,
  readCatalog,
  readInventory,
  readPlan,
  readReceipt,
  readRun,
  readVerification,
  receiptLines,
  referenceCapabilities,
  referenceComponentLines,
  referenceLines,
  referenceLinks,
  tabOrDefault,
} from "./rules.js";
import { rejectionText } from "../../lib/values.js";

const POLL_MS = 750;

const TAB_ELEMENTS = {
  packs: ["imageLibraryPacksTab", "imageLibraryPacksPanel"],
  installed: ["imageLibraryInstalledTab", "imageLibraryInstalledPanel"],
  transfer: ["imageLibraryTransferTab", "imageLibraryTransferPanel"],
};

// The shared status chip's tone of each badge kind.
const BADGE_TONES = { verified: "ok", partial: "warn", conflict: "bad" };

const ACTION_ATTRIBUTES = {
  prepare: "data-prepare-image-model",
  install: "data-install-image-model",
  verify: "data-verify-image-model",
  remove: "data-remove-image-model",
};

function errorText(error) {
  return error === undefined || error === null ? "" : rejectionText(error);
}

function make(document, tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// What the panel reads and holds: the catalogue, the inventory, the download and its receipt, the busy controls.
function modelLibraryTools(context) {
  const { call, registry, elements: el } = context;
  const doc = el.imageModelCatalogList?.ownerDocument;
  if (!doc) return;
  const library = {
    catalog: null,
    inventory: null,
    error: "",
    plans: {},
    verifications: {},
    download: null,
    tab: "packs",
    receipt: null,
  };
  // the download's poll timer, a poll or an inspection under way
  const flags = { pollTimer: 0, polling: false, inspecting: false };
  const pending = new Set();

  const status = (text, tone = "") => registry.lookup("setStatus")?.(text, tone);
  const readable = (error) => {
    const clean = registry.lookup("readableAnalysisError");
    return clean ? clean(errorText(error)) : errorText(error);
  };
  const dropPassport = () => registry.lookup("invalidateCapabilityPassport")?.();
  const E = (tag, className, text) => make(doc, tag, className, text);
  // the inventory or a check under way, under the tabs, whichever is shown
  const running = runningLine(() => el.imageLibraryPacksTab?.parentElement);

  return { doc, library, flags, pending, status, readable, dropPassport, E, call, registry, el, running };
}

// The tabs.
function modelLibraryTabs(tools) {
  const { library, el } = tools;
  function renderTabs() {
    for (const key of TABS) {
      const [tabId, panelId] = TAB_ELEMENTS[key];
      const selected = key === library.tab;
      const tab = el[tabId];
      if (tab) {
        tab.classList.toggle("active", selected);
        tab.setAttribute("aria-selected", selected ? "true" : "false");
        tab.tabIndex = selected ? 0 : -1;
      }
      if (el[panelId]) el[panelId].hidden = !selected;
    }
  }
  return { renderTabs };
}

// The parts of the lists: a button, a model row, a reference card.
function modelLibraryParts(tools) {
  const { library, E } = tools;
  function button(label, attribute, value, className) {
    const node = E("button", className, label);
    node.type = "button";
    node.setAttribute(attribute, value);
    return node;
  }

  function modelRow(model) {
    const badge = modelBadge(model.id, library);
    const row = E("div", "image-model-row");
    row.setAttribute("data-image-model-row", model.id);
    const title = E("div", "image-model-row-title");
    const tone = BADGE_TONES[badge.kind] ?? "";
    title.append(E("strong", "", model.label), E("span", `image-model-status image-model-badge ${tone} is-${badge.kind}`, badge.label));
    row.append(title);
    for (const line of modelLines(model)) row.append(E("p", "image-model-line", line));
    const actions = E("div", "row-actions image-model-actions");
    for (const action of modelActions(model.id, library, { removable: inShell })) {
      const className = action.primary ? "primary-action" : action.danger ? "danger-subtle" : "";
      actions.append(button(action.label, ACTION_ATTRIBUTES[action.action], model.id, className));
    }
    row.append(actions);
    const plan = library.plans[model.id];
    if (plan) {
      const block = E("div", "image-model-plan " + (plan.action_available ? "is-ready" : "is-blocked"));
      block.append(E("strong", "", plan.headline), E("p", "", plan.summary), E("p", "image-model-plan-space", planSpaceLine(plan)));
      row.append(block);
    }
    for (const pack of library.catalog.workflow_packs.filter((entry) => entry.required_model_id === model.id)) {
      const block = E("div", "image-workflow-pack");
      block.setAttribute("data-image-workflow-pack", pack.id);
      block.append(
        E("strong", "", pack.label),
        E("p", "", pack.summary),
        E("p", "image-model-line", packLine(pack)),
        button("Exporter le workflow", "data-export-image-workflow", pack.id, ""),
      );
      row.append(block);
    }
    return row;
  }

  function referenceCard(reference) {
    const card = E("div", "image-model-row image-model-reference");
    card.setAttribute("data-image-reference", reference.id);
    const title = E("div", "image-model-row-title");
    title.append(E("strong", "", reference.label), E("span", "image-model-status image-model-badge is-reference", reference.status_label));
    const lines = referenceLines(reference);
    card.append(title, E("p", "image-model-line", referenceCapabilities(reference)), E("p", "image-model-line", lines.license));
    card.append(E("p", "image-model-line", lines.disk));
    if (reference.memory_guidance) card.append(E("p", "image-model-line", reference.memory_guidance));
    const links = E("div", "row-actions image-model-actions");
    for (const link of referenceLinks(reference)) links.append(button(link.label, "data-open-url", link.url, ""));
    card.append(links);
    const details = E("details", "image-model-reference-details");
    details.append(E("summary", "", "Détails techniques et sources"), E("p", "", lines.source), E("p", "", lines.bytes));
    for (const note of reference.notes) details.append(E("p", "", note));
    for (const component of referenceComponentLines(reference)) {
      const item = E("p", "image-model-component");
      item.append(E("code", "", component.path), E("span", "", " " + component.detail));
      details.append(item);
    }
    card.append(details);
    return card;
  }
  return { button, modelRow, referenceCard };
}

// The catalogue, the inventory and the download drawn.
function modelLibraryLists(tools) {
  const { library, flags, E, el, modelRow, referenceCard } = tools;
  function renderCatalog() {
    const list = el.imageModelCatalogList;
    if (!list) return;
    if (!library.catalog) {
      list.replaceChildren();
      list.textContent = "Catalogue borné indisponible.";
      return;
    }
    list.replaceChildren(
      ...library.catalog.models.map(modelRow),
      ...library.catalog.reference_previews.map(referenceCard),
    );
  }

  function renderInventory() {
    const view = inventoryView(library);
    if (el.inspectImageModelLibraryBtn) {
      el.inspectImageModelLibraryBtn.textContent = flags.inspecting ? "Inventaire local..." : view.button;
      el.inspectImageModelLibraryBtn.disabled = flags.inspecting || isActiveRun(library.download);
    }
    if (el.imageModelInventorySummary) {
      el.imageModelInventorySummary.replaceChildren(E("strong", "", view.heading), E("p", "", view.summary));
    }
    const list = el.imageModelInventoryList;
    if (!list) return;
    list.replaceChildren();
    if (!view.list) return;
    if (view.list.only !== undefined) {
      list.append(E("p", "image-inventory-note", view.list.only));
      return;
    }
    const totals = E("div", "image-model-category-totals");
    for (const category of view.list.categories) {
      const tile = E("div", "");
      tile.append(E("strong", "", category.detail), E("span", "", category.label));
      totals.append(tile);
    }
    list.append(totals);
    if (view.list.items) {
      for (const item of view.list.items) {
        const row = E("div", "image-inventory-item");
        row.append(E("span", "image-inventory-category", item.category), E("code", "", item.name), E("span", "", item.detail));
        list.append(row);
      }
    }
    if (view.list.more) list.append(E("p", "image-inventory-note", view.list.more));
    if (view.list.empty) list.append(E("p", "image-inventory-note", view.list.empty));
  }

  function renderDownload() {
    const view = downloadView(library.download);
    if (el.imageModelDownloadBox) el.imageModelDownloadBox.className = "image-model-download-box" + (view.status ? " " + view.status : "");
    if (el.imageModelDownloadText) {
      el.imageModelDownloadText.replaceChildren(E("strong", "", view.headline), ...view.lines.map((line) => E("p", "", line)));
    }
    if (el.imageModelDownloadProgress) el.imageModelDownloadProgress.value = view.value;
    if (el.imageModelDownloadProgressText) el.imageModelDownloadProgressText.textContent = view.progress;
    if (el.cancelImageModelDownloadBtn) {
      el.cancelImageModelDownloadBtn.textContent = view.stop.label;
      el.cancelImageModelDownloadBtn.disabled = !view.stop.enabled || !inShell;
      // shown while a download runs, gone once it has ended
      el.cancelImageModelDownloadBtn.hidden = !isActiveRun(library.download);
    }
    const box = el.imageWorkflowExportReceipt;
    if (!box) return;
    box.hidden = !library.receipt;
    box.replaceChildren();
    if (library.receipt) {
      const [title, ...lines] = receiptLines(library.receipt);
      box.append(E("strong", "", title), ...lines.map((line) => E("p", "", line)));
    }
  }
  return { renderCatalog, renderInventory, renderDownload };
}

// The whole panel drawn, the tab chosen, a refused reference, one action at a time.
function modelLibraryView(tools) {
  const { library, pending, status, el, renderTabs, renderCatalog, renderInventory, renderDownload } = tools;
  function render() {
    if (el.imageModelLibraryState) el.imageModelLibraryState.textContent = headBadge(library);
    renderTabs();
    renderCatalog();
    renderInventory();
    renderDownload();
  }

  function selectTab(key) {
    library.tab = tabOrDefault(key);
  }

  // An action refused for the documentary reference ids.
  function refusedReference(id) {
    if (!isUnqualifiedImageLibraryCommand(id)) return false;
    library.error = REFERENCE_REFUSAL;
    status(REFERENCE_REFUSAL, "warn");
    render();
    return true;
  }

  // Runs ACT once at a time per KEY; a second click meanwhile is ignored.
  async function once(key, act) {
    if (pending.has(key)) return;
    pending.add(key);
    try {
      await act();
    } finally {
      pending.delete(key);
    }
  }

  // ---- Actions ----
  return { render, selectTab, refusedReference, once };
}

// The catalogue and the inventory read.
function modelLibraryInventory(tools) {
  const { library, flags, status, readable, dropPassport, call, render, running } = tools;
  async function loadCatalog(silent) {
    try {
      const catalog = readCatalog(await call("get_comfyui_model_catalog"));
      if (!catalog) throw new Error("Contrat de catalogue IA Image inattendu.");
      library.catalog = catalog;
      library.error = "";
    } catch (error) {
      library.catalog = null;
      library.error = readable(error);
      if (!silent) status("Catalogue IA Image : " + library.error, "bad");
    }
    render();
  }

  async function inspect() {
    if (flags.inspecting || isActiveRun(library.download)) return;
    flags.inspecting = true;
    render();
    status("Inventaire borné des dossiers de modèles ComfyUI...");
    try {
      const inventory = readInventory(await running.during("Inventaire en cours", () => call("inspect_comfyui_model_library")));
      if (!inventory) throw new Error("Contrat d'inventaire IA Image inattendu.");
      library.inventory = inventory;
      library.error = "";
      dropPassport();
      if (inventory.status === "ready") status("Bibliothèque ComfyUI inventoriée", "ok");
      else status(inventory.headline, "warn");
    } catch (error) {
      library.inventory = null;
      library.error = readable(error);
      status("Inventaire IA Image : " + library.error, "bad");
    } finally {
      flags.inspecting = false;
      render();
    }
  }
  return { loadCatalog, inspect };
}

// The download followed until it ends.
function modelLibraryPolling(tools) {
  const { library, flags, status, readable, dropPassport, call, render, inspect } = tools;
  function schedulePoll() {
    if (flags.pollTimer || flags.polling || !inShell || !library.download) return;
    flags.pollTimer = setTimeout(poll, POLL_MS);
  }

  async function poll() {
    flags.pollTimer = 0;
    const current = library.download;
    if (!current) return;
    flags.polling = true;
    try {
      const run = readRun(await call("get_comfyui_model_download", { runId: current.run_id }));
      if (!run) throw new Error("État de téléchargement inattendu.");
      library.download = run;
      library.error = "";
    } catch (error) {
      library.error = readable(error);
    } finally {
      flags.polling = false;
    }
    if (isActiveRun(library.download)) {
      render();
      schedulePoll();
      return;
    }
    await finishDownload();
  }

  async function finishDownload() {
    const run = library.download;
    dropPassport();
    if (run.status === "completed") {
      delete library.plans[run.model.id];
      render();
      await inspect();
      status("Modèle ComfyUI installé et SHA-256 vérifié", "ok");
    } else {
      status("Téléchargement IA Image terminé sans installation", "warn");
    }
    render();
  }
  return { schedulePoll, poll, finishDownload };
}

// A download prepared and started.
function modelLibraryDownload(tools) {
  const { library, status, readable, call, render, selectTab, refusedReference, schedulePoll } = tools;
  async function prepare(modelId) {
    if (!modelId || isActiveRun(library.download) || refusedReference(modelId)) return;
    status("Préflight du modèle, de la destination et de l'espace disque...");
    try {
      const plan = readPlan(await call("prepare_comfyui_model_install", { request: { model_id: modelId } }));
      if (!plan) throw new Error("Contrat de préflight modèle inattendu.");
      library.plans[modelId] = plan;
      library.error = "";
      if (plan.action_available) status("Installation IA Image prête pour confirmation", "ok");
      else status(plan.headline, "warn");
    } catch (error) {
      library.error = readable(error);
      status("Préflight modèle : " + library.error, "bad");
    }
    render();
  }

  async function install(modelId) {
    if (!modelId || refusedReference(modelId)) return;
    if (!library.plans[modelId]?.action_available || isActiveRun(library.download)) return;
    status("Confirmation système avant téléchargement du modèle...");
    try {
      const run = readRun(await call("start_comfyui_model_install", { request: { model_id: modelId } }));
      if (!run) throw new Error("Contrat de téléchargement modèle inattendu.");
      library.download = run;
      library.error = "";
      selectTab("transfer");
      status("Téléchargement vérifié du modèle IA Image en cours...");
      schedulePoll();
    } catch (error) {
      if (errorText(error).includes("image_model_install_cancelled_by_user")) {
        status("Installation du modèle annulée, aucun téléchargement lancé", "warn");
      } else {
        library.error = readable(error);
        status("Installation modèle : " + library.error, "bad");
      }
    }
    render();
  }
  return { prepare, install };
}

// The download stopped, a file verified.
function modelLibraryStop(tools) {
  const { library, status, readable, dropPassport, call, el, render, refusedReference, schedulePoll, running } = tools;
  async function stop() {
    const run = library.download;
    if (!inShell || !isActiveRun(run) || !run.run_id) return;
    if (el.cancelImageModelDownloadBtn) el.cancelImageModelDownloadBtn.disabled = true;
    status("Arrêt du téléchargement demandé...");
    try {
      const answer = readRun(await call("cancel_comfyui_model_download", { runId: run.run_id }));
      if (!answer) throw new Error("Reçu d'arrêt modèle inattendu.");
      library.download = answer;
      library.error = "";
    } catch (error) {
      library.error = readable(error);
      status("Arrêt modèle : " + library.error, "bad");
    }
    render();
    schedulePoll();
  }

  async function verify(modelId) {
    if (!modelId || isActiveRun(library.download) || refusedReference(modelId)) return;
    status("Calcul du SHA-256 local du modèle ; cela peut prendre quelques secondes...");
    try {
      const verification = readVerification(
        await running.during("Calcul du SHA-256 en cours", () => call("verify_comfyui_catalog_model", { request: { model_id: modelId } }), { asks: true }),
      );
      if (!verification) throw new Error("Reçu de vérification modèle inattendu.");
      library.verifications[modelId] = verification;
      library.error = "";
      dropPassport();
      if (verification.sha256_verified) status("Modèle ComfyUI vérifié", "ok");
      else if (verification.status === "not_found") status("Modèle non trouvé", "warn");
      else status("Le modèle ne correspond pas au catalogue", "warn");
    } catch (error) {
      library.error = readable(error);
      status("Vérification modèle : " + library.error, "bad");
    }
    render();
  }
  return { stop, verify };
}

// A file removed, a pack exported.
function modelLibraryFiles(tools) {
  const { library, status, readable, dropPassport, call, render, selectTab, refusedReference, inspect } = tools;
  async function remove(modelId) {
    if (!modelId || !inShell || isActiveRun(library.download) || refusedReference(modelId)) return;
    status("Vérification finale avant suppression du modèle...");
    try {
      const answer = await call("remove_comfyui_catalog_model", { request: { model_id: modelId } });
      if (!hasSchema(answer, "removal")) throw new Error("Reçu de suppression modèle inattendu.");
      delete library.verifications[modelId];
      delete library.plans[modelId];
      // The last run of that model no longer tells what is on the disk.
      if (library.download?.model.id === modelId) library.download = null;
      library.error = "";
      dropPassport();
      render();
      await inspect();
      status("Modèle ComfyUI vérifié supprimé, aucun autre fichier touché", "ok");
    } catch (error) {
      if (errorText(error).includes("image_model_removal_cancelled_by_user")) {
        status("Suppression annulée, modèle conservé", "warn");
      } else {
        library.error = readable(error);
        status("Suppression modèle : " + library.error, "bad");
      }
    }
    render();
  }

  async function exportPack(packId) {
    if (!packId || refusedReference(packId)) return;
    status("Export atomique du workflow ComfyUI Core...");
    try {
      const receipt = readReceipt(await call("export_comfyui_workflow_pack", { request: { pack_id: packId } }));
      if (!receipt) throw new Error("Reçu d'export workflow inattendu.");
      library.receipt = receipt;
      library.error = "";
      selectTab("transfer");
      dropPassport();
      status("Workflow ComfyUI exporté dans Téléchargements/Korvanta", "ok");
    } catch (error) {
      library.error = readable(error);
      status("Export workflow : " + library.error, "bad");
    }
    render();
  }

  // A run started before the page was loaded is found again and followed.
  return { remove, exportPack };
}

// A download already running taken over.
function modelLibraryAdopt(tools) {
  const { library, readable, call, render, selectTab, schedulePoll } = tools;
  async function adoptActiveRun() {
    try {
      const run = readRun(await call("get_comfyui_model_download", {}));
      if (!isActiveRun(run)) return;
      library.download = run;
      selectTab("transfer");
      render();
      schedulePoll();
    } catch (error) {
      library.error = readable(error);
    }
  }

  // ---- Wiring ----
  return { adoptActiveRun };
}

export function installModelLibrary(context) {
  const tools = modelLibraryTools(context);
  if (!tools) return undefined;
  Object.assign(tools, modelLibraryTabs(tools));
  Object.assign(tools, modelLibraryParts(tools));
  Object.assign(tools, modelLibraryLists(tools));
  Object.assign(tools, modelLibraryView(tools));
  Object.assign(tools, modelLibraryInventory(tools));
  Object.assign(tools, modelLibraryPolling(tools));
  Object.assign(tools, modelLibraryDownload(tools));
  Object.assign(tools, modelLibraryStop(tools));
  Object.assign(tools, modelLibraryFiles(tools));
  Object.assign(tools, modelLibraryAdopt(tools));
  const { doc, library, flags, registry, el, render, selectTab, once, loadCatalog, inspect, prepare, install, stop, verify, remove, exportPack, adoptActiveRun } = tools;
  const ACTIONS = [
    ["data-prepare-image-model", prepare],
    ["data-install-image-model", install],
    ["data-verify-image-model", verify],
    ["data-remove-image-model", remove],
    ["data-export-image-workflow", exportPack],
  ];

  doc.addEventListener("click", (event) => {
    const target = event.target;
    if (!target || !target.closest) return;
    const tab = target.closest("[data-image-library-tab]");
    if (tab) {
      selectTab(tab.getAttribute("data-image-library-tab"));
      render();
      return;
    }
    for (const [attribute, act] of ACTIONS) {
      const source = target.closest(`[${attribute}]`);
      if (!source) continue;
      const value = source.getAttribute(attribute);
      once(attribute + ":" + value, () => act(value));
      return;
    }
  });
  el.inspectImageModelLibraryBtn?.addEventListener("click", () => inspect());
  el.cancelImageModelDownloadBtn?.addEventListener("click", () => once("stop", stop));
  window.addEventListener("pagehide", () => {
    clearTimeout(flags.pollTimer);
    flags.pollTimer = 0;
  });

  // The library as the readiness report and the passport embed it.
  function imageModelLibrarySummary() {
    return libraryReportSnapshot(library);
  }
  registry.provide({ imageModelLibrarySummary });

  render();
  return Promise.all([loadCatalog(true), inShell ? adoptActiveRun() : null]);
}
