// The person's place in the page: what each panel keeps of its working state
// (the open section, a set-up, its fields, a composer's text), so that the
// page loaded again after its web process ended or a reload finds it. It is
// kept in the page's session storage, which the web engine holds outside
// the web process and forgets with the window; a secret never goes there (a
// password field is never read, and a panel keeps no key or token).
// A panel says at its install what it keeps under a name, with the French
// words of it, and says when it changed; what was kept is given back at once.

const PLACE_KEY = "korvanta.localHelmora.place.v1";

// name -> { label, read, restore }
const places = new Map();
const restored = [];
const neverKeptLabels = [];
let stored = null;
let writing = false;

// The kept place from its stored TEXT: an object of values by name, empty
// for anything else.
export function parsePlace(text) {
  if (typeof text !== "string" || !text) return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

// A field whose value is never kept: a password field, or one marked so.
export function secretField(field) {
  return String(field?.type ?? "").toLowerCase() === "password" || field?.dataset?.neverKept !== undefined;
}

// The values of FIELDS (elements by key) as kept: a box's tick, another
// field's text; a secret field and a missing one are left out.
export function fieldValues(fields) {
  const values = {};
  for (const [key, field] of Object.entries(fields ?? {})) {
    if (!field || secretField(field)) continue;
    values[key] = field.type === "checkbox" || field.type === "radio" ? field.checked === true : String(field.value ?? "");
  }
  return values;
}

// VALUES given back to FIELDS, each to a field of its key and kind; the
// number of fields whose value changed.
export function restoreFieldValues(fields, values) {
  let changed = 0;
  for (const [key, field] of Object.entries(fields ?? {})) {
    if (!field || secretField(field) || !values || !Object.prototype.hasOwnProperty.call(values, key)) continue;
    const value = values[key];
    if (field.type === "checkbox" || field.type === "radio") {
      if (typeof value === "boolean" && field.checked !== value) {
        field.checked = value;
        changed += 1;
      }
    } else if (typeof value === "string" && field.value !== value) {
      if (field.tagName === "SELECT" && !Array.from(field.options ?? []).some((option) => option.value === value)) continue;
      field.value = value;
      changed += 1;
    }
  }
  return changed;
}

function storage() {
  try {
    return window.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function storedPlace() {
  if (stored === null) stored = parsePlace(storage()?.getItem(PLACE_KEY) ?? "");
  return stored;
}

function write() {
  writing = false;
  const whole = storedPlace();
  for (const [name, place] of places) {
    try {
      const value = place.read();
      if (value === undefined || value === null) delete whole[name];
      else whole[name] = value;
    } catch (error) {
      console.warn("Place non lue", name, error);
    }
  }
  try {
    storage()?.setItem(PLACE_KEY, JSON.stringify(whole));
  } catch {
    // a full or refused storage: the place is not kept
  }
}

// A page that leaves writes its place as it is (a field filled by the page
// itself fires no input).
try {
  window.addEventListener?.("pagehide", write);
} catch {
  // no window: a test of the rules
}

// The place written once the current task ends (several changes, one write).
export function placeChanged() {
  if (writing) return;
  writing = true;
  queueMicrotask(write);
}

// Keeps the place of NAME: read() answers what to keep (null: nothing),
// restore(value) gives it back at once when a value was kept and answers
// whether something came back (false: nothing did); LABEL names it in
// French (« les champs du benchmark »). Answers placeChanged.
export function keepPlace(name, { label, read, restore }) {
  places.set(name, { label, read, restore });
  const whole = storedPlace();
  if (Object.prototype.hasOwnProperty.call(whole, name)) {
    let back = false;
    try {
      back = restore(whole[name]) !== false;
    } catch (error) {
      console.warn("Place non reprise", name, error);
    }
    if (back && label && !restored.includes(label)) restored.push(label);
  }
  return placeChanged;
}

// Keeps FIELDS (elements by key) under NAME, written as they are typed in
// or changed; restore(values) (optional) follows the fields given back.
export function keepFields(name, label, fields, { restore } = {}) {
  const changed = keepPlace(name, {
    label,
    read: () => fieldValues(fields),
    restore: (values) => {
      const count = restoreFieldValues(fields, values);
      if (count && restore) restore(values);
      return count > 0;
    },
  });
  for (const field of Object.values(fields)) {
    if (!field || secretField(field)) continue;
    field.addEventListener("input", changed);
    field.addEventListener("change", changed);
  }
  return changed;
}

// What a panel never keeps (« la clé d'API du tableau »), named in the notice.
export function neverKept(label) {
  if (!neverKeptLabels.includes(label)) neverKeptLabels.push(label);
}

// What came back at this page's start and what never does, for the notice.
export function placeRestored() {
  return { restored: [...restored], notRestored: [...neverKeptLabels] };
}
