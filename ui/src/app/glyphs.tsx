// The brand images (as image sources) and the two panel glyphs.
import type { ReactNode } from "react";

const SHIELD = "M60 3 L112 21 V67 C112 92 90 108 60 118 C30 108 8 92 8 67 V21 Z";
const STROKES = "M42 30 C34 50 34 72 44 96 M60 24 V98 M78 30 C86 50 86 72 76 96";

function svgSource(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

const GRADIENT =
  '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
  '<stop offset="0" stop-color="#8FF0C4"/><stop offset="1" stop-color="#0FBF9C"/></linearGradient></defs>';

/** The brand mark: the shield with its strokes and the dot. */
export const brandMarkSrc = svgSource(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 120">' +
    GRADIENT +
    `<path d="${SHIELD}" fill="url(#g)"/>` +
    `<path d="${SHIELD}" fill="none" stroke="#03151A" stroke-width="4" stroke-opacity="0.22"/>` +
    `<path d="${STROKES}" fill="none" stroke="#03151A" stroke-width="11" stroke-linecap="round"/>` +
    '<circle cx="60" cy="61" r="11" fill="#03151A"/><circle cx="60" cy="61" r="5" fill="#D6FFF2"/>' +
    "</svg>",
);

/** The page icon: the shield and strokes on a dark rounded square. */
export const pageIconSrc = svgSource(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 120">' +
    GRADIENT +
    '<rect width="120" height="120" rx="24" fill="#04161B"/>' +
    '<g transform="translate(7 4) scale(0.88)">' +
    `<path d="${SHIELD}" fill="url(#g)"/>` +
    `<path d="${SHIELD}" fill="none" stroke="#03151A" stroke-width="4" stroke-opacity="0.22"/>` +
    `<path d="${STROKES}" fill="none" stroke="#03151A" stroke-width="15" stroke-linecap="round"/>` +
    "</g></svg>",
);

interface GlyphProps {
  /** Drawn mirrored, for a panel on the right. */
  mirrored?: boolean;
  className?: string;
}

const FRAME =
  "M3.5 2h9A1.5 1.5 0 0 1 14 3.5v9a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 12.5v-9A1.5 1.5 0 0 1 3.5 2Zm0 1a.5.5 0 0 0-.5.5v9a.5.5 0 0 0 .5.5h9a.5.5 0 0 0 .5-.5v-9a.5.5 0 0 0-.5-.5Z";

// The panel frame, mirrored for a panel on the right, around `strip`.
function PanelGlyph({ mirrored = false, className, strip }: GlyphProps & { strip: ReactNode }) {
  return (
    <svg
      viewBox="0 0 16 16"
      width="16"
      height="16"
      fill="currentColor"
      aria-hidden="true"
      className={className}
      transform={mirrored ? "scale(-1 1)" : undefined}
    >
      <path d={FRAME} fillRule="evenodd" />
      {strip}
    </svg>
  );
}

/** A panel frame whose left strip is filled. */
export function PanelShownGlyph(props: GlyphProps) {
  return <PanelGlyph {...props} strip={<rect x="3" y="3" width="3.5" height="10" rx="0.5" />} />;
}

/** The same frame with only the divider at the strip's edge. */
export function PanelHiddenGlyph(props: GlyphProps) {
  return <PanelGlyph {...props} strip={<rect x="6" y="3" width="1" height="10" />} />;
}
