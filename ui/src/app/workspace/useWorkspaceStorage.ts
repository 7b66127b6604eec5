// The workspace's lists kept in local storage, each in the one hook that
// owns its state and its stored copy: saved queries, the palette's recent
// commands, the grid's table view and the favourite flows.
import { useCallback, useState } from "react";
import { loadFavorites } from "../../features/sources";
import { parseRecentActions, pushRecent, RECENT_ACTIONS_KEY } from "../../features/palette";
import { readStored, writeStored } from "../../lib/storage";
import {
  loadSavedQueries,
  loadTableView,
  removeSavedQuery,
  saveTableView,
  storeSavedQueries,
  trackError,
  trackFeature,
  upsertSavedQuery,
  type SavedQuery,
  type TableView,
} from "./deps";

export interface SavedQueries {
  savedQueries: SavedQuery[];
  /** Saves the text under the name (replacing one of that name); blank names or texts are ignored. */
  saveQuery: (name: string, text: string) => void;
  deleteQuery: (name: string) => void;
}

export function useSavedQueries(): SavedQueries {
  const [savedQueries, setSavedQueries] = useState<SavedQuery[]>(loadSavedQueries);
  const saveQuery = useCallback((name: string, text: string) => {
    if (!name.trim() || !text.trim()) return;
    trackFeature("saved-query-save", { entry: name.trim(), result: "success" });
    setSavedQueries((list) => {
      const next = upsertSavedQuery(list, name, text);
      storeSavedQueries(next);
      return next;
    });
  }, []);
  const deleteQuery = useCallback((name: string) => {
    setSavedQueries((list) => {
      const next = removeSavedQuery(list, name);
      storeSavedQueries(next);
      return next;
    });
  }, []);
  return { savedQueries, saveQuery, deleteQuery };
}

function loadRecent(): string[] {
  const { ids, error } = parseRecentActions(readStored(RECENT_ACTIONS_KEY));
  if (error) trackError("recent-actions-load", new Error("Invalid recent actions"));
  return ids;
}

/** The ids of the palette's last commands, newest first, and the call that records one. */
export function useRecentActions(): [string[], (id: string) => void] {
  const [recent, setRecent] = useState<string[]>(loadRecent);
  const record = useCallback((id: string) => {
    setRecent((list) => {
      const next = pushRecent(list, id);
      writeStored(RECENT_ACTIONS_KEY, JSON.stringify(next));
      return next;
    });
  }, []);
  return [recent, record];
}

/** The grid's column widths and hidden columns, written back on every change. */
export function useTableView(): [TableView, (view: TableView) => void] {
  const [tableView, setTableViewState] = useState<TableView>(loadTableView);
  const setTableView = useCallback((view: TableView) => {
    setTableViewState(view);
    saveTableView(view);
  }, []);
  return [tableView, setTableView];
}

/** The favourite flows, read once. */
export function useFavorites(): Set<string> {
  const [favorites] = useState(loadFavorites);
  return favorites;
}
