// The messages between the page and the format worker, paired by `id`.
export type WorkerRequest =
  | { id: number; kind: "pretty"; text: string }
  | { id: number; kind: "search"; text: string; query: string; isRegex: boolean };

export type WorkerReply =
  | { id: number; kind: "pretty"; text: string; truncated: boolean }
  | { id: number; kind: "search"; matches: number[]; exhausted: boolean; error: string | null };
