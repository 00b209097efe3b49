import { describe, expect, it } from 'vitest';
import { clockTime, countdown, duration } from './format';
import { figures, statusText, tileSubline } from './display';
import { STOPPED_STATUS } from './states';
import type { BotStatus } from '../types';

describe('clock time', () => {
  it('pads hours, minutes and seconds to two digits in local time', () => {
    expect(clockTime(new Date(2025, 2, 7, 14, 5, 9).getTime())).toBe('14:05:09');
    expect(clockTime(new Date(2025, 2, 7, 0, 0, 0, 999).getTime())).toBe('00:00:00');
  });
});

describe('duration', () => {
  it.each([
    [0, '0:00:00'],
    [999, '0:00:00'],
    [-5000, '0:00:00'],
    [7_384_000, '2:03:04'],
    [86_399_999, '23:59:59'],
    [86_400_000, '1g 0:00:00'],
    [90_061_000, '1g 1:01:01'],
    [(3 * 86400 + 36000) * 1000, '3g 10:00:00'],
  ])('%d ms reads %s', (ms, text) => expect(duration(ms)).toBe(text));
});

describe('countdown', () => {
  it.each([
    [61_200, '1 dk 2 sn'],
    [60_000, '1 dk 0 sn'],
    [59_001, '1 dk 0 sn'],
    [59_000, '59 sn'],
    [125_000, '2 dk 5 sn'],
    [1, '1 sn'],
    [0, '0 sn'],
    [-3000, '0 sn'],
  ])('%d ms reads %s', (ms, text) => expect(countdown(ms)).toBe(text));
});

const status = (patch: Partial<BotStatus>): BotStatus => ({ ...STOPPED_STATUS, ...patch });

describe('tile and header texts', () => {
  const now = 1_700_000_000_000;

  it('shows online time, retry countdown, or the state label', () => {
    expect(tileSubline(status({ state: 'online', onlineSince: now - 90_061_000 }), now)).toBe(
      'AFK · 1g 1:01:01',
    );
    expect(tileSubline(status({ state: 'waiting', retryAt: now + 61_200 }), now)).toBe(
      '1 dk 2 sn sonra',
    );
    expect(tileSubline(status({ state: 'online' }), now)).toBe('AFK’da');
    expect(tileSubline(status({ state: 'waiting' }), now)).toBe('Yeniden bağlanacak');
    expect(tileSubline(status({ state: 'queued', retryAt: now + 4000 }), now)).toBe('Sırada');
    // Without a password (headless mode): said only while the account is not running.
    expect(tileSubline(status({ state: 'stopped' }), now, { noPassword: true })).toBe('Şifre bekliyor');
    expect(tileSubline(status({ state: 'error' }), now, { noPassword: true })).toBe('Şifre bekliyor');
    expect(tileSubline(status({ state: 'online' }), now, { noPassword: true })).toBe('AFK’da');
    // Paused for the game: for how long, or until connected.
    expect(tileSubline(status({ state: 'paused', retryAt: now + 599_500 }), now)).toBe(
      'Duraklatıldı · 10 dk 0 sn',
    );
    expect(tileSubline(status({ state: 'paused' }), now, { noPassword: true })).toBe('Duraklatıldı');
  });

  it('adds the countdown to the detail only while an attempt is due at a set time', () => {
    expect(statusText(status({ state: 'waiting', detail: 'Bağlantı koptu', retryAt: now + 5000 }), now)).toBe(
      'Bağlantı koptu · 5 sn sonra tekrar denenecek',
    );
    expect(statusText(status({ state: 'queued', detail: 'Bağlantı sırası bekleniyor…', retryAt: now + 5000 }), now)).toBe(
      'Bağlantı sırası bekleniyor…',
    );
    const paused = 'Oyundan girildi; AFK 10 dk duraklatıldı';
    expect(statusText(status({ state: 'paused', detail: paused, retryAt: now + 600_000 }), now)).toBe(
      paused + ' · 10 dk 0 sn sonra tekrar denenecek',
    );
    expect(statusText(status({ state: 'paused', detail: paused }), now)).toBe(paused);
  });

  it('shows figures only where they mean something', () => {
    expect(
      figures(status({ state: 'online', onlineSince: now - 61_000, pingMs: 48, reconnects: 2, server: 'skyblock' }), now),
    ).toEqual({ uptime: '0:01:01', ping: '48 ms', reconnects: '2', server: 'skyblock' });
    // A stopped account keeps its counters but no live values.
    expect(figures(status({ state: 'error', pingMs: 48, reconnects: 7, server: 'lobby' }), now)).toEqual({
      uptime: '—',
      ping: '—',
      reconnects: '7',
      server: '—',
    });
  });
});
