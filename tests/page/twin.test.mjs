// The Upgrade Digital Twin: inputs, checks, decision table, costs, storage
// (capped, refused, damaged), suppression of purchases and its downloads.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { memoryStorage, throwingStorage } from './support/fake-page.mjs';
import { machinePage } from './support/machine-page.mjs';

const plain = (value) => JSON.parse(JSON.stringify(value));
const STORE_KEY = 'korvanta.localHelmora.upgradeDigitalTwin.v1';

const SCAN = {
  machine_key: 'local-00000000000000aa',
  name: 'PC test',
  vram_gb: 16,
  ram_gb: 32,
  storage_free_gb: 200,
  gpu_name: 'NVIDIA GeForce RTX 4060 Ti',
  raw_scan: {
    gpu_probe: { source: 'nvidia-smi', pcie_link_width_max: 16, pcie_link_gen_max: 4, power_limit_w: 165 },
    memory_probe: { memory_type: 'DDR4', module_count: 2, source: 'wmi' },
    motherboard_probe: { max_memory_gb: 64, memory_slots: 4, source: 'wmi', manufacturer: 'ASUS' },
  },
};

function twin(draft, { scan = SCAN, verdict = {}, benchmark = null, storage } = {}) {
  const harness = machinePage({ storage });
  harness.run(`state.scan = ${JSON.stringify(scan)}; state.compatibility = ${JSON.stringify(verdict)};`);
  if (benchmark) harness.run(`state.benchmark = ${JSON.stringify(benchmark)}`);
  harness.page.context.draftInput = draft;
  return { ...harness, result: plain(harness.run('buildUpgradeDigitalTwin(draftInput)')) };
}

describe('scenario inputs', () => {
  const { run } = machinePage();
  test('normalised to their accepted values', () => {
    const draft = plain(
      run(`normalizeDigitalTwinDraft({ name: '  ${'x'.repeat(80)} ', gpu_target: 'rtx9999', ram_target_gb: 48,
        storage_add_gb: '1000', planned_psu_w: 2600.6, case_clearance_mm: -4, airflow: 'turbo', psu_purchase_required: 'yes' })`),
    );
    assert.equal(draft.name.length, 64);
    assert.equal(draft.gpu_target, 'current');
    assert.equal(draft.ram_target_gb, 0);
    assert.equal(draft.storage_add_gb, 1000);
    assert.equal(draft.planned_psu_w, 2000);
    assert.equal(draft.case_clearance_mm, 0);
    assert.equal(draft.airflow, 'unknown');
    assert.equal(draft.psu_purchase_required, false);
    assert.equal(run(`normalizeDigitalTwinDraft({ name: '  ' }).name`), 'Upgrade à étudier');
  });
});

describe('checks and decisions', () => {
  test('no machine key: no document', () => {
    assert.equal(twin({}, { scan: { vram_gb: 8 } }).result, null);
  });
  test('128 Go on a 64 Go board is blocked', () => {
    const { result } = twin({ ram_target_gb: 128 });
    const check = result.compatibility.checks.find((entry) => entry.key === 'ram_capacity');
    assert.equal(check.status, 'blocked');
    assert.equal(check.detail, '128 Go dépassent le plafond détecté de 64 Go.');
    assert.equal(result.decision.key, 'blocked');
    assert.equal(result.compatibility.status, 'blocked');
  });
  test('a smaller card than the measured one is a downgrade', () => {
    const { result, run } = twin({ gpu_target: 'rtx3060_12gb', planned_psu_w: 650 });
    assert.equal(result.decision.key, 'no_buy');
    assert.equal(result.decision.rationale, 'La cible réduit une capacité GPU mesurée et ne constitue pas un upgrade utile.');
    run('state.upgradeDigitalTwinRun = buildUpgradeDigitalTwin(draftInput)');
    assert.equal(run('digitalTwinSuppressesPurchases()'), true);
    run(`state.compatibility = { compatibility: { upgrades: [{ name: 'RTX 4090' }] } }`);
    run('renderUpgradeCards(effectiveUpgradeList([{ name: "x" }], state.scan, true), true)');
    run('renderBuyingGuides({}, [], true)');
    assert.ok(run('els.upgradeList.textContent').includes("N'achetez rien pour ce scénario"));
    assert.equal(run('els.buyingCount.textContent'), '0 guide');
  });
  test('unified memory: no baseline and no reachable model claimed', () => {
    const { result } = twin(
      { gpu_target: 'rtx3090_24gb' },
      { scan: { ...SCAN, unified_memory: true }, verdict: { blocked_next: [{ name: 'Q32', vram_q4: 20 }] } },
    );
    assert.equal(result.compatibility.checks.find((entry) => entry.key === 'gpu_baseline').status, 'unknown');
    assert.deepEqual(result.impact.newly_reachable_models, []);
  });
  test('power supply and case clearance', () => {
    const psu = (planned) => twin({ gpu_target: 'rtx3090_24gb', planned_psu_w: planned }).result.compatibility.checks.find((c) => c.key === 'psu');
    assert.equal(psu(500).status, 'blocked');
    assert.equal(psu(0).status, 'unknown');
    assert.equal(psu(850).status, 'probable');
    const { result } = twin({ gpu_target: 'rtx3090_24gb', case_clearance_mm: 300 });
    const clearance = result.compatibility.checks.find((c) => c.key === 'case_clearance');
    assert.equal(clearance.status, 'blocked');
    assert.equal(clearance.detail, '300 mm disponibles pour 313 mm sur le modèle de référence.');
  });
  test('defaults: no_buy with a comparable benchmark, measure_first without', () => {
    assert.equal(twin({}, { benchmark: { model: 'qwen3:0.6b', success: true } }).result.decision.key, 'no_buy');
    assert.equal(twin({}).result.decision.key, 'measure_first');
  });
  test('a measurement rebuilds the twin from the scan and the compatibility answer, never without them', () => {
    const { run } = machinePage();
    run(`state.scan = ${JSON.stringify(SCAN)}; state.compatibility = {};`);
    run('refreshDigitalTwinAfterProofChange()');
    assert.equal(run('currentDigitalTwin().decision.key'), 'measure_first');
    run(`state.benchmark = { model: 'qwen3:0.6b', success: true }; refreshDigitalTwinAfterProofChange();`);
    assert.equal(run('currentDigitalTwin().decision.key'), 'no_buy');
    const bare = machinePage();
    bare.run(`state.scan = ${JSON.stringify(SCAN)}; state.compatibility = null; refreshDigitalTwinAfterProofChange();`);
    assert.equal(bare.run('currentDigitalTwin()'), null);
  });
  test('a useful card: reachable models, costs and uses', () => {
    const { result } = twin(
      { gpu_target: 'rtx3090_24gb', planned_psu_w: 850, psu_purchase_required: true, storage_add_gb: 1000 },
      { verdict: { compatibility: { blocked_next: [{ name: 'Q32', vram_q4: 20 }, { name: 'Q70', vram_q4: 40 }] } } },
    );
    assert.deepEqual(result.impact.newly_reachable_models.map((model) => model.name), ['Q32']);
    assert.equal(result.decision.key, 'candidate');
    assert.deepEqual(result.target.changed_components, ['gpu', 'storage']);
    assert.deepEqual(result.impact.cost_eur, { min: 650 + 60 + 130, max: 950 + 110 + 240 });
    assert.ok(result.impact.unlocked_uses.includes('32B quantifiés et davantage de marge d\'offload GPU'));
    assert.equal(result.impact.estimated_power_delta_w, 350 - 165);
    assert.deepEqual([result.simulation_only, result.local_only, result.physical_field_proof], [true, true, false]);
  });
});

