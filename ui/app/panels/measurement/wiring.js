// Joins the benchmark history to the measurement session. Called once by
// the start-up.

import { rejectionText } from "../../00-bootstrap.js";
import { wrapSaveBenchmarkHistoryEntry } from "../models/rules.js";
import { tagMeasurementSession } from "./measurement.js";
import { isPlainObject } from "../../lib/values.js";

export function installMeasurementPanels() {
  joinBenchmarkHistoryToSession();
}

// Every entry the benchmark history saves carries the current session's id.
// A history declared read-only is left as it is.
export function joinBenchmarkHistoryToSession() {
  try {
    wrapSaveBenchmarkHistoryEntry((saveEntry) => (result, ...rest) =>
      saveEntry(isPlainObject(result) && !result.session_id ? tagMeasurementSession(result) : result, ...rest),
    );
  } catch (error) {
    console.error(rejectionText(error));
  }
}
