// The strip is drawn in the local clock; the tests run in a zone with
// daylight saving time (vite.config.ts).
import { describe, expect, it } from 'vitest';
import type { Period, PeriodState } from '../types';
import { drops, inWindow, longDuration, periodAt, periodText, summary, ticks, dropText, HOUR_MS } from './timeline';

const MIN = 60_000;
const p = (from: number, to: number, state: PeriodState, reason: string | null = null): Period => ({
  from,
  to,
  state,
  reason,
});

describe('summary line', () => {
  // A day that ends now: online for 23 h 41 min in three stretches.
  const now = new Date(2025, 5, 10, 12, 0).getTime();
  const t = (min: number) => now - 24 * HOUR_MS + min * MIN;
  const day = [
    p(t(0), t(600), 'online'),
    p(t(600), t(601), 'reconnecting', 'Sunucu bağlantıyı kapattı'),
    p(t(601), t(602), 'connecting'),
    p(t(602), t(1000), 'online'),
    p(t(1000), t(1010), 'paused', 'Atıldı: Başka bir yerden giriş yaptın'),
    p(t(1010), t(1011), 'connecting'),
    p(t(1011), t(1111), 'online'),
    p(t(1111), t(1112), 'error', 'Şifre yanlış'),
    p(t(1112), t(1113), 'connecting'),
    p(t(1113), t(1114), 'reconnecting', 'Bağlantı reddedildi (sunucu kapalı olabilir)'),
    p(t(1114), t(1117), 'connecting'),
    p(t(1117), t(1440), 'online'),
  ];

  it('counts the time online and the drops', () => {
    expect(summary(day, 24)).toBe('Son 24 saatte 23 sa 41 dk AFK · 3 kopma');
    expect(summary(day, 168)).toBe('Son 7 günde 23 sa 41 dk AFK · 3 kopma');
    expect(summary([], 24)).toBe('Son 24 saatte 0 dk AFK · 0 kopma');
  });

  it('takes a drop for an online stretch ended by a reason, not by the user or a failed attempt', () => {
    expect(drops(day).map((d) => d.reason)).toEqual([
      'Sunucu bağlantıyı kapattı',
      'Atıldı: Başka bir yerden giriş yaptın',
      'Şifre yanlış',
    ]);
    const others = [
      p(0, 10, 'online'),
      p(10, 20, 'stopped'), // the user's stop: no reason
      p(20, 30, 'online'),
      p(40, 50, 'stopped', 'x'), // after a gap: the program was not running
    ];
    expect(drops(others)).toEqual([]);
  });

  it.each([
    [0, '0 dk'],
    [59_999, '0 dk'],
    [41 * MIN, '41 dk'],
    [HOUR_MS, '1 sa 0 dk'],
    [(23 * 60 + 41) * MIN, '23 sa 41 dk'],
    [48 * HOUR_MS, '2 g 0 sa 0 dk'],
    [-5 * MIN, '0 dk'],
  ])('%d ms reads %s', (ms, text) => expect(longDuration(ms)).toBe(text));
});

describe('window', () => {
  const now = 10 * HOUR_MS;
  it('cuts at its start, leaves out what ended before, and runs the current period on to now', () => {
    const record = [p(0, 3 * HOUR_MS, 'stopped'), p(3 * HOUR_MS, 7 * HOUR_MS, 'online'), p(7 * HOUR_MS, 9 * HOUR_MS, 'connecting')];
    expect(inWindow(record, now, 5)).toEqual([p(5 * HOUR_MS, 7 * HOUR_MS, 'online'), p(7 * HOUR_MS, now, 'connecting')]);
    expect(inWindow([], now, 24)).toEqual([]);
  });

  it('finds the period under an instant; a gap has none', () => {
    const record = [p(0, 10, 'online'), p(20, 30, 'stopped')];
    expect(periodAt(record, 5)?.state).toBe('online');
    expect(periodAt(record, 15)).toBeUndefined();
    expect(periodAt(record, 30)?.state).toBe('stopped');
  });
});

describe('local clock', () => {
  it('marks every six local hours of a day, across the change to summer time', () => {
    const end = new Date(2025, 2, 30, 12, 0).getTime(); // 30 March: 02:00 becomes 03:00
    const marks = ticks(end - 24 * HOUR_MS, end, 24);
    expect(marks.map((m) => m.label)).toEqual(['12:00', '18:00', '00:00', '06:00', '12:00']);
    expect(marks[3].at - marks[2].at).toBe(5 * HOUR_MS); // the short night
  });

  it('marks every local midnight of a week with its weekday', () => {
    const end = new Date(2025, 9, 29, 15, 30).getTime(); // a Wednesday; winter time since Sunday
    const marks = ticks(end - 168 * HOUR_MS, end, 168);
    expect(marks.map((m) => m.label)).toEqual(['Per', 'Cum', 'Cmt', 'Paz', 'Pzt', 'Sal', 'Çar']);
    for (const m of marks) expect(new Date(m.at).getHours()).toBe(0);
    expect(marks[4].at - marks[3].at).toBe(25 * HOUR_MS); // the long Sunday
  });

  it('writes moments in the local clock, with the weekday in a week', () => {
    const at = new Date(2025, 5, 10, 14, 5).getTime(); // a Tuesday
    const period = p(at, at + 75 * MIN, 'paused', 'Atıldı: Başka bir yerden giriş yaptın');
    expect(periodText(period, 24)).toBe('14:05–15:20 · Duraklatıldı · Atıldı: Başka bir yerden giriş yaptın');
    expect(periodText(p(at, at + MIN, 'online'), 168)).toBe('Sal 14:05–Sal 14:06 · AFK’da');
    expect(dropText({ at, reason: 'Bağlantı koptu' }, 24)).toBe('14:05 kopma: Bağlantı koptu');
  });
});
