// Versions and release notes: the comparison that picks the changelog's
// entries between the running and the new version, and the small Markdown
// subset the notes are written in.

export interface Release {
  version: string;
  body: string;
}

function versionParts(text: string): number[] {
  let rest = text.trim();
  if (rest.startsWith("v") || rest.startsWith("V")) rest = rest.slice(1);
  const dash = rest.indexOf("-");
  if (dash >= 0) rest = rest.slice(0, dash);
  return rest.split(".").map((part) => (/^[0-9]+$/.test(part) ? Number(part) : 0));
}

/** Negative, zero or positive as `a` is older than, equal to or newer than `b`. */
export function compareVersions(a: string, b: string): number {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const diff = (left[i] ?? 0) - (right[i] ?? 0);
    if (diff !== 0) return diff < 0 ? -1 : 1;
  }
  return 0;
}

/**
 * The changelog's entries newer than `running` and not newer than `latest`,
 * newest first; entries whose value is not a text or is blank are left out.
 */
export function releasesBetween(changelog: unknown, running: string, latest: string): Release[] {
  if (!changelog || typeof changelog !== "object" || Array.isArray(changelog)) return [];
  return Object.entries(changelog as Record<string, unknown>)
    .filter((entry): entry is [string, string] => typeof entry[1] === "string" && entry[1].trim() !== "")
    .filter(([version]) => compareVersions(version, running) > 0 && compareVersions(version, latest) <= 0)
    .sort(([a], [b]) => compareVersions(b, a))
    .map(([version, body]) => ({ version, body }));
}

export type NoteBlock =
  { kind: "heading"; text: string } | { kind: "list"; items: string[] } | { kind: "paragraph"; text: string };

const HEADING = /^#{1,6}\s+/;
const BULLET = /^[-*+]\s+/;

/** The notes as headings, bulleted lists and paragraphs; nothing else is read. */
export function noteBlocks(text: string): NoteBlock[] {
  const blocks: NoteBlock[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    if (HEADING.test(line)) {
      blocks.push({ kind: "heading", text: line.replace(HEADING, "") });
    } else if (BULLET.test(line)) {
      const item = line.replace(BULLET, "");
      const last = blocks[blocks.length - 1];
      if (last?.kind === "list") last.items.push(item);
      else blocks.push({ kind: "list", items: [item] });
    } else {
      blocks.push({ kind: "paragraph", text: line });
    }
  }
  return blocks;
}

/** The download's share in whole percent, 0 when the total is unknown. */
export function percentOf(downloaded: number, total: number): number {
  if (!Number.isFinite(downloaded) || !Number.isFinite(total) || total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
}

export function megabytes(bytes: number): string {
  return (bytes / 1_048_576).toFixed(1);
}
