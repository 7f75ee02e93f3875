// Workspaces, their sections and the navigation controls.

import { setStatus } from "../status/status.js";
import { ollamaRuntimeLabel } from "../../shared/model-refs.js";
import { lookup, provide } from "../../lib/registry.js";
import { panelContext } from "../../lib/context.js";
import { currentScan, lastMeasurement, runtimeLabelAsShown } from "../../lib/facts.js";
import { store } from "../../lib/store.js";
import { keepPlace, placeChanged } from "../../lib/place.js";
import { elementMap } from "../../lib/dom.js";
import { IDS } from "./ids.js";
import { frenchRate } from "../../lib/values.js";

// The panel's own elements (read from the document when the module loads,
// for the status notice that may come before the install, then the
// context's), the navigation strip and its tab buttons, set at install.
let own = elementMap(IDS);
let workspaceNav = null;
let workspaceTabButtons = [];

const WORKSPACE_TABS = ["overview", "machine", "models", "tests", "assistant", "workflows", "account"];

const WORKSPACE_TITLES = {
  overview: "Accueil",
  machine: "Machine",
  models: "Modèles",
  tests: "Tests",
  assistant: "Assistant",
  workflows: "Atelier IA",
  account: "Compte",
};

const WORKSPACE_SUBTITLES = {
  overview: "Décider quoi faire",
  machine: "Comprendre le matériel",
  models: "Choisir et gérer",
  tests: "Mesurer localement",
  assistant: "Utiliser les modèles",
  workflows: "Composer et prouver",
  account: "Sauver et partager",
};

const WORKSPACE_PREREQUISITES = {
  machine: "Identifiez le matériel avant d'interpréter les limites et les upgrades.",
  models: "Détectez le matériel et Ollama avant de choisir ou gérer les modèles.",
  tests: "Détectez Ollama et les modèles installés avant de lancer une mesure locale.",
  assistant: "Choisissez un modèle local ou vérifiez le runtime agentique avant de l'utiliser.",
  workflows: "Créez d'abord un profil machine fiable avant de composer ou partager une capacité.",
  account: "Analysez la machine avant de sauvegarder un bilan ou signaler un résultat.",
};
const WORKSPACE_DEFAULT_PREREQUISITE = "Analysez ce PC avant de continuer.";

