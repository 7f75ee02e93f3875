// The TrialWorks panel: its rules (labels, the compile answer it accepts, the gates and texts of both steps, the
// Markdown protocol line by line), then the panel on a small page with a
// stand-in core: what is sent, and which action forgets what.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createPageContext } from './support/fake-page.mjs';
import {
  STACKS,
  compileResult,
  loadTrialWorksPanel,
  localModel,
  plan,
  receipt,
  routing,
  sandboxStatus,
  sealResult,
  settle,
  stack,
  vaultStatus,
} from './support/trialworks-page.mjs';

// rules.js reads the page's model-alias helpers: it is loaded with the page's modules.
const modules = createPageContext();
// values made in the page's realm, compared by their JSON
const plain = (value) => JSON.parse(JSON.stringify(value));
const rules = modules.module('app/panels/trialworks/rules.js');
const vault = modules.module('app/panels/trialworks/vault-rules.js');

describe('TrialWorks rules', () => {
  test('label tables name every stack, role and blocker; an unknown value shows itself', () => {
    const tables = [
      [rules.trialWorksStackLabel, {
        'codex-solo': 'Codex CLI seul',
        'claude-solo': 'Claude Code seul',
        'hermes-codex-claude': 'Hermes planifie, Codex construit, Claude vérifie',
        'ollama-local': 'Modèle Ollama local',
        'future-stack': 'future-stack',
      }],
      [rules.trialWorksRoleLabel, {
        planner: 'Planificateur',
        worker: 'Exécutant',
        independent_verifier: 'Évaluateur indépendant',
        reviewer: 'reviewer',
      }],
      [rules.trialWorksBlockerLabel, {
        workstack_not_ready: 'Vodavarur non prête',
        capability_routing_incomplete: 'routage incomplet',
        at_least_two_stacks_required: 'deux stacks minimum',
        selected_stack_unavailable: 'une stack sélectionnée est indisponible',
        missing_planner: 'planificateur indisponible',
        missing_worker: 'exécutant indisponible',
        missing_independent_verifier: 'évaluateur indépendant indisponible',
        starter_not_sealed: 'starter non scellé',
        hidden_suite_not_provisioned: 'tests cachés non scellés',
        hidden_suite_not_isolated: 'suite cachée locale non isolée des workers',
        three_seeds_required_for_scientific_claim: 'trois seeds requis pour une affirmation scientifique',
        toString: 'toString',
      }],
    ];
    for (const [label, table] of tables) {
      for (const [value, text] of Object.entries(table)) assert.equal(label(value), text, value);
    }
  });

  test('a compile answer is kept only when it ran nothing and holds an experiment', () => {
    const withTop = (changes) => ({ ...compileResult(), ...changes });
    const cases = [
      [compileResult(), true],
      [withTop({ execution_started: true }), false],
      [withTop({ agents_started: true }), false],
      [withTop({ worktrees_created: true }), false],
      [withTop({ repository_modified: true }), false],
      [withTop({ agents_started: null }), true],
      [withTop({ schema: 'korvanta.trialworks_compile_result.v2' }), false],
      [withTop({ experiment: undefined }), false],
      [compileResult({ schema: 'korvanta.trialworks_experiment.v0' }), false],
      ['Contrat de compilation TrialWorks invalide.', false],
    ];
    for (const [answer, kept] of cases) assert.equal(rules.acceptTrialWorksCompileAnswer(answer), kept, JSON.stringify(answer).slice(0, 120));
  });

  test('the compile request fills empty controls with the defaults and names the local model only with its stack', () => {
    const routed = routing();
    assert.deepEqual(
      plain(rules.trialWorksCompileRequest({ benchmark: '', claim: '', seeds: '', stacks: ['codex-solo', 'claude-solo'], candidateId: 'local-model:ollama_native:a' }, plan, routed)),
      {
        schema: 'korvanta.trialworks_compile_request.v1',
        benchmark_id: 'dezize-dara-v1',
        workstack: plan,
        capability_routing: routed,
        claim_level: 'exploratory',
        seed_count: 3,
        candidate_stacks: ['codex-solo', 'claude-solo'],
        ollama_candidate_id: null,
      },
    );
    const local = rules.trialWorksCompileRequest(
      { benchmark: 'dezize-dara-v1', claim: 'scientific', seeds: '1', stacks: ['codex-solo', 'ollama-local'], candidateId: 'local-model:ollama_wsl:qwen3:0.6b' },
      plan,
      routed,
    );
    assert.deepEqual([local.claim_level, local.seed_count, local.ollama_candidate_id], ['scientific', 1, 'local-model:ollama_wsl:qwen3:0.6b']);
  });

  test('the gates and the badge of the experiment step, first case that applies', () => {
    const base = { native: true, busy: false, error: '', plan, routing: routing(), result: null, stacks: ['codex-solo', 'claude-solo'], candidateId: '' };
    const blocked = compileResult({ readiness: { selected_claim_ready: false, blockers: ['selected_stack_unavailable'] } });
    const cases = [
      // changes, badge, [compile, copy, clear]
      [{}, 'prêt à préparer', [true, false, false]],
      [{ plan: null, native: false }, 'Vodavarur requise', [false, false, false]],
      [{ routing: null }, 'routage requis', [false, false, false]],
      [{ native: false }, 'app native requise', [false, false, false]],
      [{ busy: true, error: 'x' }, 'préflight local', [false, false, false]],
      [{ error: 'Stack TrialWorks inconnue.' }, 'préflight refusé', [true, false, true]],
      [{ stacks: ['codex-solo'] }, 'deux stacks requises', [false, false, false]],
      [{ stacks: ['codex-solo', 'ollama-local'] }, 'modèle local requis', [false, false, false]],
      [{ stacks: ['codex-solo', 'ollama-local'], candidateId: 'local-model:ollama_native:a' }, 'prêt à préparer', [true, false, false]],
      [{ result: compileResult() }, 'exploratoire prêt', [true, true, true]],
      [{ result: compileResult({ claim_level: 'scientific' }) }, 'scientifique prêt', [true, true, true]],
      [{ result: blocked, stacks: ['codex-solo'] }, 'préflight bloqué', [false, true, true]],
      [{ result: compileResult({ readiness: { selected_claim_ready: 'true' } }) }, 'préflight bloqué', [true, true, true]],
    ];
    for (const [changes, badge, [compile, copy, clear]] of cases) {
      const facts = { ...base, ...changes };
      assert.equal(rules.trialWorksView(facts).badge, badge, JSON.stringify(changes).slice(0, 100));
      assert.deepEqual(plain(rules.trialWorksControls(facts)), { compile, copy, clear }, badge);
    }
  });

  test('the experiment box: summary, weights, blockers, hidden-suite warning and one row per stack', () => {
    const view = (changes) => rules.experimentView(compileResult(changes).experiment);
    const shown = view({
      readiness: { blockers: ['selected_stack_unavailable', 'future_blocker'], scientific_ready: false },
      stacks: [STACKS.codex, STACKS.claude, stack('claude-solo', [], ['missing_worker']), stack('codex-solo', [], [])],
    });
    assert.equal(shown.title, 'tw-0123456789abcdef01234567');
    assert.equal(shown.protocolLine, 'dezize-dara-v1 · 3 seed(s) · starter scellé');
    assert.equal(shown.readinessLine, 'Exploratoire prêt · scientifique bloqué');
    assert.deepEqual(plain(shown.scores), [
      { label: 'Résultat', value: '50\u00a0%' }, { label: 'Efficacité', value: '20\u00a0%' }, { label: 'Vitesse', value: '15\u00a0%' }, { label: 'Coût', value: '15\u00a0%' },
    ]);
    assert.equal(shown.blockers, 'Bloqué : une stack sélectionnée est indisponible · future_blocker');
    assert.equal(shown.hiddenWarning, 'Niveau scientifique : tests cachés non scellés, aucune conclusion scientifique autorisée.');
    assert.deepEqual(plain(shown.stacks), [
      { available: true, label: 'Codex CLI seul', bindings: 'Exécutant : Codex CLI 0.50 · Évaluateur indépendant : Évaluateur déterministe TrialWorks', detail: 'protocole attribué' },
      { available: false, label: 'Claude Code seul', bindings: 'Exécutant : indisponible · Évaluateur indépendant : Évaluateur déterministe TrialWorks', detail: 'exécutant indisponible' },
      { available: false, label: 'Claude Code seul', bindings: 'Aucune affectation', detail: 'exécutant indisponible' },
      { available: true, label: 'Codex CLI seul', bindings: 'Aucune affectation', detail: 'protocole attribué' },
    ]);
    assert.equal(shown.truth, 'Aucun agent lancé · aucun score calculé · aucun vainqueur déclaré · coût inconnu ≠ zéro');

    const bare = view({ experiment_id: '', benchmark: {}, protocol: { seeds: 'x', starter: { status: 'draft' }, hidden_suite: { status: 'sealed' } }, readiness: { blockers: [] } });
    assert.deepEqual(
      [bare.title, bare.protocolLine, bare.scores.map((score) => score.value).join(' '), bare.blockers, bare.hiddenWarning],
      ['Expérience TrialWorks', 'dezize-dara-v1 · 0 seed(s) · starter non scellé', '0\u00a0% 0\u00a0% 0\u00a0% 0\u00a0%', '', ''],
    );
    assert.match(view({ hiddenSuite: { status: 'locally_sealed' } }).hiddenWarning, /^Suite privée réservée au holdout Ollama après gel du code ; non fournie au pilote ou à Codex\. Familles de checks publiques et vault même-utilisateur : aucune conclusion scientifique autorisée\.$/);
  });

  test('the Markdown protocol, line by line, with every later step done and with none', () => {
    const result = compileResult({
      claim_level: 'scientific',
      hiddenSuite: { status: 'locally_sealed', receipt_digest: '77'.repeat(32) },
      readiness: { exploratory_ready: true, scientific_ready: false, blockers: ['selected_stack_unavailable', 'hidden_suite_not_isolated'] },
      stacks: [STACKS.codex, STACKS.claude, stack('ollama-local', [], ['missing_worker', 'missing_independent_verifier'])],
    });
    const later = {
      sandboxReceipt: { workspaces_total: 6 },
      sandboxMatches: true,
      isolation: { selected_backend: 'linux-bwrap-native', readiness: { isolation_backend_ready: true } },
      runtime: { readiness: { runtime_ready: true } },
      pilot: { schema: 'korvanta.trialworks_reference_pilot_result.v1' },
      candidate: { candidate: { model_ref: 'llama3.2:3b' } },
    };
    assert.deepEqual(plain(rules.trialWorksMarkdown(result, later).split('\n')), [
      '# TrialWorks · dezize-dara-v1',
      '',
      '- Expérience : tw-0123456789abcdef01234567',
      '- Niveau demandé : scientifique',
      '- Seeds identiques : 17011, 17029, 17047',
      '- Starter scellé : oui',
      '- Tests holdout scellés : oui, dans le vault local',
      '- Suite privée locale : lue seulement après gel du code, familles de checks publiques',
      '- Préflight exploratoire : prêt',
      '- Préflight scientifique : bloqué',
      '- Workspaces frais : 6 préparés, sans exécution',
      "- Backend d'isolation : linux-bwrap-native (canari vérifié)",
      '- Chromium isolé : canari headless vérifié sans réseau',
      '- Pilote technique isolé : worker de référence + évaluateur visible vérifiés',
      '- Candidat Ollama local : llama3.2:3b généré, structure 7/7, visible 39/39, holdout 5/5',
      '- Stack candidate exécutée : oui, adaptateur local prompt-only',
      '- Blocages : une stack sélectionnée est indisponible ; suite cachée locale non isolée des workers',
      '- Score : résultat 50\u00a0% · efficacité 20\u00a0% · vitesse 15\u00a0% · coût 15\u00a0%',
      '- Coût inconnu traité comme zéro : non',
      '- Agent CLI candidat lancé : non',
      '- Modèle local candidat lancé : oui',
      '- Scores calculés : non',
      '- Vainqueur déclaré : non',
      '',
      '## Stacks candidates',
      '- Codex CLI seul : disponible',
      '- Claude Code seul : bloquée (exécutant indisponible)',
      '- Modèle Ollama local : bloquée (exécutant indisponible, évaluateur indépendant indisponible)',
      '',
      'Protocole SHA-256 : ' + '12'.repeat(32),
      'Expérience SHA-256 : ' + '34'.repeat(32),
    ]);

    const bare = compileResult({
      experiment_id: undefined,
      benchmark: {},
      protocol_digest: undefined,
      integrity: undefined,
      protocol: { seeds: [], starter: {}, hidden_suite: { status: 'not_provisioned' } },
      stacks: [STACKS.codex, STACKS.hermes],
    });
    const notReady = {
      sandboxReceipt: { workspaces_total: 6 },
      sandboxMatches: false,
      isolation: { selected_backend: 'wsl-bwrap', readiness: { isolation_backend_ready: false } },
      runtime: { readiness: { runtime_ready: false } },
    };
    for (const given of [{}, notReady]) {
      assert.deepEqual(plain(rules.trialWorksMarkdown(bare, given).split('\n')), [
        '# TrialWorks · Dezize Dara v1',
        '',
        '- Expérience : non identifiée',
        '- Niveau demandé : exploratoire',
        '- Seeds identiques : aucune',
        '- Starter scellé : non',
        '- Tests holdout scellés : non',
        '- Suite privée locale : absente',
        '- Préflight exploratoire : prêt',
        '- Préflight scientifique : bloqué',
        '- Workspaces frais : non préparés pour ce préflight',
        "- Backend d'isolation : non vérifié",
        '- Chromium isolé : non vérifié',
        '- Pilote technique isolé : non exécuté',
        '- Candidat Ollama local : non exécuté',
        '- Stack candidate exécutée : non',
        '- Blocages : aucun',
        '- Score : résultat 0\u00a0% · efficacité 0\u00a0% · vitesse 0\u00a0% · coût 0\u00a0%',
        '- Coût inconnu traité comme zéro : non',
        '- Agent CLI candidat lancé : non',
        '- Modèle local candidat lancé : non',
        '- Scores calculés : non',
        '- Vainqueur déclaré : non',
        '',
        '## Stacks candidates',
        '- Codex CLI seul : disponible',
        '- Hermes planifie, Codex construit, Claude vérifie : disponible',
        '',
        'Protocole SHA-256 : non disponible',
        'Expérience SHA-256 : non disponible',
      ]);
    }
    assert.equal(rules.trialWorksMarkdown(null), '');
    assert.equal(rules.trialWorksMarkdown({ schema: 'korvanta.trialworks_compile_result.v1' }), '');
  });
});

