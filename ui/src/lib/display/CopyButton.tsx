// Small copy button: copies its text and shows "Copied" with a check icon
// for 1.2 s.
import { CircleCheck, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { copyText } from "./dom";

const copiedMs = 1200;

export interface CopyButtonProps {
  /** The text, or a function that makes it when the button is pressed (a large dump, say). */
  text: string | (() => string);
  /** Tooltip and accessible label. */
  label: string;
  className?: string;
}

export function CopyButton({ text, label, className = "" }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const onClick = () => {
    void copyText(typeof text === "function" ? text() : text).then(() => {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), copiedMs);
    });
  };
  const shown = copied ? "Copied" : label;
  return (
    <button
      type="button"
      className={`mini-copy ${className}`.trim()}
      title={shown}
      aria-label={shown}
      onClick={onClick}
    >
      {copied ? <CircleCheck size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
    </button>
  );
}
