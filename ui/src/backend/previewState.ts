// What preview mode changes while the page lives: the running flag, the
// rule list, and the samples that deleting and flagging touch.
import { previewFlows, previewWebSocketMessages } from "./previewData";
import type { FlagColor, Flow, Rule, WebSocketMessage } from "./types";

export const FLAG_COLORS: readonly FlagColor[] = ["red", "orange", "yellow", "green", "blue", "purple", "gray"];

export class PreviewState {
  running = false;
  rules: Rule[] = [];
  flows: Flow[];
  messages: WebSocketMessage[];

  constructor(now: number = Date.now()) {
    this.flows = previewFlows(now);
    this.messages = previewWebSocketMessages(now);
  }

  /** Throws "flow {id} not found" for an id that is not a sample. */
  deleteFlow(id: string): null {
    const index = this.flows.findIndex((f) => f.id === id);
    if (index < 0) throw new Error(`flow ${id} not found`);
    this.flows.splice(index, 1);
    for (let i = this.messages.length - 1; i >= 0; i--) {
      if (this.messages[i].flowId === id) this.messages.splice(i, 1);
    }
    return null;
  }

  setFlowMeta(id: string, flag: string | null | undefined, comment: string | undefined): null {
    const index = this.flows.findIndex((f) => f.id === id);
    if (index < 0) throw new Error(`unknown flow "${id}"`);
    const trimmed = (flag ?? "").trim();
    if (trimmed !== "" && !(FLAG_COLORS as readonly string[]).includes(trimmed)) {
      throw new Error(`unknown flag "${trimmed}"; expected one of ${FLAG_COLORS.join(", ")}`);
    }
    // A new record, so that a reader holding the old one sees the change.
    const next: Flow = { ...this.flows[index] };
    if (trimmed === "") delete next.flag;
    else next.flag = trimmed as FlagColor;
    if (comment === undefined || comment === "") delete next.comment;
    else next.comment = comment;
    this.flows[index] = next;
    return null;
  }

  /** A saved rule replaces one with its id and moves to the end. */
  saveRule(rule: Rule): null {
    this.rules = [...this.rules.filter((r) => r.id !== rule.id), rule];
    return null;
  }

  deleteRule(id: string): null {
    this.rules = this.rules.filter((r) => r.id !== id);
    return null;
  }
}
