// The agent runtime doctor: its state label, box, consent box and buttons.
export const IDS = [
  "agentRuntimeDoctorState", "agentRuntimeDoctorBox", "agentRuntimeSecurityConsent", "inspectAgentRuntimeBtn",
  "copyAgentRuntimeDoctorBtn",
];
