// The beta report: a Markdown summary of the build, the verified release, the
// machine, the diagnostic and the manual acceptance checklist.
import { knownGigabytes } from "../../lib/values.js";
import { isObject, text } from "./tools.js";

const CHECKLIST = Object.freeze([
  "Telechargement depuis la page Korvanta OK",
  "Installation/lancement Windows OK",
  "SmartScreen compris/documente si affiche",
  "Auto-test OK",
  "Scan CPU/RAM/GPU/VRAM/stockage OK",
  "Detection Ollama absent/present claire",
  "Modeles compatibles lisibles",
  "Commandes Ollama visibles",
  "Telechargement d'un modele leger OK",
  "Benchmark court OK",
  "LineCrafter optimise le prompt OK",
  "Dialogue local depuis l'app OK",
  "Deuxieme modele recommande visible OK",
  "Installation ou benchmark du deuxieme modele OK",
  "Comparaison locale OK si deux modeles disponibles",
  "Rapport machine prete contient score/modele/vitesse/prompt/upgrade/actions",
  "Connexion compte OK",
  "Sync compte OK",
  "Rapport partageable OK",
  "RecallSmith/Obsidian OK",
  "Suppression machine OK",
  "Feedback beta OK",
]);
const MODEL_LISTS = Object.freeze(["compatible", "model_recommendations", "models", "compatible_models", "validated_models"]);

const or = (value, fallback) => text(value) || fallback;

function verdictOf(compatibility) {
  if (!isObject(compatibility)) return {};
  return isObject(compatibility.compatibility) ? compatibility.compatibility : compatibility;
}

function scoreOf(verdict) {
  for (const value of [verdict.score, verdict.compatibility_score]) {
    if (typeof value === "number" && Number.isFinite(value)) return value;
    if (isObject(value) && typeof value.score === "number") return value.score;
  }
  return null;
}

function upgradeText(upgrade) {
  if (typeof upgrade === "string") return upgrade;
  if (!isObject(upgrade)) return JSON.stringify(upgrade);
  const named = text(upgrade.title) || text(upgrade.name) || text(upgrade.label) || text(upgrade.reason);
  return named || JSON.stringify(upgrade);
}

// Everything the report reads, passed in, so that it is a function of its inputs.
export function betaReportMarkdown({ proof, scan, compatibility, manifest, runtimeLabel = "", lastSyncedMachineId = null, hasBenchmark = false, vaultPath = "", now = new Date() }) {
  const p = isObject(proof) ? proof : {};
  const machine = isObject(scan) ? scan : null;
  const verdict = verdictOf(compatibility);
  const desk = isObject(manifest) ? manifest : {};
  const models = MODEL_LISTS.map((key) => verdict[key]).find(Array.isArray) || [];
  const upgrades = Array.isArray(verdict.upgrades) ? verdict.upgrades : [];
  const score = scoreOf(verdict);
  const lines = [
    "# Rapport recette beta Korvanta Vovaz Helmora",
    "",
    "- Date locale : " + now.toISOString(),
    "- App lancée : " + text(p.app_version) + " (" + text(p.channel) + ")",
    "- Build lancé : " + or(p.build_id, "unknown-build"),
    "- Commit source : " + or(p.source_commit, "non embarqué"),
    "- Release publique : " + or(p.release_label, "non chargée"),
    "- Build ID public : " + or(p.public_build_id, "non chargé"),
    "- Build lancé = public : " + (p.build_matches_public === true ? "oui" : "non"),
    "- Autorisation cryptographique : " + (p.release_authorization_valid === true ? "valide" : "absente ou invalide"),
    "- Clé de publication : " + or(p.release_authorization_key_id, "non vérifiée"),
    "- SHA256 manifeste signé : " + or(p.release_manifest_sha256, "non vérifié"),
    "- Manifeste signé le : " + or(p.release_signed_at, "non vérifié"),
    "- Date release : " + or(p.published_at, "non chargée"),
    "- Installateur public : " + or(p.file_name, "non chargé"),
    "- Nom d'origine du paquet : " + or(p.original_name, "non chargé"),
    "- Plateforme : " + or(p.platform, "non chargée"),
    "- Taille : " + or(p.size, "non chargée"),
    "- SHA256 setup : " + or(p.sha256, "non chargé"),
    "- URL : " + or(p.url, "non chargée"),
    "- Catalogue modèles : " + or(text(desk.catalog_version) || text(verdict.catalog_version), "non chargé"),
    "- Catalogue upgrades : " + or(text(desk.upgrade_catalog_version) || text(verdict.upgrade_catalog_version), "non chargé"),
    "",
    "## Machine",
    "",
    "- Nom : " + or(machine?.name, "non scannée"),
    "- OS : " + or(machine ? [machine.os_name, machine.os_version].filter((part) => text(part)).join(" ") : "", "non scanné"),
    "- CPU : " + or(machine?.cpu_name, "non scanné"),
    "- RAM : " + knownGigabytes(machine?.ram_gb),
    "- GPU : " + or(machine?.gpu_name, "non scanné"),
    "- VRAM : " + knownGigabytes(machine?.vram_gb),
    "- Runtime IA : " + (machine ? text(runtimeLabel) : "non scanné"),
    "",
    "## Diagnostic",
    "",
    "- Score : " + (score === null ? "non calculé" : score + "/100"),
    "- Modèles compatibles affichés : " + models.length,
    "- Upgrades affichés : " + upgrades.length,
    "- Achats guides : " + (Array.isArray(verdict.buying_guides) ? verdict.buying_guides.length : 0),
    "- Machine synchronisée : " + (lastSyncedMachineId ? String(lastSyncedMachineId) : "non"),
    "- Benchmark session : " + (hasBenchmark ? "oui" : "non"),
    "- Vault Obsidian : " + or(vaultPath, "non exporté"),
    "",
    "## Upgrades principaux",
    "",
    ...(upgrades.length
      ? upgrades.slice(0, 5).map((upgrade) => "- " + upgradeText(upgrade) + (isObject(upgrade) && text(upgrade.price_range_eur) ? " (" + text(upgrade.price_range_eur) + ")" : ""))
      : ["- Aucun upgrade calculé ou diagnostic non lancé."]),
    "",
    "## Resultat manuel",
    "",
    ...CHECKLIST.map((item) => "- [ ] " + item),
  ];
  return lines.join("\n");
}
