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
          { ref: "area", tabindex: -1 },
          shown.value.map((id, index) =>
            h(MessageSlot, { key: id, id, text: id, kept: index === shown.value.length - 1 }, () => h("p", { class: "text", tabindex: -1 }, id)),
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

  it("holds a message at the height it last had while its content goes in, or at the estimate when it never had one", async () => {
    const { slot, messageWindow } = mountChat(["a", "b"]);
    near(slot("a").element, true);
    await nextTick();
    measured(slot("a").element, 140, 900);
    const heightOf = (id: string) => (slot(id).element as HTMLElement).style.minHeight;
    const releaseA = messageWindow().holdHeight(slot("a").get(".text").element);
    const releaseB = messageWindow().holdHeight(slot("b").get(".text").element);
    expect([heightOf("a"), heightOf("b")]).toEqual(["140px", "50px"]);
    releaseA();
    releaseB();
    expect([heightOf("a"), heightOf("b")]).toEqual(["", ""]);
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

});

/** A chat whose messages stand in blocks of the column, one block for each list of identifiers. */
function mountBlocks(groups: readonly (readonly string[])[], keptFrom: number) {
  const shown = ref(groups.map((ids) => [...ids]));
  let created: ReturnType<typeof useMessageWindow> | undefined;
  const Chat = defineComponent({
    setup() {
      const area = useTemplateRef<HTMLElement>("area");
      created = useMessageWindow({
        root: area,
        estimate: 50,
        followsEnd: () => following,
        observerClass: NearObserver as unknown as typeof IntersectionObserver,
        resizeObserverClass: SizeObserver as unknown as typeof ResizeObserver,
      });
      provide(messageWindowKey, created);
      return () =>
        h(
          "div",
          { ref: "area", "data-role": "message-area" },
          shown.value.map((ids, key) =>
            h(
              MessageBlock<{ id: string }>,
              { key, messages: ids.map((id) => ({ id })), keptFrom, lastAt: -1 },
              {
                default: ({ message, kept }: { message: { id: string }; kept: boolean }) =>
                  h(MessageSlot, { id: message.id, text: message.id, kept }, () => h("p", { class: "text" }, message.id)),
              },
            ),
          ),
        );
    },
  });
  const chat = mount(Chat, { attachTo: document.body });
  chat.element.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
  const blocks = chat.findAll("[data-role=message-block]");
  for (const block of blocks) Object.defineProperty(block.element, "offsetHeight", { value: 316 });
  const block = blocks[0]!;
  const standIn = () => (block.element as HTMLElement).style.height;
  const hidden = () => (block.element.firstElementChild as HTMLElement).style.display === "none";
  return { chat, shown, block, blocks, standIn, hidden, slot: (id: string) => chat.get(`[data-message-id=${id}]`), messageWindow: () => created! };
}

describe("message blocks in the window", () => {
  const mountBlock = (ids: readonly string[], keptFrom: number) => mountBlocks([ids], keptFrom);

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

    shown.value = [["a", "c"]];
    await nextTick();
    await nextTick();
    expect(standIn()).toBe("");
    expect(intersecting.has(block.element)).toBe(true);
  });
});

// Where elements stand from the view's top (the area's top is at 0), as the engine would lay them out
// at the area's present scroll; they move with its scrolling from then on, as laid out elements do.
function place(element: Element, top: number, bottom: number): void {
  const area = element.closest("[data-role=message-area]")!;
  const placedAt = area.scrollTop;
  const box = () => ({ top: top + placedAt - area.scrollTop, bottom: bottom + placedAt - area.scrollTop }) as DOMRect;
  element.getBoundingClientRect = box;
  element.getClientRects = () => [box()] as unknown as DOMRectList;
}
const scrolled = (area: Element) => area.dispatchEvent(new Event("scroll"));
const resized = (element: Element, height: number) =>
  resize([{ target: element, borderBoxSize: [{ blockSize: height }] } as unknown as ResizeObserverEntry], {} as ResizeObserver);

