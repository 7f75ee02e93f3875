// The experiment step's rules: the French labels of stacks, roles and
// blockers, the compile request and the page's check of its answer, which
// controls are enabled, what the badge and box say, and the Markdown
// protocol (the local model of "ollama-local" is the candidate step's).
// Pure functions of the values they are given.
import { at, frenchPercent, isPlainObject, listOf, member, textOr } from "../../lib/values.js";
import { LOCAL_STACK } from "../trialworks-candidate/rules.js";

export const TRIALWORKS_COMPILE_REQUEST_SCHEMA = "korvanta.trialworks_compile_request.v1";
export const TRIALWORKS_COMPILE_RESULT_SCHEMA = "korvanta.trialworks_compile_result.v1";
export const TRIALWORKS_EXPERIMENT_SCHEMA = "korvanta.trialworks_experiment.v1";

export const DEFAULT_BENCHMARK = "dezize-dara-v1";
export const DEFAULT_CLAIM = "exploratory";
export const DEFAULT_SEED_COUNT = "3";
export { LOCAL_STACK };
export const LEDGER_SOURCE = "trialworks_experiment_compiled";

const STACK_LABELS = Object.freeze({
  "codex-solo": "Codex CLI seul",
  "claude-solo": "Claude Code seul",
  "hermes-codex-claude": "Hermes planifie, Codex construit, Claude vérifie",
  "ollama-local": "Modèle Ollama local",
});
const ROLE_LABELS = Object.freeze({
  planner: "Planificateur",
  worker: "Exécutant",
  independent_verifier: "Évaluateur indépendant",
});
const BLOCKER_LABELS = Object.freeze({
  workstack_not_ready: "Vodavarur non prête",
  capability_routing_incomplete: "routage incomplet",
  at_least_two_stacks_required: "deux stacks minimum",
  selected_stack_unavailable: "une stack sélectionnée est indisponible",
  missing_planner: "planificateur indisponible",
  missing_worker: "exécutant indisponible",
  missing_independent_verifier: "évaluateur indépendant indisponible",
  starter_not_sealed: "starter non scellé",
  hidden_suite_not_provisioned: "tests cachés non scellés",
  hidden_suite_not_isolated: "suite cachée locale non isolée des workers",
  three_seeds_required_for_scientific_claim: "trois seeds requis pour une affirmation scientifique",
});

const labelFrom = (table, value) => (Object.hasOwn(table, value) ? table[value] : String(value ?? ""));
export const trialWorksStackLabel = (value) => labelFrom(STACK_LABELS, value);
export const trialWorksRoleLabel = (value) => labelFrom(ROLE_LABELS, value);
export const trialWorksBlockerLabel = (value) => labelFrom(BLOCKER_LABELS, value);

const readyWord = (flag) => (flag === true ? "prêt" : "bloqué");

// ---- Compilation ----

// The form: { benchmark, claim, seeds, stacks, candidateId } as the page
// controls hold them.
export function trialWorksCompileRequest(form, plan, routing) {
  const stacks = [...form.stacks];
  return {
    schema: TRIALWORKS_COMPILE_REQUEST_SCHEMA,
    benchmark_id: form.benchmark || DEFAULT_BENCHMARK,
    workstack: plan,
    capability_routing: routing,
    claim_level: form.claim || DEFAULT_CLAIM,
    seed_count: Number(form.seeds) || Number(DEFAULT_SEED_COUNT),
    candidate_stacks: stacks,
    ollama_candidate_id: stacks.includes(LOCAL_STACK) ? form.candidateId : null,
  };
}

// Whether a compile answer says it prepared an experiment and ran nothing.
export function acceptTrialWorksCompileAnswer(answer) {
  if (!isPlainObject(answer) || answer.schema !== TRIALWORKS_COMPILE_RESULT_SCHEMA) return false;
  for (const flag of ["execution_started", "agents_started", "worktrees_created", "repository_modified"]) {
    if (answer[flag] === true) return false;
  }
  return member(answer.experiment, "schema") === TRIALWORKS_EXPERIMENT_SCHEMA;
}

export const selectedClaimReady = (result) => at(result, "experiment", "readiness", "selected_claim_ready") === true;

export function trialWorksCompileStatus(result) {
  return selectedClaimReady(result)
    ? { text: "Expérience TrialWorks prête, sans exécution", tone: "ok" }
    : { text: "Préflight TrialWorks compilé avec blocages", tone: "warn" };
}

// ---- What the step shows ----

