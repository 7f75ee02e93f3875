// Measurement sessions, the record export, usage profiles, the decision pack
// and the snapshot Markdown, on the page's own scripts in a fake page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { machinePage } from './support/machine-page.mjs';
import { memoryStorage, throwingStorage } from './support/fake-page.mjs';

const SESSION_KEY = 'korvanta.localHelmora.measurementSession.v1';
const HISTORY_KEY = 'korvanta.localHelmora.benchmarkHistory.v1';
const PROFILE_KEY = 'korvanta.localHelmora.usageProfile.v1';
const OWN_FILES = ['app/panels/measurement/measurement.js', 'app/panels/snapshots/snapshots.js', 'app/shared/usage-profiles.js', 'app/panels/decision-pack/decision-pack.js', 'app/panels/memory/memory.js', 'app/panels/measurement/wiring.js'];

const plain = (value) => JSON.parse(JSON.stringify(value));

// The page with its measurement panel installed; downloads, confirmations and the
// operation console recorded.
function measurementPage({ storage = memoryStorage(), invoke, confirm = () => true } = {}) {
  const shell = invoke ? { core: { invoke } } : undefined;
  const built = machinePage({ storage, shell, overrides: ['downloadTextFile', 'appendOperationLine', 'digitalTwinSuppressesPurchases'] });
  // measurement.js comes installed: its buttons and its listeners of the page's notices
  for (const file of OWN_FILES) built.page.load(file);
  built.run(`
    globalThis.recorded = { downloads: [], lines: [], questions: [] };
    override('downloadTextFile', (name, text, type) => recorded.downloads.push({ name, text, type }));
    override('appendOperationLine', (text, kind) => recorded.lines.push([text, kind]));
  `);
  built.page.context.confirm = (question) => {
    built.run('recorded').questions.push(question);
    return confirm(question);
  };
  built.status = () => [built.id('statusText')?.textContent ?? '', built.id('statusText')?.className ?? ''];
  built.recorded = () => plain(built.run('recorded'));
  return built;
}

