// A small stand-in for the browser that the page runs in: elements with
// attributes, classes, children and simple selectors, a document, a local
// storage, animation frames and timers under test control, and a vm context
// that loads the helper scripts (ui/*.js) as classic scripts and the page's
// modules (ui/app/) bundled by the build's own esbuild options.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import * as espree from 'espree';
import { RELEASE_POLICY_SCRIPT, releasePolicyScript } from '../../../tools/page-build/build.mjs';

const supportDir = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(supportDir, '../../..');
export const uiDir = path.join(repoRoot, 'ui');
export const appDir = path.join(uiDir, 'app');
export const catalogueFile = path.join(repoRoot, 'tests/fixtures/command-catalogue.json');

// The page's modules: every file of ui/app/ but the entry, by path under ui/.
export function pageModules() {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.js') && full !== path.join(appDir, 'main.js')) found.push(path.relative(uiDir, full));
    }
  };
  walk(appDir);
  return found.sort();
}

// What the entry (ui/app/main.js) runs once every module is evaluated, by the
// module whose loading stands for it in a test.
export const MODULE_INSTALLS = {
  'app/panels/status/status.js': ['installStatusPanel'],
  'app/panels/models/usage-packs.js': ['installUsagePacks'],
  'app/panels/models/models.js': ['installModelPanels'],
  'app/panels/doctor/doctor.js': ['installDoctor'],
  'app/panels/twin/twin.js': ['installDigitalTwinPanel'],
  'app/panels/arena/arena.js': ['installArenaPanel'],
  'app/panels/private-tests/private-tests.js': ['installPrivateWorkloadPanel'],
  'app/panels/autopilot/autopilot.js': ['installModelAutopilotPanel'],
  'app/panels/startup/startup.js': ['installStartup', 'runStartup', 'loadStartupStatus'],
  'app/panels/readiness/pdf.js': ['installReadinessPanel', 'installReadinessPdf'],
  'app/panels/flight-recorder/flight-recorder.js': ['installFlightRecorderPanel'],
  'app/panels/field-test/field-test.js': ['installFieldTestPanel'],
};

// The panels whose install function takes its context, by module: the
// install and the module of the panel's ids (main.js installs them with
// panelContext(IDS)).
export const PANEL_INSTALLS = {
  'app/panels/chat/chat.js': ['installChat', 'app/panels/chat/ids.js'],
  'app/panels/measurement/measurement.js': ['installMeasurementSession', 'app/panels/measurement/ids.js'],
};

// The names each module exports, read from its text.
let exportLists = null;
export function moduleExports() {
  if (exportLists) return exportLists;
  exportLists = {};
  for (const file of pageModules()) {
    const ast = espree.parse(fs.readFileSync(path.join(uiDir, file), 'utf8'), { ecmaVersion: 2024, sourceType: 'module' });
    const names = [];
    for (const node of ast.body) {
      if (node.type !== 'ExportNamedDeclaration' || !node.declaration) continue;
      const declaration = node.declaration;
      if (declaration.declarations) for (const item of declaration.declarations) names.push(item.id.name);
      else names.push(declaration.id.name);
    }
    exportLists[file] = names;
  }
  return exportLists;
}

// The digest of everything a bundle is made from: the page's sources, the
// build's scripts, this folder's bundler, the command catalogue and esbuild.
function sourcesDigestNow() {
  const hash = crypto.createHash('sha256');
  const add = (file) => {
    const bytes = fs.readFileSync(file);
    hash.update(`${path.relative(repoRoot, file)}\0${bytes.length}\0`).update(bytes);
  };
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else add(full);
    }
  };
  walk(uiDir);
  walk(path.join(repoRoot, 'tools/page-build'));
  add(path.join(supportDir, 'bundle-modules.mjs'));
  add(catalogueFile);
  add(path.join(repoRoot, 'node_modules/esbuild/package.json'));
  return hash.digest('hex').slice(0, 32);
}
let sourcesDigest = null;
function bundleSourcesDigest() {
  sourcesDigest ??= sourcesDigestNow();
  return sourcesDigest;
}

