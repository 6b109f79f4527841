// @vitest-environment happy-dom
import { mount } from "@vue/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, provide, ref, useTemplateRef } from "vue";
import MessageBlock from "./MessageBlock.vue";
import MessageSlot from "./MessageSlot.vue";
import { messageWindowKey, useMessageWindow } from "./use-message-window";

// This DOM has no layout: the tests say what comes near the view, what size a message has, and
// where it stands.
// The window watches two bands: the one its messages are drawn in (1,200 px) and a wider one.
let intersect: IntersectionObserverCallback;
let approach: IntersectionObserverCallback;
const intersecting = new Set<Element>();
class NearObserver {
  constructor(callback: IntersectionObserverCallback, options: IntersectionObserverInit) {
    if (options.rootMargin?.startsWith("1200px")) intersect = callback;
    else approach = callback;
  }
  observe(element: Element): void {
    intersecting.add(element);
  }
  unobserve(element: Element): void {
    intersecting.delete(element);
  }
  disconnect(): void {
    intersecting.clear();
  }
}
let resize: ResizeObserverCallback;
const sized = new Set<Element>();
class SizeObserver {
  constructor(callback: ResizeObserverCallback) {
    resize = callback;
  }
  observe(element: Element): void {
    sized.add(element);
  }
  unobserve(element: Element): void {
    sized.delete(element);
  }
  disconnect(): void {
    sized.clear();
  }
}

const near = (element: Element, isIntersecting: boolean) =>
  intersect([{ target: element, isIntersecting } as IntersectionObserverEntry], {} as IntersectionObserver);
const comingNear = (element: Element, isIntersecting: boolean) =>
  approach([{ target: element, isIntersecting } as IntersectionObserverEntry], {} as IntersectionObserver);
const measured = (element: Element, height: number, bottom: number) => {
  element.getBoundingClientRect = () => ({ bottom }) as DOMRect;
  resize([{ target: element, borderBoxSize: [{ blockSize: height }] } as unknown as ResizeObserverEntry], {} as ResizeObserver);
};

beforeEach(() => {
  following = false;
  intersecting.clear();
  sized.clear();
});

let following = false;

function mountChat(ids: readonly string[]) {
  const shown = ref([...ids]);
  let created: ReturnType<typeof useMessageWindow> | undefined;
  const Chat = defineComponent({
    setup() {
      const area = useTemplateRef<HTMLElement>("area");
      const messageWindow = useMessageWindow({
        root: area,
        estimate: 50,
        followsEnd: () => following,
        observerClass: NearObserver as unknown as typeof IntersectionObserver,
        resizeObserverClass: SizeObserver as unknown as typeof ResizeObserver,
      });
      created = messageWindow;
      provide(messageWindowKey, messageWindow);
      return () =>
        h(
          "div",
          { ref: "area" },
          shown.value.map((id, index) =>
            h(MessageSlot, { key: id, id, text: id, kept: index === shown.value.length - 1 }, () => h("p", { class: "text" }, id)),
          ),
        );
    },
  });
  const chat = mount(Chat, { attachTo: document.body });
  chat.element.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
  const slot = (id: string) => chat.get(`[data-message-id=${id}]`);
  const drawn = () => chat.findAll(".text").map((node) => node.text());
  return { chat, shown, slot, drawn, messageWindow: () => created!, reveal: (id: string) => created!.reveal(id), letMove: () => created!.letMove() };
}

