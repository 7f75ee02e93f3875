// The decision PDF: the readiness report as one printed sheet (hardware,
// model to install, local proof, useful purchase, next actions), put into
// the print area that only the print stylesheet shows.

import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { currentScan, currentVerdict } from "../../lib/facts.js";
import { setStatus } from "../status/status.js";
import { modelCardTitle, verdictBlockedModels } from "../machine/machine.js";
import { DIGITAL_TWIN_PRICE_METADATA } from "../twin/twin.js";
import { actionableOllamaRef } from "../../shared/model-refs.js";
import {
  readinessArenaLabel,
  readinessFigure,
  readinessHook,
  readinessReport,
  readinessFlightRecorder,
  readinessText,
  readinessVram,
} from "./report.js";
import { readinessAsyncHook } from "./readiness.js";
import { finiteNumber, frenchGigabytes, frenchPercent, frenchRate, gigabytesFigure, isPlainObject, nonEmptyText } from "../../lib/values.js";

const PDF_PRINT_DELAY_MS = 80;

// White-space runs become one space; a longer text is cut and ends with "…".
export function pdfExcerpt(value, maximum = 360) {
  const text = String(value ?? "").replace(/\s+/g, " ").trim();
  if (text.length <= maximum) return text;
  return text.slice(0, maximum - 1).trim() + "…";
}

function pdfNumber(value) {
  const number = Number(value);
  return value !== null && value !== undefined && value !== "" && Number.isFinite(number) ? number : 0;
}

function pdfNode(tag, className, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  const kept = children.filter((child) => child !== null && child !== undefined && child !== false);
  const isText = (child) => typeof child === "string" || typeof child === "number";
  if (kept.every(isText)) {
    if (kept.length) node.textContent = kept.join("");
    return node;
  }
  for (const child of kept) {
    if (!isText(child)) node.append(child);
    else {
      const span = document.createElement("span");
      span.textContent = String(child);
      node.append(span);
    }
  }
  return node;
}

// FIGURE writes the value as the bar says it (frenchGigabytes: « 12 Go »).
export function pdfMetricBar(label, value, figure, maximum, caption) {
  const number = pdfNumber(value);
  const percent = Math.max(4, Math.min(100, Math.round((number / Math.max(pdfNumber(maximum), 1)) * 100)));
  const fill = pdfNode("i", "");
  fill.style.width = percent + "%";
  const meter = pdfNode("div", "pdf-meter", fill);
  meter.setAttribute("role", "meter");
  meter.setAttribute("aria-label", label + " " + frenchPercent(percent));
  return pdfNode(
    "div",
    "pdf-metric",
    pdfNode("div", "", pdfNode("strong", "", label), pdfNode("span", "", number === 0 ? "à confirmer" : figure(number))),
    meter,
    pdfNode("small", "", caption),
  );
}

// ---- Derived values ----

function pdfUpgradeImpact() {
  const twin = readinessHook("digitalTwinSummary");
  const run = readinessHook("currentDigitalTwin");
  if (isPlainObject(twin)) {
    const decision = isPlainObject(twin.decision) ? twin.decision : {};
    const cost = isPlainObject(twin.cost) ? twin.cost : isPlainObject(twin.cost_eur) ? twin.cost_eur : {};
    const source = isPlainObject(run) ? run : {};
    const current = isPlainObject(source.current) ? source.current : {};
    const date = readinessText(cost.as_of ?? cost.date, readinessText(globalThis.DIGITAL_TWIN_PRICE_METADATA && DIGITAL_TWIN_PRICE_METADATA.as_of));
    const compatibility = isPlainObject(source.compatibility) ? source.compatibility : {};
    return {
      twin,
      current: {
        vram_gb: finiteNumber(Number((isPlainObject(current.gpu) ? current.gpu.vram_gb : undefined) ?? current.vram_gb)),
        ram_gb: finiteNumber(Number((isPlainObject(current.ram) ? current.ram.total_gb : undefined) ?? current.ram_gb)),
      },
      next: { vram_gb: finiteNumber(Number(twin.target && twin.target.vram_gb)), ram_gb: finiteNumber(Number(twin.target && twin.target.ram_gb)) },
      primary: { name: readinessText(decision.label, "Simulation à vérifier"), reason: readinessText(decision.rationale, "Mesurer avant d'acheter.") },
      price: pdfNumber(cost.min) + "-" + pdfNumber(cost.max) + " EUR · estimation interne " + date + ", non temps réel",
      avoid: readinessText(compatibility.statement, "Vérifier les inconnues physiques avant achat."),
      guide: "",
      unlocked: Array.isArray(twin.newly_reachable_models) ? twin.newly_reachable_models.map((model) => readinessText(model)) : [],
    };
  }
  const legacy = readinessHook("currentUpgradeImpact");
  if (!isPlainObject(legacy)) return { twin: null, current: {}, next: {}, primary: null, price: "", avoid: "", guide: "", unlocked: [] };
  return { twin: null, ...legacy, unlocked: legacy.newlyReachable.map((model) => modelCardTitle(model)) };
}

