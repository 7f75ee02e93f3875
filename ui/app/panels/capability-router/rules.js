// The capability router's rules: the label tables, the request and its
// installed-model list, the page's acceptance of the answer, what the badge
// and the box say, and the summary text. Pure functions of their values.
import { at, isPlainObject, listOf } from "../../lib/values.js";
import { labelOf, shortDigest, workstackRoleLabel } from "../workstack-composer/rules.js";

export const CAPABILITY_ROUTER_REQUEST_SCHEMA = "korvanta.capability_router_request.v1";
export const CAPABILITY_ROUTER_RESULT_SCHEMA = "korvanta.capability_router_result.v1";
export const CAPABILITY_ROUTER_REFUSED = "réponse native non conforme au mode simulation";
export const DEFAULT_OBJECTIVE = "general";
export const ROUTER_TIMEOUT_SECONDS = 4;

export const OBJECTIVE_LABELS = Object.freeze({
  general: "Générale",
  code: "Code",
  audit: "Audit",
  writing: "Rédaction",
  research: "Recherche",
});

const STATUS_LABELS = Object.freeze({
  proposal_complete: "proposition complète",
  proposal_partial: "proposition partielle",
  workstack_blocked: "Vodavarur bloquée",
  no_eligible_capability: "aucun exécutant éligible",
});

const ENVIRONMENT_LABELS = Object.freeze({
  windows_native: "Windows",
  linux_native: "Linux",
  wsl_default: "WSL par défaut",
  ollama_native: "Ollama natif",
  ollama_wsl: "Ollama WSL",
});

const text = (value) => (value === undefined || value === null || value === "" ? "" : String(value));

export const capabilityRouterObjectiveLabel = (code) => labelOf(OBJECTIVE_LABELS, code);
export const capabilityRouterStatusLabel = (code) => labelOf(STATUS_LABELS, code);
export const capabilityRouterEnvironmentLabel = (code) => labelOf(ENVIRONMENT_LABELS, code);

// The installed models of a scan as the request lists them.
export function capabilityRouterInstalledModels(scan) {
  return listOf(at(scan, "installed_models"))
    .filter(isPlainObject)
    .map((model) => {
      const name = text(model.name) || text(model.model_name) || text(model.model) || "modèle";
      const tag = text(model.tag) || text(model.model_tag);
      const size = typeof model.size_gb === "string" && model.size_gb.trim() === "" ? NaN : Number(model.size_gb);
      return {
        model_ref: tag ? name + ":" + tag : name,
        runtime: text(model.source) || text(model.runtime) || "ollama",
        size_gb: model.size_gb !== null && model.size_gb !== undefined && typeof model.size_gb !== "boolean" && Number.isFinite(size) ? size : null,
      };
    });
}

export function capabilityRouterRequest({ plan, objective, scan }) {
  return {
    schema: CAPABILITY_ROUTER_REQUEST_SCHEMA,
    workstack: plan,
    objective_kind: text(objective) || DEFAULT_OBJECTIVE,
    installed_models: capabilityRouterInstalledModels(scan),
    include_wsl: true,
    timeout_seconds: ROUTER_TIMEOUT_SECONDS,
  };
}

export function capabilityRouterAccepted(answer) {
  return (
    isPlainObject(answer) &&
    answer.schema === CAPABILITY_ROUTER_RESULT_SCHEMA &&
    answer.dry_run === true &&
    answer.execution_started !== true &&
    answer.credentials_read !== true &&
    answer.network_called !== true &&
    answer.routing !== undefined &&
    answer.routing !== null
  );
}

export function capabilityRouterNotice(result) {
  const code = at(result, "routing", "status");
  return ["Zuderorire Rerude : " + capabilityRouterStatusLabel(text(code) || "inconnu"), code === "proposal_complete" ? "ok" : "warn"];
}

export function capabilityRouterButtons({ inShell, busy, plan, result, error }) {
  return { route: Boolean(inShell && !busy && plan), copy: Boolean(result), clear: Boolean(!busy && (result || error)) };
}

const counts = (result) => {
  const candidates = listOf(at(result, "candidates"));
  return { available: candidates.filter((candidate) => at(candidate, "available") === true).length, total: candidates.length };
};

