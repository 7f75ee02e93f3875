// The capability passport: its document built from the page's facts (given
// as one `sources` object, so the rules read no page state), its source
// revision, the currency test, the summary and the Markdown.
import { finiteNumber, isPlainObject, nonEmptyText, numberOrNull, objectOr } from "../../lib/values.js";
import { modelLabel } from "../../shared/model-label.js";

export const PASSPORT_SCHEMA = "korvanta.ai_capability_passport.v1";
export const PASSPORT_VERSION = "1.6.0";
// The web view layer that seals the passport; the core compares the same text.
export const PASSPORT_PRODUCER_LAYER = "webkitgtk_webview";
export const ISSUER_NAME = "Korvanta Vovaz Helmora";
export const NO_SCAN_DOCUMENT = "Scan requis avant création de l'instantané";

export const PASSPORT_LIMITATIONS = Object.freeze([
  "Le diagnostic décrit les signaux exposés au moment du scan et du benchmark ; il ne certifie pas la stabilité sous charge longue.",
  "La fréquence et le canal mémoire peuvent être estimés selon les informations fournies par le système.",
  "La preuve d'offload GPU dépend de la disponibilité de l'API Ollama /api/ps après le benchmark.",
  "Zoziz Avuzizora compare des réglages d'exécution sur le même modèle ; il ne mesure pas une nouvelle quantification et n'améliore pas les poids du modèle.",
  "Flight Recorder compare des mesures locales liées à une référence explicite ; ses causes possibles restent des hypothèses et ne constituent pas une preuve terrain physique.",
  "Upgrade Digital Twin simule des scénarios ; alimentation, connecteurs, dimensions, slots et QVL doivent être vérifiés physiquement avant achat.",
  "Tests privés compare des sorties avec des critères déterministes bornés ; les prompts et réponses bruts ne sont pas inclus dans l'instantané.",
  "Install Safety Preflight estime le budget du modèle et mesure l'espace du volume Ollama sans exporter son chemin ; il ne prédit pas la vitesse ni l'offload GPU.",
  "IA Image Readiness rapproche GPU, mémoire, stockage et accélération pour choisir un parcours ComfyUI ; il n'installe rien et ne remplace pas un premier rendu mesuré.",
  "La sonde ComfyUI interroge uniquement GET /system_stats sur 127.0.0.1 après un clic utilisateur ; elle jette argv et ne lit ni workflows, modèles, historique, images ou fichiers personnels.",
  "Un runtime ComfyUI observé n'atteste ni son installation, ni sa provenance, ni sa stabilité ; aucune performance d'image n'est mesurée.",
  "La bibliothèque IA Image limite les installations à un catalogue épinglé ; la licence de chaque modèle reste distincte et les indications de VRAM ne garantissent ni vitesse ni qualité.",
  "Les workflows IA Image sont des graphes ComfyUI Core exportés sans exécution ; leur compatibilité finale dépend du runtime et du modèle effectivement installés.",
  "Benchmark Protocol v2 lie modèle, empreinte du prompt, runtime, version Ollama, réglages et métriques ; son checksum prouve la cohérence, jamais l'identité.",
  "Bottleneck Explainer sépare faits, hypothèses et inconnues ; sa recommandation d'achat reste conditionnelle au scénario mesuré.",
  "La carte de preuve locale n'est ni une attestation matérielle ni une identité vérifiée ; l'éligibilité publique exige encore les contrôles serveur.",
  "Le serveur MCP local est désactivé par défaut, lié à 127.0.0.1, borné dans le temps et strictement en lecture seule ; son jeton éphémère n'est pas inclus dans cet instantané.",
  "Le checksum SHA-256 est produit dans la WebView puis relu par le cœur natif à l'ouverture du serveur MCP ; il prouve seulement la cohérence du JSON reçu, jamais sa provenance.",
  "L'instantané n'est signé ni par une clé du cœur natif ni par le système d'exploitation ; il ne constitue ni une attestation matérielle ni une preuve d'identité du PC ou de son propriétaire.",
  "Cet instantané ne constitue pas une validation de stratégie financière ni un résultat de backtest.",
]);

export const INTEGRITY_STATEMENT =
  "Checksum de cohérence locale produit dans la WebView : aucune signature, attestation OS, provenance matérielle ou identité vérifiée.";

