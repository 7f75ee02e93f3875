// The agent runtime doctor's rules: the normalised view of a report, the
// status labels and box marks, the security and network texts, the eight
// facts, the dot of a check row, the Markdown copy, and the demo report;
// then the panel with a stand-in core: one call for two clicks, the consent
// sent, a failure after a report.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { installedPanel, pageWithCore, plain } from './support/stack-arena-documents.mjs';
import { settle } from './support/trialworks-page.mjs';

const modules = createPageContext();
const rules = modules.module('app/panels/agent-runtime-doctor/rules.js');
const { demoAgentRuntimeReport } = modules.module('app/panels/agent-runtime-doctor/demo.js');
const { IDS } = modules.module('app/panels/agent-runtime-doctor/ids.js');

const notDetected = {
  schema_version: 'korvanta.agent_runtime_doctor.v1',
  status: 'not_detected',
  title: 'Agent Runtime Doctor',
  headline: "Hermes Agent n'a pas été détecté.",
  summary: 'Le modèle Hermes et Hermes Agent sont deux composants distincts.',
  runtime: { installed: false, name: 'Hermes Agent', version: null, environment: 'not_detected', installation_path_exposed: false },
  model: { provider: null, provider_class: 'unknown', model: null, authentication: 'not_inspected', reasoning_effort: null, reasoning_compatibility: 'not_inspected', model_called: false },
  control: { acp: 'not_detected', gateway: 'not_detected', enabled_toolsets: 0, disabled_toolsets: 0 },
  operations: { profile_count: 0, orchestrel_profile_available: false, kanban_total: 0, kanban_ready: 0, kanban_running: 0, kanban_blocked: 0 },
  security: { status: 'not_run', network_check_requested: false, findings: 0, critical: 0, high: 0, moderate: 0, low: 0, unknown: 0 },
  checks: [{ key: 'runtime', level: 'bad', label: 'Runtime agentique', detail: 'Hermes Agent introuvable.' }],
  evidence: { source: 'hermes_official_cli_bounded', commands_executed: 2, network_request_made: false },
  limits: ['a', 'b'],
};