// Bundles made by the test files of one run are shared through a folder of
// the temporary directory, by the digest of their sources: each set of
// stand-ins is bundled once, not once per file. Folders of other sources are
// removed once an hour old; one that another file's sweep removed first is
// passed over.
function bundleCacheFile(key) {
  const root = path.join(os.tmpdir(), `kvh-page-bundles-${process.getuid?.() ?? 'user'}`);
  const dir = path.join(root, bundleSourcesDigest());
  if (!fs.existsSync(dir)) {
    fs.mkdirSync(dir, { recursive: true });
    for (const name of fs.readdirSync(root)) {
      const other = path.join(root, name);
      const stat = other !== dir && fs.statSync(other, { throwIfNoEntry: false });
      if (stat && Date.now() - stat.mtimeMs > 3_600_000) fs.rmSync(other, { recursive: true, force: true });
    }
  }
  return path.join(dir, crypto.createHash('sha256').update(key).digest('hex').slice(0, 32) + '.js');
}

// Every module of the page in one classic script that keeps each module's
// own namespace (without stand-ins) in globalThis.__pageModules, without
// running the entry; one bundle for each set of stand-ins.
const bundles = new Map();
export function pageModulesBundle(standIns = {}, overrides = []) {
  const key = JSON.stringify([standIns, overrides]);
  if (bundles.has(key)) return bundles.get(key);
  const cached = bundleCacheFile(key);
  if (fs.existsSync(cached)) {
    const text = fs.readFileSync(cached, 'utf8');
    bundles.set(key, text);
    return text;
  }
  const modules = pageModules();
  const contents =
    modules.map((file, index) => `import * as m${index} from ${JSON.stringify('./' + path.relative(appDir, path.join(uiDir, file)) + '?real')};`).join('\n') +
    `\nglobalThis.__pageModules = { ${modules.map((file, index) => `${JSON.stringify(file)}: m${index}`).join(', ')} };\n`;
  const text = execFileSync(process.execPath, [path.join(supportDir, 'bundle-modules.mjs')], {
    input: JSON.stringify({ contents, resolveDir: appDir, catalogueFile, standIns, overrides }),
    maxBuffer: 64 * 1024 * 1024,
    encoding: 'utf8',
  });
  bundles.set(key, text);
  // A source edited since the digest was taken: the bundle is not what the
  // digest names, so it stays with this process.
  if (sourcesDigestNow() !== bundleSourcesDigest()) return text;
  // Written whole under another name, then renamed: a file read beside it
  // sees the old bundle or the new one, never a part.
  const partial = `${cached}.${process.pid}.part`;
  fs.writeFileSync(partial, text);
  fs.renameSync(partial, cached);
  return text;
}

// The front end staged by the build's own script into a temporary folder:
// its folder and app.js.
let staged = null;
export function stagedFrontend() {
  if (staged) return staged;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-frontend-'));
  execFileSync('cmake', [
    `-DUI_DIR=${uiDir}`,
    `-DNODE_MODULES=${path.join(repoRoot, 'node_modules')}`,
    `-DCOMMAND_CATALOGUE=${catalogueFile}`,
    `-DOUT_DIR=${dir}`,
    '-P',
    path.join(repoRoot, 'cmake/stage_frontend.cmake'),
  ]);
  staged = { dir, app: fs.readFileSync(path.join(dir, 'app.js'), 'utf8') };
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return staged;
}

// Compound selectors (tag, #id, .class, [attr], [attr="value"]), joined by
// descendant blanks or ">", in comma lists.
function parseCompound(text) {
  const compound = { tag: null, id: null, classes: [], attrs: [] };
  const pattern = /^([a-zA-Z][\w-]*)|#([\w-]+)|\.([\w-]+)|\[([\w-]+)(?:=(?:"([^"]*)"|'([^']*)'|([^\]]*)))?\]/y;
  let index = 0;
  while (index < text.length) {
    pattern.lastIndex = index;
    const match = pattern.exec(text);
    if (!match || match.index !== index) throw new Error(`unsupported selector: ${text}`);
    if (match[1]) compound.tag = match[1].toUpperCase();
    else if (match[2]) compound.id = match[2];
    else if (match[3]) compound.classes.push(match[3]);
    else compound.attrs.push([match[4], match[5] ?? match[6] ?? match[7] ?? null]);
    index = pattern.lastIndex;
  }
  return compound;
}