const text = (value, fallback = "") => (nonEmptyText(value) ? String(value) : fallback);
const installed = (entry) => isPlainObject(entry) && entry.installed === true;
const schemaIs = (value, schema) => isPlainObject(value) && value.schema === schema;
const versionIs = (value, schema) => isPlainObject(value) && value.schema_version === schema;

export function scanModels(scan) {
  return Array.isArray(objectOr(scan).installed_models) ? scan.installed_models.filter(isPlainObject) : [];
}

export function scanMachineKey(scan) {
  return text(objectOr(scan).machine_key);
}

// Which booleans the passport states about the machine and the page.
export function passportCapabilities(sources) {
  const scan = objectOr(sources.scan);
  const runtimes = objectOr(scan.runtimes);
  const report = objectOr(sources.report);
  const doctor = objectOr(sources.doctor);
  const engine = objectOr(report.recommendation_engine);
  const autopilot = objectOr(report.model_autopilot);
  const library = report.image_model_library;
  const usable = sources.hasUsableOllama === true;
  return {
    scan_hardware: true,
    detect_windows_ollama: installed(runtimes.ollama),
    detect_wsl: installed(runtimes.wsl),
    detect_wsl_ollama: installed(runtimes.ollama_wsl) || objectOr(runtimes.wsl).ollama_ready === true,
    manage_ollama_models: usable,
    run_local_benchmark: usable,
    run_local_dialogue: usable,
    gpu_allocation_proven: ["gpu-proven", "hybrid-proven"].includes(objectOr(sources.runtimeEvidence).status),
    hardware_doctor_v2: doctor.schema === "korvanta.hardware_doctor.v2",
    runtime_driver_intelligence_v1: schemaIs(objectOr(doctor.runtime).driver_intelligence, "korvanta.runtime_driver_intelligence.v1"),
    recommendation_engine_v2: Boolean(engine.winner),
    model_autopilot_v1: Boolean(autopilot.active || autopilot.recommended),
    flight_recorder_v1: Boolean(objectOr(report.flight_recorder).reference),
    upgrade_digital_twin_v1: Boolean(report.upgrade_digital_twin),
    private_workload_packs_v1: true,
    local_capability_bridge_v1: true,
    local_mcp_read_only_v0_1: true,
    install_safety_preflight_v1: true,
    image_readiness_v1: versionIs(report.image_readiness, "korvanta.image_readiness.v1"),
    comfyui_runtime_probe_v1: versionIs(report.image_runtime_probe, "korvanta.comfyui_runtime_probe.v1"),
    comfyui_image_benchmark_v1: versionIs(report.image_benchmark, "korvanta.comfyui_image_benchmark_run.v1"),
    comfyui_model_library_v1: versionIs(library, "korvanta.comfyui_model_library_report.v1"),
    comfyui_workflow_packs_v1: Array.isArray(objectOr(library).workflow_pack_ids) && library.workflow_pack_ids.length > 0,
    benchmark_protocol_v2: Boolean(objectOr(report.benchmark).benchmark_protocol_v2),
    bottleneck_explainer_v1: schemaIs(report.bottleneck_explainer, "korvanta.bottleneck_explainer.v1"),
    measured_decision_v1: schemaIs(report.measured_decision, "korvanta.measured_decision.v1"),
    proof_card_v1: Boolean(report.proof_card),
    local_arena: Boolean(report.arena),
    vantrel_profile_export: true,
  };
}

