import { describe, expect, it } from "vitest";
import { QueryClient, QueryObserver } from "@tanstack/react-query";
import type { ClientApp } from "../../../backend";
import { clientAppsQuery, unansweredIds, withAnswer, type ClientApps } from "./clientAppsQuery";

const app = (name: string, icon: string | null = null): ClientApp => ({ name, icon });

describe("client applications of the listed connections", () => {
  it.each<[string, string[], ClientApps, string[]]>([
    ["nothing known", ["c1", "c2"], {}, ["c1", "c2"]],
    ["known ones are not asked again", ["c3", "c1", "c2"], { c1: app("curl") }, ["c3", "c2"]],
    ["all known", ["c1"], { c1: app("curl") }, []],
    ["an inherited name is no answer", ["constructor", "toString"], {}, ["constructor", "toString"]],
  ])("asks for the unanswered: %s", (_name, ids, known, expected) => {
    expect(unansweredIds(ids, known)).toEqual(expected);
  });

  it.each<[string, ClientApps, ClientApps, string[], ClientApps]>([
    [
      "an answer adds to what is known",
      { c1: app("curl") },
      { c2: app("node") },
      ["c2", "c1"],
      { c2: app("node"), c1: app("curl") },
    ],
    [
      "connections no longer listed are dropped",
      { c1: app("curl"), c0: app("wget") },
      { c2: app("node") },
      ["c2", "c1"],
      { c2: app("node"), c1: app("curl") },
    ],
    [
      "a changed application replaces the earlier one",
      { c1: app("curl") },
      { c1: app("curl", "data:image/png;base64,AA") },
      ["c1"],
      { c1: app("curl", "data:image/png;base64,AA") },
    ],
    ["an answer for an id no longer listed adds nothing", {}, { c9: app("node") }, ["c1"], {}],
  ])("%s", (_name, known, answer, ids, expected) => {
    expect(withAnswer(known, answer, ids)).toEqual(expected);
  });

  it("keeps the very object when an answer brings nothing new", () => {
    const known = { c1: app("curl") };
    expect(withAnswer(known, {}, ["c1", "c2"])).toBe(known);
    expect(withAnswer(known, { c1: app("curl") }, ["c1"])).toBe(known);
  });

  it("keeps no entry for id sets already asked, however many polls asked one", async () => {
    // As under live traffic: every poll lists new connections, so the
    // observer moves to a new set of ids each time.
    const client = new QueryClient();
    const observer = new QueryObserver(client, clientAppsQuery(["c0"]));
    const unsubscribe = observer.subscribe(() => {});
    for (let poll = 1; poll <= 40; poll++) {
      observer.setOptions(clientAppsQuery([`c${poll}`, `c${poll}-b`]));
      await observer.refetch();
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
    const kept = client.getQueryCache().findAll({ queryKey: ["client-apps"] });
    expect(kept.map((query) => query.queryKey)).toEqual([["client-apps", "c40,c40-b"]]);
    unsubscribe();
    client.clear();
  });
});