describe('TrialWorks hidden-suite rules', () => {
  test('the page trusts a receipt only with its schema, its five false flags and a 64-digit suite digest', () => {
    const status = (changes) => vaultStatus(receipt(changes));
    const flags = (group, key, value) => ({ [group]: { ...receipt()[group], [key]: value } });
    const cases = [
      [status({}), true],
      [status({ suite_digest: '9F'.repeat(32) }), true],
      [status({ suite_digest: '9f'.repeat(31) + '9' }), false],
      [status({ suite_digest: undefined }), false],
      [status({ schema: 'korvanta.trialworks_hidden_suite_receipt.v2' }), false],
      [status(flags('privacy', 'suite_contents_returned', true)), false],
      [status(flags('privacy', 'hidden_seeds_returned', true)), false],
      [status(flags('security', 'encrypted_at_rest', true)), false],
      [status(flags('security', 'worker_access_blocked', true)), false],
      [status(flags('readiness', 'scientific_eligible', true)), false],
      [status(flags('readiness', 'scientific_eligible', undefined)), false],
      [{ ...status({}), exists: false }, false],
      [vaultStatus(null), false],
    ];
    for (const [given, trusted] of cases) assert.equal(vault.trialWorksVaultReceipt(given) !== null, trusted, JSON.stringify(given).slice(0, 160));
  });

  test('the status, seal and clear answers the page keeps', () => {
    const faults = [
      [vaultStatus(null), ''],
      [vaultStatus(receipt()), ''],
      [{ ...vaultStatus(null), contents_returned: true }, 'statut natif Hidden Suite non conforme'],
      [{ ...vaultStatus(null), vault_path_returned: undefined }, 'statut natif Hidden Suite non conforme'],
      [{ ...vaultStatus(null), schema: 'korvanta.trialworks_hidden_suite_seal_result.v1' }, 'statut natif Hidden Suite non conforme'],
      [vaultStatus(receipt({ security: { worker_access_blocked: true } })), 'reçu Hidden Suite invalide'],
      ['Verrou Hidden Suite indisponible.', 'statut natif Hidden Suite non conforme'],
    ];
    for (const [answer, fault] of faults) assert.equal(vault.vaultStatusFault(answer), fault, JSON.stringify(answer).slice(0, 120));

    assert.deepEqual(plain(vault.vaultStatusFromSeal(sealResult(receipt()))), {
      schema: 'korvanta.trialworks_hidden_suite_status.v1', exists: true, receipt: receipt(), contents_returned: false, vault_path_returned: false,
    });
    for (const refused of [{ ...sealResult(receipt()), contents_returned: true }, sealResult({ schema: 'x' }), vaultStatus(receipt())]) {
      assert.equal(vault.vaultStatusFromSeal(refused), null);
    }
    assert.deepEqual(plain(vault.vaultSealRequest(true)), {
      schema: 'korvanta.trialworks_hidden_suite_seal_request.v1', benchmark_id: 'dezize-dara-v1', hidden_seed_count: 5, replace_existing: true,
    });
    assert.equal(vault.vaultClearAccepted(vaultStatus(null)), true);
    assert.equal(vault.vaultClearAccepted(vaultStatus(receipt())), false);
    assert.equal(vault.vaultClearAccepted({ exists: false }), false);
  });

  test('the gates and the badge of the hidden-suite step, first case that applies', () => {
    const sealed = vaultStatus(receipt());
    const cases = [
      // facts, badge, [seal, refresh, clear], seal label
      [{ native: false, status: sealed }, 'app native requise', [false, false, false], 'Remplacer la suite'],
      [{ busy: true, error: 'x' }, 'opération locale', [false, false, false], 'Sceller 5 seeds privés'],
      [{ error: 'Hidden Suite locale corrompue: x' }, 'vault refusé', [true, true, true], 'Sceller 5 seeds privés'],
      [{ status: vaultStatus(null) }, 'non scellée', [true, true, false], 'Sceller 5 seeds privés'],
      [{ status: vaultStatus(receipt({ security: { worker_access_blocked: true } })) }, 'non scellée', [true, true, false], 'Sceller 5 seeds privés'],
      [{ status: sealed }, 'scellée localement', [true, true, true], 'Remplacer la suite'],
    ];
    for (const [changes, badge, [seal, refresh, clear], sealLabel] of cases) {
      const facts = { native: true, busy: false, error: '', status: null, ...changes };
      assert.equal(vault.vaultView(facts).badge, badge);
      assert.deepEqual(plain(vault.vaultControls(facts)), { seal, refresh, clear, sealLabel }, badge);
    }
    assert.deepEqual(plain(vault.vaultView({ native: true, busy: false, error: '', status: sealed }).receipt), {
      title: 'hs-00112233445566778899aabb',
      counts: '5 seeds privés · 5 familles de checks · SHA-256 9f9f9f9f9f9f…9f9f9f9f',
      limits: 'Contenu non renvoyé · stockage local non chiffré · non monté dans le pilote ou Codex · lu seulement après gel du code pour le holdout Ollama',
    });
    const sparse = vault.vaultView({ native: true, busy: false, error: '', status: vaultStatus(receipt({ suite_id: '', hidden_seeds_total: '5', private_checks_total: undefined })) });
    assert.deepEqual(plain([sparse.receipt.title, sparse.receipt.counts]), ['Suite cachée', '0 seeds privés · 0 familles de checks · SHA-256 9f9f9f9f9f9f…9f9f9f9f']);
  });
});

