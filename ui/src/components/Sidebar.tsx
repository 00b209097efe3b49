import { Globe, MessagesSquare, Settings, Users } from 'lucide-preact';
import { BRAND, linkDomain } from '../brand';
import type { Store } from '../store';

export function Sidebar({ store }: { store: Store }) {
  const view = store.view.value;
  return (
    <nav class="sidebar">
      <button
        type="button"
        class={`side-btn${view === 'accounts' ? ' current' : ''}`}
        aria-current={view === 'accounts' ? 'page' : undefined}
        onClick={() => (store.view.value = 'accounts')}
      >
        <Users size={19} />
        <span>Hesaplar</span>
      </button>
      <button
        type="button"
        class={`side-btn${view === 'settings' ? ' current' : ''}`}
        aria-current={view === 'settings' ? 'page' : undefined}
        onClick={() => (store.view.value = 'settings')}
      >
        <Settings size={19} />
        <span>Ayarlar</span>
      </button>
      <div class="side-gap" />
      <button type="button" class="side-btn" onClick={() => void store.openUrl(BRAND.communityUrl)}>
        <MessagesSquare size={19} />
        <span>Discord</span>
      </button>
      <button
        type="button"
        class="side-btn"
        title={linkDomain(BRAND.siteUrl)}
        onClick={() => void store.openUrl(BRAND.siteUrl)}
      >
        <Globe size={19} />
        <span>Site</span>
      </button>
      <div class="side-version">{'v' + store.info.value.version}</div>
    </nav>
  );
}
