// Which action of the panel's steps forgets which later result, in the
// order it forgets them. "arena" is the workstack arena, cleared silently.
// A new compilation keeps the isolation and Chromium results: they stay
// shown, and the isolation button waits for workspaces of the new experiment.
export const FORGETS = Object.freeze({
  experiment: Object.freeze(["pilot", "candidate", "arena"]),
  isolation_probe: Object.freeze(["isolation", "runtime", "pilot", "candidate", "arena"]),
  runtime_probe: Object.freeze(["runtime", "candidate", "arena"]),
  workspaces_prepared: Object.freeze(["pilot", "candidate", "arena"]),
  workspaces_cleared: Object.freeze(["pilot", "candidate", "arena"]),
  pilot_run: Object.freeze(["pilot", "candidate", "arena"]),
});

export function forgottenBy(action) {
  if (!Object.hasOwn(FORGETS, action)) throw new Error("Action TrialWorks inconnue : " + action);
  return FORGETS[action];
}
