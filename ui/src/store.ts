// UiState: the one state object every view reads, and the operations that
// change it. Commands go through `call`, which turns a failure into a toast.

import { batch, computed, signal } from '@preact/signals';
import type {
  AccountInput,
  AccountView,
  AppInfo,
  BotStatus,
  ChatEntry,
  ChatLine,
  Period,
  Settings,
  UpdateInfo,
  WebhookStatus,
} from './types';
import type { Transport } from './ipc';
import { errorText } from './ipc';
import { watchLink } from './link';
import { appendLines } from './logic/chat';
import { nextZoom, type ZoomMove } from './logic/zoom';
import { isActive, stateLabel, STOPPED_STATUS } from './logic/states';

export const NEW = '__new__';

export type ToastTone = 'ok' | 'err' | 'info';
export interface Toast {
  id: number;
  text: string;
  tone: ToastTone;
  title?: string;
}

export const DEFAULT_SETTINGS: Settings = {
  closeToTray: true,
  launchOnStartup: false,
  notifyDisconnect: true,
  notifyWhisper: true,
  showTimestamps: true,
  gameLoginPause: 10,
  alertWords: [],
  webhookUrl: '',
};

/** The alert words the settings take at most. */
export const MAX_ALERT_WORDS = 20;

export type Called<T> = { ok: true; value: T } | { ok: false };

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
}

const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
};

/** What the page does outside itself in a browser tab: links and downloads. */
export interface Browser {
  /** Opens a link in a new tab that learns nothing of this page. */
  open(url: string): void;
  /** Hands a text file to the browser's downloads. */
  download(name: string, text: string): void;
}
const realBrowser: Browser = {
  open: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
  download: (name, text) => {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  },
};

/** The pane shown when the window is too small for the editor and the chat side by side. */
export type Pane = 'editor' | 'chat';

/** Where the keyboard focus goes once the page has drawn the result of an action. */
export type FocusTarget = 'name' | 'password' | 'main-button' | `tile:${string}`;

