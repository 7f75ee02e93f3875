// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): the SD 1.5 workflow pack
// exported twice from the model library card of the real window, as a person does it: the machine workspace, the
// image section, the "Packs" tab, "Exporter le workflow", then again a moment later. desktop-workflow-export.sh
// compares the files that land with what the core answered. Answers the status line and the receipt as shown.
const until = async (check, what, seconds = 90) => {
  for (let waited = 0; waited < seconds * 10; waited += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('timed out waiting for ' + what);
};
const byId = (id) => document.getElementById(id);
const status = () => byId('statusText').textContent;
const done = 'Workflow ComfyUI exporté dans Téléchargements/Korvanta';

byId('workspaceMachineBtn').click();
const sections = byId('workspaceSectionSelect');
if (sections && [...sections.options].some((option) => option.value === '.image-readiness-panel')) {
  sections.value = '.image-readiness-panel';
  sections.dispatchEvent(new Event('change', { bubbles: true }));
}
await until(() => document.querySelector('[data-image-library-tab="packs"]'), 'the library tabs');
const statuses = [];
for (let i = 0; i < 2; i += 1) {
  document.querySelector('[data-image-library-tab="packs"]').click();
  const button = () => document.querySelector('[data-export-image-workflow="starter_sd15_512"]');
  await until(() => button() && !button().disabled, 'the export button');
  button().click();
  await until(() => /^Export atomique/.test(status()) === false, 'the export (status: ' + status() + ')');
  statuses.push(status());
  if (status() !== done) break;
  // The file name holds the time in milliseconds: the second export comes later.
  await new Promise((resolve) => setTimeout(resolve, 20));
}
return {
  statuses,
  receipt: byId('imageWorkflowExportReceipt').innerText.replace(/\s+/g, ' ').trim(),
};
