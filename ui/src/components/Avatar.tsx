import { useState } from 'preact/hooks';
import { avatarSources } from '../logic/avatar';
import { DEFAULT_HEAD } from '../logic/sprites';
import { PixelArt } from './Pixels';

/**
 * A player head: first service, then the second, then the built-in head.
 * Failures are counted per name, so a new name starts at the first service.
 */
export function Avatar({ name, size }: { name: string; size: number }) {
  const sources = avatarSources(name, size);
  const [failed, setFailed] = useState({ name, count: 0 });
  const attempt = failed.name === name ? failed.count : 0;
  const src = sources[attempt];
  return (
    <span class="avatar" style={{ width: size, height: size }}>
      {src ? (
        <img
          key={src}
          src={src}
          width={size}
          height={size}
          alt=""
          draggable={false}
          referrerpolicy="no-referrer"
          onError={() => setFailed({ name, count: attempt + 1 })}
        />
      ) : (
        <PixelArt sprite={DEFAULT_HEAD} size={size} />
      )}
    </span>
  );
}
