import { render } from '@testing-library/react';
import { AppLogo, AppTile } from './logo';

describe('AppLogo', () => {
  it.each([
    [40, '24.5', true],
    [84, '51.5', false],
    [38, '23.3', true],
  ])('at %d it is %s high, compact %s', (size, height, compact) => {
    const { container } = render(<AppLogo size={size} />);
    const svg = container.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')]).toEqual([String(size), height, '12 46 176 108']);
    expect(!!svg.querySelector('clipPath')).toBe(!compact);
    expect(svg).toHaveAttribute('aria-hidden', 'true');
  });

  it('two logos on one page never share gradient ids, and a titled one is a labelled image', () => {
    const { container, getByRole } = render(
      <>
        <AppLogo size={84} title="Velomir logo" />
        <AppLogo size={84} />
        <AppTile size={88} />
      </>,
    );
    const ids = [...container.querySelectorAll('[id]')].map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(getByRole('img', { name: 'Velomir logo' })).toBeInTheDocument();
  });

  it('a mono logo is one path in that colour', () => {
    const { container } = render(<AppLogo size={38} mono="#FFFFFF" />);
    expect([...container.querySelectorAll('path')].map((p) => p.getAttribute('fill'))).toEqual(['#FFFFFF']);
  });
});
