import { logger } from "../data/logger";

/**
 * Milliseconds of a frame that putting message content in place may take, the engine's layout of it
 * included. One piece of work may run past it: a frame always does the first.
 */
export const FRAME_WORK_MS = 30;

/** HTML of this length or less (an ordinary message, a streaming reply's step) is cheap to put in at once. */
export const AT_ONCE_CHARACTERS = 4000;

/**
 * Work that puts content into the page; answers whether some is left for a later frame. Runs again
 * are told how long the last run took, the layout it caused included.
 */
export type FrameJob = (lastRunMs?: number) => boolean;

/** What is shown instead when a job throws, its work left where it stopped. */
export type FrameJobFallback = (error: unknown) => void;

export interface FrameWork {
  /**
   * Runs `job` in a coming frame, the jobs whose element is nearest the view first, as many as the
   * frame's budget allows. A job under the same key that has not run yet is dropped for it. A job
   * that throws is not run again; `failed` runs in its place.
   */
  schedule(key: object, element: Element, job: FrameJob, failed?: FrameJobFallback): void;
  /** Drops the key's job, if it has not run yet. */
  cancel(key: object): void;
}

export interface FrameWorkOptions {
  budgetMs?: number;
  now?: () => number;
  requestFrame?: (callback: () => void) => number;
  /** Runs a callback as a task of its own, after those waiting. */
  later?: (callback: () => void) => void;
  /** The bottom of the visible part of the page. */
  viewBottom?: () => number;
  /** Where the failure of a job, or of what stands in for it, is told. */
  report?: (error: unknown) => void;
}

interface Scheduled {
  element: Element;
  job: FrameJob;
  failed?: FrameJobFallback;
  lastRunMs?: number;
}

/** How far an element lies outside the visible part of the page, in pixels; 0 when it is in view. */
function distanceFromView(element: Element, viewBottom: number): number {
  if (!element.isConnected) return Infinity;
  const box = element.getBoundingClientRect();
  if (box.bottom < 0) return -box.bottom;
  return Math.max(0, box.top - viewBottom);
}

/**
 * The page's one budget for putting message content in place. A chat opened or scrolled to where
 * several long messages are drawn at once had each put its text in whole in the same frame, and the
 * engine then laid out hundreds of kilobytes before it drew again, holding the page for seconds. Here
 * the messages in view go first, and each job's layout is done and timed before the next one starts,
 * so a frame ends once its budget is spent and the rest waits for the next.
 */
export function createFrameWork({
  budgetMs = FRAME_WORK_MS,
  now = () => performance.now(),
  requestFrame = (callback) => requestAnimationFrame(callback),
  later = (callback) => void setTimeout(callback, 0),
  viewBottom = () => window.innerHeight,
  report = (error) => logger.error("Putting message content in place failed:", error),
}: FrameWorkOptions = {}): FrameWork {
  const jobs = new Map<object, Scheduled>();
  // Whether a frame is asked for or running: jobs scheduled meanwhile wait for it.
  let asked = false;

  // A job that throws ends there, and only it: thrown out of the frame, it would leave no next frame
  // asked for, and every message after it waiting at its stand-in.
  function run(scheduled: Scheduled): boolean {
    try {
      return scheduled.job(scheduled.lastRunMs);
    } catch (error) {
      report(error);
      try {
        scheduled.failed?.(error);
      } catch (fallbackError) {
        report(fallbackError);
      }
      return false;
    }
  }

  function runFrame(): void {
    const started = now();
    const bottom = viewBottom();
    // Measured before anything changes, so that reading them forces no layout of half-done work.
    const order = [...jobs]
      .map(([key, scheduled]) => ({ key, scheduled, distance: distanceFromView(scheduled.element, bottom) }))
      .sort((a, b) => a.distance - b.distance);
    for (const { key, scheduled } of order) {
      if (jobs.get(key) !== scheduled) continue;
      jobs.delete(key);
      const jobStarted = now();
      const more = run(scheduled);
      // Laid out now, so that the time taken is known before more is added to this frame.
      scheduled.element.getBoundingClientRect();
      const ended = now();
      if (more && !jobs.has(key)) jobs.set(key, { ...scheduled, lastRunMs: ended - jobStarted });
      if (ended - started >= budgetMs) break;
    }
    if (jobs.size === 0) {
      asked = false;
      return;
    }
    // The next frame is asked for from a task of its own: frame after frame of work would leave the
    // page's other tasks (timers, replies, saves) waiting until it all is done.
    later(() => requestFrame(runFrame));
  }

  return {
    schedule(key, element, job, failed) {
      jobs.set(key, { element, job, failed });
      if (asked) return;
      asked = true;
      requestFrame(runFrame);
    },
    cancel(key) {
      jobs.delete(key);
    },
  };
}

let shared: FrameWork | undefined;

/** The frame budget every message of the page shares. */
export function pageFrameWork(): FrameWork {
  shared ??= createFrameWork();
  return shared;
}
