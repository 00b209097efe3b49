// The headless program's page while the program goes away and comes back:
// the loss is shown at once, in Turkish, with what cannot work disabled; the
// page reconnects by itself and shows what is true after the restart. Also
// what a browser tab gets that the desktop window does not: the state in the
// tab's title and the chat export as a download.
//
// The program carries the demo brand, told the proxy's port; the proxy signs
// with this tree's key.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { axeFindings } from '../axe.mjs';
import {
  AVATARS,
  DEMO_KEY_DIR,
  Headless,
  Proxy,
  addOnlineAccount,
  closeBrowser,
  newContext,
  shot,
  signIn,
} from '../harness.mjs';

after(closeBrowser);

const APP = 'Tarn AFK Client';

test('a lost link is shown at once, and the page resyncs once the program is back', { timeout: 180_000 }, async (t) => {
  const dir = await mkdtemp(join(tmpdir(), 'tarn-link-'));
  const config = join(dir, 'config');
  const s = {};
  t.after(async () => {
    await s.program?.stop();
    await s.proxy?.stop();
    await rm(dir, { recursive: true, force: true });
  });
  s.proxy = await Proxy.start(DEMO_KEY_DIR);
  s.program = await Headless.start(config, { proxyPort: s.proxy.port });
  const context = await newContext(t);
  await context.route(AVATARS, (r) => r.abort());
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await signIn(page, s.program.url, s.program.token);
  await page.waitForFunction((want) => document.title === want, `0/0 AFK · ${APP}`);
  await addOnlineAccount(page, 'Kaya_1', 'gizli-Parola-77');
  await page.waitForFunction((want) => document.title === want, `1/1 AFK · ${APP}`);

  // The export is the browser's download, not a file where the program runs.
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Kaydı dışa aktar' }).click(),
  ]);
  const file = download.suggestedFilename();
  assert.match(file, /^sohbet-Kaya_1-\d{4}-\d\d-\d\d_\d\d-\d\d\.txt$/);
  assert.match(await readFile(await download.path(), 'utf8'), /^\[\d\d:\d\d:\d\d\] \* Çevrimiçi$/m);
  await page.locator('.toast', { hasText: 'Sohbet kaydı indirildi: ' + file }).waitFor();

  // The program stops: the page says so at once and offers nothing that cannot work.
  await page.getByPlaceholder('Kaya_1 olarak mesaj ya da /komut yaz').fill('yarım kalan');
  const port = s.program.port;
  assert.equal((await s.program.terminate()).status, 0);
  const banner = page.getByRole('alert').filter({ hasText: 'Programla bağlantı kesildi.' });
  await banner.waitFor();
  const tile = page.locator('.tile', { hasText: 'Kaya_1' });
  assert.equal(await tile.locator('.tile-sub').textContent(), 'Bağlantı yok');
  await page.waitForFunction((want) => document.title === want, `Bağlantı yok · ${APP}`);
  await banner.getByText(/\d+ sn sonra yeniden denenecek\./).waitFor();
  for (const name of ['Tümünü durdur', 'Durdur: Kaya_1', 'Durdur', 'Kaydı dışa aktar', 'Gönder'])
    assert.ok(await page.getByRole('button', { name, exact: true }).isDisabled(), name);
  assert.ok(await page.locator('.chat-input input').isDisabled());
  assert.deepEqual(await axeFindings(page), [], 'the lost link');
  await shot(page, 'lost-link');

  // Back on the same port without the password: the page reconnects by
  // itself and shows the account waiting for it, not online.
  s.program = await Headless.start(config, { proxyPort: s.proxy.port, args: ['--port', String(port)] });
  await banner.waitFor({ state: 'detached', timeout: 30_000 });
  await tile.locator('.tile-sub', { hasText: 'Şifre bekliyor' }).waitFor();
  await page.waitForFunction((want) => document.title === want, `0/1 AFK · ${APP}`);
  assert.ok(await page.getByRole('button', { name: 'Tümünü bağla' }).isEnabled());
  // Its play button leads to the password field instead of an error.
  await tile.getByRole('button', { name: 'Bağlan: Kaya_1' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'f-password');
  assert.deepEqual(await page.locator('.toast-err').allTextContents(), []);
  assert.ok(!(await page.locator('body').textContent()).includes('Failed to fetch'));
  assert.deepEqual(problems, []);
});
