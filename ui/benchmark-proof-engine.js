// Benchmark proof engine. Built: the benchmark protocol document, the
// comparison of two protocols and the canonical JSON text. Not yet built: the
// bottleneck explainer, the measured decision, the proof card and the private
// comparison produce nothing, the privacy audit refuses every document and
// every card is blocked, so no proof leaves the page.
(function () {
  "use strict";

  const UNAVAILABLE = "Moteur de preuve benchmark non disponible dans cette build.";
  const PROTOCOL_SCHEMA = "korvanta.benchmark_protocol.v2";
  const COMPARISON_SCHEMA = "korvanta.benchmark_protocol_comparison.v1";
  const STANDARD_QUESTION = "Pourquoi la VRAM est importante pour un LLM local ?";
  const STANDARD_PROMPT = STANDARD_QUESTION + "\nRéponse finale uniquement, une phrase courte en français.";
  const DEFAULT_SETTINGS = Object.freeze({
    num_ctx: 2048,
    num_predict: 96,
    seed: 42,
    temperature: 0,
    stream: false,
    think: false,
    keep_alive: "2m",
  });

  // ---- Value conventions ----

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const member = (value, key) => (isObject(value) ? value[key] : undefined);

  // The ECMAScript number conversion, except that absent values and objects
  // give not-a-number.
  function toNumber(value) {
    if (value === null || typeof value === "boolean" || typeof value === "number" || typeof value === "string") {
      return Number(value);
    }
    return NaN;
  }

  function finiteOr(value, fallback = 0) {
    const number = toNumber(value);
    return Number.isFinite(number) ? number : fallback;
  }

  function boundedInteger(value, fallback, minimum, maximum) {
    const number = toNumber(value);
    const whole = Number.isFinite(number) ? Math.trunc(number) : fallback;
    return Math.min(maximum, Math.max(minimum, whole));
  }

  function cleanText(value, maximum = 240) {
    if (value === undefined || value === null || value === false || value === 0 || value === "") return "";
    return String(value).replace(/\s+/g, " ").trim().slice(0, maximum);
  }

  // Canonical JSON text (recursive-key-sort-json-v1), as the core writes it
  // for the JSON text JSON.stringify sends it: members in byte order of their
  // UTF-8 keys; integers from -2^63 to 2^64 - 1 in plain decimal; any other
  // number as the shortest round-trip digits, positional for exponents -5
  // to 15 and "de+X" / "de-X" beyond.
  const INT64_MIN = -(2n ** 63n);
  const UINT64_MAX = 2n ** 64n - 1n;

  // UTF-16 units remapped so that comparing them orders by code point.
  function codePointUnit(unit) {
    if (unit >= 0xe000) return unit - 0x800;
    if (unit >= 0xd800 && unit <= 0xdfff) return unit + 0x2000;
    return unit;
  }

  function compareKeys(a, b) {
    const length = Math.min(a.length, b.length);
    for (let i = 0; i < length; i += 1) {
      const x = a.charCodeAt(i);
      const y = b.charCodeAt(i);
      if (x !== y) return codePointUnit(x) - codePointUnit(y);
    }
    return a.length - b.length;
  }

  function coreFloat(value) {
    const [mantissa, exponentText] = value.toExponential().split("e");
    const negative = mantissa.startsWith("-");
    const digits = mantissa.replace("-", "").replace(".", "");
    const e = Number(exponentText);
    const n = digits.length;
    let text;
    if (e >= -5 && e <= 15) {
      if (n <= e + 1) text = digits + "0".repeat(e + 1 - n) + ".0";
      else if (e >= 0) text = digits.slice(0, e + 1) + "." + digits.slice(e + 1);
      else text = "0." + "0".repeat(-e - 1) + digits;
    } else {
      text = digits[0] + (n > 1 ? "." + digits.slice(1) : "") + "e" + (e < 0 ? "-" : "+") + Math.abs(e);
    }
    return (negative ? "-" : "") + text;
  }

  function coreNumber(value) {
    if (!Number.isFinite(value)) return "null";
    if (Number.isInteger(value) && Math.abs(value) < 1e21) {
      const text = JSON.stringify(value);
      const whole = BigInt(text);
      if (whole >= INT64_MIN && whole <= UINT64_MAX) return text;
    }
    return coreFloat(value);
  }

  function canonicalJson(value) {
    if (value === undefined || typeof value === "function" || typeof value === "symbol") return undefined;
    if (value === null) return "null";
    if (typeof value === "number") return coreNumber(value);
    if (typeof value === "boolean" || typeof value === "string") return JSON.stringify(value);
    if (typeof value.toJSON === "function") return canonicalJson(value.toJSON());
    if (Array.isArray(value)) {
      return "[" + value.map((item) => canonicalJson(item) ?? "null").join(",") + "]";
    }
    const parts = [];
    for (const key of Object.keys(value).sort(compareKeys)) {
      const text = canonicalJson(value[key]);
      if (text !== undefined) parts.push(JSON.stringify(key) + ":" + text);
    }
    return "{" + parts.join(",") + "}";
  }

  const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

  // Why the core would not read VALUE back as the page holds it (a number
  // JSON cannot carry, a text that is not valid Unicode), with the place:
  // "" when nothing stands in the way.
  function canonicalJsonFault(value, where = "") {
    if (typeof value === "number") return Number.isFinite(value) ? "" : "nombre non fini en " + (where || "/");
    if (typeof value === "string") return LONE_SURROGATE.test(value) ? "texte Unicode invalide en " + (where || "/") : "";
    if (value === null || typeof value !== "object") return "";
    if (typeof value.toJSON === "function") return canonicalJsonFault(value.toJSON(), where);
    const entries = Array.isArray(value) ? value.map((item, index) => [String(index), item]) : Object.entries(value);
    for (const [key, item] of entries) {
      const place = where + "/" + key;
      if (LONE_SURROGATE.test(key)) return "clé Unicode invalide en " + place;
      const fault = canonicalJsonFault(item, place);
      if (fault) return fault;
    }
    return "";
  }

  // ---- Protocol ----

  function promptKind(prompt) {
    const text = String(prompt ?? "").replace(/\r\n/g, "\n").trim();
    if (text === STANDARD_PROMPT) return "korvanta_vram_standard_v1";
    if (text === STANDARD_QUESTION) return "korvanta_vram_question_only_v1";
    return "custom";
  }

  function runSettings(run, input) {
    const tuning = isObject(run.tuning) ? run.tuning : isObject(input.tuning) ? input.tuning : {};
    const settings = { ...DEFAULT_SETTINGS };
    settings.num_ctx = boundedInteger(tuning.num_ctx, 2048, 512, 32768);
    settings.num_predict = boundedInteger(run.num_predict, 96, 1, 4096);
    if (tuning.num_batch !== undefined && tuning.num_batch !== null) {
      settings.num_batch = Math.min(settings.num_ctx, boundedInteger(tuning.num_batch, 32, 32, 1024));
    }
    if (tuning.num_thread !== undefined && tuning.num_thread !== null) {
      settings.num_thread = boundedInteger(tuning.num_thread, 1, 1, 64);
    }
    if (input.force_cpu === true || run.execution_mode === "cpu") settings.num_gpu = 0;
    return settings;
  }

  function isoTime(ms) {
    const number = toNumber(ms);
    return new Date(Number.isFinite(number) ? number : Date.now()).toISOString();
  }

  function buildBenchmarkProtocol(input) {
    const given = isObject(input) ? input : {};
    const run = isObject(given.benchmark) ? given.benchmark : {};
    const release = isObject(given.release) ? given.release : {};
    const prompt = run.prompt || given.prompt || "";
    const kind = promptKind(prompt);
    const digest = cleanText(given.prompt_sha256 || run.prompt_sha256, 64).toLowerCase();
    const exact =
      run.success === true && run.measurement_source === "ollama_api" && finiteOr(run.estimated_tokens_per_second) > 0;
    const processor = cleanText(run.runtime_processor, 24).toLowerCase();
    const allocation = run.runtime_evidence_source === "ollama_api_ps" && ["gpu", "hybrid", "cpu"].includes(processor);
    const runtime = cleanText(given.runtime, 32) || cleanText(run.runtime, 32);
    const version = cleanText(given.ollama_version, 80);
    const model = cleanText(run.model, 200) || cleanText(given.model, 200);
    const complete = model !== "" && /^[0-9a-f]{64}$/.test(digest) && runtime !== "" && version !== "";
    const standard = exact && allocation && kind === "korvanta_vram_standard_v1" && complete;
    const producer = (key, maximum) => cleanText(release[key], maximum) || cleanText(given[key], maximum);
    const total = finiteOr(run.total_duration_ms);
    const blockers = [];
    if (!exact) blockers.push("mesure Ollama API exacte requise");
    if (kind !== "korvanta_vram_standard_v1") blockers.push("prompt standard complet requis");
    if (!allocation) blockers.push("allocation CPU/GPU Ollama /api/ps requise");
    if (!complete) blockers.push("liaison modèle/prompt/runtime/version Ollama incomplète");
    return {
      schema: PROTOCOL_SCHEMA,
      protocol_version: "2.0.0",
      captured_at: given.captured_at ? String(given.captured_at) : isoTime(run.created_at_ms),
      binding: {
        model,
        prompt_kind: kind,
        prompt_sha256: digest,
        runtime,
        ollama_version: version,
        execution_mode: cleanText(run.execution_mode, 24) || cleanText(given.execution_mode, 24) || "auto",
        settings: runSettings(run, given),
      },
      producer: {
        app_version: producer("app_version", 40),
        build_id: producer("build_id", 80),
        source_commit: producer("source_commit", 80),
      },
      measurement: {
        exact,
        source: cleanText(run.measurement_source, 48) || "unavailable",
        success: run.success === true,
        tokens_per_second: finiteOr(run.estimated_tokens_per_second),
        prompt_tokens_per_second: finiteOr(run.prompt_tokens_per_second),
        elapsed_ms: finiteOr(run.elapsed_ms),
        total_duration_ms: total || finiteOr(run.elapsed_ms),
        load_duration_ms: finiteOr(run.load_duration_ms),
        eval_duration_ms: finiteOr(run.eval_duration_ms),
        allocation_measured: allocation,
        runtime_processor: processor || "unknown",
        gpu_offload_percent: allocation ? Math.min(100, Math.max(0, finiteOr(run.runtime_gpu_offload_percent))) : null,
        runtime_evidence_source: cleanText(run.runtime_evidence_source, 48),
      },
      eligibility: {
        local_measured_proof: exact,
        standard_comparison: standard,
        public_aggregate: standard,
        blockers,
      },
      semantics: {
        digest_role: "coherence_only",
        identity_verified: false,
        physical_field_proof: false,
        estimated_values_are_proof: false,
      },
    };
  }

  const BINDING_CHECKS = [
    ["model", "modèle différent"],
    ["prompt_sha256", "prompt différent"],
    ["runtime", "runtime différent"],
    ["ollama_version", "version Ollama différente"],
    ["execution_mode", "mode CPU/GPU différent"],
  ];

  const bindingText = (value) => (value === undefined || value === null ? "" : String(value));

  // Whether two runs were measured under identical conditions.
  function compareBenchmarkProtocols(reference, current) {
    const blockers = [];
    const isProtocol = (document) => isObject(document) && document.schema === PROTOCOL_SCHEMA;
    if (!isProtocol(reference) || !isProtocol(current)) blockers.push("protocole v2 absent");
    const before = isObject(member(reference, "binding")) ? reference.binding : {};
    const after = isObject(member(current, "binding")) ? current.binding : {};
    for (const [key, label] of BINDING_CHECKS) {
      if (bindingText(before[key]) !== bindingText(after[key])) blockers.push(label);
    }
    const settings = (binding) => canonicalJson(isObject(binding.settings) ? binding.settings : {});
    if (settings(before) !== settings(after)) blockers.push("réglages d'exécution différents");
    const exact = (document) => member(member(document, "measurement"), "exact") === true;
    if (!exact(reference) || !exact(current)) blockers.push("mesure exacte absente");
    const schemaOf = (document) => (isObject(document) && document.schema ? String(document.schema) : "legacy");
    const unique = [...new Set(blockers)];
    return {
      schema: COMPARISON_SCHEMA,
      comparable: unique.length === 0,
      blockers: unique,
      reference_schema: schemaOf(reference),
      current_schema: schemaOf(current),
    };
  }

  window.__KORVANTA_BENCHMARK_PROOF_ENGINE__ = Object.freeze({
    STANDARD_QUESTION,
    STANDARD_PROMPT,
    DEFAULT_SETTINGS,
    BENCHMARK_PROTOCOL_SCHEMA: PROTOCOL_SCHEMA,
    BOTTLENECK_SCHEMA: "korvanta.bottleneck_explainer.v1",
    MEASURED_DECISION_SCHEMA: "korvanta.measured_decision.v1",
    PROOF_CARD_SCHEMA: "korvanta.proof_card.v1",
    REGRESSION_INVESTIGATION_SCHEMA: "korvanta.regression_investigation.v1",
    PRIVATE_MACHINE_COMPARISON_SCHEMA: "korvanta.private_machine_comparison.v1",
    buildBenchmarkProtocol,
    compareBenchmarkProtocols,
    canonicalJson,
    canonicalJsonFault,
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
