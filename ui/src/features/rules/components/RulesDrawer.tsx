// The rules drawer: one working rule in the form, the stored rules below.
import { Plus, Settings, Trash2 } from "lucide-react";
import { memo, startTransition, useCallback, useEffect, useRef, useState } from "react";
import { trackFeature } from "../../../backend";
import { checkFilePath, parseReplyFromFlowConfig, ToolDrawer, type Rule, type RuleKind } from "../../../lib";
import { useDeleteRule, useSaveRule } from "../api/ruleWrites";
import { useRules } from "../api/rulesQuery";
import {
  newWorkingRule,
  ruleKindCaption,
  ruleKindDescriptions,
  ruleKindOrder,
  ruleKindLabel,
  ruleSummary,
  switchRuleKind,
} from "../ruleEditing";
import { capturedData, useToolText } from "../../../i18n";
import { formTextsOf, targetForms } from "./RuleTargetForms";

export interface RulesDrawerProps {
  initial?: Rule | null;
  onClose: () => void;
}

const patternPlaceholder =
  "api.example.com/v1/*  ( * is a wildcard; regex chars like ^ \\d () switch to regex mode, use $1 in target for capture groups )";
const patternTooltip =
  "支持 * 通配；含正则元字符（^ $ ( ) [ ] { } | \\）按正则匹配，target 里用 $1 / ${2} 引用捕获组拼本地路径";

const noRules: Rule[] = [];

// A long list is put on screen a slice at a time, one slice a task, so
// opening the drawer over hundreds of rules never holds the page at once.
// Each slice renders as a transition, which React splits into short pieces
// that yield to input and painting; rows already shown are memoised and
// are not rendered again.
const listSlice = 20;
function useGrowingCount(total: number): number {
  const [count, setCount] = useState(listSlice);
  useEffect(() => {
    if (count >= total) return;
    const timer = setTimeout(() => startTransition(() => setCount((n) => n + listSlice)), 0);
    return () => clearTimeout(timer);
  }, [count, total]);
  return Math.min(count, total);
}
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function RulesDrawer({ initial, onClose }: RulesDrawerProps) {
  const [working, setWorking] = useState<Rule>(() => initial ?? newWorkingRule());
  const [editingId, setEditingId] = useState<string | null>(initial?.id ?? null);
  const [texts, setTexts] = useState(() => formTextsOf(working.kind, working.target));
  const [message, setMessage] = useState("");
  const rules = useRules().data ?? noRules;
  const shown = useGrowingCount(rules.length);
  const save = useSaveRule();
  const remove = useDeleteRule();
  const tx = useToolText();
  const entry = initial?.id ? "edit" : "create";
  const editing = editingId !== null && editingId === working.id;

  const startWith = (rule: Rule, id: string | null) => {
    setWorking(rule);
    setEditingId(id);
    setTexts(formTextsOf(rule.kind, rule.target));
    setMessage("");
  };
  const chooseKind = (kind: RuleKind) => {
    const next = switchRuleKind(working, kind);
    setWorking(next);
    if (next.kind !== working.kind) setTexts(formTextsOf(next.kind, next.target));
  };
  const submit = () => {
    if (working.kind === "map_local") {
      const refusal = checkFilePath(working.target);
      if (refusal) {
        setMessage(refusal);
        return;
      }
    }
    setMessage("");
    save.mutate(working, {
      onSuccess: () => {
        trackFeature("rules", { entry, result: "success" });
        startWith(newWorkingRule(), null);
      },
      onError: (error) => {
        trackFeature("rules", { entry, result: "error" });
        setMessage(errorText(error));
      },
    });
  };
  const toggle = (rule: Rule) =>
    save.mutate(
      { ...rule, enabled: !rule.enabled },
      {
        onSuccess: () => trackFeature("rules", { entry: "toggle", result: "success" }),
        onError: (error) => {
          trackFeature("rules", { entry: "toggle", result: "error" });
          setMessage(errorText(error));
        },
      },
    );
  const drop = (rule: Rule) =>
    remove.mutate(rule.id, {
      onSuccess: () => trackFeature("rules", { entry: "delete", result: "success" }),
      onError: (error) => {
        trackFeature("rules", { entry: "delete", result: "error" });
        setMessage(errorText(error));
      },
    });

  // One callback for every row, kept the same across renders so that a row
  // renders again only when its own rule changes.
  const rowActions = useRef({ toggle, drop, edit: (rule: Rule) => startWith(rule, rule.id) });
  rowActions.current = { toggle, drop, edit: (rule: Rule) => startWith(rule, rule.id) };
  const onRowAction = useCallback((action: RowAction, rule: Rule) => rowActions.current[action](rule), []);

  const TargetForm = targetForms[working.kind];
  const flowIdMissing = working.kind === "reply_from_flow" && !parseReplyFromFlowConfig(working.target).flowId;
  const blocked = working.name === "" || working.pattern === "" || save.isPending || flowIdMissing;

  return (
    <ToolDrawer title="Rules" closeLabel="Close window" onClose={onClose} className="rules-drawer">
      <div className="rule-types">
        {ruleKindOrder.map((kind) => (
          <button
            key={kind}
            type="button"
            className={kind === working.kind ? "active" : ""}
            aria-pressed={kind === working.kind}
            onClick={() => chooseKind(kind)}
          >
            {ruleKindCaption(kind)}
          </button>
        ))}
      </div>
      <div className="form">
        <label>
          <span>Rule name</span>
          <input
            value={working.name}
            placeholder="Route staging API"
            onChange={(e) => setWorking({ ...working, name: e.target.value })}
          />
        </label>
        <label>
          <span>URL pattern</span>
          <input
            value={working.pattern}
            placeholder={tx(patternPlaceholder)}
            title={patternTooltip}
            onChange={(e) => setWorking({ ...working, pattern: e.target.value })}
          />
        </label>
        {working.kind === "map_local" || working.kind === "map_remote" ? (
          <label>
            <span>Target</span>
            <input
              value={working.target}
              placeholder={working.kind === "map_local" ? "/Users/me/fixture.json" : "http://localhost:3000"}
              onChange={(e) => setWorking({ ...working, target: e.target.value })}
            />
          </label>
        ) : null}
        {TargetForm ? (
          <TargetForm
            target={working.target}
            onTarget={(target) => setWorking((rule) => ({ ...rule, target }))}
            texts={texts}
            onTexts={setTexts}
          />
        ) : null}
        <p className="rule-hint">{ruleKindDescriptions[working.kind]}</p>
        {message ? (
          <p className="bp-error" role="alert">
            {tx(message)}
          </p>
        ) : null}
        <button type="button" className="primary" disabled={blocked} onClick={submit}>
          <Plus size={14} aria-hidden="true" /> {editing ? "Save changes" : "Add rule"}
        </button>
        {editing ? (
          <button type="button" className="ghost" onClick={() => startWith(newWorkingRule(), null)}>
            Cancel editing
          </button>
        ) : null}
      </div>
      <section className="saved">
        <h3>
          Active rules <span>{rules.length}</span>
        </h3>
        {rules.length === 0 ? <p className="empty">Rules appear here when you add them.</p> : null}
        {rules.slice(0, shown).map((rule) => (
          <RuleRow key={rule.id} rule={rule} onAction={onRowAction} />
        ))}
      </section>
    </ToolDrawer>
  );
}

