// Display data of the network this build serves. The ids and their order
// match the targets of the compiled-in brand.toml.

export interface BrandTarget {
  id: string;
  label: string;
  hint: string;
  sprite: string;
}

export interface BrandDisplay {
  id: string;
  displayName: string;
  appName: string;
  host: string;
  communityUrl: string;
  siteUrl: string;
  targets: BrandTarget[];
}

export const BRAND: BrandDisplay = {
  id: 'tarnhold',
  displayName: 'Tarnhold',
  appName: 'Tarn AFK Client',
  host: 'play.tarnhold.net',
  communityUrl: 'https://discord.gg/tarnhold',
  siteUrl: 'https://tarnhold.net',
  targets: [
    { id: 'lobby', label: 'Lobi', hint: 'Giriş alanı', sprite: 'lobby' },
    { id: 'survival', label: 'Survival', hint: 'Hayatta kalma', sprite: 'survival' },
    { id: 'skyblock', label: 'Skyblock', hint: 'Gökyüzü adası', sprite: 'skyblock' },
    { id: 'oneblock', label: 'OneBlock', hint: 'Tek blokla başla', sprite: 'oneblock' },
    { id: 'creative', label: 'Creative', hint: 'Yaratıcı mod', sprite: 'creative' },
  ],
};

/** The host name of a link, shown as its tooltip. */
export function linkDomain(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}
