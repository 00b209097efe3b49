import { useEffect, useLayoutEffect } from 'preact/hooks';
import { BRAND } from '../brand';
import type { Store } from '../store';
import { zoomMove } from '../logic/zoom';
import { Corners } from './Corners';
import { TitleStrip } from './TitleStrip';
import { TopBar } from './TopBar';
import { UpdateBanner } from './UpdateBanner';
import { LinkBanner } from './LinkBanner';
import { Sidebar } from './Sidebar';
import { SettingsView } from './SettingsView';
import { Editor } from './Editor';
import { ChatPanel, type SentHistory } from './ChatPanel';
import { PaneSwitch } from './PaneSwitch';
import { Toasts } from './Toasts';
import { Announcer } from './Announcer';

// The sent-text history outlives account switches and view changes.
const sentHistory: SentHistory = { sent: [] };

/** Moves the focus where the store asked, once the page shows that place. */
function useFocusRequests(store: Store) {
  const request = store.focusRequest.value;
  // Before the paint, so that nothing is drawn with the focus still on the page's body.
  useLayoutEffect(() => {
    if (!request) return;
    const el = document.querySelector<HTMLElement>(`[data-focus="${request.target}"]`);
    if (!el || el.offsetParent === null) return; // not drawn yet: the next render tries again
    el.focus();
    store.focusRequest.value = null;
  });
}

/** In a browser tab, the tab's title carries how many accounts are online. */
function useTitle(store: Store) {
  const headless = !store.windowed.value;
  const text = !headless
    ? BRAND.appName
    : store.offline.value
      ? `Bağlantı yok · ${BRAND.appName}`
      : `${store.onlineCount.value}/${store.accounts.value.length} AFK · ${BRAND.appName}`;
  useEffect(() => {
    document.title = text;
  }, [text]);
}

/** Ctrl with plus, minus or 0 zooms the desktop window (a browser zooms its tab itself). */
function useZoomKeys(store: Store) {
  const windowed = store.windowed.value;
  useEffect(() => {
    if (!windowed) return;
    const onKey = (e: KeyboardEvent) => {
      const move = zoomMove(e);
      if (!move) return;
      e.preventDefault();
      store.zoomWindow(move);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [windowed]);
}

export function App({ store }: { store: Store }) {
  if (store.failure.value != null) {
    return <div class="screen-error">{'Başlatılamadı: ' + store.failure.value}</div>;
  }
  if (!store.ready.value) {
    return (
      <div class="screen-wait">
        <div class="spinner" role="progressbar" aria-label="Yükleniyor" />
      </div>
    );
  }
  return <Main store={store} />;
}

function Main({ store }: { store: Store }) {
  useFocusRequests(store);
  useTitle(store);
  useZoomKeys(store);
  const accounts = store.view.value === 'accounts';
  return (
    <div class={`window${store.offline.value ? ' offline' : ''}`}>
      <Corners />
      <TitleStrip store={store} />
      <TopBar store={store} />
      {store.offline.value && <LinkBanner store={store} />}
      {store.showBanner.value && <UpdateBanner store={store} />}
      <div class="body">
        <Sidebar store={store} />
        <main class="content">
          {/* Kept while the settings are shown: the editor's draft and the
              chat's filter and place survive the switch. */}
          <div class="accounts-view" hidden={!accounts} data-pane={store.pane.value}>
            <h1 class="sr-only">Hesaplar</h1>
            <PaneSwitch store={store} />
            <Editor store={store} />
            <ChatPanel store={store} history={sentHistory} />
          </div>
          {!accounts && <SettingsView store={store} />}
        </main>
      </div>
      <Toasts store={store} />
      <Announcer store={store} />
    </div>
  );
}
