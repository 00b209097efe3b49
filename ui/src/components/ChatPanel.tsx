import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ChevronsDown, Download, Eraser, Pause, Play, SendHorizontal, Terminal } from 'lucide-preact';
import { NEW, type Store } from '../store';
import { ToolButton } from './ToolButton';
import { AskFirst } from './AskFirst';
import { Tabs } from './Tabs';
import {
  anchoredScrollTop,
  anchorOf,
  badgeText,
  countNewMatching,
  FILTERS,
  fitInput,
  followAgain,
  highlighted,
  historyKey,
  olderLabel,
  onNewLines,
  onScroll,
  remember,
  showOlder,
  VIEW_START,
  visibleLines,
  whisperCount,
  type Anchor,
  type ChatView,
  type Filter,
  type RowBox,
} from '../logic/chat';
import { clockTime } from '../logic/format';
import { canChat, stateTone } from '../logic/states';
import { FALLBACK_SPRITE } from '../logic/sprites';
import type { ChatEntry, Span } from '../types';
import { TargetSprite } from './Pixels';

/** Texts sent from the panel; kept for the whole page, not per account. */
export interface SentHistory {
  sent: string[];
}

function SpanView({ span }: { span: Span }) {
  const style: Record<string, string> = {};
  if (span.color) style.color = span.color;
  if (span.bold) style.fontWeight = '700';
  if (span.italic) style.fontStyle = 'italic';
  const deco = [span.underlined && 'underline', span.strikethrough && 'line-through'].filter(Boolean);
  if (deco.length > 0) style.textDecoration = deco.join(' ');
  return (
    <span class={span.obfuscated ? 'obfuscated' : undefined} style={style}>
      {span.text}
    </span>
  );
}

function Row({ entry, stamps, mention }: { entry: ChatEntry; stamps: boolean; mention: boolean }) {
  const { line } = entry;
  return (
    <div class={`row kind-${line.kind}${mention ? ' mention' : ''}`} data-seq={entry.seq}>
      {stamps && <span class="ts">{clockTime(line.ts)}</span>}
      <span class="line-body">
        {line.kind === 'own' && <span class="mark">›</span>}
        {line.kind === 'event' && <span class="mark">•</span>}
        {line.spans.map((s, i) => (
          <SpanView key={i} span={s} />
        ))}
      </span>
    </div>
  );
}

/** The drawn rows, in order, with their edges in the log's content. */
function rowBoxes(log: HTMLElement): RowBox[] {
  // Rows are fractions of a pixel high: whole-pixel offsets would drift.
  const origin = log.getBoundingClientRect().top - log.scrollTop;
  const boxes: RowBox[] = [];
  for (const row of log.querySelectorAll<HTMLElement>('.row')) {
    const r = row.getBoundingClientRect();
    boxes.push({ seq: Number(row.dataset.seq), top: r.top - origin, bottom: r.bottom - origin });
  }
  return boxes;
}

