// Demo answers of the lane's reading commands: in the browser demo the
// lane is never open.
import { registerDemo } from "../../lib/commands.js";
import { LOCAL_ACTION_LANE_SCHEMA, LOCAL_ACTION_TOOL_NAMES } from "./lane-rules.js";

registerDemo("get_local_action_lane_status", () => ({
  schema: LOCAL_ACTION_LANE_SCHEMA,
  contract_version: "2026-07-28-native-consent-v1",
  running: false,
  base_url: "",
  mcp_url: "",
  mcp_protocol_version: "2025-11-25",
  mcp_server_version: "0.1.0",
  mcp_tools: [...LOCAL_ACTION_TOOL_NAMES],
  control_mcp_url: "",
  control_mcp_tools: ["korvanta_action_go", "korvanta_get_action_execution", "korvanta_cancel_pending_action"],
  control_contract_version: "2026-08-15-conversation-go-v1",
  control_token_exposed: false,
  control_token_persisted: false,
  control_actions_execute_over_mcp: true,
  control_authorization_channel: "conversation_go",
  control_human_only_attested: false,
  session_id: "",
  client_id: "",
  client_label: "",
  expires_at_ms: 0,
  bind: "127.0.0.1",
  enabled_by_default: false,
  token_exposed: false,
  token_persisted: false,
  queue_persisted: false,
  actions_execute_over_mcp: false,
  pending_requests: 0,
  executing_request_id: null,
}));
registerDemo("list_local_action_requests", () => Promise.reject(new Error("Action Lane arretee.")));
