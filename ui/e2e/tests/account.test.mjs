// A user's first run against the demo network: the empty page, a new account
// through the editor, connecting it, chatting both ways, stopping and removing
// it; and the way in: the printed address's code works once, a wrong token is
// refused in words, the right one lets the page in.

import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { closeBrowser, startStack } from '../harness.mjs';
import { windowMode } from '../webview2.mjs';

after(closeBrowser);

const PASSWORD = 'gizli-Parola-42';

/** Every file the application wrote, as one text. */
async function dataFiles(dir) {
  const entries = await readdir(dir, { withFileTypes: true });
  const files = entries.filter((e) => e.isFile()).map((e) => join(dir, e.name));
  const texts = await Promise.all(files.map((f) => readFile(f, 'utf8')));
  return texts.join('\n');
}

test('add an account, bring it online, chat both ways, stop and remove it', { timeout: 120_000 }, async (t) => {
  const stack = await startStack(t);
  const { proxy } = stack;
  const page = await stack.newPage();

  // Empty state: no accounts, the new-account form and an idle top bar.
  await page.locator('.window').waitFor();
  assert.equal(new URL(page.url()).hash, '', 'the code leaves the address bar');
  await page.locator('.tile-new', { hasText: 'Yeni hesap' }).waitFor();
  assert.equal(await page.locator('.count-value').textContent(), '0/3');
  assert.ok(await page.getByText('0 AFK’da').isVisible());
  assert.ok(await page.getByRole('button', { name: 'Tümünü bağla' }).isDisabled());
  assert.ok(await page.getByText('Hesabı kaydedince sohbeti burada görürsün.').isVisible());
  assert.ok(await page.getByText('Bilgileri doldurup kaydet. Hesap 127.0.0.1 adresine girer').isVisible());

  // A bad name: the hint under the field, no connect, and saving refused.
  const name = page.getByLabel('Kullanıcı adı');
  const saveAndConnect = page.getByRole('button', { name: 'Kaydet ve bağlan' });
  await name.fill('ab');
  await page.getByText('3-16 karakter; harf, rakam ve alt çizgi.').waitFor();
  assert.ok(await saveAndConnect.isDisabled());
  await page.getByRole('button', { name: 'Kaydet', exact: true }).click();
  await page
    .getByRole('alert')
    .filter({ hasText: 'Kullanıcı adı 3-16 karakter olmalı; harf, rakam ve _ kullanılabilir.' })
    .waitFor();
  assert.equal(await page.locator('.count-value').textContent(), '0/3', 'nothing was saved');

  // A good name still needs the password before it can connect.
  await name.fill('Steve_1');
  await page.getByText('3-16 karakter; harf, rakam ve alt çizgi.').waitFor({ state: 'detached' });
  await page.getByText('Bağlanmak için şifreni gir.').waitFor();
  assert.ok(await saveAndConnect.isDisabled());
  await page.getByLabel('Sunucu şifresi').fill(PASSWORD);
  await page.getByText('Bağlanmak için şifreni gir.').waitFor({ state: 'detached' });
  await page.getByRole('radio', { name: 'Survival' }).click();
  await saveAndConnect.click();

  // The runtime takes it online on the chosen server.
  const tile = page.locator('.tile', { hasText: 'Steve_1' });
  await tile.waitFor();
  const editor = page.locator('.editor');
  await editor.locator('.pill', { hasText: 'AFK’da' }).waitFor({ timeout: 60_000 });
  assert.equal(await editor.locator('.status-text').textContent(), 'Çevrimiçi');
  assert.equal(await page.getByTitle('Bulunduğu sunucu').locator('dd').textContent(), 'survival');
  assert.match(await tile.locator('.tile-sub').textContent(), /^AFK · \d+:\d\d:\d\d$/);
  assert.ok(await page.getByText('1 AFK’da').isVisible());
  assert.ok(await page.getByRole('button', { name: 'Hepsi bağlı' }).isDisabled());
  assert.ok(await proxy.received(`login ${PASSWORD}`), 'the proxy got the /login');

  // Chat: a line from the server shows up; a typed line reaches the server.
  const log = page.locator('.chat-log');
  await proxy.sayAsPlayer('Ali_12', 'selam Steve_1, adaya gel');
  await log.locator('.row', { hasText: 'selam Steve_1, adaya gel' }).waitFor();
  const input = page.getByPlaceholder('Steve_1 olarak mesaj ya da /komut yaz');
  await input.fill('  merhaba millet  ');
  await input.press('Enter');
  await log.locator('.row.kind-own', { hasText: 'merhaba millet' }).waitFor();
  assert.equal(await input.inputValue(), '');
  assert.ok(await proxy.received('merhaba millet'), 'the proxy got the chat line');

  // The password is masked in what the page shows and never written to disk;
  // the one /login of this connection shows once.
  await log.locator('.row', { hasText: '/login ••••' }).first().waitFor();
  assert.equal(await log.locator('.row', { hasText: '/login ••••' }).count(), 1);
  assert.ok(!(await page.content()).includes(PASSWORD), 'password on the page');
  assert.ok(!(await dataFiles(stack.dataDir)).includes(PASSWORD), 'password in a file');

  // Stop: the account goes back to stopped and can no longer chat.
  await editor.getByRole('button', { name: 'Durdur' }).click();
  await editor.locator('.pill', { hasText: 'Durduruldu' }).waitFor();
  assert.equal(await editor.locator('.status-text').textContent(), 'Durduruldu');
  await page.getByPlaceholder('Mesaj göndermek için hesap bağlı olmalı').waitFor();
  assert.ok(await page.getByText('0 AFK’da').isVisible());

  // Remove: the trash button asks first, then the form is empty again.
  await page.getByRole('button', { name: 'Hesabı kaldır' }).click();
  await page.getByRole('button', { name: 'Emin misin?' }).click();
  await tile.waitFor({ state: 'detached' });
  await page.locator('.tile-new', { hasText: 'Yeni hesap' }).waitFor();
  assert.equal(await page.locator('.count-value').textContent(), '0/3');
  const stored = JSON.parse(await readFile(join(stack.dataDir, 'accounts.json'), 'utf8'));
  assert.deepEqual(stored, [], 'accounts.json is empty again');

  assert.deepEqual(stack.problems, []);
});

