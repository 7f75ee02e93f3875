// The GPU diagnostic panel on the fake page: its controls and texts, the
// validation of the core's answer, the page deadline, the ticket, cancel,
// reset and export.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';

const MEMBERS = [
  'schema', 'status', 'runtime', 'observed_at_ms', 'gpu_placement_percent', 'source', 'model_selection',
  'generation_started', 'model_downloaded', 'performance_measured', 'raw_response_persisted',
];

function answer(fields = {}) {
  const base = {
    schema: 'korvanta.gpu_diagnostic.v1',
    status: 'gpu',
    runtime: 'native',
    observed_at_ms: Date.now(),
    gpu_placement_percent: 95,
    source: 'ollama_api_ps',
    model_selection: 'only_loaded',
    generation_started: false,
    model_downloaded: false,
    performance_measured: false,
    raw_response_persisted: false,
  };
  return { ...base, ...fields };
}

const none = { gpu_placement_percent: null, source: 'none', model_selection: 'none' };

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A page with the panel's article, the panel created with a caller whose
// calls the test answers one by one.
function panelPage({ withCaller = true, globals = {} } = {}) {
  const document = new FakeDocument();
  const article = el(document, 'article.panel.gpu-diagnostic-panel', { 'data-workspace': 'machine' }, [
    el(document, 'div.panel-title', {}, [el(document, 'h2', {}, 'Dépannage GPU')]),
  ]);
  document.body.append(article);
  const page = createPageContext({ document, globals });
  page.load('gpu-diagnostic-ui.js');
  const calls = [];
  const changes = [];
  page.context.__caller = withCaller
    ? (name, args) =>
        new Promise((resolve, reject) => {
          const copy = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
          calls.push({ name, args: copy, resolve, reject });
        })
    : undefined;
  page.context.__changed = () => changes.push(1);
  page.run('globalThis.panel = window.__KORVANTA_GPU_DIAGNOSTIC__.create(__caller, __changed);');
  const part = (name) => article.querySelector(`[data-gpu-diagnostic="${name}"]`);
  const result = article.querySelector('.gpu-diagnostic-result');
  return {
    page,
    calls,
    changes,
    part,
    result,
    view: () => ({
      state: result.getAttribute('data-state'),
      busy: result.getAttribute('aria-busy'),
      title: result.querySelector('h3').textContent,
      observation: part('observation').textContent,
      advice: part('advice').textContent,
      share: part('share').textContent,
      observed: part('observed').textContent,
      start: part('start').disabled,
      cancelHidden: part('cancel').hidden,
      exportDisabled: part('export').disabled,
    }),
    snapshot: () => JSON.parse(JSON.stringify(page.run('panel.snapshot()'))),
    reset: (models) => page.run(`panel.reset(${JSON.stringify(models)})`),
    choose(select, value) {
      part(select).value = value;
      part(select).dispatch('change');
    },
    async start() {
      part('start').click();
      await settle();
    },
  };
}

