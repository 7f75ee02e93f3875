// The capability router: its badge, the mission type, the result box and
// its buttons.
export const IDS = [
  "capabilityRouterState", "capabilityRouterObjective", "capabilityRouterBox", "routeCapabilitiesBtn",
  "copyCapabilityRouterJsonBtn", "copyCapabilityRouterMarkdownBtn", "clearCapabilityRouterBtn",
];
