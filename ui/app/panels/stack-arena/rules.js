// The stack arena composer's rules: the tasks, roles, providers and presets,
// the draft and form checks, the page's checks of the plan, task descriptor
// and export record the core answers, the compile and export requests, and
// what the state text, plan box, attempts box and scoreboard box say. Pure
// functions of the values they are given.
import { agreeingNoun, at, countedNoun, frenchDecimal, frenchList, frenchMoney, frenchPercent, isHex64, isPlainObject, member } from "../../lib/values.js";

export const TRIALWORKS_STACK_PLAN_COMPILE_REQUEST_SCHEMA = "korvanta.trialworks_stack_plan_compile_request.v1";
export const TRIALWORKS_STACK_PLAN_SCHEMA = "korvanta.trialworks_stack_plan.v1";
export const TRIALWORKS_STACK_EXPORT_REQUEST_SCHEMA = "korvanta.trialworks_stack_starter_export_request.v1";
export const TRIALWORKS_STACK_EXPORT_RESULT_SCHEMA = "korvanta.trialworks_stack_starter_export_result.v1";
export const TRIALWORKS_STACK_GREENFIELD_TASK_ID = "dezize-dara-greenfield-v1";
export const TRIALWORKS_STACK_REPAIR_TASK_ID = "dezize-dara-repair-v1";
export const TRIALWORKS_STACK_LEGACY_TASK_ID = "legacy-greenfield-receipt";
const FINAL_BENCHMARK_ID = "dezize-dara-v1";
const COST_MAX = 10000;
const LABEL_MIN = 2;
const LABEL_MAX = 96;
const MAX_STAGES = 5;

// Order of work.
export const TRIALWORKS_STACK_ROLES = Object.freeze([
  Object.freeze({ value: "planner", label: "Conception" }),
  Object.freeze({ value: "builder", label: "Construction" }),
  Object.freeze({ value: "reviewer", label: "Relecture" }),
  Object.freeze({ value: "repairer", label: "Réparation" }),
  Object.freeze({ value: "final_verifier", label: "Vérification finale" }),
]);

export const TRIALWORKS_STACK_PROVIDERS = Object.freeze([
  Object.freeze({ value: "ollama_local", label: "Ollama local" }),
  Object.freeze({ value: "openai_codex", label: "OpenAI Codex" }),
  Object.freeze({ value: "anthropic_claude", label: "Claude" }),
  Object.freeze({ value: "moonshot_kimi", label: "Kimi" }),
  Object.freeze({ value: "xai_grok", label: "Grok" }),
  Object.freeze({ value: "zai_glm", label: "GLM" }),
  Object.freeze({ value: "google_gemini", label: "Gemini" }),
  Object.freeze({ value: "other_official", label: "Autre outil officiel" }),
]);

const labelOf = (list, value) => list.find((entry) => entry.value === value)?.label ?? value;
export const trialWorksStackRoleLabel = (value) => labelOf(TRIALWORKS_STACK_ROLES, value);
export const trialWorksStackProviderLabel = (value) => labelOf(TRIALWORKS_STACK_PROVIDERS, value);

export const TRIALWORKS_STACK_TASKS = Object.freeze({
  [TRIALWORKS_STACK_GREENFIELD_TASK_ID]: Object.freeze({
    title: "Construction depuis le squelette",
    nativeTitle: "Dezize Dara - construction v1",
    family: "greenfield_browser_game",
    mode: "greenfield",
    issueTickets: 0,
  }),
  [TRIALWORKS_STACK_REPAIR_TASK_ID]: Object.freeze({
    title: "Maintenance de 4 régressions",
    nativeTitle: "Dezize Dara Repair v1",
    family: "maintenance_browser_game",
    mode: "maintenance",
    issueTickets: 4,
  }),
});

// The task select's options, in order (the first is selected).
export const TRIALWORKS_STACK_TASK_OPTIONS = Object.freeze([
  [TRIALWORKS_STACK_GREENFIELD_TASK_ID, "Construction · partir du squelette"],
  [TRIALWORKS_STACK_REPAIR_TASK_ID, "Maintenance · réparer 4 régressions"],
]);

