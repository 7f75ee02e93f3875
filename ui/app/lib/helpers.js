// What the helper scripts (ui/*.js, loaded before app.js) publish, with the
// offline documents used when a catalogue script is absent. Without the
// release policy or the proof engine the page stops here, before any panel.

export const RUNTIME_DRIVER_MATRIX =
  window.__KORVANTA_RUNTIME_DRIVER_MATRIX__ ||
  Object.freeze({
    schema: "korvanta.runtime_driver_matrix.v1",
    version: "offline-fallback",
    updated_at: "",
    review_after: "",
    policy: Object.freeze({
      unknown_is_not_failure: true,
      reported_api_is_not_runtime_proof: true,
      shared_memory_is_not_dedicated_vram: true,
      driver_installation: Object.freeze({
        automatic_install_supported: false,
        explicit_user_consent_required: true,
        silent_elevation_forbidden: true,
      }),
    }),
    sources: Object.freeze({}),
    backends: Object.freeze({}),
    vendors: Object.freeze({}),
  });

export const PRIVATE_WORKLOAD_OFFLINE_CATALOG = Object.freeze({
  schema: "korvanta.private_workload_pack_catalog.v1",
  version: "offline-fallback",
  updated_at: "",
  policy: Object.freeze({
    local_only: true,
    cloud_upload: false,
    installed_models_only: true,
    downloads_per_run: 0,
    min_models_per_run: 2,
    max_models_per_run: 3,
    tasks_per_run: 1,
    timeout_seconds_per_model: 60,
    deterministic_checks_only: true,
    persist_raw_custom_prompt: false,
    persist_raw_model_output: false,
    include_raw_content_in_passport: false,
  }),
  response_keys: Object.freeze(["answer", "evidence", "action"]),
  packs: Object.freeze([]),
});
export const PRIVATE_WORKLOAD_PACKS = window.__KORVANTA_PRIVATE_WORKLOAD_PACKS__ || PRIVATE_WORKLOAD_OFFLINE_CATALOG;

export const RELEASE_UPDATE_POLICY = window.__KORVANTA_RELEASE_UPDATE_POLICY__;
if (!RELEASE_UPDATE_POLICY) {
  throw new Error("Release update policy is unavailable.");
}

export const BENCHMARK_PROOF_ENGINE = window.__KORVANTA_BENCHMARK_PROOF_ENGINE__;
if (!BENCHMARK_PROOF_ENGINE) {
  throw new Error("Benchmark proof engine is unavailable.");
}

// The workshop session's script.
export const WORKSHOP = window.KorvantaWorkshop;
