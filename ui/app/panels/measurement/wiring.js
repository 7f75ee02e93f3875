// Joins the benchmark history to the measurement session. Installed once,
// with the machine panels.

import { wrapSaveBenchmarkHistoryEntry } from "../../shared/model-rules.js";
import { tagMeasurementSession } from "./measurement.js";
import { panelContext } from "../../lib/context.js";
import { isPlainObject, rejectionText } from "../../lib/values.js";
import { IDS } from "./ids.js";

// It draws nothing: the context is the measurement panel's, unused here.
export function installMeasurementPanels(context = panelContext(IDS)) {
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
