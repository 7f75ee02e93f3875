// The machine's score: the one the compatibility verdict gives (its `score`,
// else `score.score`, else `compatibility_score`, rounded into 0-100), the
// score every place shows for this machine. Without one, the reason there
// is none, for each place to say beside its empty score.
import { currentScan, currentVerdict, verdictAsked } from "../lib/facts.js";
import { verdictDocument, verdictUnavailable } from "../lib/verdict.js";
import { finiteNumber, isPlainObject } from "../lib/values.js";

const scoreRange = (value) => Math.max(0, Math.min(100, Math.round(value)));

// The score of a verdict document, or null.
export function verdictScoreOf(verdict) {
  if (!isPlainObject(verdict)) return null;
  const raw =
    finiteNumber(verdict.score) ??
    (isPlainObject(verdict.score) ? finiteNumber(verdict.score.score) : null) ??
    finiteNumber(verdict.compatibility_score);
  return raw === null ? null : scoreRange(raw);
}

// Why SCAN and its verdict PAYLOAD give no score, "" when they give one;
// ASKED: whether that verdict is being asked now (a failure asked again is
// on its way too).
export function machineScoreReason(scan, payload, asked = verdictAsked()) {
  if (!isPlainObject(scan)) return "ce PC n'est pas encore analysé";
  const failure = verdictUnavailable(payload);
  if (asked && (!isPlainObject(payload) || failure)) return "le verdict Korvanta n'est pas encore reçu";
  if (!isPlainObject(payload)) return "le verdict Korvanta n'a pas été demandé pour ce scan";
  if (verdictScoreOf(verdictDocument(payload)) !== null) return "";
  if (failure) return "verdict Korvanta indisponible — " + failure;
  return "le verdict Korvanta reçu ne donne pas de score";
}

// { score, reason }: the machine's score (null without one) and why there is none.
export function machineScore(scan = currentScan(), payload = currentVerdict(), asked = verdictAsked()) {
  const score = isPlainObject(scan) ? verdictScoreOf(verdictDocument(payload)) : null;
  return { score, reason: score === null ? machineScoreReason(scan, payload, asked) : "" };
}

// The score as a line: "54/100", else "non calculé" and the reason in brackets.
export function machineScoreText(found) {
  return found.score !== null ? found.score + "/100" : "non calculé (" + found.reason + ")";
}
