// The image model library card: its pure rules (documents read with their
// caps, badges, the three views' texts, the snapshot) from the module
// itself, then the card on a small page: tabs, the download followed by
// polling only while it runs, the consent refusals, a run found again at
// start, and the demo mode.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createPageContext, el } from './support/fake-page.mjs';
import * as rules from '../../ui/app/panels/model-library/rules.js';

const HEX = 'ab'.repeat(32);
const model = (id, extra = {}) => ({
  id,
  label: 'Modèle ' + id,
  filename: id + '.safetensors',
  size_bytes: 4265146304,
  sha256: HEX,
  license_id: 'creativeml-openrail-m',
  publisher: 'Comfy Org archive',
  revision: 'ce8e3e3657a9b767b33fc0171ff91fb04aed1b2f',
  minimum_vram_gb: 4,
  comfortable_vram_gb: 8,
  ...extra,
});
const catalogDoc = (extra = {}) => ({
  schema_version: 'korvanta.comfyui_model_catalog.v1',
  catalog_version: '2026-08-08.1',
  models: [model('sd15_starter'), model('sdxl_base', { size_bytes: 6938078334 })],
  workflow_packs: [
    { id: 'starter_sd15_512', label: 'Premier rendu SD 1.5 · 512', required_model_id: 'sd15_starter', width: 512, height: 512, steps: 20 },
  ],
  boundaries: {},
  ...extra,
});
const runDoc = (status, extra = {}) => ({
  schema_version: 'korvanta.comfyui_model_download.v1',
  run_id: 'imgdl-' + '0'.repeat(24),
  status,
  headline: 'Téléchargement du modèle',
  summary: 'Le flux HTTPS reste borné.',
  model: { id: 'sd15_starter', label: 'Stable Diffusion 1.5 · démarrage' },
  progress: { bytes_downloaded: 1000000000, bytes_total: 4265146304, resumed_from_bytes: 0, percent_tenths: 234 },
  integrity: { observed_sha256: null, size_verified: false, sha256_verified: false, atomic_rename_completed: false },
  evidence: { partial_file_preserved: true },
  failure_class: null,
  ...extra,
});
const planDoc = (extra = {}) => ({
  schema_version: 'korvanta.comfyui_model_install_plan.v1',
  status: 'ready',
  headline: 'Modèle prêt à télécharger',
  summary: 'La destination, l\'espace disque et la source épinglée ont été vérifiés.',
  action_available: true,
  action_label: 'Télécharger et vérifier',
  model: { id: 'sd15_starter', label: 'Stable Diffusion 1.5 · démarrage' },
  storage: { available_bytes: 85899345920, bytes_to_download: 4265146304, required_bytes: 6412629952, sufficient: true },
  existing: { status: 'absent', detected: false },
  partial: { detected: false, bytes: 0, resumable: false },
  warnings: [],
  ...extra,
});
const inventoryDoc = (items, extra = {}) => ({
  schema_version: 'korvanta.comfyui_model_inventory.v1',
  status: 'ready',
  headline: 'Bibliothèque ComfyUI détectée',
  summary: items.length + ' fichiers de modèle inventoriés dans cinq catégories bornées.',
  store: { detected: true },
  categories: [{ id: 'checkpoints', count: items.length, total_size_bytes: 1 }, { id: 'upscale_models', count: 0, total_size_bytes: 0 }],
  items,
  catalog_models: [{ model_id: 'sd15_starter', status: 'detected_size_match', detected_by_filename: true, size_matches: true }],
  truncated: false,
  ...extra,
});
const emptyLibrary = () => ({ catalog: null, inventory: null, error: '', plans: {}, verifications: {}, download: null, receipt: null });