// What the verdict document and the scan give the sheet.
function pdfVerdictFacts(report, impact) {
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  const root = verdictDocument(currentVerdict());
  const document_ = isPlainObject(currentVerdict()) ? currentVerdict() : {};
  const compatibleCount = Array.isArray(document_.compatible_models) ? document_.compatible_models.length : report.models.length;
  const compatibilityOnly = extractModels(root).filter((item) => isPlainObject(item) && !actionableOllamaRef(item)).length;
  const currentVram = impact.current.vram_gb ?? (pdfNumber(scan.vram_gb) || null);
  const currentRam = impact.current.ram_gb ?? (pdfNumber(scan.ram_gb) || null);
  const blocked = (Array.isArray(root.blocked_next) ? root.blocked_next : verdictBlockedModels(root)).slice(0, 4).map((item) => (isPlainObject(item) ? modelCardTitle(item) : readinessText(item)));
  return { compatibleCount, compatibilityOnly, currentVram, currentRam, blocked };
}

function pdfBuyOnlyIf(purchase, twin, title, reason, upgrade) {
  return purchase && nonEmptyText(purchase.headline)
    ? purchase.headline + ". " + readinessText(purchase.summary)
    : twin
      ? title + ". " + reason
      : nonEmptyText(upgrade.title)
        ? title + " seulement si le modèle visé reste bloqué ou trop lent après benchmark."
        : "Aucun achat prioritaire tant qu'un benchmark local n'a pas montré un vrai blocage.";
}

function pdfLimits(currentVram, currentRam, blocked, benchmark, tps) {
  return [
    currentVram !== null ? "VRAM actuelle : " + gigabytesFigure(currentVram) + ", suffisante pour les modèles compatibles mais limitante pour les gros paliers." : "VRAM à confirmer par un scan matériel.",
    currentRam !== null ? "RAM actuelle : " + gigabytesFigure(currentRam) + ", utile pour RAG, multitâche et offload CPU." : "RAM à confirmer par un scan matériel.",
    blocked.length ? "Paliers bloqués : " + blocked.join(", ") + "." : "Aucun palier proche bloqué dans le catalogue actuel.",
    benchmark ? "Preuve locale disponible : " + readinessText(benchmark.model) + " à " + tps + " tok/s." : "Benchmark local requis avant achat matériel.",
  ];
}

function pdfBuyRule(twin, noBuy, upgrade, impact, model) {
  return twin
    ? noBuy
      ? "Ne pas acheter pour ce scénario : aucun nouveau palier utile n'est démontré."
      : "Acheter seulement après avoir levé toutes les inconnues et confirmé le besoin par benchmark."
    : nonEmptyText(upgrade.title) || impact.primary
      ? "Acheter si " + (model.ref || "le modèle visé") + " reste trop lent, manque de VRAM ou bloque après benchmark local."
      : "Acheter seulement après un benchmark qui montre une limite claire.";
}

function pdfDerived(report) {
  const impact = pdfUpgradeImpact();
  const twin = impact.twin;
  const noBuy = Boolean(twin && isPlainObject(twin.decision) && twin.decision.key === "no_buy");
  const model = report.recommended_model || { title: "", ref: "", installed: false, benchmarked: false, strength: "", fit: "", limit: "" };
  const upgrade = report.upgrades[0] || { title: "", reason: "", price: "", avoid: "", url: "" };
  const primary = impact.primary || {};
  const title = readinessText(primary.name) || readinessText(primary.label) || readinessText(upgrade.title) || "Pas d'achat urgent";
  const reason = readinessText(primary.reason) || readinessText(upgrade.reason) || "Mesurer davantage avant d'acheter.";
  const benchmark = isPlainObject(report.benchmark) ? report.benchmark : null;
  const historical = report.benchmark_status === "historical_model_absent";
  const tps = benchmark ? readinessFigure(benchmark.estimated_tokens_per_second, "--") : "--";
  const explainer = isPlainObject(report.bottleneck_explainer) ? report.bottleneck_explainer : null;
  const purchase = explainer && isPlainObject(explainer.purchase) ? explainer.purchase : null;
  const { compatibleCount, compatibilityOnly, currentVram, currentRam, blocked } = pdfVerdictFacts(report, impact);
  const share = nonEmptyText(report.share_url);
  return {
    impact,
    twin,
    noBuy,
    model,
    upgrade,
    upgradeTitle: title,
    upgradeReason: reason,
    upgradeText: title + (reason ? " - " + reason : ""),
    price: impact.price || upgrade.price || "",
    avoid: impact.avoid || upgrade.avoid || "",
    guide: impact.guide || upgrade.url || "",
    unlocked: impact.unlocked,
    scoreText: report.score === null ? "--" : report.score + "/100",
    scoreValue: report.score ?? 0,
    speedText: benchmark
      ? tps + " tok/s · " + readinessFigure(benchmark.elapsed_ms, "--") + " ms" + (historical ? " · historique" : "")
      : "Benchmark local à lancer",
    proofLabel: benchmark ? readinessText(benchmark.model) + " · " + tps + " tok/s" + (historical ? " · historique" : "") : "Benchmark à lancer",
    modelStatus: model.ref ? (model.installed && model.benchmarked ? "Installé et benchmarké" : model.installed ? "Installé, à benchmarker" : "À installer") : "À déterminer",
    compatibleCount,
    compatibilityOnly,
    installNow: model.ref || report.test_model || "qwen3:0.6b",
    installReason: model.fit || model.strength || "Valider la machine avec un modèle local actionnable avant de monter en gamme.",
    buyOnlyIf: pdfBuyOnlyIf(purchase, twin, title, reason, upgrade),
    shareProof: share ? "Rapport partageable : " + report.share_url : "Rapport local prêt à exporter, sauvegarder ou partager depuis le compte Korvanta.",
    shareLink: share ? report.share_url : "À générer depuis le bouton Partager après sauvegarde compte.",
    shareDecision: share
      ? "Lien public prêt pour comparer, demander un avis ou préparer un achat matériel."
      : "Génère un lien après sauvegarde compte pour conserver une preuve propre avant achat.",
    currentVram,
    currentRam,
    nextVram: impact.next.vram_gb ?? currentVram,
    nextRam: impact.next.ram_gb ?? currentRam,
    limits: pdfLimits(currentVram, currentRam, blocked, benchmark, tps),
    buyRule: pdfBuyRule(twin, noBuy, upgrade, impact, model),
    waitRule: benchmark
      ? "Attendre si les modèles recommandés répondent déjà vite et que l'usage reste chat, code léger, résumé ou mémoire locale."
      : "Attendre tant qu'aucune preuve locale tokens/s n'a été produite.",
    controlRule: "Contrôler VRAM, alimentation, refroidissement, longueur de carte, garantie et prix réel avant achat.",
    unlockedText: impact.unlocked.length
      ? impact.unlocked.join(", ")
      : "Aucun modèle proche débloqué dans les paliers actuels : l'upgrade apporte surtout de la marge.",
    next: report.next.length ? report.next.slice(0, 4) : ["Sauvegarder ce PC.", "Tester un autre modèle local."],
    proofItems: pdfProofItems(report, benchmark, historical, tps, explainer),
    winners: pdfUsageWinners(report),
    buyingLinks: twin ? [] : report.buying_links.slice(0, 4),
  };
}

