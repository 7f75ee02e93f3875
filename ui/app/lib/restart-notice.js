// The notice of a page the window loaded again: why, what of the person's
// place came back, and each action a page before it started whose result
// the core kept, named as the person started it, with where it stands
// (still running, finished and being taken back, taken back, too large to
// keep). The notice is drawn again as these change.

// The kept calls by their tag: the action in the person's words, whether
// the words are feminine, and where a result too large to keep is found.
const modelOf = (args) => {
  const model = args?.request?.model;
  return typeof model === "string" && model.trim() ? model.trim() : "";
};
const ofModel = (words, args) => (modelOf(args) ? words + modelOf(args) : words.replace(/ (de|à) $/, ""));

export const KEPT_ACTIONS = Object.freeze({
  "models-benchmark": { words: (args) => ofModel("le benchmark de ", args), feminine: false, kept: "l'historique des mesures" },
  "recommendation-measure": { words: (args) => ofModel("la mesure de ", args), feminine: true, kept: "l'historique des mesures" },
  "workshop-measure": { words: (args) => ofModel("la mesure d'atelier de ", args), feminine: true, kept: "l'historique des mesures" },
  "arena-model": { words: () => "la comparaison", feminine: true, kept: "l'historique des mesures" },
  "chat-send": { words: (args) => ofModel("la question à ", args), feminine: true, kept: "l'historique de la discussion" },
  "stack-arena-evaluate": { words: () => "l'évaluation de l'artefact", feminine: true, kept: "l'historique des évaluations" },
  "trialworks-candidate": { words: () => "l'essai du candidat local", feminine: false, kept: "l'historique des évaluations" },
  "trialworks-pilot": { words: () => "le pilote de référence", feminine: false, kept: "l'historique des évaluations" },
  "trialworks-runtime": { words: () => "la vérification de Chromium", feminine: true, kept: "l'historique des évaluations" },
  "trialworks-isolation": { words: () => "le test de l'isolation", feminine: false, kept: "l'historique des évaluations" },
  "workstack-arena-pilot": { words: () => "le pilote Codex", feminine: false, kept: "l'historique des évaluations" },
  "lane-execution": { words: () => "l'exécution de l'action locale", feminine: true, kept: "le journal des actions locales" },
});

const UNKNOWN_ACTION = { words: () => "une action", feminine: true, kept: "l'historique" };

export const KEPT_STATES = Object.freeze(["running", "waiting", "taken", "too_large"]);

const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
const agreed = (word, feminine) => word + (feminine ? "e" : "");

// One kept call as the notice says it: « le benchmark de x, toujours en cours… ».
export function keptActionText({ tag, args, state }) {
  const action = KEPT_ACTIONS[tag] ?? UNKNOWN_ACTION;
  const words = action.words(args ?? {});
  const finished = agreed("terminé", action.feminine);
  switch (state) {
    case "running":
      return words + ", toujours en cours (son résultat s'affichera à sa place dès qu'il arrivera)";
    case "waiting":
      return words + ", " + finished + " (son résultat est en train d'être repris)";
    case "taken":
      return words + ", " + finished + " et " + (action.feminine ? "reprise" : "repris");
    case "too_large":
      return words + ", " + finished + " (son résultat était trop grand pour être gardé : retrouvez-le dans " + action.kept + ")";
    default:
      return words;
  }
}

const plural = (count, one, many) => count + " " + (count === 1 ? one : many);

// A list of French names: « a », « a et b », « a, b et c ».
function joined(names) {
  if (names.length < 2) return names.join("");
  return names.slice(0, -1).join(", ") + " et " + names.at(-1);
}

// The sentences after the reason: KEPT the calls the page saw
// ({ tag, args, state }), LOST how many other calls got no answer, PLACE
// what of the person's place came back ({ restored, notRestored }, names).
export function restartNoticeText({ reason, lost = 0, kept = [], place = null }) {
  const sentences = [String(reason || "Page relancée.")];
  const restored = Array.isArray(place?.restored) ? place.restored : [];
  const notRestored = Array.isArray(place?.notRestored) ? place.notRestored : [];
  if (restored.length) sentences.push("Ce qui revient comme vous l'aviez laissé : " + joined(restored) + ".");
  else if (place) sentences.push("Rien de ce que vous aviez saisi n'était à reprendre.");
  if (notRestored.length) sentences.push("Ce qui n'est jamais gardé, à saisir de nouveau : " + joined(notRestored) + ".");
  if (kept.length) {
    const running = kept.filter((call) => call.state === "running").length;
    const head =
      kept.length === 1
        ? "Une action lancée avant la relance a été gardée : "
        : kept.length + " actions lancées avant la relance ont été gardées (" +
          [running ? running + " en cours" : "", kept.length - running ? plural(kept.length - running, "terminée", "terminées") : ""]
            .filter(Boolean)
            .join(", ") +
          ") : ";
    sentences.push(head + kept.map(keptActionText).join(" ; ") + ".");
  }
  const others = Math.max(0, Math.floor(Number(lost) || 0));
  if (others) {
    sentences.push(
      kept.length
        ? plural(others, "autre demande en cours n'a pas reçu sa réponse : relancez-la", "autres demandes en cours n'ont pas reçu leur réponse : relancez-les") + " si besoin."
        : plural(others, "demande en cours n'a pas reçu sa réponse : relancez-la", "demandes en cours n'ont pas reçu leur réponse : relancez-les") + " si besoin.",
    );
  }
  if (!kept.length && !others) sentences.push("Aucune action n'était en cours.");
  return sentences.map((sentence, index) => (index ? capital(sentence) : sentence)).join(" ");
}
