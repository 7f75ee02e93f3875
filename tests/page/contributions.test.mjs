// The contribution panel's rules: the eligible benchmark, the derivations of
// the status answer, the enabled controls, the labels, the box and the
// confirmation texts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  PARLAVEL_STANDARD_PROMPT,
  PARLAVEL_STANDARD_QUESTION,
  approvalRefreshDelay,
  approveConfirmation,
  exportConfirmation,
  exportMessage,
  parlavelActiveExport,
  parlavelBenchmarkFingerprint,
  parlavelBenchmarkSynced,
  parlavelContributionMarkup,
  parlavelControls,
  parlavelEligibleBenchmark,
  parlavelNetworkState,
  parlavelPreparedRequest,
  parlavelPseudonymLabel,
  parlavelStateView,
  remoteRevokeConfirmation,
  revokeConfirmation,
  revokeMessage,
  submitConfirmation,
} from '../../ui/app/panels/contributions/rules.js';

const scan = { machine_key: '  mk-atelier  ', name: 'poste' };
const standard = (changes = {}) => ({
  model: ' Qwen3:0.6B ',
  success: true,
  timed_out: false,
  measurement_source: 'ollama_api',
  prompt: PARLAVEL_STANDARD_PROMPT,
  eval_count: 42,
  eval_duration_ms: 1200,
  estimated_tokens_per_second: 35.5,
  created_at_ms: 1781600000000,
  machine_key: 'mk-atelier',
  runtime: 'native',
  benchmark_protocol_v2: {
    schema: 'korvanta.benchmark_protocol.v2',
    eligibility: { standard_comparison: true },
    binding: { prompt_sha256: 'ab'.repeat(32), ollama_version: '0.6.5' },
  },
  ...changes,
});

const digest = 'a'.repeat(56) + 'deadbeef';
const documentOf = (id = 'pv-0123456789abcdef01234567') => ({
  contribution_id: id,
  observation: {
    model: { ollama_ref: 'qwen3:0.6b' },
    metrics: { generation_tokens_per_second: 35.5, total_duration_ms: 2400, gpu_offload_percent: 100 },
    hardware: { gpu_name: 'NVIDIA GeForce RTX 4070', vram_gb: 12, cpu_name: 'AMD Ryzen 7 7800X3D', ram_gb: 32 },
    runtime: { kind: 'native', ollama_version: '0.6.5', processor: '100% GPU', evidence_source: 'ollama_ps' },
  },
  integrity: { digest },
});
const preview = (state, changes = {}) => ({
  request_id: 'pvr-1',
  plan_sha256: 'c'.repeat(64),
  state,
  contribution_id: 'pv-0123456789abcdef01234567',
  document_sha256: digest,
  contribution: documentOf(),
  ...changes,
});
const exported = (server = {}, changes = {}) => ({
  contribution_id: 'pv-0123456789abcdef01234567',
  document_sha256: digest,
  filename: 'korvanta-benchmark-contribution-pv-0123456789abcdef01234567.json',
  destination: 'downloads',
  revoked_at_ms: null,
  contribution: documentOf(),
  server: { status: 'not_submitted', submitted_at_ms: null, revoked_at_ms: null, receipt_declared_digest: null, ...server },
  ...changes,
});
const statusOf = ({ prepared = [], exports = [], pseudonym = 'pz-0123456789abcdef0123456789', ...rest } = {}) => ({
  upload_available: false,
  network_operation_in_progress: false,
  prepared,
  registry: { pseudonym: { value: pseudonym }, exports },
  ...rest,
});
const factsOf = (changes = {}) => ({
  native: true,
  scan,
  status: statusOf(),
  eligible: standard(),
  runtime: 'native',
  consentChecked: false,
  networkConsentChecked: false,
  accountConnected: false,
  syncedMachineId: null,
  synced: false,
  now: 1781600100000,
  ...changes,
});

