// The lane's request cards as data: labels, target lines by action, the plan
// and result lines, the buttons each state allows; and the status line of
// each decision, from its answer or its refusal.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createPageContext } from './support/fake-page.mjs';
import { plain } from './support/stack-arena-documents.mjs';

const rules = createPageContext().module('app/panels/action-lane/request-card-rules.js');

const DIGEST = '0123456789ab' + 'c'.repeat(44) + '89abcdef';
const view = (overrides = {}) => ({
  schema: 'korvanta.local_action_request.v0',
  request_id: 'larq-aaaaaaaaaaaaaaaaaaaaaaaa',
  client_id: 'codex',
  client_label: 'Codex CLI',
  action: 'benchmark_model',
  state: 'awaiting_human',
  plan_sha256: DIGEST,
  decision_channel: 'none',
  plan: { target: { model: 'qwen3:8b', runtime: 'native' }, limits: { timeout_seconds: 60 } },
  result: null,
  ...overrides,
});

describe('lane request cards', () => {
  test('labels of actions and states, with their fallbacks', () => {
    for (const [action, label] of [
      ['install_model', 'Installer un modèle Ollama'],
      ['benchmark_model', 'Benchmarker un modèle installé'],
      ['export_report', 'Exporter le rapport figé'],
      ['other_action', 'other_action'],
      ['', 'Action locale'],
      [undefined, 'Action locale'],
      ['toString', 'toString'],
    ]) {
      assert.equal(rules.localActionLabel(action), label, String(action));
    }
    for (const [state, label] of [
      ['awaiting_human', 'En attente de votre décision'],
      ['approved', 'Autorisé pendant 2 minutes'],
      ['executing', 'Exécution en cours'],
      ['completed', 'Terminé'],
      ['failed', 'Échec borné'],
      ['rejected', 'Refusé'],
      ['cancelled', 'Annulé par le client'],
      ['expired', 'Autorisation expirée'],
      ['paused', 'paused'],
      ['', 'Inconnu'],
    ]) {
      assert.equal(rules.localActionStateLabel(state), label, state);
    }
  });

  test('target, plan and result lines by action and state', () => {
    const cases = [
      {
        name: 'benchmark waiting',
        view: view(),
        target: ['Modèle : qwen3:8b', 'Runtime : Ollama natif', 'Délai maximal : 60 s', 'Téléchargement : aucun'],
        result: '',
        buttons: ['approve Vérifier et autoriser', 'reject Refuser'],
      },
      {
        name: 'benchmark completed without numbers, no time limit',
        view: view({ state: 'completed', plan: { target: { model: 'm', runtime: 'wsl' } }, result: { success: true } }),
        target: ['Modèle : m', 'Runtime : Ollama WSL', 'Délai maximal : 45 s', 'Téléchargement : aucun'],
        result: '-- tok/s · -- ms',
        buttons: [],
      },
      {
        name: 'benchmark completed',
        view: view({ state: 'completed', result: { estimated_tokens_per_second: 31.5, elapsed_ms: 8200 } }),
        result: '31,5 tok/s · 8\u202f200 ms',
        buttons: [],
      },
      {
        name: 'install approved, preflight deferred',
        view: view({
          action: 'install_model',
          state: 'approved',
          plan: { target: { model: 'qwen3:8b' }, preflight: { estimated_upper_gb: 6.2, native_preflight_required_before_execution: true } },
        }),
        target: [
          'Modèle : qwen3:8b',
          'Runtime : Ollama natif',
          'Téléchargement haut : 6,2 Go',
          'Runtime et espace disque : contrôlés après la confirmation système, avant tout téléchargement',
        ],
        buttons: ["execute Confirmer l'exécution", 'reject Révoquer'],
      },
      {
        name: 'install with free space unknown',
        view: view({ action: 'install_model', state: 'completed', plan: { target: {}, preflight: { storage_free_gb: null } }, result: { elapsed_ms: 1200 } }),
        target: ['Modèle : inconnu', 'Runtime : Ollama natif', 'Téléchargement haut : inconnu', 'Espace libre : non mesuré'],
        result: '1\u202f200 ms',
      },
      {
        name: 'install measured space',
        view: view({ action: 'install_model', state: 'failed', plan: { target: { model: 'x' }, preflight: { estimated_upper_gb: 5, storage_free_gb: 80.5 } } }),
        target: ['Modèle : x', 'Runtime : Ollama natif', 'Téléchargement haut : 5 Go', 'Espace libre : 80,5 Go'],
        result: "Le noyau a arrêté ou refusé l'opération.",
        buttons: [],
      },
      {
        name: 'export completed',
        view: view({
          action: 'export_report',
          state: 'completed',
          plan: { target: { filename: 'etat.md', destination: 'downloads', content_sha256: 'f'.repeat(64) } },
          result: { bytes_written: 2048 },
        }),
        target: ['Fichier : etat.md', 'Destination : Téléchargements / Korvanta', 'Contenu figé : SHA-256 ffffffffffffffff…'],
        result: '2\u202f048 octets écrits',
      },
      {
        name: 'export without target',
        view: view({ action: 'export_report', state: 'completed', plan: {}, result: {} }),
        target: ['Fichier : rapport.md', 'Destination : Dossier sécurisé Korvanta', 'Contenu figé : SHA-256 …'],
        result: '0 octets écrits',
      },
    ];
    for (const c of cases) {
      const card = rules.localActionRequestCard(c.view);
      if (c.target) assert.deepEqual(plain(card.targetLines), c.target, c.name);
      if (c.result !== undefined) assert.equal(card.resultLine, c.result, c.name);
      if (c.buttons) assert.deepEqual(plain(card.buttons).map((b) => b.kind + ' ' + b.label), c.buttons, c.name);
    }
    const card = rules.localActionRequestCard(view({ decision_channel: 'os_native_dialog' }));
    assert.equal(card.planLine, 'Plan SHA-256 0123456789ab…89abcdef · décidé dans le dialogue système');
    assert.equal(rules.localActionRequestCard(view({ decision_channel: 'mcp_conversation_go' })).planLine, 'Plan SHA-256 0123456789ab…89abcdef · GO déclaré dans la conversation');
    assert.equal(card.clientLine, 'Codex CLI · larq-aaaaaaaaaaaaaaaaaaaaaaaa');
    const bare = rules.localActionRequestCard(view({ plan_sha256: '', decision_channel: '', client_label: '', client_id: '' }));
    assert.equal(bare.planLine, 'Plan SHA-256 empreinte absente · décision en attente');
    assert.equal(bare.clientLine, 'Client local · larq-aaaaaaaaaaaaaaaaaaaaaaaa');
    for (const state of ['executing', 'completed', 'failed', 'rejected', 'cancelled', 'expired']) {
      assert.deepEqual(plain(rules.localActionRequestCard(view({ state })).buttons), [], state);
      assert.equal(rules.localActionRequestCard(view({ state })).note, '', state);
    }
  });

  test('decisions allowed by state, and their status lines', () => {
    const allowed = [];
    for (const kind of ['approve', 'reject', 'execute']) {
      for (const state of ['awaiting_human', 'approved', 'executing', 'completed', 'expired']) {
        if (rules.localActionDecisionAllowed(kind, state)) allowed.push(kind + ' ' + state);
      }
    }
    assert.deepEqual(allowed, ['approve awaiting_human', 'reject awaiting_human', 'reject approved', 'execute approved']);
    const cases = [
      ['approve', { answer: { state: 'approved' } }, ['Plan autorisé par le dialogue système pendant 2 minutes · pas encore exécuté', 'warn']],
      ['approve', { error: 'Autorisation annulee dans la boite de dialogue systeme.' }, ['Autorisation non accordée : Autorisation annulee dans la boite de dialogue systeme.', 'warn']],
      ['reject', { answer: { ledger: { appended: true, duplicate: false, error: null } } }, ['Demande refusée et reçu ajouté au Ledger', 'ok']],
      ['reject', { answer: { ledger: { appended: false, duplicate: true, error: null } } }, ['Demande refusée et reçu ajouté au Ledger', 'ok']],
      ['reject', { answer: { ledger: { appended: false, duplicate: false, error: 'receipt_persistence_failed' } } }, ['Demande refusée · reçu Ledger non écrit', 'warn']],
      ['reject', { error: new Error('Le plan affiche a ete modifie ou remplace.') }, ['Refus non confirmé : Le plan affiche a ete modifie ou remplace.', 'warn']],
      ['execute', { answer: { success: true, message: 'Benchmark Vovaz Action Lane terminé.', ledger: { appended: true } } }, ['Benchmark Vovaz Action Lane terminé.', 'ok']],
      ['execute', { answer: { success: false, message: 'Format export refuse.', ledger: { appended: true } } }, ['Format export refuse.', 'bad']],
      ['execute', { answer: { success: true, ledger: { appended: false, error: 'receipt_persistence_failed' } } }, ['Action locale terminée · reçu Ledger non écrit', 'warn']],
      ['execute', { answer: { success: false } }, ['Action locale terminée avec erreur · reçu Ledger non écrit', 'warn']],
      ['execute', { error: 'Execution annulee dans la boite de dialogue systeme.' }, ['Exécution locale non confirmée : Execution annulee dans la boite de dialogue systeme.', 'warn']],
    ];
    for (const [kind, outcome, expected] of cases) assert.deepEqual(plain(rules.localActionDecisionStatus(kind, outcome)), expected, JSON.stringify(outcome));
  });

  test('a stop names the requests it cancelled, only those still waiting', () => {
    const cases = [
      [[], ''],
      [[view({ state: 'completed' }), view({ state: 'rejected' })], ''],
      [[view()], "La demande « Benchmarker un modèle installé · qwen3:8b » a été annulée par l'arrêt de la voie d'action ; rien de ce qu'elle prévoyait n'a été exécuté."],
      [[view({ state: 'approved', action: 'install_model' }), view({ state: 'completed' }), view({ action: 'export_report', plan: { target: {} } })],
        "Les demandes « Installer un modèle Ollama · qwen3:8b », « Exporter le rapport figé » ont été annulées par l'arrêt de la voie d'action ; rien de ce qu'elles prévoyaient n'a été exécuté."],
    ];
    for (const [requests, line] of cases) assert.equal(rules.localActionCancelledByStop(requests), line, JSON.stringify(requests.map((r) => r.state)));
  });
});
