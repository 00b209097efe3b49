// The WebView2 test runtime's engine: the browser behind EmbeddedBrowserWebView.dll.
// Each environment the DLL opens connects here over loopback and gets a
// headless Chromium of its own (as a real environment has its own browser
// process); each WebView is a page in it. The DLL raises the WebView2 events;
// this side makes Chromium ask for them and do what they decided:
//
// - every request of the page is offered to the DLL (WebResourceRequested when
//   a filter matches); what it answers is what Chromium loads;
// - navigations ask NavigationStarting first and are aborted when cancelled;
// - `window.chrome.webview` in every document: its postMessage reaches the DLL,
//   PostWebMessageAsJson reaches its "message" listeners;
// - a document-created script takes effect some time after it was added (the
//   completion is sent then), so that a page loaded without waiting for it
//   misses it, as WebView2 says it may;
// - popups and permission requests ask the DLL and are refused when it says so;
// - a killed browser, a crashed renderer and one that stops answering are
//   reported, the last every few seconds while it lasts.
//
// Used in-process by the end-to-end harness (ui/e2e/webview2.mjs), or alone:
//   node tests/webview2/engine.mjs     prints "engine 127.0.0.1:<port>", then a
//   line per event ("view <id> created", "view <id> loaded <url>", "fault <text>").

import { EventEmitter } from 'node:events';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { CHROMIUM, CHROMIUM_ARGS } from '../../ui/e2e/chromium.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

// How long after AddScriptToExecuteOnDocumentCreated the script is in effect.
const SCRIPT_DELAY_MS = 300;
// A renderer that has not answered this long is unresponsive; reported again
// this often while it stays so.
const HANG_AFTER_MS = 6000;
const HANG_REPEAT_MS = 3000;
// COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
const OPERATION_CANCELED = 14;
// COREWEBVIEW2_PERMISSION_KIND and COREWEBVIEW2_PERMISSION_STATE_ALLOW
const PERMISSION = { microphone: 1, camera: 2, geolocation: 3, notifications: 4, 'clipboard-read': 6 };
const ALLOW = 1;
// Playwright's resource types as COREWEBVIEW2_WEB_RESOURCE_CONTEXT.
const CONTEXTS = {
  document: 1, stylesheet: 2, image: 3, media: 4, font: 5, script: 6, xhr: 7, fetch: 8,
  texttrack: 9, eventsource: 10, websocket: 11, manifest: 12, other: 16,
};

// In every document before its own scripts: the WebView2 page API over two bindings.
const PAGE_API = `(() => {
  if (window.chrome && window.chrome.webview) return;
  const target = new EventTarget();
  const webview = {
    postMessage(message) {
      const text = JSON.stringify(message);
      window.__tarnWebView2Post(text === undefined ? 'null' : text);
    },
    addEventListener: (type, fn, options) => target.addEventListener(type, fn, options),
    removeEventListener: (type, fn, options) => target.removeEventListener(type, fn, options),
  };
  Object.defineProperty(window, '__tarnWebView2Deliver', {
    value: (text) => target.dispatchEvent(new MessageEvent('message', { data: JSON.parse(text) })),
  });
  window.chrome = window.chrome || {};
  window.chrome.webview = webview;

  // Permission requests go to the host first (PermissionRequested).
  const ask = (kind) => window.__tarnWebView2Permission(kind);
  const denied = () => new DOMException('Permission denied', 'NotAllowedError');
  const geo = navigator.geolocation;
  if (geo) {
    const get = geo.getCurrentPosition.bind(geo);
    const watch = geo.watchPosition.bind(geo);
    const refuse = (error) => error && error({ code: 1, PERMISSION_DENIED: 1, message: 'User denied Geolocation' });
    geo.getCurrentPosition = (ok, error, o) => { ask('geolocation').then((a) => a ? get(ok, error, o) : refuse(error)); };
    geo.watchPosition = (ok, error, o) => { ask('geolocation').then((a) => a ? watch(ok, error, o) : refuse(error)); return 0; };
  }
  if (window.Notification) {
    const request = Notification.requestPermission.bind(Notification);
    Notification.requestPermission = () => ask('notifications').then((a) => a ? request() : 'denied');
  }
  const media = navigator.mediaDevices;
  if (media && media.getUserMedia) {
    const user = media.getUserMedia.bind(media);
    media.getUserMedia = (c) => ask(c && c.video ? 'camera' : 'microphone').then((a) => a ? user(c) : Promise.reject(denied()));
  }
  const clip = navigator.clipboard;
  if (clip && clip.readText) {
    const read = clip.readText.bind(clip);
    clip.readText = () => ask('clipboard-read').then((a) => a ? read() : Promise.reject(denied()));
  }
})();`;

