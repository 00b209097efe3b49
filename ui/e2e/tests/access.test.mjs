// The page by keyboard and for a screen reader, in forced colours and with
// less motion, and axe-core over its main states (a serious or critical
// finding fails); then what used to mislead or get in the way: the
// connect-all button while every account waits, a connect without a
// password, the chat's loading, toasts over the newest lines, the one-click
// clearing.

import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { axeFindings } from '../axe.mjs';
import { addOnlineAccount, box, closeBrowser, overlaps, startStack } from '../harness.mjs';

after(closeBrowser);

const NAME_ERROR = 'Kullanıcı adı 3-16 karakter olmalı; harf, rakam ve _ kullanılabilir.';

/** Contrast of two CSS rgb() colours (WCAG's relative luminance). */
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return { id: el?.id ?? '', text: el?.textContent?.trim() ?? '', label: el?.getAttribute('aria-label') ?? '', cls: el?.className ?? '' };
  });

async function noFindings(page, state, rules) {
  assert.deepEqual(await axeFindings(page, rules), [], `axe: ${state}`);
}

test('by keyboard and screen reader, in forced colours, with axe over the main states', { timeout: 240_000 }, async (t) => {
  const stack = await startStack(t);
  const { proxy } = stack;
  // A slow start-up shows its spinner long enough to be read. (The window's
  // page has no HTTP commands to hold back.)
  let slow = true;
  if (!stack.windowed) {
    await stack.context.route(/\/ipc$/, async (r) => {
      if (slow && r.request().postDataJSON().some((c) => c.cmd === 'app_info')) {
        await new Promise((res) => setTimeout(res, 500));
      }
      await r.continue();
    });
  }
  const page = await stack.newPage();
  if (!stack.windowed) await page.getByRole('progressbar', { name: 'Yükleniyor' }).waitFor();
  slow = false;
  await page.locator('.window').waitFor();
  await noFindings(page, 'empty');

  // The new-account form by keyboard: a failed save puts the focus on the name.
  const name = page.getByLabel('Kullanıcı adı');
  await name.focus();
  await page.keyboard.type('ab');
  await page.getByRole('button', { name: 'Kaydet', exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('alert').filter({ hasText: NAME_ERROR }).waitFor();
  assert.equal((await focused(page)).id, 'f-name');
  await noFindings(page, 'the editor with an error');

  // The focus ring is not the selected look, and stands out 3:1 beside a yellow button.
  await name.fill('Steve_1');
  await page.getByLabel('Sunucu şifresi').fill('parola-1');
  await page.keyboard.press('Tab'); // the eye button
  await page.keyboard.press('Tab'); // the target picker, one stop
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-checked')), 'true');
  await page.keyboard.press('ArrowRight');
  await page.getByRole('radio', { name: 'Survival', checked: true }).waitFor();
  assert.equal((await focused(page)).text, 'Survival');
  const connect = page.getByRole('button', { name: 'Kaydet ve bağlan' });
  await connect.focus();
  const ring = await connect.evaluate((el) => {
    const s = getComputedStyle(el);
    return { color: s.outlineColor, offset: parseFloat(s.outlineOffset), width: parseFloat(s.outlineWidth) };
  });
  const yellow = 'rgb(251, 227, 35)';
  assert.notEqual(ring.color, yellow);
  assert.ok(ring.width >= 2 && ring.offset >= 2, JSON.stringify(ring));
  assert.ok(contrast(ring.color, 'rgb(12, 12, 10)') >= 3, `the ring against the page: ${ring.color}`);

  // "Kaydet ve bağlan": the focus stays where it was, on the button that now stops the account.
  await page.keyboard.press('Enter');
  await page.locator('.tile', { hasText: 'Steve_1' }).locator('.tile-sub', { hasText: /^AFK · / }).waitFor({ timeout: 60_000 });
  assert.equal((await focused(page)).text, 'Durdur');
  // The state change is read out once, politely; the tile's name holds no ticking time.
  await page.locator('[aria-live="polite"]', { hasText: 'Steve_1: Çevrimiçi' }).waitFor();
  const tile = page.getByRole('button', { name: 'Steve_1 : AFK’da', exact: true });
  await tile.waitFor();
  await page.waitForTimeout(1100);
  await tile.waitFor();
  assert.deepEqual(await page.locator('.figures dt').allTextContents(), [
    'Kesintisiz AFK süresi',
    'Gecikme',
    'Yeniden bağlanma sayısı',
    'Bulunduğu sunucu',
  ]);
  assert.equal(await page.getByRole('log', { name: 'Sohbet kaydı' }).getAttribute('tabindex'), '0');
  for (const heading of ['Hesaplar', 'Steve_1 sunucu sohbeti']) await page.getByRole('heading', { name: heading }).waitFor();
  await proxy.sayAsPlayer('Ali_12', 'selam Steve_1');
  assert.equal(await proxy.command('whisper Ayse takas yapalım mı?'), 'ok');
  await page.locator('.chat-log .row.kind-whisper').waitFor();
  await page.getByRole('tab', { name: 'Özel 1' }).waitFor();
  await noFindings(page, 'one account online with chat');

  // "Hesap ekle" focuses the new form's name field.
  await page.getByRole('button', { name: 'Hesap ekle' }).click();
  assert.equal((await focused(page)).id, 'f-name');
  await addOnlineAccount(page, 'Alex_Miner', 'parola-2');

  // The tile row is one Tab stop: arrows move along it, Tab leaves it.
  await page.getByRole('button', { name: 'Steve_1 : AFK’da' }).focus();
  await page.keyboard.press('ArrowRight');
  assert.equal((await focused(page)).label, 'Durdur: Steve_1');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.locator('.tile.current', { hasText: 'Alex_Miner' }).waitFor();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('.tiles')), false, 'Tab leaves the row');

  // The filters: arrows choose.
  await page.getByRole('tab', { name: 'Tümü' }).focus();
  await page.keyboard.press('ArrowRight');
  await page.getByRole('tab', { name: 'Sohbet', selected: true }).waitFor();

  // "Emin misin?": Escape takes it back to the trash button; a removal puts the focus on the next tile.
  await page.getByRole('button', { name: 'Hesabı kaldır', exact: true }).click();
  const sure = page.getByRole('button', { name: 'Hesabı kaldır: emin misin?' });
  await sure.waitFor();
  await noFindings(page, 'asking before a removal');
  await page.keyboard.press('Escape');
  assert.equal((await focused(page)).label, 'Hesabı kaldır');
  await page.getByRole('button', { name: 'Hesabı kaldır', exact: true }).click();
  await sure.click();
  await page.locator('.tile', { hasText: 'Alex_Miner' }).waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.activeElement?.closest('.tile')?.textContent.includes('Steve_1'));

  // The settings view.
  await page.getByRole('button', { name: 'Ayarlar', exact: true }).click();
  await page.getByRole('heading', { name: 'Ayarlar' }).waitFor();
  await noFindings(page, 'the settings');

  // Forced colours: what is on or chosen stays apart from the rest. The
  // system picks the colours there, so axe's contrast rule has nothing to say.
  await page.emulateMedia({ forcedColors: 'active' });
  const looks = (locator) =>
    locator.evaluate((el) => {
      const s = getComputedStyle(el);
      return `${s.backgroundColor} ${s.borderTopColor} ${s.borderTopWidth}`;
    });
  const on = page.getByRole('switch', { checked: true }).first().locator('.switch');
  const off = page.getByRole('switch', { checked: false }).first().locator('.switch');
  assert.notEqual(await looks(on), await looks(off), 'a switch on and off');
  assert.notEqual(await looks(page.locator('.side-btn.current')), await looks(page.locator('.side-btn:not(.current)').first()));
  await stack.shot(page, 'forced-colors-settings');
  await noFindings(page, 'the settings in forced colours', { 'color-contrast': { enabled: false } });
  await page.getByRole('button', { name: 'Hesaplar', exact: true }).click();
  assert.notEqual(await looks(page.locator('.filter.on')), await looks(page.locator('.filter:not(.on)').first()), 'filters');
  assert.notEqual(await looks(page.locator('.target.on')), await looks(page.locator('.target:not(.on)').first()), 'targets');
  await stack.shot(page, 'forced-colors');
  await noFindings(page, 'the accounts in forced colours', { 'color-contrast': { enabled: false } });
  await page.emulateMedia({ forcedColors: 'none' });

  // Less motion: nothing slides in or spins.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.getByLabel('Kullanıcı adı').fill('ab');
  await page.getByRole('button', { name: 'Kaydet', exact: true }).click();
  const toast = page.getByRole('alert').filter({ hasText: NAME_ERROR }).first();
  assert.ok(parseFloat(await toast.evaluate((el) => getComputedStyle(el).animationDuration)) < 0.001);

  // The phone's layout.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.getByRole('tab', { name: 'Sohbet', exact: true }).first().waitFor();
  await noFindings(page, 'a phone');
  assert.deepEqual(stack.problems, []);
});

