// A browser test's Chromium, page host and doubles have no route out of this
// machine: the file runs in a private network namespace with only the
// loopback up (tests/e2e/support/page-host.mjs), so a page's request to any
// other address fails at once, while the page host on 127.0.0.1 answers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { test } from 'node:test';
import { hostInvoke, makeTempDir, networkInterfaces, withAppPage } from './support/page-host.mjs';

// Addresses outside the loopback: a private one, the documentation range,
// and the maker's service by name.
const outside = ['http://10.255.255.1/', 'http://203.0.113.7:8080/', 'https://korvanta.example/'];
// What Chromium says when there is no network at all, as opposed to a
// connection that waits (ERR_CONNECTION_TIMED_OUT) or is refused by a peer.
const noNetwork = /net::ERR_(ADDRESS_UNREACHABLE|NETWORK_UNREACHABLE|INTERNET_DISCONNECTED|NAME_NOT_RESOLVED|NAME_RESOLUTION_FAILED)\b/;

// The processes whose parent is PID, as [pid, name].
function childrenOf(pid) {
  return fs
    .readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .flatMap((entry) => {
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        return parent === pid ? [[Number(entry), name]] : [];
      } catch {
        return [];
      }
    });
}

test('nothing leaves the loopback: the page cannot reach an outside address, the page host still answers', async () => {
  assert.deepEqual(networkInterfaces(), ['lo']);
  // This process (and so the page host and the doubles it starts): no route.
  const refused = await new Promise((resolve) => {
    const socket = net.connect({ host: '10.255.255.1', port: 80 });
    socket.once('connect', () => {
      socket.destroy();
      resolve('connected');
    });
    socket.once('error', (error) => resolve(error.code));
  });
  assert.equal(refused, 'ENETUNREACH');

  await withAppPage({ dataDir: makeTempDir() }, async (page, host, browser) => {
    // Chromium's own processes sit in the same namespace.
    const chromium = childrenOf(process.pid).filter(([, name]) => /chrom/i.test(name));
    assert.ok(chromium.length > 0, `no Chromium child of ${process.pid}`);
    for (const [pid] of chromium) assert.deepEqual(networkInterfaces(pid), ['lo']);

    const blank = await browser.newPage();
    for (const address of outside) {
      const fetched = await blank.evaluate(async (target) => {
        try {
          await fetch(target, { mode: 'no-cors' });
          return 'answered';
        } catch (error) {
          return error.name;
        }
      }, address);
      assert.equal(fetched, 'TypeError', address);
    }
    for (const address of outside) await assert.rejects(blank.goto(address), noNetwork, address);

    // The page host on 127.0.0.1 still serves the page and the core.
    const info = await page.evaluate(() => window.__KORVANTA_SHELL__.core.invoke('get_app_build_info', {}));
    assert.equal(typeof info.app_version, 'string');
    assert.equal(typeof (await hostInvoke(host, 'get_app_build_info')).ok?.app_version, 'string');
  });
});