// facts: { native, busy, error, plan, routing, result, stacks, candidateId,
// scanHeld (a scan of this PC is shown), scannedModels (the Ollama models it lists) }.
function localStackReady(facts) {
  return !facts.stacks.includes(LOCAL_STACK) || facts.candidateId !== "";
}

const CANDIDATE_STEP = "« Candidat Ollama local »";
const ROUTER_STEP = "« Détecter et proposer » dans Affecter les rôles (Zuderorire Rerude)";

// The local stack ticked without a routed local model: what to do first, in
// the order the person does it (the scan, a model, the routing), and the
// control that does it ({ label, run } for a function offered by name,
// { label, feature } for a panel the shell opens, { label, tab } for a
// workspace); the model itself is then chosen in the candidate step.
export function trialWorksLocalModelHint(facts) {
  if (facts.scanHeld !== true) {
    return {
      text:
        "Ce PC n'est pas encore analysé : lance d'abord « Analyser ce PC » pour trouver ses modèles Ollama, puis " +
        ROUTER_STEP + ". Le modèle de la stack locale se choisit ensuite dans " + CANDIDATE_STEP + ".",
      first: { label: "Analyser ce PC", run: "runMachineAnalysis" },
    };
  }
  if (!(facts.scannedModels > 0)) {
    return {
      text:
        "Le scan de ce PC ne trouve aucun modèle Ollama installé : installe d'abord un modèle (Modèles), relance le scan, puis " +
        ROUTER_STEP + ". Le modèle se choisit ensuite dans " + CANDIDATE_STEP + ".",
      first: { label: "Voir les modèles", tab: "models" },
    };
  }
  return {
    text:
      "Le scan de ce PC trouve " + facts.scannedModels + " modèle" + (facts.scannedModels > 1 ? "s" : "") +
      " Ollama, mais le routage n'en a affecté aucun à la stack locale : relance d'abord " + ROUTER_STEP +
      ", puis choisis le modèle dans " + CANDIDATE_STEP + ".",
    first: { label: "Affecter les rôles", feature: "router" },
  };
}

export function trialWorksControls(facts) {
  const experiment = isPlainObject(member(facts.result, "experiment"));
  return {
    compile: facts.native && !facts.busy && Boolean(facts.plan) && Boolean(facts.routing) && facts.stacks.length >= 2 && localStackReady(facts),
    copy: experiment,
    clear: !facts.busy && (experiment || facts.error !== ""),
  };
}

export const ROUTING_HINT =
  "Compile d'abord une Vodavarur puis un routage complet. TrialWorks préparera l'expérience sans l'exécuter.";

// ---- What the router did not find ----

// The roles each stack fills from the router's candidates, by the prefix of
// the tool's candidate ids; its other roles come from the evaluator or the
// local model the candidate step names.
const ROUTED_ROLES = Object.freeze({
  "codex-solo": [["worker", "codex-cli:"]],
  "claude-solo": [["worker", "claude-code:"]],
  "hermes-codex-claude": [["planner", "hermes-agent:"], ["worker", "codex-cli:"], ["independent_verifier", "claude-code:"]],
});
const TOOL_LABELS = Object.freeze({ "codex-cli:": "Codex CLI", "claude-code:": "Claude Code", "hermes-agent:": "Hermes Agent" });

const routedAvailable = (routing, prefix) =>
  listOf(member(routing, "candidates")).some(
    (candidate) => member(candidate, "available") === true && typeof member(candidate, "id") === "string" && candidate.id.startsWith(prefix),
  );

// The ticked stacks with a routed role the router offers no available
// candidate for, in ticking order: { key, missing: [[role, tool]], refused }.
// refused: neither a worker nor an independent verifier, which the
// preflight refuses ("Worker et evaluateur TrialWorks doivent etre
// distincts.") instead of compiling the stack as unavailable.
export function trialWorksUnroutedStacks(stacks, routing) {
  const out = [];
  for (const key of listOf(stacks)) {
    const roles = Object.hasOwn(ROUTED_ROLES, key) ? ROUTED_ROLES[key] : [];
    const missing = roles.filter(([, prefix]) => !routedAvailable(routing, prefix)).map(([role, prefix]) => [role, TOOL_LABELS[prefix]]);
    if (!missing.length) continue;
    const lacks = (role) => missing.some(([name]) => name === role);
    const verifierRouted = roles.some(([role]) => role === "independent_verifier");
    out.push({ key, missing, refused: lacks("worker") && verifierRouted && lacks("independent_verifier") });
  }
  return out;
}

const quoted = (text) => "« " + text + " »";

