import { useRef } from 'preact/hooks';
import { MessageSquare, UserCog } from 'lucide-preact';
import type { Pane, Store } from '../store';
import { Tabs } from './Tabs';

const PANES = [
  {
    id: 'editor' as Pane,
    content: (
      <>
        <UserCog size={16} />
        Hesap
      </>
    ),
  },
  {
    id: 'chat' as Pane,
    content: (
      <>
        <MessageSquare size={16} />
        Sohbet
      </>
    ),
  },
];

/** The editor or the chat, one at a time, where the window is too small for both (hidden otherwise). */
export function PaneSwitch({ store }: { store: Store }) {
  const wrap = useRef<HTMLDivElement>(null);
  return (
    <div ref={wrap} class="pane-switch-wrap">
      <Tabs
        label="Görünüm"
        class="pane-switch"
        tabClass="pane-tab"
        controls={(id) => `pane-${id}`}
        tabs={PANES}
        chosen={store.pane.value}
        onChoose={(id) => {
          store.pane.value = id;
          // On a small screen the pane starts below the tiles: bring it up, once it is drawn.
          requestAnimationFrame(() => wrap.current?.scrollIntoView({ block: 'start' }));
        }}
      />
    </div>
  );
}