describe('scenario storage', () => {
  test('saved newest first, capped at 20, per machine, with the restore', () => {
    const storage = memoryStorage();
    const { run } = machinePage({ storage });
    run(`state.scan = ${JSON.stringify(SCAN)}; renderUpgradeImpact();`);
    for (let index = 0; index < 21; index += 1) {
      run(`els.digitalTwinScenarioName.value = 'S${index}'`);
      assert.equal(run('saveDigitalTwinScenario()'), true);
    }
    const store = JSON.parse(storage.getItem(STORE_KEY));
    assert.equal(store.scenarios.length, 20);
    assert.equal(store.scenarios[0].result.draft.name, 'S20');
    assert.equal(store.active_by_machine[SCAN.machine_key], store.scenarios[0].id);
    assert.equal(run('restorePreviousDigitalTwin()'), true);
    assert.equal(run('els.digitalTwinScenarioName.value'), 'S19');
    run(`state.scan = { ...state.scan, machine_key: 'local-00000000000000bb' }`);
    assert.equal(run(`activateDigitalTwinScenario(${JSON.stringify(store.scenarios[0].id)})`), false);
    assert.equal(run('els.statusText.textContent'), 'Ce scénario ne correspond pas à la machine active');
  });
  test('a damaged or foreign store reads as empty, a refused one fails the save', () => {
    for (const value of ['{', JSON.stringify({ schema: 'other', scenarios: [{}] })]) {
      const { run } = machinePage({ storage: memoryStorage({ [STORE_KEY]: value }) });
      assert.equal(run('readDigitalTwinStore().scenarios.length'), 0);
    }
    const { run } = machinePage({ storage: throwingStorage() });
    run(`state.scan = ${JSON.stringify(SCAN)}`);
    assert.equal(run('saveDigitalTwinScenario()'), false);
    assert.equal(run('els.statusText.textContent'), "Impossible d'enregistrer le scénario Digital Twin");
  });
  test('file names and Markdown', () => {
    const { run } = machinePage();
    run(`state.scan = { machine_key: 'local-a/b c' }`);
    assert.equal(run(`digitalTwinFileName('.json')`), 'korvanta-upgrade-digital-twin-local-a-b-c.json');
    run('state.scan = null');
    assert.equal(run(`digitalTwinFileName('.md')`), 'korvanta-upgrade-digital-twin-machine.md');
    assert.equal(run('digitalTwinMarkdown()'), '## Upgrade Digital Twin\n\n- Aucun scénario calculé.');
    run(`state.scan = ${JSON.stringify(SCAN)}; state.upgradeDigitalTwinRun = buildUpgradeDigitalTwin({ ram_target_gb: 64 })`);
    const markdown = run('digitalTwinMarkdown()');
    assert.ok(markdown.includes('- RAM : 32 -> 64 Go'));
    assert.ok(markdown.includes('- Capacité RAM : confirmed · 64 Go restent sous le plafond détecté de 64 Go.'));
    assert.equal(run(`digitalTwinShortcutKey({ ram_target_gb: 64 })`), 'ram64');
    assert.equal(run(`digitalTwinShortcutKey({ name: 'x', case_clearance_mm: 200 })`), 'auto');
    assert.equal(run(`digitalTwinShortcutKey({ storage_add_gb: 1000 })`), '');
  });
});
