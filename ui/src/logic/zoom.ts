// The desktop window's zoom: Ctrl with plus, minus and 0 move along these
// steps, as a browser's do (a browser tab zooms by itself).

export const ZOOM_STEPS = [0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 5];

export type ZoomMove = 'in' | 'out' | 'reset';

interface Keys {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export function zoomMove(e: Keys): ZoomMove | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  switch (e.key) {
    case '+':
    case '=':
      return 'in';
    case '-':
    case '_':
      return 'out';
    case '0':
      return 'reset';
    default:
      return null;
  }
}

/** The next step from `factor`, which need not be one of the steps. */
export function nextZoom(factor: number, move: ZoomMove): number {
  if (move === 'reset') return 1;
  if (move === 'in') return ZOOM_STEPS.find((z) => z > factor + 1e-9) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
  return [...ZOOM_STEPS].reverse().find((z) => z < factor - 1e-9) ?? ZOOM_STEPS[0];
}
