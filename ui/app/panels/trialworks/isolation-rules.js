// The isolation step's rules: the page's check of the probe's result (the
// one way every other step reads it), the request, the reason labels, which
// control is enabled and what the badge and box say. Pure functions of the
// values they are given.
import { at, isHex64, listOf, member, textOr } from "../../lib/values.js";

export const TRIALWORKS_ISOLATION_PROBE_REQUEST_SCHEMA = "korvanta.trialworks_isolation_probe_request.v1";
export const TRIALWORKS_ISOLATION_PROBE_RESULT_SCHEMA = "korvanta.trialworks_isolation_probe_result.v1";
export const ISOLATION_LEDGER_SOURCE = "trialworks_isolation_probed";


const REASON_LABELS = Object.freeze({
  bubblewrap_not_installed: "bubblewrap absent",
  bubblewrap_canary_failed: "canari bubblewrap refusé",
  bubblewrap_namespaces_refused: "bubblewrap installé, espaces de noms utilisateur refusés par le noyau",
  isolation_canary_failed: "canari d'isolation incomplet",
  probe_timed_out: "préflight expiré",
  no_supported_native_isolation_backend: "backend Windows natif non pris en charge",
  no_supported_isolation_backend: "backend d'isolation non pris en charge",
  workspace_path_not_utf8: "chemin du workspace non compatible",
});

// What to set when the kernel refuses bubblewrap its namespaces: the core's
// sentence (core/sandbox.hpp), its first letter a capital.
export const NAMESPACES_REFUSED_ADVICE =
  "Le noyau refuse à bubblewrap les espaces de noms utilisateur ; sur Debian, autorisez-les avec " +
  "« sudo sysctl -w kernel.unprivileged_userns_clone=1 », sur Ubuntu avec " +
  "« sudo sysctl -w kernel.apparmor_restrict_unprivileged_userns=0 ».";

export const trialWorksIsolationReasonLabel = (code) =>
  typeof code === "string" && Object.hasOwn(REASON_LABELS, code) ? REASON_LABELS[code] : "backend non vérifié";

const FALSE_SECURITY = [
  "worker_started", "worker_command_executed", "credentials_read", "paths_returned",
  "hidden_suite_contents_returned", "source_repository_mounted",
];
const REQUIRED_BLOCKERS = ["worker_runner_not_implemented", "worker_process_not_started", "isolated_evaluator_not_implemented"];
const TRUE_CAPABILITIES = [
  "user_namespace_available", "mount_namespace_available", "network_namespace_available", "pid_namespace_available",
  "workspace_write_canary_passed", "host_root_hidden_in_canary", "hidden_vault_not_mounted_by_policy",
];

export const isolationReady = (result) => at(result, "readiness", "isolation_backend_ready") === true;

// The candidate that the result selected and that passed its canary, or null.
export function selectedIsolationCandidate(result) {
  const id = member(result, "selected_backend");
  if (typeof id !== "string") return null;
  return listOf(member(result, "candidates")).find((entry) => member(entry, "id") === id && entry.canary_passed === true) ?? null;
}

// The result when the page can trust it, else null. The digest is not
// recomputed here: the core checks it again whenever the result comes back.
export function trialWorksIsolationResult(result) {
  if (member(result, "schema") !== TRIALWORKS_ISOLATION_PROBE_RESULT_SCHEMA) return null;
  const digest = at(result, "integrity", "digest");
  if (!isHex64(digest)) return null;
  const ready = isolationReady(result);
  const security = member(result, "security");
  if (member(security, "probe_attempted") !== true || member(security, "canary_command_succeeded") !== ready) return null;
  if (FALSE_SECURITY.some((flag) => member(security, flag) !== false)) return null;
  const readiness = member(result, "readiness");
  if (member(readiness, "worker_execution_ready") !== false || member(readiness, "scientific_eligible") !== false) return null;
  const blockers = listOf(member(readiness, "blockers"));
  if (REQUIRED_BLOCKERS.some((code) => !blockers.includes(code))) return null;
  if (ready !== Boolean(selectedIsolationCandidate(result))) return null;
  if (!ready && !blockers.includes("verified_isolation_backend_unavailable")) return null;
  if (ready) {
    const capabilities = member(result, "capabilities");
    if (TRUE_CAPABILITIES.some((flag) => member(capabilities, flag) !== true)) return null;
    if (member(capabilities, "outbound_network_request_attempted") !== false) return null;
  }
  return result;
}

export const isolationProbeRequest = () => ({ schema: TRIALWORKS_ISOLATION_PROBE_REQUEST_SCHEMA, prefer_wsl: true });

// facts: { native, busy, error, result, workspacesReady }.
export const isolationControls = (facts) => ({ probe: facts.native && !facts.busy && facts.workspacesReady });

export function isolationProbeStatus(result) {
  return isolationReady(result)
    ? { text: "Canari d'isolation TrialWorks vérifié", tone: "ok" }
    : { text: "Aucun backend d'isolation vérifié", tone: "warn" };
}

// The badge and the box: { badge, hint }, { badge, error } or { badge, lines }
// (a bold line, a plain line, a line in small print).
export function isolationView(facts) {
  if (!facts.native) {
    return { badge: "app native requise", hint: "Le canari d'isolation nécessite l'application Windows/Linux." };
  }
  if (facts.busy) {
    return { badge: "canari en cours", hint: "Test borné des namespaces et du workspace. Aucun agent, credential ou test caché n'est transmis." };
  }
  if (facts.error) return { badge: "préflight refusé", error: facts.error };
  const result = trialWorksIsolationResult(facts.result);
  if (!result) {
    return facts.workspacesReady
      ? { badge: "à tester", hint: "Teste bubblewrap sous Linux ou WSL avant toute future exécution de worker." }
      : { badge: "workspaces requis", hint: "Prépare d'abord les workspaces frais liés à l'expérience." };
  }
  if (isolationReady(result)) {
    const selected = selectedIsolationCandidate(result);
    return {
      badge: "canari isolé vérifié",
      lines: [
        textOr(selected.label, result.selected_backend) + " · canari réussi",
        "Namespaces utilisateur, montage, réseau et processus séparés · écriture limitée au workspace · racine hôte masquée",
        textOr(selected.version, "version non exposée") +
          " · aucun worker lancé par ce canari · pilote technique séparé disponible · aucune conclusion scientifique",
      ],
    };
  }
  const candidates = listOf(result.candidates).map(
    (entry) => String(member(entry, "label") ?? member(entry, "id") ?? "") + ": " + trialWorksIsolationReasonLabel(member(entry, "reason_code")),
  );
  const refused = listOf(result.candidates).some((entry) => member(entry, "reason_code") === "bubblewrap_namespaces_refused");
  return {
    badge: "backend indisponible",
    lines: [
      "Aucun backend vérifié",
      candidates.length ? candidates.join(" · ") : "Préflight sans résultat exploitable",
      refused
        ? NAMESPACES_REFUSED_ADVICE
        : "Windows natif n'est pas déclaré isolé. Le chemin prévu est bubblewrap sous Linux ou WSL, après installation administrateur hors de l'app.",
    ],
  };
}
