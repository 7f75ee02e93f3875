// The read-only contract of the local capability bridge: its constants, the
// policy the passport and the Vantrel profile state, and the payload the
// page sends to open it around a sealed passport.
import { isPlainObject, nonEmptyText, objectOr } from "../../lib/values.js";

export const LOCAL_CAPABILITY_BRIDGE_SCHEMA = "korvanta.local_capability_bridge.v1";
export const LOCAL_CAPABILITY_BRIDGE_CONTRACT_VERSION = "2026-07-27";
export const LOCAL_CAPABILITY_BRIDGE_TTL_SECONDS = 15 * 60;
export const LOCAL_CAPABILITY_BRIDGE_CANCELLED = "local_capability_bridge_cancelled_by_user";
export const LOCAL_MCP_PROTOCOL_VERSION = "2025-11-25";
export const LOCAL_MCP_SERVER_VERSION = "0.1.0";
export const LOCAL_MCP_TOKEN_VARIABLE = "KORVANTA_LOCAL_MCP_TOKEN";
export const LOCAL_MCP_TOOL_NAMES = Object.freeze([
  "korvanta_get_helmora_status",
  "korvanta_get_machine_profile",
  "korvanta_get_hardware_doctor",
  "korvanta_list_installed_models",
  "korvanta_get_model_recommendation",
  "korvanta_get_benchmark_proofs",
  "korvanta_get_capability_passport",
  "korvanta_get_vantrel_handoff",
]);
export const LOCAL_MCP_RESOURCE_URIS = Object.freeze([
  "korvanta://passport/current",
  "korvanta://models/installed",
  "korvanta://recommendation/current",
  "korvanta://vantrel/handoff",
]);
export const LOCAL_BRIDGE_ENDPOINTS = Object.freeze(["/mcp", "/v1/health", "/v1/capabilities", "/v1/passport", "/v1/models", "/v1/vantrel"]);

const text = (value, fallback = "") => (nonEmptyText(value) ? String(value) : fallback);

export function localCapabilityBridgePolicy() {
  return {
    schema: LOCAL_CAPABILITY_BRIDGE_SCHEMA,
    contract_version: LOCAL_CAPABILITY_BRIDGE_CONTRACT_VERSION,
    enabled_by_default: false,
    bind: "127.0.0.1",
    read_only: true,
    authentication: "ephemeral_bearer_token",
    ttl_seconds: LOCAL_CAPABILITY_BRIDGE_TTL_SECONDS,
    max_ttl_seconds: 1800,
    token_persisted: false,
    mcp: {
      server_version: LOCAL_MCP_SERVER_VERSION,
      protocol_version: LOCAL_MCP_PROTOCOL_VERSION,
      transport: "streamable_http",
      path: "/mcp",
      read_only: true,
      actions_exposed: false,
      tools: [...LOCAL_MCP_TOOL_NAMES],
      resources: [...LOCAL_MCP_RESOURCE_URIS],
    },
    allowed_origins: ["http://localhost:<port>", "http://127.0.0.1:<port>"],
    endpoints: [...LOCAL_BRIDGE_ENDPOINTS],
  };
}

// The payload around a sealed passport: report is the readiness report,
// vantrel the Vantrel profile, now an ISO instant.
export function localCapabilityBridgePayloadOf(passport, report, vantrel, now) {
  const own = objectOr(report);
  const profile = objectOr(vantrel);
  const binding = objectOr(passport.binding);
  const engine = objectOr(own.recommendation_engine);
  const winner = engine.winner;
  const winnerModel = isPlainObject(winner) ? text(winner.model) : text(winner);
  return {
    schema: LOCAL_CAPABILITY_BRIDGE_SCHEMA,
    contract_version: LOCAL_CAPABILITY_BRIDGE_CONTRACT_VERSION,
    generated_at: now,
    read_only: true,
    producer: {
      name: "Korvanta Vovaz Helmora",
      role: "local_ai_capability_provider",
      app_version: text(binding.app_version),
      build_id: text(binding.build_id),
    },
    permissions: {
      read_capabilities: true,
      install_models: false,
      delete_models: false,
      run_benchmark: false,
      run_chat: false,
      access_personal_files: false,
      run_backtests: false,
      execute_trades: false,
      write_configuration: false,
    },
    privacy: {
      local_only: true,
      ephemeral: true,
      raw_prompts_included: false,
      raw_model_outputs_included: false,
      account_tokens_included: false,
      token_persisted: false,
    },
    mcp: {
      read_only: true,
      actions_exposed: false,
      transport: "streamable_http",
      protocol_version: LOCAL_MCP_PROTOCOL_VERSION,
      server_version: LOCAL_MCP_SERVER_VERSION,
      tools: [...LOCAL_MCP_TOOL_NAMES],
      resources: [...LOCAL_MCP_RESOURCE_URIS],
    },
    passport,
    installed_models: Array.isArray(passport.installed_models) ? passport.installed_models : [],
    benchmark_proofs: Array.isArray(passport.benchmark_proofs) ? passport.benchmark_proofs : [],
    bottleneck_explainer: own.bottleneck_explainer ?? null,
    measured_decision: own.measured_decision ?? null,
    proof_card: own.proof_card ?? null,
    recommendation: {
      usage_profile: text(objectOr(own.usage_profile).key),
      recommended_model: winnerModel || text(objectOr(own.recommended_model).ref) || text(profile.recommended_model),
      confidence: text(engine.confidence),
      source: winner ? "recommendation_engine_v2" : "korvanta_compatibility",
    },
    vantrel: {
      schema: profile.schema,
      status: profile.status,
      recommended_model: profile.recommended_model,
      recommended_roles: profile.recommended_roles,
      read_only: true,
      import_label: text(objectOr(profile.handoff_manifest).import_label, "Modèles locaux disponibles via Korvanta"),
      mode: text(objectOr(profile.vantrel_import).mode, "Vovaz Quant Mode"),
      boundary: profile.separation_rules,
    },
  };
}

