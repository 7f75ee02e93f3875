// Machine and upgrade panels: the verdict reading chains, score labels and
// tones, the fallback verdict, upgrades and their impact, the scan error
// text, the shortcut storage, and the analysis through the demo answers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { memoryStorage, throwingStorage } from './support/fake-page.mjs';
import { machinePage } from './support/machine-page.mjs';

const plain = (value) => JSON.parse(JSON.stringify(value));
const SHORTCUT_KEY = 'korvanta.localHelmora.upgradeSimTarget.v1';

describe('reading the verdict', () => {
  const { page } = machinePage();
  page.context.read = (payload) => {
    page.context.payload = payload;
    return plain(
      page.run(`(() => { const v = verdictDocument(payload); return {
        score: verdictScore(v), text: verdictText(v, { vram_gb: 8, ram_gb: 16 }),
        compatible: extractModels(v).map(modelCardTitle), blocked: verdictBlockedModels(v).map(modelCardTitle),
        fresh: verdictNewModels(v).map(modelCardTitle), upgrades: verdictUpgrades(v).map(upgradeText) }; })()`),
    );
  };
  const fallback = 'Machine limitée pour LLM locaux : commence par RAM 32 Go minimum puis GPU 12 Go VRAM.';
  const cases = [
    ['empty answer', {}, { score: null, text: fallback }],
    ['score number inside compatibility', { compatibility: { score: 91, summary: 'Très bien' } }, { score: 91, text: 'Très bien' }],
    ['score object', { score: { score: 72, label: 'Solide' } }, { score: 72, text: 'Solide' }],
    ['score object summary before label', { score: { score: 1, summary: 'S', label: 'L' } }, { score: 1, text: 'S' }],
    ['compatibility_score', { compatibility_score: 40, verdict: 'V' }, { score: 40, text: 'V' }],
    ['score text is no score', { score: '72', recommendation: 'R' }, { score: null, text: 'R' }],
    ['summary wins over verdict', { summary: 'A', verdict: 'B' }, { score: null, text: 'A' }],
    [
      'first array of the compatible chain',
      { compatible: 'x', model_recommendations: [{ name: 'M1' }], models: [{ name: 'M2' }] },
      { compatible: ['M1'] },
    ],
    ['validated_models last', { validated_models: [{ model_name: 'V1' }, { model: 'V2' }, {}] }, { compatible: ['V1', 'V2', 'modèle'] }],
    ['blocked_next before blocked', { blocked_next: [{ name: 'B1' }], blocked: [{ name: 'B2' }] }, { blocked: ['B1'] }],
    ['blocked alone', { blocked: [{ name: 'B2' }] }, { blocked: ['B2'] }],
    ['new then new_models', { new_models: [{ name: 'N2' }] }, { fresh: ['N2'] }],
    [
      'upgrades chain and texts',
      { recommended_upgrades: ['SSD', { title: 'T' }, { name: 'N' }, { label: 'L' }, { reason: 'R' }, { x: 1 }] },
      { upgrades: ['SSD', 'T', 'N', 'L', 'R', '{"x":1}'] },
    ],
    ['shopping_list', { shopping_list: [{ name: 'RAM 64 Go' }] }, { upgrades: ['RAM 64 Go'] }],
  ];
  for (const [name, payload, expected] of cases) {
    test(name, () => {
      const result = page.context.read(payload);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(result[key], value, key);
    });
  }
});

