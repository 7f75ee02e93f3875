// Model panels: reference aliases and matching, runtime labels, size budgets
// and install verdicts, readiness and benchmark windows, friendly errors, the
// journey steps and the primary action, the chat history, buying links and
// the display labels of a benchmark.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeElement, memoryStorage, moduleExports } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// A fresh page with `scan` and `verdict` (null for none) and its helpers.
function pageWith({ scan = null, verdict = null, benchmark = null, history = [] } = {}) {
  const storage = memoryStorage({ 'korvanta.localHelmora.benchmarkHistory.v1': JSON.stringify(history) });
  const loaded = modelPage({ storage });
  const { page } = loaded;
  page.context.__scan = scan;
  page.context.__verdict = verdict;
  page.context.__benchmark = benchmark;
  page.run('state.scan = __scan; state.compatibility = __verdict; state.benchmark = __benchmark;');
  const call = (code, values = {}) => {
    Object.assign(page.context, values);
    return plain(page.run(code));
  };
  return { ...loaded, call, storage };
}

function machine(overrides = {}) {
  return {
    machine_key: 'm-1',
    name: 'Poste test',
    cpu_name: 'Ryzen',
    ram_gb: 32,
    vram_gb: 12,
    gpu_name: 'NVIDIA GeForce RTX 3060',
    storage_free_gb: 200,
    os_name: 'Windows',
    runtimes: { ollama: { installed: true, version: '0.12.3', source: 'ollama' }, ollama_wsl: { installed: false } },
    installed_models: [],
    ...overrides,
  };
}

describe('model references', () => {
  const { call } = pageWith();
  const same = [
    ['mistral:latest', 'mistral:7b', true],
    ['Mistral', 'mistral:latest', true],
    ['mistral', 'mistral:7b', false],
    ['qwen3', 'qwen3:latest', true],
    ['qwen3:8b', 'qwen3', false],
    ['Qwen3:0.6B ', 'qwen3:0.6b', true],
    ['hermes3', 'adrienbrault/nous-hermes2theta-llama3-8b:q4', true],
    ['llama3.1:latest', 'llama3.1:8b', true],
    ['', '', false],
  ];
  for (const [a, b, want] of same) {
    test(`sameOllamaModel(${JSON.stringify(a)}, ${JSON.stringify(b)}) is ${want}`, () => {
      assert.equal(call('sameOllamaModel(__a, __b)', { __a: a, __b: b }), want);
    });
  }

  test('an install of the community Hermes build counts under both names', () => {
    const { call: own } = pageWith({ scan: machine() });
    own('markOllamaModelInstalled("nous-hermes2theta-llama3-8b:q4")');
    assert.deepEqual(own('state.optimisticInstalledModels'), ['hermes3:8b']);
    assert.equal(own('isOllamaModelInstalled("hermes3:8b")'), true);
    assert.equal(own('isOllamaModelInstalled("adrienbrault/nous-hermes2theta-llama3-8b:q4")'), true);
    assert.equal(own('state.scan.installed_models.length'), 1);
    own('unmarkOllamaModelInstalled("hermes3")');
    assert.equal(own('isOllamaModelInstalled("hermes3:8b")'), false);
  });

  const formats = [
    ['qwen3:8b', true],
    ['team/model-name:q4_K_M', true],
    ['whisper-large-v3', false],
    ['llama3 8b', false],
    ['', false],
    [':8b', false],
  ];
  for (const [ref, want] of formats) {
    test(`hasValidOllamaRefFormat(${JSON.stringify(ref)}) is ${want}`, () => {
      assert.equal(call('hasValidOllamaRefFormat(__r)', { __r: ref }), want);
    });
  }
});

describe('runtimes of the scan', () => {
  const wslOnlyModels = machine({
    runtimes: { ollama: { installed: true, source: 'ollama' }, ollama_wsl: { installed: true, version: '0.6.0' } },
    installed_models: [{ model_name: 'qwen3', model_tag: '8b', source: 'ollama-wsl' }],
  });
  const cases = [
    ['no Ollama', machine({ runtimes: {} }), { label: 'Ollama non détecté', top: 'Non détecté', usable: false }],
    [
      'models only in WSL',
      wslOnlyModels,
      { label: 'Ollama WSL · Windows prêt', top: 'Prêt · Ollama WSL', usable: true, runtime: 'wsl', copy: 'wsl.exe ollama', payload: { runtime: 'wsl' } },
    ],
    [
      'Docker server with the port published',
      machine({ runtimes: { ollama: { installed: true, source: 'docker-api', reachable: true }, docker: { installed: true } } }),
      { label: 'Ollama Docker (port 11434)', top: 'Serveur prêt · Docker', box: 'Serveur Ollama prêt' },
    ],
    [
      'Docker server with the port closed',
      machine({ runtimes: { ollama: { installed: true, source: 'docker', reachable: false }, docker: { installed: true } } }),
      { top: 'Docker vu · port 11434 fermé', box: 'Ollama Docker, port fermé' },
    ],
    ['WSL without Ollama', machine({ runtimes: { wsl: { installed: true, default_distribution: 'Ubuntu' } } }), { label: 'WSL détecté, Ollama absent', box: 'WSL détecté · Ubuntu' }],
  ];
  for (const [name, scan, want] of cases) {
    test(name, () => {
      const { call } = pageWith({ scan });
      const got = call(`({ label: ollamaRuntimeLabel(), top: topRuntimeOllama(), usable: hasUsableOllamaRuntime(),
        runtime: defaultOllamaRuntime("qwen3:8b"), copy: ollamaRuntimeCommandLabel("qwen3:8b"),
        payload: ollamaRuntimePayload("qwen3:8b"), box: wslRuntimeInfo().title })`);
      for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, key);
    });
  }

  // The native runtime is named after the system the scan reports; WSL only where the scan shows it.
  const native = { ollama: { installed: true, version: '0.12.3', source: 'ollama' }, wsl: { installed: false, state: 'wsl_missing' } };
  const systems = [
    ['Windows', machine({ os_name: 'Windows', os_version: '11' }), ['Ollama Windows', 'Prêt', 'Windows natif prêt', 'Ollama Windows', 'Ollama Windows']],
    ['Linux', machine({ os_name: 'Debian GNU/Linux', os_version: '12', runtimes: native }), ['Ollama Linux', 'Prêt', 'Ollama Linux prêt', 'Ollama Linux', 'Ollama Linux']],
    ['another system', machine({ os_name: 'Ubuntu', os_version: '24.04', runtimes: native }), ['Ollama (ce PC)', 'Prêt', 'Ollama (ce PC) prêt', 'Ollama (ce PC)', 'Ollama (ce PC)']],
    ['Linux without Ollama', machine({ os_name: 'Linux', runtimes: { wsl: { installed: false } } }), ['Ollama non détecté', 'Non détecté', 'Ollama Linux absent', 'À confirmer après scan', 'Ollama Linux']],
  ];
  for (const [name, scan, want] of systems) {
    test(`runtime words on ${name}`, () => {
      const { call, page } = pageWith({ scan });
      const got = call(`[ollamaRuntimeLabel(), topRuntimeOllama(), renderWslRuntime().title,
        hasUsableOllamaRuntime() ? benchmarkPreflightSnapshot("qwen3:8b").runtime_label : "À confirmer après scan",
        installSafetyPreflightLines({ verdict: "ok", runtime: "ollama", storage_free_gb: 10, required_free_gb: 2, blockers: [], warnings: [] })[0][0].split(" : ")[0].slice(10)]`);
      assert.deepEqual(got, want);
      const words = JSON.stringify(got) + page.document.getElementById('wslDetailText').textContent;
      if (name !== 'Windows') assert.doesNotMatch(words, /Windows|WSL prêt|WSL détecté/);
      assert.equal(page.document.getElementById('installWslBtn').hidden, name !== 'Windows');
    });
  }

  const blockers = [
    ['0.6.2', '0.5.7', { runtime: 'native', required: '0.6.2', current: '0.5.7' }],
    ['0.12.3', '0.12.10', null],
    ['0.9', '0.5.7', null],
    ['0.6.2', 'ollama version inconnue', null],
  ];
  for (const [min, installed, want] of blockers) {
    test(`a catalogue minimum of ${min} against ${installed}`, () => {
      const scan = machine({ runtimes: { ollama: { installed: true, version: installed, source: 'ollama' } } });
      const verdict = { compatibility: { models: [{ name: 'Qwen', ollama: 'qwen3:8b', ollama_min_version: min }] } };
      const { call } = pageWith({ scan, verdict });
      assert.deepEqual(call('ollamaVersionBlocker("qwen3:8b")'), want);
    });
  }
});

