// The application's mark: a folded "V" of two wings meeting at the bottom, drawn in the view box 12 46 176 108.
import { useId } from 'react';
import { useIsDark } from './use_t';

const VIEW_BOX = '12 46 176 108';
/** The outline of the mark; the full form is clipped to it. */
const OUTLINE =
  'M14 55Q14 48 21 48H60Q66 48 70 53L100 94L130 53Q134 48 140 48H179Q186 48 186 55Q186 59 183 63L112 147Q100 160 88 147L17 63Q14 59 14 55Z';
const LEFT_WING = 'M14 48H70L106 98L94 154L14 60Z';
const RIGHT_WING = 'M130 48H186V60L106 154L94 98Z';
const FOLD = 'M70 48L100 94L130 48L100 120Z';

const svgSize = (size: number) => ({ width: size, height: Math.round(((size * 108) / 176) * 10) / 10 });

function a11y(title?: string) {
  return title ? { role: 'img' as const, 'aria-label': title } : { 'aria-hidden': true as const, focusable: 'false' as const };
}

export interface AppLogoProps {
  size?: number;
  mono?: string;
  compact?: boolean;
  title?: string;
}

export function AppLogo({ size = 40, mono, compact = size <= 40, title }: AppLogoProps) {
  const id = useId().replace(/:/g, '');
  const { width, height } = svgSize(size);
  let body;
  if (mono) {
    body = <path d={OUTLINE} fill={mono} />;
  } else if (compact) {
    body = (
      <>
        <defs>
          <linearGradient id={`${id}-g`} x1="14" y1="48" x2="186" y2="152" gradientUnits="userSpaceOnUse">
            <stop offset="0" stopColor="#1BB2FF" />
            <stop offset="0.5" stopColor="#0A86F8" />
            <stop offset="1" stopColor="#0748C8" />
          </linearGradient>
        </defs>
        <path d={OUTLINE} fill={`url(#${id}-g)`} />
      </>
    );
  } else {
    body = (
      <>
        <defs>
          <clipPath id={`${id}-clip`}>
            <path d={OUTLINE} />
          </clipPath>
          <linearGradient id={`${id}-base`} x1="14" y1="48" x2="186" y2="152" gradientUnits="userSpaceOnUse">
            <stop offset="0" stopColor="#1BB2FF" />
            <stop offset="1" stopColor="#0748C8" />
          </linearGradient>
          <linearGradient id={`${id}-left`} x1="14" y1="48" x2="100" y2="154" gradientUnits="userSpaceOnUse">
            <stop offset="0" stopColor="#5FD0FF" />
            <stop offset="1" stopColor="#0A86F8" />
          </linearGradient>
          <linearGradient id={`${id}-right`} x1="186" y1="48" x2="100" y2="154" gradientUnits="userSpaceOnUse">
            <stop offset="0" stopColor="#0A86F8" />
            <stop offset="1" stopColor="#0748C8" />
          </linearGradient>
          <linearGradient id={`${id}-fold`} x1="100" y1="48" x2="100" y2="120" gradientUnits="userSpaceOnUse">
            <stop offset="0" stopColor="#0748C8" stopOpacity="0.55" />
            <stop offset="1" stopColor="#062F8A" stopOpacity="0.9" />
          </linearGradient>
          <linearGradient id={`${id}-shine`} x1="14" y1="48" x2="14" y2="100" gradientUnits="userSpaceOnUse">
            <stop offset="0" stopColor="#FFFFFF" stopOpacity="0.45" />
            <stop offset="1" stopColor="#FFFFFF" stopOpacity="0" />
          </linearGradient>
        </defs>
        <g clipPath={`url(#${id}-clip)`}>
          <rect x="12" y="46" width="176" height="108" fill={`url(#${id}-base)`} />
          <path d={LEFT_WING} fill={`url(#${id}-left)`} />
          <path d={RIGHT_WING} fill={`url(#${id}-right)`} />
          <path d={FOLD} fill={`url(#${id}-fold)`} />
          <rect x="12" y="46" width="176" height="40" fill={`url(#${id}-shine)`} />
        </g>
      </>
    );
  }
  return (
    <svg viewBox={VIEW_BOX} width={width} height={height} {...a11y(title)}>
      {body}
    </svg>
  );
}

/** The application icon: the mark on a white rounded square. */
export function AppTile({ size = 48, title }: { size?: number; title?: string }) {
  const id = useId().replace(/:/g, '');
  const compact = size <= 40;
  const scale = compact ? 0.9 : 0.84;
  return (
    <svg viewBox="0 0 200 200" width={size} height={size} {...a11y(title)}>
      <rect x="1" y="1" width="198" height="198" rx="45" fill="#FFFFFF" stroke="rgba(11,79,191,.14)" strokeWidth="2" />
      <g transform={`translate(100 100) scale(${scale}) translate(-100 -100)`}>
        <LogoMark width={172} x={100} y={100} id={id} />
      </g>
    </svg>
  );
}

/** The compact mark inside another drawing, centred on (x, y). */
export function LogoMark({ width, x, y, id }: { width: number; x: number; y: number; id: string }) {
  const scale = width / 172;
  return (
    <g transform={`translate(${x} ${y}) scale(${scale}) translate(-100 -100)`}>
      <defs>
        <linearGradient id={`${id}-mark`} x1="14" y1="48" x2="186" y2="152" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#1BB2FF" />
          <stop offset="1" stopColor="#0A7AF0" />
        </linearGradient>
      </defs>
      <path d={OUTLINE} fill={`url(#${id}-mark)`} />
    </g>
  );
}

/** The product name as one left-to-right run: its first word in the deep blue, the rest lighter. */
export function Wordmark({ name }: { name: string }) {
  const dark = useIsDark();
  const at = name.indexOf(' ');
  const first = at < 0 ? name : name.slice(0, at);
  const rest = at < 0 ? '' : name.slice(at + 1);
  return (
    <bdi dir="ltr">
      <span style={{ color: dark ? '#6AB0FF' : '#0B4FBF' }}>{first}</span>
      {rest && <span style={{ color: dark ? '#A5D2FF' : '#1A8CFF' }}> {rest}</span>}
    </bdi>
  );
}
