// Vocabulary of the flow search query: filter keys (in completion order),
// the state markers of "is:", and the help texts shown by the search box.
export const filterKeys = [
  "method",
  "host",
  "status",
  "type",
  "protocol",
  "header",
  "body",
  "size",
  "time",
  "is",
] as const;

export type FilterKey = (typeof filterKeys)[number];

export const stateMarkers = ["flagged", "noted", "error", "ws", "replay", "passthrough"] as const;

export type StateMarker = (typeof stateMarkers)[number];

export const filterHelp: Record<FilterKey, string> = {
  method: "Request method, for example method:get",
  host: "Hostname substring, for example host:api",
  status: "Status code or class, for example status:404 / status:4xx",
  type: "Response body type, for example type:json",
  protocol: "Protocol or WebSocket, for example protocol:https / protocol:ws",
  header: "Request or response header, for example header:content-type=json",
  body: "Request or response text body substring; binary bodies are not decoded",
  size: "Response body size with b/kb/mb (base 1024) and > >= < <=",
  time: "Duration with ms/s/m and > >= < <=",
  is: "State marker: flagged / noted / error / ws / replay / passthrough",
};

/** Syntax line shown while a key itself is being typed. */
export const keySyntax = "Prefix filters: space-separated AND terms; use - to negate";

export function isFilterKey(key: string): key is FilterKey {
  return (filterKeys as readonly string[]).includes(key);
}

export function isStateMarker(value: string): value is StateMarker {
  return (stateMarkers as readonly string[]).includes(value);
}