const stage = (role, provider, identity) => Object.freeze({ role, provider, identity });
export const TRIALWORKS_STACK_DEFAULT_PRESET = "kimi-grok-claude-grok";
export const TRIALWORKS_STACK_PRESETS = Object.freeze({
  "kimi-grok-claude-grok": Object.freeze({
    label: "Kimi conçoit · Grok construit · Claude relit",
    option: "Kimi → Grok → Claude → Grok",
    stages: Object.freeze([
      stage("planner", "moonshot_kimi", "Kimi"),
      stage("builder", "xai_grok", "Grok"),
      stage("reviewer", "anthropic_claude", "Claude"),
      stage("repairer", "xai_grok", "Grok"),
    ]),
  }),
  "local-codex-local": Object.freeze({
    label: "Vovaz conçoit · Codex construit · Vovaz vérifie",
    option: "Vovaz → Codex → Vovaz",
    stages: Object.freeze([
      stage("planner", "ollama_local", "Modèle Ollama local"),
      stage("builder", "openai_codex", "Codex"),
      stage("final_verifier", "ollama_local", "Modèle Ollama local"),
    ]),
  }),
  "local-trio": Object.freeze({
    label: "Stack locale à trois rôles",
    option: "Trois rôles en local",
    stages: Object.freeze([
      stage("planner", "ollama_local", "Modèle local de conception"),
      stage("builder", "ollama_local", "Modèle local de code"),
      stage("reviewer", "ollama_local", "Modèle local de relecture"),
    ]),
  }),
  "local-solo": Object.freeze({
    label: "Modèle local seul",
    option: "Modèle local seul",
    stages: Object.freeze([stage("builder", "ollama_local", "Modèle Ollama local")]),
  }),
});

// The preset of a key (an unknown key gives the default), with its key and
// a fresh copy of its stages as draft rows with empty versions.
export function trialWorksStackPreset(key) {
  const known = Object.hasOwn(TRIALWORKS_STACK_PRESETS, key) ? key : TRIALWORKS_STACK_DEFAULT_PRESET;
  const preset = TRIALWORKS_STACK_PRESETS[known];
  return { key: known, label: preset.label, stages: preset.stages.map((row) => ({ ...row, version: "" })) };
}

// Unicode White_Space off both ends, as the core's seal trims: String's
// trim() also drops U+FEFF, which the seal keeps (and refuses), and keeps
// U+0085, which the seal drops.
const EDGE_SPACE = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;
const trimmed = (value) => String(value ?? "").replace(EDGE_SPACE, "");

export const trialWorksStackTaskProfile = (taskId) => (Object.hasOwn(TRIALWORKS_STACK_TASKS, taskId) ? TRIALWORKS_STACK_TASKS[taskId] : null);

// The task select's value when it is a known task, else the greenfield task.
export function trialWorksStackSelectedTaskId(value) {
  return Object.hasOwn(TRIALWORKS_STACK_TASKS, value) ? value : TRIALWORKS_STACK_GREENFIELD_TASK_ID;
}

// A stage's exact version, as the core's seal takes it: ASCII letters,
// digits and "+ - . _ :" only, with at least one digit (2.1.0, 30b, K2,
// 4.5-sonnet, sha256:3f0c).
export function trialWorksStackExactVersion(text) {
  const value = trimmed(text);
  return /^[A-Za-z0-9+._:-]+$/.test(value) && /[0-9]/.test(value);
}

// Why the seal waits for a typed version: the first stage whose version is
// not an exact one, named by its role; "" when none is.
export function trialWorksStackVersionProblem(stages) {
  const row = (Array.isArray(stages) ? stages : []).find((entry) => trimmed(member(entry, "version")) !== "" && !trialWorksStackExactVersion(member(entry, "version")));
  return row ? "La version de l'étape " + trialWorksStackRoleLabel(row.role) + " n'est pas une version exacte (par exemple 1.2.3, 30b ou K2)." : "";
}