describe("message window", () => {
  it("draws the kept messages and those near the view, and puts the others back at the height they had", async () => {
    const { slot, drawn, shown } = mountChat(["a", "b", "c"]);
    expect(drawn()).toEqual(["c"]);
    expect(slot("a").get("div").attributes("style")).toContain("height: 50px");
    expect(intersecting.size).toBe(3);

    near(slot("a").element, true);
    await nextTick();
    expect(drawn()).toEqual(["a", "c"]);
    measured(slot("a").element, 140, 900);
    near(slot("a").element, false);
    await nextTick();
    expect(drawn()).toEqual(["c"]);
    expect(slot("a").get("div").attributes("style")).toContain("height: 140px");

    // A message that goes is no longer watched.
    shown.value = ["b", "c"];
    await nextTick();
    expect(intersecting.size).toBe(2);
    expect(sized.size).toBe(2);
  });

  it("makes a message ready to draw each time it comes within the wider band, and no more once it is gone", () => {
    const { messageWindow } = mountChat([]);
    const element = document.createElement("div");
    element.dataset.messageId = "far";
    const prepared: string[] = [];
    messageWindow().track(element, true, () => prepared.push("far"));
    comingNear(element, false);
    expect(prepared).toEqual([]);
    comingNear(element, true);
    expect(prepared).toEqual(["far"]);
    messageWindow().track(element, false);
    comingNear(element, true);
    expect(prepared).toEqual(["far"]);
  });

  it("draws a message whose wrapper moves to another block at once, at the height it had", () => {
    const { slot, messageWindow } = mountChat(["a", "b", "c"]);
    near(slot("a").element, true);
    measured(slot("a").element, 140, 900);
    messageWindow().track(slot("a").element as HTMLElement, false);
    expect(messageWindow().isNear("a")).toBe(true);
    expect(messageWindow().placeholderHeight("a")).toBe(140);
  });

  it("draws a message it is asked to reveal before it comes near", async () => {
    const { drawn, reveal } = mountChat(["a", "b", "c"]);
    reveal("a");
    await nextTick();
    expect(drawn()).toEqual(["a", "c"]);
  });

  it.each([
    { case: "wholly above the view grows", bottom: -10, height: 200, scrolled: 1150 },
    { case: "wholly above the view shrinks", bottom: 0, height: 20, scrolled: 970 },
    { case: "reaching into the view grows", bottom: 30, height: 200, scrolled: 1000 },
  ])("keeps the view still when a message $case only if it lies above", ({ bottom, height, scrolled }) => {
    const { chat, slot } = mountChat(["a", "b", "c"]);
    chat.element.scrollTop = 1000;
    measured(slot("a").element, 50, bottom);
    expect(chat.element.scrollTop).toBe(1000);
    measured(slot("a").element, height, bottom);
    expect(chat.element.scrollTop).toBe(scrolled);
  });

  it("leaves the view to the follower of the chat's end while it follows", () => {
    const { chat, slot } = mountChat(["a", "b", "c"]);
    chat.element.scrollTop = 1000;
    measured(slot("a").element, 50, -10);
    following = true;
    measured(slot("a").element, 20, -10);
    expect(chat.element.scrollTop).toBe(1000);
  });

  it("lets the view move while the page scrolls it itself", () => {
    const { chat, slot, letMove } = mountChat(["a", "b", "c"]);
    chat.element.scrollTop = 1000;
    measured(slot("a").element, 50, -10);
    const release = letMove();
    measured(slot("a").element, 200, -10);
    expect(chat.element.scrollTop).toBe(1000);
    release();
    release();
    measured(slot("a").element, 250, -10);
    expect(chat.element.scrollTop).toBe(1050);
  });
});

describe("message blocks in the window", () => {
  function mountBlock(ids: readonly string[], keptFrom: number) {
    const shown = ref([...ids]);
    let created: ReturnType<typeof useMessageWindow> | undefined;
    const Chat = defineComponent({
      setup() {
        const area = useTemplateRef<HTMLElement>("area");
        created = useMessageWindow({
          root: area,
          estimate: 50,
          observerClass: NearObserver as unknown as typeof IntersectionObserver,
          resizeObserverClass: SizeObserver as unknown as typeof ResizeObserver,
        });
        provide(messageWindowKey, created);
        return () =>
          h("div", { ref: "area" }, [
            h(
              MessageBlock<{ id: string }>,
              { messages: shown.value.map((id) => ({ id })), keptFrom, lastAt: -1 },
              {
                default: ({ message, kept }: { message: { id: string }; kept: boolean }) =>
                  h(MessageSlot, { id: message.id, text: message.id, kept }, () => h("p", { class: "text" }, message.id)),
              },
            ),
          ]);
      },
    });
    const chat = mount(Chat, { attachTo: document.body });
    const block = chat.get("[data-role=message-block]");
    Object.defineProperty(block.element, "offsetHeight", { value: 316 });
    const standIn = () => (block.element as HTMLElement).style.height;
    const hidden = () => (block.element.firstElementChild as HTMLElement).style.display === "none";
    return { chat, shown, block, standIn, hidden, slot: (id: string) => chat.get(`[data-message-id=${id}]`), messageWindow: () => created! };
  }

  it("stands in for its messages at the height they took while it is far and none is drawn, and shows them as it comes near", async () => {
    const { block, standIn, hidden, slot } = mountBlock(["a", "b"], 2);
    expect(intersecting.has(block.element)).toBe(true);
    comingNear(block.element, false);
    await nextTick();
    expect([standIn(), hidden()]).toEqual(["316px", true]);
    // The wrappers stay, so that a message can still be found by its identifier.
    expect(slot("a").attributes("data-message-id")).toBe("a");

    comingNear(block.element, true);
    await nextTick();
    expect([standIn(), hidden()]).toEqual(["", false]);
  });

  it.each([
    { case: "holds a kept message", keptFrom: 1, draw: () => undefined },
    { case: "holds a revealed message", keptFrom: 2, draw: (window: ReturnType<typeof useMessageWindow>) => window.reveal("b") },
  ])("shows its messages while far when it $case", async ({ keptFrom, draw }) => {
    const { block, standIn, hidden, messageWindow } = mountBlock(["a", "b"], keptFrom);
    draw(messageWindow());
    comingNear(block.element, false);
    await nextTick();
    expect([standIn(), hidden()]).toEqual(["", false]);
  });

  it("shows other messages again before standing in for them, and keeps a hidden wrapper's height", async () => {
    const { block, standIn, shown, slot, messageWindow } = mountBlock(["a", "b"], 2);
    measured(slot("a").element, 140, 900);
    comingNear(block.element, false);
    await nextTick();
    measured(slot("a").element, 0, 0);
    expect(messageWindow().placeholderHeight("a")).toBe(140);

    shown.value = ["a", "c"];
    await nextTick();
    await nextTick();
    expect(standIn()).toBe("");
    expect(intersecting.has(block.element)).toBe(true);
  });
});