describe('GPU diagnostic panel', () => {
  test('starts idle, with the start button only when the core is there', () => {
    const bare = panelPage({ withCaller: false });
    assert.deepEqual(bare.view(), {
      state: 'idle',
      busy: 'false',
      title: 'Placement non vérifié',
      observation: 'CPU, GPU ou mixte : aucun constat courant.',
      advice: 'Aucun achat recommandé sans diagnostic.',
      share: 'Non mesuré',
      observed: 'Aucun constat courant',
      start: true,
      cancelHidden: true,
      exportDisabled: true,
    });
    bare.part('start').click();
    assert.equal(bare.view().state, 'idle');
    assert.equal(bare.snapshot(), null);
    const panel = panelPage();
    assert.equal(panel.view().start, false);
    const labels = (select) => panel.part(select).children.map((node) => [node.value, node.textContent]);
    assert.deepEqual(labels('runtime'), [['native', 'Natif (ce système)'], ['wsl', 'WSL (depuis Windows)']]);
    assert.deepEqual(labels('model'), [['', 'Seul modèle chargé']]);
    const footer = panel.page.document.querySelector('.gpu-diagnostic-footer');
    assert.equal(
      footer.querySelector('p').textContent,
      'Placement mémoire déclaré par Ollama, pas une mesure de vitesse. Aucun modèle lancé ou téléchargé, ' +
        'aucune modification de pilote.',
    );
    assert.equal(panel.part('export').textContent, 'Exporter le constat JSON');
  });

  test('runs the probe with the chosen runtime and model, busy while it runs', async () => {
    const panel = panelPage();
    panel.reset([
      { name: 'qwen3:latest', runtime: 'native' },
      { name: 'llama3:8b', runtime: 'native' },
      { name: 'qwen3:latest', runtime: 'native' },
      { name: 'mistral', runtime: 'wsl' },
      { name: 'bad name', runtime: 'native' },
      { name: 'x'.repeat(129), runtime: 'native' },
      { name: 'orphan', runtime: undefined },
    ]);
    const offered = () => panel.part('model').children.map((node) => node.value);
    assert.deepEqual(offered(), ['', 'llama3:8b', 'qwen3:latest']);
    panel.choose('model', 'qwen3:latest');
    await panel.start();
    assert.equal(panel.calls.length, 1);
    assert.equal(panel.calls[0].name, 'probe_gpu_diagnostic');
    assert.deepEqual(panel.calls[0].args, { request: { runtime: 'native', model: 'qwen3:latest' } });
    const running = panel.view();
    assert.equal(running.state, 'checking');
    assert.equal(running.title, 'Lecture du runtime en cours');
    assert.equal(running.busy, 'true');
    assert.equal(running.start, true);
    assert.equal(running.cancelHidden, false);
    assert.equal(panel.part('runtime').disabled, true);
    assert.equal(panel.part('model').disabled, true);
    // A second click while it runs sends nothing.
    await panel.start();
    assert.equal(panel.calls.length, 1);
    panel.calls[0].resolve(answer({ status: 'hybrid', gpu_placement_percent: 87.5, model_selection: 'exact_name' }));
    await settle();
    const done = panel.view();
    assert.equal(done.state, 'hybrid');
    assert.equal(done.title, 'Placement mixte CPU / GPU');
    assert.equal(done.share, '87,5\u00a0%');
    assert.notEqual(done.observed, 'Aucun constat courant');
    assert.equal(done.busy, 'false');
    assert.equal(done.exportDisabled, false);
    assert.equal(panel.part('runtime').disabled, false);
    // The model stays chosen across another reset that still offers it.
    panel.reset([{ name: 'qwen3:latest', runtime: 'native' }, { name: 'phi4', runtime: 'native' }]);
    assert.equal(panel.part('model').value, 'qwen3:latest');
    // Another runtime lists its own models and forgets the verdict.
    panel.choose('runtime', 'wsl');
    assert.deepEqual(offered(), ['']);
    assert.equal(panel.view().state, 'idle');
    await panel.start();
    assert.deepEqual(panel.calls[1].args, { request: { runtime: 'wsl', model: '' } });
  });

  test('an answer is kept only when every rule holds', async () => {
    const future = Date.now() + 120_000;
    const cases = [
      ['gpu at 95', answer(), 'gpu', true],
      ['gpu at 100', answer({ gpu_placement_percent: 100 }), 'gpu', true],
      ['cpu at 0', answer({ status: 'cpu', gpu_placement_percent: 0 }), 'cpu', true],
      ['empty', answer({ status: 'empty', ...none }), 'empty', true],
      ['unsupported', answer({ status: 'unsupported', ...none }), 'unsupported', true],
      ['gpu at 94.9', answer({ gpu_placement_percent: 94.9 }), 'invalid_response', false],
      ['cpu at 0.5', answer({ status: 'cpu', gpu_placement_percent: 0.5 }), 'invalid_response', false],
      ['hybrid at 95', answer({ status: 'hybrid', gpu_placement_percent: 95 }), 'invalid_response', false],
      ['empty with a share', answer({ status: 'empty', ...none, gpu_placement_percent: 0 }), 'invalid_response', false],
      ['share above 100', answer({ gpu_placement_percent: 100.5 }), 'invalid_response', false],
      ['share a text', answer({ gpu_placement_percent: '95' }), 'invalid_response', false],
      ['placement without source', answer({ source: 'none' }), 'invalid_response', false],
      ['placement without selection', answer({ model_selection: 'none' }), 'invalid_response', false],
      ['stamped in the future', answer({ observed_at_ms: future }), 'invalid_response', false],
      ['stamp zero', answer({ observed_at_ms: 0 }), 'invalid_response', false],
      ['stamp not whole', answer({ observed_at_ms: 1.5 }), 'invalid_response', false],
      ['other runtime', answer({ runtime: 'wsl' }), 'invalid_response', false],
      ['other schema', answer({ schema: 'korvanta.gpu_diagnostic.v2' }), 'invalid_response', false],
      ['panel word', answer({ status: 'busy', ...none }), 'invalid_response', false],
      ['unknown word', answer({ status: 'fast', ...none }), 'invalid_response', false],
      ['odd source', answer({ source: 'nvidia-smi' }), 'invalid_response', false],
      ['odd selection', answer({ model_selection: 'first' }), 'invalid_response', false],
      ['flag set', answer({ performance_measured: true }), 'invalid_response', false],
      ['flag missing', answer({ model_downloaded: undefined }), 'invalid_response', false],
      ['not an object', 'gpu', 'invalid_response', false],
      ['nothing', null, 'invalid_response', false],
    ];
    for (const [label, reply, state, kept] of cases) {
      const panel = panelPage();
      await panel.start();
      panel.calls[0].resolve(reply);
      await settle();
      assert.equal(panel.view().state, state, label);
      assert.equal(panel.view().exportDisabled, !kept, label);
      const snapshot = panel.snapshot();
      if (kept) {
        assert.deepEqual(Object.keys(snapshot), MEMBERS, label);
        assert.equal(snapshot.status, state, label);
      } else {
        assert.equal(snapshot, null, label);
        assert.equal(panel.view().title, 'Réponse non exploitable', label);
        assert.equal(panel.view().share, 'Non mesuré', label);
      }
    }
  });

  test('the receipt holds exactly the document members, flags false and the asked runtime', async () => {
    const panel = panelPage();
    await panel.start();
    panel.calls[0].resolve({ ...answer({ status: 'cpu', gpu_placement_percent: 0 }), extra: 'dropped' });
    await settle();
    const snapshot = panel.snapshot();
    assert.deepEqual(Object.keys(snapshot), MEMBERS);
    assert.equal(snapshot.runtime, 'native');
    assert.equal(snapshot.gpu_placement_percent, 0);
    assert.equal(panel.view().share, '0\u00a0%');
    // A copy: changing it does not touch the panel.
    panel.page.run('panel.snapshot().status = "gpu"');
    assert.equal(panel.snapshot().status, 'cpu');
  });

  test('failures become busy, timeout or unavailable', async () => {
    const cases = [
      ['SOS_GPU_BUSY', 'busy', 'Contrôle déjà actif'],
      [new Error('SOS_GPU_BUSY'), 'busy', 'Contrôle déjà actif'],
      ['SOS_GPU_INVALID_MODEL', 'unavailable', 'Runtime inaccessible'],
      ['SOS_GPU_CLIENT', 'unavailable', 'Runtime inaccessible'],
      ['invalid args `request` for command `probe_gpu_diagnostic`: x', 'unavailable', 'Runtime inaccessible'],
      [{ message: 'SOS_GPU_TIMEOUT' }, 'timeout', 'Délai du contrôle dépassé'],
    ];
    for (const [failure, state, title] of cases) {
      const panel = panelPage();
      await panel.start();
      panel.calls[0].reject(failure);
      await settle();
      assert.equal(panel.view().state, state, String(failure));
      assert.equal(panel.view().title, title);
      assert.equal(panel.view().start, false);
      assert.equal(panel.snapshot(), null);
    }
  });

  test('the page deadline ends the wait after 12 seconds, and the late answer is dropped', async () => {
    const panel = panelPage();
    await panel.start();
    panel.page.advance(11_999);
    await settle();
    assert.equal(panel.view().state, 'checking');
    panel.page.advance(1);
    await settle();
    assert.equal(panel.view().state, 'timeout');
    assert.equal(panel.view().title, 'Délai du contrôle dépassé');
    panel.calls[0].resolve(answer());
    await settle();
    assert.equal(panel.view().state, 'timeout');
    assert.equal(panel.snapshot(), null);
  });

  test('an answer in time clears the deadline', async () => {
    const panel = panelPage();
    await panel.start();
    panel.calls[0].resolve(answer());
    await settle();
    panel.page.advance(20_000);
    await settle();
    assert.equal(panel.view().state, 'gpu');
  });

  test('cancel asks the core once and the answer ends the state; a cancelled verdict is not kept', async () => {
    const panel = panelPage();
    await panel.start();
    panel.part('cancel').click();
    await settle();
    assert.equal(panel.view().state, 'cancelling');
    assert.equal(panel.view().title, 'Annulation demandée');
    assert.equal(panel.part('cancel').disabled, true);
    assert.deepEqual(panel.calls.map((c) => [c.name, c.args]), [
      ['probe_gpu_diagnostic', { request: { runtime: 'native', model: '' } }],
      ['cancel_gpu_diagnostic', undefined],
    ]);
    panel.part('cancel').click();
    assert.equal(panel.calls.length, 2);
    // A refused cancel changes nothing.
    panel.calls[1].reject(new Error('Commande indisponible'));
    await settle();
    assert.equal(panel.view().state, 'cancelling');
    panel.calls[0].resolve(answer({ status: 'cancelled', ...none }));
    await settle();
    const view = panel.view();
    assert.equal(view.state, 'cancelled');
    assert.equal(view.title, 'Contrôle annulé');
    assert.equal(view.share, 'Non mesuré');
    assert.equal(view.observed, 'Aucun constat courant');
    assert.equal(view.exportDisabled, true);
    assert.equal(view.cancelHidden, true);
    assert.equal(panel.snapshot(), null);
  });

  test('a reset during a probe stops it and its answer is ignored', async () => {
    const panel = panelPage();
    await panel.start();
    panel.reset([{ name: 'qwen3:8b', runtime: 'native' }]);
    assert.equal(panel.calls[1].name, 'cancel_gpu_diagnostic');
    assert.equal(panel.view().state, 'idle');
    assert.equal(panel.view().start, false);
    panel.calls[0].resolve(answer());
    await settle();
    assert.equal(panel.view().state, 'idle');
    assert.equal(panel.snapshot(), null);
    // The next run is answered normally.
    await panel.start();
    panel.calls[2].resolve(answer());
    await settle();
    assert.equal(panel.view().state, 'gpu');
  });

  test('every change of the verdict calls the change callback', async () => {
    const panel = panelPage();
    const before = panel.changes.length;
    await panel.start();
    assert.equal(panel.changes.length, before + 1, 'cleared at the start');
    panel.calls[0].resolve(answer());
    await settle();
    assert.equal(panel.changes.length, before + 2, 'the new verdict');
    panel.choose('model', '');
    assert.equal(panel.changes.length, before + 3, 'cleared by a list change');
    assert.equal(panel.snapshot(), null);
  });

  test('export downloads the receipt as indented JSON and releases the address after a second', async () => {
    const made = [];
    const revoked = [];
    class FakeBlob {
      constructor(parts, options) {
        this.text = parts.join('');
        this.type = options.type;
      }
    }
    const panel = panelPage({
      globals: {
        Blob: FakeBlob,
        URL: {
          createObjectURL: (blob) => (made.push(blob), `blob:gpu-${made.length}`),
          revokeObjectURL: (url) => revoked.push(url),
        },
      },
    });
    panel.part('export').click();
    assert.equal(made.length, 0, 'nothing to export yet');
    const clicks = [];
    const createElement = panel.page.document.createElement.bind(panel.page.document);
    panel.page.document.createElement = (tag) => {
      const node = createElement(tag);
      if (tag === 'a') node.addEventListener('click', () => clicks.push([node.href, node.getAttribute('download')]));
      return node;
    };
    await panel.start();
    panel.calls[0].resolve(answer({ observed_at_ms: 1_765_000_000_000 }));
    await settle();
    panel.part('export').click();
    assert.equal(made.length, 1);
    assert.equal(made[0].type, 'application/json');
    assert.equal(made[0].text, JSON.stringify(panel.snapshot(), null, 2));
    assert.deepEqual(clicks, [['blob:gpu-1', 'korvanta-diagnostic-gpu.json']]);
    panel.page.advance(999);
    assert.deepEqual(revoked, []);
    panel.page.advance(1);
    assert.deepEqual(revoked, ['blob:gpu-1']);
  });
});

