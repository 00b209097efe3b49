import type { ComponentChildren } from 'preact';
import { Globe, MessagesSquare, Settings, Users } from 'lucide-preact';
import { BRAND, linkDomain } from '../brand';
import type { Store } from '../store';

type View = Store['view']['value'];

export function Sidebar({ store }: { store: Store }) {
  const view = store.view.value;
  const viewButton = (target: View, icon: ComponentChildren, label: string) => (
    <button
      type="button"
      class={`side-btn${view === target ? ' current' : ''}`}
      aria-current={view === target ? 'page' : undefined}
      onClick={() => (store.view.value = target)}
    >
      {icon}
      <span>{label}</span>
    </button>
  );
  return (
    <nav class="sidebar" aria-label="Bölümler">
      {viewButton('accounts', <Users size={19} />, 'Hesaplar')}
      {viewButton('settings', <Settings size={19} />, 'Ayarlar')}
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
