// The workspaces step's rules: the page's check of the sandbox receipt,
// whether the workspaces belong to the held experiment, the checks of the
// core's answers, which controls are enabled and what the badge and box
// say. Pure functions of the values they are given.
import { at, countOr0, isHex64, isPlainObject, listOf, member } from "../../lib/values.js";
import { trialWorksProtocolBlockersLine } from "./rules.js";
import { shortDigest } from "./vault-rules.js";

export const TRIALWORKS_WORKER_SANDBOX_PREPARE_REQUEST_SCHEMA = "korvanta.trialworks_worker_sandbox_prepare_request.v1";
export const TRIALWORKS_WORKER_SANDBOX_PREPARE_RESULT_SCHEMA = "korvanta.trialworks_worker_sandbox_prepare_result.v1";
export const TRIALWORKS_WORKER_SANDBOX_STATUS_SCHEMA = "korvanta.trialworks_worker_sandbox_status.v1";
export const TRIALWORKS_WORKER_SANDBOX_RECEIPT_SCHEMA = "korvanta.trialworks_worker_sandbox_receipt.v1";

export const SANDBOX_REPLACE_QUESTION = "Remplacer le batch de workspaces TrialWorks ? Les espaces actuels seront supprimés.";
export const SANDBOX_CLEAR_QUESTION = "Effacer tous les workspaces TrialWorks préparés ?";

const BATCH_ID = /^twsb-[a-z0-9_-]{8,64}$/;

const TRUE_SECURITY = ["fresh_workspace_per_run", "workspace_outside_source_repository", "starter_digest_verified"];
const FALSE_SECURITY = [
  "hidden_suite_material_copied", "credentials_copied", "source_repository_mounted", "process_isolation_enforced",
  "network_isolation_enforced", "hidden_suite_access_blocked",
];
const REQUIRED_BLOCKERS = [
  "worker_process_not_started", "process_isolation_not_enforced", "network_isolation_not_enforced",
  "hidden_suite_not_worker_inaccessible", "isolated_evaluator_not_implemented",
];

// The receipt a worker sandbox status holds (whatever its `exists` says)
// when the page can trust it, else null.
export function trialWorksSandboxReceipt(status) {
  const receipt = member(status, "receipt");
  if (member(receipt, "schema") !== TRIALWORKS_WORKER_SANDBOX_RECEIPT_SCHEMA) return null;
  if (typeof receipt.batch_id !== "string" || !BATCH_ID.test(receipt.batch_id)) return null;
  const digests = [receipt.experiment_digest, receipt.protocol_digest, receipt.starter_bundle_sha256, receipt.batch_digest, at(receipt, "integrity", "digest")];
  if (!digests.every(isHex64)) return null;
  const stacks = countOr0(receipt.candidate_stacks_total);
  const seeds = countOr0(receipt.public_seeds_total);
  if (stacks < 2 || stacks > 4 || seeds < 1 || seeds > 3 || countOr0(receipt.workspaces_total) !== stacks * seeds) return null;
  if (receipt.paths_returned !== false) return null;
  const security = receipt.security;
  if (TRUE_SECURITY.some((flag) => member(security, flag) !== true)) return null;
  if (FALSE_SECURITY.some((flag) => member(security, flag) !== false)) return null;
  if (at(receipt, "execution", "worker_started") !== false || at(receipt, "execution", "command_executed") !== false) return null;
  const readiness = receipt.readiness;
  if (member(readiness, "workspace_batch_prepared") !== true) return null;
  if (member(readiness, "worker_execution_ready") !== false || member(readiness, "scientific_eligible") !== false) return null;
  const blockers = listOf(member(readiness, "blockers"));
  return REQUIRED_BLOCKERS.every((code) => blockers.includes(code)) ? receipt : null;
}

