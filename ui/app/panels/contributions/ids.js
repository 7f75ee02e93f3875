// The contribution section's elements, and the benchmark form's two fields
// that "Préparer le test standard" fills.
export const IDS = [
  "parlavelState", "parlavelDestination", "prepareParlavelBtn", "prepareParlavelTestBtn", "parlavelBox",
  "parlavelConsent", "approveParlavelBtn", "exportParlavelBtn", "revokeParlavelBtn", "rotateParlavelBtn",
  "parlavelNetworkState", "parlavelNetworkConsent", "syncParlavelBtn", "submitParlavelBtn", "revokeParlavelRemoteBtn",
  "benchmarkModelInput", "benchmarkPromptInput",
];
