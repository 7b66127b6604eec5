// The "Name: value" text form of header lists, one header per line, as the
// composer, breakpoint cards and rule editors show and edit them.
//
//   formatHeaderText(pairs)  lines "Name: value" joined by "\n"
//   parseHeaderText(text)    {headers, errors}: blank lines skipped; a line
//                            without a colon, or starting with one, is dropped
//                            with the error `"<line>" is not a "Name: value"
//                            header line`; later colons stay in the value
import type { HeaderPair } from "../types";

export interface ParsedHeaderText {
  headers: HeaderPair[];
  errors: string[];
}

export function formatHeaderText(headers: readonly (readonly [string, string])[]): string {
  return headers.map(([name, value]) => `${name}: ${value}`).join("\n");
}

export function parseHeaderText(text: string): ParsedHeaderText {
  const headers: HeaderPair[] = [];
  const errors: string[] = [];
  for (const raw of (text ?? "").split("\n")) {
    const line = raw.trim();
    if (line === "") continue;
    const colon = line.indexOf(":");
    if (colon <= 0) {
      errors.push(`"${line}" is not a "Name: value" header line`);
      continue;
    }
    headers.push([line.slice(0, colon).trim(), line.slice(colon + 1).trim()]);
  }
  return { headers, errors };
}
