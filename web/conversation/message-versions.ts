import type { MessageAlternative } from "../data/schema";

/** What every chat message has: the version shown, and the others kept as alternatives. */
export interface VersionedMessage extends MessageAlternative {
  id: string;
  activeIndex: number;
  alternatives: MessageAlternative[];
}

export function shownVersion(message: VersionedMessage): MessageAlternative {
  return {
    content: message.content,
    reasoning: message.reasoning,
    ...(message.meta === undefined ? {} : { meta: message.meta }),
  };
}

function show(message: VersionedMessage, version: MessageAlternative): void {
  message.content = version.content;
  message.reasoning = version.reasoning;
  if (version.meta === undefined) delete message.meta;
  else message.meta = version.meta;
}

/** Keeps the shown version among the alternatives and empties the message for a new one. */
export function startNewVersion(message: VersionedMessage): void {
  message.alternatives.splice(message.activeIndex, 0, shownVersion(message));
  message.activeIndex = message.alternatives.length;
  message.content = "";
  message.reasoning = "";
  delete message.meta;
}

/**
 * A reply whose request failed before any text came is not kept as a blank message: a new message
 * leaves the chat, and a new version makes way for its neighbour, as "Delete this swipe" would.
 */
export function dropEmptyReply<M extends VersionedMessage>(messages: M[], message: M): void {
  if (message.content !== "" || message.reasoning !== "") return;
  if (message.alternatives.length === 0) {
    const index = messages.indexOf(message);
    if (index !== -1) messages.splice(index, 1);
    return;
  }
  const index = message.activeIndex > 0 ? message.activeIndex - 1 : 0;
  const [neighbour] = message.alternatives.splice(index, 1);
  show(message, neighbour!);
  message.activeIndex = index;
}

export interface VersionOperationsOptions<M extends VersionedMessage> {
  messages(): M[];
  /** Throws when the message may not change now. */
  refuseChange(message: M): void;
  save(): Promise<void>;
}

/** The operations on a message's versions and text that both kinds of chat session offer alike. */
export function versionOperations<M extends VersionedMessage>({ messages, refuseChange, save }: VersionOperationsOptions<M>) {
  function findMessage(messageId: string): M {
    const message = messages().find((candidate) => candidate.id === messageId);
    if (message === undefined) throw new Error("Message not found");
    return message;
  }

  /** Shows the version at `index` of the alternatives, putting the shown one in its place. */
  function showAlternative(message: M, index: number): void {
    const taken = message.alternatives[index]!;
    message.alternatives[index] = shownVersion(message);
    show(message, taken);
  }

  return {
    findMessage,

    async swipeLeft(messageId: string): Promise<void> {
      const message = messages().find((candidate) => candidate.id === messageId);
      if (message === undefined || message.activeIndex <= 0) return;
      refuseChange(message);
      showAlternative(message, message.activeIndex - 1);
      message.activeIndex -= 1;
      await save();
    },

    async swipeRight(messageId: string): Promise<void> {
      const message = messages().find((candidate) => candidate.id === messageId);
      if (message === undefined || message.activeIndex >= message.alternatives.length) return;
      refuseChange(message);
      showAlternative(message, message.activeIndex);
      message.activeIndex += 1;
      await save();
    },

    async deleteSwipe(messageId: string): Promise<void> {
      const message = findMessage(messageId);
      if (message.alternatives.length === 0) throw new Error("Cannot delete the only swipe");
      refuseChange(message);
      const index = message.activeIndex > 0 ? message.activeIndex - 1 : 0;
      const [neighbour] = message.alternatives.splice(index, 1);
      show(message, neighbour!);
      message.activeIndex = index;
      await save();
    },

    async editMessage(messageId: string, text: string): Promise<void> {
      const message = findMessage(messageId);
      refuseChange(message);
      message.content = text;
      await save();
    },
  };
}
