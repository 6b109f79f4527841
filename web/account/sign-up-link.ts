import { invoke } from "../bridge";
import { serviceHosts } from "../service-hosts";

/** Opens the sign-up page in the system browser; a refusal is not reported. */
export function openSignUpPage(): void {
  invoke("plugin:opener|open_url", { url: `${serviceHosts().site}/signup` }).catch(() => undefined);
}
