import { describe, expect, it } from 'vitest';
import type { Transport } from './ipc';
import { createStore, NEW } from './store';
import type { AccountView, BotStatus, ChatLine } from './types';

const account = (id: string, username: string): AccountView => ({
  id,
  username,
  hasPassword: true,
  targetId: 'lobby',
  autoReconnect: true,
  afterCommands: [],
});

const status = (state: BotStatus['state']): BotStatus => ({
  state,
  detail: '',
  onlineSince: null,
  retryAt: null,
  reconnects: 0,
  pingMs: null,
  server: null,
});

const line = (text: string, kind: ChatLine['kind'] = 'player'): ChatLine => ({ ts: 1, kind, spans: [{ text }] });

/** A fake application: answers from a table, records calls, fires events. */
function fakeApp(answers: Record<string, (args: any) => unknown>, opened: string[] = [], downloads: [string, string][] = []) {
  const calls: [string, any][] = [];
  const handlers = new Map<string, ((p: any) => void)[]>();
  let linkWatcher: (open: boolean) => void = () => {};
  const ipc: Transport = {
    invoke: async (name, args) => {
      calls.push([name, args]);
      const answer = answers[name];
      if (!answer) return null;
      return answer(args);
    },
    listen: (event, fn) => {
      handlers.set(event, [...(handlers.get(event) ?? []), fn]);
      return () => {};
    },
    windowOp: (op, args) => void calls.push([`window.${op}`, args]),
    stream: { onChange: (fn) => void (linkWatcher = fn), reopen: () => {} },
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((fn) => fn(payload));
  /** The event stream's state, as the transport reports it. */
  const stream = (open: boolean) => linkWatcher(open);
  const timers: (() => void)[] = [];
  const store = createStore(
    ipc,
    { now: () => 1000, setTimeout: (fn) => timers.push(fn) },
    { open: (url) => void opened.push(url), download: (name, text) => void downloads.push([name, text]) },
  );
  return { store, calls, emit, timers, opened, downloads, stream };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function standard(extra: Record<string, (args: any) => unknown> = {}, downloads: [string, string][] = []) {
  return fakeApp({
    app_info: () => ({ version: '1.0.0', host: 'h', maxAccounts: 3, dataDir: '/d' }),
    accounts_list: () => [account('a', 'Steve'), account('b', 'Alex')],
    bot_statuses: () => ({ a: status('online') }),
    settings_get: () => ({ closeToTray: false }),
    update_status: () => null,
    chat_history: ({ id }) => [line(`history of ${id}`)],
    ...extra,
  }, [], downloads);
}

describe('start-up', () => {
  it('loads everything, selects the first account and fetches its chat', async () => {
    const { store, calls } = standard();
    await store.start();
    await flush();
    expect(store.ready.value).toBe(true);
    expect(store.settings.value).toMatchObject({ closeToTray: false, showTimestamps: true });
    expect(store.selectedId.value).toBe('a');
    expect(calls.slice(6)).toEqual([
      ['chat_focus', { id: 'a' }],
      ['chat_history', { id: 'a' }],
    ]);
    expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['history of a']);
    // An account without a status counts as stopped.
    expect(store.statusOf('b').detail).toBe('Durduruldu');
  });

  it('selects the new-account form when there is no account', async () => {
    const { store, calls } = standard({ accounts_list: () => [] });
    await store.start();
    await flush();
    expect(store.selectedId.value).toBe(NEW);
    expect(store.focusRequest.value).toEqual({ target: 'name' });
    expect(calls[calls.length - 1]).toEqual(['chat_focus', { id: null }]);
  });

  it('shows the failure for good when a start-up command fails', async () => {
    const { store } = standard({
      settings_get: () => {
        throw new Error('bozuk');
      },
    });
    await store.start();
    expect(store.ready.value).toBe(false);
    expect(store.failure.value).toBe('bozuk');
  });
});

describe('events', () => {
  it('keeps chat of the selected account only and counts whispers of the others', async () => {
    const { store, emit } = standard();
    await store.start();
    await flush();
    emit('bot-chat', { id: 'b', lines: [line('not shown')] });
    emit('bot-chat', { id: 'a', lines: [line('one'), line('two')] });
    expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['history of a', 'one', 'two']);

    emit('bot-whisper', { id: 'b', line: line('psst', 'whisper') });
    emit('bot-whisper', { id: 'b', line: line('psst', 'whisper') });
    emit('bot-whisper', { id: 'a', line: line('psst', 'whisper') });
    expect(store.unread.value).toEqual({ b: 2 });

    await store.select('b');
    expect(store.unread.value).toEqual({});
    expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['history of b']);
  });

  it('stores statuses and announced updates', async () => {
    const { store, emit } = standard();
    await store.start();
    emit('bot-status', { id: 'b', status: status('waiting') });
    expect(store.anyActive.value).toBe(true);
    // Paused for the game: running, and not online.
    emit('bot-status', { id: 'b', status: status('paused') });
    expect(store.anyActive.value).toBe(true);
    expect(store.allOnline.value).toBe(false);
    emit('update-available', { version: '1.0.1', notes: null });
    expect(store.showBanner.value).toBe(true);
    store.dismissUpdate();
    expect(store.showBanner.value).toBe(false);
    emit('update-available', { version: '1.0.1', notes: 'changed' });
    expect(store.showBanner.value).toBe(false);
    emit('update-available', { version: '1.0.2', notes: null });
    expect(store.showBanner.value).toBe(true);
  });

  it('shows a link that failed to open after the command returned as an error toast', async () => {
    const { store, emit } = standard({ open_url: () => null });
    await store.start();
    await store.openUrl('https://example.net/discord');
    expect(store.toasts.value).toEqual([]);
    emit('open-url-failed', { url: 'https://example.net/discord', message: 'Bağlantı açılamadı: x' });
    expect(store.toasts.value.map((t) => [t.text, t.tone])).toEqual([['Bağlantı açılamadı: x', 'err']]);
  });

  it('in a browser: no window, links open in a tab of their own, notifications become toasts', async () => {
    const opened: string[] = [];
    const { store, calls, emit } = fakeApp(
      {
        app_info: () => ({ version: '1.0.0', host: 'h', maxAccounts: 3, dataDir: '/d', headless: true }),
        accounts_list: () => [],
      },
      opened,
    );
    expect(store.windowed.value).toBe(true);
    await store.start();
    expect(store.windowed.value).toBe(false);
    await store.openUrl('https://example.net/discord');
    expect(opened).toEqual(['https://example.net/discord']);
    expect(calls.map(([name]) => name)).not.toContain('open_url');
    emit('notification', { title: 'Steve · özel mesaj', body: 'selam' });
    expect(store.toasts.value).toMatchObject([{ title: 'Steve · özel mesaj', text: 'selam', tone: 'info' }]);
  });

  it('shows a line once when it arrives both in the history and in a pushed batch', async () => {
    let release!: (v: ChatLine[]) => void;
    const at = (text: string, ts: number): ChatLine => ({
      ts,
      kind: 'player',
      spans: [{ text, color: '#fff' }],
    });
    const { store, emit } = standard({
      chat_history: ({ id }) =>
        id === 'b' ? new Promise<ChatLine[]>((r) => (release = r)) : [line(`history of ${id}`)],
    });
    await store.start();
    await flush();
    const selecting = store.select('b');
    await flush();
    // Recorded after the focus: pushed, and part of the history too.
    emit('bot-chat', { id: 'b', lines: [at('x', 5)] });
    // The history's objects may come with their keys in another order.
    const shuffled = (l: ChatLine) => ({
      spans: l.spans.map((sp) => ({ color: '#fff', ...sp })),
      kind: l.kind,
      ts: l.ts,
    });
    release([at('old', 4), at('x', 5), at('y', 6)].map(shuffled));
    await selecting;
    // A later batch still carries a line of the history, then new ones.
    emit('bot-chat', { id: 'b', lines: [at('y', 6), at('z', 7)] });
    emit('bot-chat', { id: 'b', lines: [at('z', 7)] });
    expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['old', 'x', 'y', 'z', 'z']);
  });

  it.each(['chat_focus', 'chat_history'])(
    'shows the held live lines when %s fails, with the error as a toast',
    async (failing) => {
      let refuse!: (e: Error) => void;
      const { store, emit } = standard({
        [failing]: ({ id }: { id: string }) =>
          id === 'b' ? new Promise((_, reject) => (refuse = reject)) : failing === 'chat_history' ? [] : null,
      });
      await store.start();
      await flush();
      const selecting = store.select('b');
      await flush();
      emit('bot-chat', { id: 'b', lines: [line('held')] });
      refuse(new Error('Hesap bulunamadı.'));
      await selecting;
      emit('bot-chat', { id: 'b', lines: [line('live')] });
      expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['held', 'live']);
      expect(store.toasts.value.map((t) => [t.text, t.tone])).toEqual([['Hesap bulunamadı.', 'err']]);
    },
  );

  it('drops a stale history that arrives after another selection', async () => {
    let release!: (v: ChatLine[]) => void;
    const { store } = standard({
      chat_history: ({ id }) =>
        id === 'b' ? new Promise<ChatLine[]>((r) => (release = r)) : [line(`history of ${id}`)],
    });
    await store.start();
    await flush();
    const slow = store.select('b');
    await flush();
    await store.select('a');
    release([line('late b')]);
    await slow;
    expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['history of a']);
  });
});

