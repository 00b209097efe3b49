// End-to-end harness: one demo proxy, one loopback host and one browser
// context per test, all on ports the system hands out, all torn down when the
// test ends (also when it fails).
//
// Binaries: TARN_HOST_BIN and TARN_PROXY_BIN, by default from ../build.

import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './chromium.mjs';
import { closeEngine, startWindowStack, windowMode } from './webview2.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const UI = resolve(here, '..');
const ROOT = resolve(UI, '..');
const HOST_BIN = process.env.TARN_HOST_BIN ?? join(ROOT, 'build/tools/host/tarn-host');
const PROXY_BIN =
  process.env.TARN_PROXY_BIN ?? join(ROOT, 'build/tools/demo-proxy/tarn-demo-proxy');
// The installed program's entry built with the demo brand, and that brand's
// proxy key (the brand is compiled in; --proxy-port moves its proxy off the
// brand's fixed port, so that no test holds one).
const CLIENT_BIN =
  process.env.TARN_CLIENT_BIN ?? join(ROOT, 'build/src/shell/gtk/tarn-afk-client-demo');
export const DEMO_KEY_DIR = process.env.TARN_DEMO_KEY_DIR ?? join(ROOT, 'build/demo-key');
export { CHROMIUM, CHROMIUM_ARGS };
const DIST = join(UI, 'dist');
const DEMO_BRAND = join(ROOT, 'brands/demo/brand.toml');
// Screenshots for a person to look at, kept in the build tree.
const SHOTS = process.env.TARN_E2E_SHOTS ?? join(ROOT, 'build/e2e-screenshots');
/** The avatar services, which have no network here. */
export const AVATARS = /^https:\/\/(mc-heads\.net|minotar\.net)\//;

// Guards against a hang, not a measure of speed.
const STARTUP_LIMIT_MS = 20_000;

/** Every child still running; killed on exit whatever happens. */
const children = new Set();
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
});
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.once(sig, () => process.exit(1));
}

