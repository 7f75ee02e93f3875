// The workstack panels: the label tables, the summary and receipt texts, the
// page's acceptance of each answer, the installed-model list and the arena's
// missing steps; then the composer, the router and the arena with its review
// on one small page with a stand-in core: each upstream change drops every
// later link, and an answer asked before such a change is dropped.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { settle } from './support/trialworks-page.mjs';
import { changed as changedAt, plain } from './support/stack-arena-documents.mjs';
import * as docs from './support/workstack-documents.mjs';

const changed = (doc, dotted, value) => changedAt(doc, dotted.split('.'), value);
const modules = createPageContext();
const composer = modules.module('app/panels/workstack-composer/rules.js');
const router = modules.module('app/panels/capability-router/rules.js');
const arena = modules.module('app/panels/workstack-arena/rules.js');
const review = modules.module('app/panels/workstack-arena/review-rules.js');

describe('workstack label tables', () => {
  test('each code reads as its label; an unknown code as it is', () => {
    const tables = [
      [composer.workstackPriorityLabel, { balanced: 'Équilibrée', quality: 'Qualité', speed: 'Vitesse', cost: 'Coût', privacy: 'Confidentialité' }],
      [composer.workstackBlockerLabel, {
        context: 'contexte manquant', acceptance_checks: "critères d'acceptation manquants",
        permission_boundary: "limites d'autorisation manquantes", card_not_ready_for_agent: 'carte hors de Ready for Agent',
      }],
      [composer.workstackRoleLabel, { human_owner: 'Propriétaire humain', planner: 'Planificateur', worker: 'Exécutant', independent_verifier: 'Vérificateur indépendant' }],
      [composer.workstackActionLabel, {
        confirm_scope: 'Confirmer le périmètre', produce_bounded_plan: 'Produire un plan borné',
        produce_isolated_patch_or_artifact: 'Produire dans un espace isolé', rerun_acceptance_checks: "Relancer les critères d'acceptation",
        approve_merge_or_delivery: 'Approuver la fusion ou la livraison',
      }],
      [composer.workstackStageStatusLabel, { required: 'requis', not_started: 'non démarré' }],
      [composer.workstackGapLabel, { context: 'contexte', acceptance_checks: "critères d'acceptation", permission_boundary: "limites d'autorisation" }],
      [router.capabilityRouterObjectiveLabel, { general: 'Générale', code: 'Code', audit: 'Audit', writing: 'Rédaction', research: 'Recherche' }],
      [router.capabilityRouterStatusLabel, {
        proposal_complete: 'proposition complète', proposal_partial: 'proposition partielle',
        workstack_blocked: 'Vodavarur bloquée', no_eligible_capability: 'aucun exécutant éligible',
      }],
      [router.capabilityRouterEnvironmentLabel, {
        windows_native: 'Windows', linux_native: 'Linux', wsl_default: 'WSL par défaut', ollama_native: 'Ollama natif', ollama_wsl: 'Ollama WSL',
      }],
    ];
    for (const [label, table] of tables) {
      for (const [code, text] of Object.entries(table)) assert.equal(label(code), text, code);
      assert.equal(label('toString'), 'toString');
      assert.equal(label('new_code'), 'new_code');
    }
    const statuses = { accepted_for_future_comparison: 'Accepté pour comparaison', revision_requested: 'Nouveau run demandé', rejected_by_human: 'Reçu rejeté', other: 'Décision inconnue' };
    for (const [code, text] of Object.entries(statuses)) assert.equal(review.workstackReviewStatusLabel(code), text);
    assert.deepEqual(
      Object.entries(review.WORKSTACK_REVIEW_DECISIONS).map(([key, entry]) => [key, entry.label, entry.reason, entry.reasonLabel, entry.status, plain(entry.consequences)]),
      [
        ['accept_for_future_comparison', 'Accepter pour comparaison', 'signed_public_receipt_accepted', 'Reçu public accepté', 'accepted_for_future_comparison', { comparison_eligible: true, rerun_recommended: false, run_rejected: false }],
        ['request_correction', 'Demander un nouveau run', 'new_public_run_requested', 'Nouveau run public demandé', 'revision_requested', { comparison_eligible: false, rerun_recommended: true, run_rejected: false }],
        ['reject_run', 'Rejeter ce reçu', 'signed_public_receipt_rejected', 'Reçu public rejeté', 'rejected_by_human', { comparison_eligible: false, rerun_recommended: false, run_rejected: true }],
      ],
    );
  });
});

