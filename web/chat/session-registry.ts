/** The sessions of one chat that may still write, and the newest of them. */
interface ChatSessions {
  newest: object;
  live: Set<object>;
}

const chats = new Map<string, ChatSessions>();

/**
 * Records a new session of the chat as its newest: work of an older one that outlived its page
 * stops writing once it exists. Answers the session's token.
 */
export function registerSession(chatId: string): object {
  const token = {};
  const entry = chats.get(chatId);
  if (entry === undefined) chats.set(chatId, { newest: token, live: new Set([token]) });
  else {
    entry.newest = token;
    entry.live.add(token);
  }
  return token;
}

export function isNewestSession(chatId: string, token: object): boolean {
  return chats.get(chatId)?.newest === token;
}

/** The session has nothing left to write; the chat is forgotten with its last session. */
export function endSession(chatId: string, token: object): void {
  const entry = chats.get(chatId);
  if (entry === undefined) return;
  entry.live.delete(token);
  if (entry.live.size === 0) chats.delete(chatId);
}

/** How many chats have a session that may still write. */
export function trackedChatCount(): number {
  return chats.size;
}
