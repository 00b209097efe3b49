// Opens the built page against the fixture in Debian's Chromium and takes
// screenshots of the main views into e2e/out/. Fails on page errors, console
// errors other than the unreachable avatar services, and CSP violations.
//
//   npm run build && node e2e/screenshots.mjs

import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startFixture } from './fixture/server.mjs';
import { CHROMIUM, CHROMIUM_ARGS } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const OUT = join(here, 'out');

await mkdir(OUT, { recursive: true });
const fixture = await startFixture();
const profile = await mkdtemp(join(tmpdir(), 'tarn-ui-chromium-'));
const problems = [];

const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1240, height: 780 },
  args: CHROMIUM_ARGS,
});

try {
  const page = context.pages()[0] ?? (await context.newPage());
  // No network here: the avatar services fail fast, as they would offline.
  await page.route(/^https:\/\/(mc-heads\.net|minotar\.net)\//, (route) => route.abort());
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    const text = m.text();
    if (m.type() !== 'error') return;
    if (/mc-heads\.net|minotar\.net|ERR_FAILED/.test(text)) return;
    problems.push(`console: ${text}`);
  });

  const shot = async (name) => {
    await page.waitForTimeout(250);
    const path = join(OUT, `${name}.png`);
    await page.screenshot({ path });
    console.log(path);
  };

  await page.goto(fixture.url);
  await page.waitForSelector('.window');
  await page.waitForSelector('.chat-log .row');
  if (new URL(page.url()).hash !== '') problems.push('code left in the URL fragment');
  await shot('accounts');

  // The uptime strip: the week, a drop's reason on hover and by keyboard.
  await page.getByRole('button', { name: '7 gün', exact: true }).click();
  await page.waitForSelector('.timeline-drop');
  await page.locator('.timeline-drop').first().hover();
  await shot('timeline-week');
  await page.getByRole('button', { name: '24 sa', exact: true }).click();
  await page.locator('.timeline-drop').last().focus();
  await page.keyboard.press('ArrowLeft');
  await shot('timeline-drop');

  await page.locator('.chat-log').evaluate((el) => (el.scrollTop = 0));
  await page.waitForTimeout(3500);
  await shot('chat-scrolled-up');

  await page.getByRole('button', { name: 'Hesap ekle' }).click();
  await page.waitForSelector('.tile-new');
  await page.fill('#f-name', 'ab');
  await shot('new-account');
  await page.getByRole('button', { name: 'Gelişmiş ayarlar' }).click();
  await shot('new-account-advanced');

  await page.getByRole('button', { name: 'Ayarlar' }).first().click();
  await page.waitForSelector('.settings-view');
  await shot('settings');
  await page.locator('.settings-view').evaluate((el) => (el.scrollTop = el.scrollHeight));
  await shot('settings-about');

  await page.getByRole('button', { name: 'Hesaplar' }).click();
  await page.locator('.tile', { hasText: 'Alex_Miner' }).click();
  await page.waitForTimeout(300);
  await shot('waiting-account');

  // An address whose code is not the program's: the sign-in screen.
  const bad = await context.newPage();
  await bad.goto(fixture.url.replace(/code=.*/, `code=${'0'.repeat(32)}`));
  await bad.waitForSelector('.signin');
  const text = await bad.locator('.signin-lead').textContent();
  if (!text.startsWith('Bu adresteki tek kullanımlık kod geçersiz')) problems.push(`sign-in screen reads ${text}`);
  await bad.screenshot({ path: join(OUT, 'sign-in.png') });
  await bad.close();
} finally {
  await context.close();
  await fixture.close();
  await rm(profile, { recursive: true, force: true });
}

if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
