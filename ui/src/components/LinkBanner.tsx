import { RefreshCw, Unplug } from 'lucide-preact';
import type { Store } from '../store';
import { countdown } from '../logic/format';

/** Shown while the link to the program is lost: what it means, and when it is tried again. */
export function LinkBanner({ store }: { store: Store }) {
  const at = store.link.retryAt.value;
  const when = at == null ? 'Yeniden bağlanılıyor…' : countdown(at - store.now.value) + ' sonra yeniden denenecek.';
  return (
    <div class="link-banner" role="alert">
      <Unplug size={18} class="link-icon" />
      <div class="link-text">
        <strong>Programla bağlantı kesildi.</strong>
        <span>Hesapların şu anki durumu bilinmiyor; bağlantı gelene dek komutlar çalışmaz.</span>
        <span class="link-when">{when}</span>
      </div>
      <button type="button" class="btn btn-small" disabled={at == null} onClick={() => store.link.retryNow()}>
        <RefreshCw size={14} />
        Şimdi dene
      </button>
    </div>
  );
}
