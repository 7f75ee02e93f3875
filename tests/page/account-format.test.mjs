// Display helpers of the account and release panels, and the beta report.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  absoluteKorvantaUrl,
  formatBytes,
  formatDecimalGigabytes,
  isUnqualifiedImageLibraryCommand,
  shortHash,
} from '../../ui/app/panels/account/format.js';
import { betaReportMarkdown } from '../../ui/app/panels/account/report.js';

test('sizes, digests, site addresses and the documentary image ids', () => {
  const cases = [
    [formatBytes(0), ''], [formatBytes(-5), ''], [formatBytes('abc'), ''], [formatBytes(NaN), ''], [formatBytes(Infinity), ''],
    [formatBytes(1), '1 o'], [formatBytes(1024), '1\u202f024 o'], [formatBytes(1025), '1,0 Ko'],
    [formatBytes(1048576), '1\u202f024,0 Ko'], [formatBytes(1048577), '1,0 Mo'], [formatBytes('2048'), '2,0 Ko'],
    [formatBytes(5 * 1024 ** 4), '5\u202f120,0 Go'],
    [formatDecimalGigabytes(0), ''], [formatDecimalGigabytes('x'), ''],
    [formatDecimalGigabytes(6938040320), '6,938 Go'],
    [formatDecimalGigabytes(12345678901234), '12\u202f345,679 Go'],
    [shortHash(''), ''], [shortHash(null), ''], [shortHash('abc'), 'abc...abc'],
    [shortHash('0123456789abcdef0123456789abcdef'), '0123456789ab...89abcdef'],
    [absoluteKorvantaUrl(''), ''], [absoluteKorvantaUrl('/compte'), 'https://korvanta.example/compte'],
    [absoluteKorvantaUrl('compte'), 'https://korvanta.example/compte'],
    [absoluteKorvantaUrl('https://cdn.example/x.exe'), 'https://cdn.example/x.exe'],
    [absoluteKorvantaUrl('http://korvanta.example/a'), 'http://korvanta.example/a'],
    [absoluteKorvantaUrl('httpdocs/a'), 'https://korvanta.example/httpdocs/a'],
    [isUnqualifiedImageLibraryCommand('  qwen_image_2_1 '), true], [isUnqualifiedImageLibraryCommand('qwen_image_2_1_t2i'), true],
    [isUnqualifiedImageLibraryCommand('qwen_image_2_1_image_edit'), true], [isUnqualifiedImageLibraryCommand('sd15_starter'), false],
    [isUnqualifiedImageLibraryCommand(undefined), false],
  ];
  cases.forEach(([got, want], index) => assert.equal(got, want, `case ${index}`));
});

const proofNone = {
  app_version: '0.1.1', channel: 'beta', release_label: '', build_id: 'unknown-build', source_commit: '', public_build_id: '',
  build_matches_public: false, release_authorization_valid: false, release_authorization_key_id: '', release_manifest_sha256: '',
  release_signed_at: '', published_at: '', file_name: '', original_name: '', platform: '', sha256: '', url: '', size: '',
};

test('beta report without a verified release or a scan says what is missing', () => {
  const text = betaReportMarkdown({ proof: proofNone, scan: null, compatibility: null, manifest: null, now: new Date('2026-12-16T10:00:00Z') });
  const lines = text.split('\n');
  assert.equal(lines[0], '# Rapport recette beta Korvanta Vovaz Helmora');
  assert.equal(lines[1], '');
  assert.deepEqual(lines.slice(2, 22), [
    '- Date locale : 2026-12-16T10:00:00.000Z',
    '- App lancée : 0.1.1 (beta)',
    '- Build lancé : unknown-build',
    '- Commit source : non embarqué',
    '- Release publique : non chargée',
    '- Build ID public : non chargé',
    '- Build lancé = public : non',
    '- Autorisation cryptographique : absente ou invalide',
    '- Clé de publication : non vérifiée',
    '- SHA256 manifeste signé : non vérifié',
    '- Manifeste signé le : non vérifié',
    '- Date release : non chargée',
    '- Installateur public : non chargé',
    "- Nom d'origine du paquet : non chargé",
    '- Plateforme : non chargée',
    '- Taille : non chargée',
    '- SHA256 setup : non chargé',
    '- URL : non chargée',
    '- Catalogue modèles : non chargé',
    '- Catalogue upgrades : non chargé',
  ]);
  assert.ok(text.includes('\n## Machine\n\n- Nom : non scannée\n- OS : non scanné\n- CPU : non scanné\n- RAM : --\n- GPU : non scanné\n- VRAM : --\n- Runtime IA : non scanné\n\n'));
  assert.ok(text.includes('\n- Score : non calculé\n- Modèles compatibles affichés : 0\n'));
  assert.ok(text.includes('\n## Upgrades principaux\n\n- Aucun upgrade calculé ou diagnostic non lancé.\n\n## Resultat manuel\n\n- [ ] Telechargement depuis la page Korvanta OK\n'));
  assert.ok(text.endsWith('- [ ] Feedback beta OK'), 'the last line has no line feed');
  assert.equal(lines.filter((line) => line.startsWith('- [ ] ')).length, 22);
});

test('beta report with a verified release, a scan and a verdict', () => {
  const proof = {
    ...proofNone, app_version: '0.2.1', build_id: '20261201120000', public_build_id: '20261201120000', build_matches_public: true,
    release_label: 'Beta 0.2.1', release_authorization_valid: true, release_authorization_key_id: 'korvanta-release-rsa3072-0123456789abcdef',
    file_name: 'app_0.2.1_amd64.deb', size: '12.0 Mo',
  };
  const scan = { name: 'Atelier', os_name: 'Debian', os_version: '12', cpu_name: 'Ryzen 7', ram_gb: 32, gpu_name: 'RTX 4070', vram_gb: 'n/a' };
  const compatibility = {
    compatibility: {
      score: { score: 72 }, catalog_version: 'cat-9', models: [{}, {}, {}], buying_guides: [{}],
      upgrades: ['RAM 64 Go', { title: 'GPU 16 Go', price_range_eur: '500-700' }, { reason: 'SSD' }, { other: 1 }, 'a', 'b'],
    },
  };
  const text = betaReportMarkdown({
    proof, scan, compatibility, manifest: { upgrade_catalog_version: 'up-3' }, runtimeLabel: 'Ollama 0.5.7',
    lastSyncedMachineId: 4242, hasBenchmark: true, vaultPath: '', now: new Date(0),
  });
  for (const line of [
    '- Build lancé = public : oui', '- Autorisation cryptographique : valide', '- Catalogue modèles : cat-9', '- Catalogue upgrades : up-3',
    '- OS : Debian 12', '- RAM : 32 Go', '- VRAM : --', '- Runtime IA : Ollama 0.5.7', '- Score : 72/100', '- Modèles compatibles affichés : 3',
    '- Upgrades affichés : 6', '- Achats guides : 1', '- Machine synchronisée : 4242', '- Benchmark session : oui', '- Vault Obsidian : non exporté',
    '- RAM 64 Go\n- GPU 16 Go (500-700)\n- SSD\n- {"other":1}\n- a\n\n## Resultat manuel',
  ]) assert.ok(text.includes('\n' + line + '\n'), line);
});