// Each workspace: its sections as [label, panel selector], in menu order.
export const WORKSPACE_SECTIONS = {
  overview: [
    ["Bilan machine", ".readiness-panel"],
    ["Verdict immédiat", ".verdict-panel"],
  ],
  machine: [
    ["Matériel détecté", ".machine-panel"],
    ["Dépannage GPU", ".gpu-diagnostic-panel"],
    ["Mises à jour des runtimes", ".runtime-watch-panel"],
    ["Capacité IA", ".verdict-panel"],
    ["IA Image", ".image-readiness-panel"],
    ["Guides d'achat", ".buying-panel"],
    ["Preuve terrain", ".field-test-panel"],
    ["Simuler un upgrade", ".upgrade-digital-twin-panel"],
    ["Actions recommandées", ".action-panel"],
    ["Résumé à partager", ".decision-panel"],
  ],
  models: [
    ["Modèles compatibles", ".models-panel"],
    ["Prochain palier", ".next-panel"],
    ["Nouveaux modèles", ".new-models-panel"],
    ["Catalogues", ".catalog-panel"],
    ["Modèles installés", ".installed-panel"],
    ["Commandes Ollama", ".commands-panel"],
  ],
  tests: [
    ["Choisir un modèle", ".prepare-panel"],
    ["Premier test", ".first-test-panel"],
    ["Comparer des modèles", ".arena-panel"],
    ["Tester un besoin privé", ".private-workload-panel"],
    ["Suivre une opération", ".operation-panel"],
    ["Mesurer un modèle", ".benchmark-panel"],
    ["Qualité de décision", ".decision-quality-panel"],
    ["Optimiser les réglages", ".model-autopilot-panel"],
    ["Suivre les performances", ".flight-recorder-panel"],
    ["Deux machines", ".private-machine-comparison-panel"],
    ["Historique des mesures", ".benchmark-history-panel"],
    ["Séance atelier", ".workshop-panel"],
  ],
  assistant: [
    ["Améliorer un prompt", ".linecrafter-panel"],
    ["Diagnostiquer un agent", ".agent-runtime-doctor-panel"],
    ["Prompts sauvegardés", ".prompt-library-panel"],
    ["Parler à un modèle", ".chat-panel"],
    ["Exporter la mémoire", ".memory-panel"],
  ],
  workflows: [
    ["Composer le plan", ".workstack-composer-panel"],
    ["Lire un board", ".board-observer-panel"],
    ["Affecter les rôles", ".capability-router-panel"],
    ["Comparer des stacks", ".trialworks-panel"],
    ["Lancer le pilote Codex", ".workstack-arena-panel"],
    ["Vérifier les preuves", ".evidence-ledger-panel"],
    ["Créer l'instantané IA", ".capability-passport-panel"],
    ["Connecter une IA", ".local-capability-bridge-panel"],
    ["Autoriser une action IA", ".local-action-lane-panel"],
    ["Préparer Vantrel", ".strategy-bridge-panel"],
  ],
  account: [
    ["Sauvegarde Korvanta", ".account-panel"],
    ["Bilan machine", ".readiness-panel"],
    ["Signaler un problème", ".feedback-panel"],
    ["Historique local", ".history-panel"],
  ],
};

const WORKSPACE_SECTION_ALL = "__all__";
const WORKSPACE_SECTION_ALL_LABEL = "Toutes les sections";

// A feature the navigation opens: its place, its label and the participle
// that agrees with the label in the status line ("Bilan machine ouvert").
const workspaceFeature = (workspace, panel, target, focus, label, opened) =>
  Object.freeze({ workspace, panel, target, focus, label, opened });

const WORKSPACE_FEATURES = Object.freeze({
  recommendation: workspaceFeature("tests", ".prepare-panel", ".recommendation-engine-card", "[data-run-recommendation]", "Comparaison par usage", "ouverte"),
  arena: workspaceFeature("tests", ".arena-panel", ".arena-panel", "#runArenaBtn", "Comparaison locale", "ouverte"),
  autopilot: workspaceFeature("tests", ".model-autopilot-panel", ".model-autopilot-panel", "#runModelAutopilotBtn", "Réglages Ollama", "ouverts"),
  flight: workspaceFeature("tests", ".flight-recorder-panel", ".flight-recorder-panel", "#saveFlightReferenceBtn", "Suivi des performances", "ouvert"),
  benchmark: workspaceFeature("tests", ".benchmark-panel", ".benchmark-panel", "#benchmarkModelInput", "Benchmark local", "ouvert"),
  linecrafter: workspaceFeature("assistant", ".linecrafter-panel", ".linecrafter-panel", "#lineCrafterInput", "Amélioration du prompt", "ouverte"),
  readiness: workspaceFeature("overview", ".readiness-panel", "#readinessBox", "#readinessBox", "Bilan machine", "ouvert"),
  digital_twin: workspaceFeature("machine", ".upgrade-digital-twin-panel", ".upgrade-digital-twin-panel", "#simulateDigitalTwinBtn", "Simulation d'upgrade", "ouverte"),
  passport: workspaceFeature("workflows", ".capability-passport-panel", ".capability-passport-panel", "#generateCapabilityPassportBtn", "Instantané de capacités", "ouvert"),
  bridge: workspaceFeature("workflows", ".local-capability-bridge-panel", ".local-capability-bridge-panel", "#startLocalCapabilityBridgeBtn", "Serveur MCP local", "ouvert"),
  action_lane: workspaceFeature("workflows", ".local-action-lane-panel", ".local-action-lane-panel", "#startLocalActionLaneBtn", "Actions IA contrôlées", "ouvertes"),
  board: workspaceFeature("workflows", ".board-observer-panel", ".board-observer-panel", "#boardObserverUrl", "Board Observer", "ouvert"),
  workstack: workspaceFeature("workflows", ".workstack-composer-panel", ".workstack-composer-panel", "#workstackPriority", "Vodavarur Composer", "ouvert"),
  router: workspaceFeature("workflows", ".capability-router-panel", ".capability-router-panel", "#capabilityRouterObjective", "Zuderorire Rerude", "ouvert"),
  workstack_arena: workspaceFeature("workflows", ".workstack-arena-panel", ".workstack-arena-panel", "#workstackArenaCandidate", "Vodavarur Arena", "ouverte"),
  trialworks: workspaceFeature("workflows", ".trialworks-panel", ".trialworks-panel", "#trialWorksBenchmark", "TrialWorks", "ouvert"),
});

