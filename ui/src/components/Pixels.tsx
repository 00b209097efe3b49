import { spriteByName, spriteRuns, type Sprite } from '../logic/sprites';

export function PixelArt({ sprite, size, class: cls }: { sprite: Sprite; size: number; class?: string }) {
  const w = sprite[0]?.length ?? 0;
  const h = sprite.length;
  return (
    <svg
      class={cls}
      width={size}
      height={size}
      viewBox={`0 0 ${w} ${h}`}
      shape-rendering="crispEdges"
      aria-hidden="true"
    >
      {spriteRuns(sprite).map((r) => (
        <rect key={`${r.x},${r.y}`} x={r.x} y={r.y} width={r.w} height={1} fill={r.color} />
      ))}
    </svg>
  );
}

export function TargetSprite({ name, size }: { name: string; size: number }) {
  return <PixelArt sprite={spriteByName(name)} size={size} class="sprite" />;
}
