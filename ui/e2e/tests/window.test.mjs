// The window only the Windows program has, through its WebView2 window and
// the test runtime: what the page may not do (leave the page, open windows,
// get permissions), its settings, closing to the tray and back, a browser
// that dies, a page that hangs, the window operations and zoom, and a runtime
// installed for the user alone or that fails once.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { AVATARS, Proxy, addOnlineAccount, brandFor, closeBrowser, newContext, startStack } from '../harness.mjs';
import { WindowProgram, installRuntime, wineReg, windowMode } from '../webview2.mjs';

after(closeBrowser);

const skip = !windowMode && 'only the Windows program has this window (TARN_E2E_WEBVIEW2_TREE)';
const PAGE_URL = 'https://tarn.localhost/index.html';
const xdotool = (...args) => promisify(execFile)('xdotool', args);
// Wine's winebrowser hands addresses to this instead of a browser.
const RECORD_URL = resolve(fileURLToPath(import.meta.url), '../../../../tests/windows/record-url.sh');

/** A GET of `path` with the given Host: its status. */
function status(port, path, host) {
  return new Promise((res, rej) => {
    const req = request({ host: '127.0.0.1', port, path, headers: { Host: host } }, (r) => {
      r.resume();
      res(r.statusCode);
    });
    req.on('error', rej);
    req.end();
  });
}

