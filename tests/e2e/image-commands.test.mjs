// The image card "Génération d'images locale" through the page host with the
// real core: the readiness verdict after "Analyser ce PC" for each verdict
// (stand-in scans where this Linux machine cannot reach it, its own scan
// otherwise), the hand-off with the native dialog accepted and refused (what
// the open log shows), the runtime probe with the fake ComfyUI on the default
// port 8188 (inside a private network namespace), with markup in its answer,
// on a port where nothing answers and with a bad port; then the image
// benchmark card: prepared, started after the dialog (accepted and refused),
// followed to its end (completed and failed) and withdrawn from the queue.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { FIGURE } from '../page/support/french-figure.mjs';
import {
  analyseMachine,
  makeTempDir,
  painted,
  repoRoot,
  screenshotsDir,
  startDouble,
  withAppPage,
} from './support/page-host.mjs';

const installer = 'https://download.comfy.org/windows/nsis/x64';
const windowsScanFile = path.join(repoRoot, 'tests', 'fixtures', 'image', 'scan-windows-nvidia.json');
const windowsScan = JSON.parse(fs.readFileSync(windowsScanFile, 'utf8'));

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

// "scan_machine" answers held.scan when one is set (a stand-in machine); every
// other command, and the scan without one, goes to the real core.
async function standInScans(page) {
  const held = { scan: null };
  await page.route('**/__core/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (body && body.cmd === 'scan_machine' && held.scan) {
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: held.scan }) });
      return;
    }
    await route.continue();
  });
  return held;
}

// What the image card shows.
function card(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const text = (id) => byId(id).innerText.replace(/[^\S\u00a0\u202f]+/g, ' ').trim();
    return {
      chip: byId('imageReadinessState').textContent,
      chipClass: byId('imageReadinessState').className,
      box: byId('imageReadinessBox').className,
      verdict: text('imageReadinessBox'),
      tiles: [...byId('imageReadinessBox').querySelectorAll('.image-readiness-check')].map((tile) => tile.className),
      assess: [byId('assessImageReadinessBtn').textContent, byId('assessImageReadinessBtn').disabled],
      handoffBox: byId('imageInstallHandoffBox').className,
      handoff: text('imageInstallHandoffBox'),
      reasons: [...byId('imageInstallHandoffBox').querySelectorAll('details li')].map((item) => [item.className, item.textContent]),
      launch: [byId('launchComfyInstallerBtn').textContent, byId('launchComfyInstallerBtn').disabled],
      docs: byId('openComfyDocsBtn').getAttribute('data-open-url'),
      boundary: byId('imageReadinessBoundary').textContent,
      probeBox: byId('imageRuntimeProbeBox').className,
      probe: text('imageRuntimeProbeResult'),
      probeMarkup: byId('imageRuntimeProbeResult').querySelectorAll('img, b, i, script').length,
      probeButton: [byId('probeImageRuntimeBtn').textContent, byId('probeImageRuntimeBtn').disabled],
      status: [byId('statusText').textContent, byId('statusText').className],
    };
  });
}

// "Analyser ce PC", then the card once the silent assessment and the hand-off
// preflight are over.
async function analyse(page) {
  await page.click('#workspaceOverviewBtn');
  await analyseMachine(page);
  await showImageCard(page);
  await page.waitForFunction(() => {
    const assess = document.getElementById('assessImageReadinessBtn');
    const launch = document.getElementById('launchComfyInstallerBtn');
    return !assess.disabled && launch.textContent !== "Préflight d'installation...";
  });
  return card(page);
}

// Clicks SELECTOR and resolves with the card once the status line no longer
// reads BUSY and the clicked button is enabled again (or WHEN holds).
async function clickAndRead(page, selector, busy) {
  await page.click(selector);
  await page.waitForFunction(
    ([source]) => !new RegExp(source).test(document.getElementById('statusText').textContent),
    [busy.source],
  );
  return card(page);
}

async function showImageCard(page) {
  await page.click('#workspaceMachineBtn');
  await page.selectOption('#workspaceSectionSelect', '.image-readiness-panel');
}

