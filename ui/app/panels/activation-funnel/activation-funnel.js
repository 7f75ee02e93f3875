// Activation funnel: when this build first reached a scan, the recommended
// model installed and a first successful benchmark. Kept in local storage
// only, started afresh when the installed build changes.

import { lookup, provide } from "../../lib/registry.js";
import { isPlainObject, nonEmptyText } from "../../lib/values.js";

const ACTIVATION_FUNNEL_KEY = "korvanta.localHelmora.activationFunnel.v1";
const ACTIVATION_FUNNEL_SCHEMA = "korvanta.activation_funnel.v1";
const ACTIVATION_MILESTONES = Object.freeze(["scan_success", "recommended_model_ready", "first_benchmark_success"]);
const ACTIVATION_PRIVACY = Object.freeze({
  local_only: true,
  uploaded_automatically: false,
  contains_prompt: false,
  contains_model_output: false,
  contains_machine_identifier: false,
  contains_file_path: false,
});

// The running build's identity, from the release proof record.
function activationBuildIdentity() {
  const release = lookup("readinessRelease")?.() ?? {};
  const text = (value) => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));
  return {
    app_version: text(release.app_version),
    build_id: text(release.build_id) || "unknown-build",
    release_channel: text(release.channel),
  };
}

function activationIdentityComparable(build) {
  return isPlainObject(build) && nonEmptyText(build.app_version) !== "" && nonEmptyText(build.build_id) !== "" && build.build_id !== "unknown-build";
}

function activationIdentityKey(build) {
  return [build.app_version, build.build_id, build.release_channel].map((value) => String(value ?? "")).join("|");
}

function freshActivationFunnel(build, now = new Date()) {
  const milestones = {};
  for (const key of ACTIVATION_MILESTONES) milestones[key] = null;
  return { schema: ACTIVATION_FUNNEL_SCHEMA, created_at: now.toISOString(), build: { ...build }, milestones, privacy: { ...ACTIVATION_PRIVACY } };
}

// The stored funnel when it still belongs to this build, else a fresh one
// (written only when a milestone is recorded).
function readActivationFunnel(current = activationBuildIdentity()) {
  let stored = null;
  try {
    const text = localStorage.getItem(ACTIVATION_FUNNEL_KEY);
    stored = text ? JSON.parse(text) : null;
  } catch (error) {
    stored = null;
  }
  const usable =
    isPlainObject(stored) && stored.schema === ACTIVATION_FUNNEL_SCHEMA && isPlainObject(stored.milestones) && isPlainObject(stored.build);
  const replaced =
    usable &&
    activationIdentityComparable(current) &&
    (!activationIdentityComparable(stored.build) || activationIdentityKey(stored.build) !== activationIdentityKey(current));
  return usable && !replaced ? stored : freshActivationFunnel(current);
}

function activationFunnelSnapshotOf(funnel, current) {
  const milestones = {};
  for (const key of ACTIVATION_MILESTONES) {
    const at = typeof funnel.milestones[key] === "string" ? funnel.milestones[key] : "";
    milestones[key] = { reached: at !== "", first_at: at };
  }
  const scanAt = Date.parse(milestones.scan_success.first_at);
  const benchAt = Date.parse(milestones.first_benchmark_success.first_at);
  return {
    schema: ACTIVATION_FUNNEL_SCHEMA,
    build: isPlainObject(funnel.build) ? funnel.build : current,
    privacy: { ...ACTIVATION_PRIVACY },
    milestones,
    completed: ACTIVATION_MILESTONES.every((key) => milestones[key].reached),
    scan_to_first_benchmark_ms: Number.isFinite(scanAt) && Number.isFinite(benchAt) && benchAt >= scanAt ? benchAt - scanAt : null,
  };
}

export function activationFunnelSnapshot() {
  const current = activationBuildIdentity();
  return activationFunnelSnapshotOf(readActivationFunnel(current), current);
}

// Keeps the first time of a known milestone; storage failures are ignored.
export function recordActivationMilestone(key, at = new Date()) {
  const current = activationBuildIdentity();
  const funnel = readActivationFunnel(current);
  if (ACTIVATION_MILESTONES.includes(key) && !funnel.milestones[key]) {
    const given = at instanceof Date ? at : new Date(at);
    const time = (Number.isFinite(given.getTime()) ? given : new Date()).toISOString();
    funnel.milestones[key] = time;
    funnel.updated_at = time;
    try {
      localStorage.setItem(ACTIVATION_FUNNEL_KEY, JSON.stringify(funnel));
    } catch (error) {
      // optional record: the page goes on without it
    }
  }
  return activationFunnelSnapshotOf(funnel, current);
}

provide({ activationFunnelSnapshot });
