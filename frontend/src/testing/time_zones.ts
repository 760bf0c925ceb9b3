/** Runs a block of tests once per time zone; Node reads TZ again whenever it changes. */
export function inTimeZones(zones: readonly string[], body: (zone: string) => void): void {
  for (const zone of zones) {
    describe(`in ${zone}`, () => {
      let before: string | undefined;
      beforeAll(() => {
        before = process.env.TZ;
        process.env.TZ = zone;
      });
      afterAll(() => {
        if (before === undefined) delete process.env.TZ;
        else process.env.TZ = before;
      });
      body(zone);
    });
  }
}

/** The zones the date tables run in: two daylight-saving changes a year, none, and UTC. */
export const TEST_ZONES = ['Europe/Berlin', 'Asia/Baghdad', 'UTC'] as const;