describe('scores and fallback verdict', () => {
  const { run } = machinePage();
  test('labels and tones at their thresholds', () => {
    const rows = [
      [null, 'À vérifier', 'neutral'],
      [85, 'Excellent', 'ok'],
      [80, 'Très solide', 'ok'],
      [72, 'Très solide', 'warn'],
      [55, 'Correct', 'warn'],
      [54, 'Limité', 'bad'],
      [35, 'Limité', 'bad'],
      [34, 'À upgrader', 'bad'],
    ];
    for (const [score, label, tone] of rows) {
      assert.equal(run(`scoreLabel(${score})`), label, `label ${score}`);
      assert.equal(run(`scoreTone(${score})`), tone, `tone ${score}`);
    }
  });
  test('first matching rule of the fallback verdict', () => {
    const rows = [
      [{ unified_memory: true, ram_gb: 128 }, 'Machine mémoire unifiée très intéressante'],
      [{ unified_memory: true, ram_gb: 64, vram_gb: 24 }, 'Bonne machine à mémoire unifiée'],
      [{ vram_gb: 24 }, 'Machine très solide'],
      [{ vram_gb: 16 }, 'Bonne machine IA locale'],
      [{ vram_gb: 12 }, "Bon ticket d'entrée"],
      [{ ram_gb: 32 }, 'Possible en CPU/RAM'],
      [{}, 'Machine limitée'],
      [null, 'Machine limitée'],
    ];
    for (const [scan, start] of rows) {
      assert.ok(run(`fallbackVerdict(${JSON.stringify(scan)})`).startsWith(start), JSON.stringify(scan));
    }
  });
  test('encouragement rules', () => {
    const title = (scan) => run(`machineEncouragement(${JSON.stringify(scan)}).title`);
    assert.equal(title(null), 'Diagnostic à lancer');
    assert.equal(title({ ram_gb: 16 }), 'GPU à confirmer');
    assert.equal(title({ gpu_name: 'NVIDIA GeForce GTX 1080 Ti', vram_gb: 11 }), 'Ancien GPU encore intéressant');
    assert.equal(
      run(`machineEncouragement({ gpu_name: 'x', vram_gb: 24, storage_free_gb: 40 }).blocker`),
      'Surveille surtout le stockage disponible pour les gros modèles.',
    );
    assert.equal(title({ gpu_name: 'x', vram_gb: 16 }), 'Très bon PC IA locale');
    assert.equal(title({ gpu_name: 'x', vram_gb: 10 }), "Bon ticket d'entrée");
    assert.equal(title({ gpu_name: 'x', vram_gb: 4 }), 'GPU limité mais exploitable');
    assert.equal(title({ gpu_name: 'x', vram_gb: 0, ram_gb: 32 }), 'CPU/RAM à tester');
    assert.equal(title({ gpu_name: 'x', vram_gb: 0, ram_gb: 8 }), 'Départ possible en léger');
  });
  test('small formatters', () => {
    assert.deepEqual(plain(run(`[null, undefined, '', ' ', 'x', NaN, Infinity, 3, '4.5', {}].map(numberOrNull)`)), [
      null, null, null, null, null, null, null, 3, 4.5, null,
    ]);
    assert.equal(run(`knownNumberLabel(null, ' Go')`), 'inconnu');
    assert.equal(run(`knownNumberLabel(12, ' Go')`), '12 Go');
    assert.deepEqual(plain(run(`[0.6, 12, 15.96, 1536, null, '8'].map((value) => formatGb(value))`)), [
      '0,6 Go', '12 Go', '16 Go', '1\u202f536 Go', '--', '--',
    ]);
  });
});

