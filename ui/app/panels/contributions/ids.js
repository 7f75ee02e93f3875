// The contribution section's elements.
export const IDS = [
  "parlavelState", "parlavelDestination", "prepareParlavelBtn", "prepareParlavelTestBtn", "parlavelBox",
  "parlavelConsent", "approveParlavelBtn", "exportParlavelBtn", "revokeParlavelBtn", "rotateParlavelBtn",
  "parlavelNetworkState", "parlavelNetworkConsent", "syncParlavelBtn", "submitParlavelBtn", "revokeParlavelRemoteBtn",
];
