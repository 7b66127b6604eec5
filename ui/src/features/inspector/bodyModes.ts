// The body viewer's display modes, the modes each content class offers, and
// the form decoding of url-encoded bodies.
import type { ContentClass } from "./bodyClass";

export type BodyMode = "pretty" | "raw" | "hex" | "tree" | "form";

export const modeLabels: Record<BodyMode, string> = {
  pretty: "Pretty",
  raw: "Raw",
  hex: "HEX",
  tree: "Tree",
  form: "Form",
};

const offered: Record<ContentClass, BodyMode[]> = {
  json: ["pretty", "raw", "hex", "tree"],
  text: ["raw", "hex"],
  "url-encoded": ["form", "raw", "hex"],
  image: ["raw", "hex"],
  html: ["raw", "hex"],
  unknown: ["raw", "hex"],
};

/** The modes a class offers, in button order; the first is its default. */
export function modesOf(cls: ContentClass): BodyMode[] {
  return offered[cls];
}

export function defaultMode(cls: ContentClass): BodyMode {
  return offered[cls][0];
}

function formDecode(text: string): string {
  const spaced = text.replace(/\+/g, " ");
  try {
    return decodeURIComponent(spaced);
  } catch {
    return spaced;
  }
}

/** Name/value pairs of an application/x-www-form-urlencoded text, in order. */
export function formPairs(text: string): [string, string][] {
  const pairs: [string, string][] = [];
  for (const piece of text.split("&")) {
    if (piece === "") continue;
    const eq = piece.indexOf("=");
    pairs.push(eq < 0 ? [formDecode(piece), ""] : [formDecode(piece.slice(0, eq)), formDecode(piece.slice(eq + 1))]);
  }
  return pairs;
}