async function screenshots(page, name) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  const panel = page.locator('.image-readiness-panel');
  for (const width of [1360, 420]) {
    await page.setViewportSize({ width, height: 880 });
    await panel.scrollIntoViewIfNeeded();
    await painted(page);
    await page.screenshot({ path: path.join(screenshotsDir, `${name}-${width}.png`) });
    await panel.screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `${name}-${width}-card.png`) });
  }
  await page.setViewportSize({ width: 1360, height: 880 });
}

const runtimeTest = 'image card: readiness verdicts, the install hand-off and the runtime probe';
test(runtimeTest, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const acceptedLog = path.join(dataDir, 'opened-accepted.log');
  const comfyui = await startDouble('fake_comfyui', ['--port', '8188']);
  try {
    await withAppPage(
      { dataDir, dialogs: 'accept', openLog: acceptedLog, extraArgs: ['--handoff-scan', windowsScanFile] },
      async (page) => {
        const held = await standInScans(page);
        let shown = await card(page);
        assert.equal(shown.chip, 'scan requis');
        assert.deepEqual(shown.assess, ['Évaluer IA Image', true]);
        assert.deepEqual(shown.launch, ["Vérifier d'abord le PC", true]);
        assert.equal(shown.boundary, "Aucune exécution d'installateur, aucun modèle téléchargé et aucune performance d'image inventée.");
        await showImageCard(page);

        // One verdict per machine; the card's chip, the verdict and the hand-off.
        const verdicts = [
          [windowsScan, 'prête pour commencer', 'ok', 'is-ready', 'Prête pour commencer en IA Image', 'is-eligible', 'prêt'],
          [{ ...windowsScan, storage_free_gb: 20 }, 'sous conditions', 'warn', 'is-conditional', 'Compatible sous conditions', 'is-eligible_with_warning', 'avec réserve'],
          [{ ...windowsScan, storage_free_gb: 14 }, 'machine contrainte', 'bad', 'is-constrained', 'Possible, mais la machine est contrainte', 'is-blocked', 'bloqué'],
          [{ ...windowsScan, gpu_category: 'cpu-only' }, 'CPU seulement', 'bad', 'is-cpu_only', 'Mode CPU seulement', 'is-eligible', 'prêt'],
          [null, 'à confirmer', '', 'is-unknown', 'Diagnostic IA Image incomplet', 'is-guide_only', 'guide requis'],
        ];
        for (const [scan, chip, tone, box, headline, handoffBox, badge] of verdicts) {
          held.scan = scan;
          shown = await analyse(page);
          const what = `${chip}: ${JSON.stringify(shown)}`;
          assert.deepEqual([shown.chip, shown.chipClass, shown.box], [chip, tone, 'image-readiness-box ' + box], what);
          assert.ok(shown.verdict.startsWith('Verdict matériel ' + headline), what);
          assert.ok(shown.verdict.includes('Preuve Estimation matérielle · rendu non mesuré'), what);
          assert.equal(shown.tiles.length, 4, what);
          assert.deepEqual(shown.assess, ['Recalculer le diagnostic', false], what);
          assert.equal(shown.handoffBox, 'image-install-handoff-box ' + handoffBox, what);
          assert.ok(shown.handoff.includes(badge), what);
        }
        // This machine's own scan: no path, the documentation of the requirements.
        assert.equal(shown.docs, 'https://docs.comfy.org/installation/system_requirements');
        assert.deepEqual(shown.launch, ['Téléchargement indisponible', true]);
        assert.equal(shown.boundary, 'Relais officiel bloqué ou remplacé par un guide · aucune modification du système.');

        // A blocked plan: its blockers first, then the warnings.
        held.scan = { ...windowsScan, storage_free_gb: 14, raw_scan: {} };
        shown = await analyse(page);
        assert.equal(shown.handoffBox, 'image-install-handoff-box is-blocked');
        assert.deepEqual(shown.reasons.map(([tone]) => tone), ['bad', 'bad', 'warn', 'warn']);
        assert.equal(shown.reasons[0][1], 'Il faut au moins 15 Go libres pour préparer ComfyUI Desktop.');
        assert.deepEqual(shown.launch, ['Téléchargement indisponible', true]);

        // A scan the core refuses to read: the verdict is interrupted.
        held.scan = { ...windowsScan, ram_gb: 15.5 };
        shown = await analyse(page);
        assert.deepEqual([shown.chip, shown.chipClass], ['à relancer', 'bad']);
        assert.equal(shown.box, 'image-readiness-box empty is-error');
        assert.ok(shown.verdict.startsWith('Diagnostic interrompu '), shown.verdict);
        assert.deepEqual(shown.launch, ["Vérifier d'abord le PC", true]);
        shown = await clickAndRead(page, '#assessImageReadinessBtn', /^Évaluation IA Image en cours/);
        assert.match(shown.status[0], /^IA Image : /);
        assert.equal(shown.status[1], 'bad');

        // The eligible machine: a click re-runs the verdict, then the hand-off opens
        // the official installer after the dialog.
        held.scan = windowsScan;
        shown = await analyse(page);
        shown = await clickAndRead(page, '#assessImageReadinessBtn', /^Évaluation IA Image en cours/);
        assert.deepEqual(shown.status, ['Diagnostic IA Image prêt', 'ok']);
        assert.equal(shown.docs, 'https://docs.comfy.org/installation/desktop/windows');
        assert.deepEqual(shown.launch, ['Ouvrir le téléchargement officiel', false]);
        assert.equal(shown.boundary, "Relais officiel disponible après confirmation native · l'installateur reste externe · aucun modèle ou custom node ajouté.");
        assert.ok(shown.handoff.includes('Source Comfy Org · bêta Stockage 412 Go libres · minimum 15 Go VRAM 12 Go · vitesse non mesurée Pilote confirmé par le scan'), shown.handoff);
        await screenshots(page, 'image-handoff-eligible');
        shown = await clickAndRead(page, '#launchComfyInstallerBtn', /^Vérification finale IA Image/);
        assert.deepEqual(shown.status, ['Téléchargement officiel ouvert dans le navigateur', 'ok']);
        assert.equal(shown.handoffBox, 'image-install-handoff-box is-opened');
        assert.ok(shown.handoff.startsWith('Relais navigateur Téléchargement officiel ouvert'), shown.handoff);
        assert.ok(shown.handoff.includes('Installateur exécuté Non Modèle téléchargé Non'), shown.handoff);
        assert.deepEqual(shown.launch, ['Rouvrir le téléchargement officiel', false]);
        assert.deepEqual(readLog(acceptedLog), [installer]);

        // The probe: the fake answers on 8188.
        shown = await clickAndRead(page, '#probeImageRuntimeBtn', /^Vérification locale de ComfyUI sur le port 8188/);
        assert.deepEqual(shown.status, ['Runtime ComfyUI observé en lecture seule', 'ok']);
        assert.equal(shown.probeBox, 'image-runtime-probe-box is-detected');
        assert.match(shown.probe, new RegExp(String.raw`^ComfyUI répond en local .* Version 0\.3\.50 Périphérique .+ VRAM libre .+ Go \/ .+ Go Réponse ${FIGURE} ms · lecture seule$`));
        assert.deepEqual(shown.probeButton, ['Revérifier le runtime', false]);
        await screenshots(page, 'image-probe-detected');

        // Bad ports are refused in the page; nothing answers on 8189.
        for (const port of ['0', '65536', '']) {
          await page.fill('#imageRuntimePort', port);
          shown = await clickAndRead(page, '#probeImageRuntimeBtn', /^$/);
          assert.deepEqual(shown.status, ['Port ComfyUI invalide', 'warn'], port);
          assert.equal(shown.probeBox, 'image-runtime-probe-box is-error');
          assert.equal(shown.probe, 'Sonde locale interrompue Saisissez un port local compris entre 1 et 65535.');
        }
        await page.fill('#imageRuntimePort', '8189');
        shown = await clickAndRead(page, '#probeImageRuntimeBtn', /^Vérification locale de ComfyUI sur le port 8189/);
        assert.deepEqual(shown.status, ["ComfyUI non détecté sur ce port · aucune conclusion d'installation", 'warn']);
        assert.equal(shown.probeBox, 'image-runtime-probe-box is-not_detected');
        assert.ok(shown.probe.endsWith('Port 8189 Portée PC local uniquement Écriture Aucune Installation Non attestée'), shown.probe);
        await screenshots(page, 'image-probe-not-detected');
      },
    );

    // Refused in the dialog: nothing opened, no error on the card.
    const refusedLog = path.join(dataDir, 'opened-refused.log');
    await withAppPage(
      { dataDir, dialogs: 'refuse', openLog: refusedLog, extraArgs: ['--handoff-scan', windowsScanFile] },
      async (page) => {
        const held = await standInScans(page);
        held.scan = windowsScan;
        await showImageCard(page);
        await analyse(page);
        const shown = await clickAndRead(page, '#launchComfyInstallerBtn', /^Vérification finale IA Image/);
        assert.deepEqual(shown.status, ['Téléchargement ComfyUI annulé, aucune modification', 'warn']);
        assert.equal(shown.handoffBox, 'image-install-handoff-box is-eligible');
        assert.deepEqual(shown.launch, ['Ouvrir le téléchargement officiel', false]);
        assert.deepEqual(readLog(refusedLog), []);
      },
    );

    // The page shows an eligible plan but the core's own fresh scan (this
    // machine) does not allow it: refused before any dialog.
    const ownLog = path.join(dataDir, 'opened-own.log');
    await withAppPage({ dataDir, dialogs: 'accept', openLog: ownLog }, async (page) => {
      const held = await standInScans(page);
      held.scan = windowsScan;
      await showImageCard(page);
      await analyse(page);
      const shown = await clickAndRead(page, '#launchComfyInstallerBtn', /^Vérification finale IA Image/);
      assert.deepEqual(shown.status, ["Relais ComfyUI interrompu : Le préflight IA Image n'autorise pas le téléchargement officiel.", 'bad']);
      assert.equal(shown.handoffBox, 'image-install-handoff-box is-error');
      assert.equal(shown.handoff, "Relais officiel interrompu Le préflight IA Image n'autorise pas le téléchargement officiel.");
      assert.deepEqual(shown.launch, ['Réessayer le téléchargement officiel', false]);
      assert.equal(shown.boundary, "Aucune installation n'est attestée. Korvanta n'a exécuté aucun installateur et n'a téléchargé aucun modèle.");
      assert.deepEqual(readLog(ownLog), []);
      // The core refuses the ports the page never sends.
      const refused = await page.evaluate(async () => {
        const out = [];
        for (const port of [0, 65536]) {
          try {
            await window.__KORVANTA_SHELL__.core.invoke('probe_comfyui_runtime', { request: { port } });
            out.push('answered');
          } catch (error) {
            out.push(String(error));
          }
        }
        return out;
      });
      assert.match(refused[0], /Le port ComfyUI doit être compris entre 1 et 65535\./);
      assert.match(refused[1], /invalid args `request` for command `probe_comfyui_runtime`/);
    });
  } finally {
    await comfyui.stop();
  }

  // Markup in every text of the runtime's answer stays text.
  const hostile = await startDouble('fake_comfyui', ['--port', '8188', '--system-stats', 'markup']);
  try {
    await withAppPage(
      { dataDir, dialogs: 'accept' },
      async (page) => {
        const dialogs = [];
        page.on('dialog', async (dialog) => {
          dialogs.push(dialog.message());
          await dialog.dismiss();
        });
        await showImageCard(page);
        const shown = await clickAndRead(page, '#probeImageRuntimeBtn', /^Vérification locale de ComfyUI/);
        assert.equal(shown.probeMarkup, 0);
        assert.deepEqual(dialogs, []);
        assert.match(shown.status[0], /^(Runtime ComfyUI observé en lecture seule|ComfyUI non détecté sur ce port)/);
      },
      { hostile: true },
    );
  } finally {
    await hostile.stop();
  }
});

