// A page with the machine panels and the model panels loaded on the shell
// document, in demo mode unless a shell is given.
import fs from 'node:fs';
import path from 'node:path';

import { machinePage } from './machine-page.mjs';
import { uiDir } from './fake-page.mjs';

const MACHINE_PAGE_FILES = ['70-model-refs.js', '71-model-rules.js'];

export const MODEL_PANEL_FILES = fs
  .readdirSync(path.join(uiDir, 'app'))
  .filter((name) => /^7\d-.*\.js$/.test(name) && !MACHINE_PAGE_FILES.includes(name))
  .sort()
  .map((name) => 'app/' + name);

// 70 and 71 come with the machine page.
export function modelPage(options = {}) {
  const loaded = machinePage(options);
  for (const file of MODEL_PANEL_FILES) loaded.page.load(file);
  return loaded;
}
