// What the TrialWorks panel says beside its own texts when the road is
// closed: the ticked stacks whose tools the router did not find (before a
// compile and beside the preflight's refusal, whose text stays as the core
// gave it), and, in the workspaces step, what keeps the held experiment's
// protocol from being ready.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createPageContext } from './support/fake-page.mjs';
import { STACKS, compileResult, loadTrialWorksPanel, localModel, plan, routing, settle, stack } from './support/trialworks-page.mjs';

const modules = createPageContext();
const plain = (value) => JSON.parse(JSON.stringify(value));
const rules = modules.module('app/panels/trialworks/rules.js');
const sandbox = modules.module('app/panels/trialworks/sandbox-rules.js');

const DEFAULT_STACKS = ['codex-solo', 'claude-solo', 'hermes-codex-claude'];
const tool = (id, available = true) => ({ id, label: id, available, kind: 'coding_agent' });
const CODEX = tool('codex-cli:codex');
const CLAUDE = tool('claude-code:claude');
const HERMES = tool('hermes-agent:hermes');
const REFUSAL = 'Worker et evaluateur TrialWorks doivent etre distincts.';

const NO_TOOL_LINES = [
  "Le routeur n'a trouvé aucun outil pour ces stacks cochées : Codex CLI seul (exécutant : Codex CLI) · Claude Code seul (exécutant : Claude Code) · " +
    'Hermes planifie, Codex construit, Claude vérifie (planificateur : Hermes Agent, exécutant : Codex CLI, évaluateur indépendant : Claude Code).',
  "Décoche « Hermes planifie, Codex construit, Claude vérifie » : sans exécutant ni évaluateur indépendant, le préflight refuse l'expérience. " +
    'Les autres stacks sans outil sont préparées indisponibles.',
];
const CLAUDE_ONLY_LINES = [
  "Le routeur n'a trouvé aucun outil pour ces stacks cochées : Claude Code seul (exécutant : Claude Code).",
  "Le préflight les préparera indisponibles : installe l'outil qui manque ou décoche-les.",
];

