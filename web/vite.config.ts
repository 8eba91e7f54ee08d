/// <reference types="vitest/config" />
// Builds the eight pages into dist/: the HTML files at the root, every other file at
// assets/<chunk>-<8-character hash>.<ext>. The output is compiled into the programs and served
// under a content-security policy that admits no inline script, so nothing is inlined.

import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// Entry chunk name → page.
const pages: Record<string, string> = {
  main: 'index.html',
  viewer: 'viewer.html',
  confirm: 'confirm.html',
  rdpAsk: 'rdp-ask.html',
  rdpBanner: 'rdp-banner.html',
  editor: 'editor.html',
  ssh: 'ssh.html',
  rdp: 'rdp.html',
};

const assetName = /^assets\/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/;

/**
 * Fails the build when the output breaks what the page server relies on: an inline script in a
 * page (the policy would refuse it), or a file outside the naming scheme.
 */
function checkOutput(): Plugin {
  return {
    name: 'tw-check-output',
    apply: 'build',
    enforce: 'post',
    writeBundle(_options, bundle) {
      for (const [file, item] of Object.entries(bundle)) {
        if (file.endsWith('.html')) {
          if (file.includes('/')) this.error(`page not at the root: ${file}`);
          const html = item.type === 'asset' ? String(item.source) : '';
          for (const tag of html.match(/<script\b[^>]*>/gi) ?? []) {
            if (!/\bsrc\s*=/i.test(tag)) this.error(`inline script in ${file}: ${tag}`);
          }
        } else if (!assetName.test(file)) {
          this.error(`output file outside assets/<name>-<hash>.<ext>: ${file}`);
        }
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), checkOutput()],
  // The development server that a development build loads the pages from.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    sourcemap: false,
    // The polyfill would be code run before the entry; the web views support modulepreload.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: Object.fromEntries(
        Object.entries(pages).map(([name, file]) => [name, resolve(import.meta.dirname, file)]),
      ),
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        codeSplitting: {
          groups: [
            // The React runtime travels with the shared base style sheet.
            {
              name: 'styles',
              test: /node_modules[\\/](react|react-dom|scheduler)[\\/]|src[\\/](styles\.css|page\.tsx)/,
              priority: 2,
            },
            // The page interface to the back end.
            { name: 'webview', test: /src[\\/]shell[\\/]/, priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