// Parsed once per selector text: the page asks the same few many times.
const parsedSelectors = new Map();
function parseSelector(selector) {
  let parsed = parsedSelectors.get(selector);
  if (!parsed) {
    parsed = parseSelectorText(selector);
    parsedSelectors.set(selector, parsed);
  }
  return parsed;
}

function parseSelectorText(selector) {
  return selector.split(',').map((part) => {
    const tokens = part.trim().replace(/\s*>\s*/g, ' > ').split(/\s+/);
    const steps = [];
    let combinator = ' ';
    for (const token of tokens) {
      if (token === '>') {
        combinator = '>';
        continue;
      }
      steps.push({ combinator, compound: parseCompound(token) });
      combinator = ' ';
    }
    return steps;
  });
}

function matchesCompound(element, compound) {
  if (compound.tag && element.tagName !== compound.tag) return false;
  if (compound.id && element.getAttribute('id') !== compound.id) return false;
  for (const name of compound.classes) if (!element.classList.contains(name)) return false;
  for (const [name, value] of compound.attrs) {
    if (!element.hasAttribute(name)) return false;
    if (value !== null && element.getAttribute(name) !== value) return false;
  }
  return true;
}

function matchesParsed(element, parsed) {
  return parsed.some((steps) => matchesSteps(element, steps, steps.length - 1));
}

function matchesSteps(element, steps, index) {
  if (!matchesCompound(element, steps[index].compound)) return false;
  if (index === 0) return true;
  const { combinator } = steps[index];
  let ancestor = element.parentElement;
  while (ancestor) {
    if (matchesSteps(ancestor, steps, index - 1)) return true;
    if (combinator === '>') return false;
    ancestor = ancestor.parentElement;
  }
  return false;
}

class FakeClassList {
  constructor(element) {
    this.element = element;
  }
  #names() {
    return (this.element.getAttribute('class') || '').split(/\s+/).filter(Boolean);
  }
  #write(names) {
    this.element.setAttribute('class', names.join(' '));
  }
  contains(name) {
    return this.#names().includes(name);
  }
  add(...names) {
    const current = this.#names();
    for (const name of names) if (!current.includes(name)) current.push(name);
    this.#write(current);
  }
  remove(...names) {
    this.#write(this.#names().filter((name) => !names.includes(name)));
  }
  toggle(name, force) {
    const on = force === undefined ? !this.contains(name) : Boolean(force);
    if (on) this.add(name);
    else this.remove(name);
    return on;
  }
}

// An element's inline style: its properties as plain members, and the
// declaration methods the page calls for custom properties.
function fakeStyle() {
  const style = {};
  Object.defineProperties(style, {
    setProperty: { value: (name, value) => void (style[name] = String(value)) },
    getPropertyValue: { value: (name) => style[name] ?? '' },
    removeProperty: { value: (name) => void delete style[name] },
  });
  return style;
}

export class FakeElement {
  constructor(document, tag, attributes = {}) {
    this.ownerDocument = document;
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.children = [];
    this.parentElement = null;
    this.text = '';
    this.listeners = new Map();
    this.classList = new FakeClassList(this);
    this.style = fakeStyle();
    this.value = '';
    this.disabled = false;
    this.hidden = false;
    this.inert = false;
    this.scrolls = [];
    this.scrollTop = 0;
    this.scrollHeight = 0;
    this.scrollWidth = 0;
    this.clientWidth = 0;
    this.offsetLeft = 0;
    this.offsetTop = 0;
    this.offsetWidth = 0;
    this.computedOverflowY = 'visible';
    for (const [name, value] of Object.entries(attributes)) this.setAttribute(name, value);
  }

