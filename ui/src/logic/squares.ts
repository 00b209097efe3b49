// The decorative square fields in two corners of the window: the same
// picture on every start, drawn from a fixed seed.

/** Mulberry32: a small 32-bit generator; returns floats in [0, 1). */
export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const SQUARE_COLORS = ['#FBE323', '#B2D41C', '#EAF77A', '#D8EC3A'];
export const GRID = 11;
const SIZE = 8;

export interface FieldSpec {
  width: number;
  height: number;
  seed: number;
  density: number;
  opacity: number;
  corner: 'top-right' | 'bottom-left';
}

export interface Square {
  x: number;
  y: number;
  size: number;
  color: string;
  opacity: number;
}

export const TOP_RIGHT: FieldSpec = {
  width: 560,
  height: 180,
  seed: 5,
  density: 0.42,
  opacity: 0.75,
  corner: 'top-right',
};

export const BOTTOM_LEFT: FieldSpec = {
  width: 300,
  height: 170,
  seed: 41,
  density: 0.3,
  opacity: 0.5,
  corner: 'bottom-left',
};

/**
 * Walks the grid cell by cell, drawing three numbers per cell, so the picture
 * depends only on the field settings. Nearness to the corner (1 there, 0 at the far
 * edges) raises both the chance of a square and its opacity.
 */
export function squareField(spec: FieldSpec): Square[] {
  const rnd = mulberry32(spec.seed);
  const cols = Math.floor(spec.width / GRID);
  const rows = Math.floor(spec.height / GRID);
  const out: Square[] = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const chance = rnd();
      const pick = rnd();
      const shade = rnd();
      const fromX = spec.corner === 'top-right' ? (cols - 1 - c) / cols : c / cols;
      const fromY = spec.corner === 'top-right' ? r / rows : (rows - 1 - r) / rows;
      const near = (1 - fromX) * (1 - fromY);
      if (chance >= spec.density * 2.2 * near ** 1.5) continue;
      out.push({
        x: c * GRID,
        y: r * GRID,
        size: SIZE,
        color: SQUARE_COLORS[Math.floor(pick * SQUARE_COLORS.length)],
        opacity: +(spec.opacity * (0.2 + 0.8 * near) * (0.55 + 0.45 * shade)).toFixed(3),
      });
    }
  }
  return out;
}