function pdfProofItems(report, benchmark, historical, tps, explainer) {
  const card = isPlainObject(report.proof_card) ? report.proof_card : null;
  const crafter = report.lineCrafter;
  const arena = isPlainObject(report.arena) ? report.arena : null;
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  const pack = isPlainObject(report.private_workload_pack) ? report.private_workload_pack : null;
  const flight = readinessFlightRecorder(report);
  const passport = isPlainObject(report.capability_passport) ? report.capability_passport : null;
  const bridge = isPlainObject(report.local_capability_bridge) ? report.local_capability_bridge : null;
  const preflight = isPlainObject(report.install_safety_preflight) ? report.install_safety_preflight : null;
  const primary = explainer && isPlainObject(explainer.primary) ? explainer.primary : null;
  const purchase = explainer && isPlainObject(explainer.purchase) ? explainer.purchase : {};
  return [
    benchmark ? "Benchmark " + (historical ? "historique, modèle absent" : "réel") + " : " + readinessText(benchmark.model) + " à " + tps + " tok/s" : "Benchmark court à lancer",
    primary ? "Goulot : " + readinessText(primary.label) + " · confiance " + readinessText(explainer.confidence) + " · " + readinessText(purchase.headline) : "Goulot non mesuré",
    card ? "Carte de preuve : " + readinessText(isPlainObject(card.badge) ? card.badge.label : card.badge_label) + " · protocole v2 · identité non attestée" : "Carte de preuve v2 à produire",
    crafter ? "LineCrafter, grille heuristique : " + crafter.before_score + "/100 -> " + crafter.after_score + "/100" : "LineCrafter non utilisé",
    arena && nonEmptyText(arena.compromise) ? "Comparaison : " + readinessArenaLabel(report) : "Comparaison locale à lancer",
    engine && engine.winner ? "Recommendation Engine : " + engine.verdict + " (" + engine.winner.score + "/100)" : "Recommendation Engine v2 à lancer",
    pack && isPlainObject(pack.winner)
      ? "Tests privés : " + pack.winner.model + " (" + (pack.winner.score ?? 0) + "/100 · " + readinessText(pack.pack_label ?? pack.pack) + ")"
      : "Tests privés à lancer dans l'espace Tests",
    flight ? "Flight Recorder : " + readinessText(flight.headline) + " · confiance " + readinessText(flight.confidence) : "Flight Recorder : aucune référence locale",
    passport && nonEmptyText(passport.sha256) ? "Instantané IA : checksum SHA-256 " + passport.sha256 : "Instantané de capacités IA à générer dans Atelier IA",
    bridge && bridge.running === true ? "Passerelle locale : active sur 127.0.0.1 · lecture seule" : "Passerelle locale : désactivée par défaut",
    preflight ? "Préflight installation : " + readinessText(preflight.model) + " · " + readinessText(preflight.verdict_label ?? preflight.verdict) : "Préflight installation : non lancé",
    report.recommended_model ? "Modèle suivant : " + report.recommended_model.ref : "Modèle suivant à déterminer",
  ];
}

function pdfUsageWinners(report) {
  const arena = isPlainObject(report.arena) ? report.arena : null;
  if (!arena) return [];
  const roles = [
    ["Rapide", "fastest", (a) => readinessFigure(a.fastest_tps, "--") + " tok/s"],
    ["Assistant", "assistant"],
    ["Code", "code"],
    ["Mémoire", "memory"],
    ["Français", "french"],
    ["Portable", "light_laptop"],
  ];
  return roles
    .filter(([, key]) => nonEmptyText(arena[key]))
    .map(([label, key, measure]) => {
      const score = finiteNumber(Number(arena[key + "_score"]));
      return { role: label, model: arena[key], score: measure ? measure(arena) : score ? score + "/100" : "" };
    });
}

