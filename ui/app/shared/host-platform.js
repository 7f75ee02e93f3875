// The platform the running build is for, from its identity (`target_os`):
// the names the page gives to clients and runtimes follow it, so a Linux
// build says "Linux" where the Windows program says "Windows".
import { currentBuildInfo } from "../lib/facts.js";

export function hostTargetOs(info = currentBuildInfo()) {
  return info && typeof info.target_os === "string" ? info.target_os.trim().toLowerCase() : "";
}

// TEXT with its Windows word in the build's platform: "Codex Windows"
// becomes "Codex Linux" and "codex-windows" "codex-linux" on a Linux build;
// any other build keeps TEXT.
export function hostPlatformText(text, targetOs = hostTargetOs()) {
  if (targetOs !== "linux") return text;
  return String(text).replace(/\bWindows\b/g, "Linux").replace(/\bwindows\b/g, "linux");
}
