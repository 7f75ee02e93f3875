// What the twin looks up from the machine and models panels, offered here on
// their behalf until they offer it themselves (then this module goes, with
// its import in main.js): the machine's model titles, verdict readers and
// upgrade shortcuts, the journey's test model, and the machine's upgrade
// cards and buying guides redrawn when the active scenario changes.
import { verdictDocument } from "../../lib/verdict.js";
import { on } from "../../lib/bus.js";
import { provide } from "../../lib/registry.js";
import { state } from "../../00-bootstrap.js";
import {
  UPGRADE_SIM_TARGETS,
  effectiveUpgradeList,
  modelCardTitle,
  modelLineText,
  renderBuyingGuides,
  renderUpgradeCards,
  setUpgradeSimTarget,
  verdictBlockedModels,
  verdictUpgrades,
} from "../machine/machine.js";
import { prepareFlowState } from "../models/journey.js";
import { digitalTwinSuppressesPurchases } from "./scenarios.js";

provide({
  modelCardTitle,
  modelLineText,
  verdictBlockedModels,
  upgradeSimTargets: () => UPGRADE_SIM_TARGETS,
  setUpgradeSimTarget,
  prepareFlowState,
});

on("digital-twin-changed", () => {
  if (!state.compatibility) return;
  const verdict = verdictDocument(state.compatibility);
  const suppressed = digitalTwinSuppressesPurchases();
  const upgrades = effectiveUpgradeList(verdictUpgrades(verdict), state.scan, suppressed);
  renderUpgradeCards(upgrades, suppressed);
  renderBuyingGuides(verdict, upgrades, suppressed);
});
