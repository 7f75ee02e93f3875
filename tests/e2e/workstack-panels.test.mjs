// The workstack composer and the capability router clicked as a person
// clicks them. In demo mode both need the application. Through the page
// host: a board of a Planka stand-in on loopback observed, a card prepared,
// compiled with a priority and a local context, routed to the fake agent
// tools of the login shell's path, the adapter policy section opened, the
// summaries copied; a second card drops the plan and the routing. One
// render of a 72-candidate routing is timed in the trace. Screenshots at
// 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { agentTools, loginHome, openSection, shots, startPlanka, TWO_CARD_BOARD } from './support/agent-steps.mjs';
import { copiedBy, makeTempDir, statusAfter, textOf, withAppPage, withDemoPage } from './support/page-host.mjs';

const KEY = 'fixture-key-workstack-7Qa2';

const BUTTONS = [
  'compileWorkstackBtn', 'copyWorkstackJsonBtn', 'copyWorkstackMarkdownBtn', 'clearWorkstackBtn',
  'routeCapabilitiesBtn', 'copyCapabilityRouterJsonBtn', 'copyCapabilityRouterMarkdownBtn', 'clearCapabilityRouterBtn',
];
const enabled = (page) => page.evaluate((list) => list.filter((id) => !document.getElementById(id).disabled), BUTTONS);
const lines = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.innerText.split('\n').filter(Boolean)));

describe('workstack panels in browser demo mode', () => {
  test('the composer waits for a card and the router for a plan, with nothing to send', async () => {
    await withDemoPage(async (page) => {
      await openSection(page, '.workstack-composer-panel');
      assert.equal(await textOf(page, '#workstackComposerState'), 'aucune carte');
      assert.equal(await textOf(page, '#capabilityRouterState'), 'plan requis');
      assert.equal(await textOf(page, '#workstackArenaState'), 'app native requise');
      assert.deepEqual(await enabled(page), []);
      await openSection(page, '.capability-router-panel');
      await page.click('.capability-router-panel [data-open-feature="workstack"]');
      await page.waitForFunction(() => document.activeElement?.id === 'workstackPriority');
    });
  });
});

