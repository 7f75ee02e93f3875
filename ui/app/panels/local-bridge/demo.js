// Demo answers of the bridge's commands: outside the application no bridge
// runs, so the status and the stop say stopped (the panel never asks for a
// start there).
import { registerDemo } from "../../lib/commands.js";
import { LOCAL_CAPABILITY_BRIDGE_CONTRACT_VERSION, LOCAL_CAPABILITY_BRIDGE_SCHEMA, LOCAL_MCP_TOOL_NAMES } from "../passport/contract.js";

const stopped = () => ({
  schema: LOCAL_CAPABILITY_BRIDGE_SCHEMA,
  contract_version: LOCAL_CAPABILITY_BRIDGE_CONTRACT_VERSION,
  running: false,
  base_url: "",
  mcp_url: "",
  mcp_protocol_version: "2025-11-25",
  mcp_server_version: "0.1.0",
  mcp_tools: [...LOCAL_MCP_TOOL_NAMES],
  expires_at_ms: 0,
  bind: "127.0.0.1",
  read_only: true,
  token_exposed: false,
});

registerDemo("get_local_capability_bridge_status", stopped);
registerDemo("stop_local_capability_bridge", stopped);