describe('measurement session', () => {
  test('a stored session is current only when valid', () => {
    const cases = [
      ['valid', JSON.stringify({ id: 'seance-5', started_at_ms: 5 }), 'seance-5'],
      ['start as a numeric text', JSON.stringify({ id: 'seance-7', started_at_ms: '7' }), 'seance-7'],
      ['start 0', JSON.stringify({ id: 'seance-0', started_at_ms: 0 }), null],
      ['no start', JSON.stringify({ id: 'seance-1' }), null],
      ['start not a number', JSON.stringify({ id: 'seance-1', started_at_ms: 'x' }), null],
      ['empty id', JSON.stringify({ id: '', started_at_ms: 9 }), null],
      ['not JSON', '{seance', null],
      ['absent', undefined, null],
    ];
    for (const [name, stored, kept] of cases) {
      const storage = memoryStorage(stored === undefined ? {} : { [SESSION_KEY]: stored });
      const { run } = measurementPage({ storage });
      const session = plain(run('currentMeasurementSession()'));
      if (kept) {
        assert.equal(session.id, kept, name);
      } else {
        assert.match(session.id, /^seance-\d+$/, name);
        assert.equal(session.id, 'seance-' + session.started_at_ms, name);
        assert.deepEqual(JSON.parse(storage.getItem(SESSION_KEY)), session, name);
      }
    }
  });

  test('without storage each reading makes a new session and the export is refused', () => {
    const { run, status } = measurementPage({ storage: throwingStorage(), invoke: async () => ({}) });
    run('state.scan = { name: "PC" }');
    assert.match(run('currentMeasurementSession().id'), /^seance-/);
    assert.deepEqual(plain(run('currentSessionBenchmarks([{ session_id: currentMeasurementSession().id + "x" }])')), []);
    return run('exportMeasurement()').then(() => {
      assert.deepEqual(status(), ['Aucune mesure dans la séance en cours', 'warn']);
    });
  });

  test('the label and the export button follow the number of session benchmarks', () => {
    const cases = [
      [0, 'Séance : aucun test', true],
      [1, 'Séance en cours : 1 test', false],
      [2, 'Séance en cours : 2 tests', false],
      [12, 'Séance en cours : 12 tests', false],
    ];
    for (const [count, label, disabled] of cases) {
      const session = { id: 'seance-42', started_at_ms: 42 };
      const history = [
        ...Array.from({ length: count }, (_, i) => ({ model: 'm' + i, session_id: 'seance-42' })),
        { model: 'older', session_id: 'seance-1' },
      ];
      const storage = memoryStorage({ [SESSION_KEY]: JSON.stringify(session), [HISTORY_KEY]: JSON.stringify(history) });
      const { run, id } = measurementPage({ storage });
      run('renderMeasurementSessionControls()');
      assert.equal(id('measurementSessionState').textContent, label);
      assert.equal(id('exportMeasurementBtn').disabled, disabled, label);
    }
  });

  test('a saved benchmark and a new session redraw the count, the label and the export button', () => {
    const storage = memoryStorage({
      [SESSION_KEY]: JSON.stringify({ id: 'seance-42', started_at_ms: 42 }),
      [HISTORY_KEY]: JSON.stringify([{ model: 'older', session_id: 'seance-1' }]),
    });
    const { run, id } = measurementPage({ storage });
    run('joinBenchmarkHistoryToSession()');
    const shown = () => [id('benchmarkHistoryState').textContent, id('measurementSessionState').textContent, id('exportMeasurementBtn').disabled];
    assert.deepEqual(shown(), ['1 récent', 'Séance : aucun test', true]);
    run('saveBenchmarkHistoryEntry({ model: "qwen3:0.6b", success: true })');
    assert.deepEqual(shown(), ['2 récents', 'Séance en cours : 1 test', false]);
    run('saveBenchmarkHistoryEntry({ model: "qwen3:1.7b", success: false })');
    assert.deepEqual(shown(), ['3 récents', 'Séance en cours : 2 tests', false]);
    run('startNewMeasurementSession()');
    assert.deepEqual(shown(), ['3 récents', 'Séance : aucun test', true]);
  });

  test('the session holds its own entries of the 80 newest, in history order', () => {
    const history = Array.from({ length: 85 }, (_, i) => ({ model: 'm' + i, session_id: i % 2 ? 'seance-42' : 'seance-1' }));
    const storage = memoryStorage({
      [SESSION_KEY]: JSON.stringify({ id: 'seance-42', started_at_ms: 42 }),
      [HISTORY_KEY]: JSON.stringify(history),
    });
    const { run } = measurementPage({ storage });
    const models = plain(run('currentSessionBenchmarks()')).map((entry) => entry.model);
    assert.equal(models.length, 40);
    assert.equal(models[0], 'm1');
    assert.equal(models.at(-1), 'm79');
  });

  test('a new session asks only when the current one has benchmarks', () => {
    const cases = [
      ['empty session', [], () => true, 0, true],
      ['refused', [{ session_id: 'seance-42' }], () => false, 1, false],
      ['accepted', [{ session_id: 'seance-42' }], () => true, 1, true],
    ];
    for (const [name, history, confirm, questions, replaced] of cases) {
      const storage = memoryStorage({
        [SESSION_KEY]: JSON.stringify({ id: 'seance-42', started_at_ms: 42 }),
        [HISTORY_KEY]: JSON.stringify(history),
      });
      const page = measurementPage({ storage, confirm });
      page.run('startNewMeasurementSession()');
      const asked = page.recorded().questions;
      assert.equal(asked.length, questions, name);
      if (questions) {
        assert.equal(
          asked[0],
          'Démarrer une nouvelle séance ? Les tests restent dans l\'historique local, mais le prochain relevé ne contiendra que les nouvelles mesures.',
        );
      }
      assert.equal(JSON.parse(storage.getItem(SESSION_KEY)).id !== 'seance-42', replaced, name);
      if (replaced) {
        assert.deepEqual(page.status(), ['Nouvelle séance de mesure', 'ok'], name);
        assert.equal(page.id('measurementSessionState').textContent, 'Séance : aucun test', name);
      }
    }
  });

  test('an entry is tagged with the current session', () => {
    const storage = memoryStorage({ [SESSION_KEY]: JSON.stringify({ id: 'seance-9', started_at_ms: 9 }) });
    const { run } = measurementPage({ storage });
    assert.deepEqual(plain(run('tagMeasurementSession({ model: "qwen3:8b", session_id: "old" })')), {
      model: 'qwen3:8b',
      session_id: 'seance-9',
    });
  });
});

