// The board observer, the agent runtime doctor and the adapter policy
// section clicked as a person clicks them. In demo mode the board and the
// policy section need the application and the doctor shows its example
// report under the demo marking. Through the page host: a board of a Planka
// stand-in on loopback (a blank key, a refused key, then nine ready cards,
// one named with markup), the snapshot copied and cleared; the doctor
// against the fake hermes without and with the network consent, its
// diagnosis copied; the policy section opened, its rows and summary read.
// Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { installHermes, logLines, shots, startPlanka } from './support/agent-steps.mjs';
import { copiedBy, makeTempDir, plainPath, statusAfter, textOf, withAppPage, withDemoPage } from './support/page-host.mjs';

const KEY = 'fixture-key-panels-3Vx8';
const HOSTILE = '<img src=x onerror="window.__pwned=1">';

// Board 42: nine ready cards (the first with a full contract, the third
// named with markup), one in review, one done, one in an unknown lane.
function board() {
  const ready = Array.from({ length: 9 }, (_, index) => ({
    id: `r${index + 1}`,
    listId: 'l1',
    name: index === 2 ? HOSTILE : `Tâche ${index + 1}`,
    description: index === 0 ? 'secret description' : '',
    position: index + 1,
  }));
  return {
    item: { id: '42', name: 'Sprint agents', projectId: 'p' },
    included: {
      lists: [
        { id: 'l1', name: 'Ready for agent', position: 1, type: 'active' },
        { id: 'l2', name: 'Review', position: 2, type: 'active' },
        { id: 'l3', name: 'Done', position: 3, type: 'active' },
        { id: 'l4', name: `<b>Backlog</b>`, position: 4, type: 'active' },
      ],
      cards: [
        ...ready,
        { id: 'v1', listId: 'l2', name: 'Relire', position: 20 },
        { id: 'd1', listId: 'l3', name: 'Livré', position: 21 },
        { id: 'u1', listId: 'l4', name: 'Plus tard', position: 22 },
      ],
      labels: [{ id: 'lb1', name: 'Safe to execute' }],
      cardLabels: [{ cardId: 'r1', labelId: 'lb1' }],
      taskLists: [{ id: 't1', name: 'Acceptance', cardId: 'r1' }],
      tasks: [{ taskListId: 't1', isCompleted: false }],
    },
  };
}

const BOARD_BUTTONS = ['observeBoardBtn', 'copyBoardSnapshotBtn', 'clearBoardObserverBtn'];
const enabled = (page, ids) => page.evaluate((list) => list.filter((id) => !document.getElementById(id).disabled), ids);
const boxLines = (page, id) => page.$$eval(`#${id} > *`, (lines) => lines.map((line) => line.innerText));
// The ready-card rows as read: name, source key, contract and button.
const cardRows = (page) =>
  page.$$eval('#boardObserverBox .board-observer-card', (rows) => rows.map((row) => row.innerText.split('\n').filter(Boolean)));

async function openBoard(page) {
  await page.click('[data-workspace-tab-target="workflows"]');
  await page.selectOption('#workspaceSectionSelect', '.board-observer-panel');
}

async function openDoctor(page) {
  await page.click('[data-workspace-tab-target="assistant"]');
  await page.selectOption('#workspaceSectionSelect', '.agent-runtime-doctor-panel');
}

async function openPolicy(page) {
  await page.click('[data-workspace-tab-target="workflows"]');
  await page.selectOption('#workspaceSectionSelect', '.capability-router-panel');
  await page.click('#agentAdapterPolicyDetails > summary');
}

