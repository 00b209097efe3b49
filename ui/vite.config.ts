import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

/**
 * Writes `<file>.gz` beside every larger text file of the build, so that the
 * web server sends the page compressed without compressing it on each
 * request (a page opened over an SSH tunnel or a phone's link).
 */
function precompress(): Plugin {
  return {
    name: 'tarn-precompress',
    apply: 'build',
    writeBundle(options, bundle) {
      for (const name of Object.keys(bundle)) {
        if (!/\.(js|css|html|svg|json)$/.test(name)) continue;
        const file = join(options.dir ?? 'dist', name);
        const data = readFileSync(file);
        if (data.length < 1024) continue;
        const gz = gzipSync(data, { level: 9 });
        if (gz.length < data.length * 0.9) writeFileSync(`${file}.gz`, gz);
      }
    },
  };
}

/**
 * Puts the stylesheet into index.html: a module script waits for the page's
 * stylesheets, so a separate one costs a round trip (and a connection) before
 * the page starts over a slow link. Its url()s are made relative to the page.
 */
function inlineCss(): Plugin {
  return {
    name: 'tarn-inline-css',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return html;
        return html.replace(/<link rel="stylesheet"[^>]*href="\.\/(assets\/[^"]+\.css)"[^>]*>/g, (tag, file: string) => {
          const asset = bundle[file];
          if (!asset || asset.type !== 'asset') return tag;
          delete bundle[file];
          const css = String(asset.source).replace(/url\(\.\//g, 'url(./assets/');
          return `<style>${css}</style>`;
        });
      },
    },
  };
}

// The page is served from the desktop program's own URI scheme and from the
// web server, so every asset URL stays relative. Every file but index.html
// is named after its content under assets/, which the web server lets the
// browser keep for good.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [inlineCss(), precompress()],
  build: {
    target: 'es2020',
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Local times are checked in a zone that changes its clocks twice a year.
    env: { TZ: 'Europe/Berlin' },
  },
});
