// The notice of a reloaded page names each kept action as the person
// started it, in each state of its result, and never a command's name.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { KEPT_ACTIONS, KEPT_STATES, keptActionText, restartNoticeText } from '../../ui/app/lib/restart-notice.js';

const root = path.resolve(import.meta.dirname, '../..');
const REASON = "Page relancée : le processus qui l'affichait s'est arrêté brutalement (plantage ou arrêt forcé).";

// The tags the page's panels keep calls under, read from their sources: each
// a name of lib/kept.js's KEPT, none written out in a panel.
function keptTagsOfThePage() {
  const table = fs.readFileSync(path.join(root, 'ui/app/lib/kept.js'), 'utf8').match(/export const KEPT = Object\.freeze\(\{([^}]*)\}\)/);
  assert.ok(table, 'lib/kept.js holds the tags');
  const KEPT = Object.fromEntries([...table[1].matchAll(/(\w+): "([^"]+)"/g)].map(([, name, tag]) => [name, tag]));
  const tags = new Set();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.name.endsWith('.js')) {
        const source = fs.readFileSync(file, 'utf8');
        assert.doesNotMatch(source, /keep: ["'`]|onKept(Answer|Running)\(["'`]/, `${file}: a tag written out`);
        for (const [, name] of source.matchAll(/\bKEPT\.(\w+)/g)) {
          assert.ok(Object.hasOwn(KEPT, name), `${file}: KEPT.${name}`);
          tags.add(KEPT[name]);
        }
      }
    }
  };
  walk(path.join(root, 'ui/app/panels'));
  assert.deepEqual([...tags].sort(), Object.values(KEPT).sort(), 'every tag of KEPT is kept by a panel');
  return [...tags].sort();
}

const ARGS = { request: { model: 'moteur-essai:medium', prompt: 'Bonjour' } };
const COMMAND_NAME = /\b[a-z]+(_[a-z]+)+\b/;

test('every kept action of the page is named in the person\'s words in each state of its result', () => {
  const tags = keptTagsOfThePage();
  assert.ok(tags.length >= 12, tags.join(', '));
  assert.deepEqual(tags, Object.keys(KEPT_ACTIONS).sort(), 'one entry for each tag the panels keep');
  const rows = [];
  for (const tag of tags) {
    for (const state of KEPT_STATES) {
      const text = keptActionText({ tag, args: ARGS, state });
      assert.doesNotMatch(text, COMMAND_NAME, `${tag} ${state}: ${text}`);
      rows.push([tag, state, text]);
    }
  }
  const said = (tag, state) => rows.find((row) => row[0] === tag && row[1] === state)[2];
  assert.equal(said('models-benchmark', 'running'),
    "le benchmark de moteur-essai:medium, toujours en cours (son résultat s'affichera à sa place dès qu'il arrivera)");
  assert.equal(said('chat-send', 'waiting'), 'la question à moteur-essai:medium, terminée (son résultat est en train d\'être repris)');
  assert.equal(said('stack-arena-evaluate', 'taken'), "l'évaluation de l'artefact, terminée et reprise");
  assert.equal(said('arena-model', 'taken'), 'la comparaison, terminée et reprise');
  assert.equal(said('models-benchmark', 'taken'), 'le benchmark de moteur-essai:medium, terminé et repris');
  assert.equal(said('models-benchmark', 'too_large'),
    "le benchmark de moteur-essai:medium, terminé (son résultat était trop grand pour être gardé : retrouvez-le dans l'historique des mesures)");
  assert.equal(keptActionText({ tag: 'chat-send', args: {}, state: 'running' }).split(',')[0], 'la question', 'no model: no dangling « à »');
});

test('the notice counts the kept actions running and finished, the answers lost and what of the place came back', () => {
  const cases = [
    [{ reason: REASON }, REASON + " Aucune action n'était en cours."],
    [{ reason: REASON, lost: 2, place: { restored: [], notRestored: [] } },
      REASON + " Rien de ce que vous aviez saisi n'était à reprendre. 2 demandes en cours n'ont pas reçu leur réponse : relancez-les si besoin."],
    [{ reason: REASON, lost: 1, kept: [{ tag: 'models-benchmark', args: ARGS, state: 'running' }],
      place: { restored: ['la section ouverte', 'les champs du benchmark'], notRestored: ["la clé d'API du tableau"] } },
      REASON + " Ce qui revient comme vous l'aviez laissé : la section ouverte et les champs du benchmark." +
        " Ce qui n'est jamais gardé, à saisir de nouveau : la clé d'API du tableau." +
        " Une action lancée avant la relance a été gardée : le benchmark de moteur-essai:medium, toujours en cours" +
        " (son résultat s'affichera à sa place dès qu'il arrivera)." +
        " 1 autre demande en cours n'a pas reçu sa réponse : relancez-la si besoin."],
    [{ reason: REASON, kept: [
      { tag: 'chat-send', args: ARGS, state: 'waiting' },
      { tag: 'stack-arena-evaluate', args: {}, state: 'taken' },
      { tag: 'arena-model', args: ARGS, state: 'running' }] },
      REASON + " 3 actions lancées avant la relance ont été gardées (1 en cours, 2 terminées) :" +
        " la question à moteur-essai:medium, terminée (son résultat est en train d'être repris) ;" +
        " l'évaluation de l'artefact, terminée et reprise ;" +
        " la comparaison, toujours en cours (son résultat s'affichera à sa place dès qu'il arrivera)."],
  ];
  for (const [input, expected] of cases) assert.equal(restartNoticeText(input), expected);
});