test('the printed code works once; the sign-in screen says where the token is and takes it', {
  timeout: 60_000,
  skip: windowMode && 'the window’s page carries no access token',
}, async (t) => {
  const stack = await startStack(t);
  const codeUrl = stack.host.codeUrl;
  const first = await stack.newPage();
  await first.locator('.window').waitFor();
  // A reload keeps the tab's session.
  await first.reload();
  await first.locator('.window').waitFor();

  // The same address again (from the history, say): its code is spent.
  const again = await stack.newPage(codeUrl);
  const lead = again.locator('.signin-lead');
  await lead.waitFor();
  assert.equal(await lead.textContent(), 'Bu adresteki tek kullanımlık kod geçersiz ya da süresi dolmuş. Erişim anahtarını gir.');
  assert.equal(new URL(again.url()).hash, '');
  // The development host keeps no token file: the terminal it printed to.
  assert.ok(await again.getByText('Anahtarı, programı başlattığın terminalde bulursun.').isVisible());
  assert.equal(await again.locator('.window').count(), 0);

  await again.getByLabel('Erişim anahtarı', { exact: true }).fill('yanlış-anahtar');
  await again.getByRole('button', { name: 'Giriş yap' }).click();
  await again.getByText('Bu anahtar geçersiz. Dosyadaki anahtarı olduğu gibi yapıştır.').waitFor();
  await again.getByLabel('Erişim anahtarı', { exact: true }).fill(stack.host.token);
  await again.getByRole('button', { name: 'Giriş yap' }).click();
  await again.locator('.window').waitFor();
  await stack.shot(again, 'signed-in');
  // The browser logs the refusals of the spent code and the wrong token.
  assert.deepEqual(stack.problems.filter((p) => !/status of 401/.test(p)), []);
});
