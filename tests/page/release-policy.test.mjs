// The release update policy (file for this machine, version order, update
// status, the core's authorization) and the strip's texts drawn from it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  compareNumericBuildIds,
  compareSemanticVersions,
  normalizeArch,
  normalizeDesktopPlatform,
  releaseAuthorizationValid,
  selectReleaseFile,
  updateStatus,
} from '../../ui/app/panels/account/release-policy.js';
import {
  FALLBACK_MANIFEST,
  desktopManifestLine,
  releaseLink,
  releaseTextParts,
  releaseTitle,
  topSignalLabels,
} from '../../ui/app/panels/account/release-text.js';

const authorization = {
  valid: true,
  schema: 'korvanta.release_authorization.v1',
  algorithm: 'RSASSA-PKCS1-v1_5-SHA256',
  source: 'korvanta_https_signed_manifest',
  key_id: 'korvanta-release-rsa3072-0123456789abcdef',
  spki_sha256: 'a'.repeat(64),
  manifest_sha256: '0123456789abcdef'.repeat(4),
  signed_at: '2026-12-01T12:00:00Z',
};
const release = (over = {}) => ({ ok: true, version: '0.2.1', build_id: '20261201120000', release_authorization: { ...authorization }, ...over });
const installed = { app_version: '0.2.1', channel: 'beta', build_id: '20261201120000' };

test('the authorization check takes only the core verified form', () => {
  assert.equal(releaseAuthorizationValid(release()), true);
  const broken = [
    { valid: 'true' }, { valid: false }, { schema: 'korvanta.release_authorization.v2' }, { algorithm: 'RSASSA-PSS-SHA256' },
    { source: 'manual' }, { key_id: 'korvanta-release-rsa3072-0123456789ABCDEF' }, { key_id: 'korvanta-release-rsa3072-0123456789abcde' },
    { key_id: 'korvanta-release-rsa3072-0123456789abcdef0' }, { spki_sha256: 'A'.repeat(64) }, { manifest_sha256: 'a'.repeat(63) },
    { signed_at: '2026-12-01T12:00:00+01:00' }, { signed_at: 7 },
  ];
  for (const change of broken) {
    assert.equal(releaseAuthorizationValid(release({ release_authorization: { ...authorization, ...change } })), false, JSON.stringify(change));
  }
  assert.equal(releaseAuthorizationValid({ ok: true }), false);
  assert.equal(releaseAuthorizationValid(null), false);
});

test('versions, build ids, platforms and architectures', () => {
  const cases = [
    [compareSemanticVersions('0.2.1', '0.2.1-rc.1'), 0], [compareSemanticVersions(' 0.2.1 ', '0.2.2'), -1],
    [compareSemanticVersions('0.10.0', '0.9.9'), 1], [compareSemanticVersions('v0.2.2', '0.2.2'), null],
    [compareSemanticVersions('0.2', '0.2.0'), null], [compareSemanticVersions('0.2.1+build.5', '0.2.1'), 0],
    [compareNumericBuildIds('20261201120000', '20261201120001'), -1], [compareNumericBuildIds('99999999999999999999', '99999999999999999998'), 1],
    [compareNumericBuildIds('12345', '123456'), null], [compareNumericBuildIds('abc123', '123456'), null],
    [normalizeDesktopPlatform('Darwin', 'arm64'), 'macos'], [normalizeDesktopPlatform('Windows 11', 'aarch64'), 'windows-arm64'],
    [normalizeDesktopPlatform('windows', 'x86_64'), 'windows-x64'], [normalizeDesktopPlatform('Ubuntu 24.04', ''), 'linux'],
    [normalizeDesktopPlatform('FreeBSD', ''), ''], [normalizeArch(' AMD64 '), 'x64'], [normalizeArch('aarch64'), 'arm64'], [normalizeArch('i686'), ''],
  ];
  cases.forEach(([got, want], index) => assert.equal(got, want, `case ${index}`));
});

