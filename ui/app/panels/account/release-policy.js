// Release update policy: which published file suits this machine, how the
// installed build compares with the public one, and whether the core's
// verification of the manifest is present. Pure functions of their arguments.

const AUTHORIZATION_SCHEMA = "korvanta.release_authorization.v1";
const AUTHORIZATION_ALGORITHM = "RSASSA-PKCS1-v1_5-SHA256";
const AUTHORIZATION_SOURCE = "korvanta_https_signed_manifest";
const KEY_ID = /^korvanta-release-rsa3072-[0-9a-f]{16}$/;
const DIGEST = /^[0-9a-f]{64}$/;
const PLACEHOLDER_BUILD_IDS = Object.freeze(["", "local-dev", "browser-demo", "unknown-build"]);
const EXTENSIONS = Object.freeze([".appimage", ".exe", ".msi", ".deb", ".rpm", ".dmg"]);
const EXTENSION_PREFERENCE = Object.freeze({
  windows: [".exe", ".msi"],
  linux: [".deb", ".appimage", ".rpm"],
  macos: [".dmg"],
});

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const text = (value) => (value === undefined || value === null ? "" : String(value));

export function releaseAuthorizationValid(release) {
  const auth = isObject(release) && isObject(release.release_authorization) ? release.release_authorization : null;
  return Boolean(
    auth &&
      auth.valid === true &&
      auth.schema === AUTHORIZATION_SCHEMA &&
      auth.algorithm === AUTHORIZATION_ALGORITHM &&
      auth.source === AUTHORIZATION_SOURCE &&
      typeof auth.key_id === "string" &&
      KEY_ID.test(auth.key_id) &&
      typeof auth.spki_sha256 === "string" &&
      DIGEST.test(auth.spki_sha256) &&
      typeof auth.manifest_sha256 === "string" &&
      DIGEST.test(auth.manifest_sha256) &&
      typeof auth.signed_at === "string" &&
      auth.signed_at.endsWith("Z"),
  );
}

export function normalizeDesktopPlatform(platform, arch) {
  const value = text(platform).toLowerCase();
  if (value.includes("mac") || value.includes("darwin")) return "macos";
  if (value.includes("win")) {
    const machine = text(arch).toLowerCase();
    return machine.includes("arm") || machine.includes("aarch64") ? "windows-arm64" : "windows-x64";
  }
  if (value.includes("linux") || value.includes("ubuntu") || value.includes("debian")) return "linux";
  return "";
}

export function normalizeArch(arch) {
  const value = text(arch).trim().toLowerCase();
  if (value === "x86_64" || value === "amd64" || value === "x64") return "x64";
  if (value === "aarch64" || value === "arm64") return "arm64";
  return "";
}

export function fileArch(file) {
  if (!isObject(file)) return "";
  const declared = normalizeArch(file.arch);
  if (declared) return declared;
  const names = (text(file.name) + " " + text(file.original_name)).toLowerCase();
  if (names.includes("aarch64") || names.includes("arm64")) return "arm64";
  if (names.includes("amd64") || names.includes("x86_64") || names.includes("x64")) return "x64";
  return "";
}

export function artifactExtension(file) {
  if (!isObject(file)) return "";
  const name = (text(file.name) || text(file.original_name)).toLowerCase();
  return EXTENSIONS.find((extension) => name.endsWith(extension)) || "";
}

const family = (platform) => (platform.startsWith("windows") ? "windows" : platform);

export function selectReleaseFile(release, identity) {
  if (!isObject(release) || release.ok !== true) return null;
  const primary = isObject(release.primary_download) ? release.primary_download : null;
  const machine = isObject(identity) ? identity : {};
  const platform = normalizeDesktopPlatform(machine.platform, machine.arch);
  if (!platform) return primary;
  const arch = normalizeArch(machine.arch) || "x64";
  const listed = Array.isArray(release.files) && release.files.length ? release.files : primary ? [primary] : [];
  const compatible = listed
    .filter((file) => isObject(file) && text(file.url) !== "")
    .filter((file) => {
      const own = normalizeDesktopPlatform(file.platform, file.arch);
      return own !== "" && family(own) === family(platform);
    })
    .filter((file) => {
      const own = fileArch(file);
      return own ? own === arch : arch === "x64";
    });
  if (!compatible.length) return null;
  const primaryName = primary ? text(primary.name) : "";
  const named = primaryName ? compatible.find((file) => text(file.name) === primaryName) : undefined;
  if (named) return named;
  const setup = compatible.find((file) => file.kind === "setup");
  if (setup) return setup;
  const preference = EXTENSION_PREFERENCE[family(platform)] || [];
  const rank = (file) => {
    const index = preference.indexOf(artifactExtension(file));
    return index < 0 ? preference.length : index;
  };
  return [...compatible].sort((a, b) => rank(a) - rank(b) || text(a.name).localeCompare(text(b.name)))[0];
}

const SEMANTIC = /^(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/s;

export function compareSemanticVersions(left, right) {
  if (typeof left !== "string" || typeof right !== "string") return null;
  const a = SEMANTIC.exec(left.trim());
  const b = SEMANTIC.exec(right.trim());
  if (!a || !b) return null;
  for (let part = 1; part <= 3; part += 1) {
    const x = BigInt(a[part]);
    const y = BigInt(b[part]);
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

const NUMERIC_BUILD_ID = /^\d{6,20}$/;

export function compareNumericBuildIds(left, right) {
  if (typeof left !== "string" || typeof right !== "string") return null;
  if (!NUMERIC_BUILD_ID.test(left) || !NUMERIC_BUILD_ID.test(right)) return null;
  const x = BigInt(left);
  const y = BigInt(right);
  return x === y ? 0 : x < y ? -1 : 1;
}

function statusKey(identity, release) {
  if (!isObject(release) || release.ok !== true || !text(release.version)) return "unavailable";
  if (!releaseAuthorizationValid(release)) return "unverified";
  if (identity.channel === "rc") return "candidate";
  const installedBuild = text(identity.build_id);
  const publicBuild = text(release.build_id);
  const versions = compareSemanticVersions(text(identity.app_version), text(release.version));
  const builds = compareNumericBuildIds(installedBuild, publicBuild);
  if (installedBuild && publicBuild && installedBuild === publicBuild && versions === 0) return "current";
  if (versions === -1 || (versions === 0 && builds === -1)) return "update";
  if (versions === 1 || (versions === 0 && builds === 1)) return "candidate_ahead";
  if (PLACEHOLDER_BUILD_IDS.includes(installedBuild)) return "local";
  return "different";
}

export function updateStatus(identity, release) {
  const installed = isObject(identity) ? identity : {};
  const key = statusKey(installed, release);
  return {
    key,
    installed_version: text(installed.app_version),
    public_version: isObject(release) ? text(release.version) : "",
    update_available: key === "update",
  };
}

export function isPlaceholderBuildId(buildId) {
  return PLACEHOLDER_BUILD_IDS.includes(text(buildId));
}
