// The account's uptime strip and giving way to the game: the user logs in
// from the game (the demo proxy plays it), the account pauses instead of
// kicking the user out, the strip shows the drop and its reason by keyboard,
// and the record outlives a restart of the program. (The pause's
// notification is in headless.test.mjs: this host stands in for a window
// being looked at, which gets none.)

import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { addOnlineAccount, closeBrowser, startStack } from '../harness.mjs';

after(closeBrowser);

const PASSWORD = 'gizli-Parola-31';
const DUPLICATE = 'Atıldı: Başka bir yerden giriş yaptın';

test('the user joins from the game: the account gives way, and the strip shows why', { timeout: 150_000 }, async (t) => {
  const stack = await startStack(t);
  const { proxy } = stack;
  const page = await stack.newPage();
  await addOnlineAccount(page, 'Steve_1', PASSWORD);

  const editor = page.locator('.editor');
  const strip = editor.getByRole('region', { name: 'Çalışma geçmişi' });
  const summary = strip.locator('.timeline-summary');
  await summary.getByText(/^Son 24 saatte \d+ dk AFK · 0 kopma$/).waitFor();

  // The game takes the account's place: a pause, not a reconnect after 5 s.
  assert.equal(await proxy.command('game-join Steve_1'), 'ok');
  await editor.locator('.pill', { hasText: 'Duraklatıldı' }).waitFor();
  assert.match(
    await editor.locator('.status-text').first().textContent(),
    /^Oyundan girildi; AFK 10 dk duraklatıldı · (10 dk [01]|9 dk \d+) sn sonra tekrar denenecek$/,
  );
  const tile = page.locator('.tile', { hasText: 'Steve_1' });
  assert.match(await tile.locator('.tile-sub').textContent(), /^Duraklatıldı · /);
  await summary.getByText(/ · 1 kopma$/).waitFor();

  // The drop's reason by keyboard: the range buttons, then the drops, one
  // stop in the tab order.
  await strip.getByRole('button', { name: '7 gün', exact: true }).focus();
  await page.keyboard.press('Tab');
  const drop = strip.getByRole('button', { name: new RegExp(`^\\d\\d:\\d\\d kopma: ${DUPLICATE}$`) });
  assert.ok(await drop.evaluate((el) => el === document.activeElement), 'Tab reaches the drop');
  assert.match(await strip.locator('.timeline-info').textContent(), new RegExp(`kopma: ${DUPLICATE}$`));
  await stack.shot(page, 'timeline-paused');
  await strip.getByRole('button', { name: '7 gün', exact: true }).click();
  await summary.getByText(/^Son 7 günde \d+ dk AFK · 1 kopma$/).waitFor();
  await stack.shot(page, 'timeline-week');

  // Connecting ends the pause; the network refuses while the user stays in
  // the game, which extends it. Once the user has left, the account is back.
  await tile.getByRole('button', { name: 'Bağlan' }).click();
  await editor.locator('.status-text', { hasText: 'Hesap hâlâ oyunda; AFK 10 dk daha duraklatıldı' }).waitFor();
  assert.equal(await proxy.command('game-leave Steve_1'), 'ok');
  await editor.getByRole('button', { name: 'Bağlan' }).click();
  await editor.locator('.pill', { hasText: 'AFK’da' }).waitFor({ timeout: 60_000 });
  await summary.getByText(/ · 1 kopma$/).waitFor();

  // The pause is a setting: until the account is connected again.
  await page.getByRole('button', { name: 'Ayarlar', exact: true }).click();
  const choice = page.getByRole('radiogroup', { name: 'Oyuna girince AFK’yı duraklat' });
  await choice.getByRole('radio', { name: 'Ben bağlayana dek' }).click();
  await choice.getByRole('radio', { name: 'Ben bağlayana dek', checked: true }).waitFor();
  await stack.shot(page, 'settings-game-login-pause');
  const stored = async () => JSON.parse(await readFile(join(stack.dataDir, 'settings.json'), 'utf8'));
  for (let i = 0; i < 50 && (await stored()).gameLoginPause !== null; i++) await page.waitForTimeout(100);
  assert.equal((await stored()).gameLoginPause, null);
  await page.getByRole('button', { name: 'Hesaplar', exact: true }).click();
  assert.equal(await proxy.command('game-join Steve_1'), 'ok');
  await editor.locator('.status-text', { hasText: 'Oyundan girildi; AFK sen bağlayana dek duraklatıldı' }).waitFor();
  assert.equal(await tile.locator('.tile-sub').textContent(), 'Duraklatıldı');

  assert.deepEqual(stack.problems, []);
});

