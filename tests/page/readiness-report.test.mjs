// The readiness report, its Markdown and summary, the beta recipe and the
// decision PDF sheet, on the page's own scripts in a fake page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { modelPage } from './support/model-page.mjs';
import { memoryStorage } from './support/fake-page.mjs';
import { demoImageBenchmarkRun, imageBenchmarkRunSummary } from '../../ui/app/panels/image-benchmark/rules.js';
import { demoImageReadiness, demoProbeResult, imageReadinessRequest, imageReadinessSummary, imageRuntimeProbeSummary } from '../../ui/app/panels/image-runtime/rules.js';
import { libraryReportSnapshot, readCatalog, readInventory, readReceipt, readRun } from '../../ui/app/panels/model-library/rules.js';

const OWN_FILES = ['app/panels/measurement/measurement.js', 'app/panels/snapshots/snapshots.js', 'app/shared/usage-profiles.js', 'app/panels/decision-pack/decision-pack.js', 'app/panels/memory/memory.js', 'app/panels/readiness/report.js', 'app/panels/readiness/readiness.js', 'app/panels/readiness/pdf.js'];

const plain = (value) => JSON.parse(JSON.stringify(value));

// The exports these tests replace.
const OVERRIDES = ['prepareFlowState', 'runtimeReadinessState', 'journeyProofBenchmark', 'currentDigitalTwin', 'digitalTwinSummary', 'digitalTwinSuppressesPurchases'];

function readinessPage({ invoke, scanned = true } = {}) {
  const shell = invoke ? { core: { invoke } } : undefined;
  const built = modelPage({ storage: memoryStorage(), shell, overrides: OVERRIDES });
  for (const file of OWN_FILES) built.page.load(file);
  if (scanned) built.run('state.scan = demoScan(); state.compatibility = demoCompatibility();');
  return built;
}

// A flow with every step in the given state, and a runtime key.
function stubFlow(run, { flow = {}, runtime = 'ready' } = {}) {
  run(`
    globalThis.__flow = ${JSON.stringify(flow)};
    const realFlow = own('prepareFlowState');
    override('prepareFlowState', () => ({ ...realFlow(), ...globalThis.__flow }));
    override('runtimeReadinessState', () => ({ key: ${JSON.stringify(runtime)}, label: 'Runtime', detail: 'détail' }));
  `);
}

const DONE = { scanned: true, ollamaReady: true, modelReady: true, benchmarkReady: true, chatReady: true, promptReady: true, arenaReady: true, reportReady: true };

