// The capture strip's two proxy switches, No Caching and Passthrough: each
// read once at start and committed in order (see useOrderedSetting).
import { queryOptions } from "@tanstack/react-query";
import { backend, trackError, type NoCachingConfig, type PassthroughConfig } from "../../../backend";
import { useOrderedSetting } from "./useOrderedSetting";

export const noCachingQuery = () =>
  queryOptions({ queryKey: ["no-caching"] as const, queryFn: () => backend.noCachingConfig() });
export const passthroughQuery = () =>
  queryOptions({ queryKey: ["passthrough"] as const, queryFn: () => backend.passthrough() });

const noCachingOff: NoCachingConfig = { enabled: false, mode: "all", domains: [] };
const passthroughOff: PassthroughConfig = { enabled: false, domains: [] };

const sendNoCaching = (cfg: NoCachingConfig) => backend.setNoCachingConfig(cfg);
const sendPassthrough = (cfg: PassthroughConfig) => backend.setPassthrough(cfg.enabled, cfg.domains);
// A refused switch flips back; nothing goes to the error banner.
const noCachingFailed = (error: unknown) => trackError("no-caching-commit", error);
const passthroughFailed = (error: unknown) => trackError("passthrough-commit", error);

// `onReadError` (stable) hears a failed read at start; the switch then stays off.
export function useNoCaching(onReadError: (error: unknown) => void) {
  return useOrderedSetting({
    query: noCachingQuery(),
    initial: noCachingOff,
    send: sendNoCaching,
    onCommitError: noCachingFailed,
    onReadError,
  });
}

export function usePassthrough(onReadError: (error: unknown) => void) {
  return useOrderedSetting({
    query: passthroughQuery(),
    initial: passthroughOff,
    send: sendPassthrough,
    onCommitError: passthroughFailed,
    onReadError,
  });
}
