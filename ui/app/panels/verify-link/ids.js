// The verify link's elements.
export const IDS = [
  "createVerifyLinkBtn", "verifyLinkBox", "verifyLinkField", "copyVerifyLinkBtn", "verifyLinkQr", "verifyLinkQrNote",
];
