// Demo answers of the account commands that the page's shared demo set
// lacks: a stored authorisation, the revocation, the machine actions.
import { registerDemo } from "../../lib/commands.js";

registerDemo("get_desktop_auth", () => ({ account_url: "/compte", account_email: null, saved_at_ms: 0, token_protection: "démo" }));
registerDemo("clear_desktop_auth", () => null);
registerDemo("sync_benchmark_with_token", () => ({ ok: true, benchmark: { id: 1 }, machine: { id: 1 } }));
registerDemo("revoke_machine_share_with_token", () => ({ ok: true, revoked_links: 1 }));
registerDemo("delete_machine_with_token", () => ({ ok: true }));
