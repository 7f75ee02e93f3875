export const IDS = [
  "imageReadinessState",
  "imageReadinessBox",
  "imageReadinessBoundary",
  "assessImageReadinessBtn",
  "launchComfyInstallerBtn",
  "openComfyDocsBtn",
  "imageInstallHandoffBox",
  "imageRuntimePort",
  "probeImageRuntimeBtn",
  "imageRuntimeProbeBox",
  "imageRuntimeProbeResult",
];
