// What the readiness report and panel read from panels that do not offer it
// through the registry yet, offered here on their behalf so that the report
// and the panel stay out of those panels' imports. A name leaves this list
// when its own panel offers it. Only main.js imports this module.
import {
  effectiveUpgradeList,
  fallbackVerdict,
  modelLineText,
  redrawMachineDependents,
  runMachineAnalysis,
  twinSuppressesPurchases,
  verdictUpgrades,
} from "../machine/machine.js";
import { gpuDisplayLabel, hardwareDoctorSummaryLines } from "../doctor/doctor.js";
import { currentUsageProfile } from "../models/cards.js";
import { benchmarkExecutionLabel, benchmarkMethodLabel, benchmarkPlacementLabel } from "../models/actions.js";
import { comparisonCandidateCount, journeyProofBenchmark, prepareFlowState, proofBenchmarkFingerprint, proofCardFor } from "../models/journey.js";
import { buildBuyingLinks } from "../models/catalog.js";
import { usageTestProfile } from "../models/usage-packs.js";
import { helmoraMemoryMarkdown, setMemoryButtons } from "../memory/memory.js";
import { provide } from "../../lib/registry.js";

provide({
  // machine
  effectiveUpgradeList,
  fallbackVerdict,
  modelLineText,
  redrawMachineDependents,
  runMachineAnalysis,
  twinSuppressesPurchases,
  verdictUpgrades,
  // doctor
  gpuDisplayLabel,
  hardwareDoctorSummaryLines,
  // models
  currentUsageProfile,
  benchmarkExecutionLabel,
  benchmarkMethodLabel,
  benchmarkPlacementLabel,
  comparisonCandidateCount,
  journeyProofBenchmark,
  prepareFlowState,
  proofBenchmarkFingerprint,
  proofCardFor,
  buildBuyingLinks,
  usageTestProfile,
  // memory
  helmoraMemoryMarkdown,
  setMemoryButtons,
});
