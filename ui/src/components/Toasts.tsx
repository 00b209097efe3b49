import { Check, Info, TriangleAlert, X } from 'lucide-preact';
import type { Store } from '../store';

const ICONS = { ok: Check, err: TriangleAlert, info: Info };

/** Always in the page, empty or not, so that the chat can keep its newest lines clear of it. */
export function Toasts({ store }: { store: Store }) {
  return (
    <div class="toasts">
      {store.toasts.value.map((t) => {
        const Icon = ICONS[t.tone];
        return (
          <div key={t.id} class={`toast toast-${t.tone}`} role={t.tone === 'err' ? 'alert' : 'status'}>
            <Icon size={17} class="toast-icon" />
            <span class="toast-text">
              {t.title && <strong class="toast-title">{t.title}</strong>}
              {t.text}
            </span>
            <button type="button" class="toast-close" aria-label="Bildirimi kapat" onClick={() => store.dismissToast(t.id)}>
              <X size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
