// The image runtime card's rules: the requests built from the scan and the
// port field, the normalised views of the core's answers, the labels and
// the browser preview's verdict and hand-off plan.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  canonicalJson,
  checkTone,
  demoHandoffPlan,
  demoImageReadiness,
  handoffBadge,
  handoffFacts,
  imageInstallHandoffRequest,
  imageReadinessRequest,
  imageReadinessSummary,
  imageRuntimeProbeRequest,
  imageRuntimeProbeSummary,
  portIsValid,
  probeFacts,
  readinessBoundary,
  readinessChip,
  runtimeMemoryLabel,
  supportLevelLabel,
} from '../../ui/app/panels/image-runtime/rules.js';
import { readableError } from '../../ui/app/lib/view.js';

const windowsScan = {
  os_name: 'Microsoft Windows 11 Pro',
  ram_gb: 32,
  gpu_name: 'NVIDIA GeForce RTX 4070',
  gpu_vendor: 'NVIDIA',
  gpu_category: 'discrete',
  vram_gb: 12,
  unified_memory: false,
  storage_free_gb: 412,
  raw_scan: { gpu_probe: { driver_version: '581.29', cuda_version: '13.0', vram_confidence: 'nvidia_smi' } },
};

test('the readiness request falls through scan, probe and null', () => {
  assert.deepEqual(imageReadinessRequest(windowsScan), {
    os_name: 'Microsoft Windows 11 Pro', ram_gb: 32, gpu_name: 'NVIDIA GeForce RTX 4070', gpu_vendor: 'NVIDIA',
    gpu_category: 'discrete', vram_gb: 12, unified_memory: false, storage_free_gb: 412, driver_version: '581.29',
    cuda_version: '13.0', rocm_version: null, kernel_driver: null, vram_confidence: 'nvidia_smi',
  });
  const cases = [
    [{ gpu_name: '', raw_scan: { gpu_probe: { name: 'Radeon 780M' } } }, 'gpu_name', 'Radeon 780M'],
    [{ gpu_vendor: false, raw_scan: { gpu_probe: { vendor: 'AMD' } } }, 'gpu_vendor', 'AMD'],
    [{ ram_gb: '' }, 'ram_gb', null],
    [{ ram_gb: '16' }, 'ram_gb', 16],
    [{ vram_gb: 'beaucoup' }, 'vram_gb', null],
    [{ storage_free_gb: Infinity }, 'storage_free_gb', null],
    [{ unified_memory: 'true' }, 'unified_memory', false],
    [{ unified_memory: true }, 'unified_memory', true],
    [{ raw_scan: 'cassé' }, 'driver_version', null],
    [null, 'os_name', null],
  ];
  for (const [scan, key, expected] of cases) assert.equal(imageReadinessRequest(scan)[key], expected, JSON.stringify(scan));
  assert.deepEqual(Object.keys(imageInstallHandoffRequest(imageReadinessRequest(windowsScan))), [
    'os_name', 'gpu_name', 'gpu_vendor', 'vram_gb', 'storage_free_gb', 'driver_version', 'cuda_version',
  ]);
});

test('the readiness summary keeps six checks, three actions and forced flags', () => {
  assert.equal(imageReadinessSummary({ schema_version: 'other' }), null);
  assert.equal(imageReadinessSummary(null), null);
  const checks = Array.from({ length: 7 }, (_, index) => ({ key: 'k' + index, status: 'ok' }));
  const summary = imageReadinessSummary({
    schema_version: 'korvanta.image_readiness.v1',
    checks: [{ label: '', key: '' }, ...checks],
    next_actions: [{ key: 'a' }, {}, {}, {}],
    installation_available: 'true',
    evidence: { compatibility_is_estimate: 0, raw_files_scanned: true },
  });
  assert.equal(summary.status, 'unknown');
  assert.equal(summary.headline, 'Diagnostic IA Image');
  assert.equal(summary.installation_path.label, 'Parcours à déterminer');
  assert.equal(summary.checks.length, 6);
  assert.deepEqual(summary.checks[0], { key: '', label: 'Signal', status: 'unknown', detail: '' });
  assert.equal(summary.checks[1].label, 'k0');
  assert.equal(summary.next_actions.length, 3);
  assert.equal(summary.installation_available, false);
  assert.equal(summary.evidence.compatibility_is_estimate, true);
  assert.equal(summary.evidence.raw_files_scanned, true);
  assert.equal(summary.evidence.source, 'local_hardware_scan');
});

