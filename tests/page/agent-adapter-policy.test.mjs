// The adapter policy section's rules (ui/agent-adapter-policy.js): the page's
// check of the catalogue as a table of (change → refused or kept), the
// Markdown summary line by line, and what the badges and the box show.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createPageContext } from './support/fake-page.mjs';

const page = createPageContext();
page.load('agent-adapter-policy.js');
const policyRules = page.run('window.__KORVANTA_AGENT_ADAPTER_POLICY__');
const DIGEST = '0123456789abcdef'.repeat(4);

const boundaries = Object.fromEntries(
  [
    'board_write_authorized', 'credential_access_authorized', 'delivery_authorized', 'hidden_suite_access_authorized',
    'merge_authorized', 'original_repository_read_authorized', 'original_repository_write_authorized',
    'personal_paths_returned', 'publish_authorized', 'raw_worker_output_persisted', 'winner_declaration_authorized',
  ].map((key) => [key, false]),
);

const detectOnly = (adapter_id, label, provider) => ({
  adapter_id, provider, label, kind: 'official_cli', current_state: 'detect_only',
  execution: { enabled: false, benchmark_id: null, stack_key: null },
  budget: { duration_options_seconds: [], max_attempts: 0, max_output_bytes: 0 },
  boundaries: { ...boundaries },
});

function catalogue() {
  return {
    schema: 'korvanta.agent_adapter_policy_catalog.v1',
    catalog_kind: 'static_local_policy',
    policies: [
      {
        adapter_id: 'codex-cli', provider: 'openai', label: 'Codex CLI', kind: 'official_cli', current_state: 'bounded_public_pilot',
        execution: { enabled: true, benchmark_id: 'dezize-dara-v1', stack_key: 'codex-solo' },
        budget: { duration_options_seconds: [180, 300, 600], max_attempts: 1, max_output_bytes: 524288 },
        boundaries: { ...boundaries },
      },
      detectOnly('claude-code', 'Claude Code', 'anthropic'),
      detectOnly('hermes-agent', 'Hermes Agent', 'nous-research'),
      detectOnly('kimi-code', 'Kimi Code', 'moonshot-ai'),
    ],
    guarantees: {
      execution_started: false, machine_probe_started: false, credentials_read: false, network_called: false,
      repository_scanned: false, policy_is_execution_authorization: false, human_approval_required_before_every_run: true,
    },
    integrity: { digest: DIGEST },
  };
}

// The catalogue with CHANGE applied to a fresh copy.
const changed = (change) => {
  const value = catalogue();
  change(value);
  return value;
};

describe('adapter policy check', () => {
  test('a catalogue is refused as a whole on any single fault', () => {
    const cases = [
      ['as built', () => {}, true],
      ['upper-case digest', (c) => (c.integrity.digest = DIGEST.toUpperCase()), true],
      ['other schema', (c) => (c.schema = 'korvanta.agent_adapter_policy_catalog.v2'), false],
      ['other kind', (c) => (c.catalog_kind = 'remote_policy'), false],
      ['short digest', (c) => (c.integrity.digest = DIGEST.slice(1)), false],
      ['no integrity', (c) => delete c.integrity, false],
      ['durations [180, 300]', (c) => (c.policies[0].budget.duration_options_seconds = [180, 300]), false],
      ['durations out of order', (c) => (c.policies[0].budget.duration_options_seconds = [300, 180, 600]), false],
      ['a fifth adapter', (c) => c.policies.push(detectOnly('aider', 'Aider', 'aider')), false],
      ['an adapter missing', (c) => c.policies.pop(), false],
      ['an identifier missing', (c) => delete c.policies[3].adapter_id, false],
      ['codex detect only', (c) => (c.policies[0].current_state = 'detect_only'), false],
      ['codex disabled', (c) => (c.policies[0].execution.enabled = false), false],
      ['other benchmark', (c) => (c.policies[0].execution.benchmark_id = 'other'), false],
      ['other stack', (c) => (c.policies[0].execution.stack_key = 'claude-solo'), false],
      ['two attempts', (c) => (c.policies[0].budget.max_attempts = 2), false],
      ['larger output', (c) => (c.policies[0].budget.max_output_bytes = 524289), false],
      ['a second pilot', (c) => (c.policies[1].current_state = 'bounded_public_pilot'), false],
      ['a detect-only adapter enabled', (c) => (c.policies[2].execution.enabled = true), false],
      ['a boundary true', (c) => (c.policies[3].boundaries.merge_authorized = true), false],
      ['a boundary missing', (c) => delete c.policies[1].boundaries.publish_authorized, false],
      ['network called', (c) => (c.guarantees.network_called = true), false],
      ['a guarantee missing', (c) => delete c.guarantees.repository_scanned, false],
      ['no human approval', (c) => (c.guarantees.human_approval_required_before_every_run = false), false],
    ];
    for (const [name, change, kept] of cases) assert.equal(policyRules.validateCatalog(changed(change)), kept, name);
    for (const answer of [null, [], 'catalogue', {}]) assert.equal(policyRules.validateCatalog(answer), false);
  });
});

