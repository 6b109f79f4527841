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
  done?: boolean;
  models?: object[];
}

export interface ModelServer {
  url: string;
  requests: RecordedRequest[];
  readonly completions: RecordedRequest[];
  /** Sends the next `count` held-back chunks (all by default) of the oldest held stream; throws when none is held. */
  release(count?: number): void;
  script(...replies: ScriptedReply[]): void;
  close(): Promise<void>;
}

export function startModelServer(options?: { models?: object[] }): Promise<ModelServer>;
