import { useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { Bell, Gamepad2, MessageSquare, Monitor, ShieldCheck } from 'lucide-preact';
import type { LucideIcon } from 'lucide-preact';
import { BRAND } from '../brand';
import type { Store } from '../store';
import type { Settings } from '../types';
import { AlertWordsRow, WebhookRow } from './AlertSettings';
import { SwitchRow } from './Switch';

/** The settings a switch flips. */
type SwitchKey = { [K in keyof Settings]: Settings[K] extends boolean ? K : never }[keyof Settings];

interface Row {
  key: SwitchKey;
  title: string;
  text: string;
}

const GROUPS: {
  title: string;
  icon: LucideIcon;
  rows: Row[];
  windowOnly?: boolean;
  /** Rows of their own after the switches. */
  more?: (store: Store) => ComponentChildren;
}[] = [
  {
    title: 'Uygulama',
    icon: Monitor,
    // The window and the desktop session: nothing of it in a browser tab.
    windowOnly: true,
    rows: [
      {
        key: 'closeToTray',
        title: 'Kapatınca sistem tepsisinde çalış',
        text: 'Pencereyi kapatınca hesaplar çalışmaya devam eder, pencere bellekten silinir.',
      },
      {
        key: 'launchOnStartup',
        title: 'Bilgisayar açılınca başlat',
        text: 'Oturum açtığında uygulama tepside sessizce başlar.',
      },
    ],
  },
  {
    title: 'Bildirimler',
    icon: Bell,
    rows: [
      {
        key: 'notifyDisconnect',
        title: 'Hesap düşünce bildir',
        text: 'Bir hesap atılır ya da şifre hatasıyla durursa masaüstü bildirimi gösterir.',
      },
      {
        key: 'notifyWhisper',
        title: 'Özel mesaj gelince bildir',
        text: 'Pencere kapalıyken gelen özel mesajları bildirir.',
      },
    ],
    more: (store) => (
      <>
        <AlertWordsRow store={store} />
        <WebhookRow store={store} />
      </>
    ),
  },
  {
    title: 'Sohbet',
    icon: MessageSquare,
    rows: [
      {
        key: 'showTimestamps',
        title: 'Saatleri göster',
        text: 'Her mesajın başında geliş saatini gösterir.',
      },
    ],
  },
];

// How long a login from the game keeps an account away (null: until connected).
const PAUSE_CHOICES: { minutes: number | null; label: string }[] = [
  { minutes: 5, label: '5 dk' },
  { minutes: 10, label: '10 dk' },
  { minutes: 30, label: '30 dk' },
  { minutes: 60, label: '60 dk' },
  { minutes: null, label: 'Ben bağlayana dek' },
];

function GameLoginPauseRow({ store }: { store: Store }) {
  const current = store.settings.value.gameLoginPause;
  return (
    <div class="choice-row">
      <span class="switch-text">
        <span class="switch-title" id="game-login-pause">
          Oyuna girince AFK’yı duraklat
        </span>
        <span class="switch-expl">
          Aynı hesapla oyuna girdiğinde AFK seni oyundan atmaz: seçtiğin süre kadar bekler, sonra yeniden
          bağlanır.
        </span>
      </span>
      <div class="choices" role="radiogroup" aria-labelledby="game-login-pause">
        {PAUSE_CHOICES.map((c) => (
          <button
            type="button"
            key={String(c.minutes)}
            class={`choice${c.minutes === current ? ' on' : ''}`}
            role="radio"
            aria-checked={c.minutes === current}
            onClick={() => void store.setSetting('gameLoginPause', c.minutes)}
          >
            {c.label}
          </button>
        ))}
      </div>
    </div>
  );
}

const NOTE = [
  `${BRAND.appName} yalnızca ${BRAND.displayName}`,
  'sunucusunda çalışır; sunucu her girişte imzasıyla doğrulanır. Şifren',
  'hiçbir zaman diske yazılmaz, yalnızca uygulama açıkken bellekte durur: bilgisayarına bulaşan bir zararlının',
  'bulup çalabileceği kayıtlı bir şifre yoktur.',
].join(' ');

export function SettingsView({ store }: { store: Store }) {
  const settings = store.settings.value;
  const info = store.info.value;
  const [checking, setChecking] = useState(false);
  return (
    <div class="settings-view">
      <div class="settings-inner">
        <h1 id="settings-title">Ayarlar</h1>
        <p class="lead">Uygulamanın nasıl çalışacağını seç.</p>
        {GROUPS.filter((g) => store.windowed.value || !g.windowOnly).map((g) => (
          <section class="group" key={g.title}>
            <h2>
              <g.icon size={16} />
              {g.title}
            </h2>
            {g.rows.map((r) => {
              // A portable copy writes nothing to the system: the row says why.
              const unavailable =
                r.key === 'launchOnStartup' ? info.autostartUnavailable : undefined;
              return (
                <SwitchRow
                  key={r.key}
                  title={r.title}
                  text={unavailable ?? r.text}
                  on={settings[r.key]}
                  disabled={unavailable !== undefined || store.offline.value}
                  onFlip={() => void store.setSetting(r.key, !settings[r.key])}
                />
              );
            })}
            {g.more?.(store)}
          </section>
        ))}
        <section class="group">
          <h2>
            <Gamepad2 size={16} />
            Oyun
          </h2>
          <GameLoginPauseRow store={store} />
        </section>
        <section class="group about">
          <h2>Hakkında</h2>
          <dl>
            <div class="about-row">
              <dt>Sürüm</dt>
              <dd>
                <span>{'v' + info.version}</span>
                <button
                  type="button"
                  class="btn btn-small"
                  disabled={checking || store.offline.value}
                  onClick={async () => {
                    setChecking(true);
                    await store.checkUpdate();
                    setChecking(false);
                  }}
                >
                  Güncellemeleri denetle
                </button>
              </dd>
            </div>
            <div class="about-row">
              <dt>Sunucu</dt>
              <dd>{info.host || BRAND.host}</dd>
            </div>
            <div class="about-row">
              <dt>Hesap sınırı</dt>
              <dd>{info.maxAccounts}</dd>
            </div>
            <div class="about-row">
              <dt>Veri klasörü</dt>
              <dd class="mono ellipsis" title={info.dataDir}>
                {info.dataDir}
              </dd>
            </div>
          </dl>
          <p class="shield-note">
            <ShieldCheck size={16} />
            <span>{NOTE}</span>
          </p>
        </section>
      </div>
    </div>
  );
}