/** A child process whose stdout is read line by line (or handed to `onLine`). */
export class Child {
  constructor(name, bin, args, env = process.env) {
    this.name = name;
    this.proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
    children.add(this.proc);
    this.lines = [];
    this.waiters = [];
    this.stderr = '';
    this.exited = new Promise((res) => {
      this.proc.on('exit', (code, signal) => {
        children.delete(this.proc);
        this.exitStatus = signal ?? code;
        for (const w of this.waiters.splice(0)) w.reject(this.failure('exited'));
        res();
      });
    });
    this.proc.on('error', (e) => {
      for (const w of this.waiters.splice(0)) w.reject(e);
    });
    this.proc.stderr.on('data', (d) => {
      this.stderr += d;
    });
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      if (this.onLine) return this.onLine(line);
      const w = this.waiters.shift();
      if (w) w.resolve(line);
      else this.lines.push(line);
    });
  }

  failure(what) {
    return new Error(`${this.name} ${what} (status ${this.exitStatus}): ${this.stderr.trim()}`);
  }

  /** The next line on stdout. */
  nextLine(limitMs = STARTUP_LIMIT_MS) {
    if (this.lines.length > 0) return Promise.resolve(this.lines.shift());
    if (this.exitStatus !== undefined) return Promise.reject(this.failure('exited'));
    return new Promise((resolve, reject) => {
      const w = { resolve, reject };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(this.failure('said nothing'));
      }, limitMs);
      w.resolve = (v) => (clearTimeout(timer), resolve(v));
      w.reject = (e) => (clearTimeout(timer), reject(e));
      this.waiters.push(w);
    });
  }

  async stop() {
    if (this.exitStatus !== undefined) return;
    this.proc.stdin.end();
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

/** The demo proxy under --control: it sends chat on request and reports what it received. */
export class Proxy {
  static async start(keyDir, port = 0) {
    const p = new Proxy();
    p.keyDir = keyDir;
    p.pubkey = await new Promise((res, rej) => {
      const c = new Child('tarn-demo-proxy --print-pubkey', PROXY_BIN, [
        '--key-dir', keyDir, '--print-pubkey',
      ]);
      c.nextLine().then(res, rej);
    });
    p.child = new Child('tarn-demo-proxy', PROXY_BIN, [
      '--port', String(port), '--key-dir', keyDir, '--brand-id', 'demo', '--control',
    ]);
    const banner = await p.child.nextLine();
    const m = /127\.0\.0\.1:(\d+)/.exec(banner);
    if (!m) throw new Error(`tarn-demo-proxy: unexpected banner ${banner}`);
    p.port = Number(m[1]);
    return p;
  }

  async command(line) {
    this.child.proc.stdin.write(line + '\n');
    return this.child.nextLine(30_000);
  }

  /** A player line to the newest connection. */
  async sayAsPlayer(sender, text) {
    const reply = await this.command(`player ${sender} ${text}`);
    if (reply !== 'ok') throw new Error(`proxy: ${reply}`);
  }

  /** True once some client has sent chat or a command containing `text`. */
  async received(text) {
    return (await this.command(`expect ${text}`)) === 'found';
  }

  stop() {
    return this.child?.stop();
  }
}

/** The demo brand pointed at this proxy: its key and its port. */
export async function brandFor(proxy, file) {
  let text = await readFile(DEMO_BRAND, 'utf8');
  text = text.replace(/^port = \d+$/m, `port = ${proxy.port}`);
  text = text.replace(/^bridge_pubkey = ".*"$/m, `bridge_pubkey = "${proxy.pubkey}"`);
  await writeFile(file, text);
  return file;
}

/**
 * tarn-host on a free port with the given brand and data directory: its
 * token, its address (`url`, no secret in it) and the printed address with a
 * one-time code (`codeUrl`, good for one page).
 */
export class Host {
  static async start(brandFile, dataDir) {
    const h = new Host();
    h.dataDir = dataDir;
    h.child = new Child('tarn-host', HOST_BIN, [
      '--port', '0', '--brand', brandFile, '--data-dir', dataDir, '--ui-dir', DIST,
    ]);
    const tokenLine = await h.child.nextLine();
    h.codeUrl = await h.child.nextLine();
    h.token = tokenLine.replace(/^token /, '');
    const m = /^(http:\/\/127\.0\.0\.1:\d+\/)#code=[0-9a-f]{32}$/.exec(h.codeUrl);
    if (!m) throw new Error(`tarn-host: unexpected output ${h.codeUrl}`);
    h.url = m[1];
    return h;
  }

  stop() {
    return this.child?.stop();
  }
}

/**
 * The program's headless mode (tarn-afk-client-demo --headless) on a free
 * port, its demo proxy on `proxyPort`, with its data under `configHome` (as
 * XDG_CONFIG_HOME). Not on a terminal, it prints its address without a code;
 * the token is read from its file.
 */
export class Headless {
  static async start(configHome, { proxyPort = 1, args = ['--port', '0'], env = {} } = {}) {
    const h = new Headless();
    h.configHome = configHome;
    h.dataDir = join(configHome, 'net.tarnhold.afkclient');
    h.child = new Child('tarn-afk-client-demo --headless', CLIENT_BIN,
      ['--headless', '--proxy-port', String(proxyPort), ...args],
      { ...process.env, XDG_CONFIG_HOME: configHome, ...env });
    h.banner = await h.child.nextLine();
    const m = /^(?:Tarayıcıda aç: http:\/\/127\.0\.0\.1:(\d+)\/|Soket: (\S+) )/.exec(h.banner);
    if (!m) throw new Error(`tarn-afk-client: unexpected output ${h.banner}`);
    if (m[1]) {
      h.port = Number(m[1]);
      h.url = `http://127.0.0.1:${h.port}/`;
    }
    h.socket = m[2];
    h.tokenFile = join(h.dataDir, 'token');
    h.token = (await readFile(h.tokenFile, 'utf8')).trim();
    return h;
  }

  /** SIGTERM; resolves with the exit status and the time the program took to end. */
  async terminate() {
    const t0 = Date.now();
    this.child.proc.kill('SIGTERM');
    await this.child.exited;
    return { status: this.child.exitStatus, ms: Date.now() - t0 };
  }

  stop() {
    return this.child?.stop();
  }
}

let browser;

/** One browser for the whole run; each test gets its own context. */
async function sharedBrowser() {
  browser ??= await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return browser;
}

/** A browser context of the shared browser, closed when the test ends. */
export async function newContext(t) {
  const context = await (await sharedBrowser()).newContext({ viewport: { width: 1240, height: 780 } });
  t.after(() => context.close().catch(() => {}));
  return context;
}

export async function closeBrowser() {
  await browser?.close();
  browser = undefined;
  await closeEngine();
  // What a test left running past its time limit (its teardown ran before
  // its stack was up) would keep this file's process from ending.
  for (const c of children) c.kill('SIGKILL');
}

/**
 * Collects the page's errors and console errors (CSP violations among them;
 * the offline avatar services left out) in `problems`; returns the page.
 */
export function watchProblems(page, problems) {
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const text = m.text();
    if (/mc-heads\.net|minotar\.net|ERR_FAILED/.test(text)) return;
    problems.push(`console: ${text}`);
  });
  return page;
}

