// One model reference for the panels that list installed models: the scan's
// records as the core writes them carry `model_name` and `model_tag`, older
// records and fixtures `name` and `tag`; the passport (whose list the MCP
// bridge serves), the Vantrel profile and the lane's allowed models all
// write name, colon, tag.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { modelLabel } from '../../ui/app/shared/model-label.js';
import { passportDocument } from '../../ui/app/panels/passport/rules.js';
import { localCapabilityBridgePolicy } from '../../ui/app/panels/passport/contract.js';
import { vantrelProfile } from '../../ui/app/panels/strategy-bridge/rules.js';
import { localActionAllowedModels } from '../../ui/app/panels/action-lane/lane-rules.js';

// Two models as the core's scan answers them, one as an older record.
const SCAN = {
  machine_key: 'mk-1',
  os_name: 'Linux',
  installed_models: [
    { model_name: 'moteur-essai', model_tag: 'tiny', size_gb: 0.1, runtime: 'ollama' },
    { model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5, runtime: 'ollama' },
    { name: 'phi4', tag: '14b', source: 'ollama' },
  ],
};
const REFS = ['moteur-essai:tiny', 'qwen3:0.6b', 'phi4:14b'];

describe('model label', () => {
  const cases = [
    ['core record', { model_name: 'qwen3', model_tag: '0.6b' }, 'qwen3:0.6b'],
    ['older record', { name: 'qwen3', tag: '0.6b' }, 'qwen3:0.6b'],
    ['tag beats model_tag', { name: 'qwen3', tag: '8b', model_tag: '0.6b' }, 'qwen3:8b'],
    ['no tag', { model: 'llama3' }, 'llama3'],
    ['blank tag', { model_name: 'llama3', model_tag: '  ' }, 'llama3'],
    ['trimmed', { model_name: ' qwen3 ', model_tag: ' 0.6b ' }, 'qwen3:0.6b'],
    ['no name', { model_tag: 'tiny' }, 'modèle:tiny'],
    ['not a record', null, 'modèle'],
  ];
  for (const [name, model, expected] of cases) test(name, () => assert.equal(modelLabel(model), expected));
});

describe('panels that list the scan models', () => {
  test('the passport, served by the MCP bridge', () => {
    const passport = passportDocument({
      scan: SCAN, report: {}, release: {}, gpuLabel: 'GPU', vantrel: null, bridgePolicy: localCapabilityBridgePolicy(),
      issuerUrl: 'https://korvanta.example/', now: '2026-12-18T06:00:00.000Z', revision: 'rev-1',
    });
    assert.deepEqual(passport.installed_models.map((model) => model.ref), REFS);
  });
  test('the Vantrel profile', () => {
    const profile = vantrelProfile({ scan: SCAN, hasUsableOllama: true });
    assert.deepEqual(profile.installed_models.map((model) => model.name), REFS);
  });
  test('the lane allowed models', () => {
    const rules = {
      actionRef: (ref) => ref, actionableRef: () => '', defaultRuntime: () => 'native', isInstalled: () => false,
      budget: () => null, timeout: () => 45,
    };
    assert.deepEqual(localActionAllowedModels(SCAN, [], rules).map((model) => model.model), REFS);
  });
});
