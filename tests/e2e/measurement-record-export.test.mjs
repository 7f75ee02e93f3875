// The measurement record from the page host: the page scans the machine and
// exports its session through the real core against a fake Ollama on the
// fixed port 11434 (inside a private network namespace); the file text the
// core answers verifies with the independent script, a re-serialisation of
// the parsed document by JavaScript does not (its whole doubles lose ".0").
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  doublesBin,
  makeTempDir,
  repoRoot,
  startFakeOllama,
  withAppPage,
} from './support/page-host.mjs';

const verifier = path.join(repoRoot, 'scripts', 'verifier_releve.py');
const testName = 'measurement record export against a fake Ollama on 11434';
const digest = 'ab'.repeat(32);

function verify(file) {
  return spawnSync('python3', [verifier, file], { encoding: 'utf8' });
}

test(testName, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const ollama = await startFakeOllama(dataDir, {
    tags: {
      models: [
        { name: 'qwen3:8b', digest: `sha256:${digest}`, size: 5225388164, details: { quantization_level: 'Q4_K_M' } },
        { name: 'mistral' },
      ],
    },
  });
  try {
    const hostOptions = {
      dataDir,
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    };
    await withAppPage(hostOptions, async (page) => {

      const outcome = await page.evaluate(async () => {
        const scan = await __KORVANTA_PAGE__.callCommand('scan_machine');
        const benchmark = {
          model: 'Qwen3:8B', prompt: 'Explique la VRAM.', runtime: 'ollama', created_at_ms: 1765843100000,
          elapsed_ms: 4100, measured_runs: [40, 41], warmup_ms: 1800, gpu_share_percent: 87.46, success: true,
          execution_mode: 'auto', protocol: 'page',
        };
        const answer = await __KORVANTA_PAGE__.callCommand('export_measurement_record', {
          scan,
          request: {
            session_id: 'seance-1765843000000',
            session_started_at_ms: 1765843000000,
            benchmarks: [benchmark],
          },
        });
        let refusal = null;
        try {
          const request = { benchmarks: [benchmark, { model: 'mistral' }] };
          await __KORVANTA_PAGE__.callCommand('export_measurement_record', { scan, request });
        } catch (error) {
          refusal = String(error?.message ?? error);
        }
        const build = await __KORVANTA_PAGE__.callCommand('get_app_build_info');
        return { answer, refusal, build, restringified: JSON.stringify(answer.json, null, 2) };
      });
      const { answer } = outcome;
      assert.deepEqual(Object.keys(answer), [
        'filename_base', 'json', 'json_text', 'markdown', 'mesures', 'modeles', 'sha256',
      ]);
      assert.match(answer.filename_base, /^releve-mesure-\d{8}-\d{6}$/);
      assert.equal(answer.modeles, 1);
      assert.equal(answer.mesures, 1);
      assert.equal(answer.json.integrite.empreinte_sha256, answer.sha256);
      assert.deepEqual(JSON.parse(answer.json_text), answer.json);
      const model = answer.json.contenu.modeles[0];
      assert.equal(model.reference, 'qwen3:8b');
      assert.equal(model.empreinte_digest, digest);
      // The record names the platform it runs on, as the build says it.
      assert.equal(outcome.build.target_os, 'linux');
      assert.equal(answer.json.contenu.app.plateforme, outcome.build.target_os);
      assert.equal(answer.json.contenu.app.architecture, outcome.build.target_arch);
      assert.deepEqual(answer.json.contenu.moteur.emplacements, [
        { emplacement: 'Linux (natif)', runtime: 'native', version: '0.5.7' },
      ]);
      assert.ok(answer.markdown.includes('- Ollama 0.5.7 — Linux (natif)'), answer.markdown);
      assert.ok(!/Windows/.test(answer.json_text + answer.markdown), 'no Windows in a Linux record');
      assert.ok(answer.markdown.endsWith('```\n'));
      assert.ok(answer.markdown.includes(`- SHA-256 du contenu canonique : \`${answer.sha256}\``));
      assert.equal(
        outcome.refusal,
        'Empreinte du modèle introuvable dans /api/tags : mistral:latest. Garde Ollama démarré, puis relance le relevé.',
      );

      // The text as the page saves it verifies; JavaScript's own writing of the
      // same document does not.
      const saved = path.join(dataDir, `${answer.filename_base}.json`);
      fs.writeFileSync(saved, answer.json_text);
      const good = verify(saved);
      assert.equal(good.status, 0, good.stdout + good.stderr);
      assert.ok(good.stdout.includes(answer.sha256), good.stdout);
      // The .md verifies through the .json beside it; alone, the script says
      // in French to give the .json.
      const lonely = path.join(dataDir, 'seul');
      fs.mkdirSync(lonely);
      fs.writeFileSync(path.join(lonely, `${answer.filename_base}.md`), answer.markdown);
      const alone = verify(path.join(lonely, `${answer.filename_base}.md`));
      assert.equal(alone.status, 2, alone.stdout + alone.stderr);
      assert.match(alone.stderr, new RegExp(`^Relevé illisible : ce fichier est la version lisible \\(\\.md\\) d'un relevé ; l'empreinte se vérifie sur le fichier \\.json du même relevé \\(${answer.filename_base}\\.json\\)`));
      const markdown = path.join(dataDir, `${answer.filename_base}.md`);
      fs.writeFileSync(markdown, answer.markdown);
      const besides = verify(markdown);
      assert.equal(besides.status, 0, besides.stdout + besides.stderr);
      assert.ok(besides.stdout.includes(answer.sha256), besides.stdout);
      const rewritten = path.join(dataDir, 'rewritten.json');
      fs.writeFileSync(rewritten, outcome.restringified);
      assert.equal(verify(rewritten).status, 1);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