test('what misleads and what gets in the way', { timeout: 240_000 }, async (t) => {
  const stack = await startStack(t);
  const { proxy } = stack;
  const page = await stack.newPage();
  await page.locator('.window').waitFor();
  await addOnlineAccount(page, 'Steve_1', 'parola-1');
  await addOnlineAccount(page, 'Alex_Miner', 'parola-2');
  for (let i = 1; i <= 30; i++) await proxy.sayAsPlayer('Ali_12', `satır ${i}`);
  const newest = page.locator('.chat-log .row', { hasText: 'satır 30' });
  await newest.waitFor();

  // Toasts leave the newest lines in view: the log's foot moves up above them.
  const name = page.getByLabel('Kullanıcı adı');
  await name.fill('ab');
  for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Kaydet', exact: true }).click();
  const toasts = page.getByRole('alert').filter({ hasText: NAME_ERROR });
  await toasts.nth(2).waitFor();
  await page.waitForTimeout(300);
  const last = await box(newest);
  for (const toast of await toasts.all()) assert.ok(!overlaps(await box(toast), last), 'a toast over the newest line');
  await name.fill('Alex_Miner');
  // A toast goes at once with its close button.
  await toasts.first().getByRole('button', { name: 'Bildirimi kapat' }).click();
  assert.equal(await toasts.count(), 2);

  // Clearing asks first; Escape keeps the history.
  const clear = page.getByRole('button', { name: 'Sohbeti temizle' });
  await clear.click();
  const sure = page.getByRole('button', { name: 'Sohbeti temizle: emin misin?' });
  await sure.waitFor();
  await page.keyboard.press('Escape');
  assert.ok(await newest.isVisible());
  await clear.click();
  await sure.click();
  await newest.waitFor({ state: 'detached' });

  // Switching accounts says that the history is on its way (held back where
  // the page's commands go over HTTP).
  if (!stack.windowed) {
    let release;
    await stack.context.route(/\/ipc$/, async (r) => {
      if (r.request().postDataJSON().some((c) => c.cmd === 'chat_history')) {
        await new Promise((res) => (release = res));
      }
      await r.continue();
    });
    await page.locator('.tile', { hasText: 'Steve_1' }).locator('.tile-main').click();
    await page.locator('.chat-empty', { hasText: 'Sohbet yükleniyor…' }).waitFor();
    assert.equal(await page.getByText('Hesap bağlanınca sunucu sohbeti burada akar.').count(), 0);
    release();
    await page.locator('.chat-log .row', { hasText: 'Çevrimiçi' }).waitFor();
    await stack.context.unroute(/\/ipc$/);
  } else {
    await page.locator('.tile', { hasText: 'Steve_1' }).locator('.tile-main').click();
    await page.locator('.chat-log .row', { hasText: 'Çevrimiçi' }).waitFor();
  }

  // Every account waiting to reconnect is not "all connected": they can be hurried.
  await proxy.stop();
  for (const who of ['Steve_1', 'Alex_Miner'])
    await page.locator('.tile', { hasText: who }).locator('.tile-sub', { hasText: /sonra$/ }).waitFor({ timeout: 60_000 });
  assert.ok(await page.getByRole('button', { name: 'Tümünü bağla' }).isEnabled());
  assert.equal(await page.getByRole('button', { name: 'Hepsi bağlı' }).count(), 0);

  // After a restart without passwords the play buttons and "Tümünü bağla"
  // lead to the password field instead of failing.
  await page.close(); // its link would be lost (a restarted host has a new token)
  await stack.restartHost();
  const again = await stack.newPage();
  await again.locator('.tile', { hasText: 'Alex_Miner' }).waitFor();
  await again.getByRole('button', { name: 'Bağlan: Alex_Miner' }).click();
  await again.locator('.tile.current', { hasText: 'Alex_Miner' }).waitFor();
  await again.waitForFunction(() => document.activeElement?.id === 'f-password');
  assert.equal(await again.locator('.toast').count(), 0);
  await again.locator('.tile', { hasText: 'Steve_1' }).locator('.tile-main').click();
  await again.getByRole('button', { name: 'Tümünü bağla' }).click();
  await again.locator('.toast', { hasText: '2 hesabın şifresi girilmediği için bağlanmadı.' }).waitFor();
  await again.waitForFunction(() => document.activeElement?.id === 'f-password');
  assert.equal(await again.getByLabel('Kullanıcı adı').inputValue(), 'Steve_1');
  assert.deepEqual(stack.problems, []);
});
