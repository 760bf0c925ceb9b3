import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { renderWithStore } from '../../testing/render_app';
import { DatePicker } from './date_picker';
import { TimePicker } from './time_picker';

const FEB_10 = () => new Date(2026, 1, 10, 9, 0);

function Harness({ min, onDay, onBad }: { min?: string; onDay: (d: string) => void; onBad: (b: boolean) => void }) {
  const [value, setValue] = useState('');
  return (
    <DatePicker
      value={value}
      min={min}
      today={FEB_10}
      fieldProps={{ 'aria-label': 'Day' }}
      onChange={(d) => {
        setValue(d);
        onDay(d);
      }}
      onInvalid={onBad}
    />
  );
}

function show(lang: 'ar' | 'en', min?: string) {
  const onDay = vi.fn();
  const onBad = vi.fn();
  const h = renderWithStore(<Harness min={min} onDay={onDay} onBad={onBad} />);
  act(() => h.state().setPrefs({ lang }));
  return { ...h, onDay, onBad, field: screen.getByRole('textbox', { name: 'Day' }) as HTMLInputElement };
}

describe('DatePicker', () => {
  test('a typed date in Arabic-Indic digits reports its day; leaving shows the long form', async () => {
    const { field, onDay, onBad } = show('en');
    await userEvent.type(field, '٢١/١٠/٢٠٢٦');
    expect(onDay).toHaveBeenLastCalledWith('2026-10-21');
    expect(onBad).toHaveBeenLastCalledWith(false);
    fireEvent.blur(field);
    expect(field.value).toBe('October 21, 2026');
  });

  test('an unreadable date is reported invalid and stays as typed after leaving', async () => {
    const { field, onDay, onBad } = show('en');
    await userEvent.type(field, '31/13/2026');
    expect(onDay).toHaveBeenLastCalledWith('');
    expect(onBad).toHaveBeenLastCalledWith(true);
    fireEvent.blur(field);
    expect(field.value).toBe('31/13/2026');
  });

  test('the calendar moves by arrows, mirrored in Arabic, and a picked day closes it with the focus on the field', async () => {
    const { field, onDay } = show('ar');
    await userEvent.click(screen.getByRole('button', { name: 'فتح التقويم' }));
    const grid = await screen.findByRole('grid');
    // February 2026 from Saturday: five rows
    expect(within(grid).getAllByRole('row')).toHaveLength(5);
    const today = within(grid).getByRole('button', { name: /١٠ شباط/ });
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(document.activeElement).toBe(today);
    fireEvent.keyDown(today, { key: 'ArrowLeft' }); // the next day in right-to-left text
    expect(document.activeElement).toHaveAccessibleName(/١١ شباط/);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toHaveAccessibleName(/١٨ شباط/);
    await userEvent.click(document.activeElement as HTMLElement);
    expect(onDay).toHaveBeenLastCalledWith('2026-02-18');
    expect(screen.queryByRole('grid')).toBeNull();
    expect(document.activeElement).toBe(field);
  });

  test('with min tomorrow, today is disabled but still outlined as today', async () => {
    show('en', '2026-02-11');
    await userEvent.click(screen.getByRole('button', { name: 'Open the calendar' }));
    const grid = await screen.findByRole('grid');
    expect(within(grid).getAllByRole('row')).toHaveLength(4);
    const today = within(grid).getByRole('button', { name: 'February 10, 2026' });
    expect(today).toBeDisabled();
    expect(today).toHaveAttribute('aria-current', 'date');
  });
});

describe('TimePicker', () => {
  function showTime() {
    const onTime = vi.fn();
    const onBad = vi.fn();
    function T() {
      const [v, setV] = useState('');
      return <TimePicker value={v} onChange={(x) => (setV(x), onTime(x))} onInvalid={onBad} fieldProps={{ 'aria-label': 'Time' }} />;
    }
    const h = renderWithStore(<T />);
    act(() => h.state().setPrefs({ lang: 'en' }));
    return { onTime, onBad, field: screen.getByRole('combobox', { name: 'Time' }) as HTMLInputElement };
  }

  test.each([
    ['٨:٣٠ ص', '08:30', false],
    ['12:15 م', '12:15', false],
    ['7:60', '', true],
  ])('typed %s reports %s', async (typed, want, bad) => {
    const { field, onTime, onBad } = showTime();
    await userEvent.type(field, typed);
    expect(onTime).toHaveBeenLastCalledWith(want);
    expect(onBad).toHaveBeenLastCalledWith(bad);
  });

  test('the options are the half hours, and choosing one reports its value', async () => {
    const { field, onTime } = showTime();
    await userEvent.click(field);
    const list = await screen.findByRole('listbox');
    expect(within(list).getAllByRole('option')).toHaveLength(48);
    await userEvent.click(within(list).getByRole('option', { name: '8:30 AM' }));
    expect(onTime).toHaveBeenLastCalledWith('08:30');
    expect(field.value).toBe('8:30 AM');
  });
});
