// The image readiness, install hand-off and runtime probe commands through
// the page host's bridge: the probe against the fake ComfyUI on the default
// port 8188 (inside a private network namespace) and with none; the
// hand-off planned from a stand-in Windows machine, its dialog accepted and
// refused, what the open log shows; the image benchmark planned, started
// after the dialog (accepted and refused), followed to its end (completed
// and failed) and withdrawn from the queue.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import {
  inNetworkNamespace,
  makeTempDir,
  repoRoot,
  runInNetworkNamespace,
  startDouble,
  withAppPage,
} from './support/page-host.mjs';

const thisFile = fileURLToPath(import.meta.url);
const testName = 'image commands against the fake ComfyUI on 8188 and a stand-in Windows machine';
const installer = 'https://download.comfy.org/windows/nsis/x64';
const windowsScan = path.join(repoRoot, 'tests', 'fixtures', 'image', 'scan-windows-nvidia.json');

// Each call's answer or error text, in order.
function callAll(page, calls) {
  return page.evaluate(async (calls) => {
    const out = [];
    for (const [cmd, args] of calls) {
      try {
        out.push({ ok: await window.__KORVANTA_SHELL__.core.invoke(cmd, args) });
      } catch (error) {
        out.push({ error: String(error) });
      }
    }
    return out;
  }, calls);
}

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