  get id() {
    return this.getAttribute('id') || '';
  }
  set id(value) {
    this.setAttribute('id', value);
  }
  get className() {
    return this.getAttribute('class') || '';
  }
  set className(value) {
    this.setAttribute('class', value);
  }
  get title() {
    return this.getAttribute('title') || '';
  }
  set title(value) {
    this.setAttribute('title', value);
  }
  get href() {
    return this.getAttribute('href') || '';
  }
  set href(value) {
    this.setAttribute('href', value);
  }
  get tabIndex() {
    const value = this.getAttribute('tabindex');
    return value === null ? -1 : Number(value);
  }
  set tabIndex(value) {
    this.setAttribute('tabindex', String(value));
  }
  get textContent() {
    return this.text + this.children.map((child) => child.textContent).join('');
  }
  set textContent(value) {
    for (const child of this.children) child.parentElement = null;
    this.children = [];
    this.text = String(value ?? '');
  }

  // The data-* attributes by their camelCase names, as the browser maps them.
  get dataset() {
    const attribute = (key) => 'data-' + key.replace(/[A-Z]/g, (letter) => '-' + letter.toLowerCase());
    const named = (key) => typeof key === 'string' && this.hasAttribute(attribute(key));
    return new Proxy({}, {
      get: (_, key) => (named(key) ? this.getAttribute(attribute(key)) : undefined),
      set: (_, key, value) => typeof key === 'string' && (this.setAttribute(attribute(key), value), true),
      has: (_, key) => named(key),
      deleteProperty: (_, key) => typeof key === 'string' && (this.removeAttribute(attribute(key)), true),
      ownKeys: () => [...this.attributes.keys()]
        .filter((name) => name.startsWith('data-'))
        .map((name) => name.slice(5).replace(/-([a-z])/g, (_, letter) => letter.toUpperCase())),
      getOwnPropertyDescriptor: (_, key) =>
        named(key) ? { value: this.getAttribute(attribute(key)), writable: true, enumerable: true, configurable: true } : undefined,
    });
  }

  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }

  appendChild(child) {
    if (child.parentElement) child.parentElement.children.splice(child.parentElement.children.indexOf(child), 1);
    child.parentElement = this;
    this.children.push(child);
    return child;
  }
  append(...children) {
    for (const child of children) this.appendChild(child);
  }
  replaceChildren(...children) {
    this.textContent = '';
    this.append(...children);
  }
  cloneNode(deep) {
    const copy = new FakeElement(this.ownerDocument, this.tagName);
    for (const [name, value] of this.attributes) copy.setAttribute(name, value);
    copy.text = this.text;
    if (deep) for (const child of this.children) copy.appendChild(child.cloneNode(true));
    return copy;
  }

  // The first element below this one, in document order, that MATCH
  // accepts, or null: the walk stops there.
  firstDescendant(match) {
    const stack = this.children.slice().reverse();
    while (stack.length) {
      const node = stack.pop();
      if (match(node)) return node;
      for (let i = node.children.length - 1; i >= 0; i -= 1) stack.push(node.children[i]);
    }
    return null;
  }

  // Every element below this one, in document order.
  descendants() {
    const found = [];
    const stack = this.children.slice().reverse();
    while (stack.length) {
      const node = stack.pop();
      found.push(node);
      for (let i = node.children.length - 1; i >= 0; i -= 1) stack.push(node.children[i]);
    }
    return found;
  }
  matches(selector) {
    return matchesParsed(this, parseSelector(selector));
  }
  closest(selector) {
    const parsed = parseSelector(selector);
    for (let node = this; node; node = node.parentElement) if (matchesParsed(node, parsed)) return node;
    return null;
  }
  querySelectorAll(selector) {
    const parsed = parseSelector(selector);
    return this.descendants().filter((node) => matchesParsed(node, parsed));
  }
  querySelector(selector) {
    const parsed = parseSelector(selector);
    return this.firstDescendant((node) => matchesParsed(node, parsed));
  }

  addEventListener(type, handler) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(handler);
  }
  // Delivers an event to this element and its ancestors, then the document.
  dispatch(type, init = {}) {
    const event = {
      type,
      target: this,
      currentTarget: null,
      defaultPrevented: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      ...init,
    };
    const chain = [];
    for (let node = this; node; node = node.parentElement) chain.push(node);
    chain.push(this.ownerDocument);
    for (const node of chain) {
      for (const handler of node.listeners.get(type) || []) {
        event.currentTarget = node;
        handler(event);
      }
    }
    return event;
  }
  click() {
    return this.dispatch('click');
  }

  focus(options) {
    this.ownerDocument.activeElement = this;
    this.focusOptions = options === undefined ? undefined : { ...options };
  }
  // Nothing is laid out: every box is empty, at the origin.
  getBoundingClientRect() {
    return { x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0 };
  }
  scrollIntoView(options) {
    this.scrolls.push({ kind: 'intoView', ...options });
  }
  scrollTo(options) {
    this.scrolls.push({ kind: 'to', ...options });
  }
}

