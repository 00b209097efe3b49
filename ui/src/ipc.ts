// The page's one way to the application: invoke(name, args) and
// listen(event, fn), over whichever transport the page was opened in.

export type EventHandler = (payload: any) => void;

export interface Transport {
  /** The way in, where the page must sign in (the web server). */
  gate?: Gate;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, fn: EventHandler): () => void;
  /** Window operations of the page's own title strip, and the window's zoom. */
  windowOp(op: WindowOp, args?: Record<string, unknown>): void;
  /** The event stream, where the link to the program can be lost (the web server). */
  stream?: EventStream;
}

export type WindowOp = 'close' | 'minimize' | 'start_drag' | 'toggle_maximize' | 'set_zoom';

export interface EventStream {
  /** `fn(true)` each time the stream opens, `fn(false)` once it is lost. */
  onChange(fn: (open: boolean) => void): void;
  /** Opens the stream anew (closing one still open). */
  reopen(): void;
}

/** A request that never reached the program. */
export const UNREACHABLE = 'Programa ulaşılamadı.';

/** Text of a failure, whatever was thrown. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

class Listeners {
  private map = new Map<string, Set<EventHandler>>();

  add(event: string, fn: EventHandler): () => void {
    let set = this.map.get(event);
    if (!set) {
      set = new Set();
      this.map.set(event, set);
    }
    set.add(fn);
    return () => set!.delete(fn);
  }

  emit(event: string, payload: unknown): void {
    for (const fn of [...(this.map.get(event) ?? [])]) {
      try {
        fn(payload);
      } catch (e) {
        console.error(`listener of ${event} failed:`, e);
      }
    }
  }
}

// ---- Desktop: WebKitGTK script messages with replies -----------------------

export interface WebkitHandler {
  postMessage(msg: unknown): Promise<unknown>;
}

export interface DesktopHost {
  webkit?: { messageHandlers?: { tarn?: WebkitHandler } };
  __tarnEvent?: (name: string, payload: unknown) => void;
}

export function desktopHandler(host: DesktopHost): WebkitHandler | undefined {
  return host.webkit?.messageHandlers?.tarn;
}

export function desktopTransport(host: DesktopHost, handler: WebkitHandler): Transport {
  const listeners = new Listeners();
  host.__tarnEvent = (name, payload) => listeners.emit(name, payload);

  const post = async (cmd: string, args: Record<string, unknown>) => {
    const reply = (await handler.postMessage({ cmd, args })) as
      | { ok?: unknown; err?: string }
      | null
      | undefined;
    if (reply && typeof reply === 'object' && 'err' in reply) {
      throw new Error(String(reply.err));
    }
    if (reply && typeof reply === 'object' && 'ok' in reply) return reply.ok;
    throw new Error('Geçersiz yanıt');
  };

  return {
    invoke: post,
    listen: (event, fn) => listeners.add(event, fn),
    windowOp: (op, args = {}) => {
      post(`window.${op}`, args).catch((e) => console.error(`window.${op}:`, e));
    },
  };
}

// ---- Web server: HTTP commands and server-sent events ----------------------

export interface LoopbackEnv {
  location: { hash: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage: {
    getItem(k: string): string | null;
    setItem(k: string, v: string): void;
    removeItem(k: string): void;
  };
  fetch: typeof fetch;
  EventSource: new (url: string) => {
    readyState: number;
    addEventListener(type: string, fn: (e: { data?: string }) => void): void;
    close(): void;
  };
  /** 16 random bytes as hex: this page's name for itself. */
  randomId(): string;
}

/** Why the page asks for the access token. */
export type SignInReason =
  | 'none' // no session in this tab yet (a bookmark, a new tab)
  | 'code' // the address's one-time code is spent, stale or unreadable
  | 'wrong' // the token given was not the program's
  | 'lost' // the session stopped working: the token was replaced
  | 'unreachable'; // the program did not answer

export interface SignInNeed {
  reason: SignInReason;
  /** Where the token is kept, when the program has a token file. */
  tokenFile?: string;
}