// Whether a trusted receipt names the experiment of the held compile result.
export function trialWorksSandboxMatchesExperiment(receipt, compileResult) {
  const trusted = trialWorksSandboxReceipt({ receipt });
  const experiment = member(compileResult, "experiment");
  if (!trusted || !isPlainObject(experiment)) return false;
  const same = (held, named) => typeof held === "string" && held === named;
  return (
    same(experiment.experiment_id, trusted.experiment_id) &&
    same(at(experiment, "integrity", "digest"), trusted.experiment_digest) &&
    same(experiment.protocol_digest, trusted.protocol_digest)
  );
}

export const protocolReady = (compileResult) => at(compileResult, "experiment", "readiness", "protocol_ready") === true;

const statusFlagsFalse = (answer) =>
  ["paths_returned", "hidden_suite_contents_returned", "worker_started", "command_executed"].every((flag) => answer[flag] === false);

// The refusal of a status answer, or "" when the page keeps it.
export function sandboxStatusFault(answer) {
  if (member(answer, "schema") !== TRIALWORKS_WORKER_SANDBOX_STATUS_SCHEMA || !statusFlagsFalse(answer)) {
    return "statut natif du sandbox non conforme";
  }
  return answer.exists === true && !trialWorksSandboxReceipt(answer) ? "reçu de sandbox invalide" : "";
}

export function sandboxPrepareRequest(compileResult, replace) {
  return { schema: TRIALWORKS_WORKER_SANDBOX_PREPARE_REQUEST_SCHEMA, trialworks_result: compileResult, replace_existing: replace };
}

// The status the page keeps after a prepare: { status } or { fault }.
export function sandboxStatusFromPrepare(answer) {
  if (
    member(answer, "schema") !== TRIALWORKS_WORKER_SANDBOX_PREPARE_RESULT_SCHEMA ||
    answer.prepared !== true ||
    answer.worker_started !== false ||
    answer.command_executed !== false ||
    answer.paths_returned !== false
  ) {
    return { fault: "réponse native de préparation non conforme" };
  }
  const status = {
    schema: TRIALWORKS_WORKER_SANDBOX_STATUS_SCHEMA,
    exists: true,
    receipt: answer.receipt,
    paths_returned: false,
    hidden_suite_contents_returned: false,
    worker_started: false,
    command_executed: false,
  };
  return trialWorksSandboxReceipt(status) ? { status } : { fault: "reçu natif du sandbox invalide" };
}

export const sandboxClearAccepted = (answer) =>
  member(answer, "schema") === TRIALWORKS_WORKER_SANDBOX_STATUS_SCHEMA && answer.exists === false;

// facts: { native, busy, error, status, result (the compile result) }.
// Clearing stays offered while the step shows a refusal: the core's clear
// removes a sandbox that every other command refuses.
export function sandboxControls(facts) {
  const open = facts.native && !facts.busy;
  const clearable = Boolean(trialWorksSandboxReceipt(facts.status)) || facts.error !== "" || member(facts.status, "exists") === true;
  return { prepare: open && protocolReady(facts.result), refresh: open, clear: open && clearable };
}

// A view with NOTE under its text, when there is one.
const withNote = (view, note) => (note ? { ...view, notes: [note] } : view);

