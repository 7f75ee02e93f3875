// The workstack composer's rules: the label tables, the compile request,
// the page's acceptance of the answer, what the badge and the box say, and
// the summary text. Pure functions of the values they are given.
import { at, frenchList, isPlainObject, listOf, member, rejectionText } from "../../lib/values.js";

export const WORKSTACK_COMPILE_REQUEST_SCHEMA = "korvanta.workstack_compile_request.v1";
export const WORKSTACK_COMPILE_RESULT_SCHEMA = "korvanta.workstack_compile_result.v1";
export const WORKSTACK_COMPILE_INCOMPLETE = "réponse native incomplète";
export const DEFAULT_PRIORITY = "balanced";

export const PRIORITY_LABELS = Object.freeze({
  balanced: "Équilibrée",
  quality: "Qualité",
  speed: "Vitesse",
  cost: "Coût",
  privacy: "Confidentialité",
});

const BLOCKER_LABELS = Object.freeze({
  context: "contexte manquant",
  acceptance_checks: "critères d'acceptation manquants",
  permission_boundary: "limites d'autorisation manquantes",
  card_not_ready_for_agent: "carte hors de Ready for Agent",
});

const ROLE_LABELS = Object.freeze({
  human_owner: "Propriétaire humain",
  planner: "Planificateur",
  worker: "Exécutant",
  independent_verifier: "Vérificateur indépendant",
});

const ACTION_LABELS = Object.freeze({
  confirm_scope: "Confirmer le périmètre",
  produce_bounded_plan: "Produire un plan borné",
  produce_isolated_patch_or_artifact: "Produire dans un espace isolé",
  rerun_acceptance_checks: "Relancer les critères d'acceptation",
  approve_merge_or_delivery: "Approuver la fusion ou la livraison",
});

const STAGE_STATUS_LABELS = Object.freeze({ required: "requis", not_started: "non démarré" });

const GAP_LABELS = Object.freeze({
  context: "contexte",
  acceptance_checks: "critères d'acceptation",
  permission_boundary: "limites d'autorisation",
});

export const labelOf = (table, code) => (Object.prototype.hasOwnProperty.call(table, code) ? table[code] : String(code));
const text = (value) => (value === undefined || value === null || value === "" ? "" : String(value));

export const workstackPriorityLabel = (code) => labelOf(PRIORITY_LABELS, code);
export const workstackBlockerLabel = (code) => labelOf(BLOCKER_LABELS, code);
export const workstackRoleLabel = (code) => labelOf(ROLE_LABELS, code);
export const workstackActionLabel = (code) => labelOf(ACTION_LABELS, code);
export const workstackStageStatusLabel = (code) => labelOf(STAGE_STATUS_LABELS, code);
export const workstackGapLabel = (code) => labelOf(GAP_LABELS, code);

// The first 14 characters of a digest, "…" and its last 8; "" without one.
export function shortDigest(digest) {
  const value = text(digest);
  return value ? value.slice(0, 14) + "…" + value.slice(-8) : "";
}

export function workstackCompileRequest({ card, localContext, priority }) {
  return {
    schema: WORKSTACK_COMPILE_REQUEST_SCHEMA,
    card,
    local_context: String(localContext ?? ""),
    priority: text(priority) || DEFAULT_PRIORITY,
  };
}

export function workstackCompileAccepted(answer) {
  return isPlainObject(answer) && answer.schema === WORKSTACK_COMPILE_RESULT_SCHEMA && !answer.execution_started && answer.plan !== undefined && answer.plan !== null;
}

export const planReady = (plan) => at(plan, "readiness", "ready") === true;

export function workstackCompiledNotice(result) {
  return planReady(result.plan) ? ["Plan Vodavarur prêt pour validation humaine", "ok"] : ["Plan compilé mais bloqué", "warn"];
}

// The chosen card's two lines, or null without a card.
export function selectedCardView(card) {
  if (!isPlainObject(card)) return null;
  const contract = member(card, "contract");
  let state;
  if (member(contract, "status") === "complete") state = "contrat complet";
  else {
    const gaps = listOf(member(contract, "missing")).map(workstackGapLabel);
    state = "incomplet : " + (gaps.length ? gaps.join(", ") : "à vérifier");
  }
  return { name: text(card.name) || "Carte sans titre", line: text(card.source_key) + " · " + state };
}

export const SELECTED_CARD_EMPTY = "Choisis « Préparer » sur une carte Ready for Agent du Board Observer.";

export function workstackComposerButtons({ inShell, busy, card, result, error }) {
  const plan = Boolean(result?.plan);
  return {
    compile: Boolean(inShell && !busy && card),
    copy: plan,
    clear: Boolean(!busy && (card || plan || error)),
  };
}

