// GPU diagnostic panel ("Dépannage GPU"): runs the core's placement probe
// for one runtime and model, shows the verdict in plain French, cancels it
// and exports it. The verdict lives only in memory.
(function () {
  "use strict";

  const SCHEMA = "korvanta.gpu_diagnostic.v1";
  const PAGE_DEADLINE_MS = 12000;
  const FUTURE_SLACK_MS = 60000;
  const EXPORT_FILE = "korvanta-diagnostic-gpu.json";
  const MODEL_NAME = /^[A-Za-z0-9._:/-]{1,128}$/;
  const RUNTIMES = Object.freeze(["native", "wsl"]);
  const STATUS_WORDS = Object.freeze([
    "cpu", "gpu", "hybrid", "empty", "model_not_loaded", "selection_required", "cloud", "unknown",
    "invalid_response", "unavailable", "unsupported", "timeout", "cancelled",
  ]);
  const PLACED = Object.freeze(["cpu", "gpu", "hybrid"]);
  const FLAGS = Object.freeze([
    "generation_started", "model_downloaded", "performance_measured", "raw_response_persisted",
  ]);

  // Title, observation and advice of each state.
  const TEXTS = Object.freeze({
    cpu: ["Placement CPU observé", "Ollama ne déclare aucune allocation GPU pour ce modèle.",
      "Vérifiez le pilote et la prise en charge de votre GPU dans Zovadidi Vorade avant tout achat."],
    gpu: ["Placement principalement GPU", "Au moins 95\u00a0% de l'allocation déclarée se trouve en mémoire graphique.",
      "Si la réponse reste lente, comparez le même modèle et le même contexte avec un benchmark."],
    hybrid: ["Placement mixte CPU / GPU", "Une partie de l'allocation déclarée reste hors mémoire graphique.",
      "Comparez avec un contexte plus court ou un modèle plus petit déjà installé avant d'envisager du matériel."],
    empty: ["Aucun modèle chargé",
      "Ollama répond, mais aucun modèle n'est actuellement en mémoire.",
      "Relancez cette vérification pendant votre prochaine utilisation habituelle. Aucun modèle n'a été lancé ici."],
    model_not_loaded: ["Modèle choisi non chargé", "Ce nom exact n'apparaît pas dans le runtime choisi.",
      "Vérifiez le runtime et le tag du modèle. Un autre modèle ne le remplace pas dans ce diagnostic."],
    selection_required: ["Plusieurs modèles chargés",
      "Le placement ne peut pas être attribué à un modèle unique.",
      "Sélectionnez le modèle exact. Refaites l'analyse du PC si la liste des modèles installés a changé."],
    cloud: ["Modèle distant signalé", "Ollama indique un modèle ou un hôte distant.",
      "Ce résultat ne prouve aucune accélération locale. Choisissez un modèle local."],
    unknown: ["Placement indéterminé", "L'allocation mémoire est absente ou inexploitable.",
      "Une information manquante ne prouve pas une exécution CPU. Vérifiez la version du runtime avant de conclure."],
    invalid_response: ["Réponse non exploitable",
      "Le format ou la taille de la réponse ne correspond pas au contrat Ollama.",
      "Vérifiez que le runtime choisi est bien Ollama. Aucun contenu brut n'est conservé."],
    unavailable: ["Runtime inaccessible", "Le contrôle local n'a pas reçu de réponse Ollama exploitable.",
      "Vérifiez qu'Ollama fonctionne dans le runtime choisi. Cela ne prouve pas qu'il est absent."],
    unsupported: ["Runtime non disponible", "La voie WSL n'est disponible que depuis l'application Windows.",
      "Sous Linux, choisissez le runtime natif."],
    timeout: ["Délai du contrôle dépassé", "Le contrôle borné n'a pas abouti.",
      "Vérifiez l'état d'Ollama avant de réessayer. Aucune performance n'a été mesurée."],
    cancelled: ["Contrôle annulé", "Aucun constat de placement n'est conservé.",
      "Vous pouvez choisir un runtime et relancer le contrôle."],
    busy: ["Contrôle déjà actif", "Le moteur termine encore un contrôle précédent.",
      "Attendez sa fin bornée avant de réessayer."],
    idle: ["Placement non vérifié", "CPU, GPU ou mixte : aucun constat courant.",
      "Aucun achat recommandé sans diagnostic."],
    checking: ["Lecture du runtime en cours", "Contrôle local, huit secondes maximum côté moteur.",
      "Aucune génération ni installation."],
    cancelling: ["Annulation demandée", "Arrêt du contrôle en cours ; WSL peut terminer son délai borné.",
      "Aucun nouveau contrôle ne démarre entre-temps."],
  });

  function textsOf(state) {
    return Object.prototype.hasOwnProperty.call(TEXTS, state) ? TEXTS[state] : TEXTS.invalid_response;
  }

  // The answer as a fresh receipt, or null when one rule fails.
  function validateAnswer(answer, runtime, nowMs) {
    if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
    if (answer.schema !== SCHEMA || !STATUS_WORDS.includes(answer.status)) return null;
    if (answer.runtime !== runtime) return null;
    const observed = answer.observed_at_ms;
    if (!Number.isSafeInteger(observed) || observed <= 0 || observed > nowMs + FUTURE_SLACK_MS) return null;
    if (answer.source !== "none" && answer.source !== "ollama_api_ps") return null;
    if (!["none", "exact_name", "only_loaded"].includes(answer.model_selection)) return null;
    if (FLAGS.some((flag) => answer[flag] !== false)) return null;
    const share = answer.gpu_placement_percent;
    if (PLACED.includes(answer.status)) {
      if (typeof share !== "number" || !Number.isFinite(share) || share < 0 || share > 100) return null;
      if (answer.source !== "ollama_api_ps" || answer.model_selection === "none") return null;
      if (answer.status === "cpu" && share !== 0) return null;
      if (answer.status === "gpu" && share < 95) return null;
      if (answer.status === "hybrid" && share >= 95) return null;
    } else if (share !== null) {
      return null;
    }
    return {
      schema: SCHEMA,
      status: answer.status,
      runtime,
      observed_at_ms: observed,
      gpu_placement_percent: share,
      source: answer.source,
      model_selection: answer.model_selection,
      generation_started: false,
      model_downloaded: false,
      performance_measured: false,
      raw_response_persisted: false,
    };
  }

  function failureText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error === "object" && "message" in error) return String(error.message);
    return String(error);
  }

  function stateOfFailure(text) {
    if (text === "SOS_GPU_BUSY") return "busy";
    if (text === "SOS_GPU_TIMEOUT") return "timeout";
    return "unavailable";
  }

  function shareText(receipt) {
    const share = receipt ? receipt.gpu_placement_percent : null;
    if (typeof share !== "number" || !Number.isFinite(share)) return "Non mesuré";
    return new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 1 }).format(share) + "\u00a0%";
  }

  function observedText(receipt) {
    if (!receipt) return "Aucun constat courant";
    return new Date(receipt.observed_at_ms).toLocaleString("fr-FR");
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

  function option(doc, value, label) {
    const node = make(doc, "option", { value, text: label });
    node.value = value;
    return node;
  }

  // The panel's controls, built inside its article (none without one).
  function buildView(doc) {
    const panel = doc && typeof doc.querySelector === "function" ? doc.querySelector(".gpu-diagnostic-panel") : null;
    if (!panel) return null;
    const runtimeSelect = make(doc, "select", { "data-gpu-diagnostic": "runtime" }, [
      option(doc, "native", "Natif (ce système)"),
      option(doc, "wsl", "WSL (depuis Windows)"),
    ]);
    runtimeSelect.value = "native";
    const modelSelect = make(doc, "select", { "data-gpu-diagnostic": "model" });
    const startButton = make(doc, "button", {
      type: "button",
      "data-gpu-diagnostic": "start",
      text: "Vérifier le placement",
    });
    const cancelButton = make(doc, "button", { type: "button", "data-gpu-diagnostic": "cancel", text: "Annuler" });
    const title = make(doc, "h3");
    const observation = make(doc, "p", { "data-gpu-diagnostic": "observation" });
    const share = make(doc, "dd", { "data-gpu-diagnostic": "share" });
    const observed = make(doc, "dd", { "data-gpu-diagnostic": "observed" });
    const advice = make(doc, "p", { "data-gpu-diagnostic": "advice" });
    const result = make(doc, "div", { className: "gpu-diagnostic-result", "aria-live": "polite" }, [
      title,
      observation,
      make(doc, "dl", { className: "gpu-diagnostic-facts" }, [
        make(doc, "div", {}, [make(doc, "dt", { text: "Allocation GPU déclarée" }), share]),
        make(doc, "div", {}, [make(doc, "dt", { text: "Dernier contrôle" }), observed]),
      ]),
      make(doc, "h4", { text: "Prochaine vérification" }),
      advice,
    ]);
    const exportButton = make(doc, "button", {
      type: "button",
      "data-gpu-diagnostic": "export",
      text: "Exporter le constat JSON",
    });
    panel.appendChild(
      make(doc, "div", { className: "gpu-diagnostic-controls" }, [
        make(doc, "label", { className: "field" }, [make(doc, "span", { text: "Runtime Ollama" }), runtimeSelect]),
        make(doc, "label", { className: "field" }, [make(doc, "span", { text: "Modèle exact" }), modelSelect]),
        startButton,
        cancelButton,
      ]),
    );
    panel.appendChild(result);
    panel.appendChild(
      make(doc, "div", { className: "gpu-diagnostic-footer" }, [
        make(doc, "p", {
          text:
            "Placement mémoire déclaré par Ollama, pas une mesure de vitesse. " +
            "Aucun modèle lancé ou téléchargé, aucune modification de pilote.",
        }),
        exportButton,
      ]),
    );
    return {
      runtimeSelect, modelSelect, startButton, cancelButton, result, title, observation, share, observed, advice,
      exportButton,
    };
  }

  function create(commandCaller, onChange) {
    const callCommand = typeof commandCaller === "function" ? commandCaller : null;
    const changed = typeof onChange === "function" ? onChange : () => {};
    const doc = typeof document !== "undefined" ? document : null;
    const view = buildView(doc);
    let items = [];
    let receipt = null;
    let active = false;
    let ticket = 0;
    let state = "idle";
    let runtime = "native";
    let model = "";

    function setReceipt(next) {
      receipt = next;
      changed();
    }

    function modelNames() {
      const names = items.filter((item) => item.runtime === runtime).map((item) => item.name);
      return [...new Set(names)].sort();
    }

    function rebuildModels() {
      const names = modelNames();
      if (!names.includes(model)) model = "";
      if (!view) return;
      const options = names.map((name) => option(doc, name, name));
      view.modelSelect.replaceChildren(option(doc, "", "Seul modèle chargé"), ...options);
      view.modelSelect.value = model;
    }

    function render() {
      if (!view) return;
      const [title, observation, advice] = textsOf(state);
      view.title.textContent = title;
      view.observation.textContent = observation;
      view.advice.textContent = advice;
      view.share.textContent = shareText(receipt);
      view.observed.textContent = observedText(receipt);
      view.result.setAttribute("data-state", state);
      view.result.setAttribute("aria-busy", active ? "true" : "false");
      view.startButton.disabled = active || !callCommand;
      view.runtimeSelect.disabled = active;
      view.modelSelect.disabled = active;
      view.cancelButton.hidden = !active;
      view.cancelButton.disabled = state === "cancelling";
      view.exportButton.disabled = !receipt;
    }

    function show(next) {
      state = next;
      render();
    }

    function start() {
      if (active || !callCommand) return;
      ticket += 1;
      const mine = ticket;
      const request = { runtime, model };
      setReceipt(null);
      active = true;
      show("checking");
      let timer = null;
      const deadline = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error("SOS_GPU_TIMEOUT")), PAGE_DEADLINE_MS);
      });
      let asked;
      try {
        asked = Promise.resolve(callCommand("probe_gpu_diagnostic", { request }));
      } catch (error) {
        asked = Promise.reject(error);
      }
      return Promise.race([asked, deadline]).then(
        (answer) => {
          clearTimeout(timer);
          if (mine !== ticket) return;
          const accepted = validateAnswer(answer, request.runtime, Date.now());
          const next = accepted ? accepted.status : "invalid_response";
          receipt = accepted && accepted.status !== "cancelled" ? accepted : null;
          active = false;
          changed();
          show(next);
        },
        (error) => {
          clearTimeout(timer);
          if (mine !== ticket) return;
          active = false;
          show(stateOfFailure(failureText(error)));
        },
      );
    }

    function askCancel() {
      try {
        Promise.resolve(callCommand("cancel_gpu_diagnostic")).catch(() => {});
      } catch (_) {
        // The page deadline still ends the wait.
      }
    }

    function cancel() {
      if (!active || !callCommand || state === "cancelling") return;
      show("cancelling");
      askCancel();
    }

    function exportReceipt() {
      if (!receipt || !doc) return;
      const blob = new Blob([JSON.stringify(receipt, null, 2)], { type: "application/json" });
      const url = URL.createObjectURL(blob);
      const link = doc.createElement("a");
      link.href = url;
      link.download = EXPORT_FILE;
      link.setAttribute("download", EXPORT_FILE);
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    }

    function reset(models) {
      if (active && callCommand) askCancel();
      active = false;
      ticket += 1;
      setReceipt(null);
      items = (Array.isArray(models) ? models : [])
        .filter((item) => item && typeof item.name === "string" && MODEL_NAME.test(item.name))
        .filter((item) => RUNTIMES.includes(item.runtime))
        .map((item) => ({ name: item.name, runtime: item.runtime }));
      rebuildModels();
      show("idle");
    }

    if (view) {
      view.runtimeSelect.addEventListener("change", () => {
        if (active) return;
        runtime = RUNTIMES.includes(view.runtimeSelect.value) ? view.runtimeSelect.value : "native";
        setReceipt(null);
        rebuildModels();
        show("idle");
      });
      view.modelSelect.addEventListener("change", () => {
        if (active) return;
        model = modelNames().includes(view.modelSelect.value) ? view.modelSelect.value : "";
        setReceipt(null);
        show("idle");
      });
      view.startButton.addEventListener("click", () => void start());
      view.cancelButton.addEventListener("click", cancel);
      view.exportButton.addEventListener("click", exportReceipt);
    }
    rebuildModels();
    render();

    return Object.freeze({
      snapshot() {
        return receipt ? { ...receipt } : null;
      },
      reset,
    });
  }

  window.__KORVANTA_GPU_DIAGNOSTIC__ = Object.freeze({ create });
})();