// ---------------------------------------------------------------- the panel

const FORGETTERS = ['forgetTrialWorksReferencePilot', 'forgetTrialWorksOllamaCandidate', 'clearWorkstackArena', 'invalidateTrialWorksStackPlan', 'setEvidenceLedgerSource'];
const withInputs = (routed = routing()) => ({ workstackComposerPlan: () => plan, capabilityRouterResult: () => routed });

// A core that compiles with RESULT and keeps the vault in STORE.
function fakeCore(store, result = () => compileResult()) {
  return (name, args) => {
    if (name === 'compile_trialworks_experiment') return result(args.request);
    if (name === 'get_trialworks_hidden_suite_status') {
      if (store.damaged) throw 'Hidden Suite locale corrompue: syntax error';
      return vaultStatus(store.receipt);
    }
    if (name === 'seal_trialworks_hidden_suite') {
      const replaced = store.receipt !== null;
      if (replaced && !args.request.replace_existing) return { ...sealResult(store.receipt), created: false };
      store.receipt = receipt({ suite_id: 'hs-' + String(store.seals).padStart(24, '0'), integrity: { digest: String(store.seals++).repeat(64).slice(0, 64) } });
      return sealResult(store.receipt, replaced);
    }
    if (name === 'clear_trialworks_hidden_suite') {
      store.receipt = null;
      store.damaged = false;
      return vaultStatus(null);
    }
    if (name === 'get_trialworks_worker_sandbox_status') return sandboxStatus(null);
    throw new Error('unexpected ' + name);
  };
}