test('chips, support levels, tiles and the boundary line', () => {
  const chips = [
    ['ready', 'prête pour commencer', 'ok'],
    ['conditional', 'sous conditions', 'warn'],
    ['constrained', 'machine contrainte', 'bad'],
    ['cpu_only', 'CPU seulement', 'bad'],
    ['unknown', 'à confirmer', ''],
    ['toString', 'à confirmer', ''],
  ];
  for (const [status, text, tone] of chips) assert.deepEqual(readinessChip(status), { text, tone }, status);
  const levels = [
    ['official_beta', 'Officiel · bêta'],
    ['official_manual', 'Officiel · manuel'],
    ['experimental_limited', 'Expérimental · limité'],
    ['hardware_dependent', 'Dépend du matériel'],
    ['unknown', 'À déterminer'],
    ['', 'À déterminer'],
    ['community_only_build', 'community only build'],
  ];
  for (const [level, label] of levels) assert.equal(supportLevelLabel(level), label, level);
  assert.deepEqual(['ok', 'warn', 'bad', 'info', undefined].map(checkTone), ['ok', 'warn', 'bad', 'unknown', 'unknown']);
  const withDate = (date) => imageReadinessSummary({ schema_version: 'korvanta.image_readiness.v1', evidence: { support_checked_on: date } });
  assert.equal(
    readinessBoundary(withDate('2026-08-08')),
    "Installation dans l'app : indisponible dans ce candidat · benchmark image : non mesuré · matrice officielle vérifiée le 08/08/2026.",
  );
  assert.match(readinessBoundary(withDate('8 août')), /· date de matrice non confirmée\.$/);
});

test('the preview verdict follows the vendor, OS, memory and disk rules', () => {
  const cases = [
    [{}, 'ready', 'comfyui_desktop_windows_nvidia'],
    [{ storage_free_gb: 20 }, 'conditional', 'comfyui_desktop_windows_nvidia'],
    [{ storage_free_gb: 10 }, 'constrained', 'comfyui_desktop_windows_nvidia'],
    [{ vram_gb: 4 }, 'constrained', 'comfyui_desktop_windows_nvidia'],
    [{ gpu_category: 'CPU only' }, 'cpu_only', 'comfyui_desktop_windows_nvidia'],
    [{ os_name: 'Debian GNU/Linux 12' }, 'ready', 'comfyui_manual_linux_cuda'],
    [{ gpu_name: 'Intel Arc A770', gpu_vendor: 'Intel' }, 'conditional', 'comfyui_manual_intel_xpu'],
    [{ gpu_name: 'AMD Radeon RX 7800 XT', gpu_vendor: 'AMD' }, 'conditional', 'comfyui_windows_amd_experimental'],
    [{ os_name: null, gpu_name: null, gpu_vendor: null, vram_gb: null }, 'unknown', 'comfyui_manual_review'],
  ];
  for (const [change, status, path] of cases) {
    const report = demoImageReadiness({ ...imageReadinessRequest(windowsScan), ...change });
    assert.equal(report.status, status, JSON.stringify(change));
    assert.equal(report.installation_path.key, path, JSON.stringify(change));
    assert.equal(report.checks.length, 4);
    assert.equal(report.evidence.source, 'browser_fixture_hardware_scan');
  }
  const ready = demoImageReadiness(imageReadinessRequest(windowsScan));
  assert.equal(ready.summary, 'NVIDIA GeForce RTX 4070, 12 Go de VRAM. La performance reste à mesurer sur un premier rendu.');
  assert.equal(ready.checks[1].detail, '12 Go de VRAM · estimation matérielle');
  const unified = demoImageReadiness({ os_name: 'macOS 14', gpu_name: 'Apple M3', unified_memory: true, ram_gb: 16 });
  assert.equal(unified.checks[1].label, 'Mémoire unifiée');
  assert.equal(unified.checks[1].detail, "16 Go de mémoire unifiée · ce n'est pas une VRAM dédiée");
  assert.equal(imageReadinessSummary(ready).status, 'ready');
});

