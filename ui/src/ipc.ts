// The page's one way to the application: invoke(name, args) and
// listen(event, fn), over whichever transport the page was opened in.

export type EventHandler = (payload: any) => void;

export interface Transport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, fn: EventHandler): () => void;
  /** Window operations of the page's own title strip, and the window's zoom. */
  windowOp(op: WindowOp, args?: Record<string, unknown>): void;
  /** The event stream, where the link to the program can be lost (the loopback host). */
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

// ---- Loopback host: HTTP commands and server-sent events -------------------

export interface LoopbackEnv {
  location: { hash: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage: { getItem(k: string): string | null; setItem(k: string, v: string): void };
  fetch: typeof fetch;
  EventSource: new (url: string) => {
    addEventListener(type: string, fn: (e: { data?: string }) => void): void;
    close(): void;
  };
}

const TOKEN_KEY = 'tarn-token';

/** Takes the token from the URL fragment once, then keeps it for the tab. */
export function loopbackToken(env: LoopbackEnv): string {
  const m = /(?:^#|&)token=([^&]*)/.exec(env.location.hash);
  if (m) {
    const token = decodeURIComponent(m[1]);
    env.sessionStorage.setItem(TOKEN_KEY, token);
    env.history.replaceState(null, '', env.location.pathname + env.location.search);
    return token;
  }
  return env.sessionStorage.getItem(TOKEN_KEY) ?? '';
}

export function loopbackTransport(env: LoopbackEnv): Transport {
  const token = loopbackToken(env);
  const listeners = new Listeners();
  const names = new Set<string>();
  const watchers: ((open: boolean) => void)[] = [];
  let source: InstanceType<LoopbackEnv['EventSource']> | null = null;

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
  const lose = () => {
    if (!source) return;
    source.close();
    source = null;
    report(false);
  };
  const open = () => {
    const s = new env.EventSource(`/events?token=${encodeURIComponent(token)}`);
    source = s;
    s.addEventListener('open', () => s === source && report(true));
    s.addEventListener('error', () => s === source && lose());
    for (const event of names) attach(s, event);
  };

  return {
    async invoke(name, args) {
      let res: Response;
      try {
        res = await env.fetch(`/ipc/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
          body: JSON.stringify(args),
        });
      } catch {
        lose();
        throw new Error(UNREACHABLE);
      }
      const text = await res.text();
      if (res.ok) return text === '' ? null : JSON.parse(text);
      let message = `HTTP ${res.status}`;
      try {
        const body = JSON.parse(text);
        if (body && typeof body.error === 'string') message = body.error;
      } catch {
        // not JSON: keep the status
      }
      throw new Error(message);
    },
    listen(event, fn) {
      if (!source) open();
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
        open();
      },
    },
  };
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
  });
}
