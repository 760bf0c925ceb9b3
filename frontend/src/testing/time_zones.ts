/**
 * Runs a block of tests once per time zone. Node reads TZ again whenever it changes; a browser page cannot
 * change its zone, so there the block runs only for the zone the page was started in (each zone is a browser
 * context of its own: see vitest.chromium.config.ts).
 */
export function inTimeZones(zones: readonly string[], body: (zone: string) => void): void {
  const node = typeof process !== 'undefined' && typeof process.versions?.node === 'string';
  const pageZone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
  for (const zone of zones) {
    if (!node && zone !== pageZone) continue;
    describe(`in ${zone}`, () => {
      let before: string | undefined;
      beforeAll(() => {
        if (!node) return;
        before = process.env.TZ;
        process.env.TZ = zone;
      });
      afterAll(() => {
        if (!node) return;
        if (before === undefined) delete process.env.TZ;
        else process.env.TZ = before;
      });
      body(zone);
    });
  }
}

/** The zones the date tables run in: two daylight-saving changes a year, none, and UTC. */
export const TEST_ZONES = ['Europe/Berlin', 'Asia/Baghdad', 'UTC'] as const;