describe('adapter policy summary and view', () => {
  test('the Markdown summary, line by line', () => {
    assert.equal(
      policyRules.catalogSummary(catalogue()),
      [
        '# Agent Adapter Policy · Korvanta',
        '',
        '- Contrat : korvanta.agent_adapter_policy_catalog.v1',
        '- Adaptateurs décrits : 4',
        '- Pilotes bornés : 1',
        '- Détection seulement : 3',
        '- Exécution déclenchée par ce registre : non',
        '- Compte, jeton, quota ou coût inspecté : non',
        '- Dépôt, board, suite cachée, merge ou publication autorisé : non',
        '- Consentement humain requis avant chaque run : oui',
        '',
        '## Adaptateurs',
        '- Codex CLI : Pilote public borné · Dezize Dara uniquement · 1 essai · 3 min / 5 min / 10 min · 512 Kio · coût ou quota inconnu',
        "- Claude Code : Détection seulement · Aucune mission autorisée · contrat d'exécution, budget et frontière workspace encore absents",
        "- Hermes Agent : Détection seulement · Aucune mission autorisée · contrat d'exécution, budget et frontière workspace encore absents",
        "- Kimi Code : Détection seulement · Aucune mission autorisée · contrat d'exécution, budget et frontière workspace encore absents",
        '',
        `SHA-256 : ${DIGEST}`,
      ].join('\n'),
    );
    assert.match(policyRules.catalogSummary(changed((c) => delete c.integrity)), /\nSHA-256 : indisponible$/);
  });

  test('badges, tone and box of each state', () => {
    const cases = [
      [{ busy: true, error: 'x', native: true }, ['lecture locale', 'vérification…', 'action', true]],
      [{ error: 'Politique agent trop large ou trompeuse.', native: true }, ['registre refusé', 'à corriger', 'error', true]],
      [{ native: true }, ['prêt à vérifier', 'règles à lire', 'neutral', true]],
      [{ native: false }, ['app native requise', 'règles à lire', 'neutral', true]],
      [{ catalog: catalogue(), native: true }, ['registre vérifié', '1 pilote · 3 détections', 'ready', false]],
    ];
    for (const [given, expected] of cases) {
      const view = policyRules.policyView(given);
      assert.deepEqual([view.state, view.summary, view.tone, view.empty], expected, JSON.stringify(given).slice(0, 60));
    }
    const failed = policyRules.policyView({ error: '<img src=x onerror=alert(1)>', native: true }).html;
    assert.equal(failed, '<strong>Règles non vérifiées</strong> &lt;img src=x onerror=alert(1)&gt;');
  });

  test('the catalogue view escapes what it shows and excerpts the digest', () => {
    const html = policyRules.policyView({ catalog: changed((c) => (c.policies[1].label = `Claude "<b>"`)), native: true }).html;
    assert.ok(html.includes('Claude &quot;&lt;b&gt;&quot;'));
    assert.ok(!html.includes('<b>'));
    assert.equal((html.match(/class="agent-adapter-policy-row bounded"/g) || []).length, 1);
    assert.equal((html.match(/class="agent-adapter-policy-row detect-only"/g) || []).length, 3);
    assert.ok(html.includes(`SHA-256 ${DIGEST.slice(0, 14)}…${DIGEST.slice(-8)}`));
    assert.ok(html.includes('openai · CLI officielle'));
    assert.equal(policyRules.escapeHtml(`&<>"'`), '&amp;&lt;&gt;&quot;&#039;');
  });
});
