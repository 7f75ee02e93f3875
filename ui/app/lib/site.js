// The maker's site: guides, links and the verification page live under it.
export const KORVANTA_ORIGIN = "https://korvanta.example";
