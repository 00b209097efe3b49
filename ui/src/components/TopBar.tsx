import { Play, Plus, Square } from 'lucide-preact';
import { BRAND } from '../brand';
import { NEW, type Store } from '../store';
import { tileSubline } from '../logic/display';
import { canConnect, stateTone } from '../logic/states';
import type { AccountView } from '../types';
import { Avatar } from './Avatar';
import { ToolButton } from './ToolButton';
import logo from '../assets/logo.svg';

function Tile({ store, account }: { store: Store; account: AccountView }) {
  const status = store.statusOf(account.id);
  const tone = stateTone(status.state);
  const stop = !canConnect(status.state);
  const unread = store.unread.value[account.id] ?? 0;
  const current = store.view.value === 'accounts' && store.selectedId.value === account.id;
  const select = () => void store.select(account.id);
  return (
    <div
      class={`tile tone-${tone}${current ? ' current' : ''}`}
      role="button"
      tabIndex={0}
      aria-pressed={current}
      onClick={select}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          select();
        }
      }}
    >
      <span class="tile-avatar">
        <Avatar name={account.username} size={34} />
        <span class="dot tile-dot" />
        {unread > 0 && (
          <span class="badge badge-red tile-badge" title="Okunmamış özel mesaj">
            {unread}
          </span>
        )}
      </span>
      <span class="tile-text">
        <span class="tile-name">{account.username}</span>
        <span class="tile-sub">
          {/* In a browser the program may have restarted unseen: say which accounts need their password again. */}
          {tileSubline(status, store.now.value, !store.windowed.value && !account.hasPassword)}
        </span>
      </span>
      <button
        type="button"
        class="tile-btn"
        title={stop ? 'Durdur' : 'Bağlan'}
        aria-label={stop ? 'Durdur' : 'Bağlan'}
        onClick={(e) => {
          e.stopPropagation();
          void (stop ? store.disconnect(account.id) : store.connect(account.id));
        }}
        onKeyDown={(e) => e.stopPropagation()}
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
  const allActive = store.allActive.value;
  return (
    <div class="top-bar">
      <img class="logo" src={logo} width={54} height={54} alt={BRAND.displayName} draggable={false} />
      <div class="accounts-panel">
        <div class="count">
          <span class="count-label">HESAPLAR</span>
          <span class="count-value">
            {accounts.length}
            <span class="count-limit">/{store.info.value.maxAccounts}</span>
          </span>
        </div>
        <div class="tiles">
          {accounts.map((a) => (
            <Tile key={a.id} store={store} account={a} />
          ))}
          {isNew && (
            <div class="tile tile-new current" aria-disabled="true">
              <span class="tile-plus">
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
        <div class={`summary tone-${online > 0 ? 'ok' : 'off'}`}>
          <span class="dot" />
          {online + ' AFK’da'}
        </div>
      </div>
      <div class="top-actions">
        {store.anyActive.value && (
          <ToolButton label="Tümünü durdur" onClick={() => void store.disconnectAll()}>
            <Square size={15} fill="currentColor" />
          </ToolButton>
        )}
        <button
          type="button"
          class="btn btn-primary btn-connect-all"
          disabled={accounts.length === 0 || allActive}
          onClick={() => void store.connectAll()}
        >
          <Play size={15} fill="currentColor" />
          {allActive ? 'Hepsi bağlı' : 'Tümünü bağla'}
        </button>
      </div>
    </div>
  );
}
