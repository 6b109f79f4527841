// Defined at build time from the host's own version file, so page and host never disagree.
export const APP_VERSION: string = __APP_VERSION__;