describe('page formatting', () => {
  test('formatBytes', () => {
    const cases = [[0, ''], [-5, ''], ['abc', ''], [1024, '1\u202f024 o'], [1025, '1,0 Ko'], [1048576, '1\u202f024,0 Ko'], [1048577, '1,0 Mo'], [4265146304, '4,0 Go']];
    for (const [value, want] of cases) assert.equal(rules.formatBytes(value), want, String(value));
  });
  test('percentages in the French form', () => {
    assert.equal(rules.percentText(234), '23,4\u00a0%');
    assert.equal(rules.percentText(125), '12,5\u00a0%');
    assert.equal(rules.percentText(1000), '100\u00a0%');
    assert.equal(rules.percentText(-3), '0\u00a0%');
  });
  test('the reference ids are recognised once trimmed', () => {
    assert.equal(rules.isUnqualifiedImageLibraryCommand(' qwen_image_2_1 '), true);
    assert.equal(rules.isUnqualifiedImageLibraryCommand('qwen_image_2_1_image_edit'), true);
    assert.equal(rules.isUnqualifiedImageLibraryCommand('sd15_starter'), false);
  });
});

describe('documents read by the card', () => {
  test('a document of another schema is no view', () => {
    assert.equal(rules.readCatalog({ ...catalogDoc(), schema_version: 'korvanta.comfyui_model_catalog.v2' }), null);
    assert.equal(rules.readRun(null), null);
    assert.equal(rules.readInventory(catalogDoc()), null);
  });
  test('catalogue models need an id, a file name and a 64-hex digest; caps hold', () => {
    const catalog = rules.readCatalog(
      catalogDoc({
        models: [
          model('short', { sha256: 'a'.repeat(63) }),
          model('upper', { sha256: 'AB'.repeat(32) }),
          model('', {}),
          model('nofile', { filename: '' }),
          ...Array.from({ length: 10 }, (_, i) => model('m' + i, { label: '' })),
        ],
        reference_previews: [
          { id: 'qwen_image_2_1', installable: false, helmora_install_qualified: false },
          { id: 'qualified', installable: false, helmora_install_qualified: true },
        ],
      }),
    );
    assert.deepEqual(catalog.models.map((m) => m.id), ['upper', 'm0', 'm1', 'm2', 'm3', 'm4', 'm5', 'm6']);
    assert.equal(catalog.models[0].sha256, 'ab'.repeat(32));
    assert.equal(catalog.models[1].label, 'Modèle IA Image');
    assert.deepEqual(catalog.reference_previews.map((r) => r.id), ['qwen_image_2_1']);
  });
  test('a run keeps its percentage within 0..1000 and nulls for empty texts', () => {
    const run = rules.readRun(runDoc('downloading', { failure_class: '', progress: { percent_tenths: 4000 }, headline: '' }));
    assert.equal(run.progress.percent_tenths, 1000);
    assert.equal(run.failure_class, null);
    assert.equal(run.headline, 'Téléchargement IA Image');
  });
  test('inventory names are cut and defaulted', () => {
    const inventory = rules.readInventory(inventoryDoc([{ category: 'loras', name: 'x'.repeat(400), catalog_model_id: '' }, { category: 'vae' }]));
    assert.equal(inventory.items[0].name.length, 320);
    assert.equal(inventory.items[0].catalog_model_id, null);
    assert.equal(inventory.items[1].name, 'modèle sans nom');
  });
});

