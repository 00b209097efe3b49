// Settings and accounts across a page reload and a restart of the program:
// switches keep their state, an account stays but its password does not.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { closeBrowser, startStack } from '../harness.mjs';

after(closeBrowser);

const SWITCHES = {
  closeToTray: 'Kapatınca sistem tepsisinde çalış',
  launchOnStartup: 'Bilgisayar açılınca başlat',
  notifyDisconnect: 'Hesap düşünce bildir',
  notifyWhisper: 'Özel mesaj gelince bildir',
  showTimestamps: 'Saatleri göster',
};

/** The five switches as the settings page shows them. */
async function switches(page) {
  await page.getByRole('button', { name: 'Ayarlar', exact: true }).click();
  const out = {};
  for (const [key, title] of Object.entries(SWITCHES)) {
    out[key] = (await page.getByRole('switch', { name: title }).getAttribute('aria-checked')) === 'true';
  }
  return out;
}

test('settings survive a reload and a restart; a password only the session', { timeout: 120_000 }, async (t) => {
  const stack = await startStack(t);
  let page = await stack.newPage();
  await page.locator('.window').waitFor();

  // An account with a password, saved without connecting.
  await page.getByLabel('Kullanıcı adı').fill('Alex_Miner');
  await page.getByLabel('Sunucu şifresi').fill('parola-123');
  await page.getByRole('button', { name: 'Kaydet', exact: true }).click();
  await page.locator('.tile', { hasText: 'Alex_Miner' }).waitFor();
  assert.equal(
    await page.getByLabel('Sunucu şifresi').getAttribute('placeholder'),
    '••••••••  (bu oturumda girildi)',
  );

  const defaults = {
    closeToTray: true,
    launchOnStartup: false,
    notifyDisconnect: true,
    notifyWhisper: true,
    showTimestamps: true,
  };
  assert.deepEqual(await switches(page), defaults);

  // Flip three; the close button's tooltip follows closeToTray at once.
  const close = page.getByRole('button', { name: 'Kapat' });
  assert.equal(await close.getAttribute('title'), 'Sistem tepsisine küçült');
  for (const key of ['closeToTray', 'notifyDisconnect', 'showTimestamps'])
    await page.getByRole('switch', { name: SWITCHES[key] }).click();
  const changed = { ...defaults, closeToTray: false, notifyDisconnect: false, showTimestamps: false };
  assert.deepEqual(await switches(page), changed);
  assert.equal(await close.getAttribute('title'), 'Kapat');

  // A reload reads them back from the application; the password is still held.
  await page.reload();
  await page.locator('.window').waitFor();
  assert.deepEqual(await switches(page), changed);
  await page.getByRole('button', { name: 'Hesaplar', exact: true }).click();
  const connect = page.locator('.editor').getByRole('button', { name: 'Bağlan' });
  await connect.waitFor();
  assert.ok(await connect.isEnabled());

  // A restart reads them from settings.json; the account needs its password again.
  await page.close();
  await stack.restartHost();
  page = await stack.newPage();
  await page.locator('.window').waitFor();
  assert.deepEqual(await switches(page), changed);
  const file = JSON.parse(await readFile(join(stack.dataDir, 'settings.json'), 'utf8'));
  assert.deepEqual(file, { ...changed, gameLoginPause: 10, alertWords: [], webhookUrl: '' });

  await page.getByRole('button', { name: 'Hesaplar', exact: true }).click();
  const editor = page.locator('.editor');
  assert.equal(await page.getByLabel('Kullanıcı adı').inputValue(), 'Alex_Miner');
  await editor.getByText('Bağlanmak için şifreni gir.').waitFor();
  assert.equal(await page.getByLabel('Sunucu şifresi').getAttribute('placeholder'), '/login şifren');
  assert.ok(await editor.getByRole('button', { name: 'Bağlan' }).isDisabled());

  assert.deepEqual(stack.problems, []);
});
