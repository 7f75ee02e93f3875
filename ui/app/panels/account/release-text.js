// The version strip's texts and link, and the rail's manifest line: pure
// functions of the release, the update status and the build identity.
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { absoluteKorvantaUrl, formatBytes, shortHash } from "./format.js";
import { artifactExtension, isPlaceholderBuildId, releaseAuthorizationValid } from "./release-policy.js";
import { DOWNLOAD_PAGE, isObject, text } from "./tools.js";

// Stands in for the maker's manifest when it cannot be read.
export const FALLBACK_MANIFEST = Object.freeze({
  ok: true,
  channel: "demo",
  current_version: "0.1.0",
  catalog_version: "demo",
  upgrade_catalog_version: "demo-upgrades-2026-06-30",
  content_signals_version: "content-signals-demo",
  download_url: DOWNLOAD_PAGE,
  release_feed_url: KORVANTA_ORIGIN + "/static/downloads/local-helmora/release.json",
  downloads_base_url: KORVANTA_ORIGIN + "/static/downloads/local-helmora/",
  features: Object.freeze({ sync_machine: true, share_report: true, recallsmith_export: true, obsidian_vault_export: true, delete_machine: true }),
});

const DIRECT_UPDATE_PLATFORMS = Object.freeze(["windows-x64", "windows-arm64", "macos"]);
const PLATFORM_LABELS = Object.freeze({ "windows-x64": "Windows x64", "windows-arm64": "Windows ARM64", linux: "Linux", macos: "macOS", unknown: "système inconnu" });
const FEATURES = Object.freeze([
  ["sync_machine", "sync"],
  ["share_report", "rapport"],
  ["recallsmith_export", "RecallSmith"],
  ["obsidian_vault_export", "Obsidian"],
]);

const platformLabel = (platform) => PLATFORM_LABELS[platform] || platform;

export function releaseTitle(key, installed, published) {
  switch (key) {
    case "current": return "Application à jour · " + published;
    case "update": return "Mise à jour disponible · " + published;
    case "candidate": return "Candidat de test · " + installed;
    case "candidate_ahead": return "Version candidate · " + installed;
    case "local": return "Build local · " + installed;
    case "unverified": return "Publication non autorisée · " + published;
    case "unavailable": return "Version " + installed + " · vérification indisponible";
    default: return "Version à vérifier · " + installed;
  }
}

function stateLine(key, installed, published) {
  switch (key) {
    case "current": return "Cette installation correspond au build public";
    case "update": return "Version installée " + installed;
    case "candidate": return "Candidat privé, non publié";
    case "candidate_ahead": return "Version publique actuelle " + published;
    case "local": return "Build local face à la version publique " + published;
    case "different": return "Build différent de la version publique " + published;
    case "unverified": return "Le manifeste n'a pas d'autorisation cryptographique Korvanta valide";
    default: return "État de version non déterminé";
  }
}

// The strip's text for a drawn release: the parts that apply, joined by " · ".
export function releaseTextParts({ release, status, file, platform, arch, installedBuildId }) {
  const valid = releaseAuthorizationValid(release);
  const auth = valid ? release.release_authorization : {};
  const parts = [stateLine(status.key, status.installed_version, status.public_version), valid ? "Autorisation Korvanta valide" : "mise à jour directe bloquée"];
  if (valid) parts.push("clé " + auth.key_id, "manifeste " + shortHash(auth.manifest_sha256));
  if (!isPlaceholderBuildId(installedBuildId)) parts.push("build lancé " + installedBuildId);
  if (text(release.build_id)) parts.push("build public " + text(release.build_id));
  const where = platformLabel(platform) + (arch ? "/" + arch : "");
  if (file) {
    parts.push(where + " " + artifactExtension(file).replace(/^\./, "").toUpperCase());
    if (formatBytes(file.size_bytes)) parts.push(formatBytes(file.size_bytes));
    if (text(file.sha256)) parts.push("SHA " + shortHash(file.sha256));
  } else {
    parts.push("aucun paquet " + where);
  }
  return parts.join(" · ");
}

// Where the strip's link points and what it says.
export function releaseLink({ release, status, file, platform, inApp }) {
  const direct =
    inApp && status.update_available && releaseAuthorizationValid(release) && file && text(file.url) !== "" && DIRECT_UPDATE_PLATFORMS.includes(platform);
  if (direct) return { href: absoluteKorvantaUrl(file.url), label: "Télécharger la mise à jour", download: text(file.name) || true };
  return { href: DOWNLOAD_PAGE, label: status.update_available && platform === "linux" ? "Choisir le paquet Linux" : "Voir les téléchargements", download: null };
}

export function desktopManifestLine(manifest, buildInfo) {
  const info = isObject(buildInfo) ? buildInfo : {};
  const features = isObject(manifest.features) ? manifest.features : {};
  const enabled = FEATURES.filter(([key]) => features[key] === true).map(([, label]) => label);
  return [
    "Application " + (text(info.app_version) || text(manifest.current_version) || "0.1.0"),
    info.channel === "rc" ? "candidat de test" : "",
    text(manifest.catalog_version) ? "catalogue " + text(manifest.catalog_version) : "",
    text(manifest.content_signals_version) ? "signaux " + text(manifest.content_signals_version) : "",
    enabled.join(" + "),
  ]
    .filter(Boolean)
    .join(" - ");
}

export function topSignalLabels(entries, limit = 4) {
  if (!Array.isArray(entries)) return [];
  return entries.slice(0, limit).map((entry) => {
    const item = isObject(entry) ? entry : {};
    const label = text(item.label) || text(item.key) || "signal";
    return item.count ? label + " (" + item.count + ")" : label;
  });
}
