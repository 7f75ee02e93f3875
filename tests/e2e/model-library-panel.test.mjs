// The image model library card clicked through the page host with the real
// core behind it and the fake HTTPS model host: the French texts without a
// ComfyUI configuration, then the catalogue, the inventory, a download
// followed while it runs, found again after a reload, stopped and resumed
// to a verified install, the verification, a workflow pack exported twice;
// with dialogs refused, the removal and the install refused; with a host
// whose file does not match the catalogue digest, a download that ends
// without an install; and the removal confirmed. Screenshots at 1360×880
// and 420 wide when KVH_SCREENSHOT_DIR is set.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  makeTempDir,
  painted,
  startModelHost,
  statusAfter,
  waitStatus,
  waitUntil,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';

const SIZE = 8 * 1024 * 1024;

// The machine workspace on the image panel, at the library's tab KEY.
async function openLibrary(page, key = 'packs') {
  await page.click('#workspaceMachineBtn');
  await page.selectOption('#workspaceSectionSelect', '.image-readiness-panel').catch(() => {});
  await page.waitForSelector('[data-image-model-row="sd15_starter"]');
  await page.click(`[data-image-library-tab="${key}"]`);
}

const text = (page, selector) => page.$eval(selector, (node) => node.innerText.replace(/[^\S\u00a0\u202f]+/g, ' ').trim());
const badge = (page, id) => text(page, `[data-image-model-row="${id}"] .image-model-badge`);
const click = (page, selector, busy) => statusAfter(page, () => page.click(selector), busy);

async function shoot(page, name, selector) {
  const dir = process.env.KVH_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  for (const width of [1360, 420]) {
    await page.setViewportSize({ width, height: 880 });
    await page.locator(selector).scrollIntoViewIfNeeded();
    await painted(page);
    await page.screenshot({ path: path.join(dir, `model-library-${name}-${width}.png`) });
  }
  await page.setViewportSize({ width: 1360, height: 880 });
}