const WORKSPACE_MODE_KEY = "korvanta-local-helmora-ui-mode";
const WORKSPACE_TAB_KEY = "korvanta-local-helmora-workspace-tab";
const WORKSPACE_SECTIONS_KEY = "korvanta-local-helmora-workspace-sections";
const WORKSPACE_LAYOUT_VERSION_KEY = "korvanta-local-helmora-workspace-layout-version";
const WORKSPACE_LAYOUT_VERSION = "focused-workspaces-2026-07-28";

function isWorkspaceTab(tab) {
  return WORKSPACE_TABS.includes(tab);
}

function workspaceSections(tab) {
  return WORKSPACE_SECTIONS[tab] || [];
}

function defaultWorkspaceSection(tab) {
  if (tab === "overview") return WORKSPACE_SECTION_ALL;
  const sections = workspaceSections(tab);
  return sections.length ? sections[0][1] : WORKSPACE_SECTION_ALL;
}

function normalizeWorkspaceSection(tab, selector) {
  if (selector === WORKSPACE_SECTION_ALL) return selector;
  if (workspaceSections(tab).some(([, known]) => known === selector)) return selector;
  return defaultWorkspaceSection(tab);
}

function workspaceSectionLabel(tab, selector) {
  if (selector === WORKSPACE_SECTION_ALL) return WORKSPACE_SECTION_ALL_LABEL;
  const section = workspaceSections(tab).find(([, known]) => known === selector);
  return section ? section[0] : "";
}

function currentWorkspaceTab() {
  const tab = own.appShell ? own.appShell.getAttribute("data-workspace-tab") : null;
  return isWorkspaceTab(tab) ? tab : "overview";
}

function workspaceTabButton(tab) {
  return workspaceTabButtons.find((button) => button.getAttribute("data-workspace-tab-target") === tab) || null;
}

// Local storage may be missing, full or refused: navigation goes on without it.
function writeWorkspaceStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // kept in memory only
  }
}

export function createWorkspaceLink(tab, selector, label) {
  const link = document.createElement("a");
  link.href = "#";
  if (label) link.textContent = label;
  link.setAttribute("data-goto-tab", tab);
  link.setAttribute("data-goto-section", selector);
  return link;
}

