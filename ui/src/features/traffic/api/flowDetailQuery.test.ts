import { describe, expect, it } from "vitest";
import { QueryClient, QueryObserver } from "@tanstack/react-query";
import type { Flow } from "../../../backend";
import { allFlowDetails, flowDetailInterval, flowDetailQuery } from "./flowDetailQuery";

const stored = { id: "f1", method: "GET", host: "a.test", path: "/", responseBody: "x" } as unknown as Flow;

describe("a flow's read", () => {
  it.each([
    { held: undefined, interval: 1000, name: "before the first answer: each second" },
    { held: null, interval: 1000, name: "not stored yet (a stream in progress): each second" },
    { held: stored, interval: false, name: "the stored record: never again by itself" },
  ])("$name", ({ held, interval }) => {
    expect(flowDetailInterval(held)).toBe(interval);
  });

  it("is read again when a write says the stored flows changed, and polled while gone", async () => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const answers = [stored, null];
    let reads = 0;
    const queryFn = () => Promise.resolve(answers[Math.min(reads++, answers.length - 1)]);
    const observer = new QueryObserver(client, { ...flowDetailQuery("f1"), queryFn });
    const stop = observer.subscribe(() => {});
    await client.fetchQuery({ ...flowDetailQuery("f1"), queryFn, staleTime: Infinity });
    expect(reads).toBe(1);
    await client.invalidateQueries(allFlowDetails);
    expect(reads).toBe(2);
    const held = client.getQueryData(flowDetailQuery("f1").queryKey);
    expect(held).toBeNull();
    expect(flowDetailInterval(held)).toBe(1000);
    stop();
  });
});
