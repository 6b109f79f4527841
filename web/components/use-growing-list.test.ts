// @vitest-environment happy-dom
import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, ref, useTemplateRef } from "vue";
import { useGrowingList } from "./use-growing-list";

let report: ((intersecting: boolean) => void) | undefined;
let observeCalls = 0;
class EndObserver {
  constructor(private readonly callback: IntersectionObserverCallback) {
    report = (isIntersecting) => this.callback([{ isIntersecting } as IntersectionObserverEntry], this as unknown as IntersectionObserver);
  }
  observe(): void {
    observeCalls += 1;
  }
  unobserve(): void {}
  disconnect(): void {}
}

describe("growing list", () => {
  it("draws a part at a time while the end nears the view, starts again for a new list, and keeps its part for a changed one", async () => {
    const items = ref(Array.from({ length: 100 }, (_, index) => index));
    const order = ref("all");
    const List = defineComponent({
      setup() {
        const { drawn } = useGrowingList({
          items: () => items.value,
          listKey: () => order.value,
          sentinel: useTemplateRef<HTMLElement>("end"),
          step: 40,
          observerClass: EndObserver as unknown as typeof IntersectionObserver,
        });
        return () => h("div", [...drawn.value.map((item) => h("p", { key: item }, String(item))), h("div", { ref: "end" })]);
      },
    });
    const list = mount(List);
    await nextTick();
    expect(list.findAll("p")).toHaveLength(40);
    report!(false);
    await nextTick();
    expect(list.findAll("p")).toHaveLength(40);
    const before = observeCalls;
    report!(true);
    await nextTick();
    await nextTick();
    expect(list.findAll("p")).toHaveLength(80);
    // The end is observed afresh, so it reports again if it still stands in view.
    expect(observeCalls).toBeGreaterThan(before);
    report!(true);
    report!(true);
    await nextTick();
    expect(list.findAll("p")).toHaveLength(100);
    // One item gone from the same list: what was drawn stays drawn.
    items.value = items.value.filter((item) => item !== 3);
    await nextTick();
    expect(list.findAll("p")).toHaveLength(99);
    order.value = "even";
    items.value = items.value.filter((item) => item % 2 === 0);
    await nextTick();
    expect(list.findAll("p")).toHaveLength(40);
  });
});
