// Decision-quality panel ("Qualité de décision"): starts the core's maze bench
// on one installed model, follows its progress events, cancels it, draws the
// report with its reliability diagram, keeps a local history and exports the
// last report. The core answers the report as its exact JSON text; the page
// parses it to draw it and saves that text unchanged. Every text from the
// core is written as text, never as markup.
(function () {
  "use strict";

  const REPORT_SCHEMA = "korvanta.decision_quality.report.v1";
  const DECISION_QUALITY_HISTORY_KEY = "korvanta.localHelmora.decisionQualityHistory.v1";
  const HISTORY_LIMIT = 80;
  const HISTORY_SHOWN = 12;
  const MODEL_NAME = /^[A-Za-z0-9._:/-]{1,180}$/;
  const RUNTIMES = Object.freeze(["native", "wsl"]);
  const EXPORT_FILE = "korvanta-qualite-decision.json";
  const PROGRESS_EVENT = "decision-quality-progress";
  const SVG_NS = "http://www.w3.org/2000/svg";

  const TEXT = Object.freeze({
    noModel: "Aucun modèle installé détecté",
    choose: "Choisissez un modèle déjà installé.",
    ready: "Prêt : ",
    running: "Banc en cours sur ",
    runningTail: " : le rapport s'affichera à la fin des parties.",
    confirm: "Confirmation système demandée…",
    unreadable: "Rapport illisible",
    unknownError: "Erreur inconnue",
    refused: "Banc non lancé (refusé dans la boîte de dialogue).",
    completed: "Banc terminé.",
    cancelled: "Banc annulé.",
    interrupted: "Banc interrompu.",
    cancelling: "Annulation demandée…",
    warmup: "Préchauffage du modèle (chargement en mémoire, non compté)…",
    honesty: "Mesure sur votre machine, graines fixes ; ce n'est pas un classement universel des modèles.",
    empty:
      "Aucun banc lancé. Le modèle joue des parties à graines fixes ; chaque coup est une requête locale à Ollama.",
    perturbed: "Mesure perturbée (machine chargée ?) — relancer GPU libre.",
    // where the export went: the name the page gave it, in the downloads folder
    saved: "Rapport enregistré dans Téléchargements : ",
  });
  const MINUTE_MS = 60_000;
  const REFUSAL_PREFIX = "benchmark_cancelled_by_user";

  const OUTCOME_LABELS = Object.freeze({
    win: "victoire",
    death_3hits: "3 blessures",
    death_treasure: "tué avec le trésor",
    timeout: "temps écoulé",
  });

  function isObject(value) {
    return Boolean(value) && typeof value === "object" && !Array.isArray(value);
  }

  function finite(value) {
    return typeof value === "number" && Number.isFinite(value);
  }

  function outcomeLabel(outcome) {
    return Object.prototype.hasOwnProperty.call(OUTCOME_LABELS, outcome) ? OUTCOME_LABELS[outcome] : String(outcome);
  }

  const formats = new Map();
  function frenchNumber(value, decimals) {
    if (!formats.has(decimals)) {
      formats.set(decimals, new Intl.NumberFormat("fr-FR", { maximumFractionDigits: decimals }));
    }
    return formats.get(decimals).format(value);
  }

  // The value rounded to `decimals` in French form ("—" when not finite); a
  // rounded negative zero is 0.
  function formatNumber(value, decimals = 1) {
    if (!finite(value)) return "—";
    const scale = 10 ** decimals;
    const rounded = Math.round(value * scale) / scale;
    return frenchNumber(rounded === 0 ? 0 : rounded, decimals);
  }

  function formatPercent(value) {
    if (!finite(value)) return "—";
    return formatNumber(value * 100, 1) + "\u00a0%";
  }

  // A count of the report, 0 when missing.
  function count(value) {
    return finite(value) ? String(value) : "0";
  }

  function text(value, fallback = "") {
    return value === undefined || value === null ? fallback : String(value);
  }

  function dateText(ms) {
    return finite(ms) && ms > 0 ? new Date(ms).toLocaleDateString("fr-FR") : "";
  }

  function dateTimeText(ms) {
    return finite(ms) && ms > 0 ? new Date(ms).toLocaleString("fr-FR") : "";
  }

  // The model's runtime as the panel names it: "native", "wsl" or "" for a
  // runtime it cannot run on. Scan texts ("ollama", "ollama-wsl") map too.
  function runtimeOf(value) {
    const word = typeof value === "string" ? value.trim().toLowerCase() : "";
    if (RUNTIMES.includes(word)) return word;
    if (word.includes("wsl")) return "wsl";
    if (word.includes("ollama")) return "native";
    return "";
  }

  // The selectable models of a scan: valid names on a known runtime, once each.
  function selectableModels(models) {
    const seen = new Set();
    const kept = [];
    for (const model of Array.isArray(models) ? models : []) {
      if (!isObject(model) || typeof model.name !== "string" || !MODEL_NAME.test(model.name)) continue;
      const runtime = runtimeOf(model.runtime);
      if (!runtime) continue;
      const value = runtime + "::" + model.name;
      if (seen.has(value)) continue;
      seen.add(value);
      kept.push({ name: model.name, runtime, value });
    }
    return kept;
  }

  // The request of a selected value "runtime::name", or null.
  function requestOf(value, gamesValue) {
    if (typeof value !== "string") return null;
    const cut = value.indexOf("::");
    if (cut < 0) return null;
    const runtime = value.slice(0, cut);
    const model = value.slice(cut + 2);
    if (!MODEL_NAME.test(model)) return null;
    const games = Number(gamesValue);
    return { model, runtime, games: Number.isInteger(games) && games > 0 ? games : 10 };
  }

  // A report entry from the core's answer: its exact text when the core sent
  // one, and the parsed document; null when it is not a report.
  function entryOfAnswer(answer) {
    let report = answer;
    let source = null;
    if (typeof answer === "string") {
      source = answer;
      try {
        report = JSON.parse(answer);
      } catch (error) {
        return null;
      }
    }
    if (!isObject(report) || report.schema !== REPORT_SCHEMA) return null;
    return { report, source };
  }

  function failureText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error === "object" && "message" in error) return String(error.message);
    return TEXT.unknownError;
  }

  function storage() {
    try {
      return window.localStorage || null;
    } catch (error) {
      return null;
    }
  }

  // The stored history, newest first: entries that are reports of this
  // schema (the core's text, or a document), at most 80.
  function readHistory() {
    let list;
    try {
      const store = storage();
      list = JSON.parse(store ? store.getItem(DECISION_QUALITY_HISTORY_KEY) : "null");
    } catch (error) {
      return [];
    }
    if (!Array.isArray(list)) return [];
    return list.map(entryOfAnswer).filter(Boolean).slice(0, HISTORY_LIMIT);
  }

  // Stores the core's text of each entry (the document itself for an entry
  // that came without one).
  function writeHistory(entries) {
    try {
      const store = storage();
      if (!store) return;
      const list = entries.slice(0, HISTORY_LIMIT).map((entry) => (entry.source === null ? entry.report : entry.source));
      store.setItem(DECISION_QUALITY_HISTORY_KEY, JSON.stringify(list));
    } catch (error) {
      /* storage refused or full: the history stays in memory */
    }
  }

  function clearHistory() {
    try {
      const store = storage();
      if (store) store.removeItem(DECISION_QUALITY_HISTORY_KEY);
    } catch (error) {
      /* nothing stored */
    }
  }

  // The time left, in French: "≈ 12 min restantes", "≈ 1 h 5 min restantes",
  // "moins d'une minute restante".
  function remainingText(ms) {
    if (!finite(ms) || ms < MINUTE_MS) return "moins d'une minute restante";
    const minutes = Math.round(ms / MINUTE_MS);
    if (minutes < 60) return "≈ " + minutes + " min restante" + (minutes > 1 ? "s" : "");
    const rest = minutes % 60;
    return "≈ " + Math.floor(minutes / 60) + " h" + (rest ? " " + rest + " min" : "") + " restantes";
  }

  // REMAINING: the estimated time left in ms, or null before a game ended.
  function progressText(payload, remaining = null) {
    const event = isObject(payload) ? payload : {};
    if (event.status === "warmup") return TEXT.warmup;
    const game = (finite(event.game_index) ? event.game_index : 0) + 1;
    const head = "Partie " + game + "/" + text(event.games, "?") + " (graine " + text(event.seed, "?") + ") : ";
    const tail = remaining === null ? "" : " · " + remainingText(remaining);
    if (event.status === "game_finished") {
      return head + outcomeLabel(event.outcome) + ", " + count(event.decisions) + " décisions" + tail + ".";
    }
    return head + count(event.decisions) + " décisions…" + tail;
  }

  // The end of the run estimated from the games played: their mean length
  // for each game still to play. Null before the first game ended or after
  // the last.
  function estimatedEnd(clock, event, now) {
    if (!isObject(event) || !finite(event.game_index) || !finite(event.games)) return clock.end;
    if (event.status === "game_started" && event.game_index === 0) {
      clock.start = now;
      clock.end = null;
    } else if (event.status === "game_finished" && clock.start !== null) {
      const played = event.game_index + 1;
      const left = event.games - played;
      clock.end = left > 0 ? now + ((now - clock.start) / played) * left : null;
    }
    return clock.end;
  }

  function endText(report) {
    if (report.status === "completed") return TEXT.completed;
    if (report.status === "cancelled") return TEXT.cancelled;
    return TEXT.interrupted;
  }

  function historyLine(report) {
    const summary = isObject(report.summary) ? report.summary : {};
    const model = isObject(report.model) ? report.model : {};
    let line =
      dateText(report.finished_at_ms) + " · " + text(model.model, "?") + " (" + text(model.quantization, "?") + ") · " +
      count(summary.wins) + "/" + count(summary.games) + " · invalides " + formatPercent(summary.invalid_rate);
    if (report.timeout_policy) line += " · hors délai " + formatPercent(summary.timeout_rate);
    const calibration = isObject(summary.calibration) ? summary.calibration : null;
    if (calibration) {
      line += " · Brier " + formatNumber(calibration.brier_score, 3);
      if (finite(calibration.ece)) line += " · ECE " + formatNumber(calibration.ece, 3);
    }
    if (summary.measurement_perturbed === true) line += " · mesure perturbée";
    return line;
  }

  function make(doc, tag, props = {}, children = []) {
    const node = doc.createElement(tag);
    for (const [name, value] of Object.entries(props)) {
      if (name === "text") node.textContent = value;
      else if (name === "className") node.className = value;
      else node.setAttribute(name, value);
    }
    for (const child of children) node.appendChild(child);
    return node;
  }

  function svg(doc, tag, attributes = {}, content) {
    const node = typeof doc.createElementNS === "function" ? doc.createElementNS(SVG_NS, tag) : doc.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
    if (content !== undefined) node.textContent = content;
    return node;
  }

  const plotX = (v) => 36 + 256 * v;
  const plotY = (v) => 10 + 156 * (1 - v);

  function reliabilityDiagram(doc, bins) {
    const root = svg(doc, "svg", {
      viewBox: "0 0 300 200",
      class: "decision-quality-reliability",
      role: "img",
      "aria-label": "Diagramme de fiabilité : réussite observée selon la confiance annoncée",
    });
    const anchors = ["start", "middle", "end"];
    [0, 0.5, 1].forEach((v, index) => {
      const label = formatNumber(v * 100, 0) + "\u00a0%";
      root.appendChild(svg(doc, "line", { class: "dq-grid", x1: 36, x2: 292, y1: plotY(v), y2: plotY(v) }));
      root.appendChild(svg(doc, "text", { class: "dq-axis", x: 32, y: plotY(v) + 3, "text-anchor": "end" }, label));
      root.appendChild(
        svg(doc, "text", { class: "dq-axis", x: plotX(v), y: 179, "text-anchor": anchors[index] }, label),
      );
    });
    for (const bin of bins) {
      if (!isObject(bin) || !finite(bin.lower) || !finite(bin.upper) || !finite(bin.observed_rate)) continue;
      const observed = bin.observed_rate;
      const bar = svg(doc, "rect", {
        class: bin.sufficient === false ? "dq-bar dq-bar-thin" : "dq-bar",
        x: plotX(bin.lower) + 1.5,
        y: plotY(observed),
        width: Math.max(1, 256 * (bin.upper - bin.lower) - 3),
        height: Math.max(0.5, 156 * observed),
      });
      bar.appendChild(
        svg(
          doc,
          "title",
          {},
          "Confiance " + formatPercent(bin.lower) + " à " + formatPercent(bin.upper) + " : " + count(bin.samples) +
            " coups, réussite " + formatPercent(observed),
        ),
      );
      root.appendChild(bar);
      const low = bin.observed_rate_ci95_low;
      const high = bin.observed_rate_ci95_high;
      if (finite(low) && finite(high)) {
        const centre = plotX((bin.lower + bin.upper) / 2);
        root.appendChild(svg(doc, "line", { class: "dq-ci", x1: centre, x2: centre, y1: plotY(low), y2: plotY(high) }));
      }
      if (finite(bin.mean_confidence)) {
        const y = plotY(bin.mean_confidence);
        root.appendChild(
          svg(doc, "line", { class: "dq-expected", x1: plotX(bin.lower) + 1.5, x2: plotX(bin.upper) - 1.5, y1: y, y2: y }),
        );
      }
    }
    root.appendChild(svg(doc, "line", { class: "dq-diagonal", x1: plotX(0), y1: plotY(0), x2: plotX(1), y2: plotY(1) }));
    root.appendChild(svg(doc, "text", { class: "dq-axis", x: 164, y: 196, "text-anchor": "middle" }, "Confiance annoncée"));
    return root;
  }

  function binsTable(doc, bins) {
    const head = make(doc, "thead", {}, [
      make(
        doc,
        "tr",
        {},
        ["Classe", "Coups", "Annonce", "Réussite (IC 95\u00a0%)"].map((label) => make(doc, "th", { scope: "col", text: label })),
      ),
    ]);
    const rows = bins.filter(isObject).map((bin) => {
      const cells = [
        formatNumber(Number(bin.lower) * 100, 0) + "–" + formatNumber(Number(bin.upper) * 100, 0) + "\u00a0%",
        count(bin.samples) + (bin.sufficient === false ? " (peu)" : ""),
        formatPercent(bin.mean_confidence),
        formatPercent(bin.observed_rate) + " (" + formatPercent(bin.observed_rate_ci95_low) + "–" +
          formatPercent(bin.observed_rate_ci95_high) + ")",
      ];
      const row = make(doc, "tr", {}, cells.map((cell) => make(doc, "td", { text: cell })));
      if (bin.sufficient === false) row.className = "dq-row-thin";
      return row;
    });
    return make(doc, "table", { className: "decision-quality-bins" }, [head, make(doc, "tbody", {}, rows)]);
  }

  function calibrationSection(doc, calibration) {
    const samples = count(calibration.samples);
    const section = make(doc, "section", { className: "decision-quality-calibration" }, [
      make(doc, "h4", { text: "Calibration : sa confiance est-elle méritée ?" }),
    ]);
    const plain =
      typeof calibration.plain_language_fr === "string"
        ? calibration.plain_language_fr
        : "En moyenne, le modèle se dit sûr à " + formatPercent(calibration.mean_confidence) + " et réussit " +
          formatPercent(calibration.observed_move_success_rate) + " de ses déplacements (" + samples +
          " coups). Relancez le banc pour obtenir le diagramme de fiabilité.";
    section.appendChild(make(doc, "p", { className: "decision-quality-plain", text: plain }));
    if (calibration.sample_sufficient === false) {
      const minimum = finite(calibration.min_samples_for_verdict) ? calibration.min_samples_for_verdict : 30;
      section.appendChild(
        make(doc, "p", {
          className: "decision-quality-insufficient",
          text:
            "Échantillon insuffisant (" + samples + " coups, minimum " + minimum +
            ") : chiffres indicatifs, pas de verdict.",
        }),
      );
    }
    const bins = Array.isArray(calibration.reliability_bins) ? calibration.reliability_bins : [];
    if (bins.length) {
      const perBin = finite(calibration.min_samples_per_bin) ? calibration.min_samples_per_bin : 5;
      section.appendChild(reliabilityDiagram(doc, bins));
      section.appendChild(
        make(doc, "p", {
          className: "decision-quality-legend",
          text:
            "Barres : réussite observée. Tiret : confiance annoncée. Diagonale : calibration parfaite. " +
            "Trait fin : intervalle 95\u00a0%. Barre pâle : moins de " + perBin + " coups.",
        }),
      );
      section.appendChild(binsTable(doc, bins));
    }
    const murphy = isObject(calibration.murphy) ? calibration.murphy : null;
    if (murphy && finite(murphy.reliability)) {
      const residual = "within_bin_residual" in murphy ? murphy.within_bin_residual : murphy.residual;
      section.appendChild(
        make(doc, "p", {
          className: "decision-quality-murphy",
          text:
            "Décomposition du Brier (Murphy) : fiabilité " + formatNumber(murphy.reliability, 3) +
            " (plus bas = mieux) − résolution " + formatNumber(murphy.resolution, 3) +
            " (plus haut = mieux) + incertitude " + formatNumber(murphy.uncertainty, 3) +
            " (difficulté de la tâche) + résidu " + formatNumber(residual, 3) + ".",
        }),
      );
    }
    return section;
  }

  // The facts of a report, as [label, value] pairs.
  function reportFacts(report, summary) {
    const calibration = isObject(summary.calibration) ? summary.calibration : null;
    const facts = [
      [
        "Taux de réussite",
        formatPercent(summary.win_rate) + " (IC 95\u00a0% " + formatPercent(summary.win_rate_ci95_low) + " à " +
          formatPercent(summary.win_rate_ci95_high) + ")",
      ],
      ["Trésor ramassé", count(summary.treasure_pickups) + "/" + count(summary.games) + " partie(s)"],
      ["Tours moyens par partie", formatNumber(summary.mean_rounds)],
      ["Chocs contre un mur (moyenne)", formatNumber(summary.mean_bumps)],
      ["Mur déjà connu re-heurté", count(summary.known_wall_repeats)],
      [
        "Réponses invalides",
        count(summary.invalid_responses) + " / " + count(summary.llm_calls) + " appels (" +
          formatPercent(summary.invalid_rate) + ")",
      ],
    ];
    const byReason = isObject(summary.invalid_by_reason) ? summary.invalid_by_reason : {};
    if (report.timeout_policy) {
      facts.push([
        "Délais dépassés (comptés à part)",
        count(summary.timed_out_calls) + " appel(s) hors délai · " + formatPercent(summary.timeout_rate) +
          " des coups · " + count(summary.timeouts_after_retry) + " essai(s) perdu(s) après réessai (seuil d'alerte " +
          formatPercent(summary.timeout_warning_threshold) + ")",
      ]);
    } else if (finite(byReason.timeout)) {
      facts.push([
        "Délais dépassés",
        byReason.timeout + " (rapport antérieur : comptés parmi les réponses invalides, sans réessai)",
      ]);
    }
    facts.push(["Passes forcées (3 essais sans réponse valide)", count(summary.forced_passes)]);
    facts.push([
      "Calibration (Brier, plus bas = mieux)",
      calibration
        ? formatNumber(calibration.brier_score, 3) + " (repère 0,25) · confiance " +
            formatPercent(calibration.mean_confidence) + " vs déplacements réussis " +
            formatPercent(calibration.observed_move_success_rate) + " · " + count(calibration.samples) + " coups"
        : "non mesurée (aucune confiance exploitable)",
    ]);
    if (calibration && finite(calibration.ece)) {
      let ece = formatNumber(calibration.ece, 3);
      if (finite(calibration.ece_ci95_low)) {
        ece +=
          " (IC 95\u00a0% " + formatNumber(calibration.ece_ci95_low, 3) + " à " +
          formatNumber(calibration.ece_ci95_high, 3) + ")";
      }
      facts.push(["Erreur de calibration ECE (0 = parfait)", ece]);
    }
    facts.push(["Latence moyenne par coup", formatNumber(summary.mean_latency_ms, 0) + " ms"]);
    const outcomes = isObject(summary.outcomes) ? Object.entries(summary.outcomes) : [];
    facts.push([
      "Fins de partie",
      outcomes.length ? outcomes.map(([name, n]) => outcomeLabel(name) + " ×" + count(n)).join(", ") : "—",
    ]);
    return facts;
  }

  function metaLine(report) {
    const model = isObject(report.model) ? report.model : {};
    const config = isObject(report.config) ? report.config : {};
    const seeds = Array.isArray(config.seeds) ? config.seeds.map((seed) => text(seed)).join(", ") : "";
    const digest = text(model.digest_prefix);
    const warmup = isObject(report.warmup) ? report.warmup : null;
    const parts = [
      "Modèle " + text(model.model, "?") + (digest ? " (" + digest + ")" : "") + " · quantification " +
        text(model.quantization, "?") + " · " + text(model.parameter_size, "?"),
      "runtime " + text(report.runtime, "?") + " · Ollama " + text(report.ollama_version, "?") + " · app " +
        text(report.app_version, "?"),
      "graines " + seeds + " · " + text(report.protocol_version, "?") + " · prompt " +
        text(report.prompt_sha256).slice(0, 12),
      warmup
        ? "préchauffage non compté " + (warmup.status === "ok" ? "fait" : text(warmup.status, "?")) + " (" +
          formatNumber(Number(warmup.duration_ms) / 1000, 1) + " s)"
        : "sans préchauffage (rapport antérieur)",
      dateTimeText(report.finished_at_ms),
    ];
    return parts.filter(Boolean).join(" · ");
  }

  // RUNNING: the model of the run in progress, whose report replaces the
  // last one once it comes.
  function drawReport(doc, area, report, running = "") {
    area.textContent = "";
    if (running) {
      area.appendChild(
        make(doc, "p", { className: "decision-quality-empty", text: TEXT.running + running + TEXT.runningTail }),
      );
      return;
    }
    if (!report) {
      area.appendChild(make(doc, "p", { className: "decision-quality-empty", text: TEXT.empty }));
      return;
    }
    const summary = isObject(report.summary) ? report.summary : {};
    const model = isObject(report.model) ? report.model : {};
    const suffix =
      report.status === "completed"
        ? ""
        : report.status === "cancelled"
          ? " (annulé, parties terminées seulement)"
          : " (interrompu)";
    area.appendChild(
      make(doc, "h3", {
        text: text(model.model, "?") + " : " + count(summary.wins) + "/" + count(summary.games) + " victoire(s)" + suffix,
      }),
    );
    if (summary.measurement_perturbed === true) {
      const warning = typeof summary.measurement_warning === "string" ? summary.measurement_warning : TEXT.perturbed;
      area.appendChild(make(doc, "p", { className: "decision-quality-warning", role: "alert", text: warning }));
    }
    area.appendChild(
      make(
        doc,
        "dl",
        { className: "decision-quality-facts" },
        reportFacts(report, summary).map(([label, value]) =>
          make(doc, "div", {}, [make(doc, "dt", { text: label }), make(doc, "dd", { text: value })]),
        ),
      ),
    );
    if (isObject(summary.calibration)) area.appendChild(calibrationSection(doc, summary.calibration));
    area.appendChild(make(doc, "p", { className: "decision-quality-meta", text: metaLine(report) }));
    if (report.status_detail !== undefined && report.status_detail !== null) {
      area.appendChild(make(doc, "p", { className: "decision-quality-detail", text: text(report.status_detail) }));
    }
  }

  function drawHistory(doc, area, entries, clearButton) {
    area.textContent = "";
    if (clearButton) clearButton.disabled = entries.length === 0;
    if (!entries.length) return;
    area.appendChild(make(doc, "h4", { text: "Historique local (" + entries.length + ")" }));
    area.appendChild(
      make(
        doc,
        "ul",
        {},
        entries.slice(0, HISTORY_SHOWN).map((entry) => make(doc, "li", { text: historyLine(entry.report) })),
      ),
    );
  }

  function saveText(doc, name, content) {
    const url = URL.createObjectURL(new Blob([content], { type: "application/json" }));
    const link = make(doc, "a", { href: url, download: name });
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  function create(callCommand, listen) {
    const doc = document;
    const byId = (id) => doc.getElementById(id);
    const els = {
      model: byId("decisionQualityModel"),
      games: byId("decisionQualityGames"),
      start: byId("decisionQualityStart"),
      cancel: byId("decisionQualityCancel"),
      progress: byId("decisionQualityProgress"),
      result: byId("decisionQualityResult"),
      honesty: byId("decisionQualityHonesty"),
      history: byId("decisionQualityHistory"),
      exportButton: byId("decisionQualityExport"),
      exportFiles: byId("decisionQualityExportFiles"),
      clear: byId("decisionQualityClear"),
    };
    if (!els.model || !els.start) return Object.freeze({ reset() {} });
    const canCall = typeof callCommand === "function";
    let models = [];
    let running = false;
    // The model of the run in progress.
    let runningModel = "";
    // The line of the last action (a run's progress or end, an export); null
    // while the line says what the selection is ready for.
    let line = null;
    const clock = { start: null, end: null };
    let subscribed = false;
    let history = readHistory();
    let last = history.length ? history[0] : null;

    function showProgress(message) {
      line = message;
      if (els.progress) els.progress.textContent = message;
    }

    // What the selection is ready for, or the invitation to choose.
    function readyText() {
      const request = canCall ? requestOf(els.model.value, els.games ? els.games.value : undefined) : null;
      if (!request) return TEXT.choose;
      return TEXT.ready + request.model + ", " + request.games + " partie" + (request.games > 1 ? "s" : "") + ".";
    }

    function refresh(message) {
      els.start.disabled = running || !canCall || !els.model.value;
      els.model.disabled = running;
      if (els.games) els.games.disabled = running;
      if (els.cancel) els.cancel.hidden = !running;
      if (els.exportButton) els.exportButton.disabled = !(last && last.source !== null);
      if (message !== undefined) showProgress(message);
      else if (line === null && els.progress) els.progress.textContent = readyText();
    }

    // A new selection: the line says what it is ready for.
    function selectionChanged() {
      line = null;
      refresh();
    }

    function draw() {
      if (els.result) drawReport(doc, els.result, last ? last.report : null, runningModel);
      if (els.history) drawHistory(doc, els.history, history, els.clear);
    }

    function fillModels() {
      const previous = els.model.value;
      els.model.textContent = "";
      if (!models.length) {
        els.model.appendChild(make(doc, "option", { value: "", text: TEXT.noModel }));
        els.model.value = "";
        return;
      }
      for (const model of models) {
        const label = model.name + (model.runtime === "wsl" ? " (WSL)" : "");
        els.model.appendChild(make(doc, "option", { value: model.value, text: label }));
      }
      els.model.value = models.some((model) => model.value === previous) ? previous : models[0].value;
    }

    async function start() {
      if (running || !canCall || !els.model.value) return;
      const request = requestOf(els.model.value, els.games ? els.games.value : undefined);
      if (!request) return;
      running = true;
      runningModel = request.model;
      clock.start = null;
      clock.end = null;
      draw();
      refresh(TEXT.confirm);
      await subscribe();
      let entry = null;
      let failure = null;
      try {
        entry = entryOfAnswer(await callCommand("run_decision_quality_bench", { request }));
        if (!entry) failure = TEXT.unreadable;
      } catch (error) {
        failure = failureText(error);
      }
      running = false;
      runningModel = "";
      if (failure !== null) {
        draw();
        refresh(failure.startsWith(REFUSAL_PREFIX) ? TEXT.refused : failure);
        return;
      }
      last = entry;
      showExport("");
      if (Array.isArray(entry.report.games) && entry.report.games.length) {
        history = [entry, ...history].slice(0, HISTORY_LIMIT);
        writeHistory(history);
      }
      draw();
      refresh(endText(entry.report));
    }

    function cancel() {
      if (!running || !canCall) return;
      showProgress(TEXT.cancelling);
      try {
        Promise.resolve(callCommand("cancel_decision_quality_bench")).catch(() => {});
      } catch (error) {
        /* the move time-out bounds the wait */
      }
    }

    function exportReport() {
      if (!last || last.source === null) return;
      saveText(doc, EXPORT_FILE, last.source);
      showExport(TEXT.saved + EXPORT_FILE);
    }

    // The export's line under its button; empty and hidden when nothing
    // was saved since the last report.
    function showExport(message) {
      if (!els.exportFiles) return;
      els.exportFiles.textContent = message;
      els.exportFiles.hidden = message === "";
    }

    function clear() {
      clearHistory();
      history = [];
      last = null;
      showExport("");
      draw();
      refresh();
    }

    function onProgress(event) {
      if (!running) return;
      const payload = event && event.payload;
      const now = Date.now();
      const end = estimatedEnd(clock, payload, now);
      showProgress(progressText(payload, end === null ? null : end - now));
    }

    // Subscribes to the progress events once, at the first run, before the
    // run is sent (so that none is missed). A failure leaves the run without
    // progress lines and is tried again at the next run.
    async function subscribe() {
      if (subscribed || typeof listen !== "function") return;
      subscribed = true;
      try {
        await listen(PROGRESS_EVENT, onProgress);
      } catch (error) {
        subscribed = false;
      }
    }

    els.start.addEventListener("click", () => void start());
    els.model.addEventListener("change", selectionChanged);
    if (els.games) els.games.addEventListener("change", selectionChanged);
    if (els.cancel) els.cancel.addEventListener("click", cancel);
    if (els.exportButton) els.exportButton.addEventListener("click", exportReport);
    if (els.clear) els.clear.addEventListener("click", clear);

    if (els.honesty) els.honesty.textContent = TEXT.honesty;
    draw();
    fillModels();
    refresh();

    return Object.freeze({
      reset(list) {
        models = selectableModels(list);
        fillModels();
        if (!running) line = null;
        refresh();
      },
    });
  }

  window.__KORVANTA_DECISION_QUALITY__ = Object.freeze({ create });
})();