export function ChatPanel({ store, history }: { store: Store; history: SentHistory }) {
  const selectedId = store.selectedId.value;
  const account = store.selected.value;
  const name = account?.username ?? '';
  const status = account ? store.statusOf(account.id) : undefined;
  const lost = store.offline.value;
  const chatOk = status && !lost ? canChat(status.state) : false;
  const entries = store.chat.value;
  const loading = store.chatLoading.value && entries.length === 0;

  const [filter, setFilter] = useState<Filter>('all');
  const [view, setView] = useState<ChatView>(VIEW_START);
  const [input, setInput] = useState('');
  const [cursor, setCursor] = useState<number | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);

  const logRef = useRef<HTMLDivElement>(null);
  const lastSeq = useRef(0);
  const toBottom = useRef(true);
  const anchor = useRef<Anchor | null>(null);

  // Lines that arrived since the last commit count already in this render,
  // so that the window holds while they are first drawn.
  const current = onNewLines(view, countNewMatching(entries, lastSeq.current, filter, name));
  const currentRef = useRef(current);
  currentRef.current = current;

  // While not following, where the rows in view are before this render moves them.
  const log = logRef.current;
  anchor.current =
    log && !current.following && log.clientHeight > 0 ? anchorOf(rowBoxes(log), log.scrollTop) : null;

  // A new account or filter starts at the newest line with one page.
  useLayoutEffect(() => {
    setView(VIEW_START);
    toBottom.current = true;
  }, [selectedId, filter]);
  useLayoutEffect(() => setConfirmClear(false), [selectedId]);

  useLayoutEffect(() => {
    const k = countNewMatching(entries, lastSeq.current, filter, name);
    if (entries.length > 0) lastSeq.current = entries[entries.length - 1].seq;
    if (k === 0) return;
    if (currentRef.current.following) toBottom.current = true;
    else setView((v) => onNewLines(v, k));
  }, [entries]);

  // Runs after the rows of this render exist (not while the view is hidden).
  useLayoutEffect(() => {
    const el = logRef.current;
    if (!el || el.clientHeight === 0) return;
    if (toBottom.current) {
      el.scrollTop = el.scrollHeight;
      toBottom.current = false;
    } else if (anchor.current) {
      const top = anchoredScrollTop(anchor.current, rowBoxes(el));
      if (top != null && Math.abs(top - el.scrollTop) >= 1) el.scrollTop = top;
    }
  });

  // The window or the panel changing size keeps the newest line in view.
  useEffect(() => {
    const el = logRef.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      if (!currentRef.current.following || el.clientHeight === 0) return;
      el.scrollTop = el.scrollHeight;
      toBottom.current = false;
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Toasts float over the log's foot: the newest lines move up above them.
  useEffect(() => {
    const log = logRef.current;
    const toasts = document.querySelector<HTMLElement>('.toasts');
    if (!log || !toasts) return;
    const fit = () => {
      const t = toasts.getBoundingClientRect();
      const l = log.getBoundingClientRect();
      const over = t.height > 0 && t.left < l.right && t.right > l.left;
      const covered = over ? Math.max(0, Math.min(l.bottom, t.bottom) - t.top) : 0;
      log.style.setProperty('--covered', `${Math.ceil(covered)}px`);
      if (currentRef.current.following && log.clientHeight > 0) log.scrollTop = log.scrollHeight;
    };
    // A frame later: a size changed inside the observer's own callback would be an observer loop.
    const observer = new ResizeObserver(() => requestAnimationFrame(fit));
    observer.observe(toasts);
    observer.observe(log, { box: 'border-box' });
    return () => observer.disconnect();
  }, []);

  const { shown, hidden } = visibleLines(entries, filter, name, current.limit);
  const older = olderLabel(hidden);
  const whispers = whisperCount(entries);
  const stamps = store.settings.value.showTimestamps;
  const tone = status && !lost ? stateTone(status.state) : 'off';
  const canAct = account != null && entries.length > 0 && !lost;

  const jump = () => {
    setView(followAgain);
    toBottom.current = true;
  };

  const send = () => {
    const text = input.trim();
    if (text === '' || !chatOk || !account) return;
    setInput('');
    setCursor(null);
    history.sent = remember(history.sent, text);
    jump();
    void store.sendChat(account.id, text);
  };

  let empty: string;
  if (!account || selectedId === NEW) empty = 'Hesabı kaydedince sohbeti burada görürsün.';
  else if (loading) empty = 'Sohbet yükleniyor…';
  else if (filter !== 'all' && entries.length > 0) empty = 'Bu filtrede mesaj yok.';
  else empty = 'Hesap bağlanınca sunucu sohbeti burada akar.';

  return (
    <section class="chat" id="pane-chat" aria-labelledby="chat-title">
      <header class="chat-head">
        <span class={`dot tone-${tone}`} />
        <h2 class="chat-title" id="chat-title">
          <span class="chat-name">{account ? account.username : 'Hesap seçilmedi'}</span>
          <span class="chat-sub">sunucu sohbeti</span>
        </h2>
        <div class="chat-tools">
          {current.following ? (
            <ToolButton
              label="Kaydırmayı durdur"
              onClick={() => setView((v) => ({ ...v, following: false, unseen: 0 }))}
            >
              <Pause size={16} />
            </ToolButton>
          ) : (
            <ToolButton label="Kaydırmaya devam et" on onClick={jump}>
              <Play size={16} />
            </ToolButton>
          )}
          <ToolButton
            label="Kaydı dışa aktar"
            disabled={!canAct}
            onClick={() => account && void store.exportChat(account.id)}
          >
            <Download size={16} />
          </ToolButton>
          <AskFirst
            label="Sohbeti temizle"
            class="btn btn-icon btn-ghost"
            disabled={!canAct}
            confirming={confirmClear}
            onConfirming={setConfirmClear}
            onConfirm={() => {
              setConfirmClear(false);
              if (account) void store.clearChat(account.id);
            }}
          >
            <Eraser size={16} />
          </AskFirst>
        </div>
      </header>

      <Tabs
        label="Mesaj türü"
        class="filters"
        tabClass="filter"
        controls="chat-log"
        chosen={filter}
        onChoose={setFilter}
        tabs={FILTERS.map((f) => ({
          id: f.id,
          content: (
            <>
              {f.label}
              {f.id === 'whisper' && whispers > 0 && (
                <span class="badge badge-small">{whispers}</span>
              )}
            </>
          ),
        }))}
      />

      <div class="chat-log-wrap">
        {/* Focusable, so that the keyboard can scroll it where the engine does not make scrollers focusable. */}
        <div
          class="chat-log"
          id="chat-log"
          ref={logRef}
          tabIndex={0}
          role="log"
          aria-label="Sohbet kaydı"
          onScroll={(e) => {
            const el = e.currentTarget;
            if (el.clientHeight === 0) return;
            setView((v) => onScroll(v, el.scrollHeight - el.scrollTop - el.clientHeight));
          }}
        >
          {older && (
            <button
              type="button"
              class="older"
              onClick={() => setView(showOlder)}
            >
              {older}
            </button>
          )}
          {shown.length === 0 ? (
            <div class={`chat-empty${loading ? ' loading' : ''}`}>
              {loading ? <div class="spinner" aria-hidden="true" /> : <TargetSprite name={FALLBACK_SPRITE} size={44} />}
              <p>{empty}</p>
            </div>
          ) : (
            shown.map((e) => (
              <Row key={e.seq} entry={e} stamps={stamps} mention={highlighted(e.line, filter, name)} />
            ))
          )}
        </div>
        {!current.following && shown.length > 0 && (
          <button type="button" class="to-newest" onClick={jump}>
            <ChevronsDown size={15} />
            Son mesajlara dön
            {current.unseen > 0 && <span class="badge badge-small">{badgeText(current.unseen)}</span>}
          </button>
        )}
      </div>

      <div class="chat-input">
        <div class="input-wrap mono">
          <Terminal size={15} class="input-icon" />
          <input
            type="text"
            value={input}
            disabled={!chatOk}
            placeholder={chatOk ? name + ' olarak mesaj ya da /komut yaz' : 'Mesaj göndermek için hesap bağlı olmalı'}
            spellcheck={false}
            autocomplete="off"
            autocapitalize="off"
            autocorrect="off"
            onInput={(e) => {
              const el = e.currentTarget;
              const fitted = fitInput(el.value, el.selectionStart ?? el.value.length);
              if (fitted.value !== el.value) {
                el.value = fitted.value;
                el.setSelectionRange(fitted.caret, fitted.caret);
              }
              setInput(fitted.value);
            }}
            onKeyDown={(e) => {
              if (e.isComposing) return;
              if (e.key === 'Enter') {
                e.preventDefault();
                send();
                return;
              }
              if (e.key === 'PageUp' || e.key === 'PageDown') {
                const log = logRef.current;
                if (!log) return;
                e.preventDefault();
                // As the log's own PageUp would: most of a view, keeping a line of context.
                const step = Math.max(log.clientHeight - 40, 40);
                log.scrollBy({ top: e.key === 'PageUp' ? -step : step });
                return;
              }
              const r = historyKey(e.key, { sent: history.sent, cursor });
              if (r) {
                e.preventDefault();
                setCursor(r.cursor);
                setInput(r.input);
              }
            }}
          />
        </div>
        <button type="button" class="btn btn-primary" disabled={!chatOk || input.trim() === ''} onClick={send}>
          <SendHorizontal size={15} />
          Gönder
        </button>
      </div>
    </section>
  );
}
