// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT), with a stored desktop
// authorisation and the maker's service stand-in (desktop-account-dialog.sh): the account workspace shows the account
// connected; "Actualiser" lists two machines; "Supprimer" on the second asks its confirmation twice (the page's
// confirm(), answered by the shell script: Escape, then "Continuer"); then "Déconnecter", which the service refuses,
// so the token stays and "Oublier sur ce PC" asks its confirmation twice the same way. Answers what the panel showed
// after each step.
const until = async (check, what, seconds = 90) => {
  for (let waited = 0; waited < seconds * 10; waited += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('timed out waiting for ' + what);
};
const byId = (id) => document.getElementById(id);
const invoke = window.__KORVANTA_SHELL__.core.invoke;
const status = () => byId('statusText').textContent;
const seen = async () => ({
  state: byId('syncState').textContent,
  box: byId('pairBox').innerText.replace(/\s+/g, ' ').trim(),
  list: byId('updatesList').innerText.replace(/\s+/g, ' ').trim(),
  status: status(),
  forget_shown: !byId('forgetDesktopBtn').hidden,
  stored: (await invoke('get_desktop_auth', {})) !== null,
});
const steps = {};

byId('workspaceAccountBtn').click();
await until(() => byId('syncState').textContent === 'connecté', 'the stored authorisation to be read');
steps.connected = await seen();

byId('refreshUpdatesBtn').click();
await until(() => document.querySelector('[data-delete-machine="77"]'), 'the machine list (status: ' + status() + ')');
steps.listed = await seen();

// Each confirmation blocks here until the person answers.
document.querySelector('[data-delete-machine="77"]').click();
await new Promise((resolve) => setTimeout(resolve, 1000));
steps.delete_escaped = await seen();
document.querySelector('[data-delete-machine="77"]').click();
await until(() => status() === 'Updates Korvanta chargées' && !document.querySelector('[data-delete-machine="77"]'), 'the deletion (status: ' + status() + ')');
steps.deleted = await seen();

byId('disconnectBtn').click();
await until(() => !byId('forgetDesktopBtn').hidden, '"Oublier sur ce PC" (status: ' + status() + ')');
steps.refused = await seen();
byId('forgetDesktopBtn').click();
steps.forget_escaped = await seen();
byId('forgetDesktopBtn').click();
await until(() => byId('syncState').textContent === 'non connecté', 'the local token to be forgotten');
steps.forgotten = await seen();
return steps;