test('update status, first rule that applies', () => {
  const cases = [
    [installed, release(), 'current'],
    [installed, release({ version: '0.2.2' }), 'update'],
    [installed, release({ build_id: '20261201120001' }), 'update'],
    [installed, release({ version: '0.2.0' }), 'candidate_ahead'],
    [installed, release({ build_id: '20261101120000' }), 'candidate_ahead'],
    [installed, release({ release_authorization: { ...authorization, key_id: authorization.key_id.toUpperCase() } }), 'unverified'],
    [{ ...installed, channel: 'rc' }, release({ version: '9.9.9' }), 'candidate'],
    [{ ...installed, build_id: 'local-dev' }, release(), 'local'],
    [{ ...installed, build_id: 'abc123' }, release(), 'different'],
    [{ ...installed, build_id: 'unknown-build' }, release({ version: 'v0.2.2' }), 'local'],
    [{ ...installed, build_id: '20261101120000' }, release({ version: 'v0.2.2' }), 'different'],
    [installed, release({ ok: false }), 'unavailable'],
    [installed, release({ version: '' }), 'unavailable'],
    [installed, null, 'unavailable'],
  ];
  for (const [identity, published, key] of cases) {
    const status = updateStatus(identity, published);
    assert.equal(status.key, key, JSON.stringify([identity, published?.version, published?.build_id]));
    assert.equal(status.update_available, key === 'update');
  }
  assert.deepEqual(updateStatus(installed, release({ version: '0.2.2' })), {
    key: 'update', installed_version: '0.2.1', public_version: '0.2.2', update_available: true,
  });
});

test('the file for this machine', () => {
  const setup = { name: 'app_0.2.2_x64-setup.exe', platform: 'windows', kind: 'setup', url: '/d/setup.exe', sha256: 'b'.repeat(64) };
  const msi = { name: 'app_0.2.2_x64_en-US.msi', platform: 'windows', url: '/d/app.msi' };
  const windowsX64 = { platform: 'windows', arch: 'x86_64' };
  const windowsArm = { platform: 'windows', arch: 'arm64' };
  assert.equal(selectReleaseFile(release({ files: [msi, setup] }), windowsX64), setup);
  assert.equal(selectReleaseFile(release({ files: [setup, msi], primary_download: { name: msi.name } }), windowsX64), msi);
  const bare = { name: 'app.exe', platform: 'windows', url: '/d/app.exe' };
  assert.equal(selectReleaseFile(release({ files: [bare] }), windowsArm), null, 'an ARM machine is never offered an x64 file');
  const arm = { ...bare, arch: 'aarch64' };
  assert.equal(selectReleaseFile(release({ files: [bare, arm] }), windowsArm), arm);
  assert.equal(selectReleaseFile(release({ files: [bare] }), { platform: 'windows', arch: '' }), bare, 'no arch counts as x64');
  const deb = { name: 'app_0.2.2_amd64.deb', platform: 'linux', url: '/d/app.deb' };
  const image = { name: 'app_0.2.2_amd64.AppImage', platform: 'linux', url: '/d/app.AppImage' };
  const rpm = { name: 'app-0.2.2.x86_64.rpm', platform: 'linux', url: '/d/app.rpm' };
  assert.equal(selectReleaseFile(release({ files: [rpm, image, deb, setup] }), { platform: 'linux', arch: 'x86_64' }), deb);
  assert.equal(selectReleaseFile(release({ files: [{ ...deb, url: '' }] }), { platform: 'linux', arch: 'x64' }), null, 'a file needs a url');
  assert.equal(selectReleaseFile(release({ files: [], primary_download: deb }), { platform: 'linux', arch: 'x64' }), deb);
  assert.equal(selectReleaseFile(release({ files: [deb], primary_download: setup }), { platform: 'unknown', arch: '' }), setup);
  assert.equal(selectReleaseFile(release({ ok: false, files: [deb] }), { platform: 'linux', arch: 'x64' }), null);
});

