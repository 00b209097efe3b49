import { describe, expect, it } from 'vitest';
import type { ChatEntry, ChatKind, ChatLine } from '../types';
import {
  appendLines,
  badgeText,
  countNewMatching,
  FOLLOW_START,
  highlighted,
  historyKey,
  olderLabel,
  onNewLines,
  onScroll,
  passes,
  remember,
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
  it('counts new lines only while not following', () => {
    expect(onNewLines(FOLLOW_START, 5)).toBe(FOLLOW_START);
    const away = onScroll(FOLLOW_START, 400);
    expect(away).toEqual({ following: false, unseen: 0 });
    expect(onNewLines(away, 5)).toEqual({ following: false, unseen: 5 });
    expect(onNewLines(onNewLines(away, 5), 2)).toEqual({ following: false, unseen: 7 });
  });

  it('turns back on within 24 pixels of the bottom and clears the count', () => {
    const away = { following: false, unseen: 9 };
    expect(onScroll(away, 23.5)).toEqual(FOLLOW_START);
    expect(onScroll(away, 24)).toEqual(away);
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
