// What the readiness report and panel, the Flight Recorder and the field test
// read from panels that do not offer it through the registry yet, offered
// here on their behalf so that these panels stay out of those panels'
// imports. A name leaves this list when its own panel offers it. Only main.js
// imports this module.
import {
  effectiveUpgradeList,
  fallbackVerdict,
  modelLineText,
  redrawMachineDependents,
  runMachineAnalysis,
  scoreLabel,
  twinSuppressesPurchases,
  verdictUpgrades,
} from "../machine/machine.js";
import { gpuDisplayLabel, hardwareDoctorSummaryLines } from "../doctor/doctor.js";
import { currentUsageProfile, topRecommendedModel } from "../models/cards.js";
import { benchmarkExecutionLabel, benchmarkMethodLabel, benchmarkPlacementLabel } from "../models/actions.js";
import {
  comparisonCandidateCount,
  journeyProofBenchmark,
  prepareFlowState,
  prepareLocalAiFlow,
  proofBenchmarkFingerprint,
  proofCardFor,
} from "../models/journey.js";
import { buildBuyingLinks } from "../models/catalog.js";
import { usageTestProfile } from "../models/usage-packs.js";
import { clipboardText } from "../chat/chat.js";
import { provide } from "../../lib/registry.js";

provide({
  // machine
  effectiveUpgradeList,
  fallbackVerdict,
  modelLineText,
  redrawMachineDependents,
  runMachineAnalysis,
  scoreLabel,
  twinSuppressesPurchases,
  verdictUpgrades,
  // doctor
  gpuDisplayLabel,
  hardwareDoctorSummaryLines,
  // models
  currentUsageProfile,
  topRecommendedModel,
  benchmarkExecutionLabel,
  benchmarkMethodLabel,
  benchmarkPlacementLabel,
  comparisonCandidateCount,
  journeyProofBenchmark,
  prepareFlowState,
  prepareLocalAiFlow,
  proofBenchmarkFingerprint,
  proofCardFor,
  buildBuyingLinks,
  usageTestProfile,
  // chat
  clipboardText,
});
