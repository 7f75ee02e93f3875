// Run by the GTK host of a test build (KVH_PAGE_PROBE_SCRIPT, see
// typing-window.sh): brings the benchmark model field and its "Tester"
// button into view, answers where they are when the bench asks for the
// layout (globalThis.KVH_TYPING_LAYOUT set by its first launch), else waits
// for keys typed through X and a click on the button, and answers what the
// field held at the click, which model the action acted on, what the field
// holds once the keys stop, and when the keys landed.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const round = (value) => Math.round(value * 10) / 10;
await pause(3000);
const input = document.getElementById("benchmarkModelInput");
const button = document.getElementById("benchmarkBtn");
__KORVANTA_PAGE__.revealWorkspacePanel("tests", input.closest("article") || input);
input.value = "";
await pause(800);
input.scrollIntoView({ block: "center" });
await pause(400);
const centre = (element) => {
  const box = element.getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
};
const layout = {
  field: centre(input), button: centre(button), button_disabled: button.disabled,
  inner: { width: innerWidth, height: innerHeight }, ratio: devicePixelRatio,
};
if (globalThis.KVH_TYPING_LAYOUT) return layout;
const inputs = [];
input.addEventListener("input", () => inputs.push({ t: performance.now(), length: input.value.length }));
let click = null;
const pointers = [];
for (const kind of ["pointerdown", "mouseup", "click"]) {
  document.addEventListener(kind, (event) => pointers.push([kind, event.target.id || event.target.tagName]), { capture: true });
}
button.addEventListener("click", () => (click = { t: performance.now(), value: input.value }), { capture: true });
const statuses = [];
new MutationObserver(() => statuses.push(document.getElementById("statusText").textContent)).observe(document.getElementById("statusText"), {
  childList: true, characterData: true, subtree: true,
});
// ready: the bench types once this file lands in the Downloads folder
const ready = document.createElement("a");
ready.href = URL.createObjectURL(new Blob(["ready\n"], { type: "text/plain" }));
ready.download = "kvh-typing-ready.txt";
document.body.append(ready);
ready.click();
ready.remove();
const deadline = performance.now() + 120000;
while (!click && performance.now() < deadline) await pause(50);
// the keys still held land, or not, within 5 s
let quiet = 0;
for (let last = inputs.length; quiet < 20 && performance.now() < deadline; ) {
  await pause(250);
  quiet = inputs.length === last ? quiet + 1 : 0;
  last = inputs.length;
}
const acted = statuses
  .map((text) => /^(?:Préflight installation |Installation préalable de |Confirme le benchmark )(.+?)(?:\.\.\.| dans la|$)/.exec(text))
  .find(Boolean);
const typedBeforeClick = click ? inputs.filter((entry) => entry.t <= click.t).length : inputs.length;
return {
  layout,
  keys_landed: inputs.length,
  keys_landed_before_click: typedBeforeClick,
  value_at_click: click ? click.value : null,
  acted_on: acted ? acted[1] : null,
  final_value: input.value,
  first_to_last_key_ms: inputs.length > 1 ? round(inputs.at(-1).t - inputs[0].t) : 0,
  click_to_last_key_ms: click && inputs.length ? round(Math.max(0, inputs.at(-1).t - click.t)) : 0,
  statuses: statuses.slice(0, 6),
  pointers,
};