describe('size budget and install verdict', () => {
  const budgets = [
    ['qwen3:0.6b', null, [0.6, 1, 3, 4, 'parameter_count_estimate']],
    ['qwen3:14b', 9, [9, 10.6, 6, 16.6, 'catalog_q4_proxy']],
    ['qwen3:70b', null, [44.8, 52.9, 10, 62.9, 'parameter_count_estimate']],
    ['mixtral:8x7b', null, [26, 30.7, 10, 40.7, 'parameter_count_estimate']],
    ['phi', null, [null, null, 8, null, 'unknown']],
  ];
  for (const [ref, q4, want] of budgets) {
    test(`budget of ${ref}`, () => {
      const verdict = q4 ? { compatibility: { models: [{ name: 'Qwen3', ollama: ref, vram_q4: q4 }] } } : null;
      const { call } = pageWith({ scan: machine({ vram_gb: 0, gpu_name: '' }), verdict });
      const b = call('modelInstallSizeBudget(__r)', { __r: ref });
      assert.deepEqual([b.estimated_download_gb, b.estimated_upper_gb, b.reserve_gb, b.required_free_gb, b.source], want);
    });
  }

  test('the installed size wins over the estimate', () => {
    const scan = machine({ installed_models: [{ model_name: 'qwen3', model_tag: '8b', size_gb: 5.2, source: 'ollama' }] });
    const { call } = pageWith({ scan });
    assert.equal(call('modelInstallSizeBudget("qwen3:8b").source'), 'installed_model_size');
  });

  const verdicts = [
    [
      'a 70b model on 20 GB free is blocked',
      'qwen3:70b',
      { storage_free_gb: 20, runtime: 'ollama', storage_scope: 'default_model_store', storage_source: 'native_model_store_volume' },
      { verdict: 'blocked', allowed: false, blockers: ['20 Go libres mesurés, 62,9 Go requis avec réserve.'] },
    ],
    [
      'the starter with only warnings needs no confirmation',
      'qwen3:0.6b',
      { runtime: 'ollama', storage_scope: 'system_volume_fallback', storage_source: 'system_volume_fallback' },
      { verdict: 'warning', requires_confirmation: false },
    ],
    [
      'an unmeasured volume makes another model ask',
      'qwen3:8b',
      { runtime: 'ollama', storage_scope: 'default_model_store' },
      { verdict: 'warning', requires_confirmation: true, warnings: ["L'espace du volume Ollama n'a pas pu être mesuré."] },
    ],
    [
      'an installed model with blockers is already installed',
      'qwen3:70b',
      { storage_free_gb: 1, runtime_ready: false, model_already_installed: true },
      { verdict: 'already_installed', allowed: true },
    ],
    [
      'a server without a local store warns about it',
      'qwen3:8b',
      { runtime: 'ollama', storage_scope: 'unknown_model_store', storage_source: 'ollama_api_no_local_store' },
      {
        verdict: 'warning',
        warnings: [
          "Serveur sans programme ollama sur ce PC : l'espace du volume de modèles (conteneur Docker par exemple) n'est pas mesurable d'ici.",
        ],
      },
    ],
    [
      'a WSL runtime that does not answer',
      'qwen3:8b',
      { runtime: 'ollama-wsl', runtime_ready: false, storage_free_gb: 500 },
      { verdict: 'blocked', runtime: 'wsl', blockers: ['Le runtime Ollama WSL ne répond pas.'] },
    ],
    [
      'enough room on a measured store is ready',
      'qwen3:8b',
      { runtime: 'ollama', storage_free_gb: 312.46, storage_scope: 'custom_model_store', storage_source: 'native_model_store_volume' },
      { verdict: 'ready', storage_free_gb: 312.5, allowed: true, requires_confirmation: false, storage_path_exposed: false },
    ],
  ];
  for (const [name, ref, facts, want] of verdicts) {
    test(name, () => {
      const { call } = pageWith({ scan: machine({ vram_gb: 0, gpu_name: '' }) });
      const got = call('evaluateInstallSafetyPreflight(__r, __f)', { __r: ref, __f: facts });
      for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, key);
      assert.equal(got.schema, 'korvanta.install_safety_preflight.v1');
      assert.equal(got.limitations.length, 2);
    });
  }

  test('a failed preflight command still asks before a non-starter install', () => {
    const { call } = pageWith({ scan: machine() });
    const got = call('substitutePreflightVerdict("qwen3:8b")');
    assert.deepEqual([got.verdict, got.requires_confirmation, got.storage_source], ['warning', true, 'preflight_command_unavailable']);
    assert.equal(got.warnings[0], 'La sonde native du volume Ollama est indisponible ; vérification manuelle requise.');
  });

  test('the console lines of a verdict carry their tones', () => {
    const { call } = pageWith({ scan: machine({ os_name: 'Ubuntu Linux' }) });
    const lines = call('installSafetyPreflightLines(evaluateInstallSafetyPreflight("qwen3:70b", { storage_free_gb: 20 }))');
    assert.deepEqual(lines[0], ['Préflight Ollama Linux : 20 Go libres · 62,9 Go requis avec réserve.', 'erreur']);
    assert.deepEqual(lines[1][1], 'erreur');
  });

  test('the summary exists only for the machine of the verdict', () => {
    const { call } = pageWith({ scan: machine() });
    call('state.installSafetyPreflight = evaluateInstallSafetyPreflight("qwen3:8b", { storage_free_gb: 100 })');
    assert.equal(call('installSafetyPreflightSummary().verdict'), 'ready');
    call('state.scan.machine_key = "other"');
    assert.equal(call('installSafetyPreflightSummary()'), null);
  });
});