// What the benchmark card shows.
function bench(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const button = (id) => [byId(id).textContent, byId(id).disabled, byId(id).hidden];
    return {
      box: byId('imageBenchmarkBox').className,
      headline: byId('imageBenchmarkHeadline').textContent,
      summary: byId('imageBenchmarkSummary').textContent,
      chip: byId('imageBenchmarkState').textContent,
      facts: byId('imageBenchmarkFacts').hidden ? null : byId('imageBenchmarkFacts').innerText.replace(/[^\S\u00a0\u202f]+/g, ' ').trim(),
      options: [...byId('imageCheckpointSelect').options].map((option) => [option.value, option.textContent]),
      select: [byId('imageCheckpointSelect').value, byId('imageCheckpointSelect').disabled],
      prepare: button('prepareImageBenchmarkBtn'),
      run: button('runImageBenchmarkBtn'),
      cancel: button('cancelImageBenchmarkBtn'),
      boundary: byId('imageReadinessBoundary').textContent,
      status: [byId('statusText').textContent, byId('statusText').className],
    };
  });
}

const waitStatusText = (page, pattern) =>
  page.waitForFunction((source) => new RegExp(source).test(document.getElementById('statusText').textContent), pattern.source, { timeout: 120_000 });

// The probe finds the fake, then the preflight reads its checkpoints.
async function probeAndPrepare(page) {
  await showImageCard(page);
  await clickAndRead(page, '#probeImageRuntimeBtn', /^Vérification locale de ComfyUI/);
  await page.click('#prepareImageBenchmarkBtn');
  await waitStatusText(page, /^(Benchmark IA Image prêt|Préflight IA Image : )/);
  return bench(page);
}