// ---- Sheet ----

function pdfCell(label, value, paragraph) {
  return pdfNode("div", "", pdfNode("span", "", label), pdfNode("strong", "", value), paragraph === undefined ? null : pdfNode("p", "", paragraph));
}

function pdfCard(title, ...children) {
  return pdfNode("section", "pdf-card", pdfNode("strong", "", title), ...children);
}

function pdfList(tag, className, items) {
  return pdfNode(tag, className, ...items.map((item) => pdfNode("li", "", item)));
}

// The technical cards, one function each.
function pdfProfileCard(d) {
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  return pdfCard(
    "Profil technique",
    pdfNode("p", "", d.compatibleCount + " modèle(s) compatibles détectés"),
    pdfNode(
      "div",
      "pdf-metrics",
      pdfMetricBar("Score", d.scoreValue, (score) => frenchRate(score) + "/100", 100, "Lecture rapide du potentiel IA locale de cette machine."),
      pdfMetricBar("VRAM", pdfNumber(scan.vram_gb), frenchGigabytes, 24, "La VRAM détermine les gros modèles confortables en local."),
      pdfMetricBar("RAM", pdfNumber(scan.ram_gb), frenchGigabytes, 128, "La RAM aide le RAG, les gros contextes et le multitâche."),
    ),
  );
}

function pdfMachineCard(report) {
  const m = report.machine;
  const release = report.release;
  const sha = nonEmptyText(release.sha256) ? String(release.sha256).slice(0, 12) + "..." + String(release.sha256).slice(-8) : "non chargé";
  return pdfCard(
    "Machine détectée",
    pdfNode("p", "", isPlainObject(currentScan()) && nonEmptyText(currentScan().name) ? m.name : m.gpu),
    pdfList("ul", "", [
      "CPU : " + m.cpu,
      "GPU : " + m.gpu,
      "RAM : " + m.ram + " · VRAM : " + m.vram,
      "OS : " + m.os + " · Ollama : " + m.ollama,
      "Build : " + (release.build_id || release.app_version || "non chargé") + " · SHA : " + sha,
    ]),
  );
}

function pdfDoctorCard(report) {
  const doctor = isPlainObject(report.hardware_doctor) ? report.hardware_doctor : null;
  const ram = doctor && isPlainObject(doctor.ram) ? doctor.ram : null;
  const gpu = doctor && isPlainObject(doctor.gpu) ? doctor.gpu : null;
  const doctorActions = doctor && Array.isArray(doctor.actions) ? doctor.actions : [];
  return pdfCard(
    "Zovadidi Vorade",
    pdfNode("p", "", doctor && finiteNumber(Number(doctor.score)) !== null ? doctor.score + "/100 · " + readinessText(doctor.headline) : "À calculer"),
    pdfNode("p", "", readinessText(doctor && doctor.summary, "Le scan affichera RAM, driver, runtime et signaux GPU disponibles.")),
    pdfList("ul", "", [
      ram
        ? "RAM : " + readinessText(ram.module_count, "?") + " module(s), " + readinessText(ram.channel_mode ?? ram.channel_label) + ", " + readinessText(ram.effective_clock_label)
        : "RAM : à confirmer",
      gpu ? "GPU : " + readinessText(gpu.confidence) + (nonEmptyText(gpu.cuda_version) ? " · CUDA " + gpu.cuda_version : "") : "GPU : à confirmer",
      doctorActions.length ? readinessText(isPlainObject(doctorActions[0]) ? doctorActions[0].label : doctorActions[0]) : "Aucune action doctor urgente détectée.",
    ]),
  );
}

function pdfFlightCard(report) {
  const flight = readinessFlightRecorder(report);
  return pdfCard(
    "Flight Recorder",
    pdfNode("p", "", flight ? readinessText(flight.headline) : "Aucune référence locale"),
    pdfNode(
      "p",
      "",
      flight
        ? "Comparable : " + (flight.comparable ? "oui" : "non") + " · confiance " + readinessText(flight.confidence) + " · " + (flight.history_count ?? 0) + " référence(s)"
        : "Définissez volontairement une référence après un benchmark exact.",
    ),
    pdfNode(
      "p",
      "",
      pdfExcerpt(
        flight && Array.isArray(flight.possible_causes) && flight.possible_causes.length
          ? flight.possible_causes[0]
          : "Les causes restent des hypothèses tant qu'aucun changement déterministe n'est prouvé.",
        320,
      ),
    ),
    pdfNode("em", "", "Référence locale uniquement : ce signal ne valide pas une machine physique de la campagne terrain."),
  );
}