describe('workstack texts', () => {
  test('an edit after the compilation says what it made stale, in the order of the steps', () => {
    const cases = [
      ['context', {}, "Le contexte local a changé après la compilation : le plan est oublié. Compile-le à nouveau pour continuer."],
      ['context', { routing: true }, "Le contexte local a changé après la compilation : le plan est oublié, et avec lui le routage. Compile-le à nouveau pour continuer."],
      ['priority', { pilot: true, routing: true, experiment: true }, "La priorité a changé après la compilation : le plan est oublié, et avec lui le routage, l'expérience et le pilote. Compile-le à nouveau pour continuer."],
      ['context', { routing: true, experiment: true, workspaces: true, isolation: true, chromium: true, pilot: true },
        "Le contexte local a changé après la compilation : le plan est oublié, et avec lui le routage, l'expérience, la correspondance des workspaces, l'isolation, le contrôle Chromium et le pilote. Compile-le à nouveau pour continuer."],
    ];
    for (const [cause, later, line] of cases) assert.equal(composer.workstackStaleLine(cause, later), line, JSON.stringify(later));
  });

  test('the composer summary of a blocked plan, and of an empty one', () => {
    const result = docs.compileResult({ ready: false, blockers: ['context', 'acceptance_checks'] });
    assert.equal(composer.workstackMarkdown(result), [
      '# Vodavarur ws-0123456789abcdef01234567', '',
      '- Objectif : Corriger le rendu', '- Source : planka:42:c1', '- Statut : blocked', '- Priorité : Qualité',
      '- Exécution : désactivée', '- Contexte brut exporté : non', '- Gate humaine : obligatoire',
      "- Blocages : contexte manquant ; critères d'acceptation manquants", '',
      '## Étapes',
      '1. Propriétaire humain · Confirmer le périmètre · requis',
      '2. Planificateur · Produire un plan borné · non démarré',
      '3. Exécutant · Produire dans un espace isolé · non démarré',
      "4. Vérificateur indépendant · Relancer les critères d'acceptation · non démarré",
      '5. Propriétaire humain · Approuver la fusion ou la livraison · non démarré', '',
      'SHA-256 : ' + 'ef'.repeat(32),
    ].join('\n'));
    assert.equal(composer.workstackMarkdown({ plan: {} }).split('\n').filter((line) => /Vodavarur|Objectif|Source|Statut|Priorité|Blocages|SHA/.test(line)).join('|'),
      '# Vodavarur draft|- Objectif : non renseigné|- Source : inconnue|- Statut : inconnu|- Priorité : Équilibrée|- Blocages : aucun|SHA-256 : non disponible');
    const view = composer.workstackPlanView(result.plan);
    assert.equal(view.digest, 'SHA-256 efefefefefefef…efefefef');
    assert.equal(view.blockers, "Bloqué : contexte manquant · critères d'acceptation manquants");
    assert.deepEqual(plain(view.stages[0]), { head: '1. Propriétaire humain', action: 'Confirmer le périmètre', status: 'requis' });
    assert.equal(view.stages[1].status, 'après validation');
    assert.equal(composer.selectedCardView({ source_key: 'k', contract: { status: 'partial', missing: ['context'] } }).line, 'k · incomplet : contexte');
    assert.equal(composer.selectedCardView({ source_key: 'k', contract: {} }).line, 'k · incomplet : à vérifier');
  });

  test('the router summary, with a timed-out candidate and an unresolved role', () => {
    const result = docs.routerResult({
      status: 'proposal_partial',
      candidates: [docs.codexCandidate(), { id: 'claude-code:x', label: 'Claude Code', available: false, environment: 'wsl_default', evidence: { status: 'timeout' } }],
    });
    result.routing.unresolved_roles = ['planner', 'independent_verifier'];
    assert.equal(router.capabilityRouterMarkdown(result), [
      '# Zuderorire Rerude · ws-0123456789abcdef01234567', '',
      '- Mission : Code', '- Statut : proposition partielle', '- Exécutants disponibles : 1/2',
      '- Exécution lancée : non', '- Jetons ou quotas inspectés : non', '- Projet lu ou modifié : non',
      '- Rôles non résolus : Planificateur ; Vérificateur indépendant', '',
      '## Affectations proposées', '- Exécutant : Codex CLI 0.50 · score 91', '',
      '## Capacités détectées', '- Codex CLI 0.50 : disponible · 0.50.0', '- Claude Code : absent', '',
      'SHA-256 : ' + 'cd'.repeat(32),
    ].join('\n'));
    const view = router.capabilityRoutingView(result);
    assert.deepEqual(plain(view.summary), [
      'Code · simulation uniquement', '1/2 capacité(s) disponible(s) · compte et quota non vérifiés',
      'Aucun agent lancé · aucun projet lu · SHA-256 cdcdcdcdcdcdcd…cdcdcdcd',
    ]);
    assert.equal(view.warning, 'Non résolu : Planificateur · Vérificateur indépendant');
    assert.deepEqual(view.candidates.map((row) => [row.environment, row.state]), [['Linux · 0.50.0', 'détecté'], ['WSL par défaut', 'délai dépassé']]);
    const bare = { routing: { assignments: [{}] }, candidates: [{ available: false }] };
    assert.equal(router.capabilityRoutingView(bare).summary[2], 'Aucun agent lancé · aucun projet lu · SHA-256 indisponible');
    assert.deepEqual(plain(router.capabilityRoutingView(bare).assignments), [{ role: 'rôle', candidate: 'non résolu', score: 'score - · proposition' }]);
    assert.ok(router.capabilityRouterMarkdown(bare).endsWith('SHA-256 : non disponible'));
    assert.deepEqual(plain(router.capabilityRouterNotice(result)), ['Zuderorire Rerude : proposition partielle', 'warn']);
  });

  test('the arena receipt and summary of a 40 ms run', () => {
    const result = docs.arenaResult();
    assert.equal(arena.workstackArenaReceiptMarkdown(result), [
      '# Reçu Vodavarur Arena · pilote Codex', '',
      '- Run : wsa-run-1', '- Candidat : Codex CLI 0.50', '- Environnement : linux_native', '- Durée : 40 ms',
      '- Contrôle statique : 7/7', '- Jeu Chromium : 39/39 · 3 formats', '- Soumission SHA-256 : ' + docs.HEX,
      "- Coût/quota : inconnu, géré par la connexion Codex CLI de l'utilisateur",
      '- Variables transmises : allowlist système minimale, sans clé API tierce',
      '- Dépôt utilisateur modifié : non', '- Board, merge ou publication : non', '- Tests cachés : non',
      '- Gagnant déclaré : non', '- Revue humaine requise : oui', '',
      'Ce reçu prouve un pilote public et exploratoire. Il ne constitue ni un benchmark scientifique ni une autorisation de livraison.',
    ].join('\n'));
    assert.equal(arena.workstackArenaSummary(result).line, 'linux_native · 0,1 s · workspace supprimé après vérification');
    assert.match(arena.workstackArenaReceiptMarkdown({}), /- Durée : 0 ms\n- Contrôle statique : 0\/0\n- Jeu Chromium : 0\/0 · 0 formats\n- Soumission SHA-256 : absente/);
  });
});

