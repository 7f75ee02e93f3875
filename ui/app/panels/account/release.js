// The version strip: the installed build against the verified public release,
// the file that suits this machine, the self-test of the application's
// connections; and the rail line of the maker's manifest read at start-up.
import { absoluteKorvantaUrl, formatBytes, shortHash } from "./format.js";
import { RELEASE_UPDATE_POLICY } from "../../lib/helpers.js";
import { FALLBACK_MANIFEST, desktopManifestLine, releaseLink, releaseTextParts, releaseTitle } from "./release-text.js";
import { DOWNLOAD_PAGE, failureText, h, isObject, text } from "./tools.js";

const { normalizeArch, normalizeDesktopPlatform, releaseAuthorizationValid, selectReleaseFile, updateStatus } = RELEASE_UPDATE_POLICY;

// What the version strip reads: the build identity and the manifest in use.
function releaseTools(tools, connection) {
  const { call, els, status } = tools;
  const buildInfo = () => (isObject(tools.page().appBuildInfo) ? tools.page().appBuildInfo : null);
  const manifestInUse = () => (isObject(tools.page().desktopManifest) ? tools.page().desktopManifest : FALLBACK_MANIFEST);
  return { tools, connection, buildInfo, manifestInUse, call, els, status };
}

// The platform and the file of the public release that suit this machine.
function releasePlatform(parts) {
  const { tools, buildInfo } = parts;
  function currentDesktopArch() {
    return normalizeArch(buildInfo()?.target_arch) || normalizeArch(navigator.userAgentData?.architecture) || "";
  }

  function currentDesktopPlatform() {
    const info = buildInfo() || {};
    const arch = text(info.target_arch) || text(navigator.userAgentData?.architecture);
    const scan = isObject(tools.page().scan) ? tools.page().scan : {};
    return (
      normalizeDesktopPlatform(info.target_os, arch) ||
      normalizeDesktopPlatform([scan.os_name, scan.os_version].filter(Boolean).join(" "), arch) ||
      normalizeDesktopPlatform(navigator.userAgent + " " + navigator.platform, arch) ||
      "unknown"
    );
  }

  function releaseFileForThisMachine(release) {
    if (tools.inShell && !buildInfo()) return null;
    return selectReleaseFile(release, { platform: currentDesktopPlatform(), arch: currentDesktopArch() });
  }

  const releaseUpdateStatus = (release) => updateStatus(buildInfo() || {}, release);
  return { currentDesktopArch, currentDesktopPlatform, releaseFileForThisMachine, releaseUpdateStatus };
}

// The version strip drawn.
function releaseView(parts) {
  const { tools, buildInfo, manifestInUse, els, currentDesktopArch, currentDesktopPlatform, releaseFileForThisMachine, releaseUpdateStatus } = parts;
  function setLink({ href, label, download }) {
    const link = els.releaseDownloadBtn;
    if (!link) return;
    link.setAttribute("href", href);
    link.setAttribute("data-open-url", href);
    link.textContent = label;
    if (download) link.setAttribute("download", download === true ? "" : download);
    else link.removeAttribute("download");
  }

  function renderReleaseFallback(manifest = manifestInUse()) {
    const info = buildInfo() || {};
    const version = text(info.app_version) || text(manifest?.current_version) || "0.1.0";
    if (els.releaseTitle) els.releaseTitle.textContent = "Version " + version + " · vérification indisponible";
    if (els.releaseText) {
      els.releaseText.textContent = text(manifest?.release_feed_url)
        ? "Le manifeste public n'a pas répondu. L'application locale reste utilisable."
        : "La page officielle reste disponible, mais aucun manifeste de version n'est configuré.";
    }
    setLink({ href: text(manifest?.download_url) ? absoluteKorvantaUrl(manifest.download_url) : DOWNLOAD_PAGE, label: "Voir les téléchargements", download: null });
  }

  function renderReleaseMetadata(release) {
    const manifest = manifestInUse();
    if (!isObject(release) || release.ok !== true) {
      renderReleaseFallback(manifest);
      if (text(manifest.release_feed_url) && els.releaseText) {
        els.releaseText.textContent = "Aucune version publique vérifiable n'a été détectée. La page téléchargement reste la source officielle.";
      }
      return;
    }
    const info = buildInfo() || {};
    const raw = releaseUpdateStatus(release);
    const status_ = {
      ...raw,
      installed_version: raw.installed_version || text(info.app_version) || "?",
      public_version: raw.public_version || text(release.version) || "?",
    };
    const file = releaseFileForThisMachine(release);
    const platform = currentDesktopPlatform();
    if (els.releaseTitle) els.releaseTitle.textContent = releaseTitle(status_.key, status_.installed_version, status_.public_version);
    if (els.releaseText) {
      els.releaseText.textContent = releaseTextParts({ release, status: status_, file, platform, arch: currentDesktopArch(), installedBuildId: text(info.build_id) });
    }
    setLink(releaseLink({ release, status: status_, file, platform, inApp: tools.inShell }));
  }

  // In the browser preview the feed is read as it is, without verification.
  return { setLink, renderReleaseFallback, renderReleaseMetadata };
}