test(testName, { timeout: 300_000 }, async () => {
  if (!inNetworkNamespace()) {
    await runInNetworkNamespace(thisFile, testName);
    return;
  }
  const dataDir = makeTempDir();
  const acceptedLog = path.join(dataDir, 'opened-accepted.log');
  const comfyui = await startDouble('fake_comfyui', ['--port', '8188']);
  try {
    await withAppPage(
      { dataDir, dialogs: 'accept', openLog: acceptedLog, extraArgs: ['--handoff-scan', windowsScan] },
      async (page) => {
        const [readiness, refusedReadiness, plan, probe, probeZero, probeWide, launch] = await callAll(page, [
          ['assess_image_readiness', { request: { os_name: 'Windows 11', gpu_vendor: 'NVIDIA', gpu_name: 'RTX 4070',
            vram_gb: 12, storage_free_gb: 200, driver_version: '581.29' } }],
          ['assess_image_readiness', { request: { vram_gb: 7.5 } }],
          ['prepare_image_install_handoff', { request: { os_name: 'Windows 11', gpu_name: 'RTX 4070',
            gpu_vendor: 'NVIDIA', vram_gb: 12, storage_free_gb: 200, driver_version: '581.29' } }],
          ['probe_comfyui_runtime', { request: {} }],
          ['probe_comfyui_runtime', { request: { port: 0 } }],
          ['probe_comfyui_runtime', { request: { port: 65536 } }],
          ['launch_official_comfyui_handoff', {}],
        ]);
        assert.equal(readiness.ok.schema_version, 'korvanta.image_readiness.v1');
        assert.equal(readiness.ok.status, 'ready');
        assert.match(refusedReadiness.error, /invalid args `request` for command `assess_image_readiness`/);
        assert.equal(plan.ok.schema_version, 'korvanta.image_install_handoff.v1');
        assert.equal(plan.ok.status, 'eligible');
        assert.equal(plan.ok.source.download_url, installer);
        assert.equal(probe.ok.schema_version, 'korvanta.comfyui_runtime_probe.v1');
        assert.equal(probe.ok.status, 'detected');
        assert.equal(probe.ok.endpoint.port, 8188);
        assert.equal(probe.ok.runtime.comfyui_version, '0.3.50');
        assert.match(probeZero.error, /Le port ComfyUI doit être compris entre 1 et 65535\./);
        assert.match(probeWide.error, /invalid args `request` for command `probe_comfyui_runtime`/);
        assert.equal(launch.ok.schema_version, 'korvanta.image_install_handoff_receipt.v1');
        assert.equal(launch.ok.installer_executed_by_korvanta, false);
        assert.deepEqual(readLog(acceptedLog), [installer]);

        // The image benchmark: plan, start after the dialog, followed to its end.
        const checkpoint = 'sd15/v1-5-pruned-emaonly.safetensors';
        const [plan2, started, busy] = await callAll(page, [
          ['prepare_comfyui_image_benchmark', { request: { checkpoint } }],
          ['start_comfyui_image_benchmark', { request: { checkpoint } }],
          ['start_comfyui_image_benchmark', { request: { checkpoint } }],
        ]);
        assert.equal(plan2.ok.status, 'ready');
        assert.equal(plan2.ok.selected_checkpoint.id, checkpoint);
        assert.equal(started.ok.status, 'running');
        assert.match(busy.error, /Un benchmark IA Image est déjà actif\./);
        const done = await page.evaluate(async (runId) => {
          const deadline = Date.now() + 60_000;
          for (;;) {
            const run = await window.__KORVANTA_SHELL__.core.invoke('get_comfyui_image_benchmark', { runId });
            if (['completed', 'failed', 'timed_out'].includes(run.status) || Date.now() > deadline) return run;
            await new Promise((r) => setTimeout(r, 200));
          }
        }, started.ok.run_id);
        assert.equal(done.status, 'completed');
        assert.ok(done.metrics.total_elapsed_ms >= 0);
        assert.equal(done.metrics.performance_measured, true);
      },
    );
    const refusedLog = path.join(dataDir, 'opened-refused.log');
    await withAppPage(
      { dataDir, dialogs: 'refuse', openLog: refusedLog, extraArgs: ['--handoff-scan', windowsScan] },
      async (page) => {
        const [launch, start, none] = await callAll(page, [
          ['launch_official_comfyui_handoff', {}],
          ['start_comfyui_image_benchmark', { request: { checkpoint: 'sd15/v1-5-pruned-emaonly.safetensors' } }],
          ['get_comfyui_image_benchmark', {}],
        ]);
        assert.match(launch.error, /image_install_handoff_cancelled_by_user: téléchargement officiel annulé/);
        assert.match(start.error, /image_benchmark_cancelled_by_user: rendu standard annulé/);
        assert.equal(none.ok, null);
        assert.deepEqual(readLog(refusedLog), []);
      },
    );
    // A render that ComfyUI ends with an error, then one withdrawn from the queue.
    await comfyui.stop();
    const failing = await startDouble('fake_comfyui', ['--port', '8188', '--history-outcome', 'error']);
    let waiting = null;
    try {
      await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
        const request = { request: { checkpoint: 'sd15/v1-5-pruned-emaonly.safetensors' } };
        const [failedStart] = await callAll(page, [['start_comfyui_image_benchmark', request]]);
        const failed = await page.evaluate(async (runId) => {
          const deadline = Date.now() + 60_000;
          for (;;) {
            const run = await window.__KORVANTA_SHELL__.core.invoke('get_comfyui_image_benchmark', { runId });
            if (['completed', 'failed', 'timed_out'].includes(run.status) || Date.now() > deadline) return run;
            await new Promise((r) => setTimeout(r, 200));
          }
        }, failedStart.ok.run_id);
        assert.equal(failed.status, 'failed');
        assert.equal(failed.failure_class, 'workflow_failed');
        await failing.stop();
        waiting = await startDouble('fake_comfyui', ['--port', '8188', '--history-outcome', 'never']);
        const [started] = await callAll(page, [['start_comfyui_image_benchmark', request]]);
        assert.equal(started.ok.status, 'running');
        const [withdrawn, again, read] = await callAll(page, [
          ['cancel_pending_comfyui_image_benchmark', { runId: started.ok.run_id }],
          ['cancel_pending_comfyui_image_benchmark', { runId: 'img-0-0000000000000000' }],
          ['get_comfyui_image_benchmark', { runId: started.ok.run_id }],
        ]);
        assert.equal(withdrawn.ok.status, 'cancel_requested');
        assert.equal(withdrawn.ok.evidence.may_still_be_running, true);
        assert.match(again.error, /Benchmark IA Image introuvable\./);
        assert.equal(read.ok.status, 'cancel_requested');
      });
    } finally {
      await failing.stop();
      if (waiting) await waiting.stop();
    }

    // This machine's own scan, and no ComfyUI any more.
    const ownLog = path.join(dataDir, 'opened-own.log');
    await withAppPage({ dataDir, dialogs: 'accept', openLog: ownLog }, async (page) => {
      const [launch, probe] = await callAll(page, [
        ['launch_official_comfyui_handoff', {}],
        ['probe_comfyui_runtime', { request: { port: 8188 } }],
      ]);
      assert.match(launch.error, /Le préflight IA Image n'autorise pas le téléchargement officiel\./);
      assert.deepEqual(readLog(ownLog), []);
      assert.equal(probe.ok.status, 'not_detected');
      assert.equal(probe.ok.response.failure_class, 'connection_refused');
      assert.equal(probe.ok.response.http_status, null);
    });
  } finally {
    await comfyui.stop();
  }
});