export function setWorkspaceTab(tab = "overview", { persist = true, focusContent = false } = {}) {
  const key = isWorkspaceTab(tab) ? tab : "overview";
  const essential = key === "overview";
  if (own.appShell) {
    own.appShell.classList.toggle("mode-essential", essential);
    own.appShell.classList.toggle("mode-advanced", !essential);
    own.appShell.setAttribute("data-workspace-tab", key);
  }
  if (own.workspaceTitle) own.workspaceTitle.textContent = WORKSPACE_TITLES[key];
  if (own.workspaceSubtitle) own.workspaceSubtitle.textContent = WORKSPACE_SUBTITLES[key];

  const selected = workspaceTabButton(key);
  for (const button of workspaceTabButtons) {
    const isSelected = button === selected;
    button.setAttribute("aria-selected", isSelected ? "true" : "false");
    button.tabIndex = isSelected ? 0 : -1;
  }
  if (selected && own.workspaceContent && selected.id) {
    own.workspaceContent.setAttribute("aria-labelledby", selected.id);
  }
  if (selected) requestAnimationFrame(() => centerWorkspaceTab(selected));

  renderWorkspaceSectionMenu(key);
  setWorkspaceSection(key, store.workspaceSectionState[key], { persist: false });
  renderWorkspacePrerequisite(key);

  if (persist) {
    writeWorkspaceStorage(WORKSPACE_TAB_KEY, key);
    writeWorkspaceStorage(WORKSPACE_MODE_KEY, essential ? "essential" : "advanced");
  }
  if (focusContent) requestAnimationFrame(scrollToWorkspaceNavigation);
  return key;
}

function centerWorkspaceTab(button) {
  const strip = button.parentElement;
  if (!strip || strip.scrollWidth <= strip.clientWidth) return;
  const left = Math.max(0, button.offsetLeft - (strip.clientWidth - button.offsetWidth) / 2);
  strip.scrollTo({ left, behavior: "instant" });
}

function workspaceMainScrolls() {
  const main = document.querySelector(".helmora-main");
  return main && window.getComputedStyle(main).overflowY === "auto" ? main : null;
}

function scrollToWorkspaceNavigation() {
  const main = workspaceMainScrolls();
  if (main) {
    main.scrollTo({ top: 0, behavior: "instant" });
    return;
  }
  const block = (workspaceNav && (workspaceNav.parentElement || workspaceNav)) || null;
  const top = block ? Number(block.offsetTop) || 0 : 0;
  window.scrollTo({ top: Math.max(0, top - 8), behavior: "instant" });
}

function scrollWorkspaceToTop() {
  const main = workspaceMainScrolls();
  if (main) main.scrollTo({ top: 0, behavior: "instant" });
  else window.scrollTo({ top: 0, behavior: "instant" });
}

// The section menu and the rail links of a workspace.
function renderWorkspaceSectionMenu(tab) {
  const current = normalizeWorkspaceSection(tab, store.workspaceSectionState[tab]);
  const select = own.workspaceSectionSelect;
  if (!select) return current;
  const choices = workspaceSections(tab).slice();
  if (choices.length > 1) choices.push([WORKSPACE_SECTION_ALL_LABEL, WORKSPACE_SECTION_ALL]);

  select.replaceChildren(
    ...choices.map(([label, selector]) => {
      const option = document.createElement("option");
      option.value = selector;
      option.textContent = label;
      return option;
    }),
  );
  select.value = current;

  const rail = own.railSections;
  if (rail) rail.replaceChildren(...choices.map(([label, selector]) => createWorkspaceLink(tab, selector, label)));
  return current;
}

export function setWorkspaceSection(tab, selector, { persist = true, focusContent = false, block = "start" } = {}) {
  const key = isWorkspaceTab(tab) ? tab : "overview";
  const section = normalizeWorkspaceSection(key, selector);
  const all = section === WORKSPACE_SECTION_ALL;
  store.workspaceSectionState[key] = section;
  if (own.workspaceSectionSelect) own.workspaceSectionSelect.value = section;
  if (own.appShell) own.appShell.setAttribute("data-workspace-section", all ? "all" : section);

  let active = null;
  const panels = own.workspaceContent ? own.workspaceContent.querySelectorAll("article.panel[data-workspace]") : [];
  for (const panel of panels) {
    const belongs = String(panel.getAttribute("data-workspace") || "")
      .split(/\s+/)
      .includes(key);
    const visible = belongs && (all || panel.matches(section));
    panel.classList.toggle("workspace-section-hidden", belongs && !visible);
    // Written only when they change: a write restyles the panel's subtree.
    if (panel.getAttribute("aria-hidden") !== (visible ? "false" : "true")) panel.setAttribute("aria-hidden", visible ? "false" : "true");
    if (panel.inert !== !visible) panel.inert = !visible;
    if (visible && !active) active = panel;
  }

  renderWorkspaceStepButtons(key, section);
  renderWorkspaceCrumbs(key, section);
  if (persist) saveWorkspaceSectionState();
  placeChanged();
  if (focusContent && active) {
    const target = active;
    requestAnimationFrame(() => target.scrollIntoView({ behavior: "smooth", block }));
  }
  return active;
}