describe('readiness and benchmark windows', () => {
  test('without a scan the runtime is to analyse', () => {
    const { call } = pageWith();
    assert.deepEqual(call('runtimeReadinessState()').label, 'À analyser');
  });

  const readiness = [
    ['no runtime', machine({ runtimes: {} }), [], null, ['missing', 'bad']],
    [
      'automatic success without placement evidence',
      machine(),
      [],
      { model: 'qwen3:0.6b', success: true, estimated_tokens_per_second: 40, execution_mode: 'auto' },
      ['ready', 'warn', 'Runtime automatique validé · GPU non prouvé'],
    ],
    [
      'GPU placement proven',
      machine(),
      [],
      {
        model: 'qwen3:0.6b', success: true, estimated_tokens_per_second: 80, runtime_evidence_source: 'ollama_api_ps',
        runtime_processor: 'gpu', runtime_gpu_offload_percent: 100,
      },
      ['ready', 'ok', 'Accélération GPU observée'],
    ],
    [
      'a CUDA failure of the automatic run',
      machine(),
      [],
      { model: 'qwen3:0.6b', success: false, error: 'CUDA error: unsupported toolchain', error_kind: 'gpu_runtime' },
      ['cuda-blocked', 'bad'],
    ],
    [
      'a CPU success while the GPU should accelerate',
      machine(),
      [{ model: 'qwen3:0.6b', success: true, execution_mode: 'cpu', estimated_tokens_per_second: 9 }],
      null,
      ['cpu-only', 'warn', 'CPU validé · accélération GPU à vérifier'],
    ],
    ['nothing measured', machine(), [], null, ['untested', 'neutral']],
  ];
  for (const [name, scan, history, benchmark, [key, tone, label]] of readiness) {
    test(name, () => {
      const { call } = pageWith({ scan, history, benchmark });
      const got = call('runtimeReadinessState()');
      assert.equal(got.key, key);
      assert.equal(got.tone, tone);
      if (label) assert.equal(got.label, label);
    });
  }

  const windows = [
    ['a 26 GB model on 24 GB', 26, 24, [120, 'Test long · 120 s']],
    ['a 20 GB model', 20, 24, [90, 'Test long · 90 s']],
    ['a 21 GB model on 48 GB', 21, 48, [90, 'Test long · 90 s']],
    ['an unknown size', 0, 24, [45, 'Tester · 45 s']],
  ];
  for (const [name, size, vram, want] of windows) {
    test(name, () => {
      const models = size ? [{ model_name: 'big', model_tag: 'x', size_gb: size, source: 'ollama' }] : [];
      const { call } = pageWith({ scan: machine({ vram_gb: vram, installed_models: models }) });
      const snapshot = call('benchmarkPreflightSnapshot(__r)', { __r: size ? 'big:x' : 'phi' });
      assert.deepEqual([snapshot.timeout_seconds, snapshot.test_label], want);
    });
  }

  test('a timed-out benchmark of 0.4 seconds reports one second', () => {
    const { call } = pageWith({ scan: machine() });
    const text = call('friendlyBenchmarkError({ model: "qwen3:8b", success: false, timed_out: true, elapsed_ms: 400 })');
    assert.match(text, /^Test incomplet · délai dépassé : délai de test atteint après 1 s avant une réponse complète\./);
  });

  test('a timed-out benchmark of a model larger than its memory names both sizes in French', () => {
    const models = [{ model_name: 'big', model_tag: 'x', size_gb: 25.45, source: 'ollama' }];
    const { call } = pageWith({ scan: machine({ vram_gb: 23.5, installed_models: models }) });
    const text = call('friendlyBenchmarkError({ model: "big:x", success: false, timed_out: true, elapsed_ms: 90000 })');
    assert.match(text, / Le modèle pèse environ 25,5 Go pour 23,5 Go de mémoire GPU disponible et utilise l'offload RAM\./);
  });

  const sizes = [
    ['qwen3:1.7b', 'moins de 2 Go'],
    ['llama3.1:8b', '4-6 Go'],
    ['qwen3:14b', '8-12 Go'],
    ['nous-hermes2-mixtral:8x7b', '26 Go (Q4_0)'],
    ['qwen3.8:27b-mtp', '18 Go (MTP Q4_K_M officiel)'],
    ['phi', 'taille variable'],
  ];
  for (const [ref, want] of sizes) {
    test(`size label of ${ref}`, () => {
      const { call } = pageWith();
      assert.equal(call('estimatedModelSizeLabel(__r)', { __r: ref }), want);
    });
  }
});

describe('friendly error texts', () => {
  const { call } = pageWith();
  // The kind the core names, in a failed record or beside a rejection's message.
  const kinds = [
    ['gpu_runtime', 'Ollama a planté côté CUDA sur ce GPU/driver. Utilise « Retester sans GPU » : si le modèle marche en CPU, le pilote/runtime GPU est bien la cause et le matériel principal reste utilisable.'],
    ['unreachable', "Le serveur Ollama local n'est pas joignable. Vérifie qu'il est démarré ; avec Docker, vérifie aussi la publication du port 11434, puis actualise le scan."],
    ['command_missing', "La commande Ollama est introuvable et aucun serveur local accessible n'a permis cette opération. Vérifie le runtime indiqué par le scan avant de réinstaller quoi que ce soit."],
    ['interrupted', 'Téléchargement interrompu : connexion lente ou modèle trop lourd. Réessaie avec un modèle plus petit ou augmente le délai.'],
    ['model_not_found', 'Modèle introuvable dans Ollama. Le catalogue doit être corrigé ou le nom du modèle a changé.'],
  ];
  for (const [kind, want] of kinds) {
    test(kind, () => {
      assert.equal(call('friendlyOllamaError(__e)', { __e: { success: false, error: 'texte du cœur', error_kind: kind } }), want);
      assert.equal(call('friendlyOllamaError(__e)', { __e: { message: 'texte du cœur', error_kind: kind } }), want);
    });
  }
  // Without a kind the failure says its own text, whatever words it holds.
  const own = [
    ['a rejection', 'Error: pull model manifest: file does not exist', 'Error: pull model manifest: file does not exist'],
    ['a record stored before kinds', { success: false, error: 'llama-server process has terminated: exit status 0xc0000409' }, 'llama-server process has terminated: exit status 0xc0000409'],
    ['a kind this page does not know', { message: 'Impossible de lancer ollama: os error 2', error_kind: 'autre' }, 'Impossible de lancer ollama: os error 2'],
    ['an unbound command', { message: 'Command install_ollama_model not found', error_kind: 'unreachable' }, 'Command install_ollama_model not found'],
    ['markup', 'Autre erreur <b>brute</b>', 'Autre erreur <b>brute</b>'],
    ['a record without text', { success: false, error: '' }, 'repli'],
  ];
  for (const [name, failure, want] of own) {
    test(name, () => assert.equal(call('friendlyOllamaError(__e, "repli")', { __e: failure }), want));
  }
});

describe('benchmark display labels', () => {
  const { call } = pageWith();
  const shares = [
    [{ gpu_share_percent: 99.6 }, 'Sur la carte graphique : 100\u00a0%'],
    [{ gpu_share_percent: 42.25 }, '42,3\u00a0% sur la carte, le reste en RAM'],
    [{ gpu_share_percent: 37.25 }, '37,3\u00a0% sur la carte, le reste en RAM'],
    [{ gpu_share_percent: 0.2 }, 'Sur la carte graphique : 0\u00a0% (tout en RAM)'],
    [{ gpu_share_percent: 140 }, ''],
    [{ runtime_evidence_source: 'ollama_api_ps', runtime_gpu_offload_percent: 55 }, '55\u00a0% sur la carte, le reste en RAM'],
  ];
  for (const [result, want] of shares) {
    test(`GPU share of ${JSON.stringify(result)}`, () => assert.equal(call('benchmarkGpuShareLabel(__b)', { __b: result }), want));
  }

  const outcomes = [
    [{ success: true }, 'Test réussi'],
    [{ success: false, error: 'délai dépassé' }, 'Test incomplet · délai dépassé'],
    [{ success: false, error: 'cuda error', error_kind: 'gpu_runtime' }, 'Test bloqué · GPU/CUDA'],
    [{ success: false, error: 'cuda error' }, 'Test terminé avec erreur'],
    [{ success: false, error: 'boom' }, 'Test terminé avec erreur'],
  ];
  for (const [result, want] of outcomes) {
    test(`outcome of ${JSON.stringify(result)}`, () => assert.equal(call('benchmarkOutcomeLabel(__b)', { __b: result }), want));
  }

  test('methods, placement and long context', () => {
    assert.equal(call('benchmarkMethodLabel(undefined)'), 'Ancienne mesure locale · méthode non enregistrée');
    assert.equal(call('benchmarkSpeedLabel(undefined)'), 'Débit estimé');
    assert.equal(
      call('benchmarkPlacementLabel({ runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu", runtime_gpu_offload_percent: 0 })'),
      'Placement mesuré : GPU · 100\u00a0% du modèle sur le GPU.',
    );
    assert.equal(
      call(`benchmarkLongContextSummary({ long_context: { context_tokens: 32768, success: true, prefill_tokens_per_second: 900,
        prompt_eval_count: 30000, prompt_eval_cached_count: 12, generate_tokens_per_second: 20 } })`),
      'Contexte long 32k : lecture 900 tok/s sur 30\u202f000 tokens lus (12 en cache), génération contexte plein 20 tok/s',
    );
    assert.equal(
      call('benchmarkDetailsLabel({ warmup_ms: 1500, measured_runs: [40, 42, 41] })'),
      'chargement 1\u202f500 ms · médiane de 3 mesures (40 · 42 · 41 tok/s)',
    );
  });
});

describe('recommendation and model cards', () => {
  test('a constrained machine recommends the starter until it is measured', () => {
    const scan = machine({ ram_gb: 16, vram_gb: 6, gpu_name: 'NVIDIA GeForce GTX 1060' });
    const verdict = {
      compatibility: {
        models: [
          { name: 'Qwen3', params: '0.6B', ollama: 'qwen3:0.6b' },
          { name: 'Qwen3', params: '27B', ollama: 'qwen3:27b', vram_q4: 16 },
          { name: 'Llama 3.2', params: '3B', ollama: 'llama3.2:3b', vram_q4: 2 },
        ],
      },
    };
    const { call } = pageWith({ scan, verdict });
    assert.equal(call('recommendedModelState().reference'), 'qwen3:0.6b');
    call('state.benchmark = { model: "qwen3:0.6b", success: true, estimated_tokens_per_second: 20 }');
    assert.equal(call('recommendedModelState().reference'), 'llama3.2:3b');
  });

  const recency = [
    [6, 36],
    [7, 33],
    [10, 33],
    [84, 0],
  ];
  for (const [days, want] of recency) {
    test(`an entry added ${days} days ago scores ${want}`, () => {
      const { call } = pageWith();
      const now = Date.UTC(2026, 5, 30, 12);
      const date = new Date(now - days * 86400000).toISOString().slice(0, 10);
      assert.equal(call('modelRecencyScore({ date_added: __d }, __n)', { __d: date, __n: now }), want);
    });
  }
  test('an impossible date scores nothing', () => {
    const { call } = pageWith();
    assert.equal(call('modelRecencyScore({ date_added: "2026-02-30" })'), 0);
  });

  test('groups: three recommended, at most ten after', () => {
    const models = Array.from({ length: 14 }, (_, i) => ({ name: 'M' + i, ollama: 'model' + i + ':1b' }));
    const { call } = pageWith({ scan: machine(), verdict: { compatibility: { models } } });
    const groups = call('groupedModelCards(verdictModelLists().models).map((g) => [g.title, g.entries.length])');
    assert.deepEqual(groups, [['Recommandés à tester', 3], ['Compatibles ensuite', 10]]);
  });

  const actionability = [
    [{ name: 'Whisper', ollama: 'whisper-large-v3' }, 'Compatibilité matériel seulement', 'Non piloté ici'],
    [{ name: 'Flux', kind: 'image', ollama: 'flux:1' }, 'Compatibilité matériel seulement', 'Non piloté ici'],
    [{ name: 'Frontier', ollama: 'frontier:1', runtime_status: 'frontier_watchlist' }, 'Surveillance catalogue', 'À surveiller'],
    [{ name: 'Qwen3', ollama: 'qwen3:8b' }, "Pilotable dans l'app", 'Installer recommandé'],
  ];
  for (const [entry, label, button] of actionability) {
    test(`card of ${entry.name}`, () => {
      const { call, page } = pageWith({ scan: machine(), verdict: { compatibility: { models: [entry] } } });
      assert.equal(call('modelActionability(__m).label', { __m: entry }), label);
      page.run('renderModelCards()');
      const first = page.run('els.modelList.querySelector("[data-model-action]").textContent');
      assert.equal(first, button);
    });
  }

  test('the command list starts with the starter and holds at most nine rows', () => {
    const models = Array.from({ length: 12 }, (_, i) => ({ name: 'M' + i, ollama: 'model' + i + ':1b' }));
    const { call, id } = pageWith({ scan: machine(), verdict: { compatibility: { models: [{ ollama: 'qwen3:0.6b' }, ...models] } } });
    call('renderCommands()');
    assert.equal(id('commandCount').textContent, '9 commandes');
    assert.match(id('commandList').textContent, /^Premier test conseillé/);
  });
});

describe('journey and primary action', () => {
  const starter = [{ model_name: 'qwen3', model_tag: '0.6b', source: 'ollama', size_gb: 0.5 }];
  const cases = [
    ['no scan', {}, ['scan', 'Scanner ce PC', 'scan requis']],
    ['a failed scan', { error: 'boom' }, ['scan-retry', "Relancer l'analyse", 'scan requis']],
    ['no Ollama', { scan: machine({ runtimes: {} }) }, ['install-ollama', 'Installer Ollama puis tester', 'Ollama requis']],
    ['Ollama without the test model', { scan: machine() }, ['install-test-model', 'Installer le modèle de test', 'modèle requis']],
    ['the test model not measured', { scan: machine({ installed_models: starter }) }, ['benchmark-test', 'Préparer le benchmark', 'benchmark à lancer']],
    [
      'a CUDA failure of the test model',
      { scan: machine({ installed_models: starter }), benchmark: { model: 'qwen3:0.6b', success: false, error: 'cuda error', error_kind: 'gpu_runtime' } },
      ['benchmark-test-cpu', 'Retester sans GPU', 'benchmark à lancer'],
    ],
    [
      'the test model measured, nothing recommended',
      { scan: machine({ installed_models: starter }), benchmark: { model: 'qwen3:0.6b', success: true, estimated_tokens_per_second: 12 } },
      ['report', 'Générer le rapport final', 'rapport prêt'],
    ],
    [
      'a recommended model to install',
      {
        scan: machine({ installed_models: starter }),
        benchmark: { model: 'qwen3:0.6b', success: true, estimated_tokens_per_second: 12 },
        verdict: { compatibility: { models: [{ name: 'Hermes 3', params: '8B', ollama: 'hermes3:8b', vram_q4: 5 }] } },
      },
      ['install-recommended', 'Installer le modèle recommandé', '2e modèle prêt'],
    ],
  ];
  for (const [name, given, [key, label, status]] of cases) {
    test(name, () => {
      const { call } = pageWith({ scan: given.scan || null, verdict: given.verdict || null, benchmark: given.benchmark || null });
      if (given.error) call('state.analysisError = __e', { __e: given.error });
      const got = call('({ primary: primaryActionState(), flow: prepareFlowState() })');
      assert.deepEqual([got.primary.key, got.primary.label, got.flow.status], [key, label, status]);
    });
  }

  test('before a scan every step but the first waits', () => {
    const { call } = pageWith();
    const steps = call('prepareFlowState().steps.map((s) => [s.key, s.ok, s.text])');
    assert.deepEqual(steps, [
      ['scan', false, 'à lancer'],
      ['ollama', false, 'après scan'],
      ['model', false, 'en attente'],
      ['benchmark', false, 'en attente'],
      ['recommended', true, 'non choisi'],
      ['recommended-benchmark', true, 'après installation'],
      ['arena', false, 'après benchmark'],
      ['chat', false, 'après benchmark'],
      ['report', false, 'en attente'],
      ['linecrafter', false, 'plus tard'],
    ]);
  });

  test('a benchmark of another machine gives no fingerprint', () => {
    const { call } = pageWith({ scan: machine() });
    assert.equal(call('proofBenchmarkFingerprint({ machine_key: "other", model: "qwen3:0.6b" })'), '');
    assert.equal(
      call('proofBenchmarkFingerprint({ machine_key: "m-1", model: "Qwen3:0.6B", created_at_ms: 5, estimated_tokens_per_second: 9, elapsed_ms: 800, runtime: "native" })'),
      'm-1|qwen3:0.6b|5|9|800||native|',
    );
  });

  test('the journey steps before and after a scan', () => {
    const { call } = pageWith();
    const before = call('essentialJourneyState()');
    assert.deepEqual([before.activeStep, before.analyse.state, before.test.button, before.proof.button], [1, 'À faire', 'Analyse requise', 'Mesure requise']);
    call('state.scan = __s', { __s: machine() });
    const after = call('essentialJourneyState()');
    assert.deepEqual([after.activeStep, after.analyse.state, after.analyse.button, after.test.state], [2, 'Terminé', "Relancer l'analyse", 'Prochaine action']);
  });

  const statuses = [
    ['regression_to_confirm', { label: 'Baisse', delta_percent: -12.5 }, ['baisse à confirmer', 'Baisse · -12,5\u00a0%']],
    ['measured', { label: 'Hausse', delta_percent: 8 }, ['mesuré', 'Hausse · +8\u00a0%']],
    ['odd_status', null, ['odd status', '']],
  ];
  for (const [status, trend, want] of statuses) {
    test(`decision ${status}`, () => {
      const { call } = pageWith();
      assert.deepEqual(call('[measuredDecisionStatusLabel(__s), measuredDecisionTrendText(__t)]', { __s: status, __t: trend }), want);
    });
  }
});

describe('usage box and advised pack of the prepare panel', () => {
  const starter = { model_name: 'qwen3', model_tag: '0.6b', source: 'ollama', size_gb: 0.5 };
  const measured = [{ model: 'qwen3:0.6b', success: true, estimated_tokens_per_second: 40, created_at_ms: 1 }];
  // Portable profile (8 GB of VRAM, 16 GB of RAM): its model is the starter.
  const small = (models) => machine({ vram_gb: 8, ram_gb: 16, installed_models: models });
  const cases = [
    ['no scan', {}, ['modèle à choisir', 'Choisir un modèle', 'à préparer', 'après scan', '']],
    ['the pack model to install', { scan: small([]) }, ['qwen3:0.6b', 'Installer le modèle du pack', 'à préparer', 'qwen3:0.6b', 'Installer le pack']],
    ['the pack model installed', { scan: small([starter]) }, ['qwen3:0.6b', 'Benchmarker le pack', 'installé', 'qwen3:0.6b', 'Benchmarker le pack']],
    [
      'the pack model measured',
      { scan: small([starter]), history: measured },
      ['qwen3:0.6b', 'Dialoguer avec le pack', 'mesuré', 'qwen3:0.6b', 'Retester le pack'],
    ],
  ];
  for (const [name, given, want] of cases) {
    test(name, () => {
      const { call, page } = pageWith({ scan: given.scan || null, history: given.history || [] });
      call('renderPreparePanel(); null');
      const box = page.document.getElementById('prepareBox');
      const usage = box.children[0];
      const fold = box.children[1];
      assert.equal(usage.className, 'usage-profile-box');
      assert.equal(fold.className, 'prepare-fold');
      const strip = usage.querySelector('.usage-decision-strip');
      const card = fold.querySelector('.usage-pack-card');
      const facts = card.querySelectorAll('.usage-pack-grid > div').map((cell) => cell.children.map((node) => node.textContent));
      const run = card.querySelector('[data-usage-pack="run"], [data-usage-pack="install"]');
      assert.deepEqual(
        [usage.querySelector('.usage-profile-model').textContent, strip.children[1].textContent, strip.children[3].textContent, facts[0][1], run ? run.textContent : ''],
        want,
      );
      assert.equal(strip.children[0].textContent, 'Plan conseillé');
      assert.deepEqual(facts.map(([label]) => label), ['Modèle', 'Test', 'Contexte', 'Quantization']);
      assert.equal(card.querySelector('.usage-pack-head').children[0].textContent, 'Pack conseillé');
      const active = usage.querySelectorAll('[data-usage-profile]').filter((button) => button.getAttribute('aria-pressed') === 'true');
      assert.equal(active.length, 1);
    });
  }

  test('greyed buttons say what they wait for', () => {
    const { call, page } = pageWith();
    const refresh = page.document.getElementById('refreshCatalogBtn');
    call('renderCatalogStatus(); null');
    assert.deepEqual([refresh.disabled, refresh.getAttribute('title')], [true, 'Scan requis avant actualisation catalogue']);
    call('state.scan = __s; renderCatalogStatus(); renderPreparePanel(); null', { __s: small([]) });
    assert.deepEqual([refresh.disabled, refresh.getAttribute('title')], [false, null]);
    const run = page.document.getElementById('prepareBox').querySelector('[data-run-recommendation]');
    assert.deepEqual([run.disabled, run.getAttribute('title')], [true, 'Deux modèles compatibles et actionnables sont requis']);
    const generate = page.document.getElementById('prepareBox').querySelector('[data-primary-command="report"]');
    assert.deepEqual([generate.disabled, generate.getAttribute('title')], [true, 'Disponible après le benchmark de qwen3:0.6b.']);
  });

  test('the pack install button waits, and says so, while another install runs', () => {
    const { call, page } = pageWith({ scan: small([]) });
    call('state.installingModels = { "hermes3:8b": { started_at_ms: 1 } }; renderPreparePanel(); null');
    const button = page.document.getElementById('prepareBox').querySelector('[data-usage-pack="install"]');
    assert.equal(button.textContent, 'Attends');
    assert.equal(button.disabled, true);
    assert.equal(button.getAttribute('title'), 'Un téléchargement est en cours (hermes3:8b) : attends sa fin ou annule-le.');
  });
});

describe('model facts and buttons for other panels', () => {
  test('a per-model benchmark button of another panel prepares that benchmark', () => {
    const { call, page } = pageWith({ scan: machine({ installed_models: [{ model_name: 'qwen3', model_tag: '8b', source: 'ollama' }] }) });
    page.context.Element = FakeElement;
    const button = page.document.createElement('button');
    button.setAttribute('data-benchmark-model', 'Qwen3:8B');
    page.document.body.appendChild(button);
    button.click();
    assert.equal(page.document.getElementById('benchmarkModelInput').value, 'qwen3:8b');
    assert.match(page.document.getElementById('statusText').textContent, /^qwen3:8b prêt dans Mesurer un modèle\./);
    assert.equal(call('state.benchmark'), null);
  });

  test('typing in the benchmark model field redraws the preflight once the typing pauses, a change at once', () => {
    const { page } = pageWith({ scan: machine() });
    page.flushFrames();
    const input = page.document.getElementById('benchmarkModelInput');
    const box = page.document.getElementById('benchmarkPreflight');
    const before = box.textContent;
    for (const value of ['q', 'qw', 'qwen3:8b']) {
      input.value = value;
      input.dispatch('input');
      page.advance(100);
      page.flushFrames();
    }
    assert.equal(box.textContent, before);
    page.advance(300);
    assert.match(box.textContent, /qwen3:8b/);
    input.value = 'qwen3:0.6b';
    input.dispatch('change');
    assert.match(box.textContent, /qwen3:0\.6b/);
  });

  test('the registry offers the model facts and the first-test report', () => {
    const { call } = pageWith({ scan: machine({ installed_models: [{ model_name: 'qwen3', model_tag: '0.6b', source: 'ollama' }] }) });
    const got = call(`({ report: lookup("firstTestReportText")(), refs: lookup("installedOllamaModelRefs")(),
      installed: lookup("isOllamaModelInstalled")("qwen3:0.6b"), runtime: lookup("ollamaRuntimeLabel")(state.scan),
      history: lookup("benchmarkHistory")(), current: lookup("currentBenchmark")() })`);
    assert.match(got.report, /^Rapport premier test Korvanta Vovaz Helmora\n\nMachine: Poste test\n/);
    assert.deepEqual([got.refs, got.installed, got.runtime, got.history, got.current], [['qwen3:0.6b'], true, 'Ollama Windows', [], null]);
  });

  test('the benchmark card writes its times the French way', () => {
    const { page } = pageWith({ scan: machine() });
    page.context.__result = {
      success: true, model: 'qwen3:8b', elapsed_ms: 4258, estimated_tokens_per_second: 1234.56, measurement_source: 'ollama_api',
      eval_count: 64, eval_duration_ms: 3625, load_duration_ms: 120,
    };
    page.run('lookup("renderBenchmark")(__result)');
    const lines = [...page.document.getElementById('benchmarkResult').querySelectorAll('p')].map((line) => line.textContent);
    assert.ok(lines.includes('Temps de réponse : 4\u202f258 ms'), lines.join(' | '));
    assert.ok(lines.includes('Débit mesuré : 1\u202f234,6 tok/s'), lines.join(' | '));
  });

  // What the machine, readiness, twin, comparison and decision panels look up.
  const offered = [
    ['installModelPanels', [
      'installedModelActions', 'isLegacyPascalMachine', 'recommendationOrder', 'recommendedModel', 'primaryActionSummary',
      'currentUsageProfile', 'topRecommendedModel', 'modelInfo', 'benchmarkButtonLabel', 'benchmarkFailureTimedOut', 'prepareBenchmarkForConsent',
      'renderBenchmark',
      'comparisonCandidateCount', 'journeyProofBenchmark', 'prepareFlowState', 'prepareLocalAiFlow', 'proofBenchmarkFingerprint',
      'proofCardFor', 'buildBuyingLinks',
    ]],
    ['installUsagePacks', ['usageTestProfile']],
    ['installChat', ['openChatWithModel']],
  ];
  for (const [install, names] of offered) {
    test(`${install} offers the functions of its own modules under their names`, () => {
      const { page } = pageWith({ scan: machine() });
      const folder = install === 'installChat' ? 'app/panels/chat/' : 'app/panels/models/';
      const own = (name) => Object.keys(moduleExports()).filter((file) => file.startsWith(folder)).map((file) => page.module(file)[name]).find(Boolean);
      page.context.__ids = page.module(folder + 'ids.js').IDS;
      const got = page.run(`(() => {
        const given = {};
        const context = panelContext(__ids);
        ${install}({ ...context, registry: { ...context.registry, provide: (functions) => Object.assign(given, functions) } });
        return given;
      })()`);
      for (const name of names) assert.equal(got[name], own(name), name);
    });
  }

  test('the chat opens on a model from the model panels', () => {
    const { page } = pageWith({ scan: machine() });
    page.context.Element = FakeElement;
    const button = page.document.createElement('button');
    button.setAttribute('data-model-action', 'chat');
    button.setAttribute('data-model-ref', 'qwen3:8b');
    page.document.body.append(button);
    button.click();
    assert.equal(page.document.getElementById('chatModelInput').value, 'qwen3:8b');
    assert.equal(page.document.getElementById('statusText').textContent, 'Dialogue prêt avec qwen3:8b');
  });
});

describe('shell attributes of the journey', () => {
  const cases = [
    ['no scan', null, 'false'],
    ['a scan', machine(), 'true'],
  ];
  for (const [name, scan, scanned] of cases) {
    test(name, () => {
      const { call, page } = pageWith({ scan });
      call('renderEssentialJourney(); null');
      const shell = page.document.getElementById('appShell');
      assert.equal(shell.getAttribute('data-scanned'), scanned);
      assert.ok(shell.getAttribute('data-essential-step'));
    });
  }
});

describe('the test step while its command runs', () => {
  test('the state, the progress and a busy button show at once, and go with the command', () => {
    const { call, page } = pageWith({ scan: machine() });
    const shown = () => {
      call('renderEssentialJourney(); null');
      const button = page.document.getElementById('essentialTestBtn');
      return [page.document.getElementById('essentialTestState').textContent, page.document.getElementById('essentialTestDetail').textContent, button.textContent, button.disabled];
    };
    const idle = shown();
    const command = page.document.getElementById('essentialTestBtn').getAttribute('data-primary-command');
    assert.ok(command, JSON.stringify(idle));
    call('store.primaryCommand = __c; null', { __c: command });
    const [state, detail, label, disabled] = shown();
    assert.deepEqual([state, disabled], ['en cours', true]);
    assert.notEqual(label, idle[2]);
    assert.notEqual(detail, idle[1]);
    call('store.primaryProgress = "pulling 3f7c: 42 %"; null');
    assert.equal(shown()[1], 'pulling 3f7c: 42 %');
    call('store.primaryCommand = ""; store.primaryProgress = ""; null');
    assert.deepEqual(shown(), idle);
  });
});

describe('chat history', () => {
  const answer = (n, extra = {}) => ({ model: 'qwen3:0.6b', success: true, output_text: 'réponse ' + n, created_at_ms: n, ...extra });

  test('the 61st answer drops the oldest one', () => {
    const { call } = pageWith();
    for (let n = 1; n <= 61; n += 1) call('saveChatHistoryEntry(__a)', { __a: answer(n) });
    const history = call('readChatHistory()');
    assert.equal(history.length, 60);
    assert.deepEqual([history[0].id, history[59].id], ['chat-61', 'chat-2']);
  });

  const stored = [
    ['a failed chat without an answer is not stored', { success: false, output_text: '', error: 'boom' }, 0, null],
    ['an answer cut by length is incomplete', { done_reason: 'length' }, 1, true],
    ['a timed-out answer is incomplete', { timed_out: true }, 1, true],
    ['a long answer keeps 700 characters of preview', { output_text: 'x'.repeat(900) }, 1, false],
  ];
  for (const [name, extra, count, incomplete] of stored) {
    test(name, () => {
      const { call } = pageWith();
      call('saveChatHistoryEntry(__a)', { __a: answer(1, extra) });
      const history = call('readChatHistory()');
      assert.equal(history.length, count);
      if (count) {
        assert.equal(history[0].output_truncated, incomplete);
        assert.ok(history[0].output_preview.length <= 700);
      }
    });
  }

  test('unreadable storage reads as empty', () => {
    const storage = memoryStorage({ 'korvanta.localHelmora.chatHistory.v1': '{"not":"a list"}' });
    const { page } = modelPage({ storage });
    assert.deepEqual(plain(page.run('readChatHistory()')), []);
  });

  test('the system context names the model and the machine', () => {
    const { call } = pageWith({ scan: machine() });
    const lines = call('chatSystemPrompt("Hermes3:8B").split("\\n")');
    assert.equal(lines.length, 8);
    assert.equal(lines[1], 'Modèle: hermes3:8b.');
    assert.equal(lines[2], 'Rôle conseillé: assistant mémoire/projets, utile pour RecallSmith et décisions.');
    assert.equal(lines[5], 'Machine: NVIDIA GeForce RTX 3060, 12 Go VRAM, 32 Go RAM.');
    assert.equal(call('modelTagSlug("Hermes3:8B")'), 'hermes3-8b');
  });

  test('without any model the chat uses the starter', () => {
    const { call } = pageWith();
    assert.equal(call('preferredChatModel()'), 'qwen3:0.6b');
  });
});

describe('buying links', () => {
  const cases = [
    [
      '8 GB VRAM, 16 GB RAM and 50 GB free',
      { vram_gb: 8, ram_gb: 16, storage_free_gb: 50, gpu_name: 'RTX 4060' },
      ['Comparer les GPU IA locale', 'Passer le cap 12 Go VRAM', 'RAM pour IA locale', 'Stockage modèles Ollama', 'Sauver cette config'],
    ],
    [
      '24 GB VRAM, 64 GB RAM and 500 GB free',
      { vram_gb: 24, ram_gb: 64, storage_free_gb: 500, gpu_name: 'RTX 3090' },
      ['Comparer les GPU IA locale', 'Exploiter une grosse VRAM', 'Sauver cette config'],
    ],
    ['no scan', null, ['Comparer les GPU IA locale', 'Stockage modèles Ollama', 'Sauver cette config']],
  ];
  for (const [name, scan, want] of cases) {
    test(name, () => {
      const { call } = pageWith({ scan });
      assert.deepEqual(call('buildBuyingLinks().map((link) => link.title)'), want);
    });
  }

  test('guides of the verdict are capped at six and made absolute', () => {
    const guides = Array.from({ length: 7 }, (_, i) => ({ title: 'G' + i, url: '/guide-' + i }));
    const { call } = pageWith({ verdict: { compatibility: { buying_guides: guides } } });
    const links = call('buildBuyingLinks()');
    assert.equal(links.length, 6);
    assert.equal(links[0].url, 'https://korvanta.example/guide-0');
  });

  test('the catalogue box before the manifest', () => {
    const { call, id } = pageWith();
    call('renderCatalogStatus()');
    assert.equal(id('catalogState').textContent, 'manifeste');
    assert.match(id('catalogBox').textContent, /Catalogue modèlesnon chargé/);
    assert.match(call('catalogReportMarkdown()'), /^# État catalogues Korvanta Vovaz Helmora\n\n- Date : /);
    // A verdict handed in (the account's updates) is what the box shows.
    call('state.compatibility = { catalog_version: "v1" }; renderCatalogStatus({ catalog_version: "v2", catalog_count: 31 })');
    assert.match(id('catalogBox').textContent, /Catalogue modèlesv2 - 31 modèles suivis/);
  });
});

// ---- Flows against a scripted core ----

// A page in application mode whose core answers from `answers` (a function
// per command, or a value; a missing command answers as an unbound one) and
// records every call; confirm/prompt answers are queued.
function shellPage({ scan, answers = {}, confirms = [], prompts = [] } = {}) {
  const calls = [];
  const events = [];
  let tickets = 0;
  const invoke = async (name, args, options) => {
    // the releases of kept answers, seen only by a test that answers them
    if (name === 'plugin:kept|release' && !(name in answers)) return null;
    calls.push([name, plain(args)]);
    if (!(name in answers)) throw `Command ${name} not found`;
    const answer = answers[name];
    const value = typeof answer === 'function' ? await answer(args) : answer;
    // a kept call: its ticket, as the bridge gives it with the answer
    options?.held?.((tickets += 1));
    return value;
  };
  const listen = async (name, handler) => {
    events.push(handler);
  };
  const loaded = modelPage({ shell: { core: { invoke, listen } }, overrides: ['activeModelAutopilotTuning'] });
  const { page } = loaded;
  page.context.confirm = () => (confirms.length ? confirms.shift() : false);
  page.context.prompt = () => (prompts.length ? prompts.shift() : null);
  page.context.__scan = scan;
  page.run('state.scan = __scan;');
  const run = async (code) => plain(await page.run(code));
  return { ...loaded, calls, events, run, names: () => calls.map(([name]) => name) };
}

const installedStarter = () =>
  machine({ installed_models: [{ model_name: 'qwen3', model_tag: '0.6b', source: 'ollama', size_gb: 0.5 }] });

describe('install, removal, benchmark and chat flows', () => {
  test('a second install while one downloads is refused on the page', async () => {
    const page = shellPage({ scan: machine() });
    page.page.run('state.installingModels["qwen3:8b"] = { started_at_ms: 1 }');
    assert.equal(await page.run('installRecommendedModel("mistral:7b")'), false);
    assert.deepEqual(page.names(), []);
    assert.equal(
      page.id('statusText').textContent,
      'qwen3:8b est déjà en téléchargement. Annule ou attends la fin avant d\'installer mistral:7b.',
    );
  });

  const installs = [
    [
      'a blocked verdict sends no pull',
      { preflight_ollama_install: { runtime: 'ollama', runtime_ready: true, storage_free_gb: 2 } },
      [],
      ['preflight_ollama_install'],
      'Installation bloquée avant téléchargement',
    ],
    [
      'a refused confirmation sends no pull',
      { preflight_ollama_install: { runtime: 'ollama', runtime_ready: true } },
      [false],
      ['preflight_ollama_install'],
      'Téléchargement annulé avant démarrage',
    ],
    [
      'an unbound preflight still asks, then pulls',
      { install_ollama_model: { success: true } },
      [true],
      ['preflight_ollama_install', 'install_ollama_model', 'scan_machine'],
      'Modèle à vérifier',
    ],
    [
      'a failed pull shows its friendly text',
      {
        preflight_ollama_install: { runtime: 'ollama', runtime_ready: true, storage_free_gb: 300 },
        install_ollama_model: { success: false, error: 'Error: pull model manifest: file does not exist', error_kind: 'model_not_found' },
      },
      [],
      ['preflight_ollama_install', 'install_ollama_model'],
      'Installation en erreur',
    ],
  ];
  for (const [name, answers, confirms, calls, title] of installs) {
    test(name, async () => {
      const page = shellPage({ scan: machine(), answers: { scan_machine: () => machine(), ...answers }, confirms });
      await page.run('installRecommendedModel("qwen3:8b")');
      assert.deepEqual(page.names(), calls);
      assert.equal(page.id('operationMonitorTitle').textContent, title);
      assert.equal(page.page.run('hasActiveInstall()'), false);
      assert.equal(page.id('cancelOperationBtn').disabled, true);
    });
  }

  test('a refused install says the core\'s reason, then what its kind advises', async () => {
    const reason = 'Serveur Ollama inaccessible: « 127.0.0.1 » refuse la connexion ou reste hors d\'atteinte';
    const page = shellPage({
      scan: installedStarter(),
      answers: {
        scan_machine: () => installedStarter(),
        preflight_ollama_install: { runtime: 'ollama', runtime_ready: true, storage_free_gb: 300 },
        install_ollama_model: () => Promise.reject({ message: reason, error_kind: 'unreachable' }),
      },
    });
    await page.run('installRecommendedModel("qwen3:8b")');
    const shown = page.id('benchmarkResult').textContent;
    assert.ok(shown.startsWith('Installation en erreur' + reason), shown);
    assert.ok(shown.endsWith("Le serveur Ollama local n'est pas joignable. Vérifie qu'il est démarré ; avec Docker, vérifie aussi la publication du port 11434, puis actualise le scan."), shown);
    assert.equal(page.id('statusText').textContent, 'Installation qwen3:8b incomplète : ' + reason);
  });

  test('a failed install leaves the benchmark card once another model is chosen', async () => {
    const page = shellPage({
      scan: installedStarter(),
      answers: {
        scan_machine: () => installedStarter(),
        preflight_ollama_install: { runtime: 'ollama', runtime_ready: true, storage_free_gb: 300 },
        install_ollama_model: { success: false, error: 'Error: pull model manifest: file does not exist', error_kind: 'model_not_found' },
      },
    });
    await page.run('installRecommendedModel("qwen3:8b")');
    const result = () => page.id('benchmarkResult').textContent;
    assert.match(result(), /^Installation en erreur.*Modèle introuvable dans Ollama/);
    for (const [chosen, kept] of [['qwen3:8b', true], ['qwen3:0.6b', false]]) {
      page.id('benchmarkModelInput').value = chosen;
      page.page.run('renderBenchmarkPreflight()');
      if (kept) assert.match(result(), /^Installation en erreur/, chosen);
      else assert.equal(result(), 'Lance un test court pour obtenir une mesure locale approximative.', chosen);
    }
  });

  test('the pull request carries the WSL runtime of a WSL model', async () => {
    const scan = machine({
      runtimes: { ollama: { installed: false }, ollama_wsl: { installed: true, version: '0.9.0' } },
    });
    const page = shellPage({
      scan,
      answers: { preflight_ollama_install: { runtime: 'ollama-wsl', storage_free_gb: 300 }, install_ollama_model: { success: true }, scan_machine: scan },
    });
    await page.run('installRecommendedModel("Qwen3:8B ")');
    assert.deepEqual(page.calls[0], ['preflight_ollama_install', { request: { model: 'qwen3:8b', runtime: 'wsl' } }]);
    assert.deepEqual(page.calls[1], ['install_ollama_model', { request: { model: 'qwen3:8b', timeout_seconds: 1800, runtime: 'wsl' } }]);
  });

  const removals = [
    ['a name typed in other case cancels', ['Qwen3:0.6B'], [], 'Suppression annulée'],
    ['a name with an extra space cancels', ['qwen3:0.6b '], [], 'Suppression annulée'],
    ['the exact name removes', ['qwen3:0.6b'], ['delete_ollama_model', 'scan_machine'], 'qwen3:0.6b supprimé'],
  ];
  for (const [name, prompts, calls, status] of removals) {
    test(name, async () => {
      const page = shellPage({
        scan: installedStarter(),
        prompts,
        answers: { delete_ollama_model: { success: true }, scan_machine: () => machine() },
      });
      page.page.run('els.benchmarkModelInput.value = "qwen3:0.6b"');
      await page.run('deleteInstalledModel("qwen3:0.6b")');
      assert.deepEqual(page.names(), calls);
      assert.equal(page.id('statusText').textContent, status);
      if (calls.length) assert.equal(page.page.run('els.benchmarkModelInput.value'), '');
    });
  }

  test('while the core asks for the confirmation and measures, the result area says both, with the stop button', async () => {
    let during = null;
    const page = shellPage({
      scan: installedStarter(),
      answers: {
        benchmark_ollama: ({ request }) => {
          const area = page.id('benchmarkResult');
          during = [area.querySelector('strong')?.textContent, area.querySelector('p')?.textContent, area.querySelector('button')?.textContent];
          return { model: request.model, success: true };
        },
      },
    });
    page.page.run('els.benchmarkModelInput.value = "qwen3:0.6b"');
    await page.run('runBenchmark()');
    assert.deepEqual(during, [
      'Benchmark en cours : qwen3:0.6b',
      "Confirmation système, puis mesure : le résultat s'affiche ici à la fin.",
      'Arrêter le benchmark',
    ]);
  });

  test('a benchmark refused in the native dialog keeps the previous result and records nothing', async () => {
    const page = shellPage({ scan: installedStarter(), answers: { benchmark_ollama: () => Promise.reject('benchmark_cancelled_by_user') } });
    page.page.run('els.benchmarkModelInput.value = "qwen3:0.6b"; els.benchmarkResult.textContent = "ancien résultat"');
    assert.equal(await page.run('runBenchmark()'), null);
    assert.equal(page.id('benchmarkResult').textContent, 'ancien résultat');
    assert.equal(page.page.run('state.benchmark'), null);
    assert.equal(page.page.run('readBenchmarkHistory().length'), 0);
    assert.equal(page.id('statusText').textContent, 'Benchmark annulé dans la boîte de dialogue système');
  });

  test('a benchmark error mentioning "délai" is recorded as timed out', async () => {
    const page = shellPage({ scan: installedStarter(), answers: { benchmark_ollama: () => Promise.reject('OLLAMA_TIMEOUT : délai de 45 s atteint') } });
    page.page.run('els.benchmarkModelInput.value = "qwen3:0.6b"');
    const record = await page.run('runBenchmark()');
    assert.deepEqual([record.success, record.timed_out, record.measurement_source], [false, true, 'unavailable']);
    assert.match(page.id('benchmarkResult').textContent, /^Test incomplet · délai dépassé/);
    assert.equal(plain(page.page.run('readBenchmarkHistory()')).length, 1);
  });

  test('a refused benchmark keeps the kind the core gave, which its card explains', async () => {
    const refusal = { message: 'Ollama injoignable : connexion refusée.', error_kind: 'unreachable' };
    const page = shellPage({ scan: installedStarter(), answers: { benchmark_ollama: () => Promise.reject(refusal) } });
    page.page.run('els.benchmarkModelInput.value = "qwen3:0.6b"');
    const record = await page.run('runBenchmark()');
    assert.deepEqual([record.success, record.error, record.error_kind], [false, refusal.message, 'unreachable']);
    assert.match(page.id('statusText').textContent, /^Le serveur Ollama local n'est pas joignable\./);
  });

  test('the benchmark request carries the protocol, the window and the long context', async () => {
    const page = shellPage({ scan: installedStarter(), answers: { benchmark_ollama: ({ request }) => ({ model: request.model, success: true }) } });
    page.page.run('els.benchmarkModelInput.value = "qwen3:0.6b"; ui.benchmarkLongContext = { checked: true }; ui.benchmarkLongContextSize = { value: "32768" }');
    await page.run('runBenchmark({ forceCpu: true })');
    assert.deepEqual(page.calls[0][1].request, {
      model: 'qwen3:0.6b',
      prompt: '',
      timeout_seconds: 45,
      force_cpu: true,
      protocol: 'korvanta.benchmark_protocol.v2',
      long_context: true,
      long_context_size: 32768,
    });
    assert.equal(page.page.run('state.benchmark.execution_mode'), 'cpu');
  });

  test('the answer of a benchmark is let go by the core once its record is saved, not before', async () => {
    const saved = [];
    const page = shellPage({
      scan: installedStarter(),
      answers: {
        benchmark_ollama: ({ request }) => ({ model: request.model, success: true }),
        'plugin:kept|release': () => saved.push(page.page.run('readBenchmarkHistory().length')),
      },
    });
    page.page.run('els.benchmarkModelInput.value = "qwen3:0.6b"');
    await page.run('runBenchmark()');
    assert.deepEqual(page.calls.filter(([name]) => name === 'plugin:kept|release'), [['plugin:kept|release', { ticket: 1 }]]);
    assert.deepEqual(saved, [1], 'released with its history entry saved');
  });

  test('a second benchmark click while one runs changes nothing', async () => {
    let release;
    const page = shellPage({
      scan: installedStarter(),
      answers: { benchmark_ollama: () => new Promise((resolve) => (release = resolve)) },
    });
    page.page.run('els.benchmarkModelInput.value = "qwen3:0.6b"');
    const first = page.page.run('runBenchmark()');
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(await page.run('runBenchmark()'), null);
    assert.equal(page.id('statusText').textContent, 'Un benchmark est déjà en cours');
    release({ model: 'qwen3:0.6b', success: true });
    await first;
    assert.equal(page.names().filter((name) => name === 'benchmark_ollama').length, 1);
  });

  // A press is taken at once, before the typed keys are awaited: its button
  // greys, and a second press in that time starts nothing more.
  const pressesTakenAtOnce = [
    ['Tester', 'els.benchmarkModelInput.value = "qwen3:0.6b"', 'runBenchmark()', 'benchmarkBtn', 'benchmark_ollama', { model: 'qwen3:0.6b', success: true }],
    ['Envoyer', 'els.chatPromptInput.value = "Bonjour"', 'runLocalChat()', 'chatSendBtn', 'chat_ollama', { model: 'qwen3:0.6b', success: true, output_text: 'ok' }],
  ];
  for (const [label, fill, action, button, command, answer] of pressesTakenAtOnce) {
    test(`a press on ${label} greys it at once, and a second press then starts nothing`, async () => {
      const page = shellPage({ scan: installedStarter(), answers: { [command]: () => answer } });
      page.page.run(fill);
      const first = page.page.run(action);
      assert.equal(page.id(button).disabled, true);
      const second = page.page.run(action);
      await Promise.all([first, second]);
      assert.equal(page.names().filter((name) => name === command).length, 1);
      assert.equal(page.id(button).disabled, false);
    });
  }

  test('the chat sends the framed question and keeps a hostile answer as text', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const page = shellPage({
      scan: installedStarter(),
      answers: { chat_ollama: ({ request }) => ({ model: request.model, success: true, output_text: hostile, done_reason: 'stop' }) },
    });
    page.page.run('els.chatPromptInput.value = "Quelle VRAM ?"');
    await page.run('runLocalChat()');
    const request = page.calls[0][1].request;
    assert.equal(request.timeout_seconds, 90);
    assert.match(request.prompt, /\n\nQuestion utilisateur :\nQuelle VRAM \?$/);
    assert.equal(page.id('chatResult').querySelector('pre').textContent, hostile);
    assert.equal(page.id('chatResult').querySelectorAll('img').length, 0);
    assert.equal(page.id('chatHistoryState').textContent, '1 échange');
  });

  test('the chat sends the tuning of its own model, not that of the benchmark field', async () => {
    const page = shellPage({ scan: installedStarter(), answers: { chat_ollama: ({ request }) => ({ model: request.model, success: true }) } });
    page.page.run('els.benchmarkModelInput.value = "autre:1b"');
    page.page.run('els.chatModelInput.value = "qwen3:0.6b"');
    page.page.run(
      'override("activeModelAutopilotTuning", (model = els.benchmarkModelInput.value) => ' +
        '({ num_ctx: model === "autre:1b" ? 2048 : 8192, profile: model }))',
    );
    page.page.run('els.chatPromptInput.value = "Bonjour"');
    await page.run('runLocalChat()');
    const request = page.calls[0][1].request;
    assert.equal(request.model, 'qwen3:0.6b');
    assert.equal(request.tuning.num_ctx, 8192, JSON.stringify(request));
  });

  test('an unbound chat command shows its text and stores nothing', async () => {
    const page = shellPage({ scan: installedStarter() });
    page.page.run('els.chatPromptInput.value = "Bonjour"');
    await page.run('runLocalChat()');
    assert.equal(page.id('statusText').textContent, 'Command chat_ollama not found');
    assert.equal(page.page.run('state.chatResult'), null);
    assert.equal(page.id('chatHistoryState').textContent, '0 échange');
  });

  test('Ctrl+Enter in the question sends it; Enter alone and a busy chat send nothing', async () => {
    const page = shellPage({ scan: installedStarter(), answers: { chat_ollama: ({ request }) => ({ model: request.model, success: true, output_text: 'ok' }) } });
    const field = page.id('chatPromptInput');
    field.value = 'Quelle VRAM ?';
    assert.equal(field.dispatch('keydown', { key: 'Enter' }).defaultPrevented, false);
    page.id('chatSendBtn').disabled = true;
    assert.equal(field.dispatch('keydown', { key: 'Enter', ctrlKey: true }).defaultPrevented, true);
    assert.deepEqual(page.names(), []);
    page.id('chatSendBtn').disabled = false;
    field.dispatch('keydown', { key: 'Enter', ctrlKey: true });
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(page.names(), ['chat_ollama']);
    assert.match(page.calls[0][1].request.prompt, /\nQuestion utilisateur :\nQuelle VRAM \?$/);
  });

  const chips = [
    ['the initial question', 'Explique simplement ce que mon PC peut faire tourner en IA locale.', 'Pourquoi la VRAM est importante pour un LLM local ?'],
    ['a preset question', 'Pourquoi la VRAM est importante pour un LLM local ?', 'Pourquoi la VRAM est importante pour un LLM local ?'],
    ['an empty field', '  ', 'Pourquoi la VRAM est importante pour un LLM local ?'],
    ['a typed question', 'Combien de VRAM pour Mistral ?', 'Combien de VRAM pour Mistral ?'],
    ['the initial question with typed words after it', 'Explique simplement ce que mon PC peut faire tourner en IA locale. Et pour coder ?', 'Explique simplement ce que mon PC peut faire tourner en IA locale. Et pour coder ?'],
    ['a preset question edited', 'Pourquoi la VRAM est importante pour un LLM local ? Et la RAM ?', 'Pourquoi la VRAM est importante pour un LLM local ? Et la RAM ?'],
  ];
  for (const [name, before, after] of chips) {
    test(`the "Rapide" chip over ${name}`, () => {
      const page = shellPage({ scan: installedStarter() });
      page.page.run('renderChatPresets()');
      page.id('chatPromptInput').value = before;
      assert.equal(page.id('chatPresetBox').querySelector('[data-chat-preset="quick"]').disabled, false);
      assert.equal(page.page.run('applyChatPreset("quick")'), true);
      assert.equal(page.id('chatPromptInput').value, after);
      assert.equal(page.id('chatModelInput').value, 'qwen3:0.6b');
      assert.equal(page.id('statusText').textContent, 'Dialogue prêt avec Rapide (qwen3:0.6b)');
    });
  }

  test('emptying the history asks first and keeps it on no', async () => {
    const page = shellPage({ scan: installedStarter(), confirms: [false, true] });
    page.page.run('saveChatHistoryEntry({ model: "qwen3:0.6b", success: true, output_text: "ok" })');
    assert.equal(page.page.run('clearChatHistory()'), false);
    assert.equal(plain(page.page.run('readChatHistory()')).length, 1);
    assert.equal(page.page.run('clearChatHistory()'), true);
    assert.equal(plain(page.page.run('readChatHistory()')).length, 0);
  });

  test('a progress event adds its line and a successful end during an install waits for the scan', async () => {
    const page = shellPage({ scan: machine() });
    await page.run('ensureInstallProgressListener()');
    const handler = page.events[0];
    page.page.run('state.installingModels["qwen3:8b"] = {}');
    handler({ payload: { message: 'pulling manifest', stream: 'ollama' } });
    handler({ payload: { done: true, success: true } });
    assert.match(page.id('operationConsole').textContent, /\[ollama\] pulling manifest/);
    assert.equal(page.id('operationMonitorTitle').textContent, 'Vérification en cours');
  });
});
