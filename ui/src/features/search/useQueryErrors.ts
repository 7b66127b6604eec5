// The parse errors of the flow list answer, as a list that keeps its
// identity while it says the same; a changed, non-empty list is reported once.
import { useEffect, useRef } from "react";
import { trackError } from "../../backend";
import { readQueryErrors, sameQueryErrors, type QueryError } from "./queryErrors";

const noErrors: QueryError[] = [];

export function useQueryErrors(raw: unknown): QueryError[] {
  const errorsRef = useRef<QueryError[]>(noErrors);
  const next = readQueryErrors(raw);
  if (!sameQueryErrors(errorsRef.current, next)) errorsRef.current = next;
  const errors = errorsRef.current;
  useEffect(() => {
    if (errors.length > 0) trackError("query-error", new Error(`${errors[0][0]},${errors[0][1]}`));
  }, [errors]);
  return errors;
}