const sources = { plan: docs.compileResult().plan, routing: docs.routerResult(), trialWorks: docs.trialWorks(), pilot: docs.pilot };

describe('the page acceptance of the answers', () => {
  test('compile and routing answers', () => {
    const good = docs.compileResult();
    const compiles = [
      [good, true],
      [{ ...good, execution_started: true }, false],
      [{ ...good, schema: 'korvanta.workstack_compile_result.v2' }, false],
      [{ ...good, plan: null }, false],
      ['texte', false],
    ];
    for (const [answer, accepted] of compiles) assert.equal(composer.workstackCompileAccepted(answer), accepted, JSON.stringify(answer).slice(0, 80));
    const routed = docs.routerResult();
    const routings = [
      [routed, true],
      [{ ...routed, network_called: true }, false],
      [{ ...routed, credentials_read: true }, false],
      [{ ...routed, execution_started: true }, false],
      [{ ...routed, dry_run: false }, false],
      [{ ...routed, dry_run: 'true' }, false],
      [{ ...routed, routing: undefined }, false],
      [{ ...routed, schema: 'x' }, false],
    ];
    for (const [answer, accepted] of routings) assert.equal(router.capabilityRouterAccepted(answer), accepted);
  });

  test('arena results against the states they were asked from', () => {
    const good = docs.arenaResult();
    assert.equal(arena.workstackArenaResult(good, sources), good);
    const refused = [
      ['blockers listed twice', changed(good, 'readiness.blockers', [...docs.BLOCKERS, ...docs.BLOCKERS])],
      ['an extra blocker', changed(good, 'readiness.blockers', [...docs.BLOCKERS, 'other'])],
      ['another candidate', changed(good, 'candidate.id', 'codex-cli:other')],
      ['another plan', changed(good, 'workstack_ref.integrity_digest', '00'.repeat(32))],
      ['another routing', changed(good, 'router_ref.integrity_digest', '00'.repeat(32))],
      ['another experiment', changed(good, 'batch_ref.protocol_digest', '00'.repeat(32))],
      ['another pilot', changed(good, 'reference_pilot_ref.pilot_id', 'twp-2')],
      ['a wider consent', changed(good, 'consent.merge_allowed', true)],
      ['a thirteenth consent key', changed(good, 'consent.extra', false)],
      ['a budget of 900 s', changed(good, 'budget.max_duration_seconds', 900)],
      ['too much output', changed(good, 'execution.stdout_bytes', 524288)],
      ['no duration', changed(good, 'execution.duration_ms', 0)],
      ['two screenshots', changed(good, 'browser_evaluator.screenshots', [{ sha256: docs.HEX }, { sha256: docs.HEX }])],
      ['modes out of order', changed(good, 'browser_evaluator.input_modes', ['mouse', 'keyboard', 'touch'])],
      ['38 browser checks', changed(good, 'browser_evaluator.checks_passed', 38)],
      ['another submission digest', changed(good, 'evaluator.submission_digest', '00'.repeat(32))],
      ['the auth status inspected', changed(good, 'security.vendor_cli_auth_status_inspected', true)],
      ['a cost amount', changed(good, 'cost.amount_eur', 0)],
      ['a winner', changed(good, 'readiness.winner_declared', true)],
      ['a bad run id', changed(good, 'run_id', 'wsa-')],
      ['a short digest', changed(good, 'integrity.digest', 'ab')],
    ];
    for (const [name, result] of refused) assert.equal(arena.workstackArenaResult(result, sources), null, name);
    // the two flags that the consent decides are not examined
    assert.ok(arena.workstackArenaResult(changed(good, 'security.host_read_scope_controlled_by_vendor_cli_sandbox', false), sources));
    assert.ok(arena.workstackArenaResult(changed(good, 'execution.stderr_bytes', undefined), sources));
    assert.equal(arena.workstackArenaResult(good, { ...sources, trialWorks: docs.trialWorks('codex-cli:other') }), null);
  });

  test('review documents against the receipt shown', () => {
    const receipt = docs.arenaResult();
    const good = docs.reviewResult();
    assert.equal(review.workstackHumanReviewResult(good, receipt), good);
    assert.ok(review.workstackHumanReviewResult(docs.reviewResult('reject_run'), receipt));
    const refused = [
      ['a review of another run', docs.reviewResult('accept_for_future_comparison', 'wsa-run-2')],
      ['an unknown decision', changed(good, 'review.decision', 'approve')],
      ["another decision's status", changed(good, 'review.status', 'rejected_by_human')],
      ['a visual claim', changed(good, 'review.artifact_visual_inspected', true)],
      ['delivery authorized', changed(good, 'consequences.delivery_authorized', true)],
      ['a stored screenshot', changed(good, 'security.screenshot_stored', true)],
      ['38 browser checks', changed(good, 'source_ref.browser_checks_passed', 38)],
      ['another contract', changed(good, 'contract_version', '2026-07-15')],
      ['no time', changed(good, 'recorded_at_ms', 0)],
      ['a bad id', changed(good, 'review_id', 'wsr-a b')],
    ];
    for (const [name, result] of refused) assert.equal(review.workstackHumanReviewResult(result, receipt), null, name);
    assert.equal(review.workstackHumanReviewResult(good, null), null);
  });
});

