export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  /** Header names in lower case, as the server received them. */
  headers: Record<string, string | string[] | undefined>;
  /** The raw body text. */
  body: string;
  /** The body read as JSON, when it is JSON. */
  json: unknown;
  /** Arrival time in milliseconds since the epoch. */
  time: number;
}

export interface ScriptedReply {
  route?: "completions" | "models";
  status?: number;
  body?: string | object | null;
  headers?: Record<string, string>;
  chunks?: (string | object)[];
  text?: string | string[];
  reasoning?: string | string[];
  reasoningKey?: "reasoning_content" | "reasoning";
  choice?: string;
  finishReason?: string | null;
  usage?: object | null;
  hang?: boolean;
  /** Sends only this many stream chunks at first; `release` sends the rest. */
  hold?: number;
  /** Sends not even the status and headers until the first `release`. */
  holdHead?: boolean;
  done?: boolean;
  models?: object[];
}

export interface ModelServer {
  url: string;
  requests: RecordedRequest[];
  readonly completions: RecordedRequest[];
  /** How many streamed replies are still open: a client that went away has closed its own. */
  readonly openStreams: number;
  /** Sends the next `count` held-back chunks (all by default) of the oldest held stream, after its head if that was held; throws when none is held. */
  release(count?: number): void;
  script(...replies: ScriptedReply[]): void;
  close(): Promise<void>;
}

export function startModelServer(options?: { models?: object[] }): Promise<ModelServer>;