test('the model library card through the page host and the fake model host', { timeout: 600_000 }, async () => {
  const root = makeTempDir('kvh-model-library-');
  const appData = path.join(root, 'appdata');
  const comfy = path.join(root, 'comfy');
  const dataDir = path.join(root, 'data');
  const checkpoints = path.join(comfy, 'models', 'checkpoints');
  const sd15 = path.join(checkpoints, 'v1-5-pruned-emaonly.safetensors');
  const sd15Partial = path.join(checkpoints, '.v1-5-pruned-emaonly.safetensors.korvanta.part');
  const exports = path.join(dataDir, 'Downloads', 'Korvanta', 'ComfyUI-Workflows');
  fs.mkdirSync(path.join(appData, 'ComfyUI'), { recursive: true });
  fs.mkdirSync(path.join(comfy, 'models', 'loras', 'styles'), { recursive: true });
  fs.writeFileSync(path.join(comfy, 'models', 'loras', 'styles', 'Aquarelle.safetensors'), Buffer.alloc(2048, 1));
  fs.writeFileSync(path.join(comfy, 'models', 'loras', 'notes.txt'), 'pas un modèle');
  const env = { APPDATA: appData };

  // The first answer of each file stalls after 4 MiB and drips a byte every 200 ms.
  const stalling = await startModelHost(root, ['--size', String(SIZE), '--stall-after', String(SIZE / 2), '--drip-ms', '200']);
  try {
    await withAppPage({ dataDir, dialogs: 'accept', extraArgs: ['--model-library', stalling.file], env }, async (page) => {
      await openLibrary(page);
      assert.equal(await text(page, '#imageModelLibraryState'), '2 modèles · 0 référence · 2 workflows');
      assert.equal(await badge(page, 'sd15_starter'), 'Disponible');

      // No ComfyUI Desktop configuration yet: the card says so in French.
      await page.click('[data-image-library-tab="installed"]');
      assert.deepEqual(await click(page, '#inspectImageModelLibraryBtn', /^Inventaire borné/), [
        'Configuration ComfyUI Desktop non détectée',
        'warn',
      ]);
      assert.match(await text(page, '#imageModelInventoryList'), /Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles\./);
      await page.click('[data-image-library-tab="packs"]');
      assert.deepEqual(await click(page, '[data-prepare-image-model="sd15_starter"]', /^Préflight du modèle/), [
        'Configuration ComfyUI Desktop non détectée',
        'warn',
      ]);
      assert.match(await text(page, '[data-image-model-row="sd15_starter"]'), /Revérifier le préflight/);
      assert.deepEqual(await click(page, '[data-verify-image-model="sd15_starter"]', /^Calcul du SHA-256/), [
        'Vérification modèle : Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles.',
        'bad',
      ]);

      fs.writeFileSync(path.join(appData, 'ComfyUI', 'config.json'), JSON.stringify({ basePath: comfy }));
      await page.click('[data-image-library-tab="installed"]');
      assert.deepEqual(await click(page, '#inspectImageModelLibraryBtn', /^Inventaire borné/), ['Bibliothèque ComfyUI inventoriée', 'ok']);
      assert.equal(await text(page, '#imageModelInventorySummary'), 'Bibliothèque ComfyUI détectée 1 fichier de modèle inventorié dans cinq catégories bornées.');
      assert.match(await text(page, '#imageModelInventoryList'), /loras styles\/Aquarelle\.safetensors 2,0 Ko/);
      assert.doesNotMatch(await text(page, '#imageModelInventoryList'), /notes\.txt/);
      assert.equal(await text(page, '#inspectImageModelLibraryBtn'), "Actualiser l'inventaire");
      await shoot(page, 'installed', '.image-model-library');

      await page.click('[data-image-library-tab="packs"]');
      assert.deepEqual(await click(page, '[data-prepare-image-model="sd15_starter"]', /^Préflight du modèle/), [
        'Installation IA Image prête pour confirmation',
        'ok',
      ]);
      const row = await text(page, '[data-image-model-row="sd15_starter"]');
      assert.match(row, /Modèle prêt à télécharger/);
      assert.match(row, / libres · 8,0 Mo à recevoir/);
      await shoot(page, 'plan', '[data-image-model-row="sd15_starter"]');

      // The download runs: the bar moves and stays at 50 % while the host drips.
      assert.deepEqual(await click(page, '[data-install-image-model="sd15_starter"]', /^Confirmation système/), [
        'Téléchargement vérifié du modèle IA Image en cours...',
        '',
      ]);
      assert.equal(await page.isVisible('#imageLibraryTransferPanel'), true);
      await page.waitForFunction(() => document.getElementById('imageModelDownloadProgressText').textContent === '50\u00a0%');
      assert.equal(await page.$eval('#imageModelDownloadProgress', (bar) => bar.value), 500);
      assert.match(await text(page, '#imageModelDownloadText'), /Stable Diffusion 1\.5 · démarrage · Le flux HTTPS reste borné/);
      assert.equal(await page.isVisible('#cancelImageModelDownloadBtn'), true, 'the stop button while the download runs');
      assert.equal(await page.isDisabled('#inspectImageModelLibraryBtn'), true);
      assert.equal(await badge(page, 'sd15_starter'), 'Téléchargement en cours');
      await shoot(page, 'transfer', '#imageModelDownloadBox');

      // A reload finds the running download again.
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
      await page.click('#workspaceMachineBtn');
      await page.selectOption('#workspaceSectionSelect', '.image-readiness-panel').catch(() => {});
      await page.waitForFunction(() => document.getElementById('imageModelDownloadProgressText').textContent === '50\u00a0%');
      assert.equal(await page.isVisible('#imageLibraryTransferPanel'), true);
      assert.equal(await text(page, '#imageModelLibraryState'), '50\u00a0%');

      // Stopped: the partial file stays for a resume.
      const [stopped] = await click(page, '#cancelImageModelDownloadBtn', /^Arrêt du téléchargement demandé/);
      if (stopped !== 'Téléchargement IA Image terminé sans installation') {
        assert.equal(await text(page, '#cancelImageModelDownloadBtn'), 'Arrêt demandé');
        await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Téléchargement IA Image terminé sans installation');
      }
      assert.match(await text(page, '#imageModelDownloadText'), /^Téléchargement arrêté /);
      assert.equal(await page.isVisible('#cancelImageModelDownloadBtn'), false, 'no stop button once the download stopped');
      assert.ok(fs.statSync(sd15Partial).size >= SIZE / 2);
      assert.equal(fs.existsSync(sd15), false);
      await page.click('[data-image-library-tab="packs"]');
      assert.equal(await badge(page, 'sd15_starter'), 'Reprise disponible');
      assert.deepEqual(await click(page, '[data-prepare-image-model="sd15_starter"]', /^Préflight du modèle/), [
        'Installation IA Image prête pour confirmation',
        'ok',
      ]);
      assert.match(await text(page, '[data-image-model-row="sd15_starter"]'), /Reprise vérifiée disponible .* · reprise à 4,\d Mo/);
      await page.click('[data-install-image-model="sd15_starter"]');
      await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Modèle ComfyUI installé et SHA-256 vérifié');
      assert.equal(await text(page, '#imageModelLibraryState'), 'modèle vérifié');
      assert.match(await text(page, '#imageModelDownloadText'), /^Modèle installé et vérifié .* · reprise depuis 4,\d Mo/);
      assert.equal(await page.isVisible('#cancelImageModelDownloadBtn'), false, 'no stop button once the download ended');
      assert.equal(fs.statSync(sd15).size, SIZE);
      assert.equal(crypto.createHash('sha256').update(fs.readFileSync(sd15)).digest('hex'), stalling.library.models.sd15_starter.sha256);
      await page.click('[data-image-library-tab="installed"]');
      assert.match(await text(page, '#imageModelInventoryList'), /checkpoints v1-5-pruned-emaonly\.safetensors 8,0 Mo · catalogue/);
      await page.click('[data-image-library-tab="packs"]');
      assert.equal(await badge(page, 'sd15_starter'), 'Installé et vérifié');

      assert.deepEqual(await click(page, '[data-verify-image-model="sd15_starter"]', /^Calcul du SHA-256/), ['Modèle ComfyUI vérifié', 'ok']);
      assert.equal(await badge(page, 'sd15_starter'), 'SHA-256 vérifié');
      assert.deepEqual(await click(page, '[data-verify-image-model="sdxl_base"]', /^Calcul du SHA-256/), ['Modèle non trouvé', 'warn']);

      // A pack exported twice: two files, the same bytes, nothing overwritten.
      for (let i = 0; i < 2; i += 1) {
        await page.click('[data-image-library-tab="packs"]');
        assert.deepEqual(await click(page, '[data-export-image-workflow="starter_sd15_512"]', /^Export atomique/), [
          'Workflow ComfyUI exporté dans Téléchargements/Korvanta',
          'ok',
        ]);
        if (i === 0) await new Promise((resolve) => setTimeout(resolve, 5));
      }
      const receipt = await text(page, '#imageWorkflowExportReceipt');
      assert.match(receipt, /^Workflow exporté Premier rendu SD 1\.5 · 512 korvanta-starter_sd15_512-\d+\.json · downloads\/Korvanta\/ComfyUI-Workflows Nœuds Core uniquement/);
      const files = fs.readdirSync(exports).sort();
      assert.equal(files.length, 2);
      assert.ok(receipt.includes(files[1]));
      const [first, second] = files.map((name) => fs.readFileSync(path.join(exports, name)));
      assert.ok(first.equals(second));
      assert.equal(JSON.parse(first).extra.korvanta.schema, 'korvanta.comfyui_workflow_pack.v1');
      await shoot(page, 'export', '#imageLibraryTransferPanel');
    });
  } finally {
    await stalling.stop();
  }

  // A host whose SDXL file does not match the catalogue digest.
  const tampered = await startModelHost(root, ['--size', String(SIZE)], (library) => {
    const digest = library.models.sdxl_base.sha256;
    library.models.sdxl_base.sha256 = (digest[0] === '0' ? '1' : '0') + digest.slice(1);
    return library;
  });
  try {
    await withAppPage({ dataDir, dialogs: 'refuse', extraArgs: ['--model-library', tampered.file], env }, async (page) => {
      await openLibrary(page);
      assert.deepEqual(await click(page, '[data-verify-image-model="sd15_starter"]', /^Calcul du SHA-256/), ['Modèle ComfyUI vérifié', 'ok']);
      assert.deepEqual(await click(page, '[data-remove-image-model="sd15_starter"]', /^Vérification finale/), [
        'Suppression annulée, modèle conservé',
        'warn',
      ]);
      assert.equal(fs.existsSync(sd15), true);
      await click(page, '[data-prepare-image-model="sdxl_base"]', /^Préflight du modèle/);
      assert.deepEqual(await click(page, '[data-install-image-model="sdxl_base"]', /^Confirmation système/), [
        'Installation du modèle annulée, aucun téléchargement lancé',
        'warn',
      ]);
    });
    await withAppPage({ dataDir, dialogs: 'accept', extraArgs: ['--model-library', tampered.file], env }, async (page) => {
      await openLibrary(page);
      await click(page, '[data-prepare-image-model="sdxl_base"]', /^Préflight du modèle/);
      await page.click('[data-install-image-model="sdxl_base"]');
      await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Téléchargement IA Image terminé sans installation');
      assert.match(await text(page, '#imageModelDownloadText'), /^Installation du modèle interrompue Stable Diffusion XL · base 1\.0 · /);
      assert.equal(fs.existsSync(path.join(checkpoints, 'sd_xl_base_1.0.safetensors')), false);
      assert.equal(fs.existsSync(path.join(checkpoints, '.sd_xl_base_1.0.safetensors.korvanta.part')), false);
      await shoot(page, 'mismatch', '#imageModelDownloadBox');

      // The removal, confirmed: only the catalogue file goes.
      await page.click('[data-image-library-tab="packs"]');
      await click(page, '[data-verify-image-model="sd15_starter"]', /^Calcul du SHA-256/);
      await click(page, '[data-remove-image-model="sd15_starter"]', /^Vérification finale/);
      assert.equal(await waitStatus(page, /^Modèle ComfyUI vérifié supprimé, aucun autre fichier touché$/), 'Modèle ComfyUI vérifié supprimé, aucun autre fichier touché');
      assert.equal(await page.$eval('#statusText', (line) => line.className), 'ok');
      await waitUntil(() => !fs.existsSync(sd15), 'the model file removed');
      assert.equal(fs.existsSync(path.join(comfy, 'models', 'loras', 'styles', 'Aquarelle.safetensors')), true);
      assert.equal(await badge(page, 'sd15_starter'), 'Disponible');
      assert.equal(await page.$('[data-remove-image-model="sd15_starter"]'), null);
    });
  } finally {
    await tampered.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('the model library card in the browser preview without a core', { timeout: 300_000 }, async () => {
  await withDemoPage(async (page) => {
    await openLibrary(page);
    assert.equal(await text(page, '#imageModelLibraryState'), '2 modèles · 1 référence · 2 workflows');
    const reference = await text(page, '[data-image-reference="qwen_image_2_1"]');
    assert.match(reference, /^Qwen Image 2\.1 référence documentaire génération · édition · RGBA/);
    assert.match(reference, /Référence INT8 : 29,424 Go · variante W4A8 : 20,594 Go · BF16 : 57,700 Go/);
    assert.equal(await page.$$eval('[data-image-reference] [data-prepare-image-model], [data-image-reference] [data-export-image-workflow]', (nodes) => nodes.length), 0);
    await shoot(page, 'demo-reference', '[data-image-reference="qwen_image_2_1"]');
    await click(page, '[data-prepare-image-model="sdxl_base"]', /^Préflight du modèle/);
    assert.match(await text(page, '[data-image-model-row="sdxl_base"]'), /80,0 Go libres · 6,5 Go à recevoir/);
    assert.deepEqual(await click(page, '[data-install-image-model="sdxl_base"]', /^Confirmation système/), [
      'Téléchargement vérifié du modèle IA Image en cours...',
      '',
    ]);
    assert.match(await text(page, '#imageModelDownloadText'), /Démonstration UI sans téléchargement réseau\./);
    assert.equal(await page.isDisabled('#cancelImageModelDownloadBtn'), true);
    await page.click('[data-image-library-tab="installed"]');
    assert.deepEqual(await click(page, '#inspectImageModelLibraryBtn', /^Inventaire borné/), ['Bibliothèque ComfyUI inventoriée', 'ok']);
    assert.match(await text(page, '#imageModelInventoryList'), /2 · 10,4 Go checkpoints/);
  });
});
