import { describe, expect, it } from 'vitest';
import { BOTTOM_LEFT, GRID, mulberry32, SQUARE_COLORS, squareField, TOP_RIGHT } from './squares';
import { DEFAULT_HEAD, PALETTE, spriteByName, spriteRuns, SPRITES, FALLBACK_SPRITE } from './sprites';
import { BRAND } from '../brand';

// The generator as commonly published, to check ours against.
function reference(a: number) {
  return () => {
    let t = (a += 0x6d2b79f5);
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('mulberry32', () => {
  it('matches the published generator and repeats per seed', () => {
    for (const seed of [0, 5, 41, 0xffffffff]) {
      const ours = mulberry32(seed);
      const ref = reference(seed);
      for (let i = 0; i < 2000; i++) expect(ours()).toBe(ref());
    }
    const a = mulberry32(5);
    const b = mulberry32(5);
    expect([a(), a(), a()]).toEqual([b(), b(), b()]);
    expect(mulberry32(5)()).not.toBe(mulberry32(41)());
  });
});

describe('square fields', () => {
  it('are identical on every run and stay on the grid', () => {
    for (const spec of [TOP_RIGHT, BOTTOM_LEFT]) {
      const field = squareField(spec);
      expect(squareField(spec)).toEqual(field);
      expect(field.length).toBeGreaterThan(20);
      for (const s of field) {
        expect(s.x % GRID).toBe(0);
        expect(s.y % GRID).toBe(0);
        expect(s.x + s.size).toBeLessThanOrEqual(spec.width);
        expect(s.y + s.size).toBeLessThanOrEqual(spec.height);
        expect(SQUARE_COLORS).toContain(s.color);
        expect(s.opacity).toBeGreaterThan(0);
        expect(s.opacity).toBeLessThanOrEqual(spec.opacity);
      }
    }
  });

  it('are denser near their corner', () => {
    const field = squareField(TOP_RIGHT);
    const nearHalf = field.filter((s) => s.x >= TOP_RIGHT.width / 2).length;
    expect(nearHalf).toBeGreaterThan(field.length - nearHalf);
    const bl = squareField(BOTTOM_LEFT);
    const low = bl.filter((s) => s.y >= BOTTOM_LEFT.height / 2).length;
    expect(low).toBeGreaterThan(bl.length - low);
  });
});

describe('sprites', () => {
  it('are 16 by 16 (the head 8 by 8) with every pixel in the palette', () => {
    const check = (rows: string[], n: number) => {
      expect(rows).toHaveLength(n);
      for (const row of rows) {
        expect(row).toHaveLength(n);
        for (const ch of row) if (ch !== '.') expect(PALETTE).toHaveProperty(ch);
      }
    };
    for (const rows of Object.values(SPRITES)) check(rows, 16);
    check(DEFAULT_HEAD, 8);
  });

  it('exist for every brand target; unknown names fall back', () => {
    for (const t of BRAND.targets) expect(SPRITES).toHaveProperty(t.sprite);
    expect(spriteByName('nope')).toBe(SPRITES[FALLBACK_SPRITE]);
  });

  it('are drawn as runs of equal pixels', () => {
    expect(spriteRuns(['.kk.', 'yyyk'])).toEqual([
      { x: 1, y: 0, w: 2, color: PALETTE.k },
      { x: 0, y: 1, w: 3, color: PALETTE.y },
      { x: 3, y: 1, w: 1, color: PALETTE.k },
    ]);
  });
});
