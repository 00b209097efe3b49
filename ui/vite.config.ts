import { defineConfig } from 'vitest/config';

// The page is served from the desktop program's own URI scheme and from the
// loopback host, so every asset URL stays relative.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    target: 'es2020',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Local times are checked in a zone that changes its clocks twice a year.
    env: { TZ: 'Europe/Berlin' },
  },
});