export class Engine extends EventEmitter {
  constructor({ chromiumPath = CHROMIUM, chromiumArgs = CHROMIUM_ARGS } = {}) {
    super();
    this.chromiumPath = chromiumPath;
    this.chromiumArgs = chromiumArgs;
    /** Test failures the runtimes reported, with the process they came from. */
    this.faults = [];
    this.connections = new Set();
    this.views = new Map();
    this.nextView = 0;
    this.nextNav = 0;
    /** HRESULTs the next controller creations fail with (fault injection). */
    this.failControllers = [];
  }

  async start() {
    this.server = createServer((socket) => this.connections.add(new Connection(this, socket)));
    await new Promise((res) => this.server.listen(0, '127.0.0.1', res));
    this.address = `127.0.0.1:${this.server.address().port}`;
    return this;
  }

  /** The first view (existing or to come) for which `predicate` holds. */
  waitForView(predicate = () => true, timeoutMs = 60_000) {
    for (const v of this.views.values()) if (!v.closed && predicate(v)) return Promise.resolve(v);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off('view', on);
        reject(new Error('no WebView was created'));
      }, timeoutMs);
      const on = (v) => {
        if (!predicate(v)) return;
        clearTimeout(timer);
        this.off('view', on);
        resolve(v);
      };
      this.on('view', on);
    });
  }

  async stop() {
    this.server?.close();
    await Promise.all([...this.connections].map((c) => c.close()));
  }
}

/** One environment: its DLL's link and its browser. */
class Connection {
  constructor(engine, socket) {
    this.engine = engine;
    this.socket = socket;
    this.views = new Map();
    this.waiting = new Map();
    this.nextAsk = 0;
    socket.setNoDelay(true);
    createInterface({ input: socket, crlfDelay: Infinity }).on('line', (line) => {
      let m;
      try {
        m = JSON.parse(line);
      } catch {
        this.fault(`the runtime sent a line that is not JSON: ${line.slice(0, 200)}`);
        return;
      }
      this.handle(m).catch((e) => this.fault(`the engine failed on ${m.t}: ${e.stack ?? e}`));
    });
    socket.on('close', () => this.close());
    socket.on('error', () => {});
  }

  send(m) {
    if (!this.socket.destroyed) this.socket.write(JSON.stringify(m) + '\n');
  }

  fault(text) {
    this.engine.faults.push({ pid: this.pid, text });
    this.engine.emit('fault', text);
  }

  /** A question to the DLL, answered on its UI thread. */
  ask(view, body) {
    const id = ++this.nextAsk;
    return new Promise((resolve) => {
      if (this.socket.destroyed) return resolve({});
      this.waiting.set(id, resolve);
      this.send({ t: 'ask', id, view: view.id, ...body });
    });
  }

  async handle(m) {
    if (m.t === 'hello') {
      this.pid = m.pid;
      this.runtimeType = m.runtimeType;
      this.userDataFolder = m.userDataFolder;
      try {
        this.browser = await chromium.launch({
          executablePath: this.engine.chromiumPath,
          headless: true,
          args: this.engine.chromiumArgs,
        });
      } catch (e) {
        this.send({ t: 'refused', hr: 0x80004005 | 0, text: String(e) });
        return;
      }
      this.browser.on('disconnected', () => {
        if (!this.closing) this.send({ t: 'browserExited' });
      });
      this.send({ t: 'ready', version: this.browser.version() });
      return;
    }
    if (m.t === 'fault') return this.fault(m.text);
    if (m.t === 'reply') {
      const resolve = this.waiting.get(m.id);
      this.waiting.delete(m.id);
      return resolve?.(m);
    }
    if (m.t === 'create') {
      const fail = this.engine.failControllers.shift();
      if (fail !== undefined) {
        // As when the browser process goes while the controller is made.
        this.send({ t: 'createFailed', view: m.view, hr: fail });
        return;
      }
      const view = new View(this, m);
      try {
        await view.open();
      } catch (e) {
        this.send({ t: 'createFailed', view: m.view, hr: 0x80004005 | 0 });
        throw e;
      }
      this.views.set(m.view, view);
      this.send({ t: 'created', view: m.view });
      this.engine.views.set(view.key, view);
      this.engine.emit('view', view);
      return;
    }
    const view = this.views.get(m.view);
    if (!view) return;
    await view.handle(m);
  }

