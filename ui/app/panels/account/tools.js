// What the account modules share: the facts they read of other panels and
// the ones they hold (the maker's manifest, the public release, the content
// signals), the status line reached through the registry, the maker's site
// texts and a small element builder.
import { askOffered } from "../../lib/registry.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";

export const SITE_NAME = "Korvanta";
export const ACCOUNT_PAGE = "/compte";
// The program's download page on the maker's site.
export const DOWNLOAD_PAGE = KORVANTA_ORIGIN + "/local-helmora/telecharger";

export const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
export const text = (value) => (value === undefined || value === null ? "" : String(value));

// A command's French message as it came; a page error as "Error: " + message.
export function errorText(error) {
  return typeof error === "string" ? error : String(error);
}

// A failure as the card shows it: the French sentence, then the core's or
// the service's own text.
export function failureText(sentence, error) {
  return sentence + " Détail : " + errorText(error);
}

// The facts the account modules read: the scan, its verdict, the benchmark
// and the build identity asked of the panels that hold them; the manifest,
// the release and the content signals held here and offered to the others.
function accountFacts(registry) {
  const held = { desktopManifest: null, release: null, contentSignals: null };
  registry.provide({
    currentDesktopManifest: () => held.desktopManifest,
    currentRelease: () => held.release,
    currentContentSignals: () => held.contentSignals,
    replaceContentSignals: (signals) => {
      held.contentSignals = signals ?? null;
    },
  });
  const facts = {
    get scan() {
      return askOffered("currentScan");
    },
    get compatibility() {
      return askOffered("currentVerdict");
    },
    get benchmark() {
      return askOffered("currentBenchmark");
    },
    get appBuildInfo() {
      return askOffered("currentBuildInfo");
    },
  };
  for (const name of Object.keys(held)) {
    Object.defineProperty(facts, name, {
      get: () => held[name],
      set: (value) => {
        held[name] = value;
      },
      enumerable: true,
    });
  }
  return facts;
}

export function accountTools(context, { inShell = false, engine = null } = {}) {
  const { call, registry, store, elements: els } = context;
  const lookup = (name) => registry.lookup(name);
  const facts = accountFacts(registry);
  return {
    inShell,
    // The benchmark proof engine the envelope is built with.
    engine,
    call,
    store,
    els,
    provide: registry.provide,
    lookup,
    page: () => facts,
    status: (message, tone = "") => lookup("setStatus")?.(message, tone),
    // Another panel's function, when that panel is on the page; its failure
    // is reported on the console and never stops the caller.
    redraw(name, ...args) {
      const fn = lookup(name);
      if (!fn) return undefined;
      try {
        return fn(...args);
      } catch (error) {
        console.error(error);
        return undefined;
      }
    },
    setDisabled(ids, disabled) {
      for (const id of ids) if (els[id]) els[id].disabled = disabled;
    },
  };
}

// An element with attributes and children (texts become text nodes).
export function h(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === false || value === null || value === undefined) continue;
    if (name === "className") element.className = value;
    else element.setAttribute(name, value === true ? "" : String(value));
  }
  const kept = children.flat().filter((child) => child !== null && child !== undefined && child !== false);
  const isText = (child) => typeof child === "string" || typeof child === "number";
  if (kept.every(isText)) {
    element.textContent = kept.join("");
    return element;
  }
  // Text beside elements goes in spans of its own.
  for (const child of kept) element.appendChild(isText(child) ? h("span", {}, String(child)) : child);
  return element;
}

