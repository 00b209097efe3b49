import { useEffect, useState } from 'preact/hooks';
import { Link, Plus, Send, Tag, X } from 'lucide-preact';
import { MAX_ALERT_WORDS, type Store } from '../store';
import { clockTime } from '../logic/format';

/** The longest alert word, in code points, as the application counts them. */
export const MAX_ALERT_WORD = 64;

/** The alert words: one chip each, and a field that adds one. */
export function AlertWordsRow({ store }: { store: Store }) {
  const words = store.settings.value.alertWords;
  const [draft, setDraft] = useState('');
  const word = draft.trim();
  const full = words.length >= MAX_ALERT_WORDS;

  async function add() {
    if (word === '' || full) return;
    if (await store.setAlertWords([...words, word])) setDraft('');
  }

  return (
    <div class="setting-row" role="group" aria-labelledby="alert-words-title">
      <span class="switch-text">
        <span class="switch-title" id="alert-words-title">
          Uyarı kelimeleri
          <span class="muted">
            {' '}
            {words.length}/{MAX_ALERT_WORDS}
          </span>
        </span>
        <span class="switch-expl">
          Biri sohbette geçince satır işaretlenir, “Adım geçen” altında görünür ve bildirim gelir. Büyük küçük harf
          fark etmez: IŞIK, Işık ve ışık aynıdır.
        </span>
      </span>
      {words.length > 0 && (
        <ul class="chips" aria-label="Uyarı kelimeleri">
          {words.map((w) => (
            <li class="chip" key={w}>
              <span class="chip-text">{w}</span>
              <button
                type="button"
                class="chip-remove"
                aria-label={`“${w}” kelimesini kaldır`}
                title="Kaldır"
                onClick={() => void store.setAlertWords(words.filter((x) => x !== w))}
              >
                <X size={12} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div class="setting-inline">
        <div class="input-wrap">
          <Tag size={16} class="input-icon" />
          <input
            type="text"
            value={draft}
            aria-label="Yeni uyarı kelimesi"
            placeholder={full ? 'En fazla 20 kelime' : 'Kelime ya da kısa söz'}
            maxLength={MAX_ALERT_WORD}
            disabled={full}
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => setDraft(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void add();
              }
            }}
          />
        </div>
        <button type="button" class="btn" disabled={word === '' || full} onClick={() => void add()}>
          <Plus size={16} />
          Ekle
        </button>
      </div>
    </div>
  );
}

/** The webhook's address, a test send and the last failure. */
export function WebhookRow({ store }: { store: Store }) {
  const saved = store.settings.value.webhookUrl;
  const status = store.webhook.value;
  const [draft, setDraft] = useState(saved);
  const [testing, setTesting] = useState(false);
  // A change from elsewhere (another tab, a refused save) shows here.
  useEffect(() => setDraft(saved), [saved]);
  const changed = draft.trim() !== saved;

  return (
    <div class="setting-row" role="group" aria-labelledby="webhook-title">
      <span class="switch-text">
        <span class="switch-title" id="webhook-title">
          Telefona bildirim (webhook)
        </span>
        <span class="switch-expl">
          Bildirimler bu adrese de gider: Discord webhook biçiminde, yalnızca https. Hesabın adı ve bildirimin metni
          gönderilir; şifre ya da sohbet geçmişi asla. Boş bırakırsan kapalıdır.
        </span>
      </span>
      <div class="setting-inline">
        <div class="input-wrap mono">
          <Link size={16} class="input-icon" />
          <input
            type="url"
            value={draft}
            aria-label="Webhook adresi"
            placeholder="https://discord.com/api/webhooks/…"
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => setDraft(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && changed) void store.setSetting('webhookUrl', draft.trim());
            }}
          />
        </div>
        <button
          type="button"
          class="btn"
          disabled={!changed}
          onClick={() => void store.setSetting('webhookUrl', draft.trim())}
        >
          Kaydet
        </button>
        <button
          type="button"
          class="btn"
          disabled={saved === '' || changed || testing}
          onClick={async () => {
            setTesting(true);
            await store.testWebhook();
            setTesting(false);
          }}
        >
          <Send size={14} />
          Deneme gönder
        </button>
      </div>
      {saved !== '' && status.lastError && (
        <p class="hint hint-err" role="status">
          {status.failedAt !== null && `${clockTime(status.failedAt)} · `}
          {status.lastError}
        </p>
      )}
    </div>
  );
}