export function createStore(ipc: Transport, clock: Clock = realClock, browser: Browser = realBrowser) {
  const ready = signal(false);
  const failure = signal<string | null>(null);
  const info = signal<AppInfo>({ version: '1.0.0', host: '', maxAccounts: 0, dataDir: '' });
  const accounts = signal<AccountView[]>([]);
  const statuses = signal<Record<string, BotStatus>>({});
  const selectedId = signal<string | null>(null);
  const chat = signal<ChatEntry[]>([]);
  const unread = signal<Record<string, number>>({});
  const settings = signal<Settings>(DEFAULT_SETTINGS);
  const webhook = signal<WebhookStatus>({ lastError: null, failedAt: null });
  const view = signal<'accounts' | 'settings'>('accounts');
  const pane = signal<Pane>('editor');
  /** Between selecting an account and its history's arrival. */
  const chatLoading = signal(false);
  const focusRequest = signal<{ target: FocusTarget } | null>(null);
  /** The newest text for the screen reader's polite live region. */
  const announcement = signal<{ text: string } | null>(null);
  const toasts = signal<Toast[]>([]);
  const update = signal<UpdateInfo | null>(null);
  const updating = signal(false);
  const dismissedVersion = signal<string | null>(null);
  const now = signal(clock.now());
  /** The desktop window's zoom factor. */
  const zoom = signal(1);

  let seq = 0;
  const nextSeq = () => ++seq;
  let toastId = 0;

  const selected = computed(() => accounts.value.find((a) => a.id === selectedId.value));
  const full = computed(
    () => info.value.maxAccounts > 0 && accounts.value.length >= info.value.maxAccounts,
  );
  const statusOf = (id: string): BotStatus => statuses.value[id] ?? STOPPED_STATUS;
  const anyActive = computed(() => accounts.value.some((a) => isActive(statusOf(a.id).state)));
  // Only online counts: an account that waits, queues or connects can still be
  // hurried by "Tümünü bağla".
  const allOnline = computed(
    () => accounts.value.length > 0 && accounts.value.every((a) => statusOf(a.id).state === 'online'),
  );
  const onlineCount = computed(
    () => accounts.value.filter((a) => statusOf(a.id).state === 'online').length,
  );
  /** A desktop window around the page (not the headless mode's browser tab). */
  const windowed = computed(() => !info.value.headless);
  const showBanner = computed(
    () => update.value != null && update.value.version !== dismissedVersion.value,
  );

  const link = watchLink(ipc.stream, clock, resync);
  const offline = link.lost;

  const requestFocus = (target: FocusTarget) => (focusRequest.value = { target });
  const announce = (text: string) => (announcement.value = { text });

  function toast(text: string, tone: ToastTone, title?: string) {
    const id = ++toastId;
    toasts.value = [...toasts.value, title === undefined ? { id, text, tone } : { id, text, tone, title }];
    clock.setTimeout(() => dismissToast(id), tone === 'err' ? 6000 : 3500);
  }

  function dismissToast(id: number) {
    toasts.value = toasts.value.filter((t) => t.id !== id);
  }

  async function call<T>(name: string, args: Record<string, unknown> = {}): Promise<Called<T>> {
    if (offline.value) {
      toast('Programla bağlantı yok.', 'err');
      return { ok: false };
    }
    return quiet<T>(name, args, (text) => toast(text, 'err'));
  }

  /** A call whose failure is the caller's to show (the link's, for a resync). */
  async function quiet<T>(
    name: string,
    args: Record<string, unknown> = {},
    failed: (text: string) => void = () => {},
  ): Promise<Called<T>> {
    try {
      return { ok: true, value: (await ipc.invoke(name, args)) as T };
    } catch (e) {
      failed(errorText(e));
      return { ok: false };
    }
  }

  // Lines recorded between chat_focus and chat_history come back in the
  // history and again in the next pushed batches. Pushed lines wait until the
  // history is in; then the leading ones already in it are dropped (the
  // overlap is always a prefix of what is pushed after the focus).
  let pushedBeforeHistory: ChatLine[] | null = null;
  let sinceResync: Record<string, BotStatus> | null = null;
  let inHistory: Set<string> | null = null;
  // Key order is not kept across every transport (WebKit's replies reorder
  // object keys), so spans are keyed with their keys sorted.
  const sortedKeys = (_: string, v: unknown) =>
    v && typeof v === 'object' && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : v;
  const lineKey = (l: ChatLine) => JSON.stringify([l.ts, l.kind, l.spans], sortedKeys);

  function freshLines(lines: ChatLine[]): ChatLine[] {
    if (!inHistory) return lines;
    let skip = 0;
    while (skip < lines.length && inHistory.has(lineKey(lines[skip]))) skip++;
    if (skip < lines.length) inHistory = null;
    return skip === 0 ? lines : lines.slice(skip);
  }

  function setChat(lines: ChatLine[]) {
    const pushed = pushedBeforeHistory ?? [];
    pushedBeforeHistory = null;
    inHistory = new Set(lines.map(lineKey));
    chat.value = appendLines(appendLines([], lines, nextSeq), freshLines(pushed), nextSeq);
  }

  const select = (id: string) => show(id, call);

  async function show(id: string, run: typeof call) {
    view.value = 'accounts';
    if (selectedId.value === id) return true;
    batch(() => {
      selectedId.value = id;
      chat.value = [];
      if (id in unread.value) {
        const { [id]: _, ...rest } = unread.value;
        unread.value = rest;
      }
    });
    return loadChat(id, run);
  }

  /** Focuses the chat of `id` and shows its history; false when that failed. */
  async function loadChat(id: string, run: typeof call): Promise<boolean> {
    pushedBeforeHistory = id === NEW ? null : [];
    inHistory = null;
    // Chosen while the link is lost: the resync brings its chat.
    if (offline.value && run === call) {
      chatLoading.value = id !== NEW;
      return false;
    }
    if (id === NEW) {
      chatLoading.value = false;
      return (await run('chat_focus', { id: null })).ok;
    }
    chatLoading.value = true;
    const history = (await run('chat_focus', { id })).ok
      ? await run<ChatLine[]>('chat_history', { id })
      : { ok: false as const };
    if (selectedId.value !== id) return history.ok;
    // Without the history (the failure is already a toast) the held lines are shown as they are.
    setChat(history.ok ? (history.value ?? []) : []);
    chatLoading.value = false;
    return history.ok;
  }

  function listen() {
    ipc.listen('bot-status', (p: { id: string; status: BotStatus }) => {
      const before = statuses.value[p.id];
      statuses.value = { ...statuses.value, [p.id]: p.status };
      if (sinceResync) sinceResync[p.id] = p.status;
      const account = accounts.value.find((a) => a.id === p.id);
      if (account && before && before.state !== p.status.state) {
        announce(`${account.username}: ${p.status.detail || stateLabel(p.status.state)}`);
      }
    });
    ipc.listen('bot-chat', (p: { id: string; lines: ChatLine[] }) => {
      if (p.id !== selectedId.value) return;
      if (pushedBeforeHistory) {
        pushedBeforeHistory.push(...p.lines);
        return;
      }
      const lines = freshLines(p.lines);
      if (lines.length > 0) chat.value = appendLines(chat.value, lines, nextSeq);
    });
    ipc.listen('bot-whisper', (p: { id: string }) => {
      if (p.id === selectedId.value) return;
      unread.value = { ...unread.value, [p.id]: (unread.value[p.id] ?? 0) + 1 };
    });
    ipc.listen('webhook-status', (p: WebhookStatus) => {
      webhook.value = p;
    });
    ipc.listen('update-available', (p: UpdateInfo) => {
      update.value = p;
    });
    // A link handed to the desktop whose browser failed to start afterwards.
    ipc.listen('open-url-failed', (p: { url: string; message: string }) => {
      toast(String(p.message), 'err');
    });
    // What the desktop would show as a notification (headless mode).
    ipc.listen('notification', (p: { title: string; body: string }) => {
      toast(String(p.body ?? ''), 'info', String(p.title ?? ''));
    });
  }

  /** What start-up loads, and a resync loads again. */
  async function load() {
    // Statuses pushed while the answers are under way are newer than theirs.
    sinceResync = {};
    try {
      const [i, list, st, set, upd, hook] = await Promise.all([
        ipc.invoke('app_info', {}),
        ipc.invoke('accounts_list', {}),
        ipc.invoke('bot_statuses', {}),
        ipc.invoke('settings_get', {}),
        ipc.invoke('update_status', {}),
        ipc.invoke('webhook_status', {}),
      ]);
      batch(() => {
        info.value = i as AppInfo;
        accounts.value = (list as AccountView[]) ?? [];
        statuses.value = { ...(st as Record<string, BotStatus>), ...sinceResync };
        settings.value = { ...DEFAULT_SETTINGS, ...(set as Settings) };
        update.value = (upd as UpdateInfo | null) ?? null;
        webhook.value = hook as WebhookStatus;
        const known = new Set(accounts.value.map((a) => a.id));
        unread.value = Object.fromEntries(Object.entries(unread.value).filter(([id]) => known.has(id)));
      });
    } finally {
      sinceResync = null;
    }
  }

  /** After a lost link: everything shown is loaded again, the shown chat too. */
  async function resync(): Promise<boolean> {
    try {
      await load();
    } catch {
      return false;
    }
    const id = selectedId.value;
    let ok = true;
    if (id != null && id !== NEW && !accounts.value.some((a) => a.id === id)) {
      ok = await show(accounts.value[0]?.id ?? NEW, quiet);
    } else if (id != null) {
      ok = await loadChat(id, quiet);
    }
    if (ok) toast('Programla bağlantı yeniden kuruldu.', 'ok');
    return ok;
  }

  /** Registers the listeners, loads the state and selects an account. */
  async function start() {
    try {
      listen();
      await load();
      // A first run opens on the new-account form, ready for the name.
      if (accounts.value.length === 0) requestFocus('name');
      void select(accounts.value[0]?.id ?? NEW);
      now.value = clock.now();
      ready.value = true;
    } catch (e) {
      failure.value = errorText(e);
    }
  }

  function newAccount() {
    if (full.value) {
      toast(`En fazla ${info.value.maxAccounts} hesap ekleyebilirsin.`, 'err');
      return;
    }
    pane.value = 'editor';
    requestFocus('name');
    void select(NEW);
  }

  async function save(input: AccountInput): Promise<AccountView | undefined> {
    const r = await call<AccountView>('account_save', { input });
    if (!r.ok) return undefined;
    const saved = r.value;
    const list = accounts.value;
    const at = list.findIndex((a) => a.id === saved.id);
    accounts.value = at >= 0 ? list.map((a, i) => (i === at ? saved : a)) : [...list, saved];
    if (selectedId.value === NEW) void select(saved.id);
    return saved;
  }

  async function remove(id: string) {
    if (!(await call('account_remove', { id })).ok) return;
    batch(() => {
      accounts.value = accounts.value.filter((a) => a.id !== id);
      const { [id]: _s, ...restStatuses } = statuses.value;
      statuses.value = restStatuses;
      const { [id]: _u, ...restUnread } = unread.value;
      unread.value = restUnread;
    });
    if (selectedId.value === id) {
      const next = accounts.value[0]?.id ?? NEW;
      requestFocus(next === NEW ? 'name' : `tile:${next}`);
      void select(next);
    }
  }

  /** The account's password field, where a connect without a password leads. */
  function leadToPassword(id: string) {
    pane.value = 'editor';
    requestFocus('password');
    void select(id);
  }

  async function connect(id: string): Promise<Called<unknown>> {
    if (accounts.value.find((a) => a.id === id)?.hasPassword === false) {
      leadToPassword(id);
      return { ok: false };
    }
    return call('bot_connect', { id });
  }
  const disconnect = (id: string) => call('bot_disconnect', { id });
  const disconnectAll = () => call('bot_disconnect_all');

  async function connectAll() {
    const r = await call<number>('bot_connect_all');
    if (r.ok && r.value > 0) {
      toast(`${r.value} hesabın şifresi girilmediği için bağlanmadı.`, 'info');
      const waiting = accounts.value.find((a) => !a.hasPassword);
      if (waiting) leadToPassword(waiting.id);
    }
  }

  /** Whether the application took the change. */
  async function setSetting<K extends keyof Settings>(key: K, value: Settings[K]): Promise<boolean> {
    const before = settings.value[key];
    settings.value = { ...settings.value, [key]: value };
    const r = await call('settings_set', { settings: settings.value });
    // A refused change is taken back, unless the user has changed it again since.
    if (!r.ok && settings.value[key] === value) {
      settings.value = { ...settings.value, [key]: before };
    }
    return r.ok;
  }

  /**
   * New alert words mark the history afresh: the shown lines take their marks
   * from it again, in place, so that nothing in view moves or counts as new.
   */
  async function setAlertWords(words: string[]): Promise<boolean> {
    if (!(await setSetting('alertWords', words))) return false;
    const id = selectedId.value;
    if (id === null || id === NEW) return true;
    const r = await call<ChatLine[]>('chat_history', { id });
    if (!r.ok || selectedId.value !== id) return true;
    const marks = new Map((r.value ?? []).map((l) => [lineKey(l), l.alert === true]));
    chat.value = chat.value.map((e) => {
      const alert = marks.get(lineKey(e.line));
      return alert === undefined || alert === (e.line.alert === true)
        ? e
        : { ...e, line: { ...e.line, alert } };
    });
    return true;
  }

  async function testWebhook() {
    if ((await call('webhook_test')).ok) toast('Deneme bildirimi gönderildi.', 'ok');
  }

  async function checkUpdate() {
    const r = await call<UpdateInfo | null>('update_check');
    if (!r.ok) return;
    update.value = r.value ?? null;
    if (r.value) toast('Yeni sürüm hazır: ' + r.value.version, 'info');
    else toast('Uygulama güncel.', 'ok');
  }

  async function installUpdate() {
    updating.value = true;
    await call('update_install');
    updating.value = false;
  }

  function dismissUpdate() {
    if (update.value) dismissedVersion.value = update.value.version;
  }

  async function clearChat(id: string) {
    if ((await call('chat_clear', { id })).ok && selectedId.value === id) chat.value = [];
  }

  // In a browser the program may run on another machine: the export comes
  // to the browser as text, and the file is the browser's download.
  async function exportChat(id: string) {
    if (!windowed.value) {
      const r = await call<{ name: string; text: string }>('chat_export_text', { id });
      if (!r.ok) return;
      browser.download(r.value.name, r.value.text);
      toast('Sohbet kaydı indirildi: ' + r.value.name, 'ok');
      return;
    }
    const r = await call<string>('chat_export', { id });
    if (r.ok) toast('Sohbet kaydı kaydedildi: ' + r.value, 'ok');
  }

  function zoomWindow(move: ZoomMove) {
    const factor = nextZoom(zoom.value, move);
    if (factor === zoom.value) return;
    zoom.value = factor;
    ipc.windowOp('set_zoom', { factor });
  }

  const sendChat = (id: string, text: string) => call('chat_send', { id, text });
  /**
   * The account's uptime record of the last `hours`, oldest first. Fetched in
   * the background: a failure (the link lost) shows nothing, the next fetch
   * mends it.
   */
  const timeline = (id: string, hours: number) =>
    offline.value ? Promise.resolve<Called<Period[]>>({ ok: false }) : quiet<Period[]>('bot_timeline', { id, hours });
  // In a browser the link opens in a tab of its own: the program runs on
  // another machine, which has no browser to hand it to.
  const openUrl = async (url: string): Promise<Called<null>> => {
    if (!windowed.value) {
      browser.open(url);
      return { ok: true, value: null };
    }
    return call<null>('open_url', { url });
  };

  return {
    ipc,
    // state
    ready,
    failure,
    info,
    accounts,
    statuses,
    selectedId,
    chat,
    unread,
    settings,
    webhook,
    view,
    pane,
    chatLoading,
    focusRequest,
    announcement,
    offline,
    link,
    toasts,
    update,
    updating,
    now,
    zoom,
    // derived
    selected,
    full,
    anyActive,
    allOnline,
    onlineCount,
    showBanner,
    windowed,
    statusOf,
    // operations
    start,
    select,
    newAccount,
    save,
    remove,
    connect,
    disconnect,
    connectAll,
    disconnectAll,
    setSetting,
    setAlertWords,
    testWebhook,
    checkUpdate,
    installUpdate,
    dismissUpdate,
    clearChat,
    exportChat,
    sendChat,
    timeline,
    openUrl,
    requestFocus,
    zoomWindow,
    toast,
    dismissToast,
    call,
  };
}

export type Store = ReturnType<typeof createStore>;
