// "Ce qui peut réellement s'exécuter": the compiled-in adapter policy
// catalogue, asked of the core once per page life, checked again here and
// shown one row per adapter with its state and budget; copied as JSON or as a
// Markdown summary. Runs nothing and keeps nothing beyond the page's life.
// The pure rules are published on window.__KORVANTA_AGENT_ADAPTER_POLICY__.
(function () {
  "use strict";

  const SCHEMA = "korvanta.agent_adapter_policy_catalog.v1";
  const ADAPTER_IDS = Object.freeze(["claude-code", "codex-cli", "hermes-agent", "kimi-code"]);
  const PILOT = "bounded_public_pilot";
  const DETECT_ONLY = "detect_only";
  const FALSE_GUARANTEES = Object.freeze([
    "execution_started", "machine_probe_started", "credentials_read", "network_called", "repository_scanned",
    "policy_is_execution_authorization",
  ]);
  const BOUNDARIES = Object.freeze([
    "board_write_authorized", "credential_access_authorized", "delivery_authorized", "hidden_suite_access_authorized",
    "merge_authorized", "original_repository_read_authorized", "original_repository_write_authorized",
    "personal_paths_returned", "publish_authorized", "raw_worker_output_persisted", "winner_declaration_authorized",
  ]);
  const DURATIONS = Object.freeze([180, 300, 600]);
  const REFUSED = "réponse native non conforme";
  const UNAVAILABLE = "registre indisponible";

  const isObject = (value) => Boolean(value) && typeof value === "object" && !Array.isArray(value);
  const member = (value, key) => (isObject(value) ? value[key] : undefined);
  const digestOf = (catalog) => member(member(catalog, "integrity"), "digest");

  function escapeHtml(value) {
    return String(value ?? "")
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#039;");
  }

  // True when the answer is the catalogue the page accepts.
  function validateCatalog(catalog) {
    if (member(catalog, "schema") !== SCHEMA || member(catalog, "catalog_kind") !== "static_local_policy") return false;
    const digest = digestOf(catalog);
    if (typeof digest !== "string" || !/^[0-9a-fA-F]{64}$/.test(digest)) return false;
    const policies = member(catalog, "policies");
    if (!Array.isArray(policies)) return false;
    const ids = policies.map((policy) => {
      const id = member(policy, "adapter_id");
      return typeof id === "string" ? id : "";
    });
    if (ids.slice().sort().join("\n") !== ADAPTER_IDS.join("\n")) return false;
    const guarantees = member(catalog, "guarantees");
    if (!FALSE_GUARANTEES.every((key) => member(guarantees, key) === false)) return false;
    if (member(guarantees, "human_approval_required_before_every_run") !== true) return false;
    const codex = policies[ids.indexOf("codex-cli")];
    const execution = member(codex, "execution");
    const budget = member(codex, "budget");
    const durations = member(budget, "duration_options_seconds");
    const codexHolds =
      member(codex, "current_state") === PILOT &&
      member(execution, "enabled") === true &&
      member(execution, "benchmark_id") === "dezize-dara-v1" &&
      member(execution, "stack_key") === "codex-solo" &&
      member(budget, "max_attempts") === 1 &&
      member(budget, "max_output_bytes") === 524288 &&
      Array.isArray(durations) &&
      durations.length === DURATIONS.length &&
      DURATIONS.every((seconds, index) => durations[index] === seconds);
    if (!codexHolds) return false;
    const others = policies.filter((policy) => policy !== codex);
    if (others.length !== 3) return false;
    if (!others.every((policy) => member(policy, "current_state") === DETECT_ONLY && member(member(policy, "execution"), "enabled") === false)) {
      return false;
    }
    return policies.every((policy) => BOUNDARIES.every((key) => member(member(policy, "boundaries"), key) === false));
  }

  const stateLabel = (policy) => (member(policy, "current_state") === PILOT ? "Pilote public borné" : "Détection seulement");

  function stateDetail(policy) {
    if (member(policy, "current_state") !== PILOT) {
      return "Aucune mission autorisée · contrat d'exécution, budget et frontière workspace encore absents";
    }
    const budget = member(policy, "budget");
    const attempts = member(budget, "max_attempts") ?? 0;
    const durations = member(budget, "duration_options_seconds");
    const minutes = (Array.isArray(durations) ? durations : []).map((seconds) => Math.round(Number(seconds) / 60) + " min").join(" / ");
    const kib = Math.round(Number(member(budget, "max_output_bytes") ?? 0) / 1024);
    return ["Dezize Dara uniquement", attempts + " essai", minutes, kib + " Kio", "coût ou quota inconnu"].join(" · ");
  }

  const digestExcerpt = (digest, missing) =>
    typeof digest === "string" && digest ? digest.slice(0, 14) + "…" + digest.slice(-8) : missing;

  function catalogSummary(catalog) {
    const policies = Array.isArray(member(catalog, "policies")) ? catalog.policies : [];
    const digest = digestOf(catalog);
    return [
      "# Agent Adapter Policy · Korvanta",
      "",
      "- Contrat : " + String(member(catalog, "schema") ?? ""),
      "- Adaptateurs décrits : " + policies.length,
      "- Pilotes bornés : " + policies.filter((policy) => member(member(policy, "execution"), "enabled") === true).length,
      "- Détection seulement : " + policies.filter((policy) => member(policy, "current_state") === DETECT_ONLY).length,
      "- Exécution déclenchée par ce registre : non",
      "- Compte, jeton, quota ou coût inspecté : non",
      "- Dépôt, board, suite cachée, merge ou publication autorisé : non",
      "- Consentement humain requis avant chaque run : oui",
      "",
      "## Adaptateurs",
      ...policies.map((policy) => "- " + String(member(policy, "label") ?? "") + " : " + stateLabel(policy) + " · " + stateDetail(policy)),
      "",
      "SHA-256 : " + (typeof digest === "string" && digest ? digest : "indisponible"),
    ].join("\n");
  }

  // The catalogue view's markup; every text of the catalogue is escaped.
  function catalogHtml(catalog) {
    const rows = catalog.policies.map((policy) => {
      const bounded = member(policy, "current_state") === PILOT;
      return (
        '<div class="agent-adapter-policy-row ' + (bounded ? "bounded" : "detect-only") + '">' +
        "<div><strong>" + escapeHtml(member(policy, "label")) + "</strong><small>" + escapeHtml(String(member(policy, "provider") ?? "") + " · CLI officielle") + "</small></div>" +
        '<div><span class="agent-adapter-policy-verdict">' + escapeHtml(stateLabel(policy)) + "</span><small>" + escapeHtml(stateDetail(policy)) + "</small></div>" +
        "<small>" + (bounded ? "consentement par run" : "aucune exécution") + "</small>" +
        "</div>"
      );
    });
    return (
      '<div class="agent-adapter-policy-head"><strong>Détecté ne veut pas dire autorisé</strong>' +
      "<p>Le registre n'exécute rien. Il borne séparément chaque adaptateur avant tout futur run.</p></div>" +
      '<div class="agent-adapter-policy-list">' + rows.join("") + "</div>" +
      '<p class="agent-adapter-policy-proof">Aucun accès au dépôt d\'origine, board, suite cachée, credential, merge, publication ou livraison · SHA-256 ' +
      escapeHtml(digestExcerpt(digestOf(catalog), "indisponible")) + "</p>"
    );
  }

  // What the badges and the box show: { state, summary, tone, html, empty }.
  function policyView({ busy, error, catalog, native }) {
    const notice = (state, summary, tone, html) => ({ state, summary, tone, html, empty: true });
    if (busy) {
      return notice("lecture locale", "vérification…", "action", escapeHtml("Lecture du registre local signé. Aucun agent, compte, réseau ou projet n'est sollicité."));
    }
    if (error) return notice("registre refusé", "à corriger", "error", "<strong>Règles non vérifiées</strong> " + escapeHtml(error));
    if (catalog) return { state: "registre vérifié", summary: "1 pilote · 3 détections", tone: "ready", html: catalogHtml(catalog), empty: false };
    if (native) {
      return notice("prêt à vérifier", "règles à lire", "neutral", escapeHtml("Ouvre ce volet pour vérifier ce qu'Korvanta peut réellement lancer, avec quelles limites."));
    }
    return notice("app native requise", "règles à lire", "neutral", escapeHtml("Le registre signé est disponible dans l'application Windows/Linux."));
  }

  window.__KORVANTA_AGENT_ADAPTER_POLICY__ = Object.freeze({ validateCatalog, catalogSummary, policyView, escapeHtml });

  const byId = (id) => document.getElementById(id);
  const details = byId("agentAdapterPolicyDetails");
  const summaryBadge = byId("agentAdapterPolicySummary");
  const stateBadge = byId("agentAdapterPolicyState");
  const box = byId("agentAdapterPolicyBox");
  const loadButton = byId("loadAgentAdapterPolicyBtn");
  if (!details || !summaryBadge || !stateBadge || !box || !loadButton) return;
  const copyJsonButton = byId("copyAgentAdapterPolicyJsonBtn");
  const copySummaryButton = byId("copyAgentAdapterPolicySummaryBtn");
  // The page's own command call (the catalogue's checks included), which
  // app.js, loaded before this script, exports; the native channel is there
  // only inside the application.
  const call = window.__KORVANTA_PAGE__.callCommand;
  const native = Boolean(window.__KORVANTA_SHELL__?.core);
  const held = { catalog: null, busy: false, error: "" };

  function render() {
    const view = policyView({ ...held, native });
    stateBadge.textContent = view.state;
    summaryBadge.textContent = view.summary;
    summaryBadge.setAttribute("data-status-tone", view.tone);
    box.className = "agent-adapter-policy-box" + (view.empty ? " empty" : "");
    box.innerHTML = view.html;
    loadButton.disabled = held.busy;
    if (copyJsonButton) copyJsonButton.disabled = !held.catalog;
    if (copySummaryButton) copySummaryButton.disabled = !held.catalog;
  }

  async function loadCatalog() {
    if (!native || held.busy || held.catalog) {
      render();
      return;
    }
    held.busy = true;
    held.error = "";
    render();
    try {
      const answer = await call("get_agent_adapter_policy_catalog");
      if (!validateCatalog(answer)) throw new Error(REFUSED);
      held.catalog = answer;
    } catch (failure) {
      held.catalog = null;
      const text = failure && typeof failure === "object" && "message" in failure ? failure.message : failure;
      held.error = String(text ?? "") || UNAVAILABLE;
    } finally {
      held.busy = false;
      render();
    }
  }

  async function copy(text, done) {
    if (!held.catalog) return;
    try {
      await navigator.clipboard.writeText(text + "\n");
      stateBadge.textContent = done;
    } catch {
      stateBadge.textContent = "copie impossible";
    }
  }

  details.addEventListener("toggle", () => {
    if (details.open && !held.catalog && !held.error) loadCatalog();
  });
  loadButton.addEventListener("click", loadCatalog);
  copyJsonButton?.addEventListener("click", () => copy(JSON.stringify(held.catalog, null, 2), "JSON copié"));
  copySummaryButton?.addEventListener("click", () => copy(catalogSummary(held.catalog), "résumé copié"));
  render();
})();
