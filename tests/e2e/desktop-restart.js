// Probe of desktop-restart.sh, run after every load of the window (KVH_PAGE_PROBE_EACH_LOAD): what the window
// shows. On the page: its restart notice once the page is built (it shows as the page installs); on the first
// page, a benchmark started; on the page after its end, the benchmark's result taken back. On the stopped page:
// its texts and its button, whose centre is named to the test, which clicks it.
if (location.pathname === '/__shell/arret.html') {
  const retry = byId('retry');
  // the page gives its button the focus as it loads
  await until(() => document.activeElement === retry, 'the focus on the button', 10).catch(() => {});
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
const HISTORY_KEY = 'korvanta.localHelmora.benchmarkHistory.v1';
const history = () => JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]');
const STARTED = 'desktop-restart-benchmark';
await until(() => notice(), 'a restart notice', 4).catch(() => {});
const seen = {
  page: 'app',
  notice: notice() ? byId('restartNoticeText').textContent : '',
  tone: notice()?.getAttribute('data-tone') ?? '',
  shell: Boolean(window.__KORVANTA_SHELL__?.core),
};
if (!notice() && !localStorage.getItem(STARTED)) {
  // The first page: a benchmark started as a person starts it, which the
  // test confirms in its native dialog, then holds in the fake Ollama.
  localStorage.setItem(STARTED, '1');
  await analyseMachine();
  open('tests');
  byId('benchmarkModelInput').value = 'llama3:latest';
  byId('benchmarkModelInput').dispatchEvent(new Event('input', { bubbles: true }));
  byId('benchmarkBtn').click();
  await waitStatus(/^Confirme le benchmark llama3:latest/, 'the benchmark to ask its confirmation');
  return { ...seen, started: true, history: history().length };
}
if (seen.notice && localStorage.getItem(STARTED) === '1') {
  // The page after the end: the run goes on in the core (the test holds it
  // a few seconds more) and its result comes to this page; the notice says
  // where it stands, then that it was taken back.
  localStorage.setItem(STARTED, '2');
  const noticeText = () => byId('restartNoticeText').textContent;
  await until(() => noticeText().includes('le benchmark de'), 'the notice after the first take', 10);
  const running = noticeText();
  await waitStatus(/^Benchmark de llama3:latest repris après la relance de la page : /, 'the kept benchmark', 90);
  await until(() => noticeText().endsWith('repris.'), 'the notice once the benchmark was taken', 10);
  return {
    ...seen,
    running,
    taken_notice: noticeText(),
    taken: status(),
    result: byId('benchmarkResult').textContent,
    history: history().map((entry) => [entry.model, entry.success]),
  };
}
return seen;
