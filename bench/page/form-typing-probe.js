// Run by the GTK host of a test build (KVH_PAGE_PROBE_SCRIPT, see
// form-typing-window.sh): brings the board observer's three fields into
// view, answers where they are when the bench asks for the layout
// (globalThis.KVH_TYPING_LAYOUT set by its first launch), else records where
// every key typed through X lands (the field, its time, the focus changes)
// until the keys stop, and answers what each field holds, which field each
// key landed in, and how long the fields' listeners took per key.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const round = (value) => Math.round(value * 10) / 10;
const FIELDS = ["boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey"];
await pause(3000);
document.querySelector('[data-workspace-tab-target="workflows"]').click();
const sections = document.getElementById("workspaceSectionSelect");
sections.value = ".board-observer-panel";
sections.dispatchEvent(new Event("change", { bubbles: true }));
// KVH_TYPING_BARE: the same fields without the page's listeners (clones in
// their place), what the window alone makes of the keys
const inputs = FIELDS.map((id) => document.getElementById(id)).map((input) => {
  if (!globalThis.KVH_TYPING_BARE) return input;
  const bare = input.cloneNode(false);
  input.replaceWith(bare);
  return bare;
});
for (const input of inputs) input.value = "";
await pause(800);
inputs[0].closest("article").scrollIntoView({ block: "center" });
await pause(400);
const centre = (element) => {
  const box = element.getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
};
const layout = { fields: inputs.map(centre), inner: { width: innerWidth, height: innerHeight }, ratio: devicePixelRatio };
if (globalThis.KVH_TYPING_LAYOUT) return layout;

// every key as it lands: the field, the time, and the time its field's own
// listeners took (from the document's capture to its bubbling)
const landed = [];
const events = [];
let started = 0;
document.addEventListener("input", () => (started = performance.now()), true);
document.addEventListener("input", (event) => {
  landed.push({ t: round(started), field: event.target.id, data: event.data ?? "", spent: round(performance.now() - started) });
});
for (const kind of ["focusin", "mousedown"]) {
  document.addEventListener(kind, (event) => events.push([round(performance.now()), kind, event.target.id || event.target.tagName]), true);
}
// ready: the bench types once this file lands in the Downloads folder
const ready = document.createElement("a");
ready.href = URL.createObjectURL(new Blob(["ready\n"], { type: "text/plain" }));
ready.download = "kvh-typing-ready.txt";
document.body.append(ready);
ready.click();
ready.remove();
// the bench clicks into the last field; then the keys still held land, or
// not, within 5 s
const deadline = performance.now() + 180000;
while (!events.some(([, kind, id]) => kind === "focusin" && id === FIELDS.at(-1)) && performance.now() < deadline) await pause(50);
let quiet = 0;
for (let last = landed.length; quiet < 20 && performance.now() < deadline; ) {
  await pause(250);
  quiet = landed.length === last ? quiet + 1 : 0;
  last = landed.length;
}
await pause(100);
// the field each key landed in, as one line per field change
const runs = [];
for (const key of landed) {
  if (runs.at(-1)?.field === key.field) runs.at(-1).text += key.data;
  else runs.push({ field: key.field, text: key.data, from: key.t });
}
const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : 0);
return {
  layout,
  values: Object.fromEntries(FIELDS.map((id, index) => [id, inputs[index].value])),
  keys_landed: landed.length,
  runs,
  events,
  page_ms_per_key_median: median(landed.map((key) => key.spent)),
  page_ms_per_key_worst: Math.max(0, ...landed.map((key) => key.spent)),
};
