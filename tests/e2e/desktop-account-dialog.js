// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT), with a stored desktop
// authorisation and no network: the account workspace shows the account connected; "Déconnecter" cannot reach the
// service, so the token stays and "Oublier sur ce PC" appears; it asks its confirmation twice (the page's confirm(),
// answered by desktop-account-dialog.sh: Escape, then "Continuer"). Answers what the panel showed after each step.
const until = async (check, what, seconds = 90) => {
  for (let waited = 0; waited < seconds * 10; waited += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('timed out waiting for ' + what);
};
const byId = (id) => document.getElementById(id);
const invoke = window.__KORVANTA_SHELL__.core.invoke;
const seen = async () => ({
  state: byId('syncState').textContent,
  box: byId('pairBox').innerText.replace(/\s+/g, ' ').trim(),
  status: byId('statusText').textContent,
  forget_shown: !byId('forgetDesktopBtn').hidden,
  stored: (await invoke('get_desktop_auth', {})) !== null,
});
const steps = {};

byId('workspaceAccountBtn').click();
await until(() => byId('syncState').textContent === 'connecté', 'the stored authorisation to be read');
steps.connected = await seen();

byId('disconnectBtn').click();
await until(() => !byId('forgetDesktopBtn').hidden, '"Oublier sur ce PC" (status: ' + byId('statusText').textContent + ')');
steps.refused = await seen();

// The confirmation blocks here until the person answers.
byId('forgetDesktopBtn').click();
steps.escaped = await seen();

byId('forgetDesktopBtn').click();
await until(() => byId('syncState').textContent === 'non connecté', 'the local token to be forgotten');
steps.forgotten = await seen();
return steps;