describe('the request inputs', () => {
  test('the installed models of a scan', () => {
    const models = [
      [{ name: 'qwen2.5', tag: '7b', source: 'ollama_wsl', size_gb: '4.7' }, { model_ref: 'qwen2.5:7b', runtime: 'ollama_wsl', size_gb: 4.7 }],
      [{ model_name: 'llama3', model_tag: '8b', runtime: 'lmstudio', size_gb: 8 }, { model_ref: 'llama3:8b', runtime: 'lmstudio', size_gb: 8 }],
      [{ model: 'phi3', size_gb: 'NaN' }, { model_ref: 'phi3', runtime: 'ollama', size_gb: null }],
      [{ tag: 'latest', size_gb: Infinity }, { model_ref: 'modèle:latest', runtime: 'ollama', size_gb: null }],
      [{ size_gb: null }, { model_ref: 'modèle', runtime: 'ollama', size_gb: null }],
      [{ name: 'x', size_gb: '' }, { model_ref: 'x', runtime: 'ollama', size_gb: null }],
    ];
    const scan = { installed_models: models.map(([model]) => model) };
    assert.deepEqual(plain(router.capabilityRouterInstalledModels(scan)), models.map(([, entry]) => entry));
    assert.deepEqual(plain(router.capabilityRouterInstalledModels({ installed_models: [] })), []);
    assert.deepEqual(plain(router.capabilityRouterInstalledModels(null)), []);
    assert.deepEqual(Object.keys(router.capabilityRouterRequest({ plan: {}, objective: '', scan: null })), [
      'schema', 'workstack', 'objective_kind', 'installed_models', 'include_wsl', 'timeout_seconds',
    ]);
  });

  test('the missing steps, in order, and the Codex candidates bound to Codex Solo', () => {
    const ready = { ...sources, selected: docs.CODEX, sandboxMatches: true, isolation: docs.isolation, runtime: docs.runtime, quotaConsent: true, executionConsent: true };
    assert.deepEqual(plain(arena.workstackArenaMissingSteps(ready)), []);
    assert.deepEqual(plain(arena.workstackArenaMissingSteps({})), [
      'Compiler une Vodavarur prête pour revue humaine',
      'Détecter les capacités et obtenir un routage complet',
      "Préparer l'expérience Dezize Dara dans TrialWorks",
      'Lier un Codex CLI disponible à la stack Codex Solo',
      'Matérialiser les workspaces TrialWorks vérifiés',
      "Vérifier le backend d'isolation",
      'Vérifier Chromium dans le runtime isolé',
      'Valider le pilote technique de référence',
      'Accepter le quota ou coût Codex inconnu pour ce run',
      "Autoriser l'écriture et l'exécution dans le workspace jetable",
    ]);
    assert.deepEqual(plain(arena.workstackArenaMissingSteps({ ...ready, selected: 'codex-cli:other', executionConsent: false })), [
      'Lier un Codex CLI disponible à la stack Codex Solo',
      "Autoriser l'écriture et l'exécution dans le workspace jetable",
    ]);
    const two = docs.routerResult({ candidates: [docs.codexCandidate('codex-cli:wsl', 'Codex WSL'), docs.codexCandidate()] });
    assert.deepEqual(plain(arena.workstackArenaCandidateOptions(two, docs.trialWorks())), [{ value: docs.CODEX, label: 'Codex CLI 0.50' }]);
    assert.deepEqual(plain(arena.workstackArenaCandidateOptions(two, docs.trialWorks('claude-code:x'))), [{ value: '', label: 'Aucun Codex CLI lié à Codex Solo' }]);
    const ids = [['codex-cli:', false], ['codex-cli:a', true], ['codex-cli: a', false], ['Codex-cli:a', false], ['codex-cli:' + 'a'.repeat(150), false], ['codex-cli:' + 'a'.repeat(149), true]];
    for (const [id, valid] of ids) assert.equal(arena.isWorkstackArenaCodexCandidateId(id), valid, id);
  });
});

