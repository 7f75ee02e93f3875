// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT), after desktop-saves.sh has
// put `const fixture = {...}` (tests/fixtures/measurements/memory-benchmark-history.json) and support/page-steps.js
// before it: the field test JSON saved from the real window once its seven proofs are there, as a person gets them.
// A CPU benchmark measured earlier and an objective comparison are in local storage (their stored form); the machine
// is analysed, a question sent in the local dialogue, the PC saved to the account and its report shared, a prompt
// optimised with LineCrafter; then the field test panel, the profile "CPU only" chosen (which draws the panel anew)
// and "Télécharger JSON". Answers the texts of the blobs the press built, the status line, the profile and the shared
// report's address.
const benchmark = {
  ...fixture.history[0], model: 'qwen3:8b', success: true, elapsed_ms: 4100, runtime_processor: 'cpu',
  runtime_evidence_source: 'ollama_api_ps', runtime_gpu_offload_percent: 0,
};
localStorage.setItem('korvanta.localHelmora.benchmarkHistory.v1', JSON.stringify([benchmark]));
localStorage.setItem('korvanta.localHelmora.lastArenaRun.v1', JSON.stringify(fixture.arena));

await analyseMachine();

open('assistant', '.chat-panel');
byId('chatModelInput').value = 'qwen3:8b';
byId('chatSendBtn').click();
await waitStatus(/^Réponse locale reçue$/, 'the local answer');

open('account', '.account-panel');
const sync = byId('syncBtn');
await until(() => !sync.disabled, 'the account to be connected', 30);
sync.click();
await waitStatus(/^Machine synchronisee avec le compte$/, 'the saved PC');
const share = byId('shareReportBtn');
await until(() => !share.disabled, 'the share button', 10);
share.click();
await waitStatus(/^Rapport partageable créé/, 'the shared report', 30);

open('assistant', '.linecrafter-panel');
byId('lineCrafterInput').value = 'Explique la VRAM à un débutant.';
byId('lineCrafterOptimizeBtn').click();
await until(() => document.querySelector('#lineCrafterOptimizedOutput')?.value, 'the optimised prompt', 10);

// The panel drawn anew by the choice of the profile.
open('machine', '.field-test-panel');
const profile = byId('fieldTestProfileSelect');
profile.value = 'cpu_only';
profile.dispatchEvent(new Event('change', { bubbles: true }));
const download = byId('downloadFieldTestJsonBtn');
await until(() => !download.disabled, 'the field test download (' + byId('fieldTestState').textContent + ': ' +
  byId('fieldTestBox').innerText.slice(-1200) + ')', 20);
built.length = 0;
download.click();
await landed(1);
return {
  blobs: await Promise.all(built.map((blob) => blob.text())),
  status: status(),
  profile: window.__KORVANTA_PAGE__.fieldTestMachineEntry().profile,
  share: window.__KORVANTA_PAGE__.store.lastShareReportUrl,
};