function renderWorkspaceStepButtons(tab, section) {
  const sections = workspaceSections(tab);
  const position = section === WORKSPACE_SECTION_ALL ? -1 : sections.findIndex(([, known]) => known === section);
  const previous = position > 0 ? sections[position - 1] : null;
  const next = position >= 0 && position < sections.length - 1 ? sections[position + 1] : null;
  if (own.workspaceSectionPrevBtn) {
    own.workspaceSectionPrevBtn.disabled = !previous;
    own.workspaceSectionPrevBtn.title = previous ? "Afficher " + previous[0] : "Première section";
  }
  if (own.workspaceSectionNextBtn) {
    own.workspaceSectionNextBtn.disabled = !next;
    own.workspaceSectionNextBtn.title = next ? "Afficher " + next[0] : "Dernière section";
  }
}

function renderWorkspaceCrumbs(tab, section) {
  const crumbTab = own.pageCrumbTab;
  if (crumbTab) crumbTab.textContent = WORKSPACE_TITLES[tab];
  const crumbSection = own.pageCrumbSection;
  if (crumbSection) crumbSection.textContent = workspaceSectionLabel(tab, section);
  const rail = own.railSections;
  if (!rail) return;
  for (const link of rail.querySelectorAll("a[data-goto-section]")) {
    if (link.getAttribute("data-goto-section") === section) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
}

export function stepWorkspaceSection(direction) {
  const tab = currentWorkspaceTab();
  const current = normalizeWorkspaceSection(tab, store.workspaceSectionState[tab]);
  if (current === WORKSPACE_SECTION_ALL) return;
  const sections = workspaceSections(tab);
  const position = sections.findIndex(([, known]) => known === current);
  const step = Number(direction) < 0 ? -1 : 1;
  const target = Math.min(sections.length - 1, Math.max(0, position + step));
  if (position < 0 || target === position) return;
  setWorkspaceSection(tab, sections[target][1], { focusContent: true });
}

function saveWorkspaceSectionState() {
  writeWorkspaceStorage(WORKSPACE_SECTIONS_KEY, JSON.stringify(store.workspaceSectionState));
  writeWorkspaceStorage(WORKSPACE_LAYOUT_VERSION_KEY, WORKSPACE_LAYOUT_VERSION);
}

export function restoreWorkspaceSectionState() {
  try {
    const stored = window.localStorage.getItem(WORKSPACE_SECTIONS_KEY);
    const parsed = stored === null || stored === undefined ? {} : JSON.parse(stored);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) {
      store.workspaceSectionState = {};
      return;
    }
    if (window.localStorage.getItem(WORKSPACE_LAYOUT_VERSION_KEY) !== WORKSPACE_LAYOUT_VERSION) {
      store.workspaceSectionState = Object.fromEntries(WORKSPACE_TABS.map((tab) => [tab, defaultWorkspaceSection(tab)]));
      saveWorkspaceSectionState();
      return;
    }
    const restored = {};
    for (const tab of WORKSPACE_TABS) {
      if (!Object.prototype.hasOwnProperty.call(parsed, tab)) continue;
      const value = String(parsed[tab]);
      if (value === WORKSPACE_SECTION_ALL || workspaceSections(tab).some(([, known]) => known === value)) {
        restored[tab] = value;
      }
    }
    store.workspaceSectionState = restored;
  } catch {
    store.workspaceSectionState = {};
  }
}