// ---- The three panels on one page ----

const TAGS = {
  workstackPriority: 'select', capabilityRouterObjective: 'select', workstackArenaCandidate: 'select', workstackArenaDuration: 'select',
  workstackReviewDecision: 'select', workstackReviewReason: 'select', workstackLocalContext: 'textarea',
  workstackArenaQuotaConsent: 'input', workstackArenaExecutionConsent: 'input', workstackReviewReceiptAck: 'input', workstackReviewLimitsAck: 'input',
  workstackReviewPanel: 'details', boardObserverUrl: 'input', boardObserverBoardId: 'input', boardObserverApiKey: 'input',
  trialWorksCandidateModel: 'select', trialWorksCandidateDuration: 'select',
};

// answers: command name -> (request) => answer (a promise for a slow one);
// with candidate, TrialWorks' local candidate step beside them.
async function loadPanels(answers, { candidate = false } = {}) {
  const candidateIds = candidate ? modules.module('app/panels/trialworks-candidate/ids.js').IDS : [];
  const ids = [
    ...modules.module('app/panels/board-observer/ids.js').IDS,
    ...modules.module('app/panels/workstack-composer/ids.js').IDS,
    ...modules.module('app/panels/capability-router/ids.js').IDS,
    ...modules.module('app/panels/workstack-arena/ids.js').IDS,
    ...candidateIds,
  ];
  const document = new FakeDocument();
  for (const id of ids) document.body.appendChild(el(document, `${TAGS[id] ?? (id.endsWith('Btn') ? 'button' : 'div')}#${id}`));
  const calls = [];
  const statuses = [];
  const copied = [];
  const questions = [];
  const reply = { confirm: true };
  const page = createPageContext({
    document,
    shell: { core: { invoke: async (name, args) => {
      calls.push([name, plain(args)]);
      return answers[name](args.request);
    } } },
    globals: {
      confirm: (question) => questions.push(question) && reply.confirm,
      navigator: { clipboard: { writeText: async (text) => void copied.push(text) } },
    },
  });
  for (const file of ['board-observer/board-observer.js', 'workstack-composer/workstack-composer.js', 'capability-router/capability-router.js', 'workstack-arena/workstack-arena.js', 'workstack-arena/review.js']) {
    page.module(`app/panels/${file}`);
  }
  if (candidate) page.module('app/panels/trialworks-candidate/candidate.js');
  page.module('app/shared/model-refs.js');
  page.module('app/panels/machine/machine.js');
  // TrialWorks and its steps, as the arena reads them; their clear forgets
  // the experiment and clears the arena, as the TrialWorks panel does.
  const trial = { result: null, cleared: 0 };
  const scan = { installed_models: [{ name: 'qwen2.5', tag: '7b', size_gb: 4.7 }] };
  const optimistic = [];
  page.context.__facts = {
    setStatus: (text, tone = '') => void statuses.push([text, tone]),
    currentScan: () => scan,
    optimisticModels: () => optimistic,
    replaceOptimisticModels: (refs) => optimistic.splice(0, optimistic.length, ...refs),
    installingModels: () => ({}),
    trialWorksCompileResult: () => trial.result,
    trialWorksReferencePilotResult: () => (trial.result ? docs.pilot : null),
    trialWorksIsolationResult: () => docs.isolation,
    trialWorksRuntimeResult: () => docs.runtime,
    trialWorksSandboxMatchesExperiment: () => Boolean(trial.result),
    clearTrialWorks: () => {
      trial.cleared += 1;
      trial.result = null;
      page.run('lookup("clearWorkstackArena")(true)');
    },
  };
  page.run(`provide(__facts);
    installBoardObserver(panelContext(${JSON.stringify(modules.module('app/panels/board-observer/ids.js').IDS)}));
    installWorkstackComposer(panelContext(${JSON.stringify(modules.module('app/panels/workstack-composer/ids.js').IDS)}));
    installCapabilityRouter(panelContext(${JSON.stringify(modules.module('app/panels/capability-router/ids.js').IDS)}));
    installWorkstackArena(panelContext(${JSON.stringify(modules.module('app/panels/workstack-arena/ids.js').IDS)}));
    ${candidate ? `installTrialWorksCandidate(panelContext(${JSON.stringify(candidateIds)}));` : ''}`);
  await settle();
  const els = Object.fromEntries(ids.map((id) => [id, document.getElementById(id)]));
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  const links = () => ({
    board: Boolean(lookup('boardObserverResult')()),
    card: Boolean(lookup('workstackSelectedCard')()),
    plan: Boolean(lookup('workstackComposerPlan')()),
    routing: Boolean(lookup('capabilityRouterResult')()),
    experiment: Boolean(trial.result),
    receipt: Boolean(lookup('workstackArenaResult')()),
    review: Boolean(lookup('workstackHumanReviewResult')()),
  });
  const tick = (id, value = true) => {
    els[id].checked = value;
    els[id].dispatch('change');
  };
  const choose = (id, value) => {
    els[id].value = value;
    els[id].dispatch('change');
  };
  // the board observed as a person types it: the address, the board, a key
  async function observe(key = 'fixture-key') {
    for (const [id, value] of [['boardObserverUrl', 'https://planka.example.org'], ['boardObserverBoardId', '42'], ['boardObserverApiKey', key]]) {
      els[id].value = value;
      els[id].dispatch('input');
    }
    els.observeBoardBtn.click();
    await settle();
  }
  async function chain() {
    await observe();
    lookup('selectWorkstackCard')('planka:42:c1');
    els.compileWorkstackBtn.click();
    await settle();
    els.routeCapabilitiesBtn.click();
    await settle();
    trial.result = docs.trialWorks();
    lookup('renderWorkstackArenaPanel')();
    tick('workstackArenaQuotaConsent');
    tick('workstackArenaExecutionConsent');
    els.runWorkstackArenaBtn.click();
    await settle();
    tick('workstackReviewReceiptAck');
    tick('workstackReviewLimitsAck');
    els.recordWorkstackReviewBtn.click();
    await settle();
  }
  return { page, els, calls, statuses, copied, questions, reply, lookup, links, tick, choose, observe, chain, trial };
}

