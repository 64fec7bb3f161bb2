import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  // Served from the program's own origin at its root, and by the development server on the
  // loopback port the development build of the program loads.
  base: '/',
  server: { host: '127.0.0.1', port: 4173, strictPort: true },
  preview: { host: '127.0.0.1', port: 4173, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The policy admits fonts and images only from the page's own origin, never data: URLs.
    assetsInlineLimit: 0,
    // Every web view the program runs in supports module preloading.
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    // The suites run beside native builds on shared machines; a slow start is no failure, and a
    // test that hangs still ends.
    testTimeout: 20_000,
  },
});
