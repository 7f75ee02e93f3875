// Demo answers of the memory panel: the core's memory file and the vault
// export, which names the fifteen files without writing them.

import { registerDemo } from "../../lib/commands.js";

const VAULT_DEMO_PATH = "Export vault disponible dans l'application desktop : le navigateur ne peut pas écrire le dossier Obsidian.";
const VAULT_DEMO_FILES = Object.freeze([
  "INDEX.md", "MANIFESTE.md", "00-Machine.md", "01-Modeles-compatibles.md", "02-Modeles-installes.md",
  "03-Benchmarks.md", "04-Achats-guides.md", "05-Dialogues-locaux.md", "06-Dossier-configuration.md",
  "07-Rapport-partageable.md", "08-Fiches-modeles.md", "09-Catalogues-Korvanta.md", "10-Journal-helmora.md",
  "MEMORY.md", "HERMES.md",
]);

export function demoMarkdown() {
  return "# Machine IA locale\n\n- Demo RTX 3090\n- Qwen3 / Hermes / Ollama\n";
}

registerDemo("export_obsidian_vault", () => ({ path: VAULT_DEMO_PATH, files: [...VAULT_DEMO_FILES] }));
registerDemo("generate_recallsmith", () => demoMarkdown());
