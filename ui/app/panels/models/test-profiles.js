// The test prompts of the usage profiles, by key.
export const TEST_PROFILES = Object.freeze({
  simple: Object.freeze({
    label: "Question simple",
    prompt:
      "Réponds en deux phrases simples : qu'est-ce qu'un modèle IA local et pourquoi le faire tourner sur son PC ?",
  }),
  summary: Object.freeze({
    label: "Résumé",
    prompt:
      "Résume ce texte en 5 points clairs : l'IA locale permet d'utiliser des modèles sur son ordinateur, sans envoyer toutes ses données au cloud, mais elle dépend beaucoup de la RAM, de la VRAM et du stockage.",
  }),
  code: Object.freeze({
    label: "Code",
    prompt:
      "Écris une petite fonction Python nommée estimate_vram_need(params_billion) qui renvoie une estimation courte de VRAM pour un modèle quantifié.",
  }),
  french: Object.freeze({
    label: "Français",
    prompt:
      "Réécris cette phrase en français clair et naturel : mon pc peut faire tourner une ia locale mais il faut choisir un modele adapte a la vram.",
  }),
  reasoning: Object.freeze({
    label: "Raisonnement court",
    prompt:
      "Un PC a 32 Go de RAM, 8 Go de VRAM et 300 Go libres. Quel type de modèle local conseillerais-tu en priorité, et lequel éviterais-tu ? Réponds brièvement.",
  }),
  memory: Object.freeze({
    label: "Mémoire Obsidian",
    prompt:
      "Transforme ce résultat en note Obsidian courte avec titre, tags et prochaine action : qwen3:0.6b fonctionne, mais il faut tester un modèle 4B pour comparer la qualité.",
  }),
});