// The release, the manifest and the content signals read.
function releaseLoad(parts) {
  const { tools, buildInfo, manifestInUse, call, els, renderReleaseFallback, renderReleaseMetadata } = parts;
  async function fetchRelease() {
    if (tools.inShell) return call("fetch_release_metadata");
    const response = await fetch(text(manifestInUse().release_feed_url), { cache: "no-store" });
    return response.ok ? response.json() : null;
  }

  async function loadReleaseMetadata() {
    const state = tools.page();
    const manifest = manifestInUse();
    const feed = text(manifest.release_feed_url);
    if (!feed) {
      renderReleaseFallback(manifest);
      return;
    }
    if (els.releaseTitle) els.releaseTitle.textContent = "Vérification de la release...";
    if (els.releaseText) els.releaseText.textContent = feed;
    try {
      state.release = await fetchRelease();
      renderReleaseMetadata(state.release);
    } catch (error) {
      state.release = null;
      renderReleaseFallback(manifest);
      if (els.releaseText) els.releaseText.textContent = "Vérification en ligne indisponible. La page téléchargement reste accessible.";
    }
  }

  function renderDesktopManifest(payload) {
    const manifest = isObject(payload) && payload.ok === true ? payload : FALLBACK_MANIFEST;
    tools.page().desktopManifest = manifest;
    if (els.desktopManifestText) els.desktopManifestText.textContent = desktopManifestLine(manifest, buildInfo());
    tools.redraw("renderCatalogStatus");
    renderReleaseFallback(manifest);
  }

  async function loadContentSignals() {
    const state = tools.page();
    try {
      const answer = await call("fetch_content_signals");
      state.contentSignals = isObject(answer) && answer.ok === true ? answer : null;
    } catch (error) {
      state.contentSignals = null;
    }
  }

  // The manifest, then the content signals and the release; without the
  // manifest neither of the later two is read.
  async function loadDesktopManifest() {
    try {
      renderDesktopManifest(await call("fetch_desktop_manifest"));
      await loadContentSignals();
      tools.redraw("renderCatalogStatus");
      await loadReleaseMetadata();
      tools.redraw("renderCatalogStatus");
    } catch (error) {
      if (els.desktopManifestText) els.desktopManifestText.textContent = "Manifeste desktop indisponible - mode local utilisable.";
      renderReleaseFallback(FALLBACK_MANIFEST);
      // the catalogue box reads "non chargé" for every version it lacks
      tools.redraw("renderCatalogStatus");
    }
  }
  return { fetchRelease, loadReleaseMetadata, renderDesktopManifest, loadContentSignals, loadDesktopManifest };
}

// The release proof of this build.
function releaseEvidence(parts) {
  const { tools, buildInfo, currentDesktopPlatform, releaseFileForThisMachine, releaseUpdateStatus } = parts;
  function releaseProof() {
    const state = tools.page();
    const info = buildInfo() || {};
    const manifest = isObject(state.desktopManifest) ? state.desktopManifest : {};
    const release = isObject(state.release) ? state.release : {};
    const valid = releaseAuthorizationValid(release);
    const auth = valid ? release.release_authorization : {};
    const st = releaseUpdateStatus(release);
    const file = releaseFileForThisMachine(release) || {};
    const freshness = isObject(release.freshness) ? release.freshness : null;
    const buildId = text(info.build_id);
    const publicBuildId = text(release.build_id);
    return {
      app_version: text(info.app_version) || text(manifest.current_version) || text(release.version) || "0.1.1",
      channel: text(info.channel) || text(manifest.channel) || text(release.channel) || "beta",
      release_label: text(release.label) || text(release.version),
      build_id: buildId || "unknown-build",
      source_commit: text(info.source_commit),
      public_build_id: publicBuildId,
      build_matches_public: buildId !== "" && publicBuildId !== "" && buildId === publicBuildId,
      release_authorization_valid: valid,
      release_authorization_key_id: text(auth.key_id),
      release_authorization_algorithm: text(auth.algorithm),
      release_manifest_sha256: text(auth.manifest_sha256),
      release_signed_at: text(auth.signed_at),
      update_status: st.key,
      update_available: st.update_available,
      target_os: text(info.target_os),
      target_arch: text(info.target_arch),
      target_platform: currentDesktopPlatform(),
      published_at: text(release.published_at),
      file_name: text(file.name),
      original_name: text(file.original_name),
      platform: text(file.platform),
      sha256: text(file.sha256),
      url: text(file.url),
      size: formatBytes(file.size_bytes),
      freshness_ok: Boolean(freshness && freshness.stale === false && freshness.allow_stale !== true),
      freshness_source: freshness ? text(freshness.newest_source) : "",
      freshness_artifact: freshness ? text(freshness.oldest_artifact) : "",
    };
  }
  return { releaseProof };
}

