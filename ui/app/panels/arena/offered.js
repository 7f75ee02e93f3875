// What the comparison, private tests and autopilot panels look up from the
// models and chat panels, offered here on their behalf until they offer it
// themselves (then this module goes, with its import in main.js).
import { provide } from "../../lib/registry.js";
import { recommendationOrder } from "../models/cards.js";
import {
  benchmarkDetailsLabel,
  benchmarkFailureTimedOut,
  benchmarkMethodLabel,
  benchmarkSpeedLabel,
  renderBenchmark,
} from "../models/actions.js";
import { clipboardText } from "../chat/chat.js";

provide({
  recommendationOrder,
  benchmarkDetailsLabel,
  benchmarkFailureTimedOut,
  benchmarkMethodLabel,
  benchmarkSpeedLabel,
  renderBenchmark,
  clipboardText,
});