export class FakeDocument {
  constructor() {
    this.listeners = new Map();
    this.body = new FakeElement(this, 'body');
    this.activeElement = null;
  }
  createElement(tag) {
    return new FakeElement(this, tag);
  }
  getElementById(id) {
    return this.body.firstDescendant((node) => node.attributes.get('id') === id);
  }
  querySelector(selector) {
    return this.body.matches(selector) ? this.body : this.body.querySelector(selector);
  }
  querySelectorAll(selector) {
    return this.body.querySelectorAll(selector);
  }
  addEventListener(type, handler) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(handler);
  }
}

// el(doc, 'div#id.a.b', { attr: value }, [children]) or with text as the last argument.
export function el(document, spec, attributes = {}, content = []) {
  const [, tag = 'div', rest = ''] = /^([a-z0-9]*)(.*)$/.exec(spec);
  const element = new FakeElement(document, tag || 'div', attributes);
  const id = /#([\w-]+)/.exec(rest);
  if (id) element.id = id[1];
  const classes = [...rest.matchAll(/\.([\w-]+)/g)].map((match) => match[1]);
  if (classes.length) element.className = classes.join(' ');
  if (typeof content === 'string') element.textContent = content;
  else element.append(...content);
  return element;
}

export function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => (data.has(key) ? data.get(key) : null),
    setItem: (key, value) => void data.set(key, String(value)),
    removeItem: (key) => void data.delete(key),
  };
}

export function throwingStorage() {
  const refuse = () => {
    throw new Error('SecurityError: storage refused');
  };
  return { getItem: refuse, setItem: refuse, removeItem: refuse };
}

