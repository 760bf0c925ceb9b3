import '@testing-library/jest-dom/vitest';

// The default collation (folder names) must be the engine's: see vite.config.ts.
const defaultLocale = new Intl.Collator().resolvedOptions().locale;
if (!defaultLocale.startsWith('ar')) throw new Error(`tests need the default locale "ar", not "${defaultLocale}"`);
