import { filters as builtInFilters, type Context, type FilterImplOptions } from "liquidjs";

// The engine checks its time limit only between template nodes, so one filter over a huge list, or a
// huge range, runs to the end however long it takes. Every filter therefore checks the time before it
// starts and between the items it evaluates, and no range or list a filter walks may exceed
// `ITEM_LIMIT` items: one such step then stays well under a second on a slow machine.

/** Items in one range, or in one list (or text taken apart character by character) a filter walks. */
export const ITEM_LIMIT = 500_000;
export const ITEM_LIMIT_TEXT = "list size limit exceeded";
const MEMORY_LIMIT_TEXT = "memory alloc limit exceeded";

type FilterImpl = ThisParameterType<Extract<FilterImplOptions, (...args: never[]) => unknown>>;
type FilterHandler = (this: FilterImpl, value: unknown, ...args: unknown[]) => unknown;

/**
 * Takes the engine's memory limiter's place for one render. Only ranges and filters charge memory,
 * and filters run inside `insideFilter`, so a charge made outside one is a range being created.
 */
export class RenderBudget {
  private used = 0;
  private filterDepth = 0;

  constructor(private readonly limit: number) {}

  use(count: number): void {
    if (!(+count > 0)) return;
    if (this.filterDepth === 0) checkItemCount(+count);
    if (this.used + +count > this.limit) throw new Error(MEMORY_LIMIT_TEXT);
    this.used += +count;
  }

  check(count: number): void {
    if (+count > this.limit) throw new Error(MEMORY_LIMIT_TEXT);
  }

  insideFilter<T>(step: () => T): T {
    this.filterDepth++;
    try {
      return step();
    } finally {
      this.filterDepth--;
    }
  }
}

function checkItemCount(count: number): void {
  if (count > ITEM_LIMIT) throw new Error(ITEM_LIMIT_TEXT);
}

// These take a text apart into single characters and then walk them one by one.
function spreadsText(name: string, args: unknown[]): boolean {
  return name === "sample" || (name === "split" && args[1] === "");
}

function checkArguments(name: string, args: unknown[]): void {
  for (const arg of args) {
    if (Array.isArray(arg)) checkItemCount(arg.length);
  }
  if (typeof args[0] === "string" && spreadsText(name, args)) checkItemCount(args[0].length);
}

function insideFilter<T>(context: Context, step: () => T): T {
  const budget: unknown = context.memoryLimit;
  return budget instanceof RenderBudget ? budget.insideFilter(step) : step();
}

const GeneratorFunction = Object.getPrototypeOf(function* () {}).constructor as FunctionConstructor;
const isGeneratorFunction = (handler: FilterHandler): boolean => handler instanceof GeneratorFunction;

function guardedHandler(name: string, handler: FilterHandler): FilterHandler {
  if (!isGeneratorFunction(handler)) {
    return function (this: FilterImpl, ...args: unknown[]) {
      this.context.renderLimit.check();
      checkArguments(name, args);
      return insideFilter(this.context, () => handler.apply(this, args as [unknown, ...unknown[]]));
    };
  }
  // The built-in yields once per item it evaluates; the engine runs what it yields and resumes it, so
  // the time is checked at each resumption and the engine's answers and errors are passed through.
  return function* (this: FilterImpl, ...args: unknown[]): Generator<unknown, unknown, unknown> {
    const context = this.context;
    context.renderLimit.check();
    checkArguments(name, args);
    const inner = insideFilter(context, () => handler.apply(this, args as [unknown, ...unknown[]])) as Generator;
    let step = insideFilter(context, () => inner.next());
    while (!step.done) {
      let answer: unknown;
      try {
        answer = yield step.value;
      } catch (error) {
        step = insideFilter(context, () => inner.throw(error));
        continue;
      }
      context.renderLimit.check();
      step = insideFilter(context, () => inner.next(answer));
    }
    return step.value;
  };
}

/** Every built-in filter, each checking the render's time and item limits. */
export function guardedFilters(): [string, FilterImplOptions][] {
  return Object.entries(builtInFilters).map(([name, filter]) => {
    if (typeof filter === "function") return [name, guardedHandler(name, filter as FilterHandler)];
    return [name, { ...filter, handler: guardedHandler(name, filter.handler as FilterHandler) }];
  });
}
