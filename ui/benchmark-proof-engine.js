// Benchmark proof engine: the benchmark protocol and the comparison of two
// protocols, the bottleneck explainer, the regression investigation, the
// measured decision, the proof card and its privacy audit, and the private
// comparison of two machines' cards. Pure functions of plain JSON values.
(function () {
  "use strict";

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

  // A measured figure as the documents for a person write it: decimal
  // comma, grouped digits, one decimal at most (the page's own rule).
  const figure = (value) => new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 1 }).format(value);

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

  // ---- Shared helpers of the later documents ----

  function nullableNumber(value) {
    if (value === null || value === undefined || value === "") return null;
    const number = toNumber(value);
    return Number.isFinite(number) ? number : null;
  }

  function boundedList(values, count = 4, maximum = 260) {
    if (!Array.isArray(values)) return [];
    const kept = [];
    for (const value of values) {
      const text = cleanText(value, maximum);
      if (text && !kept.includes(text)) kept.push(text);
    }
    return kept.slice(0, count);
  }

  const unique = (items) => [...new Set(items)];
  const rounded = (value, decimals) => Number(value.toFixed(decimals));
  const count = (value) => Math.max(0, Math.trunc(finiteOr(value)));
  const threshold = (value) => Math.min(5, Math.max(2, Math.trunc(finiteOr(value, 2))));
  const objectOr = (value) => (isObject(value) ? value : {});
  const isHexDigest = (value) => typeof value === "string" && /^[0-9a-fA-F]{64}$/.test(value);

  function sortedKeys(value) {
    if (Array.isArray(value)) return value.map(sortedKeys);
    if (!isObject(value)) return value;
    const sorted = {};
    for (const key of Object.keys(value).sort()) sorted[key] = sortedKeys(value[key]);
    return sorted;
  }

  // ---- Bottleneck explainer ----

  const BOTTLENECK_SCHEMA = "korvanta.bottleneck_explainer.v1";

  const PRIMARY = {
    unknown: ["unknown", "Goulot non mesuré", "none", "Aucune cause matérielle ne peut encore être affirmée."],
    failed_backend: [
      "runtime_backend",
      "Chaîne runtime/pilote à vérifier",
      "medium",
      "L'échec pointe vers la chaîne d'exécution, pas vers un manque de puissance prouvé.",
    ],
    allocation_unknown: [
      "allocation_unknown",
      "Placement CPU/GPU inconnu",
      "low",
      "La vitesse est réelle, mais elle ne permet pas d'attribuer le goulot sans /api/ps.",
    ],
    gpu_unused: [
      "runtime_backend",
      "GPU détecté mais non utilisé",
      "high",
      "Le modèle a tourné en CPU/RAM alors qu'un GPU dédié est détecté.",
    ],
    cpu_execution: [
      "cpu_execution",
      "Exécution CPU mesurée",
      "high",
      "Le modèle n'utilise pas de VRAM dédiée sur cette mesure.",
    ],
    no_observed_hardware_bottleneck: [
      "no_observed_hardware_bottleneck",
      "Aucun goulot matériel prouvé",
      "high",
      "Le modèle testé est entièrement ou presque entièrement placé sur le GPU.",
    ],
    thermal_throttling: [
      "thermal_throttling",
      "Throttling thermique signalé",
      "high",
      "Le signal système indique une limitation thermique explicite.",
    ],
  };

  const BOTTLENECK_PURCHASE = {
    measure_first: ["Ne rien acheter avant la mesure", "Un benchmark exact et son placement CPU/GPU sont nécessaires."],
    conditional_storage: [
      "Stockage utile seulement si ce modèle est nécessaire",
      "Le manque d'espace est mesuré ; aucun autre composant n'est condamné par ce signal.",
    ],
    conditional_vram: [
      "Plus de VRAM seulement pour conserver ce modèle",
      "Teste d'abord un modèle plus petit ; l'achat n'est justifié que si ce palier de modèle est nécessaire.",
    ],
    no_buy: ["Aucun achat prioritaire", "Cette mesure ne montre pas de manque de VRAM pour le modèle testé."],
    cooling_before_compute: [
      "Corriger le refroidissement avant tout upgrade de calcul",
      "Le signal thermique doit être résolu et remesuré avant achat.",
    ],
  };

  const primaryOf = ([key, label, confidence, statement]) => ({ key, label, confidence, statement });

  function explainBottleneck(input) {
    const given = objectOr(input);
    const run = isObject(given.benchmark) ? given.benchmark : null;
    const scan = objectOr(given.scan);
    const rawScan = objectOr(scan.raw_scan);
    const probe = objectOr(rawScan.gpu_probe);
    const preflight = objectOr(given.preflight);
    let primary = primaryOf(PRIMARY.unknown);
    let purchase = "measure_first";
    const facts = [];
    const hypotheses = [];
    const unknowns = [];
    const nextTests = [];

    const storageBlocked =
      preflight.verdict === "blocked" && Array.isArray(preflight.blockers) && preflight.blockers.length > 0;
    if (storageBlocked) {
      const blocker = cleanText(preflight.blockers[0], 260);
      primary = { key: "storage_capacity", label: "Stockage insuffisant mesuré", confidence: "high", statement: blocker };
      facts.push("Préflight bloqué : " + blocker);
      nextTests.push("Libérer ou ajouter du stockage, puis relancer exactement le même préflight.");
      purchase = "conditional_storage";
    } else if (!run) {
      unknowns.push("Débit du modèle non mesuré.", "Placement CPU/GPU non mesuré.");
      nextTests.push("Lancer le benchmark standard sur un modèle déjà installé.");
    } else if (run.success !== true || run.measurement_source !== "ollama_api") {
      const error = cleanText(run.error, 300);
      if (run.success === true) {
        const method = cleanText(run.measurement_source, 80) || "inconnue";
        facts.push("La méthode " + method + " n'est pas une mesure Ollama API exacte.");
      } else {
        facts.push("Le benchmark a échoué" + (error ? " : " + error : "."));
      }
      if (/cuda|driver|gpu|runtime|ollama|vulkan|rocm/i.test(error)) {
        primary = primaryOf(PRIMARY.failed_backend);
        hypotheses.push("Le backend GPU, le pilote ou Ollama peut empêcher l'exécution attendue.");
        nextTests.push("Vérifier Runtime & Driver Intelligence, puis retester le même modèle en mode automatique.");
      } else {
        nextTests.push("Relancer le même benchmark jusqu'à obtenir les métriques exactes Ollama API.");
      }
      unknowns.push("Aucun goulot matériel n'est prouvé par un test échoué ou estimé.");
    } else {
      const tokens = finiteOr(run.estimated_tokens_per_second);
      const allocation = run.runtime_evidence_source === "ollama_api_ps";
      const processor = (cleanText(run.runtime_processor, 24) || "unknown").toLowerCase();
      const offload = allocation ? Math.min(100, Math.max(0, finiteOr(run.runtime_gpu_offload_percent))) : null;
      facts.push("Débit Ollama API mesuré : " + figure(tokens) + " tok/s.");
      const prefill = finiteOr(run.prompt_tokens_per_second);
      if (prefill > 0) facts.push("Préremplissage mesuré : " + figure(prefill) + " tok/s.");
      const load = finiteOr(run.load_duration_ms);
      if (load > 0) facts.push("Chargement mesuré : " + figure(load) + " ms.");
      if (!allocation || !["gpu", "hybrid", "cpu"].includes(processor)) {
        primary = primaryOf(PRIMARY.allocation_unknown);
        unknowns.push("Part du modèle réellement placée en VRAM.");
        nextTests.push("Relancer le benchmark avec Ollama /api/ps disponible.");
      } else {
        facts.push("Placement Ollama mesuré : " + processor + " · " + figure(offload) + "\u00a0% GPU.");
        if (processor === "cpu" || offload === 0) {
          if (finiteOr(scan.vram_gb) > 0) {
            primary = primaryOf(PRIMARY.gpu_unused);
            hypotheses.push("Le backend, le pilote ou le runtime sélectionné peut empêcher l'accélération GPU.");
            nextTests.push("Vérifier le runtime exact et le pilote, puis comparer avec un retest CPU explicite.");
          } else {
            primary = primaryOf(PRIMARY.cpu_execution);
            unknowns.push("Le gain d'un autre modèle plus léger n'a pas encore été comparé.");
            nextTests.push("Comparer un modèle plus léger avant d'envisager du matériel.");
          }
        } else if (processor === "hybrid" && offload < 70) {
          primary = {
            key: "vram_capacity",
            label: "Capacité VRAM probablement limitante",
            confidence: "medium",
            statement: "Seulement " + figure(offload) + "\u00a0% du modèle est placé sur le GPU ; l'offload RAM est important.",
          };
          hypotheses.push("La capacité VRAM est une cause probable de la dépendance à la RAM pour ce modèle précis.");
          nextTests.push("Comparer le même protocole avec un modèle plus petit entièrement placé en VRAM.");
          purchase = "conditional_vram";
        } else if (processor === "hybrid" && offload < 95) {
          primary = {
            key: "vram_headroom",
            label: "Marge VRAM réduite",
            confidence: "medium",
            statement: figure(offload) + "\u00a0% du modèle est placé sur le GPU ; une petite part dépend encore de la RAM.",
          };
          hypotheses.push("La VRAM peut limiter la marge de contexte ou la régularité, sans prouver un achat utile.");
          nextTests.push("Comparer au même protocole un modèle entièrement placé en VRAM.");
        } else {
          primary = primaryOf(PRIMARY.no_observed_hardware_bottleneck);
          purchase = "no_buy";
          nextTests.push("Comparer un second modèle avec exactement le même protocole avant de changer le matériel.");
        }
      }
    }

    const thermal =
      probe.thermal_throttling === true ||
      probe.throttling === true ||
      /thermal/i.test(typeof probe.throttle_reason === "string" ? probe.throttle_reason : "");
    if (thermal) {
      facts.push("Le système expose explicitement un signal de throttling thermique.");
      if (primary.key === "unknown" || primary.key === "no_observed_hardware_bottleneck") {
        primary = primaryOf(PRIMARY.thermal_throttling);
        purchase = "cooling_before_compute";
      }
    } else {
      const doctorTemperature = nullableNumber(member(member(given.doctor, "gpu"), "temperature_c"));
      const temperature = doctorTemperature ?? nullableNumber(probe.temperature_c);
      if (temperature !== null && temperature > 0) {
        unknowns.push("Une température instantanée seule ne prouve pas un throttling.");
      }
    }
    if (finiteOr(member(rawScan.memory_probe, "module_count")) > 1) {
      unknowns.push("Plusieurs modules RAM ne prouvent pas le dual channel ni un goulot de bande passante.");
    }

    const [headline, summary] = BOTTLENECK_PURCHASE[purchase];
    return {
      schema: BOTTLENECK_SCHEMA,
      generated_at: given.generated_at ? String(given.generated_at) : new Date().toISOString(),
      primary,
      facts: unique(facts),
      hypotheses: unique(hypotheses),
      unknowns: unique(unknowns),
      next_tests: unique(nextTests).slice(0, 4),
      purchase: { key: purchase, headline, summary },
      semantics: {
        facts_are_measured_or_observed: true,
        hypotheses_are_not_proof: true,
        unknown_is_not_failure: true,
        temperature_alone_is_not_throttling_proof: true,
        module_count_is_not_channel_proof: true,
      },
    };
  }

  // ---- Regression investigation ----

  const REGRESSION_INVESTIGATION_SCHEMA = "korvanta.regression_investigation.v1";

  const CHANGE_PRIORITY = {
    gpu_driver: 1,
    cuda_driver_max: 2,
    rocm_version: 2,
    vulkan_version: 2,
    performance_state: 3,
    pcie_link: 3,
    rebar_status: 3,
    ollama_version: 4,
    app_build: 9,
  };
  const DRIVER_KEYS = ["gpu_driver", "cuda_driver_max", "rocm_version", "vulkan_version"];
  const PATH_KEYS = ["performance_state", "rebar_status", "pcie_link"];

  const HYPOTHESES = {
    driver_runtime_change: [
      "Changement de chaîne GPU corrélé",
      "correlated_not_proven",
      "Le changement de pilote ou d'API GPU est présent sur chaque baisse confirmée, mais cette répétition ne démontre pas qu'il en est la cause.",
    ],
    gpu_path_change: [
      "État du chemin GPU corrélé",
      "correlated_not_proven",
      "Un état GPU, ReBAR ou PCIe différent accompagne les baisses ; un test à variable unique reste nécessaire.",
    ],
    gpu_allocation_shift: [
      "Offload GPU réduit de façon répétée",
      "measured_signal_not_cause",
      "La part GPU diminue sur chaque run dégradé. C'est un signal mesuré de placement, pas l'explication finale de la baisse.",
    ],
    thermal_pressure: [
      "Pression thermique répétée",
      "measured_signal_not_throttling_proof",
      "La température observée augmente avec la baisse, mais un instantané ne prouve pas un throttling continu.",
    ],
    environment_evidence_incomplete: [
      "Environnement historique insuffisamment borné",
      "unknown",
      "La baisse est confirmée, mais les versions et états système ne sont pas assez proches des mesures pour attribuer une hypothèse de changement.",
    ],
    unobserved_runtime_condition: [
      "Condition d'exécution non observée",
      "unknown",
      "Charge de fond, cache, pression mémoire ou état thermique non capturé restent possibles ; aucune cause n'est choisie par défaut.",
    ],
  };

  const NO_CONTROL_TEST = [
    "none",
    "Aucun test de cause requis",
    "Conserver la mesure comme nouvelle observation locale.",
    false,
  ];
  const CONTROL_TESTS = {
    not_applicable: NO_CONTROL_TEST,
    episode_reset: NO_CONTROL_TEST,
    comparison_suspended: [
      "restore_exact_protocol",
      "Rétablir le protocole exact",
      "Rétablir modèle, prompt, runtime, version Ollama et réglages identiques avant toute conclusion.",
      true,
    ],
    repeat_required: [
      "repeat_exact_protocol",
      "Répéter exactement le même benchmark",
      "Ne changer aucun réglage et lancer une seconde mesure comparable avant d'enquêter sur une cause.",
      false,
    ],
    fresh_environment_required: [
      "refresh_scan_then_control_run",
      "Relancer l'analyse puis refaire le même test",
      "Créer un instantané système récent, fermer les charges évitables et refaire le protocole exact sans modifier plusieurs facteurs.",
      true,
    ],
    control_test_ready: [
      "single_variable_control_run",
      "Examiner les changements datés puis tester une seule variable",
      "Relancer l'analyse, garder le protocole exact et ne modifier qu'un seul facteur via sa source officielle avant le run de contrôle.",
      true,
    ],
  };

  const INVESTIGATION_PURCHASE_STATEMENT = "Une corrélation ou une baisse confirmée ne justifie aucun achat.";

  // Persistent first, then seen on more runs, then the given tie-breaks.
  function bySeen(priority) {
    return (a, b) =>
      (a.persistence === "persistent" ? 0 : 1) - (b.persistence === "persistent" ? 0 : 1) ||
      b.observed_runs - a.observed_runs ||
      priority(a) - priority(b) ||
      a.label.localeCompare(b.label);
  }

  function buildRegressionInvestigation(input) {
    const given = objectOr(input);
    const episode = objectOr(given.episode);
    const comparison = isObject(given.comparison) ? given.comparison : null;
    const limit = threshold(episode.confirmation_threshold);
    const consecutive = count(episode.consecutive_regression_runs);
    const regressed = (Array.isArray(given.comparisons) ? given.comparisons : []).filter(
      (entry) =>
        isObject(entry) &&
        member(entry.comparison, "comparable") === true &&
        member(entry.comparison, "overall") === "regression",
    );
    const investigated = consecutive === 0 ? [] : regressed.slice(-consecutive);
    const runs = investigated.length;
    const confirmed = episode.confirmed === true && consecutive >= limit && runs >= limit;

    const baselineFrozen = given.baseline_environment_frozen === true;
    const baselineBounded = given.baseline_environment_time_bounded === true;
    const frozenRuns = investigated.filter((entry) => entry.environment_frozen === true).length;
    const boundedRuns = investigated.filter((entry) => entry.environment_time_bounded === true).length;
    const complete = runs > 0 && baselineFrozen && baselineBounded && frozenRuns === runs && boundedRuns === runs;
    const persistence = (seen) => (seen === runs ? "persistent" : "partial");

    const changes = new Map();
    if (baselineFrozen && baselineBounded) {
      for (const entry of investigated) {
        if (entry.environment_frozen !== true || entry.environment_time_bounded !== true) continue;
        const facts = member(entry.comparison, "changed_facts");
        for (const fact of Array.isArray(facts) ? facts : []) {
          const key = cleanText(member(fact, "key"), 80);
          const before = cleanText(member(fact, "before"), 100);
          const after = cleanText(member(fact, "after"), 100);
          if (!key || !before || !after || before === after) continue;
          const id = JSON.stringify([key, before, after]);
          const known = changes.get(id);
          if (known) known.observed_runs += 1;
          else {
            const label = cleanText(fact.label, 100) || key;
            changes.set(id, { key, label, before, after, observed_runs: 1 });
          }
        }
      }
    }
    const observedChanges = [...changes.values()]
      .map((change) => ({
        ...change,
        required_runs: runs,
        persistence: persistence(change.observed_runs),
        cause_proven: false,
      }))
      .sort(bySeen((change) => (Object.hasOwn(CHANGE_PRIORITY, change.key) ? CHANGE_PRIORITY[change.key] : 8)))
      .slice(0, 6);

    const signals = new Map();
    for (const entry of investigated) {
      const metrics = member(entry.comparison, "metrics");
      for (const metric of Array.isArray(metrics) ? metrics : []) {
        if (!isObject(metric) || (metric.status !== "regression" && metric.status !== "watch")) continue;
        const key = cleanText(metric.key, 80);
        if (!key) continue;
        const delta =
          metric.delta_percent !== undefined && metric.delta_percent !== null
            ? finiteOr(metric.delta_percent)
            : finiteOr(metric.delta);
        const known = signals.get(key);
        if (known) {
          known.observed_runs += 1;
          known.deltas.push(delta);
        } else {
          signals.set(key, {
            key,
            label: cleanText(metric.label, 100) || key,
            unit: cleanText(metric.unit, 24),
            observed_runs: 1,
            deltas: [delta],
          });
        }
      }
    }
    const recurringSignals = [...signals.values()]
      .map(({ deltas, ...signal }) => ({
        ...signal,
        required_runs: runs,
        persistence: persistence(signal.observed_runs),
        latest_delta: rounded(deltas[deltas.length - 1], 1),
        cause_proven: false,
      }))
      .sort(bySeen(() => 0))
      .slice(0, 6);

    const hypotheses = [];
    const hypothesis = (key, evidence) => {
      if (hypotheses.some((entry) => entry.key === key)) return;
      const [label, confidence, statement] = HYPOTHESES[key];
      hypotheses.push({
        key,
        label,
        confidence,
        evidence: boundedList(evidence, 4, 180),
        statement: statement.slice(0, 320),
        cause_proven: false,
      });
    };
    const changeEvidence = (keys) =>
      observedChanges
        .filter((change) => keys.includes(change.key))
        .map((change) => change.label + " " + change.before + " -> " + change.after);
    const persistentChange = (keys) =>
      observedChanges.some((change) => change.persistence === "persistent" && keys.includes(change.key));
    const persistentSignal = (key) =>
      recurringSignals.find((signal) => signal.persistence === "persistent" && signal.key === key);
    const signalEvidence = (signal) => [signal.label + " " + signal.observed_runs + "/" + signal.required_runs];
    if (confirmed && complete && persistentChange(DRIVER_KEYS)) {
      hypothesis("driver_runtime_change", changeEvidence(DRIVER_KEYS));
    }
    if (confirmed && complete && persistentChange(PATH_KEYS)) hypothesis("gpu_path_change", changeEvidence(PATH_KEYS));
    const offloadSignal = persistentSignal("gpu_offload_percent");
    if (confirmed && offloadSignal) hypothesis("gpu_allocation_shift", signalEvidence(offloadSignal));
    const temperatureSignal = persistentSignal("temperature_c");
    if (confirmed && temperatureSignal) hypothesis("thermal_pressure", signalEvidence(temperatureSignal));
    if (confirmed && !complete) {
      const yes = (flag) => (flag ? "oui" : "non");
      hypothesis("environment_evidence_incomplete", [
        "baseline figée : " + yes(baselineFrozen),
        "baseline temporelle : " + yes(baselineBounded),
        "runs bornés : " + boundedRuns + "/" + runs,
      ]);
    }
    if (confirmed && complete && hypotheses.length === 0) {
      hypothesis("unobserved_runtime_condition", ["aucun changement persistant capturé"]);
    }

    let status = "not_applicable";
    const overall = member(comparison, "overall");
    if (member(comparison, "comparable") === false) status = "comparison_suspended";
    else if (confirmed && !complete) status = "fresh_environment_required";
    else if (confirmed) status = "control_test_ready";
    else if (overall === "regression") status = "repeat_required";
    else if (overall === "stable" || overall === "improved") status = "episode_reset";
    const [testKey, testLabel, instruction, freshScan] = CONTROL_TESTS[status];

    return {
      schema: REGRESSION_INVESTIGATION_SCHEMA,
      investigation_version: "1.0.0",
      status,
      trend_confirmed: confirmed,
      cause_status: "not_proven",
      environment_coverage: {
        baseline_frozen: baselineFrozen,
        baseline_time_bounded: baselineBounded,
        regression_runs: runs,
        frozen_runs: frozenRuns,
        time_bounded_runs: boundedRuns,
        complete,
      },
      observed_changes: observedChanges,
      recurring_signals: recurringSignals,
      hypotheses: hypotheses.slice(0, 4),
      control_test: {
        key: testKey,
        label: testLabel,
        instruction,
        exact_protocol_required: true,
        fresh_scan_required: freshScan,
        one_variable_at_a_time: true,
        machine_mutation_started: false,
        purchase_started: false,
      },
      purchase: { justified: false, automatic_purchase: false, statement: INVESTIGATION_PURCHASE_STATEMENT },
      semantics: {
        correlation_is_not_causation: true,
        repeated_signal_is_not_cause: true,
        legacy_environment_is_not_backfilled: true,
        one_variable_control_required: confirmed,
        local_read_only_summary: true,
      },
    };
  }

  // A bounded copy of a stored investigation, or null for another schema.
  function normalizeRegressionInvestigation(document) {
    if (!isObject(document) || document.schema !== REGRESSION_INVESTIGATION_SCHEMA) return null;
    const coverage = objectOr(document.environment_coverage);
    const test = objectOr(document.control_test);
    const list = (value, n) => (Array.isArray(value) ? value.filter(isObject).slice(0, n) : []);
    const confirmed = document.trend_confirmed === true;
    return {
      schema: REGRESSION_INVESTIGATION_SCHEMA,
      investigation_version: cleanText(document.investigation_version, 24) || "1.0.0",
      status: cleanText(document.status, 48) || "not_applicable",
      trend_confirmed: confirmed,
      cause_status: "not_proven",
      environment_coverage: {
        baseline_frozen: coverage.baseline_frozen === true,
        baseline_time_bounded: coverage.baseline_time_bounded === true,
        regression_runs: count(coverage.regression_runs),
        frozen_runs: count(coverage.frozen_runs),
        time_bounded_runs: count(coverage.time_bounded_runs),
        complete: coverage.complete === true,
      },
      observed_changes: list(document.observed_changes, 6).map((change) => ({
        key: cleanText(change.key, 80),
        label: cleanText(change.label, 100),
        before: cleanText(change.before, 100),
        after: cleanText(change.after, 100),
        observed_runs: count(change.observed_runs),
        required_runs: count(change.required_runs),
        persistence: cleanText(change.persistence, 24),
        cause_proven: false,
      })),
      recurring_signals: list(document.recurring_signals, 6).map((signal) => ({
        key: cleanText(signal.key, 80),
        label: cleanText(signal.label, 100),
        unit: cleanText(signal.unit, 24),
        observed_runs: count(signal.observed_runs),
        required_runs: count(signal.required_runs),
        persistence: cleanText(signal.persistence, 24),
        latest_delta: nullableNumber(signal.latest_delta),
        cause_proven: false,
      })),
      hypotheses: list(document.hypotheses, 4).map((entry) => ({
        key: cleanText(entry.key, 80),
        label: cleanText(entry.label, 120),
        confidence: cleanText(entry.confidence, 48),
        evidence: boundedList(entry.evidence, 4, 180),
        statement: cleanText(entry.statement, 320),
        cause_proven: false,
      })),
      control_test: {
        key: cleanText(test.key, 80) || "none",
        label: cleanText(test.label, 180),
        instruction: cleanText(test.instruction, 360),
        exact_protocol_required: test.exact_protocol_required !== false,
        fresh_scan_required: test.fresh_scan_required === true,
        one_variable_at_a_time: test.one_variable_at_a_time !== false,
        machine_mutation_started: false,
        purchase_started: false,
      },
      purchase: { justified: false, automatic_purchase: false, statement: INVESTIGATION_PURCHASE_STATEMENT },
      semantics: {
        correlation_is_not_causation: true,
        repeated_signal_is_not_cause: true,
        legacy_environment_is_not_backfilled: true,
        one_variable_control_required: confirmed,
        local_read_only_summary: true,
      },
    };
  }

  // ---- Measured trend and measured decision ----

  const MEASURED_DECISION_SCHEMA = "korvanta.measured_decision.v1";

  const BOTTLENECK_ACTIONS = {
    storage_capacity: [
      "free_storage_then_retest",
      "Libérer de l'espace puis refaire le même préflight",
      "Le manque de stockage est le seul blocage directement mesuré.",
    ],
    runtime_backend: [
      "verify_runtime_then_retest",
      "Vérifier pilote et runtime, puis refaire le même test",
      "Un échec de chaîne GPU ne prouve pas que la carte graphique est trop faible.",
    ],
    allocation_unknown: [
      "measure_gpu_allocation",
      "Remesurer le placement CPU/GPU",
      "La vitesse seule ne permet pas d'attribuer un goulot matériel.",
    ],
    cpu_execution: [
      "compare_lighter_model",
      "Comparer un modèle plus léger",
      "Un modèle plus petit est l'essai minimal avant tout changement matériel.",
    ],
    vram_capacity: [
      "compare_smaller_model",
      "Comparer le même protocole avec un modèle plus petit",
      "Il faut vérifier si l'usage reste satisfait sans changer de GPU.",
    ],
    vram_headroom: [
      "compare_smaller_model",
      "Comparer un modèle entièrement placé en VRAM",
      "Une marge réduite ne suffit pas à justifier un achat.",
    ],
    thermal_throttling: [
      "stabilize_cooling_then_retest",
      "Stabiliser le refroidissement puis refaire le test",
      "Le refroidissement doit être corrigé avant d'évaluer un upgrade.",
    ],
    no_observed_hardware_bottleneck: [
      "keep_current_machine",
      "Garder la configuration actuelle",
      "Le modèle testé ne montre aucun manque matériel prioritaire.",
    ],
    unknown: [
      "repeat_standard_benchmark",
      "Lancer le benchmark standard exact",
      "Une décision utile exige une mesure et un placement CPU/GPU.",
    ],
  };

  const TREND_ACTIONS = {
    regression_signal: [
      "confirm_regression",
      "Répéter une fois le même protocole",
      "Un seul écart comparable déclenche une alerte, jamais un diagnostic de cause.",
    ],
    watch: [
      "watch_then_repeat",
      "Surveiller puis répéter le même protocole",
      "L'écart reste sous le seuil de régression et doit être confirmé.",
    ],
    not_comparable: [
      "restore_comparable_conditions",
      "Rétablir les mêmes conditions avant de comparer",
      "Une comparaison invalide ne doit déclencher ni alerte ni achat.",
    ],
  };

  const DECISION_PURCHASES = {
    regression_confirmed: [
      "no_buy_confirmed_regression_without_cause",
      "Baisse confirmée, achat toujours non justifié",
      "La répétition confirme la tendance, mais pas sa cause ni l'utilité d'un upgrade.",
      false,
    ],
    regression_signal: [
      "no_buy_single_regression",
      "Aucun achat sur un seul écart",
      "Confirme d'abord la baisse avec exactement le même protocole.",
      false,
    ],
    no_observed_hardware_bottleneck: [
      "no_buy",
      "Aucun achat prioritaire",
      "Cette mesure ne montre pas de manque matériel pour le modèle testé.",
      false,
    ],
    vram_capacity: [
      "conditional_vram",
      "Aucun achat avant le test d'un modèle plus léger",
      "Plus de VRAM ne devient utile que si ce palier de modèle est réellement nécessaire.",
      true,
    ],
    vram_headroom: [
      "measure_before_vram",
      "Aucun achat sur une marge VRAM réduite",
      "Compare d'abord un modèle entièrement placé en VRAM.",
      true,
    ],
    storage_capacity: [
      "free_space_before_storage",
      "Libérer de l'espace avant d'acheter",
      "Un achat de stockage n'est utile que si l'espace ne peut pas être récupéré.",
      true,
    ],
    thermal_throttling: [
      "cooling_before_upgrade",
      "Corriger le refroidissement avant tout upgrade",
      "Une nouvelle mesure est nécessaire après stabilisation thermique.",
      false,
    ],
  };

  const TREND_LABELS = {
    regression_signal: "Baisse mesurée à confirmer",
    watch: "Écart à surveiller",
    improved: "Performance locale en hausse",
    stable: "Performance locale stable",
  };

  function generationDelta(comparison) {
    const metrics = member(comparison, "metrics");
    const metric = (Array.isArray(metrics) ? metrics : []).find(
      (entry) => member(entry, "key") === "generation_tokens_per_second",
    );
    return metric ? nullableNumber(metric.delta_percent) : null;
  }

  function trendSummary(trend) {
    const given = objectOr(trend);
    const comparison = isObject(given.comparison) ? given.comparison : null;
    const episode = objectOr(given.episode);
    const limit = threshold(episode.confirmation_threshold);
    const runs = count(episode.consecutive_regression_runs);
    const confirmed =
      member(comparison, "comparable") === true &&
      member(comparison, "overall") === "regression" &&
      episode.confirmed === true &&
      runs >= limit;
    const summary = {
      key: "baseline_missing",
      label: "Première mesure comparable",
      comparable: false,
      confidence: "none",
      delta_percent: null,
      blockers: [],
      changed_facts: [],
      possible_causes: [],
      statement: "Aucune mesure antérieure strictement comparable n'est disponible.",
      confirmation_required: false,
    };
    if (given.reference_available === true && comparison) {
      if (comparison.comparable !== true) {
        Object.assign(summary, {
          key: "not_comparable",
          label: "Tendance suspendue",
          confidence: "low",
          delta_percent: generationDelta(comparison),
          blockers: boundedList(comparison.blockers, 6, 160),
          statement: "Les conditions diffèrent ; aucun verdict de régression n'est autorisé.",
        });
      } else {
        const overall = ["regression", "watch", "improved", "stable"].includes(comparison.overall)
          ? comparison.overall
          : "stable";
        const key = overall === "regression" ? (confirmed ? "regression_confirmed" : "regression_signal") : overall;
        const facts = (Array.isArray(comparison.changed_facts) ? comparison.changed_facts : []).map(
          (fact) =>
            cleanText(member(fact, "label"), 80) +
            " : " +
            cleanText(member(fact, "before"), 80) +
            " -> " +
            cleanText(member(fact, "after"), 80),
        );
        Object.assign(summary, {
          key,
          label: key === "regression_confirmed" ? "Baisse confirmée par " + runs + " mesures" : TREND_LABELS[key],
          comparable: true,
          confidence: cleanText(comparison.confidence, 24) || "mixed",
          delta_percent: generationDelta(comparison),
          changed_facts: boundedList(facts, 4, 220),
          possible_causes: boundedList(comparison.possible_causes, 3, 260),
          statement:
            cleanText(comparison.statement, 320) || "La comparaison mesure un écart ; elle ne démontre pas sa cause.",
          confirmation_required: key === "regression_signal" || key === "watch",
        });
      }
    }
    summary.episode = {
      schema: cleanText(episode.schema, 80) || "korvanta.performance_episode.v1",
      baseline_policy: cleanText(episode.baseline_policy, 64) || "none",
      baseline_captured_at: cleanText(episode.baseline_captured_at, 48),
      comparable_runs_after_baseline: count(episode.comparable_runs_after_baseline),
      regression_runs_against_baseline: count(episode.regression_runs_against_baseline),
      consecutive_regression_runs: runs,
      confirmation_threshold: limit,
      confirmed,
      cause_proven: false,
    };
    summary.investigation = normalizeRegressionInvestigation(episode.investigation);
    return summary;
  }

  function buildMeasuredDecision(input) {
    const given = objectOr(input);
    const run = objectOr(given.benchmark);
    const protocol = objectOr(given.protocol);
    const binding = objectOr(protocol.binding);
    const measurement = objectOr(protocol.measurement);
    const bottleneck = isObject(given.bottleneck) ? given.bottleneck : explainBottleneck(given);
    const primary = isObject(bottleneck.primary) ? bottleneck.primary : primaryOf(PRIMARY.unknown);
    const primaryKey = cleanText(primary.key, 80) || "unknown";
    const trend = trendSummary(given.trend);
    const measured = member(protocol.eligibility, "local_measured_proof") === true && run.success === true;
    const controlTest = trend.investigation ? trend.investigation.control_test : null;

    let action = Object.hasOwn(BOTTLENECK_ACTIONS, primaryKey) ? BOTTLENECK_ACTIONS[primaryKey] : BOTTLENECK_ACTIONS.unknown;
    if (primaryKey === "no_observed_hardware_bottleneck" || primaryKey === "unknown") {
      if (trend.key === "regression_confirmed") {
        action = [
          "inspect_changed_facts_then_control_run",
          (controlTest && controlTest.label) || "Examiner les changements datés puis lancer un test de contrôle",
          (controlTest && controlTest.instruction) || "Deux baisses comparables confirment la tendance, jamais sa cause.",
        ];
      } else if (TREND_ACTIONS[trend.key]) action = TREND_ACTIONS[trend.key];
    }

    const ownPurchase = objectOr(bottleneck.purchase);
    const byTrend = trend.key === "regression_confirmed" || trend.key === "regression_signal";
    const byBottleneck = Object.hasOwn(DECISION_PURCHASES, primaryKey) && !primaryKey.startsWith("regression_");
    const usedPurchase = byTrend
      ? DECISION_PURCHASES[trend.key]
      : byBottleneck
        ? DECISION_PURCHASES[primaryKey]
        : [
            "measure_first",
            cleanText(ownPurchase.headline, 240) || "Aucun achat avant preuve supplémentaire",
            cleanText(ownPurchase.summary, 320) || "La prochaine action utile est un test, pas un achat.",
            false,
          ];

    let status = "measured";
    if (!measured) status = "measurement_required";
    else if (trend.key === "regression_confirmed") status = "regression_confirmed";
    else if (trend.key === "regression_signal") status = "regression_to_confirm";
    else if (trend.key === "watch") status = "watch";
    else if (trend.key === "not_comparable") status = "comparison_suspended";
    else if (primaryKey === "no_observed_hardware_bottleneck") status = "no_change";
    else if (primaryKey !== "unknown") status = "action_recommended";

    let third = "Aucune projection de performance future n'est incluse.";
    if (trend.confirmation_required) third = "La tendance doit être confirmée par un nouveau run comparable.";
    else if (trend.key === "regression_confirmed") {
      third = "La répétition confirme la baisse, mais aucune cause n'est automatiquement attribuée.";
    }

    const generatedAt =
      cleanText(protocol.captured_at, 48) ||
      cleanText(given.generated_at, 48) ||
      isoTime(run.created_at_ms).slice(0, 48);
    return {
      schema: MEASURED_DECISION_SCHEMA,
      decision_version: "1.2.0",
      generated_at: generatedAt,
      status,
      headline: usedPurchase[1],
      fact: measured
        ? {
            label: "Fait mesuré",
            statement: "Débit Ollama API mesuré : " + figure(finiteOr(measurement.tokens_per_second)) + " tok/s.",
          }
        : { label: "Mesure requise", statement: "Aucun benchmark local exact n'est disponible." },
      diagnosis: {
        key: primaryKey,
        label: cleanText(primary.label, 160),
        confidence: cleanText(primary.confidence, 24) || "none",
        statement: cleanText(primary.statement, 320),
        hypotheses: boundedList(bottleneck.hypotheses, 3, 260),
        unknowns: boundedList(bottleneck.unknowns, 3, 260),
      },
      trend,
      action: {
        key: action[0],
        label: action[1],
        reason: action[2],
        control_test: controlTest,
        mutates_machine: false,
        starts_purchase: false,
      },
      purchase: {
        key: usedPurchase[0],
        headline: usedPurchase[1],
        summary: usedPurchase[2],
        conditional: usedPurchase[3],
        automatic_purchase: false,
      },
      evidence: {
        model: cleanText(binding.model, 200) || cleanText(run.model, 200),
        protocol: cleanText(protocol.schema, 80),
        measurement_source: cleanText(measurement.source, 48) || cleanText(run.measurement_source, 48),
        tokens_per_second: measured ? finiteOr(run.estimated_tokens_per_second) : null,
        runtime_processor:
          cleanText(measurement.runtime_processor, 24) || cleanText(run.runtime_processor, 24) || "unknown",
        gpu_offload_percent:
          measurement.allocation_measured === true ? nullableNumber(run.runtime_gpu_offload_percent) : null,
      },
      limitations: [
        "La décision vaut uniquement pour ce modèle, ce protocole et cette mesure.",
        "Une variation mesurée ne démontre jamais automatiquement sa cause.",
        third,
      ],
      semantics: {
        measured_before_decision: measured,
        correlation_is_not_causation: true,
        single_regression_is_alert_not_cause: true,
        repeated_regression_confirms_trend_not_cause: true,
        fixed_baseline_episode: true,
        controlled_regression_investigation: true,
        no_automatic_purchase: true,
        no_machine_mutation: true,
      },
    };
  }

  // ---- Proof card and privacy audit ----

  const PROOF_CARD_SCHEMA = "korvanta.proof_card.v1";
  const PRODUCT_PAGE = "https://korvanta.example/vovaz-helmora";
  const SHARED_REPORT = /^https:\/\/korvanta\.example\/r\/[A-Za-z0-9_-]+$/;
  const FORBIDDEN_KEYS = [
    "machine_key",
    "hostname",
    "host_name",
    "account",
    "email",
    "token",
    "authorization",
    "cookie",
    "path",
    "file_path",
    "ip",
    "user_agent",
    "prompt",
    "output",
    "output_preview",
    "output_text",
  ];

  function broadOs(machine) {
    const name = cleanText(machine.os_name, 80) || cleanText(machine.os, 80);
    if (/windows/i.test(name)) return "Windows";
    if (/linux|ubuntu|debian|fedora/i.test(name)) return "Linux";
    if (/mac|darwin/i.test(name)) return "macOS";
    return name || "OS non précisé";
  }

  function exactSharedReport(value) {
    const link = cleanText(value, 500);
    return SHARED_REPORT.test(link) ? link : "";
  }

  function buildProofCard(input) {
    const given = objectOr(input);
    const protocol = objectOr(given.protocol);
    const run = objectOr(given.benchmark);
    const machine = objectOr(given.scan);
    const binding = objectOr(protocol.binding);
    const measurement = objectOr(protocol.measurement);
    const eligibility = objectOr(protocol.eligibility);
    if (eligibility.local_measured_proof !== true) return null;
    if (cleanText(binding.model, 160) !== cleanText(run.model, 160)) return null;
    const tokens = finiteOr(run.estimated_tokens_per_second);
    if (!(Math.abs(finiteOr(measurement.tokens_per_second) - tokens) <= 0.01 + 1e-9)) return null;

    const bottleneck = isObject(given.bottleneck)
      ? given.bottleneck
      : explainBottleneck({ benchmark: given.benchmark, scan: given.scan });
    const decision = isObject(given.decision)
      ? given.decision
      : buildMeasuredDecision({ benchmark: run, protocol, bottleneck, trend: given.trend });
    const primary = objectOr(bottleneck.primary);
    const ownPurchase = objectOr(bottleneck.purchase);
    const producer = objectOr(protocol.producer);
    const standard = eligibility.standard_comparison === true;
    const sharedReport = exactSharedReport(given.share_url);
    const executionMode = cleanText(binding.execution_mode, 24) || cleanText(run.execution_mode, 24) || "auto";
    const model = cleanText(run.model, 160);
    return {
      schema: PROOF_CARD_SCHEMA,
      card_version: "1.1.0",
      generated_at: given.generated_at
        ? String(given.generated_at)
        : cleanText(protocol.captured_at, 48) || new Date().toISOString(),
      badge: {
        key: standard ? "standard_measured" : "local_measured",
        label: standard ? "Protocole standard mesuré" : "Mesure locale Korvanta",
        verified: false,
        verification_label: "Mesuré localement · identité non attestée",
      },
      headline: model + " · " + figure(tokens) + " tok/s",
      machine: {
        cpu: cleanText(machine.cpu_name, 160),
        ram_gb: nullableNumber(machine.ram_gb),
        vram_gb: nullableNumber(machine.vram_gb),
        gpu: cleanText(machine.gpu_name, 160) || cleanText(machine.gpu, 160),
        unified_memory: machine.unified_memory === true,
        os: broadOs(machine),
      },
      model: {
        ref: model,
        runtime: cleanText(binding.runtime, 32) || cleanText(run.runtime, 32),
        ollama_version: cleanText(binding.ollama_version, 80),
        execution_mode: executionMode,
      },
      measurement: {
        measured_at: cleanText(protocol.captured_at, 48) || cleanText(given.measured_at, 48),
        tokens_per_second: tokens,
        prompt_tokens_per_second: finiteOr(run.prompt_tokens_per_second),
        elapsed_ms: finiteOr(run.elapsed_ms),
        load_duration_ms: finiteOr(run.load_duration_ms),
        runtime_processor:
          cleanText(measurement.runtime_processor, 24) || cleanText(run.runtime_processor, 24) || "unknown",
        gpu_offload_percent:
          measurement.allocation_measured === true ? nullableNumber(run.runtime_gpu_offload_percent) : null,
        source: "ollama_api",
        measured: true,
      },
      protocol: {
        schema: protocol.schema,
        version: protocol.protocol_version,
        prompt_kind: cleanText(binding.prompt_kind, 80) || "custom",
        prompt_sha256: cleanText(binding.prompt_sha256, 64),
        execution_mode: executionMode,
        settings: isObject(binding.settings) ? binding.settings : {},
        public_aggregate_eligible: eligibility.public_aggregate === true,
      },
      diagnosis: {
        primary_key: cleanText(primary.key, 80) || "unknown",
        label: cleanText(primary.label, 160) || "Goulot non mesuré",
        confidence: cleanText(primary.confidence, 24) || "none",
        statement: cleanText(primary.statement, 320),
        purchase: {
          key: cleanText(ownPurchase.key, 80) || "measure_first",
          headline: cleanText(ownPurchase.headline, 240) || "Mesurer avant achat",
          summary: cleanText(ownPurchase.summary, 320) || "Aucun achat n'est déduit automatiquement.",
        },
      },
      decision,
      producer: {
        name: "Korvanta Vovaz Helmora",
        app_version: cleanText(producer.app_version, 40),
        build_id: cleanText(producer.build_id, 80),
        source_commit: cleanText(producer.source_commit, 80),
      },
      links: { shared_report: sharedReport, product: PRODUCT_PAGE },
      privacy: {
        raw_prompt_included: false,
        raw_output_included: false,
        machine_identifier_included: false,
        account_identifier_included: false,
        personal_path_included: false,
        ip_address_included: false,
      },
      assurance: {
        physical_field_proof: false,
        identity_verified: false,
        local_measurement_exact: true,
        digest_semantics: "coherence_only",
        verification_semantics: "coherence_not_provenance",
        revocable_public_link: sharedReport !== "",
      },
      limitations: [
        "Cette carte décrit une mesure locale ponctuelle, pas une garantie de performance permanente.",
        "Le checksum éventuel prouve la cohérence du JSON, jamais l'identité du PC ou de son propriétaire.",
        "La décision d'action et d'achat vaut uniquement pour ce modèle et ce protocole.",
        standard
          ? "La comparaison publique reste soumise aux contrôles serveur et au seuil de cohorte."
          : "Un prompt personnalisé n'est pas éligible aux comparaisons publiques standard.",
      ],
    };
  }

  const forbiddenKey = (key) => {
    const lower = key.toLowerCase();
    return FORBIDDEN_KEYS.some((name) => lower === name || lower.endsWith("_" + name));
  };

  // Refuses identifying keys at any depth and the given private texts.
  function proofCardPrivacyAudit(document, markers) {
    const violations = [];
    const walk = (value, trail) => {
      if (Array.isArray(value)) {
        value.forEach((item, index) => walk(item, [...trail, String(index)]));
      } else if (isObject(value)) {
        for (const key of Object.keys(value)) {
          const path = [...trail, key];
          if (forbiddenKey(key)) violations.push(path.join("."));
          walk(value[key], path);
        }
      }
    };
    walk(document, []);
    const text = canonicalJson(document === undefined || document === null ? {} : document) ?? "{}";
    for (const marker of Array.isArray(markers) ? markers : []) {
      if (typeof marker === "string" && marker !== "" && text.includes(marker)) violations.push("content:" + marker);
    }
    const found = unique(violations);
    return { ok: found.length === 0, violations: found };
  }

  // ---- Private comparison of two machines' cards ----

  const PRIVATE_MACHINE_COMPARISON_SCHEMA = "korvanta.private_machine_comparison.v1";
  const PRIVACY_FLAGS = [
    "raw_prompt_included",
    "raw_output_included",
    "machine_identifier_included",
    "account_identifier_included",
    "personal_path_included",
    "ip_address_included",
  ];
  const PRIVATE_METRICS = [
    ["generation_tokens_per_second", "Génération", "tok/s", "tokens_per_second", true],
    ["prompt_tokens_per_second", "Préremplissage", "tok/s", "prompt_tokens_per_second", true],
    ["load_duration_ms", "Chargement", "ms", "load_duration_ms", false],
    ["elapsed_ms", "Durée totale", "ms", "elapsed_ms", false],
    ["gpu_offload_percent", "Placement GPU", "points", "gpu_offload_percent", true],
  ];
  const PRIVATE_LIMITATIONS = [
    "Le résultat vaut uniquement pour ce modèle, ce prompt, ce runtime, cette version Ollama et ces réglages.",
    "Le SHA-256 vérifie la cohérence de chaque JSON, jamais l'identité du propriétaire ou du PC.",
    "Un écart de vitesse ne compare ni la qualité des réponses ni la valeur générale des machines.",
    "Aucune cause et aucun achat ne sont déduits de cette comparaison.",
  ];

  function privateMachineProofCardBlockers(card, slot, integrityVerified) {
    const prefix = (slot === "b" ? "Carte B" : "Carte A") + " : ";
    const given = objectOr(card);
    const integrity = objectOr(given.integrity);
    const model = objectOr(given.model);
    const protocol = objectOr(given.protocol);
    const measurement = objectOr(given.measurement);
    const privacy = objectOr(given.privacy);
    const reasons = [];
    if (given.schema !== PROOF_CARD_SCHEMA) reasons.push("schéma de carte invalide");
    if (integrityVerified !== true) reasons.push("SHA-256 non vérifié");
    if (integrity.algorithm !== "SHA-256" || !isHexDigest(integrity.digest)) reasons.push("empreinte SHA-256 absente");
    if (!proofCardPrivacyAudit(card).ok) reasons.push("données interdites détectées");
    if (!cleanText(model.ref, 160)) reasons.push("modèle absent");
    if (!cleanText(model.runtime, 32)) reasons.push("runtime absent");
    if (!cleanText(model.ollama_version, 80)) reasons.push("version Ollama absente");
    const protocolMode = cleanText(protocol.execution_mode, 24);
    const modelMode = cleanText(model.execution_mode, 24);
    if (!protocolMode && !modelMode) reasons.push("mode d'exécution absent");
    else if (protocolMode && modelMode && protocolMode !== modelMode) reasons.push("mode d'exécution interne incohérent");
    if (protocol.schema !== PROTOCOL_SCHEMA) reasons.push("protocole v2 absent");
    if (protocol.version !== "2.0.0") reasons.push("version du protocole absente ou incompatible");
    if (!cleanText(protocol.prompt_kind, 80)) reasons.push("type de prompt absent");
    if (!isHexDigest(protocol.prompt_sha256)) reasons.push("digest du prompt absent");
    if (!isObject(protocol.settings)) reasons.push("réglages d'exécution absents");
    const tokens = toNumber(measurement.tokens_per_second);
    if (
      measurement.measured !== true ||
      measurement.source !== "ollama_api" ||
      !(Number.isFinite(tokens) && tokens > 0) ||
      member(given.assurance, "local_measurement_exact") !== true
    ) {
      reasons.push("mesure Ollama API exacte absente");
    }
    const offload = nullableNumber(measurement.gpu_offload_percent);
    if (offload !== null && (offload < 0 || offload > 100)) reasons.push("placement GPU hors limites");
    if (PRIVACY_FLAGS.some((flag) => privacy[flag] !== false)) reasons.push("déclaration de confidentialité incompatible");
    return unique(reasons).map((reason) => prefix + reason);
  }

  function protocolIdentity(card) {
    const model = objectOr(member(card, "model"));
    const protocol = objectOr(member(card, "protocol"));
    return {
      model: cleanText(model.ref, 160),
      protocol_version: cleanText(protocol.version, 24),
      prompt_kind: cleanText(protocol.prompt_kind, 80),
      prompt_sha256: cleanText(protocol.prompt_sha256, 64).toLowerCase(),
      runtime: cleanText(model.runtime, 32),
      ollama_version: cleanText(model.ollama_version, 80),
      execution_mode: cleanText(protocol.execution_mode, 24) || cleanText(model.execution_mode, 24),
      settings: sortedKeys(isObject(protocol.settings) ? protocol.settings : {}),
    };
  }

  const IDENTITY_CHECKS = [
    ["model", "modèle différent"],
    ["protocol_version", "version de protocole différente"],
    ["prompt_kind", "type de prompt différent"],
    ["prompt_sha256", "prompt différent"],
    ["runtime", "runtime différent"],
    ["ollama_version", "version Ollama différente"],
    ["execution_mode", "mode CPU/GPU différent"],
  ];

  const cardDigest = (card) => cleanText(member(member(card, "integrity"), "digest"), 64).toLowerCase();

  function machineOf(card, slot) {
    const machine = objectOr(member(card, "machine"));
    return {
      slot,
      label: slot === "a" ? "Machine A" : "Machine B",
      cpu: cleanText(machine.cpu, 160),
      ram_gb: nullableNumber(machine.ram_gb),
      vram_gb: nullableNumber(machine.vram_gb),
      gpu: cleanText(machine.gpu, 160),
      unified_memory: machine.unified_memory === true,
      os: cleanText(machine.os, 80),
      measured_at: cleanText(member(member(card, "measurement"), "measured_at"), 48),
      proof_digest: cardDigest(card),
    };
  }

  function privateMetric([key, label, unit, field, higherIsBetter], cardA, cardB) {
    const a = nullableNumber(member(member(cardA, "measurement"), field));
    const b = nullableNumber(member(member(cardB, "measurement"), field));
    const entry = { key, label, unit, a, b };
    const unavailable = a === null || b === null || (key !== "gpu_offload_percent" && (a <= 0 || b <= 0));
    if (unavailable) {
      return {
        ...entry,
        delta: null,
        delta_percent: null,
        relative_gap_percent: null,
        interpretation: "unavailable",
        observed_faster_slot: null,
      };
    }
    const delta = rounded(b - a, 3);
    const deltaPercent = a === 0 ? null : rounded(((b - a) / Math.abs(a)) * 100, 1);
    const largest = Math.max(Math.abs(a), Math.abs(b));
    const gap = largest === 0 ? 0 : rounded((Math.abs(b - a) / largest) * 100, 1);
    const effective = deltaPercent === null ? null : higherIsBetter ? deltaPercent : -deltaPercent;
    const close = effective !== null && Math.abs(effective) < 3;
    let interpretation = "a_measured_faster";
    if (close) interpretation = "measured_close";
    else if (effective === null) interpretation = "measured_difference";
    else if (effective > 0) interpretation = "b_measured_faster";
    const slot = close || effective === null ? null : effective > 0 ? "b" : "a";
    return {
      ...entry,
      delta,
      delta_percent: deltaPercent,
      relative_gap_percent: gap,
      interpretation,
      observed_faster_slot: slot,
    };
  }

  function comparePrivateMachineProofCards(input) {
    const given = objectOr(input);
    const cardA = given.card_a;
    const cardB = given.card_b;
    const blockers = [
      ...privateMachineProofCardBlockers(cardA, "a", given.integrity_a_verified === true),
      ...privateMachineProofCardBlockers(cardB, "b", given.integrity_b_verified === true),
    ];
    if (given.owner_confirmed !== true) blockers.push("Confirmez que vous contrôlez les deux machines et leurs exports");
    const digestA = cardDigest(cardA);
    if (digestA && digestA === cardDigest(cardB)) blockers.push("Les deux cartes sont identiques");
    const identityA = protocolIdentity(cardA);
    const identityB = protocolIdentity(cardB);
    for (const [key, text] of IDENTITY_CHECKS) if (identityA[key] !== identityB[key]) blockers.push(text);
    if (canonicalJson(identityA.settings) !== canonicalJson(identityB.settings)) {
      blockers.push("réglages d'exécution différents");
    }
    const found = unique(blockers);
    const comparable = found.length === 0;
    const metrics = comparable ? PRIVATE_METRICS.map((row) => privateMetric(row, cardA, cardB)) : [];
    let statement = "Aucun écart n'est calculé tant que les conditions diffèrent.";
    if (comparable) {
      const generation = metrics[0];
      if (generation.interpretation === "measured_close") {
        statement = "Écart de génération inférieur à 3\u00a0% sur ce test exact.";
      } else if (generation.observed_faster_slot) {
        statement =
          "Le débit de génération mesuré par la machine " +
          generation.observed_faster_slot.toUpperCase() +
          " est le plus élevé sur ce test exact.";
      } else statement = "Le débit de génération n'est pas interprétable.";
    }
    return {
      schema: PRIVATE_MACHINE_COMPARISON_SCHEMA,
      comparison_version: "1.0.0",
      generated_at: cleanText(given.generated_at, 48),
      status: comparable ? "measured_difference" : "comparison_suspended",
      comparable,
      blockers: found,
      protocol: comparable ? identityA : null,
      machines: { a: machineOf(cardA, "a"), b: machineOf(cardB, "b") },
      metrics,
      summary: {
        headline: comparable ? "Écart mesuré sur protocole identique" : "Comparaison suspendue",
        statement,
        global_winner: false,
        quality_compared: false,
        purchase_justified: false,
      },
      context: {
        same_owner_and_two_machines_claimed: given.owner_confirmed === true,
        owner_identity_verified: false,
        distinct_machines_verified: false,
        local_only: true,
        network_used: false,
      },
      semantics: {
        exact_protocol_only: true,
        one_protocol_only: true,
        performance_not_quality: true,
        no_global_winner: true,
        no_purchase_advice: true,
        no_network_discovery: true,
        no_implicit_sync: true,
        ownership_claim_is_not_attestation: true,
        digest_proves_coherence_not_identity: true,
        cause_proven: false,
      },
      limitations: [...PRIVATE_LIMITATIONS],
    };
  }

  window.__KORVANTA_BENCHMARK_PROOF_ENGINE__ = Object.freeze({
    STANDARD_QUESTION,
    STANDARD_PROMPT,
    DEFAULT_SETTINGS,
    BENCHMARK_PROTOCOL_SCHEMA: PROTOCOL_SCHEMA,
    BOTTLENECK_SCHEMA,
    MEASURED_DECISION_SCHEMA,
    PROOF_CARD_SCHEMA,
    REGRESSION_INVESTIGATION_SCHEMA,
    PRIVATE_MACHINE_COMPARISON_SCHEMA,
    buildBenchmarkProtocol,
    compareBenchmarkProtocols,
    canonicalJson,
    canonicalJsonFault,
    explainBottleneck,
    buildRegressionInvestigation,
    buildMeasuredDecision,
    buildProofCard,
    proofCardPrivacyAudit,
    privateMachineProofCardBlockers,
    comparePrivateMachineProofCards,
  });
})();