// A vm context shaped like the page's window. Frames and timers run only when
// the test asks.
// The page's modules need the helper scripts that the document loads before
// app.js; unless told otherwise (helpers: 'given'), those the test has not
// loaded load with the modules.
// overrides: exports the test may replace once the modules are loaded, with
// override(name, fn) from the test or the page's code; own(name) is the
// module's own function.
export function createPageContext({ document = new FakeDocument(), storage = memoryStorage(), shell, globals = {}, helpers = 'auto', overrides = [] } = {}) {
  const loadedScripts = new Set();
  const installedPanels = new Set();
  const frames = [];
  const timers = [];
  const opened = [];
  const windowScrolls = [];
  let now = 0;
  let nextTimer = 1;
  const sandbox = {
    document,
    console,
    Promise,
    queueMicrotask,
    requestAnimationFrame: (callback) => frames.push(callback),
    setTimeout: (callback, delay = 0) => {
      const id = nextTimer++;
      timers.push({ id, at: now + Number(delay), callback });
      return id;
    },
    clearTimeout: (id) => {
      const index = timers.findIndex((timer) => timer.id === id);
      if (index >= 0) timers.splice(index, 1);
    },
    setInterval: () => 0,
    clearInterval: () => {},
    getComputedStyle: (element) => ({ overflowY: element.computedOverflowY }),
    scrollTo: (options) => windowScrolls.push({ ...options }),
    open: (...args) => opened.push(args),
    windowListeners: new Map(),
    addEventListener(type, handler) {
      if (!this.windowListeners.has(type)) this.windowListeners.set(type, []);
      this.windowListeners.get(type).push(handler);
    },
    ...globals,
  };
  if (storage !== undefined) {
    Object.defineProperty(sandbox, 'localStorage', {
      get() {
        if (storage === 'refused') throw new Error('SecurityError: storage refused');
        return storage;
      },
    });
  }
  if (shell) sandbox.__KORVANTA_SHELL__ = shell;
  const context = vm.createContext(sandbox);
  let modules = null;
  vm.runInContext('globalThis.window = globalThis;', context);

  return {
    context,
    document,
    storage,
    opened,
    windowScrolls,
    run(code) {
      return vm.runInContext(code, context);
    },
    // A helper script (ui/*.js) runs as a classic script. A module of the
    // page (app/...) brings every module with it, evaluated once, the first
    // time; then runs what the entry runs for it (MODULE_INSTALLS).
    load(file) {
      if (path.isAbsolute(file)) file = path.relative(uiDir, file);
      if (file.startsWith('app/')) {
        this.module(file);
        for (const name of MODULE_INSTALLS[file] || []) context[name](this.panelContextOf(file));
        const panel = PANEL_INSTALLS[file];
        if (panel && !installedPanels.has(file)) {
          installedPanels.add(file);
          context[panel[0]](context.panelContext(this.module(panel[1]).IDS));
        }
        return;
      }
      const full = path.isAbsolute(file) ? file : path.join(uiDir, file);
      loadedScripts.add(path.relative(uiDir, full));
      // the release policy's script is built from its module, as the page build writes it
      const source = file === RELEASE_POLICY_SCRIPT ? releasePolicyScript() : fs.readFileSync(full, 'utf8');
      vm.runInContext(source, context, { filename: full });
    },
    // The namespace of one module (app/...), the modules evaluated if they
    // are not yet. Every export is also reachable by its name from run().
    module(file) {
      if (!modules) {
        if (helpers === 'auto') {
          for (const helper of ['runtime-driver-matrix.js', ...HELPER_SCRIPTS]) if (!loadedScripts.has(helper)) this.load(helper);
        }
        const standIns = {};
        const values = {};
        for (const [file, names] of Object.entries(moduleExports())) {
          for (const name of names) {
            if (vm.runInContext(`typeof ${name}`, context) === 'undefined') continue;
            values[name] = vm.runInContext(name, context);
            (standIns[file] ||= []).push([name, typeof values[name] === 'function' ? 'function' : 'value']);
          }
        }
        context.__pageStandIns = values;
        context.__pageOverrides = Object.create(null);
        context.__pageOwn = Object.create(null);
        context.own = (name) => context.__pageOwn[name];
        // an override also answers for the name in the registry of panels
        context.override = (name, fn) => {
          if (!overrides.includes(name)) throw new Error(`${name} was not declared overridable`);
          context.__pageOverrides[name] = fn;
          if (context.lookup(name)) context.provide({ [name]: (...args) => fn(...args) });
        };
        vm.runInContext(pageModulesBundle(standIns, overrides), context, { filename: 'page-modules.js' });
        modules = context.__pageModules;
        for (const namespace of Object.values(modules)) {
          for (const name of Object.keys(namespace)) {
            if (name in values) continue;
            Object.defineProperty(context, name, {
              get: () => namespace[name],
              set: () => {
                throw new TypeError(`${name} is a module's export: stand in for it before the modules load`);
              },
              configurable: true,
              enumerable: true,
            });
          }
        }
      }
      if (!modules[file]) throw new Error(`no page module ${file}`);
      return modules[file];
    },
    // What the entry gives the install of the panel whose folder holds file.
    panelContextOf(file) {
      const ids = path.posix.join(path.posix.dirname(file), 'ids.js');
      return modules[ids] ? modules['app/lib/context.js'].panelContext(modules[ids].IDS) : undefined;
    },
    // Every module, then what the entry runs, in its order: the whole page.
    loadPage() {
      for (const file of [...Object.keys(MODULE_INSTALLS), ...Object.keys(PANEL_INSTALLS)]) this.load(file);
    },
    loadCommands() {
      this.module('app/lib/commands.js');
    },
    flushFrames() {
      while (frames.length) frames.shift()();
    },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at || a.id - b.id);
        const due = timers[0];
        if (!due || due.at > until) break;
        timers.shift();
        now = due.at;
        due.callback();
      }
      now = until;
    },
  };
}