describe('models out of reach and upgrades', () => {
  const { run } = machinePage();
  test('a need above 1.7 times the machine memory is to avoid', () => {
    const split = plain(
      run(`(() => { const r = classifyBlockedModels([{ name: 'a', vram_q4: 30 }, { name: 'b', vram: 20 },
        { name: 'c' }, { name: 'd', vram_gb: 28 }], { vram_gb: 16 });
        return { avoid: r.avoid.map((m) => m.name), near: r.near.map((m) => m.name) }; })()`),
    );
    assert.deepEqual(split, { avoid: ['a', 'd'], near: ['b', 'c'] });
    assert.equal(run(`blockedModelCardText({ memory_estimate_status: 'unverified' }, true).label`), 'Non qualifié');
    assert.equal(run(`blockedModelCardText({}, false).label`), 'Palier proche');
  });
  test('the effective list keeps upgrades that raise a measured capacity', () => {
    const kept = plain(
      run(`effectiveUpgradeList(['texte', { name: 'gpu8', effects: { vram_gb: 8 } }, { name: 'none' },
        { name: 'gpu16', effects: { vram_gb: 16 } }, { name: 'ssd', effects: { storage_free_gb: 1000 } },
        { name: 'neg', effects: { vram_gb: -4 } }], { vram_gb: 12 }, false).map(upgradeText)`),
    );
    assert.deepEqual(kept, ['texte', 'none', 'gpu16', 'ssd', 'neg']);
    assert.deepEqual(plain(run(`effectiveUpgradeList([{ name: 'x' }], { vram_gb: 12 }, true)`)), []);
    assert.equal(run(`effectiveUpgradeList([{ effects: { vram_gb: 8 } }], null, false).length`), 1);
  });
  test('guide links: https only, relative made absolute', () => {
    assert.equal(run(`safeGuideUrl('/guides/gpu')`), 'https://korvanta.example/guides/gpu');
    assert.equal(run(`safeGuideUrl('https://korvanta.example/x')`), 'https://korvanta.example/x');
    assert.equal(run(`safeGuideUrl('http://evil.example/x')`), '');
    assert.equal(run(`safeGuideUrl('javascript:alert(1)')`), '');
    assert.equal(run(`safeGuideUrl('//evil.example/x')`), '');
    assert.equal(run(`safeGuideUrl(42)`), '');
  });
  test('impact of a shortcut and of the name rules', () => {
    run(`state.scan = { name: 'PC', vram_gb: 8, ram_gb: 16, storage_free_gb: 0 }`);
    run(`state.compatibility = { compatibility: { score: 60, blocked_next: [
      { name: 'Q14', vram_q4: 10 }, { name: 'Q32', vram_q4: 20 }, { name: 'Q70', vram_q4: 40 }],
      upgrades: [{ name: 'RTX 3060 12 Go + SSD NVMe', price_range_eur: '250-350', guide_url: '/g' }] } }`);
    const auto = plain(run(`buildUpgradeImpact(state.scan, state.compatibility, 'auto')`));
    assert.deepEqual(auto.next, { vram: 12, ram: 16, storage: 500 });
    assert.deepEqual(auto.unlocked.map((m) => m.name), ['Q14']);
    assert.equal(auto.guide_url, 'https://korvanta.example/g');
    const vram24 = plain(run(`buildUpgradeImpact(state.scan, state.compatibility, 'vram24')`));
    assert.deepEqual(vram24.unlocked.map((m) => m.name), ['Q14', 'Q32']);
    const unknown = plain(run(`buildUpgradeImpact(state.scan, state.compatibility, 'word')`));
    assert.equal(unknown.shortcut, 'auto');
    const markdown = run(`upgradeImpactMarkdown(buildUpgradeImpact(state.scan, state.compatibility, 'auto'), new Date(0))`);
    assert.equal(
      markdown,
      [
        '# Impact upgrade Korvanta Vovaz Helmora',
        '- Date : 1970-01-01T00:00:00.000Z',
        '- Machine : PC',
        '- Score actuel : 60/100',
        '- Simulation : Auto',
        '- Upgrade prioritaire : RTX 3060 12 Go + SSD NVMe',
        '- Prix indicatif : 250-350',
        '- Guide : https://korvanta.example/g',
        '## Avant / après',
        '- VRAM : 8 Go -> 12 Go',
        '- RAM : 16 Go -> 16 Go',
        '- Stockage libre : ? Go -> 500 Go',
        '## Modeles potentiellement debloques',
        '- Q14 : 10 Go VRAM Q4',
      ].join('\n'),
    );
  });
  test('the priority upgrade impact in the shape the reports read, memory the scan lacks as null', () => {
    const impact = plain(run(`currentUpgradeImpact()`));
    assert.deepEqual([impact.current, impact.next], [{ vram_gb: 8, ram_gb: 16 }, { vram_gb: 12, ram_gb: 16 }]);
    assert.deepEqual(impact.primary, { name: 'RTX 3060 12 Go + SSD NVMe', label: '', reason: '' });
    assert.deepEqual([impact.price, impact.guide, impact.newlyReachable.map((m) => m.name)], ['250-350', 'https://korvanta.example/g', ['Q14']]);
    run(`state.scan = { name: 'PC', ram_gb: 16 }`);
    assert.deepEqual(plain(run(`currentUpgradeImpact()`)).current, { vram_gb: null, ram_gb: 16 });
    assert.equal(run(`currentUpgradeImpact(null)`), null);
  });
});

describe('scan error text', () => {
  const { run } = machinePage();
  const rows = [
    ['', "Le système n'a pas répondu dans le délai prévu."],
    ['  \n ', "Le système n'a pas répondu dans le délai prévu."],
    ['Echec C:\\Users\\Alice\\AppData\\x.json: illisible', 'Echec dossier utilisateur: illisible'],
    ['Echec d:\\users\\bob "suite"', 'Echec dossier utilisateur "suite"'],
    ['lecture /home/alice/.config/k.json,  puis   rien', 'lecture dossier utilisateur, puis rien'],
    ['x'.repeat(300), 'x'.repeat(220)],
  ];
  for (const [input, expected] of rows) {
    test(JSON.stringify(input).slice(0, 40), () => assert.equal(run(`cleanAnalysisError(${JSON.stringify(input)})`), expected));
  }
});

