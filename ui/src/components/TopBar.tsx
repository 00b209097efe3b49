import { useRef } from 'preact/hooks';
import { Play, Plus, Square } from 'lucide-preact';
import { BRAND } from '../brand';
import { NEW, type Store } from '../store';
import { tileSpoken, tileSubline } from '../logic/display';
import { canConnect, stateTone } from '../logic/states';
import type { AccountView } from '../types';
import { Avatar } from './Avatar';
import { ToolButton } from './ToolButton';
import { useRoving } from './roving';
import logo from '../assets/logo.svg';

function Tile({ store, account }: { store: Store; account: AccountView }) {
  const status = store.statusOf(account.id);
  const lost = store.offline.value;
  const tone = lost ? 'off' : stateTone(status.state);
  const stop = !canConnect(status.state);
  const unread = store.unread.value[account.id] ?? 0;
  const current = store.view.value === 'accounts' && store.selectedId.value === account.id;
  // In a browser the program may have restarted unseen: say which accounts need their password again.
  const noPassword = !store.windowed.value && !account.hasPassword;
  const action = stop ? 'Durdur' : 'Bağlan';
  return (
    <div class={`tile tone-${tone}${current ? ' current' : ''}${status.state === 'queued' ? ' queued' : ''}`}>
      <button
        type="button"
        class="tile-main"
        data-focus={`tile:${account.id}`}
        aria-current={current ? 'true' : undefined}
        onClick={() => void store.select(account.id)}
      >
        <span class="tile-avatar">
          <Avatar name={account.username} size={34} />
          <span class="dot tile-dot" />
          {unread > 0 && (
            <span class="badge badge-red tile-badge" title="Okunmamış özel mesaj" aria-hidden="true">
              {unread}
            </span>
          )}
        </span>
        <span class="tile-text">
          {/* Its name has the state's word, not the ticking line, so that it changes only with the state. */}
          <span class="tile-name">
            {account.username}
            <span class="sr-only">{tileSpoken(status, { lost, noPassword, unread })}</span>
          </span>
          <span class="tile-sub" aria-hidden="true">
            {tileSubline(status, store.now.value, { lost, noPassword })}
          </span>
        </span>
      </button>
      <button
        type="button"
        class="tile-btn"
        title={action}
        aria-label={`${action}: ${account.username}`}
        disabled={lost}
        onClick={() => void (stop ? store.disconnect(account.id) : store.connect(account.id))}
      >
        {stop ? <Square size={12} fill="currentColor" /> : <Play size={13} fill="currentColor" />}
      </button>
    </div>
  );
}

export function TopBar({ store }: { store: Store }) {
  const accounts = store.accounts.value;
  const isNew = store.selectedId.value === NEW;
  const online = store.onlineCount.value;
  const allOnline = store.allOnline.value;
  const lost = store.offline.value;
  const row = useRef<HTMLDivElement>(null);
  const roving = useRoving(row, '.tile-main, .tile-btn, .tile-add');
  return (
    <section class="top-bar" aria-label="Hesaplar">
      <img class="logo" src={logo} width={54} height={54} alt={BRAND.displayName} draggable={false} />
      <div class="accounts-panel">
        <div class="count">
          <span class="count-label">HESAPLAR</span>
          <span class="count-value">
            {accounts.length}
            <span class="count-limit">/{store.info.value.maxAccounts}</span>
          </span>
        </div>
        <div
          class="tiles"
          ref={row}
          role="toolbar"
          aria-label="Hesap kutuları"
          onKeyDown={roving.onKeyDown}
          onFocusIn={roving.onFocusIn}
        >
          {accounts.map((a) => (
            <Tile key={a.id} store={store} account={a} />
          ))}
          {isNew && (
            <div class="tile tile-new current" aria-current="true">
              <span class="tile-plus" aria-hidden="true">
                <Plus size={16} />
              </span>
              <span class="tile-text">
                <span class="tile-name">Yeni hesap</span>
              </span>
            </div>
          )}
          {!store.full.value && !isNew && (
            <button type="button" class="tile-add" onClick={() => store.newAccount()}>
              <Plus size={15} />
              Hesap ekle
            </button>
          )}
        </div>
        <div class={`summary tone-${online > 0 && !lost ? 'ok' : 'off'}`}>
          <span class="dot" />
          {lost ? 'Bağlantı yok' : online + ' AFK’da'}
        </div>
      </div>
      <div class="top-actions">
        {store.anyActive.value && (
          <ToolButton label="Tümünü durdur" disabled={lost} onClick={() => void store.disconnectAll()}>
            <Square size={15} fill="currentColor" />
          </ToolButton>
        )}
        <button
          type="button"
          class="btn btn-primary btn-connect-all"
          disabled={accounts.length === 0 || allOnline || lost}
          onClick={() => void store.connectAll()}
        >
          <Play size={15} fill="currentColor" />
          {allOnline && !lost ? 'Hepsi bağlı' : 'Tümünü bağla'}
        </button>
      </div>
    </section>
  );
}
