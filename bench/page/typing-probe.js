// Run by the GTK host of a test build once the page has loaded
// (KVH_PAGE_PROBE_SCRIPT, see typing-window.sh): text typed into the page's
// fields through the editor (the path of a key press), one character at a
// time. Answers per field the median and the worst time from the insertion
// to the end of the next frame, and the time the insertion itself took.
const fields = ["chatPromptInput", "chatModelInput", "benchmarkModelInput"];
const keys = 40;
const text = 'Quel modele essayer ensuite sur cette machine avec 8 Go de VRAM ?';
const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (value) => Math.round(value * 10) / 10;
const answer = {};
// The page's start-up loads end first.
await pause(3000);
for (const id of fields) {
  const input = document.getElementById(id);
  const workspace = input.closest('[data-workspace]')?.getAttribute('data-workspace');
  if (workspace) __KORVANTA_PAGE__.revealWorkspacePanel(workspace, input.closest('article') || input);
  input.value = '';
  input.focus();
  await pause(500);
  // The same frames with nothing typed: what a keystroke adds is the difference.
  const idle = [];
  for (let n = 0; n < keys; n += 1) {
    const start = performance.now();
    await frame();
    idle.push(performance.now() - start);
  }
  const toFrame = [];
  const inline = [];
  for (const char of text.slice(0, keys)) {
    const start = performance.now();
    document.execCommand('insertText', false, char);
    inline.push(performance.now() - start);
    await frame();
    toFrame.push(performance.now() - start);
  }
  answer[id] = {
    keys,
    idle_frame_median_ms: round(median(idle)),
    frame_median_ms: round(median(toFrame)),
    frame_worst_ms: round(Math.max(...toFrame)),
    idle_frame_worst_ms: round(Math.max(...idle)),
    // keystrokes whose frame came more than one frame (16.7 ms) after an idle one
    late_keys: toFrame.filter((ms) => ms > median(idle) + 16.7).length,
    insert_median_ms: round(median(inline)),
    insert_worst_ms: round(Math.max(...inline)),
    typed: input.value.length,
  };
}
return answer;