describe('agent policy panels in browser demo mode', () => {
  test('the board and the policy need the application; the doctor shows its example report marked as a demo', async () => {
    await withDemoPage(async (page) => {
      await openBoard(page);
      assert.equal(await textOf(page, '#boardObserverState'), 'app native requise');
      await page.fill('#boardObserverUrl', 'https://planka.example.org');
      await page.fill('#boardObserverBoardId', '42');
      await page.fill('#boardObserverApiKey', 'k');
      assert.deepEqual(await enabled(page, BOARD_BUTTONS), ['clearBoardObserverBtn']);

      await openDoctor(page);
      assert.equal(await textOf(page, '#agentRuntimeDoctorState'), 'non inspecté');
      const [status, kind] = await statusAfter(page, () => page.click('#inspectAgentRuntimeBtn'));
      assert.deepEqual([status, kind], ['Démo navigateur : Agent Runtime Doctor : prêt', 'ok']);
      assert.equal(await textOf(page, '#agentRuntimeDoctorState'), 'prêt');
      const lines = await boxLines(page, 'agentRuntimeDoctorBox');
      assert.equal(lines[0], "Démo navigateur : rapport d'exemple fixe, pas l'état de ce PC.");
      assert.match(lines[1], /^Hermes Agent est prêt pour une intégration bornée\.\n/);
      await shots(page, 'agent-runtime-doctor-demo', 'agentRuntimeDoctorBox');

      await openPolicy(page);
      assert.equal(await textOf(page, '#agentAdapterPolicyState'), 'app native requise');
      assert.equal(await textOf(page, '#agentAdapterPolicyBox'), "Le registre signé est disponible dans l'application Windows/Linux.");
      await page.click('#loadAgentAdapterPolicyBtn');
      assert.equal(await textOf(page, '#agentAdapterPolicySummary'), 'règles à lire');
      await shots(page, 'agent-adapter-policy-demo', 'agentAdapterPolicyBox');
    });
  });
});

