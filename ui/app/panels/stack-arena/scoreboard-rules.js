// The stack arena's scoreboard rules: the request of the selected track's
// attempts and the page's check of the scoreboard the core answers. Pure
// functions of the values they are given.
import { at, isHex64, member } from "../../lib/values.js";
import { trialWorksStackTaskResult } from "./rules.js";

export const TRIALWORKS_STACK_SCOREBOARD_REQUEST_SCHEMA = "korvanta.trialworks_stack_scoreboard_request.v2";
export const TRIALWORKS_STACK_SCOREBOARD_SCHEMA = "korvanta.trialworks_stack_scoreboard.v2";
const FINAL_BENCHMARK_ID = "dezize-dara-v1";

const filled = (value) => typeof value === "string" && value.trim() !== "";

export function trialWorksStackScoreboardRequest(attempts) {
  return { schema: TRIALWORKS_STACK_SCOREBOARD_REQUEST_SCHEMA, runs: attempts };
}

// An arrangement row with accepted runs: the track's task, its declared
// arrangement matching its label and lane, exact versions, nothing run by
// Korvanta.
function rowHolds(entry, taskId) {
  if (member(entry, "runs_recorded") === 0) return true;
  const arrangement = member(entry, "arrangement");
  const stages = member(arrangement, "stages");
  return (
    trialWorksStackTaskResult(member(entry, "task"), taskId) !== null &&
    member(arrangement, "label") === entry.label &&
    member(arrangement, "lane") === entry.lane &&
    Array.isArray(stages) &&
    stages.length > 0 &&
    stages.every((stage) => member(stage, "execution_by_korvanta") === false && filled(stage.identity) && filled(stage.version))
  );
}

// A scoreboard the page keeps, else null.
export function trialWorksStackScoreboardResult(value) {
  const task = trialWorksStackTaskResult(member(value, "task"));
  const claims = member(value, "claims");
  const holds =
    member(value, "schema") === TRIALWORKS_STACK_SCOREBOARD_SCHEMA &&
    at(value, "benchmark", "id") === FINAL_BENCHMARK_ID &&
    task !== null &&
    isHex64(at(value, "integrity", "digest")) &&
    Array.isArray(value.arrangements) &&
    member(claims, "single_global_winner_declared") === false &&
    member(claims, "scientific_superiority_claimed") === false &&
    member(claims, "arrangement_attribution") === "user_declared" &&
    member(claims, "artifact_authorship_verified") === false &&
    member(claims, "valid_for_task_family") === task.task_family &&
    member(claims, "cross_task_aggregation") === false &&
    value.arrangements.every((entry) => rowHolds(entry, task.id));
  return holds ? value : null;
}