const forgets = (panel) => panel.hookCalls.filter(([name]) => name !== 'setEvidenceLedgerSource').map(([name, ...args]) => [name, ...args]);

describe('TrialWorks panel', () => {
  test('outside the application the steps say so, keep their buttons disabled and call nothing', async () => {
    const panel = await loadTrialWorksPanel({ facts: withInputs() });
    const { els } = panel;
    assert.equal(els.trialWorksState.textContent, 'app native requise');
    assert.equal(els.trialWorksBox.textContent, "Le compilateur TrialWorks signé est disponible uniquement dans l'application Windows/Linux.");
    assert.equal(els.trialWorksVaultState.textContent, 'app native requise');
    for (const id of ['compileTrialWorksBtn', 'copyTrialWorksJsonBtn', 'copyTrialWorksProtocolBtn', 'clearTrialWorksBtn', 'sealTrialWorksVaultBtn', 'refreshTrialWorksVaultBtn', 'clearTrialWorksVaultBtn']) {
      assert.equal(els[id].disabled, true, id);
    }
    els.compileTrialWorksBtn.click();
    await settle();
    assert.deepEqual(panel.calls, []);
  });

  test('the start-up load is silent; a compile sends the form, keeps the answer and names it to the ledger', async () => {
    const store = { receipt: null, seals: 1 };
    const routed = routing([localModel('local-model:ollama_native:qwen3:0.6b', 'qwen3:0.6b'), localModel('local-model:ollama_wsl:llama3.2:3b', 'llama3.2:3b')]);
    const panel = await loadTrialWorksPanel({ answer: fakeCore(store), facts: withInputs(routed), hooks: FORGETTERS });
    const { els } = panel;
    assert.deepEqual(panel.calls.map(([name]) => name), ['get_trialworks_hidden_suite_status', 'get_trialworks_worker_sandbox_status']);
    assert.deepEqual(panel.statuses, []);
    assert.equal(els.trialWorksVaultState.textContent, 'non scellée');
    assert.equal(els.trialWorksState.textContent, 'prêt à préparer');
    assert.deepEqual(els.trialWorksCandidateModel.children.map((option) => [option.value, option.textContent]), [
      ['local-model:ollama_wsl:llama3.2:3b', 'llama3.2:3b'],
      ['local-model:ollama_native:qwen3:0.6b', 'qwen3:0.6b'],
    ]);

    panel.tick('claude-solo', false);
    panel.tick('ollama-local', true);
    els.trialWorksClaimLevel.value = 'scientific';
    els.compileTrialWorksBtn.click();
    await settle();
    assert.deepEqual(panel.named('compile_trialworks_experiment')[0][1], {
      request: {
        schema: 'korvanta.trialworks_compile_request.v1',
        benchmark_id: 'dezize-dara-v1',
        workstack: plan,
        capability_routing: routed,
        claim_level: 'scientific',
        seed_count: 3,
        candidate_stacks: ['codex-solo', 'hermes-codex-claude', 'ollama-local'],
        ollama_candidate_id: 'local-model:ollama_wsl:llama3.2:3b',
      },
    });
    assert.deepEqual(panel.statuses, [['Préparation du protocole TrialWorks...', ''], ['Expérience TrialWorks prête, sans exécution', 'ok']]);
    assert.deepEqual(panel.hookCalls.at(-1), ['setEvidenceLedgerSource', 'trialworks_experiment_compiled']);
    assert.equal(els.trialWorksState.textContent, 'exploratoire prêt');
    assert.equal(els.trialWorksBox.className, 'trialworks-box');
    assert.match(els.trialWorksBox.textContent, /^tw-0123456789abcdef01234567dezize-dara-v1 · 3 seed\(s\) · starter scellé/);
    assert.equal(panel.lookup('trialWorksCompileResult')().experiment.experiment_id, 'tw-0123456789abcdef01234567');
    assert.equal(els.copyTrialWorksJsonBtn.disabled, false);

    els.copyTrialWorksJsonBtn.click();
    els.copyTrialWorksProtocolBtn.click();
    await settle();
    assert.deepEqual(JSON.parse(panel.copied[0]), compileResult());
    assert.ok(panel.copied[0].endsWith('}\n') && panel.copied[0].includes('\n  "schema"'));
    assert.equal(panel.copied[1], rules.trialWorksMarkdown(compileResult()) + '\n');
    assert.deepEqual(panel.statuses.slice(-2), [['Préflight TrialWorks copié', 'ok'], ['Protocole TrialWorks copié', 'ok']]);
  });

  test('every change of the form forgets the experiment and what was made from it', async () => {
    const routed = routing([localModel('local-model:ollama_native:llama3.2:3b', 'llama3.2:3b'), localModel('local-model:ollama_native:phi4:14b', 'phi4:14b')]);
    const panel = await loadTrialWorksPanel({ answer: fakeCore({ receipt: null, seals: 1 }), facts: withInputs(routed), hooks: FORGETTERS });
    const { els } = panel;
    const forgotten = ['forgetTrialWorksReferencePilot', 'forgetTrialWorksOllamaCandidate', 'clearWorkstackArena'];
    const changes = [
      ['a stack box', () => panel.tick('claude-solo', false)],
      ['the claim level', () => (els.trialWorksClaimLevel.value = 'scientific', els.trialWorksClaimLevel.dispatch('change'))],
      ['the seed count', () => (els.trialWorksSeedCount.value = '1', els.trialWorksSeedCount.dispatch('change'))],
      ['the benchmark', () => els.trialWorksBenchmark.dispatch('change')],
      ['the local model', () => (els.trialWorksCandidateModel.value = 'local-model:ollama_native:phi4:14b', els.trialWorksCandidateModel.dispatch('change'))],
    ];
    for (const [what, change] of changes) {
      els.compileTrialWorksBtn.click();
      await settle();
      assert.equal(els.trialWorksState.textContent, 'exploratoire prêt', what);
      panel.hookCalls.length = 0;
      change();
      assert.equal(panel.lookup('trialWorksCompileResult')(), null, what);
      assert.equal(els.trialWorksBox.className, 'trialworks-box empty', what);
      assert.equal(els.copyTrialWorksJsonBtn.disabled, true, what);
      assert.deepEqual(forgets(panel), [[forgotten[0]], [forgotten[1]], [forgotten[2], true]], what);
      panel.tick('claude-solo', true);
    }
  });

  test('a refused or untruthful answer is an error the box shows; an answer made stale while it ran is dropped', async () => {
    let next = () => compileResult();
    let release = null;
    // every routed tool found: the box holds the refusal alone
    const tools = ['codex-cli:codex', 'claude-code:claude', 'hermes-agent:hermes'].map((id) => ({ id, label: id, available: true }));
    const panel = await loadTrialWorksPanel({
      answer: fakeCore({ receipt: null, seals: 1 }, () => next()),
      facts: withInputs(routing(tools)),
      hooks: FORGETTERS,
    });
    const { els } = panel;
    for (const [answer, shown] of [
      [() => { throw 'Stack TrialWorks inconnue.'; }, 'Stack TrialWorks inconnue.'],
      [() => ({ ...compileResult(), agents_started: true }), 'réponse native TrialWorks non conforme au préflight'],
      [() => { throw ''; }, 'Préflight impossible'],
    ]) {
      next = answer;
      els.compileTrialWorksBtn.click();
      await settle();
      assert.equal(els.trialWorksState.textContent, 'préflight refusé');
      assert.equal(els.trialWorksBox.textContent, 'Expérience non préparée' + shown);
      assert.deepEqual(panel.statuses.at(-1), ['TrialWorks : ' + shown, 'bad']);
      assert.equal(panel.lookup('trialWorksCompileResult')(), null);
      assert.equal(els.clearTrialWorksBtn.disabled, false);
    }

    next = () => new Promise((resolve) => (release = resolve));
    els.compileTrialWorksBtn.click();
    await settle();
    assert.equal(els.trialWorksState.textContent, 'préflight local');
    assert.equal(els.compileTrialWorksBtn.disabled, true);
    panel.tick('claude-solo', false);
    release(compileResult());
    await settle();
    assert.equal(panel.lookup('trialWorksCompileResult')(), null);
    assert.equal(els.trialWorksState.textContent, 'prêt à préparer');
    assert.deepEqual(panel.statuses.at(-1), ['Préparation du protocole TrialWorks...', '']);
  });

  test('"Effacer" forgets the experiment and resets the form; a silent clear keeps the form', async () => {
    const panel = await loadTrialWorksPanel({ answer: fakeCore({ receipt: null, seals: 1 }), facts: withInputs(), hooks: FORGETTERS });
    const { els, boxes } = panel;
    els.trialWorksClaimLevel.value = 'scientific';
    els.trialWorksSeedCount.value = '1';
    panel.tick('claude-solo', false);
    els.compileTrialWorksBtn.click();
    await settle();
    panel.page.run('lookup("clearTrialWorks")(true)');
    assert.equal(panel.lookup('trialWorksCompileResult')(), null);
    assert.deepEqual([els.trialWorksClaimLevel.value, els.trialWorksSeedCount.value, boxes.map((box) => box.checked)], ['scientific', '1', [true, false, true, false]]);
    assert.notDeepEqual(panel.statuses.at(-1), ['TrialWorks effacé', 'ok']);

    els.compileTrialWorksBtn.click();
    await settle();
    panel.tick('ollama-local', true);
    els.clearTrialWorksBtn.click();
    assert.deepEqual([els.trialWorksClaimLevel.value, els.trialWorksSeedCount.value, boxes.map((box) => box.checked)], ['exploratory', '3', [true, true, true, false]]);
    assert.deepEqual(panel.statuses.at(-1), ['TrialWorks effacé', 'ok']);
    assert.equal(els.clearTrialWorksBtn.disabled, true);
  });

  test('sealing, replacing and clearing the suite forget the experiment; a load forgets it only for another receipt', async () => {
    const store = { receipt: null, seals: 1 };
    const plans = { plan: null };
    let next = compileResult();
    const panel = await loadTrialWorksPanel({
      answer: fakeCore(store, () => next),
      facts: { ...withInputs(), trialWorksStackPlan: () => plans.plan },
      hooks: FORGETTERS,
      confirm: () => panel.answerYes,
    });
    const { els } = panel;
    const compileWith = async (held) => {
      const hiddenSuite = held ? { status: 'locally_sealed', receipt_digest: held.integrity.digest } : undefined;
      next = compileResult({ hiddenSuite });
      els.compileTrialWorksBtn.click();
      await settle();
    };
    const experimentHeld = () => panel.lookup('trialWorksCompileResult')() !== null;

    // a first seal needs no question and sends replace_existing false
    await compileWith(null);
    els.sealTrialWorksVaultBtn.click();
    await settle();
    assert.deepEqual(panel.questions, []);
    assert.equal(panel.named('seal_trialworks_hidden_suite')[0][1].request.replace_existing, false);
    assert.equal(els.trialWorksVaultState.textContent, 'scellée localement');
    assert.equal(els.sealTrialWorksVaultBtn.textContent, 'Remplacer la suite');
    assert.equal(els.trialWorksVaultBox.textContent, 'hs-000000000000000000000001' + '5 seeds privés · 5 familles de checks · SHA-256 9f9f9f9f9f9f…9f9f9f9f' +
      'Contenu non renvoyé · stockage local non chiffré · non monté dans le pilote ou Codex · lu seulement après gel du code pour le holdout Ollama');
    assert.equal(experimentHeld(), false);
    assert.ok(panel.hookCalls.some(([name]) => name === 'invalidateTrialWorksStackPlan'));
    assert.deepEqual(panel.statuses.at(-1), ['Suite cachée scellée localement', 'ok']);

    // "Remplacer la suite" answered no sends nothing and keeps the experiment
    await compileWith(store.receipt);
    panel.answerYes = false;
    els.sealTrialWorksVaultBtn.click();
    await settle();
    assert.equal(panel.questions.at(-1), 'Remplacer la suite cachée locale ? Les expériences liées à son ancienne empreinte devront être recréées.');
    assert.equal(panel.named('seal_trialworks_hidden_suite').length, 1);
    assert.equal(experimentHeld(), true);

    // a load of the same receipt keeps the experiment and the stack plan
    plans.plan = { hidden_suite_ref: { receipt_digest: store.receipt.integrity.digest } };
    panel.hookCalls.length = 0;
    els.refreshTrialWorksVaultBtn.click();
    await settle();
    assert.equal(experimentHeld(), true);
    assert.deepEqual(panel.hookCalls, []);
    assert.deepEqual(panel.statuses.slice(-2), [['Vérification de la suite cachée locale...', ''], ['Suite cachée locale vérifiée', 'ok']]);

    // answered yes, the suite is replaced and the experiment forgotten
    panel.answerYes = true;
    els.sealTrialWorksVaultBtn.click();
    await settle();
    assert.equal(panel.named('seal_trialworks_hidden_suite')[1][1].request.replace_existing, true);
    assert.equal(experimentHeld(), false);
    assert.deepEqual(panel.statuses.at(-1), ['Suite cachée remplacée', 'ok']);

    // a suite replaced behind the page: the next load forgets the experiment and the plan
    await compileWith(store.receipt);
    store.receipt = receipt({ integrity: { digest: 'ee'.repeat(32) } });
    panel.hookCalls.length = 0;
    panel.page.run('lookup("loadTrialWorksVault")(true)');
    await settle();
    assert.equal(experimentHeld(), false);
    assert.deepEqual(panel.hookCalls.map(([name]) => name), [
      'forgetTrialWorksReferencePilot', 'forgetTrialWorksOllamaCandidate', 'clearWorkstackArena', 'invalidateTrialWorksStackPlan',
    ]);

    // clearing asks, then forgets
    await compileWith(store.receipt);
    els.clearTrialWorksVaultBtn.click();
    await settle();
    assert.equal(panel.questions.at(-1), 'Effacer la suite cachée locale ? Cette empreinte ne pourra plus être utilisée pour reproduire ses cas privés.');
    assert.equal(experimentHeld(), false);
    assert.equal(els.trialWorksVaultState.textContent, 'non scellée');
    assert.equal(els.clearTrialWorksVaultBtn.disabled, true);
    assert.deepEqual(panel.statuses.at(-1), ['Suite cachée locale effacée', 'ok']);
  });

  test('a step that makes the experiment stale says so where it stands, and the press beside it compiles it again', async () => {
    const store = { receipt: null, seals: 1 };
    const routed = routing([localModel('local-model:ollama_native:llama3.2:3b', 'llama3.2:3b')]);
    const panel = await loadTrialWorksPanel({ answer: fakeCore(store), facts: withInputs(routed), hooks: FORGETTERS, confirm: () => true });
    const { els } = panel;
    const line = () => {
      const found = panel.page.context.document.body.querySelectorAll('.trialworks-stale').filter((element) => !element.hidden);
      if (!found.length) return null;
      assert.equal(found.length, 1);
      const [element] = found;
      const button = element.querySelector('button');
      return { where: element.parentElement, text: element.querySelector('p').textContent, button: [button.textContent, button.disabled ? 'disabled' : 'enabled'], press: () => button.click() };
    };
    const vaultStep = els.trialWorksVaultBox.parentElement;
    const fieldset = els.trialWorksStacks;
    const changeOf = (id, value) => () => {
      els[id].value = value;
      els[id].dispatch('change');
    };
    const cases = [
      // what, action, where, text
      ['a first seal', () => els.sealTrialWorksVaultBtn.click(), vaultStep, "Le scellement a rendu l'expérience caduque : prépare-la à nouveau."],
      ['a replaced suite', () => els.sealTrialWorksVaultBtn.click(), vaultStep, "Le remplacement de la suite cachée a rendu l'expérience caduque : prépare-la à nouveau."],
      ['a suite changed behind the page', () => {
        store.receipt = receipt({ integrity: { digest: 'ee'.repeat(32) } });
        els.refreshTrialWorksVaultBtn.click();
      }, vaultStep, "La suite cachée a changé depuis la préparation : l'expérience est caduque, prépare-la à nouveau."],
      ['the local stack ticked', () => panel.tick('ollama-local', true), fieldset, "Cocher « Modèle Ollama local » a rendu l'expérience caduque : prépare-la à nouveau."],
      ['the local stack unticked', () => panel.tick('ollama-local', false), fieldset, "Le changement de stacks a rendu l'expérience caduque : prépare-la à nouveau."],
      ['the claim level', changeOf('trialWorksClaimLevel', 'scientific'), fieldset, "Le changement de niveau de preuve a rendu l'expérience caduque : prépare-la à nouveau."],
      ['the seed count', changeOf('trialWorksSeedCount', '1'), fieldset, "Le changement de seeds a rendu l'expérience caduque : prépare-la à nouveau."],
      ['the suite cleared', () => els.clearTrialWorksVaultBtn.click(), vaultStep, "L'effacement de la suite cachée a rendu l'expérience caduque : prépare-la à nouveau."],
    ];
    for (const [what, action, where, text] of cases) {
      els.compileTrialWorksBtn.click();
      await settle();
      assert.equal(els.trialWorksState.textContent, 'exploratoire prêt', what);
      assert.equal(line(), null, what);
      action();
      await settle();
      const shown = line();
      assert.equal(panel.lookup('trialWorksCompileResult')(), null, what);
      assert.ok(shown, what);
      assert.deepEqual([shown.where === where, shown.text, shown.button], [true, text, ["Préparer l'expérience", 'enabled']], what);
      // the experiment's box says it too, above its own compile button
      assert.equal(els.trialWorksBox.querySelector('.trialworks-note').textContent, text, what);
      const compiles = panel.named('compile_trialworks_experiment').length;
      shown.press();
      await settle();
      assert.equal(panel.named('compile_trialworks_experiment').length, compiles + 1, what);
      assert.equal(els.trialWorksState.textContent, 'exploratoire prêt', what);
      assert.equal(line(), null, what);
    }

    // a line whose compile cannot run says why; no experiment held, nothing goes stale
    els.compileTrialWorksBtn.click();
    await settle();
    panel.tick('claude-solo', false);
    panel.tick('hermes-codex-claude', false);
    assert.deepEqual([line().text, line().button[1]], [
      "Le changement de stacks a rendu l'expérience caduque : prépare-la à nouveau. Sélectionne au moins deux stacks pour former une comparaison.", 'disabled',
    ]);
    panel.tick('claude-solo', true);
    assert.equal(line().button[1], 'enabled');
    els.clearTrialWorksBtn.click();
    assert.equal(line(), null, 'the experiment\'s own "Effacer" leaves no line');
    els.sealTrialWorksVaultBtn.click();
    await settle();
    assert.equal(line(), null, 'a seal with no experiment held');

    // another panel's silent clear: the box says it, no line stands elsewhere
    els.compileTrialWorksBtn.click();
    await settle();
    panel.page.run('lookup("clearTrialWorks")(true)');
    assert.equal(line(), null);
    assert.equal(els.trialWorksBox.querySelector('.trialworks-note').textContent, "Le routage ou le modèle local a changé : l'expérience est caduque, prépare-la à nouveau.");
  });

  test('a stale line names what the dropped experiment had made, as what comes after the compile', () => {
    const cases = [
      [{}, "Le scellement a rendu l'expérience caduque : prépare-la à nouveau."],
      [{ workspaces: true }, "Le scellement a rendu l'expérience caduque : prépare-la à nouveau. Ensuite, remplace les espaces worker."],
      [{ workspaces: true, pilot: true }, "Le scellement a rendu l'expérience caduque : prépare-la à nouveau. Ensuite, remplace les espaces worker et relance le pilote."],
    ];
    for (const [later, text] of cases) assert.deepEqual(plain(rules.trialWorksStaleLine('seal', later)), { anchor: 'vault', text });
    assert.throws(() => rules.trialWorksStaleLine('unknown'), /Cause TrialWorks inconnue : unknown/);
  });

  test('a damaged vault shows its message and can still be cleared', async () => {
    const store = { receipt: null, seals: 1, damaged: true };
    const panel = await loadTrialWorksPanel({ answer: fakeCore(store), facts: withInputs() });
    const { els } = panel;
    assert.equal(els.trialWorksVaultState.textContent, 'vault refusé');
    assert.equal(els.trialWorksVaultBox.textContent, 'Suite cachée non fiableHidden Suite locale corrompue: syntax error');
    assert.deepEqual(panel.statuses, [], 'the start-up load is silent');
    assert.equal(els.clearTrialWorksVaultBtn.disabled, false);
    els.clearTrialWorksVaultBtn.click();
    await settle();
    assert.deepEqual(panel.named('clear_trialworks_hidden_suite').length, 1);
    assert.equal(els.trialWorksVaultState.textContent, 'non scellée');
  });
});
