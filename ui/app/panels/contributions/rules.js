// The contribution panel's rules: which benchmark may be contributed, what
// the last status answer means, which controls are enabled, and the French
// texts of the box, the labels and the confirmations. Pure functions of the
// facts they are given; nothing here reads the page.
import { frenchFigure, frenchPercent, frenchRate, gigabytesFigure, isPlainObject, member, textOf } from "../../lib/values.js";

export const PARLAVEL_PREPARE_SCHEMA = "korvanta.parlavel.prepare_request.v1";
export const PARLAVEL_APPROVE_SCHEMA = "korvanta.parlavel.approve_request.v1";
export const PARLAVEL_EXPORT_SCHEMA = "korvanta.parlavel.export_request.v1";
export const PARLAVEL_REVOKE_SCHEMA = "korvanta.parlavel.revoke_request.v1";
export const PARLAVEL_ROTATE_SCHEMA = "korvanta.parlavel.rotate_request.v1";
export const PARLAVEL_NETWORK_SUBMIT_SCHEMA = "korvanta.parlavel.network_submit_request.v1";
export const PARLAVEL_NETWORK_REVOKE_SCHEMA = "korvanta.parlavel.network_revoke_request.v1";
export const PARLAVEL_STANDARD_QUESTION = "Pourquoi la VRAM est importante pour un LLM local ?";
export const PARLAVEL_STANDARD_PROMPT =
  PARLAVEL_STANDARD_QUESTION + "\nRéponse finale uniquement, une phrase courte en français.";
// The setup flow's test model, when no installed model is known.
export const PARLAVEL_FALLBACK_TEST_MODEL = "qwen3:0.6b";
// The refresh after an approval waits at most this long.
export const PARLAVEL_APPROVAL_REFRESH_CAP_MS = 121_000;

export const PARLAVEL_EXCLUDED =
  "Exclus : prompt, réponse, scan brut, machine_key, hostname, compte, jeton, chemin et fichier personnel.";
export const PARLAVEL_RECEIPT_LIMITS =
  "Le client contrôle la forme et le rattachement du reçu, pas une signature cryptographique. Le digest reste une déclaration du serveur. Ce reçu ne vaut ni preuve terrain, ni validation communautaire, ni classement.";

const countOf = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const present = (value) => value !== undefined && value !== null && value !== "";
const orElse = (value, fallback) => (present(value) ? String(value) : fallback);
// "Ollama " and the version, unless the version already names Ollama.
const ollamaVersionLabel = (version, fallback) =>
  present(version) ? (/^ollama\b/i.test(String(version).trim()) ? String(version).trim() : "Ollama " + version) : "Ollama " + fallback;
// A measured rate as the page writes numbers ("495,4").
const rateText = (value) => (typeof value === "number" && Number.isFinite(value) ? frenchRate(value) : textOf(value));