// The draft's stages follow the core's arrangement rules, but for the upper
// length bounds (the inputs' maximum lengths) and the refusal of control
// characters, "<" and ">" (the core's alone).
export function trialWorksStackDraftReady(stages) {
  if (!Array.isArray(stages) || stages.length < 1 || stages.length > MAX_STAGES) return false;
  if (stages.filter((row) => member(row, "role") === "builder").length !== 1) return false;
  const order = TRIALWORKS_STACK_ROLES.map((role) => role.value);
  let previous = -1;
  for (const row of stages) {
    const position = order.indexOf(member(row, "role"));
    if (position <= previous) return false;
    previous = position;
    if (!TRIALWORKS_STACK_PROVIDERS.some((provider) => provider.value === row.provider)) return false;
    if (trimmed(row.identity).length < 2 || !trialWorksStackExactVersion(row.version)) return false;
  }
  return true;
}

// A typed figure as a number's text: a person writes the decimal comma
// ("0,35"), the point is read too; spaces between the digits' groups go.
// The arena's figure fields are text fields with a numeric keyboard in the
// page's markup: a number field drops a text it cannot read ("0,35" where
// the system writes a point) and the page would read nothing.
const DIGIT_GROUPS = /^[0-9]{1,3}(?:[ \u00a0\u202f][0-9]{3})+(?=[.,]|$)/;
function figureText(text) {
  let value = trimmed(text);
  const grouped = DIGIT_GROUPS.exec(value);
  if (grouped) value = grouped[0].replace(/[ \u00a0\u202f]/g, "") + value.slice(grouped[0].length);
  return /^[0-9]+,[0-9]*$|^,[0-9]+$/.test(value) ? value.replace(",", ".") : value;
}

// A cost input's text as the compile sends it: null when empty, the number
// when finite and within 0 and MAX, else NaN.
export function optionalFiniteValue(text, max) {
  const value = figureText(text);
  if (value === "") return null;
  const number = /^(?:[0-9]+\.?[0-9]*|\.[0-9]+)$/.test(value) ? Number(value) : NaN;
  return Number.isFinite(number) && number >= 0 && number <= max ? number : NaN;
}

// A whole number within 0 and MAX, else NaN.
export function boundedIntegerValue(text, max) {
  const value = figureText(text);
  const number = /^[0-9]+$/.test(value) ? Number(value) : NaN;
  return Number.isInteger(number) && number >= 0 && number <= max ? number : NaN;
}

// The scoreboard's task family and Pareto dimensions as a person reads them.
const FAMILY_LABELS = Object.freeze({
  greenfield_browser_game: "jeu de navigateur à construire",
  maintenance_browser_game: "jeu de navigateur à réparer",
});
const DIMENSION_LABELS = Object.freeze({
  objective_quality: "qualité objective",
  wall_clock_speed: "temps réel",
  human_help: "aide humaine",
  monthly_subscription: "abonnement mensuel",
  observed_marginal_cost: "coût marginal observé",
});

// Why a cost keeps the seal closed, "" when none does: the first field that
// is not a figure within its bounds.
export function trialWorksStackCostProblem(form) {
  if (Number.isNaN(optionalFiniteValue(form.monthlyCost, COST_MAX))) {
    return "Abonnements engagés / mois : écris un montant entre 0 et " + frenchDecimal(COST_MAX) + " €, par exemple 19,99, ou laisse vide.";
  }
  if (Number.isNaN(optionalFiniteValue(form.hardwareCost, COST_MAX))) {
    return "Amortissement local / run : écris un montant entre 0 et " + frenchDecimal(COST_MAX) + " €, par exemple 0,25, ou laisse vide.";
  }
  return "";
}

export const optionalFiniteInput = (input, max) => optionalFiniteValue(input?.value, max);
export const boundedIntegerInput = (input, max) => boundedIntegerValue(input?.value, max);

// The target select's value as a number: empty counts as 3; anything but 3
// or 5 is NaN.
export function trialWorksStackTarget(text) {
  const value = trimmed(text);
  if (value === "") return 3;
  return value === "3" || value === "5" ? Number(value) : NaN;
}

