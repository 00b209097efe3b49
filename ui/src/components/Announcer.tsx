import type { Store } from '../store';

/**
 * The screen reader's polite live region: state changes of the accounts
 * ("Steve_1: Çevrimiçi"), never the ticking times. It is in the page from
 * the start, so that a change of its text is read out.
 */
export function Announcer({ store }: { store: Store }) {
  const a = store.announcement.value;
  return (
    <div class="sr-only" aria-live="polite" aria-atomic="true">
      {a?.text ?? ''}
    </div>
  );
}
