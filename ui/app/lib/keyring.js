// The one line said before the first use of the system's keyring: the
// first signature (the proof key the core seals there) and the first
// pairing (the account token), each until it once went through; kept in
// local storage (a storage that refuses keeps it for this page life).
const KEPT_KEY = "korvanta.localHelmora.keyringUses.v1";

const NOTICES = Object.freeze({
  signature:
    "Première signature : le trousseau du système peut demander d'être créé ou déverrouillé pour garder la clé de preuve de ce PC.",
  pairing: "Première connexion : le trousseau du système peut demander d'être créé ou déverrouillé pour garder le jeton de ce PC.",
});

const used = new Set();

function keptUses() {
  try {
    const kept = JSON.parse(window.localStorage.getItem(KEPT_KEY) || "[]");
    return Array.isArray(kept) ? kept : [];
  } catch {
    return [];
  }
}

// The line for USE ("signature", "pairing") before its first time, else "".
export function keyringNotice(use) {
  if (!NOTICES[use] || used.has(use) || keptUses().includes(use)) return "";
  return NOTICES[use];
}

// USE went through once: its line is not said again.
export function keyringUsed(use) {
  used.add(use);
  try {
    const kept = keptUses();
    if (!kept.includes(use)) window.localStorage.setItem(KEPT_KEY, JSON.stringify([...kept, use]));
  } catch {
    // kept in memory only
  }
}
