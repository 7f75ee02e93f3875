// Benchmark proof engine: not yet built. The schema ids and the standard
// prompt are final; the builders produce nothing, the privacy audit refuses
// every document and every card is blocked, so no proof leaves the page.
(function () {
  "use strict";

  const UNAVAILABLE = "Moteur de preuve benchmark non disponible dans cette build.";

  window.__KORVANTA_BENCHMARK_PROOF_ENGINE__ = Object.freeze({
    STANDARD_PROMPT:
      "Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en français.",
    BENCHMARK_PROTOCOL_SCHEMA: "korvanta.benchmark_protocol.v2",
    BOTTLENECK_SCHEMA: "korvanta.bottleneck_explainer.v1",
    MEASURED_DECISION_SCHEMA: "korvanta.measured_decision.v1",
    PROOF_CARD_SCHEMA: "korvanta.proof_card.v1",
    buildBenchmarkProtocol: () => null,
    compareBenchmarkProtocols: () => null,
    explainBottleneck: () => null,
    buildMeasuredDecision: () => null,
    buildProofCard: () => null,
    buildRegressionInvestigation: () => null,
    proofCardPrivacyAudit: () => Object.freeze({ ok: false, violations: Object.freeze([UNAVAILABLE]) }),
    privateMachineProofCardBlockers: (card, slot) =>
      Object.freeze([(slot === "b" ? "Carte B" : "Carte A") + " : " + UNAVAILABLE]),
    comparePrivateMachineProofCards: () => null,
  });
})();
