// Event wiring and the start-up sequence of the page, in three steps that
// main.js runs around the installs of the panels it draws.

import { catchKeysTypedAhead } from "../../shared/typed-keys.js";
import { rejectionText } from "../../lib/values.js";
import { PANEL_NOT_INSTALLED, inShell, openKorvantaUrl } from "../../lib/commands.js";
import {
  keepWorkspacePlace,
  restoreWorkspaceSectionState,
  restoreWorkspaceTab,
  revealBenchmarkHistory,
  revealWorkspaceFeature,
} from "../navigation/navigation.js";
import { installPanelStatusObserver, revealOperationConsole, setStatus } from "../status/status.js";
import { panelContext } from "../../lib/context.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { IDS } from "./ids.js";
import { TEST_PROFILES } from "../models/test-profiles.js";
import { copyText } from "../../lib/clipboard.js";

const DEMO_MODE_WARNING = "Démo navigateur : lancez l'application de bureau pour scanner ce PC.";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

// The running core's build identity, held here; others read it through the
// registry.
const held = { appBuildInfo: null };
provide({
  currentBuildInfo: () => held.appBuildInfo,
  replaceBuildInfo: (info) => {
    held.appBuildInfo = info ?? null;
  },
  // The header's jump to the results, with the count of stored runs.
  renderResultsJumpCount: (count) => {
    if (own.resultsJumpBtn) own.resultsJumpBtn.textContent = count > 0 ? "Mes résultats (" + count + ")" : "Mes résultats";
  },
});


// The start-up's own elements, set at install.
let own = {};

// Controls of the shell itself; the navigation controls are wired by
// installWorkspaceNavigation.
function wireShellControls() {
  own.resultsJumpBtn?.addEventListener("click", revealBenchmarkHistory);
  own.operationJumpBtn.addEventListener("click", revealOperationConsole);
  own.resultsConsoleBtn?.addEventListener("click", revealOperationConsole);
}

// A maker link: the maker's origin itself or a path below it, or a path of
// the page's own that openKorvantaUrl makes absolute.
function isKorvantaLink(url) {
  if (url.startsWith("/")) return true;
  if (!url.startsWith(KORVANTA_ORIGIN)) return false;
  const rest = url.slice(KORVANTA_ORIGIN.length);
  return rest === "" || rest.startsWith("/") || rest.startsWith("?") || rest.startsWith("#");
}

async function openDelegatedLink(url) {
  try {
    await openKorvantaUrl(url);
    setStatus("Page Korvanta ouverte dans le navigateur", "ok");
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  }
}

async function openDelegatedUrl(url) {
  try {
    await call("open_external_url", { url });
    setStatus("Page Korvanta ouverte", "ok");
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  }
}

async function fetchAccountRecallSmith(machineId) {
  setStatus("Chargement RecallSmith compte...");
  try {
    const markdown = await call("fetch_desktop_recallsmith_with_token", { machineId });
    lookup("writeMemoryText")?.(String(markdown ?? ""), true);
    setStatus("RecallSmith compte chargé", "ok");
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  }
}

function prepareMachineFeedback(machineId) {
  store.lastSyncedMachineId = machineId;
  // in the account panel's feedback form
  lookup("fillFeedbackForm")?.({
    result: "Feedback lié à la machine #" + machineId + ". Décris ce qui est faux puis clique sur Envoyer feedback.",
    focus: true,
  });
  setStatus("Feedback machine prêt", "ok");
}

// a refused clipboard leaves the status line as it was
function copyDelegatedCommand(command) {
  copyText(command, setStatus, "Commande Ollama copiée", { failed: null });
}

function applyTestProfile(profile) {
  lookup("setBenchmarkFormText")?.("prompt", profile.prompt);
  lookup("setChatFormText")?.("prompt", profile.prompt);
  setStatus("Profil " + profile.label + " prêt", "ok");
}

// One listener for the controls that panels draw at run time: the first rule
// that matches the clicked element handles the click.
async function handleDelegatedClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const closest = (attribute) => target.closest(`[${attribute}]`);
  const own = (attribute) => (target.hasAttribute(attribute) ? target.getAttribute(attribute) : null);

  const link = target.closest("a[href]");
  if (link) {
    const url = link.getAttribute("data-open-url") || link.getAttribute("href") || "";
    if (isKorvantaLink(url)) {
      event.preventDefault();
      await openDelegatedLink(url);
      return;
    }
  }

  const recallSmith = own("data-fetch-recallsmith");
  if (recallSmith !== null) {
    await fetchAccountRecallSmith(Number(recallSmith));
    return;
  }

  const feedbackMachine = own("data-feedback-machine");
  if (feedbackMachine !== null) {
    prepareMachineFeedback(Number(feedbackMachine));
    return;
  }

  const opener = closest("data-open-url");
  if (opener) {
    await openDelegatedUrl(opener.getAttribute("data-open-url"));
    return;
  }

  const copier = closest("data-copy-command");
  if (copier) {
    copyDelegatedCommand(copier.getAttribute("data-copy-command"));
    return;
  }

  const profileButton = closest("data-test-profile");
  if (profileButton) {
    const key = profileButton.getAttribute("data-test-profile");
    if (Object.prototype.hasOwnProperty.call(TEST_PROFILES, key)) {
      applyTestProfile(TEST_PROFILES[key]);
      return;
    }
  }

  const boardCard = closest("data-compose-board-card");
  if (boardCard) {
    lookup("selectWorkstackCard")?.(boardCard.getAttribute("data-compose-board-card"));
    return;
  }

  const featureButton = closest("data-open-feature");
  if (featureButton && revealWorkspaceFeature(featureButton.getAttribute("data-open-feature"))) return;

  const chatModel = closest("data-chat-model");
  if (chatModel && chatModel.getAttribute("data-chat-model")) {
    lookup("openChatWithModel")?.(chatModel.getAttribute("data-chat-model"));
  }
}

