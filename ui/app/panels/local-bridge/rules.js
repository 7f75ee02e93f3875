// The local capability bridge as the page sees it: the start's answer, the
// running test, and the texts a client or a report receives (never the
// token, but the connection document that the person copies on purpose).
import { finiteNumber, isPlainObject, nonEmptyText, objectOr } from "../../lib/values.js";
import {
  LOCAL_BRIDGE_ENDPOINTS,
  LOCAL_CAPABILITY_BRIDGE_CONTRACT_VERSION,
  LOCAL_CAPABILITY_BRIDGE_SCHEMA,
  LOCAL_MCP_PROTOCOL_VERSION,
  LOCAL_MCP_RESOURCE_URIS,
  LOCAL_MCP_SERVER_VERSION,
  LOCAL_MCP_TOKEN_VARIABLE,
  LOCAL_MCP_TOOL_NAMES,
} from "../passport/contract.js";

export const INCOMPLETE_START = "réponse native incomplète";

const text = (value, fallback = "") => (nonEmptyText(value) ? String(value) : fallback);
const list = (value, fallback) => (Array.isArray(value) && value.length ? [...value] : [...fallback]);

// The start's answer, or why it cannot be used.
export function checkedStartAnswer(answer) {
  const own = objectOr(answer);
  if (own.schema !== LOCAL_CAPABILITY_BRIDGE_SCHEMA || own.running !== true || !nonEmptyText(own.token)) {
    throw new Error(INCOMPLETE_START);
  }
  return own;
}

// The page's record after a status answer: merged over the record it had
// (token and digest kept), new without one, null when the bridge is stopped.
export function mergedBridgeRecord(record, status) {
  const own = objectOr(status);
  if (own.running !== true) return null;
  if (isPlainObject(record)) return { ...record, ...own, token: record.token, passport_digest: record.passport_digest };
  return { ...own, token: "", passport_digest: "" };
}

export function bridgeIsRunning(record, nowMs) {
  return isPlainObject(record) && record.running === true && (finiteNumber(record.expires_at_ms) ?? 0) > nowMs;
}

// Minutes left, rounded up, at least 1.
export function bridgeMinutesLeft(record, nowMs) {
  const left = (finiteNumber(objectOr(record).expires_at_ms) ?? 0) - nowMs;
  return Math.max(1, Math.ceil(left / 60000));
}

export function bridgeMcpUrl(record) {
  const own = objectOr(record);
  return text(own.mcp_url) || text(own.base_url, "http://127.0.0.1") + "/mcp";
}

// The connection document: the one text with the token, copied by its own
// button.
export function pairingDocument(record) {
  const own = objectOr(record);
  const url = bridgeMcpUrl(own);
  return {
    schema: "korvanta.local_capability_bridge_connection.v1",
    contract_version: LOCAL_CAPABILITY_BRIDGE_CONTRACT_VERSION,
    base_url: text(own.base_url),
    expires_at_ms: finiteNumber(own.expires_at_ms) ?? 0,
    authorization: { scheme: "Bearer", token: own.token, header: "Authorization: Bearer " + own.token },
    mcp: {
      transport: "streamable_http",
      url,
      protocol_version: text(own.mcp_protocol_version, LOCAL_MCP_PROTOCOL_VERSION),
      server_version: text(own.mcp_server_version, LOCAL_MCP_SERVER_VERSION),
      headers: { Authorization: "Bearer " + own.token },
      tools: list(own.mcp_tools, LOCAL_MCP_TOOL_NAMES),
      resources: [...LOCAL_MCP_RESOURCE_URIS],
    },
    endpoints: list(own.endpoints, LOCAL_BRIDGE_ENDPOINTS),
    permissions: {
      read_only: true,
      model_management: false,
      benchmark_execution: false,
      file_access: false,
      backtests: false,
      trading_execution: false,
    },
    warning: "Secret éphémère : ne pas publier. Le serveur MCP s'arrête automatiquement à expiration.",
  };
}

// A client's configuration: it names the token's environment variable and
// never holds the token.
export function clientConfig(client, mcpUrl) {
  if (client === "claude") {
    const config = {
      mcpServers: {
        korvanta_local: { type: "http", url: mcpUrl, headers: { Authorization: "Bearer ${" + LOCAL_MCP_TOKEN_VARIABLE + "}" } },
      },
    };
    return { text: JSON.stringify(config, null, 2) + "\n", status: "Configuration Claude Code copiée · aucun secret inclus" };
  }
  const lines = [
    "[mcp_servers.korvanta_local]",
    "url = " + JSON.stringify(mcpUrl),
    "bearer_token_env_var = " + JSON.stringify(LOCAL_MCP_TOKEN_VARIABLE),
    "enabled = true",
    "required = false",
    'default_tools_approval_mode = "writes"',
    "",
  ];
  return { text: lines.join("\n"), status: "Configuration Codex copiée · aucun secret inclus" };
}

// What reports embed of the bridge (no token).
export function bridgeSummary(record, running, supported) {
  const own = running ? objectOr(record) : {};
  return {
    schema: LOCAL_CAPABILITY_BRIDGE_SCHEMA,
    contract_version: LOCAL_CAPABILITY_BRIDGE_CONTRACT_VERSION,
    supported: Boolean(supported),
    enabled_by_default: false,
    running: Boolean(running),
    bind: "127.0.0.1",
    base_url: running ? text(own.base_url) : "",
    mcp_url: running ? text(own.mcp_url) : "",
    mcp_protocol_version: text(own.mcp_protocol_version, LOCAL_MCP_PROTOCOL_VERSION),
    mcp_server_version: text(own.mcp_server_version, LOCAL_MCP_SERVER_VERSION),
    mcp_tools: list(own.mcp_tools, LOCAL_MCP_TOOL_NAMES),
    expires_at_ms: running ? finiteNumber(own.expires_at_ms) ?? 0 : 0,
    read_only: true,
    token_persisted: false,
    token_exposed_in_summary: false,
    snapshot_passport_digest: running ? text(own.passport_digest) : "",
    endpoints: [...LOCAL_BRIDGE_ENDPOINTS],
  };
}

export function bridgeMarkdown(summary) {
  const digest = summary.running && summary.snapshot_passport_digest;
  return [
    "## Serveur MCP local Korvanta",
    "",
    "- Schéma : " + summary.schema,
    "- État : " + (summary.running ? "active" : "désactivée"),
    "- Transport : Streamable HTTP " + summary.mcp_protocol_version,
    "- Endpoint : " + (summary.running && summary.mcp_url ? summary.mcp_url : "non ouvert"),
    "- Outils : " + summary.mcp_tools.length + " outils de consultation",
    "- Liaison : 127.0.0.1 uniquement",
    "- Accès : lecture seule avec jeton Bearer éphémère",
    "- Durée : 15 minutes par défaut, 30 minutes maximum",
    "- Jeton stocké sur disque : non",
    "- Prompt ou réponse brute exposé : non",
    "- Installation/suppression de modèle : non",
    "- Benchmark, backtest ou trading : non",
    digest ? "- Instantané servi : checksum SHA-256 " + digest : "- Instantané servi : aucun document actif",
  ].join("\n");
}
