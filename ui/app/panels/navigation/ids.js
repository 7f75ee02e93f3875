// The ids of the elements this panel reads.
export const IDS = [
  "appShell", "workspacePrerequisite", "workspacePrerequisiteText", "workspaceContent", "workspaceTitle",
  "workspaceSubtitle", "workspaceSectionSelect", "workspaceSectionPrevBtn", "workspaceSectionNextBtn",
];
