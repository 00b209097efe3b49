// The program's headless mode in a browser, as a user of a server without a
// display meets it: the first start and the sign-in with the token file, the
// session kept across a restart (and ended by a new token), the page without
// window operations, the desktop's notifications as toasts, requests from
// elsewhere refused, the user service's private socket through a forward,
// and every tab with its own chat.
//
// The program carries the demo brand and this tree's proxy key; its proxy
// runs on a free port (--proxy-port), so that no test holds a fixed one.

import assert from 'node:assert/strict';
import { request } from 'node:http';
import { chmod, mkdir, mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import {
  AVATARS,
  DEMO_KEY_DIR,
  Headless,
  Proxy,
  addOnlineAccount,
  closeBrowser,
  newContext,
  signIn,
} from '../harness.mjs';
import { windowMode } from '../webview2.mjs';

after(closeBrowser);

// The headless program has no window.
const skip = windowMode && 'the headless program has no window';

const PASSWORD = 'gizli-Parola-77';

/** A fresh folder, the demo proxy (when wanted) and the program, torn down with the test. */
async function start(t, { proxy = true } = {}) {
  const s = { dir: await mkdtemp(join(tmpdir(), 'tarn-headless-')) };
  s.config = join(s.dir, 'config');
  t.after(async () => {
    await s.program?.stop();
    await s.proxy?.stop();
    await rm(s.dir, { recursive: true, force: true });
  });
  if (proxy) s.proxy = await Proxy.start(DEMO_KEY_DIR);
  s.launch = (options = {}) => Headless.start(s.config, { proxyPort: s.proxy?.port ?? 1, ...options });
  s.program = await s.launch();
  return s;
}

/** A browser context that records every request leaving for another host. */
async function browserFor(t, program) {
  const context = await newContext(t);
  const foreign = [];
  context.on('request', async (r) => {
    if (new URL(r.url()).host === `127.0.0.1:${program.port}`) return;
    foreign.push({ url: r.url(), headers: await r.allHeaders().catch(() => r.headers()) });
  });
  await context.route(AVATARS, (r) => r.abort());
  return { context, foreign };
}

/** A browser context and a page in it, signed in to the program with its token. */
async function signedIn(t, program) {
  const { context } = await browserFor(t, program);
  const page = await context.newPage();
  await signIn(page, program.url, program.token);
  return { context, page };
}

/** One raw HTTP request: status, headers and body. */
function raw(port, { method = 'GET', path = '/', headers = {}, body = '' }) {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port, method, path, headers: { 'Content-Length': Buffer.byteLength(body), ...headers } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

const ipc = (program, name, token, extra = {}) =>
  raw(program.port, {
    method: 'POST',
    path: `/ipc/${name}`,
    headers: { Host: `127.0.0.1:${program.port}`, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...extra },
    body: '{}',
  });

test('first start: the page in a browser, no window operations, notifications as toasts', { timeout: 120_000, skip }, async (t) => {
  const s = await start(t);
  const { program, proxy } = s;

  // The token is kept for the user alone, and not printed where a journal keeps it.
  assert.match(await readFile(program.tokenFile, 'utf8'), /^[0-9a-f]{32}\n$/);
  assert.equal((await stat(program.tokenFile)).mode & 0o777, 0o600);
  assert.ok(!program.banner.includes(program.token), program.banner);
  assert.ok(program.banner.includes(program.tokenFile), program.banner);

  const { context, foreign } = await browserFor(t, program);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // The printed address has no secret in it: the sign-in screen names the
  // token file, and the token from it lets the page in.
  const index = await page.goto(program.url);
  assert.equal(index.headers()['referrer-policy'], 'no-referrer');
  await page.getByText(program.tokenFile, { exact: true }).waitFor();
  await page.getByText(`cat ${program.tokenFile}`, { exact: true }).waitFor();
  await page.getByLabel('Erişim anahtarı', { exact: true }).fill(program.token);
  await page.getByRole('button', { name: 'Giriş yap' }).click();
  await page.locator('.window').waitFor();
  assert.equal(new URL(page.url()).hash, '');

  // No window here: the title strip keeps the name, not the window's buttons.
  await page.locator('.title-name').waitFor();
  assert.equal(await page.locator('.title-strip button').count(), 0);

  await addOnlineAccount(page, 'Kaya_1', PASSWORD);

  // A private message: the desktop's notification, here a toast with its title.
  assert.equal(await proxy.command('whisper Ayse selam nasılsın'), 'ok');
  const toast = page.locator('.toast', { hasText: 'Kaya_1 · özel mesaj' });
  await toast.waitFor();
  assert.match(await toast.textContent(), /selam nasılsın/);
  // The user logs in from the game: the account gives way, and says so once.
  assert.equal(await proxy.command('game-join Kaya_1'), 'ok');
  const paused = page.locator('.toast', { hasText: 'Kaya_1 duraklatıldı' });
  await paused.waitFor();
  assert.match(await paused.textContent(), /Oyundan girildi; AFK 10 dk duraklatıldı/);

  // The settings of the window and the desktop session are not offered.
  await page.getByRole('button', { name: 'Ayarlar', exact: true }).click();
  await page.getByRole('switch', { name: 'Özel mesaj gelince bildir' }).waitFor();
  assert.equal(await page.getByRole('switch', { name: 'Kapatınca sistem tepsisinde çalış' }).count(), 0);
  assert.equal(await page.getByRole('switch', { name: 'Bilgisayar açılınca başlat' }).count(), 0);

  // The avatar services were asked, and no request to another host carries
  // the token or this page's address.
  assert.ok(foreign.some((r) => AVATARS.test(r.url)), 'the avatars were requested');
  for (const r of foreign) {
    assert.ok(!JSON.stringify(r).includes(program.token), `token sent to ${r.url}`);
    assert.equal(r.headers.referer, undefined, `referrer sent to ${r.url}`);
  }
  assert.deepEqual(problems, []);
});

test('a restart keeps the tab signed in and the account, and asks for the password again; a new token ends the session', { timeout: 150_000, skip }, async (t) => {
  const s = await start(t);
  const { page } = await signedIn(t, s.program);
  await addOnlineAccount(page, 'Deniz_2', PASSWORD);
  const token = s.program.token;

  // SIGTERM with an account online: the program ends cleanly, as a service stop does.
  const end = await s.program.terminate();
  assert.equal(end.status, 0, `exit after SIGTERM (${end.ms} ms)`);

  // On the same port: the tab's address.
  const port = String(s.program.port);
  s.program = await s.launch({ args: ['--port', port] });
  assert.equal(s.program.token, token, 'the same token after a restart');
  // The tab's session still holds: a reload opens the page without a sign-in.
  await page.reload();
  await page.locator('.window').waitFor();
  const tile = page.locator('.tile', { hasText: 'Deniz_2' });
  await tile.locator('.tile-sub', { hasText: 'Şifre bekliyor' }).waitFor();
  const accounts = await readFile(join(s.program.dataDir, 'accounts.json'), 'utf8');
  assert.ok(accounts.includes('Deniz_2') && !accounts.includes(PASSWORD));

  // The password entered again brings it back online.
  await tile.click();
  await page.locator('.editor').getByText('Bağlanmak için şifreni gir.').waitFor();
  await page.getByLabel('Sunucu şifresi').fill(PASSWORD);
  await page.locator('.editor').getByRole('button', { name: 'Bağlan' }).click();
  await tile.locator('.tile-sub', { hasText: /^AFK · / }).waitFor({ timeout: 60_000 });

  // --new-token: the old token and the tab's session stop working; the open
  // page finds out by itself (its stream back, the session refused), asks
  // for the new token and takes it.
  assert.equal((await s.program.terminate()).status, 0);
  s.program = await s.launch({ args: ['--port', port, '--new-token'] });
  assert.notEqual(s.program.token, token);
  assert.equal((await ipc(s.program, 'app_info', token)).status, 401);
  const info = await ipc(s.program, 'app_info', s.program.token);
  assert.equal(info.status, 200);
  assert.equal(JSON.parse(info.body).headless, true);
  // (The stream's retries back off up to 15 s.)
  await page
    .getByText('Oturum sona erdi: erişim anahtarı değişmiş olabilir. Yeni anahtarı gir.')
    .waitFor({ timeout: 60_000 });
  await page.getByLabel('Erişim anahtarı', { exact: true }).fill(s.program.token);
  await page.getByRole('button', { name: 'Giriş yap' }).click();
  await page.locator('.window').waitFor();
});

test('a wrong Host is refused and another origin gets no CORS permission', { timeout: 60_000, skip }, async (t) => {
  const s = await start(t, { proxy: false });
  const { program } = s;
  const own = `127.0.0.1:${program.port}`;

  // A page whose name was rebound to 127.0.0.1 sends its own name.
  for (const host of ['evil.example', `evil.example:${program.port}`, '127.0.0.1:1']) {
    const r = await ipc(program, 'app_info', program.token, { Host: host });
    assert.equal(r.status, 403, host);
    assert.equal(JSON.parse(r.body).error, 'izin verilmeyen Host başlığı');
    assert.equal((await raw(program.port, { headers: { Host: host } })).status, 403, host);
  }

  // No answer grants another origin anything, not even with the right token.
  const answers = [
    await ipc(program, 'app_info', program.token, { Origin: 'http://evil.example' }),
    await raw(program.port, {
      method: 'OPTIONS',
      path: '/ipc/app_info',
      headers: {
        Host: own,
        Origin: 'http://evil.example',
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization,content-type',
      },
    }),
    await raw(program.port, { headers: { Host: own, Origin: 'http://evil.example' } }),
  ];
  assert.equal(answers[0].status, 200);
  for (const a of answers)
    for (const name of Object.keys(a.headers)) assert.ok(!name.startsWith('access-control-'), name);

  // And a browser on another origin cannot read an answer, with the token or without.
  const { context } = await browserFor(t, program);
  await context.route('http://evil.example/**', (r) =>
    r.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>x</title>' }),
  );
  const page = await context.newPage();
  await page.goto('http://evil.example/');
  const outcome = await page.evaluate(
    async ({ port, token }) => {
      const tryRead = (url, init) =>
        fetch(url, init).then(
          (r) => r.text().then(() => 'read'),
          () => 'blocked',
        );
      return [
        await tryRead(`http://127.0.0.1:${port}/ipc/app_info`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
          body: '{}',
        }),
        await tryRead(`http://127.0.0.1:${port}/`, {}),
      ];
    },
    { port: program.port, token: program.token },
  );
  assert.deepEqual(outcome, ['blocked', 'blocked']);
});

/** A local TCP port forwarded to a Unix socket, as `ssh -L port:socket` does. */
async function forward(t, socketPath) {
  const server = createServer((client) => {
    const upstream = connect(socketPath);
    client.pipe(upstream).pipe(client);
    const end = () => (client.destroy(), upstream.destroy());
    client.on('error', end);
    upstream.on('error', end);
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  t.after(() => new Promise((res) => server.close(res)));
  return server.address().port;
}

test('the service: a private Unix socket, reached through a forward from any port', { timeout: 60_000, skip }, async (t) => {
  const s = await start(t, { proxy: false });
  await s.program.stop();
  const run = join(s.dir, 'run');
  await mkdir(run);
  await chmod(run, 0o700);
  s.program = await s.launch({ args: ['--socket'], env: { XDG_RUNTIME_DIR: run } });
  const socket = join(run, 'net.tarnhold.afkclient', 'socket');
  assert.equal(s.program.socket, socket, s.program.banner);
  assert.equal(s.program.port, undefined, 'no TCP port without --port');
  assert.ok(s.program.banner.includes(`ssh -N -L 47327:${socket}`), s.program.banner);
  assert.equal((await stat(socket)).mode & 0o777, 0o600);
  assert.equal((await stat(join(run, 'net.tarnhold.afkclient'))).mode & 0o777, 0o700);

  const port = await forward(t, socket);
  const { context } = await browserFor(t, { port });
  const page = await context.newPage();
  await signIn(page, `http://127.0.0.1:${port}/`, s.program.token);
  await page.locator('.tile-new', { hasText: 'Yeni hesap' }).waitFor();
});

test('every tab shows the chat of its own account, also after another tab goes', { timeout: 150_000, skip }, async (t) => {
  const s = await start(t);
  const { context, page: first } = await signedIn(t, s.program);
  await addOnlineAccount(first, 'Ece_1', PASSWORD);
  // The newest connection gets the proxy's player lines: this account's.
  await addOnlineAccount(first, 'Can_2', PASSWORD);
  await first.locator('.tile', { hasText: 'Can_2' }).click();

  // A second tab chooses the other account.
  const second = await context.newPage();
  await signIn(second, s.program.url, s.program.token);
  await second.locator('.tile', { hasText: 'Ece_1' }).click();
  await second.locator('.editor-name', { hasText: 'Ece_1' }).waitFor();

  const log = first.locator('.chat-log');
  await s.proxy.sayAsPlayer('Ali_12', 'ilk sekmeye canlı');
  await log.locator('.row', { hasText: 'ilk sekmeye canlı' }).waitFor();

  await second.close();
  await s.proxy.sayAsPlayer('Ali_12', 'öteki sekme kapandıktan sonra');
  await log.locator('.row', { hasText: 'öteki sekme kapandıktan sonra' }).waitFor();
});