describe('eligible benchmark', () => {
  test('a benchmark is eligible only when every rule holds', () => {
    const cases = [
      ['standard', standard(), true],
      ['not a success', standard({ success: false }), false],
      ['timed out', standard({ timed_out: true }), false],
      ['CLI estimate', standard({ measurement_source: 'ollama_cli' }), false],
      ['question only', standard({ prompt: PARLAVEL_STANDARD_QUESTION }), false],
      ['custom prompt', standard({ prompt: 'Bonjour' }), false],
      ['no protocol', standard({ benchmark_protocol_v2: undefined }), false],
      ['protocol v1', standard({ benchmark_protocol_v2: { ...standard().benchmark_protocol_v2, schema: 'korvanta.benchmark_protocol.v1' } }), false],
      ['not comparable', standard({ benchmark_protocol_v2: { ...standard().benchmark_protocol_v2, eligibility: { standard_comparison: 'true' } } }), false],
      ['no tokens', standard({ eval_count: 0 }), false],
      ['missing count', standard({ eval_count: undefined }), false],
      ['199 ms', standard({ eval_duration_ms: 199 }), false],
      ['200 ms', standard({ eval_duration_ms: 200 }), true],
      ['no speed', standard({ estimated_tokens_per_second: 0 }), false],
      ['other machine', standard({ machine_key: 'mk-autre' }), false],
      ['key under machine', standard({ machine_key: undefined, machine: { machine_key: 'mk-atelier' } }), true],
    ];
    for (const [name, benchmark, eligible] of cases) {
      assert.equal(parlavelEligibleBenchmark(scan, benchmark, []) === benchmark, eligible, name);
    }
  });

  test('an older history entry of this machine is taken when the current one is not eligible', () => {
    const older = standard({ created_at_ms: 1781500000000 });
    const otherMachine = standard({ machine_key: 'mk-autre' });
    assert.equal(parlavelEligibleBenchmark(scan, standard({ eval_duration_ms: 199 }), [otherMachine, older]), older);
    assert.equal(parlavelEligibleBenchmark({ machine_key: '  ' }, standard(), []), null);
    assert.equal(parlavelEligibleBenchmark(null, standard(), []), null);
    assert.equal(parlavelEligibleBenchmark(scan, null, null), null);
  });

  test('the fingerprint joins eight texts and marks a benchmark synced', () => {
    const fingerprint = `mk-atelier|qwen3:0.6b|1781600000000|35.5|42|1200|${'ab'.repeat(32)}|0.6.5`;
    assert.equal(parlavelBenchmarkFingerprint(scan, standard()), fingerprint);
    assert.equal(parlavelBenchmarkFingerprint(null, standard({ benchmark_protocol_v2: undefined, eval_count: undefined })), 'mk-atelier|qwen3:0.6b|1781600000000|35.5||1200||');
    assert.equal(parlavelBenchmarkFingerprint(scan, null), '');
    assert.equal(parlavelBenchmarkSynced(scan, standard(), fingerprint), true);
    assert.equal(parlavelBenchmarkSynced(scan, null, ''), false);
  });
});

describe('status derivations', () => {
  test('the pending preview ignores expired and exported previews', () => {
    const status = statusOf({ prepared: [preview('expired'), preview('exported'), preview('awaiting_human', { request_id: 'pvr-2' }), preview('approved')] });
    assert.equal(parlavelPreparedRequest(status).request_id, 'pvr-2');
    assert.equal(parlavelPreparedRequest(statusOf({ prepared: [preview('expired')] })), null);
    assert.equal(parlavelPreparedRequest(null), null);
  });

  test('the active export is the newest one not withdrawn', () => {
    const withdrawn = exported({}, { contribution_id: 'pv-old', revoked_at_ms: 5 });
    assert.equal(parlavelActiveExport(statusOf({ exports: [withdrawn, exported()] })).contribution_id, 'pv-0123456789abcdef01234567');
    assert.equal(parlavelActiveExport(statusOf({ exports: [withdrawn] })), null);
  });

  test('the pseudonym label shortens long values', () => {
    assert.equal(parlavelPseudonymLabel(statusOf({ pseudonym: 'pz-0123456789abcdef0123456789' })), 'pz-012345678…6789');
    assert.equal(parlavelPseudonymLabel(statusOf({ pseudonym: 'pz-0123456789ab' })), 'pz-0123456789ab');
    assert.equal(parlavelPseudonymLabel(statusOf({ pseudonym: '' })), 'à créer');
    assert.equal(parlavelPseudonymLabel(null), 'à créer');
  });
});

