import { describe, expect, it, vi } from 'vitest';
import { desktopTransport, loopbackTransport, type DesktopHost, type LoopbackEnv } from './ipc';

function fakeEnv(hash: string, stored: Record<string, string> = {}) {
  const storage = { ...stored };
  const sources: FakeEventSource[] = [];
  class FakeEventSource {
    listeners = new Map<string, ((e: { data?: string }) => void)[]>();
    constructor(public url: string) {
      sources.push(this);
    }
    addEventListener(type: string, fn: (e: { data?: string }) => void) {
      this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
    }
    closed = false;
    close() {
      this.closed = true;
    }
    fire(type: string, data = '') {
      for (const fn of this.listeners.get(type) ?? []) fn({ data });
    }
  }
  const fetch = vi.fn();
  const env: LoopbackEnv = {
    location: { hash, pathname: '/', search: '' },
    history: { replaceState: vi.fn() },
    sessionStorage: {
      getItem: (k) => storage[k] ?? null,
      setItem: (k, v) => void (storage[k] = v),
    },
    fetch: fetch as unknown as typeof globalThis.fetch,
    EventSource: FakeEventSource,
  };
  return { env, fetch, sources, storage };
}

const reply = (status: number, body: string) =>
  ({ ok: status >= 200 && status < 300, status, text: async () => body }) as Response;

describe('loopback transport', () => {
  it('takes the token from the fragment once, keeps it and clears the fragment', async () => {
    const { env, fetch, storage } = fakeEnv('#token=abc%2F1');
    fetch.mockResolvedValue(reply(200, '{"version":"1.0.0"}'));
    const ipc = loopbackTransport(env);
    expect(storage['tarn-token']).toBe('abc/1');
    expect(env.history.replaceState).toHaveBeenCalledWith(null, '', '/');

    await expect(ipc.invoke('app_info', {})).resolves.toEqual({ version: '1.0.0' });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/ipc/app_info');
    expect(init.method).toBe('POST');
    expect(init.headers.Authorization).toBe('Bearer abc/1');
    expect(init.body).toBe('{}');

    // A reload has no fragment: the token comes from the tab's storage.
    const again = fakeEnv('', { 'tarn-token': 'abc/1' });
    again.fetch.mockResolvedValue(reply(200, 'null'));
    await loopbackTransport(again.env).invoke('chat_focus', { id: null });
    expect(again.fetch.mock.calls[0][1].headers.Authorization).toBe('Bearer abc/1');
    expect(again.fetch.mock.calls[0][1].body).toBe('{"id":null}');
    expect(again.env.history.replaceState).not.toHaveBeenCalled();
  });

  it('turns error replies into their text', async () => {
    const { env, fetch } = fakeEnv('#token=t');
    const ipc = loopbackTransport(env);
    fetch.mockResolvedValueOnce(reply(400, '{"error":"Hesap bulunamadı."}'));
    await expect(ipc.invoke('chat_export', { id: 'x' })).rejects.toThrow('Hesap bulunamadı.');
    fetch.mockResolvedValueOnce(reply(502, '<html>bad gateway</html>'));
    await expect(ipc.invoke('app_info', {})).rejects.toThrow('HTTP 502');
  });

  it('a request that never reaches the program fails in Turkish and takes the stream down', async () => {
    const { env, fetch, sources } = fakeEnv('#token=t');
    const ipc = loopbackTransport(env);
    const seen: boolean[] = [];
    ipc.stream!.onChange((open) => seen.push(open));
    ipc.listen('bot-status', vi.fn());
    fetch.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(ipc.invoke('app_info', {})).rejects.toThrow('Programa ulaşılamadı.');
    expect(sources[0].closed).toBe(true);
    expect(seen).toEqual([false]);
  });

  it('reports the stream opening and lost, and reopens it with every event it had', () => {
    const { env, sources } = fakeEnv('#token=t');
    const ipc = loopbackTransport(env);
    const seen: boolean[] = [];
    ipc.stream!.onChange((open) => seen.push(open));
    const status = vi.fn();
    ipc.listen('bot-status', status);
    ipc.listen('bot-chat', vi.fn());
    sources[0].fire('open');
    // The browser's own retry is stopped: the page decides when to try again.
    sources[0].fire('error');
    expect(sources[0].closed).toBe(true);
    sources[0].fire('error');
    sources[0].fire('open');
    expect(seen).toEqual([true, false]);

    ipc.stream!.reopen();
    expect(sources).toHaveLength(2);
    expect(sources[1].url).toBe('/events?token=t');
    expect([...sources[1].listeners.keys()].sort()).toEqual(['bot-chat', 'bot-status', 'error', 'open']);
    sources[1].fire('open');
    sources[1].fire('bot-status', '{"id":"a"}');
    expect(seen).toEqual([true, false, true]);
    expect(status).toHaveBeenCalledExactlyOnceWith({ id: 'a' });
  });

  it('delivers named events from one event stream', () => {
    const { env, sources } = fakeEnv('#token=t k');
    const ipc = loopbackTransport(env);
    const a = vi.fn();
    const b = vi.fn();
    const off = ipc.listen('bot-status', a);
    ipc.listen('bot-status', b);
    ipc.listen('bot-chat', vi.fn());
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('/events?token=t%20k');

    sources[0].fire('bot-status', '{"id":"x","status":{"state":"online"}}');
    expect(a).toHaveBeenCalledWith({ id: 'x', status: { state: 'online' } });
    expect(b).toHaveBeenCalledTimes(1);

    off();
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    sources[0].fire('bot-status', 'not json');
    quiet.mockRestore();
    sources[0].fire('bot-status', '{"id":"y"}');
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
  });
});

describe('desktop transport', () => {
  function host(answer: (msg: any) => unknown) {
    const postMessage = vi.fn(async (msg: unknown) => answer(msg));
    const h: DesktopHost = { webkit: { messageHandlers: { tarn: { postMessage } } } };
    return { h, postMessage, ipc: desktopTransport(h, h.webkit!.messageHandlers!.tarn!) };
  }

  it('posts the command and unwraps ok and err replies', async () => {
    const { ipc, postMessage } = host((m) =>
      m.cmd === 'bot_connect' ? { err: 'Bağlanmak için önce hesabın /login şifresini gir.' } : { ok: m.cmd === 'x' ? null : 2 },
    );
    await expect(ipc.invoke('bot_connect_all', {})).resolves.toBe(2);
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'bot_connect_all', args: {} });
    await expect(ipc.invoke('x', { a: 1 })).resolves.toBeNull();
    await expect(ipc.invoke('bot_connect', { id: 'a' })).rejects.toThrow(
      'Bağlanmak için önce hesabın /login şifresini gir.',
    );
  });

  it('rejects a reply of neither form', async () => {
    const { ipc } = host(() => undefined);
    await expect(ipc.invoke('app_info', {})).rejects.toThrow();
  });

  it('receives events through the global hook and sends window operations', () => {
    const { h, ipc, postMessage } = host(() => ({ ok: null }));
    const fn = vi.fn();
    ipc.listen('update-available', fn);
    h.__tarnEvent!('update-available', { version: '1.0.1', notes: null });
    h.__tarnEvent!('bot-chat', { id: 'a', lines: [] });
    expect(fn).toHaveBeenCalledExactlyOnceWith({ version: '1.0.1', notes: null });
    ipc.windowOp('start_drag');
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'window.start_drag', args: {} });
  });
});