/** Polls until `test()` holds. */
async function until(test, what, limitMs = 30_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Every account's state, as the program's runtime has it. */
async function states(program) {
  return Object.values(await program.dispatch('bot_statuses')).map((s) => s.state);
}

test('the page cannot leave, open windows or get permissions; autofill and the browser’s keys are off', { timeout: 120_000, skip }, async (t) => {
  const stack = await startStack(t);
  const page = await stack.newPage();
  await page.locator('.window').waitFor();
  const { view } = stack;

  assert.deepEqual(
    Object.fromEntries(
      ['IsGeneralAutofillEnabled', 'IsPasswordAutosaveEnabled', 'AreBrowserAcceleratorKeysEnabled',
        'IsPinchZoomEnabled', 'AreDevToolsEnabled', 'AreDefaultContextMenusEnabled', 'IsZoomControlEnabled',
        'AreHostObjectsAllowed', 'IsStatusBarEnabled'].map((k) => [k, view.settings[k]]),
    ),
    {
      IsGeneralAutofillEnabled: false, IsPasswordAutosaveEnabled: false, AreBrowserAcceleratorKeysEnabled: false,
      IsPinchZoomEnabled: false, AreDevToolsEnabled: false, AreDefaultContextMenusEnabled: false,
      IsZoomControlEnabled: false, AreHostObjectsAllowed: false, IsStatusBarEnabled: false,
    },
  );

  // Away from the page: cancelled in NavigationStarting, the page stays.
  await page.evaluate(() => (location.href = 'https://example.com/elsewhere'));
  const away = await until(() => view.log.find((e) => e.navigation === 'https://example.com/elsewhere'), 'the navigation');
  assert.equal(away.cancelled, true);
  await page.waitForTimeout(300);
  assert.equal(page.url(), PAGE_URL);
  await page.locator('.window').waitFor();

  // A new window: handled, so none opens.
  await page.evaluate(() => window.open('https://example.com/popup'));
  const popup = await until(() => view.log.find((e) => e.newWindow !== undefined), 'the new window request');
  assert.equal(popup.handled, true);
  await until(() => stack.context.pages().length === 1, 'the popup gone');
  assert.ok(!view.log.some((e) => e.served === 'https://example.com/popup'));

  // A permission: denied.
  const geo = await page.evaluate(
    () => new Promise((res) => navigator.geolocation.getCurrentPosition(() => res('granted'), (e) => res(e.code))),
  );
  assert.equal(geo, 1, 'PERMISSION_DENIED');
  assert.deepEqual(view.log.find((e) => e.permission), { permission: 'geolocation', state: 2 });

  // The page itself was served by the program, with its policy.
  assert.ok(view.log.some((e) => e.served === PAGE_URL && e.status === 200));
  assert.deepEqual(stack.problems, []);
});

test('closed to the tray the accounts stay online; the tray opens a fresh window; without closeToTray a close ends the program', { timeout: 150_000, skip }, async (t) => {
  const stack = await startStack(t);
  const { program } = stack;
  let page = await stack.newPage();
  await addOnlineAccount(page, 'Steve_1', 'parola-1');

  // "Kapatınca sistem tepsisinde çalış" is on by default.
  const closed = new Promise((res) => stack.view.once('closed', res));
  await page.getByRole('button', { name: 'Kapat' }).click();
  await closed;
  await program.waitState((s) => !s.window, 'closed');
  assert.deepEqual(await states(program), ['online']);

  // A left click on the icon: a fresh page, which loads its state again.
  const view = await program.nextWindow(() => program.command('tray'));
  page = view.page;
  await page.locator('.tile', { hasText: 'Steve_1' }).locator('.tile-sub', { hasText: /^AFK · / }).waitFor();

  await page.getByRole('button', { name: 'Ayarlar', exact: true }).click();
  await page.getByRole('switch', { name: 'Kapatınca sistem tepsisinde çalış' }).click();
  await page.getByRole('button', { name: 'Kapat' }).click();
  await program.child.exited;
  assert.equal(program.child.exitStatus, 0);
});

test('a dead browser leaves the program and its accounts in the tray, and says so', { timeout: 150_000, skip }, async (t) => {
  const stack = await startStack(t);
  const { program } = stack;
  const page = await stack.newPage();
  await addOnlineAccount(page, 'Alex_Miner', 'parola-2');

  const from = program.log.length;
  await stack.view.connection.killBrowser();
  const told = await program.waitLog('notify', 30_000, from);
  assert.match(told.text, /\S/);
  await program.waitState((s) => !s.window, 'gone');
  assert.deepEqual(await states(program), ['online']);

  const view = await program.nextWindow(() => program.command('tray', 'open'));
  await view.page.locator('.tile', { hasText: 'Alex_Miner' }).locator('.tile-sub', { hasText: /^AFK · / }).waitFor();
});

test('a hung page is loaded afresh once', { timeout: 150_000, skip }, async (t) => {
  const stack = await startStack(t);
  const page = await stack.newPage();
  await page.locator('.window').waitFor();
  const { view } = stack;
  const navigations = (from) => view.log.slice(from).filter((e) => e.navigation === PAGE_URL).length;

  // Reported every few seconds while it hangs; one reload ends it.
  const from = view.log.length;
  view.hang();
  await until(() => view.log.slice(from).filter((e) => e.processFailed === 'unresponsive').length >= 2, 'two reports', 30_000);
  assert.equal(navigations(from), 0, 'not reloaded at the first reports');
  await until(() => navigations(from) === 1, 'the reload', 60_000);
  await page.locator('.window').waitFor();
  await page.waitForTimeout(4000);
  assert.equal(navigations(from), 1, 'reloaded once');
});

test('the window operations: minimise, maximise and back, drag with the button held, zoom', { timeout: 150_000, skip }, async (t) => {
  const stack = await startStack(t);
  const { program, view } = stack;
  const page = await stack.newPage();
  await page.locator('.window').waitFor();
  const normal = await program.state();
  assert.equal(normal.maximized, false);

  // Minimised, the page is hidden; "Pencereyi aç" brings it back.
  await page.getByRole('button', { name: 'Küçült' }).click();
  await program.waitState((s) => s.minimized, 'minimised');
  await until(() => view.visible === false, 'the page hidden');
  await program.command('tray', 'open');
  await program.waitState((s) => !s.minimized && s.visible, 'restored');
  await until(() => view.visible === true, 'the page shown');

  // A double click on the title strip maximises (the page then fills the
  // window, no resize border), another restores.
  await page.locator('.title-strip').dblclick({ position: { x: 300, y: 12 } });
  const max = await program.waitState((s) => s.maximized, 'maximised');
  await until(() => view.bounds.width === max.rect[2], 'the page across the whole window');
  await page.locator('.title-strip').dblclick({ position: { x: 300, y: 12 } });
  await program.waitState((s) => !s.maximized && String(s.rect) === String(normal.rect), 'restored');

  // A drag starts only while the primary button is held: the page's own
  // mouse alone moves nothing; with the button held on the display it does.
  const strip = await page.locator('.title-strip').boundingBox();
  await page.mouse.move(strip.x + 5, strip.y + 5);
  await page.mouse.down();
  await page.mouse.move(strip.x + 60, strip.y + 5);
  await page.mouse.up();
  await page.waitForTimeout(500);
  assert.deepEqual((await program.state()).rect, normal.rect);
  const [x, y] = normal.rect;
  await xdotool('mousemove', String(x + strip.x + 20), String(y + strip.y + 10));
  await xdotool('mousedown', '1');
  await page.mouse.move(strip.x + 5, strip.y + 5);
  await page.mouse.down();
  await page.mouse.move(strip.x + 60, strip.y + 5);
  await page.waitForTimeout(300);
  await xdotool('mousemove_relative', '--', '15', '40');
  await page.waitForTimeout(300);
  await xdotool('mouseup', '1');
  await page.mouse.up();
  const moved = await program.waitState((s) => s.rect[0] !== x || s.rect[1] !== y, 'moved');
  assert.deepEqual([moved.rect[0] - x, moved.rect[1] - y], [15, 40]);

  // Zoom through the page's own operation, kept within 0.25-5.
  const zoom = (factor) =>
    page.evaluate((f) => window.webkit.messageHandlers.tarn.postMessage({ cmd: 'window.set_zoom', args: { factor: f } }), factor);
  assert.deepEqual(await zoom(1.5), { ok: null });
  await until(() => view.zoom === 1.5, 'zoomed');
  assert.equal(await page.evaluate(() => window.devicePixelRatio), 1.5);
  await zoom(9);
  await until(() => view.zoom === 5, 'at most 5');
  await zoom(0.1);
  await until(() => view.zoom === 0.25, 'at least 0.25');
  assert.deepEqual(await zoom('2'), { err: 'geçersiz yakınlaştırma oranı' });
  await zoom(1);
  await until(() => view.zoom === 1, 'back');
  assert.deepEqual(stack.problems, []);
});

test('a runtime installed for the user alone opens the window, and a failed WebView is made once more', { timeout: 150_000, skip }, async (t) => {
  await installRuntime('--remove');
  await installRuntime('--per-user');
  t.after(async () => {
    await installRuntime('--per-user', '--remove');
    await installRuntime();
  });
  const stack = await startStack(t);
  const { program, engine } = stack;
  const page = await stack.newPage();
  await page.locator('.window').waitFor();

  // The first controller fails as when its browser process goes while it is
  // made (HRESULT_FROM_WIN32(ERROR_INVALID_STATE)); the window opens anyway,
  // in a fresh environment.
  await page.getByRole('button', { name: 'Kapat' }).click();
  await program.waitState((s) => !s.window, 'closed');
  engine.failControllers.push(0x8007139f | 0);
  const view = await program.nextWindow(() => program.command('tray', 'open'));
  await view.page.locator('.window').waitFor();
  assert.equal(engine.failControllers.length, 0);
  // The failed environment's browser has ended.
  await until(() => engine.connections.size === 1, 'one browser left');
});

test('without a runtime the message and the tray offer the page in the default browser, served by the program', { timeout: 180_000, skip }, async (t) => {
  const dir = await mkdtemp(join(tmpdir(), 'tarn-e2e-fallback-'));
  const recorded = join(dir, 'opened.txt');
  await installRuntime('--remove');
  await wineReg('add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/t', 'REG_SZ', '/d', RECORD_URL, '/f');
  let program;
  let proxy;
  t.after(async () => {
    await program?.quit();
    await proxy?.stop();
    await wineReg('delete', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/f').catch(() => {});
    await installRuntime();
    await rm(dir, { recursive: true, force: true });
  });
  proxy = await Proxy.start(join(dir, 'key'));
  const brandFile = await brandFor(proxy, join(dir, 'brand.toml'));
  const start = () =>
    WindowProgram.start({
      instance: `tarn-e2e-fallback-${process.pid}`,
      dataDir: join(dir, 'data'),
      brandFile,
      env: { TARN_RECORDED_URLS: recorded },
    });
  program = await start();

  // The window cannot open: the message says why, where the runtime is, and
  // offers the browser; the menu gains its item.
  const message = await program.waitLog('message', 60_000);
  assert.match(message.text, /https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//);
  assert.match(message.text, /varsayılan tarayıcıda açmak ister misiniz\?/);
  // The browser gets the address with a one-time code, never the lasting token.
  const { text: base } = await program.waitLog('browser', 30_000);
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  await program.command('tray', 'open_in_browser');
  let address = '';
  await until(async () => {
    address = (await readFile(recorded, 'utf8').catch(() => '')).trim();
    return address !== '';
  }, 'the default browser asked');
  assert.match(address, new RegExp(`^${base.replace(/[.]/g, '\\.')}#code=[0-9a-f]{32}$`));

  // What the browser shows is the whole interface, served by the program.
  const context = await newContext(t);
  await context.route(AVATARS, (r) => r.abort());
  const page = await context.newPage();
  await page.goto(address);
  await page.locator('.window').waitFor();
  assert.equal(new URL(page.url()).hash, '', 'the code leaves the address bar');
  await addOnlineAccount(page, 'Steve_1', 'parola-1');
  await proxy.sayAsPlayer('Ali_12', 'tarayıcıdan selam');
  await page.locator('.chat-log .row', { hasText: 'tarayıcıdan selam' }).waitFor();

  // The headless mode's checks: only its own Host, and the credential; the
  // code was good once.
  const port = Number(new URL(address).port);
  assert.equal(await status(port, '/', `127.0.0.1:${port}`), 200);
  assert.equal(await status(port, '/', 'evil.example'), 403);
  assert.equal(await status(port, '/events?session=wrong', `127.0.0.1:${port}`), 401);
  const second = await context.newPage();
  await second.goto(address);
  await second.getByLabel('Erişim anahtarı', { exact: true }).waitFor();

  // A fresh token each start: the tab's session of the last one is refused.
  const session = await page.evaluate(() => sessionStorage.getItem('tarn-session'));
  await program.quit();
  program = await start();
  const again = await program.waitLog('browser', 60_000);
  const port2 = Number(new URL(again.text).port);
  assert.equal(await status(port2, '/events?session=' + encodeURIComponent(session), `127.0.0.1:${port2}`), 401);
});