export function escapeMarkup(value) {
  return String(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function machineKeyOfScan(scan) {
  const key = member(scan, "machine_key");
  return typeof key === "string" ? key.trim() : "";
}

function machineKeyOfBenchmark(benchmark) {
  const own = member(benchmark, "machine_key");
  if (present(own)) return String(own);
  return textOf(member(member(benchmark, "machine"), "machine_key"));
}

function protocolOf(benchmark) {
  const protocol = member(benchmark, "benchmark_protocol_v2");
  return isPlainObject(protocol) ? protocol : {};
}

function eligibleFor(benchmark, machineKey) {
  if (!isPlainObject(benchmark)) return false;
  if (benchmark.success !== true || benchmark.timed_out === true) return false;
  if (benchmark.measurement_source !== "ollama_api") return false;
  if (benchmark.prompt !== PARLAVEL_STANDARD_PROMPT) return false;
  const protocol = protocolOf(benchmark);
  if (protocol.schema !== "korvanta.benchmark_protocol.v2") return false;
  if (member(protocol.eligibility, "standard_comparison") !== true) return false;
  if (!(countOf(benchmark.eval_count) > 0)) return false;
  if (!(countOf(benchmark.eval_duration_ms) >= 200)) return false;
  if (!(countOf(benchmark.estimated_tokens_per_second) > 0)) return false;
  return machineKeyOfBenchmark(benchmark) === machineKey;
}

// The current benchmark, else the first entry of the history (newest first),
// that was exactly measured with the standard prompt on this machine.
export function parlavelEligibleBenchmark(scan, benchmark, history = []) {
  const machineKey = machineKeyOfScan(scan);
  if (!machineKey) return null;
  for (const candidate of [benchmark, ...(Array.isArray(history) ? history : [])]) {
    if (eligibleFor(candidate, machineKey)) return candidate;
  }
  return null;
}

export function parlavelBenchmarkFingerprint(scan, benchmark) {
  if (!isPlainObject(benchmark)) return "";
  const binding = isPlainObject(protocolOf(benchmark).binding) ? protocolOf(benchmark).binding : {};
  return [
    machineKeyOfScan(scan) || machineKeyOfBenchmark(benchmark),
    textOf(benchmark.model).trim().toLowerCase(),
    textOf(benchmark.created_at_ms),
    textOf(benchmark.estimated_tokens_per_second),
    textOf(benchmark.eval_count),
    textOf(benchmark.eval_duration_ms),
    textOf(binding.prompt_sha256),
    textOf(binding.ollama_version),
  ].join("|");
}

export function parlavelBenchmarkSynced(scan, benchmark, lastSyncedFingerprint) {
  const fingerprint = parlavelBenchmarkFingerprint(scan, benchmark);
  return fingerprint !== "" && fingerprint === lastSyncedFingerprint;
}

// The newest preview still waiting for consent or approved.
export function parlavelPreparedRequest(status) {
  const prepared = member(status, "prepared");
  if (!Array.isArray(prepared)) return null;
  return prepared.find((view) => ["approved", "awaiting_human"].includes(member(view, "state"))) || null;
}

// The newest export not withdrawn locally.
export function parlavelActiveExport(status) {
  const exports = member(member(status, "registry"), "exports");
  if (!Array.isArray(exports)) return null;
  return exports.find((entry) => isPlainObject(entry) && !present(entry.revoked_at_ms)) || null;
}

export function parlavelServerStatus(active) {
  return orElse(member(member(active, "server"), "status"), "not_submitted");
}

export function parlavelPseudonymLabel(status) {
  const value = textOf(member(member(member(status, "registry"), "pseudonym"), "value"));
  if (!value) return "à créer";
  return value.length > 16 ? value.slice(0, 12) + "…" + value.slice(-4) : value;
}

export function shortDigest(digest, fallback) {
  const text = textOf(digest);
  return text ? text.slice(0, 12) + "…" + text.slice(-8) : fallback;
}

export function frenchDateTime(ms, now = Date.now()) {
  const value = typeof ms === "number" && Number.isFinite(ms) ? ms : now;
  return new Date(value).toLocaleString("fr-FR");
}

// The facts every rule below reads:
//   native, scan, status, eligible (benchmark or null), consentChecked,
//   networkConsentChecked, accountConnected, syncedMachineId, synced.
function derived(facts) {
  const status = isPlainObject(facts.status) ? facts.status : null;
  const pending = parlavelPreparedRequest(status);
  const active = parlavelActiveExport(status);
  const server = parlavelServerStatus(active);
  const busy = member(status, "network_operation_in_progress") === true;
  const upload = member(status, "upload_available") === true;
  const accountReady = Boolean(facts.accountConnected) && present(facts.syncedMachineId);
  const networkReady =
    Boolean(facts.native) && upload && Boolean(active) && accountReady && Boolean(facts.synced) &&
    server !== "accepted" && server !== "revoked" && !busy;
  return { status, pending, active, server, busy, upload, accountReady, networkReady };
}

// Which control is enabled, and whether the two check boxes stay checked.
export function parlavelControls(facts) {
  const d = derived(facts);
  const native = Boolean(facts.native);
  const awaiting = member(d.pending, "state") === "awaiting_human";
  const approved = member(d.pending, "state") === "approved";
  const consent = awaiting && Boolean(facts.consentChecked);
  const networkConsent = d.networkReady && Boolean(facts.networkConsentChecked);
  return {
    prepareParlavelBtn: native && Boolean(facts.eligible) && !d.pending && !d.active,
    prepareParlavelTestBtn: Boolean(facts.scan),
    parlavelDestination: !d.pending,
    parlavelConsent: awaiting,
    consentChecked: consent,
    approveParlavelBtn: native && consent,
    exportParlavelBtn: native && approved,
    revokeParlavelBtn: native && Boolean(d.active) && d.server !== "accepted" && !d.busy,
    rotateParlavelBtn: native,
    syncParlavelBtn:
      native && d.upload && Boolean(facts.accountConnected) && Boolean(facts.eligible) && !facts.synced && !d.busy,
    parlavelNetworkConsent: d.networkReady,
    networkConsentChecked: networkConsent,
    submitParlavelBtn: networkConsent,
    revokeParlavelRemoteBtn: native && d.server === "accepted" && Boolean(facts.accountConnected) && !d.busy,
  };
}

export function parlavelNetworkState(facts) {
  const d = derived(facts);
  if (!facts.native) return "Application native requise";
  if (d.server === "accepted") return "Reçu serveur conservé · retrait disponible";
  if (d.server === "revoked") return "Contribution retirée du serveur";
  if (!d.upload) return "Désactivé dans ce build candidat";
  if (!d.active) return "Export local requis";
  if (!facts.accountConnected) return "Compte Korvanta requis";
  if (!present(facts.syncedMachineId)) return "Machine à synchroniser";
  if (!facts.synced) return "Mesure à synchroniser";
  if (d.busy) return "Opération HTTPS en cours";
  return "Prêt · consentement réseau séparé";
}

// The four rows of a contribution document and its exclusions, every value
// escaped.
export function parlavelContributionMarkup(document, heading, pseudonymLabel) {
  const observation = isPlainObject(member(document, "observation")) ? document.observation : {};
  const model = member(observation, "model");
  const metrics = member(observation, "metrics");
  const hardware = member(observation, "hardware");
  const runtime = member(observation, "runtime");
  const number = (value) => frenchRate(countOf(value));
  const row = (strong, span) => `<div><strong>${escapeMarkup(strong)}</strong><span>${escapeMarkup(span)}</span></div>`;
  return [
    `<strong class="parlavel-heading">${escapeMarkup(heading || "Aperçu pseudonymisé prêt")}</strong>`,
    '<div class="parlavel-proof">',
    row(
      orElse(member(model, "ollama_ref"), "modèle inconnu"),
      frenchRate(countOf(member(metrics, "generation_tokens_per_second"))) + " tok/s · " +
        number(member(metrics, "total_duration_ms")) + " ms · offload " +
        frenchPercent(countOf(member(metrics, "gpu_offload_percent"))),
    ),
    row(
      orElse(member(hardware, "gpu_name"), "GPU inconnu") + " · " + gigabytesFigure(member(hardware, "vram_gb"), orElse(member(hardware, "vram_gb"), "?")),
      orElse(member(hardware, "cpu_name"), "CPU inconnu") + " · " + gigabytesFigure(member(hardware, "ram_gb"), orElse(member(hardware, "ram_gb"), "?")) + " RAM",
    ),
    row(
      orElse(member(runtime, "kind"), "runtime inconnu") + " · " + ollamaVersionLabel(member(runtime, "ollama_version"), "inconnu"),
      orElse(member(runtime, "processor"), "placement inconnu") + " · source " +
        orElse(member(runtime, "evidence_source"), "non mesurée"),
    ),
    row(
      "Pseudonyme " + pseudonymLabel,
      "SHA-256 " + shortDigest(member(member(document, "integrity"), "digest"), "absent"),
    ),
    "</div>",
    `<p class="parlavel-excluded">${escapeMarkup(PARLAVEL_EXCLUDED)}</p>`,
  ].join("");
}

function exportedMarkup(active, server, pseudonymLabel, now) {
  const lines = [
    parlavelContributionMarkup(member(active, "contribution"), "Contribution exportée localement", pseudonymLabel),
    "<p>" + escapeMarkup(
      "Fichier : " + orElse(active.filename, "export JSON") + " · destination " + orElse(active.destination, "locale") + ".",
    ) + "</p>",
  ];
  const record = isPlainObject(active.server) ? active.server : {};
  if (server === "accepted") {
    lines.push("<p>" + escapeMarkup(
      "Serveur : reçu associé le " + frenchDateTime(record.submitted_at_ms, now) + " · digest déclaré " +
        shortDigest(record.receipt_declared_digest, "non exposé") + ".",
    ) + "</p>");
    lines.push(`<p class="parlavel-limits">${escapeMarkup(PARLAVEL_RECEIPT_LIMITS)}</p>`);
  } else if (server === "revoked") {
    lines.push("<p>" + escapeMarkup(
      "Serveur : contribution retirée le " + frenchDateTime(record.revoked_at_ms, now) +
        ". L'export local peut maintenant être supprimé.",
    ) + "</p>");
  } else {
    lines.push("<p>" + escapeMarkup("Serveur : aucune soumission. Le fichier reste strictement local.") + "</p>");
  }
  return lines.join("");
}

// The state label and the box: { label, empty, html }. facts.runtime is the
// runtime the prepare request would name; facts.now the current time.
export function parlavelStateView(facts) {
  const sentence = (label, text) => ({ label, empty: true, html: escapeMarkup(text) });
  if (!facts.native) {
    return sentence("app native requise", "L'aperçu et l'export sont disponibles uniquement dans l'application Windows/Linux.");
  }
  if (!facts.scan) return sentence("scan requis", "Analyse la machine avant de préparer une contribution.");
  const d = derived(facts);
  if (!d.status) return sentence("chargement", "Lecture du registre local Parlavel…");
  const pseudonym = parlavelPseudonymLabel(d.status);
  if (d.pending) {
    const approved = d.pending.state === "approved";
    return {
      label: approved ? "autorisé · 2 min" : "aperçu à vérifier",
      empty: false,
      html: parlavelContributionMarkup(
        d.pending.contribution,
        approved ? "Export autorisé, second clic requis" : "Aperçu figé, aucun envoi",
        pseudonym,
      ),
    };
  }
  if (d.active) {
    const labels = { accepted: "reçu serveur", revoked: "retiré du serveur" };
    return { label: labels[d.server] || "export local", empty: false, html: exportedMarkup(d.active, d.server, pseudonym, facts.now) };
  }
  const benchmark = facts.eligible;
  if (!benchmark) {
    return sentence(
      "mesure standard requise",
      "Lance le test standard avec le prompt VRAM. Les estimations CLI, prompts personnalisés et tests échoués restent exclus.",
    );
  }
  return {
    label: "prêt à préparer",
    empty: false,
    html: [
      `<strong class="parlavel-heading">${escapeMarkup(textOf(benchmark.model).trim())}</strong>`,
      `<span class="parlavel-speed">${escapeMarkup(rateText(benchmark.estimated_tokens_per_second))} tok/s mesurés</span>`,
      "<p>" + escapeMarkup(
        "Mesure Ollama API exacte · " + frenchFigure(benchmark.eval_duration_ms, "?") + " ms de génération · runtime " +
          textOf(facts.runtime) + ".",
      ) + "</p>",
      "<p>" + escapeMarkup(
        "Pseudonyme rotatif : " + pseudonym + ". Clique sur Préparer pour voir le document exact avant toute autorisation.",
      ) + "</p>",
    ].join(""),
  };
}

function modelAndSpeed(document) {
  const observation = member(document, "observation");
  return {
    model: orElse(member(member(observation, "model"), "ollama_ref"), "modèle"),
    speed: frenchRate(countOf(member(member(observation, "metrics"), "generation_tokens_per_second"))),
  };
}

export function approveConfirmation(pending) {
  const { model, speed } = modelAndSpeed(member(pending, "contribution"));
  return `Autoriser cet export pendant 2 minutes ?\n\n${model} · ${speed} tok/s\nSHA-256 ${textOf(member(pending, "document_sha256"))}\n\nAucune donnée ne sera envoyée.`;
}

export function exportConfirmation(pending) {
  return `Exporter maintenant ${textOf(member(pending, "contribution_id"))}.json ?\n\nAucun envoi réseau ne sera effectué.`;
}

export function revokeConfirmation(active) {
  return `Retirer l'export local ${textOf(member(active, "contribution_id"))} ?\n\nLe fichier local sera supprimé s'il existe. Une révocation locale sera conservée.`;
}

export const ROTATE_CONFIRMATION =
  "Changer le pseudonyme rotatif ?\n\nLes aperçus en attente seront annulés. Les exports existants restent inchangés.";

export function submitConfirmation(active) {
  const { model, speed } = modelAndSpeed(member(active, "contribution"));
  return `Envoyer cet aperçu exact à Korvanta Parlavel ?\n\n${model} · ${speed} tok/s\nSHA-256 ${textOf(member(active, "document_sha256"))}\n\nHTTPS authentifié · rattachement au compte et à la machine synchronisée pour vérifier, dédupliquer et permettre le retrait · conservation maximale 180 jours. Ces identifiants ne sont pas renvoyés dans le reçu. Ce reçu ne vaut pas preuve terrain.`;
}

export function remoteRevokeConfirmation(active) {
  return `Retirer ${textOf(member(active, "contribution_id"))} du Parlavel ?\n\nLe serveur conservera uniquement le reçu de révocation. L'export JSON local restera présent.`;
}

// How long after an approval the panel refreshes again, or null when the
// refreshed preview holds no approval in the future.
export function approvalRefreshDelay(pending, now) {
  const expires = member(pending, "approval_expires_at_ms");
  if (typeof expires !== "number" || !(expires > now)) return null;
  return Math.min(expires - now + 250, PARLAVEL_APPROVAL_REFRESH_CAP_MS);
}

// Messages after an answer.
export function exportMessage(result) {
  const ledger = member(result, "ledger");
  const recorded = member(ledger, "appended") === true || member(ledger, "duplicate") === true;
  const filename = textOf(member(result, "filename"));
  return recorded
    ? { text: "Contribution exportée : " + filename, kind: "ok" }
    : { text: "Contribution exportée : " + filename + " · reçu Ledger non écrit", kind: "warn" };
}

export function revokeMessage(result) {
  return member(result, "file_deleted") === true
    ? "Export retiré et révocation locale enregistrée"
    : "Révocation locale enregistrée; le fichier était déjà absent";
}
