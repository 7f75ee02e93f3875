// The ids of the elements this panel reads: the shell and the workspace
// strip, the rail's section links and the page crumbs, the feature index,
// and the home instruments.
export const IDS = [
  "appShell", "workspacePrerequisite", "workspacePrerequisiteText", "workspaceContent", "workspaceTitle",
  "workspaceSubtitle", "workspaceSectionSelect", "workspaceSectionPrevBtn", "workspaceSectionNextBtn",
  "railSections", "pageCrumbTab", "pageCrumbSection", "featureIndexGrid", "featureIndexCount",
  "instVram", "instGpu", "instRam", "instCpu", "instModels", "instRuntime", "instSpeed", "instSpeedModel",
];