/**
 * The way in. The lasting token never travels in an address: a printed
 * address carries a one-time code, traded here for a session credential kept
 * in the tab (sessionStorage); a bookmark or a new tab signs in with the
 * token from the token file.
 */
export interface Gate {
  /** Null when the page may start; what to ask for otherwise. */
  start(): Promise<SignInNeed | null>;
  /** The token pasted on the sign-in screen; null once signed in. */
  signIn(token: string): Promise<SignInNeed | null>;
  /** Called once when a command finds the session no longer valid. */
  onLost(fn: (need: SignInNeed) => void): void;
}

const SESSION_KEY = 'tarn-session';
/** Commands in one request, as the web server takes them. */
const MAX_CALLS = 32;

/** The one-time code of the address's fragment; 'bad' for one that cannot be read. */
export function takeCode(hash: string): string | 'bad' | null {
  if (hash === '' || hash === '#') return null;
  const m = /(?:^#|&)code=([^&]*)/.exec(hash);
  if (!m) return 'bad';
  try {
    const code = decodeURIComponent(m[1]);
    return /^[0-9a-f]{32}$/.test(code) ? code : 'bad';
  } catch {
    return 'bad'; // a malformed escape (URIError)
  }
}

async function errorOf(res: Response): Promise<{ message: string; tokenFile?: string }> {
  const text = await res.text();
  let message = `HTTP ${res.status}`;
  let tokenFile: string | undefined;
  try {
    const body = JSON.parse(text);
    if (body && typeof body.error === 'string') message = body.error;
    if (body && typeof body.tokenFile === 'string') tokenFile = body.tokenFile;
  } catch {
    // not JSON: keep the status
  }
  return { message, tokenFile };
}

export function loopbackTransport(env: LoopbackEnv): Transport & { gate: Gate } {
  const page = env.randomId();
  let session = env.sessionStorage.getItem(SESSION_KEY) ?? '';
  const listeners = new Listeners();
  let source: InstanceType<LoopbackEnv['EventSource']> | null = null;
  const names = new Set<string>();
  const watchers: ((open: boolean) => void)[] = [];
  let lost: ((need: SignInNeed) => void) | null = null;
  // The page's chat focus, told again whenever its event stream (re)opens:
  // the program forgets a page's focus when its last stream closes.
  let focus: Record<string, unknown> | null = null;

  const loseSession = (tokenFile?: string) => {
    env.sessionStorage.removeItem(SESSION_KEY);
    const fn = lost;
    lost = null;
    fn?.({ reason: 'lost', tokenFile });
  };

  /** POST /session with a token or a code; the need left, null once in. */
  async function trade(credential: string, failed: SignInReason): Promise<SignInNeed | null> {
    let res: Response;
    try {
      res = await env.fetch('/session', {
        method: 'POST',
        headers: { Authorization: `Bearer ${credential}` },
      });
    } catch {
      return { reason: 'unreachable' };
    }
    if (res.ok) {
      const body = (await res.json()) as { session?: unknown };
      if (typeof body.session !== 'string') return { reason: 'unreachable' };
      session = body.session;
      env.sessionStorage.setItem(SESSION_KEY, session);
      return null;
    }
    const { tokenFile } = await errorOf(res);
    return res.status === 401 ? { reason: failed, tokenFile } : { reason: 'unreachable' };
  }

  // The calls of one moment go in one request (POST /ipc): over a slow link
  // the page's start is then one round trip, not one per command.
  interface Call {
    cmd: string;
    args: Record<string, unknown>;
    resolve(v: unknown): void;
    reject(e: unknown): void;
  }
  let queued: Call[] = [];

  async function send(calls: Call[]) {
    try {
      const res = await env
        .fetch('/ipc', {
          method: 'POST',
          headers: {
            'Content-Type': 'application/json',
            Authorization: `Bearer ${session}`,
            'Tarn-Page': page,
          },
          body: JSON.stringify(calls.map(({ cmd, args }) => ({ cmd, args }))),
        })
        .catch(() => {
          loseStream();
          throw new Error(UNREACHABLE);
        });
      if (!res.ok) {
        const { message, tokenFile } = await errorOf(res);
        if (res.status === 401) loseSession(tokenFile);
        throw new Error(message);
      }
      const replies = (await res.json()) as unknown;
      calls.forEach((c, i) => {
        const r = Array.isArray(replies) ? (replies[i] as { ok?: unknown; err?: unknown } | null) : null;
        if (r && typeof r === 'object' && 'err' in r) c.reject(new Error(String(r.err)));
        else if (r && typeof r === 'object' && 'ok' in r) c.resolve(r.ok);
        else c.reject(new Error('Geçersiz yanıt'));
      });
    } catch (e) {
      for (const c of calls) c.reject(e);
    }
  }

  function invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    if (name === 'chat_focus') focus = args;
    return new Promise((resolve, reject) => {
      queued.push({ cmd: name, args, resolve, reject });
      if (queued.length > 1) return;
      queueMicrotask(() => {
        const calls = queued;
        queued = [];
        for (let i = 0; i < calls.length; i += MAX_CALLS) void send(calls.slice(i, i + MAX_CALLS));
      });
    });
  }

  const gate: Gate = {
    async start() {
      const code = takeCode(env.location.hash);
      if (code !== null) {
        // Out of the address bar (and so out of a bookmark) at once.
        env.history.replaceState(null, '', env.location.pathname + env.location.search);
      }
      if (code !== null && code !== 'bad') {
        const need = await trade(code, 'code');
        if (need === null || need.reason === 'unreachable') return need;
        if (session) return null; // the tab's own session still holds
        return need;
      }
      if (session) return null;
      const reason = code === 'bad' ? 'code' : 'none';
      try {
        const res = await env.fetch('/session');
        const body = res.ok ? ((await res.json()) as { tokenFile?: unknown }) : {};
        return typeof body.tokenFile === 'string' ? { reason, tokenFile: body.tokenFile } : { reason };
      } catch {
        return { reason: 'unreachable' };
      }
    },
    async signIn(token) {
      const given = token.trim();
      // Not the program's (its token is hex), and no header may carry it.
      if (!/^[\x21-\x7e]+$/.test(given)) return { reason: 'wrong' };
      return trade(given, 'wrong');
    },
    onLost(fn) {
      lost = fn;
    },
  };

  const attach = (s: NonNullable<typeof source>, event: string) =>
    s.addEventListener(event, (e) => {
      let payload: unknown;
      try {
        payload = JSON.parse(e.data ?? '');
      } catch {
        console.error(`bad ${event} payload`);
        return;
      }
      listeners.emit(event, payload);
    });
  const report = (open: boolean) => watchers.forEach((fn) => fn(open));
  // The browser's own retry is stopped: the page retries on a schedule of its own.
  function loseStream() {
    if (!source) return;
    source.close();
    source = null;
    report(false);
  }
  function openStream() {
    const es = new env.EventSource(
      `/events?session=${encodeURIComponent(session)}&page=${encodeURIComponent(page)}`,
    );
    source = es;
    es.addEventListener('open', () => {
      if (es !== source) return;
      if (focus) invoke('chat_focus', focus).catch(() => {});
      report(true);
    });
    es.addEventListener('error', () => {
      if (es !== source) return;
      loseStream();
      // A refused stream and a stopped program look alike here: a command
      // tells them apart (a refused session leads to the sign-in screen).
      invoke('app_info', {}).catch(() => {});
    });
    for (const event of names) attach(es, event);
  }

  return {
    gate,
    invoke,
    listen(event, fn) {
      if (!source) openStream();
      if (!names.has(event)) {
        names.add(event);
        attach(source!, event);
      }
      return listeners.add(event, fn);
    },
    windowOp() {},
    stream: {
      onChange: (fn) => void watchers.push(fn),
      reopen() {
        if (source) source.close();
        openStream();
      },
    },
  };
}

function randomId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Picks the transport the page was opened in. */
export function createTransport(): Transport {
  const host = window as unknown as DesktopHost;
  const handler = desktopHandler(host);
  if (handler) return desktopTransport(host, handler);
  return loopbackTransport({
    location: window.location,
    history: window.history,
    sessionStorage: window.sessionStorage,
    fetch: window.fetch.bind(window),
    EventSource: window.EventSource,
    randomId,
  });
}
