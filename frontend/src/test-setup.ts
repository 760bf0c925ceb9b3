import '@testing-library/jest-dom/vitest';
import { configure } from '@testing-library/react';

// The default collation (folder names) must be the engine's: see vite.config.ts.
const defaultLocale = new Intl.Collator().resolvedOptions().locale;
if (!defaultLocale.startsWith('ar')) throw new Error(`tests need the default locale "ar", not "${defaultLocale}"`);

// jsdom lays nothing out: components that watch their size get an observer that never reports.
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

// A busy 2-core machine renders Fluent's views slowly: give findBy and waitFor room.
configure({ asyncUtilTimeout: 5000 });

// jsdom's ranges have no geometry; the editor asks for it when it scrolls the selection into view.
if (typeof Range !== 'undefined' && !Range.prototype.getClientRects) {
  const none = { length: 0, item: () => null, [Symbol.iterator]: function* () {} } as unknown as DOMRectList;
  Range.prototype.getClientRects = () => none;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
}
