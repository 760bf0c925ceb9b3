/// <reference types="vitest/config" />
// The pure tables again, in Debian's chromium through Playwright: the engine's own Intl, ICU data and text
// decoders in place of Node's. `npm run test:chromium`. Never downloads a browser of its own.
import { defineConfig } from 'vitest/config';
import { playwright } from '@vitest/browser-playwright';
import base from './vite.config.ts';

const CHROMIUM = process.env.VELOMIR_CHROMIUM || '/usr/bin/chromium';

// Chromium takes its default locale from the context, as the shell pins the engine's languages; a browser
// cannot change its time zone inside a page, so each zone is a context of its own.
const provider = (timezoneId: string) =>
  playwright({
    launchOptions: {
      executablePath: CHROMIUM,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'],
    },
    contextOptions: { locale: 'ar', timezoneId },
  });

// The tables: everything but the views and the configuration check, which reads files; and the dialogs,
// whose focus hand-back is checked against a real engine's focus handling.
const tables = ['src/**/*.test.ts', 'src/shared/ui/dialogs.test.tsx'];
// Node-side checks that read the source tree, and the report texts read from the back end's fixture
const exclude = ['src/app/app_config.test.ts', 'src/desktop/bridge_contract.test.ts', 'src/mail/import_export/import_texts.test.ts'];
// The tables that run once per time zone (see testing/time_zones.ts).
const zoned = [
  'src/shared/format/date_groups.test.ts',
  'src/shared/format/format_date.test.ts',
  'src/shared/dates/dates.test.ts',
  'src/mail/snooze/snooze.test.ts',
];

// Not mergeConfig: it would add the lists to the Node run's instead of replacing them.
export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: tables,
    exclude,
    benchmark: { include: ['bench/**/*.browser.bench.ts'] },
    maxWorkers: 2,
    browser: {
      enabled: true,
      headless: true,
      screenshotFailures: false,
      // a busy machine starts chromium slowly; a page per worker keeps a 2-core machine within its memory
      connectTimeout: 300_000,
      instances: [
        { browser: 'chromium', name: 'chromium Europe/Berlin', provider: provider('Europe/Berlin') },
        { browser: 'chromium', name: 'chromium Asia/Baghdad', include: zoned, provider: provider('Asia/Baghdad') },
        { browser: 'chromium', name: 'chromium UTC', include: zoned, provider: provider('UTC') },
      ],
    },
  },
});
