import { useRef } from 'preact/hooks';
import { MessageSquare, UserCog } from 'lucide-preact';
import type { Pane, Store } from '../store';
import { useRoving } from './roving';

const PANES: { id: Pane; label: string; icon: typeof MessageSquare; controls: string }[] = [
  { id: 'editor', label: 'Hesap', icon: UserCog, controls: 'pane-editor' },
  { id: 'chat', label: 'Sohbet', icon: MessageSquare, controls: 'pane-chat' },
];

/** The editor or the chat, one at a time, where the window is too small for both (hidden otherwise). */
export function PaneSwitch({ store }: { store: Store }) {
  const pane = store.pane.value;
  const group = useRef<HTMLDivElement>(null);
  const roving = useRoving(group, '.pane-tab', true);
  return (
    <div
      class="pane-switch"
      role="tablist"
      aria-label="Görünüm"
      ref={group}
      onKeyDown={roving.onKeyDown}
      onFocusIn={roving.onFocusIn}
    >
      {PANES.map((p) => (
        <button
          type="button"
          key={p.id}
          role="tab"
          class={`pane-tab${pane === p.id ? ' on' : ''}`}
          aria-selected={pane === p.id}
          aria-controls={p.controls}
          onClick={() => {
            store.pane.value = p.id;
            // On a small screen the pane starts below the tiles: bring it up, once it is drawn.
            requestAnimationFrame(() => group.current?.scrollIntoView({ block: 'start' }));
          }}
        >
          <p.icon size={16} />
          {p.label}
        </button>
      ))}
    </div>
  );
}