const boardResult = () => ({
  schema: 'korvanta.board_observer_result.v1',
  read_only: true,
  snapshot: { cards: [docs.card(1), docs.card(2)], counts: { cards: 2 }, states: { ready_for_agent: 2 } },
});

const happyCore = () => ({
  observe_planka_board: (request) => (request.api_key === 'wrong-key' ? Promise.reject('Cle API Planka refusee.') : boardResult()),
  compile_work_card: () => docs.compileResult(),
  route_workstack_capabilities: () => docs.routerResult(),
  run_workstack_arena_codex_pilot: () => docs.arenaResult(),
  record_workstack_human_review: () => docs.reviewResult(),
});

const ALL = { board: true, card: true, plan: true, routing: true, experiment: true, receipt: true, review: true };

describe('the workstack chain', () => {
  test('the whole road: requests, texts, the confirmation refused then accepted, the review locked', async () => {
    const panel = await loadPanels(happyCore());
    const { els, lookup } = panel;
    assert.equal(els.workstackComposerState.textContent, 'aucune carte');
    assert.equal(els.capabilityRouterState.textContent, 'plan requis');
    assert.equal(els.workstackReviewPanel.hidden, true);
    await panel.observe();
    assert.deepEqual(panel.calls.map(([name]) => name), ['observe_planka_board']);
    assert.equal(els.boardObserverApiKey.value, '');
    panel.calls.length = 0;
    lookup('selectWorkstackCard')('planka:42:c9');
    assert.deepEqual(panel.statuses.at(-1), ['Carte du board introuvable', 'warn']);
    lookup('selectWorkstackCard')('planka:42:c1');
    assert.deepEqual(panel.statuses.at(-1), ['Carte préparée : Carte 1', 'ok']);
    els.workstackLocalContext.value = 'note locale';
    els.workstackPriority.value = 'speed';
    els.compileWorkstackBtn.click();
    els.compileWorkstackBtn.click();
    await settle();
    assert.deepEqual(panel.calls.map(([name]) => name), ['compile_work_card']);
    assert.deepEqual(panel.calls[0][1].request, { schema: 'korvanta.workstack_compile_request.v1', card: docs.card(1), local_context: 'note locale', priority: 'speed' });
    assert.equal(els.workstackLocalContext.value, '');
    assert.equal(els.workstackComposerState.textContent, 'prêt pour validation');
    assert.equal(els.capabilityRouterState.textContent, 'prêt à détecter');

    els.routeCapabilitiesBtn.click();
    await settle();
    assert.deepEqual(panel.calls[1][1].request.installed_models, [{ model_ref: 'qwen2.5:7b', runtime: 'ollama', size_gb: 4.7 }]);
    assert.equal(panel.calls[1][1].request.objective_kind, 'general');
    assert.deepEqual(panel.statuses.at(-1), ['Zuderorire Rerude : proposition complète', 'ok']);

    panel.trial.result = docs.trialWorks();
    lookup('renderWorkstackArenaPanel')();
    assert.equal(els.workstackArenaState.textContent, '2 prérequis');
    panel.tick('workstackArenaQuotaConsent');
    panel.tick('workstackArenaExecutionConsent');
    assert.equal(els.workstackArenaState.textContent, 'prêt sur consentement');
    panel.reply.confirm = false;
    els.runWorkstackArenaBtn.click();
    await settle();
    assert.equal(panel.calls.length, 2);
    assert.equal(panel.questions.length, 1);
    assert.equal(els.workstackArenaQuotaConsent.checked, true);
    panel.reply.confirm = true;
    els.runWorkstackArenaBtn.click();
    await settle();
    const sent = panel.calls[2][1].request;
    assert.equal(sent.candidate_id, docs.CODEX);
    assert.deepEqual(sent.budget, { max_duration_seconds: 300, max_attempts: 1, max_output_bytes: 524288 });
    assert.equal(els.workstackArenaState.textContent, 'pilote Codex vérifié');
    assert.deepEqual([els.workstackArenaQuotaConsent.checked, els.workstackArenaExecutionConsent.checked], [false, false]);
    els.copyWorkstackArenaBtn.click();
    await settle();
    assert.equal(panel.copied.at(-1), arena.workstackArenaReceiptMarkdown(docs.arenaResult()) + '\n');

    assert.equal(els.workstackReviewPanel.hidden, false);
    panel.tick('workstackReviewReceiptAck');
    assert.equal(els.workstackReviewState.textContent, '2 accusés requis');
    assert.equal(els.recordWorkstackReviewBtn.disabled, true);
    panel.tick('workstackReviewLimitsAck');
    assert.equal(els.workstackReviewState.textContent, 'prête à signer');
    els.recordWorkstackReviewBtn.click();
    await settle();
    assert.deepEqual(panel.calls[3][1].request.acknowledgements, {
      receipt_metrics_reviewed: true, limitations_reviewed: true, no_visual_artifact_claimed: true, no_delivery_or_winner_authorized: true,
    });
    assert.equal(panel.calls[3][1].request.reason_code, 'signed_public_receipt_accepted');
    assert.deepEqual(panel.statuses.at(-1), ['Revue humaine : Accepté pour comparaison', 'ok']);
    assert.equal(els.workstackReviewState.textContent, 'accepté pour comparaison');
    assert.equal(els.workstackReviewDecision.disabled, true);
    assert.equal(els.workstackReviewPanel.open, true);
    els.clearWorkstackReviewBtn.click();
    assert.deepEqual([els.workstackReviewDecision.disabled, els.workstackReviewReceiptAck.checked], [false, false]);
    assert.deepEqual(panel.links(), { ...ALL, review: false });
  });

  test('each upstream change drops every later link', async () => {
    const changes = [
      ['a new board observation', (p) => p.observe(), { card: false }],
      ['a refused board observation', (p) => p.observe('wrong-key'), { board: false }],
      ['the board cleared', (p) => p.els.clearBoardObserverBtn.click(), { board: false }],
      ['a second card', (p) => p.lookup('selectWorkstackCard')('planka:42:c2'), { plan: false }],
      ['another priority', (p) => p.choose('workstackPriority', 'cost'), { plan: false }],
      ['a typed context', (p) => {
        p.els.workstackLocalContext.value = 'x';
        p.els.workstackLocalContext.dispatch('input');
      }, { plan: false }],
      ['the composer cleared', (p) => p.els.clearWorkstackBtn.click(), { card: false, plan: false }],
      ['another mission', (p) => p.choose('capabilityRouterObjective', 'audit'), { routing: false }],
      ['the router cleared', (p) => p.els.clearCapabilityRouterBtn.click(), { routing: false }],
      ['a scan shown', (p) => p.page.run('renderScan({ installed_models: [] })'), { routing: false }],
      ['a model installed', (p) => p.page.run('markOllamaModelInstalled("mistral:7b")'), { routing: false }],
      ['a model removed', (p) => p.page.run('unmarkOllamaModelInstalled("qwen2.5:7b")'), { routing: false }],
      ['a TrialWorks change', (p) => p.lookup('clearWorkstackArena')(true), { receipt: false }],
      ['another budget', (p) => p.choose('workstackArenaDuration', '600'), { receipt: false }],
      ['the arena cleared', (p) => p.els.clearWorkstackArenaBtn.click(), { receipt: false }],
    ];
    const ORDER = ['board', 'card', 'plan', 'routing', 'experiment', 'receipt', 'review'];
    for (const [name, change, gone] of changes) {
      const panel = await loadPanels(happyCore());
      await panel.chain();
      assert.deepEqual(panel.links(), ALL, name);
      await change(panel);
      await settle();
      const first = ORDER.findIndex((link) => gone[link] === false);
      const expected = Object.fromEntries(ORDER.map((link, index) => [link, index < first]));
      assert.deepEqual(panel.links(), expected, name);
      if (first <= ORDER.indexOf('experiment')) assert.ok(panel.trial.cleared > 0, name);
      assert.equal(panel.els.workstackReviewReceiptAck.checked, false, name);
    }
  });

  test('the local candidate step offers the routed local model once the routing lands, again after a context edit', async () => {
    const local = { id: 'local-model:ollama_native:qwen2.5:7b', label: 'qwen2.5:7b · Ollama natif', provider: 'ollama', kind: 'local_model', available: true, environment: 'linux_native' };
    const panel = await loadPanels({ ...happyCore(), route_workstack_capabilities: () => docs.routerResult({ candidates: [docs.codexCandidate(), local] }) }, { candidate: true });
    const step = () => ({
      box: panel.els.trialWorksCandidateBox.textContent,
      models: panel.els.trialWorksCandidateModel.children.map((option) => [option.value, option.textContent]),
    });
    const routed = {
      box: 'Coche Modèle Ollama local, puis prépare à nouveau l\'expérience et les workspaces.',
      models: [[local.id, local.label]],
    };
    await panel.observe();
    panel.lookup('selectWorkstackCard')('planka:42:c1');
    panel.els.compileWorkstackBtn.click();
    await settle();
    panel.els.routeCapabilitiesBtn.click();
    await settle();
    assert.deepEqual(step(), routed);
    // the context edited: the routing goes, then comes back with the same local model
    panel.els.workstackLocalContext.value = 'Dépôt local : src/';
    panel.els.workstackLocalContext.dispatch('input');
    await settle();
    assert.equal(panel.lookup('capabilityRouterResult')(), null);
    panel.els.compileWorkstackBtn.click();
    await settle();
    panel.els.routeCapabilitiesBtn.click();
    await settle();
    assert.deepEqual(step(), routed);
  });

  test('a refused answer keeps nothing, and the failure is shown after the prefix', async () => {
    const core = {
      ...happyCore(),
      compile_work_card: () => ({ ...docs.compileResult(), execution_started: true }),
    };
    const panel = await loadPanels(core);
    await panel.observe();
    panel.lookup('selectWorkstackCard')('planka:42:c1');
    panel.els.compileWorkstackBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Vodavarur Composer : réponse native incomplète', 'bad']);
    assert.equal(panel.els.workstackComposerState.textContent, 'plan refusé');
    assert.equal(panel.lookup('workstackComposerPlan')(), null);

    core.compile_work_card = () => docs.compileResult();
    core.route_workstack_capabilities = () => ({ ...docs.routerResult(), network_called: true });
    panel.els.compileWorkstackBtn.click();
    await settle();
    panel.els.routeCapabilitiesBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Zuderorire Rerude : réponse native non conforme au mode simulation', 'bad']);
    assert.equal(panel.lookup('capabilityRouterResult')(), null);

    core.route_workstack_capabilities = () => docs.routerResult();
    core.run_workstack_arena_codex_pilot = () => changed(docs.arenaResult(), 'readiness.blockers', [...docs.BLOCKERS, ...docs.BLOCKERS]);
    panel.els.routeCapabilitiesBtn.click();
    await settle();
    panel.trial.result = docs.trialWorks();
    panel.tick('workstackArenaQuotaConsent');
    panel.tick('workstackArenaExecutionConsent');
    panel.els.runWorkstackArenaBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Vodavarur Arena : preuve native Vodavarur Arena non conforme', 'bad']);
    assert.equal(panel.els.workstackArenaState.textContent, 'pilote refusé');
    assert.equal(panel.els.workstackReviewPanel.hidden, true);

    core.run_workstack_arena_codex_pilot = () => docs.arenaResult();
    core.record_workstack_human_review = () => docs.reviewResult('accept_for_future_comparison', 'wsa-run-2');
    panel.tick('workstackArenaQuotaConsent');
    panel.tick('workstackArenaExecutionConsent');
    panel.els.runWorkstackArenaBtn.click();
    await settle();
    panel.tick('workstackReviewReceiptAck');
    panel.tick('workstackReviewLimitsAck');
    panel.els.recordWorkstackReviewBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Revue humaine : décision native de revue non conforme', 'bad']);
    assert.equal(panel.els.workstackReviewState.textContent, 'revue refusée');
    assert.equal(panel.lookup('workstackHumanReviewResult')(), null);

    core.record_workstack_human_review = () => Promise.reject('Arena Vodavarur non conforme pour la revue.');
    panel.els.recordWorkstackReviewBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Revue humaine : Arena Vodavarur non conforme pour la revue.', 'bad']);
  });

  test('an answer asked before its upstream link changed is dropped', async () => {
    const pending = [];
    const slow = () => new Promise((resolve) => pending.push(resolve));
    const core = { ...happyCore(), compile_work_card: slow };
    const panel = await loadPanels(core);
    await panel.observe();
    panel.lookup('selectWorkstackCard')('planka:42:c1');
    panel.els.compileWorkstackBtn.click();
    await settle();
    panel.lookup('selectWorkstackCard')('planka:42:c2');
    pending.shift()(docs.compileResult());
    await settle();
    assert.equal(panel.lookup('workstackComposerPlan')(), null);
    assert.equal(panel.els.workstackComposerState.textContent, 'prêt à compiler');
    assert.equal(panel.els.compileWorkstackBtn.disabled, false);

    core.compile_work_card = () => docs.compileResult();
    core.route_workstack_capabilities = slow;
    panel.els.compileWorkstackBtn.click();
    await settle();
    panel.els.routeCapabilitiesBtn.click();
    await settle();
    panel.choose('capabilityRouterObjective', 'audit');
    pending.shift()(docs.routerResult());
    await settle();
    assert.equal(panel.lookup('capabilityRouterResult')(), null);
    assert.equal(panel.els.capabilityRouterState.textContent, 'prêt à détecter');
    assert.ok(!panel.statuses.some(([text]) => text.startsWith('Zuderorire Rerude : proposition')));
  });
});