describe('operations', () => {
  it('toasts accounts left out of connect-all, and nothing for 0', async () => {
    let skipped = 0;
    const { store } = standard({ bot_connect_all: () => skipped });
    await store.start();
    await store.connectAll();
    expect(store.toasts.value).toEqual([]);
    skipped = 2;
    await store.connectAll();
    expect(store.toasts.value.map((t) => [t.text, t.tone])).toEqual([
      ['2 hesabın şifresi girilmediği için bağlanmadı.', 'info'],
    ]);
  });

  it('refuses a new account at the limit', async () => {
    const { store } = standard({
      accounts_list: () => [account('a', 'A1a'), account('b', 'B1b'), account('c', 'C1c')],
    });
    await store.start();
    await flush();
    store.newAccount();
    expect(store.selectedId.value).toBe('a');
    expect(store.toasts.value[0]).toMatchObject({ text: 'En fazla 3 hesap ekleyebilirsin.', tone: 'err' });
  });

  it('saves a new account, appends it and selects it', async () => {
    const { store } = standard({
      account_save: ({ input }) => ({ ...account('c', input.username), hasPassword: !!input.password }),
    });
    await store.start();
    await flush();
    store.newAccount();
    await flush();
    const saved = await store.save({ username: 'Neo', password: 'pw', targetId: 'lobby', autoReconnect: true, afterCommands: [] });
    await flush();
    expect(saved?.id).toBe('c');
    expect(store.accounts.value.map((a) => a.username)).toEqual(['Steve', 'Alex', 'Neo']);
    expect(store.selectedId.value).toBe('c');
  });

  it('shows a failed command as an error toast that goes after 6 s', async () => {
    const { store, timers } = standard({
      bot_connect: () => {
        throw new Error('Bağlanmak için önce hesabın /login şifresini gir.');
      },
    });
    await store.start();
    const r = await store.connect('b');
    expect(r.ok).toBe(false);
    expect(store.toasts.value).toHaveLength(1);
    expect(store.toasts.value[0].tone).toBe('err');
    timers.forEach((fn) => fn());
    expect(store.toasts.value).toEqual([]);
  });

  it('removes the selected account and selects the first remaining', async () => {
    const { store } = standard();
    await store.start();
    await flush();
    await store.remove('a');
    await flush();
    expect(store.accounts.value.map((a) => a.id)).toEqual(['b']);
    expect(store.statuses.value).toEqual({});
    expect(store.selectedId.value).toBe('b');
  });

  it('applies a setting at once and takes it back when refused', async () => {
    const sent: unknown[] = [];
    let refuse = false;
    const { store } = standard({
      settings_set: ({ settings }) => {
        sent.push(settings);
        if (refuse) throw new Error('Açılışta başlatma ayarlanamadı: x');
        return null;
      },
    });
    await store.start();
    const pending = store.setSetting('closeToTray', true);
    expect(store.settings.value.closeToTray).toBe(true);
    await pending;
    expect(sent[0]).toEqual({
      closeToTray: true,
      launchOnStartup: false,
      notifyDisconnect: true,
      notifyWhisper: true,
      showTimestamps: true,
      gameLoginPause: 10,
      alertWords: [],
      webhookUrl: '',
    });
    refuse = true;
    await store.setSetting('launchOnStartup', true);
    expect(store.settings.value.launchOnStartup).toBe(false);
  });

  it('marks the shown lines afresh after new alert words, in place; a refused list changes nothing', async () => {
    let words: string[] = [];
    let refuse = false;
    const { store, calls, emit } = standard({
      settings_set: ({ settings }) => {
        if (refuse) throw new Error('Bu uyarı kelimesi zaten ekli.');
        words = settings.alertWords;
        return null;
      },
      chat_history: () => [line('history of a'), { ...line('elmas geldi'), alert: words.includes('elmas') }],
    });
    await store.start();
    await flush();
    emit('bot-chat', { id: 'a', lines: [line('selam')] });
    const before = store.chat.value.map((e) => e.seq);
    expect(store.chat.value.map((e) => e.line.alert === true)).toEqual([false, false, false]);
    expect(await store.setAlertWords(['elmas'])).toBe(true);
    expect(store.settings.value.alertWords).toEqual(['elmas']);
    expect(store.chat.value.map((e) => e.seq)).toEqual(before);
    expect(store.chat.value.map((e) => e.line.alert === true)).toEqual([false, true, false]);

    refuse = true;
    const reads = calls.filter(([name]) => name === 'chat_history').length;
    expect(await store.setAlertWords(['elmas', 'ELMAS'])).toBe(false);
    expect(store.settings.value.alertWords).toEqual(['elmas']);
    expect(calls.filter(([name]) => name === 'chat_history').length).toBe(reads);
    expect(store.toasts.value[store.toasts.value.length - 1]?.text).toBe('Bu uyarı kelimesi zaten ekli.');
  });

  it('shows the webhook\'s last failure from the start and as it changes; a test send toasts', async () => {
    const failure = { lastError: 'Bildirim gönderilemedi: sunucu HTTP 404 ile yanıt verdi', failedAt: 5 };
    const { store, emit } = standard({ webhook_status: () => failure, webhook_test: () => null });
    await store.start();
    expect(store.webhook.value).toEqual(failure);
    emit('webhook-status', { lastError: null, failedAt: null });
    expect(store.webhook.value.lastError).toBeNull();
    await store.testWebhook();
    expect(store.toasts.value[store.toasts.value.length - 1]).toMatchObject({ text: 'Deneme bildirimi gönderildi.', tone: 'ok' });
  });

  it('reports the update check either way', async () => {
    let offer: unknown = null;
    const { store } = standard({ update_check: () => offer });
    await store.start();
    await store.checkUpdate();
    offer = { version: '1.0.1', notes: null };
    await store.checkUpdate();
    expect(store.toasts.value.map((t) => [t.text, t.tone])).toEqual([
      ['Uygulama güncel.', 'ok'],
      ['Yeni sürüm hazır: 1.0.1', 'info'],
    ]);
    expect(store.update.value).toEqual(offer);
  });

  it('exports and clears the selected chat', async () => {
    const { store } = standard({ chat_export: () => '/home/u/Downloads/sohbet-Steve-2025-03-07_14-05.txt' });
    await store.start();
    await flush();
    await store.exportChat('a');
    expect(store.toasts.value[0]).toMatchObject({
      text: 'Sohbet kaydı kaydedildi: /home/u/Downloads/sohbet-Steve-2025-03-07_14-05.txt',
      tone: 'ok',
    });
    await store.clearChat('a');
    expect(store.chat.value).toEqual([]);
  });
});


