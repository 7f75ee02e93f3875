// Runtime watch panel: one card per detected Ollama or llama.cpp, compared
// with the releases published on GitHub. Read-only: the local report on each
// machine-scan display, the network check only on the button. Texts from the
// report are set as text, never as markup.
(function () {
  "use strict";

  const SCHEMA = "korvanta.local_helmora.runtime_watch.v1";
  const SITE_ORIGIN = "https://github.com";
  const SITE_HOST = "github.com";
  const WATCHED_REPOS = Object.freeze(["ollama/ollama", "ggml-org/llama.cpp"]);
  const TAG_PART = /^[A-Za-z0-9._+-]{1,120}$/;
  const MAX_ERROR_CHARS = 240;

  const DATE_FORMAT = new Intl.DateTimeFormat("fr-FR", { day: "numeric", month: "long", year: "numeric" });
  const DATE_TIME_FORMAT = new Intl.DateTimeFormat("fr-FR", {
    day: "numeric",
    month: "long",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
  const NUMBER_FORMAT = new Intl.NumberFormat("fr-FR");

  // The releases page of a watched repository, or one of its tag pages.
  function isAllowedReleaseUrl(url) {
    if (typeof url !== "string") return false;
    for (const repo of WATCHED_REPOS) {
      const page = SITE_ORIGIN + "/" + repo + "/releases";
      if (url === page) return true;
      const prefix = page + "/tag/";
      if (url.startsWith(prefix) && TAG_PART.test(url.slice(prefix.length))) return true;
    }
    return false;
  }

  function plural(count, singular, pluralWord) {
    return NUMBER_FORMAT.format(count) + " " + (count <= 1 ? singular : pluralWord);
  }

  // Unix seconds (finite, above 0) or a text that parses as an instant.
  function toDate(value) {
    if (typeof value === "number") return Number.isFinite(value) && value > 0 ? new Date(value * 1000) : null;
    if (typeof value === "string" && value) {
      const ms = Date.parse(value);
      return Number.isNaN(ms) ? null : new Date(ms);
    }
    return null;
  }

  function localMidnight(date) {
    return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  }

  function ageText(date) {
    const days = Math.round((localMidnight(new Date()) - localMidnight(date)) / 86400000);
    if (days <= 0) return "aujourd'hui";
    if (days === 1) return "hier";
    return "il y a " + plural(days, "jour", "jours");
  }

  // The badge of an entry: a tone (ok, warn, idle) and its text.
  function statusOf(entry) {
    const comparison = entry && entry.comparison;
    if (!comparison) {
      return entry && entry.data_state === "never_checked"
        ? { tone: "idle", text: "Jamais vérifié" }
        : { tone: "idle", text: "Comparaison indisponible" };
    }
    const count = Number(comparison.behind_count) || 0;
    switch (comparison.status) {
      case "up_to_date":
        return { tone: "ok", text: "À jour" };
      case "ahead":
        return { tone: "ok", text: "Plus récent que la dernière version stable" };
      case "behind":
        if (comparison.behind_unit === "builds") return { tone: "warn", text: "En retard de " + plural(count, "build", "builds") };
        return {
          tone: "warn",
          text: (comparison.behind_is_lower_bound ? "Au moins " : "") + plural(count, "version", "versions") + " de retard",
        };
      default:
        return entry.installed_version
          ? { tone: "idle", text: "Comparaison impossible" }
          : { tone: "idle", text: "Version installée illisible" };
    }
  }

  function errorText(error) {
    if (error && typeof error === "object" && typeof error.message === "string") return error.message;
    return String(error);
  }

  function create(callCore) {
    const list = document.getElementById("runtimeWatchList");
    const button = document.getElementById("runtimeWatchCheck");
    if (!list || !button) return Object.freeze({ loadLocal() {}, render() {} });
    const status = document.getElementById("runtimeWatchStatus");
    const privacy = document.getElementById("runtimeWatchPrivacy");
    const scope = document.getElementById("runtimeWatchScope");
    let busy = false;

    function setStatus(text) {
      if (status) status.textContent = text;
    }
    function hasCards() {
      return list.querySelector(".runtime-watch-card") !== null;
    }
    function node(tag, className, text) {
      const element = document.createElement(tag);
      if (className) element.className = className;
      if (text !== undefined) element.textContent = text;
      return element;
    }

    function openUrl(url) {
      if (!isAllowedReleaseUrl(url)) return;
      if (!callCore) {
        window.open(url, "_blank", "noopener");
        return;
      }
      try {
        Promise.resolve(callCore("open_external_url", { url })).catch(() => {});
      } catch (_) {
        // A refused link is ignored.
      }
    }

    function linkButton(label, url) {
      const action = node("button", "secondary", label);
      action.setAttribute("type", "button");
      action.disabled = !isAllowedReleaseUrl(url);
      action.addEventListener("click", () => openUrl(url));
      return action;
    }

    function card(entry) {
      const badge = statusOf(entry);
      const comparison = entry.comparison || null;
      const article = node("article", "runtime-watch-card tone-" + badge.tone);
      article.setAttribute("data-runtime", String(entry.id ?? ""));

      const head = node("div", "runtime-watch-head");
      head.append(node("h3", "", String(entry.label ?? "")), node("span", "runtime-watch-badge", badge.text));
      article.append(head);

      const facts = node("dl", "runtime-watch-facts");
      const fact = (term, value) => {
        if (value === undefined || value === null || value === "") return;
        facts.append(node("dt", "", term), node("dd", "", String(value)));
      };
      fact("Installé", entry.installed_version || "non lu");
      const latest = comparison && comparison.latest;
      if (latest) {
        fact("Dernière version publiée", latest.version);
        const published = toDate(latest.published_at);
        fact("Publiée le", published ? DATE_FORMAT.format(published) + " (" + ageText(published) + ")" : "date non communiquée");
      }
      if (comparison && comparison.newer_prerelease) fact("Préversion disponible", comparison.newer_prerelease.version);
      fact("Source officielle", SITE_HOST + "/" + String(entry.repo ?? ""));
      article.append(facts);

      if (entry.installed_note) article.append(node("p", "runtime-watch-note", String(entry.installed_note)));
      if (comparison && comparison.behind_is_lower_bound === true) {
        article.append(
          node(
            "p",
            "runtime-watch-note",
            "Votre version est plus ancienne que les " +
              String(comparison.window_size) +
              " dernières publications consultées : le retard réel est plus grand.",
          ),
        );
      }
      if (comparison && comparison.behind_unit === "builds" && comparison.status === "behind") {
        article.append(
          node(
            "p",
            "runtime-watch-note",
            "llama.cpp publie une build à chaque modification : l'écart se lit en numéros de build, pas en versions majeures.",
          ),
        );
      }

      let freshness;
      if (entry.data_state === "never_checked") {
        freshness = entry.error ? "Aucune donnée en cache pour ce runtime." : "Aucune donnée : cliquez sur « Vérifier les mises à jour ».";
      } else if (entry.data_state === "fresh") {
        const confirmed = toDate(entry.confirmed_at_unix) || new Date();
        freshness = "Vérifié à l'instant auprès de GitHub (" + DATE_TIME_FORMAT.format(confirmed) + ").";
      } else {
        const confirmed = toDate(entry.confirmed_at_unix);
        freshness = confirmed
          ? "Données du cache local, vérifiées le " + DATE_TIME_FORMAT.format(confirmed) + " (" + ageText(confirmed) + ")."
          : "Données du cache local.";
      }
      article.append(node("p", "runtime-watch-fresh", freshness));

      if (entry.error) {
        const error = entry.error;
        let text;
        if (error.code === "rate_limited") {
          const reset = toDate(error.rate_limit_reset_unix);
          text = String(error.message ?? "") + (reset ? " Quota rétabli vers " + DATE_TIME_FORMAT.format(reset) + "." : "");
        } else {
          text = error.message ? String(error.message) : "Vérification impossible.";
        }
        const paragraph = node("p", "runtime-watch-error", (comparison ? "Affichage du dernier cache. " : "") + text);
        paragraph.setAttribute("role", "status");
        article.append(paragraph);
      }

      const actions = node("div", "runtime-watch-controls");
      if (latest && latest.url) actions.append(linkButton("Notes de version " + String(latest.version ?? ""), latest.url));
      actions.append(linkButton("Toutes les versions", entry.releases_url));
      article.append(actions);
      return article;
    }

    function render(report) {
      list.replaceChildren();
      if (!report || typeof report !== "object" || report.schema !== SCHEMA) {
        setStatus("Veille des runtimes indisponible dans cette version.");
        return;
      }
      if (privacy && typeof report.privacy_note === "string") privacy.textContent = report.privacy_note;
      if (scope && typeof report.not_detected_note === "string") scope.textContent = report.not_detected_note;
      const runtimes = Array.isArray(report.runtimes) ? report.runtimes : [];
      if (!runtimes.length) {
        list.append(node("p", "runtime-watch-empty", "Aucun runtime détecté (Ollama, llama.cpp). Rien à vérifier."));
        button.disabled = true;
        setStatus("");
        return;
      }
      for (const entry of runtimes) list.append(card(entry || {}));
      button.disabled = busy;
      const errors = runtimes.filter((entry) => entry && entry.error);
      if (report.network_used === true && !errors.length) {
        setStatus("Vérification terminée. Rien n'a été installé ni modifié.");
      } else if (errors.length) {
        setStatus(
          errors.some((entry) => entry.error.code === "rate_limited")
            ? "Limite GitHub atteinte : résultats du cache affichés quand ils existent."
            : "Mode hors ligne : résultats du cache affichés quand ils existent.",
        );
      } else if (
        report.network_used !== true &&
        !runtimes.some((entry) => entry && entry.data_state === "never_checked") &&
        runtimes.some((entry) => entry && (entry.data_state === "fresh" || entry.data_state === "cached"))
      ) {
        setStatus("Affichage du cache local. Aucune connexion n'a été faite.");
      } else {
        setStatus("Aucune connexion tant que vous ne cliquez pas.");
      }
    }

    async function run(command, waiting) {
      if (busy) return;
      if (!callCore) {
        setStatus("Disponible dans l'application de bureau.");
        return;
      }
      busy = true;
      button.disabled = true;
      setStatus(waiting);
      try {
        render(await callCore(command));
      } catch (error) {
        setStatus("Veille indisponible : " + Array.from(errorText(error)).slice(0, MAX_ERROR_CHARS).join(""));
      } finally {
        busy = false;
        button.disabled = !hasCards();
      }
    }

    button.addEventListener("click", () => {
      run("check_runtime_updates", "Interrogation de GitHub…");
    });

    return Object.freeze({
      loadLocal() {
        return run("get_runtime_watch", "Lecture des versions installées…");
      },
      render,
    });
  }

  window.__KORVANTA_RUNTIME_WATCH__ = Object.freeze({ create, statusOf });
})();