function pdfTwinCard(d) {
  const twin = d.twin;
  const twinCost = twin && isPlainObject(twin.cost) ? twin.cost : {};
  const twinTarget = twin && isPlainObject(twin.target) ? twin.target : {};
  const twinCompat = twin && isPlainObject(twin.compatibility) ? twin.compatibility : {};
  return pdfCard(
    "Upgrade Digital Twin",
    pdfNode("p", "", twin && isPlainObject(twin.decision) ? readinessText(twin.decision.label) : "Scénario à calculer"),
    pdfNode(
      "p",
      "",
      twin
        ? "Cible " +
            readinessText(twinTarget.gpu) +
            " · " +
            (finiteNumber(Number(twinTarget.ram_gb)) !== null && twinTarget.ram_gb !== null ? gigabytesFigure(twinTarget.ram_gb) + " RAM" : "inconnu") +
            " · pré-évaluation " +
            readinessText(twinCompat.status) +
            " · confiance " +
            readinessText(twinCompat.confidence) +
            "."
        : "L'espace Machine simule GPU, RAM, stockage, alimentation et boîtier sans modifier la machine.",
    ),
    pdfNode(
      "p",
      "",
      twin
        ? "Budget indicatif non temps réel : " +
            pdfNumber(twinCost.min) +
            "-" +
            pdfNumber(twinCost.max) +
            " " +
            readinessText(twinCost.currency, "EUR") +
            " · estimation " +
            readinessText(twinCost.as_of) +
            " · " +
            pdfNumber(twinCompat.unknown_count) +
            " inconnue(s) · " +
            pdfNumber(twinCompat.blocked_count) +
            " blocage(s)."
        : "Aucun budget ne doit être utilisé avant vérification des inconnues physiques.",
    ),
    pdfNode("em", "", "Simulation locale uniquement : aucune preuve terrain physique et aucun achat automatique."),
  );
}

function pdfModelCard(d) {
  return pdfCard(
    "Modèle conseillé",
    pdfNode("p", "", pdfNode("code", "", d.installNow)),
    pdfNode("p", "", d.model.title || "Modèle local à valider"),
    pdfNode("p", "", d.model.fit || "Tester la qualité et la vitesse sur cette machine."),
    pdfNode("em", "", d.modelStatus),
  );
}

function pdfProofCard(report, d) {
  const card = isPlainObject(report.proof_card) ? report.proof_card : null;
  const benchmark = isPlainObject(report.benchmark) ? report.benchmark : null;
  return pdfCard(
    "Preuve locale",
    pdfNode("p", "", benchmark ? readinessText(benchmark.model) : "À benchmarker"),
    pdfNode("p", "", d.speedText),
    pdfNode(
      "p",
      "",
      card
        ? readinessText(isPlainObject(card.badge) ? card.badge.label : card.badge_label) +
            " · " +
            readinessText(card.verification_label, "identité non attestée") +
            " · protocole " +
            readinessText(card.protocol_version, "v2")
        : "Lance une nouvelle mesure avec Benchmark Protocol v2 pour créer la carte de preuve.",
    ),
  );
}

function pdfBottleneckCard(report) {
  const explainer = isPlainObject(report.bottleneck_explainer) ? report.bottleneck_explainer : null;
  const primary = explainer && isPlainObject(explainer.primary) ? explainer.primary : null;
  const purchase = explainer && isPlainObject(explainer.purchase) ? explainer.purchase : null;
  return pdfCard(
    "Goulot expliqué",
    pdfNode("p", "", primary ? readinessText(primary.label) : "Non mesuré"),
    pdfNode("p", "", readinessText(explainer && explainer.statement, "Aucun composant ne peut encore être condamné.")),
    pdfNode("p", "", purchase ? readinessText(purchase.headline) + " · " + readinessText(purchase.summary) : "Mesurer avant achat."),
  );
}

function pdfCrafterCard(report) {
  const crafter = report.lineCrafter;
  return pdfCard(
    "LineCrafter",
    pdfNode("p", "", crafter ? "Grille " + crafter.before_score + "/100 → " + crafter.after_score + "/100" : "Non utilisé"),
    pdfNode(
      "p",
      "",
      pdfExcerpt(crafter && crafter.optimized ? crafter.optimized : "Optimise un prompt avant benchmark/dialogue pour mesurer le modèle dans de meilleures conditions.", 340),
    ),
  );
}

function pdfArenaCard(report) {
  const arena = isPlainObject(report.arena) ? report.arena : null;
  return pdfCard(
    "Comparaison locale",
    pdfNode("p", "", arena && nonEmptyText(arena.compromise) ? arena.compromise : "À lancer"),
    pdfNode(
      "p",
      "",
      pdfExcerpt(
        arena && nonEmptyText(arena.compromise) ? readinessArenaLabel(report) : "Compare les modèles installés pour séparer vitesse, assistant, code, mémoire et compromis.",
        300,
      ),
    ),
  );
}

function pdfEngineCard(report) {
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  const winner = engine && isPlainObject(engine.winner) ? engine.winner : null;
  const resources = winner && isPlainObject(winner.resources) ? winner.resources : null;
  return pdfCard(
    "Recommendation Engine v2",
    pdfNode("p", "", engine && winner ? engine.verdict : "Comparaison par usage à lancer"),
    pdfNode(
      "p",
      "",
      engine && winner
        ? engine.profile_label +
            " · score " +
            winner.score +
            "/100 · confiance " +
            engine.confidence +
            " · " +
            readinessFigure(winner.tokens_per_second) +
            " tok/s · " +
            readinessFigure(winner.elapsed_ms) +
            " ms"
        : "Deux modèles compatibles sont soumis aux mêmes preuves objectives et à un test propre à l'usage choisi.",
    ),
    pdfNode(
      "p",
      "",
      resources
        ? "Ressources estimées : " +
            gigabytesFigure(resources.vram_required_q4_gb) +
            " VRAM Q4 · " +
            gigabytesFigure(resources.machine_ram_gb) +
            " RAM disponibles · " +
            readinessText(resources.storage_label, "stockage à confirmer") +
            "."
        : "Les besoins VRAM, la RAM disponible et le stockage sont affichés sans inventer une mesure système absente.",
    ),
    pdfNode(
      "p",
      "",
      engine && engine.limits.length ? engine.limits.join(" ") : "La décision reste limitée au protocole court et doit être confirmée sur les tâches longues de l'utilisateur.",
    ),
  );
}

