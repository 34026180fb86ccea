// Line pictograms on a 24 by 24 grid and the program's mark. All drawings
// are stroked in the current text colour so they follow the theme.

function gearPath(teeth, rOuter, rInner) {
  const step = (Math.PI * 2) / teeth;
  const pts = [];
  for (let i = 0; i < teeth; i++) {
    const a = i * step;
    const w = step * 0.22;
    pts.push([a - step / 2 + w, rInner], [a - w, rOuter], [a + w, rOuter], [a + step / 2 - w, rInner]);
  }
  return (
    pts
      .map(
        ([a, r], i) =>
          `${i ? 'L' : 'M'}${(12 + r * Math.sin(a)).toFixed(2)} ${(12 - r * Math.cos(a)).toFixed(2)}`,
      )
      .join('') + 'Z'
  );
}

const PAGE =
  'M14 3H7.5A2.5 2.5 0 0 0 5 5.5v13A2.5 2.5 0 0 0 7.5 21h9a2.5 2.5 0 0 0 2.5-2.5V8z M14 3v3.5A1.5 1.5 0 0 0 15.5 8H19';
const EYE = 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z';

const GLYPHS = {
  search: (
    <>
      <circle cx="10.5" cy="10.5" r="6.5" />
      <path d="M15.5 15.5 20.5 20.5" />
    </>
  ),
  text: <path d={`${PAGE} M9 13h6 M9 16.5h4.5`} />,
  rich: <path d={`${PAGE} M9.3 18.2 12 11.5l2.7 6.7 M10.3 15.8h3.4`} />,
  image: (
    <>
      <rect x="3" y="4.5" width="18" height="15" rx="2.5" />
      <circle cx="8.5" cy="9.5" r="1.6" />
      <path d="M20.5 15.5 15.5 10.5 6.5 19.5" />
    </>
  ),
  file: <path d={PAGE} />,
  link: (
    <path d="M10.2 13.8a4.2 4.2 0 0 0 6 0l2.8-2.8a4.2 4.2 0 0 0-6-6l-1 1 M13.8 10.2a4.2 4.2 0 0 0-6 0L5 13a4.2 4.2 0 0 0 6 6l1-1" />
  ),
  email: (
    <>
      <rect x="3" y="5" width="18" height="14" rx="2.5" />
      <path d="M3.8 7.2 12 13l8.2-5.8" />
    </>
  ),
  color: (
    <>
      <path d="M12 3.2a8.8 8.8 0 1 0 0 17.6c1 0 1.6-.7 1.6-1.6 0-.5-.2-.9-.5-1.2-.3-.3-.5-.7-.5-1.1 0-.9.7-1.6 1.6-1.6h1.9a4.7 4.7 0 0 0 4.7-4.7c0-4.2-4-7.4-8.8-7.4z" />
      <circle cx="7.7" cy="11.3" r=".9" />
      <circle cx="10.3" cy="7.6" r=".9" />
      <circle cx="14.6" cy="7.9" r=".9" />
    </>
  ),
  all: <path d="M12 4 20.5 8.3 12 12.6 3.5 8.3z M3.5 12.4 12 16.7l8.5-4.3 M3.5 16.3 12 20.6l8.5-4.3" />,
  settings: (
    <>
      <path d={gearPath(8, 9, 6.8)} />
      <circle cx="12" cy="12" r="2.8" />
    </>
  ),
  sliders: (
    <>
      <path d="M4 7h3.5 M11.5 7H20 M4 12h9 M17 12h3 M4 17h2 M10 17h10" />
      <circle cx="9.5" cy="7" r="2" />
      <circle cx="15" cy="12" r="2" />
      <circle cx="8" cy="17" r="2" />
    </>
  ),
  clipboard: (
    <>
      <path d="M8.5 5H7a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2h-1.5" />
      <rect x="8.5" y="3" width="7" height="4" rx="1.3" />
    </>
  ),
  warning: (
    <path d="M10.3 4.6a2 2 0 0 1 3.4 0l7.1 12.3a2 2 0 0 1-1.7 3H4.9a2 2 0 0 1-1.7-3z M12 9.5v4 M12 16.8v.01" />
  ),
  copy: (
    <>
      <rect x="8.5" y="8.5" width="12" height="12" rx="2.5" />
      <path d="M15.5 8.5V6a2.5 2.5 0 0 0-2.5-2.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 15.5h2.5" />
    </>
  ),
  scan: (
    <path d="M4 8.5V6a2 2 0 0 1 2-2h2.5 M15.5 4H18a2 2 0 0 1 2 2v2.5 M20 15.5V18a2 2 0 0 1-2 2h-2.5 M8.5 20H6a2 2 0 0 1-2-2v-2.5 M8 10h8 M8 14h5.5" />
  ),
  pin: <path d="M9 3.5h6 M10 3.5v5.2L7 12.5v1.5h10v-1.5l-3-3.8V3.5 M12 14v6.5" />,
  eye: (
    <>
      <path d={EYE} />
      <circle cx="12" cy="12" r="2.8" />
    </>
  ),
  'eye-off': (
    <>
      <path d={EYE} />
      <circle cx="12" cy="12" r="2.8" />
      <path d="M4 4 20 20" />
    </>
  ),
  lock: (
    <>
      <rect x="5" y="10.5" width="14" height="10" rx="2.5" />
      <path d="M8 10.5V8a4 4 0 0 1 8 0v2.5 M12 14.5v2.2" />
    </>
  ),
  trash: (
    <path d="M4 7h16 M9.5 7V5a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v2 M6.2 7l.9 12.2A2 2 0 0 0 9.1 21h5.8a2 2 0 0 0 2-1.8L17.8 7 M10 11v6 M14 11v6" />
  ),
  help: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M9.6 9.6a2.5 2.5 0 1 1 3.4 2.3c-.6.3-1 .8-1 1.5v.6 M12 16.9v.01" />
    </>
  ),
};

export const GLYPH_NAMES = Object.keys(GLYPHS);

export function StrokeIcon({ name, size = 16, className = undefined }) {
  return (
    <svg
      class={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {GLYPHS[name]}
    </svg>
  );
}

// A clipboard whose board curls into a Q, with an orange paste badge.
export function AppMark({ size = 20 }) {
  return (
    <svg
      class="app-mark"
      width={size}
      height={size}
      viewBox="0 0 84 84"
      fill="none"
      stroke="currentColor"
      stroke-width="6"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d="M30 14H24a10 10 0 0 0-10 10v40a10 10 0 0 0 10 10h22 M54 14h6a10 10 0 0 1 10 10v20" />
      <rect x="30" y="8" width="24" height="12" rx="5" />
      <path d="M27 36h30 M27 49h18" />
      <circle cx="62" cy="62" r="15" fill="#FF6B2C" stroke="none" />
      <path d="M62 54v15 M56 63.5l6 6 6-6" stroke="#FFFFFF" stroke-width="5" />
    </svg>
  );
}
