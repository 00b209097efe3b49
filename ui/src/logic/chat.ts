import type { ChatEntry, ChatKind, ChatLine } from '../types';

export type Filter = 'all' | 'chat' | 'system' | 'whisper' | 'mention';

export const FILTERS: { id: Filter; label: string }[] = [
  { id: 'all', label: 'Tümü' },
  { id: 'chat', label: 'Sohbet' },
  { id: 'system', label: 'Sistem' },
  { id: 'whisper', label: 'Özel' },
  { id: 'mention', label: 'Adım geçen' },
];

export const PAGE = 300;
export const MAX_CHAT = 1000;
export const MAX_SENT = 50;
/** The input's limit, in code points as the application counts them. */
export const MAX_INPUT = 256;

export function plainText(line: ChatLine): string {
  let s = '';
  for (const span of line.spans) s += span.text;
  return s;
}

/** Whether the line's text names the user (never for an empty name). */
export function mentions(line: ChatLine, name: string): boolean {
  if (name === '') return false;
  return plainText(line).toLowerCase().includes(name.toLowerCase());
}

const KINDS: Record<Exclude<Filter, 'all' | 'mention'>, ChatKind[]> = {
  chat: ['player', 'own'],
  system: ['system', 'event'],
  whisper: ['whisper'],
};

export function passes(line: ChatLine, filter: Filter, name: string): boolean {
  switch (filter) {
    case 'all':
      return true;
    case 'mention':
      return line.kind !== 'own' && (line.alert === true || mentions(line, name));
    default:
      return KINDS[filter].includes(line.kind);
  }
}

/** A player line that names the user, or any line with an alert word, gets the accent highlight. */
export function highlighted(line: ChatLine, filter: Filter, name: string): boolean {
  if (filter === 'mention') return false;
  return line.alert === true || (line.kind === 'player' && mentions(line, name));
}

/** The newest `limit` matching lines and how many older ones are hidden. */
export function visibleLines(entries: ChatEntry[], filter: Filter, name: string, limit: number) {
  const matching = entries.filter((e) => passes(e.line, filter, name));
  const shown = matching.slice(Math.max(0, matching.length - limit));
  return { shown, hidden: matching.length - shown.length, matching: matching.length };
}

/** Label of the button that pages back, or null when nothing is hidden. */
export function olderLabel(hidden: number): string | null {
  if (hidden <= 0) return null;
  return `Daha eski ${Math.min(hidden, PAGE)} mesajı göster`;
}

/** Matching lines newer than `afterSeq`. */
export function countNewMatching(
  entries: ChatEntry[],
  afterSeq: number,
  filter: Filter,
  name: string,
): number {
  let n = 0;
  for (let i = entries.length - 1; i >= 0 && entries[i].seq > afterSeq; i--) {
    if (passes(entries[i].line, filter, name)) n++;
  }
  return n;
}

export function whisperCount(entries: ChatEntry[]): number {
  let n = 0;
  for (const e of entries) if (e.line.kind === 'whisper') n++;
  return n;
}

// ---- the log's window and following the newest line --------------------------

/** How many matching lines are shown, and whether the view sticks to the newest. */
export interface ChatView {
  limit: number;
  following: boolean;
  unseen: number;
}

export const VIEW_START: ChatView = { limit: PAGE, following: true, unseen: 0 };

/** The bottom counts as reached when it is less than this far below the view. */
export const BOTTOM_SLACK = 24;

/**
 * k new matching lines. While not following they are counted, and the window
 * grows by them, so that no row in view is pushed out at the top.
 */
export function onNewLines(v: ChatView, k: number): ChatView {
  if (k <= 0 || v.following) return v;
  return { limit: v.limit + k, following: false, unseen: v.unseen + k };
}

export function onScroll(v: ChatView, distanceToBottom: number): ChatView {
  if (distanceToBottom < BOTTOM_SLACK) return v.following ? v : { ...v, following: true, unseen: 0 };
  return v.following ? { ...v, following: false } : v;
}

export function followAgain(v: ChatView): ChatView {
  return { ...v, following: true, unseen: 0 };
}

export function showOlder(v: ChatView): ChatView {
  return { ...v, limit: v.limit + PAGE };
}

// ---- keeping the rows in view in place -----------------------------------------

/** A drawn row: its line's sequence number and its edges in the log's content. */
export interface RowBox {
  seq: number;
  top: number;
  bottom: number;
}

/** The first row reaching into the view, and how far below the view's top it starts. */
export interface Anchor {
  seq: number;
  offset: number;
}

/** Rows are in sequence order, so the first one reaching into the view is found by halving. */
export function anchorOf(rows: RowBox[], scrollTop: number): Anchor | null {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].bottom > scrollTop) hi = mid;
    else lo = mid + 1;
  }
  return lo < rows.length ? { seq: rows[lo].seq, offset: rows[lo].top - scrollTop } : null;
}

/**
 * The scroll position that puts the anchor's row back where it was. When that
 * row was dropped, the next newer one takes its place; null when none is left.
 */
export function anchoredScrollTop(anchor: Anchor, rows: RowBox[]): number | null {
  const row = rows.find((r) => r.seq >= anchor.seq);
  return row ? Math.max(0, row.top - anchor.offset) : null;
}

export function badgeText(unseen: number): string {
  return unseen > 99 ? '99+' : String(unseen);
}

/** The text cut after `max` code points (an emoji is one, not two). */
export function clipCodePoints(text: string, max = MAX_INPUT): string {
  return Array.from(text).slice(0, max).join('');
}

/**
 * The input after an edit, held to `max` code points as a length limit
 * would: what does not fit is dropped from the text just before the caret,
 * which is what was typed or pasted last.
 */
export function fitInput(value: string, caret: number, max = MAX_INPUT): { value: string; caret: number } {
  const before = Array.from(value.slice(0, caret));
  const after = Array.from(value.slice(caret));
  const excess = before.length + after.length - max;
  if (excess <= 0) return { value, caret };
  const kept = before.slice(0, Math.max(0, before.length - excess)).join('');
  const rest = clipCodePoints(after.join(''), max - Array.from(kept).length);
  return { value: kept + rest, caret: kept.length };
}

// ---- the input's history of sent texts --------------------------------------

export interface History {
  sent: string[];
  cursor: number | null;
}

export function remember(sent: string[], text: string): string[] {
  if (sent.length > 0 && sent[sent.length - 1] === text) return sent;
  const next = [...sent, text];
  return next.length > MAX_SENT ? next.slice(next.length - MAX_SENT) : next;
}

/**
 * Up and Down arrows browse the sent texts. Returns the new cursor and input,
 * or null when the key is not handled.
 */
export function historyKey(
  key: string,
  h: History,
): { cursor: number | null; input: string } | null {
  if (key === 'ArrowUp') {
    if (h.sent.length === 0) return null;
    const cursor = h.cursor == null ? h.sent.length - 1 : Math.max(0, h.cursor - 1);
    return { cursor, input: h.sent[cursor] };
  }
  if (key === 'ArrowDown') {
    if (h.cursor == null) return null;
    const cursor = h.cursor + 1;
    if (cursor >= h.sent.length) return { cursor: null, input: '' };
    return { cursor, input: h.sent[cursor] };
  }
  return null;
}

/** Appends pushed lines, numbering them, and keeps the newest MAX_CHAT. */
export function appendLines(entries: ChatEntry[], lines: ChatLine[], nextSeq: () => number) {
  const added = lines.map((line) => ({ seq: nextSeq(), line }));
  const all = entries.concat(added);
  return all.length > MAX_CHAT ? all.slice(all.length - MAX_CHAT) : all;
}