function pdfPrivateTestsCard(report) {
  const pack = isPlainObject(report.private_workload_pack) ? report.private_workload_pack : null;
  return pdfCard(
    "Tests privés",
    pdfNode("p", "", pack && isPlainObject(pack.winner) ? pack.winner.model + " · " + (pack.winner.score ?? 0) + "/100" : "Pack local à lancer"),
    pdfNode(
      "p",
      "",
      pack && isPlainObject(pack.winner)
        ? "Pack " + readinessText(pack.pack_label ?? pack.pack) + " · confiance " + readinessText(pack.confidence) + " · " + (pack.results || []).length + " modèles soumis à la même tâche."
        : "Code, Français, résumé, mémoire/Obsidian ou tâche métier personnalisée, uniquement sur des modèles déjà installés.",
    ),
    pdfNode("em", "", "La consigne et les réponses brutes ne sont ni placées dans ce PDF, ni envoyées au cloud. Seuls scores, checks et empreintes SHA-256 sont exportés."),
  );
}

function pdfUpgradeCard(d) {
  return pdfCard(
    "Upgrade utile",
    pdfNode("p", "", d.upgradeTitle),
    pdfNode("p", "", d.upgradeReason || d.upgradeText),
    pdfNode(
      "div",
      "pdf-upgrade-comparison",
      pdfNode(
        "div",
        "",
        pdfNode("span", "", "Avant upgrade"),
        pdfNode("strong", "", d.currentVram !== null ? gigabytesFigure(d.currentVram) + " VRAM" : "VRAM à confirmer"),
        pdfNode("small", "", d.currentRam !== null ? gigabytesFigure(d.currentRam) + " RAM" : "RAM à confirmer"),
      ),
      pdfNode(
        "div",
        "",
        pdfNode("span", "", "Après upgrade"),
        pdfNode("strong", "", d.nextVram !== null ? gigabytesFigure(d.nextVram) + " VRAM" : "Palier à confirmer"),
        pdfNode("small", "", d.nextRam !== null ? gigabytesFigure(d.nextRam) + " RAM" : "RAM stable ou à confirmer"),
      ),
      pdfNode(
        "div",
        "",
        pdfNode("span", "", "Budget indicatif"),
        pdfNode("strong", "", d.price || "à vérifier"),
        pdfNode("small", "", d.unlocked.length ? d.unlocked.length + " modèle(s) potentiellement débloqué(s)" : "Aucun modèle proche débloqué dans le catalogue actuel."),
      ),
    ),
    d.avoid ? pdfNode("p", "pdf-inline-warning", pdfNode("strong", "", "À éviter"), " " + d.avoid) : null,
    d.guide ? pdfNode("p", "", "Guide Korvanta : " + d.guide) : null,
  );
}

function pdfTechnicalCards(report, d) {
  return pdfNode(
    "div",
    "pdf-grid",
    pdfProfileCard(d),
    pdfMachineCard(report),
    pdfDoctorCard(report),
    pdfFlightCard(report),
    pdfTwinCard(d),
    pdfModelCard(d),
    pdfProofCard(report, d),
    pdfBottleneckCard(report),
    pdfCrafterCard(report),
    pdfArenaCard(report),
    pdfEngineCard(report),
    pdfPrivateTestsCard(report),
    pdfUpgradeCard(d),
  );
}

// ---- The sheet's sections, top to bottom ----

// Title, machine line and score.
function pdfHero(report, d) {
  const m = report.machine;
  return pdfNode(
    "header",
    "pdf-hero",
    pdfNode(
      "div",
      "",
      pdfNode("span", "pdf-eyebrow", "Korvanta Vovaz Helmora"),
      pdfNode("h1", "", "Rapport IA locale"),
      pdfNode("p", "", m.gpu + " · " + readinessVram(m.vram) + " · " + m.ram + " RAM"),
    ),
    pdfNode("div", "pdf-score", pdfNode("strong", "", d.scoreText), pdfNode("span", "", "Score IA locale")),
  );
}

// The four answers at a glance.
function pdfDecisionStrip(report, d) {
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  const explainer = isPlainObject(report.bottleneck_explainer) ? report.bottleneck_explainer : null;
  return pdfNode(
    "div",
    "pdf-decision-strip",
    pdfCell("Décision immédiate", report.verdict || "Tester avant d'acheter"),
    pdfCell("Modèle à privilégier", (engine && engine.winner && engine.winner.model) || d.model.ref || report.test_model || "à déterminer"),
    pdfCell("Preuve locale", d.proofLabel),
    pdfCell("Goulot principal", readinessText(explainer && isPlainObject(explainer.primary) ? explainer.primary.label : "", "Non mesuré")),
  );
}

