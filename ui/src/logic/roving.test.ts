import { expect, it } from 'vitest';
import { rovingIndex } from './roving';

it.each([
  ['ArrowRight', 0, 3, 1],
  ['ArrowDown', 2, 3, 0],
  ['ArrowLeft', 0, 3, 2],
  ['ArrowUp', 1, 3, 0],
  ['Home', 2, 3, 0],
  ['End', 0, 3, 2],
  ['Enter', 1, 3, null],
  ['ArrowRight', 0, 0, null],
])('%s from %d of %d goes to %s', (key, at, count, to) => expect(rovingIndex(key, at, count)).toBe(to));