describe('a lost link', () => {
  it('disables commands, and on return reloads statuses, accounts, settings and the shown chat', async () => {
    let online = true;
    let list = [account('a', 'Steve'), account('b', 'Alex')];
    let history = [line('before')];
    const { store, calls, emit, stream } = standard({
      accounts_list: () => list,
      bot_statuses: () => (online ? { a: status('online'), b: status('online') } : {}),
      settings_get: () => ({ showTimestamps: online }),
      chat_history: () => history,
    });
    await store.start();
    await flush();
    stream(true);
    stream(false);
    expect(store.offline.value).toBe(true);
    const before = calls.length;
    expect((await store.connect('a')).ok).toBe(false);
    expect(calls.length).toBe(before);
    expect(store.toasts.value.map((t) => t.text)).toEqual(['Programla bağlantı yok.']);

    // The program came back without passwords: nothing is online any more.
    online = false;
    list = [{ ...account('a', 'Steve'), hasPassword: false }, account('b', 'Alex')];
    history = [line('before'), line('after')];
    stream(true);
    // A status pushed while the reload is under way is newer than its answer.
    emit('bot-status', { id: 'b', status: status('queued') });
    await flush();
    await flush();
    expect(store.offline.value).toBe(false);
    expect(store.statusOf('a').state).toBe('stopped');
    expect(store.statusOf('b').state).toBe('queued');
    expect(store.accounts.value[0].hasPassword).toBe(false);
    expect(store.settings.value.showTimestamps).toBe(false);
    expect(calls.slice(-2)).toEqual([
      ['chat_focus', { id: 'a' }],
      ['chat_history', { id: 'a' }],
    ]);
    expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['before', 'after']);
    expect(store.toasts.value.map((t) => t.text)).toEqual([
      'Programla bağlantı yok.',
      'Programla bağlantı yeniden kuruldu.',
    ]);
  });

  it('lets another account be chosen while lost, and brings its chat on the return', async () => {
    const { store, calls, stream } = standard();
    await store.start();
    await flush();
    stream(false);
    const before = calls.length;
    await store.select('b');
    expect(calls.length).toBe(before);
    expect(store.chatLoading.value).toBe(true);
    expect(store.toasts.value).toEqual([]);
    stream(true);
    await flush();
    await flush();
    expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['history of b']);
    expect(store.chatLoading.value).toBe(false);
  });

  it('selects another account when the shown one is gone after the return', async () => {
    let list = [account('a', 'Steve'), account('b', 'Alex')];
    const { store, stream } = standard({ accounts_list: () => list });
    await store.start();
    await flush();
    stream(false);
    list = [account('b', 'Alex')];
    stream(true);
    await flush();
    await flush();
    expect(store.selectedId.value).toBe('b');
    expect(store.chat.value.map((e) => e.line.spans[0].text)).toEqual(['history of b']);
  });
});