export const HELPER_SCRIPTS = [RELEASE_POLICY_SCRIPT, 'benchmark-proof-engine.js', 'gpu-diagnostic-ui.js'];

// The ids of the element map, read from the bootstrap's own list and each
// panel's ids.js.
export function elementMapIds() {
  const source = fs.readFileSync(path.join(uiDir, 'app/page-view.js'), 'utf8');
  const list = /const ELEMENT_IDS = (\[[\s\S]*?\n\]);/.exec(source);
  if (!list) throw new Error('ELEMENT_IDS not found');
  const ids = vm.runInNewContext(list[1]);
  const panels = path.join(appDir, 'panels');
  for (const name of fs.readdirSync(panels).sort()) {
    const file = path.join(panels, name, 'ids.js');
    if (!fs.existsSync(file)) continue;
    const own = /const IDS = (\[[\s\S]*?\n\]);/.exec(fs.readFileSync(file, 'utf8'));
    if (!own) throw new Error(`IDS not found in ${file}`);
    ids.push(...vm.runInNewContext(own[1]));
  }
  return ids;
}

// The panels of the page document: panel class and its data-workspace list.
export const PAGE_PANELS = [
  ['readiness-panel', 'overview account'],
  ['verdict-panel', 'overview machine'],
  ['machine-panel', 'machine'],
  ['gpu-diagnostic-panel', 'machine'],
  ['runtime-watch-panel', 'machine'],
  ['image-readiness-panel', 'machine'],
  ['buying-panel', 'machine'],
  ['field-test-panel', 'machine'],
  ['upgrade-digital-twin-panel', 'machine'],
  ['action-panel', 'machine'],
  ['decision-panel', 'machine'],
  ['models-panel', 'models'],
  ['next-panel', 'models'],
  ['new-models-panel', 'models'],
  ['catalog-panel', 'models'],
  ['installed-panel', 'models'],
  ['commands-panel', 'models'],
  ['prepare-panel', 'tests'],
  ['first-test-panel', 'tests'],
  ['arena-panel', 'tests'],
  ['private-workload-panel', 'tests'],
  ['operation-panel', 'tests'],
  ['benchmark-panel', 'tests'],
  ['decision-quality-panel', 'tests'],
  ['model-autopilot-panel', 'tests'],
  ['flight-recorder-panel', 'tests'],
  ['private-machine-comparison-panel', 'tests'],
  ['benchmark-history-panel', 'tests'],
  ['workshop-panel', 'tests'],
  ['linecrafter-panel', 'assistant'],
  ['agent-runtime-doctor-panel', 'assistant'],
  ['prompt-library-panel', 'assistant'],
  ['chat-panel', 'assistant'],
  ['memory-panel', 'assistant'],
  ['workstack-composer-panel', 'workflows'],
  ['board-observer-panel', 'workflows'],
  ['capability-router-panel', 'workflows'],
  ['trialworks-panel', 'workflows'],
  ['workstack-arena-panel', 'workflows'],
  ['evidence-ledger-panel', 'workflows'],
  ['capability-passport-panel', 'workflows'],
  ['local-capability-bridge-panel', 'workflows'],
  ['local-action-lane-panel', 'workflows'],
  ['strategy-bridge-panel', 'workflows'],
  ['account-panel', 'account'],
  ['feedback-panel', 'account'],
  ['history-panel', 'account'],
];

export const PAGE_TABS = [
  ['workspaceOverviewBtn', 'overview', 'Accueil'],
  ['workspaceMachineBtn', 'machine', 'Machine'],
  ['workspaceModelsBtn', 'models', 'Modèles'],
  ['workspaceTestsBtn', 'tests', 'Tests'],
  ['workspaceAssistantBtn', 'assistant', 'Assistant'],
  ['workspaceWorkflowsBtn', 'workflows', 'Atelier IA'],
  ['workspaceAccountBtn', 'account', 'Compte'],
];

