// chromium-sandbox: the Codex pilot's gates run Chromium inside bubblewrap, apart from the other such files (scripts/test).
// The agent road in its two forms, through the page host, as a person takes
// it: natively (the login shell gives the path, the tool starts outside it)
// and through the WSL stand-in (the step script runs in the login shell).
// Each form has the fake tools on the path of its own login shell only: the
// profile adds them when the shell is, or is not, the step script's (whose
// $0 is "agent-tool"). In each form the arena runs the fake Codex under a
// profile that exports CODEX_HOME, one that silences standard error, and
// one that puts a relative entry first with a codex and a timeout planted
// under it in the workspace; then the router and the runtime doctor are
// asked about a Hermes reached only through the profile, and about one
// only on the application's path.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { canonicalDigest } from '../fixtures/workstacks/canonical-digest.mjs';
import { composeAndRoute, installCodexStandIn, installHermes, openSection, startPlanka, TWO_CARD_BOARD } from './support/agent-steps.mjs';
import { makeTempDir, plainPath, statusAfter, withAppPage } from './support/page-host.mjs';
import { PILOT_QUESTION, answerNextDialog, openPanel } from './support/trialworks-steps.mjs';

const KEY = 'fixture-key-road-forms-5Tq1';

// Each form: the candidate id, the profile lines that put TOOLS on the path
// of its login shell alone, and the Codex tiles the router then shows.
const FORMS = [
  {
    name: 'native',
    id: 'linux_native',
    gate: (tools) => `case $0 in agent-tool) ;; *) PATH="${tools}:$PATH" ;; esac\nexport PATH\n`,
    codexTiles: [['Codex CLI · Linux', 'Linux · 0.50.0', 'détecté'], ['Codex CLI · WSL', 'WSL par défaut', 'absent']],
  },
  {
    name: 'WSL',
    id: 'wsl_default',
    gate: (tools) => `case $0 in agent-tool) PATH="${tools}:$PATH" ;; esac\nexport PATH\n`,
    codexTiles: [['Codex CLI · Linux', 'Linux', 'absent'], ['Codex CLI · WSL', 'WSL par défaut · 0.50.0', 'détecté']],
  },
];

const lines = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

// The router's tiles whose label starts with NAME, as read.
const tiles = (page, name) =>
  page.$$eval(
    '#capabilityRouterBox .capability-candidate',
    (list, wanted) => list.map((tile) => tile.innerText.split('\n').filter(Boolean)).filter(([label]) => label.startsWith(wanted)),
    name,
  );

const ARENA_QUESTION_START = 'Lancer le pilote Codex CLI ?';

// Both consents given, the question accepted: the status line and its kind.
async function runArena(page) {
  await page.check('#workstackArenaQuotaConsent');
  await page.check('#workstackArenaExecutionConsent');
  const asked = answerNextDialog(page, true);
  const outcome = await statusAfter(page, () => page.click('#runWorkstackArenaBtn'), /^Pilote Vodavarur Arena : Codex construit/, 300_000);
  assert.ok((await asked).startsWith(ARENA_QUESTION_START));
  return outcome;
}

