// What a keystroke in the benchmark model field costs on the page: the
// preflight redraw per keystroke (as the field's listener ran it before), and
// the listener's own work now that it redraws once the typing pauses.
//   node bench/page/model-field.mjs [keystrokes]
import { performance } from 'node:perf_hooks';

import { modelPage } from '../../tests/page/support/model-page.mjs';

const keystrokes = Number(process.argv[2]) || 400;
const { page } = modelPage();
page.context.__scan = {
  machine_key: 'bench', name: 'Poste bench', os_name: 'Windows', ram_gb: 32, vram_gb: 12, gpu_name: 'RTX 3060', storage_free_gb: 200,
  runtimes: { ollama: { installed: true, version: '0.12.3', source: 'ollama' } },
  installed_models: Array.from({ length: 40 }, (_, index) => ({ model_name: 'model' + index, model_tag: '8b', source: 'ollama', size_gb: 4.7 })),
};
page.run('state.scan = __scan;');
const input = page.document.getElementById('benchmarkModelInput');
const typed = 'qwen3:0.6b';

function perKeystroke(label, type) {
  const start = performance.now();
  for (let index = 0; index < keystrokes; index += 1) type(typed.slice(0, (index % typed.length) + 1));
  const ms = (performance.now() - start) / keystrokes;
  console.log(`${label}: ${ms.toFixed(3)} ms per keystroke`);
}

perKeystroke('redraw on each keystroke (before)', (value) => {
  input.value = value;
  page.run('renderBenchmarkPreflight()');
});
perKeystroke('field listener (after)', (value) => {
  input.value = value;
  input.dispatch('input');
});
const start = performance.now();
page.advance(1000);
page.flushFrames();
console.log(`the redraw once a burst of ${keystrokes} keystrokes pauses: ${(performance.now() - start).toFixed(3)} ms (1 redraw)`);
