// End-to-end tests through the Windows program's WebView2 window (./dev runs
// the window's own suite and the main flows this way: window, account,
// layout, access): with TARN_E2E_WEBVIEW2_TREE (a Windows build tree, e.g.
// build-win) each test starts tarn-afk-client-test.exe under Wine (on the X display the
// run gives it), whose window's web view is the WebView2 test runtime
// (tests/webview2) and its browser headless Chromium, driven here by the
// runtime's engine. The page a test gets is the one the window shows; the
// demo proxy is the Linux tree's, as for the loopback host.
//
// The runtime is installed into the tree's Wine prefix for this
// (<tree>/wine-webview) the way the Evergreen runtime installs itself.

import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Engine } from '../../tests/webview2/engine.mjs';
import { AVATARS, Child, Proxy, brandFor, watchProblems } from './harness.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(here, '../..');
const TREE = process.env.TARN_E2E_WEBVIEW2_TREE ? resolve(process.env.TARN_E2E_WEBVIEW2_TREE) : '';
const SHOTS = process.env.TARN_E2E_SHOTS ?? join(ROOT, 'build/e2e-screenshots');

/** True when the suite runs through the Windows program's window. */
export const windowMode = TREE !== '';
export const WINEPREFIX = TREE && join(TREE, 'wine-webview');
const WINE_RUN = join(ROOT, 'cmake/windows/wine-run.sh');
const WINESERVER = existsSync('/usr/bin/wineserver') ? '/usr/bin/wineserver' : '/usr/lib/wine/wineserver64';
const INSTALL = join(ROOT, 'tests/webview2/install.sh');
const PROGRAM = TREE && join(TREE, 'bin/tarn-afk-client-test.exe');
const PAGE_URL = 'https://tarn.localhost/index.html';
// Guards against a hang, not a measure of speed: Wine and a fresh Chromium.
const START_LIMIT_MS = 90_000;

/** A Linux path as Wine's Z: drive shows it. */
export const winePath = (p) => 'Z:' + resolve(p).replaceAll('/', '\\');

const wineEnv = () => ({ ...process.env, WINEPREFIX, WINEDEBUG: '-all', TARN_WINE_TREE: TREE });

/** Wine's reg.exe in the prefix. */
export async function wineReg(...args) {
  await run(WINE_RUN, ['reg', ...args], { env: wineEnv() });
}

/** Runs the runtime's installer in the prefix (`--per-user`, `--remove`). */
export async function installRuntime(...options) {
  await keepWineServer();
  await run(INSTALL, [TREE, ...options], { env: wineEnv() });
}

let engine;
let installed = false;
let serving = false;

/** One engine for the run. */
export async function sharedEngine() {
  engine ??= await new Engine().start();
  return engine;
}

export async function closeEngine() {
  await engine?.stop();
  engine = undefined;
  if (serving) await run(WINESERVER, ['-k'], { env: wineEnv() }).catch(() => {});
  serving = false;
}

/**
 * The prefix's Wine server kept up for the run (a program's start is then
 * the program's, not Wine's), started here on the run's display: Wine's
 * desktop process, which the first window starts, keeps the display of the
 * process that started it.
 */
async function keepWineServer() {
  if (serving) return;
  await run(WINE_RUN, ['cmd', '/c', 'exit'], { env: wineEnv() });
  // It stays in the background holding its output: not waited for beyond its start.
  await new Promise((res) => spawn(WINESERVER, ['-p'], { env: wineEnv(), stdio: 'ignore' }).on('exit', res));
  serving = true;
}

/** The next WebView the engine makes while `open()` runs, once its page has loaded. */
export async function nextView(engine, open) {
  const known = new Set(engine.views.values());
  const waiting = engine.waitForView((v) => !known.has(v), START_LIMIT_MS);
  await open?.();
  const view = await waiting;
  if (view.page.url() !== PAGE_URL) await new Promise((res) => view.once('loaded', res));
  return view;
}

/** tarn-afk-client-test.exe: its test log and its command channel. */
export class WindowProgram {
  static async start({ instance, dataDir, brandFile, hidden = false, env = {} }) {
    const p = new WindowProgram();
    p.engine = await sharedEngine();
    const args = [PROGRAM, '--instance', instance, '--data-dir', winePath(dataDir), '--brand', winePath(brandFile)];
    if (hidden) args.push('--hidden');
    p.child = new Child('tarn-afk-client-test.exe', WINE_RUN, args, {
      ...wineEnv(),
      TARN_WEBVIEW2_ENGINE: p.engine.address,
      ...env,
    });
    p.log = [];
    p.answers = new Map();
    p.nextId = 0;
    p.waiters = [];
    p.child.onLine = (line) => p.line(line);
    p.child.exited.then(() => {
      for (const w of p.waiters.splice(0)) w();
    });
    await p.waitLog('tray', START_LIMIT_MS);
    return p;
  }

  line(line) {
    const m = /^log (\S+) (.*)$/.exec(line);
    if (m) {
      this.log.push({ kind: m[1], text: JSON.parse(m[2]) });
    } else {
      const a = /^(c\d+) (ok|err) (.*)$/.exec(line);
      if (a) this.answers.set(a[1], { ok: a[2] === 'ok', text: a[3] });
    }
    for (const w of this.waiters.splice(0)) w();
  }