describe('controls and labels', () => {
  const enabled = (controls) =>
    Object.entries(controls)
      .filter(([id, on]) => on && !id.endsWith('Checked'))
      .map(([id]) => id)
      .sort();

  test('each step enables its own controls', () => {
    const cases = [
      ['outside the application', { native: false }, ['parlavelDestination', 'prepareParlavelTestBtn']],
      ['no scan', { scan: null, eligible: null }, ['parlavelDestination', 'rotateParlavelBtn']],
      ['no eligible benchmark', { eligible: null }, ['parlavelDestination', 'prepareParlavelTestBtn', 'rotateParlavelBtn']],
      ['ready to prepare', {}, ['parlavelDestination', 'prepareParlavelBtn', 'prepareParlavelTestBtn', 'rotateParlavelBtn']],
      ['awaiting consent', { status: statusOf({ prepared: [preview('awaiting_human')] }) },
        ['parlavelConsent', 'prepareParlavelTestBtn', 'rotateParlavelBtn']],
      ['consent ticked', { status: statusOf({ prepared: [preview('awaiting_human')] }), consentChecked: true },
        ['approveParlavelBtn', 'parlavelConsent', 'prepareParlavelTestBtn', 'rotateParlavelBtn']],
      ['approved', { status: statusOf({ prepared: [preview('approved')] }), consentChecked: true },
        ['exportParlavelBtn', 'prepareParlavelTestBtn', 'rotateParlavelBtn']],
      ['expired preview', { status: statusOf({ prepared: [preview('expired')] }) },
        ['parlavelDestination', 'prepareParlavelBtn', 'prepareParlavelTestBtn', 'rotateParlavelBtn']],
      ['exported', { status: statusOf({ exports: [exported()] }) },
        ['parlavelDestination', 'prepareParlavelTestBtn', 'revokeParlavelBtn', 'rotateParlavelBtn']],
      ['exported, network busy', { status: statusOf({ exports: [exported()], network_operation_in_progress: true }) },
        ['parlavelDestination', 'prepareParlavelTestBtn', 'rotateParlavelBtn']],
      ['accepted by the server, account connected', { status: statusOf({ exports: [exported({ status: 'accepted' })] }), accountConnected: true },
        ['parlavelDestination', 'prepareParlavelTestBtn', 'revokeParlavelRemoteBtn', 'rotateParlavelBtn']],
      ['accepted, no account', { status: statusOf({ exports: [exported({ status: 'accepted' })] }) },
        ['parlavelDestination', 'prepareParlavelTestBtn', 'rotateParlavelBtn']],
      ['upload switched off, everything else ready',
        { status: statusOf({ exports: [exported()] }), accountConnected: true, syncedMachineId: 7, synced: false, networkConsentChecked: true },
        ['parlavelDestination', 'prepareParlavelTestBtn', 'revokeParlavelBtn', 'rotateParlavelBtn']],
      ['upload available and synced',
        { status: statusOf({ exports: [exported()], upload_available: true }), accountConnected: true, syncedMachineId: 7, synced: true, networkConsentChecked: true },
        ['parlavelDestination', 'parlavelNetworkConsent', 'prepareParlavelTestBtn', 'revokeParlavelBtn', 'rotateParlavelBtn', 'submitParlavelBtn']],
      ['upload available, measure to sync',
        { status: statusOf({ upload_available: true }), accountConnected: true },
        ['parlavelDestination', 'prepareParlavelBtn', 'prepareParlavelTestBtn', 'rotateParlavelBtn', 'syncParlavelBtn']],
    ];
    for (const [name, changes, ids] of cases) assert.deepEqual(enabled(parlavelControls(factsOf(changes))), ids.sort(), name);
  });

  test('a check box stays checked only while it may be used', () => {
    const awaiting = statusOf({ prepared: [preview('awaiting_human')] });
    assert.equal(parlavelControls(factsOf({ status: awaiting, consentChecked: true })).consentChecked, true);
    const approved = statusOf({ prepared: [preview('approved')] });
    assert.equal(parlavelControls(factsOf({ status: approved, consentChecked: true })).consentChecked, false);
    assert.equal(parlavelControls(factsOf({ networkConsentChecked: true })).networkConsentChecked, false);
  });

  test('the network label names the first missing condition', () => {
    const active = statusOf({ exports: [exported()], upload_available: true });
    const cases = [
      [{ native: false }, 'Application native requise'],
      [{ status: statusOf({ exports: [exported({ status: 'accepted' })] }) }, 'Reçu serveur conservé · retrait disponible'],
      [{ status: statusOf({ exports: [exported({ status: 'revoked' })] }) }, 'Contribution retirée du serveur'],
      [{ status: statusOf({ exports: [exported()] }), accountConnected: true, syncedMachineId: 7, synced: true }, 'Désactivé dans ce build candidat'],
      [{ status: statusOf({ upload_available: true }) }, 'Export local requis'],
      [{ status: active }, 'Compte Korvanta requis'],
      [{ status: active, accountConnected: true }, 'Machine à synchroniser'],
      [{ status: active, accountConnected: true, syncedMachineId: 7 }, 'Mesure à synchroniser'],
      [{ status: { ...active, network_operation_in_progress: true }, accountConnected: true, syncedMachineId: 7, synced: true }, 'Opération HTTPS en cours'],
      [{ status: active, accountConnected: true, syncedMachineId: 7, synced: true }, 'Prêt · consentement réseau séparé'],
    ];
    for (const [changes, label] of cases) assert.equal(parlavelNetworkState(factsOf(changes)), label);
  });
});

