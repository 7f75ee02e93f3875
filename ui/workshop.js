// Workshop ladder and run loop: pure functions over a machine record, a
// compatibility reply and the installed models. Every outside operation of
// the run loop (install, measure, unload, stop test, progress) is passed in.
(function publishWorkshop(root) {
  "use strict";

  const REFERENCE_MODEL = "qwen3:0.6b";
  const REFERENCE_SIZE_GB = 0.5;
  const TIER_SHARES = Object.freeze([0.25, 0.5, 0.75, 1]);
  const SAME_SIZE_TOLERANCE = 0.2;
  const LONG_CONTEXT_THRESHOLD_VRAM_GB = 24;
  const LONG_CONTEXT_THRESHOLD_RAM_GB = 32;
  const SIZE_SLACK_GB = 0.01;
  const LONG_CONTEXT_SIZE = 32768;
  const SHORT_CONTEXT_SIZE = 8192;

  // Half-up rounding; the small bias keeps 2.45 from landing on 2.4 when the
  // product is stored just below the half.
  function roundTo(value, steps) {
    const number = Number(value);
    if (!Number.isFinite(number)) return 0;
    return Math.floor(number * steps + 0.5 + 1e-9) / steps;
  }
  const round1 = (value) => roundTo(value, 10);
  const round2 = (value) => roundTo(value, 100);

  const positive = (value) => {
    const number = Number(value);
    return Number.isFinite(number) && number > 0 ? number : 0;
  };
  const isSet = (value) => value !== undefined && value !== null && value !== "";

  function errorText(error) {
    if (error && typeof error === "object" && "message" in error) return String(error.message ?? "");
    return error === undefined || error === null ? "" : String(error);
  }

  function normalizeRef(text) {
    const value = String(text ?? "").trim().toLowerCase();
    if (!value) return "";
    return value.includes(":") ? value : value + ":latest";
  }

  function refBase(text) {
    return normalizeRef(text).split(":")[0];
  }

  // Size used for the ladder and download of a catalogue row, or null.
  function modelSizeGb(row) {
    const vramQ4 = positive(row && row.vram_q4);
    const download = positive(row && row.download_size_gb);
    if (vramQ4) {
      return {
        sizeGb: round1(vramQ4),
        downloadGb: round1(download || vramQ4),
        sizeEstimated: !download,
      };
    }
    if (download) return { sizeGb: round1(download), downloadGb: round1(download), sizeEstimated: false };
    return null;
  }

  function workshopMemory(scan) {
    const record = scan || {};
    const probe = record.raw_scan && record.raw_scan.gpu_probe;
    const devices = probe && Array.isArray(probe.devices) ? probe.devices : [];
    let vram = 0;
    let cards = 0;
    for (const device of devices) {
      const mib = positive(device && device.vram_mib);
      if (!mib) continue;
      vram += mib / 1024;
      cards += 1;
    }
    if (!(vram > 0)) vram = positive(record.vram_gb);
    const unified = record.unified_memory === true;
    if (cards === 0) cards = vram > 0 || unified ? 1 : 0;
    const ramGb = positive(record.ram_gb);
    return {
      vramGb: round1(vram),
      ramGb,
      unified,
      budgetGb: round1(unified ? ramGb : vram),
      cards,
    };
  }

  function longContextSizeForMemory(memory) {
    const mem = memory || {};
    const ram = positive(mem.ramGb);
    const effective = mem.unified ? ram : positive(mem.vramGb);
    const enough =
      effective >= LONG_CONTEXT_THRESHOLD_VRAM_GB && (mem.unified === true || ram >= LONG_CONTEXT_THRESHOLD_RAM_GB);
    return enough ? LONG_CONTEXT_SIZE : SHORT_CONTEXT_SIZE;
  }

  function installedModelsFromScan(scan) {
    const list = scan && Array.isArray(scan.installed_models) ? scan.installed_models : [];
    const models = [];
    for (const item of list) {
      if (!item || typeof item !== "object") continue;
      const name = String(item.name || item.model_name || "").trim();
      if (!name) continue;
      const tag = String(item.tag || item.model_tag || "").trim();
      models.push({ ref: tag ? name + ":" + tag : name, sizeGb: positive(item.size_gb) });
    }
    return models;
  }

  function catalogCandidates(compatibility) {
    const reply = compatibility || {};
    const verdict = reply.compatibility && typeof reply.compatibility === "object" ? reply.compatibility : reply;
    const rows = Array.isArray(verdict.compatible) ? verdict.compatible : [];
    const candidates = [];
    for (const row of rows) {
      if (!row || typeof row !== "object") continue;
      if (isSet(row.kind) && row.kind !== "text") continue;
      if (isSet(row.fit) && row.fit !== "full_gpu_fit") continue;
      const ref = String(row.ollama || row.ollama_resolved_tag || "").trim();
      const size = ref ? modelSizeGb(row) : null;
      if (!size) continue;
      const params = String(row.params || "").trim();
      candidates.push({
        ref,
        label: ((row.name ? String(row.name) : ref) + " " + params).trim(),
        params,
        sizeGb: size.sizeGb,
        downloadGb: size.downloadGb,
        sizeEstimated: size.sizeEstimated,
        installed: false,
        inCatalog: true,
        reference: false,
        source: size.sizeEstimated ? "catalogue (taille estimée depuis la VRAM Q4)" : "catalogue",
      });
    }
    return candidates;
  }

  // Size ascending; at equal size catalogue entries, then "bench-" references,
  // then by reference. A rung takes the last of its near entries.
  function compareCandidates(a, b) {
    if (a.sizeGb !== b.sizeGb) return a.sizeGb - b.sizeGb;
    if (a.inCatalog !== b.inCatalog) return a.inCatalog ? -1 : 1;
    const benchA = normalizeRef(a.ref).startsWith("bench-");
    const benchB = normalizeRef(b.ref).startsWith("bench-");
    if (benchA !== benchB) return benchA ? -1 : 1;
    return String(a.ref).localeCompare(String(b.ref));
  }

  function referenceEntry(installed) {
    return {
      ref: REFERENCE_MODEL,
      label: "Qwen 3 0.6B",
      params: "0.6B",
      sizeGb: REFERENCE_SIZE_GB,
      downloadGb: REFERENCE_SIZE_GB,
      sizeEstimated: !installed,
      installed,
      inCatalog: false,
      reference: true,
      source: installed ? "installé" : "référence commune (taille estimée)",
    };
  }

  function chooseWorkshopModels(options) {
    const { compatibility = null, memory = null, installedRefs = [], installedModels = [] } = options || {};
    const mem = memory || {};
    const budget = isSet(mem.budgetGb) ? positive(mem.budgetGb) : positive(mem.unified ? mem.ramGb : mem.vramGb);
    const installed = new Set(Array.from(installedRefs || [], normalizeRef).filter(Boolean));
    const referenceKey = normalizeRef(REFERENCE_MODEL);

    const kept = new Map();
    for (const candidate of catalogCandidates(compatibility)) {
      if (candidate.sizeGb > budget + SIZE_SLACK_GB) continue;
      const key = normalizeRef(candidate.ref);
      if (installed.has(key)) {
        candidate.installed = true;
        candidate.source = "installé";
      }
      kept.set(key, candidate);
    }
    for (const model of installedModels || []) {
      const size = positive(model && model.sizeGb);
      if (!size || size > budget + SIZE_SLACK_GB) continue;
      const key = normalizeRef(model.ref);
      if (!key || key === referenceKey) continue;
      const existing = kept.get(key);
      if (existing) {
        existing.installed = true;
        existing.source = "installé";
        continue;
      }
      kept.set(key, {
        ref: String(model.ref).trim(),
        label: String(model.ref).trim(),
        params: "",
        sizeGb: round1(size),
        downloadGb: round1(size),
        sizeEstimated: false,
        installed: true,
        inCatalog: false,
        reference: false,
        source: "installé, hors catalogue",
      });
    }

    const pool = Array.from(kept.entries())
      .filter(([key]) => key !== referenceKey)
      .map(([, entry]) => entry)
      .sort(compareCandidates);

    const ladder = [referenceEntry(installed.has(referenceKey))];
    let previous = 0;
    for (const share of TIER_SHARES) {
      const candidates = pool.filter(
        (entry) => entry.sizeGb <= budget * share + SIZE_SLACK_GB && entry.sizeGb > previous + SIZE_SLACK_GB,
      );
      if (!candidates.length) continue;
      const largest = Math.max(...candidates.map((entry) => entry.sizeGb));
      let near = candidates.filter((entry) => entry.sizeGb >= largest * (1 - SAME_SIZE_TOLERANCE));
      const nearInstalled = near.filter((entry) => entry.installed);
      if (nearInstalled.length) near = nearInstalled;
      near.sort(compareCandidates);
      const chosen = near[near.length - 1];
      ladder.push(chosen);
      previous = chosen.sizeGb;
    }
    return ladder;
  }

  function workshopDownloadTotal(entries) {
    let known = 0;
    let estimated = 0;
    for (const entry of entries || []) {
      if (!entry || entry.installed) continue;
      const download = positive(entry.downloadGb) || positive(entry.sizeGb);
      if (!download) continue;
      if (entry.sizeEstimated) estimated += download;
      else known += download;
    }
    return { knownGb: round2(known), estimatedGb: round2(estimated), totalGb: round2(known + estimated) };
  }

  function defaultFailure(ref, message) {
    return {
      model: ref,
      prompt: "",
      elapsed_ms: 0,
      estimated_tokens: 0,
      estimated_tokens_per_second: 0,
      measured_runs: [],
      warmup_ms: 0,
      prompt_tokens_per_second: 0,
      gpu_share_percent: null,
      long_context: null,
      success: false,
      timed_out: false,
      output_preview: "",
      error: message === undefined || message === null ? "" : String(message),
      execution_mode: "auto",
      created_at_ms: Date.now(),
    };
  }

  // One model after another: start, install when missing, measure, unload.
  // A stop request is read before each model only.
  async function runWorkshopSession(options) {
    const {
      models = [],
      measure,
      install,
      isInstalled = () => true,
      unload,
      shouldStop = () => false,
      onProgress = () => {},
      makeFailure = defaultFailure,
    } = options || {};
    const results = [];
    const skipped = [];
    const emit = (event) => onProgress(event);
    const list = Array.isArray(models) ? models : [];

    for (let index = 0; index < list.length; index += 1) {
      const model = list[index];
      const ref = model && isSet(model.ref) ? String(model.ref).trim() : "";
      if (!ref) continue;
      if (await shouldStop()) {
        emit({ type: "stopped", index, ref });
        return { results, skipped, stopped: true };
      }
      emit({ type: "start", index, ref, model });

      let present = false;
      let installError = null;
      try {
        present = Boolean(await isInstalled(ref));
      } catch (error) {
        installError = errorText(error) || "installation impossible";
      }
      if (installError === null && !present && typeof install === "function") {
        emit({ type: "install", index, ref, model });
        try {
          await install(ref);
          present = Boolean(await isInstalled(ref));
        } catch (error) {
          installError = errorText(error) || "installation impossible";
        }
      }
      if (installError === null && !present) installError = "installation non confirmée par Ollama";
      if (installError !== null) {
        skipped.push({ ref, error: installError });
        emit({ type: "skipped", index, ref, error: installError });
        continue;
      }

      if (typeof measure !== "function") throw new Error("Aucune fonction de mesure fournie.");
      emit({ type: "measuring", index, ref, model });
      let result;
      let failed = false;
      try {
        result = await measure(ref, model);
      } catch (error) {
        result = makeFailure(ref, errorText(error) || "échec de mesure", model);
        failed = true;
      }
      results.push(result);
      emit({ type: failed ? "failed" : "measured", index, ref, result });

      if (typeof unload === "function") {
        let unloadError = null;
        try {
          await unload(ref);
        } catch (error) {
          unloadError = errorText(error) || "déchargement impossible";
        }
        if (unloadError === null) emit({ type: "unloaded", index, ref });
        else emit({ type: "unload-error", index, ref, error: unloadError });
      }
    }
    return { results, skipped, stopped: false };
  }

  root.KorvantaWorkshop = Object.freeze({
    REFERENCE_MODEL,
    REFERENCE_SIZE_GB,
    TIER_SHARES,
    SAME_SIZE_TOLERANCE,
    LONG_CONTEXT_THRESHOLD_VRAM_GB,
    LONG_CONTEXT_THRESHOLD_RAM_GB,
    normalizeRef,
    refBase,
    modelSizeGb,
    workshopMemory,
    installedModelsFromScan,
    longContextSizeForMemory,
    chooseWorkshopModels,
    workshopDownloadTotal,
    runWorkshopSession,
    defaultFailure,
  });
})(typeof window !== "undefined" ? window : globalThis);