export function restoreWorkspaceTab() {
  renderFeatureIndex();
  let tab = "overview";
  try {
    const stored = window.localStorage.getItem(WORKSPACE_TAB_KEY);
    if (isWorkspaceTab(stored)) tab = stored;
    else if (window.localStorage.getItem(WORKSPACE_MODE_KEY) === "advanced") tab = "models";
  } catch {
    tab = "overview";
  }
  setWorkspaceTab(tab, { persist: false });
}

// The open tab and section, kept with the page's place: a page loaded
// again in this window opens them, whatever another window left stored.
export function keepWorkspacePlace() {
  keepPlace("section", {
    label: "la section ouverte",
    read: () => {
      const tab = currentWorkspaceTab();
      return { tab, section: store.workspaceSectionState[tab] ?? defaultWorkspaceSection(tab) };
    },
    restore: (kept) => {
      if (!isWorkspaceTab(kept?.tab) || kept.tab === "overview") return false;
      setWorkspaceTab(kept.tab, { persist: false });
      setWorkspaceSection(kept.tab, String(kept.section ?? ""), { persist: false });
      return true;
    },
  });
}

export function renderWorkspacePrerequisite(tab = currentWorkspaceTab()) {
  const notice = own.workspacePrerequisite;
  if (!notice) return;
  const shown = tab !== "overview" && !currentScan();
  notice.hidden = !shown;
  if (shown && own.workspacePrerequisiteText) {
    own.workspacePrerequisiteText.textContent = WORKSPACE_PREREQUISITES[tab] || WORKSPACE_DEFAULT_PREREQUISITE;
  }
}

export function revealWorkspacePanel(tab, element, block = "center") {
  const key = setWorkspaceTab(tab);
  const panel = element ? (element.closest && element.closest("article.panel")) || element : null;
  if (!panel) return;
  const section = workspaceSections(key).find(([, selector]) => panel.matches && panel.matches(selector));
  if (section) setWorkspaceSection(key, section[1]);
  requestAnimationFrame(() => panel.scrollIntoView({ behavior: "smooth", block }));
}

export function revealWorkspaceFeature(key) {
  const feature = Object.prototype.hasOwnProperty.call(WORKSPACE_FEATURES, key) ? WORKSPACE_FEATURES[key] : null;
  if (!feature) return false;
  const panel = document.querySelector(feature.panel);
  if (!panel) return false;

  setWorkspaceTab(feature.workspace);
  setWorkspaceSection(feature.workspace, feature.panel);

  const target = panel.querySelector(feature.target) || panel;
  if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
  for (const pulsing of document.querySelectorAll(".feature-focus-pulse")) pulsing.classList.remove("feature-focus-pulse");
  target.classList.add("feature-focus-pulse");

  requestAnimationFrame(() => {
    target.scrollIntoView({ behavior: "smooth", block: "center" });
    setTimeout(() => {
      const control = target.querySelector(feature.focus) || panel.querySelector(feature.focus);
      (control && !control.disabled ? control : target).focus({ preventScroll: true });
    }, 260);
  });
  setTimeout(() => target.classList.remove("feature-focus-pulse"), 1800);

  setStatus(feature.label + " " + feature.opened, "ok");
  return true;
}

export function revealBenchmarkHistory() {
  const panel = document.querySelector(".benchmark-history-panel");
  if (panel) revealWorkspacePanel("tests", panel, "start");
}