describe('simulator shortcut storage', () => {
  test('stored, read back, unknown words read as auto', () => {
    const storage = memoryStorage({ [SHORTCUT_KEY]: 'vram99' });
    const { run } = machinePage({ storage });
    assert.equal(run('readUpgradeSimTarget()'), 'auto');
    assert.equal(run(`setUpgradeSimTarget('vram16')`), 'vram16');
    assert.equal(storage.getItem(SHORTCUT_KEY), 'vram16');
    assert.equal(run('readUpgradeSimTarget()'), 'vram16');
    assert.equal(run('els.statusText.textContent'), 'Digital Twin : 16 Go VRAM');
  });
  test('storage that throws or is refused is ignored', () => {
    for (const storage of [throwingStorage(), 'refused']) {
      const { run } = machinePage({ storage });
      assert.equal(run('readUpgradeSimTarget()'), 'auto');
      assert.equal(run(`setUpgradeSimTarget('ram64')`), 'ram64');
    }
  });
});

describe('the analysis', () => {
  test('demo mode: the home button fills the instruments, the head and the panels', async () => {
    const { run, id } = machinePage();
    assert.equal(id('topMachineKey').textContent, 'Pas encore scannée');
    assert.equal(id('hardwareDoctorBox').textContent.includes('Scan requis'), true);
    await run('runMachineAnalysis()');
    assert.equal(id('topCpuText').textContent, 'Ryzen 9');
    assert.equal(id('topRamText').textContent, '64 Go');
    assert.equal(id('cpuText').textContent, 'Ryzen 9');
    assert.equal(id('gpuText').textContent, 'NVIDIA GeForce RTX 3090');
    assert.equal(id('ollamaText').textContent, 'Ollama Windows');
    assert.equal(id('instRam').textContent, '64\u00a0Go');
    assert.equal(id('instCpu').textContent, 'Ryzen 9');
    assert.equal(id('scoreText').textContent, '96/100');
    assert.equal(id('installedCount').textContent, '3 modèles');
    assert.equal(id('modelCount').textContent, '6 modèles');
    assert.equal(id('blockedCount').textContent, '1 bloqué');
    assert.equal(id('newModelCount').textContent, '0 nouveau');
    assert.ok(id('blockedList').textContent.includes('Non qualifié'));
    assert.ok(id('upgradeList').textContent.includes('Priorité VRAM'));
    assert.equal(id('statusText').textContent, 'Diagnostic Korvanta chargé');
    assert.equal(run('store.primaryAnalysisBusy'), false);
    assert.ok(id('hardwareDoctorBox').textContent.includes('Zovadidi Vorade 2.0'));
  });
  test('a failed scan shows the cleaned error and leaves the buttons enabled', async () => {
    const shell = { core: { invoke: async () => Promise.reject('Sonde C:\\Users\\Eve\\a.txt bloquée') } };
    const { run, id } = machinePage({ shell });
    await run('runMachineAnalysis()');
    assert.equal(id('statusText').textContent, 'Analyse interrompue : Sonde dossier utilisateur bloquée');
    assert.equal(id('topMachineKey').textContent, 'Analyse à relancer');
    assert.equal(id('prepareBtn').disabled, false);
    assert.equal(id('scanBtn').disabled, false);
  });
  test('a refused verdict draws empty panels that say the verdict was not loaded, also once restored', async () => {
    let asked = 0;
    const shell = {
      core: {
        invoke: async (name) => {
          if (name === 'scan_machine') return { machine_key: 'local-0123456789abcdef', cpu_name: 'CPU X', ram_gb: 16, vram_gb: 0 };
          asked += 1;
          throw 'Service Korvanta indisponible';
        },
      },
    };
    const { run, id } = machinePage({ shell });
    await run('runMachineAnalysis()');
    // the status tile points to the verdict, which says why
    assert.equal(id('statusText').textContent, 'Verdict Korvanta indisponible : détail dans le diagnostic');
    assert.ok(id('verdictBox').textContent.includes('non chargés. Détail : Service Korvanta indisponible'));
    // a panel that needs the verdict asks again, since none was loaded
    assert.equal(asked, 1);
    await run('ensureCompatibilityLoaded()');
    assert.equal(asked, 2);
    assert.equal(id('scoreText').textContent, '--');
    const unloaded = (read) => {
      assert.equal(read('modelCount').textContent, 'non chargé');
      assert.match(read('modelList').textContent, /^Verdict Korvanta indisponible : liste des modèles compatibles non chargée\./);
      assert.equal(read('blockedCount').textContent, 'non chargé');
      assert.equal(read('blockedList').textContent, 'Verdict Korvanta indisponible : paliers non chargés.');
      assert.equal(read('newModelList').textContent, 'Verdict Korvanta indisponible : nouveaux modèles non chargés.');
      const box = read('verdictBox').textContent;
      assert.ok(box.includes('Verdict Korvanta indisponible : modèles et paliers non chargés'), box);
      assert.ok(!box.includes('modèle(s) compatibles'), box);
      assert.ok(box.includes('Machine limitée pour LLM locaux'), box);
    };
    unloaded(id);
    assert.equal(id('checkBtn').disabled, false);
    // the kept analysis, drawn again at the next start, keeps the mark
    const stored = run('JSON.stringify(state.compatibility)');
    const again = machinePage();
    again.run(`state.scan = ${JSON.stringify(run('state.scan'))}; renderCompatibility(${stored})`);
    unloaded(again.id);
    // a verdict that loads draws its counts again
    again.run(`renderCompatibility({ compatibility: { compatible: [{ name: 'Qwen3', ollama: 'qwen3:8b' }] } })`);
    assert.equal(again.id('modelCount').textContent, '1 modèle');
    assert.ok(again.id('verdictBox').textContent.includes('1 modèle(s) compatibles · 0 palier(s) proches'));
  });
  test('hostile verdict texts stay text and unsafe links are dropped', async () => {
    const hostile = '<img src=x onerror=alert(1)>';
    const shell = {
      core: {
        invoke: async (name) =>
          name === 'scan_machine'
            ? { machine_key: 'local-0123456789abcdef', vram_gb: 8 }
            : { compatibility: { summary: hostile, model_recommendations: [{ name: hostile, reason: hostile }],
                upgrades: [{ name: hostile, guide_url: 'http://evil.example/' }] } },
      },
    };
    const { run, id, document } = machinePage({ shell });
    await run('runMachineAnalysis()');
    assert.ok(id('verdictBox').textContent.includes(hostile));
    assert.ok(id('modelList').textContent.includes(hostile));
    assert.equal(document.querySelectorAll('img').length, 0);
    assert.equal(id('upgradeList').querySelectorAll('[data-open-url]').length, 0);
    assert.equal(id('buyingCount').textContent, '0 guide');
  });
});