// form: { taskId, label, targetRuns, monthlyCost, hardwareCost } as typed
// (texts), stages: the draft.
export function trialWorksStackConfigReady(form, stages) {
  if (!Object.hasOwn(TRIALWORKS_STACK_TASKS, form.taskId)) return false;
  const label = trimmed(form.label);
  if (label.length < LABEL_MIN || label.length > LABEL_MAX) return false;
  if (trialWorksStackCostProblem(form) !== "") return false;
  if (Number.isNaN(trialWorksStackTarget(form.targetRuns))) return false;
  return trialWorksStackDraftReady(stages);
}

export function trialWorksStackCompileRequest(form, stages) {
  return {
    schema: TRIALWORKS_STACK_PLAN_COMPILE_REQUEST_SCHEMA,
    task_id: trialWorksStackSelectedTaskId(form.taskId),
    label: trimmed(form.label),
    target_runs: trialWorksStackTarget(form.targetRuns),
    stages: stages.map((row) => ({
      role: row.role,
      provider: row.provider,
      identity: trimmed(row.identity),
      version: trimmed(row.version),
    })),
    cost_profile: {
      monthly_subscription_eur: optionalFiniteValue(form.monthlyCost, COST_MAX),
      local_hardware_amortization_eur_per_run: optionalFiniteValue(form.hardwareCost, COST_MAX),
    },
  };
}

// A task descriptor the page trusts (of EXPECTED when given), else null.
export function trialWorksStackTaskResult(task, expected) {
  const id = member(task, "id");
  const profile = typeof id === "string" ? trialWorksStackTaskProfile(id) : null;
  if (!profile || (expected !== undefined && expected !== null && id !== expected)) return null;
  const holds =
    task.title === profile.nativeTitle &&
    task.task_family === profile.family &&
    task.mode === profile.mode &&
    isHex64(task.spec_sha256) &&
    isHex64(task.starter_bundle_sha256) &&
    task.issue_tickets_total === profile.issueTickets &&
    task.final_benchmark_id === FINAL_BENCHMARK_ID &&
    task.same_final_evaluator === true;
  return holds ? task : null;
}

// A plan the page trusts, else null.
export function trialWorksStackPlanResult(plan) {
  const holds =
    member(plan, "schema") === TRIALWORKS_STACK_PLAN_SCHEMA &&
    at(plan, "benchmark", "id") === FINAL_BENCHMARK_ID &&
    trialWorksStackTaskResult(plan.task) !== null &&
    typeof plan.plan_id === "string" &&
    plan.plan_id.startsWith("twsa-") &&
    isHex64(at(plan, "integrity", "digest")) &&
    at(plan, "integrity", "kind") === "integrity_digest_not_signature" &&
    at(plan, "integrity", "provenance_authenticated") === false &&
    Array.isArray(at(plan, "arrangement", "stages")) &&
    at(plan, "security", "subscription_tool_started") === false &&
    at(plan, "security", "winner_declared") === false;
  return holds ? plan : null;
}

export function trialWorksStackExportRequest(plan) {
  return { schema: TRIALWORKS_STACK_EXPORT_REQUEST_SCHEMA, stack_plan: plan };
}

// Whether an export answer is the record of PLAN's kit.
export function trialWorksStackExportAccepted(record, plan) {
  return (
    member(record, "schema") === TRIALWORKS_STACK_EXPORT_RESULT_SCHEMA &&
    at(record, "plan_ref", "plan_digest") === at(plan, "integrity", "digest") &&
    trialWorksStackTaskResult(record.task_ref, at(plan, "task", "id")) !== null &&
    record.workspace_files_total === 3 &&
    record.starter_bundle_sha256 === at(plan, "task", "starter_bundle_sha256") &&
    record.paths_returned === false
  );
}

// The plan shown for the selected task (null when none), and whether the
// export record is that plan's.
export function trialWorksStackShownPlan(plan, taskId) {
  const checked = trialWorksStackPlanResult(plan);
  return checked && checked.task.id === taskId ? checked : null;
}

