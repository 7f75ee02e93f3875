// Decision-quality panel glue. The panel (decision-quality-ui.js) is created
// in lib/commands.js and reset after each machine scan (panels/machine). In demo
// mode the bench answers, after a short wait, a fixed report's text in the
// core's shape, for the requested model and number of games.

import { registerDemo } from "../../lib/commands.js";

const DEMO_DECISION_QUALITY_OUTCOMES = ["win", "death_3hits", "win", "timeout", "death_treasure"];

function demoDecisionQualityGame(seed, index) {
  const outcome = DEMO_DECISION_QUALITY_OUTCOMES[index % DEMO_DECISION_QUALITY_OUTCOMES.length];
  const decisions = 18 + ((index * 7) % 23);
  return {
    seed,
    scenario_tag: (0x3a7c5e91d2b4f608 + seed).toString(16).padStart(16, "0").slice(-16),
    outcome,
    won: outcome === "win",
    picked_treasure: outcome === "win" || outcome === "death_treasure",
    rounds: decisions - 2,
    decisions,
    hits: outcome === "death_3hits" ? 3 : index % 2,
    bumps: 2 + (index % 4),
    known_wall_repeats: index % 3 === 0 ? 1 : 0,
    unique_cells: 9 + (index % 6),
    revisits: 4 + (index % 5),
    immediate_reversals: index % 3,
    llm_calls: decisions + 1,
    invalid_responses: index % 4 === 1 ? 1 : 0,
    timed_out_calls: 0,
    timeout_retries: 0,
    timeouts_after_retry: 0,
    forced_passes: 0,
    dropped_probability_fields: 0,
    confidence_samples: decisions - 1,
    brier_score: 0.18 + (index % 5) / 100,
    duration_ms: 41000 + index * 1300,
    evidence_sha256: (index + 1).toString(16).padStart(2, "0").repeat(32),
  };
}

function demoCalibrationBin(lower, samples, mean_confidence, observed_rate, low, high) {
  return {
    lower,
    upper: Math.round((lower + 0.1) * 10) / 10,
    samples,
    mean_confidence,
    observed_rate,
    observed_rate_ci95_low: low,
    observed_rate_ci95_high: high,
    gap: Math.round((mean_confidence - observed_rate) * 10000) / 10000,
    sufficient: samples >= 5,
  };
}

// The calibration figures of the fixed report.
function demoDecisionQualityCalibration() {
  return {
    definition: "P(le déplacement annoncé ne heurte pas de mur) ; déplacements hors pass",
    samples: 60,
    brier_score: 0.1964,
    brier_reference_constant_half: 0.25,
    mean_confidence: 0.7717,
    observed_move_success_rate: 0.7,
    overconfidence: 0.0717,
    method: "brier+reliability_10_bins+murphy_1973+ece(bootstrap_1000_mt19937_seed42)+wilson_per_bin.v2",
    bins: 10,
    min_samples_for_verdict: 30,
    min_samples_per_bin: 5,
    sample_sufficient: true,
    observed_rate_ci95_low: 0.5751,
    observed_rate_ci95_high: 0.8013,
    reliability_bins: [
      demoCalibrationBin(0.4, 3, 0.4333, 0.3333, 0.0615, 0.7923),
      demoCalibrationBin(0.6, 14, 0.6571, 0.5714, 0.3259, 0.7862),
      demoCalibrationBin(0.8, 31, 0.8355, 0.7742, 0.6024, 0.8862),
      demoCalibrationBin(0.9, 12, 0.9333, 0.8333, 0.5516, 0.953),
    ],
    ece: 0.0717,
    ece_ci95_low: 0.0312,
    ece_ci95_high: 0.1466,
    mce: 0.0857,
    murphy: { reliability: 0.0061, resolution: 0.0162, uncertainty: 0.21, within_bin_residual: -0.0035 },
    plain_language_fr:
      "Quand le modèle se dit sûr à environ 84\u00a0%, il a raison 77\u00a0% du temps (sur 31 coups ; plage plausible 60\u00a0% à 89\u00a0%). En moyenne, il annonce 77\u00a0% et réussit 70\u00a0% de ses déplacements.",
  };
}

