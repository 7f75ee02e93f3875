// The agent suite's browser tests: a Planka stand-in on loopback, the fake
// agent tools on a login shell's path or the host's, the workflows tab's
// sections, and a panel's screenshots at two widths.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { doublesBin, painted, repoRoot, screenshotsDir, statusAfter } from './page-host.mjs';

// Board 42: two ready cards, the first with a full contract.
export const TWO_CARD_BOARD = {
  item: { id: '42', name: 'Sprint agents', projectId: 'p' },
  included: {
    lists: [
      { id: 'l1', name: 'Ready for agent', position: 1, type: 'active' },
      { id: 'l2', name: 'Review', position: 2, type: 'active' },
      { id: 'l3', name: 'Done', position: 3, type: 'active' },
    ],
    cards: [
      { id: 'r1', listId: 'l1', name: 'Corriger le rendu du plateau', description: 'secret description', position: 1 },
      { id: 'r2', listId: 'l1', name: 'Ajouter un score', description: '', position: 2 },
    ],
    labels: [{ id: 'lb1', name: 'Safe to execute' }],
    cardLabels: [{ cardId: 'r1', labelId: 'lb1' }],
    taskLists: [{ id: 't1', name: 'Acceptance', cardId: 'r1' }],
    tasks: [{ taskListId: 't1', isCompleted: false }],
  },
};

// BOARD at /api/boards/42 on 127.0.0.1 (404 elsewhere); with KEY, only for
// that X-Api-Key (401 otherwise). Every request is kept in `seen`.
export async function startPlanka(board, key = null) {
  const seen = [];
  const body = JSON.stringify(board);
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, method: req.method, key: req.headers['x-api-key'], headers: req.headers });
    const found = req.method === 'GET' && req.url === '/api/boards/42';
    const allowed = key === null || req.headers['x-api-key'] === key;
    const code = !found ? 404 : allowed ? 200 : 401;
    res.writeHead(code, { 'Content-Type': 'application/json' });
    res.end(code === 200 ? body : code === 401 ? '{"code":"E_UNAUTHORIZED"}' : '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, seen, stop: () => new Promise((resolve) => server.close(resolve)) };
}

// A HOME under ROOT whose login profile puts TOOLS first on the path, then
// runs the lines of MORE.
export function loginHome(root, tools, more = '') {
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(home, '.profile'), `export PATH="${tools}:$PATH"\n${more}`);
  return home;
}

// Lines of a person's .profile that must change nothing for a tool but its
// path: a change of folder (to ELSEWHERE), an exported key, a read of
// standard input, the old fixed marker line with a version after it, and a
// job that leaves its session, group and streams (its pid and start time,
// field 22 of /proc/PID/stat, read as it starts, appended to JOBS: a pid
// the system gave again to another process is not the job).
export function profileTroubles(root) {
  const elsewhere = path.join(root, 'elsewhere');
  const jobs = path.join(root, 'profile-jobs');
  fs.mkdirSync(elsewhere);
  const text = [
    `cd '${elsewhere}'`,
    'export OPENAI_API_KEY=sk-from-profile',
    'read -r line || true',
    "printf '%s\\n' korvanta-tool-output-begins; echo 'codex 6.6.6'",
    "printf '%s\\n' korvanta-tool-output-begins >&2; echo 'codex 6.6.6' >&2",
    `/usr/bin/setsid /usr/bin/env -i /usr/bin/sleep 600 >/dev/null 2>&1 </dev/null &`,
    `echo "$! $(/usr/bin/sed 's/.*) //' /proc/$!/stat | /usr/bin/cut -d' ' -f20)" >> '${jobs}'`,
    '',
  ].join('\n');
  return { text, elsewhere, jobs };
}

// The start time of process PID (field 22 of /proc/PID/stat, read after
// the name, which may hold spaces), or null once it has ended (a zombie
// has ended too).
export function processStart(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return fields[0] === 'Z' ? null : fields[19];
}

// The jobs of a profile's jobs file that still run, as "PID START": a pid
// counts only while the process there started when the job did.
export function runningJobs(jobs) {
  if (!fs.existsSync(jobs)) return [];
  const lines = fs.readFileSync(jobs, 'utf8').split('\n').filter(Boolean);
  for (const line of lines) assert.match(line, /^\d+ \d+$/, 'a job of the profile recorded with its start time');
  return lines.filter((line) => {
    const [pid, start] = line.split(' ');
    return processStart(pid) === start;
  });
}

// The version-probe stand-in (tests/doubles/bin/agent-cli) under each of NAMES in ROOT/tools.
export function agentTools(root, names = ['codex', 'claude', 'hermes-agent', 'kimi']) {
  const tools = path.join(root, 'tools');
  fs.mkdirSync(tools, { recursive: true });
  for (const name of names) fs.symlinkSync(path.join(doublesBin, 'agent-cli'), path.join(tools, name));
  return tools;
}