describe('what the page leads to', () => {
  it('counts only online accounts as all connected: waiting ones can be hurried', async () => {
    const { store, emit } = standard();
    await store.start();
    emit('bot-status', { id: 'a', status: status('waiting') });
    emit('bot-status', { id: 'b', status: status('waiting') });
    expect(store.allOnline.value).toBe(false);
    emit('bot-status', { id: 'a', status: status('online') });
    emit('bot-status', { id: 'b', status: status('online') });
    expect(store.allOnline.value).toBe(true);
  });

  it('takes a connect without a password to that account’s password field', async () => {
    const { store, calls } = standard({
      accounts_list: () => [account('a', 'Steve'), { ...account('b', 'Alex'), hasPassword: false }],
      bot_connect_all: () => 1,
    });
    await store.start();
    await flush();
    store.pane.value = 'chat';
    await store.connect('b');
    await flush();
    expect(calls.map(([name]) => name)).not.toContain('bot_connect');
    expect(store.selectedId.value).toBe('b');
    expect(store.pane.value).toBe('editor');
    expect(store.focusRequest.value).toEqual({ target: 'password' });
    expect(store.toasts.value).toEqual([]);

    await store.select('a');
    store.focusRequest.value = null;
    await store.connectAll();
    await flush();
    expect(store.toasts.value.map((t) => t.text)).toEqual(['1 hesabın şifresi girilmediği için bağlanmadı.']);
    expect(store.selectedId.value).toBe('b');
    expect(store.focusRequest.value).toEqual({ target: 'password' });
  });

  it('says while an account’s history loads, and announces state changes only', async () => {
    let release!: (v: ChatLine[]) => void;
    const { store, emit } = standard({
      chat_history: ({ id }) => (id === 'b' ? new Promise<ChatLine[]>((r) => (release = r)) : []),
    });
    await store.start();
    await flush();
    expect(store.chatLoading.value).toBe(false);
    const selecting = store.select('b');
    await flush();
    expect(store.chatLoading.value).toBe(true);
    release([line('x')]);
    await selecting;
    expect(store.chatLoading.value).toBe(false);

    emit('bot-status', { id: 'a', status: { ...status('online'), pingMs: 40 } });
    expect(store.announcement.value).toBeNull();
    emit('bot-status', { id: 'a', status: { ...status('waiting'), detail: 'Bağlantı koptu' } });
    expect(store.announcement.value).toEqual({ text: 'Steve: Bağlantı koptu' });
  });
});