describe('badges and actions of a catalogue row', () => {
  const library = (extra) => ({ ...emptyLibrary(), ...extra });
  const verified = { sd15_starter: rules.readVerification({ schema_version: 'korvanta.comfyui_model_verification.v1', model_id: 'sd15_starter', status: 'verified', sha256_verified: true }) };
  const plan = (extra) => ({ sd15_starter: rules.readPlan(planDoc(extra)) });
  const cases = [
    ['nothing known', {}, 'Disponible', 'available'],
    ['a verification beats a conflicting plan', { verifications: verified, plans: plan({ status: 'existing_conflict' }) }, 'SHA-256 vérifié', 'verified'],
    ['a completed verified run', { download: rules.readRun(runDoc('completed', { integrity: { sha256_verified: true } })) }, 'Installé et vérifié', 'verified'],
    ['an active run', { download: rules.readRun(runDoc('cancel_requested')) }, 'Téléchargement en cours', 'active'],
    ['a cancelled run', { download: rules.readRun(runDoc('cancelled')) }, 'Reprise disponible', 'partial'],
    ['a plan installed_verified', { plans: plan({ status: 'installed_verified' }) }, 'Installé et vérifié', 'verified'],
    ['a plan existing_conflict', { plans: plan({ status: 'existing_conflict' }) }, 'Fichier différent', 'conflict'],
    ['a plan ready_to_resume', { plans: plan({ status: 'ready_to_resume' }) }, 'Reprise disponible', 'partial'],
    ['inventory size match', { inventory: rules.readInventory(inventoryDoc([])) }, 'Détecté · hash à vérifier', 'detected'],
    [
      'inventory other size',
      { inventory: rules.readInventory(inventoryDoc([], { catalog_models: [{ model_id: 'sd15_starter', detected_by_filename: true }] })) },
      'Taille différente',
      'conflict',
    ],
  ];
  for (const [name, extra, label, kind] of cases) {
    test(name, () => assert.deepEqual(rules.modelBadge('sd15_starter', library(extra)), { label, kind }));
  }
  test('buttons by badge and plan', () => {
    const labels = (extra, options) => rules.modelActions('sd15_starter', library(extra), options).map((a) => a.label);
    assert.deepEqual(labels({}), ["Préparer l'installation", 'Vérifier localement']);
    assert.deepEqual(labels({ plans: plan({ action_available: false, status: 'storage_unknown' }) }), ['Revérifier le préflight', 'Vérifier localement']);
    assert.deepEqual(labels({ plans: plan({ action_label: 'Reprendre et vérifier' }) }), ['Reprendre et vérifier', 'Vérifier localement']);
    assert.deepEqual(labels({ verifications: verified }), ['Revérifier', 'Supprimer']);
    assert.deepEqual(labels({ verifications: verified }, { removable: false }), ['Revérifier']);
  });
  test('the plan space line', () => {
    assert.equal(
      rules.planSpaceLine(rules.readPlan(planDoc({ storage: { available_bytes: null, bytes_to_download: 1048577 } }))),
      'Espace libre non confirmé · 1,0 Mo à recevoir',
    );
    assert.equal(
      rules.planSpaceLine(rules.readPlan(planDoc({ storage: { available_bytes: 2097152, bytes_to_download: 2048 }, partial: { resumable: true, bytes: 4096 } }))),
      '2,0 Mo libres · 2,0 Ko à recevoir · reprise à 4,0 Ko',
    );
  });
});