describe('agent runtime doctor view', () => {
  test('status labels and box marks', () => {
    const cases = [
      ['ready', 'prêt', 'ready'],
      ['attention', 'attention', 'attention'],
      ['not_detected', 'non détecté', 'not_detected'],
      ['degraded', 'inconnu', 'unknown'],
      [undefined, 'inconnu', 'unknown'],
    ];
    for (const [status, label, mark] of cases) {
      assert.equal(rules.agentRuntimeStatusLabel(status), label, status);
      assert.equal(rules.agentRuntimeBoxStatus(status), mark, status);
    }
  });

  test('a bare report gets every default and claims nothing read', () => {
    assert.equal(rules.agentRuntimeDoctorView({ status: 'ready' }), null);
    const view = plain(
      rules.agentRuntimeDoctorView({
        schema_version: 'x',
        runtime: { installation_path_exposed: true },
        model: { model_called: true },
        control: { enabled_toolsets: '4' },
        evidence: { credentials_read: true, personal_paths_exposed: true },
        checks: [{}],
      }),
    );
    assert.equal(view.status, 'unknown');
    assert.deepEqual(view.runtime, { installed: false, name: 'Hermes Agent', version: null, environment: 'unknown', installation_path_exposed: false });
    assert.deepEqual(view.model, {
      provider: null, provider_class: 'unknown', model: null, authentication: 'not_inspected', reasoning_effort: null,
      reasoning_compatibility: 'not_inspected', model_called: false,
    });
    assert.deepEqual(view.control, { acp: 'unknown', gateway: 'unknown', enabled_toolsets: 4, disabled_toolsets: 0 });
    assert.equal(view.security.status, 'not_run');
    assert.equal(view.evidence.source, 'unknown');
    for (const flag of ['raw_output_persisted', 'credentials_read', 'session_content_read', 'memory_content_read', 'project_files_read', 'personal_paths_exposed']) {
      assert.equal(view.evidence[flag], false, flag);
    }
    assert.deepEqual(view.checks, [{ key: '', level: 'info', label: 'Contrôle', detail: '' }]);
  });

  test('security and network texts', () => {
    const view = (security, networkMade = false) =>
      rules.agentRuntimeDoctorView({ schema_version: 'x', security, evidence: { network_request_made: networkMade } });
    const cases = [
      [{ status: 'findings', findings: 4, high: 1, network_check_requested: true }, true, '4 avis · 1 élevé(s)', 'contrôle OSV lancé'],
      [{ status: 'clear', network_check_requested: true }, false, 'aucun avis connu', 'contrôle OSV demandé'],
      [{ status: 'not_run_network_consent_required' }, false, 'OSV non lancé', 'aucun réseau'],
      [{ status: 'timeout', network_check_requested: true }, true, 'OSV délai dépassé', 'contrôle OSV lancé'],
      [{ status: 'invalid_response' }, false, 'non attesté', 'aucun réseau'],
      [undefined, false, 'non attesté', 'aucun réseau'],
    ];
    for (const [security, made, text, network] of cases) {
      const shown = view(security, made);
      assert.equal(rules.agentRuntimeSecurityText(shown.security), text, JSON.stringify(security));
      assert.equal(rules.agentRuntimeNetworkText(shown), network, JSON.stringify(security));
    }
  });

  test('a not-detected report: its facts, one row and the warn kind', () => {
    const view = rules.agentRuntimeDoctorView(notDetected);
    assert.deepEqual(plain(rules.agentRuntimeFacts(view)), [
      ['Runtime', 'Hermes Agent', 'not_detected'],
      ['Modèle', 'non attesté', 'fournisseur inconnu'],
      ['Contrôle', 'ACP not_detected', 'gateway not_detected'],
      ['Outils', '0 activés', '0 désactivés'],
      ['Profils', '0', 'Orchestrel à isoler'],
      ['Kanban', '0 tâche(s)', '0 active(s) · 0 bloquée(s)'],
      ['Sécurité', 'non attesté', 'aucun réseau'],
      ['Raisonnement', 'non configuré', 'not_inspected'],
    ]);
    const shown = rules.agentRuntimeDoctorPanelView({ busy: false, error: '', report: notDetected });
    assert.equal(shown.state, 'non détecté');
    assert.equal(shown.box, 'is-not_detected');
    assert.equal(shown.view.checks.length, 1);
    assert.deepEqual(plain(rules.agentRuntimeDoctorNotice(notDetected)), ['Agent Runtime Doctor : non détecté', 'warn']);
  });

  test('the panel states: busy, failure (over a kept report), none, a report', () => {
    const report = demoAgentRuntimeReport();
    const cases = [
      [{ busy: true, error: 'x', report }, 'analyse…', 'is-running'],
      [{ busy: false, error: 'Hermes introuvable', report }, 'erreur', 'is-failed'],
      [{ busy: false, error: '', report: null }, 'non inspecté', 'empty'],
      [{ busy: false, error: '', report: { ...report, status: 'degraded' } }, 'inconnu', 'is-unknown'],
      [{ busy: false, error: '', report }, 'prêt', 'is-ready'],
    ];
    for (const [given, state, box] of cases) {
      const shown = rules.agentRuntimeDoctorPanelView(given);
      assert.deepEqual([shown.state, shown.box], [state, box], JSON.stringify(given).slice(0, 60));
    }
    assert.deepEqual(plain(rules.agentRuntimeDoctorNotice(report)), ['Agent Runtime Doctor : prêt', 'ok']);
  });

  test('check dots: green for ok, amber for warn and bad, grey otherwise', () => {
    for (const [level, tone] of [['ok', 'ok'], ['warn', 'warn'], ['bad', 'warn'], ['info', 'info'], ['fatal', 'info']]) {
      assert.equal(rules.agentRuntimeCheckTone(level), tone, level);
    }
  });
});

