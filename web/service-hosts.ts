import { invoke } from "./bridge";

/** Base URLs of the product's online services, each without a trailing "/". */
export interface ServiceHosts {
  /** The account API, also serving feedback and the shared character and lore downloads. */
  api: string;
  /** The hosted generation service, an OpenAI-compatible base URL. */
  generation: string;
  /** The product web site, home of the sign-up page. */
  site: string;
}

let current: ServiceHosts | undefined;

/** Sets the hosts for this run; the program does it once at start with the host's settings. */
export function setServiceHosts(hosts: ServiceHosts): void {
  current = hosts;
}

/** Asks the host for its settings (the page cannot read the environment or files itself). */
export async function loadServiceHosts(): Promise<void> {
  setServiceHosts(await invoke<ServiceHosts>("get_service_hosts"));
}

export function serviceHosts(): ServiceHosts {
  if (current === undefined) throw new Error("The service hosts are not known yet");
  return current;
}