describe('measurement record export', () => {
  const session = { id: 'seance-42', started_at_ms: 42 };
  const history = [
    { model: 'qwen3:8b', session_id: 'seance-42', estimated_tokens_per_second: 12.5, extra: { kept: true } },
    { model: 'phi4', session_id: 'seance-1' },
    { model: 'qwen3:0.6b', session_id: 'seance-42', success: false },
  ];
  const sha = '0123456789abcdef'.repeat(4);
  const recordText = '{\n  "contenu": {\n    "temperature": 0.0\n  }\n}\n';
  const storageWithSession = () =>
    memoryStorage({ [SESSION_KEY]: JSON.stringify(session), [HISTORY_KEY]: JSON.stringify(history) });

  test('sends the session whole, saves both files from the exact text, reports the digest', async () => {
    const calls = [];
    const invoke = async (cmd, args) => {
      calls.push([cmd, plain(args)]);
      return {
        filename_base: 'releve-mesure-20261216-011500',
        json: { contenu: { temperature: 0 } },
        json_text: recordText,
        markdown: '# Relevé\n',
        sha256: sha,
        modeles: 2,
        mesures: 3,
      };
    };
    const page = measurementPage({ storage: storageWithSession(), invoke });
    page.run('state.scan = { name: "PC" }');
    let disabledDuring = null;
    const pending = page.run('exportMeasurement()');
    disabledDuring = page.id('exportMeasurementBtn').disabled;
    await pending;
    assert.equal(disabledDuring, true);
    assert.deepEqual(calls, [
      [
        'export_measurement_record',
        { scan: { name: 'PC' }, request: { session_id: 'seance-42', session_started_at_ms: 42, benchmarks: [history[0], history[2]] } },
      ],
    ]);
    const { downloads, lines } = page.recorded();
    assert.deepEqual(downloads, [
      { name: 'releve-mesure-20261216-011500.json', text: recordText, type: 'application/json;charset=utf-8' },
      { name: 'releve-mesure-20261216-011500.md', text: '# Relevé\n', type: 'text/markdown;charset=utf-8' },
    ]);
    assert.deepEqual(page.status(), ['Relevé exporté (2 modèle(s), 3 mesure(s), SHA-256 0123456789ab…)', 'ok']);
    const where = 'Relevé enregistré dans Téléchargements : releve-mesure-20261216-011500.json, releve-mesure-20261216-011500.md';
    assert.deepEqual(lines, [['Relevé de mesure exporté · SHA-256 ' + sha, 'ok'], [where, 'ok']]);
    assert.deepEqual([page.id('measurementExportFiles').textContent, page.id('measurementExportFiles').hidden], [where, false]);
    assert.equal(page.id('exportMeasurementBtn').disabled, false);
  });

  test('stops before any call, or shows the refusal verbatim and saves nothing', async () => {
    const refusal = 'Empreinte du modèle introuvable dans /api/tags : qwen3:8b. Garde Ollama démarré, puis relance le relevé.';
    const cases = [
      ['no benchmark', { history: [], scan: true, shell: true }, ['Aucune mesure dans la séance en cours', 'warn'], 0],
      ['no scan', { scan: false, shell: true }, ["Lance le scan de la machine avant d'exporter le relevé", 'warn'], 0],
      ['demo mode', { scan: true, shell: false }, null, 0],
      ['core refusal', { scan: true, shell: true, reject: refusal }, [refusal, 'bad'], 1],
      ['unbound command', { scan: true, shell: true, reject: 'Command export_measurement_record not found' }, ['Command export_measurement_record not found', 'bad'], 1],
    ];
    for (const [name, c, expected, callCount] of cases) {
      const calls = [];
      const invoke = c.shell
        ? async (cmd) => {
            // The archive's start-up reading is not the export's call.
            if (cmd.includes('brevant')) return null;
            calls.push(cmd);
            throw c.reject;
          }
        : undefined;
      const storage = memoryStorage({
        [SESSION_KEY]: JSON.stringify(session),
        [HISTORY_KEY]: JSON.stringify(c.history ?? history),
      });
      const page = measurementPage({ storage, invoke });
      if (c.scan) page.run('state.scan = { name: "PC" }');
      await page.run('exportMeasurement()');
      const [text, tone] = page.status();
      if (expected) assert.deepEqual([text, tone], expected, name);
      else {
        assert.equal(tone, 'warn', name);
        assert.match(text, /uniquement dans l'application desktop/, name);
      }
      assert.equal(calls.length, callCount, name);
      assert.deepEqual(page.recorded().downloads, [], name);
      assert.equal(page.id('measurementExportFiles').textContent, '', name);
    }
  });
});

describe('usage profiles', () => {
  test('the stored key, else the machine rule', () => {
    const cases = [
      ['stored code', 'code', { vram_gb: 4, ram_gb: 8 }, 'code'],
      ['unknown stored key, strong machine', 'gaming', { vram_gb: 12, ram_gb: 32 }, 'polyvalent'],
      ['no scan', null, null, 'polyvalent'],
      ['8 GB VRAM, 16 GB RAM', null, { vram_gb: 8, ram_gb: 16 }, 'portable'],
      ['6 GB VRAM', null, { vram_gb: 6, ram_gb: 64 }, 'portable'],
      ['no VRAM', null, { ram_gb: 64 }, 'portable'],
      ['no RAM', null, { vram_gb: 24 }, 'portable'],
      ['7 GB VRAM, 17 GB RAM', null, { vram_gb: 7, ram_gb: 17 }, 'polyvalent'],
    ];
    for (const [name, stored, scan, key] of cases) {
      const storage = memoryStorage(stored ? { [PROFILE_KEY]: stored } : {});
      const { run, page } = measurementPage({ storage });
      page.context.testScan = scan;
      run('state.scan = testScan');
      assert.equal(run('readUsageProfileKey()'), key, name);
      assert.equal(run('activeUsageProfile().key'), key, name);
    }
  });

  test('the profile table, and only its keys are stored', () => {
    const { run } = measurementPage();
    const rows = plain(run('usageProfileTable()')).map((p) => [p.key, p.label, p.arena, p.test]);
    assert.deepEqual(rows, [
      ['polyvalent', 'Polyvalent', 'compromise', 'reasoning'],
      ['chat', 'Chat', 'assistant', 'simple'],
      ['code', 'Code', 'code', 'code'],
      ['memory', 'Mémoire', 'memory', 'memory'],
      ['french', 'Français', 'french', 'french'],
      ['portable', 'Portable', 'light_laptop', 'simple'],
    ]);
    assert.equal(run('setUsageProfileKey("nope")'), false);
  });
});

describe('decision pack', () => {
  test('model lines', () => {
    const cases = [
      [{}, 'compatible selon diagnostic'],
      [{ params: '8B', status: 'ok', vram_q4: 6 }, '8B - ok - 6 Go VRAM Q4'],
      [{ download_size_gb: 5.2, recommended_vram_gb: 0 }, '5,2 Go à télécharger'],
      [{ vram_q4: 4.5, recommended_vram_gb: 10.5 }, '4,5 Go VRAM Q4 - 10,5 Go VRAM conseillés'],
      [{ input_modalities: ['text', 'image'], context_tokens: 131072 }, 'entrée texte + image ; Helmora mesure le texte - 128K annoncé, contexte local à mesurer'],
      [{ runtime_status: 'ollama_watchlist' }, 'watchlist Ollama à confirmer'],
      [{ runtime_status: 'needs_new_runtime' }, 'needs new runtime'],
      [{ ollama: 'qwen3:8b', use_case: 'chat', reason: 'rapide' }, 'ollama: qwen3:8b - chat - rapide'],
    ];
    const { page } = measurementPage();
    for (const [model, line] of cases) {
      page.context.testModel = model;
      assert.equal(page.run('modelLine(testModel)'), line, JSON.stringify(model));
    }
  });

  test('action plan', () => {
    const scan = (installed) => ({ name: 'PC', installed_models: installed ? [{ name: 'qwen3:8b' }] : [] });
    const cases = [
      ['nothing known', scan(true), {}, []],
      ['no model installed', scan(false), {}, ['Installer au moins un modèle local']],
      [
        'blocked, new, upgrade, strong score',
        scan(true),
        { compatibility: { score: { score: 90 }, blocked_next: [{ name: 'Llama 70B', vram_q4: 40 }], new: [{ name: 'Gemma', params: '4B' }], upgrades: [{ name: 'RTX', reason: 'VRAM' }] } },
        ['Prochain palier bloqué', 'Tester un nouveau modèle', 'Upgrade prioritaire', 'Capitaliser'],
      ],
    ];
    for (const [name, machine, payload, titles] of cases) {
      const { page } = measurementPage();
      page.context.testScan = machine;
      page.context.testPayload = payload;
      const actions = plain(page.run('decisionActions(testScan, testPayload)'));
      assert.deepEqual(actions.map((a) => a.title), titles, name);
      if (name.startsWith('blocked')) {
        assert.equal(actions[0].text, 'Llama 70B demande environ 40 Go VRAM en Q4.');
        assert.equal(actions[1].text, 'Gemma 4B est dans le catalogue récent. Vérifie s\'il remplace ton modèle actuel.');
        assert.equal(actions[2].text, 'RTX: VRAM');
      }
    }
  });

  test('both documents with and without purchases', () => {
    const payload = {
      compatibility: {
        score: 72,
        summary: 'Bonne machine',
        compatible: [{ name: 'Qwen3', params: '8B', ollama: 'qwen3:8b' }],
        upgrades: [{ label: 'RAM 64 Go', reason: 'contexte', price_range_eur: '150-200 €', guide_url: '/guides/ram', avoid: 'kits dépareillés' }],
      },
    };
    const cases = [
      [false, ['- RAM 64 Go - prix indicatif 150-200 € - contexte - à éviter : kits dépareillés - guide : https://korvanta.example/guides/ram'], ['1. RAM 64 Go', '   - Prix indicatif : 150-200 €']],
      [true, ['- Digital Twin : le scénario actif ne justifie aucun achat.', "- Aucun lien d'achat : le scénario actif est classé no_buy."], ["1. N'achetez rien pour ce scénario : le Digital Twin n'identifie aucun nouveau palier utile.", "- Aucun lien d'achat tant que le scénario reste no_buy."]],
    ];
    for (const [suppressed, packLines, shoppingLines] of cases) {
      const { page } = measurementPage();
      page.context.testPayload = payload;
      page.context.suppressedNow = suppressed;
      page.run('state.scan = { name: "PC", cpu_name: "Ryzen", ram_gb: 32, vram_gb: 8, runtimes: { ollama: { installed: true } } }; state.compatibility = testPayload; override("digitalTwinSuppressesPurchases", () => suppressedNow);');
      const pack = page.run('decisionPackMarkdown()').split('\n');
      const shopping = page.run('shoppingListMarkdown()').split('\n');
      assert.equal(pack[0], '# Pack décision Korvanta Vovaz Helmora');
      assert.ok(pack.includes('- Score IA locale : 72/100'));
      assert.ok(pack.includes('- Machine compte : non synchronisée'));
      assert.ok(pack.includes('- Qwen3 : ollama run qwen3:8b'));
      assert.ok(pack.includes('- VRAM : 8 Go -> 8 Go'), pack.join('\n'));
      assert.ok(pack.includes('- RAM : 32 Go -> ' + (suppressed ? '32' : '64') + ' Go'), pack.join('\n'));
      for (const line of packLines) assert.ok(pack.includes(line), line);
      for (const line of shoppingLines) assert.ok(shopping.includes(line), line);
      assert.equal(shopping.at(-1), '- Ne pas acheter un GPU 8 Go si le besoin est LLM local confortable.');
    }
  });
});

describe('snapshot Markdown', () => {
  test('the history lists every snapshot with its fallbacks', () => {
    const { page } = measurementPage();
    page.context.testSnapshots = [
      { id: 'snapshot-2', saved_at_ms: 2, scan: { name: 'Bureau', cpu_name: 'Ryzen', cpu_cores: 8, ram_gb: 32, vram_gb: 12, os_name: 'Windows' }, compatibility: { compatibility: { score: { score: 64 }, compatible: [{ name: 'Qwen3', params: '8B' }], upgrades: ['RAM'] } }, benchmark: { model: 'qwen3:8b', estimated_tokens_per_second: 40 } },
      { scan: {}, compatibility: null, benchmark: null },
    ];
    const lines = page.run('localHistoryMarkdown(testSnapshots)').split('\n');
    for (const line of [
      '- Snapshots : 2', '## Bureau', '- Snapshot : snapshot-2', '- Score : 64/100', '- CPU : Ryzen (8 coeurs)',
      '- VRAM : 12 Go', '- OS : Windows', '- Modèles conseillés : Qwen3 8B', '- Upgrades prioritaires : RAM',
      '- Benchmark : qwen3:8b - 40 tok/s estimés', '## Machine IA locale', '- Snapshot : sans-id', '- Score : non calculé',
      '- CPU : inconnu (0 coeurs)', '- VRAM : VRAM non confirmée', '- OS : inconnu', '- Modèles installés : aucun',
      '- Modèles conseillés : non calculés', '- Paliers bloqués : aucun',
    ]) {
      assert.ok(lines.includes(line), line);
    }
    assert.deepEqual(page.run('localHistoryMarkdown([])').split('\n').slice(-1), ['Aucun diagnostic sauvegardé.']);
  });

  test('the refresh delta keeps only new models and upgrades', () => {
    const { page } = measurementPage();
    page.context.oldRoot = { score: 60, compatible: [{ name: 'Qwen3', params: '8B' }], upgrades: ['RAM'] };
    page.context.newRoot = { compatibility_score: 70, catalog_version: 'c7', compatible: [{ name: 'Qwen3', params: '8B' }, { name: 'Gemma', params: '4B' }], upgrades: ['RAM', 'GPU'] };
    const delta = plain(page.run('snapshotRefreshDelta(oldRoot, newRoot)'));
    assert.deepEqual(delta, { before: '60/100', after: '70/100', models: ['Gemma 4B'], upgrades: ['GPU'] });
    const text = page.run('snapshotRefreshDeltaMarkdown({ id: "snapshot-1", scan: { name: "PC" } }, oldRoot, newRoot)');
    assert.match(text, /- Catalogue modèles : c7\n- Catalogue upgrades : non communiqué\n- Score avant : 60\/100\n- Score après : 70\/100/);
  });
});

describe('memory document', () => {
  test('notes joined by rules, front matter without absent values, quotes escaped', () => {
    const { page } = measurementPage();
    page.run('state.scan = { name: \'PC "Studio"\', cpu_name: "Ryzen", ram_gb: 32, vram_gb: 12 }; state.compatibility = null;');
    const sections = page.run('helmoraMemoryMarkdown()').split('\n\n---\n\n');
    assert.deepEqual(
      sections.map((section) => section.split('\n').find((line) => line.startsWith('# '))),
      [
        '# MEMORY - Korvanta Vovaz Helmora', '# Manifeste vault Obsidian', '# LOCAL_CONTEXT - Machine IA locale',
        '# HERMES - Agent local contrôlé', '# Fiche machine Korvanta', '# Fiches modèles Korvanta',
        '# Fiches benchmarks locaux', '# Décisions et prochaines actions',
        // the readiness report closes the note
        '# Matériel détecté, Ollama à préparer',
      ],
    );
    const index = sections[0].split('\n');
    assert.equal(index[0], '---');
    assert.equal(index[1], 'type: "index"');
    assert.ok(index.includes('machine: "PC \\"Studio\\""'));
    assert.ok(!index.some((line) => line.startsWith('score:')));
    // the line says why there is no score
    assert.ok(index.includes("- Score : non calculé (le verdict Korvanta n'a pas été demandé pour ce scan)"), index.join('\n'));
    assert.ok(sections[6].includes('Aucun benchmark local sauvegardé pour l\'instant.'));
    assert.ok(sections[5].includes('## Qwen3 test léger 0.6B\n\n- Rôle : test léger\n- Référence Ollama : qwen3:0.6b'));
  });

  test('a history entry keeps seven empty lines before its output block', () => {
    const storage = memoryStorage({
      [SESSION_KEY]: JSON.stringify({ id: 'seance-1', started_at_ms: 1 }),
      [HISTORY_KEY]: JSON.stringify([{ model: 'qwen3:8b', success: true, created_at_ms: 0, estimated_tokens: 12, output_preview: 'Bonjour' }]),
    });
    const { run } = measurementPage({ storage });
    const card = run('memoryBenchmarkCards()');
    assert.ok(card.includes('- Tokens : 12\n\n\n\n\n\n\n\n\n```text\nBonjour\n```'), card);
  });

  test('the benchmark history entries join the current session', () => {
    const storage = memoryStorage({ [SESSION_KEY]: JSON.stringify({ id: 'seance-3', started_at_ms: 3 }) });
    const { run } = measurementPage({ storage });
    run(`
      joinBenchmarkHistoryToSession();
      saveBenchmarkHistoryEntry({ model: 'a', success: true });
      saveBenchmarkHistoryEntry({ model: 'b', success: true, session_id: 'seance-0' });
    `);
    const saved = plain(run('readBenchmarkHistory()')).map((entry) => [entry.model, entry.session_id]);
    assert.deepEqual(saved.sort(), [['a', 'seance-3'], ['b', 'seance-0']]);
  });
});
