import { Download } from 'lucide-preact';
import type { Store } from '../store';

export function UpdateBanner({ store }: { store: Store }) {
  const update = store.update.value!;
  const updating = store.updating.value;
  return (
    <div class="update-banner" role="status">
      <Download size={18} class="update-icon" />
      <div class="update-text">
        <strong>{'Yeni sürüm hazır: ' + update.version}</strong>
        <span>Güncelleme uygulamayı yeniden başlatır; hesap şifrelerini bir kez daha girmen gerekir.</span>
      </div>
      <button type="button" class="btn btn-ghost" onClick={() => store.dismissUpdate()}>
        Sonra
      </button>
      <button
        type="button"
        class="btn btn-primary"
        disabled={updating || store.offline.value}
        onClick={() => void store.installUpdate()}
      >
        {updating ? 'İndiriliyor…' : 'Şimdi güncelle'}
      </button>
    </div>
  );
}
