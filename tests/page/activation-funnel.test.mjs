// Activation funnel: first times kept per build, the snapshot, and a storage
// that fails or holds anything.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { memoryStorage, throwingStorage } from './support/fake-page.mjs';
import { machinePage } from './support/machine-page.mjs';

const KEY = 'korvanta.localHelmora.activationFunnel.v1';
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

function funnelPage({ storage = memoryStorage(), build = { app_version: '0.2.0', build_id: 'b-1', channel: 'beta' } } = {}) {
  const { page } = machinePage({ storage });
  page.load('app/panels/activation-funnel/activation-funnel.js');
  const setBuild = (value) => {
    page.context.__build = value;
    page.run('state.appBuildInfo = __build; null');
  };
  setBuild(build);
  return { storage, setBuild, call: (code) => plain(page.run(code)), stored: () => JSON.parse(storage.getItem(KEY)) };
}

test('a milestone keeps its first time; an unknown key stores nothing', () => {
  const { call, stored, storage } = funnelPage();
  call('recordActivationMilestone("no_such_step", new Date("2026-01-01T00:00:00Z"))');
  assert.equal(storage.getItem(KEY), null);
  call('recordActivationMilestone("scan_success", new Date("2026-01-01T00:00:00Z"))');
  const again = call('recordActivationMilestone("scan_success", new Date("2026-01-02T00:00:00Z"))');
  assert.deepEqual(again.milestones.scan_success, { reached: true, first_at: '2026-01-01T00:00:00.000Z' });
  assert.deepEqual(again.milestones.recommended_model_ready, { reached: false, first_at: '' });
  const file = stored();
  assert.equal(file.schema, 'korvanta.activation_funnel.v1');
  assert.deepEqual(Object.keys(file.milestones), ['scan_success', 'recommended_model_ready', 'first_benchmark_success']);
  assert.deepEqual(file.build, { app_version: '0.2.0', build_id: 'b-1', release_channel: 'beta' });
  assert.equal(file.updated_at, '2026-01-01T00:00:00.000Z');
  assert.deepEqual(file.privacy, {
    local_only: true, uploaded_automatically: false, contains_prompt: false,
    contains_model_output: false, contains_machine_identifier: false, contains_file_path: false,
  });
});

test('completion and the time from scan to first benchmark', () => {
  const { call } = funnelPage();
  call('recordActivationMilestone("scan_success", new Date("2026-01-01T00:00:00Z"))');
  call('recordActivationMilestone("recommended_model_ready", new Date("2026-01-01T00:00:30Z"))');
  const done = call('recordActivationMilestone("first_benchmark_success", new Date("2026-01-01T00:01:00Z"))');
  assert.equal(done.completed, true);
  assert.equal(done.scan_to_first_benchmark_ms, 60000);
  const early = funnelPage();
  early.call('recordActivationMilestone("scan_success", new Date("2026-01-01T00:01:00Z"))');
  assert.equal(early.call('recordActivationMilestone("first_benchmark_success", new Date("2026-01-01T00:00:00Z"))').scan_to_first_benchmark_ms, null);
});

test('a new build starts afresh; an unknown build keeps the stored funnel', () => {
  const { call, setBuild, stored } = funnelPage();
  call('recordActivationMilestone("scan_success", new Date("2026-01-01T00:00:00Z"))');
  setBuild({ app_version: '0.2.0', build_id: 'unknown-build', channel: 'beta' });
  assert.equal(call('activationFunnelSnapshot()').milestones.scan_success.reached, true);
  setBuild({ app_version: '0.2.1', build_id: 'b-2', channel: 'beta' });
  const fresh = call('activationFunnelSnapshot()');
  assert.equal(fresh.milestones.scan_success.reached, false);
  assert.equal(stored().build.build_id, 'b-1', 'read alone writes nothing');
  call('recordActivationMilestone("first_benchmark_success", new Date("2026-02-01T00:00:00Z"))');
  assert.deepEqual([stored().build.build_id, stored().milestones.scan_success], ['b-2', null]);
});

test('unreadable text, another schema or a failing storage give an empty funnel and no error', () => {
  for (const text of ['{not json', JSON.stringify({ schema: 'other', milestones: {}, build: {} }), '[]']) {
    const { call } = funnelPage({ storage: memoryStorage({ [KEY]: text }) });
    const snapshot = call('activationFunnelSnapshot()');
    assert.equal(snapshot.milestones.scan_success.reached, false);
    assert.equal(snapshot.completed, false);
  }
  const { call } = funnelPage({ storage: throwingStorage() });
  assert.equal(call('recordActivationMilestone("scan_success")').milestones.scan_success.reached, true);
});