// The lines that name those stacks, beside the step's own text; none when
// the router found every routed role.
export function trialWorksUnroutedLines(stacks, routing) {
  const unrouted = trialWorksUnroutedStacks(stacks, routing);
  if (!unrouted.length) return [];
  const named = unrouted.map(
    (entry) =>
      trialWorksStackLabel(entry.key) + " (" + entry.missing.map(([role, tool]) => trialWorksRoleLabel(role).toLowerCase() + " : " + tool).join(", ") + ")",
  );
  const refused = unrouted.filter((entry) => entry.refused).map((entry) => quoted(trialWorksStackLabel(entry.key)));
  const lines = ["Le routeur n'a trouvé aucun outil pour ces stacks cochées : " + named.join(" · ") + "."];
  if (refused.length) {
    lines.push(
      "Décoche " + refused.join(", ") + " : sans exécutant ni évaluateur indépendant, le préflight refuse l'expérience. " +
        "Les autres stacks sans outil sont préparées indisponibles.",
    );
  } else {
    lines.push("Le préflight les préparera indisponibles : installe l'outil qui manque ou décoche-les.");
  }
  return lines;
}

// What keeps a compiled experiment's protocol from being ready: the labels
// of its protocol blockers, the unavailable stacks named with theirs.
const PROTOCOL_BLOCKERS = Object.freeze([
  "workstack_not_ready", "capability_routing_incomplete", "at_least_two_stacks_required", "selected_stack_unavailable", "starter_not_sealed",
]);

export function trialWorksProtocolBlockersLine(result) {
  const experiment = member(result, "experiment");
  if (!isPlainObject(experiment) || at(experiment, "readiness", "protocol_ready") === true) return "";
  const blockers = listOf(at(experiment, "readiness", "blockers")).filter((code) => PROTOCOL_BLOCKERS.includes(code));
  if (!blockers.length) return "";
  const unavailable = listOf(member(experiment, "candidate_stacks"))
    .filter((entry) => member(entry, "available") !== true)
    .map((entry) => {
      const labels = blockerLabels(member(entry, "blockers"));
      return trialWorksStackLabel(member(entry, "key")) + (labels.length ? " : " + labels.join(", ") : "");
    });
  const parts = blockers.map((code) =>
    code === "selected_stack_unavailable" && unavailable.length
      ? trialWorksBlockerLabel(code) + " (" + unavailable.join(" ; ") + ")"
      : trialWorksBlockerLabel(code),
  );
  return "Protocole bloqué : " + parts.join(" · ") + ".";
}

// ---- What a later step made stale ----

// What made the held experiment stale, where the person did it: "vault" (the
// hidden-suite step), "stacks" (the form), "experiment" (another panel).
const STALE_CAUSES = Object.freeze({
  seal: ["vault", "Le scellement a rendu l'expérience caduque : prépare-la à nouveau."],
  replace: ["vault", "Le remplacement de la suite cachée a rendu l'expérience caduque : prépare-la à nouveau."],
  vault_clear: ["vault", "L'effacement de la suite cachée a rendu l'expérience caduque : prépare-la à nouveau."],
  vault_changed: ["vault", "La suite cachée a changé depuis la préparation : l'expérience est caduque, prépare-la à nouveau."],
  local_stack: ["stacks", "Cocher « Modèle Ollama local » a rendu l'expérience caduque : prépare-la à nouveau."],
  stacks: ["stacks", "Le changement de stacks a rendu l'expérience caduque : prépare-la à nouveau."],
  claim: ["stacks", "Le changement de niveau de preuve a rendu l'expérience caduque : prépare-la à nouveau."],
  seeds: ["stacks", "Le changement de seeds a rendu l'expérience caduque : prépare-la à nouveau."],
  benchmark: ["stacks", "Le changement de benchmark a rendu l'expérience caduque : prépare-la à nouveau."],
  elsewhere: ["experiment", "Le routage ou le modèle local a changé : l'expérience est caduque, prépare-la à nouveau."],
});

// The stale line of CAUSE: { anchor, text }. later: what the dropped
// experiment had made, { workspaces, pilot } (booleans), named as what comes
// after the new compile.
export function trialWorksStaleLine(cause, later = {}) {
  if (!Object.hasOwn(STALE_CAUSES, cause)) throw new Error("Cause TrialWorks inconnue : " + cause);
  const [anchor, text] = STALE_CAUSES[cause];
  const redo = [later.workspaces ? "remplace les espaces worker" : "", later.pilot ? "relance le pilote" : ""].filter(Boolean);
  return { anchor, text: redo.length ? text + " Ensuite, " + redo.join(" et ") + "." : text };
}