  /** Ends the browser process as a crash does. */
  async killBrowser() {
    const cdp = await this.browser.newBrowserCDPSession();
    cdp.send('Browser.crash').catch(() => {});
  }

  async close() {
    if (this.closing) return;
    this.closing = true;
    for (const resolve of this.waiting.values()) resolve({});
    this.waiting.clear();
    for (const v of this.views.values()) v.markClosed();
    this.socket.destroy();
    await this.browser?.close().catch(() => {});
    this.engine.connections.delete(this);
  }
}

/** One WebView: a page of the connection's browser. */
class View extends EventEmitter {
  constructor(connection, m) {
    super();
    this.connection = connection;
    this.id = m.view;
    this.key = ++connection.engine.nextView;
    this.bounds = { width: m.width, height: m.height };
    this.zoom = 1;
    this.visible = true;
    this.settings = {};
    this.closed = false;
    /** What happened, for tests: navigations and their decisions, popups, permissions. */
    this.log = [];
    this.popups = new Map();
    this.postChain = Promise.resolve();
    this.pendingNav = 0;
  }

  async open() {
    const browser = this.connection.browser;
    this.context = await browser.newContext({ viewport: null });
    await this.context.exposeBinding('__tarnWebView2Post', ({ frame }, text) => {
      // The top-level document's messages are the WebView's (WebMessageReceived).
      if (this.closed || frame !== this.page.mainFrame()) return;
      this.connection.send({ t: 'message', view: this.id, source: frame.url(), json: String(text) });
    });
    await this.context.exposeBinding('__tarnWebView2Permission', async ({ frame }, name) => {
      const kind = PERMISSION[name] ?? 0;
      const origin = new URL(frame.url()).origin;
      const { state } = await this.connection.ask(this, { what: 'permission', uri: frame.url(), kind, user: false });
      this.log.push({ permission: name, state: state ?? 0 });
      if (state !== ALLOW) return false;
      await this.context.grantPermissions([name], { origin }).catch(() => {});
      return true;
    });
    await this.context.addInitScript(PAGE_API);
    await this.context.route('**/*', (route, request) => this.route(route, request));
    this.page = await this.context.newPage();
    this.cdp = await this.context.newCDPSession(this.page);
    await this.applyViewport();
    this.context.on('page', (p) => {
      if (p !== this.page) setTimeout(() => this.decidePopup(p, p.url()), 50);
    });
    this.page.on('load', () => {
      if (!this.pendingNav) return;
      const nav = this.pendingNav;
      this.pendingNav = 0;
      this.connection.send({ t: 'navigationCompleted', view: this.id, nav, ok: true, status: 0, source: this.page.url() });
      this.emit('loaded', this.page.url());
    });
    this.page.on('requestfailed', (r) => {
      if (!r.isNavigationRequest() || r.frame() !== this.page.mainFrame() || !this.pendingNav) return;
      const nav = this.pendingNav;
      this.pendingNav = 0;
      this.connection.send({ t: 'navigationCompleted', view: this.id, nav, ok: false, status: 0 });
    });
    this.page.on('crash', () => {
      this.log.push({ processFailed: 'renderer' });
      this.connection.send({ t: 'processFailed', view: this.id, kind: 1 });
    });
    this.watchdog = setInterval(() => this.probe(), 1000);
  }

  markClosed() {
    if (this.closed) return;
    this.closed = true;
    clearInterval(this.watchdog);
    this.connection.engine.views.delete(this.key);
    this.emit('closed');
  }

  async handle(m) {
    switch (m.t) {
      case 'settings':
        this.settings = m.settings;
        return;
      case 'viewport':
        this.bounds = { width: m.width, height: m.height };
        this.zoom = m.zoom;
        return this.applyViewport();
      case 'visible':
        this.visible = m.value;
        return;
      case 'focus':
      case 'background':
        return;
      case 'script':
        // In effect a while later, for the documents created after that.
        await new Promise((res) => setTimeout(res, SCRIPT_DELAY_MS));
        if (this.closed) return;
        await this.page.addInitScript(m.source);
        this.connection.send({ t: 'scriptAdded', view: this.id, id: m.id });
        return;
      case 'navigate':
        this.hostNavigation = m.uri;
        await this.unhang();
        this.page.goto(m.uri).catch(() => {});
        return;
      case 'reload':
        await this.unhang();
        this.page.reload().catch(() => {});
        return;
      case 'post': {
        const json = m.json;
        this.postChain = this.postChain
          .then(() => this.page.evaluate((text) => window.__tarnWebView2Deliver?.(text), json))
          .catch(() => {});
        return;
      }
      case 'close':
        this.markClosed();
        await this.context.close().catch(() => {});
        return;
      default:
        this.connection.fault(`the runtime sent ${m.t}, which the engine does not know`);
    }
  }