describe('views', () => {
  test('head badge, first rule that holds', () => {
    const catalog = rules.readCatalog(catalogDoc());
    assert.equal(rules.headBadge(emptyLibrary()), 'catalogue local');
    assert.equal(rules.headBadge({ ...emptyLibrary(), catalog }), '2 modèles · 0 référence · 1 workflows');
    const one = rules.readInventory(inventoryDoc([{ category: 'vae', name: 'a.pt' }]));
    assert.equal(rules.headBadge({ ...emptyLibrary(), catalog, inventory: one }), '1 fichier');
    assert.equal(rules.headBadge({ ...emptyLibrary(), download: rules.readRun(runDoc('completed')) }), 'modèle vérifié');
    assert.equal(rules.headBadge({ ...emptyLibrary(), download: rules.readRun(runDoc('downloading')) }), '23,4\u00a0%');
  });
  test('the inventory lists 80 items and counts the rest', () => {
    const items = Array.from({ length: 81 }, (_, i) => ({ category: 'checkpoints', name: `m${i}.safetensors`, size_bytes: 2048 }));
    items[0].catalog_model_id = 'sd15_starter';
    const view = rules.inventoryView({ ...emptyLibrary(), inventory: rules.readInventory(inventoryDoc(items, { truncated: true })) });
    assert.equal(view.button, "Actualiser l'inventaire");
    assert.match(view.summary, / · liste tronquée$/);
    assert.equal(view.list.items.length, 80);
    assert.equal(view.list.items[0].detail, '2,0 Ko · catalogue');
    assert.equal(view.list.more, '1 autres fichiers masqués dans cette vue.');
    assert.deepEqual(view.list.categories, [
      { label: 'checkpoints', detail: '81 · 1 o' },
      { label: 'upscale models', detail: '0' },
    ]);
  });
  test('the inventory without items, not ready, or missing', () => {
    const empty = rules.inventoryView({ ...emptyLibrary(), inventory: rules.readInventory(inventoryDoc([])) });
    assert.equal(empty.list.empty, 'Aucun fichier de modèle reconnu dans les cinq catégories.');
    const failed = rules.inventoryView({
      ...emptyLibrary(),
      inventory: rules.readInventory(inventoryDoc([], { status: 'config_not_found', summary: 'Installez puis lancez ComfyUI Desktop.' })),
    });
    assert.deepEqual(failed.list, { only: 'Installez puis lancez ComfyUI Desktop.' });
    assert.deepEqual(rules.inventoryView({ ...emptyLibrary(), error: 'Panne' }), {
      button: 'Inspecter la bibliothèque', heading: 'Inventaire interrompu', summary: 'Panne', list: null,
    });
  });
  test('the download view', () => {
    assert.deepEqual(rules.downloadView(null).stop, { label: 'Arrêter', enabled: false });
    const requested = rules.downloadView(rules.readRun(runDoc('cancel_requested')));
    assert.deepEqual(requested.stop, { label: 'Arrêt demandé', enabled: false });
    assert.equal(requested.progress, '23,4\u00a0%');
    const running = rules.downloadView(rules.readRun(runDoc('downloading', { progress: { bytes_downloaded: 3145728, bytes_total: 4194304, resumed_from_bytes: 1048577, percent_tenths: 750 } })));
    assert.deepEqual(running.stop, { label: 'Arrêter', enabled: true });
    assert.equal(running.lines[1], '3,0 Mo / 4,0 Mo · reprise depuis 1,0 Mo');
    assert.equal(rules.downloadView(rules.readRun(runDoc('verifying'))).progress, 'SHA-256 en cours');
  });
  test('the snapshot carries no file name found on the disk', () => {
    const library = {
      ...emptyLibrary(),
      catalog: rules.readCatalog(catalogDoc()),
      inventory: rules.readInventory(inventoryDoc([{ category: 'loras', name: 'private-person.safetensors' }])),
      download: rules.readRun(runDoc('failed', { failure_class: 'sha256_mismatch' })),
    };
    const snapshot = rules.libraryReportSnapshot(library);
    assert.equal(snapshot.schema_version, 'korvanta.comfyui_model_library_report.v1');
    assert.deepEqual(snapshot.catalog_model_ids, ['sd15_starter', 'sdxl_base']);
    assert.equal(snapshot.active_or_last_download.failure_class, 'sha256_mismatch');
    assert.equal(snapshot.inventory.custom_filenames_included, false);
    assert.equal(snapshot.last_workflow_export, null);
    assert.doesNotMatch(JSON.stringify(snapshot), /private-person/);
  });
});

// ---- The card on a small page ----

const IDS = [
  'imageModelLibraryState', 'imageLibraryPacksPanel', 'imageLibraryInstalledPanel', 'imageLibraryTransferPanel',
  'imageModelCatalogList', 'imageModelInventorySummary', 'inspectImageModelLibraryBtn', 'imageModelInventoryList',
  'imageModelDownloadBox', 'imageModelDownloadText', 'imageModelDownloadProgress', 'imageModelDownloadProgressText',
  'cancelImageModelDownloadBtn', 'imageWorkflowExportReceipt',
];

