// The shell's software updater, loaded on demand by the update view.
//   updater.check {headers?, timeout?} -> null or an update record with a
//     resource id; updater.download {rid} (progress arrives as the event
//     "updater-progress" {rid, event, contentLength?, chunkLength?});
//     updater.install {rid}; updater.downloadAndInstall {rid};
//     resources.close {rid}.
import { listen, shellOp } from "./connection";

export interface CheckOptions {
  /** Request headers of the manifest request, as name/value pairs. */
  headers?: [string, string][];
  /** Milliseconds before the check gives up. */
  timeout?: number;
}

export type DownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

interface UpdateRecord {
  rid: number;
  available?: boolean;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: Record<string, unknown>;
}

/** A found update: its facts and what can be done with it. */
export class Update {
  readonly rid: number;
  readonly available: boolean;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(record: UpdateRecord) {
    this.rid = record.rid;
    this.available = record.available ?? true;
    this.currentVersion = record.currentVersion;
    this.version = record.version;
    this.date = record.date ?? null;
    this.body = record.body ?? null;
    this.rawJson = record.rawJson ?? {};
  }

  /** Downloads the update; `onEvent` follows its progress. */
  async download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    await this.withProgress("updater.download", onEvent);
  }

  /** Installs what download fetched; before a download it fails. */
  async install(): Promise<void> {
    await shellOp<null>("updater.install", { rid: this.rid });
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    await this.withProgress("updater.downloadAndInstall", onEvent);
  }

  /** Releases the handle and the downloaded data. */
  async close(): Promise<void> {
    await shellOp<null>("resources.close", { rid: this.rid });
  }

  private async withProgress(op: string, onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const stop = onEvent
      ? listen<{ rid?: unknown } & DownloadEvent>("updater-progress", (payload) => {
          if (payload && payload.rid === this.rid) onEvent(payload);
        })
      : () => {};
    try {
      await shellOp<null>(op, { rid: this.rid });
    } finally {
      stop();
    }
  }
}

/** What a check answers when the program has no update address set. */
export const NOT_CONFIGURED = "not-configured";

/**
 * Asks the update manifest; null when no newer version is offered, and
 * `NOT_CONFIGURED` when the program has no manifest to ask.
 */
export async function check(options: CheckOptions = {}): Promise<Update | null | typeof NOT_CONFIGURED> {
  const args: Record<string, unknown> = {};
  if (options.headers) args.headers = options.headers;
  if (options.timeout !== undefined) args.timeout = options.timeout;
  const record = await shellOp<UpdateRecord | { configured: false } | null>("updater.check", args);
  if (record && "configured" in record && record.configured === false) return NOT_CONFIGURED;
  return record && "rid" in record ? new Update(record) : null;
}
