// The one way to the core. Every call names a command of the catalogue that
// the build writes just before this file (COMMAND_CATALOGUE_SOURCE) and
// passes only that command's argument keys. In the application the shell's
// invoke runs it; in a plain browser (demo mode) the answer registered for it
// in 30-demo.js does.

import "./helpers.js";
import { COMMAND_CATALOGUE_SOURCE } from "kvh:command-catalogue";
import { emit } from "./bus.js";
import { absolutize } from "./site.js";

// Events of the native core; undefined in a plain browser (demo mode).
export const listen = window.__KORVANTA_SHELL__?.event?.listen || window.__KORVANTA_SHELL__?.core?.listen;

export const COMMANDS = Object.freeze(
  Object.assign(
    Object.create(null),
    Object.fromEntries(
      COMMAND_CATALOGUE_SOURCE.map((entry) => [
        entry.name,
        Object.freeze({
          name: entry.name,
          kind: entry.kind,
          keys: Object.freeze(entry.args.map((arg) => arg.key)),
        }),
      ]),
    ),
  ),
);

const shellInvoke = window.__KORVANTA_SHELL__?.core?.invoke;
// True inside the application window (or the page host); false in demo mode.
export const inShell = Boolean(shellInvoke);

export const demoAnswers = new Map();

// The answers the core kept for this page (lib/kept.js): { answers, running,
// pending, more }.
export function takeKept() {
  return inShell ? shellInvoke("plugin:kept|take", {}) : Promise.resolve({ answers: [], pending: 0 });
}

// A kept answer recorded: the core lets it go.
export function releaseKept(ticket) {
  return inShell ? shellInvoke("plugin:kept|release", { ticket }) : Promise.resolve(null);
}

// The reason a call is a programming fault, or "" when the catalogue knows
// the command and every argument key.
function commandFault(name, args) {
  const command = typeof name === "string" ? COMMANDS[name] : undefined;
  if (!command) return "Commande inconnue du catalogue : " + String(name);
  if (args === undefined || args === null) return "";
  if (typeof args !== "object" || Array.isArray(args)) {
    return "Arguments de " + name + " : un objet est attendu";
  }
  const unknown = Object.keys(args).filter((key) => !command.keys.includes(key));
  if (unknown.length) return "Argument inconnu pour " + name + " : " + unknown.join(", ");
  return "";
}

// A keep that keptRun (lib/kept.js) did not give: the answer would never be
// released.
function keepFault(keep) {
  if (keep === undefined || (typeof keep?.tag === "string" && typeof keep.held === "function")) return "";
  return "Garde de réponse invalide : keptRun(TAG, …) est attendu";
}

// Runs a command and gives its answer as a promise. A call outside the
// catalogue is refused before anything is sent. options.keep: the panel
// records the answer, which the core keeps until then, for the next page
// when this one is gone first: the keep keptRun of lib/kept.js gives.
export function callCommand(name, args, options) {
  const fault = commandFault(name, args) || keepFault(options?.keep);
  if (fault) {
    console.error(fault);
    return Promise.reject(new Error(fault));
  }
  if (inShell && options?.keep) return shellInvoke(name, args, { keep: options.keep.tag, held: options.keep.held });
  if (inShell) return args === undefined ? shellInvoke(name) : shellInvoke(name, args);
  const answer = demoAnswers.get(name);
  if (!answer) return Promise.reject(new Error("Démo navigateur : pas de réponse pour " + name));
  try {
    return Promise.resolve(answer(args ?? {}));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Demo mode answer of one command: answer(args) returns the document the core
// would send back.
export function registerDemo(name, answer) {
  const fault = commandFault(name);
  if (fault) throw new Error(fault);
  if (demoAnswers.has(name)) throw new Error("Réponse de démo déjà enregistrée : " + name);
  demoAnswers.set(name, answer);
}

// Helper controllers, given the call function. The GPU diagnostic is
// required (without the core it gets no caller and stays idle); its verdict
// changing makes the capability passport stale. The two others are optional
// and stay undefined when their script is missing.
export const gpuDiagnostic = window.__KORVANTA_GPU_DIAGNOSTIC__.create(inShell ? callCommand : undefined, () => {
  emit("gpu-verdict-changed");
});
export const runtimeWatch = window.__KORVANTA_RUNTIME_WATCH__
  ? window.__KORVANTA_RUNTIME_WATCH__.create(callCommand)
  : undefined;
export const decisionQuality = window.__KORVANTA_DECISION_QUALITY__
  ? window.__KORVANTA_DECISION_QUALITY__.create(callCommand, listen)
  : undefined;

// Opens a page of the maker's site (a path) or another allowed address.
export async function openKorvantaUrl(url) {
  const absolute = absolutize(url);
  await callCommand("open_external_url", { url: absolute });
  return absolute;
}

// What a panel's command call answers before the panel is installed.
export const PANEL_NOT_INSTALLED = "Panneau non installé : commande indisponible.";