// What the passport leaves out; a rule on a record the report does not hold
// stays true.
export function passportPrivacy(report) {
  const own = objectOr(report);
  const when = (record, rule) => (isPlainObject(record) ? rule(objectOr(record.evidence), record) : true);
  const library = own.image_model_library;
  return {
    local_generation: true,
    excludes_account_tokens: true,
    excludes_prompt_and_model_outputs: true,
    excludes_private_workload_prompts: true,
    excludes_private_workload_outputs: true,
    excludes_personal_files: true,
    excludes_ollama_storage_path: true,
    proof_card_excludes_machine_key: true,
    proof_card_excludes_raw_prompt_and_output: true,
    machine_key_is_local_pseudonymous_identifier: true,
    image_readiness_excludes_raw_files: when(own.image_readiness, (e) => !e.raw_files_scanned),
    image_readiness_excludes_model_downloads: when(own.image_readiness, (e) => !e.model_download_started),
    image_runtime_probe_excludes_argv: when(own.image_runtime_probe, (e) => Boolean(e.argv_discarded)),
    image_runtime_probe_excludes_workflows: when(own.image_runtime_probe, (e) => !e.workflow_read),
    image_runtime_probe_excludes_models_and_history: when(own.image_runtime_probe, (e) => !e.model_list_read && !e.history_read),
    image_runtime_probe_excludes_personal_files: when(own.image_runtime_probe, (e) => !e.personal_files_read),
    image_benchmark_excludes_image_bytes: when(own.image_benchmark, (e) => !e.image_bytes_read_by_korvanta),
    image_benchmark_excludes_other_history: when(own.image_benchmark, (e) => !e.other_history_read),
    image_benchmark_excludes_cloud_and_credentials: when(own.image_benchmark, (e) => !e.cloud_api_used && !e.credentials_sent),
    image_model_library_excludes_custom_filenames:
      isPlainObject(library) && isPlainObject(library.inventory) ? !library.inventory.custom_filenames_included : true,
    image_model_library_excludes_paths_and_credentials: isPlainObject(library)
      ? !objectOr(library.inventory).absolute_path_included &&
        !objectOr(library.active_or_last_download).absolute_path_included &&
        !objectOr(library.active_or_last_download).credentials_included
      : true,
  };
}

export const PASSPORT_ASSURANCE = Object.freeze({
  level: "self_consistency_only",
  producer_layer: PASSPORT_PRODUCER_LAYER,
  digest_generated_by: "web_crypto_sha256",
  native_rederived: false,
  os_key_attested: false,
  machine_identity_proven: false,
  owner_identity_proven: false,
  provenance_verified: false,
  portable_unsigned_json: true,
});

export function integrityBlock(digest) {
  return {
    algorithm: "SHA-256",
    canonicalization: "recursive-key-sort-json-v1",
    scope: "canonical_document_without_integrity",
    digest,
    identity_signature: false,
    verification_semantics: "coherence_not_provenance",
    statement: INTEGRITY_STATEMENT,
  };
}

function benchmarkProof(entry) {
  const nullable = (value) => (value === undefined ? null : value);
  return {
    model: entry.model ?? "",
    measured_at_ms: finiteNumber(entry.created_at_ms) ?? 0,
    execution_mode: text(entry.execution_mode, "auto"),
    measurement_source: text(entry.measurement_source, "legacy_history"),
    tokens_per_second: finiteNumber(entry.estimated_tokens_per_second) ?? 0,
    elapsed_ms: finiteNumber(entry.elapsed_ms) ?? 0,
    runtime_processor: text(entry.runtime_processor, "unknown"),
    gpu_offload_percent: finiteNumber(entry.runtime_gpu_offload_percent) ?? 0,
    runtime_evidence_source: text(entry.runtime_evidence_source),
    autopilot_profile: text(entry.autopilot_active_profile) || text(entry.autopilot_profile),
    tuning: nullable(entry.tuning),
    protocol: nullable(entry.benchmark_protocol_v2),
    bottleneck: nullable(entry.bottleneck_explainer),
    decision: nullable(entry.measured_decision_v1),
    proof_card: nullable(entry.proof_card_v1),
  };
}

const COPIED_REPORT_MEMBERS = [
  "model_autopilot", "bottleneck_explainer", "measured_decision", "proof_card", "flight_recorder", "upgrade_digital_twin",
  "private_workload_pack", "install_safety_preflight", "image_readiness", "image_runtime_probe", "image_benchmark",
  "image_model_library", "arena",
];

