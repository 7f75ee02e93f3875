// Release update policy: not yet built. Until it is, no release counts as
// authorised and no file is offered, so the page never proposes an update.
(function () {
  "use strict";

  function updateStatus(identity, release) {
    const available = Boolean(release && release.ok === true && release.version);
    return Object.freeze({
      key: available ? "unverified" : "unavailable",
      installed_version: String((identity && identity.app_version) || ""),
      public_version: String((release && release.version) || ""),
      update_available: false,
    });
  }

  window.__KORVANTA_RELEASE_UPDATE_POLICY__ = Object.freeze({
    releaseAuthorizationValid: () => false,
    normalizeDesktopPlatform: () => "",
    normalizeArch: () => "",
    artifactExtension: () => "",
    artifactForPlatform: () => null,
    selectReleaseFile: () => null,
    updateStatus,
  });
})();
