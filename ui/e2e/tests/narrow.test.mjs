// The page in a phone's hand, on a tablet, zoomed to 200 % and with larger
// text: below the desktop window's minimum (counted in the text's units) the
// page takes a layout of its own, where every account can be chosen, the
// chat read and sent and the form filled by touch; at the desktop sizes the
// layout stays as it was.

import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { addOnlineAccount, AVATARS, box, closeBrowser, signIn, startStack } from '../harness.mjs';

after(closeBrowser);

const NAMES = ['Steve_1', 'Alex_Miner', 'Zeynep_Kaya_42'];

// 200 % of the default window and of its minimum: the same CSS pixels as half the size.
const SIZES = [
  { name: 'phone-portrait', viewport: { width: 390, height: 844 }, deviceScaleFactor: 3 },
  { name: 'phone-landscape', viewport: { width: 844, height: 390 }, deviceScaleFactor: 3 },
  { name: 'tablet', viewport: { width: 768, height: 1024 }, deviceScaleFactor: 2 },
  { name: 'zoom-200', viewport: { width: 620, height: 390 }, deviceScaleFactor: 2 },
  { name: 'zoom-200-minimum', viewport: { width: 540, height: 340 }, deviceScaleFactor: 2 },
  // The browser's text made larger (24 px instead of 16): sizes follow it, and so does the layout.
  { name: 'large-text', viewport: { width: 1240, height: 780 }, deviceScaleFactor: 1, fontSize: 24 },
];

/** Buttons and fields drawn on the page smaller than a fingertip (44 px), the window's own buttons aside. */
function smallTargets(page) {
  return page.evaluate(() => {
    const small = [];
    for (const el of document.querySelectorAll('button, input, textarea, [role="tab"], [role="radio"]')) {
      if (el.closest('.title-strip, .toasts') || el.classList.contains('sr-only')) continue;
      const target = el.closest('.input-wrap') ?? el;
      const r = target.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (Math.min(r.width, r.height) < 43.5) small.push(`${el.className || el.tagName} ${r.width}×${r.height}`);
    }
    return small;
  });
}

test('phone, tablet and 200 % zoom: every account, the chat and the form within reach of a finger', { timeout: 300_000 }, async (t) => {
  const stack = await startStack(t);
  const { proxy } = stack;
  const desk = await stack.newPage();
  await desk.locator('.window').waitFor();
  for (const [i, name] of NAMES.entries()) await addOnlineAccount(desk, name, `parola-${i}`);
  await desk.close();
  const browser = stack.context.browser();

  for (const size of SIZES) {
    const { viewport, deviceScaleFactor } = size;
    const context = await browser.newContext({ viewport, deviceScaleFactor, hasTouch: true, isMobile: true });
    t.after(() => context.close().catch(() => {}));
    await context.route(AVATARS, (r) => r.abort());
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    if (size.fontSize) {
      const cdp = await context.newCDPSession(page);
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: size.fontSize, fixed: size.fontSize } });
    }
    await signIn(page, stack.host.url, stack.host.token);
    if (size.fontSize) assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontSize), '19.5px');
    const { width, height } = viewport;
    const what = `${size.name} ${width}×${height}`;

    // Nothing wider than the screen; every tile whole and on it.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), `${what}: scrolls sideways`);
    for (const name of NAMES) {
      const tile = await box(page.locator('.tile', { hasText: name }));
      assert.ok(tile.width >= 150 && tile.x >= 0 && tile.x + tile.width <= width, `${what}: tile ${name} ${JSON.stringify(tile)}`);
    }
    assert.deepEqual(await smallTargets(page), [], `${what}: targets below 44 px`);

    // A tap chooses an account; its chat is one tap away, readable and sendable.
    await page.locator('.tile', { hasText: 'Alex_Miner' }).locator('.tile-main').tap();
    await page.locator('.tile.current', { hasText: 'Alex_Miner' }).waitFor();
    await page.getByRole('tab', { name: 'Sohbet', exact: true }).first().tap();
    const input = page.getByPlaceholder('Alex_Miner olarak mesaj ya da /komut yaz');
    await input.waitFor();
    const log = await box(page.locator('.chat-log'));
    const field = await box(page.locator('.chat-input .input-wrap'));
    const send = await box(page.getByRole('button', { name: 'Gönder' }));
    assert.ok(log.width >= width - 60 && log.height >= 80, `${what}: chat log ${JSON.stringify(log)}`);
    assert.ok(field.width >= 150, `${what}: chat input ${JSON.stringify(field)}`);
    assert.ok(send.y + send.height <= height, `${what}: the send button below the screen`);
    const text = `${size.name} selam`;
    await input.tap();
    await input.fill(text);
    await page.getByRole('button', { name: 'Gönder' }).tap();
    await page.locator('.chat-log .row.kind-own', { hasText: text }).waitFor();
    assert.ok(await proxy.received(text), `${what}: the line reached the server`);
    await stack.shot(page, size.name);

    // The form, back in the editor: the name field scrolled to, the buttons held in view.
    await page.getByRole('tab', { name: 'Hesap', exact: true }).tap();
    const name = page.getByLabel('Kullanıcı adı');
    await name.scrollIntoViewIfNeeded();
    assert.equal(await name.inputValue(), 'Alex_Miner');
    assert.ok((await box(name)).width >= 150, `${what}: the name field`);
    const stop = await box(page.locator('.editor-buttons').getByRole('button', { name: 'Durdur' }));
    assert.ok(stop.y >= 0 && stop.y + stop.height <= height, `${what}: the editor's buttons out of view`);
    if (size.name === 'phone-portrait') await stack.shot(page, `${size.name}-editor`);
    assert.deepEqual(problems, [], what);
    await context.close();
  }

  // At the desktop sizes nothing of this shows: the editor beside the chat, the sidebar at the left.
  const page = await stack.newPage();
  for (const viewport of [{ width: 1240, height: 780 }, { width: 1080, height: 680 }]) {
    await page.setViewportSize(viewport);
    await page.locator('.chat-log').waitFor();
    assert.ok(await page.locator('.pane-switch').isHidden());
    const editor = await box(page.locator('.editor'));
    const chat = await box(page.locator('.chat'));
    assert.equal(editor.width, 350);
    assert.ok(chat.x > editor.x + editor.width && chat.y === editor.y, 'the chat beside the editor');
    assert.equal((await box(page.locator('.sidebar'))).width, 64);
    assert.ok(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight), 'the page scrolls');
  }
  assert.deepEqual(stack.problems, []);
});