// The passport without its integrity block. sources: scan, report (the
// readiness report), release, doctor, gpuDiagnostic, runtimeEvidence,
// gpuLabel, history (newest first), hasUsableOllama, vantrel, bridgePolicy,
// issuerUrl, now (an ISO instant) and revision (the source revision).
export function passportDocument(sources) {
  if (!isPlainObject(sources.scan)) throw new Error(NO_SCAN_DOCUMENT);
  const scan = sources.scan;
  const report = objectOr(sources.report);
  const release = objectOr(sources.release);
  const raw = objectOr(scan.raw_scan);
  const ram = numberOrNull(scan.ram_gb);
  const vram = numberOrNull(scan.vram_gb);
  const storage = numberOrNull(scan.storage_free_gb);
  const vantrel = objectOr(sources.vantrel);
  const document = {
    schema: PASSPORT_SCHEMA,
    document_kind: "capability_snapshot",
    passport_version: PASSPORT_VERSION,
    generated_at: sources.now,
    source_revision: sources.revision,
    issuer: { name: ISSUER_NAME, url: sources.issuerUrl, role: "local_ai_capability_assessment" },
    binding: {
      machine_key: scanMachineKey(scan),
      app_version: text(release.app_version, "0.1.1"),
      build_id: text(release.build_id, "unknown-build"),
      source_commit: text(release.source_commit),
      os: [scan.os_name, scan.os_version].filter((part) => nonEmptyText(part)).join(" "),
    },
    machine: {
      cpu: text(scan.cpu_name, "non détecté"),
      cpu_cores: numberOrNull(scan.cpu_cores),
      ram_gb: ram,
      vram_gb: vram,
      storage_free_gb: storage,
      gpu: sources.gpuLabel,
      gpu_vendor: text(scan.gpu_vendor),
      unified_memory: scan.unified_memory === true,
    },
    machine_provenance: {
      ram_gb: ram === null ? "not_detected" : text(objectOr(raw.memory_probe).source, "scan"),
      vram_gb: vram === null ? "not_detected" : text(objectOr(raw.gpu_probe).source, "scan"),
      storage_free_gb: storage === null ? "not_detected" : "scan",
    },
    hardware_doctor: sources.doctor ?? null,
    gpu_diagnostic: sources.gpuDiagnostic ?? null,
    runtime_readiness: { ...objectOr(report.runtime_readiness), evidence: sources.runtimeEvidence ?? null },
    capabilities: passportCapabilities(sources),
    installed_models: scanModels(scan).map((model) => ({
      ref: modelLabel(model),
      size_gb: numberOrNull(model.size_gb),
      runtime: text(model.source) || text(model.runtime) || "ollama",
    })),
    benchmark_proofs: (Array.isArray(sources.history) ? sources.history : [])
      .filter((entry) => isPlainObject(entry) && entry.success === true)
      .slice(0, 12)
      .map(benchmarkProof),
    recommendation: {
      usage_profile: report.usage_profile ?? null,
      recommended_model: report.recommended_model ?? null,
      engine: report.recommendation_engine ?? null,
      upgrade: Array.isArray(report.upgrades) && report.upgrades.length ? report.upgrades[0] : null,
    },
  };
  for (const name of COPIED_REPORT_MEMBERS) {
    if (report[name] !== undefined && report[name] !== null) document[name] = report[name];
  }
  document.vantrel_handoff = {
    schema: vantrel.schema,
    status: vantrel.status,
    recommended_model: vantrel.recommended_model,
    recommended_roles: vantrel.recommended_roles,
    boundary: vantrel.separation_rules,
  };
  document.interoperability = {
    local_capability_bridge: sources.bridgePolicy,
    default_state: "disabled",
    consent_required: true,
    snapshot_only: true,
    mutating_commands_exposed: false,
  };
  document.privacy = passportPrivacy(report);
  document.assurance = { ...PASSPORT_ASSURANCE };
  document.limitations = [...PASSPORT_LIMITATIONS];
  return document;
}

// The text that changes whenever a source of the passport does. sources:
// scan, release, history, benchmark, autopilot, flightRecorder, digitalTwin,
// privateWorkload, preflight, imageReadiness, imageRuntime, imageBenchmark,
// imageLibrary, recommendationRun, arenaRun; canonical: the page's writer.
export function passportSourceRevision(sources, canonical) {
  const scan = objectOr(sources.scan);
  const release = objectOr(sources.release);
  const history = Array.isArray(sources.history) ? sources.history : [];
  const newest = objectOr(history[0] ?? sources.benchmark);
  const written = (value) => canonical(value ?? {}) ?? "{}";
  const runMark = (run) => {
    const own = objectOr(run);
    return String(own.created_at_ms || own.id || "");
  };
  const raw = objectOr(scan.raw_scan);
  return [
    text(scan.machine_key, "unscanned"),
    text(release.app_version),
    text(release.build_id),
    String(finiteNumber(newest.created_at_ms) ?? 0),
    text(newest.model),
    written(newest.benchmark_protocol_v2),
    written(newest.bottleneck_explainer),
    written(newest.measured_decision_v1),
    written(sources.autopilot),
    written(sources.flightRecorder),
    written(sources.digitalTwin),
    written(sources.privateWorkload),
    written(sources.preflight),
    written(sources.imageReadiness),
    written(sources.imageRuntime),
    written(sources.imageBenchmark),
    written(sources.imageLibrary),
    runMark(sources.recommendationRun),
    runMark(sources.arenaRun),
    scanModels(scan).map(modelLabel).sort().join(","),
    written({
      gpu: raw.gpu_probe ?? {},
      memory: raw.memory_probe ?? {},
      motherboard: raw.motherboard_probe ?? {},
      runtimes: scan.runtimes ?? {},
    }),
  ].join("|");
}

