// The page over an SSH tunnel with a 100 ms round trip: tarn-host (the web
// server with the embedded page, on a Unix socket as the user service) and the
// demo proxy, one account online with 1,000 chat lines, and Chromium reaching
// the socket through a forward that behaves as `ssh -L port:socket` over a
// slow link: a new connection costs a round trip (the channel's opening) and
// every byte takes 50 ms each way. (The kernel here has no netem, so the link
// is modelled in the forward itself.)
//
// Prints the time from navigation to the main screen and to the first chat
// row, on a first load (empty cache, the printed address's one-time code)
// and on a reload (the tab's session, the cache), the main screen in round
// trips after the page's first byte, and the bytes that crossed the link.
//
//   node bench/tunnel.mjs [build dir, default build]

import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';
import { CHROMIUM, CHROMIUM_ARGS, Proxy, addOnlineAccount, brandFor } from '../ui/e2e/harness.mjs';

const ROOT = resolve(fileURLToPath(import.meta.url), '../..');
const BUILD = resolve(process.argv[2] ?? join(ROOT, 'build'));
const ONE_WAY_MS = 50;
const LINES = 1000;

/** A forward to the socket `to` whose link delays every byte `oneWay` ms each way. */
async function slowForward(to, oneWay) {
  const link = { bytes: 0 };
  const server = createServer((client) => {
    client.setNoDelay(true);
    client.pause();
    const later = (fn) => setTimeout(fn, oneWay);
    // The channel opens after a round trip; then bytes go on, in order.
    setTimeout(() => {
      const upstream = connect(to, () => client.resume());
      upstream.setNoDelay(true);
      client.on('data', (d) => later(() => upstream.write(d)));
      upstream.on('data', (d) => {
        link.bytes += d.length;
        later(() => client.write(d));
      });
      client.on('end', () => later(() => upstream.end()));
      upstream.on('end', () => later(() => client.end()));
      const close = () => (client.destroy(), upstream.destroy());
      client.on('error', close);
      upstream.on('error', close);
    }, 2 * oneWay);
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  link.port = server.address().port;
  link.close = () => new Promise((res) => server.close(res));
  return link;
}

/** Marks, on the page's own clock, when the main screen and a chat row first show. */
function markScreens() {
  window.__shown = {};
  const check = () => {
    if (!window.__shown.main && document.querySelector('.window')) window.__shown.main = performance.now();
    if (!window.__shown.chat && document.querySelector('.chat-log .row')) window.__shown.chat = performance.now();
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true });
}

async function measure(page, go) {
  await go();
  await page.waitForFunction(() => window.__shown?.main && window.__shown?.chat, null, { timeout: 60_000 });
  // TUNNEL_WATERFALL=1: every request's start and end, on the page's clock.
  if (process.env.TUNNEL_WATERFALL)
    console.error(await page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => `${Math.round(e.startTime)}-${Math.round(e.responseEnd)} ms ${new URL(e.name).pathname} ${e.transferSize} B`)
      .join('\n')));
  return page.evaluate(() => ({
    ...window.__shown,
    firstByte: performance.getEntriesByType('navigation')[0].responseStart,
  }));
}

const dir = await mkdtemp(join(tmpdir(), 'tarn-tunnel-'));
let host;
let proxy;
let browser;
let link;
try {
  proxy = await Proxy.start(join(dir, 'key'));
  const brand = await brandFor(proxy, join(dir, 'brand.toml'));
  // The embedded page, as the headless program serves it.
  const run = join(dir, 'run');
  await mkdir(run, { mode: 0o700 });
  const socket = join(run, 'socket');
  host = spawn(join(BUILD, 'tools/host/tarn-host'),
    ['--port', '0', '--socket', socket, '--brand', brand, '--data-dir', join(dir, 'data')],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: host.stdout })[Symbol.asyncIterator]();
  const token = (await lines.next()).value.replace(/^token /, '');
  const printed = new URL((await lines.next()).value);

  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  // The account and its history, set up at loopback speed.
  const setup = await browser.newContext();
  const local = await setup.newPage();
  await local.goto(`${printed.origin}/`);
  await local.getByLabel('Erişim anahtarı', { exact: true }).fill(token);
  await local.getByRole('button', { name: 'Giriş yap' }).click();
  await local.locator('.window').waitFor();
  await addOnlineAccount(local, 'Tunel_1', 'gizli-Parola-9');
  for (let i = 1; i <= LINES; i++) await proxy.sayAsPlayer('Ali_12', `satır ${i} ${'x'.repeat(i % 60)}`);
  await local.locator('.chat-log .row', { hasText: `satır ${LINES} ` }).waitFor({ timeout: 60_000 });
  await setup.close();

  link = await slowForward(socket, ONE_WAY_MS);
  const context = await browser.newContext({ viewport: { width: 1240, height: 780 } });
  // (No routing here: Playwright turns the browser's cache off with it. The
  // avatar services are not reached from here and fail at once.)
  await context.addInitScript(markScreens);
  const page = await context.newPage();
  const address = `http://127.0.0.1:${link.port}/`;
  const first = await measure(page, () => page.goto(`${address}${printed.hash}`));
  const firstBytes = link.bytes;
  const again = await measure(page, () => page.reload());
  const rtt = 2 * ONE_WAY_MS;
  const r = (name, value) => console.log(`RESULT ${name} ${Math.round(value)}`);
  console.log(`tunnel: ${rtt} ms round trip, ${LINES} chat lines`);
  r('tunnel_first_main_ms', first.main);
  r('tunnel_first_chat_ms', first.chat);
  console.log(`RESULT tunnel_first_main_rtts_after_first_byte ${((first.main - first.firstByte) / rtt).toFixed(1)}`);
  r('tunnel_first_kib', firstBytes / 1024);
  r('tunnel_reload_main_ms', again.main);
  r('tunnel_reload_chat_ms', again.chat);
  r('tunnel_reload_kib', (link.bytes - firstBytes) / 1024);
} finally {
  await browser?.close();
  await link?.close();
  host?.kill('SIGTERM');
  await proxy?.stop();
  await rm(dir, { recursive: true, force: true });
}