export function trialWorksStackExported(record, shown) {
  return Boolean(shown) && member(record, "schema") === TRIALWORKS_STACK_EXPORT_RESULT_SCHEMA &&
    at(record, "plan_ref", "plan_digest") === shown.integrity.digest;
}

// The text a refusal keeps: the core's message (a string), the page's own
// error as "Error: " and its text, FALLBACK when empty.
export function trialWorksStackRefusalText(failure, fallback) {
  const text = failure === undefined || failure === null ? "" : String(failure);
  return text || fallback;
}

// facts: { busy, error, native, timing, attempts (of the task), mode, shown, exported, ready (the form may be sealed) }
export function trialWorksStackStateText(facts) {
  if (facts.busy) return "opération native";
  if (facts.error) return "action refusée";
  if (facts.timing && facts.timing.startedAtMs > 0 && !(facts.timing.endedAtMs > 0)) return "chrono en cours";
  if (facts.attempts > 0) {
    return facts.attempts + " tentative" + (facts.attempts > 1 ? "s" : "") + " · " + (facts.mode === "maintenance" ? "maintenance" : "construction");
  }
  if (facts.shown) return facts.exported ? "kit exporté" : "arrangement scellé";
  if (!facts.native) return "app native requise";
  return facts.ready ? "prêt à sceller" : "versions requises";
}

// The arrangement's lane as the core derives it from its tools.
const LANE_LABELS = Object.freeze({ subscription: "abonnements", hybrid: "hybride", local: "local" });
export const trialWorksStackLaneLabel = (lane) => LANE_LABELS[lane] ?? String(lane ?? "");

// Whether PLAN was sealed with the hidden suite, so its final folder may be
// evaluated.
export const trialWorksStackPlanSuiteSealed = (plan) => at(plan, "readiness", "artifact_evaluation_ready") === true;

const shortIntegrity = (digest) => digest.slice(0, 14) + "…" + digest.slice(-8);

// What the arena forgets when the hidden suite changes under a sealed
// arrangement (the plan carries the suite's digest): the arrangement, its
// kit when exported, the time measured when the stopwatch ran (ELAPSED, its
// text, "" when it did not).
export function trialWorksStackSuiteDropText({ exported, elapsed }) {
  const lost = ["l'arrangement scellé", exported ? "son kit exporté" : "", elapsed ? "le temps mesuré (" + elapsed + ")" : ""].filter(Boolean);
  return (
    "La suite cachée a changé : " + frenchList(lost) + (lost.length > 1 ? " sont oubliés" : " est oublié") +
    ", car le plan porte l'empreinte de la suite. Scelle à nouveau l'arrangement" + (exported ? " et exporte son kit" : "") + "."
  );
}

// The plan box: { className, strong, lines, small }; `stages`, the draft,
// says which version keeps the seal waiting.
// `dropped`: what a new hidden suite made the arena forget, until the next
// seal or edit.
export function trialWorksStackPlanBoxView({ error, shown, exported, draftReady, taskId, suiteSealed = false, stages = [], costProblem = "", dropped = "" }) {
  const profile = trialWorksStackTaskProfile(taskId) ?? TRIALWORKS_STACK_TASKS[TRIALWORKS_STACK_GREENFIELD_TASK_ID];
  if (error) return { className: "trialworks-stack-plan-box empty", strong: "Opération non validée", lines: [error] };
  if (!shown && dropped) return { className: "trialworks-stack-plan-box empty", strong: "Arrangement à sceller à nouveau", lines: [dropped] };
  if (shown) {
    const arrangement = shown.arrangement;
    const stages = arrangement.stages
      .map((row) => trialWorksStackRoleLabel(member(row, "role")) + " : " + String(member(row, "identity") ?? "") + " " + String(member(row, "version") ?? ""))
      .join(" · ");
    const sealed = trialWorksStackPlanSuiteSealed(shown);
    return {
      className: "trialworks-stack-plan-box",
      strong: String(arrangement.label ?? "") + " · " + trialWorksStackLaneLabel(arrangement.lane),
      lines: [
        profile.title + " · juge final Dezize Dara 51 checks",
        stages,
        String(at(shown, "run_policy", "target_runs") ?? "") + " runs visés · holdout " + (sealed ? "scellé" : "à sceller") +
          " · kit " + (exported ? "exporté" : "non exporté"),
      ],
      small:
        "Intégrité SHA-256 " + shortIntegrity(shown.integrity.digest) +
        " · cohérence locale, pas signature de provenance · attribution future déclarée par l'utilisateur",
    };
  }
  if (draftReady && costProblem) return { className: "trialworks-stack-plan-box empty", strong: "Coût illisible", lines: [costProblem] };
  if (draftReady) {
    return {
      className: "trialworks-stack-plan-box empty",
      strong: profile.title,
      lines: [
        profile.mode === "maintenance"
          ? "Le kit contient quatre régressions déclarées à réparer. Il sera jugé par les mêmes 51 checks que la construction, dans un tableau séparé."
          : suiteSealed
            ? "Le plan ne lance aucun outil. La suite cachée est scellée : l'évaluation est possible."
            : "Le plan ne lance aucun outil. Scelle d'abord la suite cachée pour rendre l'évaluation possible.",
      ],
    };
  }
  return {
    className: "trialworks-stack-plan-box empty",
    strong: "Versions exactes requises",
    lines: [trialWorksStackVersionProblem(stages) || "Renseigne chaque client ou modèle et sa version. Les rôles doivent rester uniques et ordonnés."],
  };
}

