import { addMessage, type ChatContext } from "./chat-context";
import { SYSTEM_NOTE } from "./prompt";
import { impersonate, regenerate, reply, replyAs, send, sendAs } from "./reply-steps";

/** Splits at the first space only: the argument keeps any further (and leading) spaces. */
export function splitCommand(text: string): { command: string; argument: string } {
  const space = text.indexOf(" ");
  return space === -1 ? { command: text, argument: "" } : { command: text.slice(0, space), argument: text.slice(space + 1) };
}

/** The first loaded character whose exact name begins the argument, and the trimmed rest. */
function namedArgument(context: ChatContext, argument: string): { name: string; rest: string } {
  const character = context.characters.find((candidate) => argument.startsWith(candidate.name));
  if (character === undefined) throw new Error("Character not found");
  return { name: character.name, rest: argument.slice(character.name.length).trim() };
}

/** Runs one slash command typed into the composer. */
export async function runCommand(context: ChatContext, text: string, signal: AbortSignal): Promise<void> {
  const { command, argument } = splitCommand(text);
  const instruction = argument === "" ? undefined : argument;
  switch (command) {
    case "/impersonate":
      return impersonate(context, instruction, signal);
    case "/reply":
      return reply(context, "", instruction, signal);
    case "/reply-as": {
      const { name, rest } = namedArgument(context, argument);
      return replyAs(context, name, rest === "" ? undefined : rest, signal);
    }
    case "/send":
      return send(context, argument);
    case "/send-as": {
      const { name, rest } = namedArgument(context, argument);
      return sendAs(context, name, rest);
    }
    case "/note":
      if (argument === "") throw new Error("Note content cannot be empty");
      await addMessage(context, SYSTEM_NOTE, argument);
      return;
    case "/regen": {
      const last = context.chat.messages.at(-1);
      if (last === undefined) throw new Error("No message to regenerate");
      return regenerate(context, last.id, instruction, signal);
    }
    default:
      throw new Error(`Unknown command: ${command}`);
  }
}
