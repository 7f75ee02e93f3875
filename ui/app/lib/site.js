// The maker's site: guides, links and the verification page live under it.
export const KORVANTA_ORIGIN = "https://korvanta.example";

export function absolutize(path) {
  const text = String(path ?? "");
  return text.startsWith("http") ? text : KORVANTA_ORIGIN + text;
}