type RowAction = "toggle" | "drop" | "edit";

const RuleRow = memo(function RuleRow(props: { rule: Rule; onAction: (action: RowAction, rule: Rule) => void }) {
  const { rule, onAction } = props;
  const tx = useToolText();
  const summary = ruleSummary(rule);
  const label = ruleKindLabel(rule.kind);
  const switchLabel = tx(rule.enabled ? "Disable rule" : "Enable rule");
  return (
    <div className={rule.enabled ? "rule" : "rule disabled"}>
      <div>
        <b {...capturedData}>{rule.name}</b>
        <span className="rule-line">
          {label}
          {" · "}
          <span {...capturedData}>{`${rule.pattern}${summary ? ` → ${summary}` : ""}`}</span>
        </span>
        <small className="rule-desc">{ruleKindDescriptions[rule.kind] ?? ""}</small>
      </div>
      <div className="rule-actions">
        <label className="switch" title={switchLabel}>
          <input
            type="checkbox"
            checked={rule.enabled}
            aria-label={switchLabel}
            onChange={() => onAction("toggle", rule)}
          />
          <span />
        </label>
        <button
          type="button"
          className="icon"
          title="Edit rule"
          aria-label="Edit rule"
          onClick={() => onAction("edit", rule)}
        >
          <Settings size={14} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="icon"
          title="Delete rule"
          aria-label="Delete rule"
          onClick={() => onAction("drop", rule)}
        >
          <Trash2 size={14} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
});