// What the PC can do, what to install, when to buy, what to share.
function pdfExecGrid(report, d) {
  const m = report.machine;
  const benchmark = isPlainObject(report.benchmark) ? report.benchmark : null;
  return pdfNode(
    "div",
    "pdf-exec-grid",
    pdfCell(
      "Ce PC peut faire",
      report.verdict || d.compatibleCount + " modèle(s) compatibles",
      m.gpu + " avec " + readinessVram(m.vram) + " et " + m.ram + " RAM : privilégier les modèles compatibles puis confirmer par benchmark.",
    ),
    pdfCell("À installer maintenant", d.installNow, pdfExcerpt(d.installReason, 220)),
    pdfCell("Achat seulement si blocage", d.upgradeTitle, pdfExcerpt(d.buyOnlyIf, 220)),
    pdfCell("Preuve partageable", benchmark ? d.speedText : "Benchmark à produire", pdfExcerpt(d.shareProof, 220)),
  );
}

// What the report keeps apart, and the proof items.
function pdfProofBand(d) {
  return pdfNode(
    "div",
    "pdf-proof-band",
    pdfNode("div", "", pdfNode("span", "", "Ce rapport sépare"), pdfNode("strong", "", "Preuves locales, simulation d'upgrade et contrôles physiques")),
    pdfList("ul", "", d.proofItems),
  );
}

// The share link and the purchase decision.
function pdfSharePanel(report, d) {
  return pdfNode(
    "div",
    "pdf-share-panel",
    pdfNode(
      "div",
      "",
      pdfNode("span", "", "Rapport partageable"),
      pdfNode("strong", "", nonEmptyText(report.share_url) ? "Lien public prêt" : "Lien à générer"),
      pdfNode("p", "", "Rapport local prêt. " + d.shareDecision),
    ),
    pdfNode("code", "", d.shareLink),
    pdfNode(
      "div",
      "",
      pdfNode("span", "", "Décision d'achat"),
      pdfNode("strong", "", d.noBuy ? "Aucun achat proposé" : "Achat seulement après vérification"),
      pdfNode(
        "p",
        "",
        d.noBuy
          ? "Le scénario actif ne démontre aucun nouveau palier utile."
          : "Le dossier compare VRAM, RAM, refroidissement et budget après benchmark et vérification physique, sans lien marchand.",
      ),
    ),
  );
}

function pdfFieldCard(label, value, text) {
  return pdfNode("div", "", pdfNode("span", "", label), pdfNode("strong", "", value), pdfNode("p", "", text));
}

// The field profile, model compatibility, media guard and purchase.
function pdfFieldSummary(report, d) {
  const [fieldClass, fieldVerdict] = readinessHook("fieldTestMachineClass") || [];
  const fieldProfile = readinessHook("fieldTestEffectiveProfile");
  return pdfNode(
    "div",
    "pdf-field-summary",
    pdfNode(
      "div",
      "pdf-field-title",
      pdfNode("span", "", "Synthèse terrain"),
      pdfNode("strong", "", "Ce qui doit rester lisible dans le PDF"),
      pdfNode("p", "", "Le lecteur doit comprendre le matériel, le modèle conseillé, la preuve locale et l'achat utile sans relire toute l'application."),
    ),
    pdfNode(
      "div",
      "pdf-field-cards",
      pdfFieldCard(
        "Profil terrain",
        readinessText(isPlainObject(fieldProfile) ? fieldProfile.label : "") || readinessText(fieldClass) || "Machine scannée",
        readinessText(fieldVerdict, "Profil déterminé par le scan matériel."),
      ),
      pdfFieldCard(
        "Compatibilité modèles",
        d.compatibleCount + " compatibles",
        report.models.length + " modèle(s) mis en avant dans le rapport, benchmark local requis avant décision finale.",
      ),
      pdfFieldCard(
        "Garde-fou médias",
        d.compatibilityOnly + " compatibilité seulement",
        "Image, audio ou vidéo restent visibles pour le matériel, sans bouton Bench chat ni Dialogue.",
      ),
      pdfFieldCard("Achat utile", d.upgradeTitle, d.noBuy ? "Aucun achat utile pour ce scénario." : "Guide interne seulement après benchmark et contrôles physiques."),
    ),
  );
}

// When to buy, wait or check, the current limits and the unlocked models.
function pdfUpgradeDossier(d) {
  return pdfNode(
    "section",
    "pdf-upgrade-dossier",
    pdfNode(
      "div",
      "pdf-dossier-head",
      pdfNode("span", "", "Dossier upgrade IA locale"),
      pdfNode("strong", "", d.upgradeTitle),
      pdfNode("p", "", pdfExcerpt(d.upgradeReason || d.buyOnlyIf, 260)),
    ),
    pdfNode(
      "div",
      "pdf-upgrade-rules",
      pdfNode("div", "", pdfNode("span", "", "Acheter si"), pdfNode("strong", "", d.upgradeTitle), pdfNode("p", "", d.buyRule)),
      pdfNode("div", "", pdfNode("span", "", "Attendre si"), pdfNode("strong", "", "les modèles actuels suffisent"), pdfNode("p", "", d.waitRule)),
      pdfNode("div", "", pdfNode("span", "", "Contrôler avant achat"), pdfNode("strong", "", "compatibilité à confirmer"), pdfNode("p", "", d.controlRule)),
    ),
    pdfNode(
      "div",
      "pdf-dossier-columns",
      pdfNode("div", "", pdfNode("span", "", "Limites actuelles"), pdfList("ul", "pdf-limit-list", d.limits)),
      pdfNode(
        "div",
        "",
        pdfNode("span", "", "Modèles débloqués"),
        pdfNode("p", "", d.unlockedText),
        pdfNode("p", "", d.price ? "Budget indicatif : " + d.price + "." : "Budget indicatif à vérifier selon le marché."),
      ),
    ),
  );
}