// The self-test of the application's connections.
function releaseSelfTest(parts) {
  const { tools, connection, call, els, status, currentDesktopArch, currentDesktopPlatform, releaseFileForThisMachine, renderReleaseMetadata, fetchRelease } = parts;
  async function runBetaSelfTest() {
    const state = tools.page();
    const button = els.selfTestBtn;
    if (button) button.disabled = true;
    if (els.selfTestResult) {
      els.selfTestResult.className = "self-test-result";
      els.selfTestResult.textContent = "Auto-test app en cours...";
    }
    status("Auto-test app...");
    const rows = [];
    const row = (ok, label, detail = "") => rows.push({ ok, label, detail });
    try {
      let manifest = null;
      let manifestFailure = "";
      try {
        manifest = await call("fetch_desktop_manifest");
      } catch (error) {
        manifestFailure = failureText("Manifeste non lu.", error);
      }
      const manifestOk = isObject(manifest) && manifest.ok === true;
      if (manifestOk) state.desktopManifest = manifest;
      const features = manifestOk && isObject(manifest.features) ? manifest.features : {};
      const endpoints = manifestOk && isObject(manifest.endpoints) ? manifest.endpoints : {};
      row(manifestOk, "Manifeste", manifestFailure || "version " + (text(manifestOk ? manifest.current_version : "") || "?"));
      row(features.sync_machine === true && features.feedback === true, "Fonctions compte", "sync + feedback");
      row(Boolean(endpoints.desktop_sync) || features.sync_machine === true, "Contrat API", text(endpoints.desktop_sync) || "/api/desktop/sync");
      try {
        const release = await fetchRelease();
        state.release = release;
        const file = releaseFileForThisMachine(release);
        const releaseOk = isObject(release) && release.ok === true && Boolean(file && text(file.url) && text(file.sha256));
        row(
          releaseOk,
          "Release publique",
          file ? [text(file.name) || "fichier", formatBytes(file.size_bytes)].filter(Boolean).join(" ") : "aucun paquet " + currentDesktopPlatform() + "/" + (currentDesktopArch() || "arch inconnue"),
        );
        const valid = releaseAuthorizationValid(release);
        row(valid, "Autorisation de publication", valid ? release.release_authorization.key_id + " · " + shortHash(release.release_authorization.manifest_sha256) : "mise à jour bloquée");
        if (isObject(release) && release.ok === true) renderReleaseMetadata(release);
      } catch (error) {
        row(false, "Release publique", failureText("Release non lue.", error));
      }
      const auth = await call("get_desktop_auth");
      if (isObject(auth)) {
        row(true, "Token desktop", "compte connecté");
        try {
          const updates = await call("fetch_desktop_updates_with_token");
          row(isObject(updates) && updates.ok === true, "Updates compte", String(isObject(updates) && updates.machine_count !== undefined && updates.machine_count !== null ? updates.machine_count : 0) + " machine(s)");
        } catch (error) {
          row(false, "Updates compte", failureText("Updates non lues.", error));
        }
      } else {
        row(true, "Token desktop", "non connecté, pairing requis");
      }
      const scan = isObject(state.scan) ? state.scan : null;
      row(true, "Scan chargé", scan ? text(scan.gpu_name) || text(scan.cpu_name) || "machine" : "pas encore lancé");
      const failed = rows.some((entry) => !entry.ok);
      els.selfTestResult?.replaceChildren(
        ...rows.map((entry) =>
          h("div", { className: "self-test-row " + (entry.ok ? "ok" : "bad") }, h("strong", {}, (entry.ok ? "OK" : "KO") + " · " + entry.label), entry.detail ? h("small", {}, entry.detail) : null),
        ),
      );
      if (els.selfTestResult) els.selfTestResult.className = "self-test-result" + (failed ? " bad" : "");
      status(failed ? "Auto-test app avec alerte" : "Auto-test app OK", failed ? "warn" : "ok");
    } catch (error) {
      if (els.selfTestResult) {
        els.selfTestResult.className = "self-test-result bad";
        els.selfTestResult.textContent = failureText("Auto-test interrompu.", error);
      }
      status("Auto-test app interrompu", "bad");
    } finally {
      if (button) button.disabled = false;
      await connection.refreshAuthState().catch(() => {});
    }
  }
  return { runBetaSelfTest };
}

export function createRelease(tools, connection) {
  const parts = releaseTools(tools, connection);
  Object.assign(parts, releasePlatform(parts));
  Object.assign(parts, releaseView(parts));
  Object.assign(parts, releaseLoad(parts));
  Object.assign(parts, releaseEvidence(parts));
  Object.assign(parts, releaseSelfTest(parts));
  const { els, currentDesktopPlatform, releaseFileForThisMachine, loadReleaseMetadata, loadDesktopManifest, releaseProof, runBetaSelfTest } = parts;
  function install() {
    els.releaseRefreshBtn?.addEventListener("click", loadReleaseMetadata);
    els.selfTestBtn?.addEventListener("click", runBetaSelfTest);
  }

  return { install, loadDesktopManifest, loadReleaseMetadata, releaseProof, releaseFileForThisMachine, currentDesktopPlatform };
}