describe('readiness report', () => {
  test('title and status follow the flow, the runtime and the score', () => {
    const cases = [
      ['ready', DONE, 'ready', null, 'Machine prête pour l\'IA locale', 'prêt', true],
      ['cpu only', DONE, 'cpu-only', null, 'IA locale validée en CPU · backend GPU à mesurer', 'CPU prêt · accélération GPU non validée', false],
      ['cuda blocked', DONE, 'cuda-blocked', null, 'Modèle prêt, accélération GPU bloquée', null, false],
      ['no Ollama, score 80', { ...DONE, ollamaReady: false }, 'untested', 80, 'Matériel très solide, Ollama à préparer', null, false],
      ['no model, score 79', { ...DONE, modelReady: false }, 'untested', 79, 'Matériel compatible, modèle test à installer', null, false],
      ['no benchmark, score 50', { ...DONE, benchmarkReady: false }, 'untested', 50, 'Matériel compatible, benchmark à lancer', null, false],
      ['no benchmark, score 49', { ...DONE, benchmarkReady: false }, 'untested', 49, 'Matériel détecté, benchmark à lancer', null, false],
      ['all done, runtime unconfirmed', DONE, 'untested', 10, 'Benchmark obtenu, runtime à confirmer', null, false],
    ];
    for (const [name, flow, runtime, score, title, status, ready] of cases) {
      const { run } = readinessPage();
      stubFlow(run, { flow: { ...flow, status: 'statut du parcours' }, runtime });
      if (score !== null) run(`state.compatibility = { compatibility: { score: ${score} } };`);
      const report = plain(run('readinessReport()'));
      assert.equal(report.title, title, name);
      assert.equal(report.status, status ?? 'statut du parcours', name);
      assert.equal(report.ready, ready, name);
    }
  });

  test('without a scan: the first action, the machine defaults and the summary lines', () => {
    const { run } = readinessPage({ scanned: false });
    const report = plain(run('readinessReport()'));
    assert.equal(report.title, 'Matériel détecté, Ollama à préparer');
    assert.equal(report.next[0], 'Scanner la machine.');
    assert.equal(report.machine.name, 'Machine IA locale');
    assert.equal(report.machine.cpu, 'non scanné');
    assert.equal(report.machine.os, 'non scanné');
    const summary = run('readinessSummaryText()').split('\n');
    assert.equal(summary.length, 21);
    assert.equal(summary[12], 'Comparaison : Comparaison locale non lancée');
    run('store.lastShareReportUrl = "https://korvanta.example/r/abc"');
    const shared = run('readinessSummaryText()').split('\n');
    assert.equal(shared.length, 22);
    assert.equal(shared[21], 'Rapport partagé : https://korvanta.example/r/abc');
  });

  test('the GPU diagnostic is the panel\'s last receipt, as it is', async () => {
    const invoke = (name) =>
      Promise.resolve(name === 'probe_gpu_diagnostic'
        ? {
          schema: 'korvanta.gpu_diagnostic.v1', status: 'gpu', runtime: 'native', observed_at_ms: Date.now(), gpu_placement_percent: 95,
          source: 'ollama_api_ps', model_selection: 'only_loaded', generation_started: false, model_downloaded: false,
          performance_measured: false, raw_response_persisted: false,
        }
        : null);
    const { run, document } = readinessPage({ invoke });
    assert.equal(plain(run('readinessReport()')).gpu_diagnostic, null);
    run('globalThis.Element = document.body.constructor; resetGpuDiagnosticForScan(state.scan)');
    document.querySelector('[data-gpu-diagnostic="start"]').click();
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
    const report = plain(run('readinessReport()'));
    assert.deepEqual([report.gpu_diagnostic.status, report.gpu_diagnostic.gpu_placement_percent], ['gpu', 95]);
    assert.deepEqual(report.gpu_diagnostic, plain(run('gpuDiagnostic.snapshot()')));
  });

  test('the Flight Recorder verdict is read under its comparison in the report, summary, sheet and panel', () => {
    // The summary as the Flight Recorder writes it: the verdict under `comparison`.
    const summary = {
      schema: 'korvanta.flight_recorder.v1', local_only: true, physical_field_proof: false, history_count: 2,
      reference: { id: 'ref-1', captured_at: '2026-12-16T10:00:00Z', model: 'qwen3:8b', runtime: 'ollama', trust: 'high' },
      comparison: {
        schema: 'korvanta.flight_recorder_comparison.v1', overall: 'regression', headline: 'Régression confirmée',
        comparable: true, blockers: [], confidence: 'mixed',
        metrics: [{ key: 'generation_tps', label: 'Génération', reference: 40, current: 30, unit: 'tok/s', status: 'regression' }],
        changed_facts: [], possible_causes: ['La version d\'Ollama a changé et peut expliquer une partie de l\'écart.'],
        statement: 'texte', physical_field_proof: false,
      },
      regression_investigation: null,
    };
    const cases = [
      ['compared', summary, {
        markdown: ['- Flight Recorder : Régression confirmée · comparable oui · confiance mixed', '- Flight Recorder Génération : 40 -> 30 tok/s (regression)',
          '- Cause possible Flight Recorder : La version d\'Ollama a changé et peut expliquer une partie de l\'écart.'],
        summary : 'Flight Recorder : Régression confirmée (confiance mixed)',
        sheet: ['Flight Recorder : Régression confirmée · confiance mixed', 'Comparable : oui · confiance mixed · 2 référence(s)', 'La version d\'Ollama a changé'],
        panel: 'Régression confirmée',
      }],
      ['reference without comparison', { ...summary, comparison: null }, {
        markdown: ['- Flight Recorder : Référence prête · comparable non · confiance faible'],
        summary : 'Flight Recorder : Référence prête (confiance faible)',
        sheet: ['Flight Recorder : Référence prête · confiance faible', 'Comparable : non · confiance faible · 2 référence(s)'],
        panel: 'Référence prête',
      }],
    ];
    for (const [name, fixture, expected] of cases) {
      const { run, id } = readinessPage();
      run(`provide({ flightRecorderSummary: () => (${JSON.stringify(fixture)}) })`);
      const markdown = run('readinessMarkdown()').split('\n');
      for (const line of expected.markdown) assert.ok(markdown.includes(line), name + ': ' + line);
      assert.ok(run('readinessSummaryText()').split('\n').includes(expected.summary), name);
      const sheet = run('premiumReportSheet(readinessReport())').textContent;
      for (const text of expected.sheet) assert.ok(sheet.includes(text), name + ': ' + text);
      run('renderReadinessPanel()');
      const panel = id('readinessBox').textContent;
      assert.ok(panel.includes('Flight Recorder' + expected.panel), name + ': ' + panel);
    }
  });

  test('the image section and summary read the image panels\' summaries from the registry', () => {
    const scan = { os_name: 'Microsoft Windows 11 Pro', gpu_name: 'NVIDIA GeForce RTX 4070', gpu_vendor: 'NVIDIA', vram_gb: 12, storage_free_gb: 412, raw_scan: { gpu_probe: { driver_version: '581.29' } } };
    const verdict = demoImageReadiness(imageReadinessRequest(scan));
    const readiness = imageReadinessSummary({ ...verdict, installation_available: true, benchmark_available: false, limits: ['Limite une.'] });
    // flags set apart so that each line reads its own member
    const probe = demoProbeResult(8190);
    const detected = imageRuntimeProbeSummary({ ...probe, evidence: { ...probe.evidence, workflow_read: true, model_list_read: false, image_generated: true, image_performance_measured: false } });
    const run = demoImageBenchmarkRun('sdxl-demo.safetensors', 1_000_000);
    const completed = imageBenchmarkRunSummary({ ...run, evidence: { ...run.evidence, image_bytes_read_by_korvanta: true, other_history_read: false, cloud_api_used: true, model_download_started: false } });
    const { run: page } = readinessPage();
    const before = page('readinessMarkdown()').split('\n');
    for (const line of ['- Diagnostic : non lancé.', '- Runtime ComfyUI : sonde non lancée.', '- Benchmark image : aucun rendu standard mesuré.']) assert.ok(before.includes(line), line);
    assert.ok(page('readinessSummaryText()').split('\n').includes('IA Image : diagnostic non lancé'));

    page(`provide({
      imageReadinessSummary: () => (${JSON.stringify(readiness)}),
      imageReadinessStatusLabel,
      imageRuntimeProbeSummary: () => (${JSON.stringify(detected)}),
      imageBenchmarkRunSummary: () => (${JSON.stringify(completed)}),
      imageBenchmarkDurationLabel,
    })`);
    const report = plain(page('readinessReport()'));
    assert.deepEqual([report.image_readiness, report.image_runtime_probe, report.image_benchmark], [readiness, detected, completed]);
    const markdown = page('readinessMarkdown()').split('\n');
    const image = markdown.slice(markdown.indexOf('## IA Image'), markdown.indexOf('## Recommandation locale'));
    assert.deepEqual(image.slice(0, 5), [
      '## IA Image',
      '- Verdict : Prête pour commencer en IA Image (prête pour commencer).',
      '- Parcours conseillé : ComfyUI Desktop Windows · support official beta.',
      '- Preuve : estimation matérielle · rendu mesuré non.',
      '- Actions dans l\'app : installation disponible · benchmark image indisponible.',
    ]);
    assert.equal(image.filter((line) => / \((ok|warn|bad|unknown)\)\.$/.test(line)).length, readiness.checks.length);
    assert.deepEqual(image.slice(5 + readiness.checks.length), [
      '- Limite IA Image : Limite une.',
      '- Runtime ComfyUI : observé en lecture seule · version 0.3.50 · port local 8190.',
      '- Frontière runtime : workflow lu oui · modèles lus non · image générée oui · performance mesurée non.',
      '- Benchmark image : Rendu standard mesuré · sdxl-demo.safetensors · 8,42 s · qualité non notée.',
      '- Frontière benchmark : image lue oui · autre historique lu non · cloud oui · modèle téléchargé non.',
      '- Bibliothèque modèles : inventaire non lancé.',
      '- Installation de modèle image : aucune action enregistrée.',
      '- Workflow ComfyUI : aucun pack exporté.',
    ]);
    assert.ok(page('readinessSummaryText()').split('\n').includes('IA Image : sdxl-demo.safetensors · 8,42 s mesuré'));

    // a probe that found nothing, a run without a measure: the verdict line of the summary
    const absent = imageRuntimeProbeSummary({ ...probe, status: 'not_detected', runtime: null });
    const failed = imageBenchmarkRunSummary({ ...run, metrics: { ...run.metrics, performance_measured: false } });
    page(`provide({ imageRuntimeProbeSummary: () => (${JSON.stringify(absent)}), imageBenchmarkRunSummary: () => (${JSON.stringify(failed)}) })`);
    assert.ok(page('readinessMarkdown()').split('\n').includes('- Runtime ComfyUI : non détecté sur le port local 8190 · installation non conclue.'));
    assert.ok(page('readinessSummaryText()').split('\n').includes('IA Image : Prête pour commencer en IA Image · ComfyUI Desktop Windows · rendu non mesuré'));
  });

  test('the model library lines read the library panel\'s snapshot: inventory, last download, last export', () => {
    const catalog = readCatalog({
      schema_version: 'korvanta.comfyui_model_catalog.v1',
      catalog_version: '2026-08-08.1',
      models: [{ id: 'sd15_starter', label: 'SD 1.5', filename: 'v1-5.safetensors', size_bytes: 4265146304, sha256: 'ab'.repeat(32) }],
      workflow_packs: [{ id: 'starter_sd15_512', label: 'Premier rendu', required_model_id: 'sd15_starter' }],
    });
    const inventory = readInventory({
      schema_version: 'korvanta.comfyui_model_inventory.v1',
      status: 'ready',
      store: { detected: true },
      categories: [{ id: 'checkpoints', count: 3, total_size_bytes: 9 }, { id: 'loras', count: 2, total_size_bytes: 4 }, { id: 'vae', count: 0, total_size_bytes: 0 }],
      items: [{ category: 'loras', name: 'private-person.safetensors', size_bytes: 2 }],
      catalog_models: [],
    });
    const download = readRun({
      schema_version: 'korvanta.comfyui_model_download.v1',
      status: 'completed',
      model: { id: 'sd15_starter', label: 'SD 1.5' },
      integrity: { size_verified: true, sha256_verified: false },
    });
    const receipt = readReceipt({ schema_version: 'korvanta.comfyui_workflow_export.v1', pack_id: 'starter_sd15_512', core_nodes_only: true, workflow_executed: false });
    const empty = { catalog, inventory: null, download: null, receipt: null };
    const cases = [
      ['panel absent', null, ['- Bibliothèque modèles : inventaire non lancé.', '- Installation de modèle image : aucune action enregistrée.', '- Workflow ComfyUI : aucun pack exporté.']],
      ['nothing inspected yet', empty, ['- Bibliothèque modèles : inventaire non lancé.', '- Installation de modèle image : aucune action enregistrée.', '- Workflow ComfyUI : aucun pack exporté.']],
      [
        'inspected, installed, exported',
        { catalog, inventory, download, receipt },
        [
          '- Bibliothèque modèles : ready · 5 fichiers bornés · noms personnalisés exclus du rapport.',
          '- Dernière installation image : sd15_starter · completed · taille vérifiée oui · SHA-256 vérifié non.',
          '- Workflow ComfyUI : starter_sd15_512 exporté · nœuds Core oui · exécuté non.',
        ],
      ],
    ];
    for (const [name, library, expected] of cases) {
      const { run: page } = readinessPage();
      if (library) page(`provide({ imageModelLibrarySummary: () => (${JSON.stringify(libraryReportSnapshot(library))}) })`);
      const markdown = page('readinessMarkdown()').split('\n');
      const start = markdown.findIndex((line) => line.startsWith('- Bibliothèque modèles : '));
      assert.deepEqual(markdown.slice(start, start + 3), expected, name);
      assert.doesNotMatch(markdown.join('\n'), /private-person/, name);
    }
  });

  test('the Markdown has no empty line and names an absent benchmark model as historical', () => {
    const { run } = readinessPage();
    run(`state.benchmark = { model: 'absent:7b', success: true, estimated_tokens_per_second: 12, elapsed_ms: 900, output_preview: 'ligne 1\\n\\nligne 2' };
         override('journeyProofBenchmark', () => state.benchmark);`);
    const report = plain(run('readinessReport()'));
    assert.equal(report.benchmark_status, 'historical_model_absent');
    const markdown = run('readinessMarkdown()');
    assert.ok(!markdown.split('\n').some((line) => line.trim() === ''), 'no empty line');
    assert.match(markdown, /\n- Benchmark historique, modèle absent du scan actuel : absent:7b - 12 tok\/s - 900 ms - /);
    assert.match(markdown, /\n## Zovadidi Vorade\n- /);
    assert.match(markdown, /\n- Comparaison locale : non lancée\.\n/);
    assert.match(markdown, /\n## Prochaines actions\n- /);
    // The memory document's name for it.
    assert.equal(run('readinessReportMarkdown(readinessReport())').split('\n')[0], '# ' + report.title);
  });

  test('the comparison label joins the winners and always ends with the compromise', () => {
    const cases = [
      [null, 'Comparaison locale non lancée'],
      [{ objective: true, compromise: '' }, 'Comparaison locale non lancée'],
      [{ objective: true, compromise: 'a:1b', compromise_score: 80 }, 'preuve objective v1 · compromis a:1b (80/100)'],
      [
        { objective: false, fastest: 'f', assistant: 's', code: 'c', memory: 'm', reasoning: 'r', compromise: 'a', compromise_score: 61 },
        'protocole estimatif · rapide f · assistant s · code c · mémoire m · raisonnement r · compromis a (61/100)',
      ],
    ];
    const { run } = readinessPage();
    for (const [arena, label] of cases) assert.equal(run(`readinessArenaLabel({ arena: ${JSON.stringify(arena)} })`), label);
  });
});

describe('readiness panel', () => {
  test('every action without a scan warns with its own text', async () => {
    const cases = [
      ['copyReadinessSummary', 'Scan requis avant résumé machine prête'],
      ['copyReadinessReport', 'Scan requis avant rapport machine prête'],
      ['saveReadinessToMemory', 'Scan requis avant ajout RecallSmith'],
      ['generateFinalHelmoraReport', 'Scan requis avant rapport final'],
      ['saveReadinessToAccount', 'Scan requis avant sauvegarde compte'],
      ['shareReadinessReport', 'Scan requis avant partage'],
      ['copyWindowsRecipeEvidence', 'Scan requis avant recette bêta'],
      ['downloadWindowsRecipeEvidence', 'Scan requis avant téléchargement recette bêta'],
    ];
    for (const [action, text] of cases) {
      const { run, id } = readinessPage({ scanned: false });
      await run(`${action}()`);
      assert.deepEqual([id('statusText').textContent, id('statusText').className], [text, 'warn'], action);
    }
  });

  test('the empty panel names a failed analysis, and the scanned one fills its regions', () => {
    const cases = [
      ['', 'analyse requise', ['Point de départ', 'Ce PC n\'a pas encore été analysé', 'Analyser ce PC']],
      ['Délai dépassé.', 'analyse à relancer', ['Analyse interrompue', 'Délai dépassé. Réessaie ; aucune installation ne sera lancée sans confirmation.', 'Relancer l\'analyse']],
    ];
    for (const [error, badge, texts] of cases) {
      const { run, id } = readinessPage({ scanned: false });
      run(`state.analysisError = ${JSON.stringify(error)}; renderReadinessPanel();`);
      assert.equal(id('readinessState').textContent, badge);
      for (const text of texts) assert.ok(id('readinessBox').textContent.includes(text), text);
      assert.equal(id('copyReadinessBtn').disabled, true);
      assert.equal(id('appShell').getAttribute('data-scan-ready'), 'false');
    }
    const { run, id } = readinessPage();
    run('state.reportGeneratedAt = Date.now(); renderReadinessPanel();');
    assert.equal(id('appShell').getAttribute('data-scan-ready'), 'true');
    const text = id('readinessBox').textContent;
    for (const expected of ['Rapport final prêt · ', 'Diagnostic matériel de ce PC', 'Lance un benchmark court', 'Trois actions utiles, au même endroit', 'Ouvrir la comparaison', 'État détaillé des outils avancés', 'Conserver ce bilan']) {
      assert.ok(text.includes(expected), expected);
    }
    assert.equal(run('els.readinessBox.querySelectorAll(".readiness-tool-list li").length'), 6);
    assert.equal(id('copyReadinessBtn').disabled, false);
  });

  test('what sharing still needs is one whole sentence, both needs joined by "et"', () => {
    const proof = 'une mesure locale de ce PC (un benchmark réussi)';
    const account = 'ce PC sauvé dans ton compte (« Sauver compte », dans « Compte, PDF, mémoire et exports techniques »)';
    const cases = [
      [true, true, ''],
      [false, true, `« Partager la preuve » demande ${proof}.`],
      [true, false, `« Partager la preuve » demande ${account}.`],
      [false, false, `« Partager la preuve » demande ${proof} et ${account}.`],
    ];
    const { run } = readinessPage();
    for (const [proofReady, synced, sentence] of cases) {
      assert.equal(run(`shareReadinessNeeds(${proofReady}, ${synced})`), sentence, `proof ${proofReady}, synced ${synced}`);
    }
  });
});

describe('beta recipe', () => {
  test('a journey complete but for the share step names that one step', () => {
    const { run } = readinessPage();
    const recipe = plain(
      run(`(() => {
        const recipe = windowsRecipeEvidence();
        for (const key of Object.keys(recipe.native_flow)) recipe.native_flow[key] = true;
        for (const key of Object.keys(recipe.report)) if (key !== 'share_url') recipe.report[key] = true;
        recipe.report.shared = false;
        recipe.second_model = { ref: 'hermes3:8b', installed: true, benchmarked: false, tokens_per_second: null };
        recipe.release_freshness_ok = true;
        return { missing: windowsRecipeMissingSteps(recipe), status: windowsRecipeStatus(recipe, 'copiée') };
      })()`),
    );
    assert.deepEqual(recipe.missing, ['cliquer Partager']);
    assert.equal(recipe.status, 'Recette copiée, encore à faire : cliquer Partager');
  });

  test('a fresh recipe: key order, defaults, incomplete notes and at most four steps in the status', () => {
    const { run } = readinessPage();
    const recipe = plain(run('windowsRecipeEvidence()'));
    assert.deepEqual(Object.keys(recipe), [
      'ok', 'tested_at', 'tester', 'machine', 'app_version', 'release_channel', 'platform', 'build_id', 'release_freshness_ok',
      'native_flow', 'second_model', 'report', 'public_release', 'machine_evidence', 'benchmark_evidence', 'notes',
    ]);
    assert.equal(recipe.ok, false);
    assert.equal(recipe.app_version, '0.1.1');
    assert.equal(recipe.release_channel, 'beta');
    assert.equal(recipe.benchmark_evidence, null);
    assert.equal(recipe.machine_evidence.vram_gb, 24);
    const missing = plain(run('windowsRecipeMissingSteps(windowsRecipeEvidence())'));
    assert.equal(recipe.notes, 'Recette incomplète : ' + missing.join(' ; '));
    assert.ok(missing.length > 4);
    assert.equal(run('windowsRecipeStatus(windowsRecipeEvidence(), "écrite")'), 'Recette écrite, encore à faire : ' + missing.slice(0, 4).join(' ; '));
    assert.equal(run('windowsRecipeStatus({ ok: true }, "copiée")'), 'Recette bêta complète copiée');
    assert.equal(run('windowsRecipeStatusKind({ ok: false })'), 'warn');
  });

  test('ten redraws within 700 ms write the recipe once, with a final line feed', async () => {
    const writes = [];
    const invoke = (name, args) => {
      if (name === 'write_windows_recipe_file') writes.push(args.content);
      return Promise.resolve(name === 'write_windows_recipe_file' ? '/tmp/RECETTE-RESULTAT.json' : null);
    };
    const { run, page } = readinessPage({ invoke });
    page.advance(1000);
    await Promise.resolve();
    writes.length = 0;
    for (let i = 0; i < 10; i += 1) {
      run('renderReadinessPanel()');
      page.advance(60);
    }
    assert.equal(writes.length, 0);
    page.advance(700);
    await Promise.resolve();
    assert.equal(writes.length, 1);
    assert.ok(writes[0].endsWith('}\n'));
    assert.equal(JSON.parse(writes[0]).platform, 'windows-x64');
  });
});

describe('decision PDF sheet', () => {
  test('excerpts and metric bars at their bounds', () => {
    const { run } = readinessPage();
    const excerpt = run(`pdfExcerpt('a'.repeat(500), 220)`);
    assert.equal(excerpt.length, 220);
    assert.ok(excerpt.endsWith('…'));
    assert.equal(run(`pdfExcerpt('  un \\n\\t deux  ')`), 'un deux');
    const cases = [
      [0, 24, 'à confirmer', '4%'],
      [48, 24, '48 Go', '100%'],
      [12, 24, '12 Go', '50%'],
      [0.5, 24, '0,5 Go', '4%'],
      [1536.25, 2048, '1\u202f536,3 Go', '75%'],
    ];
    for (const [value, max, shown, width] of cases) {
      const bar = run(`(() => { const bar = pdfMetricBar('VRAM', ${value}, frenchGigabytes, ${max}, 'légende');
        return { text: bar.textContent, width: bar.querySelector('i').style.width, label: bar.querySelector('.pdf-meter').getAttribute('aria-label') }; })()`);
      assert.ok(bar.text.includes(shown), `${value}: ${bar.text}`);
      assert.equal(bar.width, width, String(value));
      assert.equal(bar.label, 'VRAM ' + width.replace('%', '\u00a0%'), String(value));
    }
  });

  test('a report without measurements prints every fallback and twelve proof lines', () => {
    const { run } = readinessPage();
    run("override('currentDigitalTwin', () => null); override('digitalTwinSummary', () => null);");
    const sheet = run('premiumReportSheet(readinessReport())');
    const text = sheet.textContent;
    const items = run('premiumReportSheet(readinessReport()).querySelectorAll(".pdf-proof-band li").length');
    assert.equal(items, 12);
    for (const expected of [
      'Rapport IA locale',
      'Benchmark court à lancer',
      'Recommendation Engine v2 à lancer',
      'Lien à générer',
      'Achat seulement après vérification',
      'Aucun achat prioritaire',
      'Dossier upgrade IA locale',
      'Comparaison locale non lancée.',
      'Décision Korvanta',
      'Scan, modèles, preuve locale, upgrade utile.',
    ]) {
      assert.ok(text.includes(expected), `sheet reads "${expected}"`);
    }
  });

  test('an active no-buy scenario shows no purchase and no buying link', () => {
    const { run } = readinessPage();
    run(`override('digitalTwinSummary', () => ({ decision: { key: 'no_buy', label: 'Pas d\\'achat', rationale: 'Rien de neuf.' }, compatibility: { status: 'probable', confidence: 'medium' },
           target: { gpu: 'RTX', vram_gb: 24, ram_gb: null }, cost: { min: 0, max: 0, as_of: '2026-07-01' }, newly_reachable_models: [] }));
         override('digitalTwinSuppressesPurchases', () => true);`);
    const text = run('premiumReportSheet(readinessReport()).textContent');
    for (const expected of [
      'Aucun achat proposé',
      'Aucun achat utile pour ce scénario.',
      'Ne pas acheter pour ce scénario : aucun nouveau palier utile n\'est démontré.',
      'La simulation exige d\'abord de vérifier les inconnues physiques.',
      'inconnu · pré-évaluation probable',
    ]) {
      assert.ok(text.includes(expected), `sheet reads "${expected}"`);
    }
  });

  test('printing without a scan shows the warning and prints nothing', () => {
    const { run, id } = readinessPage({ scanned: false });
    run('window.print = () => { throw new Error("printed"); }');
    run('printPremiumReport()');
    assert.equal(id('statusText').textContent, 'Scan requis avant rapport PDF');
    assert.equal(id('printReportRoot').children.length, 0);
  });
});
