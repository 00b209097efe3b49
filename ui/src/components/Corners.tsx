import { BOTTOM_LEFT, squareField, TOP_RIGHT, type FieldSpec } from '../logic/squares';

function Field({ spec, class: cls }: { spec: FieldSpec; class: string }) {
  const squares = squareField(spec);
  return (
    <svg
      class={`corner ${cls}`}
      width={spec.width}
      height={spec.height}
      viewBox={`0 0 ${spec.width} ${spec.height}`}
      aria-hidden="true"
    >
      {squares.map((s) => (
        <rect
          key={`${s.x},${s.y}`}
          x={s.x}
          y={s.y}
          width={s.size}
          height={s.size}
          fill={s.color}
          opacity={s.opacity}
        />
      ))}
    </svg>
  );
}

export function Corners() {
  return (
    <>
      <Field spec={TOP_RIGHT} class="corner-tr" />
      <Field spec={BOTTOM_LEFT} class="corner-bl" />
    </>
  );
}