// The card installed with ANSWERS: command name → function(args) giving the
// answer (or throwing the core's text). Records every call and status.
function card(answers, { shell = true } = {}) {
  const page = createPageContext({ shell: shell ? { core: { invoke: () => Promise.reject(new Error('unused')) } } : undefined });
  const document = page.document;
  const root = el(document, 'div.image-model-library', {}, [
    ...['packs', 'installed', 'transfer'].map((key) =>
      el(document, `button#imageLibrary${key[0].toUpperCase() + key.slice(1)}Tab`, { 'data-image-library-tab': key }),
    ),
    ...IDS.map((id) => el(document, (id.endsWith('Btn') ? 'button' : id.endsWith('Progress') ? 'progress' : 'div') + '#' + id)),
  ]);
  document.body.appendChild(root);
  const { installModelLibrary } = page.module('app/panels/model-library/model-library.js');
  const registry = page.module('app/lib/registry.js');
  const calls = [];
  const statuses = [];
  registry.provide({ setStatus: (text, tone) => statuses.push([text, tone]) });
  const call = (name, args) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (!answer) return Promise.reject(new Error('no answer for ' + name));
    try {
      return Promise.resolve(answer(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const elements = Object.fromEntries([...IDS, 'imageLibraryPacksTab', 'imageLibraryInstalledTab', 'imageLibraryTransferTab'].map((id) => [id, document.getElementById(id)]));
  const started = installModelLibrary({ call, registry, elements });
  const $ = (id) => document.getElementById(id);
  const button = (attribute, value) => document.querySelector(`[${attribute}="${value}"]`);
  return { page, started, calls, statuses, $, button, registry };
}

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

describe('the card', () => {
  test('a download is polled every 750 ms while it runs, then the inventory is read', async () => {
    const states = ['downloading', 'verifying', 'completed'];
    const answers = {
      get_comfyui_model_catalog: () => catalogDoc(),
      get_comfyui_model_download: (args) =>
        args.runId ? runDoc(states.shift(), { integrity: { sha256_verified: true } }) : null,
      prepare_comfyui_model_install: () => planDoc(),
      start_comfyui_model_install: () => runDoc('starting'),
      inspect_comfyui_model_library: () => inventoryDoc([{ category: 'checkpoints', name: 'sd15_starter.safetensors', catalog_model_id: 'sd15_starter' }]),
    };
    const { page, started, calls, statuses, $, button, registry } = card(answers);
    await started;
    await settle();
    assert.deepEqual(calls.map(([name]) => name), ['get_comfyui_model_catalog', 'get_comfyui_model_download']);
    assert.equal($('imageModelLibraryState').textContent, '2 modèles · 0 référence · 1 workflows');
    button('data-prepare-image-model', 'sd15_starter').click();
    await settle();
    assert.deepEqual(statuses.at(-1), ['Installation IA Image prête pour confirmation', 'ok']);
    button('data-install-image-model', 'sd15_starter').click();
    await settle();
    assert.equal($('imageLibraryTransferPanel').hidden, false);
    assert.equal($('imageLibraryPacksPanel').hidden, true);
    assert.equal($('imageLibraryTransferTab').getAttribute('aria-selected'), 'true');
    assert.equal($('cancelImageModelDownloadBtn').disabled, false);
    const polls = () => calls.filter(([name, args]) => name === 'get_comfyui_model_download' && args.runId).length;
    page.advance(749);
    await settle();
    assert.equal(polls(), 0);
    page.advance(1);
    await settle();
    assert.equal(polls(), 1);
    assert.equal($('imageModelLibraryState').textContent, '23,4\u00a0%');
    page.advance(750);
    await settle();
    assert.equal($('imageModelDownloadProgressText').textContent, 'SHA-256 en cours');
    page.advance(750);
    await settle();
    assert.equal(polls(), 3);
    assert.equal(calls.at(-1)[0], 'inspect_comfyui_model_library');
    assert.deepEqual(statuses.at(-1), ['Modèle ComfyUI installé et SHA-256 vérifié', 'ok']);
    assert.equal($('imageModelLibraryState').textContent, 'modèle vérifié');
    const snapshot = registry.lookup('imageModelLibrarySummary')();
    assert.equal(snapshot.active_or_last_download.status, 'completed');
    assert.deepEqual(snapshot.inventory.catalog_models.map((entry) => entry.model_id), ['sd15_starter']);
    page.advance(5000);
    await settle();
    assert.equal(polls(), 3, 'no poll once the run ended');
  });

  test('a failed poll keeps polling while the stored run is active', async () => {
    let fail = true;
    const { page, started, calls } = card({
      get_comfyui_model_catalog: () => catalogDoc(),
      get_comfyui_model_download: (args) => {
        if (!args.runId) return runDoc('downloading');
        if (fail) {
          fail = false;
          throw new Error('coupure');
        }
        return runDoc('cancelled');
      },
    });
    await started;
    await settle();
    page.advance(750);
    await settle();
    page.advance(750);
    await settle();
    assert.equal(calls.filter(([name, args]) => name === 'get_comfyui_model_download' && args.runId).length, 2);
  });

  test('a run started before the page loaded is found again', async () => {
    const { started, $ } = card({
      get_comfyui_model_catalog: () => catalogDoc(),
      get_comfyui_model_download: () => runDoc('downloading'),
    });
    await started;
    await settle();
    assert.equal($('imageLibraryTransferPanel').hidden, false);
    assert.equal($('imageModelLibraryState').textContent, '23,4\u00a0%');
    assert.equal($('inspectImageModelLibraryBtn').disabled, true);
    assert.equal(document_badge($, 'sd15_starter'), 'Téléchargement en cours');
  });

  test('refusals in the native dialog are warnings, other failures errors', async () => {
    const { started, statuses, button, $ } = card({
      get_comfyui_model_catalog: () => catalogDoc(),
      get_comfyui_model_download: () => null,
      prepare_comfyui_model_install: () => planDoc(),
      start_comfyui_model_install: () => {
        throw 'image_model_install_cancelled_by_user: téléchargement annulé dans la boîte de dialogue système';
      },
      verify_comfyui_catalog_model: () => ({ schema_version: 'korvanta.comfyui_model_verification.v1', model_id: 'sd15_starter', status: 'verified', sha256_verified: true }),
      remove_comfyui_catalog_model: () => {
        throw 'image_model_removal_cancelled_by_user: suppression annulée dans la boîte de dialogue système';
      },
      export_comfyui_workflow_pack: () => {
        throw 'Un workflow portant ce nom existe déjà.';
      },
    });
    await started;
    button('data-prepare-image-model', 'sd15_starter').click();
    await settle();
    button('data-install-image-model', 'sd15_starter').click();
    await settle();
    assert.deepEqual(statuses.at(-1), ['Installation du modèle annulée, aucun téléchargement lancé', 'warn']);
    button('data-verify-image-model', 'sd15_starter').click();
    await settle();
    assert.equal(document_badge($, 'sd15_starter'), 'SHA-256 vérifié');
    button('data-remove-image-model', 'sd15_starter').click();
    await settle();
    assert.deepEqual(statuses.at(-1), ['Suppression annulée, modèle conservé', 'warn']);
    assert.equal(document_badge($, 'sd15_starter'), 'SHA-256 vérifié');
    button('data-export-image-workflow', 'starter_sd15_512').click();
    await settle();
    assert.deepEqual(statuses.at(-1), ['Export workflow : Un workflow portant ce nom existe déjà.', 'bad']);
  });

  test('a wrong contract is an error in French', async () => {
    const { started, statuses, $ } = card({
      get_comfyui_model_catalog: () => catalogDoc(),
      get_comfyui_model_download: () => null,
      inspect_comfyui_model_library: () => ({ schema_version: 'other' }),
    });
    await started;
    $('inspectImageModelLibraryBtn').click();
    await settle();
    assert.deepEqual(statuses.at(-1), ["Inventaire IA Image : Contrat d'inventaire IA Image inattendu.", 'bad']);
    assert.match($('imageModelInventorySummary').textContent, /^Inventaire interrompu/);
  });

  test('demo mode: the demonstration catalogue with its reference, no removal offered', async () => {
    const page = createPageContext();
    page.module('app/panels/model-library/demo.js');
    const commands = page.module('app/lib/commands.js');
    const answers = Object.fromEntries(
      ['get_comfyui_model_catalog', 'verify_comfyui_catalog_model', 'export_comfyui_workflow_pack'].map((name) => [name, (args) => commands.demoAnswers.get(name)(args ?? {})]),
    );
    const { started, $, button } = card(answers, { shell: false });
    await started;
    await settle();
    assert.equal($('imageModelLibraryState').textContent, '2 modèles · 1 référence · 2 workflows');
    assert.match($('imageModelCatalogList').textContent, /Qwen Image 2\.1/);
    assert.match($('imageModelCatalogList').textContent, /Licence Qwen Research : recherche et évaluation non commerciales seulement\./);
    button('data-verify-image-model', 'sdxl_base').click();
    await settle();
    assert.equal(document_badge($, 'sdxl_base'), 'SHA-256 vérifié');
    assert.equal(button('data-remove-image-model', 'sdxl_base'), null);
    button('data-export-image-workflow', 'quality_sdxl_1024').click();
    await settle();
    assert.match($('imageWorkflowExportReceipt').textContent, /korvanta-quality_sdxl_1024\.json · downloads\/Korvanta\/ComfyUI-Workflows/);
  });
});

function document_badge($, modelId) {
  const row = $('imageModelCatalogList').querySelector(`[data-image-model-row="${modelId}"]`);
  return row.querySelector('.image-model-badge').textContent;
}
