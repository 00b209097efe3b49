// Small pixel-art pictures as rows of characters: '.' is transparent, every
// other character indexes PALETTE.

export const PALETTE: Record<string, string> = {
  k: '#1B1700',
  y: '#FBE323',
  Y: '#D8EC3A',
  G: '#6CC04A',
  g: '#4E9A2E',
  l: '#2F7A3A',
  d: '#8A5A33',
  D: '#654022',
  h: '#9B6B3D',
  s: '#8A8A80',
  S: '#C9C9C0',
  w: '#F4F4F0',
  b: '#5FB3E8',
  B: '#2E5FA8',
  p: '#B07CE8',
  P: '#7B48C0',
  H: '#3B2A1A',
  f: '#C99A74',
  F: '#B0835F',
  n: '#7A4A35',
};

export type Sprite = string[];

export const SPRITES: Record<string, Sprite> = {
  lobby: [
    '.......kk.......',
    '......kyyk......',
    '.....kyyYyk.....',
    '....kyyyyYyk....',
    '...kyyyyyyYyk...',
    '..kyyyyyyyyYyk..',
    '.kkkkkkkkkkkkkk.',
    '..kSSSSSSSSSSk..',
    '..kSbbSSSSbbSk..',
    '..kSbbSSSSbbSk..',
    '..kSSSShhSSSSk..',
    '..kSSSShhSSSSk..',
    '..kSSSShhSSSSk..',
    '..ksSSShhSSSsk..',
    '.kkkkkkkkkkkkkk.',
    '................',
  ],
  survival: [
    '.............kkk',
    '............kwSk',
    '...........kwSsk',
    '..........kwSsk.',
    '.........kwSsk..',
    '........kwSsk...',
    '.......kwSsk....',
    '..kk..kwSsk.....',
    '..kyk.kSsk......',
    '...kykSsk.......',
    '....kySk........',
    '....khyyk.......',
    '...khk.kyk......',
    '..khk...kk......',
    '.kkk............',
    '.kk.............',
  ],
  skyblock: [
    '................',
    '......kkkk......',
    '.....kllllk.....',
    '....kllGllk.....',
    '....kllllllk....',
    '.....kllllk.....',
    '......khk.......',
    '......khk.......',
    '..kkkkkhkkkkk...',
    '.kGgggggggggggk.',
    '.kddddddddddddk.',
    '..kdDddddDdddk..',
    '...kddDdddddk...',
    '....kdddDdk.....',
    '......kddk......',
    '.......kk.......',
  ],
  oneblock: [
    '................',
    '................',
    '..kkkkkkkkkkkk..',
    '..kGGgGGGgGGGk..',
    '..kgGGgGgGGgGk..',
    '..kggggggggggk..',
    '..kgdgggdggdgk..',
    '..kdddDdddDddk..',
    '..kdDdddDddddk..',
    '..kddddDdddDdk..',
    '..kdDdddddDddk..',
    '..kdddDddddddk..',
    '..kDddddDddDdk..',
    '..kddDddddddDk..',
    '..kkkkkkkkkkkk..',
    '................',
  ],
  creative: [
    '................',
    '.......kk.......',
    '......kyyk......',
    '......kyYk......',
    '.....kyyyYk.....',
    '.kkkkkyyyYkkkkk.',
    '.kyyyyyyyyyyYYk.',
    '..kyyyyyyyyyYk..',
    '...kyyyyyyyYk...',
    '....kyyyyyYk....',
    '....kyyyyyYk....',
    '...kyyykkyYYk...',
    '..kyyk....kYYk..',
    '..kyk......kYk..',
    '..kk........kk..',
    '................',
  ],
};

/** The sprite drawn for names without a picture (and in empty chat). */
export const FALLBACK_SPRITE = 'oneblock';

export const DEFAULT_HEAD: Sprite = [
  'HHHHHHHH',
  'HHHHHHHH',
  'HffffffH',
  'ffffffff',
  'fwBffBwf',
  'fffnnfff',
  'ffnFFnff',
  'ffffffff',
];

export function spriteByName(name: string): Sprite {
  return SPRITES[name] ?? SPRITES[FALLBACK_SPRITE];
}

export interface Run {
  x: number;
  y: number;
  w: number;
  color: string;
}

/** Each row's horizontal runs of equal, non-transparent pixels. */
export function spriteRuns(sprite: Sprite): Run[] {
  const runs: Run[] = [];
  sprite.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      const ch = row[x];
      let end = x + 1;
      while (end < row.length && row[end] === ch) end++;
      const color = PALETTE[ch];
      if (ch !== '.' && color) runs.push({ x, y, w: end - x, color });
      x = end;
    }
  });
  return runs;
}
