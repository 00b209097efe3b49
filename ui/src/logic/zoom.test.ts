import { describe, expect, it } from 'vitest';
import { nextZoom, zoomMove } from './zoom';

const keys = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = { ctrlKey: true }) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

describe('zoom keys', () => {
  it.each([
    ['+', { ctrlKey: true }, 'in'],
    ['=', { ctrlKey: true }, 'in'],
    ['-', { ctrlKey: true }, 'out'],
    ['_', { ctrlKey: true }, 'out'],
    ['0', { ctrlKey: true }, 'reset'],
    ['+', { metaKey: true }, 'in'],
    ['+', {}, null],
    ['+', { ctrlKey: true, altKey: true }, null],
    ['1', { ctrlKey: true }, null],
  ])('%s with %o moves %s', (key, mods, move) => expect(zoomMove(keys(key, mods))).toBe(move));

  it.each([
    [1, 'in', 1.1],
    [5, 'in', 5],
    [0.25, 'out', 0.25],
    [1.2, 'in', 1.25],
    [1.2, 'out', 1.1],
    [3, 'reset', 1],
  ] as const)('from %d, %s goes to %d', (from, move, to) => expect(nextZoom(from, move)).toBe(to));
});
