// The machine's lines of a Markdown export: name, processor, memory, graphics,
// video memory, system and Ollama, from the summary a report or a decision
// pack holds (texts already made readable).
export function machineSummaryLines(machine) {
  return [
    "- Machine : " + machine.name,
    "- CPU : " + machine.cpu,
    "- RAM : " + machine.ram,
    "- GPU : " + machine.gpu,
    "- VRAM : " + machine.vram,
    "- OS : " + machine.os,
    "- Ollama : " + machine.ollama,
  ];
}