test('hand-off: badges, facts and the preview plan statuses', () => {
  const badges = [
    ['eligible', 'prêt', 'ok'],
    ['eligible_with_warning', 'avec réserve', 'warn'],
    ['review_required', 'à vérifier', 'warn'],
    ['blocked', 'bloqué', 'bad'],
    ['guide_only', 'guide requis', ''],
    ['autre', 'à vérifier', ''],
  ];
  for (const [status, text, tone] of badges) assert.deepEqual(handoffBadge(status), { text, tone }, status);
  const request = imageInstallHandoffRequest(imageReadinessRequest(windowsScan));
  const plans = [
    [{}, 'eligible', 0],
    [{ storage_free_gb: 15, vram_gb: 8 }, 'eligible_with_warning', 0],
    [{ storage_free_gb: 14, driver_version: null, cuda_version: null }, 'blocked', 2],
    [{ storage_free_gb: null }, 'review_required', 1],
    [{ vram_gb: 5 }, 'eligible_with_warning', 0],
    [{ os_name: 'Debian GNU/Linux 12' }, 'guide_only', 1],
  ];
  for (const [change, status, blockers] of plans) {
    const plan = demoHandoffPlan({ ...request, ...change });
    assert.equal(plan.status, status, JSON.stringify(change));
    assert.equal(plan.blockers.length, blockers, JSON.stringify(change));
    assert.equal(plan.action_available, status.startsWith('eligible'));
  }
  const empty = demoHandoffPlan({});
  assert.equal(empty.status, 'guide_only');
  assert.equal(empty.blockers.length, 4);
  assert.equal(empty.warnings.length, 3);
  assert.equal(empty.action_label, 'Téléchargement indisponible');
  assert.deepEqual(handoffFacts(demoHandoffPlan(request)), [
    ['Source', 'Comfy Org · bêta'],
    ['Stockage', '412 Go libres · minimum 15 Go'],
    ['VRAM', '12 Go · vitesse non mesurée'],
    ['Pilote', 'confirmé par le scan'],
  ]);
  assert.deepEqual(handoffFacts({}).map(([, value]) => value), [
    'Comfy Org · bêta', 'non confirmé · minimum 15 Go', 'non confirmée · vitesse non mesurée', 'non confirmé',
  ]);
});

test('the port field: whole numbers from 1 to 65535 only', () => {
  const cases = [
    [undefined, 8188, true],
    ['8188', 8188, true],
    [' 65535 ', 65535, true],
    ['1', 1, true],
    ['65536', 65536, false],
    ['0', 0, false],
    ['', 0, false],
    ['81.5', 0, false],
    ['-1', 0, false],
    ['port', 0, false],
    ['1e3', 0, false],
  ];
  for (const [field, port, valid] of cases) {
    const request = imageRuntimeProbeRequest(field);
    assert.deepEqual(request, { port }, String(field));
    assert.equal(portIsValid(request.port), valid, String(field));
  }
});

const detected = {
  schema_version: 'korvanta.comfyui_runtime_probe.v1',
  status: 'detected',
  headline: 'ComfyUI répond en local',
  summary: 'Version 0.3.50 observée.',
  endpoint: { host_class: 'loopback_ipv4', port: 8188, path: '/system_stats', method: 'GET', redirects_allowed: false },
  runtime: { comfyui_version: '0.3.50', os_family: 'linux', python_version: '3.12', pytorch_version: null, embedded_python: false },
  devices: [{ name: 'cuda:0 RTX', device_type: 'cuda', index: 0, vram_total_bytes: 17171480576, vram_free_bytes: 1610612736 }],
  response: { http_status: 200, elapsed_ms: 12, bytes_read: 400, content_type_json: true, failure_class: null },
  evidence: { source: 'comfyui_system_stats_loopback', runtime_observed: true, workflow_read: 'false', network_scope: '127.0.0.1_only' },
  limits: ['a', 'b', 'c', 'd', 'e', 'f', 'g'],
};

