/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The shell pins the engine's preferred languages to Arabic, then English, so the default collation is Arabic.
// Node takes its default locale from the environment once, at start-up: set it before the test workers start.
if (process.env.VITEST) process.env.LC_ALL = 'ar';

export default defineConfig({
  // Pages are served from the app's own URI scheme, so every asset path must be relative.
  base: './',
  plugins: [react()],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Everything the page needs ships inside the executable; nothing may be inlined as a data: script.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test-setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    pool: 'forks',
    // Views typed into through user-event take seconds on a loaded 2-core machine; no test waits on a clock.
    testTimeout: 30000,
    // the reading benches need a browser engine: npm run bench:chromium
    benchmark: { include: ['bench/**/*.bench.ts'], exclude: ['bench/**/*.browser.bench.ts'] },
  },
});