test('the strip: title, text and link', () => {
  const file = { name: 'app_0.2.2_x64-setup.exe', url: '/d/setup.exe', size_bytes: 12582912, sha256: 'c'.repeat(64) };
  const update = updateStatus(installed, release({ version: '0.2.2' }));
  assert.equal(releaseTitle('update', '0.2.1', '0.2.2'), 'Mise à jour disponible · 0.2.2');
  assert.equal(releaseTitle('unverified', '0.2.1', '0.2.2'), 'Publication non autorisée · 0.2.2');
  assert.equal(releaseTitle('unavailable', '0.2.1', '?'), 'Version 0.2.1 · vérification indisponible');
  assert.equal(releaseTitle('other', '0.2.1', '0.2.2'), 'Version à vérifier · 0.2.1');
  assert.equal(
    releaseTextParts({ release: release({ version: '0.2.2' }), status: update, file, platform: 'windows-x64', arch: 'x64', installedBuildId: installed.build_id }),
    'Version installée 0.2.1 · Autorisation Korvanta valide · clé korvanta-release-rsa3072-0123456789abcdef · manifeste 0123456789ab...89abcdef'
      + ' · build lancé 20261201120000 · build public 20261201120000 · Windows x64/x64 EXE · 12,0 Mo · SHA cccccccccccc...cccccccc',
  );
  const unverified = release({ release_authorization: null });
  assert.equal(
    releaseTextParts({ release: unverified, status: updateStatus(installed, unverified), file: null, platform: 'windows-arm64', arch: 'arm64', installedBuildId: 'local-dev' }),
    "Le manifeste n'a pas d'autorisation cryptographique Korvanta valide · mise à jour directe bloquée · build public 20261201120000 · aucun paquet Windows ARM64/arm64",
  );
  const signed = release({ version: '0.2.2' });
  assert.deepEqual(releaseLink({ release: signed, status: update, file, platform: 'windows-x64', inApp: true }), {
    href: 'https://korvanta.example/d/setup.exe', label: 'Télécharger la mise à jour', download: file.name,
  });
  assert.equal(releaseLink({ release: signed, status: update, file, platform: 'windows-x64', inApp: false }).label, 'Voir les téléchargements', 'the preview never offers a download');
  assert.deepEqual(releaseLink({ release: signed, status: update, file: { name: 'a.deb', url: '/a.deb' }, platform: 'linux', inApp: true }), {
    href: 'https://korvanta.example/local-helmora/telecharger', label: 'Choisir le paquet Linux', download: null,
  });
  const tampered = release({ version: '0.2.2', release_authorization: { ...authorization, valid: false } });
  assert.equal(releaseLink({ release: tampered, status: { ...update }, file, platform: 'windows-x64', inApp: true }).label, 'Voir les téléchargements');
});

test('the rail line of the manifest and the signal labels', () => {
  assert.equal(
    desktopManifestLine(FALLBACK_MANIFEST, { app_version: '0.2.1', channel: 'beta' }),
    'Application 0.2.1 - catalogue demo - signaux content-signals-demo - sync + rapport + RecallSmith + Obsidian',
  );
  assert.equal(
    desktopManifestLine({ current_version: '0.3.0', catalog_version: 'c7', features: { share_report: true } }, { channel: 'rc' }),
    'Application 0.3.0 - candidat de test - catalogue c7 - rapport',
  );
  assert.equal(desktopManifestLine({}, null), 'Application 0.1.0');
  assert.deepEqual(topSignalLabels([{ label: 'Qwen', count: 3 }, { key: 'rtx', count: 0 }, {}, 'x', { label: 'e' }], 4), ['Qwen (3)', 'rtx', 'signal', 'signal']);
  assert.deepEqual(topSignalLabels('nope'), []);
});
