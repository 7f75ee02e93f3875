// The ids of the elements this panel reads: the shell and the workspace
// strip, the rail's section links and the page crumbs, the feature index,
// the home instruments, and the workflow panels whose feature this build
// does not have (their badge and buttons say so).
export const IDS = [
  "appShell", "workspacePrerequisite", "workspacePrerequisiteText", "workspaceContent", "workspaceTitle",
  "workspaceSubtitle", "workspaceSectionSelect", "workspaceSectionPrevBtn", "workspaceSectionNextBtn",
  "railSections", "pageCrumbTab", "pageCrumbSection", "featureIndexGrid", "featureIndexCount",
  "instVram", "instGpu", "instRam", "instCpu", "instModels", "instRuntime", "instSpeed", "instSpeedModel",
  "capabilityPassportState", "generateCapabilityPassportBtn", "copyCapabilityPassportBtn",
  "downloadCapabilityPassportBtn", "strategyBridgeState", "copyStrategyBridgeJsonBtn",
  "downloadStrategyBridgeJsonBtn", "copyStrategyBridgeMdBtn", "startLocalCapabilityBridgeBtn",
  "refreshLocalCapabilityBridgeBtn",
];
