// A page with the machine panels and the model panels loaded on the shell
// document, in demo mode unless a shell is given.
import fs from 'node:fs';
import path from 'node:path';

import { machinePage } from './machine-page.mjs';
import { uiDir } from './fake-page.mjs';

export const MODEL_PANEL_FILES = fs
  .readdirSync(path.join(uiDir, 'app'))
  .filter((name) => /^7\d-.*\.js$/.test(name))
  .sort()
  .map((name) => 'app/' + name);

export function modelPage(options = {}) {
  const loaded = machinePage(options);
  for (const file of MODEL_PANEL_FILES) loaded.page.load(file);
  return loaded;
}
