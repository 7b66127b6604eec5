// Writes to the stored rules; each fetches the list again once it succeeds.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import type { Rule } from "../../../lib";
import { rulesQuery } from "./rulesQuery";

export function useSaveRule() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (rule: Rule) => backend.saveRule(rule),
    onSuccess: () => client.invalidateQueries({ queryKey: rulesQuery().queryKey }),
  });
}

export function useDeleteRule() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => backend.deleteRule(id),
    onSuccess: () => client.invalidateQueries({ queryKey: rulesQuery().queryKey }),
  });
}