describe('models of a scan for the GPU diagnostic', () => {
  test('name and tag, runtime from the source or runtime', () => {
    const { gpuDiagnosticModelsOfScan } = createPageContext().module('app/panels/gpu-diagnostic/gpu-diagnostic.js');
    const scan = {
      installed_models: [
        { model_name: 'qwen3', model_tag: '0.6b', runtime: 'ollama' },
        { model_name: 'mistral', model_tag: null, runtime: 'ollama-api' },
        { model_name: 'llama3', model_tag: '8b', runtime: 'ollama', source: 'ollama-wsl' },
        { model_name: 'phi4', model_tag: 'latest', runtime: 'WSL Ollama' },
        { model_name: 'sd', model_tag: 'xl', runtime: 'comfyui' },
        null,
      ],
    };
    const listed = (value) => JSON.parse(JSON.stringify(value));
    assert.deepEqual(listed(gpuDiagnosticModelsOfScan(scan)), [
      { name: 'qwen3:0.6b', runtime: 'native' },
      { name: 'mistral', runtime: 'native' },
      { name: 'llama3:8b', runtime: 'wsl' },
      { name: 'phi4:latest', runtime: 'wsl' },
      { name: 'sd:xl' },
    ]);
    assert.deepEqual(listed(gpuDiagnosticModelsOfScan(null)), []);
  });
});
