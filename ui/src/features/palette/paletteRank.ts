// Ranking of the command palette and the list of recently run commands.

export type RankedCommand = { id: string; title: string };

const BOUNDARY = new Set(["-", "_", "/", ".", "·", ":", "："]);
const collator = new Intl.Collator("zh-CN");

// Fuzzy score of a title for typed text (already trimmed), or null when the
// characters of the text do not occur in the title in order.
export function scoreTitle(title: string, typed: string): number | null {
  const t = title.toLowerCase();
  const q = typed.toLowerCase();
  let score = 0;
  let from = 0;
  let last = -2;
  for (const ch of q) {
    const pos = t.indexOf(ch, from);
    if (pos < 0) return null;
    if (pos === last + 1) score += 10;
    if (pos === 0 || /\s/.test(t[pos - 1]) || BOUNDARY.has(t[pos - 1])) score += 6;
    if (3 - pos > 0) score += 3 - pos;
    last = pos;
    from = pos + ch.length;
  }
  if (t.startsWith(q)) score += 24;
  return score - 0.05 * t.length;
}

// Blank text: every command, the recent ones first (newest first), the
// others in their own order. Otherwise the matching commands by score,
// equal scores by title in Chinese collation.
export function rankCommands<C extends RankedCommand>(
  commands: readonly C[],
  typed: string,
  recent: readonly string[],
): C[] {
  const q = typed.trim();
  if (!q) {
    const rank = (c: C) => {
      const i = recent.indexOf(c.id);
      return i < 0 ? recent.length : i;
    };
    return commands
      .map((c, i) => ({ c, i, r: rank(c) }))
      .sort((a, b) => a.r - b.r || a.i - b.i)
      .map((x) => x.c);
  }
  const scored: { c: C; s: number }[] = [];
  for (const c of commands) {
    const s = scoreTitle(c.title, q);
    if (s !== null) scored.push({ c, s });
  }
  scored.sort((a, b) => b.s - a.s || collator.compare(a.c.title, b.c.title));
  return scored.map((x) => x.c);
}

export const RECENT_ACTIONS_KEY = "brelvo-recent-actions";
export const RECENT_LIMIT = 5;

// Puts an id first, without an earlier occurrence, keeping five.
export function pushRecent(recent: readonly string[], id: string): string[] {
  return [id, ...recent.filter((r) => r !== id)].slice(0, RECENT_LIMIT);
}

// The stored recent list: string entries only, the first five. Text that is
// not JSON gives an error for the caller to report.
export function parseRecentActions(text: string | null): { ids: string[]; error: boolean } {
  if (text === null) return { ids: [], error: false };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ids: [], error: true };
  }
  if (!Array.isArray(value)) return { ids: [], error: false };
  return { ids: value.filter((v): v is string => typeof v === "string").slice(0, RECENT_LIMIT), error: false };
}

// Adds the term when absent, else removes every exact occurrence; the query
// comes back with single spaces between its pieces.
export function toggleTerm(query: string, term: string): string {
  const pieces = query.split(/\s+/).filter(Boolean);
  const next = pieces.includes(term) ? pieces.filter((p) => p !== term) : [...pieces, term];
  return next.join(" ");
}