/**
 * Starts a proxy, a host against it and a browser context, and registers
 * their teardown with the test. Page errors and console errors (CSP
 * violations among them) are collected in `problems`. Through the Windows
 * program's window instead when the run asks for it (webview2.mjs).
 */
export async function startStack(t) {
  if (windowMode) return startWindowStack(t);
  const stack = { problems: [] };
  const dir = await mkdtemp(join(tmpdir(), 'tarn-e2e-'));
  stack.dir = dir;
  stack.dataDir = join(dir, 'data');
  t.after(async () => {
    await stack.context?.close().catch(() => {});
    await stack.host?.stop();
    await stack.proxy?.stop();
    await rm(dir, { recursive: true, force: true });
  });
  stack.proxy = await Proxy.start(join(dir, 'key'));
  stack.brand = await brandFor(stack.proxy, join(dir, 'brand.toml'));
  stack.host = await Host.start(stack.brand, stack.dataDir);

  stack.context = await (await sharedBrowser()).newContext({
    viewport: { width: 1240, height: 780 },
  });
  // No network here: the avatar services fail fast, as they would offline.
  await stack.context.route(AVATARS, (r) => r.abort());
  // The first page opens the printed address with its one-time code; later
  // ones (a code is spent once) sign in with the token, or open `url`.
  stack.newPage = async (url) => {
    const page = watchProblems(await stack.context.newPage(), stack.problems);
    if (url) {
      await page.goto(url);
    } else if (stack.host.codeUrl) {
      await page.goto(stack.host.codeUrl);
      stack.host.codeUrl = undefined;
    } else {
      await signIn(page, stack.host.url, stack.host.token);
    }
    return page;
  };
  stack.shot = shot;
  /**
   * A new host on the same data directory, as after a restart of the program;
   * `whileStopped` runs between the two (to change the data folder).
   */
  stack.restartHost = async (whileStopped) => {
    await stack.host.stop();
    await whileStopped?.();
    stack.host = await Host.start(stack.brand, stack.dataDir);
  };
  return stack;
}

/** Saves a screenshot of the page as <name>.png for the record. */
export async function shot(page, name) {
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`), animations: 'disabled' });
}

/**
 * Opens `url` (an address without a secret) in `page` and signs in on the
 * page's sign-in screen with `token`, as a user with the token file does;
 * returns once the main window shows.
 */
export async function signIn(page, url, token) {
  await page.goto(url);
  await page.getByLabel('Erişim anahtarı', { exact: true }).fill(token);
  await page.getByRole('button', { name: 'Giriş yap' }).click();
  await page.locator('.window').waitFor();
}

/**
 * Makes the program's answer to the command `name` be `value` in the pages
 * of `context` (the page sends the calls of one moment in one POST /ipc).
 */
export async function answerCommand(context, name, value) {
  await context.route(/\/ipc$/, async (route) => {
    const calls = route.request().postDataJSON();
    const response = await route.fetch();
    const replies = await response.json();
    calls.forEach((c, i) => {
      if (c.cmd === name) replies[i] = { ok: value };
    });
    await route.fulfill({ response, json: replies });
  });
}

/** The box of a locator, for comparing places on the page. */
export async function box(locator) {
  const b = await locator.boundingBox();
  if (!b) throw new Error('not shown');
  return b;
}

export function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

/**
 * How many pixels around the middle of a locator's box (its edges left out
 * by `inset`), as drawn, have the corner squares' yellow-green colour (red
 * and green high, blue well below green).
 */
export async function squarePixels(page, locator, inset = 0) {
  const b = await box(locator);
  const clip = { x: b.x + inset, y: b.y + inset, width: b.width - 2 * inset, height: b.height - 2 * inset };
  const png = await page.screenshot({ clip });
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    const d = g.getImageData(0, 0, image.width, image.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 80 && d[i + 1] > 80 && d[i + 1] - d[i + 2] > 50) n++;
    return n;
  }, png.toString('base64'));
}

/**
 * Fills the new-account form (starting one when another account is shown)
 * and saves it with "Kaydet ve bağlan"; returns once its tile reads online.
 */
export async function addOnlineAccount(page, name, password) {
  const add = page.getByRole('button', { name: 'Hesap ekle' });
  if (await add.isVisible()) await add.click();
  await page.locator('.tile-new').waitFor();
  await page.getByLabel('Kullanıcı adı').fill(name);
  await page.getByLabel('Sunucu şifresi').fill(password);
  await page.getByRole('button', { name: 'Kaydet ve bağlan' }).click();
  await page
    .locator('.tile', { hasText: name })
    .locator('.tile-sub', { hasText: /^AFK · / })
    .waitFor({ timeout: 60_000 });
}