// A passport is current while its revision and its machine are those of now.
export function passportIsCurrent(passport, revision, scan) {
  return (
    isPlainObject(passport) &&
    passport.schema === PASSPORT_SCHEMA &&
    passport.source_revision === revision &&
    objectOr(passport.binding).machine_key === scanMachineKey(scan)
  );
}

export function passportSummary(passport) {
  const binding = objectOr(passport.binding);
  const integrity = objectOr(passport.integrity);
  return {
    schema: passport.schema,
    document_kind: passport.document_kind,
    passport_version: passport.passport_version,
    generated_at: passport.generated_at,
    machine_key: binding.machine_key,
    app_version: binding.app_version,
    build_id: binding.build_id,
    doctor_score: finiteNumber(objectOr(passport.hardware_doctor).score) ?? null,
    runtime_status: text(objectOr(passport.runtime_readiness).key, "untested"),
    upgrade_digital_twin_decision: text(objectOr(objectOr(passport.upgrade_digital_twin).decision).key, "not_simulated"),
    install_safety_preflight_verdict: text(objectOr(passport.install_safety_preflight).verdict, "not_run"),
    image_readiness_status: text(objectOr(passport.image_readiness).status, "not_run"),
    image_runtime_status: text(objectOr(passport.image_runtime_probe).status, "not_run"),
    image_benchmark_status: text(objectOr(passport.image_benchmark).status, "not_run"),
    digest_algorithm: text(integrity.algorithm),
    digest: text(integrity.digest),
    identity_signature: false,
    assurance_level: text(objectOr(passport.assurance).level, "unknown"),
    coherence_verified: true,
    provenance_verified: false,
  };
}

// "abcdef0123456789…01234567": the first 16 and the last 8 characters.
export function shortDigest(digest) {
  const own = text(digest);
  return own.length > 24 ? own.slice(0, 16) + "…" + own.slice(-8) : own;
}

function imageLine(passport, durationLabel) {
  const benchmark = objectOr(passport.image_benchmark);
  const metrics = objectOr(benchmark.metrics);
  if (metrics.performance_measured === true) {
    const checkpoint = text(objectOr(benchmark.checkpoint).label, "Checkpoint non nommé");
    return checkpoint + " · " + durationLabel(metrics.total_elapsed_ms) + " mesuré · qualité non notée";
  }
  if (isPlainObject(passport.image_readiness)) return text(passport.image_readiness.headline, "IA Image") + " · rendu non mesuré";
  return "diagnostic non lancé";
}

// The passport's section of the readiness report; CURRENT says whether the
// passport given is current.
export function passportMarkdown(passport, current, durationLabel = (ms) => String(ms ?? 0) + " ms") {
  const head = ["## Instantané de capacités IA", ""];
  if (!current || !isPlainObject(passport)) return [...head, "- Non généré ou à régénérer après les dernières mesures."].join("\n");
  const summary = passportSummary(passport);
  const twin = objectOr(objectOr(passport.upgrade_digital_twin).decision);
  return [
    ...head,
    "- Schéma : " + summary.schema,
    "- Généré : " + summary.generated_at,
    "- Doctor : " + (summary.doctor_score ?? "?") + "/100",
    "- Runtime : " + summary.runtime_status,
    "- IA Image : " + imageLine(passport, durationLabel),
    "- Build : " + summary.build_id,
    "- SHA-256 : " + summary.digest,
    "- Upgrade Digital Twin : " + text(twin.label, "aucun scénario"),
    "- Niveau d'assurance : cohérence du JSON uniquement.",
    "- Provenance : non vérifiée ; aucune signature du cœur natif ou du système d'exploitation, aucune attestation matérielle.",
  ].join("\n");
}