  async applyViewport() {
    if (!this.cdp || this.closed) return;
    const width = Math.max(1, Math.round(this.bounds.width / this.zoom));
    const height = Math.max(1, Math.round(this.bounds.height / this.zoom));
    await this.cdp
      .send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: this.zoom, mobile: false })
      .catch(() => {});
  }

  async route(route, request) {
    let page;
    try {
      page = request.frame().page();
    } catch {
      return route.fallback();
    }
    if (this.closed) return route.abort('aborted');
    if (page !== this.page) {
      const handled = await this.decidePopup(page, request.url());
      return handled ? route.abort('aborted') : route.fallback();
    }
    const main = request.frame() === page.mainFrame();
    if (request.isNavigationRequest()) {
      const nav = ++this.connection.engine.nextNav;
      const user = main && this.hostNavigation === request.url();
      if (main) this.hostNavigation = undefined;
      const { cancel } = await this.connection.ask(this, {
        what: 'navigationStarting', uri: request.url(), frame: !main, user, redirect: false, nav,
      });
      this.log.push({ navigation: request.url(), frame: !main, cancelled: !!cancel });
      if (cancel) {
        if (main) this.connection.send({ t: 'navigationCompleted', view: this.id, nav, ok: false, status: OPERATION_CANCELED });
        return route.abort('aborted');
      }
      if (main) this.pendingNav = nav;
    }
    const answer = await this.connection.ask(this, {
      what: 'request', uri: request.url(), method: request.method(), context: CONTEXTS[request.resourceType()] ?? 16,
    });
    const r = answer.response;
    if (!r) return route.fallback();
    const headers = {};
    for (const [name, value] of r.headers) {
      const key = name.toLowerCase();
      headers[key] = key in headers ? `${headers[key]}, ${value}` : value;
    }
    this.log.push({ served: request.url(), status: r.status });
    return route.fulfill({ status: r.status, headers, body: Buffer.from(r.body, 'base64') }).catch(() => {});
  }

  /** A new window of the page: NewWindowRequested decides; handled, none loads. */
  decidePopup(popup, uri) {
    if (!this.popups.has(popup)) {
      this.popups.set(popup, this.connection.ask(this, { what: 'newWindow', uri, user: false }).then(({ handled }) => {
        this.log.push({ newWindow: uri, handled: !!handled });
        if (handled) popup.close().catch(() => {});
        return !!handled;
      }));
    }
    return this.popups.get(popup);
  }

  /** Watches for a renderer that stops answering (ProcessFailed, unresponsive). */
  probe() {
    if (this.closed || this.page.isClosed()) return;
    const now = Date.now();
    if (this.probeStarted === undefined) {
      this.probeStarted = now;
      this.page
        .evaluate('1')
        .then(() => (this.hung = false))
        .catch(() => {})
        .finally(() => (this.probeStarted = undefined));
      return;
    }
    if (now - this.probeStarted < HANG_AFTER_MS) return;
    if (this.lastHangReport && now - this.lastHangReport < HANG_REPEAT_MS) return;
    this.hung = true;
    this.lastHangReport = now;
    this.log.push({ processFailed: 'unresponsive' });
    this.connection.send({ t: 'processFailed', view: this.id, kind: 2 });
  }

  /** A navigation away ends a hung script (as a new renderer would). */
  async unhang() {
    if (!this.hung) return;
    await this.cdp.send('Runtime.terminateExecution').catch(() => {});
    this.hung = false;
    this.lastHangReport = undefined;
  }

  /** A fault to inject from a test. */
  hang() {
    // Not awaited: it never returns.
    this.page.evaluate('for (;;) {}').catch(() => {});
  }
}

// Alone: one engine until stdin closes or a signal, its events on stdout.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const engine = await new Engine().start();
  const say = (line) => process.stdout.write(line + '\n');
  engine.on('view', (v) => {
    say(`view ${v.key} created`);
    v.on('loaded', (url) => say(`view ${v.key} loaded ${url}`));
    v.on('closed', () => say(`view ${v.key} closed`));
  });
  engine.on('fault', (text) => say(`fault ${text}`));
  say(`engine ${engine.address}`);
  const end = async () => {
    await engine.stop();
    process.exit(0);
  };
  process.stdin.on('end', end);
  process.stdin.resume();
  for (const sig of ['SIGINT', 'SIGTERM']) process.once(sig, end);
}