describe('the box', () => {
  const text = (html) => html.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ').trim();

  test('each state has its label and its box', () => {
    const cases = [
      [{ native: false }, 'app native requise', true, "L&#39;aperçu et l&#39;export sont disponibles uniquement dans l&#39;application Windows/Linux."],
      [{ scan: null }, 'scan requis', true, 'Analyse la machine avant de préparer une contribution.'],
      [{ status: null }, 'chargement', true, 'Lecture du registre local Parlavel…'],
      [{ eligible: null }, 'mesure standard requise', true,
        'Lance le test standard avec le prompt VRAM. Les estimations CLI, prompts personnalisés et tests échoués restent exclus.'],
    ];
    for (const [changes, label, empty, html] of cases) {
      assert.deepEqual(parlavelStateView(factsOf(changes)), { label, empty, html });
    }
    const ready = parlavelStateView(factsOf());
    assert.equal(ready.label, 'prêt à préparer');
    assert.equal(ready.empty, false);
    // (text() folds the narrow no-break space of « 1 200 » into a space)
    assert.match(ready.html, /1\u202f200 ms de génération/);
    assert.equal(
      text(ready.html),
      'Qwen3:0.6B 35,5 tok/s mesurés Mesure Ollama API exacte · 1 200 ms de génération · runtime native. ' +
        'Pseudonyme rotatif : pz-012345678…6789. Clique sur Préparer pour voir le document exact avant toute autorisation.',
    );
  });

  test('a preview shows its document under the heading of its state', () => {
    const awaiting = parlavelStateView(factsOf({ status: statusOf({ prepared: [preview('awaiting_human')] }) }));
    assert.equal(awaiting.label, 'aperçu à vérifier');
    assert.ok(text(awaiting.html).startsWith('Aperçu figé, aucun envoi qwen3:0.6b 35,5 tok/s · 2 400 ms · offload 100 %'));
    const approved = parlavelStateView(factsOf({ status: statusOf({ prepared: [preview('approved')] }) }));
    assert.equal(approved.label, 'autorisé · 2 min');
    assert.ok(text(approved.html).startsWith('Export autorisé, second clic requis'));
  });

  test('the contribution summary has its four rows, escaped, and its exclusions', () => {
    const html = parlavelContributionMarkup(documentOf(), '', 'pz-x');
    assert.equal(
      text(html),
      'Aperçu pseudonymisé prêt qwen3:0.6b 35,5 tok/s · 2 400 ms · offload 100 % ' +
        'NVIDIA GeForce RTX 4070 · 12 Go AMD Ryzen 7 7800X3D · 32 Go RAM native · Ollama 0.6.5 100% GPU · source ollama_ps ' +
        'Pseudonyme pz-x SHA-256 aaaaaaaaaaaa…deadbeef ' +
        'Exclus : prompt, réponse, scan brut, machine_key, hostname, compte, jeton, chemin et fichier personnel.',
    );
    assert.equal((html.match(/<div>/g) || []).length, 4);
    assert.ok(html.includes('<div class="parlavel-proof">'));
    // a version that already names Ollama, as the scan reads it, is not prefixed again
    const named = documentOf();
    named.observation.runtime.ollama_version = 'Ollama 0.9.6';
    assert.match(text(parlavelContributionMarkup(named, '', 'pz-x')), / native · Ollama 0\.9\.6 100% GPU /);
    assert.equal(
      text(parlavelContributionMarkup({}, 'Titre', 'à créer')),
      'Titre modèle inconnu 0 tok/s · 0 ms · offload 0 % GPU inconnu · ? Go CPU inconnu · ? Go RAM ' +
        'runtime inconnu · Ollama inconnu placement inconnu · source non mesurée Pseudonyme à créer SHA-256 absent ' +
        'Exclus : prompt, réponse, scan brut, machine_key, hostname, compte, jeton, chemin et fichier personnel.',
    );
    const hostile = documentOf();
    hostile.observation.model.ollama_ref = '<img src=x onerror=alert(1)>';
    assert.ok(!parlavelContributionMarkup(hostile, '', 'p').includes('<img'));
  });

  test('an export shows its file and its server line', () => {
    const local = parlavelStateView(factsOf({ status: statusOf({ exports: [exported()] }) }));
    assert.equal(local.label, 'export local');
    assert.ok(text(local.html).startsWith('Contribution exportée localement'));
    assert.ok(text(local.html).endsWith(
      'Fichier : korvanta-benchmark-contribution-pv-0123456789abcdef01234567.json · destination downloads. ' +
        'Serveur : aucune soumission. Le fichier reste strictement local.',
    ));
    const bare = parlavelStateView(factsOf({ status: statusOf({ exports: [exported({}, { filename: null, destination: '' })] }) }));
    assert.ok(text(bare.html).includes('Fichier : export JSON · destination locale.'));

    const at = 1781600000000;
    const when = new Date(at).toLocaleString('fr-FR');
    const accepted = parlavelStateView(factsOf({ status: statusOf({ exports: [exported({ status: 'accepted', submitted_at_ms: at, receipt_declared_digest: 'd'.repeat(64) })] }) }));
    assert.equal(accepted.label, 'reçu serveur');
    assert.ok(text(accepted.html).includes(`Serveur : reçu associé le ${when} · digest déclaré dddddddddddd…dddddddd.`));
    assert.ok(text(accepted.html).endsWith(
      'Le client contrôle la forme et le rattachement du reçu, pas une signature cryptographique. Le digest reste une déclaration du serveur. Ce reçu ne vaut ni preuve terrain, ni validation communautaire, ni classement.',
    ));
    const undeclared = parlavelStateView(factsOf({ status: statusOf({ exports: [exported({ status: 'accepted', submitted_at_ms: at })] }) }));
    assert.ok(text(undeclared.html).includes('· digest déclaré non exposé.'));
    const revoked = parlavelStateView(factsOf({ status: statusOf({ exports: [exported({ status: 'revoked', revoked_at_ms: at })] }) }));
    assert.equal(revoked.label, 'retiré du serveur');
    assert.ok(text(revoked.html).includes(`Serveur : contribution retirée le ${when}. L'export local peut maintenant être supprimé.`.replace(/'/g, '&#39;')));
    assert.ok(!text(revoked.html).includes('signature cryptographique'));
  });
});

describe('actions', () => {
  test('the confirmations say what will happen', () => {
    assert.equal(
      approveConfirmation(preview('awaiting_human')),
      `Autoriser cet export pendant 2 minutes ?\n\nqwen3:0.6b · 35,5 tok/s\nSHA-256 ${digest}\n\nAucune donnée ne sera envoyée.`,
    );
    assert.equal(approveConfirmation({ document_sha256: digest }), `Autoriser cet export pendant 2 minutes ?\n\nmodèle · 0 tok/s\nSHA-256 ${digest}\n\nAucune donnée ne sera envoyée.`);
    assert.equal(exportConfirmation(preview('approved')), 'Exporter maintenant pv-0123456789abcdef01234567.json ?\n\nAucun envoi réseau ne sera effectué.');
    assert.equal(
      revokeConfirmation(exported()),
      "Retirer l'export local pv-0123456789abcdef01234567 ?\n\nLe fichier local sera supprimé s'il existe. Une révocation locale sera conservée.",
    );
    assert.equal(
      remoteRevokeConfirmation(exported()),
      "Retirer pv-0123456789abcdef01234567 du Parlavel ?\n\nLe serveur conservera uniquement le reçu de révocation. L'export JSON local restera présent.",
    );
    assert.ok(submitConfirmation(exported()).startsWith(`Envoyer cet aperçu exact à Korvanta Parlavel ?\n\nqwen3:0.6b · 35,5 tok/s\nSHA-256 ${digest}\n\nHTTPS authentifié`));
  });

  test('the refresh after an approval waits for its expiry, at most 121 s', () => {
    const now = 1_000_000;
    assert.equal(approvalRefreshDelay({ approval_expires_at_ms: now + 120_000 }, now), 120_250);
    assert.equal(approvalRefreshDelay({ approval_expires_at_ms: now + 600_000 }, now), 121_000);
    assert.equal(approvalRefreshDelay({ approval_expires_at_ms: now }, now), null);
    assert.equal(approvalRefreshDelay({ approval_expires_at_ms: null }, now), null);
    assert.equal(approvalRefreshDelay(null, now), null);
  });

  test('the export and revocation messages follow the answer', () => {
    const filename = 'korvanta-benchmark-contribution-pv-x.json';
    assert.deepEqual(exportMessage({ filename, ledger: { appended: true, duplicate: false } }), { text: `Contribution exportée : ${filename}`, kind: 'ok' });
    assert.deepEqual(exportMessage({ filename, ledger: { appended: false, duplicate: true } }), { text: `Contribution exportée : ${filename}`, kind: 'ok' });
    assert.deepEqual(exportMessage({ filename, ledger: { appended: false, duplicate: false } }), { text: `Contribution exportée : ${filename} · reçu Ledger non écrit`, kind: 'warn' });
    assert.equal(revokeMessage({ file_deleted: true }), 'Export retiré et révocation locale enregistrée');
    assert.equal(revokeMessage({ file_deleted: false }), 'Révocation locale enregistrée; le fichier était déjà absent');
  });
});