describe('agent runtime doctor Markdown', () => {
  test('the demo report, line by line', () => {
    assert.equal(
      rules.agentRuntimeDoctorMarkdown(demoAgentRuntimeReport()),
      [
        '# Agent Runtime Doctor',
        '',
        '- Statut : ready',
        '- Runtime : Hermes Agent v0.20.0 (2026.8.3) · wsl',
        '- Modèle : grok-4.5',
        '- Fournisseur : xai-oauth · subscription_oauth',
        '- Authentification : logged_in',
        '- Raisonnement : medium · provider_managed',
        '- ACP : ready',
        '- Gateway : running',
        '- Outils : 18 activés · 7 désactivés',
        '- Profils : 1 · profil Orchestrel absent',
        '- Kanban : 3 tâche(s) · 0 active(s)',
        '- Sécurité : not_run_network_consent_required',
        '',
        '## Contrôles',
        '- [ok] Runtime agentique : Hermes Agent v0.20.0 détecté dans WSL.',
        '- [ok] Contrôle ACP : Le protocole agent complet répond.',
        '- [ok] Modèle et fournisseur : grok-4.5 via xai-oauth (subscription_oauth).',
        '- [ok] Authentification : Le fournisseur OAuth annonce une session active.',
        "- [ok] Mode de raisonnement : Le fournisseur gère le raisonnement ; aucun appel modèle n'a été lancé.",
        '- [info] Isolation Orchestrel : Aucun profil Orchestrel dédié détecté.',
        '- [info] Dépendances : Non vérifié : la requête OSV reste désactivée.',
        '',
        '## Bornes',
        "- Aucun modèle n'a été appelé et aucune mission n'a été lancée.",
        "- Aucun contenu de session, mémoire, projet ou credential n'a été lu.",
        "- La vérification OSV n'a pas été lancée sans consentement réseau.",
      ].join('\n'),
    );
  });

  test('findings, no rows, no version, and a report without schema', () => {
    const text = rules.agentRuntimeDoctorMarkdown({
      schema_version: 'x',
      runtime: { version: null },
      security: { status: 'findings', findings: 4, high: 1, moderate: 0 },
      checks: [],
    });
    assert.match(text, /^- Runtime : Hermes Agent version non attestée · unknown$/m);
    assert.match(text, /^- Sécurité : 4 avis \(1 élevé, 0 modéré\)$/m);
    assert.match(text, /## Contrôles\n- Aucun contrôle détaillé\.\n\n## Bornes$/);
    assert.equal(rules.agentRuntimeDoctorMarkdown({ status: 'ready' }), '# Agent Runtime Doctor\n\nAucun diagnostic disponible.');
  });

  test('the demo report with the consent changes only the security status and the network flags', () => {
    const without = demoAgentRuntimeReport(false);
    const withConsent = demoAgentRuntimeReport(true);
    assert.equal(withConsent.security.status, 'clear');
    assert.equal(withConsent.security.network_check_requested, true);
    assert.equal(withConsent.evidence.network_request_made, true);
    const strip = (report) => {
      const copy = plain(report);
      delete copy.observed_at_ms;
      delete copy.security.status;
      delete copy.security.network_check_requested;
      delete copy.evidence.network_request_made;
      return copy;
    };
    assert.deepEqual(strip(withConsent), strip(without));
    assert.equal(rules.VULNERABILITY_DATABASE, 'OSV');
  });
});

describe('agent runtime doctor panel', () => {
  test('two clicks send one inspection; a later failure shows "erreur" and the copy keeps the report', async () => {
    const document = new FakeDocument();
    for (const id of IDS) {
      const tag = id.endsWith('Btn') ? 'button' : id === 'agentRuntimeSecurityConsent' ? 'input' : 'div';
      document.body.appendChild(el(document, `${tag}#${id}`));
    }
    const report = { ...demoAgentRuntimeReport(), status: 'attention' };
    let release;
    const answers = [() => new Promise((resolve) => (release = () => resolve(report))), () => Promise.reject('Hermes Agent ne répond plus.')];
    const { page, calls, statuses, copied, setStatus } = pageWithCore({ document, answer: () => answers.shift()() });
    const { els } = await installedPanel({
      page, document, module: 'app/panels/agent-runtime-doctor/agent-runtime-doctor.js', installer: 'installAgentRuntimeDoctor', ids: IDS,
      facts: { setStatus }, asked: [],
    });
    assert.equal(els.agentRuntimeDoctorState.textContent, 'non inspecté');
    assert.equal(els.copyAgentRuntimeDoctorBtn.disabled, true);
    els.agentRuntimeSecurityConsent.checked = true;
    els.inspectAgentRuntimeBtn.click();
    els.inspectAgentRuntimeBtn.click();
    await settle();
    assert.equal(els.agentRuntimeDoctorState.textContent, 'analyse…');
    assert.equal(els.agentRuntimeSecurityConsent.disabled, true);
    release();
    await settle();
    assert.deepEqual(calls, [['inspect_agent_runtime', { request: { allow_network_security_check: true } }]]);
    assert.deepEqual(statuses.at(-1), ['Agent Runtime Doctor : attention', 'warn']);
    assert.equal(els.agentRuntimeDoctorBox.className, 'agent-runtime-doctor-box is-attention');

    els.inspectAgentRuntimeBtn.click();
    await settle();
    assert.deepEqual(statuses.at(-1), ['Hermes Agent ne répond plus.', 'bad']);
    assert.equal(els.agentRuntimeDoctorState.textContent, 'erreur');
    assert.equal(els.agentRuntimeDoctorBox.className, 'agent-runtime-doctor-box is-failed');
    assert.equal(els.copyAgentRuntimeDoctorBtn.disabled, false);
    els.copyAgentRuntimeDoctorBtn.click();
    await settle();
    assert.deepEqual(copied, [rules.agentRuntimeDoctorMarkdown(report) + '\n']);
    assert.deepEqual(statuses.at(-1), ['Diagnostic Agent Runtime copié', 'ok']);
  });
});