describe('workstack panels through the page host', () => {
  test('a board card prepared, compiled and routed; a second card drops both', { timeout: 300_000 }, async (t) => {
    const root = makeTempDir('kvh-workstack-panels-');
    const home = loginHome(root, agentTools(root));
    const planka = await startPlanka(TWO_CARD_BOARD, KEY);
    try {
      await withAppPage(
        { dataDir: path.join(root, 'data'), env: { HOME: home } },
        async (page) => {
          // the core's answer of a command, rewritten on its way to the page:
          // a routing widened to 72 candidates for one timed render, answers
          // the page must refuse
          const rewrite = new Map();
          await page.route('**/__core/invoke', async (route) => {
            const sent = JSON.parse(route.request().postData() || '{}');
            const change = rewrite.get(sent.cmd);
            if (!change) return route.continue();
            const response = await route.fetch();
            const body = await response.json();
            change(body.ok);
            return route.fulfill({ response, json: body });
          });

          await openSection(page, '.workstack-composer-panel');
          assert.equal(await textOf(page, '#workstackComposerState'), 'aucune carte');
          assert.equal(await textOf(page, '#workstackSelectedCard'), 'Choisis « Préparer » sur une carte Ready for Agent du Board Observer.');
          await shots(page, 'workstack-composer-empty', 'workstackComposerBox');
          await page.click('.workstack-composer-panel [data-open-feature="board"]');
          // the cursor lands in the address field a moment after the board opens
          await page.waitForFunction(() => document.activeElement?.id === 'boardObserverUrl');
          await page.fill('#boardObserverUrl', planka.base);
          await page.fill('#boardObserverBoardId', '42');
          await page.fill('#boardObserverApiKey', KEY);
          await statusAfter(page, () => page.click('#observeBoardBtn'), /^Lecture du board Planka/);
          const [prepared, preparedKind] = await statusAfter(page, () => page.click('[data-compose-board-card="planka:r1"]'));
          assert.deepEqual([prepared, preparedKind], ['Carte préparée : Corriger le rendu du plateau', 'ok']);
          assert.equal(await textOf(page, '#workstackComposerState'), 'prêt à compiler');
          assert.deepEqual((await lines(page, '#workstackSelectedCard'))[0], ['Corriger le rendu du plateau', 'planka:r1 · contrat complet']);
          assert.deepEqual(await enabled(page), ['compileWorkstackBtn', 'clearWorkstackBtn']);

          await page.waitForFunction(() => document.activeElement?.id === 'workstackPriority');
          await page.selectOption('#workstackPriority', 'quality');
          await page.fill('#workstackLocalContext', 'Le plateau se dessine deux fois au redimensionnement.');
          const [compiled, compiledKind] = await statusAfter(page, () => page.click('#compileWorkstackBtn'), /^Compilation du plan/);
          assert.deepEqual([compiled, compiledKind], ['Plan Vodavarur prêt pour validation humaine', 'ok']);
          assert.equal(await page.inputValue('#workstackLocalContext'), '');
          assert.equal(await textOf(page, '#workstackComposerState'), 'prêt pour validation');
          const plan = await lines(page, '#workstackComposerBox > *');
          assert.match(plan[0][0], /^ws-[0-9a-f]{24}$/);
          assert.equal(plan[0][1], 'Qualité · plan uniquement · gate humaine obligatoire');
          assert.match(plan[0][2], /^SHA-256 [0-9a-f]{14}…[0-9a-f]{8}$/);
          assert.deepEqual(plan[1], ['Aucun blocage contractuel. Aucune exécution lancée ; une validation humaine reste obligatoire.']);
          assert.deepEqual((await lines(page, '#workstackComposerBox .workstack-plan-stage'))[0], ['1. Propriétaire humain', 'Confirmer le périmètre', 'requis']);
          await shots(page, 'workstack-composer-plan', 'workstackComposerBox');
          const summary = await copiedBy(page, () => page.click('#copyWorkstackMarkdownBtn'));
          assert.match(summary, /^# Vodavarur ws-[0-9a-f]{24}\n\n- Objectif : Corriger le rendu du plateau\n- Source : planka:r1\n- Statut : ready_for_human_review\n- Priorité : Qualité\n/);
          assert.ok(!summary.includes('deux fois') && summary.endsWith('\n'));
          const json = await copiedBy(page, () => page.click('#copyWorkstackJsonBtn'));
          assert.ok(!json.includes('deux fois') && !json.includes('secret description'));

          await openSection(page, '.capability-router-panel');
          assert.equal(await textOf(page, '#capabilityRouterState'), 'prêt à détecter');
          await page.selectOption('#capabilityRouterObjective', 'code');
          const [routed, routedKind] = await statusAfter(page, () => page.click('#routeCapabilitiesBtn'), /^Détection locale/);
          assert.match(routed, /^Zuderorire Rerude : (proposition complète|proposition partielle)$/);
          assert.equal(routedKind, routed.endsWith('complète') ? 'ok' : 'warn');
          const head = await lines(page, '#capabilityRouterBox .capability-router-summary');
          assert.equal(head[0][0], 'Code · simulation uniquement');
          assert.match(head[0][1], /^\d+\/\d+ capacité\(s\) disponible\(s\) · compte et quota non vérifiés$/);
          const candidates = await lines(page, '#capabilityRouterBox .capability-candidate');
          assert.ok(candidates.some((row) => row[0].startsWith('Codex')), JSON.stringify(candidates));
          await page.click('#agentAdapterPolicyDetails > summary');
          await page.waitForFunction(() => document.getElementById('agentAdapterPolicyState').textContent === 'registre vérifié');
          await shots(page, 'capability-router-result', 'capabilityRouterBox');
          const routerSummary = await copiedBy(page, () => page.click('#copyCapabilityRouterMarkdownBtn'));
          assert.match(routerSummary, /^# Zuderorire Rerude · ws-[0-9a-f]{24}\n\n- Mission : Code\n/);
          assert.match(routerSummary, /\n## Capacités détectées\n(- .+\n)+\nSHA-256 : [0-9a-f]{64}\n$/);
          // another mission type forgets the routing, whose box keeps its height: "Détecter et proposer" stays put
          const routeTop = async () => (await page.locator('#routeCapabilitiesBtn').boundingBox()).y;
          const routeBefore = await routeTop();
          await page.selectOption('#capabilityRouterObjective', 'audit');
          assert.equal(await textOf(page, '#capabilityRouterState'), 'prêt à détecter');
          assert.equal(await routeTop(), routeBefore);
          await page.selectOption('#capabilityRouterObjective', 'code');
          await statusAfter(page, () => page.click('#routeCapabilitiesBtn'), /^Détection locale/);
          assert.equal(await page.locator('#capabilityRouterBox').evaluate((box) => box.style.minHeight), '');

          // a context typed after the compilation: the composer says what it made stale, with its compile
          await openSection(page, '.workstack-composer-panel');
          assert.equal(await page.isVisible('.workstack-stale'), false);
          const compileTop = async () => (await page.locator('#compileWorkstackBtn').boundingBox()).y;
          await page.click('#workstackLocalContext');
          const before = await compileTop();
          await page.keyboard.type('Le plateau clignote aussi.');
          assert.equal(await textOf(page, '#workstackComposerState'), 'prêt à compiler');
          // the forgotten plan's box keeps its height: "Compiler le plan" stays under the pointer
          assert.equal(await compileTop(), before);
          assert.deepEqual(await lines(page, '.workstack-stale'), [[
            'Le contexte local a changé après la compilation : le plan est oublié, et avec lui le routage. Compile-le à nouveau pour continuer.',
            'Compiler à nouveau',
          ]]);
          await shots(page, 'workstack-composer-stale', 'workstackComposerBox');
          const [again, againKind] = await statusAfter(page, () => page.click('.workstack-stale button'), /^Compilation du plan/);
          assert.deepEqual([again, againKind], ['Plan Vodavarur prêt pour validation humaine', 'ok']);
          assert.equal(await page.isVisible('.workstack-stale'), false);
          await openSection(page, '.capability-router-panel');

          // one render of a 72-candidate routing, timed in the page (printed, not asserted)
          rewrite.set('route_workstack_capabilities', (answer) => {
            const candidates = answer.candidates;
            answer.candidates = Array.from({ length: 72 }, (_, index) => ({ ...candidates[index % candidates.length], id: `cand-${index}`, label: `Capacité ${index + 1}` }));
          });
          await statusAfter(page, () => page.click('#routeCapabilitiesBtn'), /^Détection locale/);
          assert.equal(await page.locator('#capabilityRouterBox .capability-candidate').count(), 72);
          const renderMs = await page.evaluate(() => {
            const render = window.__KORVANTA_PAGE__.lookup('renderCapabilityRouterPanel');
            const start = performance.now();
            render();
            return performance.now() - start;
          });
          t.diagnostic(`capability router render of 72 candidates: ${renderMs.toFixed(2)} ms`);

          // a routing that says it used the network is refused and keeps nothing
          rewrite.set('route_workstack_capabilities', (answer) => {
            answer.network_called = true;
          });
          const [refusedRouting, refusedRoutingKind] = await statusAfter(page, () => page.click('#routeCapabilitiesBtn'), /^Détection locale/);
          assert.deepEqual([refusedRouting, refusedRoutingKind], ['Zuderorire Rerude : réponse native non conforme au mode simulation', 'bad']);
          assert.equal(await textOf(page, '#capabilityRouterState'), 'simulation refusée');
          assert.deepEqual((await lines(page, '#capabilityRouterBox > *')).flat(), ['Zuderorire Rerude indisponible', 'réponse native non conforme au mode simulation']);
          assert.equal(await page.evaluate(() => window.__KORVANTA_PAGE__.state.capabilityRouter), null);
          await shots(page, 'capability-router-refused', 'capabilityRouterBox');
          rewrite.delete('route_workstack_capabilities');

          // a second card: the plan and the routing are gone
          await openSection(page, '.board-observer-panel');
          await statusAfter(page, () => page.click('[data-compose-board-card="planka:r2"]'));
          assert.equal(await page.evaluate(() => window.__KORVANTA_PAGE__.state.workstackComposer), null);
          assert.equal(await page.evaluate(() => window.__KORVANTA_PAGE__.state.capabilityRouter), null);
          assert.equal(await textOf(page, '#capabilityRouterState'), 'plan requis');
          assert.equal(await textOf(page, '#workstackComposerState'), 'prêt à compiler');
          assert.deepEqual((await lines(page, '#workstackSelectedCard'))[0][0], 'Ajouter un score');
          assert.deepEqual(await enabled(page), ['compileWorkstackBtn', 'clearWorkstackBtn']);
          await openSection(page, '.capability-router-panel');
          await shots(page, 'capability-router-waiting', 'capabilityRouterBox');

          // a compile answer that says it started something is refused and keeps nothing
          rewrite.set('compile_work_card', (answer) => {
            answer.execution_started = true;
          });
          await openSection(page, '.workstack-composer-panel');
          await page.fill('#workstackLocalContext', 'Un score par partie.');
          const [refusedPlan, refusedPlanKind] = await statusAfter(page, () => page.click('#compileWorkstackBtn'), /^Compilation du plan/);
          assert.deepEqual([refusedPlan, refusedPlanKind], ['Vodavarur Composer : réponse native incomplète', 'bad']);
          assert.equal(await textOf(page, '#workstackComposerState'), 'plan refusé');
          assert.deepEqual((await lines(page, '#workstackComposerBox > *')).flat(), ['Vodavarur non compilée', 'réponse native incomplète']);
          assert.equal(await page.inputValue('#workstackLocalContext'), '');
          assert.equal(await page.evaluate(() => window.__KORVANTA_PAGE__.state.workstackComposer), null);
          assert.deepEqual(await enabled(page), ['compileWorkstackBtn', 'clearWorkstackBtn']);
          await shots(page, 'workstack-composer-refused', 'workstackComposerBox');
        },
        { hostile: true },
      );
    } finally {
      await planka.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});
