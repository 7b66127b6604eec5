// Number and status formatting of the traffic views.
//
//   sizeText(bytes)      "1023 B", "1.0 KB" (no larger unit: 5 MiB is "5120.0 KB")
//   durationText(ms)     undefined/null: "Pending"; "1000 ms" (rounded); "1.00 s"
//   timeOfDay(ms)        local 24-hour time with milliseconds, "14:03:07.125"
//   statusTone(status)   stylesheet class: "muted" (none or 0), "ok" (<300),
//                        "warn" (<400), "bad"
export type StatusTone = "ok" | "warn" | "bad" | "muted";

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

export function durationText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return "Pending";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

let clock: Intl.DateTimeFormat | undefined;

export function timeOfDay(ms: number): string {
  clock ??= new Intl.DateTimeFormat(undefined, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    fractionalSecondDigits: 3,
    hourCycle: "h23",
  });
  return clock.format(new Date(ms));
}

export function statusTone(status: number | null | undefined): StatusTone {
  if (!status) return "muted";
  if (status < 300) return "ok";
  if (status < 400) return "warn";
  return "bad";
}