function renderFeatureIndex() {
  const grid = own.featureIndexGrid;
  if (!grid) return;
  let total = 0;
  const tiles = WORKSPACE_TABS.filter((tab) => tab !== "overview").map((tab) => {
    const sections = workspaceSections(tab);
    total += sections.length;
    const tile = createWorkspaceLink(tab, sections.length ? sections[0][1] : WORKSPACE_SECTION_ALL, "");
    tile.classList.add("feature-tile");

    const icon = document.createElement("span");
    icon.className = "feature-tile-icon";
    const drawing = workspaceTabButton(tab)?.querySelector(".rail-icon");
    if (drawing) icon.appendChild(drawing.cloneNode(true));

    const text = document.createElement("span");
    text.className = "feature-tile-text";
    const title = document.createElement("strong");
    title.textContent = WORKSPACE_TITLES[tab];
    const subtitle = document.createElement("small");
    subtitle.textContent = WORKSPACE_SUBTITLES[tab];
    text.append(title, subtitle);

    const count = document.createElement("span");
    count.className = "feature-tile-count";
    count.textContent = String(sections.length);

    tile.append(icon, text, count);
    return tile;
  });
  grid.replaceChildren(...tiles);
  const countText = own.featureIndexCount;
  if (countText) countText.textContent = total + " fonctions";
}

function setInstrumentReading(element, value, unit) {
  if (!element) return;
  const text = String(value);
  element.textContent = text;
  element.setAttribute("data-empty", text === "—" ? "true" : "false");
  if (unit) {
    const em = document.createElement("em");
    // a no-break space, so the figure and its unit read apart but never wrap
    em.textContent = "\u00a0" + unit;
    element.appendChild(em);
  }
}

function setInstrumentCaption(id, text) {
  const element = own[id];
  if (element) element.textContent = text;
  return element;
}

// The labels and the proving benchmark come from the machine inspection and
// the model runtime; until the page has them, their documented fallbacks
// stand in, so the instruments draw from the first call.
function homeGpuLabel(scan) {
  const label = lookup("gpuDisplayLabel");
  if (label) return label(scan);
  if (scan.gpu_name) return String(scan.gpu_name);
  const cpuOnly = Number(scan.vram_gb) === 0 && String(scan.gpu_category || "").toLowerCase() === "cpu-only";
  return cpuOnly ? "Aucun GPU dédié déclaré" : "GPU non déterminé";
}

// The runtime label of the model cards (the native runtime as what it is,
// WSL only where the scan found it).
function homeRuntimeLabel(scan) {
  return runtimeLabelAsShown(scan, ollamaRuntimeLabel);
}

// The four home instruments, from the scan and the last measurement of this
// machine, wherever it ran (a benchmark panel, a comparison, the action
// lane): the journey's proof may be older.
export function renderHomeInstruments() {
  const scan = currentScan();
  const ram = scan && Number.isFinite(scan.ram_gb) ? scan.ram_gb : null;
  const vram = scan && Number.isFinite(scan.vram_gb) ? scan.vram_gb : null;

  if (scan && scan.unified_memory && ram !== null) setInstrumentReading(own.instVram, frenchRate(ram), "Go unifiée");
  else if (vram !== null) setInstrumentReading(own.instVram, frenchRate(vram), "Go");
  else setInstrumentReading(own.instVram, "—");
  setInstrumentCaption("instGpu", scan ? homeGpuLabel(scan) : "GPU non analysé");

  if (ram !== null) setInstrumentReading(own.instRam, frenchRate(ram), "Go");
  else setInstrumentReading(own.instRam, "—");
  const cpu = setInstrumentCaption("instCpu", scan ? scan.cpu_name || "CPU inconnu" : "CPU non analysé");
  if (cpu) cpu.title = (scan && scan.cpu_name) || "";

  const models = scan ? (Array.isArray(scan.installed_models) ? scan.installed_models.length : 0) : "—";
  setInstrumentReading(own.instModels, models);
  setInstrumentCaption("instRuntime", scan ? homeRuntimeLabel(scan) : "Runtime non analysé");

  const benchmark = lastMeasurement();
  const speed = Number(benchmark && benchmark.estimated_tokens_per_second);
  if (speed > 0) setInstrumentReading(own.instSpeed, frenchRate(speed), "tok/s");
  else setInstrumentReading(own.instSpeed, "—");
  setInstrumentCaption("instSpeedModel", (benchmark && benchmark.model) || "Aucun test mesuré");
}