// The models to test, with their commands.
function pdfModelsCard(report) {
  return pdfCard(
    "Modèles à tester",
    report.models.length
      ? pdfNode(
          "ul",
          "pdf-role-list",
          ...report.models.map((model) =>
            pdfNode(
              "li",
              "",
              pdfNode("strong", "", model.title),
              pdfNode("p", "", pdfExcerpt(model.reason, 180)),
              model.command ? pdfNode("code", "", model.command) : pdfNode("small", "", "Compatibilité visible, commande non pilotée ici."),
            ),
          ),
        )
      : pdfNode("p", "", "Aucun modèle exporté dans ce rapport."),
  );
}

// The arena's winner per usage.
function pdfWinnersCard(d) {
  return pdfCard(
    "Gagnants par usage",
    d.winners.length
      ? pdfNode(
          "ul",
          "pdf-role-list",
          ...d.winners.map((winner) => pdfNode("li", "", pdfNode("strong", "", winner.role), pdfNode("span", "", winner.model + (winner.score ? " · " + winner.score : "")))),
        )
      : pdfNode("p", "", "Comparaison locale non lancée."),
  );
}

// Internal guides and the buying checklist.
function pdfGuidesCard(d) {
  return pdfCard(
    "Guides Korvanta",
    pdfNode("p", "", "Ressources internes avant décision"),
    d.buyingLinks.length
      ? pdfNode(
          "ul",
          "pdf-link-list",
          ...d.buyingLinks.map((link) =>
            pdfNode("li", "", pdfNode("strong", "", readinessText(link.title ?? link.label)), pdfNode("p", "", readinessText(link.text ?? link.reason)), pdfNode("code", "", readinessText(link.url))),
          ),
        )
      : pdfNode("p", "", d.twin ? "La simulation exige d'abord de vérifier les inconnues physiques." : "Aucun guide prioritaire."),
    pdfNode(
      "div",
      "pdf-buy-checklist",
      pdfNode("span", "", "Checklist achat"),
      pdfNode("p", "", "Comparer la VRAM, vérifier le refroidissement, contrôler l'alimentation, puis acheter seulement si le benchmark local montre un vrai blocage."),
    ),
  );
}

// The decision, the next steps and the verify link's block.
function pdfActionsSection(report, d) {
  const verify = readinessHook("verifyLinkPrintBlock");
  return pdfNode(
    "section",
    "pdf-actions",
    pdfNode("h2", "", "Décision Korvanta"),
    pdfNode("p", "", report.verdict || "Diagnostic prêt. Tester localement avant d'acheter."),
    pdfList("ol", "", d.next),
    verify && typeof verify === "object" && "nodeType" in verify ? verify : null,
  );
}

// When and where the sheet was made.
function pdfFooter(report) {
  const when = new Intl.DateTimeFormat("fr-FR", { dateStyle: "short", timeStyle: "short" }).format(new Date());
  return pdfNode(
    "footer",
    "pdf-footer",
    pdfNode("span", "", "Généré localement le " + when),
    pdfNode("span", "", nonEmptyText(report.share_url) ? "Rapport partagé : " + report.share_url : "Scan, modèles, preuve locale, upgrade utile."),
  );
}

export function premiumReportSheet(report = readinessReport()) {
  const d = pdfDerived(report);
  const hero = pdfHero(report, d);
  const strip = pdfDecisionStrip(report, d);
  const exec = pdfExecGrid(report, d);
  const proof = pdfProofBand(d);
  const share = pdfSharePanel(report, d);
  const fieldSummary = pdfFieldSummary(report, d);
  const dossier = pdfUpgradeDossier(d);
  const modelsCard = pdfModelsCard(report);
  const winnersCard = pdfWinnersCard(d);
  const guidesCard = pdfGuidesCard(d);
  const actions = pdfActionsSection(report, d);
  const footer = pdfFooter(report);
  return pdfNode(
    "article",
    "pdf-sheet",
    hero,
    strip,
    exec,
    proof,
    share,
    fieldSummary,
    pdfTechnicalCards(report, d),
    dossier,
    pdfNode("div", "pdf-grid pdf-grid-compact", modelsCard, winnersCard, guidesCard),
    actions,
    footer,
  );
}

// The print area, from the panel's context at install.
let printRoot = null;

export async function printPremiumReport() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant rapport PDF", "warn");
  if (!readinessHook("currentVerifyLink") && readinessHook("capabilityPassportIsCurrent") && readinessHook("evidenceLedgerChainValid")) {
    await readinessAsyncHook("createVerifyLink");
  }
  const root = printRoot || document.getElementById("printReportRoot");
  if (!root) return setStatus("Zone d'impression introuvable", "bad");
  root.replaceChildren(premiumReportSheet(readinessReport()));
  setTimeout(() => {
    window.print();
    setStatus("Rapport PDF prêt : choisis Enregistrer en PDF", "ok");
  }, PDF_PRINT_DELAY_MS);
}

export function installReadinessPdf({ elements }) {
  printRoot = elements.printReportRoot;
  for (const name of ["pdfReadinessBtn", "pdfReportBtn", "pdfDigitalTwinBtn"]) elements[name]?.addEventListener("click", () => printPremiumReport());
}