const checkpoint = 'sd15/v1-5-pruned-emaonly.safetensors';

const benchmarkTest = 'image benchmark card: prepared, confirmed or refused, followed to its end and withdrawn';
test(benchmarkTest, { timeout: 400_000 }, async () => {
  const dataDir = makeTempDir();
  let comfyui = await startDouble('fake_comfyui', ['--port', '8188', '--history-reads', '3']);
  try {
    await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
      await showImageCard(page);
      let shown = await bench(page);
      assert.deepEqual([shown.box, shown.headline, shown.chip], ['image-benchmark-box is-locked', 'Benchmark standard verrouillé', 'runtime requis']);
      assert.deepEqual(shown.options, [['', 'Préflight requis']]);
      assert.equal(shown.prepare[1], true);
      assert.equal(shown.run[1], true);
      assert.equal(shown.cancel[2], true);

      await clickAndRead(page, '#probeImageRuntimeBtn', /^Vérification locale de ComfyUI/);
      shown = await bench(page);
      assert.deepEqual([shown.box, shown.headline, shown.chip], ['image-benchmark-box is-ready-to-prepare', 'Runtime prêt pour le préflight', 'à préparer']);
      assert.deepEqual(shown.options, [['', 'Liste non lue']]);
      assert.deepEqual(shown.prepare, ['Préparer le benchmark', false, false]);

      await page.click('#prepareImageBenchmarkBtn');
      await waitStatusText(page, /^Benchmark IA Image prêt$/);
      shown = await bench(page);
      assert.deepEqual([shown.box, shown.chip], ['image-benchmark-box is-ready', 'prêt']);
      assert.ok(shown.options.some(([value]) => value === checkpoint), JSON.stringify(shown.options));
      assert.match(shown.facts, /^Runtime 0\.3\.50 Checkpoints \d+ File vide Protocole 512 × 512 · 20 étapes Prompt fixe non personnel/);
      assert.deepEqual(shown.prepare, ['Actualiser les checkpoints', false, false]);
      assert.deepEqual(shown.run, ['Lancer le rendu standard', false, false]);
      await screenshots(page, 'image-benchmark-ready');

      // Confirmed in the dialog, followed to its measure.
      await page.selectOption('#imageCheckpointSelect', checkpoint);
      await page.click('#runImageBenchmarkBtn');
      await waitStatusText(page, /^(Rendu standard ComfyUI en cours\.\.\.|Benchmark IA Image mesuré)$/);
      const during = await bench(page);
      const busy = await page.evaluate(async (request) => {
        try {
          await window.__KORVANTA_SHELL__.core.invoke('start_comfyui_image_benchmark', { request });
          return 'started';
        } catch (error) {
          return String(error);
        }
      }, { checkpoint });
      await waitStatusText(page, /^Benchmark IA Image mesuré$/);
      shown = await bench(page);
      if (during.status[0] === 'Rendu standard ComfyUI en cours...') {
        assert.deepEqual([during.box, during.run[0], during.prepare[1]], ['image-benchmark-box is-running', 'Rendu en cours...', true]);
        assert.ok(['en cours', 'envoi'].includes(during.chip), during.chip);
        assert.match(busy, /Un benchmark IA Image est déjà actif\.|started/);
      }
      assert.deepEqual([shown.box, shown.headline, shown.chip], ['image-benchmark-box is-completed', 'Rendu standard mesuré', 'mesuré']);
      assert.match(shown.facts, new RegExp(`^Checkpoint .+ Protocole 512 × 512 · 20 étapes Temps total ${FIGURE} m?s Qualité non notée Image lue par Korvanta : non · cloud : non · téléchargement de modèle : non$`));
      assert.match(shown.boundary, new RegExp(String.raw`^Benchmark image mesuré en ${FIGURE} m?s · aperçu non lu · qualité non notée · aucun cloud\.$`));
      assert.deepEqual(shown.run, ['Relancer un rendu standard', false, false]);
      assert.equal(shown.cancel[2], true);
      await screenshots(page, 'image-benchmark-completed');
    });

    // Refused in the dialog: no error, nothing sent.
    await withAppPage({ dataDir, dialogs: 'refuse' }, async (page) => {
      await probeAndPrepare(page);
      await page.click('#runImageBenchmarkBtn');
      await waitStatusText(page, /^Benchmark IA Image annulé, aucun workflow envoyé$/);
      const shown = await bench(page);
      assert.deepEqual(shown.status, ['Benchmark IA Image annulé, aucun workflow envoyé', 'warn']);
      assert.deepEqual([shown.box, shown.chip], ['image-benchmark-box is-ready', 'prêt']);
      assert.deepEqual(shown.run, ['Lancer le rendu standard', false, false]);
      // No run was made: the core holds none.
      assert.equal(await page.evaluate(() => window.__KORVANTA_SHELL__.core.invoke('get_comfyui_image_benchmark', {})), null);
    });

    // A render that ComfyUI ends with an error.
    await comfyui.stop();
    comfyui = await startDouble('fake_comfyui', ['--port', '8188', '--history-outcome', 'error']);
    await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
      await probeAndPrepare(page);
      await page.click('#runImageBenchmarkBtn');
      await waitStatusText(page, /^Benchmark IA Image terminé sans mesure$/);
      const shown = await bench(page);
      assert.deepEqual([shown.box, shown.chip], ['image-benchmark-box is-error', 'échec borné']);
      assert.match(shown.facts, /Qualité non notée Image lue par Korvanta : non/);
      assert.equal(shown.boundary, "Le rendu n'a pas produit de mesure validée · aucun résultat inventé.");
      await screenshots(page, 'image-benchmark-failed');
    });

    // A render that stays queued, withdrawn from the queue.
    await comfyui.stop();
    comfyui = await startDouble('fake_comfyui', ['--port', '8188', '--history-outcome', 'never']);
    await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
      await probeAndPrepare(page);
      await page.click('#runImageBenchmarkBtn');
      await waitStatusText(page, /^Rendu standard ComfyUI en cours\.\.\.$/);
      let shown = await bench(page);
      assert.deepEqual(shown.cancel, ['Retirer si encore en file', false, false]);
      assert.equal(shown.boundary, "Rendu local en cours · Korvanta attend uniquement l'historique de ce prompt · aucun octet d'image lu.");
      await page.click('#cancelImageBenchmarkBtn');
      await waitStatusText(page, /^Retrait demandé ; si le rendu a démarré, utilisez ComfyUI pour l'interrompre$/);
      shown = await bench(page);
      assert.deepEqual([shown.box, shown.chip], ['image-benchmark-box is-running', 'retrait demandé']);
      assert.deepEqual(shown.cancel, ['Retrait demandé', true, false]);
      assert.ok(shown.facts.endsWith(' · rendu à vérifier dans ComfyUI'), shown.facts);
      // Typing a port while the run is active keeps the card as it is.
      await page.fill('#imageRuntimePort', '8189');
      assert.equal((await bench(page)).chip, 'retrait demandé');
      await screenshots(page, 'image-benchmark-withdrawn');
      // A withdrawal of a run the core does not hold (no control sends one).
      const unknown = await page.evaluate(() =>
        window.__KORVANTA_SHELL__.core
          .invoke('cancel_pending_comfyui_image_benchmark', { runId: 'img-0-0000000000000000' })
          .then(() => 'answered', (error) => String(error)),
      );
      assert.match(unknown, /Benchmark IA Image introuvable\./);
    });
  } finally {
    await comfyui.stop();
  }
});
