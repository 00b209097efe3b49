// Alert words end to end: added in the settings, they mark the lines that
// hold them the way Turkish players write them, under "Adım geçen" too; taken
// away, the marks go from the lines in view. A webhook that is not https is
// refused with the application's words.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { addOnlineAccount, closeBrowser, startStack } from '../harness.mjs';

after(closeBrowser);

test('alert words mark Turkish lines and go again when removed', { timeout: 120_000 }, async (t) => {
  const stack = await startStack(t);
  const { proxy } = stack;
  const page = await stack.newPage();
  await page.locator('.window').waitFor();
  await addOnlineAccount(page, 'Steve_1', 'parola-1');

  await page.getByRole('button', { name: 'Ayarlar', exact: true }).click();
  const field = page.getByLabel('Yeni uyarı kelimesi');
  await field.fill('  ışık ');
  await page.getByRole('button', { name: 'Ekle', exact: true }).click();
  const words = page.getByRole('list', { name: 'Uyarı kelimeleri' });
  await words.getByText('ışık', { exact: true }).waitFor();
  // The field empties once the application has taken the word.
  await page.waitForFunction((el) => el.value === '', await field.elementHandle());
  // The same word in capitals is the same word.
  await field.fill('IŞIK');
  await field.press('Enter');
  await page.locator('.toast', { hasText: 'Bu uyarı kelimesi zaten ekli.' }).waitFor();
  assert.equal(await words.getByRole('listitem').count(), 1);

  const webhook = page.getByLabel('Webhook adresi');
  await webhook.fill('http://discord.com/api/webhooks/1/x');
  await page.getByRole('button', { name: 'Kaydet', exact: true }).click();
  await page.locator('.toast', { hasText: 'Webhook adresi https:// ile başlamalı.' }).waitFor();

  await page.getByRole('button', { name: 'Hesaplar', exact: true }).click();
  await proxy.sayAsPlayer('Ali_12', 'IŞIK geldi');
  await proxy.sayAsPlayer('Ali_12', 'Işıklar söndü');
  await proxy.sayAsPlayer('Ali_12', 'isik yazdım');
  const log = page.locator('.chat-log');
  const row = (text) => log.locator('.row', { hasText: text });
  await row('isik yazdım').waitFor();
  assert.ok(await row('IŞIK geldi').evaluate((el) => el.classList.contains('mention')));
  assert.ok(await row('Işıklar söndü').evaluate((el) => el.classList.contains('mention')));
  assert.ok(!(await row('isik yazdım').evaluate((el) => el.classList.contains('mention'))));

  await page.getByRole('tab', { name: 'Adım geçen' }).click();
  await row('IŞIK geldi').waitFor();
  assert.equal(await row('Işıklar söndü').count(), 1);
  assert.equal(await row('isik yazdım').count(), 0);
  await page.getByRole('tab', { name: 'Tümü' }).click();

  const file = JSON.parse(await readFile(join(stack.dataDir, 'settings.json'), 'utf8'));
  assert.deepEqual(file.alertWords, ['ışık']);
  assert.equal(file.webhookUrl, '');

  // Taken away, the lines in view lose their marks.
  await page.getByRole('button', { name: 'Ayarlar', exact: true }).click();
  await page.getByRole('button', { name: '“ışık” kelimesini kaldır' }).click();
  await words.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Hesaplar', exact: true }).click();
  await log.locator('.row.mention').first().waitFor({ state: 'detached' });
  assert.equal(await row('IŞIK geldi').count(), 1);

  // The refusals above are answers, not failures: the browser has nothing to complain of.
  assert.deepEqual(stack.problems, []);
});
