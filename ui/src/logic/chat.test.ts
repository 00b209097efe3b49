import { describe, expect, it } from 'vitest';
import type { ChatEntry, ChatKind, ChatLine } from '../types';
import {
  anchoredScrollTop,
  anchorOf,
  appendLines,
  badgeText,
  clipCodePoints,
  fitInput,
  countNewMatching,
  followAgain,
  highlighted,
  historyKey,
  olderLabel,
  onNewLines,
  onScroll,
  passes,
  remember,
  showOlder,
  VIEW_START,
  visibleLines,
  type Filter,
} from './chat';

const line = (kind: ChatKind, ...texts: string[]): ChatLine => ({
  ts: 0,
  kind,
  spans: texts.map((text) => ({ text })),
});

function entries(lines: ChatLine[]): ChatEntry[] {
  let seq = 0;
  return appendLines([], lines, () => ++seq);
}

describe('filters', () => {
  const sample = {
    player: line('player', 'Ali: selam'),
    system: line('system', 'Duyuru'),
    whisper: line('whisper', 'Ayşe -> sana: hey'),
    own: line('own', 'merhaba'),
    event: line('event', 'Bağlanıyor…'),
  };

  it.each<[Filter, ChatKind[]]>([
    ['all', ['player', 'system', 'whisper', 'own', 'event']],
    ['chat', ['player', 'own']],
    ['system', ['system', 'event']],
    ['whisper', ['whisper']],
  ])('%s shows %j', (filter, kinds) => {
    const shown = Object.values(sample).filter((l) => passes(l, filter, 'Steve')).map((l) => l.kind);
    expect(shown).toEqual(kinds);
  });

  it('mention matches the name case-insensitively across spans, never own lines', () => {
    expect(passes(line('system', 'hoş geldin ', 'steve'), 'mention', 'Steve')).toBe(true);
    expect(passes(line('player', 'St', 'eve burada mı'), 'mention', 'Steve')).toBe(true);
    expect(passes(line('own', 'ben Steve'), 'mention', 'Steve')).toBe(false);
    expect(passes(line('player', 'Alex'), 'mention', 'Steve')).toBe(false);
    expect(passes(line('player', 'anything'), 'mention', '')).toBe(false);
  });

  it('an alert word shows any line but the own ones under the mention filter, and highlights it elsewhere', () => {
    const marked = (kind: ChatKind, text: string): ChatLine => ({ ...line(kind, text), alert: true });
    for (const kind of ['player', 'system', 'whisper'] as ChatKind[]) {
      expect(passes(marked(kind, 'elmas'), 'mention', 'Steve')).toBe(true);
      expect(highlighted(marked(kind, 'elmas'), 'all', 'Steve')).toBe(true);
      expect(highlighted(marked(kind, 'elmas'), 'mention', 'Steve')).toBe(false);
    }
    expect(passes(marked('own', 'elmas'), 'mention', 'Steve')).toBe(false);
    expect(passes(line('system', 'elmas'), 'mention', 'Steve')).toBe(false);
  });

  it('highlights player lines naming the user, except under the mention filter', () => {
    expect(highlighted(line('player', 'STEVE gel'), 'all', 'Steve')).toBe(true);
    expect(highlighted(line('system', 'steve'), 'all', 'Steve')).toBe(false);
    expect(highlighted(line('player', 'STEVE gel'), 'mention', 'Steve')).toBe(false);
    expect(highlighted(line('player', 'x'), 'all', '')).toBe(false);
  });
});

describe('paging', () => {
  const many = entries(Array.from({ length: 1000 }, (_, i) => line('player', `m${i}`)));

  it('offers 300, 300, 100 older lines, then none', () => {
    const offers: (string | null)[] = [];
    let limit = 300;
    for (;;) {
      const v = visibleLines(many, 'all', '', limit);
      expect(v.shown).toHaveLength(Math.min(limit, 1000));
      expect(v.shown[v.shown.length - 1].line.spans[0].text).toBe('m999');
      offers.push(olderLabel(v.hidden));
      if (v.hidden === 0) break;
      limit += 300;
    }
    expect(offers).toEqual([
      'Daha eski 300 mesajı göster',
      'Daha eski 300 mesajı göster',
      'Daha eski 100 mesajı göster',
      null,
    ]);
  });

  it('pages over the matching lines only', () => {
    const mixed = entries(
      Array.from({ length: 400 }, (_, i) => line(i % 2 ? 'system' : 'player', `m${i}`)),
    );
    const v = visibleLines(mixed, 'system', '', 300);
    expect(v.matching).toBe(200);
    expect(v.hidden).toBe(0);
  });

  it('keeps only the newest 1000 lines, numbering each', () => {
    const start = entries(Array.from({ length: 998 }, (_, i) => line('player', `a${i}`)));
    let seq = start[start.length - 1].seq;
    const next = appendLines(start, [line('own', 'x'), line('own', 'y'), line('own', 'z')], () => ++seq);
    expect(next).toHaveLength(1000);
    expect(next[0].line.spans[0].text).toBe('a1');
    expect(next.map((e) => e.seq)).toEqual([...new Set(next.map((e) => e.seq))]);
  });
});

