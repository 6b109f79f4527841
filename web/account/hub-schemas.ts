import { z } from "zod";

export const hubAccountSchema = z.object({
  username: z.string(),
  email: z.string(),
  emailVerified: z.boolean(),
  createdAt: z.string(),
  inferencePlan: z.object({ tier: z.enum(["free", "basic", "premium"]) }),
});
export type HubAccount = z.infer<typeof hubAccountSchema>;

export const hubUsageSchema = z.object({ usagePercent: z.number() });
export type HubUsage = z.infer<typeof hubUsageSchema>;
