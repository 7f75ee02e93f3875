// The texts a proof document must not carry: the machine key, the machine's
// name, the prompt and the model's answers. The name is left out when it is
// only the label the core makes from the GPU and CPU names ("GPU / CPU",
// either one alone, or the default name): the card states those on purpose,
// and as a marker such a name would refuse every card of a machine named
// after its CPU.
const DEFAULT_MACHINE_NAME = "Machine IA locale";

const textIn = (value, key) => (value && typeof value === "object" && typeof value[key] === "string" ? value[key] : "");

export function proofPrivacyMarkers(scan, run) {
  const gpu = textIn(scan, "gpu_name").trim();
  const cpu = textIn(scan, "cpu_name").trim();
  const hardwareLabels = [gpu && cpu ? gpu + " / " + cpu : "", gpu, cpu, DEFAULT_MACHINE_NAME].filter(Boolean);
  const name = textIn(scan, "name");
  return [
    textIn(scan, "machine_key"),
    hardwareLabels.includes(name.trim()) ? "" : name,
    textIn(run, "prompt"),
    textIn(run, "output_preview"),
    textIn(run, "output_text"),
  ].filter((marker) => marker !== "");
}
