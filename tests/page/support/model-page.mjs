// A page with the machine panels and the model panels loaded on the shell
// document, in demo mode unless a shell is given.
import { machinePage } from './machine-page.mjs';

export const MODEL_PANEL_FILES = [
  'app/panels/models/cards.js',
  'app/panels/models/actions.js',
  'app/panels/models/journey.js',
  'app/panels/chat/chat.js',
  'app/panels/models/catalog.js',
  'app/panels/models/recommendation.js',
  'app/panels/models/usage-packs.js',
  'app/panels/models/models.js',
];

// The model references and rules come with the machine page.
export function modelPage(options = {}) {
  const loaded = machinePage(options);
  for (const file of MODEL_PANEL_FILES) loaded.page.load(file);
  return loaded;
}
