import { defineStore } from "pinia";
import { computed } from "vue";
import { authClient } from "./hub-auth-client";
import { logoutHub } from "./hub-api";

export const useHubStore = defineStore("hub", () => {
  const session = authClient().useSession();
  const isLoggedIn = computed(() => Boolean(session.value.data?.user));
  return { session, isLoggedIn, logout: logoutHub };
});