test('the record outlives a restart of the program', { timeout: 150_000 }, async (t) => {
  const stack = await startStack(t);
  const page = await stack.newPage();
  await addOnlineAccount(page, 'Alex_2', PASSWORD);
  // An ordinary drop: the account comes back by itself.
  assert.equal(await stack.proxy.command('kick Alex_2'), 'ok');
  const strip = page.locator('.editor').getByRole('region', { name: 'Çalışma geçmişi' });
  await strip.locator('.timeline-summary', { hasText: ' · 1 kopma' }).waitFor();
  await page
    .locator('.tile', { hasText: 'Alex_2' })
    .locator('.tile-sub', { hasText: /^AFK · / })
    .waitFor({ timeout: 60_000 });

  await page.close();
  await stack.restartHost();
  const again = await stack.newPage();
  const after = again.locator('.editor').getByRole('region', { name: 'Çalışma geçmişi' });
  await after.locator('.timeline-summary', { hasText: ' · 1 kopma' }).waitFor();
  const drop = after.getByRole('button', { name: /kopma: Atıldı: Sunucudan atıldın$/ });
  await drop.hover();
  await after.locator('.timeline-info', { hasText: 'kopma: Atıldı: Sunucudan atıldın' }).waitFor();
  await stack.shot(again, 'timeline-after-restart');

  // Neither the password nor a chat line is in the record.
  const record = await readFile(join(stack.dataDir, 'history.json'), 'utf8');
  assert.ok(!record.includes(PASSWORD));
  assert.ok(!record.includes('Sunucuya bağlanıldı'));
  assert.deepEqual(stack.problems, []);
});

test('a week of record from the data folder, its drops one by one by keyboard', { timeout: 90_000 }, async (t) => {
  const stack = await startStack(t);
  // A week as an earlier run of the program left it: online, a server
  // restart, the user in the game twice, a night stopped.
  const id = '0f8e2c1a-5b6d-4e7f-8a9b-1c2d3e4f5a6b';
  const MIN = 60_000;
  const steps = [
    [2 * 1440, 'online'],
    [1, 'reconnecting', 'Sunucu 30 sn boyunca yanıt vermedi'],
    [1, 'connecting'],
    [1440, 'online'],
    [45, 'paused', DUPLICATE],
    [1, 'connecting'],
    [600, 'stopped'],
    [1, 'connecting'],
    [2500, 'online'],
    [1, 'reconnecting', 'Atıldı: Sunucu yeniden başlıyor'],
    [1, 'connecting'],
    [300, 'online'],
    [30, 'paused', DUPLICATE],
    [1, 'connecting'],
    [120, 'online'],
    [0, 'stopped'],
  ];
  const periods = [];
  let at = Date.now() - steps.reduce((sum, [m]) => sum + m, 0) * MIN - 5 * MIN;
  for (const [minutes, state, reason = null] of steps) {
    periods.push({ from: at, to: at + minutes * MIN, state, reason });
    at += minutes * MIN;
  }
  const account = { id, username: 'Zeynep_7', targetId: 'lobby', autoReconnect: true, afterCommands: [], running: false };
  await stack.restartHost(async () => {
    await writeFile(join(stack.dataDir, 'accounts.json'), JSON.stringify([account]));
    await writeFile(join(stack.dataDir, 'history.json'), JSON.stringify({ [id]: periods }));
  });

  const page = await stack.newPage();
  const strip = page.locator('.editor').getByRole('region', { name: 'Çalışma geçmişi' });
  await strip.getByRole('button', { name: '7 gün', exact: true }).click();
  // 2 g + 1 g + 2500 + 300 + 120 dk online; every online stretch that
  // ended for a reason is a drop, the user's stops are not.
  await strip.locator('.timeline-summary', { hasText: 'Son 7 günde 5 g 0 sa 40 dk AFK · 4 kopma' }).waitFor();
  const drops = strip.getByRole('toolbar', { name: 'Kopmalar' }).getByRole('button');
  assert.equal(await drops.count(), 4);
  const info = strip.locator('.timeline-info');
  await drops.last().focus();
  assert.match(await info.textContent(), new RegExp(`kopma: ${DUPLICATE}$`));
  await page.keyboard.press('Home');
  assert.match(await info.textContent(), /kopma: Sunucu 30 sn boyunca yanıt vermedi$/);
  await page.keyboard.press('ArrowRight');
  assert.match(await info.textContent(), new RegExp(`kopma: ${DUPLICATE}$`));
  await page.keyboard.press('ArrowRight');
  assert.match(await info.textContent(), /kopma: Atıldı: Sunucu yeniden başlıyor$/);
  // One stop in the tab order: Tab leaves the drops.
  await page.keyboard.press('Tab');
  assert.equal(await drops.evaluateAll((els) => els.includes(document.activeElement)), false);
  await stack.shot(page, 'timeline-week-record');
  await strip.getByRole('button', { name: '24 sa', exact: true }).click();
  await strip.locator('.timeline-summary', { hasText: /^Son 24 saatte / }).waitFor();
  await stack.shot(page, 'timeline-day-record');
  assert.deepEqual(stack.problems, []);
});
