import { nameValid } from './editor';

/** Pixels to request for an avatar drawn n pixels wide (sharp on 2x screens). */
export function avatarPixels(n: number): number {
  return Math.min(256, Math.max(16, Math.round(2 * n)));
}

/** Image addresses to try in order; empty when only the built-in head fits. */
export function avatarSources(name: string, n: number): string[] {
  if (!nameValid(name)) return [];
  const px = avatarPixels(n);
  return [
    `https://mc-heads.net/avatar/${name}/${px}`,
    `https://minotar.net/helm/${name}/${px}.png`,
  ];
}
