// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { createFrameWork } from "./frame-work";

/** An element whose box lies from `top` to `top + 100` in a view 500 pixels tall. */
function placed(top: number): HTMLElement {
  const element = document.createElement("div");
  document.body.append(element);
  element.getBoundingClientRect = () => ({ top, bottom: top + 100 }) as DOMRect;
  return element;
}

function setUp(budgetMs = 30) {
  let clock = 0;
  const frames: (() => void)[] = [];
  const tasks: (() => void)[] = [];
  const done: string[] = [];
  const reported: string[] = [];
  const work = createFrameWork({
    budgetMs,
    now: () => clock,
    requestFrame: (callback) => frames.push(callback),
    later: (callback) => void tasks.push(callback),
    viewBottom: () => 500,
    report: (error) => reported.push((error as Error).message),
  });
  /** A job that takes `ms` of the frame, `pieces` times over. */
  const job = (name: string, ms: number, pieces = 1) => () => {
    clock += ms;
    done.push(name);
    pieces -= 1;
    return pieces > 0;
  };
  const runFrames = () => frames.splice(0).forEach((frame) => frame());
  const runTasks = () => tasks.splice(0).forEach((task) => task());
  return { work, job, done, reported, frames, tasks, runFrames, runTasks };
}

describe("createFrameWork", () => {
  it("does the jobs nearest the view first, until the frame's budget is spent, and asks for the next frame from a task", () => {
    const { work, job, done, frames, tasks, runFrames, runTasks } = setUp();
    work.schedule({}, placed(-900), job("far above", 10));
    work.schedule({}, placed(2000), job("far below", 10));
    work.schedule({}, placed(200), job("in view", 20));
    work.schedule({}, placed(600), job("just below", 20));
    expect(frames).toHaveLength(1);

    runFrames();
    expect(done).toEqual(["in view", "just below"]);
    expect(frames).toHaveLength(0);
    expect(tasks).toHaveLength(1);
    runTasks();
    runFrames();
    runTasks();
    runFrames();
    expect(done).toEqual(["in view", "just below", "far above", "far below"]);
    expect([frames.length, tasks.length]).toEqual([0, 0]);
  });

  it("runs one job a frame however long it takes, and a job with more to do again in a later frame", () => {
    const { work, job, done, runFrames, runTasks } = setUp();
    work.schedule({}, placed(0), job("long", 100, 3));
    work.schedule({}, placed(700), job("short", 1));
    const frames: string[][] = [];
    for (let frame = 0; frame < 4; frame += 1) {
      runFrames();
      frames.push(done.splice(0));
      runTasks();
    }
    expect(frames).toEqual([["long"], ["long"], ["long"], ["short"]]);
  });

  it("keeps only the latest job of a key, drops a cancelled one, and waits for the running frame", () => {
    const { work, job, done, frames, runFrames } = setUp();
    const message = {};
    const element = placed(0);
    work.schedule(message, element, job("plain", 1));
    work.schedule(message, element, job("formatted", 1));
    const cancelled = {};
    work.schedule(cancelled, element, job("gone", 1));
    work.cancel(cancelled);
    work.schedule({}, element, () => {
      work.schedule(message, element, job("again", 1));
      return false;
    });
    expect(frames).toHaveLength(1);
    runFrames();
    expect(done).toEqual(["formatted"]);
    expect(frames).toHaveLength(0);
  });

  it("ends a job that throws there, tells of it and shows its fallback, and goes on with the others then and later", () => {
    const { work, job, done, reported, frames, runFrames, runTasks } = setUp();
    const fallbacks: string[] = [];
    const throwing = (message: string, piecesFirst = 0) => () => {
      if (piecesFirst === 0) throw new Error(message);
      piecesFirst -= 1;
      done.push(message);
      return true;
    };
    work.schedule({}, placed(0), throwing("at once"), (error) => fallbacks.push(`instead of ${(error as Error).message}`));
    work.schedule({}, placed(100), throwing("after a piece", 1), () => {
      throw new Error("its fallback too");
    });
    work.schedule({}, placed(200), job("long", 10, 3));
    for (let frame = 0; frame < 3; frame += 1) {
      runFrames();
      runTasks();
    }
    expect(done).toEqual(["after a piece", "long", "long", "long"]);
    expect(reported).toEqual(["at once", "after a piece", "its fallback too"]);
    expect(fallbacks).toEqual(["instead of at once"]);
    expect(frames).toHaveLength(0);

    // A message that comes later still goes in.
    work.schedule({}, placed(0), job("later", 1));
    expect(frames).toHaveLength(1);
    runFrames();
    expect(done.at(-1)).toBe("later");
  });
});
