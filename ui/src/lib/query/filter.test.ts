import { describe, expect, it } from "vitest";
import { makeFlow } from "../testing/makeFlow";
import { filterFlowsByQuery } from "./filter";

const flows = [
  makeFlow({ id: "a", status: 200 }),
  makeFlow({ id: "b", status: 404 }),
  makeFlow({ id: "c", status: 500 }),
];

describe("filterFlowsByQuery", () => {
  it.each([
    ["", ["a", "b", "c"], []],
    ["status:5xx", ["c"], []],
    ["status:3xx", [], []],
    ["size:big", ["a", "b", "c"], [["size:big", '"size:" wants a comparison like >100kb']]],
    ["-status:4xx -x", ["a", "c"], [["-x", "negation works on filters, e.g. -method:get"]]],
  ])("%j keeps %j", (query, ids, errors) => {
    const answer = filterFlowsByQuery(flows, query);
    expect(answer.flows.map((flow) => flow.id)).toEqual(ids);
    expect(answer.errors).toEqual(errors);
  });
});
