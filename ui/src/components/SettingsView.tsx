import { useState } from 'preact/hooks';
import { Bell, MessageSquare, Monitor, ShieldCheck } from 'lucide-preact';
import type { LucideIcon } from 'lucide-preact';
import { BRAND } from '../brand';
import type { Store } from '../store';
import type { Settings } from '../types';
import { SwitchRow } from './Switch';

interface Row {
  key: keyof Settings;
  title: string;
  text: string;
}

const GROUPS: { title: string; icon: LucideIcon; rows: Row[]; windowOnly?: boolean }[] = [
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
        <h1>Ayarlar</h1>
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
                  disabled={unavailable !== undefined}
                  onFlip={() => void store.setSetting(r.key, !settings[r.key])}
                />
              );
            })}
          </section>
        ))}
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
                  disabled={checking}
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