// The summary of the games: outcomes, calls, timeouts and calibration.
function demoDecisionQualitySummary(games, count) {
  const sum = (name) => games.reduce((total, game) => total + game[name], 0);
  const mean = (name) => Math.round((sum(name) / count) * 10000) / 10000;
  const wins = games.filter((game) => game.won).length;
  const outcomes = {};
  for (const game of games) outcomes[game.outcome] = (outcomes[game.outcome] || 0) + 1;
  const calls = sum("llm_calls");
  const invalid = sum("invalid_responses");
  return {
    games: count,
    wins,
    win_rate: Math.round((wins / count) * 10000) / 10000,
    win_rate_ci95_low: 0.1682,
    win_rate_ci95_high: 0.6873,
    treasure_pickups: games.filter((game) => game.picked_treasure).length,
    treasure_rate: Math.round((games.filter((game) => game.picked_treasure).length / count) * 10000) / 10000,
    mean_rounds: mean("rounds"),
    mean_decisions: mean("decisions"),
    mean_hits: mean("hits"),
    mean_bumps: mean("bumps"),
    known_wall_repeats: sum("known_wall_repeats"),
    outcomes: Object.fromEntries(Object.entries(outcomes).sort(([a], [b]) => (a < b ? -1 : 1))),
    llm_calls: calls,
    invalid_responses: invalid,
    invalid_rate: Math.round((invalid / calls) * 10000) / 10000,
    invalid_by_reason: invalid ? { no_json: invalid } : {},
    timed_out_calls: 0,
    timeout_retries: 0,
    timeouts_after_retry: 0,
    timeout_rate: 0,
    timeout_warning_threshold: 0.05,
    measurement_perturbed: false,
    measurement_warning: null,
    forced_passes: 0,
    dropped_probability_fields: 0,
    mean_latency_ms: 1840,
    calibration: demoDecisionQualityCalibration(),
  };
}

function demoDecisionQualityReport(model, gameCount) {
  const count = Math.min(50, Math.max(1, Number.isInteger(gameCount) && gameCount > 0 ? gameCount : 10));
  const seeds = Array.from({ length: count }, (_, index) => index);
  const games = seeds.map((seed, index) => demoDecisionQualityGame(seed, index));
  const finishedAt = Date.now();
  return {
    schema: "korvanta.decision_quality.report.v1",
    status: "completed",
    status_detail: null,
    protocol_version: "dragon-uncertainty.v1",
    bridge_schema: "korvanta.dragon.agent-bridge.v1",
    prompt_version: "korvanta.decision_quality.prompt.v1",
    prompt_sha256: "4f1c2b9a7e6d5c3b2a190817f6e5d4c3b2a1908f7e6d5c4b3a29180f7e6d5c4b",
    scaffolding: "observation_jsonl_only.v1",
    response_format: "ollama_format_json+bridge_decision.v1",
    model: { model, quantization: "Q4_K_M", parameter_size: "8.2B", family: "qwen3", digest_prefix: "500a1f067a9f" },
    runtime: "ollama",
    ollama_version: "0.6.0",
    app_version: "demo",
    build_id: "demo",
    config: { seeds, move_timeout_seconds: 30, max_rounds: 150, max_decisions: 300, max_attempts_per_decision: 3 },
    generation_options: { num_ctx: 4096, num_predict: 160, seed: 42, temperature: 0 },
    started_at_ms: finishedAt - games.reduce((total, game) => total + game.duration_ms, 0) - 4200,
    finished_at_ms: finishedAt,
    summary: demoDecisionQualitySummary(games, count),
    games,
    report_sha256: "9d3f8a1c5b7e2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f",
    timeout_policy: "korvanta.decision_quality.timeout_policy.v2",
    warmup: { status: "ok", duration_ms: 4200, counted: false },
    honesty_note: "Mesure sur votre machine, graines fixes ; ce n'est pas un classement universel des modèles.",
    raw_model_output_stored: false,
  };
}

registerDemo(
  "run_decision_quality_bench",
  ({ request }) =>
    new Promise((resolve) => {
      const text = JSON.stringify(demoDecisionQualityReport(String(request?.model ?? "?"), request?.games));
      setTimeout(() => resolve(text), 600);
    }),
);
registerDemo("cancel_decision_quality_bench", () => null);