describe('agent policy panels through the page host', () => {
  test('a Planka board observed, the doctor with and without consent, the policy section read', { timeout: 300_000 }, async (t) => {
    const root = makeTempDir('kvh-agent-panels-');
    const { tools, log } = installHermes(root);
    const planka = await startPlanka(board(), KEY);
    try {
      await withAppPage(
        { dataDir: path.join(root, 'data'), env: { PATH: `${tools}:${plainPath()}`, HOME: root } },
        async (page) => {
          // ---- board observer ----
          await openBoard(page);
          assert.equal(await textOf(page, '#boardObserverState'), 'non configuré');
          assert.deepEqual(await enabled(page, BOARD_BUTTONS), []);
          await page.fill('#boardObserverUrl', `${planka.base}/`);
          await page.fill('#boardObserverBoardId', ' 42 ');
          await page.fill('#boardObserverApiKey', '   ');
          assert.deepEqual(await enabled(page, BOARD_BUTTONS), ['clearBoardObserverBtn']);
          await page.press('#boardObserverApiKey', 'Enter');
          assert.deepEqual(planka.seen, []);

          await page.fill('#boardObserverApiKey', 'wrong-key');
          const [refused, refusedKind] = await statusAfter(page, () => page.click('#observeBoardBtn'), /^Lecture du board Planka/);
          assert.match(refused, /^Board Observer : \S/);
          assert.equal(refusedKind, 'bad');
          assert.equal(await textOf(page, '#boardObserverState'), 'lecture refusée');
          assert.deepEqual(await boxLines(page, 'boardObserverBox'), ['Board non observé', refused.slice('Board Observer : '.length)]);
          assert.deepEqual(
            [await page.inputValue('#boardObserverUrl'), await page.inputValue('#boardObserverBoardId'), await page.inputValue('#boardObserverApiKey')],
            [`${planka.base}/`, ' 42 ', ''],
          );
          await shots(page, 'board-observer-refused', 'boardObserverBox');
          await page.type('#boardObserverBoardId', ' ');
          assert.equal(await textOf(page, '#boardObserverState'), 'non configuré');
          await shots(page, 'board-observer-empty', 'boardObserverBox');

          await page.fill('#boardObserverApiKey', ` ${KEY} `);
          const [observed, observedKind] = await statusAfter(page, () => page.press('#boardObserverApiKey', 'Enter'), /^Lecture du board Planka/);
          assert.deepEqual([observed, observedKind], ['Board observé : 12 carte(s), aucune écriture', 'ok']);
          assert.deepEqual(planka.seen.map((entry) => entry.key), ['wrong-key', KEY]);
          assert.equal(await page.inputValue('#boardObserverApiKey'), '');
          assert.equal(await textOf(page, '#boardObserverState'), '9 en Ready for Agent · lecture seule');
          const [head, figures] = await boxLines(page, 'boardObserverBox');
          assert.match(head, new RegExp(`^Sprint agents · ${planka.base}/? · SHA-256 [0-9a-f]{14}…[0-9a-f]{8}$`));
          assert.deepEqual(figures.split('\n').filter(Boolean), ['4', 'colonnes', '12', 'cartes en tout', '9', 'en Ready for Agent', '11', 'au contrat incomplet, toutes colonnes']);
          const rows = await cardRows(page);
          assert.equal(rows.length, 6);
          assert.deepEqual(rows[0], ['Tâche 1', 'planka:r1', 'contrat complet', 'Préparer']);
          assert.deepEqual(rows[1], ['Tâche 2', 'planka:r2', "contrat incomplet, manque : contexte, critères d'acceptation, limites d'autorisation", 'Préparer']);
          assert.equal(rows[2][0], HOSTILE);
          assert.equal(await page.locator('#boardObserverBox img').count(), 0);
          assert.equal(
            await textOf(page, '#boardObserverBox .board-observer-warning'),
            'À vérifier : colonnes non reconnues · contrats de carte incomplets',
          );
          assert.equal(await page.evaluate(() => window.__KORVANTA_PAGE__.state.boardObserver.snapshot.states.ready_for_agent), 9);

          // one redraw of the nine-card board, timed in the page (printed, not asserted)
          const renderMs = await page.evaluate(() => {
            const render = window.__KORVANTA_PAGE__.lookup('renderBoardObserverPanel');
            const start = performance.now();
            render();
            return performance.now() - start;
          });
          t.diagnostic(`board observer render of 9 ready cards: ${renderMs.toFixed(2)} ms`);
          await shots(page, 'board-observer-nine', 'boardObserverBox');

          const copied = await copiedBy(page, () => page.click('#copyBoardSnapshotBtn'));
          assert.equal(await textOf(page, '#statusText'), 'Snapshot du board copié, sans clé API ni description brute');
          assert.ok(copied.endsWith('}\n'));
          assert.equal(JSON.parse(copied).snapshot.counts.cards, 12);
          for (const secret of [KEY, 'secret description']) assert.ok(!copied.includes(secret), secret);

          const [cleared] = await statusAfter(page, () => page.click('#clearBoardObserverBtn'));
          assert.equal(cleared, 'Board Observer effacé');
          assert.equal(await textOf(page, '#boardObserverState'), 'non configuré');
          assert.deepEqual([await page.inputValue('#boardObserverUrl'), await page.inputValue('#boardObserverBoardId')], ['', '']);
          assert.deepEqual(await enabled(page, BOARD_BUTTONS), []);
          assert.equal(await page.evaluate(() => window.__KORVANTA_PAGE__.state.boardObserver), null);

          // ---- agent runtime doctor ----
          await openDoctor(page);
          assert.equal(await textOf(page, '#agentRuntimeDoctorState'), 'non inspecté');
          await shots(page, 'agent-runtime-doctor-empty', 'agentRuntimeDoctorBox');
          const [inspected, inspectedKind] = await statusAfter(page, () => page.click('#inspectAgentRuntimeBtn'));
          assert.match(inspected, /^Agent Runtime Doctor : (prêt|attention)$/);
          assert.equal(inspectedKind, inspected.endsWith('prêt') ? 'ok' : 'warn');
          const facts = await page.$$eval('#agentRuntimeDoctorBox .agent-runtime-facts > div', (items) => items.map((item) => item.innerText.split('\n').filter(Boolean)));
          assert.deepEqual(facts[0], ['Runtime', 'Hermes Agent v0.9.0 (2026.01.02)', 'wsl']);
          assert.deepEqual(facts[6], ['Sécurité', 'OSV non lancé', 'aucun réseau']);
          assert.ok(logLines(log).every((line) => !/ security /.test(` ${line} `)));
          assert.equal(await page.locator('#agentRuntimeDoctorBox .agent-runtime-demo').count(), 0);
          const markdown = await copiedBy(page, () => page.click('#copyAgentRuntimeDoctorBtn'));
          assert.match(markdown, /^# Agent Runtime Doctor\n\n- Statut : (ready|attention)\n- Runtime : Hermes Agent v0\.9\.0 \(2026\.01\.02\) · wsl\n/);
          assert.match(markdown, /\n- Sécurité : not_run_network_consent_required\n/);
          assert.ok(markdown.endsWith('\n') && !markdown.includes('e2e-user'));
          await shots(page, 'agent-runtime-doctor-report', 'agentRuntimeDoctorBox');

          await page.check('#agentRuntimeSecurityConsent');
          await statusAfter(page, () => page.click('#inspectAgentRuntimeBtn'));
          const withConsent = await page.$$eval('#agentRuntimeDoctorBox .agent-runtime-facts > div', (items) => items.map((item) => item.innerText.split('\n').filter(Boolean)));
          assert.deepEqual(withConsent[6], ['Sécurité', 'aucun avis connu', 'contrôle OSV lancé']);
          assert.ok(logLines(log).some((line) => / security /.test(` ${line} `)), logLines(log).join('\n'));

          // a failed inspection shows the core's message; the earlier report stays copiable
          const FAILURE = 'Hermes Agent introuvable dans WSL ou sur ce PC.';
          await page.route('**/__core/invoke', async (route) => {
            const sent = JSON.parse(route.request().postData() || '{}');
            if (sent.cmd !== 'inspect_agent_runtime') return route.continue();
            return route.fulfill({ json: { err: FAILURE } });
          });
          const [failed, failedKind] = await statusAfter(page, () => page.click('#inspectAgentRuntimeBtn'));
          assert.deepEqual([failed, failedKind], [FAILURE, 'bad']);
          assert.equal(await textOf(page, '#agentRuntimeDoctorState'), 'erreur');
          assert.deepEqual(await boxLines(page, 'agentRuntimeDoctorBox'), ['Diagnostic interrompu', FAILURE]);
          assert.deepEqual(await enabled(page, ['inspectAgentRuntimeBtn', 'copyAgentRuntimeDoctorBtn']), ['inspectAgentRuntimeBtn', 'copyAgentRuntimeDoctorBtn']);
          await shots(page, 'agent-runtime-doctor-error', 'agentRuntimeDoctorBox');
          await page.unroute('**/__core/invoke');

          // ---- adapter policy section ----
          await openPolicy(page);
          await page.waitForFunction(() => document.getElementById('agentAdapterPolicyState').textContent === 'registre vérifié');
          assert.equal(await textOf(page, '#agentAdapterPolicySummary'), '1 pilote · 3 détections');
          assert.equal(await page.getAttribute('#agentAdapterPolicySummary', 'data-status-tone'), 'ready');
          const policyRows = await page.$$eval('#agentAdapterPolicyBox .agent-adapter-policy-row', (items) =>
            items.map((item) => [item.className, item.innerText.split('\n').filter(Boolean)[0]]),
          );
          assert.deepEqual(policyRows.map(([className]) => className), [
            'agent-adapter-policy-row bounded',
            'agent-adapter-policy-row detect-only',
            'agent-adapter-policy-row detect-only',
            'agent-adapter-policy-row detect-only',
          ]);
          assert.equal(policyRows[0][1], 'Codex CLI');
          await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
          await page.click('#copyAgentAdapterPolicySummaryBtn');
          await page.waitForFunction(() => document.getElementById('agentAdapterPolicyState').textContent === 'résumé copié');
          const summary = await page.evaluate(() => navigator.clipboard.readText());
          assert.match(summary, /^# Agent Adapter Policy · Korvanta\n\n- Contrat : korvanta\.agent_adapter_policy_catalog\.v1\n- Adaptateurs décrits : 4\n- Pilotes bornés : 1\n- Détection seulement : 3\n/);
          assert.match(summary, /\n- Codex CLI : Pilote public borné · Dezize Dara uniquement · 1 essai · 3 min \/ 5 min \/ 10 min · 512 Kio · coût ou quota inconnu\n/);
          assert.match(summary, /\nSHA-256 : [0-9a-f]{64}\n$/);
          await shots(page, 'agent-adapter-policy', 'agentAdapterPolicyBox');
          // a second load only redraws: one catalogue call for the page's life
          await page.click('#loadAgentAdapterPolicyBtn');
          assert.equal(await textOf(page, '#agentAdapterPolicyState'), 'registre vérifié');
        },
        { hostile: true },
      );
    } finally {
      await planka.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});