// Why a batch that matches no experiment cannot be used, and the way on:
// a note, or a `line` { text, action } whose action is a feature link
// ({ label, feature }) or a step action offered by name ({ label, run, enabled }).
// facts also holds: board, card, plan, routing (whether the page holds
// them: the board read, the card chosen on it, the plan, the routing), canCompile,
// and staleShown (the experiment step already says it is stale, with its compile).
function staleBatchWayOn(facts) {
  if (isPlainObject(member(facts.result, "experiment"))) {
    return protocolReady(facts.result)
      ? { notes: ["Ces espaces ont été préparés pour une autre expérience : « Préparer les espaces » les remplace pour celle-ci."] }
      : withNote({}, trialWorksProtocolBlockersLine(facts.result));
  }
  if (facts.staleShown) return { notes: ["Ces espaces appartiennent à l'expérience devenue caduque : prépare-la à nouveau, puis remplace-les ici."] };
  if (!facts.plan && !facts.card) {
    // after a restart the page holds no board: the card comes from it
    return {
      line: facts.board
        ? {
            text: "La page ne garde plus la carte, la Vodavarur, le routage ni l'expérience de ces espaces : choisis à nouveau la carte sur le board, puis compose le plan, le routage et l'expérience, et remplace les espaces ici.",
            action: { label: "Choisir une carte", feature: "board" },
          }
        : {
            text: "La page ne garde plus le board, la Vodavarur, le routage ni l'expérience de ces espaces : lis d'abord le board à nouveau et choisis la carte, puis compose le plan, le routage et l'expérience, et remplace les espaces ici.",
            action: { label: "Lire le board", feature: "board" },
          },
    };
  }
  if (!facts.plan) {
    return {
      line: {
        text: "La page ne garde plus la Vodavarur, le routage ni l'expérience de ces espaces : compose à nouveau le plan, puis le routage et l'expérience, et remplace les espaces ici.",
        action: { label: "Préparer le plan", feature: "workstack" },
      },
    };
  }
  if (!facts.routing) {
    return {
      line: {
        text: "La page ne garde plus le routage ni l'expérience de ces espaces : relance le routage, puis prépare l'expérience et remplace les espaces ici.",
        action: { label: "Préparer le routage", feature: "router" },
      },
    };
  }
  return {
    line: {
      text: "La page ne garde plus l'expérience de ces espaces : prépare-la à nouveau, puis remplace les espaces ici.",
      action: { label: "Préparer l'expérience", run: "compileTrialWorksExperiment", enabled: facts.canCompile === true },
    },
  };
}

// A batch that replaced the one a verified pilot ran on (facts.pilotDropped):
// the pilot to run again, from here (facts.pilotCanRun).
const pilotWayOn = (facts) =>
  facts.pilotDropped
    ? {
      line: {
        text: "Le nouveau batch a rendu le pilote caduc : relance-le.",
        action: { label: "Lancer le pilote", run: "runTrialWorksReferencePilot", enabled: facts.pilotCanRun === true },
      },
    }
    : {};

// The badge and box; without workspaces, `notes` says what keeps the held
// experiment's protocol from being ready; with workspaces of another
// experiment, what must be made again and from where; with new workspaces
// that dropped a verified pilot, the pilot's press.
export function sandboxView(facts) {
  if (!facts.native) {
    return { badge: "app native requise", hint: "La matérialisation des workspaces est disponible uniquement dans l'application Windows/Linux." };
  }
  if (facts.busy) {
    return { badge: "préparation locale", hint: "Copie et vérification du starter public. Aucun worker, shell, réseau ou test caché n'est lancé." };
  }
  if (facts.error) return { badge: "sandbox refusé", error: facts.error };
  const receipt = trialWorksSandboxReceipt(facts.status);
  if (!receipt) {
    return protocolReady(facts.result)
      ? { badge: "prêts à matérialiser", hint: "Crée un espace neuf par stack et seed public, hors du dépôt source, avec le starter embarqué vérifié." }
      : withNote({ badge: "préflight requis", hint: "Prépare d'abord une expérience TrialWorks dont le protocole est prêt." }, trialWorksProtocolBlockersLine(facts.result));
  }
  const matches = trialWorksSandboxMatchesExperiment(receipt, facts.result);
  const digest = at(receipt, "integrity", "digest");
  return {
    badge: matches ? "workspaces vérifiés" : "batch ancien",
    stale: !matches,
    ...(matches ? pilotWayOn(facts) : staleBatchWayOn(facts)),
    lines: [
      receipt.workspaces_total + " espaces frais " + (matches ? "liés au préflight" : "à remplacer"),
      receipt.candidate_stacks_total + " stacks × " + receipt.public_seeds_total + " seeds publics · starter SHA-256 vérifié",
      "Aucun chemin exposé · aucun worker lancé · processus, réseau et accès au vault non isolés · SHA-256 " +
        (digest ? shortDigest(digest) : "absente"),
    ],
  };
}