describe('in a browser tab', () => {
  it('downloads the chat export instead of writing it where the program runs', async () => {
    const downloads: [string, string][] = [];
    const { store, calls } = standard(
      {
        app_info: () => ({ version: '1.0.0', host: 'h', maxAccounts: 3, dataDir: '/d', headless: true }),
        chat_export_text: () => ({ name: 'sohbet-Steve-2025-03-07_14-05.txt', text: '[14:05:09] selam\n' }),
      },
      downloads,
    );
    await store.start();
    await store.exportChat('a');
    expect(calls.map(([name]) => name)).not.toContain('chat_export');
    expect(downloads).toEqual([['sohbet-Steve-2025-03-07_14-05.txt', '[14:05:09] selam\n']]);
    expect(store.toasts.value[0]).toMatchObject({
      text: 'Sohbet kaydı indirildi: sohbet-Steve-2025-03-07_14-05.txt',
      tone: 'ok',
    });
  });
});

describe('the window’s zoom', () => {
  it('steps in, out and back, within the bounds, and tells the window', async () => {
    const { store, calls } = standard();
    await store.start();
    store.zoomWindow('in');
    store.zoomWindow('in');
    store.zoomWindow('reset');
    for (let i = 0; i < 10; i++) store.zoomWindow('out');
    expect(calls.filter(([n]) => n === 'window.set_zoom').map(([, a]) => a.factor)).toEqual([
      1.1, 1.25, 1, 0.9, 0.8, 0.75, 0.67, 0.5, 0.33, 0.25,
    ]);
  });
});
