// The badge of the folding section "Préparation sécurisée et exécution": how
// many of its six step badges say refused, busy, verified or still to
// prepare, and the text and tone that follow. A pure function of the badges'
// texts.
const ERROR_WORDS = ["refusé", "erreur", "indisponible", "ancien"];
const BUSY_WORDS = [
  "en cours", "opération", "préparation locale", "génération locale", "génération puis holdout",
];
const VERIFIED_WORDS = [
  "scellée localement", "workspaces vérifiés", "canari isolé vérifié", "chromium vérifié",
  "transport isolé vérifié", "gameplay visible vérifié", "holdout vérifié",
];
const PENDING_WORDS = [
  "requis", "à vérifier", "à tester", "installation guidée", "non vérifié", "non préparé", "non scellé",
];

// TEXTS: the six step badges' texts (a missing badge reads as empty; a badge
// may count in several groups). Answers { text, tone }.
export function executionSummary(texts) {
  const values = texts.map((text) => String(text ?? "").trim().toLocaleLowerCase("fr"));
  const count = (words) => values.filter((text) => words.some((word) => text.includes(word))).length;
  const errors = count(ERROR_WORDS);
  const busy = count(BUSY_WORDS);
  const verified = count(VERIFIED_WORDS);
  const pending = count(PENDING_WORDS);
  if (errors > 0) return { text: `${errors} ${errors > 1 ? "étapes" : "étape"} à corriger`, tone: "error" };
  if (busy > 0) return { text: "opération locale en cours", tone: "action" };
  if (pending > 0 && verified > 0) return { text: `${verified}/6 vérifiées · ${pending} à préparer`, tone: "action" };
  if (verified > 0) return { text: `${verified}/6 étapes vérifiées`, tone: "ready" };
  return { text: "6 étapes avancées", tone: "neutral" };
}
