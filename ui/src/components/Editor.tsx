import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import {
  Activity,
  Check,
  ChevronDown,
  Clock,
  Eye,
  EyeOff,
  Lock,
  MapPin,
  Play,
  Repeat,
  Settings2,
  Square,
  Trash2,
  User,
} from 'lucide-preact';
import { BRAND } from '../brand';
import { NEW, type Store } from '../store';
import { figures, LOST_LABEL, statusText } from '../logic/display';
import {
  accountInput,
  isDirty,
  loadForm,
  nameValid,
  needsPassword,
  type Form,
} from '../logic/editor';
import { canConnect, isActive, stateLabel, stateTone } from '../logic/states';
import type { AccountView } from '../types';
import { Avatar } from './Avatar';
import { TargetSprite } from './Pixels';
import { Timeline } from './Timeline';
import { SwitchRow } from './Switch';
import { AskFirst } from './AskFirst';
import { useRoving } from './roving';

const NAME_ERROR = 'Kullanıcı adı 3-16 karakter olmalı; harf, rakam ve _ kullanılabilir.';

export function Editor({ store }: { store: Store }) {
  const selectedId = store.selectedId.value;
  const saved = store.selected.value;
  const isNew = selectedId === NEW || !saved;
  const [form, setForm] = useState<Form>(() => loadForm(saved, BRAND.targets));
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const formRef = useRef<HTMLDivElement>(null);
  const [moreBelow, setMoreBelow] = useState(false);

  // Reload whenever the selection changes or its record is replaced by a save.
  useLayoutEffect(() => setForm(loadForm(saved, BRAND.targets)), [selectedId, saved]);

  // A cue at the form's foot while part of it is below the view.
  const checkMoreBelow = () => {
    const el = formRef.current;
    if (el) setMoreBelow(el.scrollHeight - el.scrollTop - el.clientHeight > 4);
  };
  useLayoutEffect(checkMoreBelow);
  useEffect(() => {
    const observer = new ResizeObserver(checkMoreBelow);
    observer.observe(formRef.current!);
    return () => observer.disconnect();
  }, []);

  const set = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));
  const valid = nameValid(form.name);
  const dirty = isDirty(form, saved);
  const needsPw = needsPassword(form, saved);
  const status = saved ? store.statusOf(saved.id) : undefined;
  const active = status ? isActive(status.state) : false;
  // Paused for the game: it can be stopped, and connecting ends the pause.
  const connectable = status ? canConnect(status.state) : true;
  const lost = store.offline.value;
  const tone = status && !lost ? stateTone(status.state) : 'off';
  const now = store.now.value;
  const targetGroup = useRef<HTMLDivElement>(null);
  const targetRoving = useRoving(targetGroup, '.target', true);

  async function save(): Promise<AccountView | undefined> {
    if (!nameValid(form.name)) {
      store.toast(NAME_ERROR, 'err');
      store.requestFocus('name');
      return undefined;
    }
    setSaving(true);
    const result = await store.save(accountInput(form, saved));
    setSaving(false);
    if (result) {
      setForm((f) => ({ ...f, password: '' }));
      if (saved) store.toast('Hesap kaydedildi', 'ok');
      // The pressed button may be gone (a new account's form, a "Kaydet" no longer needed).
      store.requestFocus('main-button');
    }
    return result;
  }

  async function connect() {
    if (dirty) {
      const result = await save();
      if (result) await store.connect(result.id);
    } else if (saved) {
      await store.connect(saved.id);
    }
  }

  // While saving, the buttons stay focusable (aria-disabled): a disabled
  // button would drop the focus to the page's body.
  const busy = saving ? { 'aria-disabled': 'true' as const } : {};
  const unlessSaving = (fn: () => void) => () => {
    if (!saving) fn();
  };
  const connectDisabled = !valid || needsPw || lost;
  const stopping = !isNew && !connectable;
  // One element whatever it reads ("Kaydet ve bağlan", "Bağlan", "Durdur"),
  // so that the focus stays on it when a save or a state change turns it.
  const mainButton = (
    <button
      type="button"
      key="main"
      class={`btn btn-wide${stopping ? '' : ' btn-primary'}`}
      data-focus="main-button"
      disabled={stopping ? lost : connectDisabled}
      {...(stopping ? {} : busy)}
      onClick={stopping ? () => void store.disconnect(saved!.id) : unlessSaving(() => void connect())}
    >
      {stopping ? <Square size={13} fill="currentColor" /> : <Play size={15} fill="currentColor" />}
      {stopping ? 'Durdur' : isNew ? 'Kaydet ve bağlan' : 'Bağlan'}
    </button>
  );
  const target = BRAND.targets.find((t) => t.id === form.targetId);
  const columns = BRAND.targets.length <= 2 ? 2 : 3;

  return (
    <section
      class="editor"
      id="pane-editor"
      aria-labelledby="editor-name"
      onKeyDown={(e) => {
        if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          if (!saving) void save();
        }
      }}
    >
      <header class={`editor-head tone-${tone}`}>
        <div class="editor-id">
          <Avatar name={form.name} size={46} />
          <div class="editor-id-text">
            <div class="editor-title">
              <h2 class="editor-name" id="editor-name">
                {form.name || 'Yeni hesap'}
              </h2>
              {status ? (
                <span class={`pill${status.state === 'queued' && !lost ? ' queued' : ''}`}>
                  <span class="dot" />
                  {lost ? LOST_LABEL : stateLabel(status.state)}
                </span>
              ) : (
                <span class="pill tone-off">Kaydedilmedi</span>
              )}
            </div>
            {status && <p class="status-text selectable">{statusText(status, now, lost)}</p>}
          </div>
        </div>
        {status ? (
          <>
            <Figures store={store} id={saved!.id} />
            <Timeline store={store} id={saved!.id} />
          </>
        ) : (
          <p class="status-text">
            {'Bilgileri doldurup kaydet. Hesap ' +
              (store.info.value.host || BRAND.host) +
              ' adresine girer, /login yapar ve seçtiğin sunucuya geçer.'}
          </p>
        )}
      </header>

      <div class="editor-scroll">
        <div class="editor-form" ref={formRef} onScroll={checkMoreBelow}>
          <label class="field-label" for="f-name">
            Kullanıcı adı
          </label>
          <div class={`input-wrap${form.name !== '' && !valid ? ' invalid' : ''}`}>
            <User size={16} class="input-icon" />
            <input
              id="f-name"
              data-focus="name"
              type="text"
              value={form.name}
              placeholder="Oyundaki adın"
              maxLength={16}
              spellcheck={false}
              autocomplete="off"
              autocapitalize="off"
              autocorrect="off"
              onInput={(e) => set({ name: e.currentTarget.value })}
            />
          </div>
          {form.name !== '' && !valid && <p class="hint hint-err">3-16 karakter; harf, rakam ve alt çizgi.</p>}

          <label class="field-label" for="f-password">
            Sunucu şifresi <span class="muted">(/login)</span>
          </label>
          <div class="input-wrap">
            <Lock size={16} class="input-icon" />
            <input
              id="f-password"
              data-focus="password"
              aria-describedby="f-password-hint"
              type={form.showPassword ? 'text' : 'password'}
              value={form.password}
              placeholder={saved?.hasPassword ? '••••••••  (bu oturumda girildi)' : '/login şifren'}
              spellcheck={false}
              autocomplete="new-password"
              autocapitalize="off"
              autocorrect="off"
              onInput={(e) => set({ password: e.currentTarget.value })}
            />
            <button
              type="button"
              class="input-btn"
              aria-label={form.showPassword ? 'Şifreyi gizle' : 'Şifreyi göster'}
              title={form.showPassword ? 'Şifreyi gizle' : 'Şifreyi göster'}
              onClick={() => set({ showPassword: !form.showPassword })}
            >
              {form.showPassword ? <EyeOff size={16} /> : <Eye size={16} />}
            </button>
          </div>
          <div id="f-password-hint">
            {needsPw && <p class="hint hint-strong">Bağlanmak için şifreni gir.</p>}
            <p class="hint">
            {'Şifren hiçbir zaman diske yazılmaz, yalnızca uygulama açıkken bellekte tutulur. Bilgisayarı yeniden' +
              ' ' +
              'başlatınca bir kez daha girmen gerekir. Kayıtlı olmayan hesaplar önce oyundan kayıt olmalı.'}
            </p>
          </div>

          <span class="field-label" id="f-target">
            Hedef sunucu
          </span>
          <div
            class={`targets cols-${columns}`}
            role="radiogroup"
            aria-labelledby="f-target"
            ref={targetGroup}
            onKeyDown={targetRoving.onKeyDown}
            onFocusIn={targetRoving.onFocusIn}
          >
            {BRAND.targets.map((t) => {
              const on = t.id === form.targetId;
              return (
                <button
                  type="button"
                  key={t.id}
                  class={`target${on ? ' on' : ''}`}
                  role="radio"
                  aria-checked={on}
                  title={t.hint}
                  onClick={() => set({ targetId: t.id })}
                >
                  <span class="target-sprite">
                    <TargetSprite name={t.sprite} size={28} />
                  </span>
                  <span class="target-label">{t.label}</span>
                  {columns === 2 && <span class="target-hint">{t.hint}</span>}
                </button>
              );
            })}
          </div>

          <div class={`advanced${advancedOpen ? ' open' : ''}`}>
            <button
              type="button"
              class="advanced-head"
              aria-expanded={advancedOpen}
              onClick={() => setAdvancedOpen(!advancedOpen)}
            >
              <Settings2 size={16} />
              <span>Gelişmiş ayarlar</span>
              <ChevronDown size={16} class="chevron" />
            </button>
            {advancedOpen && (
              <div class="advanced-body">
                <label class="field-label" for="f-commands">
                  Vardıktan sonra çalışacak komutlar
                </label>
                <textarea
                  id="f-commands"
                  rows={3}
                  spellcheck={false}
                  placeholder={'/is go\n/afk'}
                  value={form.commandsText}
                  onInput={(e) => set({ commandsText: e.currentTarget.value })}
                />
                <p class="hint">
                  {'Her satıra bir komut. ' +
                    (target?.label ?? 'Hedef') +
                    ' sunucusuna girince sırayla gönderilir.'}
                </p>
              </div>
            )}
          </div>

          <SwitchRow
            title="Otomatik yeniden bağlan"
            text="Düşerse oyuna geri girer, hedef sunucuya döner."
            on={form.autoReconnect}
            onFlip={() => set({ autoReconnect: !form.autoReconnect })}
          />
        </div>
        {moreBelow && (
          <div class="scroll-cue" aria-hidden="true">
            <ChevronDown size={18} />
          </div>
        )}
      </div>

      <footer class="editor-buttons">
        {(isNew || dirty) && (
          <button type="button" key="save" class="btn" disabled={lost} {...busy} onClick={unlessSaving(() => void save())}>
            {!isNew && <Check size={15} />}
            Kaydet
          </button>
        )}
        {!isNew && active && connectable && (
          <button type="button" key="stop" class="btn" disabled={lost} onClick={() => void store.disconnect(saved!.id)}>
            <Square size={13} fill="currentColor" />
            Durdur
          </button>
        )}
        {mainButton}
        {!isNew && (
          <AskFirst
            key="remove"
            label="Hesabı kaldır"
            class="btn btn-icon btn-square"
            disabled={lost}
            confirming={form.confirmRemove}
            onConfirming={(on) => set({ confirmRemove: on })}
            onConfirm={() => void store.remove(saved!.id)}
          >
            <Trash2 size={16} />
          </AskFirst>
        )}
      </footer>
    </section>
  );
}

function Figures({ store, id }: { store: Store; id: string }) {
  const f = figures(store.statusOf(id), store.now.value, store.offline.value);
  const figure = (label: string, icon: ComponentChildren, value: string) => (
    <div class="figure" title={label}>
      {icon}
      <dt class="sr-only">{label}</dt>
      <dd class="ellipsis">{value}</dd>
    </div>
  );
  return (
    <dl class="figures">
      {figure('Kesintisiz AFK süresi', <Clock size={14} />, f.uptime)}
      {figure('Gecikme', <Activity size={14} />, f.ping)}
      {figure('Yeniden bağlanma sayısı', <Repeat size={14} />, f.reconnects)}
      {figure('Bulunduğu sunucu', <MapPin size={14} />, f.server)}
    </dl>
  );
}
