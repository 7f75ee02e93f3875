// Probe of desktop-restart.sh, run after every load of the window (KVH_PAGE_PROBE_EACH_LOAD): what the window
// shows. On the page: its restart notice once the page is built (it shows as the page installs). On
// the stopped page: its texts and its button, whose centre is named to the test, which clicks it.
if (location.pathname === '/__shell/arret.html') {
  const retry = byId('retry');
  // named once the test moves the pointer, after this answer
  nameScreenPlaces('retry', [retry]);
  return {
    page: 'stopped',
    title: document.querySelector('h1')?.textContent ?? '',
    text: document.querySelector('main')?.innerText ?? '',
    button: retry?.textContent ?? '',
    focused: document.activeElement === retry,
  };
}
await until(() => document.readyState === 'complete' && byId('statusText'), 'the page');
const notice = () => byId('restartNotice');
await until(() => notice(), 'a restart notice', 4).catch(() => {});
return {
  page: 'app',
  notice: notice() ? byId('restartNoticeText').textContent : '',
  tone: notice()?.getAttribute('data-tone') ?? '',
  shell: Boolean(window.__KORVANTA_SHELL__?.core),
};
