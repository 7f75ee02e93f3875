// Demo mode's answer of inspect_agent_runtime: a fixed example report (the
// page says it is a demo), with the clock at the call. Ticking the network
// consent changes only the security status and the two network flags.
import { registerDemo } from "../../lib/commands.js";
import { VULNERABILITY_DATABASE } from "./rules.js";

const DB = VULNERABILITY_DATABASE;

const row = (key, level, label, detail) => ({ key, level, label, detail });

export function demoAgentRuntimeReport(allowNetwork = false) {
  return {
    schema_version: "korvanta.agent_runtime_doctor.v1",
    status: "ready",
    title: "Agent Runtime Doctor",
    headline: "Hermes Agent est prêt pour une intégration bornée.",
    summary: "grok-4.5 · xai-oauth · ACP ready · 18 outil(s) activé(s)",
    observed_at_ms: Date.now(),
    runtime: { installed: true, name: "Hermes Agent", version: "v0.20.0 (2026.8.3)", environment: "wsl", installation_path_exposed: false },
    model: {
      provider: "xai-oauth",
      provider_class: "subscription_oauth",
      model: "grok-4.5",
      authentication: "logged_in",
      reasoning_effort: "medium",
      reasoning_compatibility: "provider_managed",
      model_called: false,
    },
    control: { acp: "ready", gateway: "running", enabled_toolsets: 18, disabled_toolsets: 7 },
    operations: { profile_count: 1, orchestrel_profile_available: false, kanban_total: 3, kanban_ready: 3, kanban_running: 0, kanban_blocked: 0 },
    security: {
      status: allowNetwork ? "clear" : "not_run_network_consent_required",
      network_check_requested: allowNetwork,
      findings: 0,
      critical: 0,
      high: 0,
      moderate: 0,
      low: 0,
      unknown: 0,
    },
    checks: [
      row("runtime", "ok", "Runtime agentique", "Hermes Agent v0.20.0 détecté dans WSL."),
      row("acp", "ok", "Contrôle ACP", "Le protocole agent complet répond."),
      row("provider", "ok", "Modèle et fournisseur", "grok-4.5 via xai-oauth (subscription_oauth)."),
      row("authentication", "ok", "Authentification", "Le fournisseur OAuth annonce une session active."),
      row("reasoning", "ok", "Mode de raisonnement", "Le fournisseur gère le raisonnement ; aucun appel modèle n'a été lancé."),
      row("profiles", "info", "Isolation Orchestrel", "Aucun profil Orchestrel dédié détecté."),
      row("security", "info", "Dépendances", "Non vérifié : la requête " + DB + " reste désactivée."),
    ],
    evidence: {
      source: "hermes_official_cli_bounded",
      commands_executed: 10,
      network_request_made: allowNetwork,
      raw_output_persisted: false,
      config_file_read_directly: false,
      credentials_read: false,
      session_content_read: false,
      memory_content_read: false,
      project_files_read: false,
      personal_paths_exposed: false,
    },
    limits: [
      "Aucun modèle n'a été appelé et aucune mission n'a été lancée.",
      "Aucun contenu de session, mémoire, projet ou credential n'a été lu.",
      "La vérification " + DB + " n'a pas été lancée sans consentement réseau.",
    ],
  };
}

registerDemo("inspect_agent_runtime", ({ request }) => demoAgentRuntimeReport(request?.allow_network_security_check === true));