// The shell of the page document: rail, crumbs, feature index, instruments,
// status line, console and every panel. `ids` adds empty elements for more ids.
export function buildShellPage(document, { tabs = PAGE_TABS, ids = [] } = {}) {
  const E = (spec, attributes, content) => el(document, spec, attributes, content);
  const tabButtons = tabs.map(([id, tab, label]) =>
    E(`button#${id}`, { 'data-workspace-tab-target': tab, role: 'tab' }, [
      E('svg.rail-icon', { 'data-icon': tab }),
      E('span', {}, label),
    ]),
  );
  const strip = E('div.workspace-tabs', { role: 'tablist' }, tabButtons);
  const nav = E('nav.workspace-nav', {}, [
    E('strong#workspaceTitle', {}, 'Accueil'),
    E('small#workspaceSubtitle', {}, 'Décider quoi faire'),
    strip,
    E('button#workspaceSectionPrevBtn'),
    E('select#workspaceSectionSelect'),
    E('button#workspaceSectionNextBtn'),
    E('div#railSections.rail-sections'),
  ]);
  const panels = PAGE_PANELS.map(([name, workspaces]) => {
    const panel = E(`article.panel.${name}`, { 'data-workspace': workspaces }, [
      E('div.panel-title', {}, [E('h2', {}, name), E('span', {}, '')]),
    ]);
    return panel;
  });
  const readiness = panels[0];
  readiness.append(E('div#readinessBox'));
  panels.find((panel) => panel.classList.contains('prepare-panel')).append(
    E('div.recommendation-engine-card', {}, [E('button', { 'data-run-recommendation': 'general' }, 'Comparer')]),
  );
  panels.find((panel) => panel.classList.contains('arena-panel')).append(E('button#runArenaBtn'));
  panels.find((panel) => panel.classList.contains('benchmark-panel')).append(E('input#benchmarkModelInput'));

  panels.find((panel) => panel.classList.contains('operation-panel')).append(
    E('span#operationState', {}, 'inactive'),
    E('pre#operationConsole'),
  );

  const main = E('div.helmora-main', {}, [
    E('div.page-crumbs', {}, [E('span#pageCrumbTab', {}, 'Accueil'), E('strong#pageCrumbSection')]),
    E('section#featureIndex', {}, [E('span#featureIndexCount'), E('div#featureIndexGrid')]),
    E('div.instruments', {}, [
      E('strong#instVram', {}, '—'), E('small#instGpu', {}, 'GPU non analysé'),
      E('strong#instRam', {}, '—'), E('small#instCpu', {}, 'CPU non analysé'),
      E('strong#instModels', {}, '—'), E('small#instRuntime', {}, 'Runtime non analysé'),
      E('strong#instSpeed', {}, '—'), E('small#instSpeedModel', {}, 'Aucun test mesuré'),
    ]),
    E('strong#statusText', {}, 'Prêt à scanner'),
    E('div#operationMonitor.operation-monitor.is-idle', {}, [
      E('strong#operationMonitorTitle', {}, 'Aucune opération en cours'),
      E('pre#operationMonitorLines'),
    ]),
    E('section.workspace-region', {}, [
      E('div#workspacePrerequisite.workspace-prerequisite', {}, [E('p#workspacePrerequisiteText')]),
      E('div#workspaceContent', {}, panels),
    ]),
  ]);
  const extra = ids.filter((id) => !document.getElementById(id) && !main.querySelector(`#${id}`) && !nav.querySelector(`#${id}`));
  const shell = E('div#appShell.mode-essential', { 'data-workspace-tab': 'overview' }, [
    E('aside.helmora-rail', {}, [nav]),
    main,
    E('div.hidden-extras', {}, extra.filter((id) => id !== 'appShell').map((id) => E(`div#${id}`))),
  ]);
  document.body.appendChild(shell);
  return { shell, nav, strip, main, panels, tabButtons };
}

export function panelOf(document, name) {
  return document.querySelector(`.${name}`);
}