describe("the reader's place", () => {
  // Three messages in one block; the view, scrolled to 1,000 px, has its top where a message begins.
  function mountAt(a: [number, number], b: [number, number]) {
    const mounted = mountBlocks([["a", "b", "c"]], 3);
    mounted.chat.element.scrollTop = 1000;
    place(mounted.block.element, a[0], 5000);
    place(mounted.slot("a").element, ...a);
    place(mounted.slot("b").element, ...b);
    place(mounted.slot("c").element, b[1], b[1] + 400);
    scrolled(mounted.chat.element);
    return mounted;
  }

  it.each([
    { case: "wholly above the view grows", a: [-60, -10], b: [-10, 300], after: { a: [-60, 140], b: [140, 450] }, top: 1150 },
    { case: "wholly above the view shrinks", a: [-50, 0], b: [0, 300], after: { a: [-50, -30], b: [-30, 270] }, top: 970 },
    { case: "reaching into the view grows", a: [-20, 30], b: [30, 300], after: { a: [-20, 180], b: [180, 450] }, top: 1000 },
    { case: "above the view is drawn for the first time", a: [-60, -10], b: [-10, 300], after: { a: [-60, 700], b: [700, 1010] }, top: 1710 },
  ] as const)("moves the view with the message at its top when a message $case", ({ a, b, after, top }) => {
    const { chat, slot } = mountAt([...a], [...b]);
    place(slot("a").element, after.a[0], after.a[1]);
    place(slot("b").element, after.b[0], after.b[1]);
    resized(slot("a").element, after.a[1] - after.a[0]);
    expect(chat.element.scrollTop).toBe(top);
  });

  it("leaves the reader's own scrolling as it is, and keeps the place it scrolled to", () => {
    const { chat, slot } = mountAt([-60, -10], [-10, 300]);
    chat.element.scrollTop = 800;
    place(slot("a").element, 140, 190);
    place(slot("b").element, 190, 500);
    scrolled(chat.element);
    expect(chat.element.scrollTop).toBe(800);
    // The first message is at the view's top now: its own growth moves nothing.
    place(slot("a").element, 140, 400);
    place(slot("b").element, 400, 710);
    resized(slot("a").element, 260);
    expect(chat.element.scrollTop).toBe(800);
  });

  it("moves the view with the message at its top when a block above opens or stands in again", () => {
    const { chat, blocks, slot } = mountBlocks([["a", "b"], ["c", "d"]], 4);
    chat.element.scrollTop = 1000;
    place(blocks[0]!.element, -416, -100);
    place(blocks[1]!.element, -100, 800);
    place(slot("c").element, -100, 300);
    place(slot("d").element, 300, 800);
    scrolled(chat.element);

    place(blocks[0]!.element, -416, 484);
    place(blocks[1]!.element, 484, 1384);
    place(slot("c").element, 484, 884);
    resized(blocks[0]!.element, 900);
    expect(chat.element.scrollTop).toBe(1584);

    // Back where the view was moved to, the first block stands in again at its first height.
    place(blocks[0]!.element, -1000, -684);
    place(blocks[1]!.element, -684, 216);
    place(slot("c").element, -684, -284);
    place(slot("d").element, -284, 216);
    resized(blocks[0]!.element, 316);
    expect(chat.element.scrollTop).toBe(1000);
  });

  // Two blocks of two messages, the first standing in for its messages at the view's top, seen there.
  function standingInAtTop() {
    const mounted = mountBlocks([["a", "b"], ["c", "d"]], 4);
    const { chat, blocks, slot } = mounted;
    chat.element.scrollTop = 1000;
    place(blocks[0]!.element, -200, 116);
    place(blocks[1]!.element, 116, 1016);
    for (const id of ["a", "b"]) slot(id).element.getClientRects = () => [] as unknown as DOMRectList;
    scrolled(chat.element);
    return mounted;
  }

  it("keeps the place of a block standing in at the view's top, whose messages are hidden", () => {
    const { chat, blocks, slot } = standingInAtTop();
    place(blocks[0]!.element, -250, 66);
    place(blocks[1]!.element, 66, 966);
    resized(blocks[1]!.element, 900);
    expect(chat.element.scrollTop).toBe(950);
  });

  it("keeps the message at the view's top in place once the block standing in there shows its messages", () => {
    const { chat, blocks, slot } = standingInAtTop();
    comingNear(blocks[0]!.element, true);
    place(slot("a").element, -200, -60);
    place(slot("b").element, -52, 116);
    resized(slot("a").element, 140);

    // The first message, above the view, is drawn at its own height.
    place(blocks[0]!.element, -200, 216);
    place(blocks[1]!.element, 216, 1116);
    place(slot("a").element, -200, 40);
    place(slot("b").element, 48, 216);
    resized(slot("a").element, 240);
    expect(chat.element.scrollTop).toBe(1100);
  });

  it("leaves the view to the follower of the chat's end while it follows", () => {
    const { chat, slot } = mountAt([-60, -10], [-10, 300]);
    following = true;
    place(slot("a").element, -60, -40);
    place(slot("b").element, -40, 270);
    resized(slot("a").element, 20);
    expect(chat.element.scrollTop).toBe(1000);
  });

  // Three messages, from the column's top: whole, and just drawn in place of their stand-ins, the
  // first two with their texts not in yet (in the middle of the change, never laid out as such).
  const WHOLE = { p: [2000, 2600], q: [2608, 3200], r: [3208, 4000] } as const;
  const DRAWING = { p: [2000, 2050], q: [2058, 2108], r: [2116, 2908] } as const;

  it.each([
    { case: "after the view was seen there", seenAt: 2400, scrolledTo: 2400 },
    { case: "scrolled on since the view was last seen", seenAt: 3000, scrolledTo: 2500 },
  ])("keeps the view where the reader scrolled it while the messages at its top are drawn, $case", async ({ seenAt, scrolledTo }) => {
    const { chat, block, slot, messageWindow } = mountBlocks([["p", "q", "r"]], 3);
    const area = chat.element;
    const layOut = (layout: typeof WHOLE | typeof DRAWING) => {
      place(block.element, 2000 - area.scrollTop, 4000 - area.scrollTop);
      for (const [id, [top, bottom]] of Object.entries(layout)) place(slot(id).element, top - area.scrollTop, bottom - area.scrollTop);
    };
    area.scrollTop = seenAt;
    layOut(WHOLE);
    scrolled(area);
    area.scrollTop = scrolledTo;
    near(slot("p").element, true);
    await nextTick();
    layOut(DRAWING);
    messageWindow().notePlace();
    layOut(WHOLE);
    resized(slot("p").element, 600);
    expect(area.scrollTop).toBe(scrolledTo);
  });

  it("lets the view move while the page scrolls it itself", () => {
    const { chat, slot, messageWindow } = mountAt([-60, -10], [-10, 300]);
    const release = messageWindow().letMove();
    place(slot("a").element, -60, -5);
    place(slot("b").element, -5, 305);
    resized(slot("a").element, 55);
    expect(chat.element.scrollTop).toBe(1000);
    release();
    release();
    place(slot("a").element, -60, 45);
    place(slot("b").element, 45, 355);
    resized(slot("a").element, 105);
    expect(chat.element.scrollTop).toBe(1050);
  });
});