// Event handlers of the navigation controls.
function handleWorkspaceTabClick(event) {
  const button = event.currentTarget;
  setWorkspaceTab(button.getAttribute("data-workspace-tab-target"), { focusContent: true });
}

function handleWorkspaceTabKeydown(event) {
  const buttons = workspaceTabButtons;
  const index = buttons.indexOf(event.currentTarget);
  if (index < 0) return;
  let next;
  if (event.key === "ArrowLeft") next = (index - 1 + buttons.length) % buttons.length;
  else if (event.key === "ArrowRight") next = (index + 1) % buttons.length;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = buttons.length - 1;
  else return;
  event.preventDefault();
  const button = buttons[next];
  setWorkspaceTab(button.getAttribute("data-workspace-tab-target"), { focusContent: true });
  button.focus();
}

function handleWorkspaceSectionChange(event) {
  const value = event && event.target ? event.target.value : "";
  if (!value) return;
  setWorkspaceSection(currentWorkspaceTab(), value, { focusContent: true });
}

function handleWorkspaceDeepLink(event) {
  const origin = event.target;
  const link = origin && origin.closest ? origin.closest("a[data-goto-tab]") : null;
  if (!link) return;
  event.preventDefault();
  const tab = setWorkspaceTab(link.getAttribute("data-goto-tab"));
  setWorkspaceSection(tab, link.getAttribute("data-goto-section"));
  scrollWorkspaceToTop();
}

// Wires the tab strip, the section menu, the step buttons and the deep
// links, before the start-up's delegated click handler.
export function installWorkspaceNavigation(context = panelContext(IDS)) {
  own = context.elements;
  workspaceNav = document.querySelector(".workspace-nav");
  workspaceTabButtons = Array.from(document.querySelectorAll("[data-workspace-tab-target]"));
  context.registry.provide({ revealWorkspacePanel });
  for (const button of workspaceTabButtons) {
    button.addEventListener("click", handleWorkspaceTabClick);
    button.addEventListener("keydown", handleWorkspaceTabKeydown);
  }
  own.workspaceSectionSelect?.addEventListener("change", handleWorkspaceSectionChange);
  own.workspaceSectionPrevBtn?.addEventListener("click", () => stepWorkspaceSection(-1));
  own.workspaceSectionNextBtn?.addEventListener("click", () => stepWorkspaceSection(1));
  document.addEventListener("click", handleWorkspaceDeepLink);
  for (const notice of ["scan-changed", "benchmark-measured"]) context.bus.on(notice, () => renderHomeInstruments());
}

// The machine panel redraws these on a new scan, with or without the
// navigation installed. The status panel asks the others: its notice goes
// into the shell, its badge pass reads the workspace's panels.
provide({
  renderWorkspacePrerequisite,
  renderHomeInstruments,
  // the shell's attribute NAME set to VALUE, which the page's rules read
  setPageShellAttribute: (name, value) => own.appShell?.setAttribute(name, value),
  // NODE as the shell's last child; false without the shell
  appendToPageShell: (node) => {
    if (!own.appShell) return false;
    own.appShell.appendChild(node);
    return true;
  },
  // the workspace's elements that match SELECTOR; none without the workspace
  workspaceElements: (selector) => (own.workspaceContent ? own.workspaceContent.querySelectorAll(selector) : []),
  // OBSERVER watching the workspace with OPTIONS; false without the workspace
  observeWorkspace: (observer, options) => {
    if (!own.workspaceContent) return false;
    observer.observe(own.workspaceContent, options);
    return true;
  },
});