describe('TrialWorks: the stacks the router found no tool for', () => {
  test('each ticked stack is named with its routed roles that no available candidate fills', () => {
    const cases = [
      ['no tool at all', DEFAULT_STACKS, [], [
        ['codex-solo', [['worker', 'Codex CLI']], false],
        ['claude-solo', [['worker', 'Claude Code']], false],
        ['hermes-codex-claude', [['planner', 'Hermes Agent'], ['worker', 'Codex CLI'], ['independent_verifier', 'Claude Code']], true],
      ]],
      ['Codex only: Hermes keeps its worker and is not refused', DEFAULT_STACKS, [CODEX], [
        ['claude-solo', [['worker', 'Claude Code']], false],
        ['hermes-codex-claude', [['planner', 'Hermes Agent'], ['independent_verifier', 'Claude Code']], false],
      ]],
      ['Claude only: Hermes keeps its verifier', ['hermes-codex-claude'], [CLAUDE], [
        ['hermes-codex-claude', [['planner', 'Hermes Agent'], ['worker', 'Codex CLI']], false],
      ]],
      ['every tool', DEFAULT_STACKS, [CODEX, CLAUDE, HERMES], []],
      ['a tool the router marks unavailable counts as absent', ['codex-solo'], [tool('codex-cli:codex', false)], [['codex-solo', [['worker', 'Codex CLI']], false]]],
      ['another tool of the same family name', ['codex-solo'], [tool('codex-cloud:codex')], [['codex-solo', [['worker', 'Codex CLI']], false]]],
      ['a candidate without a text id', ['codex-solo'], [{ id: 7, available: true }], [['codex-solo', [['worker', 'Codex CLI']], false]]],
      ['the local stack is the candidate step\'s', ['ollama-local', 'codex-solo'], [CODEX], []],
      ['an unknown stack', ['future-stack'], [], []],
    ];
    for (const [name, stacks, candidates, expected] of cases) {
      const found = plain(rules.trialWorksUnroutedStacks(stacks, routing(candidates)));
      assert.deepEqual(found.map((entry) => [entry.key, entry.missing, entry.refused]), expected, name);
    }
    assert.deepEqual(plain(rules.trialWorksUnroutedStacks(DEFAULT_STACKS, null)).length, 3, 'no router result');
  });

  test('the lines a person reads, and none when every tool is there', () => {
    assert.deepEqual(plain(rules.trialWorksUnroutedLines(DEFAULT_STACKS, routing())), NO_TOOL_LINES);
    assert.deepEqual(plain(rules.trialWorksUnroutedLines(['codex-solo', 'claude-solo'], routing([CODEX]))), CLAUDE_ONLY_LINES);
    assert.deepEqual(plain(rules.trialWorksUnroutedLines(DEFAULT_STACKS, routing([CODEX, CLAUDE, HERMES]))), []);
  });

  test('the step view keeps its own text and adds the lines before a compile and beside a refusal, never over a result', () => {
    const facts = (changes) => ({ native: true, busy: false, error: '', plan, routing: routing(), result: null, stacks: DEFAULT_STACKS, candidateId: '', ...changes });
    const cases = [
      ['ready to prepare', facts({}), 'prêt à préparer', NO_TOOL_LINES],
      ['one stack', facts({ stacks: ['claude-solo'] }), 'deux stacks requises', CLAUDE_ONLY_LINES],
      ['the local stack without a model', facts({ stacks: ['claude-solo', 'ollama-local'] }), 'modèle local requis', CLAUDE_ONLY_LINES],
      ['the refusal', facts({ error: REFUSAL }), 'préflight refusé', NO_TOOL_LINES],
      ['a compiled experiment', facts({ result: compileResult() }), 'exploratoire prêt', undefined],
      ['a compile running', facts({ busy: true }), 'préflight local', undefined],
      ['every tool', facts({ routing: routing([CODEX, CLAUDE, HERMES]) }), 'prêt à préparer', undefined],
      ['no router result', facts({ routing: null }), 'routage requis', undefined],
    ];
    for (const [name, given, badge, notes] of cases) {
      const view = plain(rules.trialWorksView(given));
      assert.equal(view.badge, badge, name);
      assert.deepEqual(view.notes, notes, name);
    }
    assert.equal(plain(rules.trialWorksView(facts({ error: REFUSAL }))).error, REFUSAL);
  });

  test('the workspaces name what keeps the protocol from being ready', () => {
    const claudeMissing = stack('claude-solo', STACKS.claude.bindings, ['missing_worker']);
    const blocked = (blockers, stacks = [STACKS.codex, claudeMissing]) =>
      compileResult({ stacks, readiness: { protocol_ready: false, exploratory_ready: false, selected_claim_ready: false, blockers } });
    const cases = [
      ['an unavailable stack', blocked(['selected_stack_unavailable']),
        'Protocole bloqué : une stack sélectionnée est indisponible (Claude Code seul : exécutant indisponible).'],
      ['two causes; the scientific ones are not the protocol\'s', blocked(['capability_routing_incomplete', 'selected_stack_unavailable', 'hidden_suite_not_provisioned']),
        'Protocole bloqué : routage incomplet · une stack sélectionnée est indisponible (Claude Code seul : exécutant indisponible).'],
      ['an unavailable stack without blockers listed', blocked(['selected_stack_unavailable'], [STACKS.codex, { ...claudeMissing, blockers: 'x' }]),
        'Protocole bloqué : une stack sélectionnée est indisponible (Claude Code seul).'],
      ['a ready protocol', compileResult(), ''],
      ['no experiment', null, ''],
    ];
    for (const [name, result, line] of cases) {
      assert.equal(rules.trialWorksProtocolBlockersLine(result), line, name);
      const view = plain(sandbox.sandboxView({ native: true, busy: false, error: '', status: null, result }));
      if (!line) {
        assert.equal(view.notes, undefined, name);
        continue;
      }
      assert.deepEqual(view, { badge: 'préflight requis', hint: "Prépare d'abord une expérience TrialWorks dont le protocole est prêt.", notes: [line] }, name);
    }
  });

  test('in the panel: the lines under the hint, beside the refusal, and gone once the tools are found', async () => {
    let routed = routing([localModel('local-model:ollama_native:qwen3:0.6b', 'qwen3:0.6b')]);
    const panel = await loadTrialWorksPanel({
      answer: (name) => {
        if (name === 'compile_trialworks_experiment') throw REFUSAL;
        if (name === 'get_trialworks_hidden_suite_status') return { schema: 'korvanta.trialworks_hidden_suite_status.v1', exists: false };
        throw new Error('not served: ' + name);
      },
      facts: { workstackComposerPlan: () => plan, capabilityRouterResult: () => routed },
    });
    const { els } = panel;
    const notes = () => els.trialWorksBox.children.filter((child) => child.className === 'trialworks-note').map((child) => child.textContent);
    panel.lookup('renderTrialWorksPanel')();
    assert.equal(els.trialWorksState.textContent, 'prêt à préparer');
    assert.deepEqual(notes(), NO_TOOL_LINES);

    els.compileTrialWorksBtn.click();
    await settle();
    assert.equal(els.trialWorksState.textContent, 'préflight refusé');
    assert.equal(els.trialWorksBox.textContent, 'Expérience non préparée' + REFUSAL + NO_TOOL_LINES.join(''));
    assert.deepEqual(panel.statuses.at(-1), ['TrialWorks : ' + REFUSAL, 'bad']);

    panel.tick('hermes-codex-claude', false);
    assert.equal(els.trialWorksState.textContent, 'prêt à préparer');
    assert.equal(notes()[1], "Le préflight les préparera indisponibles : installe l'outil qui manque ou décoche-les.");

    routed = routing([CODEX, CLAUDE]);
    panel.lookup('renderTrialWorksPanel')();
    assert.deepEqual(notes(), []);
  });
});