const FAILURE_LABELS = Object.freeze({
  artifact_folder_contract_invalid: "dossier final non conforme",
  artifact_submission_contract_invalid: "contrat de l'artefact invalide",
  static_checks_failed: "contrôles statiques refusés",
  artifact_folder_unreadable: "dossier final illisible",
  temporary_workspace_unavailable: "workspace temporaire indisponible",
  browser_preflight_unavailable: "préflight navigateur indisponible",
  static_evaluator_unavailable: "évaluateur statique indisponible",
  visible_evaluator_inconclusive: "évaluation visible inconclusive",
  hidden_evaluator_inconclusive: "holdout inconclusif",
});

export function trialWorksStackFailureLabel(receipt) {
  const code = at(receipt, "outcome", "reason_code");
  return typeof code === "string" && Object.hasOwn(FAILURE_LABELS, code) ? FAILURE_LABELS[code] : "tentative non conclue";
}

// The core's reason an evaluation answered beside a failure receipt, by the
// kept receipt, for this page's life only: the receipt itself never holds an
// error text, so a stored attempt shows its label alone.
const FAILURE_DETAILS = new WeakMap();

export function rememberTrialWorksStackFailureDetail(receipt, detail) {
  if (isPlainObject(receipt) && typeof detail === "string" && detail !== "") FAILURE_DETAILS.set(receipt, detail);
}

export const trialWorksStackFailureDetail = (receipt) => (isPlainObject(receipt) ? FAILURE_DETAILS.get(receipt) ?? "" : "");

// The failure label, then the core's reason when the page holds one.
function failureWords(receipt) {
  const detail = trialWorksStackFailureDetail(receipt);
  return trialWorksStackFailureLabel(receipt) + (detail ? " — " + detail : "");
}

const finite = (value) => typeof value === "number" && Number.isFinite(value);

export function trialWorksStackCostLabel(cost) {
  const monthly = member(cost, "monthly_subscription_eur");
  const monthlyPart = finite(monthly) ? frenchMoney(monthly) + "/mois" : "abonnement inconnu";
  const median = member(cost, "median_marginal_eur");
  const marginal = median === undefined ? member(cost, "known_marginal_components_eur") : median;
  const runPart = member(cost, "marginal_cost_complete") === true && finite(marginal) ? frenchMoney(marginal, 4) + "/run" : "coût/run incomplet";
  return monthlyPart + " · " + runPart;
}

// Hours (not limited), minutes and seconds of the whole seconds.
export function formatTrialWorksStackDuration(ms) {
  const seconds = finite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const two = (value) => String(value).padStart(2, "0");
  return [Math.floor(seconds / 3600), Math.floor(seconds / 60) % 60, seconds % 60].map(two).join(":");
}

