import { useState } from 'preact/hooks';
import type { Gate, SignInNeed } from '../ipc';
import './SignIn.css';

const LEAD: Record<SignInNeed['reason'], string> = {
  none: 'Bu sayfayı açmak için programın erişim anahtarını gir.',
  code: 'Bu adresteki tek kullanımlık kod geçersiz ya da süresi dolmuş. Erişim anahtarını gir.',
  wrong: 'Bu anahtar geçersiz. Dosyadaki anahtarı olduğu gibi yapıştır.',
  lost: 'Oturum sona erdi: erişim anahtarı değişmiş olabilir. Yeni anahtarı gir.',
  unreachable: 'Programa ulaşılamıyor. Çalıştığından emin ol ve yeniden dene.',
};

/**
 * The way in without a session: where the access token is, a field to paste
 * it, and a retry when the program did not answer.
 */
export function SignIn(props: { need: SignInNeed; gate: Gate; onIn: () => void }) {
  const [need, setNeed] = useState(props.need);
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);

  async function run(attempt: () => Promise<SignInNeed | null>) {
    setBusy(true);
    const left = await attempt();
    setBusy(false);
    if (left === null) props.onIn();
    else setNeed({ ...left, tokenFile: left.tokenFile ?? need.tokenFile });
  }

  const file = need.tokenFile;
  return (
    <div class="signin">
      <form
        class="signin-card"
        onSubmit={(e) => {
          e.preventDefault();
          if (token.trim() !== '') void run(() => props.gate.signIn(token));
        }}
      >
        <h1 class="signin-title">Erişim anahtarı</h1>
        <p class={`signin-lead${need.reason === 'none' ? '' : ' signin-problem'}`} role="alert">
          {LEAD[need.reason]}
        </p>
        {file ? (
          <p class="hint selectable">
            Anahtar, programın çalıştığı bilgisayarda şu dosyadadır: <code>{file}</code>
            <br />
            Görmek için: <code>cat {file}</code>
          </p>
        ) : (
          <p class="hint">Anahtarı, programı başlattığın terminalde bulursun.</p>
        )}
        <label class="field-label" for="signin-token">
          Erişim anahtarı
        </label>
        <input
          id="signin-token"
          class="signin-input"
          type="password"
          autocomplete="off"
          spellcheck={false}
          value={token}
          onInput={(e) => setToken((e.target as HTMLInputElement).value)}
        />
        <div class="signin-actions">
          {need.reason === 'unreachable' && (
            <button type="button" class="btn" disabled={busy} onClick={() => void run(() => props.gate.start())}>
              Yeniden dene
            </button>
          )}
          <button type="submit" class="btn btn-primary" disabled={busy || token.trim() === ''}>
            Giriş yap
          </button>
        </div>
        <p class="hint">Bu sayfanın adresini yer imlerine ekleyebilirsin: adreste anahtar yok.</p>
      </form>
    </div>
  );
}
