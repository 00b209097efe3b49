import { useLayoutEffect, useRef } from 'preact/hooks';
import type { RefObject } from 'preact';
import { rovingIndex } from '../logic/roving';

const CHOSEN = '[aria-checked="true"], [aria-selected="true"], [aria-current="true"]';

function itemsOf(group: HTMLElement | null, selector: string): HTMLElement[] {
  if (!group) return [];
  return [...group.querySelectorAll<HTMLElement>(selector)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getAttribute('aria-disabled') !== 'true',
  );
}

/**
 * A group of `selector` items with one Tab stop: the chosen item (checked,
 * selected or current), or the one last focused when `select` is off, holds
 * it; arrows, Home and End move the focus, and with `select` choose as well.
 */
export function useRoving(group: RefObject<HTMLElement>, selector: string, select = false) {
  const last = useRef<HTMLElement | null>(null);

  const settle = () => {
    const items = itemsOf(group.current, selector);
    const stop =
      (!select && last.current && items.includes(last.current) ? last.current : null) ??
      items.find((el) => el.matches(CHOSEN)) ??
      items[0];
    for (const el of items) el.tabIndex = el === stop ? 0 : -1;
  };
  useLayoutEffect(settle);

  return {
    onKeyDown(e: KeyboardEvent) {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const items = itemsOf(group.current, selector);
      const at = items.indexOf(document.activeElement as HTMLElement);
      if (at < 0) return;
      const next = rovingIndex(e.key, at, items.length);
      if (next == null) return;
      e.preventDefault();
      items[next].focus();
      if (select) items[next].click();
    },
    onFocusIn(e: FocusEvent) {
      const el = e.target as HTMLElement;
      if (!el.matches(selector)) return;
      last.current = el;
      settle();
    },
  };
}
