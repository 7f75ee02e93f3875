// The workstack composer: its badge, the chosen card, the priority and the
// local context, the plan box and its buttons.
export const IDS = [
  "workstackComposerState", "workstackSelectedCard", "workstackPriority", "workstackLocalContext",
  "workstackComposerBox", "compileWorkstackBtn", "copyWorkstackJsonBtn", "copyWorkstackMarkdownBtn",
  "clearWorkstackBtn",
];