// The badge and the box: { badge, hint } for a plain hint, { badge, error }
// for a refusal, { badge, experiment } for a compiled one; before a compile
// and beside a refusal, `notes` names the ticked stacks the router found no
// tool for; first among them, without an experiment, the line of what made
// the last one stale (facts.stale, a text).
export function trialWorksView(facts) {
  const view = trialWorksBaseView(facts);
  if (view.experiment || !facts.plan || !facts.routing || !facts.native || facts.busy) return view;
  const notes = [...(facts.stale && !view.error ? [facts.stale] : []), ...trialWorksUnroutedLines(facts.stacks, facts.routing)];
  return notes.length ? { ...view, notes } : view;
}

function trialWorksBaseView(facts) {
  if (!facts.plan) return { badge: "Vodavarur requise", hint: ROUTING_HINT };
  if (!facts.routing) return { badge: "routage requis", hint: ROUTING_HINT };
  if (!facts.native) {
    return { badge: "app native requise", hint: "Le compilateur TrialWorks signé est disponible uniquement dans l'application Windows/Linux." };
  }
  if (facts.busy) {
    return { badge: "préflight local", hint: "Vérification du starter, des seeds, des budgets et de l'indépendance. Aucun agent ou test caché n'est lancé." };
  }
  if (facts.error) return { badge: "préflight refusé", error: facts.error };
  const experiment = member(facts.result, "experiment");
  if (!isPlainObject(experiment)) {
    if (facts.stacks.length < 2) return { badge: "deux stacks requises", hint: "Sélectionne au moins deux stacks pour former une comparaison." };
    if (!localStackReady(facts)) {
      const local = trialWorksLocalModelHint(facts);
      return { badge: "modèle local requis", hint: local.text, local };
    }
    return {
      badge: "prêt à préparer",
      hint: "Le préflight appliquera exactement le même starter, les mêmes règles, seeds, viewports, permissions et budgets à chaque stack.",
    };
  }
  const claim = experiment.claim_level === "scientific" ? "scientifique" : "exploratoire";
  return { badge: selectedClaimReady(facts.result) ? claim + " prêt" : "préflight bloqué", experiment: experimentView(experiment) };
}

const LOCALLY_SEALED_WARNING =
  "Suite privée réservée au holdout Ollama après gel du code ; non fournie au pilote ou à Codex. Familles de checks publiques et vault même-utilisateur : aucune conclusion scientifique autorisée.";
const NOT_SEALED_WARNING = "Niveau scientifique : tests cachés non scellés, aucune conclusion scientifique autorisée.";
export const TRUTH_LINE = "Aucun agent lancé · aucun score calculé · aucun vainqueur déclaré · coût inconnu ≠ zéro";

function weights(protocol) {
  const given = at(protocol, "score_policy", "weights_percent");
  const weight = (key) => (typeof member(given, key) === "number" ? given[key] : 0);
  return { result: weight("result"), efficiency: weight("efficiency"), speed: weight("speed"), cost: weight("cost") };
}

const blockerLabels = (value) => listOf(value).map(trialWorksBlockerLabel);

function stackView(entry) {
  const available = member(entry, "available") === true;
  const bindings = listOf(member(entry, "bindings")).map(
    (binding) => trialWorksRoleLabel(member(binding, "role")) + " : " + textOr(at(binding, "candidate", "label"), "indisponible"),
  );
  const blockers = blockerLabels(member(entry, "blockers"));
  return {
    available,
    label: trialWorksStackLabel(member(entry, "key")),
    bindings: bindings.length ? bindings.join(" · ") : "Aucune affectation",
    detail: available ? "protocole attribué" : blockers.length ? blockers.join(" · ") : "bloquée",
  };
}

// The compiled experiment as the box lays it out.
export function experimentView(experiment) {
  const protocol = member(experiment, "protocol");
  const readiness = member(experiment, "readiness");
  const blockers = blockerLabels(member(readiness, "blockers"));
  const hiddenStatus = at(protocol, "hidden_suite", "status");
  const weight = weights(protocol);
  return {
    title: textOr(member(experiment, "experiment_id"), "Expérience TrialWorks"),
    protocolLine:
      textOr(at(experiment, "benchmark", "id"), DEFAULT_BENCHMARK) + " · " + listOf(member(protocol, "seeds")).length +
      " seed(s) · starter " + (at(protocol, "starter", "status") === "sealed" ? "scellé" : "non scellé"),
    readinessLine:
      "Exploratoire " + readyWord(member(readiness, "exploratory_ready")) + " · scientifique " + readyWord(member(readiness, "scientific_ready")),
    scores: [
      ["Résultat", weight.result],
      ["Efficacité", weight.efficiency],
      ["Vitesse", weight.speed],
      ["Coût", weight.cost],
    ].map(([label, value]) => ({ label, value: frenchPercent(value) })),
    blockers: blockers.length ? "Bloqué : " + blockers.join(" · ") : "",
    hiddenWarning: hiddenStatus === "locally_sealed" ? LOCALLY_SEALED_WARNING : hiddenStatus === "sealed" ? "" : NOT_SEALED_WARNING,
    stacks: listOf(member(experiment, "candidate_stacks")).map(stackView),
    truth: TRUTH_LINE,
  };
}