// The task id of a stored attempt, LEGACY when its descriptor is not one the
// page trusts.
export function trialWorksStackAttemptTaskId(attempt) {
  const task = trialWorksStackTaskResult(member(attempt, "task"));
  return task ? task.id : TRIALWORKS_STACK_LEGACY_TASK_ID;
}

// The stored attempts that pass CHECK and belong to TASKID, in stored order.
export function trialWorksStackAttemptsForTask(runs, check, taskId) {
  if (!Array.isArray(runs) || !check) return [];
  return runs.filter((attempt) => check(attempt) && trialWorksStackAttemptTaskId(attempt) === taskId);
}

// The attempts box: { className, items: [{ className, title, task, status,
// duration, interventions, cost }], text } from the attempts of the task
// (oldest first), the number of legacy receipts and the run check.
export function trialWorksStackRunsView(attempts, legacyCount, taskId, runCheck) {
  const profile = trialWorksStackTaskProfile(taskId);
  if (!attempts.length) {
    let text =
      "Aucune tentative " + (profile.mode === "maintenance" ? "de maintenance" : "de construction") +
      " importée. Korvanta ne pilote aucun abonnement et n'invente ni durée, ni quota, ni coût.";
    if (legacyCount > 0) {
      text += " " + countedNoun(legacyCount, "ancien reçu", "anciens reçus") + " sans identité de piste " + agreeingNoun(legacyCount, "reste archivé et exclu", "restent archivés et exclus") + " des tableaux RC23.";
    }
    return { className: "trialworks-stack-runs-box empty", items: [], text };
  }
  const items = [...attempts].reverse().map((attempt) => {
    const accepted = Boolean(runCheck?.(attempt));
    const kind = accepted ? "accepted" : at(attempt, "outcome", "status") === "conclusive_artifact_failure" ? "failed" : "inconclusive";
    const status = accepted
      ? "Accepté · 51/51 checks"
      : (kind === "failed" ? "Échec attribuable" : "Inconclusif") + " · " + failureWords(attempt);
    const label = at(attempt, "plan_ref", "label");
    const planId = at(attempt, "plan_ref", "plan_id");
    const interventions = at(attempt, "autonomy", "semantic_interventions");
    const timing = member(attempt, "timing");
    return {
      className: "trialworks-stack-run " + kind,
      title: typeof label === "string" && label ? label : typeof planId === "string" && planId ? planId : "Arrangement",
      task: profile.title,
      status,
      duration: formatTrialWorksStackDuration(member(timing, "elapsed_ms")),
      interventions: countedNoun(finite(interventions) ? interventions : 0, "correction", "corrections"),
      cost: trialWorksStackCostLabel(member(attempt, "cost")),
    };
  });
  return { className: "trialworks-stack-runs-box", items, text: "" };
}

