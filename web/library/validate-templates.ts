import { parseLiquid } from "../liquid";

function check(source: string, message: string): void {
  try {
    parseLiquid(source);
  } catch (error) {
    console.error(error);
    throw new Error(message, { cause: error });
  }
}

/** Checks Liquid syntax only: unknown variables and filters pass, nothing is rendered. */
export function validateTemplates(character: { definition: string; greetings: readonly string[] }): void {
  check(character.definition, "Definition contains a templating error");
  character.greetings.forEach((greeting, index) => check(greeting, `Greeting ${index + 1} contains a templating error`));
}