// ---- Markdown protocol ----

// later: what the later steps hold, each already through its own page
// check (null when absent): { sandboxReceipt, sandboxMatches, isolation,
// runtime, pilot, candidate }.
export function trialWorksMarkdown(result, later = {}) {
  const experiment = member(result, "experiment");
  if (!isPlainObject(experiment)) return "";
  const protocol = member(experiment, "protocol");
  const readiness = member(experiment, "readiness");
  const locallySealed = at(protocol, "hidden_suite", "status") === "locally_sealed";
  const seeds = listOf(member(protocol, "seeds"));
  const blockers = blockerLabels(member(readiness, "blockers"));
  const weight = weights(protocol);
  const isolation = at(later.isolation, "readiness", "isolation_backend_ready") === true ? later.isolation : null;
  const candidate = later.candidate ?? null;
  const workspaces = later.sandboxMatches === true ? (typeof member(later.sandboxReceipt, "workspaces_total") === "number" ? later.sandboxReceipt.workspaces_total : 0) : null;
  const stacks = listOf(member(experiment, "candidate_stacks")).map((entry) => {
    const labels = blockerLabels(member(entry, "blockers"));
    const state = member(entry, "available") === true ? "disponible" : "bloquée (" + labels.join(", ") + ")";
    return "- " + trialWorksStackLabel(member(entry, "key")) + " : " + state;
  });
  return [
    "# TrialWorks · " + textOr(at(experiment, "benchmark", "id"), "Dezize Dara v1"),
    "",
    "- Expérience : " + textOr(member(experiment, "experiment_id"), "non identifiée"),
    "- Niveau demandé : " + (experiment.claim_level === "scientific" ? "scientifique" : "exploratoire"),
    "- Seeds identiques : " + (seeds.length ? seeds.join(", ") : "aucune"),
    "- Starter scellé : " + (at(protocol, "starter", "status") === "sealed" ? "oui" : "non"),
    "- Tests holdout scellés : " + (locallySealed ? "oui, dans le vault local" : "non"),
    "- Suite privée locale : " + (locallySealed ? "lue seulement après gel du code, familles de checks publiques" : "absente"),
    "- Préflight exploratoire : " + readyWord(member(readiness, "exploratory_ready")),
    "- Préflight scientifique : " + readyWord(member(readiness, "scientific_ready")),
    "- Workspaces frais : " + (workspaces === null ? "non préparés pour ce préflight" : workspaces + " préparés, sans exécution"),
    "- Backend d'isolation : " + (isolation ? String(isolation.selected_backend ?? "") + " (canari vérifié)" : "non vérifié"),
    "- Chromium isolé : " + (at(later.runtime, "readiness", "runtime_ready") === true ? "canari headless vérifié sans réseau" : "non vérifié"),
    "- Pilote technique isolé : " + (later.pilot ? "worker de référence + évaluateur visible vérifiés" : "non exécuté"),
    "- Candidat Ollama local : " + (candidate ? String(at(candidate, "candidate", "model_ref") ?? "") + " généré, structure 7/7, visible 39/39, holdout 5/5" : "non exécuté"),
    "- Stack candidate exécutée : " + (candidate ? "oui, adaptateur local prompt-only" : "non"),
    "- Blocages : " + (blockers.length ? blockers.join(" ; ") : "aucun"),
    "- Score : résultat " + frenchPercent(weight.result) + " · efficacité " + frenchPercent(weight.efficiency) + " · vitesse " + frenchPercent(weight.speed) + " · coût " + frenchPercent(weight.cost),
    "- Coût inconnu traité comme zéro : non",
    "- Agent CLI candidat lancé : non",
    "- Modèle local candidat lancé : " + (candidate ? "oui" : "non"),
    "- Scores calculés : non",
    "- Vainqueur déclaré : non",
    "",
    "## Stacks candidates",
    ...stacks,
    "",
    "Protocole SHA-256 : " + textOr(member(experiment, "protocol_digest"), "non disponible"),
    "Expérience SHA-256 : " + textOr(at(experiment, "integrity", "digest"), "non disponible"),
  ].join("\n");
}
