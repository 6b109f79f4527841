import { parseLiquid } from "../liquid";

/** Parses `source`; a syntax error is logged and rethrown as `message`, the engine's error as its cause. */
export function checkLiquid(source: string, message: string): void {
  try {
    parseLiquid(source);
  } catch (error) {
    console.error(error);
    throw new Error(message, { cause: error });
  }
}

/** Checks Liquid syntax only: unknown variables and filters pass, nothing is rendered. */
export function validateTemplates(character: { definition: string; greetings: readonly string[] }): void {
  checkLiquid(character.definition, "Definition contains a templating error");
  character.greetings.forEach((greeting, index) => checkLiquid(greeting, `Greeting ${index + 1} contains a templating error`));
}
