// The uptime timeline as the editor's strip shows it: the record of the last
// 24 hours or 7 days (bot_timeline), its summary line, its drops and the
// marks of its axis, all in the local clock.

import type { Period, PeriodState, Tone } from '../types';
import { STATE_WORDS } from './states';

export const HOUR_MS = 3_600_000;

/** The two windows the strip shows, in hours. */
export const RANGES = [
  { hours: 24, label: '24 sa', name: 'Son 24 saat' },
  { hours: 168, label: '7 gün', name: 'Son 7 gün' },
] as const;

/** The states' words, as the account's own where they mean the same. */
export const PERIOD_WORDS: Record<PeriodState, { label: string; tone: Tone }> = {
  online: STATE_WORDS.online,
  connecting: STATE_WORDS.connecting,
  reconnecting: { label: 'Yeniden bağlanıyor', tone: 'wait' },
  paused: STATE_WORDS.paused,
  stopped: STATE_WORDS.stopped,
  error: STATE_WORDS.error,
};

/**
 * The record as drawn at `now`: the last period is the account's current
 * one and runs on until now; nothing reaches back before the window.
 */
export function inWindow(periods: Period[], now: number, hours: number): Period[] {
  const start = now - hours * HOUR_MS;
  const out: Period[] = [];
  periods.forEach((p, i) => {
    const to = i === periods.length - 1 ? Math.max(p.to, now) : p.to;
    if (to <= start) return;
    out.push({ ...p, from: Math.max(p.from, start), to });
  });
  return out;
}

/** A moment an account went from online to a period that began for a reason (not the user's stop). */
export interface Drop {
  at: number;
  reason: string;
}

export function drops(periods: Period[]): Drop[] {
  const out: Drop[] = [];
  for (let i = 1; i < periods.length; i++) {
    const before = periods[i - 1];
    const p = periods[i];
    if (before.state === 'online' && before.to === p.from && p.reason != null) {
      out.push({ at: p.from, reason: p.reason });
    }
  }
  return out;
}

/** Time online, in milliseconds. */
export function afkTime(periods: Period[]): number {
  return periods.reduce((sum, p) => sum + (p.state === 'online' ? p.to - p.from : 0), 0);
}

/** A long duration to the minute: 41 dk, 23 sa 41 dk, 6 g 2 sa 0 dk. */
export function longDuration(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60_000));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const parts: string[] = [];
  if (days > 0) parts.push(`${days} g`);
  if (days > 0 || hours > 0) parts.push(`${hours} sa`);
  parts.push(`${minutes % 60} dk`);
  return parts.join(' ');
}

/** "Son 24 saatte 23 sa 41 dk AFK · 3 kopma" over the periods of the window. */
export function summary(periods: Period[], hours: number): string {
  const window = hours === 24 ? 'Son 24 saatte' : hours % 24 === 0 ? `Son ${hours / 24} günde` : `Son ${hours} saatte`;
  return `${window} ${longDuration(afkTime(periods))} AFK · ${drops(periods).length} kopma`;
}

/** The period the instant falls in, if the record has one there. */
export function periodAt(periods: Period[], t: number): Period | undefined {
  return periods.find((p) => p.from <= t && t < p.to) ?? periods.find((p) => p.to === t);
}

const two = (n: number) => String(n).padStart(2, '0');
const WEEKDAYS = ['Paz', 'Pzt', 'Sal', 'Çar', 'Per', 'Cum', 'Cmt'];

/** A moment in the local clock: 14:05, or Pzt 14:05 in the weekly window. */
export function momentText(ms: number, hours: number): string {
  const d = new Date(ms);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  return hours > 24 ? `${WEEKDAYS[d.getDay()]} ${time}` : time;
}

export function periodText(p: Period, hours: number): string {
  const span = `${momentText(p.from, hours)}–${momentText(p.to, hours)} · ${PERIOD_WORDS[p.state].label}`;
  return p.reason == null ? span : `${span} · ${p.reason}`;
}

export function dropText(d: Drop, hours: number): string {
  return `${momentText(d.at, hours)} kopma: ${d.reason}`;
}

export interface Tick {
  at: number;
  label: string;
}

/**
 * The axis marks of the window, at local times: every six hours (00:00,
 * 06:00, …) in a day, every midnight (named by its weekday) in a week. Built
 * from local dates, so a day with a clock change keeps its marks on the hour.
 */
export function ticks(start: number, end: number, hours: number): Tick[] {
  const out: Tick[] = [];
  const s = new Date(start);
  if (hours > 24) {
    for (let day = 1; ; day++) {
      const d = new Date(s.getFullYear(), s.getMonth(), s.getDate() + day);
      if (d.getTime() > end) break;
      out.push({ at: d.getTime(), label: WEEKDAYS[d.getDay()] });
    }
    return out;
  }
  const base = new Date(s.getFullYear(), s.getMonth(), s.getDate());
  for (let h = 0; ; h += 6) {
    const d = new Date(base.getFullYear(), base.getMonth(), base.getDate(), h);
    const t = d.getTime();
    if (t > end) break;
    if (t >= start && d.getHours() % 6 === 0) out.push({ at: t, label: `${two(d.getHours())}:00` });
  }
  return out;
}