// The badge and the box: { badge, strong?, text } or { badge, plan }.
export function workstackComposerView({ inShell, busy, card, result, error }) {
  if (!card) return { badge: "aucune carte", text: "Le plan restera bloqué si les critères d'acceptation ou les limites d'autorisation manquent dans la carte." };
  if (!inShell) return { badge: "app native requise", text: "La compilation signée est disponible uniquement dans l'application Windows/Linux." };
  if (busy) return { badge: "compilation", text: "Compilation du plan local. Aucun agent, worktree, appel cloud ou changement de board n'est lancé." };
  if (error) return { badge: "plan refusé", strong: "Vodavarur non compilée", text: error };
  if (!result?.plan) return { badge: "prêt à compiler", text: "Choisis une priorité puis compile. Le contexte optionnel sera remplacé par son empreinte SHA-256 dans le plan." };
  return { badge: planReady(result.plan) ? "prêt pour validation" : "bloqué", plan: workstackPlanView(result.plan) };
}

export function workstackPlanView(plan) {
  const digest = shortDigest(at(plan, "integrity", "digest"));
  const blockers = listOf(at(plan, "readiness", "blockers")).map(workstackBlockerLabel);
  return {
    id: text(member(plan, "workstack_id")) || "Vodavarur draft",
    mode: workstackPriorityLabel(text(at(plan, "routing", "priority")) || DEFAULT_PRIORITY) + " · plan uniquement · gate humaine obligatoire",
    digest: digest ? "SHA-256 " + digest : "non disponible",
    blockers: blockers.length ? "Bloqué : " + blockers.join(" · ") : "Aucun blocage contractuel. Aucune exécution lancée ; une validation humaine reste obligatoire.",
    blocked: blockers.length > 0,
    stages: listOf(member(plan, "stages")).map((stage, index) => ({
      head: index + 1 + ". " + workstackRoleLabel(member(stage, "role")),
      action: text(member(stage, "action")) ? workstackActionLabel(stage.action) : "action non définie",
      status: member(stage, "enabled") === true ? (text(member(stage, "status")) ? workstackStageStatusLabel(stage.status) : "actif") : "après validation",
    })),
  };
}

// The summary text of a compile result.
export function workstackMarkdown(result) {
  const plan = member(result, "plan");
  const blockers = listOf(at(plan, "readiness", "blockers")).map(workstackBlockerLabel);
  const lines = [
    "# Vodavarur " + (text(member(plan, "workstack_id")) || "draft"),
    "",
    "- Objectif : " + (text(at(plan, "objective", "title")) || "non renseigné"),
    "- Source : " + (text(at(plan, "source", "source_key")) || "inconnue"),
    "- Statut : " + (text(member(plan, "status")) || "inconnu"),
    "- Priorité : " + workstackPriorityLabel(text(at(plan, "routing", "priority")) || DEFAULT_PRIORITY),
    "- Exécution : désactivée",
    "- Contexte brut exporté : non",
    "- Gate humaine : obligatoire",
    blockers.length ? "- Blocages : " + blockers.join(" ; ") : "- Blocages : aucun",
    "",
    "## Étapes",
    ...listOf(member(plan, "stages")).map(
      (stage, index) =>
        `${index + 1}. ${workstackRoleLabel(member(stage, "role"))} · ${workstackActionLabel(member(stage, "action"))} · ${workstackStageStatusLabel(member(stage, "status"))}`,
    ),
    "",
    "SHA-256 : " + (text(at(plan, "integrity", "digest")) || "non disponible"),
  ];
  return lines.join("\n");
}

export const jsonCopyText = (value) => JSON.stringify(value, null, 2) + "\n";

// A failure's text: the core's message as it came, else the fallback.
export function failureMessage(failure, fallback) {
  return text(failure === undefined || failure === null ? "" : rejectionText(failure)) || fallback;
}

// What an edit after the compilation made stale, said at the composer: the
// plan, and with it what was made from it (later: { routing, experiment,
// workspaces, isolation, chromium, pilot }, booleans), in the order the
// steps come. CAUSE: "context" or "priority".
const STALE_CAUSES = Object.freeze({
  context: "Le contexte local a changé",
  priority: "La priorité a changé",
});
const STALE_LATER = [
  ["routing", "le routage"],
  ["experiment", "l'expérience"],
  ["workspaces", "la correspondance des workspaces"],
  ["isolation", "l'isolation"],
  ["chromium", "le contrôle Chromium"],
  ["pilot", "le pilote"],
];

export function workstackStaleLine(cause, later = {}) {
  const made = STALE_LATER.filter(([key]) => later[key] === true).map(([, label]) => label);
  const list = frenchList(made);
  return (
    (STALE_CAUSES[cause] ?? STALE_CAUSES.context) +
    " après la compilation : le plan est oublié" +
    (list ? ", et avec lui " + list : "") +
    ". Compile-le à nouveau pour continuer."
  );
}
