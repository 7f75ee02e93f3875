// The page's figures as a person reads them: decimal comma, thousands
// grouped by a narrow no-break space, "%" after a no-break space, a unit
// after a space.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  frenchBytes,
  frenchDecimal,
  frenchFigure,
  frenchMoney,
  frenchNumber,
  frenchPercent,
  frenchRate,
  frenchSeconds,
  frenchSignedPercent,
  parseJsonFile,
  rejectionText,
} from '../../ui/app/lib/values.js';

const NBSP = '\u00a0';
const THIN = '\u202f';

test('each kind of figure in its French text', () => {
  const cases = [
    ['rate', frenchRate(42.56), '42,6'], ['rate', frenchRate(8), '8'], ['rate', frenchRate(0.04), '0'],
    ['rate', frenchRate(12345.67), `12${THIN}345,7`], ['rate', frenchRate(-1.25), '-1,3'],
    ['decimal', frenchDecimal(1.2345, 2), '1,23'], ['decimal', frenchDecimal(1.5, 0), '2'], ['decimal', frenchDecimal(2048, 0), `2${THIN}048`],
    ['figure', frenchFigure(31.25), '31,3'], ['figure', frenchFigure('8'), '8'], ['figure', frenchFigure(null), '?'],
    ['figure', frenchFigure('n/a', 'inconnu'), 'inconnu'], ['figure', frenchFigure(''), '?'],
    ['fixed', frenchNumber(1.5, 2), '1,50'], ['fixed', frenchNumber(1024, 1), `1${THIN}024,0`], ['fixed', frenchNumber(3), '3'],
    ['percent', frenchPercent(100), `100${NBSP}%`], ['percent', frenchPercent(45.04), `45${NBSP}%`],
    ['percent', frenchPercent(99.95), `100${NBSP}%`], ['percent', frenchPercent(12.34, 2), `12,34${NBSP}%`],
    ['signed', frenchSignedPercent(12.5), `+12,5${NBSP}%`], ['signed', frenchSignedPercent(-3), `-3${NBSP}%`],
    ['signed', frenchSignedPercent(0), `0${NBSP}%`],
    ['money', frenchMoney(8), '8,00 €'], ['money', frenchMoney(0.01234, 4), '0,0123 €'], ['money', frenchMoney(1999.5), `1${THIN}999,50 €`],
    ['seconds', frenchSeconds(12.46), '12,5 s'], ['seconds', frenchSeconds(0.1), '0,1 s'], ['seconds', frenchSeconds(2.5, 2), '2,50 s'],
    ['bytes', frenchBytes(0), ''], ['bytes', frenchBytes(-5), ''], ['bytes', frenchBytes('abc'), ''], ['bytes', frenchBytes(null), ''],
    ['bytes', frenchBytes(Infinity), ''], ['bytes', frenchBytes(1), '1 o'], ['bytes', frenchBytes(1024), `1${THIN}024 o`],
    ['bytes', frenchBytes(1025), '1,0 Ko'], ['bytes', frenchBytes('2048'), '2,0 Ko'], ['bytes', frenchBytes(1024 ** 2), `1${THIN}024,0 Ko`],
    ['bytes', frenchBytes(1024 ** 2 + 1), '1,0 Mo'], ['bytes', frenchBytes(4265146304), '4,0 Go'],
    ['bytes', frenchBytes(1024 ** 3), `1${THIN}024,0 Mo`], ['bytes', frenchBytes(5 * 1024 ** 4), `5${THIN}120,0 Go`],
  ];
  for (const [kind, got, want] of cases) assert.equal(got, want, `${kind}: ${want}`);
});

test('a rejection as the page shows it: the engine\'s own errors in French, the core\'s and the page\'s as they are', () => {
  let cut;
  try {
    JSON.parse('{"schema": "korvanta.proof_bundle.v1", "do');
  } catch (error) {
    cut = error;
  }
  const cases = [
    [cut, "document JSON illisible (tronqué ou d'un autre format)"],
    [new TypeError("Cannot read properties of undefined (reading 'x')"), 'erreur interne de la page (TypeError)'],
    [new DOMException('Write permission denied.', 'NotAllowedError'), 'opération refusée par le navigateur (NotAllowedError)'],
    [new Error('Carte trop volumineuse : 512 Ko maximum'), 'Carte trop volumineuse : 512 Ko maximum'],
    ['Integrite du dossier de preuve invalide.', 'Integrite du dossier de preuve invalide.'],
  ];
  for (const [error, text] of cases) assert.equal(rejectionText(error), text, String(error));
  assert.throws(() => parseJsonFile('{"a": '), { message: "Fichier illisible : ce n'est pas un document JSON complet (fichier tronqué ou d'un autre format)." });
  assert.deepEqual(parseJsonFile('{"a": 1}'), { a: 1 });
});
