import { describe, expect, it, vi } from 'vitest';
import {
  desktopTransport,
  loopbackTransport,
  takeCode,
  type DesktopHost,
  type LoopbackEnv,
} from './ipc';

const CODE = '0123456789abcdef0123456789abcdef';
const TOKEN = 'fedcba9876543210fedcba9876543210';

function fakeEnv(hash: string, stored: Record<string, string> = {}) {
  const storage: Record<string, string> = { ...stored };
  const sources: FakeEventSource[] = [];
  class FakeEventSource {
    readyState = 0;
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
      removeItem: (k) => void delete storage[k],
    },
    fetch: fetch as unknown as typeof globalThis.fetch,
    EventSource: FakeEventSource,
    randomId: () => 'page-1',
  };
  return { env, fetch, sources, storage };
}

const reply = (status: number, body: string) =>
  ({
    ok: status >= 200 && status < 300,
    status,
    text: async () => body,
    json: async () => JSON.parse(body),
  }) as Response;
const refused = (tokenFile?: string) =>
  reply(401, JSON.stringify({ error: 'erişim anahtarı geçersiz', code: 'unauthorized', tokenFile }));

describe('web server transport', () => {
  it('trades the address code for a session kept in the tab, and clears the address', async () => {
    const { env, fetch, storage } = fakeEnv(`#code=${CODE}`);
    fetch.mockResolvedValueOnce(reply(200, '{"session":"s1"}'));
    const ipc = loopbackTransport(env);
    await expect(ipc.gate.start()).resolves.toBeNull();
    expect(env.history.replaceState).toHaveBeenCalledWith(null, '', '/');
    expect(fetch.mock.calls[0]).toEqual(['/session', { method: 'POST', headers: { Authorization: `Bearer ${CODE}` } }]);
    expect(storage['tarn-session']).toBe('s1');

    // The calls of one moment go in one request, answered in order.
    fetch.mockResolvedValueOnce(reply(200, '[{"ok":{"version":"1.0.0"}},{"err":"Hesap bulunamadı."},{"ok":null}]'));
    const calls = [
      ipc.invoke('app_info', {}),
      ipc.invoke('chat_export', { id: 'x' }),
      ipc.invoke('chat_focus', { id: null }),
    ];
    await expect(calls[0]).resolves.toEqual({ version: '1.0.0' });
    await expect(calls[1]).rejects.toThrow('Hesap bulunamadı.');
    await expect(calls[2]).resolves.toBeNull();
    expect(fetch).toHaveBeenCalledTimes(2);
    const [url, init] = fetch.mock.calls[1];
    expect(url).toBe('/ipc');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer s1', 'Tarn-Page': 'page-1' });
    expect(JSON.parse(init.body)).toEqual([
      { cmd: 'app_info', args: {} },
      { cmd: 'chat_export', args: { id: 'x' } },
      { cmd: 'chat_focus', args: { id: null } },
    ]);

    // A reload: no address code, the tab's session, no request before the page starts.
    const again = fakeEnv('', { 'tarn-session': 's1' });
    await expect(loopbackTransport(again.env).gate.start()).resolves.toBeNull();
    expect(again.fetch).not.toHaveBeenCalled();
    expect(again.env.history.replaceState).not.toHaveBeenCalled();
  });

  it.each([
    ['', null],
    [`#code=${CODE}`, CODE],
    [`#x=1&code=${CODE.toUpperCase()}`, 'bad'],
    ['#code=%E0%A4%A', 'bad'], // a malformed escape: no URIError
    [`#token=${TOKEN}`, 'bad'], // the old bookmarks: never taken
    ['#code=', 'bad'],
  ])('reads the fragment %j as %j', (hash, code) => {
    expect(takeCode(hash)).toBe(code);
  });

  it('signs in with the token from the file, naming the file on the way', async () => {
    const { env, fetch, storage } = fakeEnv('');
    const ipc = loopbackTransport(env);
    fetch.mockResolvedValueOnce(reply(200, '{"tokenFile":"/home/u/.config/x/token"}'));
    await expect(ipc.gate.start()).resolves.toEqual({ reason: 'none', tokenFile: '/home/u/.config/x/token' });
    expect(fetch.mock.calls[0]).toEqual(['/session']);

    fetch.mockResolvedValueOnce(refused('/home/u/.config/x/token'));
    await expect(ipc.gate.signIn('0badc0de')).resolves.toMatchObject({ reason: 'wrong' });
    // Text no header can carry is refused here, not sent.
    await expect(ipc.gate.signIn('yanlış')).resolves.toEqual({ reason: 'wrong' });
    expect(fetch).toHaveBeenCalledTimes(2);
    fetch.mockResolvedValueOnce(reply(200, '{"session":"s2"}'));
    await expect(ipc.gate.signIn(` ${TOKEN}\n`)).resolves.toBeNull();
    expect(fetch.mock.calls[2][1].headers).toEqual({ Authorization: `Bearer ${TOKEN}` });
    expect(storage['tarn-session']).toBe('s2');

    fetch.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(ipc.gate.signIn(TOKEN)).resolves.toEqual({ reason: 'unreachable' });
  });

  it('a spent or unreadable code asks for the token, unless the tab has a session', async () => {
    const spent = fakeEnv(`#code=${CODE}`);
    spent.fetch.mockResolvedValueOnce(refused());
    await expect(loopbackTransport(spent.env).gate.start()).resolves.toMatchObject({ reason: 'code' });

    const bad = fakeEnv('#code=%E0%A4%A');
    bad.fetch.mockResolvedValueOnce(reply(200, '{}'));
    await expect(loopbackTransport(bad.env).gate.start()).resolves.toMatchObject({ reason: 'code' });
    expect(bad.env.history.replaceState).toHaveBeenCalled();

    const kept = fakeEnv(`#code=${CODE}`, { 'tarn-session': 's1' });
    kept.fetch.mockResolvedValueOnce(refused());
    await expect(loopbackTransport(kept.env).gate.start()).resolves.toBeNull();
  });

  it('a refused session goes, and the page is told once', async () => {
    const { env, fetch, storage } = fakeEnv('', { 'tarn-session': 'old' });
    const ipc = loopbackTransport(env);
    const lost = vi.fn();
    ipc.gate.onLost(lost);
    fetch.mockResolvedValue(refused('/t'));
    await expect(ipc.invoke('app_info', {})).rejects.toThrow('erişim anahtarı geçersiz');
    await expect(ipc.invoke('app_info', {})).rejects.toThrow('erişim anahtarı geçersiz');
    expect(lost).toHaveBeenCalledExactlyOnceWith({ reason: 'lost', tokenFile: '/t' });
    expect(storage['tarn-session']).toBeUndefined();
  });

  it('turns failed requests and malformed answers into their text', async () => {
    const { env, fetch } = fakeEnv('', { 'tarn-session': 's' });
    const ipc = loopbackTransport(env);
    fetch.mockResolvedValueOnce(reply(400, '{"error":"geçersiz argümanlar: JSON okunamadı"}'));
    await expect(ipc.invoke('chat_export', { id: 'x' })).rejects.toThrow('geçersiz argümanlar: JSON okunamadı');
    fetch.mockResolvedValueOnce(reply(502, '<html>bad gateway</html>'));
    await expect(ipc.invoke('app_info', {})).rejects.toThrow('HTTP 502');
    fetch.mockResolvedValueOnce(reply(200, '[{"neither":1}]'));
    await expect(ipc.invoke('app_info', {})).rejects.toThrow('Geçersiz yanıt');
  });

  it('a request that never reaches the program fails in Turkish and takes the stream down', async () => {
    const { env, fetch, sources } = fakeEnv('', { 'tarn-session': 's' });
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
    const { env, sources } = fakeEnv('', { 'tarn-session': 's' });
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
    expect(sources[1].url).toBe('/events?session=s&page=page-1');
    expect([...sources[1].listeners.keys()].sort()).toEqual(['bot-chat', 'bot-status', 'error', 'open']);
    sources[1].fire('open');
    sources[1].fire('bot-status', '{"id":"a"}');
    expect(seen).toEqual([true, false, true]);
    expect(status).toHaveBeenCalledExactlyOnceWith({ id: 'a' });
  });

  it('delivers named events from one stream of this page, and tells its chat focus again on each opening', async () => {
    const { env, fetch, sources } = fakeEnv('', { 'tarn-session': 's k' });
    fetch.mockResolvedValue(reply(200, '[{"ok":null}]'));
    const ipc = loopbackTransport(env);
    const a = vi.fn();
    const b = vi.fn();
    const off = ipc.listen('bot-status', a);
    ipc.listen('bot-status', b);
    ipc.listen('bot-chat', vi.fn());
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('/events?session=s%20k&page=page-1');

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

    sources[0].fire('open');
    expect(fetch).not.toHaveBeenCalled(); // no focus yet
    await ipc.invoke('chat_focus', { id: 'acc' });
    sources[0].fire('open'); // reconnected
    await Promise.resolve();
    await new Promise((r) => setTimeout(r));
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(JSON.parse(fetch.mock.calls[1][1].body)).toEqual([{ cmd: 'chat_focus', args: { id: 'acc' } }]);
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