  /** Resolves once `test()` holds over what the program said; rejects past the limit. */
  until(test, what, limitMs = 30_000) {
    return new Promise((resolve, reject) => {
      const said = () => this.log.map((e) => `${e.kind} ${e.text}`.slice(0, 200)).join('; ');
      const timer = setTimeout(() => reject(this.child.failure(`never said ${what} (said: ${said()})`)), limitMs);
      const check = () => {
        const found = test();
        if (found) {
          clearTimeout(timer);
          resolve(found);
        } else if (this.child.exitStatus !== undefined) {
          clearTimeout(timer);
          reject(this.child.failure(`exited before ${what}`));
        } else {
          this.waiters.push(check);
        }
      };
      check();
    });
  }

  /** The first test log entry of this kind after `from` entries (or any). */
  waitLog(kind, limitMs, from = 0) {
    return this.until(() => this.log.slice(from).find((e) => e.kind === kind), `log ${kind}`, limitMs);
  }

  /** A command of the test variant (dispatch, state, memory, tray); its answer's JSON. */
  async command(...words) {
    const id = `c${++this.nextId}`;
    const [verb, ...rest] = words;
    this.child.proc.stdin.write([verb, id, ...rest].join(' ') + '\n');
    const answer = await this.until(() => this.answers.get(id), `the answer to ${verb}`);
    if (!answer.ok) throw new Error(`${verb}: ${answer.text}`);
    return JSON.parse(answer.text);
  }

  dispatch(name, args = {}) {
    return this.command('dispatch', name, JSON.stringify(args));
  }

  state() {
    return this.command('state');
  }

  /** Waits for the window's state to match. */
  async waitState(test, what, limitMs = 20_000) {
    const until = Date.now() + limitMs;
    for (;;) {
      const s = await this.state();
      if (test(s)) return s;
      if (Date.now() > until) throw new Error(`the window never was ${what}: ${JSON.stringify(s)}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  /** The WebView of the window `open()` makes the program open, once its page has loaded. */
  nextWindow(open) {
    return nextView(this.engine, open);
  }

  /** Ends it as "Çıkış" does; killed if it does not go. */
  async quit() {
    if (this.child.exitStatus !== undefined) return;
    await this.command('tray', 'quit').catch(() => {});
    const timer = setTimeout(() => this.child.proc.kill('SIGKILL'), 15_000);
    await this.child.exited;
    clearTimeout(timer);
  }
}

/**
 * The stack of a test through the window: a demo proxy, the program against
 * it (its window open, as after a start without --hidden) and the window's
 * page. Shaped as startStack's, with `program` in the host's place.
 */
export async function startWindowStack(t) {
  const stack = { problems: [], windowed: true };
  const dir = await mkdtemp(join(tmpdir(), 'tarn-e2e-win-'));
  stack.dir = dir;
  stack.dataDir = join(dir, 'data');
  await mkdir(stack.dataDir, { recursive: true });
  const instance = `tarn-e2e-${process.pid}-${Date.now()}`;
  t.after(async () => {
    await stack.program?.quit();
    await stack.proxy?.stop();
    await rm(dir, { recursive: true, force: true });
    // What the runtime reported about the program, the release checks once
    // the window closed among it, fails the test.
    const faults = stack.engine.faults.splice(0);
    if (faults.length) throw new Error(`the WebView2 runtime reported: ${JSON.stringify(faults)}`);
  });
  if (!installed) {
    await installRuntime();
    installed = true;
  }
  stack.proxy = await Proxy.start(join(dir, 'key'));
  stack.brand = await brandFor(stack.proxy, join(dir, 'brand.toml'));
  stack.engine = await sharedEngine();

  const watch = (view) => {
    stack.view = view;
    stack.context = view.context;
    return watchProblems(view.page, stack.problems);
  };
  stack.startProgram = async () => {
    const view = await nextView(stack.engine, async () => {
      stack.program = await WindowProgram.start({ instance, dataDir: stack.dataDir, brandFile: stack.brand });
    }).catch((e) => {
      // What the program said instead, for the record.
      const said = stack.program?.log.map((l) => `${l.kind} ${l.text}`).join('; ');
      throw new Error(`${e.message}; the program said: ${said}; stderr: ${stack.program?.child.stderr.trim()}`);
    });
    // No network here: the avatar services fail fast, as they would offline.
    await view.context.route(AVATARS, (r) => r.abort());
    return watch(view);
  };
  let page = await stack.startProgram();
  let handedOut = false;
  stack.newPage = async (url) => {
    if (url) throw new Error('the window loads its own page');
    if (handedOut || page.isClosed()) {
      page = watch(await stack.program.nextWindow(() => stack.program.command('tray', 'open')));
    }
    handedOut = true;
    return page;
  };
  stack.shot = async (p, name) => {
    await mkdir(SHOTS, { recursive: true });
    await p.screenshot({ path: join(SHOTS, `${name}-webview2.png`), animations: 'disabled' });
  };
  /** The program started again on the same data directory. */
  stack.restartHost = async () => {
    await stack.program.quit();
    page = await stack.startProgram();
    handedOut = false;
  };
  return stack;
}
