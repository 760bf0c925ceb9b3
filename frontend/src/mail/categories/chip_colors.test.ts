import { categoryPalette } from './categories';
import { chipColors, contrastRatio, MIN_CONTRAST, MIN_EDGE_CONTRAST, mixColors, swatchEdge } from './chip_colors';

describe('chipColors', () => {
  test.each(categoryPalette.flatMap((p) => [{ color: p.color, dark: false }, { color: p.color, dark: true }]))(
    '$color (dark $dark) keeps its label readable on its tint',
    ({ color, dark }) => {
      const c = chipColors(color, dark);
      expect(contrastRatio(c.text, c.background)).toBeGreaterThanOrEqual(MIN_CONTRAST);
      expect(c.background).toMatch(/^#[0-9a-f]{6}$/);
      expect(c.border).toMatch(/^#[0-9a-f]{6}$/);
    },
  );

  test('yellow on a light tint gets a dark text; near-black on a dark tint gets a light text', () => {
    const light = chipColors('#F2B600', false);
    expect(light.text).not.toBe('#f2b600');
    expect(contrastRatio(light.text, '#000000')).toBeLessThan(contrastRatio(light.text, '#ffffff'));
    const dark = chipColors('#242424', true);
    expect(contrastRatio(dark.text, '#ffffff')).toBeLessThan(contrastRatio(dark.text, '#000000'));
  });

  test.each([
    ['#ff0000', '#0000ff', 0.5, '#800080'],
    ['#C50F1F', '#ffffff', 0.16, '#f6d9db'],
    ['#000000', '#ffffff', 1, '#000000'],
  ])('mix %s with %s at %s is %s', (a, b, share, expected) => {
    expect(mixColors(a, b, share)).toBe(expected);
  });

  // the surfaces swatches sit on: the dialogs' background in each theme
  test.each(categoryPalette.flatMap((p) => [{ color: p.color, dark: false, surface: '#ffffff' }, { color: p.color, dark: true, surface: '#292929' }]))(
    'the $color swatch (dark $dark) has an edge that stands out from its surface, in its own colour where it can',
    ({ color, dark, surface }) => {
      const edge = swatchEdge(color, dark);
      expect(contrastRatio(edge, surface)).toBeGreaterThanOrEqual(MIN_EDGE_CONTRAST);
      if (contrastRatio(color, surface) >= MIN_EDGE_CONTRAST) expect(edge).toBe(color.toLowerCase());
    },
  );

  test('the near-black swatch on the dark surface gets a lighter edge, yellow on the light one a darker edge', () => {
    expect(contrastRatio('#242424', '#292929')).toBeLessThan(1.1);
    expect(contrastRatio(swatchEdge('#242424', true), '#ffffff')).toBeLessThan(contrastRatio('#242424', '#ffffff'));
    expect(contrastRatio(swatchEdge('#F2B600', false), '#000000')).toBeLessThan(contrastRatio('#F2B600', '#000000'));
  });

  test('contrast of black on white is 21', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
  });
});