// Inside the application window the browser's context menu and reload keys
// have no place: a reload would drop the page state.
function installNativeWindowGuards() {
  document.addEventListener("contextmenu", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const editable = target && target.closest('input, textarea, [contenteditable="true"]');
    const selection = window.getSelection ? String(window.getSelection()) : "";
    if (!editable && !selection) event.preventDefault();
  });
  document.addEventListener("keydown", (event) => {
    const reloadChord = (event.ctrlKey || event.metaKey) && (event.key === "r" || event.key === "R");
    if (event.key === "F5" || reloadChord) event.preventDefault();
  });
}

// A status load at start-up: its failure is its panel's business and never
// stops the other loads.
export function sendStatusLoad(command, args) {
  return call(command, args).catch(() => undefined);
}

// Closing the window ends the program: the stop requests are sent and never
// awaited.
function stopSessionsOnUnload() {
  call("stop_local_capability_bridge").catch(() => {});
  call("stop_local_action_lane").catch(() => {});
}

// The identity of a core that could not be asked.
const UNKNOWN_BUILD_INFO = Object.freeze({
  app_version: "0.1.1",
  channel: "beta",
  build_id: "unknown-build",
  source_commit: "",
  target_os: "",
  target_arch: "",
});

// The running core's build identity into held.appBuildInfo (the demo
// identity in demo mode); the unknown build when the answer is missing.
async function loadAppBuildInfo() {
  let info = null;
  try {
    info = await call("get_app_build_info");
  } catch (error) {
    info = null;
  }
  held.appBuildInfo = info && typeof info === "object" && !Array.isArray(info) ? info : { ...UNKNOWN_BUILD_INFO };
  return held.appBuildInfo;
}

// The rail line of the installed version.
function renderInstalledVersion() {
  const line = own.installedVersionText;
  if (!line) return;
  const info = held.appBuildInfo || {};
  const text = (value) => (value === undefined || value === null ? "" : String(value));
  const buildId = text(info.build_id);
  if (!inShell) {
    line.textContent = "Aperçu navigateur · aucun binaire exécuté";
  } else if (!buildId || buildId === "unknown-build") {
    line.textContent = "Version installée non identifiée";
  } else {
    const target = [text(info.target_os), text(info.target_arch)].filter(Boolean).join("/");
    line.textContent = "Installée : " + text(info.app_version) + " · build " + buildId + (target ? " · " + target : "");
  }
}

// The maker's manifest, then its content signals and the release metadata,
// one after the other. Without the manifest the two later loads are skipped.
async function loadDesktopManifest() {
  try {
    await call("fetch_desktop_manifest");
  } catch {
    // the rail's manifest line is the account panel's, which is absent
    return;
  }
  await sendStatusLoad("fetch_content_signals");
  await sendStatusLoad("fetch_release_metadata");
}

// Build identity, its rail line, then the manifest chain.
async function loadApplicationMetadata() {
  await loadAppBuildInfo();
  renderInstalledVersion();
  // the client lists name the build's platform
  lookup("renderLocalCapabilityBridge")?.();
  lookup("renderLocalActionLanePanel")?.();
  await (lookup("loadDesktopManifest") ?? loadDesktopManifest)();
}

// First, before the navigation and the panels the start-up draws: the page
// state offered, the window guards and the shell's controls.
export function installStartup(context = panelContext(IDS)) {
  call = context.call;
  own = context.elements;
  if (window.__KORVANTA_SHELL__) installNativeWindowGuards();
  wireShellControls();
  catchKeysTypedAhead(document);
}

// Once those panels are installed: the delegated clicks, the demo warning,
// the workspace restored and the panel badges observed.
export function runStartup() {
  document.addEventListener("click", handleDelegatedClick);

  if (!inShell) setStatus(DEMO_MODE_WARNING, "warn");
  restoreWorkspaceSectionState();
  restoreWorkspaceTab();
  keepWorkspacePlace();
  installPanelStatusObserver();
}

// Last, after the prompt composer and the workflow panels' status loads:
// the unload handler, the build identity and the maker's manifest.
export function loadStartupStatus() {
  if (inShell) {
    window.addEventListener("beforeunload", stopSessionsOnUnload);
  }
  loadApplicationMetadata();
}