for (const form of FORMS) {
  test(`the arena in the ${form.name} form: CODEX_HOME from the profile, a silenced standard error, nothing under a relative entry`, { timeout: 300_000 }, async (t) => {
    const root = makeTempDir('kvh-road-forms-arena-');
    const tools = installCodexStandIn(root);
    const home = path.join(root, 'home');
    fs.mkdirSync(home);
    const profile = path.join(home, '.profile');
    const data = path.join(root, 'data');
    const codexHome = path.join(root, 'codex-home');
    fs.mkdirSync(codexHome);
    fs.writeFileSync(path.join(codexHome, 'auth.json'), '{}\n');
    // What runs of the planted programs leave.
    const plantedLog = path.join(root, 'planted-log');
    const planted = path.join(root, 'planted');
    fs.writeFileSync(planted, `#!/bin/sh\necho "$0 $*" >> '${plantedLog}'\n`, { mode: 0o755 });
    const codexLog = path.join(tools, 'codex-log');
    fs.writeFileSync(profile, form.gate(tools));
    const planka = await startPlanka(TWO_CARD_BOARD, KEY);
    try {
      await withAppPage({ dataDir: data, env: { HOME: home, PATH: plainPath() } }, async (page) => {
        await page.waitForFunction(() => document.getElementById('trialWorksVaultState').textContent === 'non scellée');
        assert.equal(await composeAndRoute(page, planka, KEY), 'Zuderorire Rerude : proposition complète');
        assert.deepEqual(await tiles(page, 'Codex CLI'), form.codexTiles);

        await openPanel(page);
        await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
        const [experiment] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
        assert.equal(experiment, 'Expérience TrialWorks prête, sans exécution');
        await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Préparation des workspaces/);
        await statusAfter(page, () => page.click('#probeTrialWorksIsolationBtn'), /^Test du backend/);
        const pilotAsked = answerNextDialog(page, true);
        const [piloted] = await statusAfter(page, () => page.click('#runTrialWorksPilotBtn'), /^Exécution du pilote/);
        assert.equal(await pilotAsked, PILOT_QUESTION);
        assert.equal(piloted, 'Pilote isolé TrialWorks vérifié');
        await statusAfter(page, () => page.click('#probeTrialWorksRuntimeBtn'), /^Vérification de Chromium/);
        await openSection(page, '.workstack-arena-panel');
        assert.deepEqual(await page.$$eval('#workstackArenaCandidate option', (list) => list.map((option) => option.value)), [`codex-cli:${form.id}`]);

        const rows = [
          {
            name: 'CODEX_HOME exported by the profile',
            more: `export CODEX_HOME='${codexHome}'\n`,
            homeSignIn: false,
            outcome: ['Pilote Codex vérifié dans Vodavarur Arena', 'ok'],
            env: [`env CODEX_HOME=${codexHome}`],
          },
          { name: 'standard error silenced', more: 'exec 2>/dev/null\n', homeSignIn: true, outcome: ['Pilote Codex vérifié dans Vodavarur Arena', 'ok'], env: [] },
          {
            // The profile plants bin/codex and bin/timeout in the run's
            // workspace (its folder in the WSL form) before the tool is looked for.
            name: 'a relative entry first, a codex and a timeout planted under it',
            more: [
              'PATH="bin:$PATH"',
              `for w in '${data}'/*/wsa-*/workspace; do`,
              '  [ -d "$w" ] || continue',
              `  /usr/bin/mkdir -p "$w/bin" && /usr/bin/cp '${planted}' "$w/bin/codex" && /usr/bin/cp '${planted}' "$w/bin/timeout"`,
              // what a search from the workspace along this path would start
              `  (cd "$w" && command -v codex && command -v timeout) >> '${root}/planted-in'`,
              'done',
              '',
            ].join('\n'),
            homeSignIn: true,
            // The real tool ran and wrote the game; the gate finds the planted folder beside it.
            outcome: ['Vodavarur Arena : La soumission candidate contient une entree non autorisee.', 'bad'],
            env: [],
          },
        ];
        for (const row of rows) {
          fs.writeFileSync(profile, form.gate(tools) + row.more);
          fs.rmSync(codexLog, { force: true });
          fs.rmSync(path.join(home, '.codex'), { recursive: true, force: true });
          if (row.homeSignIn) {
            fs.mkdirSync(path.join(home, '.codex'));
            fs.writeFileSync(path.join(home, '.codex', 'auth.json'), '{}\n');
          }
          const started = Date.now();
          const outcome = await runArena(page);
          t.diagnostic(`${form.name} · ${row.name}: ${Date.now() - started} ms`);
          assert.deepEqual(outcome, row.outcome, row.name);
          // A verified run is the core's sealed document, its digest holding over what the page got.
          const result = await page.evaluate(() => window.__KORVANTA_PAGE__.lookup('workstackArenaResult')());
          if (row.outcome[1] === 'ok') {
            const { integrity, ...rest } = result;
            assert.equal(canonicalDigest(rest), integrity.digest, row.name);
          } else {
            assert.equal(result, null, row.name);
          }
          const logged = lines(codexLog);
          assert.equal(logged.filter((line) => line.startsWith('sha256 ')).length, 1, `${row.name}\n${logged.join('\n')}`);
          for (const line of row.env) assert.ok(logged.includes(line), `${row.name}: ${line}`);
          const toolPath = logged.find((line) => line.startsWith('env PATH='))?.slice('env PATH='.length);
          assert.ok(toolPath && toolPath.split(':').every((entry) => entry.startsWith('/')), `${row.name}: ${toolPath}`);
          assert.deepEqual(lines(plantedLog), [], row.name);
        }
        assert.deepEqual(lines(path.join(root, 'planted-in')), ['bin/codex', 'bin/timeout'], 'the profile planted in the one workspace');
      });
    } finally {
      await planka.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
}

// The doctor's inspection: its status line and its runtime fact.
async function inspect(page) {
  await page.click('[data-workspace-tab-target="assistant"]');
  await page.selectOption('#workspaceSectionSelect', '.agent-runtime-doctor-panel');
  const [status] = await statusAfter(page, () => page.click('#inspectAgentRuntimeBtn'));
  const facts = await page.$$eval('#agentRuntimeDoctorBox .agent-runtime-facts > div', (items) => items.map((item) => item.innerText.split('\n').filter(Boolean)));
  return [status, facts[0]];
}

// The fake hermes reached through the profile of one form's login shell,
// then only on the application's path, which the system profile
// (/etc/profile) replaces in the login shell: the router's Hermes tiles and the doctor's finding,
// read from their panels, name the same form.
test('the router and the runtime doctor agree on where Hermes is reached', { timeout: 300_000 }, async (t) => {
  const root = makeTempDir('kvh-road-forms-hermes-');
  const { tools, log } = installHermes(root);
  const [native, wsl] = FORMS.map((form) => form.gate(tools));
  const found = (environment) => ['Agent Runtime Doctor : prêt', ['Runtime', 'Hermes Agent v0.9.0 (2026.01.02)', environment]];
  const rows = [
    {
      name: 'through the native profile', profile: native, path: plainPath(),
      router: [['Hermes Agent · Linux', 'Linux · v0.9.0', 'détecté'], ['Hermes Agent · WSL', 'WSL par défaut', 'absent']],
      doctor: found('native'),
    },
    {
      name: 'through the WSL profile', profile: wsl, path: plainPath(),
      router: [['Hermes Agent · Linux', 'Linux', 'absent'], ['Hermes Agent · WSL', 'WSL par défaut · v0.9.0', 'détecté']],
      doctor: found('wsl'),
    },
    {
      name: 'on the application’s path only', profile: '', path: `${tools}:${plainPath()}`,
      router: [['Hermes Agent · Linux', 'Linux', 'absent'], ['Hermes Agent · WSL', 'WSL par défaut', 'absent']],
      doctor: ['Agent Runtime Doctor : non détecté', ['Runtime', 'Hermes Agent', 'not_detected']],
    },
  ];
  const planka = await startPlanka(TWO_CARD_BOARD, KEY);
  try {
    for (const [index, row] of rows.entries()) {
      fs.writeFileSync(path.join(root, '.profile'), row.profile);
      fs.rmSync(log, { force: true });
      const started = Date.now();
      await withAppPage({ dataDir: path.join(root, `data-${index}`), env: { HOME: root, PATH: row.path } }, async (page) => {
        await composeAndRoute(page, planka, KEY);
        assert.deepEqual(await tiles(page, 'Hermes Agent'), row.router, row.name);
        assert.deepEqual(await inspect(page), row.doctor, row.name);
      });
      t.diagnostic(`${row.name}: ${Date.now() - started} ms`);
      // Nothing found, nothing ran.
      if (row.doctor[1][2] === 'not_detected') assert.deepEqual(lines(log), [], row.name);
    }
  } finally {
    await planka.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