test('the probe summary forces every member to its form', () => {
  assert.equal(imageRuntimeProbeSummary({ ...detected, schema_version: 'x' }), null);
  const summary = imageRuntimeProbeSummary(detected);
  assert.equal(summary.status, 'detected');
  assert.equal(summary.evidence.runtime_observed, true);
  assert.equal(summary.evidence.workflow_read, false);
  assert.equal(summary.limits.length, 6);
  const odd = imageRuntimeProbeSummary({
    ...detected,
    status: 'DETECTED',
    endpoint: { host_class: '10.0.0.2', path: '/prompt', method: 'POST', redirects_allowed: 'yes' },
    runtime: {},
    devices: Array.from({ length: 9 }, () => ({})),
  });
  assert.equal(odd.status, 'not_detected');
  assert.deepEqual(odd.endpoint, { host_class: 'unknown', port: 0, path: '', method: '', redirects_allowed: false });
  assert.equal(odd.runtime.os_family, 'other');
  assert.equal(odd.runtime.comfyui_version, null);
  assert.equal(odd.devices.length, 8);
  assert.deepEqual([odd.devices[0].name, odd.devices[0].device_type], ['Périphérique non nommé', 'unknown']);
  assert.notEqual(canonicalJson(summary), canonicalJson(odd));
  assert.equal(canonicalJson({ b: 1, a: [null, { d: 2, c: 3 }] }), '{"a":[null,{"c":3,"d":2}],"b":1}');
});

test('probe facts and memory labels', () => {
  assert.deepEqual(probeFacts(imageRuntimeProbeSummary(detected)), [
    ['Version', '0.3.50'],
    ['Périphérique', 'cuda:0 RTX'],
    ['VRAM libre', '1,5 Go / 16 Go'],
    ['Réponse', '12 ms · lecture seule'],
  ]);
  const bare = imageRuntimeProbeSummary({ ...detected, devices: [], runtime: { comfyui_version: '' } });
  assert.deepEqual(probeFacts(bare).map(([, value]) => value), ['non publiée', 'non nommé', 'non mesurée / non mesurée', '12 ms · lecture seule']);
  const nulls = imageRuntimeProbeSummary({ ...detected, devices: [{ name: 'cpu', vram_total_bytes: null, vram_free_bytes: null }] });
  assert.equal(probeFacts(nulls)[2][1], 'non mesurée / non mesurée');
  const missing = imageRuntimeProbeSummary({ ...detected, status: 'not_detected', runtime: null, endpoint: {} });
  assert.deepEqual(probeFacts(missing), [
    ['Port', 'à vérifier'],
    ['Portée', 'PC local uniquement'],
    ['Écriture', 'Aucune'],
    ['Installation', 'Non attestée'],
  ]);
  const labels = [[17171480576, '16 Go'], [0, '0 Go'], [1610612736, '1,5 Go'], [-1, 'non mesurée'], [null, 'non mesurée'], ['12', 'non mesurée'], [NaN, 'non mesurée']];
  for (const [bytes, label] of labels) assert.equal(runtimeMemoryLabel(bytes), label, String(bytes));
});

test('errors read by a person: folders hidden, white space folded, 220 characters', () => {
  assert.equal(readableError(new Error('Échec\n  dans /home/anna/.config/x')), 'Échec dans dossier utilisateur');
  assert.equal(readableError('C:\\Users\\Anna\\AppData a échoué'), 'dossier utilisateur a échoué');
  assert.equal(readableError('x'.repeat(400)).length, 220);
  assert.equal(readableError(''), "Le système n'a pas répondu dans le délai prévu.");
});