// The badge and the box: { badge, strong?, text } or { badge, routing }.
export function capabilityRouterView({ inShell, busy, plan, result, error }) {
  if (!plan) return { badge: "plan requis", text: "Compile d'abord une Vodavarur. Le routeur vérifiera ensuite les exécutants disponibles sans leur transmettre la mission." };
  if (!inShell) return { badge: "app native requise", text: "La détection des CLI et modèles locaux est disponible uniquement dans l'application Windows/Linux." };
  if (busy) return { badge: "détection locale", text: "Sondes de version bornées en cours. Aucun compte, jeton, projet ou quota n'est inspecté." };
  if (error) return { badge: "simulation refusée", strong: "Zuderorire Rerude indisponible", text: error };
  if (!result) return { badge: "prêt à détecter", text: "Le résultat proposera Planificateur, Exécutant et Vérificateur indépendant. Aucun agent ne sera lancé." };
  const status = text(at(result, "routing", "status"));
  return { badge: status ? capabilityRouterStatusLabel(status) : "inconnu", routing: capabilityRoutingView(result) };
}

export function capabilityRoutingView(result) {
  const { available, total } = counts(result);
  const digest = shortDigest(at(result, "integrity", "digest"));
  const unresolved = listOf(at(result, "routing", "unresolved_roles")).map(workstackRoleLabel);
  return {
    summary: [
      capabilityRouterObjectiveLabel(text(at(result, "objective_kind")) || DEFAULT_OBJECTIVE) + " · simulation uniquement",
      `${available}/${total} capacité(s) disponible(s) · compte et quota non vérifiés`,
      "Aucun agent lancé · aucun projet lu · SHA-256 " + (digest || "indisponible"),
    ],
    warning: unresolved.length ? "Non résolu : " + unresolved.join(" · ") : "",
    assignments: listOf(at(result, "routing", "assignments")).map((entry) => ({
      role: text(at(entry, "role")) ? workstackRoleLabel(entry.role) : "rôle",
      candidate: text(at(entry, "candidate_label")) || text(at(entry, "candidate_id")) || "non résolu",
      score: "score " + (text(at(entry, "score")) || "-") + " · proposition",
    })),
    candidates: listOf(at(result, "candidates")).map((candidate) => {
      const available = at(candidate, "available") === true;
      const version = text(at(candidate, "version"));
      const environment = capabilityRouterEnvironmentLabel(text(at(candidate, "environment")));
      return {
        label: text(at(candidate, "label")) || text(at(candidate, "id")) || "Capacité",
        environment: version ? environment + " · " + version : environment,
        state: available ? "détecté" : at(candidate, "evidence", "status") === "timeout" ? "délai dépassé" : "absent",
        available,
      };
    }),
  };
}

export function capabilityRouterMarkdown(result) {
  const { available, total } = counts(result);
  const unresolved = listOf(at(result, "routing", "unresolved_roles")).map(workstackRoleLabel);
  const assignments = listOf(at(result, "routing", "assignments")).map(
    (entry) => `- ${workstackRoleLabel(at(entry, "role"))} : ${text(at(entry, "candidate_label"))} · score ${text(at(entry, "score"))}`,
  );
  const candidates = listOf(at(result, "candidates")).map((candidate) => {
    const version = text(at(candidate, "version"));
    const state = at(candidate, "available") === true ? "disponible" + (version ? " · " + version : "") : "absent";
    return `- ${text(at(candidate, "label"))} : ${state}`;
  });
  return [
    "# Zuderorire Rerude · " + (text(at(result, "workstack_ref", "workstack_id")) || "Vodavarur"),
    "",
    "- Mission : " + capabilityRouterObjectiveLabel(text(at(result, "objective_kind")) || DEFAULT_OBJECTIVE),
    "- Statut : " + (text(at(result, "routing", "status")) ? capabilityRouterStatusLabel(at(result, "routing", "status")) : "inconnu"),
    `- Exécutants disponibles : ${available}/${total}`,
    "- Exécution lancée : non",
    "- Jetons ou quotas inspectés : non",
    "- Projet lu ou modifié : non",
    unresolved.length ? "- Rôles non résolus : " + unresolved.join(" ; ") : "- Rôles non résolus : aucun",
    "",
    "## Affectations proposées",
    ...(assignments.length ? assignments : ["- Aucune affectation"]),
    "",
    "## Capacités détectées",
    ...candidates,
    "",
    "SHA-256 : " + (text(at(result, "integrity", "digest")) || "non disponible"),
  ].join("\n");
}