// The fake hermes alone in ROOT/tools, on the path of a login shell whose
// HOME is ROOT, with the scenario of a configured tool whose login check
// prints AUTH.
export function installHermes(root, auth = 'Logged in as e2e-user') {
  const tools = path.join(root, 'tools');
  fs.mkdirSync(tools);
  fs.symlinkSync(path.join(doublesBin, 'hermes'), path.join(tools, 'hermes'));
  const scenario = [
    'version 0 Hermes Agent v0.9.0 (2026.01.02)\\n',
    'model.provider 0 nous-portal\\n',
    'model.default 0 nousresearch/hermes-4:70b\\n',
    'agent.reasoning_effort 0 none\\n',
    `auth 0 ${auth}\\n`,
    'acp 0 Hermes ACP check OK\\n',
    'gateway 0 Service is running\\n',
    'tools 0 web       enabled  browse\\n',
    'profile 0 \u25C6 default\\n',
    'kanban 0 {"by_status": {"ready": 1}}',
    'security 0 {"findings": []}',
  ];
  fs.writeFileSync(path.join(tools, 'hermes-scenario'), `${scenario.join('\n')}\n`);
  // Reached through the login shell's path, as a person's own install is:
  // a host started with HOME at ROOT finds it there.
  fs.writeFileSync(path.join(root, '.profile'), `PATH="${tools}:$PATH"\nexport PATH\n`);
  return { tools, log: path.join(tools, 'hermes-log') };
}

export const logLines = (log) => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);

// The section PANEL (a selector) of the tab TAB.
export async function openSection(page, panel, tab = 'workflows') {
  await page.click(`[data-workspace-tab-target="${tab}"]`);
  await page.selectOption('#workspaceSectionSelect', panel);
}

// A screenshot of the panel (or folded section) holding ID at WIDTH; nothing
// of the panel runs past the page's right edge.
async function panelShot(page, name, width, id) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.setViewportSize({ width, height: 880 });
  await page.evaluate((target) => {
    const notice = document.getElementById('statusNotice');
    if (notice) notice.hidden = true;
    const element = document.getElementById(target);
    (element.closest('details') || element.closest('article')).scrollIntoView({ block: 'start' });
  }, id);
  await painted(page);
  const file = path.join(screenshotsDir, name);
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 1000, file);
  const overflow = await page.evaluate(
    (target) =>
      [...document.getElementById(target).closest('article').querySelectorAll('*')]
        .filter((node) => node.getClientRects().length && node.getBoundingClientRect().right > document.documentElement.clientWidth + 1)
        .map((node) => node.id || node.className || node.tagName),
    id,
  );
  assert.deepEqual(overflow, [], name);
  await page.setViewportSize({ width: 1360, height: 880 });
}

// NAME-1360.png and NAME-420.png of the panel holding ID.
export async function shots(page, name, id) {
  await panelShot(page, `${name}-1360.png`, 1360, id);
  await panelShot(page, `${name}-420.png`, 420, id);
}

// A card of PLANKA's board read with KEY, composed, compiled and routed, as a
// person does it; the page left on the router. The router's status.
export async function composeAndRoute(page, planka, key) {
  await openSection(page, '.board-observer-panel');
  await page.fill('#boardObserverUrl', planka.base);
  await page.fill('#boardObserverBoardId', '42');
  await page.fill('#boardObserverApiKey', key);
  await statusAfter(page, () => page.click('#observeBoardBtn'), /^Lecture du board Planka/);
  await statusAfter(page, () => page.click('[data-compose-board-card="planka:r1"]'));
  const [compiled] = await statusAfter(page, () => page.click('#compileWorkstackBtn'), /^Compilation du plan/);
  assert.equal(compiled, 'Plan Vodavarur prêt pour validation humaine');
  await openSection(page, '.capability-router-panel');
  const [routed] = await statusAfter(page, () => page.click('#routeCapabilitiesBtn'), /^Détection locale/);
  return routed;
}

// The fake agent tools in ROOT/tools with "codex" the fake Codex CLI: it
// answers its version probe and, in its run, checks its sign-in and writes
// the reference game (marked as a candidate). The tools' folder.
export function installCodexStandIn(root) {
  const tools = agentTools(root, ['claude', 'hermes-agent', 'kimi']);
  fs.copyFileSync(path.join(doublesBin, 'codex'), path.join(tools, 'codex'));
  const pages = path.join(root, 'pages');
  fs.mkdirSync(pages);
  const reference = path.join(repoRoot, 'src/agent_bench/assets/reference');
  for (const file of ['styles.css', 'game.js']) fs.copyFileSync(path.join(reference, file), path.join(pages, file));
  const index = fs.readFileSync(path.join(reference, 'index.html'), 'utf8');
  assert.ok(index.includes('data-status="reference"'));
  fs.writeFileSync(path.join(pages, 'index.html'), index.replace('data-status="reference"', 'data-status="candidate"'));
  fs.writeFileSync(path.join(tools, 'codex-scenario'), `signed-in\npages ${pages}\n`);
  return tools;
}