describe('what the panel offers', () => {
  test('its functions by name, and upgrade cards and guides redrawn when the twin scenario changes', async () => {
    const { run, id } = machinePage();
    const names = [
      'checkCompatibility', 'effectiveUpgradeList', 'fallbackVerdict', 'modelCardTitle', 'modelLineText',
      'redrawMachineDependents', 'renderCompatibility', 'renderScan', 'runMachineAnalysis', 'scoreLabel',
      'setUpgradeSimTarget', 'twinSuppressesPurchases', 'verdictBlockedModels', 'verdictUpgrades',
      'currentUpgradeImpact',
    ];
    for (const name of names) assert.equal(run(`lookup(${JSON.stringify(name)}) === ${name}`), true, name);
    assert.equal(run(`lookup('upgradeSimTargets')() === UPGRADE_SIM_TARGETS`), true);
    assert.equal(run(`lookup('readableAnalysisError')('')`), "Le système n'a pas répondu dans le délai prévu.");
    assert.equal(run(`lookup('currentScan')()`), null);
    await run('runMachineAnalysis()');
    assert.equal(run(`lookup('currentScan')() === state.scan && lookup('currentVerdict')() === state.compatibility`), true);
    for (const name of ['upgradeList', 'buyingList', 'buyingCount']) id(name).replaceChildren();
    run(`emit('digital-twin-changed')`);
    assert.ok(id('upgradeList').textContent.includes('Priorité VRAM'));
    assert.equal(id('buyingCount').textContent, '0 guide');
    assert.ok(id('buyingList').textContent.includes('Les guides utiles apparaîtront après diagnostic.'));
  });
});