// The scoreboard box: { className, head, cards: [{ title, lines, small }],
// foot } or { className, text } without a scoreboard of the task.
export function trialWorksStackScoreboardView(scoreboard, taskId) {
  const profile = trialWorksStackTaskProfile(taskId);
  if (!scoreboard || at(scoreboard, "task", "id") !== taskId) {
    return {
      className: "trialworks-stack-scoreboard-box empty",
      text:
        profile.mode === "maintenance"
          ? "Le tableau maintenance apparaîtra après validation native des reçus. Il mesure la réparation des quatre régressions sans la comparer à une construction depuis zéro."
          : "Le tableau construction apparaîtra après validation native des reçus. Trois runs ouvrent l'Arcade ; cinq runs donnent une boussole mensuelle, jamais une vérité universelle.",
    };
  }
  const frontier = at(scoreboard, "pareto", "frontier_plan_digests");
  const onFrontier = (digest) => typeof digest === "string" && Array.isArray(frontier) && frontier.includes(digest);
  const arrangements = Array.isArray(scoreboard.arrangements) ? scoreboard.arrangements : [];
  const cards = arrangements.map((entry) => {
    const label = member(entry, "label");
    const median = at(entry, "quality", "objective_median_percent");
    const speed = at(entry, "speed", "median_ms");
    const rate = at(entry, "reliability", "observed_success_rate_percent");
    const conclusive = at(entry, "reliability", "conclusive_attempts") ?? 0;
    const inconclusive = at(entry, "reliability", "inconclusive_attempts") ?? 0;
    return {
      title: (typeof label === "string" && label ? label : "Arrangement") + (onFrontier(member(entry, "plan_digest")) ? " · Pareto" : ""),
      lines: [
        String(member(entry, "runs_recorded") ?? 0) + "/" + String(member(entry, "target_runs") ?? "") + " runs acceptés · " +
          countedNoun(member(entry, "attempts_recorded") ?? 0, "tentative", "tentatives"),
        finite(median) ? frenchPercent(median) + " objectif" : "qualité non mesurée",
        finite(speed) ? formatTrialWorksStackDuration(speed) : "vitesse non mesurée",
        trialWorksStackCostLabel(member(entry, "cost")),
      ],
      small:
        "Fiabilité observée : " +
        (finite(rate) ? frenchPercent(rate) + " sur " + countedNoun(conclusive, "tentative conclusive", "tentatives conclusives") : "inconnue") +
        " · " + countedNoun(inconclusive, "inconclusive exclue", "inconclusives exclues"),
    };
  });
  const dimensions = at(scoreboard, "pareto", "dimensions");
  return {
    className: "trialworks-stack-scoreboard-box",
    head: profile.title + " · " + (FAMILY_LABELS[profile.family] ?? "famille " + profile.family) + " · aucune agrégation entre pistes.",
    cards,
    foot:
      "Frontière exploratoire : " + countedNoun(at(scoreboard, "pareto", "eligible_arrangements") ?? 0, "arrangement éligible", "arrangements éligibles") +
      ", dimensions " + (Array.isArray(dimensions) ? dimensions.map((name) => DIMENSION_LABELS[name] ?? String(name)).join(", ") : "") +
      ". Attribution des arrangements déclarée par l'utilisateur, non attestée. Aucun vainqueur universel. Les échecs attribuables alimentent le taux de réussite ; les pannes d'évaluation restent visibles mais hors dénominateur.",
  };
}

export const TRIALWORKS_STACK_TASK_NOTICES = Object.freeze({
  maintenance: "Piste maintenance sélectionnée : quatre régressions, même juge final, tableau séparé",
  greenfield: "Piste construction sélectionnée : départ du squelette public",
});

// A set-up kept with the page's place, given back as far as it still holds:
// the form's texts, a draft of stages whose four fields are texts, the plan
// when it is the core's, its kit's record when it is that plan's, the
// stopwatch's times and the consent; null for anything else.
export function trialWorksStackKeptSetUp(kept) {
  if (!kept || typeof kept !== "object" || Array.isArray(kept)) return null;
  const fields = ["role", "provider", "identity", "version"];
  const draft = Array.isArray(kept.draft) && kept.draft.length > 0 &&
    kept.draft.every((row) => row && typeof row === "object" && fields.every((field) => typeof row[field] === "string"))
    ? kept.draft.map((row) => ({ ...row }))
    : null;
  if (!draft) return null;
  const plan = trialWorksStackPlanResult(kept.plan) ? kept.plan : null;
  const exportRecord = plan && trialWorksStackExportAccepted(kept.exportRecord, plan) ? kept.exportRecord : null;
  const time = (value) => (Number.isFinite(value) && value > 0 ? value : 0);
  const startedAtMs = exportRecord ? time(kept.timing?.startedAtMs) : 0;
  const endedAtMs = startedAtMs ? time(kept.timing?.endedAtMs) : 0;
  const form = kept.form && typeof kept.form === "object" ? kept.form : {};
  return {
    form: Object.fromEntries(Object.entries(form).filter(([, value]) => typeof value === "string" || typeof value === "boolean")),
    draft,
    plan,
    exportRecord,
    timing: { startedAtMs, endedAtMs: endedAtMs >= startedAtMs ? endedAtMs : 0 },
  };
}
