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
      return line.kind !== 'own' && mentions(line, name);
    default:
      return KINDS[filter].includes(line.kind);
  }
}

/** A player line that names the user gets the accent highlight. */
export function highlighted(line: ChatLine, filter: Filter, name: string): boolean {
  return filter !== 'mention' && line.kind === 'player' && mentions(line, name);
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

// ---- following the newest line ---------------------------------------------

export interface Follow {
  following: boolean;
  unseen: number;
}

export const FOLLOW_START: Follow = { following: true, unseen: 0 };

/** The bottom counts as reached when it is less than this far below the view. */
export const BOTTOM_SLACK = 24;

export function onNewLines(f: Follow, k: number): Follow {
  if (k <= 0 || f.following) return f;
  return { following: false, unseen: f.unseen + k };
}

export function onScroll(f: Follow, distanceToBottom: number): Follow {
  if (distanceToBottom < BOTTOM_SLACK) return FOLLOW_START;
  return f.following ? { following: false, unseen: f.unseen } : f;
}

export function badgeText(unseen: number): string {
  return unseen > 99 ? '99+' : String(unseen);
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