describe('following', () => {
  it('counts new lines only while not following, and holds the rows in view', () => {
    expect(onNewLines(VIEW_START, 5)).toBe(VIEW_START);
    const away = onScroll(VIEW_START, 400);
    expect(away).toEqual({ limit: 300, following: false, unseen: 0 });
    // The window grows by the new lines, so its oldest row stays the same.
    const later = onNewLines(onNewLines(away, 5), 2);
    expect(later).toEqual({ limit: 307, following: false, unseen: 7 });
    const many = entries(Array.from({ length: 400 }, (_, i) => line('player', `m${i}`)));
    let seq = 1000;
    const more = appendLines(many, [1, 2, 3, 4, 5, 6, 7].map((i) => line('player', `n${i}`)), () => ++seq);
    expect(visibleLines(more, 'all', '', later.limit).shown[0]).toBe(
      visibleLines(many, 'all', '', away.limit).shown[0],
    );
    // Following again keeps the window; paging adds a page.
    expect(followAgain(later)).toEqual({ limit: 307, following: true, unseen: 0 });
    expect(showOlder(later).limit).toBe(607);
  });

  it('turns back on within 24 pixels of the bottom and clears the count', () => {
    const away = { limit: 300, following: false, unseen: 9 };
    expect(onScroll(away, 23.5)).toEqual({ limit: 300, following: true, unseen: 0 });
    expect(onScroll(away, 24)).toBe(away);
  });

  it('counts only matching lines newer than the last seen', () => {
    const list = entries([line('player', 'a'), line('system', 'b'), line('player', 'c'), line('own', 'd')]);
    expect(countNewMatching(list, 1, 'all', '')).toBe(3);
    expect(countNewMatching(list, 1, 'chat', '')).toBe(2);
    expect(countNewMatching(list, 4, 'all', '')).toBe(0);
  });

  it('caps the badge at 99+', () => {
    expect(badgeText(5)).toBe('5');
    expect(badgeText(99)).toBe('99');
    expect(badgeText(100)).toBe('99+');
  });
});

describe('keeping the rows in view in place', () => {
  // Rows 20 high; the line numbers start at 10.
  const rows = (first: number, n: number) =>
    Array.from({ length: n }, (_, i) => ({ seq: first + i, top: i * 20, bottom: i * 20 + 20 }));

  it('finds the first row reaching into the view', () => {
    expect(anchorOf(rows(10, 5), 0)).toEqual({ seq: 10, offset: 0 });
    expect(anchorOf(rows(10, 5), 45)).toEqual({ seq: 12, offset: -5 });
    expect(anchorOf(rows(10, 5), 40)).toEqual({ seq: 12, offset: 0 });
    expect(anchorOf(rows(10, 5), 100)).toBeNull();
    expect(anchorOf([], 0)).toBeNull();
  });

  it.each([
    ['rows added above (paging)', rows(7, 10), 105],
    ['rows dropped above', rows(11, 4), 25],
    ['the anchor row itself dropped: the next one takes its place', rows(13, 3), 5],
    ['nothing changed', rows(10, 5), 45],
  ])('%s', (_, after, scrollTop) => {
    const anchor = anchorOf(rows(10, 5), 45)!;
    expect(anchoredScrollTop(anchor, after)).toBe(scrollTop);
  });

  it('gives up when every row is gone', () => {
    expect(anchoredScrollTop({ seq: 10, offset: 0 }, rows(1, 3))).toBeNull();
  });
});

describe('the input limit', () => {
  it.each([
    ['plain text under the limit', 'merhaba', 256, 'merhaba'],
    ['256 emoji (512 UTF-16 units) fit', '😀'.repeat(300), 256, '😀'.repeat(256)],
    ['a pair is never split', 'ab😀', 3, 'ab😀'],
    ['cut after the limit', 'ab😀c', 2, 'ab'],
    ['Turkish letters count once', 'ğüşiöç'.repeat(50), 256, 'ğüşiöç'.repeat(42) + 'ğüşi'],
  ])('%s', (_, text, max, clipped) => {
    expect(clipCodePoints(text, max)).toBe(clipped);
  });

  it.each([
    ['fits: unchanged', 'abc', 3, 3, 'abc', 3],
    ['typed at the end beyond the limit', 'abcd', 4, 3, 'abc', 3],
    ['an emoji typed into a full input', 'ab😀c', 4, 3, 'abc', 2],
    ['a paste in the middle keeps what fits', 'aXYZbc', 4, 4, 'aXbc', 2],
    ['emoji count once', '😀😀😀', 6, 3, '😀😀😀', 6],
    ['a paste of emoji is cut between pairs', 'a😀😀😀b', 7, 3, 'a😀b', 3],
  ])('%s', (_, value, caret, max, fitted, at) => {
    expect(fitInput(value, caret, max)).toEqual({ value: fitted, caret: at });
  });
});

describe('sent history', () => {
  it('keeps one entry for a repeated text and at most 50', () => {
    let sent: string[] = [];
    sent = remember(sent, 'a');
    sent = remember(sent, 'a');
    expect(sent).toEqual(['a']);
    for (let i = 1; i <= 50; i++) sent = remember(sent, `t${i}`);
    expect(sent).toHaveLength(50);
    expect(sent[0]).toBe('t1');
    expect(sent[49]).toBe('t50');
    // Only the last entry counts as a repeat.
    expect(remember(['x', 'y'], 'x')).toEqual(['x', 'y', 'x']);
  });

  it('browses with Up and Down', () => {
    const sent = ['one', 'two', 'three'];
    expect(historyKey('ArrowUp', { sent: [], cursor: null })).toBeNull();
    expect(historyKey('ArrowDown', { sent, cursor: null })).toBeNull();
    expect(historyKey('ArrowLeft', { sent, cursor: 1 })).toBeNull();

    let h = { sent, cursor: null as number | null };
    const inputs: string[] = [];
    for (const key of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowDown']) {
      const r = historyKey(key, h)!;
      h = { sent, cursor: r.cursor };
      inputs.push(r.input);
    }
    // Up stops at the first entry; Down past the last empties the input.
    expect(inputs).toEqual(['three', 'two', 'one', 'one', 'two', 'three', '']);
    expect(h.cursor).toBeNull();
  });
});
