// Chip colours derived from a category colour so the label keeps a 4.5:1 contrast on its tint in both themes.

export interface ChipColors {
  background: string;
  text: string;
  border: string;
}

const THEME_BACKGROUND = { light: '#ffffff', dark: '#292929' } as const;
export const MIN_CONTRAST = 4.5;

type Rgb = [number, number, number];

function parseHex(color: string): Rgb {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color.trim());
  return m ? [parseInt(m[1]!, 16), parseInt(m[2]!, 16), parseInt(m[3]!, 16)] : [0x8a, 0x88, 0x86];
}

const hex = (rgb: Rgb) => '#' + rgb.map((c) => Math.min(255, Math.max(0, Math.round(c))).toString(16).padStart(2, '0')).join('');

/** share of a, the rest of b, per channel. */
export function mixColors(a: string, b: string, share: number): string {
  const x = parseHex(a);
  const y = parseHex(b);
  return hex([0, 1, 2].map((i) => x[i]! * share + y[i]! * (1 - share)) as Rgb);
}

function luminance(color: string): number {
  const [r, g, b] = parseHex(color).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }) as Rgb;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The WCAG 2 contrast ratio of two colours. */
export function contrastRatio(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// a list draws the same few colours on every row
const chipCache = new Map<string, Readonly<ChipColors>>();

export function chipColors(color: string, dark: boolean): Readonly<ChipColors> {
  const key = `${dark ? 'd' : 'l'}${color}`;
  let c = chipCache.get(key);
  if (!c) {
    if (chipCache.size > 256) chipCache.clear();
    c = Object.freeze(computeChipColors(color, dark));
    chipCache.set(key, c);
  }
  return c;
}

function computeChipColors(color: string, dark: boolean): ChipColors {
  const base = dark ? THEME_BACKGROUND.dark : THEME_BACKGROUND.light;
  const background = mixColors(color, base, 0.16);
  const towards = dark ? '#ffffff' : '#000000';
  let text = towards;
  for (let step = 0; step <= 20; step++) {
    const candidate = mixColors(towards, color, step / 20);
    if (contrastRatio(candidate, background) >= MIN_CONTRAST) {
      text = candidate;
      break;
    }
  }
  return { background, text, border: mixColors(color, base, 0.6) };
}

/** Non-text contrast a swatch needs against the surface it sits on. */
export const MIN_EDGE_CONTRAST = 3;

/**
 * The edge a colour swatch is drawn with: the colour itself where it stands out from the theme's surface, else
 * the nearest shade of it, towards white on dark and black on light, that does; the swatch's fill stays the colour.
 */
export function swatchEdge(color: string, dark: boolean): string {
  const base = dark ? THEME_BACKGROUND.dark : THEME_BACKGROUND.light;
  const towards = dark ? '#ffffff' : '#000000';
  for (let step = 0; step <= 20; step++) {
    const candidate = mixColors(towards, color, step / 20);
    if (contrastRatio(candidate, base) >= MIN_EDGE_CONTRAST) return candidate;
  }
  return towards;
}
