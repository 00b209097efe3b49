// The window as a user sees it, from the empty state to three accounts
// online at the minimum size (1080 × 680): what must stay readable and
// reachable there, and screenshots of each stage for the record.

import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import {
  addOnlineAccount,
  answerCommand,
  AVATARS,
  box,
  closeBrowser,
  overlaps,
  squarePixels,
  startStack,
} from '../harness.mjs';

after(closeBrowser);

const NAME_ERROR = 'Kullanıcı adı 3-16 karakter olmalı; harf, rakam ve _ kullanılabilir.';

/** An invalid name saved: the error toast, which must leave the chat input free. */
async function toastClearOfChatInput(page) {
  const name = page.getByLabel('Kullanıcı adı');
  const before = await name.inputValue();
  await name.fill('ab');
  await page.getByRole('button', { name: 'Kaydet', exact: true }).click();
  const toast = page.getByRole('alert').filter({ hasText: NAME_ERROR });
  await toast.waitFor();
  const inputBox = await box(page.locator('.chat-input .input-wrap'));
  const sendBox = await box(page.getByRole('button', { name: 'Gönder' }));
  for (const t of await toast.all()) {
    const b = await box(t);
    assert.ok(!overlaps(b, inputBox) && !overlaps(b, sendBox), `toast over the chat input: ${JSON.stringify(b)}`);
  }
  return () => name.fill(before);
}

test('from the empty window to three accounts online at the minimum size', { timeout: 240_000 }, async (t) => {
  const stack = await startStack(t);
  const { proxy } = stack;
  // The avatar services never answer: the built-in head stands in meanwhile.
  await stack.context.unroute(AVATARS);
  await stack.context.route(AVATARS, () => {});
  // The page's clock, to be moved on a day later.
  await stack.context.clock.install();
  const page = await stack.newPage();
  await page.locator('.window').waitFor();
  await stack.shot(page, 'empty');

  // The window controls stay readable: no square of the corner around their glyphs.
  const squaresUnderControls = async () => {
    for (const name of ['Küçült', 'Kapat']) {
      assert.equal(await squarePixels(page, page.getByRole('button', { name, exact: true }), 6), 0, name);
    }
  };
  await squaresUnderControls();

  // A valid name asks the services for its head; the built-in one shows meanwhile.
  await page.getByLabel('Kullanıcı adı').fill('Steve_1');
  const head = page.locator('.editor-head .avatar');
  await head.locator('img').waitFor({ state: 'attached' });
  assert.ok(await head.locator('svg').isVisible(), 'the built-in head while the services are tried');

  // One account online, with chat both ways.
  await addOnlineAccount(page, 'Steve_1', 'parola-1');
  await proxy.sayAsPlayer('Ali_12', 'selam Steve_1, adaya gel');
  await proxy.sayAsPlayer('Mehmet', 'bugün etkinlik var mı?');
  const input = page.getByPlaceholder('Steve_1 olarak mesaj ya da /komut yaz');
  await input.fill('merhaba millet');
  await input.press('Enter');
  await page.locator('.chat-log .row.kind-own', { hasText: 'merhaba millet' }).waitFor();
  await stack.shot(page, 'one-online-chat');

  // The editor with an error: the hint under the name and the error toast.
  const restore = await toastClearOfChatInput(page);
  await stack.shot(page, 'editor-error');
  await restore();

  // Three accounts; a whisper to the newest one while the first is shown.
  await addOnlineAccount(page, 'Alex_Miner', 'parola-2');
  await addOnlineAccount(page, 'Zeynep_Kaya_42', 'parola-3');
  await page.locator('.tile', { hasText: 'Steve_1' }).click();
  await proxy.command('whisper Ayse takas yapalım mı?');
  await page.locator('.tile', { hasText: 'Zeynep_Kaya_42' }).locator('.badge').waitFor();
  await page.getByText('3 AFK’da').waitFor();
  await stack.shot(page, 'three-accounts');

  // The minimum size, a day later.
  await page.setViewportSize({ width: 1080, height: 680 });
  await page.clock.setSystemTime(Date.now() + 26 * 3_600_000);
  await page.locator('.tile-sub', { hasText: /^AFK · 1g / }).nth(2).waitFor();
  // Each tile's uptime is whole; a long name is what gets cut.
  for (const sub of await page.locator('.tile-sub').all()) {
    assert.match(await sub.textContent(), /^AFK · 1g \d+:\d\d:\d\d$/);
    assert.ok(await sub.evaluate((el) => el.scrollWidth <= el.clientWidth), 'uptime cut');
  }
  // The window controls, the editor's buttons and a cue that the form scrolls.
  await squaresUnderControls();
  const buttons = await box(page.locator('.editor-buttons'));
  assert.ok(buttons.y + buttons.height <= 680, 'the editor’s buttons in view');
  await page.locator('.scroll-cue').waitFor();
  await page.locator('.editor-form').evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.locator('.scroll-cue').waitFor({ state: 'detached' });
  await page.locator('.editor-form').evaluate((el) => (el.scrollTop = 0));
  await (await toastClearOfChatInput(page))();
  await stack.shot(page, 'minimum-size');

  // With the update banner too, the form shows more than the name and the
  // password. (The window's page has no HTTP commands to stand in for.)
  if (!stack.windowed) {
    await answerCommand(stack.context, 'update_status', { version: '1.0.1', notes: null });
    const updated = await stack.newPage();
    await updated.setViewportSize({ width: 1080, height: 680 });
    await updated.getByText('Yeni sürüm hazır: 1.0.1').waitFor();
    const form = await box(updated.locator('.editor-form'));
    const targets = await box(updated.getByText('Hedef sunucu', { exact: true }));
    assert.ok(targets.y + targets.height <= form.y + form.height, 'the target picker’s label in view');
    await stack.shot(updated, 'minimum-size-update');
  }

  assert.deepEqual(stack.problems, []);
});
