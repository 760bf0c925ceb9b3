import type { AutoReply, MailRulesInfo } from '../desktop/types';
import { inTimeZones } from '../testing/time_zones';
import {
  addDays,
  barState,
  formFromReply,
  formProblems,
  readDay,
  replyFromForm,
  todayDay,
  withPeriod,
  zoneOfPeriod,
  type AutoReplyForm,
} from './auto_reply_form';

const reply = (fields: Partial<AutoReply>): AutoReply => ({
  enabled: true,
  subject: '',
  message: 'Away',
  start: null,
  end: null,
  zone: null,
  days: 7,
  ...fields,
});

const form = (fields: Partial<AutoReplyForm>): AutoReplyForm => ({
  enabled: true,
  period: false,
  start: '',
  end: '',
  subject: '',
  message: 'Away',
  days: 7,
  ...fields,
});

describe('the form from a stored reply', () => {
  it.each([
    { what: 'only an end day', stored: reply({ end: '2026-04-02' }), form: form({ period: true, end: '2026-04-02' }) },
    { what: 'no days', stored: reply({}), form: form({}) },
    { what: 'days 0 opens as 1', stored: reply({ days: 0 }), form: form({ days: 1 }) },
    { what: 'days 45 opens as 1', stored: reply({ days: 45 }), form: form({ days: 1 }) },
    { what: 'days 30 stays', stored: reply({ days: 30 }), form: form({ days: 30 }) },
  ])('$what', ({ stored, form: expected }) => {
    expect(formFromReply(stored)).toEqual(expected);
  });
});

describe('form problems', () => {
  it.each([
    { what: 'period with both days empty', form: form({ period: true }), problems: { start: 'arErrPeriod' } },
    { what: 'end before start', form: form({ period: true, start: '2026-04-02', end: '2026-04-01' }), problems: { end: 'arErrOrder' } },
    { what: 'the 31st of April', form: form({ period: true, start: '2026-04-31' }), problems: { start: 'arErrDate' } },
    { what: 'an unreadable end', form: form({ period: true, start: '2026-04-01', end: '2026-4-2' }), problems: { end: 'arErrDate' } },
    { what: 'an empty message while on', form: form({ message: '  ' }), problems: { message: 'arErrMessage' } },
    { what: 'an empty message while off', form: form({ enabled: false, message: '' }), problems: {} },
    { what: 'days 0 (a letter typed)', form: form({ days: 0 }), problems: { days: 'arErrDays' } },
    { what: 'days 31', form: form({ days: 31 }), problems: { days: 'arErrDays' } },
    { what: 'a period off ignores its days', form: form({ start: 'junk' }), problems: {} },
  ])('$what', ({ form: f, problems }) => {
    expect(formProblems(f)).toEqual(problems);
  });

  // text in a day field that reads as no day leaves its value empty: the field says so, not "set a period"
  it.each([
    { what: 'an unreadable start, no end', form: form({ period: true }), typed: { start: true }, problems: { start: 'arErrDate' } },
    { what: 'no start, an unreadable end', form: form({ period: true }), typed: { end: true }, problems: { end: 'arErrDate' } },
    { what: 'a start and an unreadable end', form: form({ period: true, start: '2026-04-01' }), typed: { end: true }, problems: { end: 'arErrDate' } },
    { what: 'a period off ignores the fields', form: form({}), typed: { start: true, end: true }, problems: {} },
  ])('$what', ({ form: f, typed, problems }) => {
    expect(formProblems(f, typed)).toEqual(problems);
  });
});

inTimeZones(['Europe/Berlin'], () => {
  describe('days and zones', () => {
    it('reads days at local noon and refuses false ones', () => {
      expect(readDay('2026-03-29')?.getHours()).toBe(12);
      expect(readDay('2026-02-29')).toBeNull();
      expect(readDay('2026-3-29')).toBeNull();
    });

    it('counts calendar days across the change to summer time', () => {
      expect(addDays('2026-03-28', 1)).toBe('2026-03-29');
      expect(addDays('2026-03-29', 1)).toBe('2026-03-30');
      expect(addDays('2026-12-31', 1)).toBe('2027-01-01');
    });

    it.each([
      ['2026-03-28', '', '+0100'],
      ['2026-03-29', '', '+0200'],
      ['', '2026-10-25', '+0100'],
      ['', '2026-10-24', '+0200'],
      ['junk', '2026-07-01', '+0200'],
      ['', '', null],
    ])('the zone of %s..%s is %s', (start, end, zone) => {
      expect(zoneOfPeriod(start, end)).toBe(zone);
    });

    it('saves the zone of the start day, not of today', () => {
      const saved = replyFromForm(form({ period: true, start: '2026-03-30', end: '2026-04-10', subject: ' Away ', message: ' Back soon ' }));
      expect(saved).toEqual({ enabled: true, subject: 'Away', message: 'Back soon', start: '2026-03-30', end: '2026-04-10', zone: '+0200', days: 7 });
    });

    it('saves no days and no zone with the period off', () => {
      expect(replyFromForm(form({ start: '2026-03-30', end: '2026-04-10' }))).toMatchObject({ start: null, end: null, zone: null });
    });

    it('fills today and tomorrow only when both days are empty', () => {
      const now = new Date(2026, 2, 28, 23, 30);
      expect(todayDay(now)).toBe('2026-03-28');
      expect(withPeriod(form({}), true, now)).toMatchObject({ period: true, start: '2026-03-28', end: '2026-03-29' });
      expect(withPeriod(form({ end: '2026-05-01' }), true, now)).toMatchObject({ period: true, start: '', end: '2026-05-01' });
    });
  });

  describe('the bar', () => {
    const now = new Date(2026, 2, 29, 9, 0);
    const info = (r: Partial<AutoReply>, supported = true): MailRulesInfo => ({ supported, reason: null, rules: { rules: [], autoReply: reply(r) } });
    it.each([
      { what: 'ended yesterday', info: info({ end: '2026-03-28' }), state: { shown: false } },
      { what: 'starts tomorrow', info: info({ start: '2026-03-30', end: '2026-04-02' }), state: { shown: true, from: '2026-03-30', until: null } },
      { what: 'ends today', info: info({ start: '2026-03-20', end: '2026-03-29' }), state: { shown: true, from: null, until: '2026-03-29' } },
      { what: 'without a period', info: info({}), state: { shown: true, from: null, until: null } },
      { what: 'turned off', info: info({ enabled: false }), state: { shown: false } },
      { what: 'not supported', info: info({}, false), state: { shown: false } },
      { what: 'not loaded', info: undefined, state: { shown: false } },
    ])('$what', ({ info: i, state }) => {
      expect(barState(i, now)).toEqual(state);
    });
  });
});
