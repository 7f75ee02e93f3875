// Demo answers of the runtime watch.

import { registerDemo } from "../../lib/commands.js";

// The runtime watch in demo mode: one Ollama behind the latest release, from
// a cache that a check refreshes.
function demoRuntimeWatch(networkUsed) {
  const now = Math.floor(Date.now() / 1000);
  const release = (tag, daysAgo) => ({
    tag,
    version: tag.replace(/^v/, ""),
    title: "Ollama " + tag,
    url: "https://github.com/ollama/ollama/releases/tag/" + tag,
    published_at: new Date((now - daysAgo * 86400) * 1000).toISOString().replace(/\.\d{3}Z$/, "Z"),
  });
  return {
    schema: "korvanta.local_helmora.runtime_watch.v1",
    generated_at_unix: now,
    network_used: networkUsed,
    privacy_note:
      "Vérification manuelle uniquement : un seul appel GET par dépôt vers l'API publique GitHub (api.github.com), sans jeton ni compte. Aucune donnée de votre machine n'est envoyée (ni version installée, ni identifiant, ni liste de modèles) : la comparaison se fait ici, sur votre ordinateur. Rien n'est installé ni mis à jour.",
    runtimes: [
      {
        id: "ollama_native",
        label: "Ollama Windows",
        source_id: "ollama",
        repo: "ollama/ollama",
        releases_url: "https://github.com/ollama/ollama/releases",
        installed_raw: "ollama version is 0.5.7",
        installed_version: "0.5.7",
        installed_note: null,
        data_state: networkUsed ? "fresh" : "cached",
        fetched_at_unix: now - 3600,
        confirmed_at_unix: networkUsed ? now : now - 3600,
        error: null,
        comparison: {
          status: "behind",
          behind_count: 2,
          behind_is_lower_bound: false,
          behind_unit: "versions",
          latest: release("v0.6.0", 2),
          newer_prerelease: null,
          installed_release: release("v0.5.7", 40),
          window_size: 4,
        },
      },
    ],
    not_detected_note:
      "Seuls les runtimes déjà détectés par le Helmora sont suivis : Ollama (natif, et WSL sous Windows) et llama.cpp (llama-cli). Ollama lancé dans Docker et LM Studio ne sont pas détectés à ce jour.",
  };
}

registerDemo("get_runtime_watch", () => demoRuntimeWatch(false));
registerDemo("check_runtime_updates", () => demoRuntimeWatch(true));
