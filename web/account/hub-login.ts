import type { Router } from "vue-router";
import type { useToastStore } from "../stores/toast";
import { failureText } from "../app-errors";
import { connectHubKey } from "./hub-api";
import { authClient, refreshHubSession } from "./hub-auth-client";
import { SESSION_TOKEN, writeHubCredential } from "./hub-credentials";

export interface LoginForm {
  username: string;
  password: string;
}

interface LoginContext {
  toast: ReturnType<typeof useToastStore>;
  router: Pick<Router, "push">;
}

/** Signs in; on success the hosted key is connected in the background and the hub page opens. */
export async function submitLogin(form: LoginForm, { toast, router }: LoginContext): Promise<void> {
  try {
    const reply = await authClient().signIn.username({ username: form.username, password: form.password });
    if (reply.error) {
      toast.error(`Error logging in: ${failureText(reply.error, reply.error.statusText)}`);
      return;
    }
    const token = reply.data?.token;
    if (typeof token === "string" && token !== "") {
      await writeHubCredential(SESSION_TOKEN, token);
      refreshHubSession();
    }
    connectHubKey().catch((error: unknown) =>
      toast.error(`Signed in, but Calvora Cloud could not connect: ${failureText(error, "Unknown error connecting to Calvora Cloud")}`),
    );
    toast.success("Logged in successfully");
    await router.push({ name: "hub" });
  } catch (error) {
    toast.error(failureText(error, "Unknown error logging in"));
  }
}
